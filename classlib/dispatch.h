// IDispatch of a dual interface, through the type information of the module's own type library
// (TYPELIB 1 of the DLL). The type information is loaded once and released at module end.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <atomic>

#include "classlib/module.h"

namespace cl {

// The module's type information for `iid` with one reference for the caller, or an error.
HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** ppTI);

template <typename I>
class Dispatch : public I {
public:
    using InterfaceType = I;

    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0) return DISP_E_BADINDEX;
        return GetModuleTypeInfo(__uuidof(I), ppTInfo);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID,
                             DISPID* ids) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        // The type information reads both arrays without a test.
        if (count && (!names || !ids)) return E_POINTER;
        ITypeInfo* ti = nullptr;
        HRESULT hr = GetModuleTypeInfo(__uuidof(I), &ti);
        if (FAILED(hr)) return hr;
        hr = ti->GetIDsOfNames(names, count, ids);
        ti->Release();
        return hr;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* ti = nullptr;
        HRESULT hr = GetModuleTypeInfo(__uuidof(I), &ti);
        if (FAILED(hr)) return hr;
        hr = ti->Invoke(static_cast<I*>(this), id, flags, params, result, excep, argErr);
        ti->Release();
        return hr;
    }
};

}  // namespace cl
