/*
 * Hands out byte buffers from a pool and takes them back by address alone. Each buffer has a
 * CSpace record that owns it. A hash table finds the record from the pointer a caller returns, and
 * a priority queue offers the released ones for reuse. Alloc and Release change both structures
 * under the pool's lock. The global functions forward to s_pool, so SpaceStartup has to run before
 * them.
 */
#include "Services/Space/Space.h"

#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "Services/PriQ/PriQ.h"

namespace Space {

namespace {

// The table's key: the buffer's address.
class CSpaceKey {
public:
    explicit CSpaceKey(void* data) : m_data(data) {}
    // Hashes the pointer value, not the buffer's content, so a record has to be out of the table
    // while m_data changes.
    u32 GetHash() const { return MemHash(&m_data, sizeof(m_data)); }
    bool operator==(const CSpaceKey& other) const { return m_data == other.m_data; }

protected:
    void* m_data;
};

// One buffer; its size is its priority, so the queue gives the largest first.
class CSpace : public CSpaceKey {
public:
    CSpace(u32 bytes) : CSpaceKey(MemAlloc(bytes, false, __FILE__, __LINE__)) { m_priority.SetValue(bytes); }
    ~CSpace() { MemFree(m_data); }

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    void* Ptr() const { return m_data; }
    u32 Size() const { return m_priority.GetValue(); }

    // A buffer of exactly bytes; the old contents are not kept.
    void Resize(u32 bytes) {
        if (!ASSERT(Ptr() != NULL))
            return;
        // When the block cannot be resized where it is, the buffer moves and with it the record's
        // key. The caller therefore takes the record out of the table first.
        if (!MemReallocInPlace(m_data, bytes)) {
            MemFree(m_data);
            m_data = MemAlloc(bytes, false, __FILE__, __LINE__);
        }
        m_priority.SetValue(bytes);
    }

    TPriorityNumeric<CSpace, u32> m_priority;
    THashLink<CSpace> m_hashLink;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The queue and the table reach their links inside a CSpace through these byte offsets.
constexpr int PRIORITY_OFFSET = static_cast<int>(offsetof(CSpace, m_priority));
constexpr int HASH_OFFSET = static_cast<int>(offsetof(CSpace, m_hashLink));
#pragma GCC diagnostic pop

CSpacePool* s_pool;

void DestroyGlobalPool() {
    delete s_pool;
    // Cleared so that a later SpaceAlloc or SpaceRelease fails its assertion instead of using the
    // deleted pool.
    s_pool = nullptr;
}

}  // namespace

// Every kept buffer is in the table; it is in the queue exactly while released. A
// larger buffer is in the table only while handed out.
struct CSpacePool::CState {
    CState() : released(PRIORITY_OFFSET) { table.Initialize(HASH_OFFSET, 8); }

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    TPriQueue<CSpace, TPriorityNumeric<CSpace, u32>> released;
    THash<CSpace, CSpaceKey> table;
    CCriticalSection lock;
};

CSpacePool::CSpacePool() : m_state(new CState) {}

CSpacePool::~CSpacePool() {
    // Checks all records before any is deleted; a record not linked in the queue is still handed
    // out.
    for (CSpace* space = m_state->table.Head(); space; space = m_state->table.Next(space)) {
        bool spaceReleased = space->m_priority.IsLinked();
        ASSERT(spaceReleased);
    }
    while (CSpace* space = m_state->table.Head()) {
        m_state->table.Remove(space);
        delete space;  // leaves the queue by itself
    }
    delete m_state;
}

void* CSpacePool::Alloc(u32 bytes, int zeroFill) {
    if (!ASSERT(bytes > 0))
        return nullptr;
    void* data;
    {
        CCriticalSectionLock lock(m_state->lock);
        CSpace* space;
        // A request above the limit gets a new buffer even when released ones wait. Enlarging a
        // kept one would push it over the limit, and Release would then free it.
        if (!m_state->released.Count() || bytes > SPACE_MAX_KEPT) {
            space = new CSpace(bytes);
            m_state->table.Insert(space, space->GetHash());
        } else {
            space = m_state->released.Pop();
            // The popped buffer is the largest released, so if it is too small, all the others are
            // too. With 100 and 5000 released, a request for 20000 enlarges the 5000 one and files
            // it again under its possibly new address.
            if (space->Size() < bytes) {
                m_state->table.Remove(space);
                space->Resize(bytes);
                m_state->table.Insert(space, space->GetHash());
            }
        }
        data = space->Ptr();
    }
    // Done after the lock is dropped: the buffer already belongs to this caller, and clearing it
    // need not hold up other threads.
    if (zeroFill)
        MemZero(data, bytes);
    return data;
}

void CSpacePool::Release(void* ptr) {
    CCriticalSectionLock lock(m_state->lock);
    CSpace* space = m_state->table.Find(CSpaceKey(ptr));
    if (!ASSERT(space))
        return;
    // Size is the buffer's full size, not the last request: a 5000-byte buffer handed out for 10
    // bytes still counts as 5000.
    if (space->Size() > SPACE_MAX_KEPT) {
        m_state->table.Remove(space);
        delete space;
    } else {
        m_state->released.Add(space);
    }
}

}  // namespace Space

void SpaceStartup() {
    if (!ASSERT(!Space::s_pool))
        return;
    Space::s_pool = new Space::CSpacePool;
    ProcessExitPush(Space::DestroyGlobalPool);
}

void* SpaceAlloc(u32 bytes, int zeroFill) {
    if (!ASSERT(Space::s_pool))
        return nullptr;
    return Space::s_pool->Alloc(bytes, zeroFill);
}

void SpaceRelease(void* ptr) {
    if (ASSERT(Space::s_pool))
        Space::s_pool->Release(ptr);
}
