#include "dip_setup.h"

namespace e2e {

void WriteDipSettings(const std::wstring& ip, DWORD port) {
    DeleteTree(HKEY_LOCAL_MACHINE, kDipSettingsKey);
    SetDword(HKEY_LOCAL_MACHINE, kDipSettingsKey, L"Active", 1);
    SetString(HKEY_LOCAL_MACHINE, kDipSettingsKey, L"IP", ip);
    SetDword(HKEY_LOCAL_MACHINE, kDipSettingsKey, L"Port", port);
}

HRESULT CreateDipManager(cl::ComPtr<IQVGPIMgrInPlugin>& mgr) {
    return CoCreateInstance(CLSID_QVGPIDIPMgr, nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IQVGPIMgrInPlugin),
                            reinterpret_cast<void**>(mgr.ReleaseAndGetAddressOf()));
}

}  // namespace e2e
