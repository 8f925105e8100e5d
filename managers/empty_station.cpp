#include "managers/empty_station.h"

#include <new>

CCQVGPIWSTgr::CCQVGPIWSTgr() {
    if (!InitializeCriticalSectionEx(&m_cs, 0, 0)) throw std::bad_alloc();
}

CCQVGPIWSTgr::~CCQVGPIWSTgr() { DeleteCriticalSection(&m_cs); }

STDMETHODIMP CCQVGPIWSTgr::ForwardGetValue(long* pValue) {
    EnterCriticalSection(&m_cs);
    HRESULT hr = m_pInner ? m_pInner->GetValueStub(pValue) : E_POINTER;
    LeaveCriticalSection(&m_cs);
    return hr;
}

HRESULT CCQVGPIWSTgr::GetValueStub(long* pValue) {
    if (!pValue) return E_POINTER;
    *pValue = 0;
    return S_OK;
}

HRESULT CreateCQVGPIWSTgrInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return cl::CreateInstance<CCQVGPIWSTgr>(outer, riid, ppv);
}
