#include "Engine/Gr/GrPerf.h"

#include <sched.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <ctime>
#endif

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"

namespace NPerf {

// The counters as they stood at the end of one frame.
struct GrFrameCounters {
    u32 counter[GR_COUNTERS];
    u32 time;  // engine milliseconds
    TLink<GrFrameCounters> link;
};

constexpr unsigned GR_WARNING_CHARS = 256;

// What makes two warnings the same: the file's address, the line and the text.
struct GrWarningKey {
    const char* file;
    u32 line;
    const wchar* text;

    u32 GetHash() const {
        const struct {
            const char* file;
            u32 line;
            u32 text;
        } raw = {file, line, StrHash(text, 0xFFFFFFFF)};
        return MemHash(&raw, sizeof(raw));
    }
    bool operator==(const GrWarningKey& other) const {
        return file == other.file && line == other.line && !StrCmp(text, other.text, 0xFFFFFFFF);
    }
};

// One remembered warning; its key's text is the formatted one, cut to 255 characters.
struct GrWarning : GrWarningKey {
    THashLink<GrWarning> hashLink;  // in the table of warnings, oldest first
    TLink<GrWarning> spareLink;
    u32 time;  // engine milliseconds
    wchar buffer[GR_WARNING_CHARS];
};

}  // namespace NPerf

u32 g_grPerfCounters[GR_COUNTERS];

namespace {

using NPerf::GrFrameCounters;
using NPerf::GrWarning;

constexpr u32 GR_FRAME_HISTORY_MS = 1000;
constexpr u32 GR_WARNING_MS = 10000;

// Records in use and spare records. Records are reused and freed only by
// GrPerfShutdown. The warning table lists its entries in insertion order, which is
// time order (oldest first), and finds a repeated warning without walking them all.
struct PerfState {
    PerfState() { warnings.Initialize(HASH_LINK_OFFSET(GrWarning, hashLink), 64); }

    TList<GrFrameCounters> frameList{static_cast<int>(offsetof(GrFrameCounters, link))};
    TList<GrFrameCounters> frameSpare{static_cast<int>(offsetof(GrFrameCounters, link))};
    u32 frameCount = 0;  // records in frameList
    THash<GrWarning, NPerf::GrWarningKey> warnings;
    TList<GrWarning> warningSpare{static_cast<int>(offsetof(GrWarning, spareLink))};
    bool started = false;
    bool exitRegistered = false;
    GrPerfFormatNameHook formatName = nullptr;
};

// Never destroyed: a static object would be torn down before the process's exit actions
// run (it is built after they were registered), and GrPerfShutdown, one of them, frees
// the records its lists still hold.
PerfState& State() {
    static PerfState& s_state = *new PerfState;
    return s_state;
}

struct Timeline {
    bool enabled;
    bool pinned;
    u32 depth;
    u32 count;
    GrPerfTask tasks[GR_PERF_MAX_TASKS_PER_FRAME];
    u64 frameStart;  // the end of the previous draw
    GrPerfTimeline view;
    GrPerfFlushHook flush;
};

Timeline s_timeline;

// A record from the spare list, else a new one tagged with the record type's name.
template <class T>
T* TakeRecord(TList<T>& spare, const char* tag) {
    if (T* record = spare.Head()) {
        spare.Unlink(record);
        return record;
    }
    return new (MemAlloc(sizeof(T), false, tag, 0)) T;
}

template <class T>
void FreeRecords(TList<T>& list) {
    while (T* record = list.Head()) {
        list.Unlink(record);
        record->~T();
        MemFree(record);
    }
}

void ExpireWarnings(PerfState& state, u32 now) {
    while (GrWarning* oldest = state.warnings.Head()) {
        if (now - oldest->time < GR_WARNING_MS)
            return;
        state.warnings.Remove(oldest);
        state.warningSpare.Link(oldest);
    }
}

bool IsBackEndCounter(u32 counter) {
    switch (counter) {
    case GR_COUNTER_DRAW_CALLS:
    case GR_COUNTER_MATERIALS:
    case GR_COUNTER_MATERIAL_PASSES:
    case GR_COUNTER_OCCLUSION_QUERIES:
    case GR_COUNTER_VERTICES_HARDWARE_TRANSFORM:
    case GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM:
    case GR_COUNTER_VIDMEM_RESOURCES:
    case GR_COUNTER_VIDMEM_TOTAL:
        return true;
    default:
        return false;
    }
}

// Pins the calling thread (the one that draws the timeline and times the tasks) to the
// second processor it may use, so that every time-stamp count comes from one
// processor's counter. Affinity is per thread here; other threads keep their masks.
// "Second" counts among the processors allowed: under a cpuset the machine's own first
// and second processors need not be ours, and pinning to one that is not fails.
void PinThread() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        LogWrite(LOG_TYPE_ERROR, "GrPerfTaskDraw(): Could not read the processor mask (%s)", strerror(errno));
        return;
    }
    if (CPU_COUNT(&allowed) < 2)
        return;
    int cpu = -1;
    for (int i = 0, seen = 0; i < CPU_SETSIZE && seen < 2; ++i) {
        if (CPU_ISSET(i, &allowed)) {
            cpu = i;
            ++seen;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        LogWrite(LOG_TYPE_ERROR, "GrPerfTaskDraw(): Could not pin the thread to processor %d (%s)", cpu,
                 strerror(errno));
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------

void GrPerfStartup() {
    PerfState& state = State();
    if (state.started)
        return;
    state.started = true;
    if (!state.exitRegistered) {
        state.exitRegistered = true;
        ProcessExitPush(GrPerfShutdown);
    }
    GrFrameCounters* record = TakeRecord(state.frameSpare, "NPerf::GrFrameCounters");
    MemZero(record->counter, sizeof(record->counter));
    record->time = TimeGetMs();
    state.frameList.Link(record);
    state.frameCount = 1;
}

void GrPerfShutdown() {
    PerfState& state = State();
    FreeRecords(state.frameList);
    FreeRecords(state.frameSpare);
    state.frameCount = 0;
    while (GrWarning* warning = state.warnings.Head()) {
        state.warnings.Remove(warning);
        state.warningSpare.Link(warning);
    }
    FreeRecords(state.warningSpare);
    state.started = false;
    MemZero(g_grPerfCounters, sizeof(g_grPerfCounters));
    GrPerfFlushHook flush = s_timeline.flush;
    s_timeline = Timeline{};
    s_timeline.flush = flush;
}

// ---- Counters ------------------------------------------------------------------------

void GrPerfAddCounter(u32 counter, u32 amount) {
    if (!IsBackEndCounter(counter)) {
        ASSERT_TEXT("(counter == GR_COUNTER_DRAW_CALLS) || (counter == GR_COUNTER_MATERIALS) || "
                    "(counter == GR_COUNTER_MATERIAL_PASSES) || (counter == GR_COUNTER_OCCLUSION_QUERIES) || "
                    "(counter == GR_COUNTER_VERTICES_HARDWARE_TRANSFORM) || "
                    "(counter == GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM) || "
                    "(counter == GR_COUNTER_VIDMEM_RESOURCES) || (counter == GR_COUNTER_VIDMEM_TOTAL)");
        return;
    }
    g_grPerfCounters[counter] += amount;
}

u32 GrPerfGetCounter(u32 counter, u32 period) {
    // Only code names these: the script module checks both ranges before it asks.
    if (!ASSERT(counter < GR_COUNTERS) || !ASSERT(period < GR_PERIODS))
        return 0;
    const PerfState& state = State();
    const GrFrameCounters* last = state.frameList.Tail();
    if (!ASSERT(last))
        return 0;
    const GrFrameCounters* first = state.frameList.Head();
    switch (period) {
    case GR_PERIOD_AVG_FRAME: {
        u32 frames = last->counter[GR_COUNTER_FRAMES] - first->counter[GR_COUNTER_FRAMES];
        if (!frames) {  // a script may ask before its first present: a refusal, not an assertion
            LogWrite(LOG_TYPE_ERROR, "GrPerfGetCounter(): No frame recorded yet");
            return 0;
        }
        return (last->counter[counter] - first->counter[counter] + frames / 2) / frames;
    }
    case GR_PERIOD_IMMEDIATE:
        return g_grPerfCounters[counter] - last->counter[counter];
    case GR_PERIOD_LAST_FRAME: {
        const GrFrameCounters* previous = state.frameList.Prev(last);
        return previous ? last->counter[counter] - previous->counter[counter] : 0;
    }
    case GR_PERIOD_LAST_SECOND:
        return last->counter[counter] - first->counter[counter];
    case GR_PERIOD_LIFETIME:
        return last->counter[counter];
    }
    ASSERT_SWITCH(period);
    return 0;
}

void IGrPerfEndFrame() {
    PerfState& state = State();
    const GrFrameCounters* last = state.frameList.Tail();
    if (!ASSERT(last))
        return;
    ++g_grPerfCounters[GR_COUNTER_FRAMES];
    ASSERT(g_grPerfCounters[GR_COUNTER_FRAMES] == last->counter[GR_COUNTER_FRAMES] + 1);
    u32 now = TimeGetMs();
    ExpireWarnings(state, now);

    GrFrameCounters* record = TakeRecord(state.frameSpare, "NPerf::GrFrameCounters");
    MemCopy(record->counter, g_grPerfCounters, sizeof(record->counter));
    record->time = now;
    state.frameList.Link(record);
    ++state.frameCount;

    // Keep as the first record the newest one that is at least a second old (or the
    // oldest, when all are younger), so that first to last spans just over a second;
    // and no more than GR_FRAME_HISTORY_MAX records.
    for (;;) {
        GrFrameCounters* first = state.frameList.Head();
        const GrFrameCounters* next = state.frameList.Next(first);
        if (!ASSERT(next) || (now - next->time < GR_FRAME_HISTORY_MS && state.frameCount <= GR_FRAME_HISTORY_MAX))
            return;
        state.frameSpare.Link(first);
        --state.frameCount;
    }
}

// ---- Warnings ------------------------------------------------------------------------

int GrPerfWarning(const char* file, unsigned line, const wchar* format, ...) {
    wchar text[NPerf::GR_WARNING_CHARS];
    va_list args;
    va_start(args, format);
    StrPrintfV(text, NPerf::GR_WARNING_CHARS, format, args);
    va_end(args);

    PerfState& state = State();
    u32 now = TimeGetMs();
    // Expired warnings go first, then the table is searched in full: a repeat is held back
    // for its whole 10000 ms even when another, older warning expires at the same call.
    ExpireWarnings(state, now);
    NPerf::GrWarningKey key = {file, line, text};
    if (state.warnings.Find(key))
        return 1;
    GrWarning* warning = TakeRecord(state.warningSpare, "NPerf::GrWarning");
    StrCopy(warning->buffer, text, NPerf::GR_WARNING_CHARS);
    warning->file = file;
    warning->line = line;
    warning->text = warning->buffer;
    warning->time = now;
    state.warnings.Insert(warning, key.GetHash());
    LogWrite(LOG_TYPE_PERF, u"%s", text);
    return 0;  // our log gives no result to pass on
}

void GrPerfSetFormatNameHook(GrPerfFormatNameHook hook) { State().formatName = hook; }

int GrPerfWarnNoBlitter(const char* file, unsigned line, const wchar* text, u32 destFormat, u32 sourceFormat,
                        u32 blitFlags) {
    GrPerfFormatNameHook formatName = State().formatName;
    wchar numbers[2][12];
    const wchar* names[2];
    const u32 formats[2] = {sourceFormat, destFormat};
    for (int i = 0; i < 2; ++i) {
        names[i] = formatName ? formatName(formats[i]) : nullptr;
        if (!names[i]) {
            StrPrintf(numbers[i], 12, u"%u", formats[i]);
            names[i] = numbers[i];
        }
    }
    return GrPerfWarning(file, line, u"%s: No direct blitter for conversion from %s to %s%s%s%s", text, names[0],
                         names[1], (blitFlags & GR_PERF_BLIT_BLENDING) ? u" (blending)" : u"",
                         (blitFlags & GR_PERF_BLIT_PRESERVE_RGB) ? u" (preserve rgb)" : u"",
                         (blitFlags & GR_PERF_BLIT_PRESERVE_ALPHA) ? u" (preserve alpha)" : u"");
}

// ---- Task timeline -------------------------------------------------------------------

u64 GrPerfReadTimeStamp() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return u64(now.tv_sec) * 1000000000u + u64(now.tv_nsec);
#endif
}

int GrPerfTaskBegin(const wchar* name, const u32* colour) {
    Timeline& timeline = s_timeline;
    if (!timeline.enabled || !ASSERT(name && colour))
        return 1;
    // Only engine code opens tasks, so a frame with too many is the code's fault.
    if (timeline.count + 1 >= GR_PERF_MAX_TASKS_PER_FRAME) {
        ASSERT_TEXT("s_taskCount < MAX_TASKS_PER_FRAME");
        return 1;
    }
    GrPerfTask& task = timeline.tasks[timeline.count++];
    task.depth = timeline.depth++;
    task.name = name;
    task.colour = *colour;
    task.end = 0;
    task.start = GrPerfReadTimeStamp();
    return 1;
}

void GrPerfTaskEnd(const wchar* name) {
    Timeline& timeline = s_timeline;
    if (!timeline.enabled || !ASSERT(name))
        return;
    if (timeline.flush)
        timeline.flush();
    u64 end = GrPerfReadTimeStamp();
    // Closed tasks are passed over, so that a second end of one name cannot close a
    // finished task again and unbalance the depth; an end with nothing open is reported.
    for (u32 i = timeline.count; i-- > 0;) {
        GrPerfTask& task = timeline.tasks[i];
        if (task.end || (task.name != name && StrCmp(task.name, name, 0xFFFFFFFF)))
            continue;
        task.end = end;
        if (timeline.depth)
            --timeline.depth;
        return;
    }
    GR_PERF_WARNING(u"GrPerfTaskEnd(): No open task \"%s\"", name);
}

void GrPerfSetFlushHook(GrPerfFlushHook hook) { s_timeline.flush = hook; }

const GrPerfTimeline& IGrPerfTaskDrawBegin() {
    Timeline& timeline = s_timeline;
    if (!timeline.pinned) {
        timeline.pinned = true;
        PinThread();
    }
    timeline.enabled = true;
    timeline.view = {timeline.tasks, timeline.count, timeline.frameStart, GrPerfReadTimeStamp()};
    return timeline.view;
}

void IGrPerfTaskDrawEnd() {
    Timeline& timeline = s_timeline;
    timeline.count = 0;
    timeline.depth = 0;
    timeline.frameStart = GrPerfReadTimeStamp();
}
