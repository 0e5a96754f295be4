#include "Core/Platform/Linux/Standalone/Mem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/MemHeap.h"

namespace {

std::atomic<int> s_leakReportDisabled{0};
int s_leakLineCount;

// Writes "MemLeak.log" beside the executable, created on the first reported block.
class CLeakCheckNotify final : public IMemDumpNotify {
public:
    ~CLeakCheckNotify() {
        if (m_file >= 0)
            close(m_file);
    }

    void Notify(int line, const char* file, size_t bytes, const void* ptr) override {
        if (m_file == FILE_UNOPENED) {
            wchar dir[MAX_PATH_CHARS];
            wchar path[MAX_PATH_CHARS];
            EnvGetModulePath(arrsize(dir), dir);
            PathGetDir(dir, dir, arrsize(dir));
            PathCombine(path, dir, u"MemLeak.log", arrsize(path));
            char system[MAX_PATH_CHARS * 4];
            PlatformPathToSystem(path, system, sizeof(system));
            m_file = open(system, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (m_file < 0)
                LogWrite(LOG_TYPE_ERROR, u"Unable to create file '%s' (%u)", path, static_cast<unsigned>(errno));
        }
        char text[512];
        int length = StrPrintf(text, sizeof(text), "%d offset %p size %u %s:%d\r\n", s_leakLineCount, ptr,
                               static_cast<unsigned>(bytes), file, line);
        ++s_leakLineCount;
        if (m_file >= 0 && write(m_file, text, static_cast<size_t>(length)) < 0)
            return;
    }

private:
    static constexpr int FILE_UNOPENED = -2;
    int m_file = FILE_UNOPENED;
};

}  // namespace

void* MemAllocChecked(size_t bytes, bool zeroFill, const char* file, int line) {
    if (!ASSERT(bytes < MAX_ALLOC))
        return nullptr;
    void* block = MemHeapAlloc(bytes, zeroFill);
    if (!block)
        ErrorFatal(5, "Heap", file, static_cast<unsigned>(line), nullptr);
    return block;
}

bool MemReallocInPlace(void* ptr, size_t bytes) {
    if (!ASSERT(ptr) || !ASSERT(bytes < MAX_ALLOC))
        return false;
    return MemHeapReallocInPlace(ptr, bytes);
}

void* MemRealloc(void* ptr, size_t bytes, const char* file, int line) {
    if (!ptr)
        return MemAlloc(bytes, false, file, line);
    if (MemReallocInPlace(ptr, bytes))
        return ptr;
    void* block = MemAlloc(bytes, false, file, line);
    if (!block)
        return nullptr;
    size_t old = MemSize(ptr);
    memcpy(block, ptr, old < bytes ? old : bytes);
    MemFree(ptr);
    return block;
}

void* MemDup(const void* source, size_t bytes, const char* file, int line) {
    void* block = MemAlloc(bytes, false, file, line);
    if (block)
        memcpy(block, source, bytes);
    return block;
}


void CMemBlock::Resize(size_t bytes) {
    if (!bytes) {
        MemFree(m_ptr);
        m_ptr = nullptr;
    } else {
        m_ptr = MemRealloc(m_ptr, bytes, __FILE__, __LINE__);
    }
}

void MemDump(IMemDumpNotify&) {
    // The private heap keeps no per-block record, so there is nothing to visit.
}

void MemInit() {
    if (!MemHeapCreate())
        LogFatal(__FILE__, __LINE__, "Failed to initialize heap");
}

void MemShutdown() {
    if (!MemLeakReportDisabled()) {
        CLeakCheckNotify notify;
        MemDump(notify);
    }
    MemHeapDestroy();
}

void MemDisableLeakReport() { s_leakReportDisabled.store(1); }
bool MemLeakReportDisabled() { return s_leakReportDisabled.load() != 0; }

// The engine's own objects come from the private heap too (under the address sanitizer,
// from its allocator directly: it then checks each block from its first byte, and its
// leak check at exit reads them as the blocks of every library it stops). These keep the
// language's contract rather than MemAlloc's rule: a container a file or a script grows
// asks for sizes nobody stated in advance, so any size the machine can give is given,
// and one it cannot throws std::bad_alloc (after the new handler, while one is set, had
// its chance to free memory) for the caller to refuse; the sanitizer's own operators
// would end the run instead. The nothrow forms answer null.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_SANITIZER_HEAP 1
#endif
#endif
namespace {

#ifdef CORVANE_SANITIZER_HEAP
void* NewHeapAlloc(size_t bytes) { return malloc(bytes ? bytes : 1); }
void NewHeapFree(void* ptr) { free(ptr); }
#else
void* NewHeapAlloc(size_t bytes) { return MemHeapAlloc(bytes, false); }
void NewHeapFree(void* ptr) { MemFree(ptr); }
#endif

void* NewBlock(size_t bytes) {
    for (;;) {
        if (void* block = NewHeapAlloc(bytes))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* NewBlockOrNull(size_t bytes) noexcept {
    try {
        return NewBlock(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(size_t bytes) { return NewBlock(bytes); }
void* operator new[](size_t bytes) { return NewBlock(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return NewBlockOrNull(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return NewBlockOrNull(bytes); }
void operator delete(void* ptr) noexcept { NewHeapFree(ptr); }
void operator delete[](void* ptr) noexcept { NewHeapFree(ptr); }
void operator delete(void* ptr, size_t) noexcept { NewHeapFree(ptr); }
void operator delete[](void* ptr, size_t) noexcept { NewHeapFree(ptr); }
void operator delete(void* ptr, const std::nothrow_t&) noexcept { NewHeapFree(ptr); }
void operator delete[](void* ptr, const std::nothrow_t&) noexcept { NewHeapFree(ptr); }
