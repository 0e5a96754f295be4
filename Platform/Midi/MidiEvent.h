// The short message of a sequencer event. Used by the reader thread and its tests.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>

namespace Platform {

// True with *message = status | data 1 << 8 | data 2 << 16 for a channel, system common or
// real-time event; false for every other event (system-exclusive data, notices).
bool MidiEventToShortMessage(const snd_seq_event_t& event, uint32_t* message);

}  // namespace Platform
