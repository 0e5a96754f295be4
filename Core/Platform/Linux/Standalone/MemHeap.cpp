// The private heap sits on the C library's allocator, which serves every thread
// without a lock of ours and keeps small blocks in per-thread caches (the role the
// low-fragmentation mode played). A 16-byte prefix holds the requested size, so
// MemSize is exact and an in-place resize can use the allocator's slack.

#include "Core/Platform/Linux/Standalone/MemHeap.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t HEADER = 16;

struct Header {
    size_t bytes;
    size_t reserved;
};
static_assert(sizeof(Header) == HEADER);

Header* HeaderOf(const void* ptr) { return reinterpret_cast<Header*>(static_cast<char*>(const_cast<void*>(ptr)) - HEADER); }

}  // namespace

bool MemHeapCreate() { return true; }
void MemHeapDestroy() {}

void* MemHeapAlloc(size_t bytes, bool zeroFill) {
    void* block = zeroFill ? calloc(1, bytes + HEADER) : malloc(bytes + HEADER);
    if (!block)
        return nullptr;
    Header* header = static_cast<Header*>(block);
    header->bytes = bytes;
    header->reserved = 0;
    return static_cast<char*>(block) + HEADER;
}

void MemHeapFree(void* ptr) { free(HeaderOf(ptr)); }

size_t MemHeapSize(const void* ptr) { return HeaderOf(ptr)->bytes; }

bool MemHeapReallocInPlace(void* ptr, size_t bytes) {
    Header* header = HeaderOf(ptr);
    if (bytes + HEADER > malloc_usable_size(header))
        return false;
    header->bytes = bytes;
    return true;
}
