// The TCP client against small peers on loopback (ports the system picks).
#include "dip/tcp_client.h"  // Winsock before windows.h

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const timeval kSecond{1, 0};

ULONGLONG Since(ULONGLONG start) { return GetTickCount64() - start; }

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// The address the resolver gives an empty name: this machine's.
ULONG ThisMachine() {
    hostent* h = gethostbyname("");
    return h && h->h_addr_list && h->h_addr_list[0] ? *reinterpret_cast<ULONG*>(h->h_addr_list[0])
                                                    : 0;
}

// A listener on 127.0.0.1 (or `address`) with a free port (or `port`).
class Listener {
public:
    explicit Listener(int backlog = 4, ULONG address = htonl(INADDR_LOOPBACK), uint16_t port = 0) {
        m_s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(port);
        a.sin_addr.s_addr = address;
        int len = sizeof a;
        bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_s, backlog);
        getsockname(m_s, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { Close(); }
    void Close() {
        if (m_s != INVALID_SOCKET) closesocket(m_s);
        m_s = INVALID_SOCKET;
    }
    uint16_t Port() const { return m_port; }
    // A connection that arrived within `ms`, or INVALID_SOCKET.
    SOCKET Accept(DWORD ms) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(m_s, &rd);
        timeval tv{long(ms / 1000), long(ms % 1000) * 1000};
        if (select(0, &rd, nullptr, nullptr, &tv) != 1) return INVALID_SOCKET;
        return accept(m_s, nullptr, nullptr);
    }

private:
    SOCKET m_s = INVALID_SOCKET;
    uint16_t m_port = 0;
};

// A listener that runs `behave` on the one connection it accepts, on a thread of its own.
class Peer {
public:
    explicit Peer(std::function<void(SOCKET)> behave) {
        m_thread = std::thread([this, behave] {
            SOCKET s = m_listener.Accept(10000);
            if (s == INVALID_SOCKET) return;
            // A client that stops reading must not hold the peer's sends for ever.
            DWORD ms = 2000;
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
            behave(s);
            closesocket(s);
        });
    }
    ~Peer() {
        done = true;
        if (m_thread.joinable()) m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }
    std::atomic<bool> done{false};

private:
    Listener m_listener;
    std::thread m_thread;
};

class TCPClient : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    static void TearDownTestSuite() { WSACleanup(); }

    void SetUp() override { m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    void TearDown() override {
        m_client.cleanup();
        CloseHandle(m_stop);
    }

    // Opens and connects to 127.0.0.1:port.
    void Connect(uint16_t port) {
        ASSERT_EQ(m_client.openSocket(m_stop), 0);
        ASSERT_EQ(m_client.connectToHost("127.0.0.1", port), 0);
        ASSERT_TRUE(m_client.m_bConnected);
    }

    CTCPDMMClient m_client;
    HANDLE m_stop = nullptr;
};

TEST_F(TCPClient, ANewClientIsInErrorAndTouchesNothing) {
    DWORD code = 0;
    EXPECT_TRUE(m_client.getError(&code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    uint8_t b[4] = {};
    EXPECT_EQ(m_client.sendAll(b, 4), -1);
    EXPECT_EQ(m_client.receiveAll(b, 4), -1);
    EXPECT_EQ(m_client.sendMessage(b, 4, kSecond, m_stop), -1);
    DMMReply r;
    EXPECT_EQ(m_client.receiveReply(r, kSecond, m_stop), -1);
    EXPECT_EQ(m_client.closeSocket(), -1);
    EXPECT_EQ(m_client.cleanup(), 0);
    EXPECT_EQ(m_client.getSocket(), INVALID_SOCKET);
}

TEST_F(TCPClient, ARefusedConnectLeavesTheClientInError) {
    uint16_t port;
    {
        Listener gone;
        port = gone.Port();
    }
    ASSERT_EQ(m_client.openSocket(m_stop), 0);
    EXPECT_EQ(m_client.connectToAddress(htonl(INADDR_LOOPBACK), port), WSAECONNREFUSED);
    EXPECT_FALSE(m_client.m_bConnected);
    DWORD code = 0;
    EXPECT_TRUE(m_client.getError(&code));
    EXPECT_NE(m_client.getSocket(), INVALID_SOCKET);
    m_client.cleanup();
    EXPECT_EQ(m_client.getSocket(), INVALID_SOCKET);
    EXPECT_FALSE(m_client.m_bStarted);
}

TEST_F(TCPClient, NoConnectionForAnEmptyNameAnyAddressOrUnresolvedName) {
    // The same port on loopback and on this machine's address, where an empty name leads.
    Listener listener;
    ASSERT_NE(ThisMachine(), 0u);
    Listener here(4, ThisMachine(), listener.Port());
    for (const char* host : {"", "0.0.0.0", "no-such-host.invalid"}) {
        CTCPDMMClient c;
        ASSERT_EQ(c.openSocket(m_stop), 0);
        EXPECT_NE(c.connectToHost(host, listener.Port()), 0) << host;
        EXPECT_FALSE(c.m_bConnected) << host;
        for (Listener* l : {&listener, &here}) {
            SOCKET s = l->Accept(300);
            EXPECT_EQ(s, INVALID_SOCKET) << "a connection for '" << host << "'";
            if (s != INVALID_SOCKET) closesocket(s);
        }
        c.cleanup();
    }
    // The listener does see a connection that is meant for it.
    Connect(listener.Port());
    SOCKET s = listener.Accept(2000);
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
}

TEST_F(TCPClient, RequestAndReplyFrames) {
    std::vector<uint8_t> seen;
    const uint8_t reply[] = {0x01, 0x11, 0x00, 0x00, 0x80, 0x0C, 0x00, 0x00, 0xB7,
                             0x0F, 0x00, 0xD7, 0x00, 0xE9, 0x02, 0x3F, 0x00, 0x9B};
    Peer peer([&](SOCKET s) {
        uint8_t buf[7];
        int got = 0;
        while (got < 7) {
            int n = recv(s, reinterpret_cast<char*>(buf) + got, 7 - got, 0);
            if (n <= 0) return;
            got += n;
        }
        seen.assign(buf, buf + 7);
        send(s, reinterpret_cast<const char*>(reply), sizeof reply, 0);
        Sleep(200);
    });
    Connect(peer.Port());
    BOOL noDelay = FALSE;
    int len = sizeof noDelay;
    getsockopt(m_client.getSocket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay),
               &len);
    EXPECT_TRUE(noDelay);

    auto body = DMMRequestBody(1);
    ASSERT_EQ(m_client.sendMessage(body.data(), 6, kSecond, m_stop), 0);
    DMMReply r;
    ASSERT_EQ(m_client.receiveReply(r, kSecond, m_stop), 0);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x01, 0x06, 0x00, 0x01, 0x00, 0x0C, 0xEC}));
    double t = 0;
    int32_t p = 0, h = 0;
    EXPECT_TRUE(CDMMReplyDecoder().Decode(r, t, p, h));
    EXPECT_EQ(t, 21.5);
    DWORD code = 0;
    EXPECT_FALSE(m_client.getError(&code));
}

// A read takes what has arrived: bytes that came with a reply are the next read's, and a
// request throws them away, with what still waits in the socket.
TEST_F(TCPClient, BytesAfterAReplyAreReadNextOrThrownAwayByTheNextRequest) {
    const std::string reply("\x01\x03\x41\xBB", 4);  // lead, L = 3, one data byte, checksum
    std::atomic<int> requests{0};
    Peer peer([&](SOCKET s) {
        for (int request = 1; request <= 2; ++request) {
            uint8_t buf[7];
            for (int got = 0; got < 7;) {
                int n = recv(s, reinterpret_cast<char*>(buf) + got, 7 - got, 0);
                if (n <= 0) return;
                got += n;
            }
            requests = request;
            // The reply and stray bytes in one write; after the first, more strays later.
            const std::string stray = request == 1 ? "tail" : "tail!";
            send(s, (reply + stray).data(), int(reply.size() + stray.size()), 0);
            if (request == 1) {
                Sleep(100);
                send(s, "late", 4, 0);
            }
        }
        while (!peer.done) Sleep(20);
    });
    Connect(peer.Port());
    auto body = DMMRequestBody(1);
    DMMReply r;
    ASSERT_EQ(m_client.sendRequest(body.data(), 6, kSecond, m_stop), 0);
    ASSERT_EQ(m_client.receiveReply(r, kSecond, m_stop), 0);
    EXPECT_EQ(r.dataLength(), 2u);
    uint8_t buf[4] = {};
    ASSERT_EQ(m_client.receiveMessage(buf, 2, kSecond, m_stop), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ta");
    Sleep(300);  // "il" kept, "late" in the socket: both go before the next request
    ASSERT_EQ(m_client.sendRequest(body.data(), 6, kSecond, m_stop), 0);
    ASSERT_EQ(m_client.receiveReply(r, kSecond, m_stop), 0);
    EXPECT_EQ(r.data()[0], 0x41);
    ASSERT_EQ(m_client.receiveMessage(buf, 4, kSecond, m_stop), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "tail");
    EXPECT_EQ(requests, 2);
    peer.done = true;
}

TEST_F(TCPClient, APeerThatClosesHalfWayIsAnErrorAtOnce) {
    Peer peer([](SOCKET s) { send(s, "12345678", 8, 0); });
    Connect(peer.Port());
    uint8_t buf[16];
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(m_client.receiveMessage(buf, 16, kSecond, m_stop), -1);
    EXPECT_LT(Since(start), 900u);
    DWORD code = 0;
    EXPECT_TRUE(m_client.getError(&code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    start = GetTickCount64();
    EXPECT_EQ(m_client.receiveMessage(buf, 16, kSecond, m_stop), -1);
    EXPECT_LT(Since(start), 100u);
}

TEST_F(TCPClient, TimeOutAndStopBeforeTheTransfer) {
    Peer peer([&](SOCKET) {
        while (!peer.done) Sleep(20);
    });
    Connect(peer.Port());
    uint8_t buf[4];
    const timeval shortWait{0, 200000};
    EXPECT_EQ(m_client.receiveMessage(buf, 4, shortWait, m_stop), -2);
    SetEvent(m_stop);
    // Not readable: the stop event still counts for a receive...
    EXPECT_EQ(m_client.receiveMessage(buf, 4, shortWait, m_stop), 1);
    // ...and is tested after the writability for a send.
    EXPECT_EQ(m_client.sendMessage(buf, 4, shortWait, m_stop), 1);
    EXPECT_EQ(m_client.CBaseNetworkClass::sendMessage(buf, 4, shortWait, m_stop), 1);
    EXPECT_EQ(m_client.sendRequest(buf, 4, shortWait, m_stop), 1);

    // Fill the send buffer: not writable, so the time-out wins over the stop event.
    SOCKET s = m_client.getSocket();
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    std::vector<char> chunk(65536, 'x');
    for (int i = 0; i < 10000 && send(s, chunk.data(), int(chunk.size()), 0) != SOCKET_ERROR; ++i) {
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    nonBlocking = 0;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    EXPECT_EQ(m_client.sendMessage(buf, 4, shortWait, m_stop), -2);
    EXPECT_EQ(m_client.CBaseNetworkClass::sendMessage(buf, 4, shortWait, m_stop), -2);
    EXPECT_EQ(m_client.sendRequest(buf, 4, shortWait, m_stop), -2);
    DWORD code = 0;
    EXPECT_FALSE(m_client.getError(&code));
}

TEST_F(TCPClient, ADrippingPeerDoesNotHoldTheStop) {
    Peer peer([&](SOCKET s) {
        for (int i = 0; i < 40 && !peer.done; ++i) {
            if (send(s, "x", 1, 0) != 1) return;
            Sleep(150);
        }
    });
    Connect(peer.Port());
    std::thread stopper([&] {
        Sleep(400);
        SetEvent(m_stop);
    });
    uint8_t buf[16];
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(m_client.receiveMessage(buf, 16, kSecond, m_stop), 1);
    EXPECT_LT(Since(start), 1500u);
    stopper.join();
}

TEST_F(TCPClient, ClosingDrainsForAShortWhileOnly) {
    struct Case {
        const char* what;
        std::function<bool(SOCKET)> send;  // one step of the peer; false ends it
    } cases[] = {
        {"flood",
         [](SOCKET s) {
             static const std::vector<char> chunk(4096, 'f');
             return send(s, chunk.data(), int(chunk.size()), 0) != SOCKET_ERROR;
         }},
        {"drip",
         [](SOCKET s) {
             Sleep(100);
             return send(s, "d", 1, 0) == 1;
         }},
    };
    for (auto& c : cases) {
        Peer peer([&](SOCKET s) {
            while (!peer.done && c.send(s)) {
            }
        });
        CTCPDMMClient client;
        ASSERT_EQ(client.openSocket(m_stop), 0);
        ASSERT_EQ(client.connectToHost("127.0.0.1", peer.Port()), 0);
        Sleep(300);
        ULONGLONG start = GetTickCount64();
        client.cleanup();
        EXPECT_LT(Since(start), 3000u) << c.what;
        EXPECT_EQ(client.getSocket(), INVALID_SOCKET);
        peer.done = true;
    }
}

TEST_F(TCPClient, DiscardThrowsAwayWhatCameUnasked) {
    Peer peer([&](SOCKET s) {
        send(s, "stale", 5, 0);
        while (!peer.done) Sleep(20);
    });
    Connect(peer.Port());
    Sleep(200);
    EXPECT_EQ(m_client.canRead(timeval{0, 0}), 1);
    EXPECT_EQ(m_client.discardWaiting(m_stop), 0);
    EXPECT_EQ(m_client.canRead(timeval{0, 0}), 0);
    DWORD code = 0;
    EXPECT_FALSE(m_client.getError(&code));
    // A peer that has closed: the discard sees it.
    peer.done = true;
    Sleep(200);
    EXPECT_EQ(m_client.discardWaiting(m_stop), -1);
    EXPECT_TRUE(m_client.getError(&code));
}

// A listener whose queue is full and that never accepts: a connect to it stays pending.
TEST_F(TCPClient, AConnectThatHangsGivesUpOnStopOrAfterFiveSeconds) {
    Listener full(0);
    SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Loopback(full.Port());
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    ASSERT_EQ(m_client.openSocket(m_stop), 0);
    std::thread stopper([&] {
        Sleep(300);
        SetEvent(m_stop);
    });
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(m_client.connectToAddress(htonl(INADDR_LOOPBACK), full.Port()), WSAEINTR);
    EXPECT_LT(Since(start), 1500u);
    stopper.join();
    EXPECT_FALSE(m_client.m_bConnected);
    m_client.cleanup();

    ResetEvent(m_stop);
    ASSERT_EQ(m_client.openSocket(m_stop), 0);
    start = GetTickCount64();
    EXPECT_EQ(m_client.connectToAddress(htonl(INADDR_LOOPBACK), full.Port()), WSAETIMEDOUT);
    ULONGLONG took = Since(start);
    EXPECT_GE(took, 4500u);
    EXPECT_LT(took, 7000u);
    closesocket(filler);
}

// What reached the resolver, through a resolver the tests put in: "device.test" (any case)
// is this machine's loopback, "hangs.test" waits until the test lets it go, any other name
// has no address.
std::atomic<int> g_lookUps{0};
HANDLE g_hangingLookUpGoes = nullptr;
sockaddr_in TestResolver(const std::string& host) {
    ++g_lookUps;
    sockaddr_in a{};
    if (_stricmp(host.c_str(), "device.test") == 0) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (host == "hangs.test") WaitForSingleObject(g_hangingLookUpGoes, 10000);
    return a;
}

class TCPClientNames : public TCPClient {
protected:
    void SetUp() override {
        TCPClient::SetUp();
        m_before = setHostResolver(&TestResolver);
        g_lookUps = 0;
    }
    void TearDown() override {
        setHostResolver(m_before);
        TCPClient::TearDown();
    }
    HostResolver m_before = nullptr;
};

TEST_F(TCPClientNames, ANameIsAskedOnceAndAnUnresolvedOneEveryTime) {
    Listener device;
    for (int connect = 0; connect < 2; ++connect) {
        ASSERT_EQ(m_client.openSocket(m_stop), 0);
        EXPECT_EQ(m_client.connectToHost("device.test", device.Port()), 0) << connect;
        EXPECT_TRUE(m_client.m_bConnected);
        m_client.cleanup();
    }
    EXPECT_EQ(getHostAddress("device.test"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(hostToAddress("device.test"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(g_lookUps, 1) << "every later look-up of the name comes from the cache";
    // Names are compared byte by byte: another spelling is asked for itself.
    EXPECT_EQ(getHostAddress("DEVICE.test"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(getHostAddress("DEVICE.test"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(g_lookUps, 2);
    EXPECT_EQ(getHostAddress("nowhere.test"), 0u);
    EXPECT_EQ(getHostAddress("nowhere.test"), 0u);
    EXPECT_EQ(g_lookUps, 4) << "an unresolved name is asked again";
    // Dotted text is an address: nothing to ask.
    EXPECT_EQ(hostToAddress("127.0.0.1"), inet_addr("127.0.0.1"));
    ASSERT_EQ(m_client.openSocket(m_stop), 0);
    EXPECT_EQ(m_client.connectToHost("127.0.0.1", device.Port()), 0);
    EXPECT_EQ(g_lookUps, 4);
    EXPECT_TRUE(isDottedAddress("10.1.2.3"));
    EXPECT_FALSE(isDottedAddress("localhost"));
    EXPECT_FALSE(isDottedAddress(""));
}

// A resolver that does not answer (a name server that is down): the stop ends the connect.
TEST_F(TCPClientNames, AStopGivesUpALookUpThatHangs) {
    g_hangingLookUpGoes = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Listener device;
    ASSERT_EQ(m_client.openSocket(m_stop), 0);
    std::thread stopper([&] {
        while (g_lookUps == 0) Sleep(10);
        Sleep(300);
        SetEvent(m_stop);
    });
    ULONGLONG start = GetTickCount64();
    EXPECT_NE(m_client.connectToHost("hangs.test", device.Port()), 0);
    EXPECT_LT(Since(start), 1500u);
    stopper.join();
    EXPECT_FALSE(m_client.m_bConnected);
    SetEvent(g_hangingLookUpGoes);  // the look-up's own thread ends
}

TEST_F(TCPClient, TheSystemResolver) {
    EXPECT_EQ(resolveHostName("localhost").sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(getHostAddress("no-such-host.invalid"), 0u);
}

TEST_F(TCPClient, ErrorTexts) {
    m_client.setErrorText(L"plain", 0);
    EXPECT_EQ(m_client.errorText(), L"plain");
    m_client.setErrorText(L"Error while receiving message", WSAECONNRESET);
    EXPECT_EQ(m_client.errorText().rfind(L"Error while receiving message : ", 0), 0u);
    EXPECT_GT(m_client.errorText().size(), 32u);
    m_client.setErrorText(L"x", 0x7FFFFFF0);
    EXPECT_EQ(m_client.errorText(), L"x : Unknown error");
}

}  // namespace
