// A fixture that captures the log and drives the engine clock, so that throttled lines
// are seen exactly once per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/GrPerf.h"
#include "Platform/Kernel/DebugOutput.h"

class GrFvfLogTest : public testing::Test {
protected:
    struct Line {
        int severity;
        std::u16string text;
    };

    void SetUp() override {
        Lines().clear();
        Now() += 100000;  // past every throttle window of an earlier test
        Platform::DebugOutputSetSink(Discard);
        LogAddCallback(Capture);
        TimeSetCallbacks(DrivenMs, DrivenTime);
        GrPerfStartup();
    }
    void TearDown() override {
        GrPerfShutdown();
        TimeClearCallbacks(DrivenMs, DrivenTime);
        LogRemoveCallback(Capture);
        Platform::DebugOutputSetSink(nullptr);
    }

    // Starts a new throttle window with an empty capture.
    static void NextWindow() {
        Now() += 100000;
        Lines().clear();
    }
    static std::vector<std::u16string> LinesOf(int severity) {
        std::vector<std::u16string> lines;
        for (const Line& line : Lines())
            if (line.severity == severity)
                lines.push_back(line.text);
        return lines;
    }
    static std::vector<Line>& Lines() {
        static std::vector<Line> s_lines;
        return s_lines;
    }

private:
    static u32& Now() {
        static u32 s_nowMs = 1000;
        return s_nowMs;
    }
    static void Capture(int severity, const wchar* text) { Lines().push_back({severity, text}); }
    static void Discard(const char*) {}
    static u32 DrivenMs() { return Now(); }
    static u64 DrivenTime() { return 0; }
};
