// CBlockPool: fixed-size elements handed out from chunks whose element counts double
// (from 256 bytes' worth, at least 1, up to 32768 bytes' worth, at least 512). Alloc and
// Free are constant time and touch the heap only when a chunk is added; chunks return
// to the heap only on Clear or destruction. The element size and allocation tag are not
// stored: the typed owner passes the same ones to every call. Freed elements are reused
// last in, first out. No lock: the owner serialises access.
#pragma once

#include "Core/Basics/Types.h"

class CBlockPool {
public:
    CBlockPool() = default;
    ~CBlockPool() { Clear(); }
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    // An element of elementBytes (at least a pointer's size); contents undefined.
    void* Alloc(unsigned elementBytes, const char* tag) {
        if (!m_freeList)
            Grow(elementBytes, tag);
        void* element = m_freeList;
        m_freeList = *static_cast<void**>(element);
        return element;
    }
    // Returns an element whose destructor the owner has already run.
    void Free(void* element) {
        *static_cast<void**>(element) = m_freeList;
        m_freeList = element;
    }
    // Frees every chunk; every element handed out becomes invalid.
    void Clear();
    // Adds one chunk and puts its elements on the free list, last element first out.
    void Grow(unsigned elementBytes, const char* tag);

    // The element count of the newest chunk (0 before the first).
    unsigned ChunkElements() const { return m_chunkElements; }

private:
    void* m_freeList = nullptr;
    void* m_chunkList = nullptr;
    unsigned m_chunkElements = 0;
};
