#include "core/registry.h"

#include <memory>

std::wstring GetStationSubkey(int32_t kind) {
    switch (kind) {
        case StationKinds::HeavyWeather: return L"\\HeavyWeather";
        case StationKinds::DavisInstruments: return L"\\DavisInstruments";
        case StationKinds::OregonScientific: return L"\\OregonScientific";
        case StationKinds::OregonScientificWOS: return L"\\OregonScientificWOS";
        case StationKinds::Keeper: return L"\\Keeper";
        case StationKinds::EasyWeather: return L"\\EasyWeather";
        case StationKinds::OregonScientificWD: return L"\\OregonScientificWD";
        default: return std::wstring();
    }
}

CRegistry::CRegistry(std::wstring baseKey, HKEY rootKey)
    : m_strBaseKey(std::move(baseKey)), m_hRootKey(rootKey) {}

CRegistry::~CRegistry() { CloseKey(); }

void CRegistry::CloseKey() {
    if (m_key.hKey) {
        RegCloseKey(m_key.hKey);
        m_key = KeyHolder{};
    }
}

bool CRegistry::OpenKey(const std::wstring& subkey, bool forWrite) {
    const std::wstring path = m_strBaseKey + subkey;
    REGSAM access = forWrite ? KEY_WRITE : KEY_READ;
    // The settings live in the 64-bit view whatever the process.
    if (m_hRootKey == HKEY_LOCAL_MACHINE) access |= KEY_WOW64_64KEY;
    HKEY h = nullptr;
    LSTATUS st = forWrite ? RegCreateKeyExW(m_hRootKey, path.c_str(), 0, nullptr,
                                            REG_OPTION_NON_VOLATILE, access, nullptr, &h, nullptr)
                          : RegOpenKeyExW(m_hRootKey, path.c_str(), 0, access, &h);
    if (st != ERROR_SUCCESS) return false;
    CloseKey();
    m_key.hKey = h;
    m_key.view = DWORD(access) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    return true;
}

DWORD CRegistry::ReadDWORD(std::wstring subkey, std::wstring valueName, DWORD defaultValue) {
    if (!OpenKey(subkey, false)) return defaultValue;
    DWORD value = 0, type = 0, size = sizeof value;
    LSTATUS st = RegQueryValueExW(m_key.hKey, valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(&value), &size);
    // A short REG_DWORD is malformed: it gives the default like any other bad value.
    if (st != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return defaultValue;
    CloseKey();
    return value;
}

std::wstring CRegistry::ReadString(std::wstring subkey, std::wstring valueName,
                                   std::wstring defaultValue) {
    constexpr DWORD kUnits = 1024;  // 1023 characters and the terminator
    std::unique_ptr<wchar_t[]> buf(new wchar_t[kUnits]);
    if (!OpenKey(subkey, false)) return defaultValue;
    DWORD type = 0, size = kUnits * sizeof(wchar_t);
    LSTATUS st = RegQueryValueExW(m_key.hKey, valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(buf.get()), &size);
    if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return defaultValue;
    if (size == 0) {
        CloseKey();
        return std::wstring();
    }
    if (size % sizeof(wchar_t) != 0 || size > kUnits * sizeof(wchar_t)) return defaultValue;
    const size_t units = size / sizeof(wchar_t);
    if (buf[units - 1] != L'\0') return defaultValue;  // stored without its terminator
    CloseKey();
    return std::wstring(buf.get());
}

std::wstring CRegistry::ReadSubkeyName(std::wstring subkey, DWORD index) {
    constexpr DWORD kUnits = 520;
    std::unique_ptr<wchar_t[]> buf(new wchar_t[kUnits]);
    if (!OpenKey(subkey, false)) return std::wstring();
    DWORD units = kUnits;
    LSTATUS st = RegEnumKeyExW(m_key.hKey, index, buf.get(), &units, nullptr, nullptr, nullptr,
                               nullptr);
    CloseKey();
    if (st != ERROR_SUCCESS) return std::wstring();  // ERROR_MORE_DATA for a longer name
    return std::wstring(buf.get(), units);
}

int32_t CRegistry::WriteString(std::wstring subkey, std::wstring valueName, std::wstring text) {
    if (!OpenKey(subkey, true)) return -1;
    LSTATUS st = RegSetValueExW(m_key.hKey, valueName.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t)));
    return st == ERROR_SUCCESS ? 1 : -1;
}

int32_t CRegistry::WriteDWORD(std::wstring subkey, std::wstring valueName, DWORD value) {
    if (!OpenKey(subkey, true)) return -1;
    LSTATUS st = RegSetValueExW(m_key.hKey, valueName.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value), sizeof value);
    return st == ERROR_SUCCESS ? 1 : -1;
}
