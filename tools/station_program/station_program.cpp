// NbxStation: stands in for a station's own Windows program. It has no window, stays alive,
// rewrites its data file on a schedule with changing readings, and ends when its stop event is
// set (or when it is killed).
//
// Settings, from the command line
//     NbxStation.exe [/out PATH] [/format hw|lines|csv|replay|dayfiles] [/interval MS]
//                    [/stopevent NAME] [/status PATH] [/template PATH] [/head N]
//                    [/commablank 0|1] [/dayticks N]
// or, when started without arguments (as the launcher starts a program: no command line), from
// "<exe name without .exe>.ini" in the program's folder, section [Station], keys Output, Format,
// IntervalMs, StopEvent, Status, Template, Head, CommaBlank, DayTicks. A relative path is taken
// from the current directory.
//
// Formats:
//   hw     Heavy Weather's currdat.lst: an INI file rewritten whole on every tick, values quoted,
//          sections [header], [indoor_temperature] and [outdoor_temperature] (deg_C, deg_F),
//          [dewpoint] (deg_C, deg_F), [indoor_humidity] and [outdoor_humidity] (percent),
//          [wind_speed] (m/s, km/h), [wind_direction] (deg, name), [rain_1h] and [rain_total] (mm),
//          [pressure_relative] (hpa).
//   lines  one line per tick appended to the file: date, time, then the readings above
//          separated by blanks (outdoor temperature, outdoor humidity, dew point, wind speed,
//          wind direction in degrees, rain total, pressure, indoor temperature).
//   csv    the same line with commas between the fields and no blanks.
//   replay a station's own file played back: the first Head lines of the Template file are its
//          title lines, the others its records. The first tick writes the file anew with the
//          title lines and the first record, every further tick appends the next record (from
//          the first again after the last), byte for byte. CommaBlank=1 writes ", " for every
//          comma of a record.
//   dayfiles the WMR200 program's data folder: Output is the folder; every tick rewrites the
//          current day file of each group (TH\sensor1-<date>-day.csv for the outdoor sensor,
//          TH\sensor0-<date>-day.csv for the indoor one, WIND\, BARO\ and RAIN\<date>-day.csv)
//          with one record and an empty line. The day is today's; with DayTicks N above 0 a
//          new day (and so a new file beside the old ones) begins every N ticks. Records, comma
//          separated from column 0 (date, time, ...): TH sensor1 channel, temperature in column
//          3, humidity 4, dew point 7; TH sensor0 channel, temperature 3, humidity 4; WIND speed
//          2 (m/s), direction 3 (a compass point), gust 4; BARO pressure 2 (hPa); RAIN rate 2,
//          total 3 (inches).
// Status: written once at start, UTF-16 text lines "pid=", "desktop=", "cwd=", "cmdline=".
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::wstring out;
    std::wstring format = L"hw";
    DWORD intervalMs = 2000;
    std::wstring stopEvent;
    std::wstring status;
    std::wstring templatePath;
    int head = 0;
    bool commaBlank = false;
    int dayTicks = 0;
};

std::wstring ExePath() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n < MAX_PATH ? n : 0);
}

// A bad setting: said on standard error (when there is one), exit code 2.
[[noreturn]] void Refuse(const std::wstring& what) {
    const std::wstring text = L"NbxStation: " + what + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), n, nullptr,
                            nullptr);
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), DWORD(bytes.size()), &done, nullptr);
    ExitProcess(2);
}

// `text` as a whole number from lo to hi; otherwise the setting `name` is refused.
long WholeNumber(const wchar_t* name, const std::wstring& text, long lo, long hi) {
    long v = 0;
    bool ok = !text.empty() && text.size() <= 10;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') ok = false;
        else if (ok) v = v * 10 + (c - L'0');
    }
    if (!ok || v < lo || v > hi)
        Refuse(std::wstring(name) + L" must be a whole number from " + std::to_wstring(lo) +
               L" to " + std::to_wstring(hi) + L", not '" + text + L"'");
    return v;
}

// One setting by its command-line option or its ini key; false for an unknown name.
bool Apply(Settings& s, const std::wstring& option, const wchar_t* iniKey, const std::wstring& v) {
    const wchar_t* name = iniKey ? iniKey : option.c_str();
    auto is = [&](const wchar_t* opt, const wchar_t* key) {
        return iniKey ? wcscmp(iniKey, key) == 0 : option == opt;
    };
    if (is(L"/out", L"Output")) {
        s.out = v;
    } else if (is(L"/format", L"Format")) {
        if (v != L"hw" && v != L"lines" && v != L"csv" && v != L"replay" && v != L"dayfiles")
            Refuse(std::wstring(name) + L" must be hw, lines, csv, replay or dayfiles, not '" + v +
                   L"'");
        s.format = v;
    } else if (is(L"/interval", L"IntervalMs")) {
        s.intervalMs = DWORD(WholeNumber(name, v, 1, 86400000));
    } else if (is(L"/stopevent", L"StopEvent")) {
        s.stopEvent = v;
    } else if (is(L"/status", L"Status")) {
        s.status = v;
    } else if (is(L"/template", L"Template")) {
        s.templatePath = v;
    } else if (is(L"/head", L"Head")) {
        s.head = int(WholeNumber(name, v, 0, 1000000));
    } else if (is(L"/commablank", L"CommaBlank")) {
        s.commaBlank = WholeNumber(name, v, 0, 1) != 0;
    } else if (is(L"/dayticks", L"DayTicks")) {
        s.dayTicks = int(WholeNumber(name, v, 0, 1000000));
    } else {
        return false;
    }
    return true;
}

Settings LoadSettings() {
    Settings s;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1) {
        for (int i = 1; i < argc; i += 2) {
            const std::wstring k = argv[i];
            if (i + 1 >= argc) Refuse(L"option '" + k + L"' needs a value");
            if (!Apply(s, k, nullptr, argv[i + 1])) Refuse(L"unknown option '" + k + L"'");
        }
    } else {
        std::wstring ini = ExePath();
        size_t dot = ini.rfind(L'.');
        if (dot != std::wstring::npos && dot > ini.rfind(L'\\')) ini.resize(dot);
        ini += L".ini";
        // Only the keys that are there: the others keep their defaults.
        for (const wchar_t* key : {L"Output", L"Format", L"IntervalMs", L"StopEvent", L"Status",
                                   L"Template", L"Head", L"CommaBlank", L"DayTicks"}) {
            wchar_t buf[1024];
            const wchar_t* absent = L"\x01";
            GetPrivateProfileStringW(L"Station", key, absent, buf, 1024, ini.c_str());
            if (wcscmp(buf, absent) != 0) Apply(s, L"", key, buf);
        }
    }
    if (argv) LocalFree(argv);
    if (s.intervalMs < 10) s.intervalMs = 10;
    return s;
}

bool WriteAll(const std::wstring& path, const std::string& bytes, bool append) {
    HANDLE h = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == bytes.size();
}

void WriteStatus(const std::wstring& path) {
    wchar_t desk[256] = L"";
    DWORD needed = 0;
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desk, sizeof desk,
                              &needed);
    wchar_t cwd[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring text = L"pid=" + std::to_wstring(GetCurrentProcessId()) + L"\r\ndesktop=" + desk +
                        L"\r\ncwd=" + cwd + L"\r\ncmdline=" + GetCommandLineW() + L"\r\n";
    std::string bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    WriteAll(path, bytes, false);
}

const char* Compass(double deg) {
    static const char* names[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                                  "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
    return names[int(std::fmod(deg + 11.25, 360.0) / 22.5) % 16];
}

struct Readings {
    double inTemp, outTemp, dew, inHum, outHum, wind, dir, rain1h, rainTotal, pressure;
};

Readings At(unsigned tick) {
    double t = tick;
    Readings r;
    r.inTemp = 21.0 + 0.5 * std::sin(t / 7.0);
    r.outTemp = 8.0 + 4.0 * std::sin(t / 5.0);
    r.outHum = 70.0 + 15.0 * std::sin(t / 9.0);
    r.inHum = 45.0 + 3.0 * std::sin(t / 11.0);
    r.dew = r.outTemp - (100.0 - r.outHum) / 5.0;
    r.wind = 3.0 + 2.5 * std::sin(t / 3.0);
    r.dir = std::fmod(22.5 * tick, 360.0);
    r.rain1h = (tick % 6) * 0.1;
    r.rainTotal = 100.0 + 0.3 * tick;
    r.pressure = 1013.0 + 6.0 * std::sin(t / 13.0);
    return r;
}

std::string Fmt(const char* format, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string CurrDat(unsigned tick) {
    Readings r = At(tick);
    SYSTEMTIME st;
    GetLocalTime(&st);
    char when[64];
    snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
             st.wHour, st.wMinute, st.wSecond);
    auto f = [](double c) { return c * 9.0 / 5.0 + 32.0; };
    std::string s;
    s += "[header]\r\nversion=\"wsp2300 stand-in\"\r\nlast_actualisation=\"" + std::string(when) +
         "\"\r\n\r\n";
    s += "[indoor_temperature]\r\ndeg_C=\"" + Fmt("%.1f", r.inTemp) + "\"\r\ndeg_F=\"" +
         Fmt("%.1f", f(r.inTemp)) + "\"\r\n\r\n";
    s += "[outdoor_temperature]\r\ndeg_C=\"" + Fmt("%.1f", r.outTemp) + "\"\r\ndeg_F=\"" +
         Fmt("%.1f", f(r.outTemp)) + "\"\r\n\r\n";
    s += "[dewpoint]\r\ndeg_C=\"" + Fmt("%.1f", r.dew) + "\"\r\ndeg_F=\"" + Fmt("%.1f", f(r.dew)) +
         "\"\r\n\r\n";
    s += "[indoor_humidity]\r\npercent=\"" + Fmt("%.0f", r.inHum) + "\"\r\n\r\n";
    s += "[outdoor_humidity]\r\npercent=\"" + Fmt("%.0f", r.outHum) + "\"\r\n\r\n";
    s += "[wind_speed]\r\nm/s=\"" + Fmt("%.1f", r.wind) + "\"\r\nkm/h=\"" +
         Fmt("%.1f", r.wind * 3.6) + "\"\r\n\r\n";
    s += "[wind_direction]\r\ndeg=\"" + Fmt("%.1f", r.dir) + "\"\r\nname=\"" + Compass(r.dir) +
         "\"\r\n\r\n";
    s += "[rain_1h]\r\nmm=\"" + Fmt("%.1f", r.rain1h) + "\"\r\n\r\n";
    s += "[rain_total]\r\nmm=\"" + Fmt("%.1f", r.rainTotal) + "\"\r\n\r\n";
    s += "[pressure_relative]\r\nhpa=\"" + Fmt("%.1f", r.pressure) + "\"\r\n";
    return s;
}

std::string Line(unsigned tick, char separator) {
    Readings r = At(tick);
    SYSTEMTIME st;
    GetLocalTime(&st);
    char buf[256];
    snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u %.1f %.0f %.1f %.1f %.0f %.1f %.1f %.1f\r\n",
             st.wDay, st.wMonth, st.wYear % 100, st.wHour, st.wMinute, r.outTemp, r.outHum, r.dew,
             r.wind, r.dir, r.rainTotal, r.pressure, r.inTemp);
    std::string line = buf;
    for (char& c : line)
        if (c == ' ') c = separator;
    return line;
}

// The Template file cut into lines, each with its own line end.
struct Replay {
    std::string head;
    std::vector<std::string> records;
};

Replay LoadReplay(const Settings& s) {
    Replay r;
    HANDLE h = CreateFileW(s.templatePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return r;
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) bytes.append(buf, got);
    CloseHandle(h);
    int n = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        std::string line = bytes.substr(at, end - at);
        at = end;
        if (n++ < s.head) {
            r.head += line;
            continue;
        }
        if (s.commaBlank) {
            std::string spaced;
            for (char c : line) {
                spaced += c;
                if (c == ',') spaced += ' ';
            }
            line = spaced;
        }
        r.records.push_back(line);
    }
    return r;
}

// Writes through a temporary file, so that a reader never sees half a day file.
void ReplaceFile(const std::wstring& path, const std::string& bytes) {
    const std::wstring tmp = path + L".tmp";
    if (WriteAll(tmp, bytes, false)) MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void WriteDayFiles(const std::wstring& folder, unsigned tick, int dayTicks) {
    Readings r = At(tick);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The day this tick belongs to: today, moved on by one every dayTicks ticks.
    SYSTEMTIME day = now;
    if (dayTicks > 0) {
        FILETIME ft;
        SystemTimeToFileTime(&now, &ft);
        ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
        u.QuadPart += ULONGLONG(tick / unsigned(dayTicks)) * 864000000000ull;
        ft = FILETIME{u.LowPart, u.HighPart};
        FileTimeToSystemTime(&ft, &day);
    }
    char date[16], stamp[32];
    snprintf(date, sizeof date, "%04u%02u%02u", day.wYear, day.wMonth, day.wDay);
    snprintf(stamp, sizeof stamp, "%02u/%02u/%04u,%02u:%02u", day.wDay, day.wMonth, day.wYear,
             now.wHour, now.wMinute);
    const std::string when = stamp;
    const std::wstring wdate(date, date + strlen(date));
    struct File {
        const wchar_t* sub;
        std::wstring name;
        std::string record;
    } files[] = {
        {L"TH", L"sensor1-" + wdate + L"-day.csv",
         when + ",1," + Fmt("%.1f", r.outTemp) + "," + Fmt("%.0f", r.outHum) + ",0,0," +
             Fmt("%.1f", r.dew)},
        {L"TH", L"sensor0-" + wdate + L"-day.csv",
         when + ",0," + Fmt("%.1f", r.inTemp) + "," + Fmt("%.0f", r.inHum)},
        {L"WIND", wdate + L"-day.csv",
         when + "," + Fmt("%.1f", r.wind) + "," + Compass(r.dir) + "," + Fmt("%.1f", r.wind * 1.5)},
        {L"BARO", wdate + L"-day.csv", when + "," + Fmt("%.1f", r.pressure)},
        {L"RAIN", wdate + L"-day.csv",
         when + "," + Fmt("%.2f", r.rain1h / 25.4) + "," + Fmt("%.2f", r.rainTotal / 25.4)},
    };
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const File& f : files) {
        const std::wstring sub = folder + L"\\" + f.sub;
        CreateDirectoryW(sub.c_str(), nullptr);
        ReplaceFile(sub + L"\\" + f.name, f.record + "\r\n\r\n");
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    Settings s = LoadSettings();
    HANDLE stop = nullptr;
    if (!s.stopEvent.empty()) stop = CreateEventW(nullptr, TRUE, FALSE, s.stopEvent.c_str());
    if (!s.status.empty()) WriteStatus(s.status);
    const Replay replay = s.format == L"replay" ? LoadReplay(s) : Replay{};
    for (unsigned tick = 0;; ++tick) {
        if (!s.out.empty()) {
            if (s.format == L"lines") {
                WriteAll(s.out, Line(tick, ' '), true);
            } else if (s.format == L"csv") {
                WriteAll(s.out, Line(tick, ','), true);
            } else if (s.format == L"dayfiles") {
                WriteDayFiles(s.out, tick, s.dayTicks);
            } else if (s.format == L"replay") {
                const std::string record =
                    replay.records.empty() ? "" : replay.records[tick % replay.records.size()];
                if (tick == 0) WriteAll(s.out, replay.head + record, false);
                else WriteAll(s.out, record, true);
            } else {
                WriteAll(s.out, CurrDat(tick), false);
            }
        }
        if (stop) {
            if (WaitForSingleObject(stop, s.intervalMs) == WAIT_OBJECT_0) break;
        } else {
            Sleep(s.intervalMs);
        }
    }
    if (stop) CloseHandle(stop);
    return 0;
}
