// NbxDms: the DMS device stand-in as a console program.
//
//     NbxDms.exe <port> [--drift]
//
// Listens on 127.0.0.1:<port> (0: a free one) and prints "listening on 127.0.0.1:<port>". With
// --drift the reading moves a little every 2 s. Commands, one a line on standard input (a pipe
// makes it scriptable; after the end of input it keeps serving until "quit" or until killed):
//     reading <temperature> <pressure> <humidity>   '-' for a quantity the device lacks
//     fault <name> [count] [param]                  count 0 or none: until the next fault
//                  none badchecksum short stall silent closeafter reset garbage flood
//                  drip (param: ms per byte) late (param: ms)
//     down <ms>                                     stop listening for a while (unreachable)
//     wait <ms>                                     pause the script
//     quit
#include "dms_device.h"  // Winsock before windows.h

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void Say(const std::string& line) {
    std::string s = line + "\n";
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), DWORD(s.size()), &done, nullptr);
}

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
        unsigned ms = 0;
        in >> ms;
        uint16_t port = g_device.Port();
        g_device.Stop();
        Sleep(ms);
        if (!g_device.Start(port)) Say("cannot listen again on port " + std::to_string(port));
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

int main(int argc, char** argv) {
    if (argc < 2) {
        Say("usage: NbxDms.exe <port> [--drift]");
        return 2;
    }
    InitializeCriticalSection(&g_readingLock);
    g_drift = argc > 2 && std::string(argv[2]) == "--drift";
    if (!g_device.Start(uint16_t(atoi(argv[1])))) {
        Say("cannot listen on 127.0.0.1:" + std::string(argv[1]));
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
