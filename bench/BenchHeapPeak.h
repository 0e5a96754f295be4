// Tracks the bytes the heap holds and their peak in a benchmark executable by replacing
// the C library's malloc, calloc, realloc and free (which every engine and standard
// allocation reaches). Include it in the one source file of a benchmark; before a
// measured step set s_heapPeak = s_heapNow, after it s_heapPeak minus the bytes held
// before is the step's highest rise.
#pragma once

#include <malloc.h>

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void __libc_free(void* block);
}

inline size_t s_heapNow = 0, s_heapPeak = 0;

// Runs step() and raises *peak to the highest rise of the heap during it.
template <class Step>
void BenchHeapMeasure(size_t* peak, Step step) {
    const size_t before = s_heapNow;
    s_heapPeak = s_heapNow;
    step();
    if (s_heapPeak - before > *peak)
        *peak = s_heapPeak - before;
}

inline void BenchHeapTrack(void* block, long sign) {
    if (!block)
        return;
    s_heapNow += size_t(sign * long(malloc_usable_size(block)));
    if (s_heapNow > s_heapPeak)
        s_heapPeak = s_heapNow;
}

extern "C" {
void* malloc(size_t bytes) {
    void* block = __libc_malloc(bytes);
    BenchHeapTrack(block, 1);
    return block;
}
void* calloc(size_t count, size_t bytes) {
    void* block = __libc_calloc(count, bytes);
    BenchHeapTrack(block, 1);
    return block;
}
void* realloc(void* block, size_t bytes) {
    BenchHeapTrack(block, -1);
    void* moved = __libc_realloc(block, bytes);
    BenchHeapTrack(moved ? moved : block, 1);
    return moved;
}
void free(void* block) {
    BenchHeapTrack(block, -1);
    __libc_free(block);
}
}
