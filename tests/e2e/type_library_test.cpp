// The type library embedded in the DLL, walked as a scripting host or a marshaler would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

struct TypeRow {
    const wchar_t* name;
    TYPEKIND kind;
    const GUID* guid;
    std::vector<const wchar_t*> methods;  // own operations, in slot order
};

const TypeRow kTypes[] = {
    {L"CQVGPIWSTgr", TKIND_COCLASS, &CLSID_CQVGPIWSTgr, {}},
    {L"ICQVGPIWSTgr", TKIND_DISPATCH, &__uuidof(ICQVGPIWSTgr), {}},
    {L"QVGPIWSMgr", TKIND_COCLASS, &CLSID_QVGPIWSMgr, {}},
    {L"IQVGPIWSMgr", TKIND_INTERFACE, &__uuidof(IQVGPIWSMgr), {L"allGPIsReleased"}},
    {L"QVGPIDIV2Mgr", TKIND_COCLASS, &CLSID_QVGPIDIV2Mgr, {}},
    {L"IQVGPIDIV2Mgr", TKIND_INTERFACE, &__uuidof(IQVGPIDIV2Mgr), {L"allGPIsReleased"}},
    {L"QVGPIWMR100Mgr", TKIND_COCLASS, &CLSID_QVGPIWMR100Mgr, {}},
    {L"IQVGPIWMR100Mgr", TKIND_INTERFACE, &__uuidof(IQVGPIWMR100Mgr), {L"allGPIsReleased"}},
    {L"QVGPIWMR300Mgr", TKIND_COCLASS, &CLSID_QVGPIWMR300Mgr, {}},
    {L"IQVGPIWMR300Mgr", TKIND_INTERFACE, &__uuidof(IQVGPIWMR300Mgr), {L"allGPIsReleased"}},
    {L"QVGPIDIPMgr", TKIND_COCLASS, &CLSID_QVGPIDIPMgr, {}},
    {L"IQVGPIDIPMgr", TKIND_INTERFACE, &__uuidof(IQVGPIDIPMgr), {L"allGPIsReleased"}},
    {L"QVGPIWMRNativeMgr", TKIND_COCLASS, &CLSID_QVGPIWMRNativeMgr, {}},
    {L"IQVGPIWMRNativeMgr", TKIND_INTERFACE, &__uuidof(IQVGPIWMRNativeMgr), {L"allGPIsReleased"}},
    {L"KeeperMgr5", TKIND_COCLASS, &CLSID_KeeperMgr5, {}},
    {L"IKeeperMgr5", TKIND_INTERFACE, &__uuidof(IKeeperMgr5), {L"allGPIsReleased"}},
    {L"EasyWeather", TKIND_COCLASS, &CLSID_EasyWeather, {}},
    {L"IEasyWeather", TKIND_INTERFACE, &__uuidof(IEasyWeather),
     {L"GetCountOfGPIs", L"addGPIsReleased", L"allGPIsReleased"}},
    {L"CImprove4UI", TKIND_COCLASS, &CLSID_CImprove4UI, {}},
    {L"ICImprove4UI", TKIND_DISPATCH, &__uuidof(ICImprove4UI),
     {L"ForCreateProcess", L"ReturnSOK", L"DeskAndExeTerminate"}},
};

class TypeLibrary : public testing::Test {
protected:
    void SetUp() override {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(e2e::Dll(), path, MAX_PATH);
        ASSERT_HRESULT_SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, lib.ReleaseAndGetAddressOf()));
    }
    static std::wstring S(const cl::Bstr& b) { return b.Get() ? b.Get() : L"<null>"; }
    cl::ComPtr<ITypeLib> lib;
};

TEST_F(TypeLibrary, Attributes) {
    TLIBATTR* a = nullptr;
    ASSERT_HRESULT_SUCCEEDED(lib->GetLibAttr(&a));
    EXPECT_TRUE(IsEqualGUID(a->guid, LIBID_DAZIZEdavozOD3610Lib));
    EXPECT_EQ(a->wMajorVerNum, 1);
    EXPECT_EQ(a->wMinorVerNum, 0);
    EXPECT_EQ(a->lcid, 0x0409u);
    EXPECT_EQ(a->syskind, SYS_WIN64);
    lib->ReleaseTLibAttr(a);
    cl::Bstr name, help;
    ASSERT_HRESULT_SUCCEEDED(lib->GetDocumentation(-1, name.ReleaseAndGetAddressOf(),
                                                   help.ReleaseAndGetAddressOf(), nullptr, nullptr));
    EXPECT_EQ(S(name), L"DAZIZEdavozOD3610Lib");
    EXPECT_EQ(S(help), L"RAREROrurodOruveZirozur 1.0 Type Library");
}

TEST_F(TypeLibrary, TypesInOrderWithHelpStringsAndFlags) {
    ASSERT_EQ(lib->GetTypeInfoCount(), std::size(kTypes));
    for (UINT i = 0; i < std::size(kTypes); ++i) {
        const TypeRow& row = kTypes[i];
        SCOPED_TRACE(e2e::Narrow(row.name));
        cl::ComPtr<ITypeInfo> ti;
        ASSERT_HRESULT_SUCCEEDED(lib->GetTypeInfo(i, ti.ReleaseAndGetAddressOf()));
        TYPEATTR* ta = nullptr;
        ASSERT_HRESULT_SUCCEEDED(ti->GetTypeAttr(&ta));
        EXPECT_EQ(ta->typekind, row.kind);
        EXPECT_TRUE(IsEqualGUID(ta->guid, *row.guid));
        const WORD flags = ta->wTypeFlags;
        const bool isCoclass = row.kind == TKIND_COCLASS;
        const bool isDual = row.kind == TKIND_DISPATCH;
        const WORD cImplTypes = ta->cImplTypes;
        ti->ReleaseTypeAttr(ta);

        cl::Bstr name, help;
        ASSERT_HRESULT_SUCCEEDED(ti->GetDocumentation(MEMBERID_NIL, name.ReleaseAndGetAddressOf(),
                                                      help.ReleaseAndGetAddressOf(), nullptr, nullptr));
        EXPECT_EQ(S(name), row.name);
        EXPECT_EQ(S(help), std::wstring(row.name) + (isCoclass ? L" Class" : L" Interface"));

        if (isCoclass) {
            EXPECT_TRUE(flags & TYPEFLAG_FCANCREATE);
            ASSERT_EQ(cImplTypes, 1);
            INT implFlags = 0;
            ti->GetImplTypeFlags(0, &implFlags);
            EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
            HREFTYPE ref;
            ASSERT_HRESULT_SUCCEEDED(ti->GetRefTypeOfImplType(0, &ref));
            cl::ComPtr<ITypeInfo> iface;
            ASSERT_HRESULT_SUCCEEDED(ti->GetRefTypeInfo(ref, iface.ReleaseAndGetAddressOf()));
            cl::Bstr ifName;
            iface->GetDocumentation(MEMBERID_NIL, ifName.ReleaseAndGetAddressOf(), nullptr, nullptr,
                                    nullptr);
            EXPECT_EQ(S(ifName), L"I" + std::wstring(row.name));
            continue;
        }
        // Own operations: for a dual interface look at its vtable half.
        cl::ComPtr<ITypeInfo> vt = ti;
        if (isDual) {
            HREFTYPE ref;
            ASSERT_HRESULT_SUCCEEDED(ti->GetRefTypeOfImplType(-1, &ref));
            ASSERT_HRESULT_SUCCEEDED(ti->GetRefTypeInfo(ref, vt.ReleaseAndGetAddressOf()));
        }
        TYPEATTR* va = nullptr;
        ASSERT_HRESULT_SUCCEEDED(vt->GetTypeAttr(&va));
        const WORD cFuncs = va->cFuncs;
        // A dual interface carries its flags over both halves.
        const WORD dualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE;
        EXPECT_EQ((flags | va->wTypeFlags) & dualFlags, isDual ? dualFlags : 0);
        vt->ReleaseTypeAttr(va);
        ASSERT_EQ(cFuncs, row.methods.size());
        for (WORD f = 0; f < cFuncs; ++f) {
            FUNCDESC* fd = nullptr;
            ASSERT_HRESULT_SUCCEEDED(vt->GetFuncDesc(f, &fd));
            cl::Bstr fname, fhelp;
            vt->GetDocumentation(fd->memid, fname.ReleaseAndGetAddressOf(),
                                 fhelp.ReleaseAndGetAddressOf(), nullptr, nullptr);
            EXPECT_EQ(S(fname), row.methods[f]);
            EXPECT_EQ(S(fhelp), std::wstring(L"method ") + row.methods[f]);
            EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
            // Slots follow IUnknown, or IUnknown and IDispatch for the dual ones.
            EXPECT_EQ(fd->oVft / sizeof(void*), size_t((isDual ? 7 : 3) + f));
            if (isDual) {
                EXPECT_EQ(fd->memid, MEMBERID(f + 1));
            }
            vt->ReleaseFuncDesc(fd);
        }
    }
}

TEST_F(TypeLibrary, DescribesNoHostInterface) {
    const GUID* hostIids[] = {&__uuidof(IQVGPIMgrInPlugin), &__uuidof(IQVGPIMgrAddInfoInPlugin),
                              &__uuidof(IQVGPIMgrInPluginSharedMemory), &__uuidof(IQVSensorGPI),
                              &__uuidof(IQVWSSensor), &__uuidof(IObjectCreator)};
    for (const GUID* iid : hostIids) {
        cl::ComPtr<ITypeInfo> ti;
        EXPECT_HRESULT_FAILED(lib->GetTypeInfoOfGuid(*iid, ti.ReleaseAndGetAddressOf()));
    }
}

TEST_F(TypeLibrary, DispatchNamesOfTheLauncherInterface) {
    cl::ComPtr<ITypeInfo> ti;
    ASSERT_HRESULT_SUCCEEDED(lib->GetTypeInfoOfGuid(__uuidof(ICImprove4UI), ti.ReleaseAndGetAddressOf()));
    const wchar_t* names[] = {L"ForCreateProcess", L"ReturnSOK", L"DeskAndExeTerminate"};
    for (int i = 0; i < 3; ++i) {
        LPOLESTR n = const_cast<LPOLESTR>(names[i]);
        MEMBERID id = 0;
        ASSERT_HRESULT_SUCCEEDED(ti->GetIDsOfNames(&n, 1, &id));
        EXPECT_EQ(id, MEMBERID(i + 1));
    }
}

// IDispatch of a live object over this library: names and calls by DISPID, and the bad
// arguments a scripting host may pass.
TEST_F(TypeLibrary, DispatchOfTheLauncherObject) {
    cl::ComPtr<IDispatch> disp;
    ASSERT_EQ(CoCreateInstance(CLSID_CImprove4UI, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(disp.ReleaseAndGetAddressOf())),
              S_OK);
    LPOLESTR name = const_cast<LPOLESTR>(L"ReturnSOK");
    DISPID id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    VariantClear(&result);

    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, nullptr), E_POINTER);
    EXPECT_EQ(disp->GetIDsOfNames(IID_IUnknown, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_HRESULT_FAILED(disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr));
    EXPECT_EQ(disp->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
