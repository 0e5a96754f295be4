// Counts the heap calls (malloc, calloc, realloc, which every engine and standard
// allocation reaches) of a benchmark executable by replacing the C library's entries.
// Include it in the one source file of a benchmark; read s_heapCalls before and after.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
}

inline u64 s_heapCalls;

extern "C" {
void* malloc(size_t bytes) {
    ++s_heapCalls;
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
    ++s_heapCalls;
    return __libc_calloc(count, bytes);
}
void* realloc(void* block, size_t bytes) {
    ++s_heapCalls;
    return __libc_realloc(block, bytes);
}
}
