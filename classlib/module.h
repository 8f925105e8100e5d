// Module object of an in-process COM server: lock count, object map, registration helpers.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>

namespace cl {

class Registrar;

// Base of a DLL's one module object. The lock count covers live objects, LockServer(TRUE)
// calls and client references to class objects.
class ModuleBase {
public:
    ModuleBase();
    virtual ~ModuleBase();
    virtual LONG Lock();
    virtual LONG Unlock();
    virtual LONG GetLockCount();
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT);
    virtual HRESULT AddCommonRGSReplacements(Registrar& registrar) = 0;

    bool InitFailed() const { return m_bInitFailed; }
    HINSTANCE Instance() const;
    // The DLL's full path as the loader reports it; one that fills the buffer is an error.
    HRESULT ModulePath(wchar_t (&path)[MAX_PATH]) const;
    CRITICAL_SECTION& ObjectMapLock() { return m_csObjMap; }

    // Runs the REGISTRY resource `resourceId` for registration or removal, with the caller's
    // replacements already in `registrar`, the module's common ones and Module/Module_Raw.
    HRESULT UpdateRegistryFromResource(UINT resourceId, BOOL bRegister, Registrar& registrar);

    // Termination hooks (type-information caches) run once by the destructor, each with the
    // context it was added with.
    typedef void (*TermFunc)(void* context);
    void AddTermFunc(TermFunc f, void* context);

protected:
    bool m_bInitFailed = false;

private:
    std::atomic<LONG> m_nLockCnt{0};
    CRITICAL_SECTION m_csObjMap;
    bool m_bCsCreated = false;
    IGlobalInterfaceTable* m_pGIT = nullptr;
    static constexpr int kMaxTermFuncs = 16;
    struct TermEntry {
        TermFunc func;
        void* context;
    };
    TermEntry m_termFuncs[kMaxTermFuncs] = {};
    std::atomic<int> m_nTermFuncs{0};
};

// The process's one module (set by the ModuleBase constructor).
ModuleBase* CurrentModule();

}  // namespace cl
