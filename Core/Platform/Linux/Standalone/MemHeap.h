// The heap level under Mem: the process's private heap.
#pragma once

#include <cstddef>

bool MemHeapCreate();
void MemHeapDestroy();
// Null when the system has no memory left.
void* MemHeapAlloc(size_t bytes, bool zeroFill);
void MemHeapFree(void* ptr);
size_t MemHeapSize(const void* ptr);
bool MemHeapReallocInPlace(void* ptr, size_t bytes);
