// The Heavy Weather manager driven as the host drives it: settings in HKLM, an XML sensor
// configuration, the station-program stand-in as "Heavy Weather", currdat.lst written here.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "station_manager_fixture.h"

namespace {

using cl::ComPtr;
using e2e::Gpi;
using e2e::SensorDef;
using e2e::WaitUntil;

// Three GPIs: a plain one, one scaled (2 x raw + 1), one plain again.
const std::vector<SensorDef> kSensors = {
    {"OutTemp", "Outdoor temperature", "temperature", "outdoor_temperature", "deg_C", "-40", "60",
     "1", "0", "1"},
    {"Pressure", "Air pressure", "pressure", "pressure_relative", "hpa", "900", "1100", "2.0",
     "1.0", "0"},
    {"Rain", "Rain total", "rain", "rain_total", "mm", "0", "1000", "1", "0", "1"},
};

// currdat.lst as Heavy Weather writes it; a null value leaves its key out.
std::string Currdat(const char* outTemp, const char* hpa, const char* rain) {
    std::string s = "[header]\r\nversion=\"test\"\r\n\r\n";
    if (outTemp) s += std::string("[outdoor_temperature]\r\ndeg_C=\"") + outTemp + "\"\r\n\r\n";
    if (hpa) s += std::string("[pressure_relative]\r\nhpa=\"") + hpa + "\"\r\n\r\n";
    if (rain) s += std::string("[rain_total]\r\nmm=\"") + rain + "\"\r\n";
    return s;
}

class WSManager : public e2e::StationManagerTest {
protected:
    void SetUp() override {
        // currdat.lst lies next to the program.
        Configure({L"HeavyWeather", CLSID_QVGPIWSMgr, L"currdat.lst", nullptr, L"NbxHw", kSensors});
        StationManagerTest::SetUp();
    }

    // The worker's first poll only takes the file's time: let it pass.
    static void LetFirstPollPass() { Sleep(1600); }

    static HRESULT ValueOf(const Gpi& g, double& v) { return g.Value(v); }

    // A manager with `rec` as its shared buffer and its first n GPIs out, past the worker's
    // first poll of the file as it is now.
    void Serve(ComPtr<IQVGPIMgrInPlugin>& mgr, GPIValueRecord (&rec)[3], std::vector<Gpi>& gpis,
               long n = 3) {
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
        ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 3));
        ASSERT_NO_FATAL_FAILURE(HandOutAll(mgr.Get(), gpis, n));
        LetFirstPollPass();
    }
};

TEST_F(WSManager, ConfigurationThatDoesNotLoadFailsCreation) {
    struct Case {
        const char* what;
        const char* xml;  // null: no file at all
    } cases[] = {
        {"no file", nullptr},
        {"not well-formed", "<BrevmarKTR_WeatherStationConfig><Sensor name=\"a\">"},
        {"not XML", "name=OutTemp\r\n"},
    };
    for (auto& c : cases) {
        DeleteFileW((m_dir + L"\\sensors.xml").c_str());
        if (c.xml) {
            ASSERT_TRUE(e2e::WriteFileBytes(m_dir + L"\\sensors.xml", c.xml));
        }
        ComPtr<IQVGPIMgrInPlugin> mgr;
        EXPECT_EQ(CreateManager(mgr), E_FAIL) << c.what;
        EXPECT_FALSE(mgr) << c.what;
    }
}

TEST_F(WSManager, ConfigurationWithoutSensorsGivesNoGPIs) {
    const char* xmls[] = {
        "<BrevmarKTR_WeatherStationConfig/>",
        "<brevmarktr_weatherstationconfig><Sensor name=\"a\"/></brevmarktr_weatherstationconfig>",
        "<BrevmarKTR_WeatherStationConfig><sensor name=\"a\"/><X><Sensor name=\"b\"/></X>"
        "</BrevmarKTR_WeatherStationConfig>",
    };
    for (const char* xml : xmls) {
        ASSERT_TRUE(e2e::WriteFileBytes(m_dir + L"\\sensors.xml", xml));
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr)) << xml;
        long count = -1;
        EXPECT_EQ(mgr->GetCountOfGPIs(&count), S_OK);
        EXPECT_EQ(count, 0) << xml;
        BSTR name = nullptr;
        long type = 0, valid = 0;
        EXPECT_EQ(mgr->GetGPIInfoByIndex(0, &name, &type, &valid), E_INVALIDARG);
        IUnknown* gpi = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(mgr->CreateGPIByIndex(0, &gpi), E_INVALIDARG);
        EXPECT_EQ(gpi, nullptr);
        ComPtr<IQVGPIMgrAddInfoInPlugin> info;
        ASSERT_HRESULT_SUCCEEDED(mgr.As(info));
        BSTR text = nullptr;
        EXPECT_EQ(info->GetGPIAddInfoByIndex(0, 0, &text), E_POINTER);
        ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
        ASSERT_HRESULT_SUCCEEDED(mgr.As(shm));
        BYTE buf[32] = {};
        for (long size = 0; size < 16; ++size) EXPECT_EQ(shm->SetSharedMemory(buf, size), S_OK);
        EXPECT_EQ(shm->SetSharedMemory(buf, 16), E_INVALIDARG);
    }
}

TEST_F(WSManager, EnumeratesItsGPIs) {
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    ComPtr<IQVGPIMgrAddInfoInPlugin> info;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(info));
    long count = 0;
    ASSERT_EQ(mgr->GetCountOfGPIs(&count), S_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(mgr->GetCountOfGPIs(nullptr), E_INVALIDARG);

    for (long i = 0; i < 3; ++i) {
        const SensorDef& s = kSensors[i];
        cl::Bstr name;
        long type = 0, valid = -1;
        ASSERT_EQ(mgr->GetGPIInfoByIndex(i, name.ReleaseAndGetAddressOf(), &type, &valid), S_OK);
        EXPECT_EQ(e2e::Narrow(name.Get()), s.name);
        EXPECT_EQ(type, 4);
        EXPECT_EQ(valid, atoi(s.validState));
        const char* expected[] = {s.name, s.hname, s.subtype, ""};
        for (long kind = 0; kind < 4; ++kind) {
            cl::Bstr text;
            ASSERT_EQ(info->GetGPIAddInfoByIndex(i, kind, text.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_NE(text.Get(), nullptr) << "kind " << kind;
            EXPECT_EQ(e2e::Narrow(text.Get()), expected[kind]) << "kind " << kind;
        }
    }

    e2e::ExpectHostArgumentChecks(mgr.Get(), info.Get(), 3);
    EXPECT_FALSE(ProgramRuns()) << "enumeration starts nothing";
}

TEST_F(WSManager, SharedBufferTakesTheRecords) {
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(shm));
    struct Size {
        long bytes;
        HRESULT expected;
    } sizes[] = {{47, E_INVALIDARG}, {64, E_INVALIDARG}, {-16, E_INVALIDARG}, {0, E_INVALIDARG},
                 {48, S_OK},         {55, S_OK},         {63, S_OK}};
    // A buffer of its own per call: an accepted call copies from the place the one before chose.
    alignas(8) BYTE bufs[7][80];
    for (size_t k = 0; k < 7; ++k) {
        const Size s = sizes[k];
        BYTE* buf = bufs[k];
        memset(buf, 0xAB, 80);
        EXPECT_EQ(shm->SetSharedMemory(buf, s.bytes), s.expected) << s.bytes;
        if (s.expected == S_OK) {
            // Three zeroed records moved in; the spare bytes after them untouched.
            for (int i = 0; i < 48; ++i) ASSERT_EQ(buf[i], 0) << s.bytes << " byte " << i;
            for (int i = 48; i < 80; ++i) ASSERT_EQ(buf[i], 0xAB) << s.bytes << " byte " << i;
        } else {
            for (int i = 0; i < 80; ++i) ASSERT_EQ(buf[i], 0xAB) << s.bytes << " byte " << i;
        }
    }
    EXPECT_EQ(shm->SetSharedMemory(nullptr, 48), E_INVALIDARG);
}

// The main path: the hand-out starts the station program and the worker; values follow the
// file into the records, GetValue and the change events.
TEST_F(WSManager, ValuesFollowTheDataFile) {
    WriteData(Currdat("21.5", "3.0", "0.0"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    alignas(8) GPIValueRecord rec[3] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 3));

    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    double v;
    EXPECT_EQ(ValueOf(gpis[0], v), E_PENDING);
    EXPECT_EQ(v, 0.0);

    // The program runs on the manager's own desktop.
    ASSERT_TRUE(WaitUntil([&] { return ProgramRuns(); }, 10000));
    EXPECT_EQ(e2e::ReadStatus(StatusFile())[L"desktop"], L"WSDesktop");
    EXPECT_EQ(e2e::ProcessesNamed(m_exe).size(), 1u);

    // The first sighting of the file only takes its time.
    LetFirstPollPass();
    for (auto& g : gpis) EXPECT_EQ(ValueOf(g, v), E_PENDING);
    EXPECT_EQ(rec[0].dwChangeCounter, 0u);

    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, L"OutTemp_EVENT");
    ASSERT_NE(ev, nullptr);
    std::atomic<DWORD> woke{WAIT_TIMEOUT};
    std::thread waiter([&] { woke = WaitForSingleObject(ev, 12000); });
    Sleep(100);
    ASSERT_TRUE(WriteDataUntil(Currdat("21.5", "3.0", "0.0"),
                               [&] { return ValueOf(gpis[2], v) == S_OK; }));
    waiter.join();
    EXPECT_EQ(woke.load(), WAIT_OBJECT_0) << "the change event was pulsed";
    EXPECT_EQ(ValueOf(gpis[0], v), S_OK);
    EXPECT_EQ(v, 21.5);
    EXPECT_EQ(rec[0].dValue, 21.5);
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);
    EXPECT_EQ(ValueOf(gpis[1], v), S_OK);
    EXPECT_EQ(v, 7.0) << "2 x 3 + 1";
    EXPECT_EQ(rec[1].dValue, 7.0);
    EXPECT_EQ(rec[1].dwChangeCounter, 1u);
    // A first value of 0.0 is no change: valid, counter 0.
    EXPECT_EQ(ValueOf(gpis[2], v), S_OK);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(rec[2].dwChangeCounter, 0u);

    // Only what changed is published; a missing key leaves that GPI pending alone.
    WriteData(Currdat("21.5", "4", nullptr));
    ASSERT_TRUE(WaitUntil([&] { return rec[1].dwChangeCounter == 2; }, 3000));
    EXPECT_EQ(rec[1].dValue, 9.0);
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);
    ASSERT_TRUE(WaitUntil([&] { return ValueOf(gpis[2], v) == E_PENDING; }, 3000));
    EXPECT_EQ(rec[2].dwChangeCounter, 0u);
    EXPECT_EQ(ValueOf(gpis[0], v), S_OK);

    // A value exactly NO_VALUE, or one without a digit, counts as missing.
    WriteData(Currdat("-1000000001.0", "---", "12.5"));
    ASSERT_TRUE(WaitUntil([&] { return rec[2].dwChangeCounter == 1; }, 3000));
    EXPECT_EQ(rec[2].dValue, 12.5);
    EXPECT_EQ(ValueOf(gpis[0], v), E_PENDING);
    EXPECT_EQ(v, 21.5) << "the last value is kept";
    EXPECT_EQ(rec[0].dwChangeCounter, 0u);
    EXPECT_EQ(ValueOf(gpis[1], v), E_PENDING);
    CloseHandle(ev);
}

TEST_F(WSManager, MissingDataFileMakesEveryGPIPending) {
    WriteData(Currdat("10", "20", "30"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    LetFirstPollPass();
    double v;
    ASSERT_TRUE(WriteDataUntil(Currdat("11", "21", "31"),
                               [&] { return ValueOf(gpis[2], v) == S_OK && v == 31.0; }));

    ASSERT_TRUE(DeleteFileW(DataFile().c_str()));
    ASSERT_TRUE(WaitUntil([&] { return ValueOf(gpis[0], v) == E_PENDING; }, 3000));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ValueOf(gpis[i], v), E_PENDING);
        EXPECT_EQ(v, std::vector<double>({11.0, 43.0, 31.0})[i]) << "values kept";
    }

    // Back with the time it had: not read.
    WriteData(Currdat("99", "99", "99"), true);
    Sleep(2500);
    EXPECT_EQ(ValueOf(gpis[0], v), E_PENDING);
    EXPECT_EQ(v, 11.0);

    // Rewritten with new readings: published again.
    WriteData(Currdat("12", "21", "31"));
    ASSERT_TRUE(WaitUntil([&] { return ValueOf(gpis[0], v) == S_OK && v == 12.0; }, 4000));
    EXPECT_EQ(ValueOf(gpis[1], v), S_OK);
    EXPECT_EQ(v, 43.0);
}

TEST_F(WSManager, LastReleaseStopsTheWorkerAndAHandOutRestartsIt) {
    WriteData(Currdat("1", "1", "1"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    alignas(8) GPIValueRecord rec[3] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 3));
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    // The same GPI handed out twice counts once.
    ComPtr<IUnknown> again;
    ASSERT_EQ(mgr->CreateGPIByIndex(0, again.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(again.Get(), gpis[0].unk.Get());
    LetFirstPollPass();
    ASSERT_TRUE(WriteDataUntil(Currdat("5", "5", "5"), [&] { return rec[2].dwChangeCounter == 1; }));

    // Keep one interface pointer of GPI 0 besides the manager, release everything else.
    ComPtr<IQVSensorGPI> kept = gpis[0].sensor;
    gpis.clear();
    double v;
    EXPECT_EQ(kept->GetValue(&v), S_OK) << "GPI 0 is still held";
    again.Reset();
    kept.Reset();
    EXPECT_TRUE(ProgramRuns()) << "the program keeps running while the manager lives";
    for (auto& r : rec) EXPECT_EQ(r.dwChangeCounter, 0u);
    EXPECT_EQ(rec[0].dValue, 5.0);

    // Stopped: a change of the file is not read.
    WriteData(Currdat("6", "6", "6"));
    Sleep(2500);
    EXPECT_EQ(rec[0].dValue, 5.0);
    EXPECT_EQ(rec[0].dwChangeCounter, 0u);

    // Taken again: the file changed meanwhile, so the first poll publishes.
    HandOutAll(mgr.Get(), gpis, 1);
    ASSERT_TRUE(WaitUntil([&] { return rec[0].dValue == 6.0; }, 4000));
    EXPECT_EQ(ValueOf(gpis[0], v), S_OK);
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);
    EXPECT_EQ(e2e::ProcessesNamed(m_exe).size(), 1u) << "no second program";
}

TEST_F(WSManager, ReleaseEndsTheProgramItStarted) {
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis, 2);
    ASSERT_TRUE(WaitUntil([&] { return ProgramRuns(); }, 10000));
    // The host lets go of the manager first and its GPIs last.
    mgr.Reset();
    EXPECT_TRUE(ProgramRuns());
    gpis.clear();
    EXPECT_TRUE(WaitUntil([&] { return !ProgramRuns(); }, 10000));
}

TEST_F(WSManager, ReleaseLeavesAProgramItFoundRunning) {
    HANDLE process = e2e::StartProgram(Program(), m_dir);
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitUntil([&] { return ProgramRuns(); }, 10000));
    {
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
        std::vector<Gpi> gpis;
        HandOutAll(mgr.Get(), gpis, 1);
        EXPECT_EQ(e2e::ProcessesNamed(m_exe).size(), 1u) << "no second program";
    }
    Sleep(500);
    EXPECT_EQ(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT)) << "still running";
    TerminateProcess(process, 0);
    CloseHandle(process);
}

// A program path without a folder: the data file is "currdat.lst" in the host's current folder.
TEST_F(WSManager, ProgramPathWithoutFolderReadsTheCurrentFolder) {
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(m_dir.c_str()));
    e2e::SetString(HKEY_LOCAL_MACHINE, SettingsKey(), L"ProgramPath", m_exe);
    // Already running, so the manager starts nothing and only reads.
    HANDLE process = e2e::StartProgram(Program(), m_dir);
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitUntil([&] { return ProgramRuns(); }, 10000));
    {
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
        std::vector<Gpi> gpis;
        HandOutAll(mgr.Get(), gpis, 1);
        double v;
        EXPECT_TRUE(WriteDataUntil(Currdat("-7.25", "1", "1"),
                                   [&] { return ValueOf(gpis[0], v) == S_OK && v == -7.25; }));
    }
    SetCurrentDirectoryW(saved);
    TerminateProcess(process, 0);
    CloseHandle(process);
}

// A station program rewrites currdat.lst every few seconds, so a poll may find it cut in
// mid-value, where no closing quote is left to strip: no reading until the next whole file.
TEST_F(WSManager, ValueCutInMidWriteIsPendingUntilTheNextWholeFile) {
    WriteData(Currdat("21.5", "3.0", "1.0"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[3] = {};
    std::vector<Gpi> gpis;
    ASSERT_NO_FATAL_FAILURE(Serve(mgr, rec, gpis));
    const struct {
        const char* what;
        const char* cutAfter;
        size_t gpi;        // the GPI whose value was cut
        double kept, next;  // its value before the cut, and in the next whole file
    } cases[] = {
        {"after a digit", "deg_C=\"2", 0, 21.5, 22.5},
        {"after the decimal point", "hpa=\"3.", 1, 7.0, 8.0},  // 2 x raw + 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double v;
        ASSERT_TRUE(WriteDataUntil(Currdat("21.5", "3.0", "1.0"), [&] {
            return ValueOf(gpis[0], v) == S_OK && v == 21.5 && ValueOf(gpis[1], v) == S_OK &&
                   v == 7.0 && ValueOf(gpis[2], v) == S_OK && v == 1.0;
        }));
        const std::string whole = Currdat("22.5", "3.5", "1.0");
        WriteData(whole.substr(0, whole.find(c.cutAfter) + strlen(c.cutAfter)));
        ASSERT_TRUE(WaitUntil([&] { return ValueOf(gpis[c.gpi], v) == E_PENDING; }, 4000));
        EXPECT_EQ(v, c.kept) << "the last value is kept";
        EXPECT_EQ(rec[c.gpi].dwChangeCounter, 0u);
        if (c.gpi == 1) {
            EXPECT_EQ(ValueOf(gpis[0], v), S_OK) << "the whole value before the cut is read";
            EXPECT_EQ(v, 22.5);
        }

        WriteData(whole);
        ASSERT_TRUE(WaitUntil([&] { return ValueOf(gpis[c.gpi], v) == S_OK; }, 4000));
        EXPECT_EQ(v, c.next);
        EXPECT_EQ(rec[c.gpi].dwChangeCounter, 1u);
        EXPECT_EQ(rec[c.gpi].dValue, c.next);
    }
}

// One value of 4 MiB while the station program keeps rewriting the file (so that every read
// parses it anew): each GPI's read stays one bounded read, the other GPIs are published, and the
// host's release waits for one value read at most, not for the rest of a long update.
TEST_F(WSManager, LongValueHoldsNeitherTheReleaseNorTheOtherValues) {
    constexpr int kRains = 300;
    std::vector<std::string> names;
    names.reserve(kRains);
    std::vector<SensorDef> defs = {
        {"Pressure", "Air pressure", "pressure", "pressure_relative", "hpa", "0", "1e9", "1", "0", "1"},
        {"OutTemp", "Outdoor temperature", "temperature", "outdoor_temperature", "deg_C", "-40",
         "60", "1", "0", "1"},
    };
    for (int i = 0; i < kRains; ++i) {
        names.push_back("Rain" + std::to_string(i));
        defs.push_back({names.back().c_str(), "Rain", "rain", "rain_total", "mm", "0", "1000", "1",
                        "0", "1"});
    }
    WriteConfig(e2e::ConfigXml(defs));
    const std::string longValue = "21.5" + std::string(4 << 20, '0');
    auto file = [&](int hpa) { return Currdat(longValue.c_str(), std::to_string(hpa).c_str(), "2.5"); };

    WriteData(file(1000));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis, long(defs.size()));
    LetFirstPollPass();
    double v;
    ASSERT_TRUE(WriteDataUntil(file(1001), [&] { return ValueOf(gpis.back(), v) == S_OK && v == 2.5; },
                               30000));
    EXPECT_EQ(ValueOf(gpis[0], v), S_OK);
    EXPECT_EQ(v, 1001.0);
    EXPECT_EQ(ValueOf(gpis[1], v), S_OK);
    EXPECT_EQ(v, 21.5) << "its first 64 characters";

    // Rewritten every 300 ms with a new pressure, which GPI 0, the first of every update, reads.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int hpa = 2000; !stop.load(); ++hpa) {
            e2e::WriteFileBytes(DataFile(), file(hpa));
            Sleep(300);
        }
    });
    // One update of 302 values of 4 MiB takes seconds, more on a busy machine.
    const bool updating = WaitUntil([&] { return ValueOf(gpis[0], v) == S_OK && v >= 2000.0; }, 30000);
    const ULONGLONG start = GetTickCount64();
    gpis.clear();
    const ULONGLONG took = GetTickCount64() - start;
    stop = true;
    writer.join();
    ASSERT_TRUE(updating) << "an update began";
    EXPECT_LT(took, 3000u) << "the release waited for the update";
}

// A hand-out may come in between a GPI's last release counting it out and that release's call
// of allGPIsReleased: the call then finds a GPI in use again and must leave the worker running.
TEST_F(WSManager, AllGPIsReleasedWhileAGPIIsInUseLeavesTheWorkerRunning) {
    WriteData(Currdat("1", "1", "1"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[3] = {};
    std::vector<Gpi> gpis;
    ASSERT_NO_FATAL_FAILURE(Serve(mgr, rec, gpis, 1));
    ASSERT_TRUE(WriteDataUntil(Currdat("5", "1", "1"), [&] { return rec[0].dValue == 5.0; }));

    ComPtr<IQVGPIWSMgr> own;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(own));
    EXPECT_EQ(own->allGPIsReleased(), S_OK);
    double v;
    EXPECT_EQ(ValueOf(gpis[0], v), S_OK) << "still served";
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);
    WriteData(Currdat("6", "1", "1"));
    EXPECT_TRUE(WaitUntil([&] { return rec[0].dValue == 6.0; }, 4000)) << "the worker still polls";
    EXPECT_EQ(ValueOf(gpis[0], v), S_OK);
}

// Process creation takes a program path with a trailing blank, or with a '/' before the file
// name, which the test by file name never finds running: every hand-out must still keep the copy
// the manager started, and never end it, until the manager itself goes.
TEST_F(WSManager, HandOutsKeepTheCopyTheyStartedWhateverItsPathLooksLike) {
    const struct {
        const char* what;
        std::wstring path;
    } cases[] = {
        {"trailing blank", Program() + L" "},
        {"slash before the file name", m_dir + L"/" + m_exe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::SetString(HKEY_LOCAL_MACHINE, SettingsKey(), L"ProgramPath", c.path);
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
        std::vector<Gpi> gpis;
        HandOutAll(mgr.Get(), gpis, 1);
        const std::vector<DWORD> started = e2e::ProcessesNamed(m_exe);
        ASSERT_EQ(started.size(), 1u) << "the hand-out started the program";
        HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, started[0]);
        ASSERT_TRUE(first);

        HandOutAll(mgr.Get(), gpis, 3);
        gpis.clear();
        HandOutAll(mgr.Get(), gpis, 2);
        EXPECT_EQ(WaitForSingleObject(first, 0), DWORD(WAIT_TIMEOUT)) << "the first copy runs on";
        EXPECT_EQ(e2e::ProcessesNamed(m_exe), started) << "and no other was started";

        gpis.clear();
        mgr.Reset();
        EXPECT_EQ(WaitForSingleObject(first, 10000), DWORD(WAIT_OBJECT_0))
            << "the manager's end ends the program it started";
        CloseHandle(first);
    }
}

TEST_F(WSManager, TwoHostThreadsHandOutAndReleaseAtOnce) {
    WriteData(Currdat("1", "1", "1"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    alignas(8) GPIValueRecord rec[3] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 3));
    {
        // Let the worker take the file's time once.
        std::vector<Gpi> first;
        HandOutAll(mgr.Get(), first, 1);
        LetFirstPollPass();
    }

    std::atomic<int> failures{0};
    auto hammer = [&](long index) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 0; i < 150; ++i) {
            IUnknown* gpi = nullptr;
            if (FAILED(mgr->CreateGPIByIndex(index, &gpi)) || !gpi) {
                ++failures;
                continue;
            }
            if (i % 3 == 0) Sleep(1);
            gpi->Release();
        }
        CoUninitialize();
    };
    std::thread a(hammer, 0), b(hammer, 1), c(hammer, 1);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);

    // All back: the worker has stopped.
    double v;
    WriteData(Currdat("2", "2", "2"));
    Sleep(2500);
    EXPECT_EQ(rec[0].dValue, 0.0);

    // And serves again when a GPI goes out.
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    ASSERT_TRUE(WriteDataUntil(Currdat("2", "2", "2"), [&] { return rec[2].dValue == 2.0; }));
    EXPECT_EQ(ValueOf(gpis[1], v), S_OK);
    EXPECT_EQ(v, 5.0);
    EXPECT_EQ(e2e::ProcessesNamed(m_exe).size(), 1u);
}

}  // namespace
