// The empty station coclass (CQVGPIWSTgr) through COM, created on a single-threaded apartment
// thread as its threading model asks: its interfaces, its two IDispatch implementations, the
// refused allGPIsReleased and the forwarding slot.
#include <gtest/gtest.h>

#include "e2e.h"

// Outside the anonymous namespace: the compiler must not conclude that no object has these
// tables (it would drop the calls as unreachable).

// The primary table as a client sees it: ICQVGPIWSTgr, then the forwarding slot.
struct IPrimaryTable : ICQVGPIWSTgr {
    virtual HRESULT STDMETHODCALLTYPE ForwardGetValue(long* pValue) = 0;
};

// IQVGPIWSMgr's table: allGPIsReleased, then the second IDispatch implementation.
struct IManagerTable : IQVGPIWSMgr {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                    LCID lcid, DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excep, UINT* argErr) = 0;
};

namespace {

using e2e::OnSta;

cl::ComPtr<IUnknown> Create() {
    cl::ComPtr<IUnknown> unk;
    EXPECT_EQ(CoCreateInstance(CLSID_CQVGPIWSTgr, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())),
              S_OK);
    return unk;
}

template <typename T>
cl::ComPtr<T> Query(IUnknown* unk, REFIID iid) {
    cl::ComPtr<T> p;
    EXPECT_EQ(unk->QueryInterface(iid, reinterpret_cast<void**>(p.ReleaseAndGetAddressOf())), S_OK);
    return p;
}

TEST(EmptyStation, CreationResults) {
    OnSta([] {
        cl::ComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(CLSID_CQVGPIWSTgr, CLSCTX_INPROC_SERVER, nullptr,
                                   IID_IClassFactory,
                                   reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
                  S_OK);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
        cl::ComPtr<IUnknown> outer = Create();
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
        outer.Reset();
        // Asked for an interface it does not have: made, refused and destroyed again.
        p = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IQVGPIMgrInPlugin), &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        factory.Reset();
        EXPECT_EQ(e2e::CanUnloadNow(), S_OK);

        // By its ProgIDs, as a client that knows only the name.
        for (const wchar_t* progId : {L"DAZIZEdavozOD3610.CQVGPIWSTgr", L"DAZIZEdavozOD3610.CQVGPIWSTgr.1"}) {
            CLSID clsid{};
            ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
            EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CQVGPIWSTgr));
        }
        cl::ComPtr<ICQVGPIWSTgr> obj;
        EXPECT_EQ(CoCreateInstance(CLSID_CQVGPIWSTgr, nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(ICQVGPIWSTgr),
                                   reinterpret_cast<void**>(obj.ReleaseAndGetAddressOf())),
                  S_OK);
        EXPECT_EQ(e2e::CanUnloadNow(), S_FALSE);
        obj.Reset();
        EXPECT_EQ(e2e::CanUnloadNow(), S_OK);
    });
}

TEST(EmptyStation, AnswersItsInterfacesAndRefusesTheRest) {
    OnSta([] {
        cl::ComPtr<IUnknown> unk = Create();
        ASSERT_TRUE(unk);
        auto own = Query<ICQVGPIWSTgr>(unk.Get(), __uuidof(ICQVGPIWSTgr));
        auto disp = Query<IDispatch>(unk.Get(), IID_IDispatch);
        auto mgr = Query<IQVGPIWSMgr>(unk.Get(), __uuidof(IQVGPIWSMgr));
        ASSERT_TRUE(own && disp && mgr);
        // IUnknown and IDispatch are the ICQVGPIWSTgr table; IQVGPIWSMgr is a table of its own
        // that leads back to the same object.
        EXPECT_EQ(static_cast<IUnknown*>(own.Get()), unk.Get());
        EXPECT_EQ(static_cast<IUnknown*>(disp.Get()), unk.Get());
        EXPECT_NE(static_cast<IUnknown*>(mgr.Get()), unk.Get());
        auto back = Query<IUnknown>(mgr.Get(), IID_IUnknown);
        EXPECT_EQ(back.Get(), unk.Get());
        auto again = Query<ICQVGPIWSTgr>(mgr.Get(), __uuidof(ICQVGPIWSTgr));
        EXPECT_EQ(again.Get(), own.Get());

        const IID* refused[] = {&__uuidof(IQVGPIMgrInPlugin), &__uuidof(IQVGPIMgrAddInfoInPlugin),
                                &__uuidof(IQVGPIMgrInPluginSharedMemory), &IID_IMarshal,
                                &__uuidof(IKeeperMgr5), &__uuidof(ICImprove4UI),
                                &__uuidof(IEasyWeather), &__uuidof(IQVSensorGPI)};
        for (const IID* iid : refused) {
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(unk->QueryInterface(*iid, &p), E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
            p = reinterpret_cast<void*>(1);
            EXPECT_EQ(mgr->QueryInterface(*iid, &p), E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(unk->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

        unk.Reset(); own.Reset(); disp.Reset(); mgr.Reset(); back.Reset(); again.Reset();
        EXPECT_EQ(e2e::CanUnloadNow(), S_OK);
    });
}

// Both IDispatch implementations, each over its own interface's type information: ICQVGPIWSTgr
// has no member, IQVGPIWSMgr has allGPIsReleased, which its Invoke reaches and which refuses.
template <typename Table>
void CheckDispatch(Table* d, REFIID iid, bool hasAllGPIsReleased) {
    UINT count = 7;
    EXPECT_EQ(d->GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(d->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    EXPECT_EQ(ti, nullptr);
    EXPECT_EQ(d->GetTypeInfo(UINT(-1), 0, &ti), DISP_E_BADINDEX);
    EXPECT_EQ(d->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);  // the index is tested first
    EXPECT_EQ(d->GetTypeInfo(0, 0, nullptr), E_POINTER);
    for (LCID lcid : {LCID(0), LCID(0x0409), LCID(0x0419)}) {
        cl::ComPtr<ITypeInfo> info;
        ASSERT_EQ(d->GetTypeInfo(0, lcid, info.ReleaseAndGetAddressOf()), S_OK);
        TYPEATTR* ta = nullptr;
        ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&ta));
        EXPECT_TRUE(IsEqualGUID(ta->guid, iid));
        info->ReleaseTypeAttr(ta);
    }

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"ForwardGetValue"), const_cast<LPOLESTR>(L"Value")};
    for (LPOLESTR& name : names) {
        DISPID id = 5;
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(id, DISPID_UNKNOWN);
    }
    LPOLESTR release = const_cast<LPOLESTR>(L"allGPIsReleased");
    DISPID id = 5;
    if (hasAllGPIsReleased) {
        ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &release, 1, 0, &id), S_OK);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXCEPINFO excep{};
        EXPECT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &excep, nullptr),
                  DISP_E_EXCEPTION);
        EXPECT_EQ(excep.scode, E_NOTIMPL);
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    } else {
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &release, 1, 0, &id), DISP_E_UNKNOWNNAME);
    }
    EXPECT_EQ(d->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    for (DISPID member : {DISPID(0), DISPID(1), DISPID(7), DISPID(DISPID_UNKNOWN)}) {
        VARIANT result;
        VariantInit(&result);
        EXPECT_HRESULT_FAILED(d->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &none, &result,
                                        nullptr, nullptr));
        VariantClear(&result);
    }
    EXPECT_EQ(d->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST(EmptyStation, BothDispatchTables) {
    OnSta([] {
        cl::ComPtr<IUnknown> unk = Create();
        ASSERT_TRUE(unk);
        auto disp = Query<IDispatch>(unk.Get(), IID_IDispatch);
        auto mgr = Query<IQVGPIWSMgr>(unk.Get(), __uuidof(IQVGPIWSMgr));
        ASSERT_TRUE(disp && mgr);
        {
            SCOPED_TRACE("ICQVGPIWSTgr");
            CheckDispatch(disp.Get(), __uuidof(ICQVGPIWSTgr), false);
        }
        {
            SCOPED_TRACE("IQVGPIWSMgr");
            CheckDispatch(reinterpret_cast<IManagerTable*>(mgr.Get()), __uuidof(IQVGPIWSMgr), true);
        }
    });
}

TEST(EmptyStation, AllGPIsReleasedIsRefused) {
    OnSta([] {
        cl::ComPtr<IUnknown> unk = Create();
        ASSERT_TRUE(unk);
        auto mgr = Query<IQVGPIWSMgr>(unk.Get(), __uuidof(IQVGPIWSMgr));
        ASSERT_TRUE(mgr);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(mgr->allGPIsReleased(), E_NOTIMPL);
    });
}

TEST(EmptyStation, ForwardGetValueHasNothingToForwardTo) {
    OnSta([] {
        cl::ComPtr<IUnknown> unk = Create();
        ASSERT_TRUE(unk);
        auto own = Query<ICQVGPIWSTgr>(unk.Get(), __uuidof(ICQVGPIWSTgr));
        ASSERT_TRUE(own);
        auto* table = reinterpret_cast<IPrimaryTable*>(own.Get());
        long value = 12345;
        EXPECT_EQ(table->ForwardGetValue(&value), E_POINTER);
        EXPECT_EQ(value, 12345);
        EXPECT_EQ(table->ForwardGetValue(nullptr), E_POINTER);
    });
}

}  // namespace
