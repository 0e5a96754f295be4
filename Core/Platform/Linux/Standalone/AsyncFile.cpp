/*
 * Carries out file reads, writes, size changes and notification barriers as records that workers
 * of the file thread pool complete. An open file keeps its records in an ordered list: Queue and
 * QueueBarrier add to it, and OnComplete performs the work on a worker and tells the owner.
 * Asynchronous writes behind an unfinished size change are held until it completes. A transfer the
 * issue step refuses is split into chunks, and asynchronous chunks refused again are left to a
 * pending thread. Shutdown waits for the byte counters, the barrier counter and the pending queue
 * to run empty before it closes files left open.
 */
#include "Core/Platform/Linux/Standalone/AsyncFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/IoConn.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"

// The empty defaults let an owner override just the notifications it uses.
void IFileNotify::OnReadComplete(IFileAsync*, u32, u32, u32, u32, void*) {}
void IFileNotify::OnWriteComplete(IFileAsync*, u32, u32, u32, u32, void*) {}
void IFileNotify::OnSetSizeComplete(IFileAsync*, u32, u32, u32) {}
void IFileNotify::OnNotify(IFileAsync*, u32) {}

namespace Platform {

namespace {

// Largest piece of a split transfer: 4 MiB.
constexpr u32 CHUNK_BYTES = 0x400000;
// Most events a synchronous split collects before it stops to wait for them; at 4 MiB a chunk that
// is 256 MiB in flight.
constexpr unsigned WAIT_SET_MAX = 64;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr u64 FILE_TIME_UNIX_EPOCH = 116444736000000000ull;

// The high half is widened before the shift, which would otherwise lose it: low 0x10 with high 1
// gives 0x100000010.
constexpr u64 Make64(u32 low, u32 high) { return u64(high) << 32 | low; }

// One operation on a file. The QUEUED types mark a transfer that sits in the file's list but has
// not been posted to the pool; IssueOne turns them into the plain types.
struct IoFileOp : IoOp {
    enum : u32 {
        TYPE_READ = 0,
        TYPE_WRITE = 1,
        TYPE_QUEUED_READ = 2,
        TYPE_QUEUED_WRITE = 3,
        TYPE_NOTIFY = 4,
        TYPE_SET_SIZE = 5,
    };
    u32 type;
    IFileNotify* notify;
    // Where a transfer starts. For TYPE_SET_SIZE it is the new size, or all ones for a flush,
    // which changes no size.
    u64 offset64;
    u32 bytes;
    u8* buffer;
    // Null for an unsplit transfer. A split request points to itself until its own part has been
    // transferred, and a chunk points to its request.
    IoFileOp* parent;
    // On a split request, the chunks not yet finished, its own first part not counted.
    u32 chunks;
    // The part of bytes this record moves itself. It is less than bytes only on a split request,
    // whose chunks move the rest.
    u32 transferBytes;
    bool shortened;  // a transfer of the request came short (logged)

    IoFileOp(u32 opType, u64 offset, u32 issued, CEvent* opEvent)
        : IoOp(u32(offset), u32(offset >> 32), issued, opEvent), type(opType), notify(nullptr), offset64(offset),
          bytes(0), buffer(nullptr), parent(nullptr), chunks(0), transferBytes(0), shortened(false) {}

    bool IsWrite() const { return type == TYPE_WRITE || type == TYPE_QUEUED_WRITE; }
    CEvent* Event() const { return static_cast<CEvent*>(event); }
};

// The record is constructed in memory from MEM_ALLOC, so it is released by an explicit destructor
// call and MemFree, as QueueBarrier does, and not by delete.
IoFileOp* NewOp(u32 type, u64 offset, u32 issued, CEvent* event) {
    return new (MEM_ALLOC(sizeof(IoFileOp))) IoFileOp(type, offset, issued, event);
}

u64 FileTimeOf(const struct stat& st) { return PlatformFileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

// The Windows error a system error stands for.
u32 Win32ErrorOf(int err) {
    switch (err) {
        case 0: return 0;
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case ENAMETOOLONG: return 206;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return 5;
        case EEXIST: return 80;
        case EWOULDBLOCK: return 32;
        case ENOMEM: return 1450;
        // The added high bit keeps an unmapped system error from passing for a Windows one: EIO is
        // 5 on Linux and becomes 0x20000005, while a plain 5 would read as access denied.
        default: return 0x20000000u | u32(err);
    }
}

// Narrows a Windows error to the few codes an opener sees. A refused flock, for example, goes from
// EWOULDBLOCK to 32 to FILE_ERROR_SHARING; an unlisted value is logged and counts as a path error.
u32 FileErrorOf(u32 win32) {
    switch (win32) {
        case 0: return FILE_ERROR_NONE;
        case 2: return FILE_ERROR_NOT_FOUND;
        case 3: case 53: case 67: case 123: case 1231: case 1232: case 1351: return FILE_ERROR_PATH;
        case 5: case 80: case 183: return FILE_ERROR_ACCESS;
        case 32: return FILE_ERROR_SHARING;
        default:
            LogWrite(LOG_TYPE_PERF, "Unexpected Win32 error [%#x]", win32);
            return FILE_ERROR_PATH;
    }
}

// Errors that ReportDiskError passes over in silence, since the issuing code retries or queues the
// transfer.
bool IsShortOfResources(u32 win32) { return win32 >= 1450 && win32 <= 1455; }

// When set, it is asked before a transfer is posted, and a non-zero Windows error from it refuses
// the transfer. This is what makes IssueOne fail and leads to the split and pending paths.
FileIssueHook s_issueHook;

class CFileAsync;

// The file list lock guards the list of open files and the pending queue.
struct FileLists {
    CCriticalSection lock;
    TList<CFileAsync> open;
    TList<CFileAsync> pending;
    IThread* pendingThread = nullptr;
    bool started = false;
    FileLists();
};

FileLists& Lists() {
    static FileLists* s_lists = new FileLists;
    return *s_lists;
}

// Operations in flight that the transfer byte counters do not show: barriers, and
// transfers of no bytes. Shutdown waits for them as for the counters.
volatile u32 s_barriers;

// An open file. Its own Lock guards the handle, the time, the size-change count and the list of
// records, while m_link and m_pendingLink belong to the file list lock. The code here takes the
// two locks one after the other and does not nest them.
class CFileAsync final : public CIoConn, public IFileAsync {
public:
    // Takes over the descriptor and puts the file on the open list, where shutdown looks for files
    // nobody closed.
    CFileAsync(int fd, const wchar* path, u32 flags, u64 time) : m_flags(flags), m_open(1), m_time(time) {
        m_handle = fd;
        PlatformPerfIncrement(PERF_FILES);
        StrCopy(m_path, path, ENV_FULL_PATH_CHARS);
        FileLists& lists = Lists();
        CCriticalSectionLock lock(lists.lock);
        lists.open.Link(this);
    }

    // IFileAsync
    u64 GetTime() override {
        Lock();
        u64 time = m_time;
        Unlock();
        return time;
    }

    void SetTime(u64 time) override {
        Lock();
        if (ASSERT(m_open) && ASSERT(GetHandle() != -1)) {
            // The time counts 100-ns steps from 1601 and the subtraction is unsigned, so it must
            // not lie before 1970. A remainder of 15000000 steps becomes 1 second and 500000000
            // ns.
            u64 since = time - FILE_TIME_UNIX_EPOCH;
            struct timespec times[2];
            // Leaves the file's access time as it is; only the modification time changes.
            times[0].tv_nsec = UTIME_OMIT;
            times[0].tv_sec = 0;
            times[1].tv_sec = time_t(since / 10000000ull);
            times[1].tv_nsec = long(since % 10000000ull) * 100;
            futimens(GetHandle(), times);
            m_time = time;
        }
        Unlock();
    }

    // Ends the owner's use of the file: the handle closes at once, and ReleaseIo gives back the
    // reference taken at the end of PlatformFileOpenAsync. A file still on the pending queue must
    // not be closed, because its queued records need the handle.
    void CloseAtSize(u32 sizeLow, u32 sizeHigh) override {
        Lock();
        if (!ASSERT(m_open) || !ASSERT(!m_pendingLink.IsLinked())) {
            Unlock();
            return;
        }
        CloseHandleLocked(sizeLow, sizeHigh);
        Unlock();
        {
            FileLists& lists = Lists();
            CCriticalSectionLock lock(lists.lock);
            m_link.Unlink();
        }
        ReleaseIo();
    }

    void Close() override { CloseAtSize(FILE_SIZE_NONE, FILE_SIZE_NONE); }

    // The caller is blocked until a worker has done the transfer, so the buffer need only last for
    // the call.
    void Read(u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) override {
        Queue(IoFileOp::TYPE_READ, Make64(offsetLow, offsetHigh), bytes, buffer, nullptr, nullptr, true);
    }
    void Write(u32 offsetLow, u32 offsetHigh, u32 bytes, const void* data) override {
        Queue(IoFileOp::TYPE_WRITE, Make64(offsetLow, offsetHigh), bytes, const_cast<void*>(data), nullptr, nullptr,
              true);
    }
    // Reads on the calling thread, past the record list and the byte counters, so it has no order
    // relative to queued operations. The end of the file and an error both show as a count below
    // bytes.
    u32 ReadSome(u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) override {
        u64 offset = Make64(offsetLow, offsetHigh);
        u32 done = 0;
        while (done < bytes) {
            ssize_t got = pread(GetHandle(), static_cast<u8*>(buffer) + done, bytes - done, off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += u32(got);
        }
        return done;
    }
    void ReadAsync(u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer, IFileNotify* notify, u32* id) override {
        Queue(IoFileOp::TYPE_READ, Make64(offsetLow, offsetHigh), bytes, buffer, notify, id, false);
    }
    void WriteAsync(u32 offsetLow, u32 offsetHigh, u32 bytes, const void* data, IFileNotify* notify,
                    u32* id) override {
        Queue(IoFileOp::TYPE_WRITE, Make64(offsetLow, offsetHigh), bytes, const_cast<void*>(data), notify, id,
              false);
    }

    void Notify(IFileNotify* notify, u32* id) override { QueueBarrier(IoFileOp::TYPE_NOTIFY, 0, notify, id); }
    void SetSize(u32 sizeLow, u32 sizeHigh, IFileNotify* notify, u32* id) override {
        QueueBarrier(IoFileOp::TYPE_SET_SIZE, Make64(sizeLow, sizeHigh), notify, id);
    }
    void Flush(IFileNotify* notify, u32* id) override {
        // A flush is a size change with an impossible size: OnComplete syncs the file and skips
        // the truncation, and the owner gets OnSetSizeComplete with both halves all ones.
        QueueBarrier(IoFileOp::TYPE_SET_SIZE, ~0ull, notify, id);
    }

    // True once the operation is complete, false on a timeout; zero milliseconds only polls.
    bool Wait(u32 ioId, u32 milliseconds) override {
        if (!ASSERT(ioId))
            return true;
        AssertCanWait(__FILE__, __LINE__);
        if (IsIoComplete(ioId))
            return true;
        if (!milliseconds)
            return false;
        CIoWaitEvent* waiter = nullptr;
        Lock();
        for (IoOp* op = FirstOp(); op; op = op->link.Next()) {
            if (op->id == ioId) {
                if (!op->waitEvent)
                    op->waitEvent = new CIoWaitEvent;
                waiter = op->waitEvent;
                // The extra reference keeps the event alive after the unlock, when the record may
                // complete and drop its own.
                waiter->AddRef();
                break;
            }
        }
        Unlock();
        // The record left the list between the check above and the lock, so the operation has
        // completed.
        if (!waiter)
            return true;
        bool signalled = waiter->Event().Wait(milliseconds) != 0;
        waiter->Release();
        return signalled;
    }

    u32 TakeForWriting() override;
    bool GetIdentity(u64* device, u64* inode) override {
        Lock();
        struct stat st;
        const bool known = m_open && fstat(GetHandle(), &st) == 0;
        Unlock();
        if (known) {
            *device = u64(st.st_dev);
            *inode = u64(st.st_ino);
        }
        return known;
    }

    // CIoConn
    bool OnComplete(IoOp* ioOp, u32 bytes) override;
    void Destroy() override;

    // Closes a file that is still open at shutdown (already out of the list of open files).
    void CloseAtShutdown() {
        Lock();
        CloseHandleLocked(FILE_SIZE_NONE, FILE_SIZE_NONE);
        Unlock();
        ReleaseIo();
    }

    // Issues the queued records at the head of the list, in order, up to the first
    // set-size barrier; run by "FilePendingThread".
    void IssuePending();

    // Links the file into FileLists::open.
    TLink<CFileAsync> m_link;
    // Links the file into FileLists::pending while queued records wait for the pending thread.
    TLink<CFileAsync> m_pendingLink;
    u32 m_flags;
    wchar m_path[ENV_FULL_PATH_CHARS];
    // Cleared when the handle is closed; the queueing methods refuse a file without it.
    u32 m_open;
    u64 m_time;
    // Size changes and flushes queued and not yet completed; while it is not zero, asynchronous
    // writes are held.
    u32 m_setSizesPending = 0;
    // After TakeForWriting: the file's first open, which holds the lock (-1 before).
    int m_lockHandle = -1;

private:
    void CloseHandleLocked(u32 sizeLow, u32 sizeHigh) {
        m_open = 0;
        if (!(sizeLow == FILE_SIZE_NONE && sizeHigh == FILE_SIZE_NONE))
            (void)!ftruncate(GetHandle(), off_t(Make64(sizeLow, sizeHigh)));
        close(m_handle);
        m_handle = -1;
        // A flock lasts until every descriptor of its open is closed, so this is what gives up the
        // lock after TakeForWriting.
        if (m_lockHandle >= 0)
            close(m_lockHandle);
        m_lockHandle = -1;
    }

    void Queue(u32 type, u64 offset, u32 bytes, void* buffer, IFileNotify* notify, u32* id, bool sync);
    void QueueBarrier(u32 type, u64 offset, IFileNotify* notify, u32* id);
    // Hands one record to the pool; the Windows error of the attempt (0 when issued).
    u32 IssueOne(IoFileOp* op);
    void Issue(IoFileOp* op);
    void IssueSplit(IoFileOp* op);
    void AddToPendingQueue();
    u32 TakeForWritingLocked();
    // Performs the transfer of a read or write record; the bytes transferred.
    u32 Transfer(IoFileOp* op);
};

u32 CFileAsync::TakeForWriting() {
    Lock();
    const u32 error = TakeForWritingLocked();
    Unlock();
    return error;
}

// Makes a file opened for reading writable in place, keeping its descriptor number. The writable
// open comes first, then the exclusive lock, then a duplicate to hold that lock, and last the
// swap, so each failure can still go back to the shared lock and the read-only handle.
u32 CFileAsync::TakeForWritingLocked() {
    if (!ASSERT(m_open))
        return FILE_ERROR_ACCESS;
    if (m_flags & FILE_ASYNC_READ_WRITE)
        return FILE_ERROR_NONE;
    // The same file again (not what its path names now), for writing: the system checks
    // that the process may write it.
    char self[64];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", GetHandle());
    const int writable = open(self, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (writable < 0)
        return FileErrorOf(Win32ErrorOf(errno));
    // The lock of the first open turns exclusive (there may be no other holder: a second
    // open's own lock would meet this one), and that open stays to hold it.
    if (flock(GetHandle(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        flock(GetHandle(), LOCK_SH | LOCK_NB);  // a refused change may have dropped the lock
        close(writable);
        return FileErrorOf(Win32ErrorOf(error));
    }
    // A duplicate shares the first open and so its lock. Without it, dup3 would close the last
    // descriptor of that open and drop the lock.
    const int locked = fcntl(GetHandle(), F_DUPFD_CLOEXEC, 0);
    // Transfers in flight keep the descriptor's number: it changes to the writable open
    // at once.
    if (locked < 0 || dup3(writable, GetHandle(), O_CLOEXEC) < 0) {
        const int error = errno;
        if (locked >= 0)
            close(locked);
        flock(GetHandle(), LOCK_SH);
        close(writable);
        return FileErrorOf(Win32ErrorOf(error));
    }
    // The file's own number now refers to this open, so the extra descriptor is no longer needed.
    close(writable);
    m_lockHandle = locked;
    // Matches the exclusive lock: the file now counts as a writer that does not share reading.
    m_flags = (m_flags & ~FILE_ASYNC_SHARE_READ) | FILE_ASYNC_READ_WRITE;
    return FILE_ERROR_NONE;
}

// Defined after CFileAsync because offsetof needs the complete class.
FileLists::FileLists()
    : open(static_cast<int>(offsetof(CFileAsync, m_link))), pending(static_cast<int>(offsetof(CFileAsync, m_pendingLink))) {}

void ReportDiskError(u32 win32, bool write) {
    if (!IsShortOfResources(win32))
        LOG_FATAL("Disk %s failed %u", write ? "write" : "read", win32);
}

// Waits for the events one by one and deletes them, as the issuer owns an event once it is set.
// The count goes back to 0 so the caller can fill the same array again.
void WaitAll(CEvent** events, unsigned& count) {
    for (unsigned i = 0; i < count; ++i) {
        events[i]->Wait();
        delete events[i];
    }
    count = 0;
}

// Builds a transfer record, adds it to the file's list and issues it unless it has to be held.
// Reads and synchronous writes are issued even while a size change is pending.
void CFileAsync::Queue(u32 type, u64 offset, u32 bytes, void* buffer, IFileNotify* notify, u32* id, bool sync) {
    if (!ASSERT(m_open))
        return;
    IoFileOp* op = NewOp(type, offset, 1, sync ? new CEvent(0, 0) : nullptr);
    op->notify = notify;
    op->bytes = bytes;
    op->buffer = static_cast<u8*>(buffer);
    op->transferBytes = bytes;
    // Counted before the record can reach a worker, so shutdown cannot see the file system idle in
    // between. A transfer of no bytes would not show in the counter and is counted in s_barriers
    // instead.
    PlatformPerfAdd(op->IsWrite() ? PERF_FILE_WRITE_BYTES : PERF_FILE_READ_BYTES, bytes);
    if (!bytes)
        AtomicIncrement(&s_barriers);
    Lock();
    op->id = NextIoId();
    // Stored under the lock, before the record is issued, so the caller's id is in place before
    // the completion can be notified.
    if (id)
        *id = op->id;
    // A held write stays in the list until OnComplete of the size change issues it, so it cannot
    // land before the truncation and be cut off by it.
    bool held = !sync && type == IoFileOp::TYPE_WRITE && m_setSizesPending;
    if (held)
        op->type = IoFileOp::TYPE_QUEUED_WRITE;
    AddOp(op);
    Unlock();
    if (!held)
        Issue(op);
}

// Queues an operation that takes its turn in the file's list instead of being issued at once. It
// is posted here only when nothing is ahead of it.
void CFileAsync::QueueBarrier(u32 type, u64 offset, IFileNotify* notify, u32* id) {
    IoFileOp* op = NewOp(type, offset, 0, nullptr);
    op->notify = notify;
    if (!ASSERT(m_open)) {
        op->~IoFileOp();
        MemFree(op);
        return;
    }
    Lock();
    op->id = NextIoId();
    if (id)
        *id = op->id;
    AddOp(op);
    AtomicIncrement(&s_barriers);
    if (type == IoFileOp::TYPE_SET_SIZE)
        ++m_setSizesPending;
    bool first = FirstOp() == op;
    Unlock();
    if (first)
        ThreadPoolPostCompletion(ThreadPoolGet(THREAD_POOL_FILE), this, op, 0);
}

// Posts one transfer to the file pool, whose worker then performs it in OnComplete. A refused
// record is left with its plain type, so a caller that wants it held must set the QUEUED type
// again.
u32 CFileAsync::IssueOne(IoFileOp* op) {
    if (op->type == IoFileOp::TYPE_QUEUED_READ)
        op->type = IoFileOp::TYPE_READ;
    else if (op->type == IoFileOp::TYPE_QUEUED_WRITE)
        op->type = IoFileOp::TYPE_WRITE;
    if (FileIssueHook hook = s_issueHook) {
        if (u32 err = hook(op->IsWrite(), op->offset64, op->transferBytes))
            return err;
    }
    ThreadPoolPostCompletion(ThreadPoolGet(THREAD_POOL_FILE), this, op, 0);
    return 0;
}

void CFileAsync::Issue(IoFileOp* op) {
    // Read before the issue, since a posted record belongs to the pool and may be gone by the time
    // the wait ends.
    CEvent* event = op->Event();
    if (u32 err = IssueOne(op)) {
        ReportDiskError(err, op->IsWrite());
        IssueSplit(op);
        return;
    }
    if (event) {
        event->Wait();
        delete event;
    }
}

// Retries a refused transfer in pieces of at most CHUNK_BYTES. A request of 10 MiB keeps the first
// 4 MiB itself and gets two chunks, 4 MiB at +4 MiB and 2 MiB at +8 MiB. The parts add up to
// bytes, so the byte counter that Queue raised by the whole request returns to its old value.
void CFileAsync::IssueSplit(IoFileOp* request) {
    const bool write = request->IsWrite();
    const u32 type = write ? IoFileOp::TYPE_WRITE : IoFileOp::TYPE_READ;
    const bool sync = request->event != nullptr;
    TFArray<IoFileOp*> chunks;
    if (!request->parent) {
        // Being its own parent marks the request as split and its own part as still to come.
        request->parent = request;
        request->transferBytes = request->bytes < CHUNK_BYTES ? request->bytes : CHUNK_BYTES;
        for (u32 at = request->transferBytes; at < request->bytes; at += CHUNK_BYTES) {
            u32 left = request->bytes - at;
            IoFileOp* chunk = NewOp(type, request->offset64 + at, 1, sync ? new CEvent(0, 0) : nullptr);
            chunk->bytes = left < CHUNK_BYTES ? left : CHUNK_BYTES;
            chunk->transferBytes = chunk->bytes;
            chunk->buffer = request->buffer + at;
            chunk->parent = request;
            chunks.Add(chunk);
        }
        // Set before anything is posted, because finishing chunks count it down.
        request->chunks = chunks.Count();
    }

    CEvent* waitSet[WAIT_SET_MAX];
    unsigned waitCount = 0;
    bool marked = false;
    Lock();
    for (unsigned i = 0; i <= chunks.Count(); ++i) {
        // Index 0 is the request, already in the file's list since Queue; chunk i is at chunks[i -
        // 1] and joins the list here.
        IoFileOp* op = i ? chunks[i - 1] : request;
        if (i)
            AddOp(op);
        for (;;) {
            CEvent* event = op->Event();
            u32 err = IssueOne(op);
            if (!err) {
                if (event) {
                    waitSet[waitCount++] = event;
                    if (waitCount == WAIT_SET_MAX) {
                        // The lock is dropped for every wait, because workers need it to finish
                        // split records.
                        Unlock();
                        WaitAll(waitSet, waitCount);
                        Lock();
                    }
                }
                break;
            }
            ReportDiskError(err, write);
            // A synchronous split tries the same part again: first it lets the parts already
            // issued finish, which may free what was short, and with none in flight it pauses 10
            // ms.
            if (waitCount) {
                Unlock();
                WaitAll(waitSet, waitCount);
                Lock();
            } else if (event) {
                Unlock();
                ThreadSleep(10);
                Lock();
            } else {
                // Short of resources: the rest waits for "FilePendingThread".
                op->type = write ? IoFileOp::TYPE_QUEUED_WRITE : IoFileOp::TYPE_QUEUED_READ;
                // The chunks after the refused one join the list as queued too, so the pending
                // thread finds them all. If the request itself was refused, i is 0 and this takes
                // in every chunk.
                for (unsigned j = i; j < chunks.Count(); ++j) {
                    chunks[j]->type = op->type;
                    AddOp(chunks[j]);
                }
                // Earlier operations may still be in flight: the pending thread issues
                // every queued one it finds, so the file always goes on its queue.
                marked = true;
                // Ends the outer loop after this round, as the rest has just been queued.
                i = chunks.Count();
                break;
            }
        }
    }
    Unlock();
    if (waitCount)
        WaitAll(waitSet, waitCount);
    else if (marked)
        AddToPendingQueue();
}

// Puts the file on the pending queue, at most once however many of its records wait, and wakes the
// pending thread.
void CFileAsync::AddToPendingQueue() {
    FileLists& lists = Lists();
    {
        CCriticalSectionLock lock(lists.lock);
        if (!m_pendingLink.IsLinked())
            lists.pending.Link(this);
    }
    if (lists.pendingThread)
        lists.pendingThread->Wake();
}

void CFileAsync::IssuePending() {
    Lock();
    for (IoOp* next = FirstOp(); next;) {
        auto* op = static_cast<IoFileOp*>(next);
        if (op->type == IoFileOp::TYPE_SET_SIZE)
            break;
        // Taken before the record is posted, after which it belongs to the pool.
        next = next->link.Next();
        if (op->type != IoFileOp::TYPE_QUEUED_READ && op->type != IoFileOp::TYPE_QUEUED_WRITE)
            continue;
        // Tries the same record until it is issued, so the queued transfers go out in list order;
        // the lock is released during the pause so that workers can go on.
        while (u32 err = IssueOne(op)) {
            ReportDiskError(err, op->IsWrite());
            Unlock();
            ThreadSleep(10);
            Lock();
        }
    }
    Unlock();
}

// Uses positioned calls, so transfers of one file can run on several workers without sharing a
// file position. A partial result continues where it stopped: reading 100 bytes at 1000 from a
// file that ends at 1060 gets 60, then 0, and returns 60 after logging byte 1060.
u32 CFileAsync::Transfer(IoFileOp* op) {
    const bool write = op->IsWrite();
    u32 done = 0;
    int error = 0;
    while (done < op->transferBytes) {
        ssize_t got = write ? pwrite(GetHandle(), op->buffer + done, op->transferBytes - done, off_t(op->offset64 + done))
                            : pread(GetHandle(), op->buffer + done, op->transferBytes - done, off_t(op->offset64 + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        done += u32(got);
    }
    if (done < op->transferBytes) {
        // A full disk or a file cut by another program: the owner hears of it through a
        // short count; the program goes on.
        wchar shown[ENV_FULL_PATH_CHARS];
        PlatformPathShown(m_path, shown, ENV_FULL_PATH_CHARS);
        LogWrite(LOG_TYPE_ERROR, u"Disk %S of '%s' failed at byte %I64u: %S", write ? "write" : "read", shown,
                 op->offset64 + done, error ? strerror(error) : "the file ends there");
    }
    return done;
}

// Runs on a pool worker for each posted record. It returns false only for a split request whose
// chunks are still out; the last chunk then posts the request again, and that second arrival
// notifies the owner.
bool CFileAsync::OnComplete(IoOp* ioOp, u32 bytes) {
    auto* op = static_cast<IoFileOp*>(ioOp);
    switch (op->type) {
        case IoFileOp::TYPE_READ:
        case IoFileOp::TYPE_WRITE: {
            const bool write = op->type == IoFileOp::TYPE_WRITE;
            if (!op->internal) {
                // First arrival: the worker performs the transfer.
                bytes = Transfer(op);
                // Marks the transfer as done and keeps its count, so a second arrival does not
                // read or write again.
                op->internal = 1;
                op->internalHigh = bytes;
                if (CEvent* event = op->Event())
                    event->Set();  // the issuer owns the event from here on
            } else {
                bytes = op->internalHigh;
            }
            if (bytes != op->transferBytes)
                (op->parent ? op->parent : op)->shortened = true;
            if (op->parent) {
                Lock();
                IoFileOp* request = op->parent;
                if (request != op) {
                    // A chunk.
                    if (!--request->chunks && !request->parent) {
                        Unlock();
                        ThreadPoolPostCompletion(ThreadPoolGet(THREAD_POOL_FILE), this, request,
                                                 request->transferBytes);
                        Lock();
                    }
                } else {
                    op->parent = nullptr;
                    if (op->chunks) {
                        Unlock();
                        return false;
                    }
                }
                Unlock();
            }
            // Chunks carry no notify of their own, so a split transfer is reported once, by its
            // request.
            if (op->id && op->notify) {
                // A short transfer tells how far it came; a split one that came short, nothing.
                const u32 notified = !op->shortened ? op->bytes : op->transferBytes == op->bytes ? bytes : 0;
                if (write)
                    op->notify->OnWriteComplete(this, op->id, u32(op->offset64), u32(op->offset64 >> 32), notified,
                                                op->buffer);
                else
                    op->notify->OnReadComplete(this, op->id, u32(op->offset64), u32(op->offset64 >> 32), notified,
                                               op->buffer);
                op->flags |= IO_OP_NOTIFIED;
            }
            // Lowered only after the owner was notified, so shutdown, which waits for the counter,
            // also waits for the callback to return.
            PlatformPerfSubtract(write ? PERF_FILE_WRITE_BYTES : PERF_FILE_READ_BYTES, op->transferBytes);
            if (!op->bytes)
                AtomicDecrement(&s_barriers);
            return true;
        }
        case IoFileOp::TYPE_NOTIFY:
            if (op->notify)
                op->notify->OnNotify(this, op->id);
            AtomicDecrement(&s_barriers);
            return true;
        case IoFileOp::TYPE_SET_SIZE: {
            Lock();
            // The file may have been closed while this waited its turn; the barrier then changes
            // nothing but still completes and notifies.
            if (m_handle != -1) {
                fsync(m_handle);
                if (op->offset64 != ~0ull)
                    (void)!ftruncate(m_handle, off_t(op->offset64));
            }
            --m_setSizesPending;
            bool pending = false;
            // Issues the writes this barrier held back, up to the next size change, which holds
            // the ones behind it.
            for (IoOp* next = FirstOp(); next; next = next->link.Next()) {
                auto* other = static_cast<IoFileOp*>(next);
                if (other->type == IoFileOp::TYPE_SET_SIZE && other != op)
                    break;
                if (other->type == IoFileOp::TYPE_QUEUED_WRITE) {
                    if (u32 err = IssueOne(other)) {
                        ReportDiskError(err, true);
                        // IssueOne has already made the type plain; it is queued again so that
                        // IssuePending picks the record up.
                        other->type = IoFileOp::TYPE_QUEUED_WRITE;
                        pending = true;
                        break;
                    }
                }
            }
            Unlock();
            if (pending)
                AddToPendingQueue();
            if (op->notify)
                op->notify->OnSetSizeComplete(this, op->id, u32(op->offset64), u32(op->offset64 >> 32));
            AtomicDecrement(&s_barriers);
            return true;
        }
        default:
            ASSERT_SWITCH(fileOp->type);
            return true;
    }
}

// Last step of a file's life. A file still open here, as when PlatformFileOpenAsync could not
// associate it with the pool, is closed first.
void CFileAsync::Destroy() {
    PlatformPerfDecrement(PERF_FILES);
    {
        FileLists& lists = Lists();
        CCriticalSectionLock lock(lists.lock);
        m_link.Unlink();
        m_pendingLink.Unlink();
    }
    if (m_open) {
        Lock();
        CloseHandleLocked(FILE_SIZE_NONE, FILE_SIZE_NONE);
        Unlock();
    }
    delete this;
}

// Sleeps until woken, then works the pending queue until it is empty. The list lock is released
// before IssuePending, which takes the file's own lock and may pause for long.
u32 PendingThreadProc(IThreadContext* context, void*) {
    FileLists& lists = Lists();
    while (context->Wait(THREAD_WAIT_INFINITE) != THREAD_WAIT_STOP) {
        for (;;) {
            CFileAsync* file;
            {
                CCriticalSectionLock lock(lists.lock);
                file = lists.pending.Head();
                if (!file)
                    break;
                // Unlinked before its records are issued, so the file can be queued again in the
                // meantime and is then visited once more.
                file->m_pendingLink.Unlink();
            }
            file->IssuePending();
        }
    }
    return 0;
}

void StartFileServices() {
    PlatformStart();
    FileLists& lists = Lists();
    CCriticalSectionLock lock(lists.lock);
    // Makes repeated opens cheap. PlatformFileShutdown clears the flag, so an open after a
    // shutdown starts the thread anew.
    if (lists.started)
        return;
    lists.started = true;
    ThreadCreate(PendingThreadProc, nullptr, u"FilePendingThread", &lists.pendingThread);
    PlatformAddShutdownCallback(PlatformFileShutdown);
}

bool HasDriveLetter(const wchar* path) {
    // Setting bit 0x20 folds upper case to lower, so 'C' (0x43) tests as 'c' (0x63). An empty path
    // fails the letter test, and path[1] is not read.
    return ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':';
}

}  // namespace

}  // namespace Platform

using namespace Platform;

u32 PlatformWin32ErrorOf(int err) { return Win32ErrorOf(err); }

// Tells a missing file from a missing folder, which Linux reports alike as ENOENT. For "/a/b.txt"
// it checks "/a" and gives 2 if that is a folder, 3 if not; for "/b.txt" the folder is the root
// itself.
u32 PlatformWin32OpenErrorOf(int err, const char* system) {
    if (err != ENOENT)
        return Win32ErrorOf(err);
    // The folder is the path up to its last separator (a name of one segment is in the
    // current folder, which exists).
    const char* slash = strrchr(system, '/');
    if (!slash)
        return Win32ErrorOf(err);
    std::string folder(system, slash == system ? 1 : size_t(slash - system));
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Win32ErrorOf(err) : 3;
}

// Opens a regular file and returns it with a reference that lasts until Close, or returns null
// with the reason in *error. The order is open, share lock, type check, truncation, so a file
// another holder has locked is refused before its content is touched.
IFileAsync* PlatformFileOpenAsync(const wchar* path, u32 flags, u32 mode, u32* error, u64* size) {
    u32 errorCell;
    if (!error)
        error = &errorCell;
    *error = FILE_ERROR_NONE;
    StartFileServices();

    int openFlags = O_CLOEXEC;
    switch (mode) {
        case FILE_MODE_CREATE_NEW: openFlags |= O_CREAT | O_EXCL; break;
        case FILE_MODE_CREATE_ALWAYS: openFlags |= O_CREAT; break;
        case FILE_MODE_OPEN_EXISTING: break;
        case FILE_MODE_OPEN_ALWAYS: openFlags |= O_CREAT; break;
        default: ASSERT_SWITCH(mode); return nullptr;
    }
    wchar full[ENV_FULL_PATH_CHARS];
    char system[ENV_FULL_PATH_CHARS * 3];
    // An open that may make the file makes the name it was given.
    const u32 lookup = mode == FILE_MODE_OPEN_EXISTING ? PLATFORM_PATH_FIND : PLATFORM_PATH_NEW_NAME;
    // Paths with a drive letter, empty paths and paths that cannot be resolved are refused before
    // the disk is touched.
    if (!path || HasDriveLetter(path) || !EnvGetFullPath(path, ENV_FULL_PATH_CHARS, full) || !full[0] ||
        !PlatformPathToSystem(full, system, sizeof(system), lookup)) {
        *error = FILE_ERROR_PATH;
        return nullptr;
    }
    bool readWrite = (flags & FILE_ASYNC_READ_WRITE) != 0;
    if (!readWrite && !(flags & FILE_ASYNC_READ))
        readWrite = false;
    openFlags |= readWrite ? O_RDWR : O_RDONLY;
    // A FIFO is refused below by its type, and its open must not wait for a writer first.
    int fd = PlatformOpenNoWait(system, openFlags, 0666);
    if (fd < 0) {
        *error = FileErrorOf(PlatformWin32OpenErrorOf(errno, system));
        return nullptr;
    }
    // Share modes: a writer without read sharing excludes everyone, anyone else shares.
    int share = readWrite && !(flags & FILE_ASYNC_SHARE_READ) ? LOCK_EX : LOCK_SH;
    // Does not wait: a conflicting holder gives EWOULDBLOCK, which reaches the caller as
    // FILE_ERROR_SHARING.
    if (flock(fd, share | LOCK_NB) != 0) {
        *error = FileErrorOf(Win32ErrorOf(errno));
        close(fd);
        return nullptr;
    }
    struct stat st;
    // Folders, devices and pipes are reported as if no file were there.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = FILE_ERROR_NOT_FOUND;
        close(fd);
        return nullptr;
    }
    if (mode == FILE_MODE_CREATE_ALWAYS && st.st_size) {
        // Create always truncates an existing file, once the share mode admits us.
        if (ftruncate(fd, 0) != 0) {
            *error = FileErrorOf(Win32ErrorOf(errno));
            close(fd);
            return nullptr;
        }
        // Read again so that the size and time given out are those after the truncation.
        fstat(fd, &st);
    }
    if (size)
        *size = u64(st.st_size);
    auto* file = new CFileAsync(fd, full, flags, FileTimeOf(st));
    if (!ThreadPoolAssociate(ThreadPoolGet(THREAD_POOL_FILE), file)) {
        *error = FILE_ERROR_NOT_FOUND;
        // The file already owns the descriptor and is on the open list, so Destroy undoes both.
        file->Destroy();
        return nullptr;
    }
    file->AddIoRef();
    return file;
}

void PlatformFileSetIssueHook(FileIssueHook hook) { s_issueHook = hook; }

// First waits until no operation is queued or in flight, then closes the files left open, then
// stops the pending thread. That thread has to outlast the first wait, since it alone empties the
// pending queue.
void PlatformFileShutdown() {
    FileLists& lists = Lists();
    for (;;) {
        bool idle;
        {
            CCriticalSectionLock lock(lists.lock);
            idle = !lists.pending.Head();
        }
        if (idle && !__atomic_load_n(&s_barriers, __ATOMIC_SEQ_CST) && !PlatformPerfGet(PERF_FILE_READ_BYTES) &&
            !PlatformPerfGet(PERF_FILE_WRITE_BYTES))
            break;
        ThreadSleep(10);
    }
    for (;;) {
        CFileAsync* file;
        {
            CCriticalSectionLock lock(lists.lock);
            file = lists.open.Head();
            if (!file)
                break;
            // Unlinked here because CloseAtShutdown does not do it, and the loop would otherwise
            // meet the same file again.
            file->m_link.Unlink();
        }
        LOG_FATAL("Error: file '%S' still open", file->m_path);
        file->CloseAtShutdown();
    }
    IThread* thread;
    {
        CCriticalSectionLock lock(lists.lock);
        thread = lists.pendingThread;
        lists.pendingThread = nullptr;
        lists.started = false;
    }
    if (thread) {
        // Stopped outside the list lock, which the thread takes in its own loop.
        thread->Stop();
        thread->Release();
    }
}
