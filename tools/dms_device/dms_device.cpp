#include "dms_device.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cmath>

namespace dms {
namespace {

constexpr DWORD kIdleMs = 50;
constexpr DWORD kFloodChunk = 4096;
constexpr DWORD kTrickleMs = 20;

uint8_t Checksum(const std::string& bytes) {
    unsigned sum = 0;
    for (unsigned char c : bytes) sum += c;
    return uint8_t((256u - sum % 256u) % 256u);
}

void PutField(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}

uint16_t Tenths(double t) {
    double v = std::round(t * 10.0);
    v = std::clamp(v, -32768.0, 32767.0);
    return uint16_t(int16_t(v));
}

}  // namespace

bool FaultByName(const std::string& name, Fault& fault) {
    static const struct {
        const char* name;
        Fault fault;
    } kNames[] = {
        {"none", Fault::None},         {"badchecksum", Fault::BadChecksum},
        {"short", Fault::Short},       {"stall", Fault::Stall},
        {"silent", Fault::Silent},     {"closeafter", Fault::CloseAfter},
        {"reset", Fault::Reset},       {"garbage", Fault::Garbage},
        {"flood", Fault::Flood},       {"drip", Fault::Drip},
        {"late", Fault::Late},         {"trickle", Fault::Trickle},
    };
    for (const auto& n : kNames) {
        if (name == n.name) {
            fault = n.fault;
            return true;
        }
    }
    return false;
}

std::string ReplyFrame(const Reading& r, uint8_t lead, bool shortReply) {
    // Data bytes: 00 00 80 0C 00 00 B7 0F 00, temperature, [pressure, humidity], checksum.
    std::string data("\x00\x00\x80\x0C\x00\x00\xB7\x0F\x00", 9);
    PutField(data, r.temperatureAbsent ? 0x8000 : Tenths(r.temperature));
    if (!shortReply) {
        PutField(data, r.pressureAbsent ? 0x8000 : uint16_t(r.pressure));
        PutField(data, r.humidityAbsent ? 0x8000 : uint16_t(r.humidity));
    }
    std::string frame;
    frame += char(lead);
    frame += char(data.size() + 2);  // L counts itself, the data and the checksum
    frame += data;
    frame += char(Checksum(frame));
    return frame;
}

Device::Device() {
    WSADATA d;
    m_wsaStarted = WSAStartup(MAKEWORD(2, 2), &d) == 0;
}

Device::~Device() {
    Stop();
    if (m_wsaStarted) WSACleanup();
}

bool Device::Start(uint16_t port) {
    Stop();
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (l == INVALID_SOCKET) return false;
    // A restart on the same port must not wait for the old connections' TIME_WAIT.
    BOOL reuse = TRUE;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR ||
        listen(l, 4) == SOCKET_ERROR ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == SOCKET_ERROR) {
        closesocket(l);
        return false;
    }
    u_long nonBlocking = 1;
    ioctlsocket(l, FIONBIO, &nonBlocking);
    m_listener = l;
    m_port = ntohs(a.sin_port);
    m_stop = false;
    m_thread = CreateThread(nullptr, 0, &Device::ThreadProc, this, 0, nullptr);
    if (!m_thread) {
        closesocket(m_listener);
        m_listener = INVALID_SOCKET;
        return false;
    }
    return true;
}

void Device::Stop() {
    if (m_thread) {
        m_stop = true;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    CloseConnection(false);
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    m_listener = INVALID_SOCKET;
}

void Device::SetReading(const Reading& r) {
    std::lock_guard<std::mutex> g(m_lock);
    m_reading = r;
}

void Device::SetFault(Fault fault, unsigned count, unsigned param) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fault = fault;
    m_faultCount = count;
    m_faultParam = param;
}

void Device::SetSequence(bool on) {
    std::lock_guard<std::mutex> g(m_lock);
    m_sequence = on;
}

std::string Device::LastRequest() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastRequest;
}

DWORD WINAPI Device::ThreadProc(LPVOID self) {
    static_cast<Device*>(self)->Run();
    return 0;
}

void Device::Run() {
    while (!m_stop) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_SET(m_listener, &rd);
        DWORD waitMs = kIdleMs;
        if (m_conn != INVALID_SOCKET && m_trickling) {
            // After the FIN the socket reads as closed for ever: only write, on time.
            ULONGLONG now = GetTickCount64();
            waitMs = m_trickleDue <= now ? 0 : DWORD(m_trickleDue - now);
            if (waitMs == 0) FD_SET(m_conn, &wr);
        } else if (m_conn != INVALID_SOCKET) {
            FD_SET(m_conn, &rd);
            if (m_flooding) {
                FD_SET(m_conn, &wr);
            } else if (!m_out.empty()) {
                ULONGLONG now = GetTickCount64();
                const Pending& p = m_out.front();
                waitMs = p.due <= now ? 0 : DWORD(std::min<ULONGLONG>(p.due - now, kIdleMs));
                if (waitMs == 0) FD_SET(m_conn, &wr);
            }
        }
        timeval tv{0, long(waitMs) * 1000};
        if (select(0, &rd, &wr, nullptr, &tv) == SOCKET_ERROR) {
            Sleep(kIdleMs);
            continue;
        }
        if (FD_ISSET(m_listener, &rd)) Accept();
        if (m_conn != INVALID_SOCKET && FD_ISSET(m_conn, &rd)) ReadRequests();
        if (m_conn != INVALID_SOCKET && m_trickling) Trickle();
        else if (m_conn != INVALID_SOCKET) SendDue();
    }
}

void Device::Accept() {
    SOCKET s = accept(m_listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    CloseConnection(false);  // one client at a time: the newest
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    m_conn = s;
    ++m_connections;
}

void Device::ReadRequests() {
    char buf[4096];
    int n = recv(m_conn, buf, sizeof buf, 0);
    if (n == 0) {
        bool trickle;
        {
            std::lock_guard<std::mutex> g(m_lock);
            trickle = m_fault == Fault::Trickle;
        }
        if (!trickle) {
            CloseConnection(false);
            return;
        }
        m_trickling = true;  // keeps sending until the client's close makes a send fail
        m_trickleDue = GetTickCount64();
        return;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
        CloseConnection(false);
        return;
    }
    if (n <= 0) return;
    m_in.append(buf, size_t(n));
    // Frames: lead, L, L - 1 more bytes. A length byte below 2 cannot start one: skip a byte.
    while (m_in.size() >= 2 && m_conn != INVALID_SOCKET) {
        size_t length = uint8_t(m_in[1]);
        if (length < 2) {
            m_in.erase(0, 1);
            continue;
        }
        if (m_in.size() < length + 1) break;
        std::string frame = m_in.substr(0, length + 1);
        m_in.erase(0, length + 1);
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_lastRequest = frame;
        }
        ++m_requests;
        Answer(uint8_t(frame[0]));
    }
}

void Device::Answer(uint8_t lead) {
    Fault fault;
    unsigned param;
    Reading r;
    long serial;
    {
        std::lock_guard<std::mutex> g(m_lock);
        fault = m_fault;
        param = m_faultParam;
        if (m_faultCount > 0 && --m_faultCount == 0) m_fault = Fault::None;
        r = m_reading;
        serial = ++m_serial;
        if (m_sequence) {
            r.temperature = serial / 10.0;
            r.temperatureAbsent = false;
        }
    }
    m_flooding = fault == Fault::Flood;
    ULONGLONG now = GetTickCount64();
    Pending p;
    p.due = now;
    p.serial = serial;
    p.bytes = ReplyFrame(r, lead, fault == Fault::Short);
    switch (fault) {
        case Fault::None:
        case Fault::Short:
            break;
        case Fault::BadChecksum:
            p.bytes.back() = char(p.bytes.back() + 1);
            break;
        case Fault::Stall:
            p.bytes.resize(p.bytes.size() / 2);
            p.serial = 0;
            break;
        case Fault::Silent:
        case Fault::Flood:
        case Fault::Trickle:
            return;
        case Fault::Reset:
            CloseConnection(true);
            return;
        case Fault::CloseAfter:
            p.closeAfter = true;
            break;
        case Fault::Garbage:
            p.bytes.insert(0, "\xAA\x55\xAA", 3);
            break;
        case Fault::Drip:
            p.perByteMs = param ? param : 100;
            break;
        case Fault::Late:
            p.due = now + (param ? param : 1200);
            break;
    }
    m_out.push_back(std::move(p));
}

void Device::SendDue() {
    if (m_flooding) {
        static const std::string kFlood(kFloodChunk, '\x5A');
        send(m_conn, kFlood.data(), int(kFlood.size()), 0);  // a full buffer just drops it
        if (m_out.empty()) return;
    }
    ULONGLONG now = GetTickCount64();
    while (!m_out.empty() && m_conn != INVALID_SOCKET) {
        Pending& p = m_out.front();
        if (p.due > now) return;
        size_t want = p.perByteMs ? 1 : p.bytes.size() - p.sent;
        int n = send(m_conn, p.bytes.data() + p.sent, int(want), 0);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) CloseConnection(false);
            return;
        }
        p.sent += size_t(n);
        if (p.sent < p.bytes.size()) {
            if (p.perByteMs) p.due = now + p.perByteMs;
            return;
        }
        if (p.serial) m_lastSentSerial = p.serial;
        bool close = p.closeAfter;
        m_out.pop_front();
        if (close) CloseConnection(false);
    }
}

void Device::Trickle() {
    ULONGLONG now = GetTickCount64();
    if (m_trickleDue > now) return;
    m_trickleDue = now + kTrickleMs;
    if (send(m_conn, "\x5A\x5A\x5A", 3, 0) == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)
        CloseConnection(false);
}

void Device::CloseConnection(bool reset) {
    if (m_conn == INVALID_SOCKET) return;
    if (reset) {
        // Linger 0: the close sends a reset instead of a FIN.
        linger l{1, 0};
        setsockopt(m_conn, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    }
    closesocket(m_conn);
    m_conn = INVALID_SOCKET;
    m_in.clear();
    m_out.clear();
    m_flooding = false;
    m_trickling = false;
}

}  // namespace dms
