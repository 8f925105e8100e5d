// NbxDms: the DMS device stand-in as a console program.
//
//     NbxDms.exe <port> [--drift]
//
// Listens on 127.0.0.1:<port> (0: a free one) and prints "listening on 127.0.0.1:<port>", or
// "cannot listen on ..." on standard error and exits 1 (port taken); a bad argument exits 2. With
// --drift the reading moves a little every 2 s. Commands, one a line on standard input (a pipe
// makes it scriptable; after the end of input it keeps serving until "quit" or until killed):
//     reading <temperature> <pressure> <humidity>   '-' for a quantity the device lacks
//     fault <name> [count] [param]                  count 0 or none: until the next fault
//                  none badchecksum short stall silent closeafter reset garbage flood
//                  drip (param: ms per byte) late (param: ms)
//     down <ms>                                     stop listening for a while (unreachable);
//                                                   says when it goes and when it is back
//     wait <ms>                                     pause the script
//     quit
#include "dms_device.h"  // Winsock before windows.h

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void Write(DWORD which, const std::string& line) {
    std::string s = line + "\n";
    DWORD done = 0;
    WriteFile(GetStdHandle(which), s.data(), DWORD(s.size()), &done, nullptr);
}
// Answers and news on standard output, errors on standard error.
void Say(const std::string& line) { Write(STD_OUTPUT_HANDLE, line); }
void Err(const std::string& line) { Write(STD_ERROR_HANDLE, line); }

dms::Device g_device;
dms::Reading g_reading;
CRITICAL_SECTION g_readingLock;
bool g_drift = false;

DWORD WINAPI Drift(LPVOID) {
    for (unsigned tick = 1;; ++tick) {
        Sleep(2000);
        EnterCriticalSection(&g_readingLock);
        g_reading.temperature = 21.5 + 1.5 * std::sin(tick / 4.0);
        g_reading.pressure = 745 + int(tick % 5);
        g_reading.humidity = 60 + int(tick % 7);
        g_device.SetReading(g_reading);
        LeaveCriticalSection(&g_readingLock);
    }
}

bool ReadLine(std::string& line) {
    line.clear();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char c;
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) return !line.empty();
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
}

// One command; false on "quit".
bool Command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    if (verb == "reading") {
        std::string t, p, h;
        in >> t >> p >> h;
        EnterCriticalSection(&g_readingLock);
        g_reading.temperatureAbsent = t == "-";
        g_reading.pressureAbsent = p == "-";
        g_reading.humidityAbsent = h == "-";
        if (!g_reading.temperatureAbsent && !t.empty()) g_reading.temperature = atof(t.c_str());
        if (!g_reading.pressureAbsent && !p.empty()) g_reading.pressure = atoi(p.c_str());
        if (!g_reading.humidityAbsent && !h.empty()) g_reading.humidity = atoi(h.c_str());
        g_device.SetReading(g_reading);
        LeaveCriticalSection(&g_readingLock);
    } else if (verb == "fault") {
        std::string name;
        unsigned count = 0, param = 0;
        in >> name >> count >> param;
        dms::Fault f;
        if (!dms::FaultByName(name, f)) {
            Say("unknown fault " + name);
            return true;
        }
        g_device.SetFault(f, count, param);
    } else if (verb == "down") {
        // Said as each step happens, so a watcher sees the device leave and come back.
        unsigned ms = 0;
        in >> ms;
        uint16_t port = g_device.Port();
        std::string address = "127.0.0.1:" + std::to_string(port);
        g_device.Stop();
        Say("down: not listening on " + address + " for " + std::to_string(ms) + " ms");
        Sleep(ms);
        Say(g_device.Start(port) ? "listening again on " + address
                                 : "cannot listen again on " + address);
        return true;
    } else if (verb == "wait") {
        unsigned ms = 0;
        in >> ms;
        Sleep(ms);
        return true;
    } else {
        Say("unknown command: " + line);
        return true;
    }
    Say("ok: " + line);
    return true;
}

}  // namespace

// A port number: digits only, 0 (a free port) to 65535.
bool ParsePort(const std::string& s, uint16_t& port) {
    if (s.empty() || s.size() > 5) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535) return false;
    port = uint16_t(v);
    return true;
}

int main(int argc, char** argv) {
    const std::string usage = "usage: NbxDms.exe <port> [--drift]";
    uint16_t port = 0;
    if (argc < 2 || argc > 3) {
        Err(argc < 2 ? "missing port\n" + usage : "unexpected argument '" + std::string(argv[3]) +
                                                       "'\n" + usage);
        return 2;
    }
    if (!ParsePort(argv[1], port)) {
        Err("not a port (0 to 65535): '" + std::string(argv[1]) + "'\n" + usage);
        return 2;
    }
    if (argc == 3 && std::string(argv[2]) != "--drift") {
        Err("unknown option '" + std::string(argv[2]) + "'\n" + usage);
        return 2;
    }
    InitializeCriticalSection(&g_readingLock);
    g_drift = argc == 3;
    if (!g_device.Start(port)) {
        Err("cannot listen on 127.0.0.1:" + std::to_string(port));
        return 1;
    }
    Say("listening on 127.0.0.1:" + std::to_string(g_device.Port()));
    if (g_drift) CloseHandle(CreateThread(nullptr, 0, &Drift, nullptr, 0, nullptr));
    std::string line;
    bool more = true;
    while (more && ReadLine(line)) more = Command(line);
    // End of input: keep serving (a script may end before the demo does).
    while (more) Sleep(1000);
    g_device.Stop();
    return 0;
}
