// The clock the event-context tests drive, the lines their handlers log, and the report
// handler their death-test children install.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/Error.h"

namespace EvtTest {

// The tick count is the test's to set; the system time never moves.
constexpr u64 SYSTEM_TIME = 130000000000000000ull;
inline std::atomic<u32> g_tick;  // read by the pool workers that run contexts
inline u32 TestTick() { return g_tick; }
inline u64 TestSystemTime() { return SYSTEM_TIME; }

// One line per thing a handler saw; the test clears it in SetUp.
inline std::vector<std::string> g_log;
inline void Log(const char* format, unsigned a, unsigned b = 0) {
    char text[96];
    snprintf(text, sizeof(text), format, a, b);
    g_log.push_back(text);
}

// Death tests' error handler: the report's text on stderr, where EXPECT_EXIT reads it.
inline int PrintText(const IErrorReportInfo& report) {
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

}  // namespace EvtTest
