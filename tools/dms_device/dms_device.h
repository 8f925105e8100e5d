// A stand-in for the DMS measuring device: listens on 127.0.0.1 only, answers every measurement
// request frame with the reading it was given, and on command misbehaves in the ways a real
// device or its network can.
//
//   dms::Device dev;
//   dev.Start(0);                         // 0: a free port, see Port()
//   dev.SetReading({21.5, 745, 63});
//   dev.SetFault(dms::Fault::Silent, 3);  // the next 3 requests get no answer, then normal
//
// It serves one connection at a time (a new one replaces the old one) and answers requests with
// the request's lead byte. Used by the e2e tests in-process and by NbxDms.exe (dms_main.cpp).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace dms {

struct Reading {
    double temperature = 21.5;  // degrees Celsius, sent in tenths
    int pressure = 745;         // mmHg
    int humidity = 63;          // per cent
    bool temperatureAbsent = false;  // sent as 00 80
    bool pressureAbsent = false;
    bool humidityAbsent = false;
};

enum class Fault {
    None,         // a proper reply
    BadChecksum,  // the reply's checksum byte is wrong
    Short,        // a 12-byte reply (temperature only)
    Stall,        // the first half of the reply, then nothing
    Silent,       // no answer at all
    CloseAfter,   // the reply, then the connection is closed
    Reset,        // no answer; the connection is reset
    Garbage,      // a few garbage bytes, then the reply
    Flood,        // no reply; bytes without pause for as long as the fault lasts
    Drip,         // the reply one byte at a time, `param` ms apart (default 100)
    Late,         // the reply `param` ms late (default 1200)
    Trickle,      // no reply; once the client has closed its side, a few bytes every 20 ms
};

// "none", "badchecksum", "short", "stall", "silent", "closeafter", "reset", "garbage", "flood",
// "drip", "late", "trickle"; false for any other name.
bool FaultByName(const std::string& name, Fault& fault);

// The reply frame for `reading`: 16 data bytes, or 12 (temperature only) when `shortReply`.
std::string ReplyFrame(const Reading& reading, uint8_t lead, bool shortReply);

class Device {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Listens on 127.0.0.1:port (0: a free one). False when it cannot.
    bool Start(uint16_t port);
    // Closes the listener and the connection; the port is free afterwards.
    void Stop();
    uint16_t Port() const { return m_port; }

    void SetReading(const Reading& r);
    // The next `count` requests (0: every one until told otherwise) get `fault`.
    void SetFault(Fault fault, unsigned count = 0, unsigned param = 0);
    // When on, each reply's temperature is its serial number / 10 (1, 2, ... -> 0.1, 0.2, ...).
    void SetSequence(bool on);

    long Connections() const { return m_connections.load(); }
    long Requests() const { return m_requests.load(); }
    // The serial number of the last reply sent whole (0: none yet).
    long LastSentSerial() const { return m_lastSentSerial.load(); }
    std::string LastRequest() const;

private:
    struct Pending {
        std::string bytes;
        size_t sent = 0;
        ULONGLONG due = 0;
        DWORD perByteMs = 0;
        bool closeAfter = false;
        long serial = 0;
    };

    static DWORD WINAPI ThreadProc(LPVOID self);
    void Run();
    void Accept();
    void ReadRequests();
    void Answer(uint8_t lead);
    void SendDue();
    void Trickle();
    void CloseConnection(bool reset);

    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_conn = INVALID_SOCKET;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    uint16_t m_port = 0;
    bool m_wsaStarted = false;

    std::string m_in;               // request bytes not yet parsed (device thread)
    std::deque<Pending> m_out;      // replies not yet sent (device thread)
    bool m_flooding = false;        // device thread
    bool m_trickling = false;       // device thread: the client's FIN came under Trickle
    ULONGLONG m_trickleDue = 0;     // device thread

    mutable std::mutex m_lock;      // guards what follows
    Reading m_reading;
    Fault m_fault = Fault::None;
    unsigned m_faultCount = 0;
    unsigned m_faultParam = 0;
    bool m_sequence = false;
    long m_serial = 0;
    std::string m_lastRequest;

    std::atomic<long> m_connections{0};
    std::atomic<long> m_requests{0};
    std::atomic<long> m_lastSentSerial{0};
};

}  // namespace dms
