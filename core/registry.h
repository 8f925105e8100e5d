// Settings below HKEY_LOCAL_MACHINE\Software\Brevmar-KTR\QVGPIPlugins (64-bit view).
//
// Reads never fail: a missing key or value, a value of another type, or malformed data gives
// the caller's default. Strings hold at most 1023 characters. The reads may throw bad_alloc;
// callers inside COM methods or object creation wrap them (cl::Safe).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/station_kind.h"

// The maker's settings key below HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kPluginsBaseKey = L"Software\\Brevmar-KTR\\QVGPIPlugins";

// "\HeavyWeather" and so on; "" for kind 5 and every unknown kind (the base key itself).
std::wstring GetStationSubkey(int32_t kind);

class CRegistry {
public:
    CRegistry(std::wstring baseKey, HKEY rootKey);
    ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // The subkey is appended to the base key as given (managers pass "\Name").
    DWORD ReadDWORD(std::wstring subkey, std::wstring valueName, DWORD defaultValue);
    std::wstring ReadString(std::wstring subkey, std::wstring valueName, std::wstring defaultValue);
    // The name of the subkey at enumeration `index` below the key; empty when the key cannot be
    // opened, there is no such subkey or its name is longer than 519 characters.
    std::wstring ReadSubkeyName(std::wstring subkey, DWORD index);
    // 1 on success, -1 on failure; missing keys of the path are created.
    int32_t WriteString(std::wstring subkey, std::wstring valueName, std::wstring text);
    int32_t WriteDWORD(std::wstring subkey, std::wstring valueName, DWORD value);

    void SetBaseKey(std::wstring baseKey) { m_strBaseKey = std::move(baseKey); }
    void SetRootKey(HKEY rootKey) { m_hRootKey = rootKey; }

private:
    struct KeyHolder {
        HKEY hKey = nullptr;
        DWORD view = 0;  // KEY_WOW64_32KEY / KEY_WOW64_64KEY bits it was opened with
    };

    bool OpenKey(const std::wstring& subkey, bool forWrite);
    void CloseKey();

    std::wstring m_strBaseKey;
    KeyHolder m_key;
    HKEY m_hRootKey;
};
