// The recording back end: a driver entry without a GPU. It checks what it receives the
// way a back end must (GrDdiWalk's framing and grammar, the thread of its first call, a
// context created before use, ids released only after they were reported), answers from
// a scripted adapter list, and writes one text line per command so that core tests can
// compare the commands they caused against a golden file:
//     c1 q2 CLEAR flags=3 color=0xFF000000
// c is the context, q the queue being flushed (q- for a call outside a flush). A draw
// batch is its DRAW_BATCH line followed by a line per sub-command. Data a command points
// to (the callback table, draw-item constants, perf-graph samples) is copied during the
// call; the text shows the copies, addresses only as ptr or null.
//
// Scripted adapter: one adapter, DDI_RECORDER_ADAPTER_CAPS (settable), one mode of
// 640 x 480, 24 bits, 60 Hz. CREATE_CONTEXT copies the callback table and reports
// metrics 10/11 (mode size), 16/17 (PCI ids), 18 (caps without the reference-rasteriser
// bit) and 23 (video memory) for every mode, unmarked. Ids of types 4, 5, 7, 8 and 9
// are reported with GrIdMarkCreated the first time a context's commands name them.
// READ_COLOR_BUFFER hands its copy function the pattern DdiRecorderPixel of the mode's
// size in ARGB 8888.
//
// The control functions have C linkage so that a test can reach the copy inside the
// module "Graphics.so" with dlsym. The recorder belongs to the thread of its first call;
// the control functions run on that thread too.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 DDI_RECORDER_ADAPTER_CAPS = 0x00808300;  // shaders, instancing, cursor
constexpr u32 DDI_RECORDER_VIDEO_MEMORY = 256u << 20;   // bytes
constexpr u32 DDI_RECORDER_PCI_DEVICE = 0x0C0D;
constexpr u32 DDI_RECORDER_PCI_VENDOR = 0x1AF4;
constexpr u32 DDI_RECORDER_WIDTH = 640;
constexpr u32 DDI_RECORDER_HEIGHT = 480;
constexpr u32 DDI_RECORDER_COLOR_BITS = 24;
constexpr u32 DDI_RECORDER_REFRESH_RATE = 60;
// The engine pixel format of the read-back source (ARGB 8888).
constexpr u32 DDI_RECORDER_SOURCE_FORMAT = 2;

// The read-back pattern: opaque, red x, green y, blue x xor y (each mod 256).
constexpr u32 DdiRecorderPixel(u32 x, u32 y) {
    return 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

extern "C" {

// The driver entry (GrDdiEntry).
i32 DdiRecorderEntry(u32 context, u32 bytes, const void* buffer);

// Forgets everything: contexts, marked ids, the owning thread, injected results and
// the adapter caps; dumping is switched off.
void DdiRecorderReset();
// Starts collecting the text dump (empty).
void DdiRecorderStartDump();
// The text collected since DdiRecorderStartDump; valid until the next entry call.
const char* DdiRecorderDump();
// Every later command of the type answers result (after it was recorded).
void DdiRecorderSetResult(u32 type, i32 result);
// The capability word of adapter 0.
void DdiRecorderSetAdapterCaps(u32 caps);
// Where the queue column comes from: the core's IGrDeviceGetFlushingQueue; without it
// every line says q-.
void DdiRecorderSetQueueQuery(i32 (*query)(u32 context));
}
