// The DLL's entry point and its four exports.
#include <windows.h>

#include "core/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && _AtlModule.InitFailed()) return FALSE;
    return TRUE;
}

STDAPI DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _AtlModule.DllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer() { return _AtlModule.DllRegisterServer(TRUE); }

STDAPI DllUnregisterServer() { return _AtlModule.DllUnregisterServer(TRUE); }
