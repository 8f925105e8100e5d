// The launcher object through COM and IDispatch, the manager-side start routines through the
// object-creator stand-in, and the trace lines they write (captured through DBWIN).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/launcher.h"
#include "core/trace.h"
#include "debug_capture.h"
#include "e2e.h"
#include "station_manager_fixture.h"

namespace {

const wchar_t kPrefix[] = L"__________погода погода погода---------- ";
const wchar_t kFcp[] = L"STDMETHODIMP CCImprove4UI::ForCreateProcess";
const wchar_t kSef[] = L"HRESULT StartExeFile";

std::string Line(const wchar_t* label, const std::wstring& msg) {
    return e2e::Ansi(std::wstring(kPrefix) + label + L" " + msg);
}
std::wstring WLow32(LONGLONG h) { return std::to_wstring(static_cast<int32_t>(h)); }
HANDLE H(LONGLONG v) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(v)); }
LONGLONG V(HANDLE h) { return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(h)); }

// ---- the station-program stand-in ---------------------------------------------------------

struct Station {
    std::wstring dir, exe, data, status;
};

// A copy of the stand-in as dir\exeName, configured by its side file to write currdat.lst and
// a status file.
Station MakeStation(const std::wstring& test, const std::wstring& exeName) {
    Station s;
    s.dir = e2e::TempDir(test);
    s.exe = s.dir + L"\\" + exeName;
    s.data = s.dir + L"\\currdat.lst";
    s.status = s.dir + L"\\status.txt";
    EXPECT_TRUE(CopyFileW((e2e::BinDir() + L"\\NbxStation.exe").c_str(), s.exe.c_str(), FALSE));
    std::wstring ini = s.exe.substr(0, s.exe.rfind(L'.')) + L".ini";
    std::string text = "[Station]\r\nOutput=currdat.lst\r\nFormat=hw\r\nIntervalMs=100\r\nStatus=" +
                       e2e::Narrow(s.status) + "\r\n";
    EXPECT_TRUE(e2e::WriteFileBytes(ini, text));
    return s;
}

bool WaitGone(DWORD pid, DWORD ms = 10000) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    bool gone = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

bool DesktopExists(const std::wstring& name) {
    HDESK h = OpenDesktopW(name.c_str(), 0, FALSE, DESKTOP_READOBJECTS);
    if (h) CloseDesktop(h);
    return h != nullptr;
}

std::wstring DesktopName(LONGLONG h) {
    wchar_t name[256] = L"";
    DWORD needed = 0;
    if (!GetUserObjectInformationW(H(h), UOI_NAME, name, sizeof name, &needed)) return L"<closed>";
    return name;
}

bool SameFolder(std::wstring a, std::wstring b) {
    while (!a.empty() && a.back() == L'\\') a.pop_back();
    while (!b.empty() && b.back() == L'\\') b.pop_back();
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

cl::ComPtr<ICImprove4UI> NewLauncher() {
    cl::ComPtr<ICImprove4UI> p;
    HRESULT hr = CoCreateInstance(CLSID_CImprove4UI, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(ICImprove4UI),
                                  reinterpret_cast<void**>(p.ReleaseAndGetAddressOf()));
    EXPECT_EQ(hr, S_OK);
    return p;
}

// ---- the object-creator stand-in (loaded here as COM loads it) -----------------------------

class CreatorDll {
public:
    static CreatorDll& Get() {
        static CreatorDll dll;
        return dll;
    }
    bool Loaded() const { return m_setBehaviour && m_count && m_register; }
    HRESULT Register() { return m_register(); }
    HRESULT Unregister() { return m_unregister(); }
    void Behave(HRESULT failWith, const CLSID* instead = nullptr) { m_setBehaviour(failWith, instead); }
    LONG Created() { return m_count(); }

private:
    CreatorDll() {
        m_module = LoadLibraryW((e2e::BinDir() + L"\\NimbraxObjectCreator.dll").c_str());
        if (!m_module) return;
        m_register = reinterpret_cast<HRESULT(__stdcall*)()>((void*)GetProcAddress(m_module, "DllRegisterServer"));
        m_unregister = reinterpret_cast<HRESULT(__stdcall*)()>((void*)GetProcAddress(m_module, "DllUnregisterServer"));
        m_setBehaviour = reinterpret_cast<void (*)(HRESULT, const CLSID*)>(
            (void*)GetProcAddress(m_module, "ObjectCreatorSetBehaviour"));
        m_count = reinterpret_cast<LONG (*)()>((void*)GetProcAddress(m_module, "ObjectCreatorCreatedCount"));
    }
    HMODULE m_module = nullptr;
    HRESULT(__stdcall* m_register)() = nullptr;
    HRESULT(__stdcall* m_unregister)() = nullptr;
    void (*m_setBehaviour)(HRESULT, const CLSID*) = nullptr;
    LONG (*m_count)() = nullptr;
};

class WithCreator : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(CreatorDll::Get().Loaded());
        ASSERT_EQ(CreatorDll::Get().Register(), S_OK);
    }
    void SetUp() override {
        ASSERT_EQ(CreatorDll::Get().Register(), S_OK);
        CreatorDll::Get().Behave(S_OK);
    }
    void TearDown() override { CreatorDll::Get().Behave(S_OK); }
};

// A launcher under the test's control: answers as told and records its calls.
class FakeLauncher : public ICImprove4UI {
public:
    LONG refs = 1;
    HRESULT probeResult = S_OK;
    int probes = 0;
    HRESULT startResult = S_OK;
    LONGLONG newProcess = 333, newDesktop = 444;
    std::vector<std::wstring> starts;  // "path|desktop"
    std::vector<std::tuple<LONGLONG, LONGLONG, long>> terminates;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, __uuidof(ICImprove4UI))) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ULONG(InterlockedIncrement(&refs)); }
    STDMETHOD_(ULONG, Release)() override { return ULONG(InterlockedDecrement(&refs)); }
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHOD(ForCreateProcess)(BSTR path, BSTR desktop, LONGLONG* p, LONGLONG* d) override {
        starts.push_back(std::wstring(path) + L"|" + desktop);
        *p = SUCCEEDED(startResult) ? newProcess : -1;
        *d = SUCCEEDED(startResult) ? newDesktop : 0;
        return startResult;
    }
    STDMETHOD(ReturnSOK)() override {
        ++probes;
        return probeResult;
    }
    STDMETHOD(DeskAndExeTerminate)(LONGLONG p, LONGLONG d, long* flag) override {
        terminates.emplace_back(p, d, *flag);
        if (p != -1 && *flag) *flag = 0;
        return S_OK;
    }
};

// A path whose file name runs nowhere.
const wchar_t kNotRunning[] = L"C:\\Stations\\NbxNoSuchStation.exe";

}  // namespace

// ============================================================================================
// The trace

TEST(DebugTrace, PrefixIsTheFixedText) {
    EXPECT_EQ(std::wstring(TRACE_PREFIX), kPrefix);
    EXPECT_EQ(wcslen(TRACE_PREFIX), 41u);
}

// A host may set a German CRT locale in its process: every line stays as in the C locale.
TEST(DebugTrace, OverloadsFormatTheirArgumentsAfterALineFeedInAnyLocale) {
    struct Case {
        std::function<void()> call;
        std::wstring expected;
    };
    const wchar_t* p = L"p\u0444: ";
    const std::vector<Case> cases = {
        {[] { DebugTrace(L"plain text"); }, L"\nplain text"},
        {[] { DebugTrace(L"100% %s %d"); }, L"\n100% %s %d"},  // a text is never a format
        {[] { DebugTrace(L"", -5); }, L"\n-5"},
        {[&] { DebugTrace(p, 7); }, L"\np\u0444: 7"},
        {[&] { DebugTrace(p, 1, -2); }, L"\np\u0444: 1, -2"},
        {[&] { DebugTrace(p, 1, 2, 3); }, L"\np\u0444: 1, 2, 3"},
        {[&] { DebugTrace(p, 1, 2, 3, 2147483647); }, L"\np\u0444: 1, 2, 3, 2147483647"},
        {[&] { DebugTrace(p, L"one"); }, L"\np\u0444: 'one'"},
        {[&] { DebugTrace(p, L"a", L"%s"); }, L"\np\u0444: 'a', '%s'"},
        {[&] { DebugTrace(p, 2.5); }, L"\np\u0444: 2.500000"},
        {[&] { DebugTrace(p, -0.25, 1e3); }, L"\np\u0444: -0.250000, 1000.000000"},
        {[&] { DebugTrace(p, 1234567.125); }, L"\np\u0444: 1234567.125000"},  // no thousands mark
        {[] { DebugTrace(std::wstring(3000, L'x').c_str(), 1); }, L"\n" + std::wstring(3000, L'x') + L"1"},
    };
    struct RestoreC {
        ~RestoreC() { setlocale(LC_ALL, "C"); }
    } restore;
    for (const char* locale : {"C", "German"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr);
        wchar_t crt[32];
        _snwprintf(crt, 32, L"%lf", 2.5);
        crt[31] = 0;
        EXPECT_EQ(std::wstring(crt), locale[0] == 'C' ? L"2.500000" : L"2,500000")
            << "the CRT's printf follows the locale";
        for (const Case& c : cases) {
            e2e::DebugCapture capture;
            ASSERT_TRUE(capture.Ok());
            c.call();
            std::vector<std::string> lines = capture.Stop();
            ASSERT_EQ(lines.size(), 1u) << e2e::Narrow(c.expected);
            EXPECT_EQ(lines[0], e2e::Ansi(c.expected));
        }
    }
}

TEST(DebugTrace, TraceLineIsPrefixLabelBlankAndMessageWithoutLineEnd) {
    e2e::DebugCapture capture;
    ASSERT_TRUE(capture.Ok());
    TraceLine(L"HRESULT Routine", L"шаг %s 1.");
    std::vector<std::string> lines = capture.Stop();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Line(L"HRESULT Routine", L"шаг %s 1."));
}

// ============================================================================================
// The launcher object

TEST(LauncherObject, AnswersItsInterfacesOnly) {
    cl::ComPtr<ICImprove4UI> launcher = NewLauncher();
    ASSERT_TRUE(launcher);
    cl::ComPtr<IDispatch> disp;
    ASSERT_EQ(launcher.As(disp), S_OK);
    EXPECT_EQ(static_cast<void*>(disp.Get()), static_cast<void*>(launcher.Get()));
    cl::ComPtr<IMarshal> marshal;
    EXPECT_EQ(launcher.As(marshal), S_OK);
    cl::ComPtr<IQVGPIMgrInPlugin> other;
    EXPECT_EQ(launcher.As(other), E_NOINTERFACE);
    cl::ComPtr<IUnknown> u1, u2;
    ASSERT_EQ(launcher.As(u1), S_OK);
    ASSERT_EQ(marshal.As(u2), S_OK);
    EXPECT_EQ(u1.Get(), u2.Get());  // the marshaler answers with our identity

    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* ti = nullptr;
    EXPECT_EQ(disp->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    EXPECT_EQ(disp->GetTypeInfo(1, 0, nullptr), DISP_E_BADINDEX);  // the index is tested first
    EXPECT_EQ(disp->GetTypeInfo(0, 0, nullptr), E_POINTER);
    EXPECT_EQ(launcher->ReturnSOK(), S_OK);
}

namespace {
// An outer object that counts the references it receives from its inner part.
class Outer : public IUnknown {
public:
    LONG refs = 1;
    IUnknown* inner = nullptr;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ULONG(InterlockedIncrement(&refs)); }
    STDMETHOD_(ULONG, Release)() override { return ULONG(InterlockedDecrement(&refs)); }
};
}  // namespace

TEST(LauncherObject, CanBeAggregated) {
    Outer outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CImprove4UI, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              S_OK);
    outer.inner = inner;
    ICImprove4UI* launcher = nullptr;
    ASSERT_EQ(inner->QueryInterface(__uuidof(ICImprove4UI), reinterpret_cast<void**>(&launcher)), S_OK);
    EXPECT_EQ(outer.refs, 2);  // the reference went to the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(launcher->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    EXPECT_EQ(launcher->ReturnSOK(), S_OK);
    launcher->Release();
    EXPECT_EQ(outer.refs, 1);
    outer.inner = nullptr;
    EXPECT_EQ(inner->Release(), 0u);

    ICImprove4UI* refused = reinterpret_cast<ICImprove4UI*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_CImprove4UI, &outer, CLSCTX_INPROC_SERVER,
                               __uuidof(ICImprove4UI), reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
}

TEST(LauncherObject, StartsProgramOnNamedDesktopAndEndsIt) {
    Station st = MakeStation(L"launcher_start", L"NbxStationL1.exe");
    cl::ComPtr<ICImprove4UI> launcher = NewLauncher();
    ASSERT_TRUE(launcher);
    cl::Bstr path(st.exe.c_str()), desk(L"NbxTestDesktopL1");
    LONGLONG hProcess = 77, hDesktop = 77;
    e2e::DebugCapture capture;
    ASSERT_TRUE(capture.Ok());
    ASSERT_EQ(launcher->ForCreateProcess(path.Get(), desk.Get(), &hProcess, &hDesktop), S_OK);
    std::vector<std::string> lines = capture.Stop();

    EXPECT_NE(hProcess, -1);
    EXPECT_NE(hProcess, 0);
    ASSERT_NE(hDesktop, 0);
    EXPECT_EQ(DesktopName(hDesktop), L"NbxTestDesktopL1");
    auto status = e2e::ReadStatus(st.status);
    EXPECT_EQ(status[L"desktop"], L"NbxTestDesktopL1");
    EXPECT_TRUE(SameFolder(status[L"cwd"], st.dir)) << e2e::Narrow(status[L"cwd"]);
    // Its own path and no arguments (quoted or not).
    EXPECT_TRUE(status[L"cmdline"] == st.exe || status[L"cmdline"] == L"\"" + st.exe + L"\"")
        << e2e::Narrow(status[L"cmdline"]);
    EXPECT_EQ(GetProcessId(H(hProcess)), DWORD(_wtoi(status[L"pid"].c_str())));
    EXPECT_TRUE(IsProcessRunning(st.exe));
    EXPECT_EQ(WaitForSingleObject(H(hProcess), 0), DWORD(WAIT_TIMEOUT));

    std::wstring dir = st.dir + L"\\";
    const std::vector<std::string> expected = {
        Line(kFcp, L"начало функции."),
        Line(kFcp, L"для CreateDesktop подготовлен параметр sDesktopName = \"NbxTestDesktopL1\""),
        Line(kFcp, L"CreateDesktop Ok."),
        Line(kFcp, L"CreateProcess подготовка параметров для функции: sFilePath = \"" + st.exe +
                       L"\", sDirPath = \"" + dir +
                       L"\". Имя desktop-а для создания:\"NbxTestDesktopL1\", получившийся desktop: " +
                       WLow32(hDesktop) + L"."),
        Line(kFcp, L"CreateProcess вернул не 0(TRUE)."),
    };
    EXPECT_EQ(lines, expected);

    // The data file is rewritten with readings.
    wchar_t value[64] = L"";
    for (int i = 0; i < 200 && !value[0]; ++i, Sleep(50))
        GetPrivateProfileStringW(L"outdoor_temperature", L"deg_C", L"", value, 64, st.data.c_str());
    EXPECT_NE(value[0], 0);

    DWORD pid = GetProcessId(H(hProcess));
    HANDLE watch = OpenProcess(SYNCHRONIZE, FALSE, pid);
    long flag = 1;
    EXPECT_EQ(launcher->DeskAndExeTerminate(hProcess, hDesktop, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(WaitForSingleObject(watch, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(watch);
    EXPECT_FALSE(IsProcessRunning(st.exe));
    EXPECT_EQ(DesktopName(hDesktop), L"<closed>");
    EXPECT_EQ(launcher->ReturnSOK(), S_OK);
    e2e::KillProcessesNamed(L"NbxStationL1.exe");
}

TEST(LauncherObject, StartsAndEndsThroughIDispatchInvoke) {
    Station st = MakeStation(L"launcher_invoke", L"NbxStationL2.exe");
    cl::ComPtr<ICImprove4UI> launcher = NewLauncher();
    ASSERT_TRUE(launcher);
    cl::ComPtr<IDispatch> disp;
    ASSERT_EQ(launcher.As(disp), S_OK);

    const wchar_t* names[] = {L"ForCreateProcess", L"ReturnSOK", L"DeskAndExeTerminate"};
    for (int i = 0; i < 3; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(names[i]);
        DISPID id = -1;
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, i + 1);
    }

    LONGLONG hProcess = 0, hDesktop = 0;
    cl::Bstr path(st.exe.c_str()), desk(L"NbxTestDesktopL2");
    VARIANT args[4];
    for (VARIANT& v : args) VariantInit(&v);
    args[0].vt = VT_I8 | VT_BYREF;
    args[0].pllVal = &hDesktop;
    args[1].vt = VT_I8 | VT_BYREF;
    args[1].pllVal = &hProcess;
    args[2].vt = VT_BSTR;
    args[2].bstrVal = desk.Get();
    args[3].vt = VT_BSTR;
    args[3].bstrVal = path.Get();
    DISPPARAMS dp{args, nullptr, 4, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr), S_OK);
    ASSERT_NE(hProcess, -1);
    ASSERT_NE(hDesktop, 0);
    auto status = e2e::ReadStatus(st.status);
    EXPECT_EQ(status[L"desktop"], L"NbxTestDesktopL2");
    DWORD pid = GetProcessId(H(hProcess));
    HANDLE watch = OpenProcess(SYNCHRONIZE, FALSE, pid);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(disp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);

    long flag = 1;
    VARIANT targs[3];
    for (VARIANT& v : targs) VariantInit(&v);
    targs[0].vt = VT_I4 | VT_BYREF;
    targs[0].plVal = &flag;
    targs[1].vt = VT_I8;
    targs[1].llVal = hDesktop;
    targs[2].vt = VT_I8;
    targs[2].llVal = hProcess;
    DISPPARAMS tp{targs, nullptr, 3, 0};
    EXPECT_EQ(disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &tp, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(WaitForSingleObject(watch, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(watch);
    e2e::KillProcessesNamed(L"NbxStationL2.exe");
}

TEST(LauncherObject, FailedStartsGiveEFailAndTraceTheFailingStep) {
    Station st = MakeStation(L"launcher_fail", L"NbxStationL3.exe");
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    // The stand-in lies in the current directory: a path without a folder still is not started
    // from there.
    ASSERT_TRUE(SetCurrentDirectoryW(st.dir.c_str()));
    const std::wstring missing = st.dir + L"\\NoSuchProgram.exe";
    struct Case {
        std::wstring path, desktop;
        std::vector<std::string> tail;  // lines after the first two
    };
    const std::vector<Case> cases = {
        {missing, L"NbxTestDesktopL3",
         {Line(kFcp, L"CreateDesktop Ok."), "" /* the parameters line, checked below */,
          Line(kFcp, L"CreateProcess вернул 0!!!(FAIL).")}},
        {L"NbxStationL3.exe", L"NbxTestDesktopL3",
         {Line(kFcp, L"CreateDesktop Ok."), "", Line(kFcp, L"CreateProcess вернул 0!!!(FAIL).")}},
        {st.exe, L"Bad\\Name", {Line(kFcp, L"CreateDesktop вернул NULL!!!")}},
    };
    cl::ComPtr<ICImprove4UI> launcher = NewLauncher();
    ASSERT_TRUE(launcher);
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Narrow(c.path + L" on " + c.desktop));
        cl::Bstr path(c.path.c_str()), desk(c.desktop.c_str());
        LONGLONG hProcess = 5, hDesktop = 5;
        e2e::DebugCapture capture;
        ASSERT_TRUE(capture.Ok());
        EXPECT_EQ(launcher->ForCreateProcess(path.Get(), desk.Get(), &hProcess, &hDesktop), E_FAIL);
        std::vector<std::string> lines = capture.Stop();
        EXPECT_EQ(hProcess, -1);
        EXPECT_EQ(hDesktop, 0);
        ASSERT_EQ(lines.size(), 2 + c.tail.size());
        EXPECT_EQ(lines[0], Line(kFcp, L"начало функции."));
        EXPECT_EQ(lines[1], Line(kFcp, L"для CreateDesktop подготовлен параметр sDesktopName = \"" +
                                           c.desktop + L"\""));
        for (size_t i = 0; i < c.tail.size(); ++i) {
            if (!c.tail[i].empty()) {
                EXPECT_EQ(lines[2 + i], c.tail[i]);
                continue;
            }
            size_t slash = c.path.rfind(L'\\');
            std::wstring dir = slash == std::wstring::npos ? L"" : c.path.substr(0, slash + 1);
            std::string start = Line(kFcp, L"CreateProcess подготовка параметров для функции: sFilePath = \"" +
                                               c.path + L"\", sDirPath = \"" + dir +
                                               L"\". Имя desktop-а для создания:\"" + c.desktop +
                                               L"\", получившийся desktop: ");
            EXPECT_EQ(lines[2 + i].substr(0, start.size()), start);
        }
    }
    SetCurrentDirectoryW(cwd);
    EXPECT_TRUE(e2e::ProcessesNamed(L"NbxStationL3.exe").empty());
    e2e::KillProcessesNamed(L"NbxStationL3.exe");
}

TEST(LauncherObject, NullPointersAreRefusedBeforeAnyEffect) {
    cl::ComPtr<ICImprove4UI> launcher = NewLauncher();
    ASSERT_TRUE(launcher);
    cl::Bstr path(kNotRunning), desk(L"NbxTestDesktopNull");
    LONGLONG h = 0;
    e2e::DebugCapture capture;
    ASSERT_TRUE(capture.Ok());
    EXPECT_EQ(launcher->ForCreateProcess(path.Get(), desk.Get(), nullptr, &h), E_POINTER);
    EXPECT_EQ(launcher->ForCreateProcess(path.Get(), desk.Get(), &h, nullptr), E_POINTER);
    EXPECT_EQ(launcher->DeskAndExeTerminate(-1, 0, nullptr), E_POINTER);
    EXPECT_TRUE(capture.Stop().empty());
    EXPECT_FALSE(DesktopExists(L"NbxTestDesktopNull"));
}

TEST(LauncherObject, DeskAndExeTerminateFollowsHandleAndFlag) {
    Station st = MakeStation(L"launcher_terminate", L"NbxStationL4.exe");
    cl::ComPtr<ICImprove4UI> launcher = NewLauncher();
    ASSERT_TRUE(launcher);
    struct Case {
        bool realProcess;     // else the given handle value
        LONGLONG process;
        long flagIn, flagOut;
        bool ends;
    };
    const Case cases[] = {
        {true, 0, 1, 0, true},     // ours: ended, flag cleared
        {true, 0, 0, 0, false},    // flag 0: left running, handle left open
        {false, -1, 1, 1, false},  // no process: flag kept
        {false, 0, 1, 0, false},   // program found running before: nothing to end, flag cleared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.realProcess << " " << c.process << " " << c.flagIn);
        cl::Bstr path(st.exe.c_str()), desk(L"NbxTestDesktopL4");
        LONGLONG hProcess = c.process, hDesktop = 0;
        if (c.realProcess)
            ASSERT_EQ(launcher->ForCreateProcess(path.Get(), desk.Get(), &hProcess, &hDesktop), S_OK);
        else
            hDesktop = V(CreateDesktopW(L"NbxTestDesktopL4", nullptr, nullptr, 0,
                                              DESKTOP_CREATEWINDOW, nullptr));
        ASSERT_NE(hDesktop, 0);
        HANDLE watch = c.realProcess ? OpenProcess(SYNCHRONIZE, FALSE, GetProcessId(H(hProcess)))
                                     : nullptr;
        long flag = c.flagIn;
        EXPECT_EQ(launcher->DeskAndExeTerminate(hProcess, hDesktop, &flag), S_OK);
        EXPECT_EQ(flag, c.flagOut);
        EXPECT_EQ(DesktopName(hDesktop), L"<closed>");
        if (c.realProcess) {
            if (c.ends) {
                EXPECT_EQ(WaitForSingleObject(watch, 10000), DWORD(WAIT_OBJECT_0));
            } else {
                EXPECT_EQ(WaitForSingleObject(H(hProcess), 200), DWORD(WAIT_TIMEOUT));
                TerminateProcess(H(hProcess), 1);
                WaitForSingleObject(H(hProcess), 10000);
                CloseHandle(H(hProcess));
            }
            CloseHandle(watch);
        }
    }
    e2e::KillProcessesNamed(L"NbxStationL4.exe");
}

// ============================================================================================
// Program start through the object creator

TEST_F(WithCreator, CreatorIsRegisteredInProcessWithThreadingModelBoth) {
    const std::wstring key = L"CLSID\\{874607A6-41F2-447B-98B8-D0E60A2EABF1}\\InprocServer32";
    std::wstring model, path;
    ASSERT_TRUE(e2e::ReadString(HKEY_CLASSES_ROOT, key, L"ThreadingModel", model));
    EXPECT_EQ(model, L"Both");
    ASSERT_TRUE(e2e::ReadString(HKEY_CLASSES_ROOT, key, nullptr, path));
    EXPECT_EQ(lstrcmpiW(path.c_str(), (e2e::BinDir() + L"\\NimbraxObjectCreator.dll").c_str()), 0)
        << e2e::Narrow(path);
    cl::ComPtr<IObjectCreator> creator;
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectCreator, nullptr, CLSCTX_ALL, __uuidof(IObjectCreator),
                               reinterpret_cast<void**>(creator.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(creator->CreateObject(CLSID_CImprove4UI, nullptr), E_POINTER);
}

TEST_F(WithCreator, StartsTracesFindsRunningAndEnds) {
    Station st = MakeStation(L"start_sequence", L"NbxStationS1.exe");
    LauncherSlots slots;
    slots.m_progFileName = st.exe;
    slots.m_desktopName = L"NbxTestDesktopS1";

    e2e::DebugCapture capture;
    ASSERT_TRUE(capture.Ok());
    ASSERT_EQ(StartStationProgram(slots), S_OK);
    std::vector<std::string> lines = capture.Stop();
    EXPECT_TRUE(slots.m_bMyExeIsStarted);
    ASSERT_TRUE(slots.m_pImproveUI);
    ASSERT_NE(slots.m_hProcess, -1);
    ASSERT_NE(slots.m_hProcess, 0);
    ASSERT_NE(slots.m_hDesktop, 0);
    auto status = e2e::ReadStatus(st.status);
    EXPECT_EQ(status[L"desktop"], L"NbxTestDesktopS1");
    DWORD pid = DWORD(_wtoi(status[L"pid"].c_str()));

    const std::wstring q = L"\"";
    const std::vector<std::string> expected = {
        Line(kSef, L"pImprove4UI->ForCreateProcess в начале функции."),
        Line(kSef, L"sProgFileName = " + st.exe + L" "),
        Line(kSef, L"файл ещё не запущен, - делаем попытку его запуска."),
        Line(kSef, L"пытаемся запустить программу."),
        Line(kSef, L"для запуска программы имеем переменные: sProgFileName = \"" + st.exe +
                       L"\" и sDesktopName = \"NbxTestDesktopS1\""),
        Line(kFcp, L"начало функции."),
        Line(kFcp, L"для CreateDesktop подготовлен параметр sDesktopName = \"NbxTestDesktopS1\""),
        Line(kFcp, L"CreateDesktop Ok."),
        Line(kFcp, L"CreateProcess подготовка параметров для функции: sFilePath = \"" + st.exe +
                       L"\", sDirPath = \"" + st.dir + L"\\\". Имя desktop-а для создания:" + q +
                       L"NbxTestDesktopS1\", получившийся desktop: " + WLow32(slots.m_hDesktop) + L"."),
        Line(kFcp, L"CreateProcess вернул не 0(TRUE)."),
        Line(kSef, L"pImprove4UI->ForCreateProcess вернул ok."),
    };
    EXPECT_EQ(lines, expected);

    // The next hand-out finds it running and touches nothing.
    LONGLONG p = slots.m_hProcess, d = slots.m_hDesktop;
    e2e::DebugCapture again;
    ASSERT_TRUE(again.Ok());
    ASSERT_EQ(StartStationProgram(slots), S_OK);
    lines = again.Stop();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         Line(kSef, L"pImprove4UI->ForCreateProcess в начале функции."),
                         Line(kSef, L"sProgFileName = " + st.exe + L" "),
                         Line(kSef, L"файл уже запущен!!!."),
                     }));
    EXPECT_TRUE(slots.m_bMyExeIsStarted);
    EXPECT_EQ(slots.m_hProcess, p);
    EXPECT_EQ(slots.m_hDesktop, d);
    EXPECT_EQ(e2e::ProcessesNamed(L"NbxStationS1.exe").size(), 1u);

    EndStationProgram(slots);
    EXPECT_FALSE(slots.m_bMyExeIsStarted);
    EXPECT_EQ(slots.m_hProcess, 0);
    EXPECT_EQ(slots.m_hDesktop, 0);
    EXPECT_TRUE(WaitGone(pid));
    EXPECT_FALSE(IsProcessRunning(st.exe));
    e2e::KillProcessesNamed(L"NbxStationS1.exe");
}

TEST_F(WithCreator, RestartAfterTheProgramEndedClosesTheEarlierHandles) {
    // The program ends on its own; the next start finds it gone. Whether that start works or
    // not (the program file has gone too), the earlier run's handles are closed, not leaked.
    struct Case {
        const char* what;
        bool programFileGone;
    } cases[] = {{"restart works", false}, {"restart fails", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station st = MakeStation(c.programFileGone ? L"start_restart_fails" : L"start_restart",
                                 L"NbxStationS2.exe");
        LauncherSlots slots;
        slots.m_progFileName = st.exe;
        slots.m_desktopName = L"NbxTestDesktopS2";
        ASSERT_EQ(StartStationProgram(slots), S_OK);
        LONGLONG oldProcess = slots.m_hProcess, oldDesktop = slots.m_hDesktop;
        DWORD pid = GetProcessId(H(oldProcess));
        ASSERT_NE(pid, 0u);
        e2e::KillProcessesNamed(L"NbxStationS2.exe");
        ASSERT_TRUE(WaitGone(pid));
        if (c.programFileGone) {
            ASSERT_TRUE(DeleteFileW(st.exe.c_str()));
        }

        DeleteFileW(st.status.c_str());
        DWORD flags = 0;
        if (c.programFileGone) {
            EXPECT_EQ(StartStationProgram(slots), E_FAIL);
            EXPECT_FALSE(slots.m_bMyExeIsStarted);
            EXPECT_EQ(slots.m_hProcess, 0);
            EXPECT_EQ(slots.m_hDesktop, 0);
            EXPECT_FALSE(GetHandleInformation(H(oldProcess), &flags));
            EXPECT_EQ(DesktopName(oldDesktop), L"<closed>");
            EndStationProgram(slots);  // flag false: nothing left to end
            continue;
        }
        ASSERT_EQ(StartStationProgram(slots), S_OK);
        EXPECT_TRUE(slots.m_bMyExeIsStarted);
        EXPECT_NE(slots.m_hProcess, oldProcess);
        EXPECT_NE(slots.m_hDesktop, oldDesktop);
        EXPECT_EQ(e2e::ReadStatus(st.status)[L"desktop"], L"NbxTestDesktopS2");
        EXPECT_FALSE(GetHandleInformation(H(oldProcess), &flags));
        EXPECT_EQ(DesktopName(oldDesktop), L"<closed>");
        EXPECT_EQ(DesktopName(slots.m_hDesktop), L"NbxTestDesktopS2");

        DWORD newPid = GetProcessId(H(slots.m_hProcess));
        EndStationProgram(slots);
        EXPECT_TRUE(WaitGone(newPid));
        e2e::KillProcessesNamed(L"NbxStationS2.exe");
    }
}

TEST_F(WithCreator, ProgramAlreadyRunningFromAnotherFolderIsLeftRunning) {
    Station running = MakeStation(L"start_running_a", L"NbxStationS3.exe");
    HANDLE h = e2e::StartProgram(running.exe);
    ASSERT_TRUE(h);
    e2e::ReadStatus(running.status);
    LONG created = CreatorDll::Get().Created();

    LauncherSlots slots;
    slots.m_progFileName = L"C:\\Stations\\WS\\NBXSTATIONS3.EXE";  // other folder and case
    slots.m_desktopName = L"NbxTestDesktopS3";
    ASSERT_EQ(StartStationProgram(slots), S_OK);
    EXPECT_TRUE(slots.m_bMyExeIsStarted);
    EXPECT_EQ(slots.m_hProcess, 0);
    EXPECT_EQ(slots.m_hDesktop, 0);
    EXPECT_FALSE(DesktopExists(L"NbxTestDesktopS3"));
    EXPECT_EQ(CreatorDll::Get().Created(), created + 1);  // the launcher is made sure of anyway

    EndStationProgram(slots);
    EXPECT_FALSE(slots.m_bMyExeIsStarted);
    EXPECT_EQ(WaitForSingleObject(h, 300), DWORD(WAIT_TIMEOUT));  // not ours: still running
    TerminateProcess(h, 0);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    e2e::KillProcessesNamed(L"NbxStationS3.exe");
}

TEST_F(WithCreator, FailedStartLeavesFlagFalseAndTheManagersHandles) {
    LauncherSlots slots;
    slots.m_progFileName = kNotRunning;
    slots.m_desktopName = L"NbxTestDesktopS4";
    slots.m_hProcess = 0;
    slots.m_hDesktop = 0;
    e2e::DebugCapture capture;
    ASSERT_TRUE(capture.Ok());
    EXPECT_EQ(StartStationProgram(slots), E_FAIL);
    std::vector<std::string> lines = capture.Stop();
    EXPECT_FALSE(slots.m_bMyExeIsStarted);
    EXPECT_EQ(slots.m_hProcess, 0);
    EXPECT_EQ(slots.m_hDesktop, 0);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], Line(kSef, L"файл ещё не запущен, - делаем попытку его запуска."));
    EXPECT_EQ(lines[9], Line(kFcp, L"CreateProcess вернул 0!!!(FAIL)."));
    EXPECT_EQ(lines[10], Line(kSef, L"pImprove4UI->ForCreateProcess вернул фигу!!!."));

    // StartExeFile itself hands back what the launcher left in the copies.
    bool flag = true;
    LONGLONG p = 9, d = 9;
    EXPECT_EQ(StartExeFile(flag, L"NbxTestDesktopS4", kNotRunning, p, d, slots.m_pImproveUI), E_FAIL);
    EXPECT_FALSE(flag);
    EXPECT_EQ(p, -1);
    EXPECT_EQ(d, 0);
    EndStationProgram(slots);  // flag false: nothing to end
    EXPECT_FALSE(slots.m_bMyExeIsStarted);
}

TEST_F(WithCreator, LauncherThatCannotBeObtainedFailsTheStart) {
    const CLSID notALauncher = CLSID_StdComponentCategoriesMgr;  // creatable, no ICImprove4UI
    struct Case {
        const char* what;
        bool registered;
        HRESULT failWith;
        const CLSID* instead;
        HRESULT expected;  // S_OK: any failure
    };
    const Case cases[] = {
        {"creator not registered", false, S_OK, nullptr, S_OK},
        {"CreateObject fails", true, E_ACCESSDENIED, nullptr, E_ACCESSDENIED},
        {"object without the launcher interface", true, S_OK, &notALauncher, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.registered) {
            ASSERT_EQ(CreatorDll::Get().Unregister(), S_OK);
        }
        CreatorDll::Get().Behave(c.failWith, c.instead);

        cl::ComPtr<ICImprove4UI> slot;
        HRESULT hr = CreateImprove4UIObject(slot);
        EXPECT_TRUE(FAILED(hr));
        if (c.expected != S_OK) {
            EXPECT_EQ(hr, c.expected);
        }
        EXPECT_FALSE(slot);
        EXPECT_EQ(AtemptCreateWhileZerroOrNotOk(slot), hr);
        EXPECT_FALSE(slot);

        LauncherSlots slots;
        slots.m_progFileName = kNotRunning;
        slots.m_desktopName = L"NbxTestDesktopS5";
        slots.m_hProcess = 12;
        slots.m_hDesktop = 34;
        EXPECT_EQ(StartStationProgram(slots), hr);
        EXPECT_FALSE(slots.m_bMyExeIsStarted);
        EXPECT_EQ(slots.m_hProcess, 12);
        EXPECT_EQ(slots.m_hDesktop, 34);

        // Inside StartExeFile the failure has its own trace line; the flag stays false.
        bool flag = false;
        LONGLONG p = 12, d = 34;
        e2e::DebugCapture capture;
        ASSERT_TRUE(capture.Ok());
        EXPECT_EQ(StartExeFile(flag, L"NbxTestDesktopS5", kNotRunning, p, d, slot), hr);
        std::vector<std::string> lines = capture.Stop();
        EXPECT_FALSE(flag);
        EXPECT_EQ(p, 12);
        EXPECT_EQ(d, 34);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[3], Line(kSef, L"не удалось создать объект pImprove4UI."));
        EXPECT_FALSE(DesktopExists(L"NbxTestDesktopS5"));

        ASSERT_EQ(CreatorDll::Get().Register(), S_OK);
        CreatorDll::Get().Behave(S_OK);
    }
}

TEST_F(WithCreator, ProbeKeepsAnAnsweringLauncherAndReplacesOneThatDoesNot) {
    struct Case {
        HRESULT probe;
        bool creatorFails;
        bool kept;
        HRESULT result;
    };
    const Case cases[] = {
        {S_OK, false, true, S_OK},
        {S_FALSE, false, true, S_OK},  // any success answers
        {E_FAIL, false, false, S_OK},
        {RPC_E_DISCONNECTED, false, false, S_OK},
        {E_FAIL, true, false, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.probe << " " << c.creatorFails);
        FakeLauncher fake;
        fake.probeResult = c.probe;
        if (c.creatorFails) CreatorDll::Get().Behave(E_ACCESSDENIED);
        LONG created = CreatorDll::Get().Created();
        {
            cl::ComPtr<ICImprove4UI> slot(&fake);
            EXPECT_EQ(AtemptCreateWhileZerroOrNotOk(slot), c.result);
            EXPECT_EQ(fake.probes, 1);  // a replacement is not probed again
            if (c.kept) {
                EXPECT_EQ(slot.Get(), &fake);
                EXPECT_EQ(CreatorDll::Get().Created(), created);
            } else {
                EXPECT_EQ(fake.refs, 1);  // released
                EXPECT_EQ(CreatorDll::Get().Created(), created + (c.creatorFails ? 0 : 1));
                EXPECT_EQ(bool(slot), !c.creatorFails);
                if (slot) {
                    EXPECT_EQ(slot->ReturnSOK(), S_OK);
                }
            }
        }
        EXPECT_EQ(fake.refs, 1);
        CreatorDll::Get().Behave(S_OK);
    }

    // An empty slot gets exactly one new launcher.
    LONG created = CreatorDll::Get().Created();
    cl::ComPtr<ICImprove4UI> slot;
    EXPECT_EQ(AtemptCreateWhileZerroOrNotOk(slot), S_OK);
    EXPECT_TRUE(slot);
    EXPECT_EQ(CreatorDll::Get().Created(), created + 1);
}

TEST_F(WithCreator, StartSequenceProbesStartsAndStoresThroughTheLauncher) {
    // Stand-ins for the earlier run's process handle: the sequence only looks at whether it is
    // signalled (that process has ended) or not (it still runs).
    HANDLE ended = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(ended && running);
    const LONGLONG e = V(ended), r = V(running);
    struct Case {
        const char* what;
        HRESULT start;
        LONGLONG oldProcess, oldDesktop;
        HRESULT result;
        bool asked;  // the launcher was asked to start the program
        bool flag;
        LONGLONG process, desktop;                      // slots afterwards
        std::vector<std::tuple<LONGLONG, LONGLONG, long>> closes;  // earlier handles closed
    };
    const std::vector<Case> cases = {
        {"first start", S_OK, 0, 0, S_OK, true, true, 333, 444, {}},
        {"other success code", S_FALSE, 0, 0, S_OK, true, true, 333, 444, {}},
        {"restart after the program ended", S_OK, e, 222, S_OK, true, true, 333, 444, {{e, 222, 1}}},
        // The launcher was asked: the earlier run has ended, its handles go all the same.
        {"restart fails", E_FAIL, e, 222, E_FAIL, true, false, 0, 0, {{e, 222, 1}}},
        {"first start fails", E_FAIL, 0, 0, E_FAIL, true, false, 0, 0, {}},
        // Its file name runs nowhere, but the copy started last still runs: it is the program;
        // nothing is started, and nothing ended.
        {"the copy started last still runs", S_OK, r, 222, S_OK, false, true, r, 222, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLauncher fake;
        fake.startResult = c.start;
        LauncherSlots slots;
        slots.m_pImproveUI = &fake;
        slots.m_progFileName = kNotRunning;
        slots.m_desktopName = L"WSDesktop";
        slots.m_hProcess = c.oldProcess;
        slots.m_hDesktop = c.oldDesktop;
        slots.m_bMyExeIsStarted = c.oldProcess != 0;
        EXPECT_EQ(StartStationProgram(slots), c.result);
        EXPECT_EQ(fake.probes, c.asked ? 2 : 1);  // once before, once inside the start
        EXPECT_EQ(fake.starts, c.asked ? std::vector<std::wstring>{std::wstring(kNotRunning) + L"|WSDesktop"}
                                       : std::vector<std::wstring>{});
        EXPECT_EQ(slots.m_bMyExeIsStarted, c.flag);
        EXPECT_EQ(slots.m_hProcess, c.process);
        EXPECT_EQ(slots.m_hDesktop, c.desktop);
        EXPECT_EQ(fake.terminates, c.closes);
        EXPECT_EQ(slots.m_pImproveUI.Get(), &fake);
        slots.m_pImproveUI.Reset();
        EXPECT_EQ(fake.refs, 1);
    }
    CloseHandle(ended);
    CloseHandle(running);
}

TEST_F(WithCreator, EndEndsOnlyAStartedProgram) {
    {  // not started: the launcher is not even asked for
        FakeLauncher fake;
        LauncherSlots slots;
        slots.m_pImproveUI = &fake;
        slots.m_hProcess = 333;
        slots.m_hDesktop = 444;
        EndStationProgram(slots);
        EXPECT_EQ(fake.probes, 0);
        EXPECT_TRUE(fake.terminates.empty());
        EXPECT_EQ(slots.m_hProcess, 333);
    }
    {  // started: probed, then asked to end it
        FakeLauncher fake;
        LauncherSlots slots;
        slots.m_pImproveUI = &fake;
        slots.m_bMyExeIsStarted = true;
        slots.m_hProcess = 333;
        slots.m_hDesktop = 444;
        EndStationProgram(slots);
        EXPECT_EQ(fake.probes, 1);
        EXPECT_EQ(fake.terminates,
                  (std::vector<std::tuple<LONGLONG, LONGLONG, long>>{{333, 444, 1}}));
        EXPECT_FALSE(slots.m_bMyExeIsStarted);
    }
    {  // started, but no launcher can be had: the program is left running
        CreatorDll::Get().Behave(E_ACCESSDENIED);
        LauncherSlots slots;
        slots.m_bMyExeIsStarted = true;
        slots.m_hProcess = 333;
        slots.m_hDesktop = 444;
        EndStationProgram(slots);
        EXPECT_TRUE(slots.m_bMyExeIsStarted);
        EXPECT_EQ(slots.m_hProcess, 333);
        EXPECT_EQ(slots.m_hDesktop, 444);
    }
}

TEST(ProgramStart, IsProcessRunningMatchesFileNamesFoldingOnlyAToZ) {
    struct Case {
        std::wstring path;
        bool running;
    };
    auto check = [](const std::wstring& exeName, const std::vector<Case>& cases) {
        Station st = MakeStation(L"running_names", exeName);
        HANDLE h = e2e::StartProgram(st.exe);
        ASSERT_TRUE(h);
        e2e::ReadStatus(st.status);
        EXPECT_TRUE(IsProcessRunning(st.exe));
        for (const Case& c : cases)
            EXPECT_EQ(IsProcessRunning(c.path), c.running) << e2e::Narrow(c.path);
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
        EXPECT_FALSE(IsProcessRunning(st.exe));
    };
    check(L"NbxStationR1.exe", {
                                   {L"C:\\Elsewhere\\nbxSTATIONr1.EXE", true},
                                   {L"NbxStationR1.exe", true},  // a bare file name
                                   {L"Z:/other/NbxStationR1.exe", false},  // no separator
                                   {L"", false},
                                   {L"C:\\Elsewhere\\", false},
                                   {L"C:\\Elsewhere\\NbxStationR1", false},
                                   {L"C:\\Elsewhere\\NbxStationR1.exe ", false},
                               });
    // Wine stores a Cyrillic file name only when the Unix locale can encode it.
    if (!e2e::WriteFileBytes(e2e::TempDir(L"running_names") + L"\\Ж.txt", "x"))
        GTEST_SKIP() << "no Cyrillic file names in this locale";
    check(L"NbxЖStation.exe", {
                                  {L"C:\\Elsewhere\\nbxЖstation.EXE", true},
                                  {L"C:\\Elsewhere\\NbxжStation.exe", false},  // not A to Z
                              });
}

TEST(ProgramStart, GetFileNameFromPathTakesTheTextAfterTheLastBackslash) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Stations\\WS\\WS.EXE", L"WS.EXE"},
        {L"prog.exe", L"prog.exe"},
        {L"C:\\Stations\\", L""},
        {L"C:/Stations/prog.exe", L"C:/Stations/prog.exe"},
        {L"\\\\server\\share\\p.exe", L"p.exe"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFileNameFromPath(c.first), c.second) << e2e::Narrow(c.first);
}

// ============================================================================================
// The station-program stand-in itself (the demo and the manager tests rely on it)

TEST(StationStandIn, RewritesItsFileUntilItsStopEventIsSet) {
    struct Case {
        const wchar_t* format;
        const wchar_t* file;
    };
    const Case cases[] = {{L"hw", L"currdat.lst"}, {L"lines", L"data.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Narrow(c.format));
        std::wstring dir = e2e::TempDir(std::wstring(L"standin_") + c.format);
        std::wstring out = dir + L"\\" + c.file;
        std::wstring eventName = std::wstring(L"NbxTestStop_") + c.format;
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        ASSERT_TRUE(stop);
        std::wstring exe = e2e::BinDir() + L"\\NbxStation.exe";
        std::wstring cmd = L"\"" + exe + L"\" /out \"" + out + L"\" /format " + c.format +
                           L" /interval 50 /stopevent " + eventName;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi));
        CloseHandle(pi.hThread);

        // Readings change from one rewrite to the next.
        std::wstring first, later;
        for (int i = 0; i < 200 && (first.empty() || later.empty() || later == first); ++i) {
            Sleep(50);
            wchar_t v[64] = L"";
            if (std::wstring(c.format) == L"hw") {
                GetPrivateProfileStringW(L"outdoor_temperature", L"deg_C", L"", v, 64, out.c_str());
            } else {
                HANDLE f = CreateFileW(out.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr);
                if (f != INVALID_HANDLE_VALUE) {
                    DWORD size = GetFileSize(f, nullptr);
                    CloseHandle(f);
                    swprintf(v, 64, L"%lu", static_cast<unsigned long>(size));  // grows by lines
                }
            }
            if (!v[0]) continue;
            (first.empty() ? first : later) = v;
        }
        EXPECT_FALSE(first.empty());
        EXPECT_NE(later, first);

        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), DWORD(WAIT_TIMEOUT));
        SetEvent(stop);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0));
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
        if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(stop);
    }
}

// The appending formats the demo's column stations use: the records of a file played back, and
// the stand-in's own readings separated by commas.
TEST(StationStandIn, ReplaysAStationFileAndWritesCommaLines) {
    std::wstring dir = e2e::TempDir(L"standin_replay");
    ASSERT_TRUE(e2e::WriteFileBytes(dir + L"\\template.txt", "T1\r\nT2,x\n1,a\r\n2,b"));
    struct Case {
        const wchar_t* args;
        std::string expectedStart;  // empty: csv
        size_t more;                // bytes to wait for beyond it
    } cases[] = {
        {L"/format replay /head 2 /template template.txt",
         "T1\r\nT2,x\n1,a\r\n2,b1,a\r\n2,b", 20},
        {L"/format replay /head 2 /commablank 1 /template template.txt",
         "T1\r\nT2,x\n1, a\r\n2, b1, a\r\n2, b", 20},
        // Title lines only: written once, nothing appended.
        {L"/format replay /head 9 /template template.txt", "T1\r\nT2,x\n1,a\r\n2,b", 0},
        {L"/format csv", "", 80},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Narrow(c.args));
        std::wstring out = dir + L"\\out" + std::to_wstring(++n) + L".txt";
        std::wstring exe = e2e::BinDir() + L"\\NbxStation.exe";
        std::wstring cmd = L"\"" + exe + L"\" /out \"" + out + L"\" /interval 50 " + c.args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   dir.c_str(), &si, &pi))
            << "error " << GetLastError();
        CloseHandle(pi.hThread);
        std::string bytes;
        for (int i = 0; i < 200; ++i) {
            Sleep(50);
            bytes = e2e::ReadFileBytes(out);
            if (bytes.size() >= c.expectedStart.size() + c.more) break;
        }
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        if (!c.expectedStart.empty()) {
            EXPECT_EQ(bytes.substr(0, c.expectedStart.size()), c.expectedStart);
            if (!c.more) {
                EXPECT_EQ(bytes, c.expectedStart);
            }
        } else {
            // dd/mm/yy,hh:mm, then eight readings: ten fields, no blank.
            std::string line = bytes.substr(0, bytes.find("\r\n"));
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
            EXPECT_EQ(line.find(' '), std::string::npos) << line;
        }
    }
}

// A bad setting, on its command line or in its .ini, ends the stand-in at once with exit code 2
// and a message naming it on standard error, instead of a silent default.
TEST(StationStandIn, RefusesBadSettings) {
    const std::wstring dir = e2e::TempDir(L"standin_refuses");
    const std::wstring exe = e2e::BinDir() + L"\\NbxStation.exe";
    struct Case {
        const wchar_t* args;
        const char* says;
    } cases[] = {
        {L"/interval abc", "/interval must be a whole number from 1 to 86400000, not 'abc'"},
        {L"/interval 0", "/interval must be a whole number from 1 to 86400000, not '0'"},
        {L"/interval 1.5", "not '1.5'"},
        {L"/head -1", "/head must be a whole number from 0 to 1000000, not '-1'"},
        {L"/commablank 2", "/commablank must be a whole number from 0 to 1, not '2'"},
        {L"/dayticks 3x", "not '3x'"},
        {L"/format xml", "/format must be hw, lines, csv, replay or dayfiles, not 'xml'"},
        {L"/output x.txt", "unknown option '/output'"},
        {L"/format hw /out", "option '/out' needs a value"},
    };
    for (const auto& c : cases) {
        e2e::Captured r = e2e::RunCapturing(L"\"" + exe + L"\" " + c.args, dir, 20000);
        SCOPED_TRACE(e2e::Narrow(c.args) + "\nstderr:\n" + r.err);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos);
    }
    // Started without arguments it reads its .ini: the same checks there.
    const std::wstring copy = dir + L"\\NbxStationBad.exe";
    ASSERT_TRUE(CopyFileW(exe.c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(e2e::WriteFileBytes(dir + L"\\NbxStationBad.ini",
                                    "[Station]\r\nFormat=hw\r\nIntervalMs=fast\r\n"));
    e2e::Captured r = e2e::RunCapturing(L"\"" + copy + L"\"", dir, 20000);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("IntervalMs must be a whole number from 1 to 86400000, not 'fast'"),
              std::string::npos)
        << r.err;
}
