// COM objects from an ordered list of interfaces:
//
//   class CThing : public cl::Implements<CThing, IFirst, cl::Also<IDispatch, IFirst>,
//                                        cl::FreeThreadedMarshaler, ISecond> { ... };
//
// QueryInterface answers the entries in the order given; IUnknown is the first entry's pointer.
// Reference counts are interlocked, or plain for a class that declares
// `static constexpr bool kSingleThreaded = true` (apartment-threaded: all its calls arrive on one
// thread); every live object holds a module lock. An object made as
// part of an aggregate forwards its IUnknown calls to the outer object and hands the outer its
// non-delegating inner IUnknown.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <new>
#include <type_traits>

#include "classlib/module.h"

namespace cl {

// Entry: answer IID of `I` with the pointer of the listed interface `Via` (e.g. IDispatch of a
// dual interface). Not a base class.
template <typename I, typename Via>
struct Also {};

// Entry: IMarshal answered by the aggregated free-threaded marshaler (m_pUnkMarshaler).
struct FreeThreadedMarshaler {};

namespace detail {

template <typename E>
struct EntryTraits {  // a plain interface: a base class answering its own IID
    using Base = E;
    static constexpr bool kIsBase = true;
};
template <typename I, typename Via>
struct EntryTraits<Also<I, Via>> {
    struct Base {};
    static constexpr bool kIsBase = false;
};
template <>
struct EntryTraits<FreeThreadedMarshaler> {
    struct Base {};
    static constexpr bool kIsBase = false;
};

// Interfaces may name the IID they answer differently from the class they are (a dispatch
// implementation wraps its dual interface): `InterfaceOf<E>::type`.
template <typename E, typename = void>
struct InterfaceOf {
    using type = E;
};
template <typename E>
struct InterfaceOf<E, std::void_t<typename E::InterfaceType>> {
    using type = typename E::InterfaceType;
};

template <typename First, typename... Rest>
struct FirstOf {
    using type = First;
};

template <typename T, typename = void>
struct SingleThreaded : std::false_type {};
template <typename T>
struct SingleThreaded<T, std::void_t<decltype(T::kSingleThreaded)>>
    : std::bool_constant<T::kSingleThreaded> {};

}  // namespace detail

// Non-delegating IUnknown of an aggregated object.
class InnerUnknown : public IUnknown {
public:
    explicit InnerUnknown(class ObjectRoot* owner) : m_owner(owner) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

private:
    class ObjectRoot* m_owner;
};

// State shared by all objects: reference count, outer unknown, marshaler delegate.
class ObjectRoot {
public:
    explicit ObjectRoot(bool singleThreaded = false)
        : m_bSingleThreaded(singleThreaded), m_inner(this) {
        CurrentModule()->Lock();
    }
    virtual ~ObjectRoot() {
        if (m_pUnkMarshaler) m_pUnkMarshaler->Release();
        CurrentModule()->Unlock();
    }
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    // Hooks for the concrete class.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    ULONG InternalAddRef() { return ULONG(m_bSingleThreaded ? PlainAdd(1) : ++m_dwRef); }
    ULONG InternalRelease();
    // The current count, for objects whose Release acts on a particular count (e.g. when only
    // their owner's reference is left); only meaningful while something keeps it from changing.
    LONG RefCount() const { return m_dwRef.load(); }
    virtual HRESULT InternalQueryInterface(REFIID riid, void** ppv) = 0;

    // The object's identity for the outside: the outer unknown when aggregated.
    IUnknown* GetControllingUnknown() { return m_pOuter ? m_pOuter : GetIdentity(); }
    virtual IUnknown* GetIdentity() = 0;
    IUnknown* InnerIUnknown() { return &m_inner; }
    bool IsAggregated() const { return m_pOuter != nullptr; }
    void SetOuter(IUnknown* outer) { m_pOuter = outer; }

    // Aggregates the free-threaded marshaler (call from FinalConstruct).
    HRESULT AggregateFreeThreadedMarshaler() {
        return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pUnkMarshaler);
    }

protected:
    virtual void DestroyFromZero() = 0;

    IUnknown* m_pOuter = nullptr;
    IUnknown* m_pUnkMarshaler = nullptr;

private:
    // A plain read and write, no interlocked operation.
    LONG PlainAdd(LONG d) {
        LONG n = m_dwRef.load(std::memory_order_relaxed) + d;
        m_dwRef.store(n, std::memory_order_relaxed);
        return n;
    }

    std::atomic<LONG> m_dwRef{0};
    const bool m_bSingleThreaded;
    InnerUnknown m_inner;
};

inline ULONG ObjectRoot::InternalRelease() {
    LONG n = m_bSingleThreaded ? PlainAdd(-1) : --m_dwRef;
    if (n == 0) {
        // Keep late AddRef/Release pairs during FinalRelease from destroying twice.
        m_dwRef = LONG(0x40000000);
        DestroyFromZero();
    }
    return ULONG(n);
}

inline HRESULT STDMETHODCALLTYPE InnerUnknown::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        m_owner->InternalAddRef();
        return S_OK;
    }
    return m_owner->InternalQueryInterface(riid, ppv);
}
inline ULONG STDMETHODCALLTYPE InnerUnknown::AddRef() { return m_owner->InternalAddRef(); }
inline ULONG STDMETHODCALLTYPE InnerUnknown::Release() { return m_owner->InternalRelease(); }

template <typename Derived, typename... Entries>
class Implements : public ObjectRoot, public detail::EntryTraits<Entries>::Base... {
public:
    using First = typename detail::FirstOf<Entries...>::type;

    Implements() : ObjectRoot(detail::SingleThreaded<Derived>::value) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (m_pOuter) return m_pOuter->QueryInterface(riid, ppv);
        return InternalQueryInterface(riid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override {
        return m_pOuter ? m_pOuter->AddRef() : InternalAddRef();
    }
    STDMETHOD_(ULONG, Release)() override {
        return m_pOuter ? m_pOuter->Release() : InternalRelease();
    }

    IUnknown* GetIdentity() override {
        return static_cast<IUnknown*>(static_cast<First*>(static_cast<Derived*>(this)));
    }

    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = GetIdentity();
            GetIdentity()->AddRef();
            return S_OK;
        }
        HRESULT hr = E_NOINTERFACE;
        (void)((Match<Entries>(riid, ppv, hr)) || ...);
        return hr;
    }

private:
    template <typename E>
    bool Match(REFIID riid, void** ppv, HRESULT& hr) {
        Derived* self = static_cast<Derived*>(this);
        if constexpr (std::is_same_v<E, FreeThreadedMarshaler>) {
            if (!IsEqualIID(riid, IID_IMarshal)) return false;
            if (!m_pUnkMarshaler) return false;
            hr = m_pUnkMarshaler->QueryInterface(riid, ppv);
            return true;
        } else if constexpr (detail::EntryTraits<E>::kIsBase) {
            using I = typename detail::InterfaceOf<E>::type;
            if (!IsEqualIID(riid, __uuidof(I))) return false;
            I* p = static_cast<I*>(static_cast<E*>(self));
            p->AddRef();
            *ppv = p;
            hr = S_OK;
            return true;
        } else {
            return MatchAlso(static_cast<E*>(nullptr), riid, ppv, hr);
        }
    }
    template <typename I, typename Via>
    bool MatchAlso(Also<I, Via>*, REFIID riid, void** ppv, HRESULT& hr) {
        if (!IsEqualIID(riid, __uuidof(I))) return false;
        I* p = static_cast<I*>(static_cast<Via*>(static_cast<Derived*>(this)));
        p->AddRef();
        *ppv = p;
        hr = S_OK;
        return true;
    }

    void DestroyFromZero() override {
        Derived* self = static_cast<Derived*>(this);
        self->FinalRelease();
        delete self;
    }
};

// Creates `T` (plain or as part of `outer`), runs FinalConstruct and asks for `riid`.
// A failed FinalConstruct runs FinalRelease and destroys the object.
template <typename T>
HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && (!T::kAggregatable || !IsEqualIID(riid, IID_IUnknown)))
        return CLASS_E_NOAGGREGATION;
    T* p = nullptr;
    try {
        p = new T();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    p->SetOuter(outer);
    p->InternalAddRef();  // held across FinalConstruct
    HRESULT hr;
    try {
        hr = p->FinalConstruct();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        p->FinalRelease();
        delete p;
        return hr;
    }
    if (outer) {
        *ppv = p->InnerIUnknown();
        p->InternalAddRef();
        hr = S_OK;
    } else {
        hr = p->InternalQueryInterface(riid, ppv);
    }
    p->InternalRelease();
    return hr;
}

// Creates `T` for internal use and returns it with one reference (FinalConstruct run).
template <typename T>
HRESULT CreateObject(T** ppObj) noexcept {
    if (!ppObj) return E_POINTER;
    *ppObj = nullptr;
    IUnknown* unk = nullptr;
    HRESULT hr = CreateInstance<T>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk));
    if (FAILED(hr)) return hr;
    *ppObj = static_cast<T*>(static_cast<typename T::First*>(unk));
    return S_OK;
}

}  // namespace cl
