// All dynamic memory of the engine comes from one private heap. Every allocation names
// the caller's file and line; requests stay below MAX_ALLOC; running out of memory is
// fatal error 5 "Heap", never a null result that callers test.
#pragma once

#include <cstddef>
#include <cstring>

#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/MemHeap.h"

constexpr unsigned MAX_ALLOC = 0x7FFFFFFF;

// MemAlloc's checks and failures: the assertion on the size and the fatal error.
void* MemAllocChecked(size_t bytes, bool zeroFill, const char* file, int line);

// Inline, so that a block costs the caller one call into the allocator.
inline void* MemAlloc(size_t bytes, bool zeroFill, const char* file, int line) {
    if (bytes < MAX_ALLOC) {
        if (void* block = MemHeapAlloc(bytes, zeroFill))
            return block;
    }
    return MemAllocChecked(bytes, zeroFill, file, line);
}
// Null is ignored.
inline void MemFree(void* ptr) {
    if (ptr)
        MemHeapFree(ptr);
}
// The block's size as last requested.
inline size_t MemSize(const void* ptr) { return MemHeapSize(ptr); }
// Resizes without moving; false (block unchanged) when that is not possible.
bool MemReallocInPlace(void* ptr, size_t bytes);
// Null behaves as MemAlloc; otherwise in place when possible, else moved.
void* MemRealloc(void* ptr, size_t bytes, const char* file, int line);
void* MemDup(const void* source, size_t bytes, const char* file, int line);

// The byte helpers are inline: the compiler turns short fixed sizes into moves.
inline void MemCopy(void* dest, const void* source, size_t bytes) { memcpy(dest, source, bytes); }
inline void MemMove(void* dest, const void* source, size_t bytes) { memmove(dest, source, bytes); }
inline void MemFill(void* dest, int value, size_t bytes) { memset(dest, value & 0xFF, bytes); }
inline void MemZero(void* dest, size_t bytes) { memset(dest, 0, bytes); }
// -1, 0 or 1, comparing bytes as unsigned values (memcmp compares as unsigned bytes and
// stops at the first difference).
inline int MemCompare(const void* a, const void* b, size_t bytes) {
    int result = memcmp(a, b, bytes);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

#define MEM_ALLOC(bytes) MemAlloc((bytes), false, __FILE__, __LINE__)
#define MEM_ALLOC_ZERO(bytes) MemAlloc((bytes), true, __FILE__, __LINE__)
#define MEM_REALLOC(ptr, bytes) MemRealloc((ptr), (bytes), __FILE__, __LINE__)

// One live block, as the leak report sees it.
class IMemDumpNotify {
public:
    virtual void Notify(int line, const char* file, size_t bytes, const void* ptr) = 0;

protected:
    ~IMemDumpNotify() = default;
};

// Calls notify once per live block the heap records (this heap records none).
void MemDump(IMemDumpNotify& notify);
// The platform core's first and last steps.
void MemInit();
void MemShutdown();

// Every error report switches the exit-time leak reports off, for good.
void MemDisableLeakReport();
bool MemLeakReportDisabled();

// A raw block whose content survives a resize up to the smaller size.
class CMemBlock {
public:
    CMemBlock() = default;
    ~CMemBlock() { MemFree(m_ptr); }
    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;

    void Resize(size_t bytes);
    void* Ptr() const { return m_ptr; }

private:
    void* m_ptr = nullptr;
};
