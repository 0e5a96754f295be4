// The event system's side of the render window: pumping the thread's window messages
// into the main context's queue, following the key state as events are delivered, and
// the relative mouse mode. The window-message translation is not built yet: these do
// nothing.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Event/EvtQueue.h"

void EventOsPump(Event::EventQueue* queue);
void EventOsTrack(u32 id, const void* data);
void EventOsMouseRelativeBegin(u32 button, Event::EventQueue* queue);
