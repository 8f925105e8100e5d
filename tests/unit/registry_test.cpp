// The settings reader on values written into the prefix's HKEY_LOCAL_MACHINE (64-bit view).
// Raw values go through NtSetValueKey, since RegSetValueExW would add a missing terminator.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "core/registry.h"

namespace {

using NtSetValueKeyFn = NTSTATUS(NTAPI*)(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);

// A private base key per test program, removed afterwards.
class RegistryTest : public ::testing::Test {
protected:
    std::wstring base = L"Software\\NimbraxTests\\Settings" + std::to_wstring(GetCurrentProcessId());

    void TearDown() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());  // 64-bit process: the 64-bit view
    }

    // Writes `bytes` as a value of `type` below base + subkey, exactly as given.
    void Raw(const std::wstring& subkey, const wchar_t* name, DWORD type, const void* bytes,
             size_t size) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + subkey).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        static auto set = reinterpret_cast<NtSetValueKeyFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
        ASSERT_NE(set, nullptr);
        UNICODE_STRING us;
        us.Buffer = const_cast<wchar_t*>(name);
        us.Length = USHORT(wcslen(name) * sizeof(wchar_t));
        us.MaximumLength = us.Length;
        EXPECT_EQ(set(h, &us, 0, type, const_cast<void*>(bytes), ULONG(size)), 0);
        RegCloseKey(h);
    }
    void RawText(const std::wstring& subkey, const wchar_t* name, DWORD type,
                 const std::wstring& units) {
        Raw(subkey, name, type, units.data(), units.size() * sizeof(wchar_t));
    }
};

TEST(StationSubkey, NamesEveryKindAndNothingForTheRest) {
    struct Case {
        int32_t kind;
        const wchar_t* subkey;
    } cases[] = {
        {0, L"\\HeavyWeather"},     {1, L"\\DavisInstruments"},    {2, L"\\OregonScientific"},
        {3, L"\\OregonScientificWOS"}, {4, L"\\Keeper"},           {5, L""},
        {6, L"\\EasyWeather"},      {7, L"\\OregonScientificWD"},  {8, L""},
        {-1, L""},                  {INT32_MIN, L""},              {INT32_MAX, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(GetStationSubkey(c.kind), c.subkey) << c.kind;
}

TEST_F(RegistryTest, StringValuesByTypeLengthAndTerminator) {
    std::wstring longest(1023, L'x'), tooLong(1024, L'y');
    struct Case {
        const char* what;
        DWORD type;
        std::wstring units;  // stored exactly, terminator included when wanted
        size_t extraByte;    // 1: one odd byte more
        const wchar_t* expected;
    } cases[] = {
        {"plain", REG_SZ, std::wstring(L"C:\\cfg.xml", 11), 0, L"C:\\cfg.xml"},
        {"empty data", REG_SZ, std::wstring(), 0, L""},
        {"only a terminator", REG_SZ, std::wstring(1, L'\0'), 0, L""},
        {"no terminator", REG_SZ, L"abc", 0, L"DEFAULT"},
        {"odd length", REG_SZ, std::wstring(L"ab", 3), 1, L"DEFAULT"},
        {"zero in the middle", REG_SZ, std::wstring(L"ab\0cd", 6), 0, L"ab"},
        {"expand string as stored", REG_EXPAND_SZ, std::wstring(L"%TEMP%\\x", 9), 0, L"%TEMP%\\x"},
        {"1023 characters", REG_SZ, longest + L'\0', 0, nullptr},
        {"1024 characters", REG_SZ, tooLong + L'\0', 0, L"DEFAULT"},
        {"1024 units, no terminator", REG_SZ, tooLong, 0, L"DEFAULT"},
        {"multi string", REG_MULTI_SZ, std::wstring(L"a\0b\0", 5), 0, L"DEFAULT"},
        {"binary", REG_BINARY, std::wstring(L"ab", 3), 0, L"DEFAULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(c.units.data()),
                                         reinterpret_cast<const unsigned char*>(c.units.data()) +
                                             c.units.size() * sizeof(wchar_t));
        if (c.extraByte) bytes.pop_back();  // 5 bytes: "a", "b" and half a unit
        Raw(L"\\S", L"Value", c.type, bytes.data(), bytes.size());
        CRegistry reg(base, HKEY_LOCAL_MACHINE);
        std::wstring got = reg.ReadString(L"\\S", L"Value", L"DEFAULT");
        EXPECT_EQ(got, c.expected ? std::wstring(c.expected) : longest);
    }
}

TEST_F(RegistryTest, StringFromDwordMissingValueOrKeyGivesTheDefault) {
    DWORD one = 1;
    Raw(L"\\S", L"Number", REG_DWORD, &one, sizeof one);
    CRegistry reg(base, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.ReadString(L"\\S", L"Number", L"d1"), L"d1");
    EXPECT_EQ(reg.ReadString(L"\\S", L"Missing", L"d2"), L"d2");
    EXPECT_EQ(reg.ReadString(L"\\NoSuchKey", L"Number", L"d3"), L"d3");
    // A good read after failed ones still works (the key held is replaced).
    RawText(L"\\S", L"Path", REG_SZ, std::wstring(L"ok", 3));
    EXPECT_EQ(reg.ReadString(L"\\S", L"Path", L"d4"), L"ok");
}

TEST_F(RegistryTest, DwordValuesByTypeAndLength) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<unsigned char> bytes;
        DWORD expected;
    } cases[] = {
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"zero", REG_DWORD, {0, 0, 0, 0}, 0},
        {"short dword", REG_DWORD, {0x01, 0x02}, 77},
        {"empty dword", REG_DWORD, {}, 77},
        {"long dword", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 77},
        {"big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, 77},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 77},
        {"string", REG_SZ, {'1', 0, 0, 0}, 77},
        {"binary of four bytes", REG_BINARY, {1, 0, 0, 0}, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw(L"\\D", L"NeedForUse", c.type, c.bytes.data(), c.bytes.size());
        CRegistry reg(base, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(reg.ReadDWORD(L"\\D", L"NeedForUse", 77), c.expected);
    }
    CRegistry reg(base, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.ReadDWORD(L"\\D", L"Missing", 5), 5u);
    EXPECT_EQ(reg.ReadDWORD(L"\\Nowhere", L"NeedForUse", 6), 6u);
}

TEST_F(RegistryTest, EmptySubkeyAddressesTheBaseKeyItself) {
    DWORD v = 42;
    Raw(L"", L"AtBase", REG_DWORD, &v, sizeof v);
    CRegistry reg(base, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.ReadDWORD(GetStationSubkey(5), L"AtBase", 0), 42u);
    EXPECT_EQ(reg.ReadDWORD(GetStationSubkey(99), L"AtBase", 0), 42u);
}

TEST_F(RegistryTest, WritesCreateTheSubkeyAndReadBack) {
    CRegistry reg(base, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.WriteString(L"\\New\\Deeper", L"IP", L"127.0.0.1"), 1);
    EXPECT_EQ(reg.WriteDWORD(L"\\New\\Deeper", L"Port", 4001), 1);
    CRegistry again(base, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(again.ReadString(L"\\New\\Deeper", L"IP", L""), L"127.0.0.1");
    EXPECT_EQ(again.ReadDWORD(L"\\New\\Deeper", L"Port", 0), 4001u);
}

TEST_F(RegistryTest, OtherRootsAndFailedWrites) {
    std::wstring userBase = base + L"User";
    {
        CRegistry reg(userBase, HKEY_CURRENT_USER);
        EXPECT_EQ(reg.WriteDWORD(L"\\K", L"V", 9), 1);
        EXPECT_EQ(reg.ReadDWORD(L"\\K", L"V", 0), 9u);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_EQ(reg.ReadDWORD(L"\\K", L"V", 3), 3u);  // not below the other root
        reg.SetBaseKey(base);
        EXPECT_EQ(reg.WriteDWORD(L"", L"V", 8), 1);
        EXPECT_EQ(reg.ReadDWORD(L"", L"V", 0), 8u);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, userBase.c_str());

    CRegistry bad(base, reinterpret_cast<HKEY>(uintptr_t(0x1234)));
    EXPECT_EQ(bad.WriteString(L"\\K", L"V", L"x"), -1);
    EXPECT_EQ(bad.WriteDWORD(L"\\K", L"V", 1), -1);
    EXPECT_EQ(bad.ReadDWORD(L"\\K", L"V", 4), 4u);
}

}  // namespace
