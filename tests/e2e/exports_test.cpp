// The DLL's exports as COM calls them: class objects, server locks and unloading.
#include <gtest/gtest.h>

#include "e2e.h"

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

template <typename F>
F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(e2e::Dll(), name)));
}

class Exports : public testing::Test {
protected:
    GetClassObjectFn getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
    CanUnloadFn canUnload = Export<CanUnloadFn>("DllCanUnloadNow");

    cl::ComPtr<IClassFactory> Factory(REFCLSID clsid) {
        cl::ComPtr<IClassFactory> f;
        EXPECT_HRESULT_SUCCEEDED(getClassObject(clsid, IID_IClassFactory,
                                                reinterpret_cast<void**>(f.ReleaseAndGetAddressOf())));
        return f;
    }
};

TEST_F(Exports, GetClassObjectErrors) {
    ASSERT_NE(getClassObject, nullptr);
    EXPECT_EQ(getClassObject(CLSID_QVGPIWSMgr, IID_IClassFactory, nullptr), E_POINTER);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_QVGPIWSMgr, IID_IDispatch, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Exports, OneClassObjectPerClass) {
    const CLSID* all[] = {&CLSID_CImprove4UI,      &CLSID_CQVGPIWSTgr,   &CLSID_EasyWeather,
                          &CLSID_KeeperMgr5,       &CLSID_QVGPIWMRNativeMgr, &CLSID_QVGPIDIPMgr,
                          &CLSID_QVGPIDIV2Mgr,     &CLSID_QVGPIWMR100Mgr, &CLSID_QVGPIWMR300Mgr,
                          &CLSID_QVGPIWSMgr};
    for (const CLSID* c : all) {
        auto a = Factory(*c);
        auto b = Factory(*c);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a.Get(), b.Get());
        cl::ComPtr<IUnknown> unk;
        EXPECT_HRESULT_SUCCEEDED(getClassObject(*c, IID_IUnknown,
                                                reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())));
    }
    EXPECT_NE(Factory(CLSID_QVGPIWSMgr).Get(), Factory(CLSID_EasyWeather).Get());
}

TEST_F(Exports, HeldClassObjectsAndServerLocksKeepTheDllLoaded) {
    ASSERT_EQ(canUnload(), S_OK);
    {
        auto f = Factory(CLSID_QVGPIDIPMgr);
        EXPECT_EQ(canUnload(), S_FALSE);
        f->LockServer(TRUE);
        f.Reset();
        EXPECT_EQ(canUnload(), S_FALSE);
        Factory(CLSID_QVGPIDIPMgr)->LockServer(FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(Exports, LiveObjectsKeepTheDllLoaded) {
    ASSERT_EQ(canUnload(), S_OK);
    cl::ComPtr<IUnknown> launcher;
    ASSERT_HRESULT_SUCCEEDED(Factory(CLSID_CImprove4UI)->CreateInstance(
        nullptr, IID_IUnknown, reinterpret_cast<void**>(launcher.ReleaseAndGetAddressOf())));
    EXPECT_EQ(canUnload(), S_FALSE);
    launcher.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(Exports, AggregationRules) {
    cl::ComPtr<IUnknown> outer;  // any object serves as the outer unknown here
    ASSERT_HRESULT_SUCCEEDED(CreateBindCtx(0, reinterpret_cast<IBindCtx**>(outer.ReleaseAndGetAddressOf())));
    void* p = reinterpret_cast<void*>(1);
    // Not aggregatable: refused whatever is asked for.
    EXPECT_EQ(Factory(CLSID_CQVGPIWSTgr)->CreateInstance(outer.Get(), IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Factory(CLSID_QVGPIWSMgr)->CreateInstance(outer.Get(), IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    // An aggregate may only ask for IUnknown.
    EXPECT_EQ(Factory(CLSID_CImprove4UI)->CreateInstance(outer.Get(), IID_IDispatch, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Factory(CLSID_QVGPIWMRNativeMgr)->CreateInstance(outer.Get(), __uuidof(IQVGPIMgrInPlugin), &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Factory(CLSID_QVGPIWSMgr)->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
