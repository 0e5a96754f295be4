// Defaults of the sanitizer build (-DCORVANE_SANITIZE=ON), linked into every executable
// so that a plain ctest run and the player behave alike; the *_OPTIONS environment
// variables still override them.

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
// the sanitizer, and the engine's own fatal report follows. Faults are the engine's to
// report too; one it passes on meets the system's action, not a second reporter.
const char* __asan_default_options() {
    return "allocator_may_return_null=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

}
