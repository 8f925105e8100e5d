// The object creator stand-in: IObjectCreator::CreateObject makes an in-process object of the
// class asked for (CoCreateInstance) and returns its IUnknown. Registered with the threading
// model "Both".
//
// For tests in the same process (they load this DLL by its path and call the exports):
//   ObjectCreatorSetBehaviour(failWith, createInstead): a failure HRESULT that CreateObject
//     returns from then on (S_OK: none), and a class to create in place of the one asked for
//     (null: none).
//   ObjectCreatorCreatedCount(): objects handed out so far.
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "classlib/factory.h"
#include "classlib/module.h"
#include "classlib/object.h"
#include "nimbrax_i.h"

namespace {

const CLSID kClsidObjectCreator = {0x874607A6, 0x41F2, 0x447B,
                                   {0x98, 0xB8, 0xD0, 0xE6, 0x0A, 0x2E, 0xAB, 0xF1}};

class CreatorModule : public cl::ModuleBase {
public:
    HRESULT AddCommonRGSReplacements(cl::Registrar&) override { return S_OK; }
} g_module;

std::mutex g_behaviourLock;
HRESULT g_failWith = S_OK;
bool g_hasInstead = false;
CLSID g_instead{};
std::atomic<LONG> g_created{0};

class CObjectCreator : public cl::Implements<CObjectCreator, IObjectCreator> {
public:
    static constexpr bool kAggregatable = false;

    STDMETHOD(CreateObject)(REFCLSID rclsid, IUnknown** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        CLSID clsid = rclsid;
        {
            std::lock_guard<std::mutex> lock(g_behaviourLock);
            if (FAILED(g_failWith)) return g_failWith;
            if (g_hasInstead) clsid = g_instead;
        }
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(ppUnk));
        if (SUCCEEDED(hr)) ++g_created;
        return hr;
    }
};

cl::ObjectMapEntry g_map[] = {
    {&kClsidObjectCreator, nullptr, &cl::CreatorOf<CObjectCreator>, &cl::NoCategories,
     &cl::NoObjectMain, {nullptr}},
};

std::wstring ClassKey() {
    wchar_t clsid[40];
    StringFromGUID2(kClsidObjectCreator, clsid, 40);
    return std::wstring(L"CLSID\\") + clsid;
}

LONG SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& v) {
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        DWORD((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc;
}

}  // namespace

STDAPI DllCanUnloadNow() { return g_module.GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return cl::GetClassObject(g_map, 1, rclsid, riid, ppv);
}

STDAPI DllRegisterServer() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_module.Instance(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    std::wstring key = ClassKey();
    LONG rc = SetString(HKEY_CLASSES_ROOT, key, nullptr, L"Nimbrax object creator stand-in");
    if (rc == ERROR_SUCCESS) rc = SetString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path);
    if (rc == ERROR_SUCCESS)
        rc = SetString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Both");
    return HRESULT_FROM_WIN32(rc);
}

STDAPI DllUnregisterServer() {
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

extern "C" __declspec(dllexport) void ObjectCreatorSetBehaviour(HRESULT failWith,
                                                                const CLSID* createInstead) {
    std::lock_guard<std::mutex> lock(g_behaviourLock);
    g_failWith = failWith;
    g_hasInstead = createInstead != nullptr;
    if (createInstead) g_instead = *createInstead;
}

extern "C" __declspec(dllexport) LONG ObjectCreatorCreatedCount() { return g_created.load(); }
