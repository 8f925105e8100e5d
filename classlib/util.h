// Small helpers: the exception wall of COM methods, an interface smart pointer, a BSTR holder.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <new>
#include <utility>

namespace cl {

// Runs `f` (returning HRESULT); no exception leaves: bad_alloc is E_OUTOFMEMORY, anything
// else E_FAIL.
template <typename F>
HRESULT Safe(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p) {  // NOLINT: adds a reference, like the pointer it copies
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) {
        ComPtr(p).Swap(*this);
        return *this;
    }

    void Reset() {
        if (T* p = m_p) {
            m_p = nullptr;
            p->Release();
        }
    }
    // Takes over a reference the caller already owns.
    void Attach(T* p) {
        Reset();
        m_p = p;
    }
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &m_p;
    }
    void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    template <typename U>
    HRESULT As(ComPtr<U>& out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
    }

private:
    T* m_p = nullptr;
};

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* s) : m_b(s ? SysAllocString(s) : nullptr) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_b); }
    BSTR Get() const { return m_b; }
    BSTR* ReleaseAndGetAddressOf() {
        SysFreeString(m_b);
        m_b = nullptr;
        return &m_b;
    }
    BSTR Detach() {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }
    UINT Length() const { return SysStringLen(m_b); }

private:
    BSTR m_b = nullptr;
};

// A new BSTR copy of `s` into *out; E_OUTOFMEMORY when it cannot be allocated.
inline HRESULT CopyToBstr(const wchar_t* s, BSTR* out) {
    *out = SysAllocString(s ? s : L"");
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace cl
