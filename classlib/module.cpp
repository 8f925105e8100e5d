#include "classlib/module.h"

#include <string>

#include "classlib/registrar.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace cl {
namespace {
ModuleBase* g_module = nullptr;
}

ModuleBase* CurrentModule() { return g_module; }

ModuleBase::ModuleBase() {
    g_module = this;
    if (InitializeCriticalSectionEx(&m_csObjMap, 0, 0)) m_bCsCreated = true;
    else m_bInitFailed = true;
}

ModuleBase::~ModuleBase() {
    for (int i = m_nTermFuncs.load() - 1; i >= 0; --i)
        if (m_termFuncs[i].func) m_termFuncs[i].func(m_termFuncs[i].context);
    if (m_pGIT) m_pGIT->Release();
    if (m_bCsCreated) DeleteCriticalSection(&m_csObjMap);
    if (g_module == this) g_module = nullptr;
}

LONG ModuleBase::Lock() { return ++m_nLockCnt; }
LONG ModuleBase::Unlock() { return --m_nLockCnt; }
LONG ModuleBase::GetLockCount() { return m_nLockCnt.load(); }

HRESULT ModuleBase::GetGITPtr(IGlobalInterfaceTable** ppGIT) {
    if (!ppGIT) return E_POINTER;
    *ppGIT = nullptr;
    HRESULT hr = S_OK;
    EnterCriticalSection(&m_csObjMap);
    if (!m_pGIT)
        hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGIT));
    if (SUCCEEDED(hr)) {
        *ppGIT = m_pGIT;
        m_pGIT->AddRef();
    }
    LeaveCriticalSection(&m_csObjMap);
    return hr;
}

HINSTANCE ModuleBase::Instance() const { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

HRESULT ModuleBase::ModulePath(wchar_t (&path)[MAX_PATH]) const {
    DWORD n = GetModuleFileNameW(Instance(), path, MAX_PATH);
    if (n == 0) {
        DWORD err = GetLastError();
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    if (n >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

void ModuleBase::AddTermFunc(TermFunc f, void* context) {
    int i = m_nTermFuncs++;
    if (i < kMaxTermFuncs) m_termFuncs[i] = {f, context};
    else --m_nTermFuncs;
}

HRESULT ModuleBase::UpdateRegistryFromResource(UINT resourceId, BOOL bRegister,
                                               Registrar& registrar) {
    HRESULT hr = AddCommonRGSReplacements(registrar);
    if (FAILED(hr)) return hr;
    wchar_t path[MAX_PATH];
    hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    try {
        std::wstring doubled;
        for (const wchar_t* c = path; *c; ++c) {
            doubled.push_back(*c);
            if (*c == L'\'') doubled.push_back(L'\'');
        }
        hr = registrar.AddReplacement(L"Module", doubled.c_str());
        if (SUCCEEDED(hr)) hr = registrar.AddReplacement(L"Module_Raw", doubled.c_str());
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    return registrar.ResourceRegister(Instance(), resourceId, bRegister != FALSE);
}

}  // namespace cl
