// The WMR200 manager driven as the host drives it: a data folder of day files built by the test
// (several per group, with write times of their own), every sensor id of the day-file table and
// its column, the unit conversions, the presence group, malformed day files, the trace of its
// hand-out, and the manager as part of an aggregate. What it shares with the other managers is
// tested with them (station_managers_test.cpp).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/module.h"
#include "debug_capture.h"
#include "station_manager_fixture.h"

namespace {

using cl::ComPtr;
using e2e::Gpi;
using e2e::SensorDef;
using e2e::WaitUntil;

// Pressure and rain as the manager publishes them: hPa x 100 / 133.322, inches x 25.4.
constexpr double kMmHgOf1013_25 = 760.0021001785152;
constexpr double kMmHgOf1000 = 750.0637554192106;
constexpr double kMmOf0_5In = 12.7;

// 2024-03-01 10:00 UTC plus `seconds`.
FILETIME At(int seconds) {
    SYSTEMTIME st{2024, 3, 5, 1, 10, 0, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
    u.QuadPart += uint64_t(seconds) * 10000000ull;
    return FILETIME{u.LowPart, u.HighPart};
}

// Sets the last-write time of a file or a folder.
void Stamp(const std::wstring& path, int seconds) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << e2e::Narrow(path);
    const FILETIME t = At(seconds);
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

// A day file as the station program writes it: one record, then an empty line.
std::string Record(const std::string& fields) { return fields + "\r\n\r\n"; }

SensorDef Sensor(const char* name, const char* section, const char* scale = nullptr,
                 const char* offset = nullptr) {
    return {name, "reading", "test", section, nullptr, "-100000", "100000", scale, offset, "1"};
}

// What one GPI reads: state and value.
struct Reading {
    HRESULT state;
    double value;
    const char* why;
};

bool Reads(const Gpi& g, HRESULT state, double value) {
    double v;
    return g.Value(v) == state && v == value;
}

// Waits until every GPI reads as expected; on a time-out reports each that does not.
void ExpectReadings(const std::vector<Gpi>& gpis, const std::vector<Reading>& want,
                    DWORD ms = 5000) {
    ASSERT_EQ(gpis.size(), want.size());
    auto all = [&] {
        for (size_t i = 0; i < gpis.size(); ++i)
            if (!Reads(gpis[i], want[i].state, want[i].value)) return false;
        return true;
    };
    if (WaitUntil(all, ms)) return;
    for (size_t i = 0; i < gpis.size(); ++i) {
        double v;
        HRESULT hr = gpis[i].Value(v);
        EXPECT_TRUE(hr == want[i].state && v == want[i].value)
            << want[i].why << ": state 0x" << std::hex << hr << std::dec << ", value " << v;
    }
}

class Wmr200 : public e2e::StationManagerTest {
protected:
    void SetUp() override {
        // The data folder WMR with the program's four subfolders.
        Configure({L"OregonScientificWOS", CLSID_QVGPIWMRNativeMgr, L"WMR", L"OutputFolderPath",
                   L"NbxWmr", {Sensor("W2_In6", "6")}});
        StationManagerTest::SetUp();
        for (const wchar_t* sub : {L"", L"\\TH", L"\\WIND", L"\\BARO", L"\\RAIN"})
            ASSERT_TRUE(CreateDirectoryW((DataFile() + sub).c_str(), nullptr));
    }

    std::wstring Day(const wchar_t* group, const wchar_t* name) const {
        return DataFile() + L"\\" + group + L"\\" + name;
    }
    // Writes a day file with the last-write time At(seconds).
    void WriteDay(const wchar_t* group, const wchar_t* name, const std::string& bytes,
                  int seconds) {
        const std::wstring path = Day(group, name);
        ASSERT_TRUE(e2e::WriteFileBytes(path, bytes));
        Stamp(path, seconds);
    }
    // The presence file: a day file of sensor id 6's group (TH\sensor0-*day.csv).
    void WritePresence(const std::string& fields = "0,1,0,21.5,40", int seconds = 1) {
        WriteDay(L"TH", L"sensor0-0301day.csv", Record(fields), seconds);
    }
    void UseSensors(std::vector<SensorDef> sensors) {
        m_setup.sensors = std::move(sensors);
        WriteConfig(e2e::ConfigXml(m_setup.sensors));
    }
};

// ---- reading the day files -------------------------------------------------------------------

TEST_F(Wmr200, EverySensorIdReadsItsColumnOfTheNewestFileOfItsGroup) {
    UseSensors({
        Sensor("W2_Temp7", "7"),      Sensor("W2_Hum5", "5"),
        Sensor("W2_Dew22", "22"),     Sensor("W2_In6", "6"),
        Sensor("W2_InHum4", "4"),     Sensor("W2_Speed1", "1"),
        Sensor("W2_Gust2", "2"),      Sensor("W2_Dir3", "3"),
        Sensor("W2_Baro8", "8"),      Sensor("W2_Baro8b", " 8", "2", "1"),
        Sensor("W2_Rain9", "9"),      Sensor("W2_Temp7b", "7", "2", "1"),
        Sensor("W2_NoDigit", "x"),    Sensor("W2_Id23", "23"),
        Sensor("W2_IdMinus1", "-1"),
    });
    // TH: the outdoor sensor's newest file; a later .txt and a later file without "day" do not
    // match its mask.
    WriteDay(L"TH", L"sensor1-0229day.csv", Record("0,1,1,11.5,12.5,5,6,13.5"), 1);
    WriteDay(L"TH", L"sensor1-0301day.csv", Record("0,1,1,7.5,55,5,6,3.25"), 5);
    WriteDay(L"TH", L"sensor1-0302day.txt", Record("0,1,1,99,99,99,99,99"), 9);
    WriteDay(L"TH", L"sensor1-0302.csv", Record("0,1,1,99,99,99,99,99"), 9);
    WritePresence("0,1,0,21.5,40", 3);
    // WIND: two files with the same time, the one enumerated first wins.
    WriteDay(L"WIND", L"a-day.csv", Record("0,1,3.5,NE,6.5"), 4);
    WriteDay(L"WIND", L"b-day.csv", Record("0,1,4.5,SW,7.5"), 4);
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((DataFile() + L"\\WIND\\*day.csv").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    const bool aFirst = std::wstring(fd.cFileName) == L"a-day.csv";
    WriteDay(L"BARO", L"0229day.csv", Record("0,1,1000"), 1);
    WriteDay(L"BARO", L"0301day.csv", Record("0,1,1013.25"), 2);
    // RAIN: a folder whose name matches the mask is newer than the file: it is taken, and
    // cannot be read.
    WriteDay(L"RAIN", L"0301day.csv", Record("0,1,0,0.5"), 2);
    const std::wstring rainFolder = Day(L"RAIN", L"0302day.csv");
    ASSERT_TRUE(CreateDirectoryW(rainFolder.c_str(), nullptr));
    Stamp(rainFolder, 9);

    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[15] = {};
    std::vector<Gpi> gpis;
    ASSERT_NO_FATAL_FAILURE(CreateAndServe(mgr, rec, gpis));
    std::vector<Reading> want = {
        {S_OK, 7.5, "7: TH sensor1 column 3"},
        {S_OK, 55.0, "5: TH sensor1 column 4"},
        {S_OK, 3.25, "22: TH sensor1 column 7"},
        {S_OK, 21.5, "6: TH sensor0 column 3"},
        {S_OK, 40.0, "4: TH sensor0 column 4"},
        {S_OK, aFirst ? 3.5 : 4.5, "1: WIND column 2, the first of equal times"},
        {S_OK, aFirst ? 6.5 : 7.5, "2: WIND column 4"},
        {S_OK, aFirst ? 45.0 : 225.0, "3: WIND column 3, a compass point"},
        {S_OK, kMmHgOf1013_25, "8: BARO column 2 in mmHg"},
        {S_OK, 2 * kMmHgOf1013_25 + 1, "' 8': the same, with its own scale and offset"},
        {E_PENDING, 0.0, "9: the newest match is a folder"},
        {S_OK, 2 * 7.5 + 1, "7 again, with its own scale and offset"},
        {E_FAIL, 0.0, "'x' names no sensor id"},
        {E_FAIL, 0.0, "23 is not in the table"},
        {E_FAIL, 0.0, "-1 is not in the table"},
    };
    ExpectReadings(gpis, want);
    for (size_t i : {10, 12, 13, 14}) EXPECT_EQ(rec[i].dwChangeCounter, 0u) << want[i].why;

    // The folder gone, RAIN's file is the newest: read at the next poll, in millimetres; a new
    // pressure in the newest BARO file.
    ASSERT_TRUE(RemoveDirectoryW(rainFolder.c_str()));
    WriteDay(L"BARO", L"0301day.csv", Record("0,1,1000"), 2);
    want[8] = {S_OK, kMmHgOf1000, "8: 1000 hPa in mmHg"};
    want[9] = {S_OK, 2 * kMmHgOf1000 + 1, "' 8': 1000 hPa, scaled"};
    want[10] = {S_OK, kMmOf0_5In, "9: RAIN column 3 in mm"};
    ExpectReadings(gpis, want);
}

TEST_F(Wmr200, NewestFileIsDecidedAnewAndReadOnEveryPoll) {
    UseSensors({Sensor("W2N_Baro8", "8")});
    WritePresence();
    WriteDay(L"BARO", L"a-day.csv", Record("0,1,1000"), 1);
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[1] = {};
    std::vector<Gpi> gpis;
    ASSERT_NO_FATAL_FAILURE(CreateAndServe(mgr, rec, gpis));
    ASSERT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, kMmHgOf1000); }, 4000));
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);

    // Nothing changed: read again, neither counted nor pulsed.
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, L"W2N_Baro8_EVENT");
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 2200), DWORD(WAIT_TIMEOUT));
    CloseHandle(ev);
    EXPECT_EQ(rec[0].dwChangeCounter, 1u);

    struct Step {
        const char* what;
        std::function<void()> act;
        double value;
    } steps[] = {
        {"a later file in the group",
         [&] { WriteDay(L"BARO", L"b-day.csv", Record("0,1,1013.25"), 2); }, kMmHgOf1013_25},
        {"the first file later again", [&] { Stamp(Day(L"BARO", L"a-day.csv"), 3); },
         kMmHgOf1000},
        {"new contents with the same time",
         [&] { WriteDay(L"BARO", L"a-day.csv", Record("0,1,1013.25"), 3); }, kMmHgOf1013_25},
    };
    uint32_t counter = 1;
    for (const Step& s : steps) {
        s.act();
        EXPECT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, s.value); }, 4000)) << s.what;
        EXPECT_EQ(rec[0].dwChangeCounter, ++counter) << s.what;
    }
}

// Without a sensor0- day file no value is read, however current the other groups are.
TEST_F(Wmr200, PresenceGroupMissingThenBack) {
    UseSensors({Sensor("W2P_In6", "6"), Sensor("W2P_Baro8", "8")});
    WritePresence("0,1,0,21.5,40", 1);
    WriteDay(L"BARO", L"0301day.csv", Record("0,1,1000"), 1);
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[2] = {};
    std::vector<Gpi> gpis;
    ASSERT_NO_FATAL_FAILURE(CreateAndServe(mgr, rec, gpis));
    ExpectReadings(gpis, {{S_OK, 21.5, "6"}, {S_OK, kMmHgOf1000, "8"}});

    // A sensor1- file does not count.
    WriteDay(L"TH", L"sensor1-0301day.csv", Record("0,1,1,7.5,55,5,6,3.25"), 2);
    ASSERT_TRUE(DeleteFileW(Day(L"TH", L"sensor0-0301day.csv").c_str()));
    ExpectReadings(gpis, {{E_PENDING, 21.5, "6, value kept"}, {E_PENDING, kMmHgOf1000, "8, kept"}});
    EXPECT_EQ(rec[0].dwChangeCounter, 0u);
    EXPECT_EQ(rec[1].dwChangeCounter, 0u);
    WriteDay(L"BARO", L"0301day.csv", Record("0,1,1013.25"), 2);
    Sleep(1600);
    EXPECT_TRUE(Reads(gpis[0], E_PENDING, 21.5));
    EXPECT_TRUE(Reads(gpis[1], E_PENDING, kMmHgOf1000)) << "nothing read while it is missing";

    WritePresence("0,1,0,22.5,40", 3);
    ExpectReadings(gpis, {{S_OK, 22.5, "6, back"}, {S_OK, kMmHgOf1013_25, "8, back"}});
}

// A day file the rule cannot read, or none in the group: that GPI alone pending, counter 0, its
// last value kept (never a converted default).
TEST_F(Wmr200, MalformedDayFileOrNoneInTheGroup) {
    UseSensors({Sensor("W2M_In6", "6"), Sensor("W2M_Baro8", "8")});
    WritePresence();
    ComPtr<IQVGPIMgrInPlugin> mgr;
    alignas(8) GPIValueRecord rec[2] = {};
    std::vector<Gpi> gpis;
    ASSERT_NO_FATAL_FAILURE(CreateAndServe(mgr, rec, gpis));

    struct Case {
        const char* what;
        const char* bytes;  // null: no file in the group
        HRESULT state;
        double value;
    } cases[] = {
        {"a good file", "0,1,1000\r\n\r\n", S_OK, kMmHgOf1000},
        {"one line break", "0,1,1013.25\r\n", E_PENDING, kMmHgOf1000},
        {"the empty line first", "\r\n0,1,1013.25\r\n", S_OK, kMmHgOf1013_25},
        {"three line breaks", "0,1,1000\r\n\r\n\r\n", E_PENDING, kMmHgOf1013_25},
        {"a good file again", "0,1,1000\r\n\r\n", S_OK, kMmHgOf1000},
        {"fewer fields than the column", "0,1\r\n\r\n", E_PENDING, kMmHgOf1000},
        {"and again", "0,1,1013.25\r\n\r\n", S_OK, kMmHgOf1013_25},
        {"no file in the group", nullptr, E_PENDING, kMmHgOf1013_25},
    };
    for (const Case& c : cases) {
        if (c.bytes) {
            WriteDay(L"BARO", L"0301day.csv", c.bytes, 1);
        } else {
            ASSERT_TRUE(DeleteFileW(Day(L"BARO", L"0301day.csv").c_str()));
        }
        EXPECT_TRUE(WaitUntil([&] { return Reads(gpis[1], c.state, c.value); }, 4000)) << c.what;
        if (c.state != S_OK) {
            EXPECT_EQ(rec[1].dwChangeCounter, 0u) << c.what;
        }
        EXPECT_TRUE(Reads(gpis[0], S_OK, 21.5)) << c.what << ": the other GPI is read";
    }
}

// No data folder: nothing is looked for, neither in the current drive's root nor in the
// current folder, though both hold day files here.
TEST_F(Wmr200, NoDataFolderLooksNowhere) {
    UseSensors({Sensor("W2E_In6", "6"), Sensor("W2E_Baro8", "8")});
    const std::wstring root = L"C:\\";  // this prefix's own drive
    std::vector<std::wstring> made;
    for (const wchar_t* sub : {L"TH", L"BARO"}) {
        made.push_back(root + sub);
        CreateDirectoryW(made.back().c_str(), nullptr);
    }
    ASSERT_TRUE(e2e::WriteFileBytes(root + L"TH\\sensor0-0301day.csv", Record("0,1,0,21.5,40")));
    ASSERT_TRUE(e2e::WriteFileBytes(root + L"BARO\\0301day.csv", Record("0,1,1000")));
    wchar_t cwd[MAX_PATH];
    ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH, cwd));
    ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));

    // Two managers: the folder setting empty, and missing.
    std::vector<ComPtr<IQVGPIMgrInPlugin>> mgrs(2);
    e2e::SetString(HKEY_LOCAL_MACHINE, SettingsKey(), L"OutputFolderPath", L"");
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgrs[0]));
    WriteSettings();
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), L"OutputFolderPath");
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgrs[1]));
    std::vector<Gpi> gpis[2];
    for (int i = 0; i < 2; ++i) HandOutAll(mgrs[i].Get(), gpis[i]);
    Sleep(2200);
    for (auto& g : gpis)
        for (const Gpi& one : g) EXPECT_TRUE(Reads(one, E_PENDING, 0.0));

    SetCurrentDirectoryW(cwd);
    DeleteFileW((root + L"TH\\sensor0-0301day.csv").c_str());
    DeleteFileW((root + L"BARO\\0301day.csv").c_str());
    for (const std::wstring& d : made) RemoveDirectoryW(d.c_str());
}

// The station-program stand-in writing its day files: what the demo shows.
TEST_F(Wmr200, ReadsTheStandInsDayFiles) {
    UseSensors({Sensor("W2S_Temp7", "7"), Sensor("W2S_In6", "6"), Sensor("W2S_Dir3", "3"),
                Sensor("W2S_Baro8", "8"), Sensor("W2S_Rain9", "9")});
    const std::wstring ini = m_dir + L"\\" + m_exe.substr(0, m_exe.size() - 4) + L".ini";
    ASSERT_TRUE(e2e::WriteFileBytes(ini, "[Station]\r\nOutput=" + e2e::Narrow(DataFile()) +
                                             "\r\nFormat=dayfiles\r\nIntervalMs=300\r\n"));
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    struct Range {
        double low, high;
    } ranges[] = {{3.0, 13.0}, {20.0, 22.0}, {0.0, 337.5}, {755.0, 765.0}, {90.0, 200.0}};
    auto inRange = [&] {
        for (size_t i = 0; i < gpis.size(); ++i) {
            double v;
            if (gpis[i].Value(v) != S_OK || v < ranges[i].low || v > ranges[i].high) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(inRange, 8000));
}

// ---- the hand-out's trace ----------------------------------------------------------------------

const wchar_t kPrefix[] = L"__________погода погода погода---------- ";
const wchar_t kLabel[] = L"STDMETHODIMP CQVGPIWMRNativeMgr::CreateGPIByIndex";

std::string Line(const std::wstring& message) {
    return e2e::Ansi(std::wstring(kPrefix) + kLabel + L" " + message);
}
const std::string& Entry() {
    static const std::string s = Line(L"в начале программы");
    return s;
}
std::string Parameters(int started, const std::wstring& program, const std::wstring& process,
                       const std::wstring& desktop) {
    return Line(L"парамеиры для StartExeFile: m_bMyExeIsStarted = " + std::to_wstring(started) +
                L", m_progFileName = \"" + program + L"\", hProcess = " + process +
                L", hDesktop = " + desktop + L", m_pImproveUI = 1");
}
bool BeginsWith(const std::string& s, const std::string& head) {
    return s.compare(0, head.size(), head) == 0;
}
// The lines of this manager's label, in order.
std::vector<std::string> Ours(const std::vector<std::string>& lines) {
    std::vector<std::string> ours;
    const std::string head = e2e::Ansi(std::wstring(kPrefix) + kLabel);
    for (const std::string& l : lines)
        if (BeginsWith(l, head)) ours.push_back(l);
    return ours;
}
// The number after "name = " in a line.
long long NumberAfter(const std::string& line, const char* name) {
    size_t at = line.find(std::string(name) + " = ");
    return at == std::string::npos ? 0 : atoll(line.c_str() + at + strlen(name) + 3);
}

TEST_F(Wmr200, HandOutTraceLines) {
    UseSensors({Sensor("W2T_In6", "6"), Sensor("W2T_Baro8", "8")});
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    e2e::DebugCapture capture;
    ASSERT_TRUE(capture.Ok());
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(mgr->CreateGPIByIndex(2, &none), E_INVALIDARG);
    EXPECT_EQ(mgr->CreateGPIByIndex(0, nullptr), E_POINTER);
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(mgr->CreateGPIByIndex(0, first.ReleaseAndGetAddressOf()), S_OK);
    const DWORD pid = DWORD(_wtoi(e2e::ReadStatus(StatusFile())[L"pid"].c_str()));
    ASSERT_EQ(mgr->CreateGPIByIndex(1, second.ReleaseAndGetAddressOf()), S_OK);
    const std::vector<std::string> lines = capture.Stop();
    const std::vector<std::string> ours = Ours(lines);

    // The second start's parameters name the program this manager started and its desktop.
    ASSERT_EQ(ours.size(), 8u);
    const long long process = NumberAfter(ours[7], "hProcess");
    const long long desktop = NumberAfter(ours[7], "hDesktop");
    EXPECT_EQ(GetProcessId(reinterpret_cast<HANDLE>(intptr_t(process))), pid);
    wchar_t name[64] = L"";
    DWORD needed = 0;
    EXPECT_TRUE(GetUserObjectInformationW(reinterpret_cast<HANDLE>(intptr_t(desktop)), UOI_NAME,
                                          name, sizeof name, &needed));
    EXPECT_STREQ(name, L"WMRNativeDesktop");

    const std::string probed = Line(L"AtemptCreateWhileZerroOrNotOk -Ok");
    EXPECT_EQ(ours, (std::vector<std::string>{
                        Entry(),  // index out of range: nothing more
                        Entry(),  // no out pointer: nothing more
                        Entry(), probed, Parameters(0, Program(), L"0", L"0"),
                        Entry(), probed,
                        Parameters(1, Program(), std::to_wstring(int32_t(process)),
                                   std::to_wstring(int32_t(desktop))),
                    }));
    // The parameters come right before the start; nothing of ours follows a start that worked.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (BeginsWith(lines[i], Line(L"парамеиры"))) {
            EXPECT_TRUE(BeginsWith(lines[i + 1], e2e::Ansi(std::wstring(kPrefix) +
                                                            L"HRESULT StartExeFile ")));
        }
    }
    EXPECT_NE(lines.back(), ours.back());
}

TEST_F(Wmr200, FailedHandOutTracesTheFailingStepLast) {
    struct Case {
        const char* what;
        bool creator;         // the object creator is registered
        const wchar_t* exe;   // the program: null is the stand-in
        std::vector<std::string> ours;
    };
    const std::wstring missing = m_dir + L"\\NoSuchStation.exe";
    const Case cases[] = {
        {"no launcher", false, nullptr,
         {Entry(), Line(L"AtemptCreateWhileZerroOrNotOk -FAILED!!!")}},
        {"the program cannot be started", true, missing.c_str(),
         {Entry(), Line(L"AtemptCreateWhileZerroOrNotOk -Ok"),
          Parameters(0, missing, L"0", L"0"), Line(L"StartExeFile -FAILED!!!")}},
    };
    for (const Case& c : cases) {
        e2e::SetString(HKEY_LOCAL_MACHINE, SettingsKey(), L"ProgramPath", c.exe ? c.exe : Program());
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
        if (!c.creator) {
            ASSERT_HRESULT_SUCCEEDED(e2e::UnregisterObjectCreator());
        }
        e2e::DebugCapture capture;
        ASSERT_TRUE(capture.Ok());
        IUnknown* gpi = reinterpret_cast<IUnknown*>(1);
        EXPECT_TRUE(FAILED(mgr->CreateGPIByIndex(0, &gpi))) << c.what;
        const std::vector<std::string> lines = capture.Stop();
        ASSERT_HRESULT_SUCCEEDED(e2e::RegisterObjectCreator());
        EXPECT_EQ(gpi, nullptr) << c.what;
        EXPECT_EQ(Ours(lines), c.ours) << c.what;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.ours.back()) << c.what << ": the failing step ends the trace";
    }
}

// ---- the aggregate -----------------------------------------------------------------------------

// {6C1B2A1E-3F4D-4B8A-9E1D-2A550B7C1142}: an interface only the outer object answers.
const IID IID_OuterOnly = {0x6c1b2a1e, 0x3f4d, 0x4b8a, {0x9e, 0x1d, 0x2a, 0x55, 0x0b, 0x7c, 0x11, 0x42}};

// An outer object as COM aggregation asks for: its own identity, the inner's interfaces by
// delegation, and the inner's non-delegating IUnknown released when it goes.
class Outer final : public IUnknown {
public:
    explicit Outer(std::vector<std::string>& log) : m_log(log) {}
    IUnknown* inner = nullptr;
    LONG Refs() const { return m_refs.load(); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_OuterOnly)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner) return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ULONG(++m_refs); }
    STDMETHOD_(ULONG, Release)() override {
        LONG n = --m_refs;
        if (n == 0) {
            m_refs = 1;  // the inner's end may call back
            Log("outer goes");
            if (IUnknown* i = inner) {
                inner = nullptr;
                i->Release();
            }
            Log("inner released");
            delete this;
        }
        return ULONG(n);
    }

private:
    void Log(const char* what) {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_log.push_back(what);
    }
    std::atomic<LONG> m_refs{1};
    std::vector<std::string>& m_log;
    std::mutex m_logLock;
};

TEST_F(Wmr200, AggregatedCreationThatFailsLeavesTheOuterAlone) {
    e2e::SetDword(HKEY_LOCAL_MACHINE, SettingsKey(), L"NeedForUse", 0);
    std::vector<std::string> log;
    Outer* outer = new Outer(log);
    EXPECT_EQ(CoCreateInstance(CLSID_QVGPIWMRNativeMgr, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer->inner)),
              E_ACCESSDENIED);
    EXPECT_EQ(outer->inner, nullptr);
    EXPECT_EQ(outer->Refs(), 1);
    outer->Release();
    EXPECT_EQ(e2e::CanUnloadNow(), S_OK);
}

TEST_F(Wmr200, AggregatedManagerServesThroughItsOuterAndGoesWithIt) {
    UseSensors({Sensor("W2A_In6", "6")});
    WritePresence("0,1,0,21.5,40");
    std::vector<std::string> log;
    Outer* outer = new Outer(log);
    ASSERT_EQ(CoCreateInstance(CLSID_QVGPIWMRNativeMgr, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer->inner)),
              S_OK);
    ASSERT_NE(outer->inner, nullptr);
    EXPECT_NE(outer->inner, static_cast<IUnknown*>(outer));
    EXPECT_EQ(outer->Refs(), 1) << "the inner holds no reference on its outer";

    // Identity: every interface of the manager answers the outer's IUnknown and the outer's
    // own interfaces; the inner IUnknown answers itself.
    ComPtr<IQVGPIMgrInPlugin> mgr;
    ASSERT_HRESULT_SUCCEEDED(
        outer->QueryInterface(__uuidof(IQVGPIMgrInPlugin), reinterpret_cast<void**>(mgr.ReleaseAndGetAddressOf())));
    ComPtr<IQVGPIWMRNativeMgr> own;
    ASSERT_HRESULT_SUCCEEDED(mgr.As(own));
    ComPtr<IMarshal> marshal;
    EXPECT_HRESULT_SUCCEEDED(mgr.As(marshal)) << "the free-threaded marshaler";
    for (IUnknown* p : {static_cast<IUnknown*>(mgr.Get()), static_cast<IUnknown*>(own.Get()),
                        static_cast<IUnknown*>(marshal.Get())}) {
        ComPtr<IUnknown> id, outerOnly;
        ASSERT_HRESULT_SUCCEEDED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(id.ReleaseAndGetAddressOf())));
        EXPECT_EQ(id.Get(), static_cast<IUnknown*>(outer));
        EXPECT_HRESULT_SUCCEEDED(p->QueryInterface(IID_OuterOnly, reinterpret_cast<void**>(outerOnly.ReleaseAndGetAddressOf())));
    }
    ComPtr<IUnknown> innerId;
    ASSERT_HRESULT_SUCCEEDED(outer->inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(innerId.ReleaseAndGetAddressOf())));
    EXPECT_EQ(innerId.Get(), outer->inner);
    innerId.Reset();
    ComPtr<IQVGPIMgrInPlugin> viaInner;
    ASSERT_HRESULT_SUCCEEDED(outer->inner->QueryInterface(__uuidof(IQVGPIMgrInPlugin),
                                                          reinterpret_cast<void**>(viaInner.ReleaseAndGetAddressOf())));
    EXPECT_EQ(viaInner.Get(), mgr.Get());
    viaInner.Reset();
    marshal.Reset();
    // The manager's references are the outer's.
    const LONG held = outer->Refs();
    own->AddRef();
    EXPECT_EQ(outer->Refs(), held + 1);
    own->Release();
    own.Reset();
    const LONG base = outer->Refs();

    // A GPI handed out holds the outer; the last one back stops the worker (its release hook).
    alignas(8) GPIValueRecord rec[1] = {};
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, 1));
    const std::vector<DWORD> before = e2e::ThreadsOfThisProcess();
    std::vector<Gpi> gpis;
    HandOutAll(mgr.Get(), gpis);
    EXPECT_EQ(outer->Refs(), base + 1);
    std::vector<DWORD> worker = e2e::NewThreads(before, e2e::ThreadsOfThisProcess());
    ASSERT_FALSE(worker.empty());
    ASSERT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 21.5); }, 4000));
    gpis.clear();
    EXPECT_TRUE(e2e::ThreadsEnd(worker, 5000)) << "the worker stopped";
    EXPECT_EQ(rec[0].dwChangeCounter, 0u);
    EXPECT_EQ(outer->Refs(), base);
    EXPECT_TRUE(log.empty());

    // The host lets go of the outer while it holds a GPI: the GPI keeps the aggregate, which
    // serves on; the GPI's release ends the outer, and the outer's end the manager.
    const std::vector<DWORD> before2 = e2e::ThreadsOfThisProcess();
    HandOutAll(mgr.Get(), gpis);
    worker = e2e::NewThreads(before2, e2e::ThreadsOfThisProcess());
    mgr.Reset();
    ASSERT_EQ(outer->Release(), 1u) << "only the GPI's reference is left";
    WritePresence("0,1,0,23.5,40", 2);
    EXPECT_TRUE(WaitUntil([&] { return Reads(gpis[0], S_OK, 23.5); }, 4000)) << "still served";
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(e2e::CanUnloadNow(), S_FALSE);
    gpis.clear();
    EXPECT_EQ(log, (std::vector<std::string>{"outer goes", "inner released"}));
    EXPECT_EQ(e2e::CanUnloadNow(), S_OK) << "manager, GPIs and launcher gone";
    EXPECT_TRUE(e2e::ThreadsEnd(worker, 5000));
    EXPECT_TRUE(WaitUntil([&] { return !ProgramRuns(); }, 10000)) << "its program ended with it";
}

}  // namespace
