// The GPI objects: _CWSSensor (file-polling managers) and _CDIPSensor (DIP manager).
//
// Both share GPISensorBase: the value record, the state, the named change event, the range,
// the names, the hand-out bookkeeping and the release hook. Neither has a CLSID; a manager
// makes one with cl::CreateObject and keeps that one reference for its whole life.
//
// C++ API for the managers and their workers (callable from any thread):
//   HRESULT GetState() / void SetState(HRESULT)   one 32-bit store; _CWSSensor::SetState(E_FAIL)
//                                                 also zeroes the record's change counter
//   void   Publish(double v)                      dValue := v, then dwChangeCounter + 1 (release
//                                                 stores), then PulseEvent; serialised against
//                                                 SetValueRecord's move by the record lock. No
//                                                 change test: the worker decides when to call it.
//   void   ResetChangeCounter()                   dwChangeCounter := 0 (same lock)
//   double CurrentValue()                         dValue of the current place (0.0 without one)
//   uint32_t ChangeCounter()                      dwChangeCounter (0 without a record)
//   HRESULT SetValueRecord(GPIValueRecord*)       attach / move the record (copies 16 bytes)
//   void   SetGPIsInUseCounter(std::atomic<LONG>*) the manager's count of GPIs in use
//   Get/SetValidState, Name(), HName(), Subtype(), EventName(), Min(), Max(), ChangeEvent()
//
// Hand-out, from CreateGPIByIndex, with the manager's own lock held:
//   HRESULT HandOut(IMgr* owner, IUnknown** ppGPI)
//     IMgr is the manager's own interface (IQVGPIWSMgr, ..., IEasyWeather, IQVGPIDIPMgr).
//     Writes the GPI's IUnknown with one new reference for the host, makes `owner` the owner
//     (the GPI holds a reference on it) and, the first time since the GPI was last let go,
//     counts it in use (+1 on the counter given by SetGPIsInUseCounter). Handing the same GPI
//     out again only adds the host's reference. A null owner gives E_POINTER, nothing done.
//     Afterwards start the worker if it is not running.
//
// Release hook: when the host's last reference goes (only the manager's one is left) the GPI,
// once, takes its owner, counts itself out (-1) and, if the count is then 0, calls the owner's
// allGPIsReleased (IEasyWeather: its slot 5), then releases the owner as its very last action.
// A GPI never handed out never runs the hook, so the manager's own AddRef/Release pairs are
// harmless. References a manager takes while the GPI is out count like the host's: don't hold
// any across the host's release from the worker, or the hook runs on the worker thread.
// allGPIsReleased runs on the host's releasing thread, with no GPI lock held; since a new
// hand-out may race with it, re-check the in-use count under the manager's lock before
// stopping the worker.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "classlib/object.h"
#include "classlib/util.h"
#include "core/host_interfaces.h"

namespace gpi_detail {

// A short exclusive lock; never held across a call out of the GPI.
class SmallLock {
public:
    void Lock() { AcquireSRWLockExclusive(&m_lock); }
    void Unlock() { ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};

class LockGuard {
public:
    explicit LockGuard(SmallLock& l) : m_l(l) { m_l.Lock(); }
    ~LockGuard() { m_l.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    SmallLock& m_l;
};

// The owner without its type: the manager's interface and how to tell it all GPIs are back.
struct Owner {
    IUnknown* p = nullptr;  // holds one reference when set
    HRESULT (*notify)(IUnknown*) = nullptr;
};

template <typename IMgr>
HRESULT NotifyAllReleased(IUnknown* p) {
    return static_cast<IMgr*>(p)->allGPIsReleased();
}

template <typename IMgr>
Owner MakeOwner(IMgr* mgr) {
    return Owner{static_cast<IUnknown*>(mgr), &NotifyAllReleased<IMgr>};
}

}  // namespace gpi_detail

// What both GPI objects share. `Entries` are the interfaces as for cl::Implements; IQVSensorGPI
// must be among them.
template <typename Derived, typename... Entries>
class GPISensorBase : public cl::Implements<Derived, Entries...> {
public:
    static constexpr bool kAggregatable = false;

    // IQVSensorGPI
    STDMETHOD(GetValue)(double* pdValue) override;
    STDMETHOD(GetEventName)(BSTR* pbstrEventName) override;
    STDMETHOD(GetRange)(double* pdMin, double* pdMax) override;

    // Runs the release hook when the host's last reference goes.
    STDMETHOD_(ULONG, Release)() override;

    // State and record.
    HRESULT GetState() const { return m_hrState.load(std::memory_order_acquire); }
    void StoreState(HRESULT hr) { m_hrState.store(hr, std::memory_order_release); }
    HRESULT SetValueRecordPlace(GPIValueRecord* p);
    GPIValueRecord* GetValueRecord() const { return m_pValueRecord.load(std::memory_order_acquire); }
    void Publish(double value);
    void ResetChangeCounter();
    double CurrentValue() const;
    uint32_t ChangeCounter() const;

    // Change event.
    HANDLE ChangeEvent() const { return m_hChangeEvent.load(std::memory_order_acquire); }
    void PulseChangeEvent() const;

    // Description.
    const std::wstring& Name() const { return m_strName; }
    const std::wstring& HName() const { return m_strHName; }
    const std::wstring& Subtype() const { return m_strSubtype; }
    const std::wstring& EventName() const { return m_strEventName; }
    double Min() const { return m_dMin; }
    double Max() const { return m_dMax; }
    LONG GetValidState() const { return m_validState.load(std::memory_order_relaxed); }
    void SetValidState(LONG v) { m_validState.store(v, std::memory_order_relaxed); }
    bool IsInitialized() const { return m_bInitialized; }

    // Hand-out and owner.
    void SetGPIsInUseCounter(std::atomic<LONG>* p) {
        if (p) m_pnGPIsInUse.store(p, std::memory_order_release);
    }
    template <typename IMgr>
    HRESULT HandOut(IMgr* owner, IUnknown** ppGPI) {
        if (!ppGPI) return E_POINTER;
        *ppGPI = nullptr;
        if (!owner) return E_POINTER;
        return HandOutTo(gpi_detail::MakeOwner(owner), ppGPI);
    }
    // Replaces the owner (a reference on the new one, the old one released); the same pointer
    // changes nothing.
    template <typename IMgr>
    void SetOwner(IMgr* owner) {
        SwapOwner(owner ? gpi_detail::MakeOwner(owner) : gpi_detail::Owner{});
    }
    bool IsHandedOut() const;

protected:
    explicit GPISensorBase(HRESULT initialState) : m_hrState(initialState) {}
    ~GPISensorBase();

    // Creates (or opens, when one of that name exists) the named manual-reset change event.
    void CreateChangeEvent();
    void CloseChangeEvent();

    std::wstring m_strEventName;
    std::wstring m_strName;
    std::wstring m_strHName;
    std::wstring m_strSubtype;
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    bool m_bInitialized = false;

private:
    HRESULT HandOutTo(gpi_detail::Owner owner, IUnknown** ppGPI);
    void SwapOwner(gpi_detail::Owner owner);

    std::atomic<GPIValueRecord*> m_pValueRecord{nullptr};
    std::atomic<HANDLE> m_hChangeEvent{nullptr};
    std::atomic<HRESULT> m_hrState;
    std::atomic<LONG> m_validState{0};
    std::atomic<std::atomic<LONG>*> m_pnGPIsInUse{nullptr};

    // Guards the record's place against publishing, and the hand-out state below.
    mutable gpi_detail::SmallLock m_recordLock;
    mutable gpi_detail::SmallLock m_handOutLock;
    gpi_detail::Owner m_owner;
    std::atomic<bool> m_bHandedOut{false};  // written under m_handOutLock
    std::atomic<LONG>* m_pnCountedIn = nullptr;  // the counter this hand-out counted in on
};

// The station GPI: one per Sensor element of a file-polling manager's configuration.
class _CWSSensor : public GPISensorBase<_CWSSensor, IQVWSSensor, IQVSensorGPI> {
public:
    _CWSSensor() : GPISensorBase(E_PENDING) {}

    // IQVWSSensor
    STDMETHOD(Init)(LPCWSTR pszEventName, LPCWSTR pszName, LPCWSTR pszHName, LPCWSTR pszSubtype,
                    LPCWSTR pszSection, LPCWSTR pszKey, double dScale, double dOffset,
                    double dMin, double dMax) override;
    STDMETHOD(Uninit)() override;
    STDMETHOD(SetValueRecord)(void* pRecord) override;
    STDMETHOD(GetName)(BSTR* pbstrName) override;
    STDMETHOD(GetSource)(BSTR* pbstrSection, BSTR* pbstrKey, double* pdScale,
                         double* pdOffset) override;

    // E_FAIL also zeroes the change counter.
    void SetState(HRESULT hr);

    const std::wstring& Section() const { return m_strSection; }
    const std::wstring& Key() const { return m_strKey; }
    double Scale() const { return m_dScale; }
    double Offset() const { return m_dOffset; }

private:
    std::wstring m_strSection;
    std::wstring m_strKey;
    double m_dScale = 1.0;
    double m_dOffset = 0.0;
};

// One row of the DIP manager's GPI table.
struct DIPSensorDescription {
    std::wstring subtype;
    std::wstring hname;
    std::wstring name;
    std::wstring eventName;
    double min = 0.0;
    double max = 0.0;
    uint32_t index = 0;
};

// The DIP GPI: the manager calls its operations directly.
class _CDIPSensor : public GPISensorBase<_CDIPSensor, IQVSensorGPI> {
public:
    _CDIPSensor() : GPISensorBase(S_OK) {}

    // Already initialised: E_FAIL. E_OUTOFMEMORY when the texts cannot be copied.
    HRESULT Init(const DIPSensorDescription& d);
    HRESULT Uninit();
    HRESULT SetValueRecord(GPIValueRecord* p) { return SetValueRecordPlace(p); }
    HRESULT GetName(BSTR* pbstr);
    HRESULT GetHName(BSTR* pbstr);
    HRESULT GetSubtype(BSTR* pbstr);
    HRESULT GetIndex(uint32_t* pIndex);
    void SetState(HRESULT hr) { StoreState(hr); }

private:
    uint32_t m_nIndex = 0;
};
