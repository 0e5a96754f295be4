#include "Core/Platform/Linux/Standalone/MemHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

bool MemHeapCreate() {
    // Bursts of blocks are the engine's normal pattern: keep freed memory for reuse
    // instead of returning the top of the heap after each burst, which would fault
    // fresh pages into every next one. Blocks below 32 MiB (the most the C library's
    // own adaptive limit reaches) come from the heap rather than from fresh mappings.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    mallopt(M_MMAP_THRESHOLD, MEM_HEAP_MAPPED_BYTES);
    return true;
}

void MemHeapDestroy() {}

namespace {

// The large block kept for reuse (its header), or null.
std::atomic<IMemHeap::Header*> s_kept{nullptr};

// The largest block the heap hands out: the machine's memory and swap, all the system's
// own accounting lets one block take. A larger request is refused here rather than left
// to the system's overcommit setting, and the sanitizer build bounds its allocator alike
// (cmake/SanitizerOptions.cpp): both builds give and refuse the same blocks, and the
// global operator new throws in both alike (Mem.cpp).
size_t MostBytes() {
    static const size_t s_most = [] {
        struct sysinfo info;
        if (sysinfo(&info) != 0)
            return size_t(PTRDIFF_MAX) - IMemHeap::HEADER;
        return size_t(info.totalram + info.totalswap) * info.mem_unit;
    }();
    return s_most;
}

}  // namespace

void MemHeapAdviseHuge(void* block, size_t bytes) {
    // The whole pages inside the block; the advice is only a hint, so a refusal is fine.
    static const uintptr_t s_page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t start = (uintptr_t(block) + s_page - 1) & ~(s_page - 1);
    uintptr_t end = (uintptr_t(block) + bytes) & ~(s_page - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* MemHeapAllocMapped(size_t bytes, bool zeroFill) {
    using namespace IMemHeap;
    if (bytes > MostBytes())
        return nullptr;
    void* block = nullptr;
    if (Header* kept = s_kept.exchange(nullptr)) {
        size_t usable = malloc_usable_size(kept);
        if (usable >= bytes + HEADER && usable / 2 <= bytes + HEADER) {
            block = kept;
            if (zeroFill)
                memset(block, 0, bytes + HEADER);
        } else if (Header* other = s_kept.exchange(kept)) {
            free(other);
        }
    }
    if (!block) {
        block = zeroFill ? calloc(1, bytes + HEADER) : malloc(bytes + HEADER);
        if (!block)
            return nullptr;
        MemHeapAdviseHuge(block, bytes + HEADER);
    }
    Header* header = static_cast<Header*>(block);
    header->bytes = bytes;
    header->reserved = 0;
    return static_cast<char*>(block) + HEADER;
}

void MemHeapFreeMapped(void* ptr) {
    using namespace IMemHeap;
    Header* header = HeaderOf(ptr);
    if (malloc_usable_size(header) > MEM_HEAP_KEPT_BYTES) {
        free(header);
        return;
    }
    if (Header* old = s_kept.exchange(header))
        free(old);
}

bool MemHeapReallocInPlace(void* ptr, size_t bytes) {
    using namespace IMemHeap;
    Header* header = HeaderOf(ptr);
    if (bytes + HEADER > malloc_usable_size(header))
        return false;
    header->bytes = bytes;
    return true;
}
