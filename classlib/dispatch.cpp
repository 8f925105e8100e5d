#include "classlib/dispatch.h"

namespace cl {
namespace {

// TYPELIB 1 of the DLL's file.
std::atomic<ITypeLib*> g_moduleTypeLib{nullptr};

void ReleaseTypeLib(void* slot) {
    if (ITypeLib* tl = static_cast<std::atomic<ITypeLib*>*>(slot)->exchange(nullptr)) tl->Release();
}

// The library in `slot`, or loaded by `load` and kept there (released by the module's
// termination); a failed load leaves the slot empty.
template <typename Load>
HRESULT CachedTypeLib(std::atomic<ITypeLib*>& slot, Load load, ITypeLib** ppTL) {
    if (ITypeLib* tl = slot.load()) {
        tl->AddRef();
        *ppTL = tl;
        return S_OK;
    }
    ITypeLib* tl = nullptr;
    HRESULT hr = load(&tl);
    if (FAILED(hr)) return hr;
    ITypeLib* expected = nullptr;
    if (slot.compare_exchange_strong(expected, tl)) {
        tl->AddRef();  // the cache's reference
        CurrentModule()->AddTermFunc(&ReleaseTypeLib, &slot);
    }
    *ppTL = tl;
    return S_OK;
}

HRESULT TypeInfoOf(HRESULT loaded, ITypeLib* tl, REFIID iid, ITypeInfo** ppTI) {
    if (FAILED(loaded)) return loaded;
    HRESULT hr = tl->GetTypeInfoOfGuid(iid, ppTI);
    tl->Release();
    return hr;
}

}  // namespace

HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    ITypeLib* tl = nullptr;
    HRESULT hr = CachedTypeLib(
        g_moduleTypeLib,
        [](ITypeLib** out) {
            wchar_t path[MAX_PATH];
            HRESULT hr = CurrentModule()->ModulePath(path);
            if (FAILED(hr)) return hr;
            return LoadTypeLibEx(path, REGKIND_NONE, out);
        },
        &tl);
    return TypeInfoOf(hr, tl, iid, ppTI);
}

HRESULT GetRegisteredTypeInfo(RegisteredTypeLib& lib, REFIID iid, ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    ITypeLib* tl = nullptr;
    HRESULT hr = CachedTypeLib(
        lib.loaded,
        [&lib](ITypeLib** out) { return LoadRegTypeLib(*lib.libid, lib.major, lib.minor, lib.lcid, out); },
        &tl);
    return TypeInfoOf(hr, tl, iid, ppTI);
}

}  // namespace cl
