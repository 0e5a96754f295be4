/*
 * Keeps one-shot timers in a priority queue ordered by due time and calls their handlers once the
 * caller's clock reaches them. The queue owns each timer from adding until it fires, is removed or
 * the queue is destroyed. Times are 32-bit milliseconds that may wrap, so they are compared by
 * signed difference.
 */
#include "Engine/Event/EvtTimer.h"

#include <cstddef>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace Event {

namespace {

// Every timer handler receives this message.
const EventMsg s_timerMsg = {0, EVENT_TIMER, sizeof(EventTimerPayload), nullptr, nullptr};

void TimerFree(Timer* timer) {
    timer->~Timer();
    MemFree(timer);
}

}  // namespace

TimerQueue::TimerQueue() : TPriQueue(static_cast<int>(offsetof(Timer, priority))) {}

TimerQueue::~TimerQueue() {
    while (Timer* timer = Pop())
        TimerFree(timer);
}

bool EventTimerQueueAdd(TimerQueue* queue, u32 now, float seconds, EventHandler handler, u32 param) {
    // Checked before the conversion: a time beyond the 32-bit millisecond range (or not
    // a number) cannot be converted, and would wrap the due time.
    double ms = static_cast<double>(seconds) * 1000.0;
    if (!ASSERT(ms > -2147483648.0 && ms < 2147483648.0))
        return false;
    void* block = MemAlloc(sizeof(Timer), false, "Engine\\Event\\EvtTimer", __LINE__);
    auto* timer = new (block) Timer;
    timer->handler = handler;
    timer->param = param;
    timer->start = now;
    // The sum may wrap: 1 second from 0xFFFFFF00 is due at 744. A negative time is already due at
    // the next fire.
    timer->priority.SetTime(now + static_cast<u32>(static_cast<i32>(ms)));
    queue->Add(timer);
    return true;
}

void EventTimerQueueRemove(TimerQueue* queue, EventHandler handler, u32 param) {
    for (unsigned i = 0; i < queue->Count(); ++i) {
        Timer* timer = (*queue)[i];
        if (timer->handler == handler && timer->param == param) {
            queue->Remove(i);
            TimerFree(timer);
            // Only one match goes; a timer added twice needs two calls.
            return;
        }
    }
}

void EventTimerFire(TimerQueue* queue, u32 now) {
    for (;;) {
        // The head is read afresh each pass because handlers may add or remove timers.
        Timer* timer = queue->First();
        if (!timer || static_cast<i32>(timer->priority.GetTime() - now) > 0)
            return;
        queue->Remove(0);
        EventTimerPayload payload{timer->param, static_cast<float>(now - timer->start) / 1000.0f};
        EventHandler handler = timer->handler;
        // The timer is unlinked, copied from and freed before the call, so the handler can change
        // the queue freely.
        TimerFree(timer);
        if (ASSERT(handler))
            handler(&s_timerMsg, &payload);
    }
}

bool EventTimerNextDue(const TimerQueue* queue, u32* due) {
    Timer* timer = queue->First();
    if (!timer)
        return false;
    *due = timer->priority.GetTime();
    return true;
}

}  // namespace Event
