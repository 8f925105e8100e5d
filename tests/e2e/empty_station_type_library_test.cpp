// Where the empty station coclass takes its type information from: the registered type library,
// loaded once. A program of its own, so that nothing has loaded that library before the test.
#include <gtest/gtest.h>

#include "e2e.h"

namespace {

HRESULT UnregisterTypeLibrary() {
    return UnRegisterTypeLib(LIBID_DAZIZEdavozOD3610Lib, 1, 0, 0x0409, SYS_WIN64);
}

// The result of asking the object's IDispatch for its type information.
HRESULT TypeInfoOf(IDispatch* disp) {
    cl::ComPtr<ITypeInfo> ti;
    return disp->GetTypeInfo(0, 0, ti.ReleaseAndGetAddressOf());
}

TEST(EmptyStationTypeLibrary, ComesFromTheRegistrationAndIsLoadedOnce) {
    e2e::OnSta([] {
        struct Reregister {
            ~Reregister() { EXPECT_EQ(e2e::RegisterDll(), S_OK); }
        } restore;
        cl::ComPtr<IDispatch> disp;
        ASSERT_EQ(CoCreateInstance(CLSID_CQVGPIWSTgr, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(disp.ReleaseAndGetAddressOf())),
                  S_OK);

        // Not registered: the load failure is the answer, and nothing is kept.
        ASSERT_EQ(UnregisterTypeLibrary(), S_OK);
        EXPECT_EQ(TypeInfoOf(disp.Get()), TYPE_E_LIBNOTREGISTERED);
        LPOLESTR name = const_cast<LPOLESTR>(L"Value");
        DISPID id = 0;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                  TYPE_E_LIBNOTREGISTERED);
        // The launcher reads the DLL's own file instead.
        cl::ComPtr<IDispatch> launcher;
        ASSERT_EQ(CoCreateInstance(CLSID_CImprove4UI, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(launcher.ReleaseAndGetAddressOf())),
                  S_OK);
        EXPECT_EQ(TypeInfoOf(launcher.Get()), S_OK);

        // Registered again: loaded at the next call, and kept once loaded.
        ASSERT_EQ(e2e::RegisterDll(), S_OK);
        EXPECT_EQ(TypeInfoOf(disp.Get()), S_OK);
        ASSERT_EQ(UnregisterTypeLibrary(), S_OK);
        EXPECT_EQ(TypeInfoOf(disp.Get()), S_OK);
        cl::ComPtr<IDispatch> another;
        ASSERT_EQ(CoCreateInstance(CLSID_CQVGPIWSTgr, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(another.ReleaseAndGetAddressOf())),
                  S_OK);
        EXPECT_EQ(TypeInfoOf(another.Get()), S_OK);
    });
}

}  // namespace
