// TIdMgr: hands out small integer ids for objects and finds the object of an id.
// Entries live in one TFArray indexed by id; a null entry is a free id (or id 0, which
// is reserved at construction so that every id handed out is at least 1). Freed ids go
// on a stack and the most recently freed one is handed out first. Add, Free and Get
// cost O(1) (Add amortised); the arrays grow by 64 entries and never shrink.
//
// Not locked: one thread owns a manager. Misuse (a freed or out-of-range id given to
// Free or Get) is an assertion; Exists answers for any id without asserting.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

template <class T>
class TIdMgr {
public:
    TIdMgr() {
        m_refArray.SetGrowStep(64);
        m_freeList.SetGrowStep(64);
        m_refArray.Add(nullptr);
    }
    TIdMgr(const TIdMgr&) = delete;
    TIdMgr& operator=(const TIdMgr&) = delete;

    // Stores object under the most recently freed id, or under a new id at the end.
    i32 Add(T* object) {
        if (!ASSERT(object))
            return -1;
        unsigned freeCount = m_freeList.Count();
        if (!freeCount)
            return i32(m_refArray.Add(object));
        i32 id = m_freeList.Ptr()[freeCount - 1];
        m_freeList.Trim(freeCount - 1);
        m_refArray.Ptr()[id] = object;
        return id;
    }

    // Gives the id back; it is handed out again by a later Add.
    void Free(i32 id) {
        unsigned index = unsigned(id);
        if (index >= m_refArray.Count() || !m_refArray.Ptr()[index]) {
            if (ASSERT(index < m_refArray.Count()))
                ASSERT(m_refArray[index]);
            return;
        }
        m_refArray.Ptr()[index] = nullptr;
        m_freeList.Add(id);
    }

    // The object of a live id; null for id 0.
    T* Get(i32 id) const {
        unsigned index = unsigned(id);
        if (!ASSERT(index < m_refArray.Count()) || !ASSERT(!index || m_refArray[index]))
            return nullptr;
        return m_refArray[index];
    }

    // The object of id, or null for any id that names none; never asserts.
    T* Find(i32 id) const {
        unsigned index = unsigned(id);
        return index < m_refArray.Count() ? m_refArray.Ptr()[index] : nullptr;
    }

    // Whether id names a live object; any id may be asked.
    bool Exists(i32 id) const { return Find(id) != nullptr; }

    // One more than the highest id handed out so far.
    unsigned Count() const { return m_refArray.Count(); }

private:
    TFArray<T*> m_refArray;
    TFArray<i32> m_freeList;
};
