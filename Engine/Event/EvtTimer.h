// Timers: one-shot timers of an event context on its virtual clock. A timer calls its
// handler once, with EVENT_TIMER and {parameter, seconds since it was set}, during the
// first step whose EVENT_STEP finds the virtual time at or past its due time.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Event/EvtDispatch.h"
#include "Services/PriQ/PriQ.h"

namespace Event {

struct Timer {
    EventHandler handler;
    u32 param;
    u32 start;                      // virtual milliseconds when it was set
    TPriorityTime<Timer> priority;  // due time in virtual milliseconds
};

struct TimerQueue : TPriQueue<Timer, TPriorityTime<Timer>> {
    TimerQueue();
    // Frees every timer without firing it.
    ~TimerQueue();
};

// Adds a timer due at now + seconds x 1000 (truncated toward zero); false when the time
// does not fit the 32-bit millisecond clock.
bool EventTimerQueueAdd(TimerQueue* queue, u32 now, float seconds, EventHandler handler, u32 param);
// Takes out and frees the first timer (in array order) with this handler and parameter.
void EventTimerQueueRemove(TimerQueue* queue, EventHandler handler, u32 param);
// Fires every timer due at now, including those that the handlers add and that are due.
void EventTimerFire(TimerQueue* queue, u32 now);
// The first due time, when there is a timer.
bool EventTimerNextDue(const TimerQueue* queue, u32* due);

}  // namespace Event
