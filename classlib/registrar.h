// Runs registry scripts in the standard .rgs form:
//   HKCR { NoRemove CLSID { ForceRemove {clsid} = s 'text' { val Name = s '%MODULE%' } } }
// Replacement variables (%NAME%, case-insensitive; %% is a percent sign) are substituted into
// the text once, before parsing; substituted text is never scanned again.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace cl {

class Registrar {
public:
    HRESULT AddReplacement(const wchar_t* name, const wchar_t* value);
    void ClearReplacements() { m_replacements.clear(); }

    HRESULT RegisterText(const wchar_t* script) { return Run(script, true); }
    HRESULT UnregisterText(const wchar_t* script) { return Run(script, false); }

    // Loads REGISTRY resource `id` from `module` (text in the ANSI code page or UTF-16 with BOM).
    HRESULT ResourceRegister(HMODULE module, UINT id, bool bRegister);

    // Exposed for tests: the script text after substitution; false on an unknown variable or a
    // lone percent sign.
    bool Substitute(const std::wstring& in, std::wstring& out) const;

private:
    HRESULT Run(const wchar_t* script, bool bRegister);
    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};

}  // namespace cl
