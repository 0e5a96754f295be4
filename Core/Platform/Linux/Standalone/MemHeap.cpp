#include "Core/Platform/Linux/Standalone/MemHeap.h"

#include <malloc.h>

bool MemHeapCreate() {
    // Bursts of blocks are the engine's normal pattern: keep freed memory for reuse
    // instead of returning the top of the heap after each burst, which would fault
    // fresh pages into every next one. Blocks below 32 MiB (the most the C library's
    // own adaptive limit reaches) come from the heap rather than from fresh mappings.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}

void MemHeapDestroy() {}

bool MemHeapReallocInPlace(void* ptr, size_t bytes) {
    using namespace MemHeapDetail;
    Header* header = HeaderOf(ptr);
    if (bytes + HEADER > malloc_usable_size(header))
        return false;
    header->bytes = bytes;
    return true;
}
