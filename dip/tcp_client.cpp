#include "dip/tcp_client.h"

#include <ws2tcpip.h>

#include "core/stoppable_call.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr ULONGLONG kSocketTimeoutMs = 1000;
constexpr ULONGLONG kConnectLimitMs = 5000;
constexpr DWORD kConnectSliceMs = 200;  // how soon a connect notices the stop event
constexpr ULONGLONG kDrainLimitMs = 2000;
constexpr ULONGLONG kStoppedDrainLimitMs = 200;  // the drain once the stop event is set
constexpr ULONGLONG kDrainSliceMs = 100;         // how soon a drain notices the stop event
constexpr size_t kDrainLimitBytes = 64 * 1024;
constexpr size_t kDiscardLimitBytes = 64 * 1024;

bool StopSet(HANDLE stopEvent) { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

timeval Millis(ULONGLONG ms) {
    return timeval{long(ms / 1000), long(ms % 1000 * 1000)};
}

// select on one socket for reading (or writing): 0 time-out, SOCKET_ERROR, or ready.
int SelectOne(SOCKET s, bool write, timeval timeout) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    int n = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &timeout);
    if (n == SOCKET_ERROR || n == 0) return n;
    return FD_ISSET(s, &set) ? 1 : 0;
}

// Names resolved so far, shared by every client of the process.
std::mutex g_hostCacheLock;
std::map<std::string, sockaddr_in> g_hostCache;

}  // namespace

// ---- CBaseNetworkClass -------------------------------------------------------------------

bool CBaseNetworkClass::getError(DWORD* code) const {
    if (code) *code = m_dwErrorCode;
    return m_bError;
}

int CBaseNetworkClass::fail(const wchar_t* text, int code) {
    m_bError = true;
    m_dwErrorCode = DWORD(code);
    if (text) setErrorText(text, DWORD(code));
    return code;
}

int CBaseNetworkClass::canRead(timeval timeout) {
    return canTransfer(false, timeout, L"Error in function canRead)");
}

int CBaseNetworkClass::canWrite(timeval timeout) {
    return canTransfer(true, timeout, L"Error in function canWrite");
}

int CBaseNetworkClass::canTransfer(bool write, timeval timeout, const wchar_t* failText) {
    if (m_bError) return int(m_dwErrorCode);
    int n = SelectOne(m_socket, write, timeout);
    if (n == SOCKET_ERROR) {
        fail(failText, WSAGetLastError());
        return DMM_FAILED;
    }
    return n;
}

int CBaseNetworkClass::readyToSend(timeval timeout, HANDLE stopEvent, bool discard) {
    if (m_bError) return int(m_dwErrorCode);
    int ready;
    if (discard) {
        // One select for both, the usual case being nothing to throw away: under Wine every
        // select is a round trip to the wineserver.
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_SET(m_socket, &rd);
        FD_SET(m_socket, &wr);
        int n = select(0, &rd, &wr, nullptr, &timeout);
        if (n == SOCKET_ERROR) {
            fail(L"Error in function canWrite", WSAGetLastError());
            return DMM_FAILED;
        }
        if (m_receivedEnd > m_receivedAt || FD_ISSET(m_socket, &rd)) {
            int rc = discardWaiting(stopEvent);
            if (rc != DMM_DONE) return rc;
            ready = canWrite(timeout);
        } else {
            ready = n > 0 && FD_ISSET(m_socket, &wr) ? 1 : 0;
        }
    } else {
        ready = canWrite(timeout);
    }
    if (ready == DMM_FAILED) return DMM_FAILED;
    if (ready == 0) return DMM_TIMED_OUT;
    if (StopSet(stopEvent)) return DMM_STOPPED;
    return DMM_DONE;
}

int CBaseNetworkClass::sendMessage(const uint8_t* bytes, int count, timeval timeout,
                                   HANDLE stopEvent) {
    int rc = readyToSend(timeout, stopEvent);
    return rc != DMM_DONE ? rc : sendAll(bytes, count);
}

int CBaseNetworkClass::sendAll(const uint8_t* bytes, int count) {
    if (m_bError) return int(m_dwErrorCode);
    int sent = 0;
    while (sent < count) {
        int n = send(m_socket, reinterpret_cast<const char*>(bytes) + sent, count - sent, 0);
        if (n == SOCKET_ERROR) return fail(L"Error while sending message ", WSAGetLastError());
        sent += n;
    }
    return DMM_DONE;
}

void CBaseNetworkClass::takeReceived(uint8_t* buffer, int count, int& got) {
    const int n = std::min(count - got, m_receivedEnd - m_receivedAt);
    if (n <= 0) return;
    memcpy(buffer + got, m_received + m_receivedAt, size_t(n));
    got += n;
    m_receivedAt += n;
    if (m_receivedAt == m_receivedEnd) dropReceived();
}

int CBaseNetworkClass::recvUpTo(uint8_t* into, int capacity, int& n) {
    n = recv(m_socket, reinterpret_cast<char*>(into), capacity, 0);
    if (n == SOCKET_ERROR) return fail(L"Error while receiving message", WSAGetLastError());
    if (n == 0) return fail(nullptr, DMM_FAILED);  // the peer closed the connection
    return DMM_DONE;
}

int CBaseNetworkClass::receiveSome(uint8_t* buffer, int count, int& got) {
    // What has arrived, up to a frame's size: the rest of a frame comes with its start, and
    // every recv is a round trip to the wineserver under Wine.
    int n = 0;
    int rc = recvUpTo(m_received, int(sizeof m_received), n);
    if (rc != DMM_DONE) return rc;
    m_receivedAt = 0;
    m_receivedEnd = n;
    takeReceived(buffer, count, got);
    return DMM_DONE;
}

int CBaseNetworkClass::receiveMessage(uint8_t* buffer, int count, timeval timeout,
                                      HANDLE stopEvent) {
    if (m_bError) return int(m_dwErrorCode);
    // Bytes that came with an earlier read need no wait. For the rest a select before every
    // recv, not only the first: a device that drips its reply a byte at a time would otherwise
    // hold the stop for as long as it likes.
    int got = 0;
    takeReceived(buffer, count, got);
    while (got < count) {
        int ready = canRead(timeout);
        if (ready == DMM_FAILED) return DMM_FAILED;
        if (StopSet(stopEvent)) return DMM_STOPPED;
        if (ready == 0) return DMM_TIMED_OUT;
        int rc = receiveSome(buffer, count, got);
        if (rc != DMM_DONE) return rc;
    }
    return DMM_DONE;
}

int CBaseNetworkClass::receiveAll(uint8_t* buffer, int count) {
    if (m_bError) return int(m_dwErrorCode);
    int got = 0;
    takeReceived(buffer, count, got);
    while (got < count) {
        int rc = receiveSome(buffer, count, got);
        if (rc != DMM_DONE) return rc;
    }
    return DMM_DONE;
}

int CBaseNetworkClass::discardWaiting(HANDLE stopEvent) {
    if (m_bError) return int(m_dwErrorCode);
    uint8_t scratch[1024];
    size_t dropped = size_t(m_receivedEnd - m_receivedAt);
    dropReceived();
    while (dropped < kDiscardLimitBytes) {
        int ready = canRead(timeval{0, 0});
        if (ready == DMM_FAILED) return DMM_FAILED;
        if (ready == 0) return DMM_DONE;
        if (StopSet(stopEvent)) return DMM_STOPPED;
        int n = 0;
        int rc = recvUpTo(scratch, int(sizeof scratch), n);
        if (rc != DMM_DONE) return rc;
        dropped += size_t(n);
    }
    return DMM_DONE;
}

int CBaseNetworkClass::closeSocket(HANDLE stopEvent) {
    if (m_socket == INVALID_SOCKET) return -1;
    int result = 0;
    DWORD ms = kSocketTimeoutMs;
    if (shutdown(m_socket, SD_SEND) == SOCKET_ERROR) {
        result = WSAGetLastError();
        setErrorText(L"Error during socket closing. Can't shutdown socket", DWORD(result));
    } else if (setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                          sizeof ms) == SOCKET_ERROR) {
        result = WSAGetLastError();
        setErrorText(L"Error during socket closing. Can't set socket options", DWORD(result));
    } else {
        result = drain(stopEvent);
    }
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    dropReceived();
    return result;
}

int CBaseNetworkClass::drain(HANDLE stopEvent) {
    // Drain what the peer still sends, but not for ever: a flooding or dripping device would
    // otherwise keep the closing thread (and the host's release) here. Once the stop is set
    // the host is waiting: only a short while then.
    char scratch[1024];
    size_t drained = 0;
    const ULONGLONG start = GetTickCount64();
    ULONGLONG quietSince = start;
    for (;;) {
        const ULONGLONG limit =
            stopEvent && StopSet(stopEvent) ? kStoppedDrainLimitMs : kDrainLimitMs;
        const ULONGLONG now = GetTickCount64();
        if (now - start >= limit || drained >= kDrainLimitBytes) return WSAETIMEDOUT;
        // A silent peer, as the receive time-out would end it.
        if (now - quietSince >= kSocketTimeoutMs) return WSAETIMEDOUT;
        const ULONGLONG wait = std::min({limit - (now - start),
                                         kSocketTimeoutMs - (now - quietSince), kDrainSliceMs});
        int ready = SelectOne(m_socket, false, Millis(wait));
        if (ready == SOCKET_ERROR) return WSAGetLastError();
        if (ready == 0) continue;
        int n = recv(m_socket, scratch, int(sizeof scratch), 0);
        if (n == 0) return 0;
        if (n == SOCKET_ERROR) return WSAGetLastError();
        drained += size_t(n);
        quietSince = GetTickCount64();
    }
}

void CBaseNetworkClass::setErrorText(const wchar_t* text, DWORD code) noexcept {
    try {
        std::wstring s = text;
        if (code != 0) {
            char* message = nullptr;
            DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<char*>(&message), 0,
                                     nullptr);
            std::wstring wide;
            if (n && message) {
                int units = MultiByteToWideChar(CP_THREAD_ACP, 0, message, int(n), nullptr, 0);
                if (units > 0) {
                    wide.resize(size_t(units));
                    MultiByteToWideChar(CP_THREAD_ACP, 0, message, int(n), wide.data(), units);
                }
            }
            if (message) LocalFree(message);
            s += L" : ";
            s += wide.empty() ? std::wstring(L"Unknown error") : wide;
        }
        m_strError.swap(s);
    } catch (...) {
        // No memory for the text: keep the one before; nothing shows it.
    }
}

SOCKET CBaseNetworkClass::attachSocket(SOCKET s) {
    SOCKET old = m_socket;
    m_socket = s;
    m_bError = s == INVALID_SOCKET;
    dropReceived();
    return old;
}

// ---- CDMMNetworkClass --------------------------------------------------------------------

int CDMMNetworkClass::sendMessage(const uint8_t* bytes, int count, timeval timeout,
                                  HANDLE stopEvent) {
    int rc = readyToSend(timeout, stopEvent);
    return rc != DMM_DONE ? rc : sendFrame(bytes, count);
}

int CDMMNetworkClass::sendRequest(const uint8_t* bytes, int count, timeval timeout,
                                  HANDLE stopEvent) {
    int rc = readyToSend(timeout, stopEvent, true);
    return rc != DMM_DONE ? rc : sendFrame(bytes, count);
}

int CDMMNetworkClass::sendFrame(const uint8_t* bytes, int count) {
    const uint8_t checksum = DMMChecksum(bytes, size_t(count > 0 ? count : 0));
    int rc = sendAll(bytes, count);
    if (rc != DMM_DONE) return rc;
    return sendAll(&checksum, 1);
}

int CDMMNetworkClass::receiveReply(DMMReply& reply, timeval timeout, HANDLE stopEvent) {
    if (m_bError) return int(m_dwErrorCode);
    return ReadReplyFrame(reply, [&](uint8_t* buffer, size_t n) {
        return receiveMessage(buffer, int(n), timeout, stopEvent);
    });
}

// ---- CTCPDMMClient -----------------------------------------------------------------------

int CTCPDMMClient::openSocket(HANDLE stopEvent) {
    if (m_bStarted) return 0;
    m_hStopEvent = stopEvent;
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 0), &data);
    if (rc != 0) return rc;
    // Overlapped, or the send and receive time-outs below would have no effect.
    m_socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (m_socket == INVALID_SOCKET) {
        int code = WSAGetLastError();
        WSACleanup();
        return code;
    }
    DWORD ms = kSocketTimeoutMs;
    if (setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) == SOCKET_ERROR)
        setErrorText(L"Can't set socket SEND TIMEOUT", DWORD(WSAGetLastError()));
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) == SOCKET_ERROR)
        setErrorText(L"Can't set socket RECV TIMEOUT", DWORD(WSAGetLastError()));
    // The request goes out as two writes; the second must not wait for a delayed ACK.
    BOOL noDelay = TRUE;
    if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay) == SOCKET_ERROR)
        setErrorText(L"Can't set socket NODELAY", DWORD(WSAGetLastError()));
    m_bStarted = true;
    return 0;
}

int CTCPDMMClient::connectToHost(const char* host, uint16_t port) {
    // The resolver answers an empty name with this machine's address: that would reach
    // whatever happens to listen on the port here.
    if (!host || !*host) return WSAHOST_NOT_FOUND;
    ULONG address = inet_addr(host);
    if (address == INADDR_NONE) address = getHostAddress(host, m_hStopEvent);
    return connectToAddress(address, port);
}

int CTCPDMMClient::connectToAddress(ULONG address, uint16_t port) {
    if (!m_bStarted || m_bConnected) return 0;
    // 0.0.0.0 (given, or an unresolved name) would connect to this machine.
    if (address == INADDR_ANY) return WSAEADDRNOTAVAIL;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    int rc = connectBounded(peer);
    if (rc != 0) return rc;
    m_bConnected = true;
    m_bError = false;
    m_peerAddr = peer;
    return 0;
}

int CTCPDMMClient::connectBounded(const sockaddr_in& peer) {
    // Non-blocking for the connect only, so it can be given up on time-out or stop.
    u_long nonBlocking = 1;
    if (ioctlsocket(m_socket, FIONBIO, &nonBlocking) == SOCKET_ERROR) return WSAGetLastError();
    int rc = 0;
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR)
        rc = WSAGetLastError();
    if (rc == WSAEWOULDBLOCK) {
        const ULONGLONG end = GetTickCount64() + kConnectLimitMs;
        for (;;) {
            if (StopSet(m_hStopEvent)) {
                rc = WSAEINTR;
                break;
            }
            ULONGLONG now = GetTickCount64();
            if (now >= end) {
                rc = WSAETIMEDOUT;
                break;
            }
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(m_socket, &writable);
            FD_SET(m_socket, &failed);
            timeval slice = Millis(std::min<ULONGLONG>(end - now, kConnectSliceMs));
            int n = select(0, nullptr, &writable, &failed, &slice);
            if (n == SOCKET_ERROR) {
                rc = WSAGetLastError();
                break;
            }
            if (n == 0) continue;
            int soError = 0;
            int len = sizeof soError;
            if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError),
                           &len) == SOCKET_ERROR)
                soError = WSAGetLastError();
            if (soError == 0 && FD_ISSET(m_socket, &failed)) soError = WSAECONNREFUSED;
            rc = soError;
            break;
        }
    }
    u_long blocking = 0;
    if (ioctlsocket(m_socket, FIONBIO, &blocking) == SOCKET_ERROR && rc == 0)
        rc = WSAGetLastError();
    return rc;
}

int CTCPDMMClient::cleanup() {
    if (!m_bStarted) return 0;
    if (m_socket != INVALID_SOCKET) {
        closeSocket(m_hStopEvent);
        m_bConnected = false;
    }
    int rc = WSACleanup();
    m_bStarted = false;
    return rc;
}

int CTCPDMMClient::disconnect() {
    if (!m_bConnected) return 0;
    m_bConnected = false;
    return closeSocket(m_hStopEvent);
}

// ---- host names --------------------------------------------------------------------------

namespace {

// The system resolver's answer for `host` (0.0.0.0 when there is none).
sockaddr_in SystemLookUp(const std::string& host) {
    sockaddr_in result{};
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return result;  // this thread's own start-up
    hostent* h = gethostbyname(host.c_str());
    if (h && h->h_addrtype == AF_INET && h->h_addr_list && h->h_addr_list[0]) {
        size_t n = std::min<size_t>(size_t(h->h_length > 0 ? h->h_length : 0),
                                    sizeof result.sin_addr);
        memcpy(&result.sin_addr, h->h_addr_list[0], n);
    }
    WSACleanup();
    return result;
}

std::atomic<HostResolver> g_resolver{&SystemLookUp};

}  // namespace

HostResolver setHostResolver(HostResolver resolver) {
    return g_resolver.exchange(resolver ? resolver : &SystemLookUp);
}

sockaddr_in resolveHostName(const char* host, HANDLE stopEvent) {
    sockaddr_in result{};
    if (!host) return result;
    const std::string name = host;
    {
        std::lock_guard<std::mutex> lock(g_hostCacheLock);
        auto it = g_hostCache.find(name);
        if (it != g_hostCache.end()) return it->second;
    }
    // Not under the lock, and given up on the stop: the resolver may take its time (a name
    // server that does not answer holds it for many seconds).
    auto found = std::make_shared<sockaddr_in>();
    const HostResolver lookUp = g_resolver.load();
    if (!CallUnlessStopped([found, name, lookUp] { *found = lookUp(name); }, stopEvent))
        return result;
    result = *found;
    if (result.sin_addr.s_addr == INADDR_ANY) return result;
    std::lock_guard<std::mutex> lock(g_hostCacheLock);
    g_hostCache.emplace(name, result);  // one another thread put in meanwhile stays
    return result;
}

ULONG getHostAddress(const char* host, HANDLE stopEvent) {
    return resolveHostName(host, stopEvent).sin_addr.s_addr;
}

ULONG hostToAddress(const char* host) {
    ULONG address = host ? inet_addr(host) : INADDR_NONE;
    return address != INADDR_NONE ? address : getHostAddress(host);
}

bool isDottedAddress(const char* host) { return host && inet_addr(host) != INADDR_NONE; }
