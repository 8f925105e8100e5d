#include <gtest/gtest.h>

#include "e2e.h"

// Every e2e program runs in the multithreaded apartment, with the DLL registered.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    if (!e2e::Dll()) {
        fprintf(stderr, "cannot load %ls\n", e2e::DllPath().c_str());
        return 2;
    }
    HRESULT hr = e2e::RegisterDll();
    if (FAILED(hr)) {
        fprintf(stderr, "DllRegisterServer failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    int rc = RUN_ALL_TESTS();
    CoUninitialize();
    return rc;
}
