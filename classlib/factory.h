// Object map entries and the class factory kept for each of them.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <comcat.h>

#include <atomic>

#include "classlib/object.h"

namespace cl {

// One row of a class's category map.
struct CategoryEntry {
    enum Kind { End, Implemented, Required } kind;
    const CATID* catid;
};

typedef HRESULT (*CreatorFunc)(IUnknown* outer, REFIID riid, void** ppv);

struct ObjectMapEntry {
    const CLSID* clsid;
    HRESULT (*updateRegistry)(BOOL bRegister);
    CreatorFunc createInstance;
    const CategoryEntry* (*getCategoryMap)();
    void (*objectMain)(bool bStarting);
    std::atomic<IUnknown*> classFactory;  // created once, kept for the DLL's life
};

// Class factory: creation through the entry's creator; a client's reference counts as one
// module lock while the client holds it (the entry keeps one reference of its own).
class ClassFactory : public Implements<ClassFactory, IClassFactory> {
public:
    static constexpr bool kAggregatable = false;
    void SetCreator(CreatorFunc f) { m_creator = f; }

    STDMETHOD_(ULONG, AddRef)() override {
        ULONG n = InternalAddRef();
        if (n == 2) CurrentModule()->Lock();
        return n;
    }
    STDMETHOD_(ULONG, Release)() override {
        ULONG n = InternalRelease();
        if (n == 1) CurrentModule()->Unlock();
        return n;
    }

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return m_creator ? m_creator(outer, riid, ppv) : E_UNEXPECTED;
    }
    STDMETHOD(LockServer)(BOOL fLock) override {
        if (fLock) CurrentModule()->Lock();
        else CurrentModule()->Unlock();
        return S_OK;
    }

private:
    CreatorFunc m_creator = nullptr;
};

// A class factory kept by the module must not hold the module lock by itself; it is made with
// the module lock released again (the DLL may unload while only kept factories remain).
HRESULT GetClassObject(ObjectMapEntry* map, size_t count, REFCLSID clsid, REFIID riid, void** ppv);
void ReleaseClassObjects(ObjectMapEntry* map, size_t count);

// Helpers for entries.
template <typename T>
HRESULT CreatorOf(IUnknown* outer, REFIID riid, void** ppv) {
    return CreateInstance<T>(outer, riid, ppv);
}
inline void NoObjectMain(bool) {}
inline const CategoryEntry* NoCategories() { return nullptr; }

}  // namespace cl
