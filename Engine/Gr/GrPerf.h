// Performance counters, throttled performance warnings and the frame task timeline.
//
// Counters: 32 unsigned 32-bit running totals, never reset (they wrap). At the end of
// every frame the core records all 32 with the engine time; the records span a little
// over the last second, and a query reads one counter over one of five periods.
//
// Warnings: a slow path calls GrPerfWarning with its file and line; the same file, line
// and text are logged (severity Perf) at most once per 10000 ms.
//
// Timeline: tasks opened and closed around pieces of a frame, timed with the
// processor's time-stamp counter. It is off until the first timeline draw, which pins
// the drawing thread to one processor so that every count comes from one counter.
//
// Render thread only; nothing is locked. Times are engine milliseconds (TimeGetMs).
#pragma once

#include "Core/Basics/Types.h"

enum GrCounter : u32 {
    GR_COUNTER_BATCHES = 0,  // 1 per model-list render
    GR_COUNTER_BONES = 1,
    GR_COUNTER_DRAW_CALLS = 2,  // back end
    GR_COUNTER_FONT_PAGES = 3,
    GR_COUNTER_FRAMES = 4,  // 1 per present
    GR_COUNTER_LIGHTS_MAX = 5,
    GR_COUNTER_MATERIALS = 6,         // back end
    GR_COUNTER_MATERIAL_PASSES = 7,   // back end
    GR_COUNTER_MODELS = 8,
    GR_COUNTER_OCCLUSION_QUERIES = 9,  // back end
    GR_COUNTER_PARTICLES = 10,
    GR_COUNTER_SUBMODELS = 11,
    GR_COUNTER_SPLIT_SET0 = 12,  // render items placed in set 0 when items are split
    GR_COUNTER_SPLIT_SET1 = 14,  // the same for set 1 (13 is unused)
    GR_COUNTER_SUBMODELS_VISIBLE = 15,
    GR_COUNTER_TRIANGLES = 16,
    GR_COUNTER_CATEGORY_TRIANGLES = 17,  // 17 + category: triangles per model category 0-9
    GR_COUNTER_VERTICES = 27,
    GR_COUNTER_VERTICES_HARDWARE_TRANSFORM = 28,  // back end
    GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM = 29,  // back end
    GR_COUNTER_VIDMEM_RESOURCES = 30,             // back end, at present
    GR_COUNTER_VIDMEM_TOTAL = 31,                 // back end, at present
    GR_COUNTERS = 32,
};
constexpr u32 GR_COUNTER_CATEGORIES = 10;

enum GrPeriod : u32 {
    GR_PERIOD_AVG_FRAME = 0,    // average per frame over the recorded second, rounded
    GR_PERIOD_IMMEDIATE = 1,    // counted since the last frame ended
    GR_PERIOD_LAST_FRAME = 2,   // counted during the last recorded frame
    GR_PERIOD_LAST_SECOND = 3,  // counted over a little more than the last second
    GR_PERIOD_LIFETIME = 4,     // the running total as the last frame ended
    GR_PERIODS = 5,
};
// The recorded second holds at most this many frames: a script presenting in a loop of
// its own inside one event sees the engine's clock stand still, and its frames would
// otherwise all stay "within the last second". The periods then span the newest frames.
constexpr u32 GR_FRAME_HISTORY_MAX = 4096;

// The constants of the `gr` script module: every named counter, then the periods.
struct GrPerfScriptConstant {
    const char* name;
    u32 value;
};
inline constexpr GrPerfScriptConstant GR_PERF_SCRIPT_CONSTANTS[] = {
    {"COUNTER_BATCHES", GR_COUNTER_BATCHES},
    {"COUNTER_BONES", GR_COUNTER_BONES},
    {"COUNTER_DRAW_CALLS", GR_COUNTER_DRAW_CALLS},
    {"COUNTER_FONT_PAGES", GR_COUNTER_FONT_PAGES},
    {"COUNTER_FRAMES", GR_COUNTER_FRAMES},
    {"COUNTER_LIGHTS_MAX", GR_COUNTER_LIGHTS_MAX},
    {"COUNTER_MATERIALS", GR_COUNTER_MATERIALS},
    {"COUNTER_MATERIAL_PASSES", GR_COUNTER_MATERIAL_PASSES},
    {"COUNTER_MODELS", GR_COUNTER_MODELS},
    {"COUNTER_OCCLUSION_QUERIES", GR_COUNTER_OCCLUSION_QUERIES},
    {"COUNTER_PARTICLES", GR_COUNTER_PARTICLES},
    {"COUNTER_SUBMODELS", GR_COUNTER_SUBMODELS},
    {"COUNTER_SUBMODELS_VISIBLE", GR_COUNTER_SUBMODELS_VISIBLE},
    {"COUNTER_TRIANGLES", GR_COUNTER_TRIANGLES},
    {"COUNTER_VERTICES", GR_COUNTER_VERTICES},
    {"COUNTER_VERTICES_HARDWARE_TRANSFORM", GR_COUNTER_VERTICES_HARDWARE_TRANSFORM},
    {"COUNTER_VERTICES_SOFTWARE_TRANSFORM", GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM},
    {"COUNTER_VIDMEM_RESOURCES", GR_COUNTER_VIDMEM_RESOURCES},
    {"COUNTER_VIDMEM_TOTAL", GR_COUNTER_VIDMEM_TOTAL},
    {"PERIOD_AVG_FRAME", GR_PERIOD_AVG_FRAME},
    {"PERIOD_IMMEDIATE", GR_PERIOD_IMMEDIATE},
    {"PERIOD_LAST_FRAME", GR_PERIOD_LAST_FRAME},
    {"PERIOD_LAST_SECOND", GR_PERIOD_LAST_SECOND},
    {"PERIOD_LIFETIME", GR_PERIOD_LIFETIME},
};

// ---- Life --------------------------------------------------------------------------
// Records one frame with every counter 0 at the current time and registers
// GrPerfShutdown as an exit action (once). Does nothing when already started.
void GrPerfStartup();
// Frees every frame and warning record, clears the counters and the timeline (which
// goes back to off). A later GrPerfStartup begins anew.
void GrPerfShutdown();

// ---- Counters ----------------------------------------------------------------------
// The running totals. The core adds to them directly; back ends use GrPerfAddCounter.
extern u32 g_grPerfCounters[GR_COUNTERS];

// Adds amount to one of the counters a back end may count (draw calls, materials,
// material passes, occlusion queries, hardware and software vertices, video memory);
// any other counter is an assertion. Entry 21 of the back end's callback table.
void GrPerfAddCounter(u32 counter, u32 amount);
// The counter over the period. A counter or period out of range is an assertion (the
// script module checks both first). The per-frame average before the first frame was
// recorded logs an Error line and gives 0: scripts may ask that early. Before that frame
// the last frame counted nothing (0).
u32 GrPerfGetCounter(u32 counter, u32 period);
// Run by present: counts the frame, drops expired warnings and records the counters.
void IGrPerfEndFrame();

// ---- Warnings ----------------------------------------------------------------------
// Formats into 256 wide characters (a longer text is cut to 255). When the same file
// address, line and text were logged less than 10000 ms ago, answers 1 and logs
// nothing; otherwise logs the text as it stands (severity Perf) and answers 0.
int GrPerfWarning(const char* file, unsigned line, const wchar* format, ...);
#define GR_PERF_WARNING(...) GrPerfWarning(__FILE__, __LINE__, __VA_ARGS__)

// Blit flags named in the no-blitter warning.
constexpr u32 GR_PERF_BLIT_BLENDING = 0x1;
constexpr u32 GR_PERF_BLIT_PRESERVE_ALPHA = 0x2;
constexpr u32 GR_PERF_BLIT_PRESERVE_RGB = 0x4;

// The throttled warning "<text>: No direct blitter for conversion from <source> to
// <destination>" followed by " (blending)", " (preserve rgb)" and " (preserve alpha)"
// for the flags that are set. Formats appear by their image-library names when the
// name hook is set, else by number.
int GrPerfWarnNoBlitter(const char* file, unsigned line, const wchar* text, u32 destFormat, u32 sourceFormat,
                        u32 blitFlags);
// The image library's display name of a pixel format (the text stays valid).
using GrPerfFormatNameHook = const wchar* (*)(u32 format);
// Null removes the hook.
void GrPerfSetFormatNameHook(GrPerfFormatNameHook hook);

// ---- Task timeline -----------------------------------------------------------------
constexpr u32 GR_PERF_MAX_TASKS_PER_FRAME = 64;  // a frame keeps at most 63 tasks

struct GrPerfTask {
    u32 depth;          // open tasks around this one when it began
    const wchar* name;  // the caller's text; must stay valid until the next draw
    u32 colour;         // ARGB, copied from the caller
    u64 start;          // time-stamp counts; end is 0 while the task is open
    u64 end;
};

// What the timeline draw reads: this frame's tasks and the frame's span, from the end
// of the previous draw to the start of this one, in time-stamp counts.
struct GrPerfTimeline {
    const GrPerfTask* tasks;
    u32 count;
    u64 frameStart;
    u64 frameEnd;
};

// Opens a task when the timeline is on; always answers 1. A frame's 64th task is an
// assertion (only engine code opens tasks); the 63 before it are kept.
int GrPerfTaskBegin(const wchar* name, const u32* colour);
// When the timeline is on: flushes the active device (through the flush hook) so that
// its work counts toward the task, then closes the newest open task of that name. An
// end without an open task of that name is ignored with a throttled Perf warning.
void GrPerfTaskEnd(const wchar* name);
// Flushes the active device, if there is one.
using GrPerfFlushHook = void (*)();
// Null removes the hook.
void GrPerfSetFlushHook(GrPerfFlushHook hook);

// The two halves of the timeline draw, around the drawing itself. The first Begin pins
// the calling thread to one processor (when it may use several: the second allowed one) and
// turns the timeline on; a refused pin is logged and the timeline still runs. End
// empties the task table and starts the next frame at depth 0 (a task left open across
// the draw is dropped; its end finds nothing open).
const GrPerfTimeline& IGrPerfTaskDrawBegin();
void IGrPerfTaskDrawEnd();
// The processor's time-stamp count.
u64 GrPerfReadTimeStamp();
