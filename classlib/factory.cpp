#include "classlib/factory.h"

#include <new>

namespace cl {

HRESULT GetClassObject(ObjectMapEntry* map, size_t count, REFCLSID clsid, REFIID riid,
                       void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ObjectMapEntry* entry = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (IsEqualCLSID(*map[i].clsid, clsid)) {
            entry = &map[i];
            break;
        }
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    HRESULT hr = S_OK;
    if (!entry->classFactory.load()) {
        ModuleBase* module = CurrentModule();
        EnterCriticalSection(&module->ObjectMapLock());
        if (!entry->classFactory.load()) {
            ClassFactory* f = new (std::nothrow) ClassFactory();
            if (!f) {
                hr = E_OUTOFMEMORY;
            } else {
                f->InternalAddRef();
                f->SetCreator(entry->createInstance);
                // The kept reference does not hold the module.
                module->Unlock();
                entry->classFactory.store(static_cast<IClassFactory*>(f));
            }
        }
        LeaveCriticalSection(&module->ObjectMapLock());
    }
    IUnknown* factory = entry->classFactory.load();
    if (!factory) return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, ppv);
}

void ReleaseClassObjects(ObjectMapEntry* map, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (IUnknown* f = map[i].classFactory.exchange(nullptr)) {
            CurrentModule()->Lock();  // given back by the factory's destructor
            f->Release();
        }
}

}  // namespace cl
