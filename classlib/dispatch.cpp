#include "classlib/dispatch.h"

namespace cl {
namespace {

// The type library is loaded once per process and released by the module's termination.
std::atomic<ITypeLib*> g_typeLib{nullptr};

void ReleaseTypeLib() {
    if (ITypeLib* tl = g_typeLib.exchange(nullptr)) tl->Release();
}

HRESULT GetModuleTypeLib(ITypeLib** ppTL) {
    if (ITypeLib* tl = g_typeLib.load()) {
        tl->AddRef();
        *ppTL = tl;
        return S_OK;
    }
    wchar_t path[MAX_PATH];
    HRESULT hr = CurrentModule()->ModulePath(path);
    if (FAILED(hr)) return hr;
    ITypeLib* tl = nullptr;
    hr = LoadTypeLibEx(path, REGKIND_NONE, &tl);
    if (FAILED(hr)) return hr;
    ITypeLib* expected = nullptr;
    if (g_typeLib.compare_exchange_strong(expected, tl)) {
        tl->AddRef();  // the cache's reference
        CurrentModule()->AddTermFunc(&ReleaseTypeLib);
    }
    *ppTL = tl;
    return S_OK;
}

}  // namespace

HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    ITypeLib* tl = nullptr;
    HRESULT hr = GetModuleTypeLib(&tl);
    if (FAILED(hr)) return hr;
    hr = tl->GetTypeInfoOfGuid(iid, ppTI);
    tl->Release();
    return hr;
}

}  // namespace cl
