// Defaults of the sanitizer build (-DCORVANE_SANITIZE=ON), linked into every executable
// so that a plain ctest run and the player behave alike; the *_OPTIONS environment
// variables still override them.

#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>

// The leak check at exit stops every thread, and llvmpipe's rasteriser threads caught as
// they start or end make its tracer fault ("Tracer caught signal 11"), failing a run that
// passed: in a session with no terminal, as CI runs, about one exit in two of a headless
// draw test, and now and then one of a window on an X server. The sanitizer build
// rasterises on the drawing thread, in every test and in the player (kept when the
// environment sets it).
[[gnu::constructor]] static void CorvaneRasteriseOnTheDrawingThread() { setenv("LP_NUM_THREADS", "0", 0); }

extern "C" {

// Only the embedded interpreter's own leaks are forgiven (see the file).
const char* __lsan_default_options() { return "suppressions=" CORVANE_LEAK_SUPPRESSIONS ":print_suppressions=0"; }

// Out-of-memory paths are tested: a refused allocation returns null as it does without
// the sanitizer, and the engine's own fatal report follows (or, from the global operator
// new, which is the engine's own in this build too, std::bad_alloc). The allocator is
// bounded by the machine's memory and swap, as the engine's heap is
// (Core/Platform/Linux/Standalone/MemHeap.cpp), so that both builds give and refuse the
// same blocks whatever the system's overcommit setting. In the sanitizer build faults are
// the engine's to report too; one it passes on meets the system's action, not a second
// reporter. The fuzz targets start no fault reporter of the engine's: there the
// sanitizer reports them.
// Called as the sanitizer starts, before its shadow memory and its interceptors are set
// up: the function is not instrumented, asks the system directly, and builds the text
// by hand into a static buffer.
#ifdef CORVANE_ENGINE_REPORTS_FAULTS
#define CORVANE_FAULT_OPTIONS ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0"
#else
#define CORVANE_FAULT_OPTIONS ""
#endif
[[gnu::no_sanitize_address]] const char* __asan_default_options() {
    static char s_options[192] = "allocator_may_return_null=1" CORVANE_FAULT_OPTIONS ":max_allocation_size_mb=";
    static bool s_built;
    if (!s_built) {
        s_built = true;
        struct sysinfo info;
        unsigned long long mib = 0;  // 0: no bound, should the system not say
        if (syscall(SYS_sysinfo, &info) == 0)
            mib = (static_cast<unsigned long long>(info.totalram) + info.totalswap) * info.mem_unit >> 20;
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + mib % 10);
            mib /= 10;
        } while (mib);
        char* end = s_options;
        while (*end)
            ++end;
        while (count)
            *end++ = digits[--count];
        *end = 0;
    }
    return s_options;
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

}
