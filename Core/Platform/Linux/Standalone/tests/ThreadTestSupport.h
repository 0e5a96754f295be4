// Helpers for the thread tests: a report handler for death-test children that prints
// each report on one line, and a tick count that tests set.
#pragma once

#include <cstdio>
#include <atomic>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Platform/Kernel/Clock.h"

// "report <code> <text> [name] [name*]..." with * on the fault thread.
inline int PrintReport(const IErrorReportInfo& report) {
    fprintf(stderr, "report %u %s", report.GetCode(), report.GetText());
    for (unsigned i = 0; i < report.GetThreadCount(); ++i)
        fprintf(stderr, " [%s%s]", report.GetThreadName(i), report.IsFaultThread(i) ? "*" : "");
    fprintf(stderr, "\n");
    fflush(stderr);
    return 0;
}

inline std::atomic<uint32_t> g_testTick{0};
// Added to the tick after every read when non-zero, for code that waits on the tick.
inline std::atomic<uint32_t> g_testTickStep{0};
inline uint32_t TestTick() { return g_testTick.fetch_add(g_testTickStep.load()); }
inline const Platform::ClockSource TEST_TICK_SOURCE = {TestTick, nullptr, nullptr};

inline void UseTestTick(uint32_t start) {
    g_testTick.store(start);
    Platform::ClockSetTestSource(&TEST_TICK_SOURCE);
}
