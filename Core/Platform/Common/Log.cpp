#include "Core/Platform/Common/Log.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Platform/Kernel/DebugOutput.h"

namespace {

constexpr unsigned LOG_CHARS = 1024;
constexpr unsigned LOG_FATAL_CHARS = 256;
constexpr unsigned DEBUG_CHARS = 512;
constexpr u32 LOG_ONCE_MS = 10000;
constexpr unsigned LOG_CALLBACKS = 4;

const char* const s_types[] = {"Debug", "Perf", "Error", "Fatal"};

struct LogOnceEntry {
    TLink<LogOnceEntry> link;
    const void* key1;
    unsigned key2;
    u32 time;
    wchar* Text() { return reinterpret_cast<wchar*>(this + 1); }
};

// Process-wide state. Built before the first log line and never torn down before the
// last, so it lives in function statics constructed on first use.
struct LogState {
    CCriticalSection lock;
    LogCallback callbacks[LOG_CALLBACKS] = {};
    TList<LogOnceEntry> onceList{static_cast<int>(offsetof(LogOnceEntry, link))};

    ~LogState() {
        while (LogOnceEntry* entry = onceList.Head()) {
            onceList.Unlink(entry);
            entry->~LogOnceEntry();
            MemFree(entry);
        }
    }
};

LogState& State() {
    static LogState s_state;
    return s_state;
}

CCriticalSection* s_debugLock;

struct ShutdownList {
    ShutdownList() { callbacks.SetGrowStep(64); }
    // Static destruction may come after the heap is gone: the block of callbacks that
    // were never run is left to the process exit.
    ~ShutdownList() { callbacks.Detach(); }

    CCriticalSection lock;
    TFArray<ShutdownCallback> callbacks;
};

ShutdownList& Shutdowns() {
    static ShutdownList s_list;
    return s_list;
}

// Sends the finished wide text to the debugger and the callbacks.
void Emit(int severity, const wchar* text) {
    DebugPrint("%S\n", text);
    LogState& state = State();
    for (unsigned i = 0; i < LOG_CALLBACKS; ++i) {
        if (LogCallback callback = state.callbacks[i])
            callback(severity, text);
    }
}

// Narrow text is UTF-8 (the formatter writes wide arguments so): widened as UTF-8, a file
// or a name with accents keeps them; a byte that is no UTF-8 becomes U+FFFD, not nothing.
// Names and paths reach a message as its string arguments, which are formatted as parts of
// one line: a name holding a line end cannot start a line that seems the log's own.
void FormatWide(wchar* text, const char* format, va_list args) {
    char narrow[LOG_CHARS];
    StrPrintfLineV(narrow, LOG_CHARS, format, args);
    StrSystemToUtf16(text, narrow, LOG_CHARS);
}

void FormatWide(wchar* text, const wchar* format, va_list args) { StrPrintfLineV(text, LOG_CHARS, format, args); }

// Under the log lock: true when the message was logged within the window.
bool LogOnceCheck(const void* key1, unsigned key2, const wchar* text) {
    LogState& state = State();
    u32 now = TimeGetMs();
    while (LogOnceEntry* oldest = state.onceList.Head()) {
        if (now - oldest->time < LOG_ONCE_MS)
            break;
        state.onceList.Unlink(oldest);
        oldest->~LogOnceEntry();
        MemFree(oldest);
    }
    for (LogOnceEntry* entry = state.onceList.Tail(); entry; entry = state.onceList.Prev(entry)) {
        if (entry->key1 == key1 && entry->key2 == key2 && !StrCmp(entry->Text(), text, 0xFFFFFFFF))
            return true;
    }
    unsigned bytes = StrBytes(text);
    void* block = MemAlloc(sizeof(LogOnceEntry) + bytes, false, __FILE__, __LINE__);
    LogOnceEntry* entry = new (block) LogOnceEntry;
    entry->key1 = key1;
    entry->key2 = key2;
    entry->time = now;
    MemCopy(entry->Text(), text, bytes);
    state.onceList.Link(entry, LIST_LINK_BEFORE, nullptr);
    return false;
}

template <class C>
void WriteOnceV(int severity, const void* key1, unsigned key2, const C* format, va_list args) {
    if (!ASSERT(format) || !ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES))
        return;
    wchar text[LOG_CHARS];
    FormatWide(text, format, args);
    LogState& state = State();
    state.lock.Enter();
    bool suppressed = LogOnceCheck(key1, key2, text);
    state.lock.Leave();
    if (!suppressed)
        Emit(severity, text);
}

template <class C>
void WriteV(int severity, const C* format, va_list args) {
    if (!ASSERT(format) || !ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES))
        return;
    wchar text[LOG_CHARS];
    FormatWide(text, format, args);
    Emit(severity, text);
}

}  // namespace

void LogWriteV(int severity, const char* format, va_list args) { WriteV(severity, format, args); }
void LogWriteV(int severity, const wchar* format, va_list args) { WriteV(severity, format, args); }

void LogWrite(int severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(severity, format, args);
    va_end(args);
}

void LogWrite(int severity, const wchar* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(severity, format, args);
    va_end(args);
}

void LogWriteOnceV(int severity, const void* key1, unsigned key2, const char* format, va_list args) {
    WriteOnceV(severity, key1, key2, format, args);
}

void LogWriteOnceV(int severity, const void* key1, unsigned key2, const wchar* format, va_list args) {
    WriteOnceV(severity, key1, key2, format, args);
}

void LogWriteOnce(int severity, const void* key1, unsigned key2, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteOnceV(severity, key1, key2, format, args);
    va_end(args);
}

void LogWriteOnce(int severity, const void* key1, unsigned key2, const wchar* format, ...) {
    va_list args;
    va_start(args, format);
    WriteOnceV(severity, key1, key2, format, args);
    va_end(args);
}

void LogFatal(const char* file, unsigned line, const char* format, ...) {
    char text[LOG_FATAL_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, LOG_FATAL_CHARS, format, args);
    va_end(args);
    PlatformDebugBreak();
    ErrorFatal(3, text, file, line, nullptr);
}

void LogAddCallback(LogCallback callback) {
    if (!ASSERT(callback))
        return;
    LogState& state = State();
    CCriticalSectionLock lock(state.lock);
    for (LogCallback& slot : state.callbacks) {
        if (!slot) {
            slot = callback;
            return;
        }
    }
}

void LogRemoveCallback(LogCallback callback) {
    LogState& state = State();
    CCriticalSectionLock lock(state.lock);
    for (LogCallback& slot : state.callbacks) {
        if (slot == callback) {
            slot = nullptr;
            return;
        }
    }
}

const char* LogGetTypeName(int severity) {
    if (!ASSERT(severity < static_cast<int>(arrsize(s_types))))
        return "";
    // A negative severity would read before the table.
    if (!ASSERT(severity >= 0))
        return "";
    return s_types[severity];
}

void DebugOutputLockCreate() {
    static CCriticalSection s_lock;
    s_debugLock = &s_lock;
}

void DebugPrint(const char* format, ...) {
    char text[DEBUG_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, DEBUG_CHARS, format, args);
    va_end(args);
    if (CCriticalSection* lock = s_debugLock) {
        lock->Enter();
        Platform::DebugOutputWrite(text);
        lock->Leave();
    } else {
        Platform::DebugOutputWrite(text);
    }
}

void LogStartup() {
    State();
    Shutdowns();
}

void PlatformAddShutdownCallback(ShutdownCallback callback) {
    ShutdownList& list = Shutdowns();
    CCriticalSectionLock lock(list.lock);
    list.callbacks.Add(callback);
}

void PlatformRunShutdownCallbacks() {
    ShutdownList& list = Shutdowns();
    list.lock.Enter();
    unsigned count = list.callbacks.Count();
    ShutdownCallback* data = list.callbacks.Detach();
    list.lock.Leave();
    for (unsigned i = 0; i < count; ++i)
        data[i]();
    MemFree(data);
}
