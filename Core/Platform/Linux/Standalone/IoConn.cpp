/*
 * Records finish in any order but retire in list order. Dispatch calls OnComplete without taking
 * the lock, then either marks a finished record that still has others before it, or retires it
 * together with the finished records behind it. A deferred record reaching the head goes through
 * OnComplete in the same loop.
 */
#include "Core/Platform/Linux/Standalone/IoConn.h"

#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace Platform {

void CIoWaitEvent::Release() {
    if (m_refs.fetch_sub(1) == 1)
        delete this;
}

IoOp::IoOp(u32 offsetLow, u32 offsetHighWord, u32 issued, void* opEvent)
    : internal(0), internalHigh(0), offset(offsetLow), offsetHigh(offsetHighWord), event(opEvent), id(0),
      flags(issued ? IO_OP_PENDING : IO_OP_PENDING | IO_OP_DEFERRED), waitEvent(nullptr) {}

CIoConn::CIoConn() : m_ops(static_cast<int>(offsetof(IoOp, link))) {}

void CIoConn::Lock() {
    m_lock.Enter();
    ++m_lockCount;
}

void CIoConn::Unlock() {
    --m_lockCount;
    m_lock.Leave();
}

u32 CIoConn::NextIoId() {
    ASSERT(m_lockCount);
    if (++m_nextId == 0)
        ++m_nextId;
    return m_nextId;
}

bool CIoConn::IsIoComplete(u32 id) const {
    // The signed difference survives wrapping: with 2 completed, id 0xFFFFFFFF gives 3 and counts
    // as complete, while id 3 gives -1.
    return static_cast<i32>(m_lastCompletedId.load() - id) >= 0;
}

void CIoConn::AddOp(IoOp* op) {
    ASSERT(m_lockCount);
    AddIoRef();
    m_ops.Link(op);
}

void CIoConn::ReleaseIo() {
    if (!ASSERT(m_ioCount))
        return;
    if (m_ioCount.fetch_sub(1) == 1)
        Destroy();
}

// The lock is held.
void CIoConn::CompleteOp(IoOp* op) {
    // A record with id 0 leaves the completed id alone; the skip over 0 matches NextIoId.
    if (op->id) {
        u32 next = m_lastCompletedId.load() + 1;
        m_lastCompletedId.store(next ? next : 1);
    }
    CIoWaitEvent* waitEvent = op->waitEvent;
    op->~IoOp();
    MemFree(op);
    if (waitEvent) {
        waitEvent->Event().Set();
        waitEvent->Release();
    }
}

void CIoConn::Dispatch(IoOp* op, u32 bytes) {
    while (op) {
        if (!OnComplete(op, bytes))
            return;
        Lock();
        if (op->link.Prev()) {
            // Finished, but the records before it have not completed yet.
            op->flags &= ~IO_OP_PENDING;
            Unlock();
            return;
        }
        CompleteOp(op);
        IoOp* next = nullptr;
        while (IoOp* head = m_ops.Head()) {
            if (head->flags & IO_OP_PENDING) {
                if (head->flags & IO_OP_DEFERRED)
                    next = head;
                break;
            }
            CompleteOp(head);
            // This cannot reach 0: op's own reference is held until after Unlock, so Destroy does
            // not run here under the lock.
            ReleaseIo();
        }
        Unlock();
        ReleaseIo();
        op = next;
    }
}

}  // namespace Platform
