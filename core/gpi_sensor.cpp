#include "core/gpi_sensor.h"

#include <cstring>

namespace {

// Release/acquire access to a record field. The host's buffer may be badly aligned; then a
// fence keeps the order and the access is a plain one.
template <typename T>
void StoreRelease(T* p, T v) {
    if (reinterpret_cast<uintptr_t>(p) % std::atomic_ref<T>::required_alignment == 0) {
        std::atomic_ref<T>(*p).store(v, std::memory_order_release);
    } else {
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(p, &v, sizeof v);
    }
}

template <typename T>
T LoadAcquire(const T* p) {
    T v;
    if (reinterpret_cast<uintptr_t>(p) % std::atomic_ref<T>::required_alignment == 0) {
        v = std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_acquire);
    } else {
        std::memcpy(&v, p, sizeof v);
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return v;
}

// A BSTR of the whole string, embedded zeros included.
HRESULT BstrOf(const std::wstring& s, BSTR* out) {
    *out = SysAllocStringLen(s.data(), UINT(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- GPISensorBase ---------------------------------------------------------------------

template <typename D, typename... E>
GPISensorBase<D, E...>::~GPISensorBase() {
    // Uninit normally closed it; a GPI destroyed without one must not leak the handle.
    CloseChangeEvent();
    if (m_owner.p) m_owner.p->Release();
}

template <typename D, typename... E>
HRESULT STDMETHODCALLTYPE GPISensorBase<D, E...>::GetValue(double* pdValue) {
    if (!pdValue) return E_INVALIDARG;
    *pdValue = CurrentValue();
    return GetState();
}

template <typename D, typename... E>
HRESULT STDMETHODCALLTYPE GPISensorBase<D, E...>::GetEventName(BSTR* pbstrEventName) {
    if (!pbstrEventName) return E_INVALIDARG;
    return BstrOf(m_strEventName, pbstrEventName);
}

template <typename D, typename... E>
HRESULT STDMETHODCALLTYPE GPISensorBase<D, E...>::GetRange(double* pdMin, double* pdMax) {
    if (!pdMin || !pdMax) return E_INVALIDARG;
    *pdMin = m_dMin;
    *pdMax = m_dMax;
    return S_OK;
}

template <typename D, typename... E>
ULONG STDMETHODCALLTYPE GPISensorBase<D, E...>::Release() {
    gpi_detail::Owner owner;
    std::atomic<LONG>* counted = nullptr;
    bool hook = false;
    ULONG n;

    // Under m_handOutLock: the GPI is back; take its owner and the count it was counted in on.
    auto takeHook = [&] {
        hook = true;
        owner = m_owner;
        m_owner = {};
        counted = m_pnCountedIn;
        m_pnCountedIn = nullptr;
        m_bHandedOut.store(false, std::memory_order_release);
    };
    bool released = false;
    if (m_bHandedOut.load(std::memory_order_acquire)) {
        gpi_detail::LockGuard g(m_handOutLock);
        if (m_bHandedOut.load(std::memory_order_relaxed) && m_owner.p) {
            // While out, the owner keeps the manager and so its reference on us: this
            // decrement leaves at least that one.
            n = this->InternalRelease();
            if (n == 1) takeHook();
            released = true;
        }
    }
    if (!released) {
        n = this->InternalRelease();
        if (n != 1) return n;
        // Only the manager's reference is left; a hand-out may have raced with the test above.
        gpi_detail::LockGuard g(m_handOutLock);
        if (m_bHandedOut.load(std::memory_order_relaxed) && this->RefCount() == 1) takeHook();
    }

    if (hook) {
        if (counted) {
            LONG left = counted->fetch_sub(1) - 1;
            if (left == 0 && owner.p) owner.notify(owner.p);
        }
        // Last action: this may end the manager and, through it, this object.
        if (owner.p) owner.p->Release();
    }
    return n;
}

template <typename D, typename... E>
HRESULT GPISensorBase<D, E...>::HandOutTo(gpi_detail::Owner owner, IUnknown** ppGPI) {
    gpi_detail::Owner old;
    {
        gpi_detail::LockGuard g(m_handOutLock);
        this->InternalAddRef();
        *ppGPI = this->GetIdentity();
        if (!m_bHandedOut.load(std::memory_order_relaxed)) {
            std::atomic<LONG>* counter = m_pnGPIsInUse.load(std::memory_order_acquire);
            if (counter) counter->fetch_add(1);
            m_pnCountedIn = counter;
            m_bHandedOut.store(true, std::memory_order_release);
        }
        if (m_owner.p != owner.p) {
            owner.p->AddRef();
            old = m_owner;
            m_owner = owner;
        }
    }
    if (old.p) old.p->Release();
    return S_OK;
}

template <typename D, typename... E>
void GPISensorBase<D, E...>::SwapOwner(gpi_detail::Owner owner) {
    gpi_detail::Owner old;
    {
        gpi_detail::LockGuard g(m_handOutLock);
        if (m_owner.p == owner.p) return;
        if (owner.p) owner.p->AddRef();
        old = m_owner;
        m_owner = owner;
    }
    if (old.p) old.p->Release();
}

template <typename D, typename... E>
bool GPISensorBase<D, E...>::IsHandedOut() const {
    return m_bHandedOut.load(std::memory_order_acquire);
}

template <typename D, typename... E>
HRESULT GPISensorBase<D, E...>::SetValueRecordPlace(GPIValueRecord* p) {
    if (!p) return E_INVALIDARG;
    gpi_detail::LockGuard g(m_recordLock);
    GPIValueRecord* old = m_pValueRecord.load(std::memory_order_relaxed);
    if (old && old != p) std::memmove(p, old, sizeof(GPIValueRecord));
    m_pValueRecord.store(p, std::memory_order_release);
    return S_OK;
}

template <typename D, typename... E>
void GPISensorBase<D, E...>::Publish(double value) {
    {
        gpi_detail::LockGuard g(m_recordLock);
        GPIValueRecord* r = m_pValueRecord.load(std::memory_order_relaxed);
        if (!r) return;
        StoreRelease(&r->dValue, value);
        StoreRelease(&r->dwChangeCounter, uint32_t(LoadAcquire(&r->dwChangeCounter) + 1u));
    }
    PulseChangeEvent();
}

template <typename D, typename... E>
void GPISensorBase<D, E...>::ResetChangeCounter() {
    gpi_detail::LockGuard g(m_recordLock);
    if (GPIValueRecord* r = m_pValueRecord.load(std::memory_order_relaxed))
        StoreRelease(&r->dwChangeCounter, uint32_t(0));
}

template <typename D, typename... E>
double GPISensorBase<D, E...>::CurrentValue() const {
    const GPIValueRecord* r = GetValueRecord();
    return r ? LoadAcquire(&r->dValue) : 0.0;
}

template <typename D, typename... E>
uint32_t GPISensorBase<D, E...>::ChangeCounter() const {
    const GPIValueRecord* r = GetValueRecord();
    return r ? LoadAcquire(&r->dwChangeCounter) : 0u;
}

template <typename D, typename... E>
void GPISensorBase<D, E...>::PulseChangeEvent() const {
    if (HANDLE h = ChangeEvent()) PulseEvent(h);
}

template <typename D, typename... E>
void GPISensorBase<D, E...>::CreateChangeEvent() {
    // Opens the existing event when another GPI of the same name made it; a failure leaves
    // the GPI without an event.
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, m_strEventName.c_str());
    HANDLE old = m_hChangeEvent.exchange(h, std::memory_order_acq_rel);
    if (old) CloseHandle(old);
}

template <typename D, typename... E>
void GPISensorBase<D, E...>::CloseChangeEvent() {
    if (HANDLE h = m_hChangeEvent.exchange(nullptr, std::memory_order_acq_rel)) CloseHandle(h);
}

template class GPISensorBase<_CWSSensor, IQVWSSensor, IQVSensorGPI>;
template class GPISensorBase<_CDIPSensor, IQVSensorGPI>;

// ---- _CWSSensor ------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE _CWSSensor::Init(LPCWSTR pszEventName, LPCWSTR pszName,
                                           LPCWSTR pszHName, LPCWSTR pszSubtype,
                                           LPCWSTR pszSection, LPCWSTR pszKey, double dScale,
                                           double dOffset, double dMin, double dMax) {
    return cl::Safe([&]() -> HRESULT {
        if (m_bInitialized) return E_FAIL;
        auto text = [](LPCWSTR p) { return std::wstring(p ? p : L""); };
        std::wstring eventName = text(pszEventName), name = text(pszName),
                     hname = text(pszHName), subtype = text(pszSubtype),
                     section = text(pszSection), key = text(pszKey);
        m_strEventName.swap(eventName);
        m_strName.swap(name);
        m_strHName.swap(hname);
        m_strSubtype.swap(subtype);
        m_strSection.swap(section);
        m_strKey.swap(key);
        m_dScale = dScale;
        m_dOffset = dOffset;
        m_dMin = dMin;
        m_dMax = dMax;
        CreateChangeEvent();
        m_bInitialized = true;
        StoreState(E_PENDING);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE _CWSSensor::Uninit() {
    if (!m_bInitialized) return S_FALSE;
    CloseChangeEvent();
    m_bInitialized = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE _CWSSensor::SetValueRecord(void* pRecord) {
    return SetValueRecordPlace(static_cast<GPIValueRecord*>(pRecord));
}

HRESULT STDMETHODCALLTYPE _CWSSensor::GetName(BSTR* pbstrName) {
    if (!pbstrName) return E_INVALIDARG;
    return BstrOf(m_strName, pbstrName);
}

HRESULT STDMETHODCALLTYPE _CWSSensor::GetSource(BSTR* pbstrSection, BSTR* pbstrKey,
                                                double* pdScale, double* pdOffset) {
    if (!pbstrSection || !pbstrKey || !pdScale || !pdOffset) return E_INVALIDARG;
    BSTR section = nullptr, key = nullptr;
    if (FAILED(BstrOf(m_strSection, &section))) return E_OUTOFMEMORY;
    if (FAILED(BstrOf(m_strKey, &key))) {
        SysFreeString(section);
        return E_OUTOFMEMORY;
    }
    *pbstrSection = section;
    *pbstrKey = key;
    *pdScale = m_dScale;
    *pdOffset = m_dOffset;
    return S_OK;
}

void _CWSSensor::SetState(HRESULT hr) {
    if (hr == E_FAIL) ResetChangeCounter();
    StoreState(hr);
}

// ---- _CDIPSensor -----------------------------------------------------------------------

HRESULT _CDIPSensor::Init(const DIPSensorDescription& d) {
    return cl::Safe([&]() -> HRESULT {
        if (m_bInitialized) return E_FAIL;
        std::wstring subtype = d.subtype, hname = d.hname, name = d.name,
                     eventName = d.eventName;
        m_strSubtype.swap(subtype);
        m_strHName.swap(hname);
        m_strName.swap(name);
        m_strEventName.swap(eventName);
        m_dMin = d.min;
        m_dMax = d.max;
        m_nIndex = d.index;
        CreateChangeEvent();
        m_bInitialized = true;
        return S_OK;
    });
}

HRESULT _CDIPSensor::Uninit() {
    if (!m_bInitialized) return S_FALSE;
    CloseChangeEvent();
    m_bInitialized = false;
    return S_OK;
}

HRESULT _CDIPSensor::GetName(BSTR* pbstr) {
    if (!pbstr) return E_INVALIDARG;
    return BstrOf(m_strName, pbstr);
}

HRESULT _CDIPSensor::GetHName(BSTR* pbstr) {
    if (!pbstr) return E_INVALIDARG;
    return BstrOf(m_strHName, pbstr);
}

HRESULT _CDIPSensor::GetSubtype(BSTR* pbstr) {
    if (!pbstr) return E_INVALIDARG;
    return BstrOf(m_strSubtype, pbstr);
}

HRESULT _CDIPSensor::GetIndex(uint32_t* pIndex) {
    if (!pIndex) return E_INVALIDARG;
    *pIndex = m_nIndex;
    return S_OK;
}
