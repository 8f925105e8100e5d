// The Keeper manager's parts that no COM client can reach (its creation always fails): the byte
// translation, the interfaces of an object made directly, and the manager members behind the
// refusal (settings, its one GPI from the registry, the worker, the stop) run on an object made
// directly over real registry values and a real Keeper file; and the creation of both this
// class and the empty station coclass when memory runs out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "classlib/util.h"
#include "core/module.h"
#include "managers/empty_station.h"
#include "managers/keeper_manager.h"
#include "temp_dir.h"

namespace {
bool g_failNew = false;
}

// Every allocation of this program fails while g_failNew is set.
void* operator new(size_t n) {
    if (g_failNew) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// g++ takes the replaced pair for a mismatch once it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(KeeperManager, TranslateByte) {
    const struct {
        std::string bytes;
        int count;
        std::string expected;
        int result;
    } cases[] = {
        {"\xC3\xCF\xD0\x41", 4, "\xB0\x0D\x0A\x41", 4},
        {"21.5\xC3\xCF\xD0", 7, "21.5\xB0\r\n", 7},
        // Only the first `count` bytes.
        {"\xC3\xC3\xC3", 2, "\xB0\xB0\xC3", 2},
        // Neighbours and the translated bytes themselves stay.
        {std::string("\xC2\xC4\xCE\xD1\xB0\x0D\x0A\x00\xFF", 9), 9,
         std::string("\xC2\xC4\xCE\xD1\xB0\x0D\x0A\x00\xFF", 9), 9},
        {"\xC3\xCF", 0, "\xC3\xCF", 0},
        {"\xC3\xCF", -1, "\xC3\xCF", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        std::string bytes = c.bytes;
        EXPECT_EQ(CKeeperMgr5::TranslateByte(reinterpret_cast<unsigned char*>(&bytes[0]), c.count),
                  c.result);
        EXPECT_EQ(bytes, c.expected);
    }
}

// Made directly, since no creation hands one out.
TEST(KeeperManager, InterfacesOfAnObjectMadeDirectly) {
    LONG locks = cl::CurrentModule()->GetLockCount();
    auto* keeper = new CKeeperMgr5();
    cl::ComPtr<IUnknown> unk;
    ASSERT_EQ(keeper->InternalQueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())),
              S_OK);
    cl::ComPtr<IKeeperMgr5> own;
    cl::ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    cl::ComPtr<IQVGPIMgrInPlugin> plugin;
    cl::ComPtr<IQVGPIMgrAddInfoInPlugin> addInfo;
    ASSERT_EQ(unk.As(own), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(own.Get()), unk.Get());
    EXPECT_EQ(unk.As(shm), S_OK);
    EXPECT_EQ(unk.As(plugin), S_OK);
    EXPECT_EQ(unk.As(addInfo), S_OK);
    cl::ComPtr<IUnknown> back;
    ASSERT_EQ(addInfo.As(back), S_OK);
    EXPECT_EQ(back.Get(), unk.Get());
    // No marshaler is aggregated before the construction refuses, so IMarshal is not there.
    cl::ComPtr<IMarshal> marshal;
    cl::ComPtr<IQVGPIWSMgr> other;
    cl::ComPtr<IDispatch> disp;
    EXPECT_EQ(unk.As(marshal), E_NOINTERFACE);
    EXPECT_EQ(unk.As(other), E_NOINTERFACE);
    EXPECT_EQ(unk.As(disp), E_NOINTERFACE);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks + 1);
    unk.Reset(); own.Reset(); shm.Reset(); plugin.Reset(); addInfo.Reset(); back.Reset();
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
}

// The members the refused construction skips, on an object made directly: the family's
// construction (stop event, Init) over a private settings key of this test program.
class TestKeeper : public CKeeperMgr5 {
public:
    explicit TestKeeper(const std::wstring& baseKey) { SetBaseKey(baseKey); }
    HRESULT Construct() { return FinalConstructCore(); }
    DWORD PollPeriod() const { return m_dwPollPeriodMs; }
    const std::wstring& DataPath() const { return m_dataPath; }
    bool WorkerRuns() const { return m_bThreadRunning; }
};

class KeeperMembers : public testing::Test {
public:
    const std::wstring base =
        L"Software\\NimbraxTests\\Keeper" + std::to_wstring(GetCurrentProcessId());
    const std::wstring keeper = base + L"\\Keeper";
    testsupport::TempDir dir;

    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str()); }

    void Set(const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
             DWORD size) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    void SetDword(const std::wstring& path, const wchar_t* name, DWORD v) {
        Set(path, name, REG_DWORD, &v, sizeof v);
    }
    void SetString(const std::wstring& path, const wchar_t* name, const std::wstring& v) {
        Set(path, name, REG_SZ, v.c_str(), DWORD((v.size() + 1) * sizeof(wchar_t)));
    }
    void SetValue(const std::wstring& path, const wchar_t* name, const struct Value& v);
    void DescribeGPI(const std::wstring& name) {
        SetString(keeper + L"\\OverheadInfo\\" + name, L"HumanName", L"Keeper temperature");
        SetString(keeper + L"\\OverheadInfo\\" + name, L"SubType", L"temperature");
    }

    // The Keeper file as the station writes it, its last-write time `minute` minutes into
    // 2024, put in place in one step so that the worker never sees it half written.
    std::wstring WriteKeeperFile(const std::string& bytes, int minute) {
        dir.Write(L"next.txt", bytes);
        HANDLE h = CreateFileW(dir.File(L"next.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        SYSTEMTIME st{2024, 1, 0, 1, 0, WORD(minute % 60), 0, 0};
        st.wHour = WORD(minute / 60);
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
        const std::wstring path = dir.File(L"keeper.txt");
        EXPECT_TRUE(MoveFileExW(dir.File(L"next.txt").c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING));
        return path;
    }

    // An enabled manager over the file `data`, polling every `timeout` seconds.
    void Enable(const std::wstring& data, DWORD timeout) {
        SetDword(keeper, L"NeedForUse", 1);
        SetString(keeper, L"OutputDataPath", data);
        SetDword(keeper, L"OutdatedDataTimeout", timeout);
    }

    // A manager made and constructed; `keeper` holds the one reference.
    HRESULT Make(cl::ComPtr<IUnknown>& unk, TestKeeper** keeperObject = nullptr) {
        auto* k = new TestKeeper(base);
        EXPECT_EQ(k->InternalQueryInterface(IID_IUnknown,
                                            reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())),
                  S_OK);
        if (keeperObject) *keeperObject = k;
        return k->Construct();
    }
};

// True once `done` holds, false when it has not within 10 s.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

// A registry value as a test writes it: missing, a REG_DWORD or a REG_SZ.
struct Value {
    enum { Missing, Dword, String } type;
    DWORD number = 0;
    const wchar_t* text = L"";
};

void KeeperMembers::SetValue(const std::wstring& path, const wchar_t* name, const Value& v) {
    if (v.type == Value::Dword) SetDword(path, name, v.number);
    if (v.type == Value::String) SetString(path, name, v.text);
}

TEST_F(KeeperMembers, InitRefusesADisabledStation) {
    const struct {
        const char* what;
        Value needForUse;
    } cases[] = {
        {"no NeedForUse", {Value::Missing}},
        {"NeedForUse 0", {Value::Dword, 0}},
        {"NeedForUse as a string", {Value::String, 0, L"1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
        DescribeGPI(L"KeeperTemp");
        SetValue(keeper, L"NeedForUse", c.needForUse);
        cl::ComPtr<IUnknown> unk;
        EXPECT_EQ(Make(unk), E_ACCESSDENIED);
        cl::ComPtr<IQVGPIMgrInPlugin> plugin;
        ASSERT_EQ(unk.As(plugin), S_OK);
        long count = -1;
        EXPECT_EQ(plugin->GetCountOfGPIs(&count), S_OK);
        EXPECT_EQ(count, 0);
        cl::ComPtr<IUnknown> gpi;
        EXPECT_EQ(plugin->CreateGPIByIndex(0, gpi.ReleaseAndGetAddressOf()), E_FAIL);
    }
}

TEST_F(KeeperMembers, PollPeriodFromOutdatedDataTimeout) {
    const struct {
        const char* what;
        Value timeout;
        DWORD periodMs;
    } cases[] = {
        // No pause at all would make the worker a busy loop.
        {"missing", {Value::Missing}, 1000},
        {"0", {Value::Dword, 0}, 1000},
        {"as a string", {Value::String, 0, L"5"}, 1000},
        {"1 s", {Value::Dword, 1}, 1000},
        {"7 s", {Value::Dword, 7}, 7000},
        {"the longest that fits", {Value::Dword, 4294967}, 4294967000u},
        {"one second more", {Value::Dword, 4294968}, INFINITE - 1},
        {"the largest value", {Value::Dword, 0xFFFFFFFF}, INFINITE - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
        SetDword(keeper, L"NeedForUse", 1);
        SetValue(keeper, L"OutdatedDataTimeout", c.timeout);
        cl::ComPtr<IUnknown> unk;
        TestKeeper* k = nullptr;
        ASSERT_EQ(Make(unk, &k), S_OK);
        EXPECT_EQ(k->PollPeriod(), c.periodMs);
        // However long the wait, the worker stops at once when the GPI goes.
        cl::ComPtr<IQVGPIMgrInPlugin> plugin;
        ASSERT_EQ(unk.As(plugin), S_OK);
        cl::ComPtr<IUnknown> gpi;
        ASSERT_EQ(plugin->CreateGPIByIndex(0, gpi.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_TRUE(k->WorkerRuns());
        gpi.Reset();
        EXPECT_FALSE(k->WorkerRuns());
    }
}

TEST_F(KeeperMembers, TheOneGPIFromOverheadInfo) {
    const struct {
        const char* what;
        std::function<void(KeeperMembers&)> overhead;
        const wchar_t* name;
        const wchar_t* hname;
        const wchar_t* subtype;
    } cases[] = {
        {"described", [](KeeperMembers& t) { t.DescribeGPI(L"KeeperTemp"); }, L"KeeperTemp",
         L"Keeper temperature", L"temperature"},
        {"a subkey without values",
         [](KeeperMembers& t) { t.SetDword(t.keeper + L"\\OverheadInfo\\Bare", L"x", 0); },
         L"Bare", L"", L""},
        {"OverheadInfo without a subkey",
         [](KeeperMembers& t) { t.SetDword(t.keeper + L"\\OverheadInfo", L"x", 0); }, L"", L"",
         L""},
        {"no OverheadInfo", [](KeeperMembers&) {}, L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
        c.overhead(*this);
        SetDword(keeper, L"NeedForUse", 1);
        // Neither is read: no configuration, no program (none could start here: no object
        // creator is registered, so a start would fail the hand-out).
        SetString(keeper, L"ConfigFilePath", dir.Write(L"sensors.xml",
            "<BrevmarKTR_WeatherStationConfig><Sensor name=\"a\"/><Sensor name=\"b\"/>"
            "</BrevmarKTR_WeatherStationConfig>"));
        SetString(keeper, L"ProgramPath", L"C:\\Keeper\\keeper.exe");
        cl::ComPtr<IUnknown> unk;
        ASSERT_EQ(Make(unk), S_OK);
        cl::ComPtr<IQVGPIMgrInPlugin> plugin;
        cl::ComPtr<IQVGPIMgrAddInfoInPlugin> addInfo;
        ASSERT_EQ(unk.As(plugin), S_OK);
        ASSERT_EQ(unk.As(addInfo), S_OK);

        long count = 0;
        EXPECT_EQ(plugin->GetCountOfGPIs(&count), S_OK);
        EXPECT_EQ(count, 1);
        cl::Bstr name;
        long type = 0, validState = 0;
        ASSERT_EQ(plugin->GetGPIInfoByIndex(0, name.ReleaseAndGetAddressOf(), &type, &validState), S_OK);
        EXPECT_STREQ(name.Get() ? name.Get() : L"", c.name);
        EXPECT_EQ(type, 4);
        EXPECT_EQ(validState, 1);
        EXPECT_EQ(plugin->GetGPIInfoByIndex(1, name.ReleaseAndGetAddressOf(), &type, &validState), E_INVALIDARG);
        const wchar_t* expected[] = {c.name, c.hname, c.subtype, L""};
        for (long kind = 0; kind < 4; ++kind) {
            cl::Bstr text;
            ASSERT_EQ(addInfo->GetGPIAddInfoByIndex(0, kind, text.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_NE(text.Get(), nullptr);
            EXPECT_STREQ(text.Get(), expected[kind]) << "kind " << kind;
        }

        cl::ComPtr<IUnknown> unkGPI;
        ASSERT_EQ(plugin->CreateGPIByIndex(0, unkGPI.ReleaseAndGetAddressOf()), S_OK);
        cl::ComPtr<IQVSensorGPI> gpi;
        ASSERT_EQ(unkGPI.As(gpi), S_OK);
        cl::Bstr eventName;
        ASSERT_EQ(gpi->GetEventName(eventName.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(std::wstring(eventName.Get()), std::wstring(c.name) + L"_EVENT");
        double lo = 0, hi = 0, value = 1;
        EXPECT_EQ(gpi->GetRange(&lo, &hi), S_OK);
        EXPECT_EQ(lo, -50.0);
        EXPECT_EQ(hi, 50.0);
        EXPECT_EQ(gpi->GetValue(&value), E_PENDING);
        EXPECT_EQ(value, 0.0);
    }
}

TEST_F(KeeperMembers, WorkerReadsWhenTheFileChangesAndAStopKeepsTheStates) {
    LONG locks = cl::CurrentModule()->GetLockCount();
    DescribeGPI(L"KeeperTemp");
    const std::wstring path = WriteKeeperFile("Outside 21,5\xB0\r\n", 0);
    Enable(path, 1);
    cl::ComPtr<IUnknown> unk;
    TestKeeper* k = nullptr;
    ASSERT_EQ(Make(unk, &k), S_OK);
    EXPECT_EQ(k->DataPath(), path);
    cl::ComPtr<IQVGPIMgrInPlugin> plugin;
    cl::ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    ASSERT_EQ(unk.As(plugin), S_OK);
    ASSERT_EQ(unk.As(shm), S_OK);
    GPIValueRecord record{};  // the host's record
    ASSERT_EQ(shm->SetSharedMemory(reinterpret_cast<BYTE*>(&record), sizeof record), S_OK);

    cl::ComPtr<IUnknown> unkGPI;
    ASSERT_EQ(plugin->CreateGPIByIndex(0, unkGPI.ReleaseAndGetAddressOf()), S_OK);
    cl::ComPtr<IQVSensorGPI> gpi;
    ASSERT_EQ(unkGPI.As(gpi), S_OK);
    unkGPI.Reset();
    auto state = [&] {
        double v;
        return gpi->GetValue(&v);
    };

    // The first sighting only takes the time.
    Sleep(1500);
    EXPECT_EQ(state(), E_PENDING);
    EXPECT_EQ(record.dwChangeCounter, 0u);

    WriteKeeperFile("Outside 22,5\xB0\r\n", 1);
    ASSERT_TRUE(Eventually([&] { return record.dwChangeCounter == 1; }));
    EXPECT_EQ(record.dValue, 22.5);
    EXPECT_EQ(state(), S_OK);

    // Gone: pending with counter 0, the value kept; back with a new time and value: read.
    DeleteFileW(path.c_str());
    ASSERT_TRUE(Eventually([&] { return state() == E_PENDING; }));
    EXPECT_EQ(record.dwChangeCounter, 0u);
    EXPECT_EQ(record.dValue, 22.5);
    WriteKeeperFile("Outside -3\xB0\r\n", 2);
    ASSERT_TRUE(Eventually([&] { return record.dwChangeCounter == 1; }));
    EXPECT_EQ(record.dValue, -3.0);
    EXPECT_EQ(state(), S_OK);

    // The last GPI goes: the worker stops and the state and counter stay as they were.
    IQVSensorGPI* held = gpi.Get();  // alive: the manager keeps its own reference
    gpi.Reset();  // the host's last reference: the release hook stops the worker
    EXPECT_FALSE(k->WorkerRuns());
    double v = 0;
    EXPECT_EQ(held->GetValue(&v), S_OK);
    EXPECT_EQ(v, -3.0);
    EXPECT_EQ(record.dwChangeCounter, 1u);

    plugin.Reset();
    shm.Reset();
    unk.Reset();  // final release: Uninit
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
}

TEST(Creation, OutOfMemory) {
    const struct {
        const char* name;
        HRESULT (*create)(IUnknown*, REFIID, void**);
    } cases[] = {
        {"KeeperMgr5", &CreateKeeperMgr5Instance},
        {"CQVGPIWSTgr", &CreateCQVGPIWSTgrInstance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LONG locks = cl::CurrentModule()->GetLockCount();
        void* p = reinterpret_cast<void*>(1);
        g_failNew = true;
        HRESULT hr = c.create(nullptr, IID_IUnknown, &p);
        g_failNew = false;
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
    }
    // With memory: the Keeper manager refuses and is gone again, the empty station coclass is
    // made.
    LONG locks = cl::CurrentModule()->GetLockCount();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateKeeperMgr5Instance(nullptr, IID_IUnknown, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cl::CurrentModule()->GetLockCount(), locks);
    cl::ComPtr<IUnknown> unk;
    EXPECT_EQ(CreateCQVGPIWSTgrInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())),
              S_OK);
}

}  // namespace
