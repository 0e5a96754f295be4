#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrPerf.h"
#include "Platform/Kernel/DebugOutput.h"

namespace {

struct Line {
    int severity;
    std::u16string text;
};

std::vector<Line> s_log;
u32 s_nowMs;
unsigned s_flushes;

void Capture(int severity, const wchar* text) { s_log.push_back({severity, text}); }
void Discard(const char*) {}
u32 DrivenMs() { return s_nowMs; }
u64 DrivenTime() { return 0; }
void CountFlush() { ++s_flushes; }

// The processors the test process may use, read before any test pinned it.
cpu_set_t ReadMask() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof(mask), &mask);
    return mask;
}
const cpu_set_t s_startMask = ReadMask();

const wchar* FormatName(u32 format) { return format == 21 ? u"A8R8G8B8" : format == 23 ? u"R5G6B5" : nullptr; }

class GrPerfTest : public testing::Test {
protected:
    void SetUp() override {
        s_log.clear();
        s_nowMs = 5000;
        s_flushes = 0;
        Platform::DebugOutputSetSink(Discard);
        LogAddCallback(Capture);
        TimeSetCallbacks(DrivenMs, DrivenTime);
        GrPerfStartup();
    }
    void TearDown() override {
        GrPerfShutdown();
        GrPerfSetFlushHook(nullptr);
        GrPerfSetFormatNameHook(nullptr);
        TimeClearCallbacks(DrivenMs, DrivenTime);
        LogRemoveCallback(Capture);
        Platform::DebugOutputSetSink(nullptr);
        // A test's first draw pinned the process; the next test (and a death test's child,
        // which inherits the mask) starts from the processors the process was given.
        sched_setaffinity(0, sizeof(s_startMask), &s_startMask);
    }

    static void PresentAt(u32 ms) {
        s_nowMs = ms;
        IGrPerfEndFrame();
    }
    static std::vector<Line> LinesOf(int severity) {
        std::vector<Line> lines;
        for (const Line& line : s_log) {
            if (line.severity == severity)
                lines.push_back(line);
        }
        return lines;
    }
};

// ---- Counters ----------------------------------------------------------------------

TEST_F(GrPerfTest, ThreePresentsCountThreeFramesOverTheSecondAndTheLifetime) {
    for (u32 ms : {5010u, 5020u, 5030u})
        PresentAt(ms);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LAST_SECOND), 3u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LIFETIME), 3u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LAST_FRAME), 1u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_AVG_FRAME), 1u);
    EXPECT_TRUE(s_log.empty());
}

TEST_F(GrPerfTest, EachPeriodReadsItsSpanOfTheRecords) {
    g_grPerfCounters[GR_COUNTER_TRIANGLES] += 3;
    PresentAt(5010);
    g_grPerfCounters[GR_COUNTER_TRIANGLES] += 4;
    PresentAt(5020);
    g_grPerfCounters[GR_COUNTER_TRIANGLES] += 5;  // not yet part of a frame

    const struct {
        u32 period;
        u32 expected;
    } cases[] = {
        {GR_PERIOD_AVG_FRAME, 4},  // 7 over 2 frames rounds to 4
        {GR_PERIOD_IMMEDIATE, 5},
        {GR_PERIOD_LAST_FRAME, 4},
        {GR_PERIOD_LAST_SECOND, 7},
        {GR_PERIOD_LIFETIME, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_TRIANGLES, c.period), c.expected) << "period " << c.period;
}

TEST_F(GrPerfTest, AnAverageBeforeTheFirstFrameGivesZeroWithAnErrorLine) {
    // Before the first frame the last frame counted nothing, and there is no average.
    g_grPerfCounters[GR_COUNTER_MODELS] += 2;
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_MODELS, GR_PERIOD_LAST_FRAME), 0u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_MODELS, GR_PERIOD_IMMEDIATE), 2u);
    EXPECT_TRUE(s_log.empty());

    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_MODELS, GR_PERIOD_AVG_FRAME), 0u);
    ASSERT_EQ(s_log.size(), 1u);
    EXPECT_EQ(s_log[0].severity, LOG_TYPE_ERROR);
}

// Only code names a counter or period (the script module checks both ranges first).
TEST(GrPerfDeathTest, CountersAndPeriodsOutOfRangeAssert) {
    const struct {
        u32 counter;
        u32 period;
        const char* text;
    } cases[] = {
        {GR_COUNTERS, GR_PERIOD_LIFETIME, "report 0: counter < GR_COUNTERS"},
        {0xFFFFFFFF, GR_PERIOD_LIFETIME, "report 0: counter < GR_COUNTERS"},
        {GR_COUNTER_MODELS, GR_PERIODS, "report 0: period < GR_PERIODS"},
    };
    for (const auto& c : cases)
        EXPECT_ASSERT(GrPerfGetCounter(c.counter, c.period), c.text);
}

TEST_F(GrPerfTest, TheFirstRecordIsTheNewestThatIsAtLeastOneSecondOld) {
    // Start-up recorded frame 0 at 5000 ms.
    const struct {
        u32 ms;
        u32 lastSecond;  // frames since the first kept record
    } frames[] = {
        {5100, 1},  // frame 1: nothing is a second old yet
        {5500, 2},
        {6050, 3},  // frame 0 is over a second old but is still the newest such record
        {6200, 3},  // frame 1 is 1100 ms old: frame 0 goes
        {6600, 3},  // frame 2 is 1100 ms old: frame 1 goes
        {7050, 3},  // frame 3 is exactly 1000 ms old: frame 2 goes
        {12000, 1},  // after a pause only the frame before is kept
    };
    for (const auto& f : frames) {
        PresentAt(f.ms);
        EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LAST_SECOND), f.lastSecond) << f.ms;
    }
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LIFETIME), 7u);
}

// Frames presented while the engine's clock stands still (a script drawing in its own
// loop inside one event) keep at most GR_FRAME_HISTORY_MAX records: the second spans
// the newest of them, and the records stop piling up.
TEST_F(GrPerfTest, FramesAtOneInstantKeepABoundedHistory) {
    for (u32 frame = 0; frame < 3 * GR_FRAME_HISTORY_MAX; ++frame) {
        g_grPerfCounters[GR_COUNTER_TRIANGLES] += 2;
        PresentAt(5000);
    }
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LAST_SECOND), GR_FRAME_HISTORY_MAX - 1);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_TRIANGLES, GR_PERIOD_AVG_FRAME), 2u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LIFETIME), 3 * GR_FRAME_HISTORY_MAX);
    // Once the clock moves again, the second is measured by time as before.
    PresentAt(6500);
    PresentAt(6600);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FRAMES, GR_PERIOD_LAST_SECOND), 2u);
}

TEST_F(GrPerfTest, BackEndsAddOnlyToTheirCounters) {
    GrPerfAddCounter(GR_COUNTER_DRAW_CALLS, 3);
    GrPerfAddCounter(GR_COUNTER_VIDMEM_TOTAL, 1u << 20);
    PresentAt(5010);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_DRAW_CALLS, GR_PERIOD_LAST_FRAME), 3u);
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_VIDMEM_TOTAL, GR_PERIOD_LIFETIME), 1u << 20);
}

TEST(GrPerfDeathTest, TheCoreCountersAreNotTheBackEndsToAddTo) {
    EXPECT_ASSERT(GrPerfAddCounter(GR_COUNTER_TRIANGLES, 1),
                  "report 0: \\(counter == GR_COUNTER_DRAW_CALLS\\) \\|\\| .* "
                  "\\|\\| \\(counter == GR_COUNTER_VIDMEM_TOTAL\\)\\|");
}

TEST(GrPerfNamesTest, ScriptNamesAreUniqueAndInRange) {
    for (const GrPerfScriptConstant& a : GR_PERF_SCRIPT_CONSTANTS) {
        std::string name = a.name;
        EXPECT_LT(a.value, name.starts_with("COUNTER_") ? u32(GR_COUNTERS) : u32(GR_PERIODS)) << name;
        for (const GrPerfScriptConstant& b : GR_PERF_SCRIPT_CONSTANTS) {
            if (&a != &b) {
                EXPECT_STRNE(a.name, b.name);
            }
        }
    }
    EXPECT_EQ(std::size(GR_PERF_SCRIPT_CONSTANTS), 19u + 5u);
}

// ---- Warnings ----------------------------------------------------------------------

TEST_F(GrPerfTest, AWarningIsLoggedOncePerFileLineAndTextInTenSeconds) {
    static const char fileA[] = "A.cpp";
    static const char fileB[] = "B.cpp";
    const struct {
        u32 ms;
        const char* file;
        unsigned line;
        const wchar* text;
        int suppressed;
    } calls[] = {
        {5000, fileA, 10, u"slow", 0},
        {5001, fileA, 10, u"slow", 1},
        {5002, fileA, 11, u"slow", 0},   // another line
        {5003, fileB, 10, u"slow", 0},   // another file
        {5004, fileA, 10, u"slower", 0},  // another text
        {8000, fileA, 20, u"late", 0},
        {14999, fileA, 10, u"slow", 1},
        {15000, fileA, 10, u"slow", 0},  // ten seconds on
        // The first warning of line 20 is under ten seconds old even though older ones
        // expired in this same call.
        {17000, fileA, 20, u"late", 1},
    };
    unsigned logged = 0;
    for (const auto& c : calls) {
        s_nowMs = c.ms;
        EXPECT_EQ(GrPerfWarning(c.file, c.line, u"%s", c.text), c.suppressed) << c.ms;
        if (c.suppressed)
            continue;
        ASSERT_EQ(s_log.size(), ++logged) << c.ms;
        EXPECT_EQ(s_log.back().severity, LOG_TYPE_PERF);
        EXPECT_EQ(s_log.back().text, c.text);
    }
}

TEST_F(GrPerfTest, TheWarningTextIsLoggedAsTextCutTo255Characters) {
    std::u16string longText(300, u'x');
    GR_PERF_WARNING(u"%s", longText.c_str());
    GR_PERF_WARNING(u"%u%% of %s", 50u, u"100%d");
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[0].text, std::u16string(255, u'x'));
    EXPECT_EQ(s_log[1].text, u"50% of 100%d");
}

TEST_F(GrPerfTest, NoBlitterNamesBothFormatsAndTheFlags) {
    const struct {
        bool names;
        u32 flags;
        const char16_t* expected;
    } cases[] = {
        {false, 0, u"Blt(): No direct blitter for conversion from 23 to 21"},
        {true, 0, u"Blt(): No direct blitter for conversion from R5G6B5 to A8R8G8B8"},
        {true, GR_PERF_BLIT_BLENDING | GR_PERF_BLIT_PRESERVE_ALPHA | GR_PERF_BLIT_PRESERVE_RGB,
         u"Blt(): No direct blitter for conversion from R5G6B5 to A8R8G8B8 (blending) (preserve rgb) (preserve alpha)"},
        {true, GR_PERF_BLIT_PRESERVE_ALPHA,
         u"Blt(): No direct blitter for conversion from R5G6B5 to A8R8G8B8 (preserve alpha)"},
    };
    for (const auto& c : cases) {
        s_log.clear();
        GrPerfSetFormatNameHook(c.names ? FormatName : nullptr);
        EXPECT_EQ(GrPerfWarnNoBlitter("Tex.cpp", 7, u"Blt()", 21, 23, c.flags), 0);
        ASSERT_EQ(s_log.size(), 1u);
        EXPECT_EQ(s_log[0].text, c.expected);
    }
    // A format the image library does not name appears by number.
    s_log.clear();
    GrPerfWarnNoBlitter("Tex.cpp", 7, u"Blt()", 21, 99, 0);
    ASSERT_EQ(s_log.size(), 1u);
    EXPECT_EQ(s_log[0].text, u"Blt(): No direct blitter for conversion from 99 to A8R8G8B8");
}

// ---- Task timeline -----------------------------------------------------------------

const u32 s_red = 0xFFFF0000;

TEST_F(GrPerfTest, TheTimelineIsOffUntilTheFirstDraw) {
    EXPECT_EQ(GrPerfTaskBegin(u"early", &s_red), 1);
    GrPerfTaskEnd(u"early");
    GrPerfTaskEnd(u"never begun");
    EXPECT_EQ(IGrPerfTaskDrawBegin().count, 0u);
    IGrPerfTaskDrawEnd();
    EXPECT_TRUE(s_log.empty());
}

TEST_F(GrPerfTest, NestedTasksRecordTheirDepthAndTimes) {
    GrPerfSetFlushHook(CountFlush);
    IGrPerfTaskDrawBegin();
    IGrPerfTaskDrawEnd();

    const u32 green = 0xFF00FF00;
    // The end finds the task by its text, not only by the address it began with.
    const std::u16string outerName = u"outer";
    GrPerfTaskBegin(u"outer", &s_red);
    GrPerfTaskBegin(u"inner", &green);
    GrPerfTaskEnd(u"inner");
    GrPerfTaskEnd(outerName.c_str());
    GrPerfTaskBegin(u"after", &green);
    GrPerfTaskEnd(u"after");
    EXPECT_EQ(s_flushes, 3u);

    const GrPerfTimeline& timeline = IGrPerfTaskDrawBegin();
    ASSERT_EQ(timeline.count, 3u);
    const u32 depths[] = {0, 1, 0};
    const std::u16string names[] = {u"outer", u"inner", u"after"};
    for (u32 i = 0; i < 3; ++i) {
        const GrPerfTask& task = timeline.tasks[i];
        EXPECT_EQ(task.depth, depths[i]);
        EXPECT_EQ(task.name, names[i]);
        EXPECT_GE(task.start, timeline.frameStart);
        EXPECT_GE(task.end, task.start);
        EXPECT_LE(task.end, timeline.frameEnd);
    }
    EXPECT_EQ(timeline.tasks[0].colour, s_red);
    EXPECT_EQ(timeline.tasks[1].colour, green);
    EXPECT_GE(timeline.tasks[1].start, timeline.tasks[0].start);
    EXPECT_LE(timeline.tasks[1].end, timeline.tasks[0].end);
    IGrPerfTaskDrawEnd();
    EXPECT_EQ(IGrPerfTaskDrawBegin().count, 0u);
}

TEST_F(GrPerfTest, AFrameKeepsSixtyThreeTasksAndTheSixtyFourthAsserts) {
    IGrPerfTaskDrawBegin();
    IGrPerfTaskDrawEnd();
    for (u32 i = 0; i + 1 < GR_PERF_MAX_TASKS_PER_FRAME; ++i) {
        EXPECT_EQ(GrPerfTaskBegin(u"task", &s_red), 1);
        GrPerfTaskEnd(u"task");
    }
    EXPECT_TRUE(s_log.empty());
    EXPECT_ASSERT(GrPerfTaskBegin(u"task", &s_red), "report 0: s_taskCount < MAX_TASKS_PER_FRAME");

    const GrPerfTimeline& timeline = IGrPerfTaskDrawBegin();
    ASSERT_EQ(timeline.count, GR_PERF_MAX_TASKS_PER_FRAME - 1);
    for (u32 i = 0; i < timeline.count; ++i) {
        EXPECT_EQ(timeline.tasks[i].depth, 0u);
        EXPECT_NE(timeline.tasks[i].end, 0u);
    }
    IGrPerfTaskDrawEnd();
    GrPerfTaskBegin(u"next frame", &s_red);
    EXPECT_EQ(IGrPerfTaskDrawBegin().count, 1u);
}

TEST_F(GrPerfTest, AnEndWithoutAnOpenTaskIsIgnoredWithAPerfLine) {
    IGrPerfTaskDrawBegin();
    IGrPerfTaskDrawEnd();
    GrPerfTaskBegin(u"outer", &s_red);
    GrPerfTaskEnd(u"stray");
    GrPerfTaskBegin(u"inner", &s_red);
    GrPerfTaskEnd(u"inner");
    GrPerfTaskEnd(u"outer");
    GrPerfTaskEnd(u"outer");  // already closed
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[0].severity, LOG_TYPE_PERF);
    EXPECT_EQ(s_log[0].text, u"GrPerfTaskEnd(): No open task \"stray\"");
    EXPECT_EQ(s_log[1].text, u"GrPerfTaskEnd(): No open task \"outer\"");

    const GrPerfTimeline& timeline = IGrPerfTaskDrawBegin();
    ASSERT_EQ(timeline.count, 2u);
    EXPECT_EQ(timeline.tasks[1].depth, 1u);
    // The next frame starts at depth 0 again.
    IGrPerfTaskDrawEnd();
    GrPerfTaskBegin(u"next", &s_red);
    EXPECT_EQ(IGrPerfTaskDrawBegin().tasks[0].depth, 0u);
}

// The pin is checked in a child process, which exits 0 when the mask came out right.
void PinAndCheck(const cpu_set_t& start, int expectedCpu) {
    if (sched_setaffinity(0, sizeof(start), &start) != 0)
        _exit(10);
    IGrPerfTaskDrawBegin();
    cpu_set_t now;
    CPU_ZERO(&now);
    if (sched_getaffinity(0, sizeof(now), &now) != 0)
        _exit(11);
    _exit(CPU_COUNT(&now) == 1 && CPU_ISSET(expectedCpu, &now) ? 0 : 12);
}

TEST_F(GrPerfTest, TheFirstDrawPinsTheProcessToTheSecondAllowedProcessor) {
    const cpu_set_t& allowed = s_startMask;
    int cpus[2] = {-1, -1};
    for (int i = 0, seen = 0; i < CPU_SETSIZE && seen < 2; ++i) {
        if (CPU_ISSET(i, &allowed))
            cpus[seen++] = i;
    }
    if (cpus[1] < 0)
        GTEST_SKIP() << "one processor";
    cpu_set_t both, one;
    CPU_ZERO(&both);
    CPU_SET(cpus[0], &both);
    CPU_SET(cpus[1], &both);
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    EXPECT_EXIT(PinAndCheck(both, cpus[1]), testing::ExitedWithCode(0), "");
    // A process that may use one processor already is left as it is.
    EXPECT_EXIT(PinAndCheck(one, cpus[0]), testing::ExitedWithCode(0), "");
}

}  // namespace
