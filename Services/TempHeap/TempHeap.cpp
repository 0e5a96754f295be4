/*
 * Serves allocations by moving a position through the head block of a linked list. m_free counts
 * the bytes left in that block, and the next address is worked out from it. Alloc adds blocks,
 * Align gives up some free bytes, and FreeAll walks the list to release everything.
 */
#include "Services/TempHeap/TempHeap.h"

#include <cstddef>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

CTempHeap::Block* CTempHeap::NewBlock(u32 bytes) {
    return static_cast<Block*>(MemAlloc(offsetof(Block, data) + size_t(bytes), false, __FILE__, __LINE__));
}

void* CTempHeap::Alloc(u32 bytes) {
    if (bytes >= m_blockBytes) {
        Block* large = NewBlock(bytes);
        if (m_head) {
            large->previous = m_head->previous;
            m_head->previous = large;
        } else {
            large->previous = nullptr;
            m_head = large;
            // Zero free bytes make the next non-empty small request start a regular block instead
            // of carving up this one.
            m_free = 0;
        }
        return large->data;
    }
    // A first request of 0 bytes also needs a block to point into.
    if (static_cast<i32>(bytes) > m_free || !m_head) {
        Block* block = NewBlock(m_blockBytes);
        block->previous = m_head;
        m_head = block;
        m_free = static_cast<i32>(m_blockBytes);
    }
    // With 4096-byte blocks, a first request of 10 leaves m_free at 4086, so the next one starts
    // at offset 10.
    void* result = m_head->data + (m_blockBytes - m_free);
    m_free -= static_cast<i32>(bytes);
    return result;
}

void* CTempHeap::AllocZero(u32 bytes) {
    void* result = Alloc(bytes);
    MemZero(result, bytes);
    return result;
}

void CTempHeap::Align(u32 multiple) {
    if (!ASSERT(multiple <= 128) || !ASSERT(!(multiple & (multiple - 1))))
        return;
    if (!m_head || !multiple)
        return;
    unsigned_ptr next = reinterpret_cast<unsigned_ptr>(m_head->data) + (m_blockBytes - m_free);
    // For multiple 16, an address ending at 35 becomes (35 + 15) & ~15 = 48, which costs 13 free
    // bytes.
    unsigned_ptr aligned = (next + multiple - 1) & ~unsigned_ptr(multiple - 1);
    m_free -= static_cast<i32>(aligned - next);
    // Rounding may pass the block's end; a negative count would place a following 0-byte request
    // outside the block.
    if (m_free < 0)
        m_free = 0;
}

void CTempHeap::FreeAll() {
    while (m_head) {
        Block* previous = m_head->previous;
        MemFree(m_head);
        m_head = previous;
    }
    m_free = 0;
}
