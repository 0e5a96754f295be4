/*
 * Runs event contexts: each has a queue of events, a table of handlers, a virtual clock, timers
 * and optional recording, playback and mirrors. EventRunContexts, called as an idle callback of
 * the workers, takes the context due first from a shared run queue and gives it to
 * EventContextRun, which moves its clock, drains its queue and makes one step. A delivered event
 * is written to the recorders and the mirrors' queues before its handlers run, so a log replays in
 * the order of the live run. Event and step calls find their context through the thread's property
 * context, which must be set first. The event lock guards the run queue and the context count, and
 * is not held while handlers run in a step.
 */
#include "Engine/Event/EvtApi.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Core/Platform/Linux/Standalone/ThreadPool.h"
#include "Core/Basics/Str.h"
#include "Engine/Event/EvtFile.h"
#include "Engine/Event/EvtOs.h"
#include "Engine/Input/InputWindow.h"
#include "Platform/User/User.h"
#include "Services/TimeEvent/TimeEvent.h"

using namespace Event;

namespace {

using RunQueue = TPriQueue<EventContext, CContextPriority>;

// Read and written with atomic operations, because IsQuitting is also asked without the event
// lock.
volatile u32 s_quit;
// Numbers the passes of EventRunContexts and the created contexts in one series; comparing the two
// tells whether a context may still run in a pass.
volatile u32 s_sequence;
// Changed under the event lock. The first context hooks the clocks and the last one to go unhooks
// them and signals the exit.
u32 s_contextCount;
EventExitCallback s_exitCallback;
u32 s_advanceRate;
u32 s_advancePeriod;
bool s_manualRun;
bool s_idleCallbackAdded;

// Use only under the event lock. The queue is built at first use and is given the offset of the
// priority member, through which it links the contexts.
RunQueue& Queue() {
    static RunQueue s_runQueue(static_cast<int>(offsetof(EventContext, priority)));
    return s_runQueue;
}

bool IsQuitting() { return __atomic_load_n(&s_quit, __ATOMIC_SEQ_CST) != 0; }

// A 32-bit count of milliseconds that wraps after about 49.7 days, so two times are compared by
// the sign of their difference and not with < or >.
u32 RealMs() { return TimeGetTickCount(); }

// Round each step: a breakpoint left in the code is stepped over; any other fault first
// takes a full-screen render window off the screen, so that the fatal report it goes on
// to is not behind it.
int StepGuardFilter(Platform::ExceptionInfo& exception) {
    if (!ErrorExceptionFilter(exception))
        return Platform::EXCEPTION_RESUME;
    ErrorHideTopmostWindow();
    return Platform::EXCEPTION_CONTINUE_SEARCH;
}

// The property slot holds the pointer as an integer. Null when the thread has no property context,
// so callers decide whether that is an error.
EventContext* ContextOf(PropContext* prop) {
    return prop ? reinterpret_cast<EventContext*>(prop->slots[PROP_SLOT_EVENT_CONTEXT]) : nullptr;
}

// The calling thread's running context, asserting that there is one.
EventContext* CurrentContext() {
    EventContext* context = ContextOf(PropContextGet());
    ASSERT(context);
    return context;
}

// A non-empty path is the mark of a context that records to a file; EventContextCreate opens the
// file recorder only together with it.
bool Records(EventContext* context) { return context->recordPath[0] != 0; }

// The file and the send stream have recorders of their own, so a context can feed both, one or
// neither.
void EventContextRecord(EventContext* context, u32 id, u32 bytes, const void* data, int source) {
    if (Records(context))
        EventRecordWrite(&context->fileRecorder, id, bytes, data, source);
    if (context->sendStream)
        EventRecordWrite(&context->sendRecorder, id, bytes, data, source);
}

// Only queues the event. The mirrors handle it when EventContextRun drains them at the end of the
// same run.
void EventContextCopyToMirrors(EventContext* context, u32 id, u32 bytes, const void* data, int source) {
    for (EventContext* mirror = context->mirrors.Head(); mirror; mirror = mirror->link.Next())
        EventQueueWrite(&mirror->queue, id, bytes, data, 0, nullptr, source);
}

// Under the context lock.
bool SignalArrived(EventContext* context, u32 index) {
    // The bit set grows on demand, so an index beyond its words counts as not arrived and is not
    // read: with 2 words the readable indexes are 0 to 63.
    return index < context->signalBits.WordCount() * 32 && context->signalBits.Get(index);
}

// Whether playback stopped at a recorded signal that has not been given yet.
bool AwaitsSignal(EventContext* context) {
    // NextWakeTime calls this with the event lock held, so the order of locks is event lock, then
    // context lock. Code that holds a context lock must release it before it takes the event lock,
    // as EventSignal does.
    CCriticalSectionLock lock(context->lock);
    return context->awaitedSignal && !SignalArrived(context, context->awaitedSignal);
}

// The bits describe the event being dispatched and stay until the next one; EventIsReplayed and
// EventIsSource read them for a handler that asks.
void SetStateBits(EventContext* context, int replayed, int source) {
    context->flags &= ~(CONTEXT_EVENT_REPLAYED | CONTEXT_EVENT_SOURCE);
    if (replayed)
        context->flags |= CONTEXT_EVENT_REPLAYED;
    if (source)
        context->flags |= CONTEXT_EVENT_SOURCE;
}

u32 MsgFlags(int replayed, int source) {
    return (replayed ? u32(EVENT_MSG_REPLAYED) : 0u) | (source ? u32(EVENT_MSG_SOURCE) : 0u);
}

// An event the context makes itself (EVENT_INIT, DESTROY when quitting): recorded,
// copied to the mirrors and dispatched live.
void SendOwn(EventContext* context, u32 id, u32 bytes, const void* data, int source) {
    // Unlike EventContextDeliver this applies no effect of the event apart from the destroyed
    // flag. It must be recorded before it is dispatched, or events its handlers cause could come
    // before it in the log.
    EventOsTrack(id, data);
    if (id == DESTROY)
        context->flags |= CONTEXT_DESTROYED;
    EventContextRecord(context, id, bytes, data, source);
    EventContextCopyToMirrors(context, id, bytes, data, source);
    SetStateBits(context, 0, source);
    EventDispatch(&context->m_handler, MsgFlags(0, source), id, bytes, bytes ? data : nullptr, nullptr);
}

// The recording of a playback context is exhausted. True when the context ends with it
// (DESTROY was sent); otherwise it has a clock and has seen EVENT_PLAYBACK_END, and the
// step goes on live.
bool PlaybackEnded(EventContext* context) {
    if (context->flags & CONTEXT_CREATE_END_WITH_PLAYBACK) {
        SendOwn(context, DESTROY, 0, nullptr, 0);
        return true;
    }
    // The log ended without a creation, so one is made here with the present time and no creation
    // data; without it the context would have no clock to step on.
    if (!(context->flags & CONTEXT_TIME_SET)) {
        EventCreateHeader header{TimeGetSystemTime(), context->lastRunTime, 0};
        EventContextDeliver(context, EVENT_CREATE, sizeof(header), &header, 0, 0);
    }
    // The flag is set by the delivery itself, so later runs of a context that has gone live pass
    // through here without a second EVENT_PLAYBACK_END.
    if (!(context->flags & CONTEXT_PLAYBACK_DONE))
        EventContextDeliver(context, EVENT_PLAYBACK_END, 0, nullptr, 0, 0);
    return false;
}

// A log is outside data: a record the context cannot take at this point (time moving
// before the creation set the clock, a second or malformed creation) is damage.
bool PlaybackRecordFits(const EventContext* context, u32 id, u32 bytes, const void* data) {
    bool timeSet = context->flags & CONTEXT_TIME_SET;
    if (id == ADVANCE)
        return timeSet;
    if (id != EVENT_CREATE)
        return true;
    EventCreateHeader header;
    if (timeSet || bytes < sizeof(header))
        return false;
    memcpy(&header, data, sizeof(header));
    // A system time of 0 is taken as a malformed creation.
    return header.systemTime != 0;
}

// Delivers one recorded message: 1 delivered or skipped, 0 not yet (it stays first).
int PlaybackDeliver(EventContext* context, u32 id, u32 bytes, const void* data, int source) {
    if (!PlaybackRecordFits(context, id, bytes, data)) {
        LogWrite(LOG_TYPE_ERROR, "Playback record %u skipped: the log is damaged", id);
        return 1;
    }
    switch (id) {
    case ADVANCE: {
        // The record may be tried several times, so the waiting flag of the last try is cleared
        // before the decision is made again.
        context->flags &= ~CONTEXT_PLAYBACK_WAITING;
        if (!(context->flags & CONTEXT_PLAYBACK_UNPACED)) {
            u32 ms = 0;
            memcpy(&ms, data, sizeof(ms));
            // Compares the recorded time this record leads to with the real time since creation.
            // With 1000 ms played, a record of 50 ms and 1020 ms of real time, 1050 > 1020: the
            // context sleeps 30 ms and the record stays first in the queue.
            u32 recorded = (context->virtualNow - context->virtualStart) + ms;
            u32 real = context->lastRunTime - context->createTime;
            if (recorded > real) {
                context->flags |= CONTEXT_PLAYBACK_WAITING;
                context->maxSleep = recorded - real;
                return 0;
            }
        }
        break;
    }
    case EVENT_STEP:
        // Live input and posts reach a playback context just before each recorded step.
        EventContextDrain(context, 0);
        // A live DESTROY came with the drain: the recorded step must not run any more, and
        // EventContextRun ends the context.
        if (context->flags & CONTEXT_DESTROYED)
            return 0;
        break;
    // A context makes these events itself, so the recorded ones are dropped. A recorded DESTROY
    // therefore does not end playback; PlaybackEnded decides that once the log has run out.
    case DESTROY:
    case EVENT_INIT:
    case EVENT_PLAYBACK_END:
        return 1;
    case EVENT_SIGNAL: {
        u32 index;
        memcpy(&index, data, sizeof(index));
        // Setting awaitedSignal and testing the bit under one lock leaves no gap: EventSignal
        // either has set the bit already or will see the index and wake the context. The lock ends
        // with this block, before the handlers run.
        CCriticalSectionLock lock(context->lock);
        context->awaitedSignal = index;
        // Index 0 is not waited for. For another index the record stays first until its bit is
        // set.
        if (index && !SignalArrived(context, index))
            return 0;
        context->awaitedSignal = 0;
        break;
    }
    default:
        break;
    }
    EventContextDeliver(context, id, bytes, data, 1, source);
    return 1;
}

// Under the event lock: when the context that just ran wants its next step.
u32 NextWakeTime(EventContext* context) {
    // The main context is always due again at once, and when quitting so is every other, to send
    // its DESTROY without delay.
    if ((context->flags & CONTEXT_CREATE_MAIN) || IsQuitting())
        return context->lastRunTime;
    // This test and the next must precede the one of sourceQueue: the record that playback stopped
    // at is still in that queue, so the context would otherwise be due at once and spin until it
    // could go on.
    if (context->flags & CONTEXT_PLAYBACK_WAITING)
        return context->lastRunTime + context->maxSleep;
    if (AwaitsSignal(context))
        return context->lastRunTime + EVENT_MAX_SLEEP_MS;
    // EventPlaybackDrain stops after one step, so what is left needs another run.
    if (!EventQueueIsEmpty(&context->sourceQueue))
        return context->lastRunTime;
    // A recording that has just run out: its end (or the switch to live) comes at once
    // rather than after the longest sleep.
    if ((context->flags & CONTEXT_CREATE_PLAYBACK) && !context->playbackStream &&
        !(context->flags & CONTEXT_PLAYBACK_DONE))
        return context->lastRunTime;
    // The stream wakes the context when it feeds it.
    if (context->playbackStream)
        return context->lastRunTime + EVENT_MAX_SLEEP_MS;
    if (!EventQueueIsEmpty(&context->queue))
        return context->lastRunTime;
    // The wait is measured on the virtual clock and added to the real one: due 5030 at virtual
    // 5000 with lastRunTime 9000 gives a wake at 9030, if maxSleep is more than 30.
    u32 due;
    if (EventTimerNextDue(&context->timers, &due)) {
        // An overdue timer makes the context due at once rather than wrapping far ahead.
        i32 d = static_cast<i32>(due - context->virtualNow);
        if (d < static_cast<i32>(context->maxSleep))
            return context->lastRunTime + static_cast<u32>(d > 0 ? d : 0);
    }
    return context->lastRunTime + context->maxSleep;
}

// Ends a context: its property context is destroyed, which destroys the event context.
void Finish(EventContext* context) {
    // Destroying a mirror unlinks it from this list, which is what ends the loop. The mirrors go
    // first, since they are run only from their source's run.
    while (EventContext* mirror = context->mirrors.Head())
        PropContextDestroy(mirror->property);
    // The main context's recording is written out before the property context and its recorder are
    // destroyed.
    if ((context->flags & CONTEXT_CREATE_MAIN) && Records(context))
        EventRecordFlush(&context->fileRecorder, true);
    PropContextDestroy(context->property);
}

unsigned_ptr EventContextPropCreate() {
    {
        CCriticalSectionLock lock(EventLock());
        // The first context installs what all contexts share. The idle callback is what makes the
        // workers run contexts, so with manual running the caller must call EventRunContexts
        // itself.
        if (s_contextCount++ == 0) {
            TimeEventHookClocks();
            if (!s_manualRun) {
                ThreadAddIdleCallback(EventRunContexts);
                s_idleCallbackAdded = true;
            }
        }
    }
    void* block = MemAlloc(sizeof(EventContext), true, "Engine\\Event\\EvtApi", __LINE__);
    return reinterpret_cast<unsigned_ptr>(new (block) EventContext);
}

void EventContextPropDestroy(unsigned_ptr value) {
    auto* context = reinterpret_cast<EventContext*>(value);
    if (context->flags & CONTEXT_CREATE_MAIN) {
        // Cleared before the call so that it runs once, even if the callback leads back here. It
        // runs outside the event lock.
        if (EventExitCallback callback = s_exitCallback) {
            s_exitCallback = nullptr;
            callback();
        }
        CCriticalSectionLock lock(EventLock());
        if (!IsQuitting()) {
            // The end of the main context ends the others: woken, they find the quit flag and send
            // themselves DESTROY.
            __atomic_store_n(&s_quit, 1u, __ATOMIC_SEQ_CST);
            EventWakeAll(context->lastRunTime);
        }
    }
    delete context->playbackStream;
    context->playbackStream = nullptr;
    delete context->sendStream;
    context->sendStream = nullptr;
    {
        CCriticalSectionLock lock(EventLock());
        // A context that ends in its own step was already taken out of the run queue by
        // EventRunContexts; one destroyed in another way may still be linked.
        if (context->priority.IsLinked())
            Queue().Remove(context->priority.GetIndex());
    }
    // Takes a mirror out of its source's list, which Finish relies on.
    context->link.Unlink();
    context->~EventContext();
    MemFree(context);

    {
        CCriticalSectionLock lock(EventLock());
        // The return leaves the whole function: only the last context goes on to unhook the clocks
        // and signal the exit.
        if (!ASSERT(s_contextCount) || --s_contextCount != 0)
            return;
        if (s_idleCallbackAdded) {
            ThreadRemoveIdleCallback(EventRunContexts);
            s_idleCallbackAdded = false;
        }
        TimeEventUnhookClocks();
    }
    // Log files are complete before the process may end.
    EventRecordWaitClosed();
    PlatformSignalExit();
}

// The initialiser runs before main and puts the two functions in the slot, so that creating a
// property context also creates its event context and destroying it ends it.
const bool s_slotRegistered = [] {
    PropSetCreateFunc(PROP_SLOT_EVENT_CONTEXT, EventContextPropCreate);
    PropSetDestroyFunc(PROP_SLOT_EVENT_CONTEXT, EventContextPropDestroy);
    return true;
}();

}  // namespace

namespace Event {

// The list links contexts through their own link member, so a context can be a mirror of one
// source at a time.
EventContext::EventContext()
    : mirrors(static_cast<int>(offsetof(EventContext, link))) {}

EventContext::~EventContext() = default;

}  // namespace Event

CCriticalSection& EventLock() {
    static CCriticalSection s_lock;
    return s_lock;
}

// Read when the first context is created, so it must be set before that; a later change has no
// effect while contexts exist.
void EventSetManualRun(bool manual) { s_manualRun = manual; }

EventContext* EventContextCreate(u32 flags, EventHandler initHandler, u32 initParam, u32 createBytes,
                                 const void* createData, EventHandler createHandler, CEventStreamRecv* playbackStream,
                                 CEventStreamSend* sendStream, const wchar* recordPath) {
    // Creates the property context, and with it the event context, then makes it current so that
    // the init handler can register its own handlers and timers. The caller's context is put back
    // before returning. The new context does not run until EventContextEnqueue.
    PropContext* property = PropContextCreate((flags & CONTEXT_CREATE_MAIN) ? PROP_CONTEXT_DEFAULT : 0);
    if (!ASSERT(property))
        return nullptr;
    PropContext* previous = PropContextGet();
    PropContextSet(property);
    EventContext* context = ContextOf(property);
    if (!ASSERT(context)) {
        PropContextSet(previous);
        return nullptr;
    }
    u32 now = RealMs();
    context->maxSleep = EVENT_MAX_SLEEP_MS;
    context->flags = flags;
    context->property = property;
    context->lastRunTime = context->createTime = context->minuteStart = now;
    EventQueueSetDefaultSource(&context->queue, !(flags & CONTEXT_CREATE_PLAYBACK));
    // The number is higher than that of a pass already under way, so a context created in pass 10
    // gets at least 11 and waits for a later pass.
    context->priority.Set(now, AtomicIncrement(&s_sequence));
    if (recordPath && recordPath[0]) {
        StrCopy(context->recordPath, recordPath, arrsize(context->recordPath));
        EventRecordOpen(&context->fileRecorder, context->recordPath);
        EventRecordSetMaxPending(&context->fileRecorder, EVENT_RECORD_FILE_MAX_PENDING);
    }
    // The context now owns the stream; it is deleted when the feed ends or with the context. The
    // send stream below is likewise deleted with the context.
    if (playbackStream) {
        context->playbackStream = playbackStream;
        playbackStream->Open(context);
    }
    if (sendStream) {
        context->sendStream = sendStream;
        sendStream->Open(context);
    }
    // EVENT_INIT is handled here and now, before the context is in the run queue; EVENT_CREATE is
    // only queued and comes with the first run.
    if (initHandler) {
        EventDispatcherAdd(&context->m_handler, EVENT_INIT, initHandler, 0);
        SendOwn(context, EVENT_INIT, sizeof(initParam), &initParam, 1);
    }
    if (createHandler)
        EventDispatcherAdd(&context->m_handler, EVENT_CREATE, createHandler, 0);
    // A playback context takes its creation from the log or from its source, or from PlaybackEnded
    // when the log had none.
    if (!(flags & CONTEXT_CREATE_PLAYBACK)) {
        EventCreateHeader header{TimeGetSystemTime(), now, createBytes};
        // Refused only when the creation data does not fit one event.
        int posted = EventQueuePost2(&context->queue, EVENT_CREATE, sizeof(header), &header, createBytes, createData);
        ASSERT(posted);
    }
    PropContextSet(previous);
    return context;
}

// Call with the event lock held. A context that is running is not in the queue and is not reached,
// but when quitting NextWakeTime makes it due at once.
void EventWakeAll(u32 time) {
    // Each change moves one context to its final place; repeat until none is left over.
    RunQueue& queue = Queue();
    for (bool changed = true; changed;) {
        changed = false;
        for (unsigned i = 0; i < queue.Count(); ++i) {
            EventContext* context = queue[i];
            if (context->priority.GetWakeTime() != time) {
                context->priority.SetWakeTime(time);
                changed = true;
            }
        }
    }
}

namespace {

// An idle main context has nothing a step would do: no handler for the ids a step
// delivers, no timer, nothing queued, no window to pump and no recording or mirror. An
// event posted to it is seen at the next step; a handler, a timer or a window can only
// come from a handler, which runs in a step. On the main context's worker, which alone changes its handlers, timers and streams.
// The cheap tests come first: a ticking context fails the first of them.
bool MainIsIdle(EventContext* context) {
    // These three ids are left out because an ordinary step does not deliver them, so their
    // handlers give it nothing to do.
    for (int id = 0; id < EVENTS; ++id)
        if (id != EVENT_CREATE && id != EVENT_INIT && id != DESTROY && context->m_handler.m_handler[id].Head())
            return false;
    u32 due;
    if (IsQuitting() || Records(context) || context->mirrors.Head() || context->sendStream ||
        context->playbackStream || EventTimerNextDue(&context->timers, &due) || !EventQueueIsEmpty(&context->queue))
        return false;
    return !Platform::FindWindow(nullptr, nullptr);
}

// Under the event lock, with the main context first in the run queue: the context due
// first after it, which heads one of its two subtrees; null when there is none.
EventContext* EarliestAfterFirst() {
    RunQueue& queue = Queue();
    EventContext* left = queue.Count() > 1 ? queue[1] : nullptr;
    EventContext* right = queue.Count() > 2 ? queue[2] : nullptr;
    if (!left || !right)
        return left;
    return left->priority.Before(right->priority) ? left : right;
}

}  // namespace

// One pass of a worker. It returns the milliseconds it may sleep, or 0xFFFFFFFF when no context is
// left for it. Several workers can be in here at once, each running a different context.
u32 EventRunContexts(u32 workerIndex) {
    u32 threadId = workerIndex;
    if (!ASSERT(threadId))
        return 0xFFFFFFFF;
    u32 now = RealMs();
    u32 seq = AtomicIncrement(&s_sequence);
    u32 result;
    EventContext* mainContext = nullptr;  // this worker's, when it is due again at once
    CCriticalSection& lock = EventLock();
    lock.Enter();
    for (;;) {
        EventContext* context = Queue().First();
        if (!context) {
            result = 0xFFFFFFFF;
            break;
        }
        bool isMain = (context->flags & CONTEXT_CREATE_MAIN) != 0;
        if (isMain) {
            if (context->boundWorker && context->boundWorker != workerIndex) {
                // The main context is its worker's, and is always due: the other workers
                // look after the contexts behind it and sleep until the next of them is
                // due, instead of polling the clock.
                context = EarliestAfterFirst();
                if (!context) {
                    result = 0xFFFFFFFF;
                    break;
                }
                isMain = false;
            } else {
                // The first worker to meet the main context keeps it, so its handlers and windows
                // stay on one thread.
                context->boundWorker = workerIndex;
            }
        }
        i32 wait = static_cast<i32>(context->priority.GetWakeTime() - now);
        // A context goes back into the queue with this pass's number, so the difference is 0 and
        // it is not run twice in a pass. Without the test a context that is always due would keep
        // the worker in this loop for ever.
        if (static_cast<i32>(seq - context->priority.GetSequence()) <= 0 || wait > 0) {
            result = isMain || wait < 0 ? 0 : static_cast<u32>(wait);
            // A context behind the main one made due since the other workers went to
            // sleep (an event posted to it, a wake) is handed to one of them.
            if (isMain) {
                mainContext = context;
                EventContext* next = EarliestAfterFirst();
                if (next && static_cast<i32>(next->priority.GetWakeTime() - now) <= 0 &&
                    static_cast<i32>(seq - next->priority.GetSequence()) > 0)
                    ThreadPoolWake();
            }
            break;
        }
        // Out of the queue, the context cannot be picked by another worker while its handlers run
        // without the lock.
        Queue().Remove(context->priority.GetIndex());
        lock.Leave();
        int alive;
        {
            Platform::CExceptionGuard guard(StepGuardFilter);
            alive = EventContextRun(now, context);
        }
        lock.Enter();
        if (alive) {
            // A post writes its record before it takes this lock. So for a live context either
            // NextWakeTime finds the queue filled, or the post finds the context back in the run
            // queue and makes it due.
            context->priority.Set(NextWakeTime(context), seq);
            Queue().Add(context);
        }
    }
    lock.Leave();
    // EventContextRun leaves its context current, and that context may have been destroyed in the
    // run.
    PropContextSet(nullptr);
    // Done after the lock is released, as the test looks at handlers and windows. An idle main
    // context sleeps a little instead of asking to run again at once.
    if (mainContext && !result && MainIsIdle(mainContext))
        result = EVENT_IDLE_STEP_MS;
    return result;
}

int EventContextRun(u32 now, EventContext* context) {
    // The load is kept in windows of just over a minute; the finished one is what
    // EventContextGetLoad reports.
    if (now - context->minuteStart > 60000) {
        context->runTimePrevMinute = context->runTimeMinute;
        context->runTimeMinute = 0;
        context->minuteStart = now;
    }
    u64 perfStart = TimeGetPerfCounter();
    i32 delta = static_cast<i32>(now - context->lastRunTime);
    // Time that seems to run backwards counts as 0, and a longer stall than the cap as the cap, so
    // one step is not given a huge jump of the clock.
    u32 elapsed = delta < 0 ? 0 : delta > static_cast<i32>(EVENT_MAX_SLEEP_MS) ? EVENT_MAX_SLEEP_MS : delta;
    context->lastRunTime = now;
    PropContextSet(context->property);
    if (context->flags & CONTEXT_CREATE_MAIN)
        EventOsPump(&context->queue);

    int source = !(context->flags & CONTEXT_CREATE_PLAYBACK);
    // The order of the branches matters: quitting beats everything, and recorded events are used
    // up before PlaybackEnded is asked. When PlaybackEnded returns false the clock is set, so the
    // same run goes on to a live step.
    if (IsQuitting()) {
        SendOwn(context, DESTROY, 0, nullptr, source);
    } else if (context->playbackStream || !EventQueueIsEmpty(&context->sourceQueue)) {
        EventPlaybackDrain(context);
    } else if ((context->flags & CONTEXT_CREATE_PLAYBACK) && PlaybackEnded(context)) {
        // Ended with its recording: DESTROY was sent.
    } else if (context->flags & CONTEXT_TIME_SET) {
        // Gives the log the order playback depends on: ADVANCE, the queued events, EVENT_STEP,
        // EVENT_CHECKSUM. The timers fire after the drain, so a timer added by a drained event is
        // already in place.
        EventContextDeliver(context, ADVANCE, sizeof(elapsed), &elapsed, 0, source);
        EventContextDrain(context, 0);
        if (!(context->flags & CONTEXT_DESTROYED)) {
            EventOsTrack(EVENT_STEP, &elapsed);
            EventTimerFire(&context->timers, context->virtualNow);
            // Cleared before the step because the handlers build it up. The final value is written
            // after the step so that a replay can compare its own with it.
            context->checksum = 0;
            context->maxSleep = EVENT_MAX_SLEEP_MS;
            EventContextRecord(context, EVENT_STEP, sizeof(elapsed), &elapsed, source);
            EventContextCopyToMirrors(context, EVENT_STEP, sizeof(elapsed), &elapsed, source);
            SetStateBits(context, 0, source);
            EventDispatch(&context->m_handler, MsgFlags(0, source), EVENT_STEP, sizeof(elapsed), &elapsed,
                          &context->checksum);
            EventOsTrack(EVENT_CHECKSUM, &context->checksum);
            EventContextRecord(context, EVENT_CHECKSUM, sizeof(context->checksum), &context->checksum, source);
            EventContextCopyToMirrors(context, EVENT_CHECKSUM, sizeof(context->checksum), &context->checksum,
                                      source);
        }
    } else {
        // The first drained event of a live context is its EVENT_CREATE, which sets the clock.
        EventContextDrain(context, 0);
    }

    // Comes before the end of the context, so the receiver also gets a DESTROY sent in this run.
    if (context->sendStream)
        EventRecordFlushToStream(&context->sendRecorder, context->sendStream);
    if (context->mirrors.Head()) {
        for (EventContext* mirror = context->mirrors.Head(); mirror; mirror = mirror->link.Next()) {
            // The mirror's handlers find their context through the thread's property context, so
            // it is switched for each mirror and put back afterwards.
            PropContextSet(mirror->property);
            EventContextDrain(mirror, 1);
        }
        PropContextSet(context->property);
    }

    if (context->flags & CONTEXT_DESTROYED) {
        // Nothing may touch the context after this; the 0 tells EventRunContexts not to queue it
        // again.
        Finish(context);
        return 0;
    }
    context->runTimeMinute += TimeGetPerfCounter() - perfStart;
    return 1;
}

// Applies the event's effect on the context, then records it, copies it to the mirrors and calls
// the handlers. Handlers therefore see the new clock and flags.
void EventContextDeliver(EventContext* context, u32 id, u32 bytes, const void* data, int replayed, int source) {
    EventOsTrack(id, data);
    void* extra = nullptr;
    switch (id) {
    case ADVANCE: {
        u32 ms = 0;
        if (bytes >= sizeof(ms))
            memcpy(&ms, data, sizeof(ms));
        u32 period = s_advancePeriod;
        // Paces the main context: at a rate of 60 the period is 16 ms, so after 10 ms it waits for
        // up to 6 more and moves the clock by 16.
        if ((context->flags & CONTEXT_CREATE_MAIN) && period && ms < period) {
            ThreadWaitForMessage(static_cast<int>(period - ms));
            ms = period;
        }
        context->virtualNow = TimeEventAdvance(ms);
        break;
    }
    case EVENT_STEP:
        EventTimerFire(&context->timers, context->virtualNow);
        context->checksum = 0;
        context->maxSleep = EVENT_MAX_SLEEP_MS;
        extra = &context->checksum;
        break;
    case EVENT_CREATE: {
        EventCreateHeader header;
        if (!ASSERT(bytes >= sizeof(header)))
            return;
        memcpy(&header, data, sizeof(header));
        TimeEventSetTime(header.systemTime, header.milliseconds);
        context->flags |= CONTEXT_TIME_SET;
        context->virtualNow = context->virtualStart = header.milliseconds;
        break;
    }
    case DESTROY:
        context->flags |= CONTEXT_DESTROYED;
        break;
    case EVENT_PLAYBACK_END:
        context->flags |= CONTEXT_PLAYBACK_DONE;
        break;
    case EVENT_CHECKSUM: {
        // The recorded checksum of the step this context has just replayed.
        EventChecksumMismatchPayload mismatch{0, context->checksum};
        if (bytes >= sizeof(mismatch.recorded))
            memcpy(&mismatch.recorded, data, sizeof(mismatch.recorded));
        if (mismatch.recorded != mismatch.computed) {
            // The mismatch is a local notice: it is not recorded or copied to mirrors, and is
            // marked neither replayed nor source.
            SetStateBits(context, 0, 0);
            EventDispatch(&context->m_handler, 0, EVENT_CHECKSUM_MISMATCH, sizeof(mismatch), &mismatch, nullptr);
        }
        break;
    }
    default:
        break;
    }
    EventContextRecord(context, id, bytes, data, source);
    EventContextCopyToMirrors(context, id, bytes, data, source);
    // An id outside the table, which a log can contain, is still recorded and copied but has no
    // handlers to call.
    if (id < EVENTS) {
        SetStateBits(context, replayed, source);
        EventDispatch(&context->m_handler, MsgFlags(replayed, source), id, bytes, bytes ? data : nullptr, extra);
    }
}

// Delivers in the order of posting. A DESTROY does not stop the loop: events queued behind it are
// still delivered, and the context ends later in EventContextRun.
void EventContextDrain(EventContext* context, int replayed) {
    EventQueueReader reader;
    EventQueueBeginRead(&reader, &context->queue);
    u32 id, bytes;
    int source;
    while (const void* data = EventQueueNext(&reader, &id, &bytes, &source))
        EventContextDeliver(context, id, bytes, data, replayed, source);
    EventQueueEndRead(&reader);
}

void EventStart(EventHandler createHandler, u32 createBytes, const void* createData, const wchar* recordPath) {
    if (!ASSERT(!PropContextGet()) || !ASSERT(createHandler))
        return;
    EventContext* context =
        EventContextCreate(CONTEXT_CREATE_MAIN, nullptr, 0, createBytes, createData, createHandler, recordPath);
    if (ASSERT(context))
        EventContextEnqueue(context);
}

bool EventContextEnqueue(EventContext* context) {
    {
        CCriticalSectionLock lock(EventLock());
        if (!IsQuitting()) {
            Queue().Add(context);
            return true;
        }
    }
    // Too late to start: the context is destroyed here, outside the lock because its destruction
    // takes it. After a false return the caller's pointer is no longer valid.
    Finish(context);
    return false;
}

void EventRun() {
    if (!ASSERT(!PropContextGet()))
        return;
    PlatformWaitForExit();
}

void EventQuit() {
    if (PropContext* property = PropContextGet()) {
        EventContext* context = ContextOf(property);
        // A quit asked for by a handler of a playback context is ignored, so replaying a log does
        // not end the process that way.
        if (!ASSERT(context) || (context->flags & CONTEXT_CREATE_PLAYBACK))
            return;
    }
    CCriticalSectionLock lock(EventLock());
    __atomic_store_n(&s_quit, 1u, __ATOMIC_SEQ_CST);
    // With contexts alive the last one to be destroyed signals the exit; with none nobody else
    // would.
    if (s_contextCount)
        EventWakeAll(RealMs());
    else
        PlatformSignalExit();
}

bool EventIsQuitting() { return IsQuitting(); }

void EventReset() {
    if (!ASSERT(PropIsDefault()))
        return;
    CCriticalSectionLock lock(EventLock());
    // Lets contexts be enqueued again after a quit.
    __atomic_store_n(&s_quit, 0u, __ATOMIC_SEQ_CST);
}

void EventSetExitCallback(EventExitCallback callback) { s_exitCallback = callback; }

void EventSetAdvanceRate(u32 rate) {
    s_advanceRate = rate;
    // A rate of 0 gives a period of 0, which turns the pacing off.
    s_advancePeriod = rate ? 1000 / rate : 0;
}

u32 EventGetAdvanceRate() { return s_advanceRate; }

void EventRegisterHandler(int id, EventHandler handler, i32 priority) {
    // Works on the calling thread's context, so call it from a handler. EVENT_TIMER is refused
    // because timers bring their handler through EventTimerAdd.
    EventContext* context = CurrentContext();
    if (!context || !ASSERT(id < EVENTS) || !ASSERT(id != EVENT_TIMER) || !ASSERT(handler))
        return;
    EventDispatcherAdd(&context->m_handler, static_cast<u32>(id), handler, priority);
}

void EventUnregisterHandler(int id, EventHandler handler) {
    EventContext* context = CurrentContext();
    if (!context || !ASSERT(id < EVENTS) || !ASSERT(id != EVENT_TIMER) || !ASSERT(handler))
        return;
    EventDispatcherRemove(&context->m_handler, static_cast<u32>(id), handler);
}

bool EventHasHandler(int id, EventHandler handler) {
    EventContext* context = ContextOf(PropContextGet());
    return context && ASSERT(id >= 0 && id < EVENTS) &&
           EventDispatcherHas(&context->m_handler, static_cast<u32>(id), handler);
}

EventContext* EventContextGet() {
    if (!ASSERT(PropContextGet()))
        return nullptr;
    return ContextOf(PropContextGet());
}

bool EventContextIsOpen(EventContext* context) {
    if (!ASSERT(context))
        return false;
    return !(context->flags & CONTEXT_CREATE_CLOSED);
}

float EventContextGetLoad(EventContext* context) {
    if (!context)
        context = ContextOf(PropContextGet());
    if (!ASSERT(context))
        return 0.0f;
    // The share of a minute spent in runs: 15000 ms gives 0.25. It is 0 until the first window is
    // complete.
    return static_cast<float>(TimePerfCounterToMs(context->runTimePrevMinute)) / 60000.0f;
}

void EventMouseRelativeBegin(u32 button) {
    EventContext* context = CurrentContext();
    if (context && !(context->flags & CONTEXT_CREATE_PLAYBACK))
        EventOsMouseRelativeBegin(button, &context->queue);
}

void EventContextEnd() {
    EventContext* context = CurrentContext();
    if (!context)
        return;
    // The end goes through the queue, so the handler that calls this can return before the context
    // is destroyed.
    EventQueuePost(&context->queue, DESTROY, 0, nullptr);
    EventContextWake(context);
}

void EventContextWake(EventContext* context) {
    if (!ASSERT(context))
        return;
    CCriticalSectionLock lock(EventLock());
    // A context that is not in the run queue is left alone; if it is running, it gets a new wake
    // time when its run ends.
    if (context->priority.IsLinked())
        context->priority.SetWakeTime(RealMs());
}

int EventPost(EventContext* contextPtr, u32 channel, u32 code, unsigned count, const void* const* data,
              const u32* bytes) {
    if (!ASSERT(contextPtr))
        return 0;
    if (contextPtr->flags & CONTEXT_CREATE_CLOSED)
        return 0;
    // Reported as done but dropped: on channel 0 a playback context takes its events from the
    // recording, and a live one would come twice.
    if ((contextPtr->flags & CONTEXT_CREATE_PLAYBACK) && channel == 0)
        return 1;
    if (!EventQueuePostParts(&contextPtr->queue, code, channel, count, data, bytes))
        return 0;
    if (!(contextPtr->flags & CONTEXT_CREATE_MAIN)) {
        CCriticalSectionLock lock(EventLock());
        u32 now = RealMs();
        // Only brings the wake forward. An overdue context keeps its older time and so its place
        // ahead of others. The main context needs none of this, as it is always due.
        if (static_cast<i32>(contextPtr->priority.GetWakeTime() - now) >= 0)
            contextPtr->priority.SetWakeTime(now);
    }
    return 1;
}

int EventPostData(EventContext* context, u32 channel, u32 code, const void* data, u32 bytes) {
    return EventPost(context, channel, code, 1, &data, &bytes);
}

void EventTimerAdd(float seconds, EventHandler handler, u32 param) {
    EventContext* context = CurrentContext();
    if (!context || !ASSERT(handler))
        return;
    if (!EventTimerQueueAdd(&context->timers, context->virtualNow, seconds, handler, param))
        return;
    // The main context runs all the time and a playback context's clock moves with its records, so
    // neither needs an earlier wake.
    if (context->flags & (CONTEXT_CREATE_MAIN | CONTEXT_CREATE_PLAYBACK))
        return;
    u32 due;
    bool timerValid = EventTimerNextDue(&context->timers, &due);
    if (!ASSERT(timerValid))
        return;
    // The due time is virtual; the wake time is real: the wait from the virtual now is
    // carried over to the real clock.
    i32 d = static_cast<i32>(due - context->virtualNow);
    u32 wake = context->lastRunTime + static_cast<u32>(d > 0 ? d : 0);
    CCriticalSectionLock lock(EventLock());
    // Moves the wake only when the timer is earlier: 9200 against 9250 gives -50 and is taken,
    // 9300 gives 50 and is not.
    if (static_cast<i32>(wake - context->priority.GetWakeTime()) <= 0)
        context->priority.SetWakeTime(wake);
}

void EventTimerRemove(EventHandler handler, u32 param) {
    EventContext* context = CurrentContext();
    if (context)
        EventTimerQueueRemove(&context->timers, handler, param);
}

void EventPlaybackDrain(EventContext* context) {
    EventQueueReader reader;
    EventQueueBeginRead(&reader, &context->sourceQueue);
    u32 id, bytes;
    int source;
    while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
        // Events that were not marked as source are left out, so the context has to produce them
        // again itself.
        if ((context->flags & CONTEXT_CREATE_SOURCE_ONLY) && !source)
            continue;
        if (!PlaybackDeliver(context, id, bytes, data, source)) {
            // Puts the record back at the front, so the next run tries it again before anything
            // behind it.
            EventQueueUnread(&reader, id, bytes, source);
            break;
        }
        // One recorded step for each run, as in a live context. The step's checksum record is read
        // first in the next run, while the computed value still stands.
        if (id == EVENT_STEP)
            break;
    }
    EventQueueEndRead(&reader);
    if (CEventStreamRecv* stream = context->playbackStream) {
        // Fed after the drain, so the stream is told what is still unread. A false result means it
        // has no more to give: it is dropped, and the records left in the queue are still played.
        if (!stream->Feed(EventQueuePendingBytes(&context->sourceQueue))) {
            context->playbackStream = nullptr;
            delete stream;
        }
    }
}

namespace {

void StartPlaybackFile(u32 flags, EventHandler initHandler, EventHandler createHandler, const wchar* recordFilename) {
    EventContext* context = EventContextCreate(flags, initHandler, 0, 0, nullptr, createHandler,
                                               new CStreamFile(recordFilename), nullptr, nullptr);
    if (ASSERT(context))
        EventContextEnqueue(context);
}

// The current context, asserting that there is one.
EventContext* Current() {
    EventContext* context = ContextOf(PropContextGet());
    ASSERT(context);
    return context;
}

}  // namespace

void EventStartPlayback(EventHandler createHandler, const wchar* recordFilename) {
    if (!ASSERT(PropIsDefault()) || !ASSERT(createHandler) || !ASSERT(recordFilename))
        return;
    // Ends with its recording, as a main context; EventStartPlaybackInit starts one that is not,
    // so its end does not make the others quit.
    StartPlaybackFile(CONTEXT_CREATE_MAIN | CONTEXT_CREATE_PLAYBACK | CONTEXT_CREATE_END_WITH_PLAYBACK, nullptr,
                      createHandler, recordFilename);
}

void EventStartPlaybackInit(EventHandler initHandler, const wchar* recordFilename, int sourceOnly) {
    if (!ASSERT(PropIsDefault()) || !ASSERT(initHandler) || !ASSERT(recordFilename))
        return;
    StartPlaybackFile(CONTEXT_CREATE_PLAYBACK | CONTEXT_CREATE_END_WITH_PLAYBACK |
                          (sourceOnly ? u32(CONTEXT_CREATE_SOURCE_ONLY) : 0u),
                      initHandler, nullptr, recordFilename);
}

EventContext* EventStartWithMirrors(EventHandler initHandler, u32 initParam, u32 createBytes, const void* createData,
                                    const wchar* recordPath, u32 mirrorCount, CEventStreamRecv* playbackStream,
                                    CEventStreamSend* sendStream) {
    if (!ASSERT(initHandler))
        return nullptr;
    // Without CONTEXT_CREATE_END_WITH_PLAYBACK the context goes on live when the stream is used
    // up.
    u32 flags = playbackStream ? u32(CONTEXT_CREATE_RECORD_PLAYBACK | CONTEXT_CREATE_PLAYBACK) : 0u;
    EventContext* context = EventContextCreate(flags, initHandler, initParam, createBytes, createData, nullptr,
                                               playbackStream, sendStream, recordPath);
    if (!ASSERT(context))
        return nullptr;
    // Linked after the source has had its EVENT_INIT, so each mirror gets its own with a parameter
    // of 0, but before the source's first run, so EVENT_CREATE reaches them as a copy. Mirrors are
    // not enqueued; their source runs them.
    for (u32 i = 0; i < mirrorCount; ++i) {
        EventContext* playback =
            EventContextCreate(CONTEXT_CREATE_PLAYBACK, initHandler, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!ASSERT(playback))
            continue;
        context->mirrors.Link(playback);
    }
    return EventContextEnqueue(context) ? context : nullptr;
}

int EventPlaybackFeed(EventContext* contextPtr, const void* streamData, u32* streamBytes) {
    if (!ASSERT(contextPtr) || !ASSERT(streamData) || !ASSERT(streamBytes))
        return 0;
    if (contextPtr->flags & CONTEXT_CREATE_CLOSED) {
        *streamBytes = 0;
        return 0;
    }
    // The records must be in the queue before the wake, or the context could run, find nothing and
    // sleep again.
    if (!EventQueueAppendRecords(&contextPtr->sourceQueue, streamData, streamBytes))
        return 0;
    EventContextWake(contextPtr);
    return 1;
}

void EventSignal(EventContext* context, u32 index) {
    if (!ASSERT(context))
        return;
    // A live context gets the signal as an event, which puts it in the recording at the point
    // where it was handled.
    if (!(context->flags & CONTEXT_CREATE_PLAYBACK)) {
        EventQueuePost(&context->queue, EVENT_SIGNAL, sizeof(index), &index);
        return;
    }
    bool awaited;
    {
        CCriticalSectionLock lock(context->lock);
        // The bit stays set, so a signal that comes before playback reaches its record is not lost
        // and the record passes without a wait.
        context->signalBits.Set(index, true);
        awaited = index && index == context->awaitedSignal;
    }
    if (awaited) {
        EventContextWake(context);
        // The wake above only changes the time in the run queue; a sleeping worker has to be
        // roused to look at it.
        ThreadPoolWake();
    }
}

int EventRecordSave(unsigned chars, wchar* filename) {
    EventContext* context = Current();
    if (!context || !ASSERT(filename) || !ASSERT(chars))
        return 0;
    if (!Records(context)) {
        filename[0] = 0;
        return 0;
    }
    StrCopy(filename, context->recordPath, chars);
    // A pure playback context only reports the name and writes nothing.
    if ((context->flags & CONTEXT_CREATE_PLAYBACK) && !(context->flags & CONTEXT_CREATE_RECORD_PLAYBACK))
        return 1;
    return EventRecordFlush(&context->fileRecorder, true) ? 1 : 0;
}

namespace {
int CurrentHas(u32 flag) {
    EventContext* context = Current();
    return context && (context->flags & flag) ? 1 : 0;
}
}  // namespace

int EventContextIsPlayback() { return CurrentHas(CONTEXT_CREATE_PLAYBACK); }
int EventContextIsRecordPlayback() { return CurrentHas(CONTEXT_CREATE_RECORD_PLAYBACK); }
int EventIsReplayed() { return CurrentHas(CONTEXT_EVENT_REPLAYED); }
int EventIsSource() { return CurrentHas(CONTEXT_EVENT_SOURCE); }

int EventPlaybackIsDone() {
    EventContext* context = Current();
    if (!context || !ASSERT(context->flags & CONTEXT_CREATE_PLAYBACK))
        return 0;
    return (context->flags & CONTEXT_PLAYBACK_DONE) ? 1 : 0;
}

void EventPlaybackSetUnpaced() {
    // Recorded time is no longer held back to real time, so the log plays as fast as it can be
    // read; waits for signals remain.
    if (EventContext* context = Current())
        context->flags |= CONTEXT_PLAYBACK_UNPACED;
}

bool EventStreamCheckHeader(u32 bytes, const u8** data, u32* buildId) {
    if (!ASSERT(data) || !ASSERT(buildId))
        return false;
    *buildId = 0;
    // The end of the data is worked out from the pointer's value before the call, which is given
    // the pointer itself.
    return EventRecordCheckHeader(data, *data + bytes, buildId);
}
