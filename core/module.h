// The DLL's one module object, its object map and the category routines.
#pragma once

#include <windows.h>
#include <comcat.h>

#include "classlib/dispatch.h"
#include "classlib/factory.h"
#include "classlib/module.h"
#include "classlib/registrar.h"

class CDAZIZEdavozOD3610Module : public cl::ModuleBase {
public:
    CDAZIZEdavozOD3610Module();
    ~CDAZIZEdavozOD3610Module() override;

    HRESULT AddCommonRGSReplacements(cl::Registrar& registrar) override;

    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE);
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE);
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    HRESULT DllCanUnloadNow();

    HRESULT UpdateRegistryAppId(BOOL bRegister);
    HRESULT RegisterAppId() { return UpdateRegistryAppId(TRUE); }
    HRESULT UnregisterAppId() { return UpdateRegistryAppId(FALSE); }
    void InitLibId();
    static const wchar_t* GetAppId();

    const GUID& LibId() const { return m_libid; }

private:
    GUID m_libid{};
};

extern CDAZIZEdavozOD3610Module _AtlModule;

// Runs the REGISTRY resource `id` with the common replacements (a class's UpdateRegistry).
HRESULT UpdateRegistryFromResourceId(UINT id, BOOL bRegister);
template <UINT Id>
HRESULT UpdateRegistryOf(BOOL bRegister) {
    return UpdateRegistryFromResourceId(Id, bRegister);
}

// One entry of the category table; the table ends with a null CATID pointer.
struct GPIProvidersCategory {
    const CATID* catid;
    const wchar_t* description;
};
const GPIProvidersCategory* GetGPIProvidersCategoryTable();
HRESULT RegisterGPIProvidersCategory();
HRESULT UnregisterGPIProvidersCategory();

// Our type library as registered (version 1.0, under the locale its library block names), for
// the IDispatch implementations that take it from the registration.
extern cl::RegisteredTypeLib g_registeredTypeLib;

// Category map of the seven manager classes.
const cl::CategoryEntry* GPIProvidersCategoryMap();

// Instance creators of the ten classes (each defined with its class).
HRESULT CreateCImprove4UIInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCQVGPIWSTgrInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateEasyWeatherInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateKeeperMgr5Instance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateQVGPIWMRNativeMgrInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateQVGPIDIPMgrInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateQVGPIDIV2MgrInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateQVGPIWMR100MgrInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateQVGPIWMR300MgrInstance(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateQVGPIWSMgrInstance(IUnknown* outer, REFIID riid, void** ppv);
