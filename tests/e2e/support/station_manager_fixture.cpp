#include "station_manager_fixture.h"


#include <algorithm>
#include <cstring>

namespace e2e {

std::string ReadFileBytes(const std::wstring& path) {
    // Write sharing lets the file be read while its writer still has it open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string s;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
    CloseHandle(h);
    return s;
}

// Tries every 50 ms and at least once, even with a timeout of 0. Only the sleeps are counted, so
// the real wait can be somewhat longer.
std::map<std::wstring, std::wstring> ReadStatus(const std::wstring& path, DWORD timeoutMs) {
    std::map<std::wstring, std::wstring> m;
    for (DWORD waited = 0; waited <= timeoutMs; waited += 50) {
        std::string bytes = ReadFileBytes(path);
        // The file is UTF-16; half a character at the end of a partial write is dropped by the
        // division.
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
        // Complete once the last line has come.
        if (text.find(L"cmdline=") != std::wstring::npos && text.size() > 2 &&
            text.substr(text.size() - 2) == L"\r\n") {
            size_t pos = 1;  // after the byte-order mark
            while (pos < text.size()) {
                // The check above ensures that the text ends in CR LF, so `end` is always found.
                size_t end = text.find(L"\r\n", pos);
                std::wstring line = text.substr(pos, end - pos);
                // Splits at the first '=' only, so a command line that contains '=' stays whole:
                // "cmdline=a.exe x=1" gives the value "a.exe x=1".
                size_t eq = line.find(L'=');
                if (eq != std::wstring::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
                pos = end + 2;
            }
            return m;
        }
        Sleep(50);
    }
    return m;
}

// Values go in verbatim, so a quote or ampersand must arrive already escaped if the XML is to be
// well formed. An empty string still writes its attribute; only null omits it.
std::string ConfigXml(const std::vector<SensorDef>& sensors, const char* root) {
    std::string x = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<") + root + ">\r\n";
    auto attr = [&](const char* name, const char* v) {
        if (v) x += std::string(" ") + name + "=\"" + v + "\"";
    };
    for (const SensorDef& s : sensors) {
        x += "  <Sensor";
        attr("name", s.name);
        attr("hname", s.hname);
        attr("subtype", s.subtype);
        attr("section", s.section);
        attr("key", s.key);
        attr("min", s.min);
        attr("max", s.max);
        attr("scale", s.scale);
        attr("offset", s.offset);
        attr("validState", s.validState);
        x += "/>\r\n";
    }
    return x + "</" + root + ">\r\n";
}

std::vector<DWORD> NewThreads(const std::vector<DWORD>& before, const std::vector<DWORD>& after) {
    std::vector<DWORD> fresh;
    for (DWORD id : after)
        if (std::find(before.begin(), before.end(), id) == before.end()) fresh.push_back(id);
    return fresh;
}

bool ThreadsEnd(const std::vector<DWORD>& ids, DWORD ms) {
    // One deadline serves the whole list: with 1000 ms, if the first thread takes 700, the next
    // has 300 left. Once it has passed, the wait is 0 and merely tests whether the thread has
    // ended.
    ULONGLONG end = GetTickCount64() + ms;
    for (DWORD id : ids) {
        HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
        if (!h) continue;  // gone already
        ULONGLONG now = GetTickCount64();
        DWORD left = now < end ? DWORD(end - now) : 0;
        bool ended = WaitForSingleObject(h, left) == WAIT_OBJECT_0;
        CloseHandle(h);
        if (!ended) return false;
    }
    return true;
}

bool ThreadsRun(const std::vector<DWORD>& ids) {
    for (DWORD id : ids) {
        HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
        if (!h) return false;
        // A thread handle is signalled when the thread ends, so a timeout at zero wait means it
        // still runs.
        bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
        CloseHandle(h);
        if (!running) return false;
    }
    return true;
}

HRESULT Gpi::Value(double& v) const {
    // Preset so that a call which leaves the output untouched can be told from a reading of 0.
    v = -1;
    return sensor->GetValue(&v);
}

HRESULT Gpi::State() const {
    double v;
    return Value(v);
}

void StationManagerTest::SetUp() {
    ASSERT_HRESULT_SUCCEEDED(RegisterObjectCreator());
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterized tests contain '/', which a path would take as a folder separator:
    // "All/Station_Reads/0" becomes "All_Station_Reads_0".
    for (char& c : tag)
        if (c == '/') c = '_';
    m_dir = TempDir(std::wstring(tag.begin(), tag.end()));
    // Static, so the number keeps rising across the tests of one run and gives each its own
    // program name.
    static unsigned serial = 0;
    m_exe = m_setup.exeStem + std::to_wstring(++serial) + L".exe";
    // A program left from an earlier run under this name would keep its file locked and make the
    // copy fail.
    KillProcessesNamed(m_exe);
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\NbxStation.exe").c_str(), Program().c_str(), FALSE));
    // Cuts the four characters of ".exe"; the ini file takes the program's stem and lies beside
    // it.
    std::wstring stem = m_exe.substr(0, m_exe.size() - 4);
    // The stand-in writes elsewhere: the test writes the data file itself.
    std::string ini =
        "[Station]\r\nOutput=" + Narrow(m_dir) +
        "\\station_out.lst\r\nFormat=hw\r\nIntervalMs=500\r\nStatus=" + Narrow(StatusFile()) +
        "\r\n";
    ASSERT_TRUE(WriteFileBytes(m_dir + L"\\" + stem + L".ini", ini));
    WriteConfig(ConfigXml(m_setup.sensors));
    WriteSettings();
}

void StationManagerTest::TearDown() {
    KillProcessesNamed(m_exe);
    DeleteTree(HKEY_LOCAL_MACHINE, SettingsKey());
}

std::wstring StationManagerTest::SettingsKey() const {
    return L"Software\\Brevmar-KTR\\QVGPIPlugins\\" + m_setup.subkey;
}

void StationManagerTest::WriteSettings() {
    const std::wstring key = SettingsKey();
    // Starts from an empty key, so values a test added or changed do not survive a second call.
    DeleteTree(HKEY_LOCAL_MACHINE, key);
    SetDword(HKEY_LOCAL_MACHINE, key, L"NeedForUse", 1);
    SetString(HKEY_LOCAL_MACHINE, key, L"ProgramPath", Program());
    SetString(HKEY_LOCAL_MACHINE, key, L"ConfigFilePath", m_dir + L"\\sensors.xml");
    if (m_setup.dataValue) SetString(HKEY_LOCAL_MACHINE, key, m_setup.dataValue, DataFile());
}

void StationManagerTest::WriteConfig(const std::string& xml) {
    ASSERT_TRUE(WriteFileBytes(m_dir + L"\\sensors.xml", xml));
}

// Hands back the HRESULT without asserting, so a test can also expect a failure. A manager already
// held in `mgr` is released first.
HRESULT StationManagerTest::CreateManager(ComPtr<IQVGPIMgrInPlugin>& mgr) const {
    return CoCreateInstance(m_setup.clsid, nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IQVGPIMgrInPlugin),
                            reinterpret_cast<void**>(mgr.ReleaseAndGetAddressOf()));
}

void StationManagerTest::HandOutAll(IQVGPIMgrInPlugin* mgr, std::vector<Gpi>& gpis, long n) const {
    if (n < 0) n = long(m_setup.sensors.size());
    gpis.resize(size_t(n));
    for (long i = 0; i < n; ++i) {
        Gpi& g = gpis[size_t(i)];
        ASSERT_HRESULT_SUCCEEDED(mgr->CreateGPIByIndex(i, g.unk.ReleaseAndGetAddressOf())) << i;
        ASSERT_TRUE(g.unk);
        ASSERT_HRESULT_SUCCEEDED(g.unk.As(g.sensor));
    }
}

void StationManagerTest::ShareRecords(IQVGPIMgrInPlugin* mgr, GPIValueRecord* rec, size_t count) {
    ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
    ASSERT_HRESULT_SUCCEEDED(ComPtr<IQVGPIMgrInPlugin>(mgr).As(shm));
    // The size is passed in bytes at 16 per record: 3 records make 48. The comparison with S_OK
    // also rejects other success codes.
    ASSERT_EQ(shm->SetSharedMemory(reinterpret_cast<BYTE*>(rec), long(16 * count)), S_OK);
}

void StationManagerTest::CreateAndServe(ComPtr<IQVGPIMgrInPlugin>& mgr, GPIValueRecord* rec,
                                        std::vector<Gpi>& gpis) const {
    ASSERT_HRESULT_SUCCEEDED(CreateManager(mgr));
    // A failed ASSERT returns only from the function it stands in; the wrapper ends this one too,
    // before GPIs are handed out without a buffer.
    ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec, m_setup.sensors.size()));
    HandOutAll(mgr.Get(), gpis);
}

void StationManagerTest::StampData(HANDLE h, bool sameTime) {
    if (!sameTime) ++m_writes;
    ULARGE_INTEGER t;
    // File times count 100 ns units, so 10,000,000 is one second. The first write gets the base
    // plus 1 s; `sameTime` leaves the counter alone and repeats the last value.
    t.QuadPart = 132000000000000000ull + 10000000ull * m_writes;  // 2019, one second apart
    FILETIME ft{t.LowPart, t.HighPart};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
}

void StationManagerTest::WriteData(const std::string& bytes, bool sameTime) {
    ASSERT_TRUE(WriteFileBytes(DataFile(), bytes));
    HANDLE h = CreateFileW(DataFile().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Must follow the writing, which itself sets the last-write time to the present.
    StampData(h, sameTime);
    CloseHandle(h);
}

// Writes at least once and gives each write up to 1500 ms to be seen. The deadline is tested only
// between rounds, so the default of 10000 ms can stretch to about 11.5 s.
bool StationManagerTest::WriteDataUntil(const std::string& bytes, const std::function<bool()>& read,
                                        DWORD ms) {
    ULONGLONG end = GetTickCount64() + ms;
    do {
        WriteData(bytes);
        if (WaitUntil(read, 1500)) return true;
    } while (GetTickCount64() < end);
    return false;
}

}  // namespace e2e
