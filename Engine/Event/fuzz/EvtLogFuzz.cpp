// Reads an event log as playback does: first the record reader alone (every record it
// returns must lie inside the input and carry an id below 38), then the whole playback
// of the log as a file in a context of its own, whose handlers read every payload.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtRec.h"
#include "Platform/Kernel/Clock.h"

namespace {

u32 g_tick;
u32 FuzzTick() { return g_tick; }
u64 FuzzSystemTime() { return 130000000000000000ull; }
u64 FuzzPerf() { return u64(g_tick) * 1000000; }
const Platform::ClockSource EVENT_FUZZ_CLOCK = {FuzzTick, FuzzSystemTime, FuzzPerf};

volatile u32 g_sink;

// Every payload is read whole, so that a record pointing past the log shows.
void OnAny(const EventMsg* msg, const void* payload) {
    u32 sum = msg->id;
    for (u32 i = 0; i < msg->bytes; ++i)
        sum += static_cast<const u8*>(payload)[i];
    g_sink = sum;
}

void OnInit(const EventMsg*, const void*) {
    for (int id = 0; id < EVENTS; ++id)
        if (id != EVENT_TIMER && id != EVENT_INIT)
            EventRegisterHandler(id, OnAny, 0);
}

void CheckRecords(const uint8_t* data, size_t size) {
    const u8* cursor = data;
    const u8* term = data + size;
    u32 buildId;
    EventRecordReadHeader(&cursor, term, &buildId);
    u32 id, bytes;
    int source;
    while (const void* payload = EventRecordRead(&cursor, term, &id, &bytes, &source)) {
        const u8* at = static_cast<const u8*>(payload);
        if (id >= EVENT_RECORD_IDS || at < data || at + bytes > term || cursor != at + bytes)
            abort();
    }
}

// Plays the log back: steps at a moving clock until the context ends; one that waits
// for a signal is given every signal it may wait for, then the system quits.
void Play(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/corvane-eventlog-fuzz-" + std::to_string(getpid()) + ".log";
    static const std::u16string widePath(path.begin(), path.end());
    static bool started = [] {
        // The log and the shutdown-callback list are built before the platform registers
        // its exit routine, so they outlive it (as the player's start-up does).
        LogStartup();
        PropStart();
        EventSetManualRun(true);
        return true;
    }();
    (void)started;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return;
    // A log's header must name this build for its records to be played.
    if (size >= 8) {
        u32 buildId = PlatformGetBuildId();
        fwrite(data, 1, 4, file);
        fwrite(&buildId, 1, 4, file);
        fwrite(data + 8, 1, size - 8, file);
    } else {
        fwrite(data, 1, size, file);
    }
    fclose(file);

    // The moving clock only while a log plays: the process's exit (thread shutdown waits
    // by the tick count) needs the real one.
    g_tick = 1000;
    Platform::ClockSetTestSource(&EVENT_FUZZ_CLOCK);
    EventStartPlaybackInit(OnInit, widePath.c_str(), 0);
    for (int pass = 0; pass < 200; ++pass) {
        g_tick += 16;
        if (EventRunContexts(1) == 0xFFFFFFFFu)
            break;
    }
    EventQuit();
    for (int pass = 0; pass < 200 && EventRunContexts(1) != 0xFFFFFFFFu; ++pass)
        g_tick += 16;
    EventReset();
    Platform::ClockSetTestSource(nullptr);
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000)
        return 0;
    CheckRecords(data, size);
    Play(data, size);
    return 0;
}
