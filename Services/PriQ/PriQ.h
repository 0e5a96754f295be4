// TPriQueue: an intrusive binary heap. Each queued object embeds its priority record (a
// class derived from TBasePriority) at m_linkOffset; the record knows its queue and its
// index in the heap, so an object changes priority or leaves the queue in O(log n)
// without being searched for, and leaves it by itself when destroyed. The object at
// index 0 is first; the children of i are 2i + 1 and 2i + 2. Equal priorities keep no
// insertion order. The queue never frees its objects and has no lock.
//
// Priority classes say whether one record comes before another (Before):
//   TPriorityTime     earliest 32-bit millisecond time first, correct across the wrap;
//   TPriorityNumeric  largest value first.
#pragma once

#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"

template <class T, class P>
class TPriQueue;

// P is the derived priority class (it provides bool Before(const P& other) const).
template <class T, class P>
class TBasePriority {
public:
    TBasePriority() = default;
    TBasePriority(const TBasePriority&) = delete;
    TBasePriority& operator=(const TBasePriority&) = delete;
    virtual ~TBasePriority() {
        if (m_queue)
            m_queue->Remove(m_index);
    }

    bool IsLinked() const { return m_queue != nullptr; }
    TPriQueue<T, P>* GetQueue() const { return m_queue; }
    u32 GetIndex() const { return m_index; }

protected:
    // Restores the queue's order after the derived priority changed.
    void Resort() {
        if (m_queue)
            m_queue->Resort(m_index);
    }

private:
    friend class TPriQueue<T, P>;
    TPriQueue<T, P>* m_queue = nullptr;
    u32 m_index = 0;
};

template <class T>
class TPriorityTime : public TBasePriority<T, TPriorityTime<T>> {
public:
    u32 GetTime() const { return m_time; }
    // Sets the time and moves the object to its place when queued.
    void SetTime(u32 time) {
        m_time = time;
        this->Resort();
    }
    // Earlier first; the signed difference keeps the order across the 32-bit wrap.
    bool Before(const TPriorityTime& other) const { return static_cast<i32>(m_time - other.m_time) < 0; }

private:
    u32 m_time = 0;
};

template <class T, class N>
class TPriorityNumeric : public TBasePriority<T, TPriorityNumeric<T, N>> {
public:
    N GetValue() const { return m_value; }
    // Sets the value and moves the object to its place when queued.
    void SetValue(N value) {
        m_value = value;
        this->Resort();
    }
    // Larger first.
    bool Before(const TPriorityNumeric& other) const { return m_value > other.m_value; }

private:
    N m_value = N();
};

template <class T, class P>
class TPriQueue {
public:
    TPriQueue() { m_heap.SetGrowStep(64); }
    // A queue whose objects hold their priority record at linkOffset.
    explicit TPriQueue(int linkOffset) : TPriQueue() { SetLinkOffset(linkOffset); }
    ~TPriQueue() { Clear(); }
    TPriQueue(const TPriQueue&) = delete;
    TPriQueue& operator=(const TPriQueue&) = delete;

    void SetLinkOffset(int linkOffset) {
        ASSERT(m_linkOffset == static_cast<int>(LINK_OFFSET_UNINIT));
        m_linkOffset = linkOffset;
    }

    unsigned Count() const { return m_heap.Count(); }
    T* operator[](unsigned index) const { return m_heap[index]; }

    void Add(T* object) {
        if (!CheckOffset())
            return;
        P* priority = Priority(object);
        if (!ASSERT(!priority->IsLinked()))
            return;
        unsigned index = m_heap.Add(object);
        SiftUp(object, index);
    }

    // Takes the object at index out of the queue (it is not freed) and returns it.
    T* Remove(unsigned index) {
        if (!CheckOffset() || !ASSERT(index < m_heap.Count()))
            return nullptr;
        T* object = m_heap[index];
        P* priority = Priority(object);
        priority->m_queue = nullptr;
        priority->m_index = 0;
        T* last = m_heap.Pop();
        if (index != m_heap.Count())
            Place(last, index);
        return object;
    }

    T* First() const {
        if (!CheckOffset() || !m_heap.Count())
            return nullptr;
        return m_heap[0];
    }
    // The first object, taken out of the queue; null when empty.
    T* Pop() {
        T* object = First();
        if (object)
            Remove(0);
        return object;
    }
    // Moves the object at index to its place after its priority changed.
    void Resort(unsigned index) {
        T* object = Remove(index);
        if (object)
            Add(object);
    }
    // Unqueues every object, last index first; nothing is freed. No offset check: objects
    // got in only through Add, which checked it, and an unused queue must destroy quietly.
    void Clear() {
        for (unsigned i = m_heap.Count(); i-- > 0;) {
            P* priority = Priority(m_heap[i]);
            priority->m_queue = nullptr;
            priority->m_index = 0;
        }
        m_heap.Trim(0);
    }

private:
    bool CheckOffset() const { return ASSERT(m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT)); }
    P* Priority(T* object) const {
        return reinterpret_cast<P*>(reinterpret_cast<unsigned_ptr>(object) + m_linkOffset);
    }
    void Store(T* object, unsigned index) {
        m_heap[index] = object;
        P* priority = Priority(object);
        priority->m_queue = this;
        priority->m_index = index;
    }
    // Moves object up from index while it comes before its parent.
    void SiftUp(T* object, unsigned index) {
        const P& priority = *Priority(object);
        while (index) {
            unsigned parent = (index - 1) / 2;
            if (!priority.Before(*Priority(m_heap[parent])))
                break;
            Store(m_heap[parent], index);
            index = parent;
        }
        Store(object, index);
    }
    // Puts object into the hole at index, moving it up or down as its priority needs.
    void Place(T* object, unsigned index) {
        const P& priority = *Priority(object);
        if (index && priority.Before(*Priority(m_heap[(index - 1) / 2]))) {
            SiftUp(object, index);
            return;
        }
        unsigned count = m_heap.Count();
        for (;;) {
            unsigned child = 2 * index + 1;
            if (child >= count)
                break;
            if (child + 1 < count && Priority(m_heap[child + 1])->Before(*Priority(m_heap[child])))
                ++child;
            if (priority.Before(*Priority(m_heap[child])))
                break;
            Store(m_heap[child], index);
            index = child;
        }
        Store(object, index);
    }

    int m_linkOffset = LINK_OFFSET_UNINIT;
    TFArray<T*> m_heap;
};
