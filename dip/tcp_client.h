// The TCP client of the DMS device: a blocking IPv4 client on Winsock 2.
//
//   CBaseNetworkClass   socket, error flag, transfers with a select time-out and a stop test
//   CDMMNetworkClass    the DMM framing (request with its checksum, reply frame)
//   CTCPDMMClient       Winsock start-up, socket set-up, connect by address or host name
//
// Results are small signed codes (dip/dmm_frames.h: DMM_DONE, DMM_STOPPED, DMM_FAILED,
// DMM_TIMED_OUT, DMM_BAD_FRAME) or a Winsock error code. While the error flag is set (from
// construction, after a failed select, send or receive, or a closed peer, until the next
// successful connect) every transfer returns the stored error code at once.
//
// How long the device can hold the caller: every select waits at most its time-out (the worker
// passes 1 s), every send and recv at most the socket's 1000 ms time-outs (the socket is made
// overlapped, without which they would not apply), a receive tests the stop event before each
// recv, a connect gives up after 5 s, it and a host-name look-up as soon as the stop event is
// set, and closing drains at most 2 s or 64 KiB, or 200 ms once the stop event is set.
//
// A client belongs to one thread; only the host-name cache is shared, under its own lock.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "dip/dmm_frames.h"

class CBaseNetworkClass {
public:
    CBaseNetworkClass() = default;
    // Releases the text only: neither closes the socket nor cleans up Winsock.
    virtual ~CBaseNetworkClass() = default;
    CBaseNetworkClass(const CBaseNetworkClass&) = delete;
    CBaseNetworkClass& operator=(const CBaseNetworkClass&) = delete;

    virtual int sendMessage(const uint8_t* bytes, int count, timeval timeout, HANDLE stopEvent);
    virtual int sendAll(const uint8_t* bytes, int count);
    // Each recv waits for readability (up to `timeout`) and for a clear stop event first.
    virtual int receiveMessage(uint8_t* buffer, int count, timeval timeout, HANDLE stopEvent);
    virtual int receiveAll(uint8_t* buffer, int count);

    // The error flag; *code := the stored error code.
    bool getError(DWORD* code) const;
    // 0 time-out, -1 failure, other: ready; the stored code while the error flag is set.
    int canRead(timeval timeout);
    int canWrite(timeval timeout);
    // Throws away what has arrived unasked (up to 64 KiB, without waiting): DMM_DONE, or the
    // code of a failed recv or closed peer (which sets the error flag), DMM_STOPPED.
    int discardWaiting(HANDLE stopEvent);
    // Shutdown, drain, close: 0, a Winsock error, or -1 when there is no socket. The drain is
    // cut short once `stopEvent` is set.
    int closeSocket(HANDLE stopEvent = nullptr);
    // m_strError := text, plus " : " and the system's message when code is not 0.
    void setErrorText(const wchar_t* text, DWORD code) noexcept;
    const std::wstring& errorText() const { return m_strError; }

    SOCKET attachSocket(SOCKET s);
    SOCKET getSocket() const { return m_socket; }

protected:
    // canRead / canWrite.
    int canTransfer(bool write, timeval timeout, const wchar_t* failText);
    // What a send tests first: the stored error, writability, then the stop event. DMM_DONE
    // when the send may go ahead. With `discard`, what has come unasked is thrown away first.
    int readyToSend(timeval timeout, HANDLE stopEvent, bool discard = false);
    // One recv of what has arrived (up to a frame's size) into buffer[got..count), the rest
    // kept for the next read; got grows. Only when nothing is kept.
    int receiveSome(uint8_t* buffer, int count, int& got);
    // One recv into `into`: DMM_DONE with n > 0, or the failure (which sets the error flag).
    int recvUpTo(uint8_t* into, int capacity, int& n);
    // Kept bytes into buffer[got..count); got grows.
    void takeReceived(uint8_t* buffer, int count, int& got);
    void dropReceived() { m_receivedAt = m_receivedEnd = 0; }
    // Reads and drops what the peer sends after our FIN, within the limits above.
    int drain(HANDLE stopEvent);
    // Sets the error flag with `code` and returns it.
    int fail(const wchar_t* text, int code);

    SOCKET m_socket = INVALID_SOCKET;
    bool m_bError = true;
    DWORD m_dwErrorCode = DWORD(-1);
    std::wstring m_strError;
    // Received but not yet read: m_received[m_receivedAt..m_receivedEnd).
    uint8_t m_received[256];
    int m_receivedAt = 0;
    int m_receivedEnd = 0;
};

class CDMMNetworkClass : public CBaseNetworkClass {
public:
    // Sends `count` bytes and then their checksum byte (two writes).
    int sendMessage(const uint8_t* bytes, int count, timeval timeout, HANDLE stopEvent) override;
    // The same, after throwing away what has come unasked (the rest of a late or cut reply,
    // which would be read as this request's reply): discardWaiting, then sendMessage, with
    // one select for both when nothing waits.
    int sendRequest(const uint8_t* bytes, int count, timeval timeout, HANDLE stopEvent);
    // Receives one reply frame (see ReadReplyFrame in dip/dmm_frames.h).
    virtual int receiveReply(DMMReply& reply, timeval timeout, HANDLE stopEvent);

private:
    // The bytes, then their checksum byte.
    int sendFrame(const uint8_t* bytes, int count);
};

class CTCPDMMClient : public CDMMNetworkClass {
public:
    // Starts Winsock, makes and sets up the socket; keeps the stop event for connects.
    int openSocket(HANDLE stopEvent);
    // Dotted address, else the host name through the cache. An empty text, an unresolved name
    // and 0.0.0.0 connect nowhere.
    int connectToHost(const char* host, uint16_t port);
    // `address` in network byte order.
    int connectToAddress(ULONG address, uint16_t port);
    // Closes the socket and cleans up Winsock; the error flag stays as it is.
    int cleanup();
    int disconnect();
    bool isConnected() const { return m_bConnected; }

    HANDLE m_hStopEvent = nullptr;
    sockaddr_in m_peerAddr{};
    bool m_bStarted = false;
    bool m_bConnected = false;

private:
    int connectBounded(const sockaddr_in& peer);
};

// What the cache asks when it does not know a name: the IPv4 address (only the address part
// filled), 0.0.0.0 when there is none. The system resolver by default; the tests put in one
// that counts or hangs. Returns the one before; null puts the system resolver back.
using HostResolver = sockaddr_in (*)(const std::string& host);
HostResolver setHostResolver(HostResolver resolver);

// Host-name look-up through the process-wide cache: a name resolved once is never asked again;
// an unresolved one gives 0.0.0.0 and is asked again next time. With a stop event, a look-up
// under way is given up (0.0.0.0) as soon as the event is set.
sockaddr_in resolveHostName(const char* host, HANDLE stopEvent = nullptr);
ULONG getHostAddress(const char* host, HANDLE stopEvent = nullptr);
// The dotted address when the text is one, else getHostAddress.
ULONG hostToAddress(const char* host);
// Whether inet_addr takes the text as an address.
bool isDottedAddress(const char* host);
