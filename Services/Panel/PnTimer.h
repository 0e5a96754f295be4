// Panel timers: a function called with its context at a fixed period, on the thread that
// created the timer, from that thread's message loop (repeating scroll-bar arrows,
// animations). They belong to no window and fire until destroyed.
//
// Thread: the one that pumps the panels. Nothing is locked.
#pragma once

namespace NPanel {

using TimerCallback = void (*)(void* context, unsigned id);

// Starts a timer of periodMs; its id.
unsigned TimerCreate(TimerCallback fn, void* context, unsigned periodMs);
// Stops the timer; asserts when the id is not a running timer.
void TimerDestroy(unsigned id);

}  // namespace NPanel
