/*
 * Runs TCP connections and listeners over non-blocking sockets. A transfer is tried at once; if
 * the system would block, the connection notes what it waits for and arms the poll thread, whose
 * report goes to the general pool to try again. The end of a read, connect or recorded send comes
 * back as a completion to CSocket::OnComplete, which tells the owner. One listen thread accepts
 * connections and fails overdue connects. The socket lock guards the listener and connect lists;
 * where a connection's own lock is needed too, it is taken second. I/O references keep a
 * connection until its transfers end and Destroy runs.
 */
#include "Core/Platform/Linux/Standalone/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/IoConn.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/Poller.h"

namespace Platform {
class CSocket;
}

namespace {

// OnRead is never handed more than this at once. An owner that waits for a longer message without
// consuming any of it stops the reading.
constexpr u32 RECEIVE_BUFFER_BYTES = 1460;
constexpr u32 BACKLOG_RECORD_BYTES = 4096;
// Both limits must be passed before a backlog closes its connection: with a record queued 130 s
// ago, a connection 150 s old is kept and one 180 s old is closed.
constexpr u32 BACKLOG_STALE_WAIT_MS = 120000;
constexpr u32 BACKLOG_STALE_AGE_MS = 180000;
constexpr u32 DEFAULT_CONNECT_TIMEOUT_MS = 10000;
constexpr u32 LISTEN_BACKLOG = 200;
// Listeners past this number stay linked but are not polled until a later rebuild of the listen
// set finds room for them.
constexpr unsigned MAX_LISTEN_SOCKETS = 64;

// A send passes through two of these. As SOCKET_OP_SEND_QUEUED its completion means its turn to
// transmit has come; IssueSend then makes it SOCKET_OP_SEND, whose completion means the transfer
// has ended.
enum SocketOpType : u32 {
    SOCKET_OP_CONNECT = 0,
    SOCKET_OP_READ = 1,
    SOCKET_OP_SEND_QUEUED = 2,
    SOCKET_OP_SEND = 3,
    // The poll thread's word that the socket is ready for a transfer it waits for.
    SOCKET_OP_READY = 4,
};

// OnComplete receives a bare IoOp and uses the type to pick the record to cast it to, so the type
// must be right before the op is posted.
struct IoSocketOp : Platform::IoOp {
    u32 type;
    IoSocketOp(u32 issued, u32 opType) : IoOp(0, 0, issued, nullptr), type(opType) {}
};

// A send, pending or deferred in the connection's operation list. A backlog record
// holds its bytes right after itself; a record of SendWithData points at the caller's.
struct SendOp : IoSocketOp {
    // Null for backlog records, whose end is reported to nobody.
    ISendNotify* notify;
    u32 failed;
    // Set when the record is made. Bytes appended later do not renew it, so it gives the age of
    // the oldest data in the record.
    u32 queuedTime;
    // Bytes to send, which may grow up to the capacity while a backlog record is still queued. For
    // SendWithData the two are equal from the start.
    u32 used;
    u32 capacity;
    const u8* data;
    u32 sent = 0;  // bytes the system has taken so far

    SendOp(ISendNotify* sendNotify, u32 bytes, u32 room, const u8* bytesAt)
        : IoSocketOp(0, SOCKET_OP_SEND_QUEUED), notify(sendNotify), failed(0), queuedTime(Platform::ClockTickMs()),
          used(bytes), capacity(room), data(bytesAt) {}
    u8* Inline() { return reinterpret_cast<u8*>(this + 1); }
    bool IsBacklog() { return data == Inline(); }
};

// A connect in flight; linked into s_connectList, never into the operation list.
struct ConnectOp : IoSocketOp {
    Platform::CSocket* conn;
    u32 connectId;
    SocketAddress address;
    // A tick count, compared through a signed difference so that the order holds when the counter
    // wraps.
    u32 deadline;
    u32 bytesSent = 0;
    // Only the pointer is kept. The caller's bytes must stay valid until ConnectComplete has sent
    // them or reported the failure.
    const void* firstData;
    u32 firstBytes;

    ConnectOp(Platform::CSocket* socket, u32 id, const SocketAddress* to, u32 due, const void* data, u32 bytes)
        : IoSocketOp(1, SOCKET_OP_CONNECT), conn(socket), connectId(id), address(*to), deadline(due),
          firstData(data), firstBytes(bytes) {}
};

// Call sites keep the names the log has always used: a failed connect logs "ConnectEx".
// Looking up the connect entry ("WSAIoctl") and updating the connect context
// ("setsockopt(ConnectContext)") have no counterpart on Linux; registering with the poll
// thread is new and logs "epoll_ctl".
#define SOCKET_ERR(call, error) \
    LogWrite(LOG_TYPE_ERROR, "SocketErr, %s, %s:%u, %u", (call), __FILE__, unsigned(__LINE__), unsigned(error))
// Logs only the first failure of this call site in the process.
#define SOCKET_ERR_ONCE(call, error)                  \
    do {                                              \
        static volatile u32 s_logged;                 \
        if (!AtomicExchange(&s_logged, 1u))           \
            SOCKET_ERR((call), (error));              \
    } while (0)

// A size of 0 leaves the system's own setting. A failure is logged and the socket is used as it
// is.
void SetBufferSizes(int fd, u32 sendBytes, u32 receiveBytes) {
    int value = static_cast<int>(sendBytes);
    if (sendBytes && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value)) != 0)
        SOCKET_ERR_ONCE("setsockopt(sendwnd)", errno);
    value = static_cast<int>(receiveBytes);
    if (receiveBytes && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)) != 0)
        SOCKET_ERR_ONCE("setsockopt(recvwnd)", errno);
}

// The peer sees a reset.
void CloseAbortive(int fd) {
    // Linger with a zero time makes close discard whatever the system has accepted but not yet
    // transmitted, so data sent just before a close can be lost.
    linger value = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
    close(fd);
}

// Port and address stay in network byte order on both sides, so neither this nor ToSystem swaps
// them.
SocketAddress FromSystem(const sockaddr_in& in) {
    SocketAddress address = {};
    address.family = SOCKET_FAMILY_INET;
    address.port = in.sin_port;
    address.address = in.sin_addr.s_addr;
    return address;
}

sockaddr_in ToSystem(const SocketAddress& address) {
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = address.port;
    in.sin_addr.s_addr = address.address;
    return in;
}

// Outcomes go through the pool so that code holding a connection's lock can report one without
// calling the owner under that lock.
void PostCompletion(Platform::CIoConn* conn, Platform::IoOp* op, u32 bytes) {
    ThreadPoolPostCompletion(ThreadPoolGet(THREAD_POOL_GENERAL), conn, op, bytes);
}

}  // namespace

// Takes host order and stores network order: port 80 (0x0050) is held as the bytes 00 50.
SocketAddress SocketAddressMake(u32 hostAddress, u16 hostPort) {
    SocketAddress address = {};
    address.family = SOCKET_FAMILY_INET;
    address.port = htons(hostPort);
    address.address = htonl(hostAddress);
    return address;
}

namespace Platform {

class CSocket final : public CIoConn, public ISocket {
public:
    CSocket(int fd, ISocketNotify* notify, u32 sendBytes, u32 receiveBytes);

    void Release() override;
    void AddRef() override { AtomicIncrement(&m_refCount.count); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount.count, __ATOMIC_SEQ_CST); }
    void Close() override;
    void SetNagle(bool on) override;
    bool SendBuffers(u32 bufferCount, const SocketBuffer* buffers) override;
    bool Send(u32 bytes, const void* data) override;
    bool SendWithData(ISendNotify* notify, u32 dataBytes, const void* data) override;

    bool OnComplete(IoOp* op, u32 bytes) override;
    void Destroy() override;

    // Lets the poll thread report readiness for this socket; false on failure.
    bool Associate();
    void StartAccepted(IListenNotify* listenNotify);
    // Starts the connect that op describes; the I/O reference for it is held.
    void Connect(ConnectOp* op, u32 localPort);
    void IssueRead();

private:
    ~CSocket() override;

    static void OnReady(void* param, u32 events);
    // The lock is held for all of these.
    void CloseLocked();
    void Arm();
    void TryRead();
    void ContinueSend(SendOp* op);
    void CheckConnect();
    SendOp* BacklogAppend(const u8* data, u32 bytes);

    bool IssueSend(SendOp* op);
    void ConnectComplete(ConnectOp* op);
    void ReadComplete(u32 bytes);

    // Starts with the connection's own reference, which Destroy gives up. I/O references are
    // counted apart from it.
    struct {
        volatile u32 count;
    } m_refCount{1};
    // Cleared by a failed connect and by Destroy, so OnClose comes at most once and not after
    // OnConnectFailed.
    ISocketNotify* m_notify;
    u32 m_created;
    // Bytes at the front of m_buffer that the owner has not consumed; the next read lands behind
    // them.
    u32 m_bytesLeft = 0;
    // One record serves all reads, which works because a new read is issued only after the
    // previous one has completed.
    IoSocketOp m_readOp{1, SOCKET_OP_READ};
    u8 m_buffer[RECEIVE_BUFFER_BYTES];
    u32 m_closed = 0;

    // What the socket waits for the poll thread to report; guarded by the lock.
    IoSocketOp m_readyOp{1, SOCKET_OP_READY};
    // 0 while the socket is not registered with the poll thread; Arm then does nothing.
    u64 m_pollId = 0;
    bool m_readWaiting = false;
    // One slot is enough: a send is issued only when it is first in the operation list.
    SendOp* m_sendWaiting = nullptr;
    ConnectOp* m_connectWaiting = nullptr;
    bool m_destroyed = false;
};

}  // namespace Platform

namespace {

// Guarded by the socket lock.
struct SocketState {
    CCriticalSection lock;
    // Kept in order of deadline, soonest first, so that the overdue check can stop at the first
    // connect not yet due.
    TList<ConnectOp> connects{static_cast<int>(offsetof(ConnectOp, link))};
    // Raised under the lock when a listener is added or closed. The listen thread copies the value
    // it has dealt with to listenerAck, and CListener::Close waits for that copy.
    volatile u32 listenerChanges = 0;
    volatile u32 listenerAck = 0;
    IThread* listenThread = nullptr;
    volatile u32 running = 0;
    u32 nextConnectId = 0;
    int wakeFd = -1;
};

// Allocated once and not deleted, so no destructor takes the lock away from threads still running
// while the process exits.
SocketState& State() {
    static SocketState* s_state = new SocketState;
    return *s_state;
}

// An eventfd adds up what is written to it, so several wakes before the listen thread looks are
// cleared by its single read.
void WakeListenThread() {
    SocketState& state = State();
    if (state.wakeFd >= 0) {
        u64 one = 1;
        ssize_t ignored = write(state.wakeFd, &one, sizeof(one));
        (void)ignored;
    }
}

void StartListenThreadLocked();

}  // namespace

namespace Platform {

class CListener final : public IListener {
public:
    CListener(int fd, u32 bindAddress, u32 port, IListenNotify* notify)
        : m_socket(fd), m_bindAddress(bindAddress), m_port(port), m_notify(notify) {}

    void Release() override;
    void AddRef() override { AtomicIncrement(&m_refCount); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST); }
    void SetWindows(u32 sendBytes, u32 receiveBytes) override;
    void Close() override;

    // The listen thread's part, under the socket lock.
    void Accept();
    void Dispose();

    volatile u32 m_refCount = 1;  // the listener list's reference
    TLink<CListener> m_link;
    u32 m_closed = 0;
    int m_socket;
    u32 m_bindAddress;
    u32 m_port;
    IListenNotify* m_notify;
};

}  // namespace Platform

namespace {

TList<Platform::CListener>& Listeners() {
    static TList<Platform::CListener>* s_list =
        new TList<Platform::CListener>(static_cast<int>(offsetof(Platform::CListener, m_link)));
    return *s_list;
}

}  // namespace

namespace Platform {

// ---- Connections ----------------------------------------------------------------------

CSocket::CSocket(int fd, ISocketNotify* notify, u32 sendBytes, u32 receiveBytes)
    : m_notify(notify), m_created(ClockTickMs()) {
    // A negative fd is accepted: SocketConnect still builds the connection so that the failure
    // reaches the owner by the usual completion.
    m_handle = fd;
    PlatformPerfIncrement(PERF_SOCKETS);
    if (fd >= 0)
        SetBufferSizes(fd, sendBytes, receiveBytes);
}

CSocket::~CSocket() { PlatformPerfDecrement(PERF_SOCKETS); }

void CSocket::Release() {
    if (!ASSERT(m_refCount.count))
        return;
    if (AtomicDecrement(&m_refCount.count) == 0)
        delete this;
}

bool CSocket::Associate() {
    if (m_handle < 0)
        return false;
    m_pollId = PollerAdd(m_handle, OnReady, this);
    return m_pollId != 0;
}

// On the poll thread: hand the readiness to the general pool, which does the transfer.
void CSocket::OnReady(void* param, u32 events) {
    auto* socket = static_cast<CSocket*>(param);
    // This reference belongs to the ready completion and is given back at the end of its case in
    // OnComplete.
    socket->AddIoRef();
    PostCompletion(socket, &socket->m_readyOp, events);
}

// Asks for everything still waited for, not just the newest wait, so that arming for a write does
// not drop a read that is also waiting.
void CSocket::Arm() {
    u32 events = 0;
    if (m_readWaiting)
        events |= POLLER_READ;
    if (m_sendWaiting || m_connectWaiting)
        events |= POLLER_WRITE;
    // Without an armed poller the waiting transfers would never end, so a failure closes the
    // socket, which completes them as failed.
    if (events && m_pollId && !PollerArm(m_pollId, events)) {
        SOCKET_ERR_ONCE("epoll_ctl", errno);
        CloseLocked();
    }
}

// Closing completes every transfer still waiting for the socket, as failed.
void CSocket::CloseLocked() {
    if (m_closed)
        return;
    m_closed = 1;
    // Registration ends before the descriptor is closed, because the system may give the same
    // number to a new socket at once.
    if (m_pollId) {
        PollerRemove(m_pollId);
        m_pollId = 0;
    }
    if (m_handle >= 0) {
        CloseAbortive(m_handle);
        m_handle = -1;
    }
    // Each wait is cleared before its op is posted, so a transfer completes once. The I/O
    // reference it holds passes to that completion.
    if (m_readWaiting) {
        m_readWaiting = false;
        PostCompletion(this, &m_readOp, 0);
    }
    if (SendOp* send = m_sendWaiting) {
        m_sendWaiting = nullptr;
        send->failed = 1;
        PostCompletion(this, send, 0);
    }
    if (ConnectOp* connect = m_connectWaiting) {
        m_connectWaiting = nullptr;
        PostCompletion(this, connect, 0);
    }
}

void CSocket::Close() {
    Lock();
    CloseLocked();
    Unlock();
}

void CSocket::SetNagle(bool on) {
    Lock();
    int value = on ? 0 : 1;
    if (!m_closed && setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0)
        SOCKET_ERR_ONCE("setsockopt(nodelay)", errno);
    Unlock();
}

// ---- Reading ----

void CSocket::IssueRead() {
    Lock();
    if (!m_closed) {
        // The read holds this reference until ReadComplete gives it back.
        AddIoRef();
        TryRead();
    }
    Unlock();
}

// A read reference is held; the read completes through the pool whatever happens.
void CSocket::TryRead() {
    for (;;) {
        // Reads into the room behind the unconsumed bytes. A result of 0 is the peer's end of
        // stream, so this must not run with a full buffer, where a zero-length read would look the
        // same.
        ssize_t got = recv(m_handle, m_buffer + m_bytesLeft, RECEIVE_BUFFER_BYTES - m_bytesLeft, MSG_DONTWAIT);
        if (got >= 0) {
            PostCompletion(this, &m_readOp, static_cast<u32>(got));
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Must be set before Arm: if arming fails, CloseLocked completes just the transfers
            // that are marked as waiting.
            m_readWaiting = true;
            Arm();
            return;
        }
        PostCompletion(this, &m_readOp, 0);
        return;
    }
}

void CSocket::ReadComplete(u32 bytes) {
    // Zero stands for end of stream, an error or a local close alike. No new read follows, and
    // with no other I/O left the connection goes on to Destroy and OnClose.
    if (!bytes) {
        ReleaseIo();
        return;
    }
    m_bytesLeft += bytes;
    u32 bytesProcessed = 0;
    ISocketNotify* notify = m_notify;
    if (notify && notify->OnRead(this, m_bytesLeft, m_buffer, &bytesProcessed) &&
        ASSERT(bytesProcessed <= m_bytesLeft)) {
        m_bytesLeft -= bytesProcessed;
        if (!m_bytesLeft) {
            IssueRead();
        } else if (m_bytesLeft > RECEIVE_BUFFER_BYTES || m_bytesLeft + bytesProcessed > RECEIVE_BUFFER_BYTES) {
            LogWrite(LOG_TYPE_ERROR, "SocketDispatchRead error for %p: %d %d %d\r\n", static_cast<void*>(notify),
                     int(m_bytesLeft), int(bytes), int(bytesProcessed));
        } else {
            // With 1460 bytes held and 1000 consumed, the last 460 move to the front and the next
            // read has room for 1000.
            memmove(m_buffer, m_buffer + bytesProcessed, m_bytesLeft);
            // A full buffer that the owner could not consume ends reading.
            if (m_bytesLeft < RECEIVE_BUFFER_BYTES)
                IssueRead();
        }
    }
    // Given back last. A read issued above has taken its own reference by now, so the count does
    // not touch 0 between two reads.
    ReleaseIo();
}

// ---- Sending ----

void CSocket::ContinueSend(SendOp* op) {
    // Resumes at op->sent: if the system takes 3000 of 5000 bytes and then would block, the next
    // readiness sends from offset 3000. The completion is posted only when all bytes are taken or
    // the send fails.
    while (op->sent < op->used) {
        ssize_t sent = send(m_handle, op->data + op->sent, op->used - op->sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            op->sent += static_cast<u32>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_sendWaiting = op;
            Arm();
            return;
        }
        // The op is not in m_sendWaiting here, so the CloseLocked below does not post it a second
        // time.
        op->failed = 1;
        PostCompletion(this, op, 0);
        CloseLocked();
        return;
    }
    PostCompletion(this, op, op->used);
}

bool CSocket::IssueSend(SendOp* op) {
    PlatformPerfSubtract(PERF_SOCKET_QUEUED_BYTES, op->used);
    PlatformPerfAdd(PERF_SOCKET_SEND_BYTES, op->used);
    Lock();
    // The new type stops BacklogAppend from adding to this record, whose length must not change
    // once it is being sent.
    op->type = SOCKET_OP_SEND;
    op->flags &= ~IO_OP_DEFERRED;
    if (m_closed) {
        op->failed = 1;
        PostCompletion(this, op, 0);
    } else {
        ContinueSend(op);
    }
    // The record is freed only under the lock, so its flag can still be read here.
    bool result = !op->failed;
    Unlock();
    return result;
}

SendOp* CSocket::BacklogAppend(const u8* data, u32 bytes) {
    u32 now = ClockTickMs();
    // The first record is the oldest, so its age tells how long the peer has held up the whole
    // queue.
    auto* first = static_cast<SendOp*>(static_cast<IoSocketOp*>(FirstOp()));
    if (first && now - first->queuedTime >= BACKLOG_STALE_WAIT_MS && now - m_created >= BACKLOG_STALE_AGE_MS) {
        PlatformPerfIncrement(PERF_SOCKET_BACKLOG_CLOSES);
        LogWrite(LOG_TYPE_PERF, "Backlog, q:%u, i:%u", now - first->queuedTime, now - m_created);
        CloseLocked();
        return nullptr;
    }
    PlatformPerfAdd(PERF_SOCKET_QUEUED_BYTES, bytes);
    SendOp* result = nullptr;
    auto* last = static_cast<SendOp*>(static_cast<IoSocketOp*>(LastOp()));
    // Only a queued backlog record with room may grow. One being sent, or one pointing at a
    // caller's bytes, must be left alone. With 1000 of 4096 bytes used, 4000 more fill it with
    // 3096 and put 904 in a new record.
    if (last && last->type == SOCKET_OP_SEND_QUEUED && last->IsBacklog() && last->used < last->capacity) {
        u32 fit = last->capacity - last->used < bytes ? last->capacity - last->used : bytes;
        memcpy(last->Inline() + last->used, data, fit);
        last->used += fit;
        data += fit;
        bytes -= fit;
        result = last;
    }
    if (bytes) {
        // Data beyond the usual size gets one record of exactly its length, so what is left never
        // needs more than one allocation.
        u32 capacity = bytes > BACKLOG_RECORD_BYTES ? bytes : BACKLOG_RECORD_BYTES;
        void* block = MemAlloc(sizeof(SendOp) + capacity, false, __FILE__, __LINE__);
        auto* op = new (block) SendOp(nullptr, bytes, capacity, nullptr);
        op->data = op->Inline();
        memcpy(op->Inline(), data, bytes);
        op->id = NextIoId();
        AddOp(op);
        result = op;
    }
    return result;
}

bool CSocket::SendBuffers(u32 bufferCount, const SocketBuffer* buffers) {
    if (!ASSERT(bufferCount))
        return false;
    bool result = true;
    // Held across all buffers, so that bytes of another thread's send cannot fall between them.
    // IssueSend takes it again, so the lock must be re-entrant.
    Lock();
    for (u32 i = 0; i < bufferCount; ++i) {
        if (m_closed) {
            result = false;
            break;
        }
        auto* data = static_cast<const u8*>(buffers[i].data);
        u32 bytes = buffers[i].bytes;
        // Direct sending is allowed only while no record is pending; otherwise these bytes would
        // overtake queued ones.
        bool wasEmpty = !FirstOp();
        if (wasEmpty) {
            while (bytes) {
                ssize_t sent = send(m_handle, data, bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0) {
                    data += sent;
                    bytes -= static_cast<u32>(sent);
                } else if (!(sent < 0 && errno == EINTR)) {
                    break;
                }
            }
            if (!bytes)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                CloseLocked();
                result = false;
                break;
            }
        }
        // If 6000 of 10000 bytes went out directly, the remaining 4000 are copied here and issued
        // at once. Behind an earlier record they just wait, and the caller may reuse its buffer in
        // both cases.
        SendOp* op = BacklogAppend(data, bytes);
        if (!op || (wasEmpty && !IssueSend(op))) {
            result = false;
            break;
        }
    }
    Unlock();
    return result;
}

bool CSocket::Send(u32 bytes, const void* data) {
    if (!ASSERT(bytes))
        return false;
    SocketBuffer buffer = {bytes, data};
    return SendBuffers(1, &buffer);
}

// Does not copy: the bytes must stay valid until OnSendComplete. A socket already closed gives
// false with no callback, while a failure in IssueSend gives false and still posts the completion
// that calls OnSendComplete.
bool CSocket::SendWithData(ISendNotify* notify, u32 dataBytes, const void* data) {
    if (!ASSERT(dataBytes))
        return false;
    Lock();
    if (m_closed) {
        Unlock();
        return false;
    }
    void* block = MemAlloc(sizeof(SendOp), false, __FILE__, __LINE__);
    auto* op = new (block) SendOp(notify, dataBytes, dataBytes, static_cast<const u8*>(data));
    op->id = NextIoId();
    AddOp(op);
    // Counted as queued like a backlog record, so that issuing moves it to "in flight".
    PlatformPerfAdd(PERF_SOCKET_QUEUED_BYTES, dataBytes);
    bool result = FirstOp() == op ? IssueSend(op) : true;
    Unlock();
    return result;
}

// ---- Connecting ----

void CSocket::Connect(ConnectOp* op, u32 localPort) {
    Lock();
    // A cancel or timeout may have closed the socket before this ran. No connect was waiting then,
    // so the close posted nothing and the completion is posted below.
    bool failed = m_closed || m_handle < 0;
    if (!failed && localPort) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<u16>(localPort));
        if (bind(m_handle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            LogWrite(LOG_TYPE_ERROR, "bind(port %u) failed (%u)", localPort, unsigned(errno));
            failed = true;
        }
    }
    if (!failed) {
        sockaddr_in to = ToSystem(op->address);
        int result;
        do {
            result = connect(m_handle, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        } while (result != 0 && errno == EINTR);
        if (result == 0 || errno == EINPROGRESS) {
            // Set before Arm, so that a failure to arm completes the connect through CloseLocked.
            m_connectWaiting = op;
            Arm();
        } else {
            SOCKET_ERR_ONCE("ConnectEx", errno);
            failed = true;
        }
    }
    if (failed)
        PostCompletion(this, op, 0);
    Unlock();
}

// The poll thread reported the socket writable: the connect has ended one way or the other.
void CSocket::CheckConnect() {
    ConnectOp* op = m_connectWaiting;
    // Reading SO_ERROR fetches the result of the finished connect. A refused connect shows an
    // error here, while no error together with ENOTCONN from getpeername means it has not ended.
    int error = 0;
    socklen_t length = sizeof(error);
    getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &length);
    sockaddr_in peer;
    socklen_t peerLength = sizeof(peer);
    bool connected = getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    if (!connected && !error && errno == ENOTCONN)
        return;  // still under way
    m_connectWaiting = nullptr;
    // Posted alike for success and failure; ConnectComplete finds out which by asking for the peer
    // again.
    PostCompletion(this, op, 0);
}

// Takes the op off the connect list before anything else. Cancel and the listen thread use listed
// ops under the socket lock, so the op may be freed only after this step.
void CSocket::ConnectComplete(ConnectOp* op) {
    {
        CCriticalSectionLock lock(State().lock);
        if (op->link.IsLinked())
            op->link.Unlink();
    }
    Lock();
    sockaddr_in peer;
    socklen_t peerLength = sizeof(peer);
    bool connected = !m_closed && getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    ISocketNotify* notify = m_notify;
    // The owner hears OnConnectFailed instead, so Destroy must find no one to send OnClose to.
    if (!connected)
        m_notify = nullptr;
    Unlock();
    if (!connected) {
        if (notify)
            notify->OnConnectFailed(&op->address);
    } else {
        // The first data goes out before OnConnect, so it precedes anything the owner sends from
        // that callback.
        if (op->firstBytes)
            Send(op->firstBytes, op->firstData);
        // If OnConnect returns false no read is started, and without other I/O the ReleaseIo below
        // leads to the end of the connection.
        if (notify && notify->OnConnect(this, &op->address))
            IssueRead();
    }
    ASSERT(!op->link.IsLinked());
    op->~ConnectOp();
    MemFree(op);
    PlatformPerfDecrement(PERF_CONNECTS);
    ReleaseIo();
}

// ---- Completions ----

bool CSocket::OnComplete(IoOp* op, u32 bytes) {
    auto* socketOp = static_cast<IoSocketOp*>(op);
    switch (socketOp->type) {
        case SOCKET_OP_CONNECT:
            ConnectComplete(static_cast<ConnectOp*>(socketOp));
            return false;
        case SOCKET_OP_READ:
            ReadComplete(bytes);
            return false;
        case SOCKET_OP_SEND_QUEUED:
            IssueSend(static_cast<SendOp*>(socketOp));
            return false;
        // A send is the one kind that returns true. The connect, read and ready cases give back
        // their I/O references themselves. A false from OnSendComplete closes the connection.
        case SOCKET_OP_SEND: {
            auto* send = static_cast<SendOp*>(socketOp);
            PlatformPerfSubtract(PERF_SOCKET_SEND_BYTES, send->used);
            if (send->notify && !send->notify->OnSendComplete(this, !send->failed, send->capacity, send->data))
                Close();
            return true;
        }
        // The reported events are not examined: whatever is waiting is tried again, and a transfer
        // that still cannot proceed goes back to waiting. A failed Arm in one step clears the
        // other waits, so the later steps skip them.
        case SOCKET_OP_READY:
            Lock();
            if (!m_closed) {
                if (m_readWaiting) {
                    m_readWaiting = false;
                    TryRead();
                }
                if (m_connectWaiting)
                    CheckConnect();
                if (SendOp* send = m_sendWaiting) {
                    m_sendWaiting = nullptr;
                    ContinueSend(send);
                }
                // Needed for a wait that no step above renewed, such as a connect still under way.
                if (!m_closed)
                    Arm();
            }
            Unlock();
            // The poll thread's reference; this may be the last one.
            ReleaseIo();
            return false;
        default:
            ASSERT_SWITCH(socketOp->type);
            return false;
    }
}

// No operation is outstanding: the connection ends, and its own reference goes. Only a
// call that still finds no I/O under the lock finishes it; a transfer started meanwhile
// brings the count to 0 again later.
void CSocket::Destroy() {
    Lock();
    CloseLocked();
    ISocketNotify* notify = nullptr;
    bool finish = false;
    // The count is tested again under the lock because another thread may have started a transfer
    // since it reached 0.
    if (!GetIoCount() && !m_destroyed) {
        m_destroyed = true;
        finish = true;
        notify = m_notify;
        m_notify = nullptr;
    }
    Unlock();
    if (notify)
        notify->OnClose(this);
    // May delete the object, so nothing may touch it afterwards.
    if (finish)
        Release();
}

// Runs on the listen thread with the socket lock held, and so does OnAccept. The I/O reference
// spans the callback; if registration fails or OnAccept gives no notify, no read is issued and
// releasing it ends the connection.
void CSocket::StartAccepted(IListenNotify* listenNotify) {
    if (!ASSERT(!m_notify))
        return;
    AddIoRef();
    if (Associate()) {
        sockaddr_in peer = {};
        socklen_t length = sizeof(peer);
        if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            SOCKET_ERR_ONCE("getpeername", errno);
        SocketAddress address = FromSystem(peer);
        m_notify = listenNotify->OnAccept(this, &address);
        if (m_notify)
            IssueRead();
    }
    ReleaseIo();
}

// ---- Listeners ----

void CListener::Release() {
    if (!ASSERT(m_refCount))
        return;
    u32 left = AtomicDecrement(&m_refCount);
    if (!left) {
        delete this;
        return;
    }
    // When the caller lets go without calling Close, the listener is only marked here; the listen
    // thread disposes of it in its next step.
    if (left == 1) {
        // Only the list's reference is left: an open listener stops listening.
        CCriticalSectionLock lock(State().lock);
        if (!m_closed && m_link.IsLinked()) {
            m_closed = 1;
            AtomicIncrement(&State().listenerChanges);
            WakeListenThread();
        }
    }
}

// Connections accepted later take their buffer sizes from the listening socket, which is why
// Accept passes 0 for both.
void CListener::SetWindows(u32 sendBytes, u32 receiveBytes) {
    CCriticalSectionLock lock(State().lock);
    if (!m_closed)
        SetBufferSizes(m_socket, sendBytes, receiveBytes);
}

// Returns once the listen thread has disposed of the listener, or the platform has stopped. The
// wait needs that thread to finish a step, so the caller must not hold the socket lock or be in a
// callback on that thread. With change 5, an acknowledgement of 4 keeps waiting and 5 or 6 ends
// it.
void CListener::Close() {
    SocketState& state = State();
    u32 change;
    {
        CCriticalSectionLock lock(state.lock);
        if (!ASSERT(!m_closed))
            return;
        m_closed = 1;
        change = AtomicIncrement(&state.listenerChanges);
    }
    WakeListenThread();
    // Once the platform has shut down no listen thread is left to acknowledge: waiting
    // for it then would never end.
    while (static_cast<i32>(__atomic_load_n(&state.listenerAck, __ATOMIC_SEQ_CST) - change) < 0 &&
           __atomic_load_n(&state.running, __ATOMIC_SEQ_CST))
        ThreadSleep(1);
}

// Takes connections until accept4 has no more, which relies on the listening socket being
// non-blocking. An interrupted call or a connection its peer gave up does not end the loop.
void CListener::Accept() {
    u32 accepted = 0;
    for (;;) {
        sockaddr_in peer;
        socklen_t length = sizeof(peer);
        int fd = accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        ++accepted;
        auto* socket = new CSocket(fd, nullptr, 0, 0);
        socket->StartAccepted(m_notify);
    }
    PlatformPerfAdd(PERF_SOCKETS_ACCEPTED, accepted);
}

// The extra reference keeps the count above 1 while OnListenerClosed runs, even if the owner
// releases its own there. The two releases then drop that one and the list's.
void CListener::Dispose() {
    AddRef();
    CloseAbortive(m_socket);
    m_socket = -1;
    m_notify->OnListenerClosed();
    m_link.Unlink();
    Release();
    Release();
}

}  // namespace Platform

namespace {

// ---- The listen thread ----------------------------------------------------------------

struct ListenSet {
    unsigned count = 0;
    Platform::CListener* listeners[MAX_LISTEN_SOCKETS];
    bool ready[MAX_LISTEN_SOCKETS];
};

void FailOverdueConnectsLocked() {
    SocketState& state = State();
    u32 now = Platform::ClockTickMs();
    while (ConnectOp* op = state.connects.Head()) {
        if (static_cast<i32>(now - op->deadline) < 0)
            break;
        // ConnectComplete needs the socket lock before it can free the op, and the op's I/O
        // reference holds the connection, so both remain valid here.
        op->link.Unlink();
        op->conn->Close();
    }
}

// Accepts for the ready listeners, fails overdue connects, then rebuilds the set if listeners
// changed. It all happens under the socket lock, so a listener closed since the poll accepts
// nothing more.
void ListenStep(ListenSet* set) {
    SocketState& state = State();
    CCriticalSectionLock lock(state.lock);
    for (unsigned i = 0; i < set->count; ++i) {
        if (set->ready[i] && !set->listeners[i]->m_closed)
            set->listeners[i]->Accept();
    }
    FailOverdueConnectsLocked();
    // Read before the rebuild: a change made by a callback during it is not covered by the value
    // stored at the end, so the next step rebuilds again.
    u32 changes = __atomic_load_n(&state.listenerChanges, __ATOMIC_SEQ_CST);
    if (changes == state.listenerAck)
        return;
    set->count = 0;
    Platform::CListener* next;
    for (Platform::CListener* listener = Listeners().Head(); listener; listener = next) {
        // Fetched first because Dispose unlinks the listener and may delete it.
        next = listener->m_link.Next();
        if (listener->m_closed) {
            listener->Dispose();
        } else if (set->count < MAX_LISTEN_SOCKETS) {
            set->ready[set->count] = false;
            set->listeners[set->count++] = listener;
        }
    }
    __atomic_store_n(&state.listenerAck, changes, __ATOMIC_SEQ_CST);
}

u32 ListenThreadProc(IThreadContext*, void*) {
    SocketState& state = State();
    ListenSet set;
    pollfd fds[MAX_LISTEN_SOCKETS + 1];
    ListenStep(&set);
    while (__atomic_load_n(&state.running, __ATOMIC_SEQ_CST)) {
        // The lock is not needed to read these sockets: the list's reference keeps each listener,
        // and only this thread disposes of them.
        for (unsigned i = 0; i < set.count; ++i)
            fds[i] = pollfd{set.listeners[i]->m_socket, POLLIN, 0};
        fds[set.count] = pollfd{state.wakeFd, POLLIN, 0};
        // A new connect does not wake this thread, so an overdue one is noticed at the next
        // timeout: up to about 1000 ms late with listeners, 250 ms without.
        int result = poll(fds, set.count + 1, set.count ? 1000 : 250);
        if (result < 0 && errno != EINTR)
            SOCKET_ERR_ONCE("select", errno);
        // revents was set to 0 above, so a failed poll does not look like a wake.
        if (fds[set.count].revents) {
            u64 value;
            ssize_t ignored = read(state.wakeFd, &value, sizeof(value));
            (void)ignored;
        }
        for (unsigned i = 0; i < set.count; ++i)
            set.ready[i] = result > 0 && (fds[i].revents & POLLIN);
        ListenStep(&set);
        for (unsigned i = 0; i < set.count; ++i)
            set.ready[i] = false;
    }
    // Connects still in flight fail now; their completions find them out of the list.
    CCriticalSectionLock lock(state.lock);
    while (ConnectOp* op = state.connects.Head()) {
        op->link.Unlink();
        op->conn->Close();
    }
    return 0;
}

// The socket lock is held.
void StartListenThreadLocked() {
    SocketState& state = State();
    if (state.listenThread)
        return;
    // The descriptor outlives a shutdown, and a later start uses it again.
    if (state.wakeFd < 0)
        state.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Must be set before the thread exists, or its loop could find 0 and end at once.
    __atomic_store_n(&state.running, 1u, __ATOMIC_SEQ_CST);
    ThreadCreate(ListenThreadProc, nullptr, u"SocketListen", &state.listenThread);
}

// Any failure closes the socket, sets the port to 0 and gives -1.
int CreateListenSocket(u32* port, u32 sendBytes, u32 receiveBytes, u32 bindAddress) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SOCKET_ERR("socket", errno);
        *port = 0;
        return -1;
    }
    // Done before listen so that the sizes already apply to the first connections accepted.
    SetBufferSizes(fd, sendBytes, receiveBytes);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u16>(*port));
    local.sin_addr.s_addr = htonl(bindAddress);
    bool ok = true;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        LogWrite(LOG_TYPE_ERROR, "bind(port %u) failed (%u)", *port, unsigned(errno));
        ok = false;
    }
    // Port 0 lets the system choose; the chosen port is read back and returned through the same
    // argument.
    if (ok && !*port) {
        socklen_t length = sizeof(local);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            SOCKET_ERR_ONCE("getsockname", errno);
            ok = false;
        } else if (!(*port = ntohs(local.sin_port))) {
            SOCKET_ERR_ONCE("BadListenPort", 0);
            ok = false;
        }
    }
    if (ok) {
        // Accept runs with the socket lock held, and on a blocking socket its last accept4 would
        // stall there until the next connection came.
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            SOCKET_ERR_ONCE("ioctlsocket", errno);
        if (listen(fd, LISTEN_BACKLOG) != 0) {
            SOCKET_ERR("listen", errno);
            ok = false;
        }
    }
    if (!ok) {
        CloseAbortive(fd);
        *port = 0;
        return -1;
    }
    return fd;
}

}  // namespace

bool SocketListen(u32* port, IListenNotify* notify, IListener** listener, u32 sendBytes, u32 receiveBytes,
                  u32 bindAddress) {
    if (!ASSERT(port) || !ASSERT(notify) || !ASSERT(listener))
        return false;
    PlatformStart();
    SocketState& state = State();
    Platform::CListener* created = nullptr;
    {
        CCriticalSectionLock lock(state.lock);
        StartListenThreadLocked();
        int fd = CreateListenSocket(port, sendBytes, receiveBytes, bindAddress);
        if (fd >= 0) {
            created = new Platform::CListener(fd, bindAddress, *port, notify);
            Listeners().Link(created);
            // Makes the next ListenStep rebuild its set; without the change the new socket would
            // not be polled.
            AtomicIncrement(&state.listenerChanges);
        }
    }
    *listener = created;
    if (!created)
        return false;
    // The caller's reference, on top of the list's. Dropping it brings the count back to 1, which
    // Release takes as the sign to stop listening.
    created->AddRef();
    WakeListenThread();
    return true;
}

// Apart from failed argument checks, the outcome comes later through notify, including a failure
// to create the socket. The id is stored before the connect starts, so it can be passed to
// SocketConnectCancel from then on.
void SocketConnect(u32* connectId, const SocketAddress* address, ISocketNotify* notify, const void* firstData,
                   u32 firstBytes, u32 timeoutMs, u32 localPort, u32 sendBytes, u32 receiveBytes) {
    if (!ASSERT(address) || !ASSERT(notify))
        return;
    PlatformStart();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        SOCKET_ERR_ONCE("socket", errno);
    auto* conn = new Platform::CSocket(fd, notify, sendBytes, receiveBytes);
    SocketState& state = State();
    u32 id;
    {
        CCriticalSectionLock lock(state.lock);
        // Skips 0 when the counter wraps: 0xFFFFFFFF is followed by 1.
        if (!++state.nextConnectId)
            ++state.nextConnectId;
        id = state.nextConnectId;
    }
    if (connectId)
        *connectId = id;
    // The connect's own reference, given back at the end of ConnectComplete.
    conn->AddIoRef();
    u32 deadline = Platform::ClockTickMs() + (timeoutMs ? timeoutMs : DEFAULT_CONNECT_TIMEOUT_MS);
    void* block = MemAlloc(sizeof(ConnectOp), false, __FILE__, __LINE__);
    auto* op = new (block) ConnectOp(conn, id, address, deadline, firstData, firstBytes);
    PlatformPerfIncrement(PERF_CONNECTS);
    PlatformPerfIncrement(PERF_CONNECTS_STARTED);
    // The op was not linked, so ConnectComplete skips the unlinking and goes on to report the
    // failure.
    if (fd < 0 || !conn->Associate()) {
        PostCompletion(conn, op, 0);
        return;
    }
    {
        CCriticalSectionLock lock(state.lock);
        // Searches from the tail, where connects with equal timeouts belong. Given deadlines 100,
        // 300 and 500, a new 300 passes over the 500 and goes in behind the existing 300.
        ConnectOp* after = state.connects.Tail();
        while (after && static_cast<i32>(after->deadline - deadline) > 0)
            after = state.connects.Prev(after);
        state.connects.Link(op, LIST_LINK_AFTER, after);
        StartListenThreadLocked();
    }
    conn->Connect(op, localPort);
}

// Closing makes the connect complete as failed, so the owner still gets OnConnectFailed. An id
// whose connect has already left the list does nothing.
void SocketConnectCancel(u32 connectId) {
    CCriticalSectionLock lock(State().lock);
    for (ConnectOp* op = State().connects.Head(); op; op = State().connects.Next(op)) {
        if (op->connectId == connectId) {
            op->conn->Close();
            return;
        }
    }
}

// Clears running first, which ends both the listen loop and any CListener::Close still waiting. A
// second run finds no thread and just resets the state.
void SocketShutdown() {
    SocketState& state = State();
    IThread* thread;
    {
        CCriticalSectionLock lock(state.lock);
        __atomic_store_n(&state.running, 0u, __ATOMIC_SEQ_CST);
        thread = state.listenThread;
    }
    if (thread) {
        // The lock has been released by now, since the thread needs it for its last step and to
        // fail the remaining connects.
        WakeListenThread();
        thread->Stop();
        thread->Release();
    }
    CCriticalSectionLock lock(state.lock);
    state.listenThread = nullptr;
    // Both counters go back together, so that a restarted listen thread does not see a change that
    // never happened.
    state.listenerChanges = 0;
    state.listenerAck = 0;
    // The thread has emptied the connect list on its way out, but listeners must have been closed
    // by their owners before shutdown.
    ASSERT(!state.connects.Head());
    ASSERT(!Listeners().Head());
    Platform::PollerStop();
}
