// Registration and removal of the ten classes, the AppID and the type library, as regsvr32 and
// a host see them in the registry.
#include <gtest/gtest.h>

#include <comcat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

const wchar_t kAppId[] = L"{B7B25C1A-3C19-42FB-A672-AF47D10C95AD}";
const wchar_t kLibId[] = L"{B5F306FD-3FED-4841-83C0-B1745D6BCD99}";
const wchar_t kCatId[] = L"{B8217C69-A75B-4D6C-B650-616598564588}";

struct ClassRow {
    const wchar_t* clsid;
    const wchar_t* progId;     // version-independent
    const wchar_t* curVer;     // versioned
    const wchar_t* description;
    bool programmable;
    bool appId;
    const wchar_t* threading;
    bool category;
};

// In object-map order.
const ClassRow kClasses[] = {
    {L"{FA25FA6F-1513-4731-AB80-ED34E81394D0}", L"Nimbrax.CImprove4UI", L"Nimbrax.CImprove4UI.1",
     L"CImprove4UI Class", true, false, L"Both", false},
    {L"{0EDD5D5E-1575-4D9A-92EA-9734924A457A}", L"DAZIZEdavozOD3610.CQVGPIWSTgr",
     L"DAZIZEdavozOD3610.CQVGPIWSTgr.1", L"CQVGPIWSTgr Class", true, true, L"Apartment", false},
    {L"{DEC7D2C3-2E49-4E50-9E52-3200E219DAA4}", L"Nimbrax.EasyWeather", L"Nimbrax.EasyWeather.1",
     L"EasyWeather Class", false, false, L"Both", true},
    {L"{41AE7FEE-7926-47DD-9D6B-65CD1722B2BA}", L"Nimbrax.KeeperMgr5", L"Nimbrax.KeeperMgr5.1",
     L"KeeperMgr5 Class", false, false, L"Both", false},
    {L"{47A3CCA0-8CBC-4BB7-95C4-15E5B505549D}", L"Nimbrax.QVGPIWMRNativeMgr",
     L"Nimbrax.QVGPIWMRNativeMg.1", L"QVGPIWMRNativeMgr Class", false, false, L"Both", true},
    {L"{9D351AAF-639E-4B82-BA5B-9090B9B593EA}", L"Nimbrax.QVGPIDIPMgr", L"Nimbrax.QVGPIDIPMgr.1",
     L"QVGPIDIPMgr Class", false, false, L"Both", true},
    {L"{3A5163D1-27C5-466E-B51A-9E4CB7E85BE4}", L"DAZIZEdavozOD3610.QVGPIDIV2Mgr",
     L"DAZIZEdavozOD3610.QVGPIDIV2Mgr.1", L"QVGPIDIV2Mgr Class", false, true, L"Both", true},
    {L"{AF3B5537-5E1E-4536-A6A2-DA2E7A26B23C}", L"Nimbrax.QVGPIWMR100Mgr",
     L"Nimbrax.QVGPIWMR100Mgr.1", L"QVGPIWMR100Mgr Class", false, false, L"Both", true},
    {L"{66C9E7C5-3EED-405a-B77B-F8FFCE359871}", L"Nimbrax.QVGPIWMR300Mgr",
     L"Nimbrax.QVGPIWMR300Mgr.1", L"QVGPIWMR300Mgr Class", false, false, L"Both", true},
    {L"{F67E46D4-7F02-4DE9-BD97-84438FF0D27C}", L"RAREROrurodOruveZirozur.QVGPIWSMgr",
     L"RAREROrurodOruveZirozur.QVGPIWSMgr.1", L"QVGPIWSMgr Class", false, true, L"Both", true},
};

std::wstring Str(const std::wstring& path, const wchar_t* name = nullptr) {
    std::wstring v;
    if (!e2e::ReadString(HKEY_CLASSES_ROOT, path, name, v)) return L"<missing>";
    return v;
}

bool Exists(const std::wstring& path) { return e2e::KeyExists(HKEY_CLASSES_ROOT, path); }

DWORD SubkeyCount(const std::wstring& path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    DWORD n = 0, values = 0;
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &n, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(h);
    return n;
}

bool HasValue(const std::wstring& path, const wchar_t* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    LONG rc = RegQueryValueExW(h, name, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

std::wstring Upper(std::wstring s) {
    for (auto& c : s)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - 32);
    return s;
}

// Every key and value of one class as registration writes them.
void ExpectClassRegistered(const ClassRow& c, const std::wstring& dllPath) {
    SCOPED_TRACE(e2e::Narrow(c.progId));
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + c.clsid;
    EXPECT_EQ(Str(c.curVer), c.description);
    EXPECT_EQ(Str(std::wstring(c.curVer) + L"\\CLSID"), c.clsid);
    EXPECT_EQ(Str(c.progId), c.description);
    EXPECT_EQ(Str(std::wstring(c.progId) + L"\\CLSID"), c.clsid);
    EXPECT_EQ(Str(std::wstring(c.progId) + L"\\CurVer"), c.curVer);
    EXPECT_EQ(Str(clsidKey), c.description);
    EXPECT_EQ(Str(clsidKey + L"\\ProgID"), c.curVer);
    EXPECT_EQ(Str(clsidKey + L"\\VersionIndependentProgID"), c.progId);
    EXPECT_EQ(Exists(clsidKey + L"\\Programmable"), c.programmable);
    EXPECT_EQ(Upper(Str(clsidKey + L"\\InprocServer32")), Upper(dllPath));
    EXPECT_EQ(Str(clsidKey + L"\\InprocServer32", L"ThreadingModel"), c.threading);
    if (c.appId) {
        EXPECT_EQ(Str(clsidKey, L"AppID"), kAppId);
    } else {
        EXPECT_FALSE(HasValue(clsidKey, L"AppID"));
    }
    EXPECT_EQ(Str(clsidKey + L"\\TypeLib"), kLibId);
    EXPECT_EQ(Exists(clsidKey + L"\\Implemented Categories\\" + kCatId), c.category);
    if (!c.category) {
        EXPECT_FALSE(Exists(clsidKey + L"\\Implemented Categories"));
    }
}

void ExpectClassRemoved(const ClassRow& c) {
    SCOPED_TRACE(e2e::Narrow(c.progId));
    EXPECT_FALSE(Exists(c.curVer));
    EXPECT_FALSE(Exists(c.progId));
    EXPECT_FALSE(Exists(std::wstring(L"CLSID\\") + c.clsid));
}

std::wstring RealDllPath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(e2e::Dll(), path, MAX_PATH);
    return path;
}

class Registration : public testing::Test {
protected:
    void TearDown() override { ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll()); }
};

TEST_F(Registration, WritesEveryClassTheAppIdAndTheTypeLibrary) {
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    ASSERT_TRUE(SetThreadLocale(german));
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll());
    EXPECT_EQ(GetThreadLocale(), german);  // restored after registering
    SetThreadLocale(LOCALE_USER_DEFAULT);
    for (const ClassRow& c : kClasses) ExpectClassRegistered(c, RealDllPath());

    // The stored CLSID of the WMR300 manager keeps its lower-case letter.
    EXPECT_EQ(Str(L"Nimbrax.QVGPIWMR300Mgr\\CLSID"), L"{66C9E7C5-3EED-405a-B77B-F8FFCE359871}");
    // The WMR200 manager's versioned ProgID ends in "Mg.1" everywhere.
    EXPECT_EQ(Str(L"Nimbrax.QVGPIWMRNativeMgr\\CurVer"), L"Nimbrax.QVGPIWMRNativeMg.1");
    EXPECT_EQ(Str(L"CLSID\\{47A3CCA0-8CBC-4BB7-95C4-15E5B505549D}\\ProgID"),
              L"Nimbrax.QVGPIWMRNativeMg.1");
    CLSID clsid;
    ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(L"Nimbrax.QVGPIWMRNativeMgr", &clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QVGPIWMRNativeMgr));

    EXPECT_EQ(Str(std::wstring(L"AppID\\") + kAppId), L"RAREROrurodOruveZirozur");
    EXPECT_EQ(Str(L"AppID\\RAREROrurodOruveZirozur.DLL", L"AppID"), kAppId);

    EXPECT_EQ(Str(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"),
              L"RAREROrurodOruveZirozur 1.0 Type Library");
    EXPECT_TRUE(Exists(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\409\\win64"));

    // Membership only: the category itself is not described.
    EXPECT_FALSE(Exists(std::wstring(L"Component Categories\\") + kCatId));
}

TEST_F(Registration, TwiceLeavesOneSetOfKeys) {
    const std::wstring stale =
        L"CLSID\\{F67E46D4-7F02-4DE9-BD97-84438FF0D27C}\\LeftOver";
    e2e::SetString(HKEY_CLASSES_ROOT, stale, nullptr, L"x");
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll());
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll());
    EXPECT_FALSE(Exists(stale));  // each CLSID key is recreated from nothing
    for (const ClassRow& c : kClasses) ExpectClassRegistered(c, RealDllPath());
}

TEST_F(Registration, UnregisterRemovesClassesTypeLibraryAndAppId) {
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll());
    ASSERT_HRESULT_SUCCEEDED(e2e::UnregisterDll());
    for (const ClassRow& c : kClasses) ExpectClassRemoved(c);
    EXPECT_FALSE(Exists(std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"));
    EXPECT_FALSE(Exists(std::wstring(L"AppID\\") + kAppId));
    EXPECT_FALSE(Exists(L"AppID\\RAREROrurodOruveZirozur.DLL"));
    EXPECT_TRUE(Exists(L"CLSID"));
    EXPECT_TRUE(Exists(L"AppID"));
}

TEST_F(Registration, HostFindsTheSevenManagersThroughTheCategory) {
    ASSERT_HRESULT_SUCCEEDED(e2e::RegisterDll());
    cl::ComPtr<ICatInformation> info;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                              reinterpret_cast<void**>(info.ReleaseAndGetAddressOf())));
    CATID cat = CATID_GPIProviders;
    cl::ComPtr<IEnumCLSID> classes;
    ASSERT_HRESULT_SUCCEEDED(info->EnumClassesOfCategories(1, &cat, ULONG(-1), nullptr,
                                                           classes.ReleaseAndGetAddressOf()));
    std::vector<std::wstring> found;
    CLSID clsid;
    ULONG n = 0;
    while (classes->Next(1, &clsid, &n) == S_OK && n == 1) {
        wchar_t text[40];
        StringFromGUID2(clsid, text, 40);
        found.push_back(Upper(text));
    }
    std::vector<std::wstring> expected;
    for (const ClassRow& c : kClasses)
        if (c.category) expected.push_back(Upper(c.clsid));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// A DLL path with a single quote registers intact and cannot add anything to the script.
TEST_F(Registration, PathWithQuoteRegistersIntact) {
    std::wstring dir = e2e::TempDir(L"it's here' = s 'x");
    std::wstring copy = dir + L"\\Nimbrax.dll";
    ASSERT_TRUE(CopyFileW(RealDllPath().c_str(), copy.c_str(), FALSE));
    HMODULE h = LoadLibraryW(copy.c_str());
    ASSERT_NE(h, nullptr);
    auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(h, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    EXPECT_HRESULT_SUCCEEDED(reg());
    for (const ClassRow& c : kClasses) {
        EXPECT_EQ(Upper(Str(std::wstring(L"CLSID\\") + c.clsid + L"\\InprocServer32")),
                  Upper(copy));
        EXPECT_EQ(SubkeyCount(std::wstring(L"CLSID\\") + c.clsid + L"\\InprocServer32"), 0u);
    }
    FreeLibrary(h);
}

TEST(Regsvr32, RegistersAndUnregistersSilently) {
    const std::wstring regsvr = L"regsvr32.exe";
    const std::wstring dll = L" \"" + RealDllPath() + L"\"";
    ASSERT_EQ(e2e::RunProcess(regsvr + L" /u /s" + dll), 0);
    EXPECT_FALSE(Exists(L"CLSID\\{F67E46D4-7F02-4DE9-BD97-84438FF0D27C}"));
    ASSERT_EQ(e2e::RunProcess(regsvr + L" /s" + dll), 0);
    for (const ClassRow& c : kClasses) ExpectClassRegistered(c, RealDllPath());
}

}  // namespace
