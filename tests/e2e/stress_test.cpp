// Every manager kind served as a host serves it, under load: eight host threads at once hand out
// and release GPIs in random order, read values, states and the shared records, wait on the
// change events and give the manager new shared buffers, while the station writes (the data
// file in its format, or the DMS device stand-in with changing readings). Every value read must
// be one the station wrote; afterwards nothing of the manager is left: no worker, no handle, no
// thread, the DLL unloadable. Then a create/release cycle check whose handles, threads and
// private memory stay flat.
//
// STRESS_SECONDS (default 10) is the time per kind, STRESS_CYCLES (default 200) the cycles per
// kind; scripts/stress.sh runs the long mode.
#include "dms_device.h"  // Winsock before windows.h

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <functional>
#include <vector>

#include "dip_setup.h"
#include "process_counts.h"
#include "station_manager_fixture.h"
#include "station_variants.h"

namespace {

using cl::ComPtr;
using e2e::ProcessCounts;
using e2e::SensorDef;
using e2e::Variant;

long EnvNumber(const char* name, long def) {
    const char* s = getenv(name);
    if (!s || !*s) return def;
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    return end && *end == 0 && v > 0 ? v : def;
}

long StressSeconds() { return EnvNumber("STRESS_SECONDS", 10); }
long StressCycles() { return EnvNumber("STRESS_CYCLES", 200); }

// ---- what the station writes -----------------------------------------------------------------
//
// The k-th write gives GPI i the value 100 i + (k mod 97) + 0.5 (the DIP device: temperature
// (k mod 97) + 0.5, pressure 700 + (k mod 97), humidity 1 + (k mod 97)). Each is exact in binary,
// and no value of one GPI is another's, so a value read is either one written for that GPI or
// the 0 of a record nothing was published into yet.
constexpr int kSpread = 97;
constexpr long kFileGpis = 4;

double FileValue(unsigned k, long i) { return 100.0 * double(i) + double(k % kSpread) + 0.5; }

// v is first + m for a whole m in [0, kSpread).
bool InSeries(double v, double first) {
    double m = v - first;
    return m >= 0 && m < kSpread && m == std::floor(m);
}

std::vector<std::string> FileTexts(unsigned k) {
    std::vector<std::string> t;
    for (long i = 0; i < kFileGpis; ++i) t.push_back(std::to_string(long(FileValue(k, i))) + ".5");
    return t;
}

std::string Join(const std::vector<std::string>& v, const char* between) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? between : "") + v[i];
    return s;
}

// The column stations' records, the values in columns 2 to 5, and the title lines a file that
// is written anew starts with.
std::string DavisHead() { return e2e::FixtureLines(L"davis_downld02.txt", 3); }
std::string DavisLine(const std::vector<std::string>& v) {
    return " 5/09/14  17:10    " + Join(v, "    ") + "    96    SW    --- \r\n";
}
std::string NoHead() { return ""; }
std::string Wmr100Line(const std::vector<std::string>& v) {
    return "05/09/14,17:10," + Join(v, ",") + ",96,NE,---\r\n";
}
// More than two line breaks from the first record on.
std::string Wmr300Head() { return "Date Time Temp\r\n\r\n"; }
std::string Wmr300Line(const std::vector<std::string>& v) {
    return "05/09/14 17:10 " + Join(v, " ") + " 96 NE ---\r\n";
}
std::string EasyWeatherHead() { return e2e::FixtureLines(L"easyweather_2018.csv", 1); }
std::string EasyWeatherLine(const std::vector<std::string>& v) {
    return "20, 31/12/2018, " + Join(v, ", ") + ", 56, NE, --, 0\n";
}

enum class Writes {
    Currdat,   // Heavy Weather's currdat.lst, rewritten whole
    Lines,     // one record appended; every 100th write the file anew
    DayFiles,  // WMR200: the two TH day files replaced
    Device,    // the DMS device's reading
};

struct Kind {
    const char* name;
    Writes writes;
    const char* sections[kFileGpis];
    std::string (*head)() = nullptr;
    std::string (*line)(const std::vector<std::string>&) = nullptr;
};

// clang-format off
const Kind kKinds[] = {
    {"HeavyWeather", Writes::Currdat, {"s0", "s1", "s2", "s3"}},
    {"Davis", Writes::Lines, {"2", "3", "4", "5"}, DavisHead, DavisLine},
    {"WMR100", Writes::Lines, {"2", "3", "4", "5"}, NoHead, Wmr100Line},
    {"WMR300", Writes::Lines, {"2", "3", "4", "5"}, Wmr300Head, Wmr300Line},
    // Indoor temperature and humidity (sensor0), outdoor temperature and humidity (sensor1).
    {"WMR200", Writes::DayFiles, {"6", "4", "7", "5"}},
    {"EasyWeather", Writes::Lines, {"2", "3", "4", "5"}, EasyWeatherHead, EasyWeatherLine},
    {"DIP", Writes::Device, {}},
};
// clang-format on

const Variant& VariantNamed(const char* name) {
    for (const Variant& v : e2e::Variants())
        if (strcmp(v.name, name) == 0) return v;
    abort();  // the table above names only rows of the variant table
}

std::string NameOf(const testing::TestParamInfo<const Kind*>& p) { return p.param->name; }

// ---- the host's side of one run ------------------------------------------------------------

// What the threads of a run saw; faults keep the first few texts.
struct Tally {
    std::atomic<long> handOuts{0}, releases{0}, reads{0}, okReads{0}, records{0}, pulses{0},
        buffers{0}, writes{0}, allReleased{0}, faultCount{0};
    std::atomic<long> held{0};  // GPI references the host threads hold
    double seconds = 0;
    ULONGLONG releaseMs = 0;
    ULONG leftAfterRelease = 0;  // the manager's reference count after the host's release
    std::mutex lock;
    std::vector<std::string> faults;

    void Fault(const std::string& what) {
        if (faultCount.fetch_add(1) >= 20) return;
        std::lock_guard<std::mutex> g(lock);
        faults.push_back(what);
    }
};

std::string Hex(HRESULT hr) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
    return buf;
}

// Each host thread in the multithreaded apartment, as the host's own threads are.
class ComThread {
public:
    ComThread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComThread() { CoUninitialize(); }
};

// The host's shared buffers: every one given stays valid to the end, as a host that moves its
// buffer keeps the old one until the manager has let go of it.
class Buffers {
public:
    explicit Buffers(long gpis) : m_gpis(gpis) {}
    GPIValueRecord* Make() {
        auto* b = new GPIValueRecord[size_t(m_gpis)]();
        std::lock_guard<std::mutex> g(m_lock);
        m_all.emplace_back(b);
        return b;
    }
    GPIValueRecord* Current() const { return m_current.load(std::memory_order_acquire); }
    void SetCurrent(GPIValueRecord* b) { m_current.store(b, std::memory_order_release); }
    size_t Count() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_all.size();
    }

private:
    long m_gpis;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<GPIValueRecord[]>> m_all;
    std::atomic<GPIValueRecord*> m_current{nullptr};
};

// Plain Win32 threads, as a host's own are. (std::thread keeps its thread records under a lock
// of the thread library that, the first time threads end at once, makes an event it keeps for
// the process's life: that would count as a handle of the run.)
class Threads {
public:
    ~Threads() { JoinAll(); }
    bool Start(std::function<void()> body) {
        auto* f = new std::function<void()>(std::move(body));
        HANDLE h = CreateThread(nullptr, 0, &Run, f, 0, nullptr);
        if (!h) {
            delete f;
            return false;
        }
        m_handles.push_back(h);
        return true;
    }
    void JoinAll() {
        for (HANDLE h : m_handles) {
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
        }
        m_handles.clear();
    }

private:
    static DWORD WINAPI Run(void* p) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return 0;
    }
    std::vector<HANDLE> m_handles;
};

double RecordValue(const GPIValueRecord& r) {
    return std::atomic_ref<double>(const_cast<double&>(r.dValue)).load(std::memory_order_acquire);
}

class Stress : public e2e::StationManagerTest, public testing::WithParamInterface<const Kind*> {
protected:
    const Kind& K() const { return *GetParam(); }
    bool IsDip() const { return K().writes == Writes::Device; }

    void SetUp() override {
        if (IsDip()) {
            StartDevice();
            return;
        }
        const Variant& v = VariantNamed(K().name);
        static std::list<std::string> names;  // the texts live as long as the program
        std::vector<SensorDef> sensors;
        for (long i = 0; i < kFileGpis; ++i) {
            names.push_back(std::string("Stress") + K().name + "_" + std::to_string(i));
            sensors.push_back({names.back().c_str(), "reading", "test", K().sections[i],
                               K().writes == Writes::Currdat ? "v" : nullptr, "-100", "2000",
                               nullptr, nullptr, "1"});
        }
        Configure({v.subkey, *v.clsid, v.dataName ? v.dataName : L"currdat.lst", v.dataValue,
                   L"NbxStress" + e2e::Wide(v.name), sensors});
        StationManagerTest::SetUp();
        if (HasFatalFailure()) return;
        if (K().writes == Writes::DayFiles) {
            for (const wchar_t* sub : {L"", L"\\TH"})
                ASSERT_TRUE(CreateDirectoryW((DataFile() + sub).c_str(), nullptr));
        }
        // The station has written before the host comes.
        ASSERT_TRUE(Write(0));
    }

    void TearDown() override {
        if (IsDip()) {
            m_device.Stop();
            e2e::DeleteTree(HKEY_LOCAL_MACHINE, e2e::kDipSettingsKey);
            return;
        }
        StationManagerTest::TearDown();
    }

    void StartDevice() {
        ASSERT_TRUE(m_device.Start(0));
        e2e::WriteDipSettings(L"127.0.0.1", m_device.Port());
    }

    long Gpis() const { return IsDip() ? 3 : kFileGpis; }

    HRESULT Create(ComPtr<IQVGPIMgrInPlugin>& mgr) const {
        return IsDip() ? e2e::CreateDipManager(mgr) : CreateManager(mgr);
    }

    std::vector<std::wstring> EventNames() const {
        std::vector<std::wstring> v;
        for (long i = 0; i < Gpis(); ++i)
            v.push_back(IsDip() ? e2e::kDipEventNames[i]
                                : e2e::Wide(m_setup.sensors[size_t(i)].name) + L"_EVENT");
        return v;
    }

    // A value of GPI i the station wrote, or the 0 of a record not yet published into.
    bool Allowed(long i, double v) const {
        if (v == 0) return true;
        if (!IsDip()) return InSeries(v, 100.0 * double(i) + 0.5);
        static const double first[3] = {0.5, 700, 1};
        return InSeries(v, first[i]);
    }
    // Pending (no reading yet, a file held by its writer, the worker stopped) or valid; the DMS
    // device's missing temperature: S_FALSE.
    bool AllowedState(HRESULT hr) const {
        return hr == S_OK || hr == E_PENDING || (IsDip() && hr == S_FALSE);
    }

    // ---- the station's writes

    // Opens the data file for writing as the station program does; a manager's read (read
    // sharing only) keeps the writer out for its moment, so it tries again.
    HANDLE OpenForWrite(const std::wstring& path, bool append) {
        for (int tries = 0; tries < 3000; ++tries) {
            HANDLE h = CreateFileW(path.c_str(),
                                   (append ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
            if (h != INVALID_HANDLE_VALUE) return h;
            if (GetLastError() != ERROR_SHARING_VIOLATION) break;
            Sleep(1);
        }
        return INVALID_HANDLE_VALUE;
    }

    // Writes (or appends) the bytes with a last-write time of their own.
    bool WriteStamped(const std::wstring& path, const std::string& bytes, bool append) {
        HANDLE h = OpenForWrite(path, append);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD done = 0;
        bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) &&
                  done == bytes.size();
        StampData(h);
        CloseHandle(h);
        return ok;
    }

    // A whole day file through a temporary one, as the WMR200 program writes them: a reader
    // sees the old file or the new one. A reader holding the old one keeps the move out.
    static bool ReplaceFile(const std::wstring& path, const std::string& bytes) {
        const std::wstring tmp = path.substr(0, path.rfind(L'\\')) + L"\\writing.tmp";
        if (!e2e::WriteFileBytes(tmp, bytes)) return false;
        for (int tries = 0; tries < 3000; ++tries) {
            if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
            Sleep(1);
        }
        return false;
    }

    // The station's k-th write.
    bool Write(unsigned k) {
        const std::vector<std::string> t = FileTexts(k);
        switch (K().writes) {
            case Writes::Currdat: {
                std::string s = "[header]\r\nversion=\"stress\"\r\n\r\n";
                for (long i = 0; i < kFileGpis; ++i)
                    s += std::string("[") + K().sections[i] + "]\r\nv=\"" + t[size_t(i)] +
                         "\"\r\n\r\n";
                return WriteStamped(DataFile(), s, false);
            }
            case Writes::Lines:
                if (k % 100 == 0) return WriteStamped(DataFile(), K().head() + K().line(t), false);
                return WriteStamped(DataFile(), K().line(t), true);
            case Writes::DayFiles:
                return ReplaceFile(DataFile() + L"\\TH\\sensor0-0301day.csv",
                                   "0,1,0," + t[0] + "," + t[1] + "\r\n\r\n") &&
                       ReplaceFile(DataFile() + L"\\TH\\sensor1-0301day.csv",
                                   "0,1,1," + t[2] + "," + t[3] + ",5,6,3.25\r\n\r\n");
            case Writes::Device: {
                dms::Reading r;
                r.temperature = double(k % kSpread) + 0.5;
                r.pressure = 700 + int(k % kSpread);
                r.humidity = 1 + int(k % kSpread);
                r.temperatureAbsent = k % 11 == 5;
                m_device.SetReading(r);
                return true;
            }
        }
        return false;
    }

    // ---- one serving as a host does it

    // Creates the manager, gives it a buffer, hands out every GPI, reads each and lets all go;
    // `waitForValues`: first until every GPI has a value.
    void Cycle(bool waitForValues) {
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_EQ(Create(mgr), S_OK);
        const size_t n = static_cast<size_t>(Gpis());
        std::vector<GPIValueRecord> rec(n);
        ASSERT_NO_FATAL_FAILURE(ShareRecords(mgr.Get(), rec.data(), rec.size()));
        std::vector<e2e::Gpi> gpis(n);
        for (long i = 0; i < Gpis(); ++i) {
            e2e::Gpi& g = gpis[size_t(i)];
            ASSERT_EQ(mgr->CreateGPIByIndex(i, g.unk.ReleaseAndGetAddressOf()), S_OK) << i;
            ASSERT_HRESULT_SUCCEEDED(g.unk.As(g.sensor));
        }
        if (waitForValues) {
            auto all = [&] {
                for (auto& g : gpis)
                    if (g.State() != S_OK) return false;
                return true;
            };
            // New writes meanwhile: a manager that reads by the file's time skips the first.
            bool got = false;
            for (ULONGLONG end = GetTickCount64() + 8000; !got && GetTickCount64() < end;) {
                EXPECT_TRUE(Write(++m_k));
                got = e2e::WaitUntil(all, 500);
            }
            EXPECT_TRUE(got) << "no values from the station";
        }
        for (long i = 0; i < Gpis(); ++i) {
            double v;
            HRESULT hr = gpis[size_t(i)].Value(v);
            EXPECT_TRUE(AllowedState(hr)) << Hex(hr);
            EXPECT_TRUE(Allowed(i, v)) << v;
            EXPECT_TRUE(Allowed(i, rec[size_t(i)].dValue)) << rec[size_t(i)].dValue;
        }
        gpis.clear();
        EXPECT_EQ(mgr.Detach()->Release(), 0u) << "the manager outlives the host's release";
    }

    // No fault seen by any thread, every GPI back, the manager gone with the host's release,
    // which took less than 3 s.
    static void ExpectClean(const Tally& t) {
        for (const std::string& f : t.faults) ADD_FAILURE() << f;
        EXPECT_EQ(t.faultCount.load(), 0);
        EXPECT_EQ(t.held.load(), 0);
        EXPECT_EQ(t.leftAfterRelease, 0u) << "the manager outlives the host's release";
        EXPECT_LT(t.releaseMs, 3000u);
    }

    // Serves the manager for `runMs` with eight host threads and the station writing, then
    // releases it; what the threads saw goes into `t`, checked by the caller (after it has
    // counted handles: a failure's own report opens handles of its own).
    void Serve(ULONGLONG runMs, Tally& t, ULONGLONG serveMs = 3000, ULONGLONG churnMs = 1000) {
        const long gpis = Gpis();
        ComPtr<IQVGPIMgrInPlugin> mgr;
        ASSERT_EQ(Create(mgr), S_OK);
        ComPtr<IQVGPIMgrInPluginSharedMemory> shm;
        ASSERT_HRESULT_SUCCEEDED(mgr.As(shm));
        Buffers buffers(gpis);
        GPIValueRecord* first = buffers.Make();
        ASSERT_EQ(shm->SetSharedMemory(reinterpret_cast<BYTE*>(first), 16 * gpis), S_OK);
        buffers.SetCurrent(first);

        std::atomic<bool> stop{false};
        const ULONGLONG start = GetTickCount64();
        // Serving (3 s), then a time in which the threads let go more than they take (1 s): the
        // count of GPIs out reaches 0 again and again, so the worker stops and starts under load.
        // The churn's first third takes nothing, so every GPI is back at least once in it.
        auto phase = [&] { return (GetTickCount64() - start) % (serveMs + churnMs); };

        auto checkRecord = [&](const GPIValueRecord* buf, long i, const char* where) {
            double v = RecordValue(buf[i]);
            t.records++;
            if (!Allowed(i, v))
                t.Fault(std::string(where) + ": record " + std::to_string(i) + " holds " +
                        std::to_string(v));
        };

        Threads threads;
        bool started = true;
        // The station: writes every 5-40 ms.
        started &= threads.Start([&] {
            std::mt19937 rng(1);
            while (!stop.load()) {
                if (!Write(++m_k)) t.Fault("the station could not write " + std::to_string(m_k));
                t.writes++;
                Sleep(5 + rng() % 36);
            }
        });
        // Host thread 0: a new shared buffer every 10-60 ms, the records read in between.
        started &= threads.Start([&] {
            ComThread com;
            std::mt19937 rng(2);
            while (!stop.load()) {
                GPIValueRecord* b = buffers.Make();
                HRESULT hr = shm->SetSharedMemory(reinterpret_cast<BYTE*>(b), 16 * gpis);
                if (hr != S_OK) t.Fault("SetSharedMemory " + Hex(hr));
                buffers.SetCurrent(b);
                for (ULONGLONG until = GetTickCount64() + 10 + rng() % 51;
                     GetTickCount64() < until && !stop.load();) {
                    for (long i = 0; i < gpis; ++i) checkRecord(buffers.Current(), i, "buffer thread");
                    Sleep(1);
                }
            }
        });
        // Host thread 1: waits on the change events; on a pulse reads that GPI's record.
        started &= threads.Start([&] {
            ComThread com;
            std::vector<HANDLE> events;
            for (const std::wstring& name : EventNames()) {
                HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
                if (!h) t.Fault("no change event " + e2e::Narrow(name));
                else events.push_back(h);
            }
            while (!stop.load() && !events.empty()) {
                DWORD r = WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, 100);
                if (r < WAIT_OBJECT_0 + events.size()) {
                    t.pulses++;
                    checkRecord(buffers.Current(), long(r - WAIT_OBJECT_0), "event thread");
                } else if (r != WAIT_TIMEOUT) {
                    t.Fault("WaitForMultipleObjects " + std::to_string(r));
                    break;
                }
            }
            for (HANDLE h : events) CloseHandle(h);
        });
        // Host threads 2-7: hand out, release, read values and records in random order.
        for (unsigned seed = 3; seed < 9; ++seed) {
            started &= threads.Start([&, seed] {
                ComThread com;
                std::mt19937 rng(seed);
                struct Held {
                    long index;
                    ComPtr<IUnknown> unk;
                    ComPtr<IQVSensorGPI> sensor;
                };
                std::vector<Held> held;
                auto release = [&](size_t at) {
                    // In random order: sometimes the sensor interface goes first.
                    Held h = std::move(held[at]);
                    held.erase(held.begin() + long(at));
                    if (rng() % 2) h.sensor.Reset();
                    h.unk.Reset();
                    h.sensor.Reset();
                    t.releases++;
                    if (t.held.fetch_sub(1) == 1) t.allReleased++;
                };
                while (!stop.load()) {
                    const ULONGLONG at = phase();
                    const bool churn = at >= serveMs;
                    const bool draining = churn && at < serveMs + churnMs / 3;
                    const unsigned r = rng() % 100;
                    if (!draining && r < (churn ? 8u : 30u) && held.size() < (churn ? 1u : 6u)) {
                        Held h;
                        h.index = long(rng() % unsigned(gpis));
                        HRESULT hr = mgr->CreateGPIByIndex(h.index, h.unk.ReleaseAndGetAddressOf());
                        if (hr != S_OK || !h.unk) {
                            t.Fault("CreateGPIByIndex " + Hex(hr));
                            continue;
                        }
                        t.held++;
                        t.handOuts++;
                        if (FAILED(h.unk.As(h.sensor))) t.Fault("no IQVSensorGPI");
                        held.push_back(std::move(h));
                    } else if (r < (churn ? 60u : 45u)) {
                        // Serving, a thread keeps one GPI: a hand-out takes milliseconds (it
                        // checks for the station program), a release microseconds, so a thread
                        // free to let go of all would hold none most of the time, and the
                        // worker, stopped again and again, would never get to a poll.
                        if (held.size() > (churn ? 0u : 1u)) release(rng() % held.size());
                    } else if (r < 85) {
                        if (held.empty()) continue;
                        const Held& h = held[rng() % held.size()];
                        if (!h.sensor) continue;
                        double v = -1;
                        HRESULT hr = h.sensor->GetValue(&v);
                        t.reads++;
                        if (!AllowedState(hr)) t.Fault("GetValue state " + Hex(hr));
                        if (!Allowed(h.index, v))
                            t.Fault("GPI " + std::to_string(h.index) + " reads " + std::to_string(v));
                        if (hr == S_OK && v != 0) t.okReads++;
                    } else {
                        checkRecord(buffers.Current(), long(rng() % unsigned(gpis)), "host thread");
                    }
                    if (rng() % 4 == 0) Sleep(0);
                }
                while (!held.empty()) release(held.size() - 1);
            });
        }

        Sleep(DWORD(runMs));
        stop = true;
        threads.JoinAll();
        if (!started) t.Fault("a host thread could not be started");
        t.seconds = double(GetTickCount64() - start) / 1000.0;
        t.buffers = long(buffers.Count());


        shm.Reset();
        const ULONGLONG releaseStart = GetTickCount64();
        t.leftAfterRelease = mgr.Detach()->Release();
        t.releaseMs = GetTickCount64() - releaseStart;
    }

    dms::Device m_device;
    unsigned m_k = 0;  // the station's writes outside a run
};

// ---- eight host threads at once ----------------------------------------------------------------

TEST_P(Stress, EightHostThreadsAtOnce) {
    // One serving first, then a short run: what Wine, COM and the thread library set up once per
    // process (the object creator, the desktop, Winsock, the XML parser, the debug-output mutex
    // of each thread's first trace) is not counted against the run.
    ASSERT_NO_FATAL_FAILURE(Cycle(true));
    {
        Tally warmUp;
        ASSERT_NO_FATAL_FAILURE(Serve(1500, warmUp, 500, 500));
        ExpectClean(warmUp);
    }
    if (IsDip()) m_device.Stop();
    // The station program ended with the manager.
    if (!IsDip()) {
        EXPECT_TRUE(e2e::WaitUntil([&] { return !ProgramRuns(); }, 5000));
    }
    const ProcessCounts before = e2e::CountProcess();
    const std::vector<std::string> handlesBefore = e2e::OpenHandles();
    const std::vector<DWORD> threadsBefore = e2e::ThreadsOfThisProcess();
    if (IsDip()) {
        ASSERT_NO_FATAL_FAILURE(StartDevice());
    }

    Tally t;
    ASSERT_NO_FATAL_FAILURE(Serve(ULONGLONG(StressSeconds()) * 1000, t));
    if (IsDip()) m_device.Stop();
    const bool programEnded = IsDip() || e2e::WaitUntil([&] { return !ProgramRuns(); }, 5000);
    const HRESULT unload = e2e::CanUnloadNow();
    // Counted before any check: a failure's report (gtest's debug output) opens a handle once.
    const ProcessCounts after = e2e::CountProcess();
    const std::vector<std::string> handlesAfter = e2e::OpenHandles();
    const std::vector<DWORD> left = e2e::NewThreads(threadsBefore, e2e::ThreadsOfThisProcess());

    ExpectClean(t);
    // The run did what it is for: values came through, events pulsed, the worker was stopped
    // and started again.
    EXPECT_GT(t.okReads.load(), 0);
    EXPECT_GT(t.pulses.load(), 0);
    EXPECT_GT(t.allReleased.load(), 1);
    EXPECT_TRUE(programEnded) << "the station program outlives the manager";
    EXPECT_EQ(unload, S_OK);
    EXPECT_TRUE(left.empty()) << left.size() << " threads more than before the run";
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.handles, before.handles);
    for (const std::string& h : e2e::Missing(handlesAfter, handlesBefore))
        ADD_FAILURE() << "a handle more than before the run: " << h;
    for (const std::string& h : e2e::Missing(handlesBefore, handlesAfter))
        ADD_FAILURE() << "a handle gone since before the run: " << h;

    printf("[stress] %-12s %.1f s: hand-outs %ld, releases %ld, all released %ld times, GetValue %ld "
           "(%ld valid), records %ld, pulses %ld, buffers %ld, writes %ld; release %llu ms\n",
           K().name, t.seconds, t.handOuts.load(), t.releases.load(), t.allReleased.load(),
           t.reads.load(), t.okReads.load(), t.records.load(), t.pulses.load(), t.buffers.load(),
           t.writes.load(), static_cast<unsigned long long>(t.releaseMs));
    printf("[stress] %-12s before: %s; after: %s (%s, %s)\n", K().name,
           e2e::Describe(before).c_str(), e2e::Describe(after).c_str(), e2e::HandleSource(),
           e2e::MemorySource());
}

// ---- create/release cycles ---------------------------------------------------------------------

// Cycles of create, buffer, hand out all, read, release all, with the station program running
// (started as a user starts it, so the managers find it) or the device listening: handles and
// threads exactly back, memory within a modest bound once the first cycles have warmed up.
TEST_P(Stress, CreateReleaseCyclesStayFlat) {
    const long cycles = StressCycles();
    HANDLE program = nullptr;
    if (!IsDip()) {
        program = e2e::StartProgram(Program(), m_dir);
        ASSERT_NE(program, nullptr);
        ASSERT_TRUE(e2e::WaitUntil([&] { return ProgramRuns(); }, 5000));
    }
    const long warmUp = 20;
    for (long i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(Cycle(i == 0));
    const ProcessCounts base = e2e::CountProcess();
    printf("[cycles] %-12s cycle %6d: %s\n", K().name, 0, e2e::Describe(base).c_str());
    ProcessCounts last = base;
    const ULONGLONG start = GetTickCount64();
    for (long n = 1; n <= cycles; ++n) {
        ASSERT_NO_FATAL_FAILURE(Cycle(false)) << "cycle " << n;
        if (n == 1000 || n == 5000 || n == 10000 || n == cycles) {
            last = e2e::CountProcess();
            printf("[cycles] %-12s cycle %6ld: %s\n", K().name, n, e2e::Describe(last).c_str());
            EXPECT_EQ(last.handles, base.handles) << "cycle " << n;
            EXPECT_EQ(last.threads, base.threads) << "cycle " << n;
        }
    }
    const double ms = double(GetTickCount64() - start) / double(cycles);
    printf("[cycles] %-12s %.1f ms per cycle; private memory %+lld KiB\n", K().name, ms,
           static_cast<long long>(last.privateBytes) / 1024 -
               static_cast<long long>(base.privateBytes) / 1024);
    EXPECT_LE(last.privateBytes, base.privateBytes + 1024 * 1024);
    EXPECT_EQ(e2e::CanUnloadNow(), S_OK);
    if (program) CloseHandle(program);
}

std::vector<const Kind*> AllKinds() {
    std::vector<const Kind*> v;
    for (const Kind& k : kKinds) v.push_back(&k);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Stress, testing::ValuesIn(AllKinds()), NameOf);

}  // namespace
