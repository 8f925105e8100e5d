// What a poll costs, side by side in one run: GetValue per column kind on a 10 KB and a 100 MB
// file, the same against a bare open/seek/read of the file's last 4 KiB, one poll of 50 GPIs per
// kind, the DIP request/reply round trip against the DMS device stand-in on loopback, and the
// process's handles and memory over many polls. Each figure is the min and the median of
// several rounds; each target is printed beside the figure it judges.
//
//   NimbraxBench.exe <folder for the data files>    (scripts/bench.sh runs it in the build tree)
//
// The data files (two of 100 MB at a time) are written into that folder and removed at the end.
// The managers are made directly in this process, with their settings written to HKLM for that
// time (the values there before are put back).
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "classlib/object.h"
#include "dip/dmm_frames.h"
#include "dip/tcp_client.h"
#include "dms_device.h"
#include "narrow.h"
#include "process_counts.h"
#include "managers/davis_manager.h"
#include "managers/easyweather_manager.h"
#include "managers/wmr100_manager.h"
#include "managers/wmr300_manager.h"
#include "managers/ws_manager.h"
#include "readers/column_rules.h"
#include "readers/shell4ini.h"
#include "readers/text_file_reader.h"

namespace {

constexpr double D = -1000000001.0;
constexpr int kRounds = 9;
constexpr uint64_t kBig = 100ull << 20;
constexpr size_t kSmall = 10 * 1024;
constexpr int kGpis = 50;

volatile double g_sink = 0;

// ---- timing

double NowUs() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1e6 / double(freq.QuadPart);
}

double ThreadCpuUs() {
    FILETIME c, e, k, u;
    GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
    auto us = [](const FILETIME& f) {
        return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10.0;
    };
    return us(k) + us(u);
}

struct Figure {
    double min = 0, median = 0;
    double cpu = 0;  // this thread's processor time per call, over all rounds
};

// `calls` calls of f per round, after one call to warm up; microseconds per call.
Figure Measure(int rounds, int calls, const std::function<void()>& f) {
    f();
    std::vector<double> perCall;
    const double cpu0 = ThreadCpuUs();
    for (int r = 0; r < rounds; ++r) {
        const double t0 = NowUs();
        for (int c = 0; c < calls; ++c) f();
        perCall.push_back((NowUs() - t0) / calls);
    }
    Figure fig;
    fig.cpu = (ThreadCpuUs() - cpu0) / (double(rounds) * calls);
    std::sort(perCall.begin(), perCall.end());
    fig.min = perCall.front();
    fig.median = perCall[perCall.size() / 2];
    return fig;
}

std::string Us(double us) {
    char buf[32];
    if (us >= 100000) snprintf(buf, sizeof buf, "%.0f ms", us / 1000);
    else if (us >= 1000) snprintf(buf, sizeof buf, "%.2f ms", us / 1000);
    else snprintf(buf, sizeof buf, "%.1f us", us);
    return buf;
}

std::string MinMed(const Figure& f) { return Us(f.min) + " / " + Us(f.median); }

const char* Verdict(bool ok) { return ok ? "meets" : "MISSES"; }

// Every target missed, with by how much, for the summary at the end.
std::vector<std::string> g_misses;

// Judges one figure: true when `value` is at most `limit`, else the miss is kept.
bool Within(const std::string& what, double value, double limit, const char* unit) {
    if (value <= limit) return true;
    char b[256];
    snprintf(b, sizeof b, "%s: %.4g%s, target at most %.4g%s (%.0f%% over)", what.c_str(), value, unit,
             limit, unit, limit > 0 ? (value / limit - 1.0) * 100.0 : 100.0);
    g_misses.push_back(b);
    return false;
}

// A row that could not be measured at all.
void Missed(const std::string& what) { g_misses.push_back(what); }

// The data files written for the table being printed: listed under it, not between its rows.
std::vector<std::string> g_written;

void PrintWritten() {
    if (g_written.empty()) return;
    printf("  data files written for this table:");
    for (size_t i = 0; i < g_written.size(); ++i) printf("%s %s", i ? "," : "", g_written[i].c_str());
    printf("\n");
    g_written.clear();
}

// ---- data files

std::string FileName(const std::wstring& path) { return e2e::Narrow(path.substr(path.rfind(L'\\') + 1)); }

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(h);
    return ok;
}

// head, then copies of `body` (whole lines) up to about `size` bytes, then tail.
bool WriteBig(const std::wstring& path, const std::string& head, const std::string& body, uint64_t size,
              const std::string& tail) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(h, head.data(), DWORD(head.size()), &n, nullptr);
    uint64_t written = head.size();
    while (ok && written + body.size() + tail.size() <= size) {
        ok = WriteFile(h, body.data(), DWORD(body.size()), &n, nullptr);
        written += body.size();
    }
    ok = ok && WriteFile(h, tail.data(), DWORD(tail.size()), &n, nullptr);
    CloseHandle(h);
    return ok;
}

const char* const kDirs[] = {"N", "NNE", "NE", "ENE", "E", "SE", "S", "SW", "W", "NW"};

// A station log line of 20 fields (date, time, then readings; compass points in columns 8
// and 11), joined by `sep`.
std::string LogLine(int i, const char* sep) {
    char f[20][24];
    snprintf(f[0], 24, "06/%02d/24", 1 + i % 28);
    snprintf(f[1], 24, "%d:%02d", i / 60 % 24, i % 60);
    for (int k = 2; k < 20; ++k) snprintf(f[k], 24, "%.1f", (i * 7 + k * 13) % 1000 / 10.0 + k);
    snprintf(f[8], 24, "%s", kDirs[i % 10]);
    snprintf(f[11], 24, "%s", kDirs[(i + 3) % 10]);
    std::string s;
    for (int k = 0; k < 20; ++k) {
        if (k) s += sep;
        s += f[k];
    }
    return s + "\r\n";
}

std::string LogBody(const char* sep, size_t bytes) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) s += LogLine(i, sep);
    return s;
}

// The 10 KB file of a log format: a title line and log lines.
std::string SmallLog(const char* sep) {
    std::string s = "Date Time Temp Hi Lo Hum Dew Speed Dir Run HiSpeed HiDir Chill Heat THW Bar Rain Rate Solar UV\r\n";
    for (int i = 0; s.size() + 200 < kSmall; ++i) s += LogLine(i, sep);
    return s + LogLine(4321, sep);
}

// A WMR200 day file: the reading's line and a second line; exactly two line breaks.
std::string DayFile(size_t secondLine) {
    return LogLine(17, ",") + std::string(secondLine, '0') + "\r\n";
}

std::string CurrdatLst() {
    std::string s;
    for (int sec = 0; s.size() < kSmall; ++sec) {
        s += "[section_" + std::to_string(sec) + "]\r\n";
        for (int k = 0; k < 20; ++k) s += "key_" + std::to_string(k) + "=\"" + std::to_string(sec * 3 + k) + ".5\"\r\n";
    }
    return s;
}

// ---- settings of the managers made here

const wchar_t kSettingsBase[] = L"Software\\Brevmar-KTR\\QVGPIPlugins\\";

// Writes a station's settings and puts back what was there before when it goes.
class Settings {
public:
    explicit Settings(const std::wstring& subkey) : m_key(std::wstring(kSettingsBase) + subkey) {
        HKEY h;
        m_existed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS;
        if (m_existed) RegCloseKey(h);
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        &m_h, nullptr);
    }
    ~Settings() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had) RegSetValueExW(m_h, it->name.c_str(), 0, it->type, it->data.data(), DWORD(it->data.size()));
            else RegDeleteValueW(m_h, it->name.c_str());
        }
        if (m_h) RegCloseKey(m_h);
        if (!m_existed) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), KEY_WOW64_64KEY, 0);
    }
    void String(const wchar_t* name, const std::wstring& v) {
        Save(name);
        RegSetValueExW(m_h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
    }
    void Dword(const wchar_t* name, DWORD v) {
        Save(name);
        RegSetValueExW(m_h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }

private:
    struct Saved {
        std::wstring name;
        bool had;
        DWORD type;
        std::vector<BYTE> data;
    };
    void Save(const wchar_t* name) {
        Saved s{name, false, 0, {}};
        DWORD size = 0;
        if (RegQueryValueExW(m_h, name, nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS) {
            s.data.resize(size);
            s.had = RegQueryValueExW(m_h, name, nullptr, &s.type, s.data.data(), &size) == ERROR_SUCCESS;
        }
        m_saved.push_back(std::move(s));
    }
    std::wstring m_key;
    bool m_existed = false;
    HKEY m_h = nullptr;
    std::vector<Saved> m_saved;
};

std::string ConfigXml(bool ini) {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<BrevmarKTR_WeatherStationConfig>\r\n";
    for (int i = 0; i < kGpis; ++i) {
        const std::string section = ini ? "section_" + std::to_string(i % 10) : std::to_string(2 + i % 18);
        x += "  <Sensor name=\"Bench_" + std::to_string(i) + "\" hname=\"Reading " + std::to_string(i) +
             "\" subtype=\"temperature\" section=\"" + section + "\" key=\"key_" + std::to_string(i % 20) +
             "\" scale=\"1\" offset=\"0\" validState=\"1\"/>\r\n";
    }
    return x + "</BrevmarKTR_WeatherStationConfig>\r\n";
}

// A manager as the worker drives it, one poll at a time on this thread.
template <class Manager>
class Polled final : public Manager {
public:
    // One poll as the worker makes it, with the file taken as rewritten since the poll before
    // (so the rules that read only after a change read every time).
    void Poll() {
        this->m_ftLastWrite = FILETIME{1, 0};
        CShell4Ini::PollScope scope(this->m_reader);
        bool missingReported = false;
        this->PollDataFile(missingReported);
    }
    void Repoint(const std::wstring& path) {
        this->m_dataPath = path;
        this->m_reader.SetPath(path);
    }
    double Value(int i) const {
        _CWSSensor* gpi = this->SensorAt(i, true);
        return gpi ? gpi->CurrentValue() : D;
    }
    int Count() const { return this->m_nSensorCount; }
};

template <class Manager>
Polled<Manager>* MakeManager(const std::wstring& subkey, const std::wstring& dataSetting, const std::wstring& data,
                             const std::wstring& config, Settings& s) {
    s.Dword(L"NeedForUse", 1);
    s.String(L"ProgramPath", subkey == L"HeavyWeather" ? data.substr(0, data.rfind(L'\\') + 1) + L"HeavyWeather.exe" : L"");
    s.String(L"ConfigFilePath", config);
    if (!dataSetting.empty()) s.String(dataSetting.c_str(), data);
    Polled<Manager>* m = nullptr;
    HRESULT hr = cl::CreateObject(&m);
    if (FAILED(hr)) {
        printf("  cannot make the %s manager: 0x%08lx\n", e2e::Narrow(subkey).c_str(), hr);
        return nullptr;
    }
    return m;
}

// ---- the parts of the run

struct ColumnKind {
    int kind;
    const char* name;
    const wchar_t* file;  // of the format's pair of files
};

struct Format {
    const wchar_t* name;
    std::string small;
    std::function<bool(const std::wstring&)> writeBig;
};

void PrintGetValueHeader() {
    printf("\nGetValue, one call outside a poll, per column kind (min / median per call of %d rounds)\n"
           "  10 KB, 100 MB: GetValue on a data file of that size\n"
           "  100/10: the 100 MB median over the 10 KB median (target: at most 2x)\n"
           "  bare read: open, seek to 4 KiB before the end, read 4 KiB, close: the floor of any read\n"
           "  vs bare: GetValue's median over the bare read's on the same file (target: at most 1.5x)\n",
           kRounds);
    printf("  %-28s %-22s %-22s %-8s %-22s %-22s %-9s %-9s\n", "kind", "10 KB", "100 MB", "100/10",
           "bare read 10 KB", "bare read 100 MB", "vs bare", "vs bare");
    printf("  %-28s %-22s %-22s %-8s %-22s %-22s %-9s %-9s\n", "", "", "", "", "", "", "10 KB", "100 MB");
}

// Open, seek to 4 KiB before the end, read 4 KiB, close: the floor of one poll's read.
void BareRead(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER back;
    back.QuadPart = -4096;
    SetFilePointerEx(h, back, nullptr, FILE_END);
    static BYTE buf[4096];
    DWORD got = 0;
    ReadFile(h, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    g_sink = g_sink + got;
}

Figure GetValueFigure(int kind, const std::wstring& path, int rounds, int calls) {
    CShell4Ini reader;
    reader.SetSource(kind, path);
    return Measure(rounds, calls, [&] { g_sink = g_sink + reader.GetValue(L"2", L"", D); });
}

void GetValueRow(const char* name, int kind, const std::wstring& small, const std::wstring& big, bool judged) {
    const Figure s = GetValueFigure(kind, small, kRounds, 400);
    // The worst case, which reads the whole file, in fewer calls.
    const Figure b = judged ? GetValueFigure(kind, big, kRounds, 200) : GetValueFigure(kind, big, 3, 2);
    const Figure bs = Measure(kRounds, 400, [&] { BareRead(small); });
    const Figure bb = Measure(kRounds, 200, [&] { BareRead(big); });
    const double ratio = b.median / s.median, vsSmall = s.median / bs.median, vsBig = b.median / bb.median;
    char r1[16], r2[16], r3[16];
    snprintf(r1, sizeof r1, "%.2fx", ratio);
    snprintf(r2, sizeof r2, "%.2fx", vsSmall);
    snprintf(r3, sizeof r3, "%.2fx", vsBig);
    printf("  %-28s %-22s %-22s %-8s %-22s %-22s %-9s %-9s", name, MinMed(s).c_str(), MinMed(b).c_str(), r1,
           MinMed(bs).c_str(), MinMed(bb).c_str(), r2, r3);
    if (judged) {
        const bool ok = Within(std::string(name) + ", 100 MB over 10 KB", ratio, 2.0, "x") &
                        Within(std::string(name) + ", 10 KB vs bare read", vsSmall, 1.5, "x") &
                        Within(std::string(name) + ", 100 MB vs bare read", vsBig, 1.5, "x");
        printf("  %s\n", Verdict(ok));
    } else {
        printf("  (not judged)\n");
    }
}

// `judged`: a column file (the target is for those).
template <class Manager>
void PollRow(const char* name, const std::wstring& subkey, const std::wstring& dataSetting, const std::wstring& small,
             const std::wstring& big, const std::wstring& config, bool judged = true) {
    Settings settings(subkey);
    Polled<Manager>* m = MakeManager<Manager>(subkey, dataSetting, small, config, settings);
    if (!m) return;
    const Figure s = Measure(kRounds, 200, [&] { m->Poll(); });
    const double sampleValue = m->Value(0);
    std::string bigText = "-";
    if (!big.empty()) {
        m->Repoint(big);
        bigText = MinMed(Measure(kRounds, 100, [&] { m->Poll(); }));
    }
    const bool ok = !judged || Within(std::string(name) + ", CPU per poll", s.cpu, 1000.0, " us");
    printf("  %-34s %-22s %-12s %-22s %-10.4g %s\n", name, MinMed(s).c_str(), Us(s.cpu).c_str(), bigText.c_str(),
           sampleValue, judged ? Verdict(ok) : "(not judged: no column file)");
    m->Release();
}

// Kind 3 without its manager: the 50 values of one poll through the reader, each after
// repointing it at the day file as the WMR200 manager does.
void DayFilePollRow(const std::wstring& small, const std::wstring& big) {
    CShell4Ini reader;
    reader.SetSource(3, small);
    auto poll = [&](const std::wstring& path) {
        CShell4Ini::PollScope scope(reader);
        for (int i = 0; i < kGpis; ++i) {
            reader.SetPath(path);
            g_sink = g_sink + reader.GetValue(std::to_wstring(2 + i % 18).c_str(), L"", D);
        }
    };
    const Figure s = Measure(kRounds, 200, [&] { poll(small); });
    const Figure b = Measure(kRounds, 100, [&] { poll(big); });
    const bool ok = Within("3 WMR200 (reader), CPU per poll", s.cpu, 1000.0, " us");
    printf("  %-34s %-22s %-12s %-22s %-10s %s\n", "3 WMR200 (reader, no manager)", MinMed(s).c_str(), Us(s.cpu).c_str(),
           MinMed(b).c_str(), "", Verdict(ok));
}

// The floor of one exchange with the device: bare Winsock calls between two threads of this
// process over loopback, with the DIP exchange's bytes: the request written as 6 + 1 bytes,
// an 18-byte reply; TCP_NODELAY on both ends and a select before each receive.
class BareExchange {
public:
    BareExchange() {
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            m_client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (connect(m_client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                m_server = accept(listener, nullptr, nullptr);
        }
        closesocket(listener);
        NoDelay(m_client);
        NoDelay(m_server);
        if (m_server != INVALID_SOCKET) m_thread = std::thread([this] { Serve(); });
    }
    ~BareExchange() {
        closesocket(m_client);  // the server's receive ends
        if (m_thread.joinable()) m_thread.join();
        closesocket(m_server);
    }
    bool Ready() const { return m_server != INVALID_SOCKET; }
    // One exchange from the client's side.
    bool Exchange() {
        static const char request[7] = {0x01, 0x06, 0x00, 0x01, 0x00, 0x0C, char(0xEC)};
        char reply[18];
        return send(m_client, request, 6, 0) == 6 && send(m_client, request + 6, 1, 0) == 1 &&
               ReceiveAll(m_client, reply, sizeof reply, 1);
    }

private:
    static void NoDelay(SOCKET s) {
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    static bool ReceiveAll(SOCKET s, char* buffer, int n, long seconds) {
        for (int got = 0; got < n;) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(s, &rd);
            timeval tv{seconds, 0};
            if (select(0, &rd, nullptr, nullptr, &tv) != 1) return false;
            int r = recv(s, buffer + got, n - got, 0);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }
    void Serve() {
        const std::string reply = dms::ReplyFrame(dms::Reading{}, 1, false);
        char request[7];
        while (ReceiveAll(m_server, request, sizeof request, 60) &&
               send(m_server, reply.data(), int(reply.size()), 0) == int(reply.size())) {
        }
    }

    SOCKET m_client = INVALID_SOCKET;
    SOCKET m_server = INVALID_SOCKET;
    std::thread m_thread;
};

void DipRows() {
    struct Winsock {
        Winsock() { WSAStartup(MAKEWORD(2, 2), &data); }
        ~Winsock() { WSACleanup(); }
        WSADATA data;
    } winsock;
    printf("  %-34s %-22s %-12s %-9s %s\n", "exchange", "min / median", "CPU", "vs bare", "failed exchanges");
    Figure bare;
    int bareFailures = 0;
    {
        BareExchange ex;
        if (!ex.Ready()) {
            printf("  cannot set up the bare exchange\n");
            Missed("DIP round trip: the bare exchange could not be set up");
            return;
        }
        bare = Measure(kRounds, 200, [&] { bareFailures += ex.Exchange() ? 0 : 1; });
        if (bareFailures) Missed("DIP round trip: " + std::to_string(bareFailures) + " bare exchanges failed");
    }
    printf("  %-34s %-22s %-12s %-9s %d\n", "bare Winsock, two threads", MinMed(bare).c_str(), Us(bare.cpu).c_str(), "1x",
           bareFailures);

    dms::Device device;
    if (!device.Start(0)) {
        printf("  the device stand-in cannot listen\n");
        Missed("DIP round trip: the device stand-in cannot listen");
        return;
    }
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CTCPDMMClient client;
    int failures = 0;
    if (client.openSocket(stop) != 0 || client.connectToHost("127.0.0.1", device.Port()) != 0) {
        printf("  cannot connect to the device stand-in\n");
        Missed("DIP round trip: cannot connect to the device stand-in");
    } else {
        const auto request = DMMRequestBody(1);
        DMMReply reply;
        CDMMReplyDecoder decoder;
        const timeval timeout{1, 0};
        const Figure f = Measure(kRounds, 200, [&] {
            reply.FreeData();
            double t = 0;
            int32_t p = 0, h = 0;
            if (client.sendRequest(request.data(), int(request.size()), timeout, stop) != DMM_DONE ||
                client.receiveReply(reply, timeout, stop) != DMM_DONE || !decoder.Decode(reply, t, p, h))
                ++failures;
            g_sink = g_sink + t;
        });
        const double ratio = f.median / bare.median;
        char r[16];
        snprintf(r, sizeof r, "%.2fx", ratio);
        const bool ok = Within("DIP client vs bare Winsock exchange", ratio, 1.5, "x") &
                        Within("failed DIP exchanges", failures, 0, "");
        printf("  %-34s %-22s %-12s %-9s %-16d %s\n", "DIP client, device stand-in", MinMed(f).c_str(),
               Us(f.cpu).c_str(), r, failures, Verdict(ok));
    }
    client.cleanup();
    CloseHandle(stop);
    device.Stop();
}

void GrowthRows(const std::wstring& small, const std::wstring& config) {
    Settings settings(L"OregonScientificWD");
    Polled<CQVGPIWMR300Mgr>* m = MakeManager<CQVGPIWMR300Mgr>(L"OregonScientificWD", L"OutputDataPath", small, config, settings);
    if (!m) return;
    CShell4Ini outside;
    outside.SetSource(1, small);
    auto work = [&](int polls) {
        for (int i = 0; i < polls; ++i) {
            m->Poll();
            g_sink = g_sink + outside.GetValue(L"3", L"", D);
        }
    };
    work(300);  // the heap and the system's caches settle first
    const long h0 = e2e::HandleCount();
    const size_t m0 = e2e::PrivateBytes();
    const int kPolls = 5000;
    work(kPolls);
    const long h1 = e2e::HandleCount();
    const size_t m1 = e2e::PrivateBytes();
    const bool ok = Within("handles after the polls", double(h1), double(h0), "") &
                    Within("committed private memory after the polls", double(m1 / 1024), double(m0 / 1024), " KiB");
    printf("  %d polls of 50 GPIs (kind 7) and %d GetValue outside a poll (kind 1):\n", kPolls, kPolls);
    printf("    handles %ld -> %ld, committed private memory %zu KiB -> %zu KiB  %s\n", h0, h1, m0 / 1024, m1 / 1024,
           Verdict(ok));
    m->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: NimbraxBench.exe <folder for the data files>\n");
        return 2;
    }
    const std::wstring dir = std::wstring(argv[1]) + L"\\nimbrax_bench";
    CreateDirectoryW(argv[1], nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::vector<std::wstring> written;
    auto file = [&](const wchar_t* name) {
        written.push_back(dir + L"\\" + name);
        return written.back();
    };

    printf("Nimbrax benchmark: data files in %s\n", e2e::Narrow(dir).c_str());
    const std::wstring config = file(L"sensors.xml"), iniConfig = file(L"hw_sensors.xml");
    WriteWhole(config, ConfigXml(false));
    WriteWhole(iniConfig, ConfigXml(true));

    // The files: one pair (10 KB, 100 MB) per format.
    const std::wstring blankSmall = file(L"blank_10k.txt"), blankBig = file(L"blank_100m.txt");
    const std::wstring commaSmall = file(L"comma_10k.txt"), commaBig = file(L"comma_100m.txt");
    const std::wstring ewSmall = file(L"ew_10k.txt"), ewBig = file(L"ew_100m.txt");
    const std::wstring daySmall = file(L"day_10k.csv"), dayBig = file(L"day_100m.csv"), dayBig2 = file(L"day2_100m.csv");
    const std::wstring currdat = file(L"currdat.lst");
    const std::string title = "Date Time Temp Hi Lo Hum Dew Speed Dir Run HiSpeed HiDir Chill Heat THW Bar Rain Rate Solar UV\r\n";
    WriteWhole(blankSmall, SmallLog(" "));
    WriteWhole(commaSmall, SmallLog(","));
    WriteWhole(ewSmall, SmallLog(", "));
    WriteWhole(daySmall, DayFile(kSmall - 200));
    WriteWhole(currdat, CurrdatLst());
    auto bigOf = [&](const std::wstring& path, const std::string& head, const std::string& body,
                     const std::string& tail) {
        const double t0 = NowUs();
        if (!WriteBig(path, head, body, kBig, tail)) printf("  cannot write %s\n", e2e::Narrow(path).c_str());
        else g_written.push_back(FileName(path) + " (" + Us(NowUs() - t0) + ")");
    };
    auto big = [&](const std::wstring& path, const char* sep) {
        bigOf(path, title, LogBody(sep, 1 << 20), LogLine(4321, sep));
    };
    auto remove = [&](const std::wstring& path) { DeleteFileW(path.c_str()); };

    // The forward reader, as every call read the file before: for comparison.
    printf("\nFor comparison, not judged: the last line found by the forward reader, which decodes the whole\n"
           "file, then the column's value (kind 1, Davis; min / median per call; 100/10: the 100 MB median\n"
           "over the 10 KB median)\n");
    printf("  %-28s %-22s %-22s %s\n", "kind", "10 KB", "100 MB", "100/10");
    big(blankBig, " ");
    {
        auto forward = [](const std::wstring& path) {
            CTextFileReader reader(path.c_str());
            g_sink = g_sink + nimbrax::LastLineValue(LastNonBlankLine(reader), 0, L"2", D, nimbrax::kDavisInstrumentsRule);
        };
        const Figure s = Measure(kRounds, 50, [&] { forward(blankSmall); });
        const Figure b = Measure(3, 1, [&] { forward(blankBig); });
        printf("  %-28s %-22s %-22s %.0fx\n", "1 Davis, forward reader", MinMed(s).c_str(), MinMed(b).c_str(),
               b.median / s.median);
    }
    PrintWritten();

    PrintGetValueHeader();
    GetValueRow("1 Davis", 1, blankSmall, blankBig, true);
    GetValueRow("7 WMR300", 7, blankSmall, blankBig, true);
    remove(blankBig);
    big(commaBig, ",");
    GetValueRow("2 WMR100", 2, commaSmall, commaBig, true);
    remove(commaBig);
    big(ewBig, ", ");
    GetValueRow("6 EasyWeather", 6, ewSmall, ewBig, true);
    remove(ewBig);
    // A day file of many lines is no day file (it holds exactly two line breaks): the rule stops
    // at the third break and gives the default.
    big(dayBig, ",");
    GetValueRow("3 WMR200, many lines", 3, daySmall, dayBig, true);
    remove(dayBig);
    // The worst case: exactly two breaks, the second line 100 MB: the count must see the end.
    bigOf(dayBig2, LogLine(17, ","), std::string(1 << 20, '0'), "\r\n");
    GetValueRow("3 WMR200, 2 breaks, 100 MB", 3, daySmall, dayBig2, false);
    remove(dayBig2);
    PrintWritten();

    printf("\nOne poll of %d GPIs as the worker makes it: find the file, states, %d values, publish\n"
           "(min / median per poll of %d rounds)\n"
           "  10 KB, 100 MB: one poll with the data file of that size\n"
           "  CPU/poll: this thread's processor time per poll on the 10 KB file (target: under 1 ms; the\n"
           "            wineserver's share of the calls is in the wall time only)\n"
           "  value 0: the first GPI's value after the polls, to show that they read the file\n",
           kGpis, kGpis, kRounds);
    printf("  %-34s %-22s %-12s %-22s %-10s\n", "kind", "10 KB", "CPU/poll", "100 MB", "value 0");
    big(blankBig, " ");
    PollRow<CQVGPIDIV2Mgr>("1 Davis (manager)", L"DavisInstruments", L"OutputDataPath", blankSmall, blankBig, config);
    PollRow<CQVGPIWMR300Mgr>("7 WMR300 (manager)", L"OregonScientificWD", L"OutputDataPath", blankSmall, blankBig, config);
    remove(blankBig);
    big(commaBig, ",");
    PollRow<CQVGPIWMR100Mgr>("2 WMR100 (manager)", L"OregonScientific", L"OutputDataPath", commaSmall, commaBig, config);
    remove(commaBig);
    big(ewBig, ", ");
    PollRow<CEasyWeather>("6 EasyWeather (manager)", L"EasyWeather", L"OutputDataPath", ewSmall, ewBig, config);
    remove(ewBig);
    big(dayBig, ",");
    DayFilePollRow(daySmall, dayBig);
    remove(dayBig);
    PollRow<CQVGPIWSMgr>("0 Heavy Weather (profile strings)", L"HeavyWeather", L"", currdat, L"", iniConfig, false);
    PrintWritten();

    printf("\nDIP round trip on loopback: a 7-byte request written as 6 + 1 bytes, an 18-byte reply\n"
           "(min / median per exchange of %d rounds)\n"
           "  bare Winsock: the same bytes between two threads of this process (TCP_NODELAY, a select\n"
           "                before each receive): the floor of any exchange under this system\n"
           "  DIP client: the worker's exchange (discard what waits, request, reply, decode) with the\n"
           "              DMS device stand-in in this process\n"
           "  vs bare: the DIP client's median over the bare exchange's (target: at most 1.5x)\n",
           kRounds);
    DipRows();

    printf("\nGrowth per poll (target: the same handles, no more committed private memory)\n");
    GrowthRows(blankSmall, config);

    for (const std::wstring& path : written) DeleteFileW(path.c_str());
    RemoveDirectoryW(dir.c_str());
    if (g_misses.empty()) {
        printf("\nEvery judged row meets its target.\n");
    } else {
        printf("\n%zu target(s) missed:\n", g_misses.size());
        for (const std::string& m : g_misses) printf("  %s\n", m.c_str());
    }
    CoUninitialize();
    return 0;
}
