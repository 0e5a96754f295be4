#include "Services/PerfProfile/PerfProfile.h"

// The walker's types only: its entry points are looked up in the library at run time.
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Standalone/Startup.h"
#include "Services/File/FileReplace.h"

namespace {

constexpr u32 SAMPLE_BYTES = sizeof(PerfSample);
constexpr u32 EVENT_BYTES = sizeof(PerfEvent);
constexpr unsigned MODULE_PATH_BYTES = 128;
constexpr unsigned CONTEXT_TIMEOUT_MS = 1000;
constexpr u32 SAVE_SLACK_BYTES = 16384;

// Thread suspension for reports owns SIGRTMIN + 4.
int SampleSignal() { return SIGRTMIN + 5; }

// One sample's handshake with the signal handler on the target: the sampler arms it
// (WAITING, with a serial the signal carries), the handler fills it and marks it DONE.
// A handler that comes too late finds another serial or state and does nothing.
enum : int { REQUEST_IDLE = 0, REQUEST_WAITING = 1, REQUEST_DONE = 2 };
struct SampleRequest {
    std::atomic<int> state{REQUEST_IDLE};
    std::atomic<int> serial{0};
    u32 ip = 0;
    u32 returns[PERF_FRAMES] = {};
};

// The stack walker: libunwind, which steps through every frame by the unwind tables each
// library carries (.eh_frame), frame pointer or not, and through the signal frame from the
// interrupted thread's registers; in local mode it is safe inside a signal handler. (The
// C++ runtime's own unwinder is not: once code registers unwind tables at run time, as
// Mesa's shader compiler does, it takes a lock that a handler interrupting the lock's
// holder would wait on forever.) It is loaded by name with its symbols kept to itself,
// because the library also defines the runtime's _Unwind_* entry points, which must stay
// the compiler's own.
#define PERF_NAME_OF(symbol) PERF_TEXT_OF(symbol)
#define PERF_TEXT_OF(symbol) #symbol
constexpr const char* WALKER_LIBRARY = "libunwind.so.8";

struct Walker {
    void* library = nullptr;
    decltype(&unw_init_local2) initLocal2 = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) getReg = nullptr;
};

struct Profiler {
    volatile u32 m_active = 0;
    // Guards the sample ring; held by the sampler for each whole sample.
    CCriticalSection lock;
    bool handlerInstalled = false;
    bool exitRegistered = false;
    u32 interval = 0;
    volatile u32 sequence = 0;
    TFArray<PerfSample> samples;
    u32 sampleIndex = 0;
    TFArray<PerfEvent> events;
    u32 eventIndex = 0;
    pid_t target = 0;
    IThread* thread = nullptr;
    SampleRequest request;
    Walker walker;
};

// Built once and never destroyed: the signal handler may look at it at any time.
Profiler& ProfilerState() {
    static Profiler* s_profiler = new Profiler;
    return *s_profiler;
}

long Futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

// Stores the return addresses of up to seven frames above the one the context holds, the
// innermost first, and zeroes the rest.
void WalkStack(const Walker& walker, unw_context_t* context, int flags, u32 returns[PERF_FRAMES]) {
    unsigned count = 0;
    unw_cursor_t cursor;
    if (walker.initLocal2(&cursor, context, flags) == 0) {
        unw_word_t address = 0;
        while (count < PERF_FRAMES && walker.step(&cursor) > 0 && walker.getReg(&cursor, UNW_REG_IP, &address) == 0 &&
               address)
            returns[count++] = static_cast<u32>(address);
    }
    for (unsigned i = count; i < PERF_FRAMES; ++i)
        returns[i] = 0;
}

// Loads the walker once; false, with an Error line, when it or an entry point is missing.
bool LoadWalker(Walker* walker) {
    if (walker->library)
        return true;
    void* library = dlopen(WALKER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        LogWrite(LOG_TYPE_ERROR, "PerfProfileStart - the stack walker %s cannot be loaded", WALKER_LIBRARY);
        return false;
    }
    Walker found;
    found.library = library;
    found.initLocal2 = reinterpret_cast<decltype(found.initLocal2)>(dlsym(library, PERF_NAME_OF(unw_init_local2)));
    found.step = reinterpret_cast<decltype(found.step)>(dlsym(library, PERF_NAME_OF(unw_step)));
    found.getReg = reinterpret_cast<decltype(found.getReg)>(dlsym(library, PERF_NAME_OF(unw_get_reg)));
    if (!found.initLocal2 || !found.step || !found.getReg) {
        LogWrite(LOG_TYPE_ERROR, "PerfProfileStart - the stack walker %s lacks an entry point", WALKER_LIBRARY);
        dlclose(library);
        return false;
    }
    // One walk outside any signal handler sets up the walker's own state, so that the
    // handler finds it ready.
    ucontext_t here;
    u32 returns[PERF_FRAMES];
    if (getcontext(&here) == 0)
        WalkStack(found, &here, 0, returns);
    *walker = found;
    return true;
}

void OnSampleSignal(int, siginfo_t* info, void* context) {
    int savedErrno = errno;
    Profiler& profiler = ProfilerState();
    SampleRequest& request = profiler.request;
    if (info->si_value.sival_int == request.serial.load() && request.state.load() == REQUEST_WAITING) {
        const mcontext_t& registers = static_cast<ucontext_t*>(context)->uc_mcontext;
        request.ip = static_cast<u32>(registers.gregs[REG_RIP]);
        WalkStack(profiler.walker, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME, request.returns);
        int expected = REQUEST_WAITING;
        if (request.state.compare_exchange_strong(expected, REQUEST_DONE))
            Futex(&request.state, FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
    errno = savedErrno;
}

bool InstallHandler(Profiler& profiler) {
    if (profiler.handlerInstalled)
        return true;
    struct sigaction action = {};
    action.sa_sigaction = OnSampleSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    profiler.handlerInstalled = sigaction(SampleSignal(), &action, nullptr) == 0;
    return profiler.handlerInstalled;
}

bool SignalTarget(pid_t target, int serial) {
    siginfo_t info = {};
    info.si_signo = SampleSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = serial;
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), target, SampleSignal(), &info) == 0;
}

// Waits until the handler has answered; false on a time-out (the request is then
// abandoned, so a late handler leaves it alone).
bool WaitForAnswer(SampleRequest& request) {
    timespec slice = {0, 10 * 1000000};
    for (unsigned waited = 0; waited < CONTEXT_TIMEOUT_MS; waited += 10) {
        if (request.state.load() == REQUEST_DONE)
            return true;
        Futex(&request.state, FUTEX_WAIT_PRIVATE, REQUEST_WAITING, &slice);
    }
    int expected = REQUEST_WAITING;
    return !request.state.compare_exchange_strong(expected, REQUEST_IDLE);
}

u32 SamplerProc(IThreadContext* context, void*) {
    Profiler& profiler = ProfilerState();
    // Without the privilege to raise it the sampler simply keeps its priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -20);
    while (__atomic_load_n(&profiler.m_active, __ATOMIC_SEQ_CST)) {
        profiler.lock.Enter();
        SampleRequest& request = profiler.request;
        int serial = request.serial.load() + 1;
        request.serial.store(serial);
        request.state.store(REQUEST_WAITING);
        if (!SignalTarget(profiler.target, serial)) {
            request.state.store(REQUEST_IDLE);
            LogWrite(LOG_TYPE_ERROR, "Profiler failed to suspend target thread.");
            profiler.lock.Leave();
            return 0;
        }
        if (!WaitForAnswer(request)) {
            LogWrite(LOG_TYPE_ERROR, "Profiler failed to get thread context.");
            profiler.lock.Leave();
            return 0;
        }
        PerfSample& sample = profiler.samples[profiler.sampleIndex];
        sample.sequence = AtomicIncrement(&profiler.sequence);
        sample.ip = request.ip;
        memcpy(sample.returns, request.returns, sizeof(sample.returns));
        request.state.store(REQUEST_IDLE);
        profiler.sampleIndex = (profiler.sampleIndex + 1) % profiler.samples.Count();
        profiler.lock.Leave();
        if (context->Wait(profiler.interval) == THREAD_WAIT_STOP)
            break;
    }
    return 0;
}

// A target thread that ends while it is sampled stops the profiler on its way out (a
// script's thread ends before the process's exit actions run): the sampler would
// otherwise find no thread to interrupt.
pthread_key_t s_targetKey;

void OnTargetExit(void*) {
    if (ProfilerState().target == static_cast<pid_t>(syscall(SYS_gettid)))
        PerfProfileStop();
}

void WatchTargetExit(Profiler& profiler) {
    static const bool s_keyMade = pthread_key_create(&s_targetKey, OnTargetExit) == 0;
    if (s_keyMade)
        pthread_setspecific(s_targetKey, &profiler);
}

// The walker stays loaded: a handler that answered too late may still be in it.
void PerfProfileExit() {
    PerfProfileStop();
    Profiler& profiler = ProfilerState();
    CCriticalSectionLock lock(profiler.lock);
    profiler.samples.Clear();
    profiler.events.Clear();
}

// ---- The file ----

void PutU32(TFArray<u8>* out, u32 value) {
    u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    out->Append(bytes, 4);
}

void PutTag(TFArray<u8>* out, const char* tag) { out->Append(reinterpret_cast<const u8*>(tag), 4); }

void SetU32(TFArray<u8>* out, unsigned at, u32 value) {
    for (unsigned i = 0; i < 4; ++i)
        (*out)[at + i] = u8(value >> (8 * i));
}

// Begins a chunk; returns where its size goes.
unsigned BeginChunk(TFArray<u8>* out, const char* tag) {
    PutTag(out, tag);
    PutU32(out, 0);
    return out->Count() - 8;
}

void EndChunk(TFArray<u8>* out, unsigned start) { SetU32(out, start + 4, out->Count() - start); }

struct Mapping {
    uintptr_t start;
    uintptr_t end;
    char perms[5];
    const char* path;  // NUL-terminated inside the parsed copy; "" when anonymous
};

u32 ProtectionOf(const char* perms) {
    bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
    if (x)
        return w ? PERF_PAGE_EXECUTE_READWRITE : r ? PERF_PAGE_EXECUTE_READ : PERF_PAGE_EXECUTE;
    return w ? PERF_PAGE_READWRITE : r ? PERF_PAGE_READONLY : PERF_PAGE_NOACCESS;
}

// The load address: the lowest mapping of the executable's file.
uintptr_t ExecutableBase(const char* maps) {
    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length <= 0)
        return 0;
    exe[length] = 0;
    const char* line = maps;
    while (*line) {
        const char* end = strchr(line, '\n');
        size_t lineLength = end ? size_t(end - line) : strlen(line);
        const char* slash = static_cast<const char*>(memchr(line, '/', lineLength));
        if (slash && size_t(line + lineLength - slash) == size_t(length) && !memcmp(slash, exe, length))
            return strtoull(line, nullptr, 16);
        line += lineLength + (end ? 1 : 0);
    }
    return 0;
}

// The whole text of a /proc file (their sizes are not known in advance).
char* ReadProcFile(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file)
        return nullptr;
    TFArray<char> text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.Append(buffer, static_cast<unsigned>(got));
    fclose(file);
    text.Add('\0');
    return StrDup(text.Ptr());
}

}  // namespace

void PerfWriteMemoryMap(const char* maps, TFArray<u8>* out) {
    // Parse a private copy, cutting the paths out in place.
    char* text = StrDup(maps);
    TFArray<Mapping> mappings;
    for (char* line = text; line && *line;) {
        char* next = strchr(line, '\n');
        if (next)
            *next++ = 0;
        Mapping mapping = {};
        int pathAt = 0;
        unsigned long long start, end;
        if (sscanf(line, "%llx-%llx %4s %*s %*s %*s %n", &start, &end, mapping.perms, &pathAt) >= 3 && end > start) {
            mapping.start = static_cast<uintptr_t>(start);
            mapping.end = static_cast<uintptr_t>(end);
            mapping.path = pathAt ? line + pathAt : "";
            mappings.Add(mapping);
        }
        line = next;
    }

    // Modules: files with executable code, in order of first appearance.
    TFArray<const char*> modules;
    TFArray<u32> totals;
    for (unsigned i = 0; i < mappings.Count(); ++i) {
        const Mapping& mapping = mappings[i];
        if (mapping.path[0] != '/' || mapping.perms[2] != 'x' || modules.Count() >= PERF_MAX_MODULES)
            continue;
        bool known = false;
        for (unsigned m = 0; m < modules.Count() && !known; ++m)
            known = !strcmp(modules[m], mapping.path);
        if (!known) {
            modules.Add(mapping.path);
            totals.Add(0);
        }
    }
    u32 moduleCount = modules.Count();
    auto moduleOf = [&](const Mapping& mapping) {
        if (mapping.path[0] == '/')
            for (u32 m = 0; m < moduleCount; ++m)
                if (!strcmp(modules[m], mapping.path))
                    return m;
        return moduleCount;
    };

    struct Region {
        u32 module;
        uintptr_t base;
        uintptr_t size;
        u32 state;
        u32 protection;
    };
    TFArray<Region> regions;
    uintptr_t cursor = 0;
    for (unsigned i = 0; i < mappings.Count(); ++i) {
        const Mapping& mapping = mappings[i];
        if (mapping.start < cursor)
            continue;  // overlapping lines are not expected; keep the walk upward
        if (mapping.start > cursor)
            regions.Add(Region{moduleCount, cursor, mapping.start - cursor, PERF_MEM_FREE, PERF_PAGE_NOACCESS});
        bool reserved = !strncmp(mapping.perms, "---", 3);
        u32 module = moduleOf(mapping);
        regions.Add(Region{module, mapping.start, mapping.end - mapping.start,
                           reserved ? u32(PERF_MEM_RESERVE) : u32(PERF_MEM_COMMIT),
                           reserved ? 0u : ProtectionOf(mapping.perms)});
        if (module < moduleCount)
            totals[module] += static_cast<u32>(mapping.end - mapping.start);
        cursor = mapping.end;
    }

    PutU32(out, moduleCount);
    for (u32 m = 0; m < moduleCount; ++m) {
        u8 path[MODULE_PATH_BYTES] = {};
        StrCopy(reinterpret_cast<char*>(path), modules[m], MODULE_PATH_BYTES);
        out->Append(path, MODULE_PATH_BYTES);
        PutU32(out, totals[m]);
    }
    PutU32(out, regions.Count());
    for (unsigned i = 0; i < regions.Count(); ++i) {
        const Region& region = regions[i];
        PutU32(out, region.module);
        PutU32(out, static_cast<u32>(region.base));
        PutU32(out, static_cast<u32>(region.size));
        PutU32(out, region.state);
        PutU32(out, region.protection);
    }
    MemFree(text);
}

int PerfProfileStart(u32 intervalMs, u32 bytes) {
    Profiler& profiler = ProfilerState();
    if (profiler.m_active) {
        ASSERT_TEXT("!m_active");
        return 0;
    }
    // A ring without records would be indexed modulo zero.
    u32 sampleCount = bytes / SAMPLE_BYTES;
    u32 eventCount = sampleCount / 4;
    // Both rings, and the file written from them, must each be one block.
    if (u64(sampleCount) * SAMPLE_BYTES + u64(eventCount) * EVENT_BYTES + SAVE_SLACK_BYTES >= MAX_ALLOC) {
        LogWrite(LOG_TYPE_ERROR, "PerfProfileStart - a sample buffer of %u bytes is too large", bytes);
        return 0;
    }
    if (!eventCount || !LoadWalker(&profiler.walker) || !InstallHandler(profiler))
        return 0;
    if (!profiler.exitRegistered) {
        profiler.exitRegistered = true;
        ProcessExitPush(PerfProfileExit);
    }
    profiler.interval = intervalMs;
    profiler.sequence = 0;
    {
        CCriticalSectionLock lock(profiler.lock);
        profiler.samples.Clear();
        profiler.samples.GrowCount(sampleCount, true);
        profiler.sampleIndex = 0;
    }
    profiler.events.Clear();
    profiler.events.GrowCount(eventCount, true);
    profiler.eventIndex = 0;

    profiler.target = static_cast<pid_t>(syscall(SYS_gettid));
    WatchTargetExit(profiler);

    __atomic_store_n(&profiler.m_active, 1u, __ATOMIC_SEQ_CST);
    ThreadCreate(SamplerProc, nullptr, u"Profiler", &profiler.thread);
    return 1;
}

bool PerfProfileActive() { return __atomic_load_n(&ProfilerState().m_active, __ATOMIC_SEQ_CST) != 0; }

void PerfProfileStop() {
    Profiler& profiler = ProfilerState();
    __atomic_store_n(&profiler.m_active, 0u, __ATOMIC_SEQ_CST);
    if (IThread* thread = __atomic_exchange_n(&profiler.thread, nullptr, __ATOMIC_SEQ_CST)) {
        thread->Stop();
        thread->Release();
    }
    profiler.target = 0;
}

void PerfProfileEvent(u32 value) {
    Profiler& profiler = ProfilerState();
    if (!profiler.m_active) {
        ASSERT_TEXT("m_active");
        return;
    }
    PerfEvent& event = profiler.events[profiler.eventIndex];
    event.sequence = AtomicIncrement(&profiler.sequence);
    event.value = value;
    profiler.eventIndex = (profiler.eventIndex + 1) % profiler.events.Count();
}

int PerfProfileSave(const wchar* path) {
    Profiler& profiler = ProfilerState();
    char* maps = ReadProcFile("/proc/self/maps");
    ASSERT(maps);

    TFArray<u8> out;
    out.Reserve(profiler.samples.Count() * SAMPLE_BYTES + profiler.events.Count() * EVENT_BYTES + SAVE_SLACK_BYTES);
    PutTag(&out, "PERF");
    PutU32(&out, 8);  // the tag and this field, not the address after it
    PutU32(&out, static_cast<u32>(maps ? ExecutableBase(maps) : 0));

    unsigned chunk = BeginChunk(&out, "EVNT");
    PutU32(&out, profiler.events.Count());
    for (unsigned i = 0; i < profiler.events.Count(); ++i) {
        PutU32(&out, profiler.events[i].sequence);
        PutU32(&out, profiler.events[i].value);
    }
    EndChunk(&out, chunk);

    chunk = BeginChunk(&out, "SAMP");
    {
        CCriticalSectionLock lock(profiler.lock);
        PutU32(&out, profiler.samples.Count());
        for (unsigned i = 0; i < profiler.samples.Count(); ++i) {
            const PerfSample& sample = profiler.samples[i];
            PutU32(&out, sample.sequence);
            PutU32(&out, sample.ip);
            for (u32 address : sample.returns)
                PutU32(&out, address);
        }
    }
    EndChunk(&out, chunk);

    chunk = BeginChunk(&out, "MMAP");
    PerfWriteMemoryMap(maps ? maps : "", &out);
    EndChunk(&out, chunk);
    MemFree(maps);

    // Written beside the path and renamed over it: a failure (a full disk, a folder
    // there) is one line, and an older profile stays.
    return FileReplaceOrLog("PerfProfileSave", path, out.Ptr(), out.Count()) ? 1 : 0;
}
