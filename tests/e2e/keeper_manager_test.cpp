// The Keeper manager through COM: registered like the others, but every creation is refused,
// whatever the settings say, and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"

namespace {

const wchar_t kVendorKey[] = L"Software\\Brevmar-KTR";
const wchar_t kKeeperKey[] = L"Software\\Brevmar-KTR\\QVGPIPlugins\\Keeper";

// Every key and value below HKLM `path` as text, to compare before and after.
void AppendTree(HKEY parent, const std::wstring& path, std::wstring& out) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
        return;
    out += L"[" + path + L"]\n";
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLen = 512, type = 0, size = 0;
        BYTE data[4096];
        size = sizeof data;
        if (RegEnumValueW(h, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        out += std::wstring(name) + L"=" + std::to_wstring(type) + L":";
        for (DWORD b = 0; b < size; ++b) out += std::to_wstring(data[b]) + L",";
        out += L"\n";
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLen = 512;
        if (RegEnumKeyExW(h, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        AppendTree(parent, path + L"\\" + name, out);
    }
    RegCloseKey(h);
}

std::wstring Snapshot() {
    std::wstring s;
    AppendTree(HKEY_LOCAL_MACHINE, kVendorKey, s);
    return s;
}

// A complete Keeper setup: enabled, a data file that ends in a reading, a poll period and the
// one GPI described below OverheadInfo.
void WriteCompleteSettings() {
    std::wstring dir = e2e::TempDir(L"keeper");
    std::wstring file = dir + L"\\keeper.txt";
    ASSERT_TRUE(e2e::WriteFileBytes(file, "Outside 21.5\xB0\r\n"));
    e2e::SetDword(HKEY_LOCAL_MACHINE, kKeeperKey, L"NeedForUse", 1);
    e2e::SetString(HKEY_LOCAL_MACHINE, kKeeperKey, L"OutputDataPath", file);
    e2e::SetDword(HKEY_LOCAL_MACHINE, kKeeperKey, L"OutdatedDataTimeout", 1);
    std::wstring gpi = std::wstring(kKeeperKey) + L"\\OverheadInfo\\KeeperTemp";
    e2e::SetString(HKEY_LOCAL_MACHINE, gpi, L"HumanName", L"Keeper temperature");
    e2e::SetString(HKEY_LOCAL_MACHINE, gpi, L"SubType", L"temperature");
}

class KeeperManager : public testing::Test {
protected:
    void TearDown() override { e2e::DeleteTree(HKEY_LOCAL_MACHINE, kKeeperKey); }
};

TEST_F(KeeperManager, EveryCreationFailsAndChangesNothing) {
    for (bool settings : {false, true}) {
        SCOPED_TRACE(settings ? "complete Keeper settings" : "no Keeper settings");
        e2e::DeleteTree(HKEY_LOCAL_MACHINE, kKeeperKey);
        if (settings) WriteCompleteSettings();
        const std::wstring before = Snapshot();
        for (const IID* iid : {&IID_IUnknown, &__uuidof(IKeeperMgr5), &__uuidof(IQVGPIMgrInPlugin)}) {
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(CoCreateInstance(CLSID_KeeperMgr5, nullptr, CLSCTX_INPROC_SERVER, *iid, &p),
                      E_FAIL);
            EXPECT_EQ(p, nullptr);
        }
        CLSID byName{};
        ASSERT_EQ(CLSIDFromProgID(L"Nimbrax.KeeperMgr5", &byName), S_OK);
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), E_FAIL);
        EXPECT_EQ(p, nullptr);
        // No object outlives the refusal, and no setting was written.
        EXPECT_EQ(e2e::CanUnloadNow(), S_OK);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(KeeperManager, ClassObjectResults) {
    WriteCompleteSettings();
    cl::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_KeeperMgr5, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    cl::ComPtr<IUnknown> outer;  // any object serves as the outer unknown here
    ASSERT_HRESULT_SUCCEEDED(
        CreateBindCtx(0, reinterpret_cast<IBindCtx**>(outer.ReleaseAndGetAddressOf())));
    for (const IID* iid : {&IID_IUnknown, &__uuidof(IKeeperMgr5)}) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer.Get(), *iid, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IKeeperMgr5), &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    factory.Reset();
    outer.Reset();
    EXPECT_EQ(e2e::CanUnloadNow(), S_OK);
}

}  // namespace
