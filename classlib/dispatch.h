// IDispatch of an interface through the type information of our own type library: by default
// TYPELIB 1 of the DLL's file, or the library as registered (RegisteredTypeLib). Either is
// loaded once, on first use, and released at module end; a failed load is tried again next time.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <atomic>

#include "classlib/module.h"

namespace cl {

// A type library found through its registration. The locale is the one it is registered
// under (the lookup does not fall back from the caller's locale to it).
struct RegisteredTypeLib {
    const GUID* libid;
    WORD major;
    WORD minor;
    LCID lcid;
    std::atomic<ITypeLib*> loaded{nullptr};  // the cache's reference
};

// The type information for `iid` with one reference for the caller, or an error: from the
// DLL's own file, or from the registered library `lib`.
HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** ppTI);
HRESULT GetRegisteredTypeInfo(RegisteredTypeLib& lib, REFIID iid, ITypeInfo** ppTI);

// `I` is a dual interface, or one derived from IUnknown only: then the four IDispatch
// operations follow I's own in its table (hence no `override`).
template <typename I, RegisteredTypeLib* Lib = nullptr>
class Dispatch : public I {
public:
    using InterfaceType = I;

    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
        // The index first: a bad index is DISP_E_BADINDEX whatever the out pointer.
        if (iTInfo != 0) {
            if (ppTInfo) *ppTInfo = nullptr;
            return DISP_E_BADINDEX;
        }
        if (!ppTInfo) return E_POINTER;
        *ppTInfo = nullptr;
        return TypeInfo(ppTInfo);
    }
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                    LCID, DISPID* ids) {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        // The type information reads both arrays without a test.
        if (count && (!names || !ids)) return E_POINTER;
        ITypeInfo* ti = nullptr;
        HRESULT hr = TypeInfo(&ti);
        if (FAILED(hr)) return hr;
        hr = ti->GetIDsOfNames(names, count, ids);
        ti->Release();
        return hr;
    }
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excep, UINT* argErr) {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* ti = nullptr;
        HRESULT hr = TypeInfo(&ti);
        if (FAILED(hr)) return hr;
        hr = ti->Invoke(static_cast<I*>(this), id, flags, params, result, excep, argErr);
        ti->Release();
        return hr;
    }

private:
    static HRESULT TypeInfo(ITypeInfo** ppTI) {
        if constexpr (Lib != nullptr) return GetRegisteredTypeInfo(*Lib, __uuidof(I), ppTI);
        else return GetModuleTypeInfo(__uuidof(I), ppTI);
    }
};

}  // namespace cl
