#include "Core/Platform/Linux/Standalone/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/Platform.h"

namespace {

constexpr u32 LOOPBACK = 0x7F000001;

// Everything the callbacks saw, with a bounded wait for a condition on it.
struct SocketRecorder {
    std::mutex lock;
    std::condition_variable changed;

    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), done);
    }
    void Update(const std::function<void()>& change) {
        // Signalled under the lock: the waiter may destroy the recorder as soon as it
        // sees the change, so the signal must not come after the lock is released.
        std::lock_guard<std::mutex> guard(lock);
        change();
        changed.notify_all();
    }
};

bool WaitForCounter(unsigned perf, u32 value) {
    for (int i = 0; i < 500 && PlatformPerfGet(perf) != value; ++i)
        usleep(10000);
    return PlatformPerfGet(perf) == value;
}

// The server's side of a connection: the first read consumes only 3 bytes, later reads
// everything; whatever is consumed is echoed back.
struct EchoServer : ISocketNotify, IListenNotify {
    SocketRecorder rec;
    std::vector<std::string> reads;  // what each OnRead was offered
    std::string consumed;
    int accepted = 0, closed = 0, listenerClosed = 0;
    SocketAddress peer = {};

    ISocketNotify* OnAccept(ISocket*, const SocketAddress* address) override {
        rec.Update([&] {
            ++accepted;
            peer = *address;
        });
        return this;
    }
    void OnListenerClosed() override { rec.Update([&] { ++listenerClosed; }); }
    bool OnConnect(ISocket*, const SocketAddress*) override { return true; }
    void OnConnectFailed(const SocketAddress*) override {}
    void OnClose(ISocket*) override { rec.Update([&] { ++closed; }); }
    bool OnRead(ISocket* socket, u32 bytes, const u8* data, u32* processed) override {
        std::string offered(reinterpret_cast<const char*>(data), bytes);
        *processed = reads.empty() ? 3 : bytes;
        socket->Send(*processed, data);
        rec.Update([&] {
            reads.push_back(offered);
            consumed += offered.substr(0, *processed);
        });
        return true;
    }
};

struct Client : ISocketNotify, ISendNotify {
    SocketRecorder rec;
    ISocket* socket = nullptr;
    std::string received;
    int connects = 0, failures = 0, closes = 0, sendCompletes = 0;
    bool sendSuccess = false;
    u32 sendBytes = 0;
    SocketAddress failedAddress = {};

    bool OnConnect(ISocket* s, const SocketAddress*) override {
        s->AddRef();
        rec.Update([&] {
            socket = s;
            ++connects;
        });
        return true;
    }
    void OnConnectFailed(const SocketAddress* address) override {
        rec.Update([&] {
            ++failures;
            failedAddress = *address;
        });
    }
    void OnClose(ISocket*) override { rec.Update([&] { ++closes; }); }
    bool OnRead(ISocket*, u32 bytes, const u8* data, u32* processed) override {
        *processed = bytes;
        rec.Update([&] { received.append(reinterpret_cast<const char*>(data), bytes); });
        return true;
    }
    bool OnSendComplete(ISocket*, bool success, u32 bytes, const void*) override {
        rec.Update([&] {
            ++sendCompletes;
            sendSuccess = success;
            sendBytes = bytes;
        });
        return true;
    }
};

TEST(SocketTest, ListenOnPortZeroReturnsTheChosenPort) {
    EchoServer server;
    u32 port = 0;
    IListener* listener = nullptr;
    ASSERT_TRUE(SocketListen(&port, &server, &listener, 0, 0, LOOPBACK));
    ASSERT_NE(listener, nullptr);
    EXPECT_NE(port, 0u);

    // The port is really the one bound: a second listen on it fails and reports port 0.
    u32 taken = port;
    IListener* second = reinterpret_cast<IListener*>(1);
    EXPECT_FALSE(SocketListen(&taken, &server, &second, 0, 0, LOOPBACK));
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(second, nullptr);

    listener->Close();
    EXPECT_EQ(server.listenerClosed, 1);  // Close returns after the listen thread let it go
    listener->Release();
}

TEST(SocketTest, LoopbackEchoKeepsUnconsumedBytesAtTheFront) {
    EchoServer server;
    u32 port = 0;
    IListener* listener = nullptr;
    ASSERT_TRUE(SocketListen(&port, &server, &listener, 0, 0, LOOPBACK));

    Client client;
    static const char first[] = "abcdefgh";
    SocketAddress address = SocketAddressMake(LOOPBACK, static_cast<u16>(port));
    u32 connectId = 0;
    SocketConnect(&connectId, &address, &client, nullptr, 0, 0, 0, 0, 0);
    EXPECT_NE(connectId, 0u);
    ASSERT_TRUE(client.rec.WaitFor([&] { return client.connects == 1; }));
    EXPECT_TRUE(client.socket->SendWithData(&client, 8, first));
    ASSERT_TRUE(client.rec.WaitFor([&] { return client.sendCompletes == 1; }));
    EXPECT_TRUE(client.sendSuccess);
    EXPECT_EQ(client.sendBytes, 8u);

    // Only once the server has taken its first 3 bytes do the next ones go out.
    ASSERT_TRUE(server.rec.WaitFor([&] { return server.consumed.size() >= 3; }));
    ASSERT_TRUE(client.socket->Send(2, "XY"));
    ASSERT_TRUE(server.rec.WaitFor([&] { return server.consumed == "abcdefghXY"; }));
    ASSERT_GE(server.reads.size(), 2u);
    EXPECT_EQ(server.reads[0].substr(0, 3), "abc");
    EXPECT_EQ(server.reads[1].substr(0, 1), "d") << "the unconsumed bytes come first";
    EXPECT_EQ(server.reads.back().substr(server.reads.back().size() - 2), "XY");
    ASSERT_TRUE(client.rec.WaitFor([&] { return client.received == "abcdefghXY"; }));
    EXPECT_EQ(server.accepted, 1);
    EXPECT_EQ(server.peer.address, htonl(LOOPBACK));

    // Closing twice closes once; both ends then see OnClose once.
    client.socket->Close();
    client.socket->Close();
    EXPECT_FALSE(client.socket->Send(1, "z"));
    ASSERT_TRUE(client.rec.WaitFor([&] { return client.closes == 1; }));
    ASSERT_TRUE(server.rec.WaitFor([&] { return server.closed == 1; }));
    client.socket->Release();
    listener->Close();
    listener->Release();
    EXPECT_TRUE(WaitForCounter(PERF_SOCKETS, 0));
    EXPECT_EQ(PlatformPerfGet(PERF_SOCKET_SEND_BYTES), 0u);
    EXPECT_EQ(PlatformPerfGet(PERF_SOCKET_QUEUED_BYTES), 0u);
}

TEST(SocketTest, RefusedAndOverdueConnectsFail) {
    // A port nobody listens on: bind one, read it, close it.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(LOOPBACK);
    socklen_t length = sizeof(local);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length), 0);
    close(probe);

    Client refused;
    SocketAddress closedPort = SocketAddressMake(LOOPBACK, ntohs(local.sin_port));
    SocketConnect(nullptr, &closedPort, &refused, nullptr, 0, 0, 0, 0, 0);
    ASSERT_TRUE(refused.rec.WaitFor([&] { return refused.failures == 1; }));
    EXPECT_EQ(refused.failedAddress.port, closedPort.port);
    EXPECT_EQ(refused.connects, 0);

    // A listener whose accept queue is full drops further connection requests, so a
    // connect to it stays in flight until its time-out or its cancellation ends it.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    local.sin_port = 0;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(listen(full, 0), 0);
    length = sizeof(local);
    ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&local), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        fillers.push_back(filler);
    }
    // The first filler's finished handshake is what fills the queue.
    pollfd established = {fillers[0], POLLOUT, 0};
    ASSERT_EQ(poll(&established, 1, 5000), 1);
    SocketAddress busy = SocketAddressMake(LOOPBACK, ntohs(local.sin_port));

    Client overdue, cancelled;
    SocketConnect(nullptr, &busy, &overdue, nullptr, 0, 100, 0, 0, 0);
    u32 cancelId = 0;
    SocketConnect(&cancelId, &busy, &cancelled, nullptr, 0, 60000, 0, 0, 0);
    SocketConnectCancel(cancelId);
    EXPECT_TRUE(overdue.rec.WaitFor([&] { return overdue.failures == 1; }));
    EXPECT_TRUE(cancelled.rec.WaitFor([&] { return cancelled.failures == 1; }));
    EXPECT_EQ(overdue.connects + cancelled.connects, 0);
    EXPECT_TRUE(WaitForCounter(PERF_CONNECTS, 0));
    EXPECT_TRUE(WaitForCounter(PERF_SOCKETS, 0));
    for (int filler : fillers)
        close(filler);
    close(full);
}


// Every failure of a listen leaves the port 0, the failure to make the socket included.
void ListenWithoutADescriptorLeft() {
    EchoServer server;
    u32 port = 0;
    IListener* listener = nullptr;
    bool first = SocketListen(&port, &server, &listener, 0, 0, LOOPBACK);  // starts the listen thread
    listener->Close();
    listener->Release();
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    while (dup(0) >= 0) {
    }
    port = 4321;
    listener = reinterpret_cast<IListener*>(1);
    bool second = SocketListen(&port, &server, &listener, 0, 0, LOOPBACK);
    _exit(first && !second && port == 0 && !listener ? 0 : 2);
}

TEST(SocketDeathTest, ListenWithoutADescriptorLeftFailsWithPortZero) {
    EXPECT_EXIT(ListenWithoutADescriptorLeft(), testing::ExitedWithCode(0), "");
}

}  // namespace
