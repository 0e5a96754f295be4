#include "Engine/Event/EvtOs.h"

void EventOsPump(Event::EventQueue*) {}

void EventOsTrack(u32, const void*) {}

void EventOsMouseRelativeBegin(u32, Event::EventQueue*) {}
