// Support for tests that drive a file-polling station manager as the host does: its settings in
// HKLM, an XML sensor configuration, the station-program stand-in under a name of its own, and
// the data file written by the test with last-write times of its own.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "process_counts.h"

namespace e2e {

using cl::ComPtr;

// The bytes of a file (opened with read and write sharing); empty when it cannot be opened.
std::string ReadFileBytes(const std::wstring& path);

// The status file the station-program stand-in writes at start, as key=value pairs (pid,
// desktop, cwd, cmdline); waits up to `timeoutMs` for it. Empty when none came.
std::map<std::wstring, std::wstring> ReadStatus(const std::wstring& path, DWORD timeoutMs = 10000);

// One Sensor element of a configuration; null attributes are left out.
struct SensorDef {
    const char* name;
    const char* hname;
    const char* subtype;
    const char* section;
    const char* key;
    const char* min;
    const char* max;
    const char* scale;
    const char* offset;
    const char* validState;
};

inline constexpr char kConfigRoot[] = "BrevmarKTR_WeatherStationConfig";
std::string ConfigXml(const std::vector<SensorDef>& sensors, const char* root = kConfigRoot);

// The threads of `after` that are not in `before`.
std::vector<DWORD> NewThreads(const std::vector<DWORD>& before, const std::vector<DWORD>& after);
// True when every thread of `ids` has ended within `ms`.
bool ThreadsEnd(const std::vector<DWORD>& ids, DWORD ms);
// True when every thread of `ids` still runs.
bool ThreadsRun(const std::vector<DWORD>& ids);

// A GPI as the host holds it.
struct Gpi {
    ComPtr<IUnknown> unk;
    ComPtr<IQVSensorGPI> sensor;
    // GetValue; v is -1 before the call.
    HRESULT Value(double& v) const;
    HRESULT State() const;
};

// The fixture: a fresh folder per test, the stand-in copied there as <stem><n>.exe (so no other
// test's program counts as running; it writes its own file elsewhere), sensors.xml, and the
// settings key. A derived fixture calls Configure before SetUp.
class StationManagerTest : public testing::Test {
protected:
    struct Setup {
        std::wstring subkey;    // below Software\Brevmar-KTR\QVGPIPlugins, e.g. L"HeavyWeather"
        CLSID clsid;            // the manager's class
        std::wstring dataName;  // the data file's (or folder's) name in the test's folder
        const wchar_t* dataValue;  // the setting that names it ("OutputDataPath", ...); null:
                                   // the file lies next to the program
        std::wstring exeStem;   // the stand-in's file name without number and ".exe"
        std::vector<SensorDef> sensors;
    };
    void Configure(Setup s) { m_setup = std::move(s); }

    void SetUp() override;
    void TearDown() override;

    // The enabled settings: NeedForUse 1, ProgramPath, ConfigFilePath (and the data location).
    void WriteSettings();
    std::wstring SettingsKey() const;
    void WriteConfig(const std::string& xml);

    HRESULT CreateManager(ComPtr<IQVGPIMgrInPlugin>& mgr) const;
    // CreateGPIByIndex of GPIs 0 to n-1 (all when n < 0), each with its IQVSensorGPI.
    void HandOutAll(IQVGPIMgrInPlugin* mgr, std::vector<Gpi>& gpis, long n = -1) const;
    // Gives the manager `rec` (one record per GPI) as the host's shared buffer.
    static void ShareRecords(IQVGPIMgrInPlugin* mgr, GPIValueRecord* rec, size_t count);
    // Creates the manager, gives it `rec` (one record per configured GPI) and hands out every
    // GPI, as a host starts to serve.
    void CreateAndServe(ComPtr<IQVGPIMgrInPlugin>& mgr, GPIValueRecord* rec,
                        std::vector<Gpi>& gpis) const;

    std::wstring Program() const { return m_dir + L"\\" + m_exe; }
    std::wstring DataFile() const { return m_dir + L"\\" + m_setup.dataName; }
    std::wstring StatusFile() const { return m_dir + L"\\status.txt"; }
    bool ProgramRuns() const { return !ProcessesNamed(m_exe).empty(); }
    size_t ProgramsRunning() const { return ProcessesNamed(m_exe).size(); }

    // Writes the data file with a last-write time of its own (later than every one before), or
    // with the time of the write before.
    void WriteData(const std::string& bytes, bool sameTime = false);
    // Sets the data file's last-write time through `h` (write-attribute access) to the next
    // time of its own, or to the time of the write before.
    void StampData(HANDLE h, bool sameTime = false);
    // Rewrites the file (each time with a new time) until `read` holds: on a busy machine the
    // worker's first poll, which may only take the file's time, may come late.
    bool WriteDataUntil(const std::string& bytes, const std::function<bool()>& read,
                        DWORD ms = 10000);

    Setup m_setup;
    std::wstring m_dir;
    std::wstring m_exe;
    unsigned m_writes = 0;
};

}  // namespace e2e
