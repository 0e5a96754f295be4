// CIoConn: the base of every object whose asynchronous operations complete on a thread
// pool (asynchronous files, sockets). Operations are records (IoOp) kept in a list in
// issue order. Each record's OnComplete runs as soon as its own completion arrives, but
// records complete - leave the list, advance the completed id, wake their waiters - in
// list order: a record that finishes early waits for the ones before it.
//
// The I/O reference count keeps the object alive: one per record in the list, one for
// the opener while the object is open, and temporary ones; Destroy runs on the thread
// that releases the last one.
#pragma once

#include <atomic>

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Common/Sync.h"

namespace Platform {

// A completion's waiter event, shared by the record and its waiters: it is set when the
// record completes, and each holder releases its reference.
class CIoWaitEvent {
public:
    CIoWaitEvent() = default;
    void AddRef() { m_refs.fetch_add(1); }
    void Release();
    CEvent& Event() { return m_event; }

private:
    std::atomic<u32> m_refs{1};
    CEvent m_event{0, 0};
};

enum IoOpFlags : u32 {
    IO_OP_PENDING = 1,   // its completion has not been processed
    IO_OP_DEFERRED = 2,  // started only when it reaches the head of the list
    IO_OP_NOTIFIED = 4,  // its notification has been delivered
};

// The operation record; every derived record begins with it. Records are allocated
// with MemAlloc and freed by the connection when they complete, so a derived record
// must own nothing that needs a destructor beyond this base.
struct IoOp {
    // The kernel's operation block: status words, the 64-bit file offset, an event.
    u32 internal;
    u32 internalHigh;
    u32 offset;
    u32 offsetHigh;
    void* event;
    TLink<IoOp> link;
    u32 id;
    u32 flags;
    CIoWaitEvent* waitEvent;

    // issued = 0 makes a deferred record.
    IoOp(u32 offsetLow, u32 offsetHighWord, u32 issued, void* opEvent);
};

class CIoConn {
public:
    CIoConn();
    CIoConn(const CIoConn&) = delete;
    CIoConn& operator=(const CIoConn&) = delete;

    // Handles one record's completion; true when the record is finished, false when it
    // stays in the list (not finished, or issued anew).
    virtual bool OnComplete(IoOp* op, u32 bytes) = 0;
    // Called when the I/O reference count reaches 0.
    virtual void Destroy() = 0;

    int GetHandle() const { return m_handle; }
    void Lock();
    void Unlock();
    // The next operation id (1, 2, ... wrapping past 0xFFFFFFFF to 1); the lock must be held.
    u32 NextIoId();
    // True once the operation with this id and every one before it have completed.
    bool IsIoComplete(u32 id) const;
    // Appends the record and takes an I/O reference for it; the lock must be held.
    void AddOp(IoOp* op);
    IoOp* FirstOp() const { return m_ops.Head(); }
    IoOp* LastOp() const { return m_ops.Tail(); }
    void AddIoRef() { m_ioCount.fetch_add(1); }
    void ReleaseIo();
    u32 GetIoCount() const { return m_ioCount.load(); }
    // A pool worker's entry for each completion of a record of this object.
    void Dispatch(IoOp* op, u32 bytes);

protected:
    ~CIoConn() = default;

    int m_handle = -1;
    // The last id given out and the last id completed.
    u32 m_nextId = 0;
    std::atomic<u32> m_lastCompletedId{0};

private:
    void CompleteOp(IoOp* op);

    CCriticalSection m_lock;
    std::atomic<u32> m_ioCount{0};
    u32 m_lockCount = 0;
    TList<IoOp> m_ops;
};

}  // namespace Platform
