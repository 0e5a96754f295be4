// Event contexts and the run loop. An event context is a unit of strictly sequential
// work: it owns a property context (slot 5 the event context, slot 3 its virtual
// clock), the handler lists, an event queue and timers. Contexts have no threads: the
// idle workers of the general pool run them through the idle callback EventRunContexts,
// which takes the context due first from the run queue and runs one step of it. A step
// measures the real time since the previous one, delivers ADVANCE, the queued events
// and EVENT_STEP, fires the due timers, and queues the context again at its next wake
// time. While a context runs, TimeGetMs and TimeGetTime read its virtual clock, which
// only its EVENT_CREATE sets and only ADVANCE moves.
//
// The main context is bound to the worker that runs it first, pumps that thread's
// window messages and runs continuously; its end makes the whole system quit.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Common/Prop.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Engine/Event/EvtDispatch.h"
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtQueue.h"
#include "Engine/Event/EvtRec.h"
#include "Engine/Event/EvtTimer.h"
#include "Services/PriQ/PriQ.h"

enum EventContextFlags : u32 {
    CONTEXT_CREATE_MAIN = 0x1,
    CONTEXT_CREATE_RECORD_PLAYBACK = 0x2,
    CONTEXT_CREATE_PLAYBACK = 0x4,
    CONTEXT_CREATE_SOURCE_ONLY = 0x8,
    CONTEXT_CREATE_END_WITH_PLAYBACK = 0x10,
    CONTEXT_CREATE_CLOSED = 0x20,
    CONTEXT_TIME_SET = 0x40,
    CONTEXT_DESTROYED = 0x80,
    CONTEXT_EVENT_REPLAYED = 0x100,
    CONTEXT_EVENT_SOURCE = 0x200,
    CONTEXT_PLAYBACK_WAITING = 0x400,
    CONTEXT_PLAYBACK_DONE = 0x800,
    CONTEXT_PLAYBACK_UNPACED = 0x1000,
};

constexpr u32 EVENT_MAX_SLEEP_MS = 600000;
// The main context runs continuously (paced by the millisecond clock) unless it is idle,
// with nothing a step would do (no handler a step reaches, no timer, no window): then it
// steps this often, so that an idle program sleeps.
constexpr u32 EVENT_IDLE_STEP_MS = 100;
constexpr unsigned EVENT_RECORD_PATH_CHARS = 260;

namespace Event {

struct EventContext;

// Run-queue order: earlier wake time first, then lower sequence number; both compared
// as signed differences so that they survive the 32-bit wrap.
class CContextPriority : public TBasePriority<EventContext, CContextPriority> {
public:
    u32 GetWakeTime() const { return m_wakeTime; }
    u32 GetSequence() const { return m_sequence; }
    // Sets the wake time and keeps the sequence number.
    void SetWakeTime(u32 wakeTime) {
        m_wakeTime = wakeTime;
        Resort();
    }
    void Set(u32 wakeTime, u32 sequence) {
        m_wakeTime = wakeTime;
        m_sequence = sequence;
        Resort();
    }
    bool Before(const CContextPriority& other) const {
        i32 d = static_cast<i32>(m_wakeTime - other.m_wakeTime);
        if (d)
            return d < 0;
        // Sequence numbers exactly half the range apart order neither way, so the heap
        // leaves such a pair as it found it.
        return static_cast<i32>(other.m_sequence - m_sequence) > 0;
    }

private:
    u32 m_wakeTime = 0;
    u32 m_sequence = 0;
};

struct EventContext {
    EventContext();
    ~EventContext();
    EventContext(const EventContext&) = delete;
    EventContext& operator=(const EventContext&) = delete;

    TLink<EventContext> link;    // in the parent's list of mirrors
    TList<EventContext> mirrors;
    u32 flags = 0;
    PropContext* property = nullptr;
    EventDispatcher m_handler;
    EventQueue queue;
    EventQueue sourceQueue;  // recorded events to play back
    TimerQueue timers;
    CContextPriority priority;
    u64 checksum = 0;
    u32 maxSleep = EVENT_MAX_SLEEP_MS;
    u32 lastRunTime = 0;
    u32 createTime = 0;
    u32 virtualNow = 0;
    u32 virtualStart = 0;
    u64 runTimeMinute = 0;
    u64 runTimePrevMinute = 0;
    u32 minuteStart = 0;
    CEventStreamRecv* playbackStream = nullptr;  // owned
    CEventStreamSend* sendStream = nullptr;      // owned
    CEventRecorder sendRecorder;
    CCriticalSection lock;      // guards signalBits and awaitedSignal
    CBitArray signalBits;       // signals that arrived (playback)
    u32 awaitedSignal = 0;      // the recorded signal playback waits for; 0: none
    u32 boundWorker = 0;
    CEventRecorder fileRecorder;
    wchar recordPath[EVENT_RECORD_PATH_CHARS] = {};  // empty: the context does not record
};

}  // namespace Event

using EventExitCallback = void (*)();

// ---- Entry points -----------------------------------------------------------------------------
// Starts the system with the main context; then call EventRun.
void EventStart(EventHandler createHandler, u32 createBytes, const void* createData, const wchar* recordPath);
// Blocks until the last context has ended.
void EventRun();
// Asks every context to end; from any thread. Ignored inside a playback context.
void EventQuit();
// Whether EventQuit was called (and EventReset not since); from any thread.
bool EventIsQuitting();
// Allows the system to start again after it quit.
void EventReset();
void EventSetExitCallback(EventExitCallback callback);
void EventSetAdvanceRate(u32 rate);
u32 EventGetAdvanceRate();

// On the current context.
void EventRegisterHandler(int id, EventHandler handler, i32 priority);
void EventUnregisterHandler(int id, EventHandler handler);
// Whether the current context has the handler registered for the id; false outside a context.
bool EventHasHandler(int id, EventHandler handler);
Event::EventContext* EventContextGet();
bool EventContextIsOpen(Event::EventContext* context);
// The share of the previous minute that the context (null: the current one) spent in its steps.
float EventContextGetLoad(Event::EventContext* context);
void EventMouseRelativeBegin(u32 button);
// Ends the current context after its queued events.
void EventContextEnd();
void EventContextWake(Event::EventContext* context);

// From any thread: one EVENT_POST {code, channel, total} followed by the parts. 1 posted
// (or dropped by a playback context for channel 0), 0 refused.
int EventPost(Event::EventContext* context, u32 channel, u32 code, unsigned count, const void* const* data,
              const u32* bytes);
int EventPostData(Event::EventContext* context, u32 channel, u32 code, const void* data, u32 bytes);

// ---- Playback, mirrors and signals ------------------------------------------------------------
// Starts the system with a main context that plays the event log file and ends with it.
void EventStartPlayback(EventHandler createHandler, const wchar* recordFilename);
// A context (not the main one) that plays the file and ends with it; with sourceOnly it
// replays only the source events.
void EventStartPlaybackInit(EventHandler initHandler, const wchar* recordFilename, int sourceOnly);
// A context that plays playbackStream (or runs live without one), with mirrorCount mirror
// contexts that replay each of its steps and check its step checksums. Null while quitting.
Event::EventContext* EventStartWithMirrors(EventHandler initHandler, u32 initParam, u32 createBytes,
                                           const void* createData, const wchar* recordPath, u32 mirrorCount,
                                           CEventStreamRecv* playbackStream, CEventStreamSend* sendStream);
// From any thread: queues the whole event-log records of data for playback; *bytes becomes
// the bytes taken (a record cut at the end stays for the next call). 0 when refused.
int EventPlaybackFeed(Event::EventContext* context, const void* data, u32* bytes);
// From any thread. A live context records the signal where it arrives in its event order;
// a playback context lets a replay that waits for this index go on.
void EventSignal(Event::EventContext* context, u32 index);
// Writes the current context's log file out and closes it, copying its path to buffer;
// 0 (and an empty buffer) when the context does not record.
int EventRecordSave(unsigned chars, wchar* buffer);
int EventContextIsPlayback();
int EventContextIsRecordPlayback();
int EventIsReplayed();
int EventIsSource();
int EventPlaybackIsDone();
// Playback of the current context is no longer held back to real time.
void EventPlaybackSetUnpaced();
// Checks an event-log header at *cursor within bytes and moves the cursor past it.
bool EventStreamCheckHeader(u32 bytes, const u8** cursor, u32* buildId);

// Timers of the current context.
void EventTimerAdd(float seconds, EventHandler handler, u32 param);
void EventTimerRemove(EventHandler handler, u32 param);

// ---- For the rest of the event system --------------------------------------------------------
// The streams are owned by the context from here on.
Event::EventContext* EventContextCreate(u32 flags, EventHandler initHandler, u32 initParam, u32 createBytes,
                                        const void* createData, EventHandler createHandler,
                                        CEventStreamRecv* playbackStream, CEventStreamSend* sendStream,
                                        const wchar* recordPath);
inline Event::EventContext* EventContextCreate(u32 flags, EventHandler initHandler, u32 initParam, u32 createBytes,
                                               const void* createData, EventHandler createHandler,
                                               const wchar* recordPath) {
    return EventContextCreate(flags, initHandler, initParam, createBytes, createData, createHandler, nullptr,
                              nullptr, recordPath);
}
// A new context enters the run queue, due at once; while the system quits it is
// finished instead (false), and must not be used again.
bool EventContextEnqueue(Event::EventContext* context);
// The idle callback: runs every due context once; the milliseconds until it wants to
// run again (0xFFFFFFFF: no context is queued).
u32 EventRunContexts(u32 workerIndex);
// One step; 1 while the context lives, 0 when it ended.
int EventContextRun(u32 now, Event::EventContext* context);
void EventContextDeliver(Event::EventContext* context, u32 id, u32 bytes, const void* data, int replayed,
                         int source);
void EventContextDrain(Event::EventContext* context, int replayed);
// Delivers the playback queue up to and including one recorded EVENT_STEP, then feeds
// the playback stream.
void EventPlaybackDrain(Event::EventContext* context);
// Under the event lock: makes every queued context due at time.
void EventWakeAll(u32 time);
CCriticalSection& EventLock();

// For tests: while set, creating a context does not register EventRunContexts with the
// thread pool, so that only explicit EventRunContexts calls run contexts.
void EventSetManualRun(bool manual);
