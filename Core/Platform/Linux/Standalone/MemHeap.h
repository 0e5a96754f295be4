// The heap level under Mem: the process's private heap. It sits on the C library's
// allocator, which serves every thread without a lock of ours and keeps small blocks in
// per-thread caches (the role the low-fragmentation mode played). A 16-byte prefix holds
// the requested size, so MemSize is exact and an in-place resize can use the allocator's
// slack. The block paths are inline so that MemAlloc and MemFree reach the allocator
// with one call each.
#pragma once

#include <cstddef>
#include <cstdlib>

bool MemHeapCreate();
void MemHeapDestroy();
bool MemHeapReallocInPlace(void* ptr, size_t bytes);

// Blocks of this size or more are fresh mappings of their own (MemHeapCreate).
constexpr size_t MEM_HEAP_MAPPED_BYTES = size_t(32) << 20;
// The last such block freed, when it is at most this large, is kept for the next one of
// up to its size and at least half of it (a large image freed and loaded again), so that
// the next one does not fault in fresh pages the system must zero first. It stays
// resident while it waits: lazily freeing its pages would split its huge pages and make
// every next write to them slow.
constexpr size_t MEM_HEAP_KEPT_BYTES = size_t(128) << 20;
// Asks for huge pages under a fresh mapping, so that filling it takes one fault per 2 MiB
// instead of one per 4 KiB page.
void MemHeapAdviseHuge(void* block, size_t bytes);
// The paths of blocks of MEM_HEAP_MAPPED_BYTES or more.
void* MemHeapAllocMapped(size_t bytes, bool zeroFill);
void MemHeapFreeMapped(void* ptr);

namespace IMemHeap {

constexpr size_t HEADER = 16;

struct Header {
    size_t bytes;
    size_t reserved;
};
static_assert(sizeof(Header) == HEADER);

inline Header* HeaderOf(const void* ptr) {
    return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(ptr)) - HEADER);
}

}  // namespace IMemHeap

// Null when the system has no memory left.
inline void* MemHeapAlloc(size_t bytes, bool zeroFill) {
    using namespace IMemHeap;
    if (bytes >= MEM_HEAP_MAPPED_BYTES)
        return MemHeapAllocMapped(bytes, zeroFill);
    void* block = zeroFill ? calloc(1, bytes + HEADER) : malloc(bytes + HEADER);
    if (!block)
        return nullptr;
    Header* header = static_cast<Header*>(block);
    header->bytes = bytes;
    header->reserved = 0;
    return static_cast<char*>(block) + HEADER;
}

inline void MemHeapFree(void* ptr) {
    if (IMemHeap::HeaderOf(ptr)->bytes >= MEM_HEAP_MAPPED_BYTES)
        MemHeapFreeMapped(ptr);
    else
        free(IMemHeap::HeaderOf(ptr));
}

inline size_t MemHeapSize(const void* ptr) { return IMemHeap::HeaderOf(ptr)->bytes; }
