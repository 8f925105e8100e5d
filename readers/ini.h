// Typed access to one INI file through the Windows profile-string functions. Every call opens the
// file anew; nothing of its content is kept. Without a path (none set, or an empty one) reads give
// their defaults and writes do nothing: a null file name would mean the system's win.ini.
#pragma once

#include <windows.h>

#include <string>

class CIni {
public:
    // Walks a double-NUL list: called per text with the caller's parameter; false stops.
    using StringCallback = bool (*)(const wchar_t* text, void* param);

    CIni();
    explicit CIni(const wchar_t* path);
    virtual ~CIni();
    CIni(const CIni&) = delete;
    CIni& operator=(const CIni&) = delete;

    void SetPathName(const wchar_t* path);
    DWORD GetPathName(wchar_t* buffer, DWORD size) const;

    // The whole value (however long; the read buffer doubles), or a copy of the default ("" for
    // null) when it is missing or section or key is null.
    std::wstring ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* def) const;
    // Copies at most length characters and zero-fills the rest of the first length positions; no
    // terminator when the value has length characters or more; reads no more than length + 2
    // characters of it. Without a buffer: the full length.
    DWORD GetString(const wchar_t* section, const wchar_t* key, wchar_t* buffer, DWORD length,
                    const wchar_t* def) const;
    double GetDouble(const wchar_t* section, const wchar_t* key, double def) const;
    int GetInt(const wchar_t* section, const wchar_t* key, int def, int base = 10) const;
    UINT GetUInt(const wchar_t* section, const wchar_t* key, UINT def, int base = 10) const;
    bool GetBool(const wchar_t* section, const wchar_t* key, bool def) const;
    wchar_t GetChar(const wchar_t* section, const wchar_t* key, wchar_t def) const;
    DWORD GetDataBlock(const wchar_t* section, const wchar_t* key, BYTE* buffer, DWORD size,
                       DWORD offset) const;
    ULONGLONG GetBlock8(const wchar_t* section, const wchar_t* key, ULONGLONG def) const;
    GUID GetBlock16(const wchar_t* section, const wchar_t* key, const GUID& def) const;
    DWORD GetKeyLines(const wchar_t* section, wchar_t* buffer, DWORD size) const;
    DWORD GetSectionNames(wchar_t* buffer, DWORD size) const;
    DWORD GetKeyNames(const wchar_t* section, wchar_t* buffer, DWORD size) const;
    DWORD GetArray(const wchar_t* section, const wchar_t* key, wchar_t* buffer, DWORD size,
                   const wchar_t* delimiter = nullptr, bool trim = true) const;

    BOOL WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) const;
    BOOL WriteInt(const wchar_t* section, const wchar_t* key, int value, int base = 10) const;
    BOOL WriteUInt(const wchar_t* section, const wchar_t* key, UINT value, int base = 10) const;
    BOOL WriteBool(const wchar_t* section, const wchar_t* key, bool value) const;
    BOOL WriteDouble(const wchar_t* section, const wchar_t* key, double value, int decimals = 0) const;
    BOOL WriteChar(const wchar_t* section, const wchar_t* key, wchar_t value) const;
    BOOL WriteDataBlock(const wchar_t* section, const wchar_t* key, const BYTE* bytes, DWORD count) const;
    BOOL WriteBlock8(const wchar_t* section, const wchar_t* key, ULONGLONG value) const;
    BOOL WriteBlock16(const wchar_t* section, const wchar_t* key, const GUID& value) const;
    BOOL AppendString(const wchar_t* section, const wchar_t* key, const wchar_t* text) const;
    BOOL AppendDataBlock(const wchar_t* section, const wchar_t* key, const BYTE* bytes, DWORD count) const;
    BOOL IncreaseInt(const wchar_t* section, const wchar_t* key, int delta = 1, int base = 10) const;
    BOOL IncreaseUInt(const wchar_t* section, const wchar_t* key, UINT delta = 1, int base = 10) const;
    BOOL IncreaseDouble(const wchar_t* section, const wchar_t* key, double delta, int decimals = 0) const;
    BOOL InvertBool(const wchar_t* section, const wchar_t* key) const;

    bool SectionExists(const wchar_t* section) const;
    bool KeyExists(const wchar_t* section, const wchar_t* key) const;
    BOOL CopySection(const wchar_t* src, const wchar_t* dest, bool failIfExists) const;
    BOOL CopyKey(const wchar_t* srcSection, const wchar_t* srcKey, const wchar_t* destSection,
                 const wchar_t* destKey, bool failIfExists) const;
    BOOL MoveSection(const wchar_t* src, const wchar_t* dest, bool failIfExists) const;
    BOOL MoveKey(const wchar_t* srcSection, const wchar_t* srcKey, const wchar_t* destSection,
                 const wchar_t* destKey, bool failIfExists) const;

    static DWORD SplitString(const wchar_t* text, wchar_t* buffer, DWORD size,
                             const wchar_t* delimiter, bool trim);
    static bool WalkStringList(const wchar_t* list, StringCallback callback, void* param);
    static bool CompareNoCaseCallback(const wchar_t* text, void* name);
    struct KeyNameCollector {
        wchar_t* pos;  // null: only count
        DWORD room;
        DWORD count;
    };
    static bool KeyNameCallback(const wchar_t* line, void* collector);
    static void ToBinaryString(UINT value, wchar_t* buffer, DWORD maxDigits);
    static int ValidateBase(int base);
    static bool StringToBool(const wchar_t* text, bool def);
    static bool TrimWhitespace(std::wstring& text);
    static std::wstring DuplicateRange(const wchar_t* first, const wchar_t* end);

protected:
    bool HasPath() const { return m_pszPath && m_pszPath[0]; }

    wchar_t* m_pszPath = nullptr;

private:
    std::wstring ReadProfilePrefix(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                                   DWORD limit) const;
    std::wstring First64(const wchar_t* section, const wchar_t* key) const;
    BOOL WriteRaw(const wchar_t* section, const wchar_t* key, const wchar_t* value) const;
    std::wstring ReadList(const wchar_t* section, bool sectionNames) const;
};
