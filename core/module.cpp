#include "core/module.h"

#include <new>

#include "classlib/util.h"
#include "core/host_interfaces.h"
#include "resources/resource.h"

const CATID CATID_GPIProviders = {0xB8217C69, 0xA75B, 0x4D6C,
                                  {0xB6, 0x50, 0x61, 0x65, 0x98, 0x56, 0x45, 0x88}};
const CLSID CLSID_ObjectCreator = {0x874607A6, 0x41F2, 0x447B,
                                   {0x98, 0xB8, 0xD0, 0xE6, 0x0A, 0x2E, 0xAB, 0xF1}};

cl::RegisteredTypeLib g_registeredTypeLib{&LIBID_DAZIZEdavozOD3610Lib, 1, 0, 0x0409};

namespace {

const wchar_t kAppId[] = L"{B7B25C1A-3C19-42FB-A672-AF47D10C95AD}";

const cl::CategoryEntry kGPIProvidersMap[] = {
    {cl::CategoryEntry::Implemented, &CATID_GPIProviders},
    {cl::CategoryEntry::End, nullptr},
};

const GPIProvidersCategory kCategoryTable[] = {
    {&CATID_GPIProviders, L"Brevmar-Ktr GPI Providers Category"},
    {nullptr, nullptr},
};

// Object map, in the order of registration and unregistration.
cl::ObjectMapEntry g_objectMap[] = {
    {&CLSID_CImprove4UI, &UpdateRegistryOf<IDR_CIMPROVE4UI>, &CreateCImprove4UIInstance,
     &cl::NoCategories, &cl::NoObjectMain, {nullptr}},
    {&CLSID_CQVGPIWSTgr, &UpdateRegistryOf<IDR_CQVGPIWSTGR>, &CreateCQVGPIWSTgrInstance,
     &cl::NoCategories, &cl::NoObjectMain, {nullptr}},
    {&CLSID_EasyWeather, &UpdateRegistryOf<IDR_EASYWEATHER>, &CreateEasyWeatherInstance,
     &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
    {&CLSID_KeeperMgr5, &UpdateRegistryOf<IDR_KEEPERMGR5>, &CreateKeeperMgr5Instance,
     &cl::NoCategories, &cl::NoObjectMain, {nullptr}},
    {&CLSID_QVGPIWMRNativeMgr, &UpdateRegistryOf<IDR_QVGPIWMRNATIVEMGR>,
     &CreateQVGPIWMRNativeMgrInstance, &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
    {&CLSID_QVGPIDIPMgr, &UpdateRegistryOf<IDR_QVGPIDIPMGR>, &CreateQVGPIDIPMgrInstance,
     &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
    {&CLSID_QVGPIDIV2Mgr, &UpdateRegistryOf<IDR_QVGPIDIV2MGR>, &CreateQVGPIDIV2MgrInstance,
     &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
    {&CLSID_QVGPIWMR100Mgr, &UpdateRegistryOf<IDR_QVGPIWMR100MGR>, &CreateQVGPIWMR100MgrInstance,
     &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
    {&CLSID_QVGPIWMR300Mgr, &UpdateRegistryOf<IDR_QVGPIWMR300MGR>, &CreateQVGPIWMR300MgrInstance,
     &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
    {&CLSID_QVGPIWSMgr, &UpdateRegistryOf<IDR_QVGPIWSMGR>, &CreateQVGPIWSMgrInstance,
     &GPIProvidersCategoryMap, &cl::NoObjectMain, {nullptr}},
};
constexpr size_t kObjectMapSize = sizeof g_objectMap / sizeof g_objectMap[0];

// Saves the thread locale and sets the system default for the duration of a registration.
class ThreadLocaleScope {
public:
    ThreadLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~ThreadLocaleScope() { SetThreadLocale(m_saved); }

private:
    LCID m_saved;
};

HRESULT CreateCategoryManager(REFIID iid, void** ppv, DWORD context) {
    return CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, context, iid, ppv);
}

HRESULT RegisterClassCategories(const cl::ObjectMapEntry& e) {
    const cl::CategoryEntry* map = e.getCategoryMap();
    if (!map) return S_OK;
    ICatRegister* reg = nullptr;
    if (FAILED(CreateCategoryManager(IID_ICatRegister, reinterpret_cast<void**>(&reg),
                                     CLSCTX_INPROC_SERVER)))
        return S_OK;  // no categories manager: nothing to record
    HRESULT hr = S_OK;
    for (; SUCCEEDED(hr) && map->kind != cl::CategoryEntry::End; ++map) {
        CATID catid = *map->catid;
        hr = map->kind == cl::CategoryEntry::Implemented
                 ? reg->RegisterClassImplCategories(*e.clsid, 1, &catid)
                 : reg->RegisterClassReqCategories(*e.clsid, 1, &catid);
    }
    reg->Release();
    return hr;
}

void DeleteKeyIfEmpty(HKEY parent, const wchar_t* path) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(parent, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return;
    DWORD subkeys = 0;
    LONG rc = RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    if (rc == ERROR_SUCCESS && subkeys == 0) RegDeleteKeyW(parent, path);
}

void UnregisterClassCategories(const cl::ObjectMapEntry& e) {
    const cl::CategoryEntry* map = e.getCategoryMap();
    if (!map) return;
    ICatRegister* reg = nullptr;
    if (FAILED(CreateCategoryManager(IID_ICatRegister, reinterpret_cast<void**>(&reg),
                                     CLSCTX_INPROC_SERVER)))
        return;
    for (; map->kind != cl::CategoryEntry::End; ++map) {
        CATID catid = *map->catid;
        if (map->kind == cl::CategoryEntry::Implemented)
            reg->UnRegisterClassImplCategories(*e.clsid, 1, &catid);
        else
            reg->UnRegisterClassReqCategories(*e.clsid, 1, &catid);
    }
    reg->Release();
    wchar_t clsid[40];
    if (!StringFromGUID2(*e.clsid, clsid, 40)) return;
    wchar_t path[128];
    for (const wchar_t* sub : {L"Required Categories", L"Implemented Categories"}) {
        wsprintfW(path, L"CLSID\\%ls\\%ls", clsid, sub);
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, path);
    }
}

// TYPELIB 1 of the DLL, loaded from its own path (kept in `path`).
HRESULT LoadOwnTypeLib(wchar_t (&path)[MAX_PATH], ITypeLib** ppTL) {
    HRESULT hr = _AtlModule.ModulePath(path);
    if (FAILED(hr)) return hr;
    return LoadTypeLibEx(path, REGKIND_NONE, ppTL);
}

HRESULT RegisterTypeLibrary() {
    wchar_t path[MAX_PATH];
    ITypeLib* tl = nullptr;
    HRESULT hr = LoadOwnTypeLib(path, &tl);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(tl, path, nullptr);
    tl->Release();
    return hr;
}

HRESULT UnregisterTypeLibrary() {
    wchar_t path[MAX_PATH];
    ITypeLib* tl = nullptr;
    HRESULT hr = LoadOwnTypeLib(path, &tl);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = tl->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                               attr->syskind);
        tl->ReleaseTLibAttr(attr);
    }
    tl->Release();
    return hr;
}

}  // namespace

CDAZIZEdavozOD3610Module _AtlModule;

CDAZIZEdavozOD3610Module::CDAZIZEdavozOD3610Module() {
    InitLibId();
    for (auto& e : g_objectMap) e.objectMain(true);
}

CDAZIZEdavozOD3610Module::~CDAZIZEdavozOD3610Module() {
    for (auto& e : g_objectMap) e.objectMain(false);
    cl::ReleaseClassObjects(g_objectMap, kObjectMapSize);
}

void CDAZIZEdavozOD3610Module::InitLibId() { m_libid = LIBID_DAZIZEdavozOD3610Lib; }

const wchar_t* CDAZIZEdavozOD3610Module::GetAppId() { return kAppId; }

HRESULT CDAZIZEdavozOD3610Module::AddCommonRGSReplacements(cl::Registrar& registrar) {
    return registrar.AddReplacement(L"APPID", kAppId);
}

HRESULT CDAZIZEdavozOD3610Module::UpdateRegistryAppId(BOOL bRegister) {
    return cl::Safe([&] {
        cl::Registrar registrar;
        HRESULT hr = registrar.AddReplacement(L"APPID", kAppId);
        if (FAILED(hr)) return hr;
        return UpdateRegistryFromResource(IDR_APPID, bRegister, registrar);
    });
}

HRESULT UpdateRegistryFromResourceId(UINT id, BOOL bRegister) {
    return cl::Safe([&] {
        cl::Registrar registrar;
        return _AtlModule.UpdateRegistryFromResource(id, bRegister, registrar);
    });
}

HRESULT CDAZIZEdavozOD3610Module::DllRegisterServer(BOOL bRegTypeLib) {
    ThreadLocaleScope locale;
    HRESULT hr = RegisterAppId();
    for (size_t i = 0; SUCCEEDED(hr) && i < kObjectMapSize; ++i) {
        hr = g_objectMap[i].updateRegistry(TRUE);
        if (SUCCEEDED(hr)) hr = RegisterClassCategories(g_objectMap[i]);
    }
    if (SUCCEEDED(hr) && bRegTypeLib) hr = RegisterTypeLibrary();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CDAZIZEdavozOD3610Module::DllUnregisterServer(BOOL bUnRegTypeLib) {
    ThreadLocaleScope locale;
    HRESULT hr = S_OK;
    for (size_t i = 0; SUCCEEDED(hr) && i < kObjectMapSize; ++i) {
        UnregisterClassCategories(g_objectMap[i]);
        hr = g_objectMap[i].updateRegistry(FALSE);
    }
    if (SUCCEEDED(hr) && bUnRegTypeLib) hr = UnregisterTypeLibrary();
    if (SUCCEEDED(hr)) hr = UnregisterAppId();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CDAZIZEdavozOD3610Module::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return cl::GetClassObject(g_objectMap, kObjectMapSize, rclsid, riid, ppv);
}

HRESULT CDAZIZEdavozOD3610Module::DllCanUnloadNow() {
    return GetLockCount() == 0 ? S_OK : S_FALSE;
}

const cl::CategoryEntry* GPIProvidersCategoryMap() { return kGPIProvidersMap; }

const GPIProvidersCategory* GetGPIProvidersCategoryTable() { return kCategoryTable; }

HRESULT RegisterGPIProvidersCategory() {
    ICatRegister* reg = nullptr;
    HRESULT hr = CreateCategoryManager(IID_ICatRegister, reinterpret_cast<void**>(&reg), CLSCTX_ALL);
    if (FAILED(hr)) return hr;
    bool failed = false;
    for (const GPIProvidersCategory* e = kCategoryTable; e->catid; ++e) {
        CATEGORYINFO info{};
        info.catid = *e->catid;
        info.lcid = 0x0800;
        lstrcpynW(info.szDescription, e->description, 128);
        if (FAILED(reg->RegisterCategories(1, &info))) failed = true;
    }
    reg->Release();
    return failed ? S_FALSE : S_OK;
}

HRESULT UnregisterGPIProvidersCategory() {
    ICatRegister* reg = nullptr;
    HRESULT hr = CreateCategoryManager(IID_ICatRegister, reinterpret_cast<void**>(&reg), CLSCTX_ALL);
    if (FAILED(hr)) return hr;
    bool failed = false;
    for (const GPIProvidersCategory* e = kCategoryTable; e->catid; ++e) {
        ICatInformation* info = nullptr;
        if (FAILED(reg->QueryInterface(IID_ICatInformation, reinterpret_cast<void**>(&info)))) {
            failed = true;
            continue;
        }
        CATID catid = *e->catid;
        IEnumCLSID* classes = nullptr;
        if (FAILED(info->EnumClassesOfCategories(1, &catid, ULONG(-1), nullptr, &classes)) ||
            !classes) {
            failed = true;
        } else {
            CLSID clsid;
            ULONG fetched = 0;
            if (classes->Next(1, &clsid, &fetched) != S_OK || fetched == 0)
                if (FAILED(reg->UnRegisterCategories(1, &catid))) failed = true;
            classes->Release();
        }
        info->Release();
    }
    reg->Release();
    return failed ? S_FALSE : S_OK;
}
