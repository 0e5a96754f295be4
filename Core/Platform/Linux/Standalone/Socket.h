// TCP over IPv4: outgoing connections with a time-out, listeners served by the thread
// "SocketListen", and connected sockets whose reads and sends complete on the general
// thread pool in issue order (Platform::CIoConn).
//
// Received bytes go to the owner's ISocketNotify::OnRead, which consumes what it can;
// the rest stays at the front of the 1460-byte receive buffer and the next bytes are
// appended. Sends keep their order: a send is tried at once when nothing is pending,
// otherwise it waits in a backlog of records of at least 4096 bytes. A backlog whose
// first record has waited 120000 ms on a connection at least 180000 ms old is stale and
// closes the connection.
#pragma once

#include "Core/Basics/Types.h"

// An IPv4 socket address as stored and passed around: family 2, the port and the
// address in network byte order, then 16 zero bytes.
struct SocketAddress {
    u16 family;
    u16 port;
    u32 address;
    u8 zero[16];
};
static_assert(sizeof(SocketAddress) == 24);

constexpr u16 SOCKET_FAMILY_INET = 2;

// Builds an address from host-order values (address 0x7F000001 is 127.0.0.1).
SocketAddress SocketAddressMake(u32 hostAddress, u16 hostPort);

struct SocketBuffer {
    u32 bytes;
    const void* data;
};

class ISendNotify;

class ISocket {
public:
    // Release asserts "m_refCount.count"; the socket is destroyed with its last reference.
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    virtual ~ISocket() = default;
    // Closes abortively (the peer sees a reset); a second close does nothing.
    virtual void Close() = 0;
    virtual void SetNagle(bool on) = 0;
    // Sends or queues every buffer in order; false when the connection is or became closed.
    virtual bool SendBuffers(u32 bufferCount, const SocketBuffer* buffers) = 0;
    virtual bool Send(u32 bytes, const void* data) = 0;
    // Sends the caller's bytes without copying them; the caller keeps them alive until
    // notify->OnSendComplete.
    virtual bool SendWithData(ISendNotify* notify, u32 dataBytes, const void* data) = 0;
};

class IListener {
public:
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    virtual ~IListener() = default;
    // Socket buffer sizes in bytes; 0 keeps the system's default.
    virtual void SetWindows(u32 sendBytes, u32 receiveBytes) = 0;
    // Stops listening; returns once the listen thread has let the listener go. Never
    // call it on the listen thread (from OnAccept).
    virtual void Close() = 0;
};

// Implemented by the owner of a connection; called on general pool workers without a lock.
class ISocketNotify {
public:
    // true starts reading.
    virtual bool OnConnect(ISocket* socket, const SocketAddress* address) = 0;
    virtual void OnConnectFailed(const SocketAddress* address) = 0;
    // The connection has ended and no operation is outstanding.
    virtual void OnClose(ISocket* socket) = 0;
    // bytes are available at data; set *bytesProcessed to what was consumed. false
    // stops reading.
    virtual bool OnRead(ISocket* socket, u32 bytes, const u8* data, u32* bytesProcessed) = 0;

protected:
    ~ISocketNotify() = default;
};

// Called on the listen thread with the socket lock held.
class IListenNotify {
public:
    // The notification for the new connection, or null to refuse it.
    virtual ISocketNotify* OnAccept(ISocket* socket, const SocketAddress* peer) = 0;
    virtual void OnListenerClosed() = 0;

protected:
    ~IListenNotify() = default;
};

class ISendNotify {
public:
    // false closes the connection.
    virtual bool OnSendComplete(ISocket* socket, bool success, u32 bytes, const void* data) = 0;

protected:
    ~ISendNotify() = default;
};

// Starts a connection; the result arrives through OnConnect or OnConnectFailed. The first
// data (may be null) is sent as soon as the connection stands and must stay valid until
// then. A time-out of 0 means 10000 ms; a local port of 0 takes any.
void SocketConnect(u32* connectId, const SocketAddress* address, ISocketNotify* notify, const void* firstData,
                   u32 firstBytes, u32 timeoutMs, u32 localPort, u32 sendBytes, u32 receiveBytes);
// Closes the socket of a connect still in flight, which then fails.
void SocketConnectCancel(u32 connectId);
// Listens on *port (0 asks for any; the bound port is returned, 0 on failure) at the
// bind address (host order, high byte the first octet; 0 any). The caller owns one
// reference to *listener.
bool SocketListen(u32* port, IListenNotify* notify, IListener** listener, u32 sendBytes, u32 receiveBytes,
                  u32 bindAddress);

// A step of the platform's shutdown: stops the listen thread and checks that no listener
// or connect is left.
void SocketShutdown();
