// CCQVGPIWSTgr: a creatable class with no GPI service (no settings, GPIs, worker or data). It
// answers its own empty dual interface and IQVGPIWSMgr, whose allGPIsReleased it refuses. It is
// the plugin's one apartment-threaded class: all its calls arrive on its apartment's thread, so
// its reference count is plain.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "classlib/dispatch.h"
#include "classlib/object.h"
#include "core/host_interfaces.h"
#include "core/module.h"

// The primary table: ICQVGPIWSTgr's operations, then ForwardGetValue in slot 7 (in no
// interface of the type library).
class CQVGPIWSTgrTable : public cl::Dispatch<ICQVGPIWSTgr, &g_registeredTypeLib> {
public:
    virtual HRESULT STDMETHODCALLTYPE ForwardGetValue(long* pValue) = 0;
};

// QueryInterface order: ICQVGPIWSTgr (also the IUnknown), IDispatch (the ICQVGPIWSTgr part),
// IQVGPIWSMgr, whose table carries the second IDispatch implementation after allGPIsReleased.
class CCQVGPIWSTgr
    : public cl::Implements<CCQVGPIWSTgr, CQVGPIWSTgrTable, cl::Also<IDispatch, CQVGPIWSTgrTable>,
                            cl::Dispatch<IQVGPIWSMgr, &g_registeredTypeLib>> {
public:
    static constexpr bool kAggregatable = false;
    static constexpr bool kSingleThreaded = true;

    // Throws bad_alloc when the critical section cannot be made (creation: E_OUTOFMEMORY).
    CCQVGPIWSTgr();
    ~CCQVGPIWSTgr() override;

    // Under m_cs: GetValueStub on m_pInner and its result; without one (always) E_POINTER,
    // nothing written.
    STDMETHOD(ForwardGetValue)(long* pValue) override;
    // Writes 0; uses nothing of the object.
    HRESULT GetValueStub(long* pValue);

    // IQVGPIWSMgr: refused, no effect.
    STDMETHOD(allGPIsReleased)() override { return E_NOTIMPL; }

private:
    CCQVGPIWSTgr* m_pInner = nullptr;  // nothing sets it
    CRITICAL_SECTION m_cs;
};
