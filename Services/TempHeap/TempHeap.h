// CTempHeap: a bump allocator for short-lived working memory. Allocations are taken from
// blocks of blockBytes; there is no per-allocation free: everything goes at once (FreeAll or
// destruction). A request of at least blockBytes gets a block of its own, linked behind
// the current block so the current block's free space stays in use; a smaller request
// that does not fit abandons the rest of the current block. Allocation is a comparison
// and a subtraction unless a block is needed. Never returns null. One thread, one task.
#pragma once

#include "Core/Basics/Types.h"

class CTempHeap {
public:
    explicit CTempHeap(u32 blockBytes) : m_blockBytes(blockBytes) {}
    ~CTempHeap() { FreeAll(); }
    CTempHeap(const CTempHeap&) = delete;
    CTempHeap& operator=(const CTempHeap&) = delete;

    void* Alloc(u32 bytes);
    void* AllocZero(u32 bytes);
    // Rounds the next allocation from the current block up to a multiple of multiple (a
    // power of two, at most 128). A block started after it is not realigned.
    void Align(u32 multiple);
    // Frees every block; every allocation handed out becomes invalid.
    void FreeAll();

private:
    struct Block {
        Block* previous;
        // The usable bytes follow, aligned for any type.
        alignas(16) u8 data[];
    };

    Block* NewBlock(u32 bytes);

    u32 m_blockBytes;
    Block* m_head = nullptr;
    i32 m_free = 0;
};
