/*
 * Feeds a free list threaded through the elements themselves: Grow chains a new heap chunk and
 * pushes its elements, and Clear walks that chain to free the memory.
 */
#include "Services/Handle/BlockPool.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

// A chunk starts with the link to the previous chunk and keeps the elements that follow
// it aligned for any type.
constexpr unsigned CHUNK_HEADER = 16;

}  // namespace

void CBlockPool::Clear() {
    while (m_chunkList) {
        // The link lies inside the chunk, so it is read before the chunk is freed.
        void* previous = *static_cast<void**>(m_chunkList);
        MemFree(m_chunkList);
        m_chunkList = previous;
    }
    m_freeList = nullptr;
    m_chunkElements = 0;
}

void CBlockPool::Grow(unsigned elementBytes, const char* tag) {
    if (!ASSERT(elementBytes >= sizeof(void*)))
        elementBytes = sizeof(void*);
    // For 40-byte elements the limits are 6 and 819: a first chunk gets 6 elements, and 768 is
    // followed by 819, not 1536.
    unsigned count = m_chunkElements * 2;
    unsigned lower = 256 / elementBytes ? 256 / elementBytes : 1;
    unsigned upper = 32768 / elementBytes > 512 ? 32768 / elementBytes : 512;
    if (count < lower)
        count = lower;
    else if (count > upper)
        count = upper;
    m_chunkElements = count;

    u8* chunk = static_cast<u8*>(MemAlloc(size_t(elementBytes) * count + CHUNK_HEADER, false, tag, 0));
    *reinterpret_cast<void**>(chunk) = m_chunkList;
    m_chunkList = chunk;
    u8* element = chunk + CHUNK_HEADER;
    for (unsigned i = 0; i < count; ++i, element += elementBytes)
        Free(element);
}
