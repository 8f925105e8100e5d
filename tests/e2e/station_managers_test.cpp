// The file-polling station managers driven as the host drives them, from the table of what sets
// each class apart (support/station_variants.h): its class, settings subkey, own interface,
// desktop, root-element rule, poll rule and data-file layout. The Heavy Weather and WMR200
// managers take part where no column file is needed; their data have tests of their own
// (ws_manager_test.cpp, wmr200_manager_test.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/module.h"
#include "station_manager_fixture.h"
#include "station_variants.h"

namespace {

using cl::ComPtr;
using e2e::Gpi;
using e2e::SensorDef;
using e2e::WaitUntil;

using e2e::ColumnCase;
using e2e::FixtureLines;
using e2e::PollRule;
using e2e::Reading;
using e2e::Records;
using e2e::Variant;
using e2e::Wide;

std::string NameOf(const testing::TestParamInfo<const Variant*>& p) { return p.param->name; }

// The rows for which `take` holds.
std::vector<const Variant*> Where(bool (*take)(const Variant&)) {
    std::vector<const Variant*> v;
    for (const Variant& x : e2e::Variants())
        if (take(x)) v.push_back(&x);
    return v;
}

// GPIs on the given columns; the names carry the variant's name, so their change events are
// its own.
std::vector<SensorDef> ColumnSensors(const Variant& v, const std::vector<const char*>& sections) {
    static std::list<std::string> names;  // the texts live as long as the test program
    std::vector<SensorDef> s;
    for (size_t i = 0; i < sections.size(); ++i) {
        names.push_back(std::string(v.name) + "_C" + std::to_string(i));
        s.push_back({names.back().c_str(), "reading", "test", sections[i], nullptr, "-100", "2000",
                     nullptr, nullptr, "1"});
    }
    return s;
}

class StationManagers : public e2e::StationManagerTest,
                        public testing::WithParamInterface<const Variant*> {
protected:
    // Three GPIs; a test that wants others writes its own configuration.
    void SetUp() override {
        const Variant& v = *GetParam();
        Configure({v.subkey, *v.clsid, v.dataName ? v.dataName : L"currdat.lst", v.dataValue,
                   L"Nbx" + Wide(v.name),
                   ColumnSensors(v, {"2", "3", "4"})});
        StationManagerTest::SetUp();
    }
    const Variant& V() const { return *GetParam(); }
    // The data file with one record per value (value in column 2).
    void WriteRecords(const Records& values, bool sameTime = false) {
        WriteData(V().records(values), sameTime);
    }
    static bool Reads(const Gpi& g, HRESULT state, double value) {
        double v;
        return g.Value(v) == state && (state != S_OK || v == value);
    }
};

// ---- what every manager shares, by its own constants -----------------------------------------

using StationManagersAll = StationManagers;

TEST_P(StationManagersAll, CreationNeedsTheStationEnabledInItsSubkey) {
    CLSID fromProgId{}, fromVersioned{};
    ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(V().progId, &fromProgId));
    const std::wstring versioned =
        V().versionedProgId ? V().versionedProgId : std::wstring(V().progId) + L".1";
    ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(versioned.c_str(), &fromVersioned));
    EXPECT_EQ(fromProgId, *V().clsid);
    EXPECT_EQ(fromVersioned, *V().clsid);

    const std::wstring key = SettingsKey();
    struct Case {
        const char* what;
        std::function<void()> set;
        HRESULT expected;
    } cases[] = {
        {"missing", [&] { e2e::DeleteTree(HKEY_LOCAL_MACHINE, key); }, E_ACCESSDENIED},
        {"zero", [&] { e2e::SetDword(HKEY_LOCAL_MACHINE, key, L"NeedForUse", 0); }, E_ACCESSDENIED},
        {"string", [&] { e2e::SetString(HKEY_LOCAL_MACHINE, key, L"NeedForUse", L"1"); },
         E_ACCESSDENIED},
        {"one", [&] { e2e::SetDword(HKEY_LOCAL_MACHINE, key, L"NeedForUse", 1); }, S_OK},
        {"two", [&] { e2e::SetDword(HKEY_LOCAL_MACHINE, key, L"NeedForUse", 2); }, S_OK},
        // Another station's subkey does not count.
        {"other station",
         [&] {
             e2e::DeleteTree(HKEY_LOCAL_MACHINE, key);
             e2e::SetDword(HKEY_LOCAL_MACHINE, L"Software\\Brevmar-KTR\\QVGPIPlugins\\Keeper",
                           L"NeedForUse", 1);
         },
         E_ACCESSDENIED},
        {"no configuration", [&] { DeleteFileW((m_dir + L"\\sensors.xml").c_str()); }, E_FAIL},
    };
    for (auto& c : cases) {
        WriteSettings();
        WriteConfig(e2e::ConfigXml(m_setup.sensors));
        c.set();
        ComPtr<IQVGPIMgrInPlugin> mgr;
        EXPECT_EQ(CreateManager(mgr), c.expected) << c.what;
        EXPECT_EQ(bool(mgr), c.expected == S_OK) << c.what;
    }
    e2e::DeleteTree(HKEY_LOCAL_MACHINE, L"Software\\Brevmar-KTR\\QVGPIPlugins\\Keeper");
}

// Aggregation: refused, or (the one aggregatable class) refused for anything but IUnknown; the
// aggregate itself is tested with the class (wmr200_manager_test.cpp).
TEST_P(StationManagersAll, AnswersItsOwnInterfaceFirstAndAggregationByItsClass) {
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    ComPtr<IUnknown> unk, own;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(unk));
    ASSERT_HRESULT_SUCCEEDED(
        mgr->QueryInterface(*V().own, reinterpret_cast<void**>(own.ReleaseAndGetAddressOf())));
    EXPECT_EQ(unk.Get(), own.Get()) << "IUnknown is the own interface";
    ComPtr<IMarshal> marshal;
    EXPECT_HRESULT_SUCCEEDED(mgr.As(marshal));
    ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    EXPECT_HRESULT_SUCCEEDED(mgr.As(shm));
    ComPtr<IQVGPIMgrAddInfoInPlugin> info;
    EXPECT_HRESULT_SUCCEEDED(mgr.As(info));
    for (const Variant& other : e2e::Variants()) {
        if (&other == GetParam()) continue;
        ComPtr<IUnknown> p;
        EXPECT_EQ(
            mgr->QueryInterface(*other.own, reinterpret_cast<void**>(p.ReleaseAndGetAddressOf())),
            E_NOINTERFACE)
            << other.name;
    }
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(*V().clsid, unk.Get(), CLSCTX_INPROC_SERVER,
                               V().aggregatable ? *V().own : IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
}

TEST_P(StationManagersAll, RootElementLetterCase) {
    std::string root = e2e::kConfigRoot;
    for (char& c : root) c = char(tolower(c));
    WriteConfig(e2e::ConfigXml(m_setup.sensors, root.c_str()));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    long count = -1;
    ASSERT_EQ(mgr->GetCountOfGPIs(&count), S_OK);
    EXPECT_EQ(count, V().rootAnyCase ? 3 : 0);
}

TEST_P(StationManagersAll, FailedProgramStartHandsOutNothing) {
    e2e::SetString(HKEY_LOCAL_MACHINE, SettingsKey(), L"ProgramPath",
                   m_dir + L"\\NoSuchStation.exe");
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    for (int attempt = 0; attempt < 2; ++attempt) {
        IUnknown* gpi = reinterpret_cast<IUnknown*>(1);
        HRESULT hr = mgr->CreateGPIByIndex(0, &gpi);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(gpi, nullptr);
    }
    // Nothing is out and no worker runs: the manager goes away at once.
    EXPECT_EQ(mgr.Detach()->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, StationManagersAll,
                         testing::ValuesIn(Where([](const Variant&) { return true; })), NameOf);

// ---- the column-file managers ----------------------------------------------------------------

using ColumnManagers = StationManagers;

// Each station's own layout: values by column, compass points, missing fields and a column past
// the end; the program started on the class's desktop.
TEST_P(ColumnManagers, ReadValuesByColumn) {
    bool first = true;
    for (const ColumnCase& c : V().columns) {
        std::vector<const char*> sections;
        for (const Reading& r : c.readings) sections.push_back(r.section);
        m_setup.sensors = ColumnSensors(V(), sections);
        WriteConfig(e2e::ConfigXml(m_setup.sensors));
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
        std::vector<Gpi> gpis;
        HandOutAll(mgr.Get(), gpis);
        if (first) {
            EXPECT_EQ(e2e::ReadStatus(StatusFile())[L"desktop"], V().desktop);
            first = false;
        }
        const std::string bytes = c.file();
        auto all = [&] {
            for (size_t i = 0; i < gpis.size(); ++i)
                if (!Reads(gpis[i], c.readings[i].state, c.readings[i].value)) return false;
            return true;
        };
        EXPECT_TRUE(WriteDataUntil(bytes, all));
        for (size_t i = 0; i < gpis.size(); ++i) {
            double v;
            EXPECT_EQ(gpis[i].Value(v), c.readings[i].state) << c.readings[i].why;
            if (c.readings[i].state == S_OK) {
                EXPECT_EQ(v, c.readings[i].value) << c.readings[i].why;
            }
        }
    }
}

TEST_P(ColumnManagers, ReadsByItsPollRule) {
    WriteConfig(e2e::ConfigXml(m_setup.sensors = ColumnSensors(V(), {"2"})));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    alignas(8) GPIValueRecord rec[1] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 1));
    std::vector<Gpi> gpis;
    double v;

    switch (V().rule) {
        case PollRule::EveryPoll: {
            WriteRecords({"9", "1.5"});
            HandOutAll(mgr.Get(), gpis);
            // The first poll reads already.
            ASSERT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 1.5); }, 4000));
            EXPECT_EQ(rec[0].dwChangeCounter, 1u);
            // Read again on every poll; an unchanged value is not published again.
            HANDLE ev =
                OpenEventW(SYNCHRONIZE, FALSE, (Wide(m_setup.sensors[0].name) + L"_EVENT").c_str());
            ASSERT_NE(ev, nullptr);
            EXPECT_EQ(WaitForSingleObject(ev, 2200), DWORD(WAIT_TIMEOUT)) << "no pulse";
            CloseHandle(ev);
            EXPECT_EQ(rec[0].dwChangeCounter, 1u);
            // No time comparison: new contents with the same last-write time are read.
            WriteRecords({"9", "2.5"}, true);
            ASSERT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 2.5); }, 4000));
            EXPECT_EQ(rec[0].dwChangeCounter, 2u);
            break;
        }
        case PollRule::LastWriteTime:
            WriteRecords({"9", "1.5"});
            HandOutAll(mgr.Get(), gpis);
            // The first sighting only takes the time.
            Sleep(1600);
            EXPECT_EQ(gpis[0].Value(v), E_PENDING);
            ASSERT_TRUE(WriteDataUntil(V().records({"9", "1.5"}),
                                       [&] { return Reads(gpis[0], S_OK, 1.5); }));
            // New contents with the same time: not read.
            WriteRecords({"9", "2.5"}, true);
            Sleep(1600);
            EXPECT_TRUE(Reads(gpis[0], S_OK, 1.5));
            // Removed, then back with the time it had: not read.
            ASSERT_TRUE(DeleteFileW(DataFile().c_str()));
            ASSERT_TRUE(WaitUntil([&] { return gpis[0].State() == E_PENDING; }, 3000));
            WriteRecords({"9", "3.5"}, true);
            Sleep(1600);
            EXPECT_EQ(gpis[0].Value(v), E_PENDING);
            EXPECT_EQ(v, 1.5);
            WriteRecords({"9", "3.5"});
            EXPECT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 3.5); }, 4000));
            break;
        case PollRule::MoreThanTwoLines:
            // Two line breaks: nothing read, and no state says otherwise.
            WriteRecords({"9", "1.5"});
            HandOutAll(mgr.Get(), gpis);
            Sleep(1600);
            EXPECT_EQ(gpis[0].Value(v), E_PENDING);
            EXPECT_EQ(v, 0.0);
            // Three: read.
            WriteRecords({"9", "9", "1.5"});
            ASSERT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 1.5); }, 4000));
            EXPECT_EQ(rec[0].dwChangeCounter, 1u);
            // Two again: the states and values stay as they were.
            WriteRecords({"9", "2.5"});
            Sleep(1600);
            EXPECT_TRUE(Reads(gpis[0], S_OK, 1.5));
            EXPECT_EQ(rec[0].dwChangeCounter, 1u);
            // Missing, then back with the same time: read at the next poll.
            WriteRecords({"9", "9", "1.5"});
            ASSERT_TRUE(DeleteFileW(DataFile().c_str()));
            ASSERT_TRUE(WaitUntil([&] { return gpis[0].State() == E_PENDING; }, 3000));
            EXPECT_EQ(rec[0].dwChangeCounter, 0u);
            WriteRecords({"9", "9", "3.5"}, true);
            EXPECT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 3.5); }, 4000));
            break;
    }
}

// A missing file, and one another handle holds open for writing (the reader shares it with
// readers only): no reading, values kept; back when the file is.
TEST_P(ColumnManagers, MissingOrLockedDataFile) {
    WriteConfig(e2e::ConfigXml(m_setup.sensors = ColumnSensors(V(), {"2"})));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    alignas(8) GPIValueRecord rec[1] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 1));
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    double v;
    ASSERT_TRUE(
        WriteDataUntil(V().records({"9", "9", "1.5"}), [&] { return Reads(gpis[0], S_OK, 1.5); }));

    ASSERT_TRUE(DeleteFileW(DataFile().c_str()));
    ASSERT_TRUE(WaitUntil([&] { return gpis[0].State() == E_PENDING; }, 3000));
    EXPECT_EQ(gpis[0].Value(v), E_PENDING);
    EXPECT_EQ(v, 1.5) << "the value is kept";
    EXPECT_EQ(rec[0].dwChangeCounter, 0u);
    ASSERT_TRUE(
        WriteDataUntil(V().records({"9", "9", "2.5"}), [&] { return Reads(gpis[0], S_OK, 2.5); }));

    // Held open for writing; a record appended and the time moved on through that handle.
    HANDLE h = CreateFileW(DataFile().c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string all = V().records({"9", "9", "2.5", "3.5"});
    std::string more = V().records({"3.5"});
    more = more.substr(more.rfind('\n', more.size() - 2) + 1);  // its record line alone
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, more.data(), DWORD(more.size()), &done, nullptr));
    StampData(h);
    if (V().rule == PollRule::MoreThanTwoLines) {
        // The line count cannot be taken: the states stay as they were.
        Sleep(1600);
        EXPECT_TRUE(Reads(gpis[0], S_OK, 2.5));
        EXPECT_EQ(rec[0].dwChangeCounter, 1u);
    } else {
        EXPECT_TRUE(WaitUntil([&] { return gpis[0].State() == E_PENDING; }, 4000));
        EXPECT_EQ(rec[0].dwChangeCounter, 0u);
        EXPECT_EQ(rec[0].dValue, 2.5);
    }
    CloseHandle(h);
    if (V().rule == PollRule::LastWriteTime) {
        EXPECT_TRUE(WriteDataUntil(all, [&] { return Reads(gpis[0], S_OK, 3.5); }));
    } else {
        EXPECT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 3.5); }, 4000));
    }
}

// The last GPI's release stops the worker (every GPI pending, counter 0); EasyWeather's worker
// runs on, publishing into the host's buffer, until the manager goes.
TEST_P(ColumnManagers, LastRelease) {
    WriteConfig(e2e::ConfigXml(m_setup.sensors = ColumnSensors(V(), {"2"})));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    alignas(8) GPIValueRecord rec[1] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 1));
    const std::vector<DWORD> before = e2e::ThreadsOfThisProcess();
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    // The same GPI handed out again counts once.
    ComPtr<IUnknown> again;
    ASSERT_EQ(mgr->CreateGPIByIndex(0, again.ReleaseAndGetAddressOf()), S_OK);
    const std::vector<DWORD> worker = e2e::NewThreads(before, e2e::ThreadsOfThisProcess());
    ASSERT_FALSE(worker.empty());
    ASSERT_TRUE(
        WriteDataUntil(V().records({"9", "9", "1.5"}), [&] { return rec[0].dValue == 1.5; }));
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);

    gpis.clear();
    again.Reset();
    if (!V().keepsWorkerAfterLastRelease) {
        EXPECT_TRUE(e2e::ThreadsEnd(worker, 5000)) << "the worker stopped";
        EXPECT_EQ(rec[0].dwChangeCounter, 0u);
        EXPECT_EQ(rec[0].dValue, 1.5);
    } else {
        Sleep(1500);
        EXPECT_TRUE(e2e::ThreadsRun(worker)) << "the worker runs on";
        EXPECT_EQ(rec[0].dwChangeCounter, 1u) << "states and values kept";
        WriteRecords({"9", "9", "4.5"});
        EXPECT_TRUE(WaitUntil([&] { return rec[0].dValue == 4.5; }, 4000)) << "and still reads";
        EXPECT_EQ(rec[0].dwChangeCounter, 2u);
    }
    EXPECT_TRUE(ProgramRuns()) << "the program runs while the manager lives";
    mgr.Reset();
    EXPECT_TRUE(e2e::ThreadsEnd(worker, 5000)) << "the manager's release stops the worker";
    EXPECT_TRUE(WaitUntil([&] { return !ProgramRuns(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Variants, ColumnManagers, testing::ValuesIn(Where([](const Variant& v) {
                             return v.records != nullptr;
                         })),
                         NameOf);

// IsWMR200, a member no interface offers: called on the class itself.
using Wmr200Names = StationManagers;

TEST_P(Wmr200Names, IsWMR200LooksAtTheFirstGPIName) {
    struct Case {
        std::vector<const char*> names;
        bool expected;
    } cases[] = {
        {{"WMR200_Temp", "X"}, true}, {{"WMR200"}, true},       {{"X", "WMR200_Temp"}, false},
        {{"A_WMR200"}, false},        {{"wmr200_Temp"}, false}, {{}, false},
    };
    for (const Case& c : cases) {
        std::vector<SensorDef> sensors;
        for (const char* n : c.names)
            sensors.push_back(
                {n, nullptr, nullptr, "0", nullptr, nullptr, nullptr, nullptr, nullptr, "1"});
        WriteConfig(e2e::ConfigXml(sensors));
        bool answer = !c.expected;
        ASSERT_TRUE(V().isWMR200(answer));
        EXPECT_EQ(answer, c.expected) << (c.names.empty() ? "no GPI" : c.names[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Wmr200Names, testing::ValuesIn(Where([](const Variant& v) {
                             return v.isWMR200 != nullptr;
                         })),
                         NameOf);

// EasyWeather's own interface: the host's count, and two operations without effect.
using EasyWeatherOwn = StationManagers;

TEST_P(EasyWeatherOwn, CountAndTwoOperationsWithoutEffect) {
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    ComPtr<IEasyWeather> ew;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(ew));
    long count = -1;
    EXPECT_EQ(ew->GetCountOfGPIs(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ew->GetCountOfGPIs(nullptr), E_INVALIDARG);
    EXPECT_EQ(ew->addGPIsReleased(), S_OK);
    EXPECT_EQ(ew->allGPIsReleased(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Variants, EasyWeatherOwn, testing::ValuesIn(Where([](const Variant& v) {
                             return *v.clsid == CLSID_EasyWeather;
                         })),
                         NameOf);

}  // namespace
