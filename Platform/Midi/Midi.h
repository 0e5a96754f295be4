// MIDI input on the ALSA sequencer, in place of the Windows multimedia MIDI input: one
// input per process, a port of our own connected from the first readable hardware port
// (not the system client 0, not "Midi Through"). A reader thread turns the sequencer's
// channel, system common and real-time events into short messages and hands each to the
// input's procedure, on that thread; nothing else reaches it (system-exclusive data, port
// and client notices).
#pragma once

#include <cstdint>

namespace Platform {

// The procedure's message for a short message.
constexpr uint32_t MIDI_MIM_DATA = 0x3C3;

// message: MIDI_MIM_DATA; param1: the short message, status | data 1 << 8 | data 2 << 16;
// param2: the time stamp in milliseconds. Runs on the reader thread.
using MidiInputProc = void (*)(uint32_t message, uintptr_t instance, uint32_t param1, uint32_t param2);

enum MidiResult : uint32_t {
    MIDI_OK = 0,
    MIDI_ERROR_NO_SEQUENCER = 1,  // the sequencer cannot be opened (no /dev/snd/seq)
    MIDI_ERROR_NO_PORT = 2,       // no readable hardware port to connect from
    MIDI_ERROR_ALLOCATED = 4,     // the input is already open
    MIDI_ERROR_THREAD = 5,        // the reader thread could not start
};

// Opens the input; messages flow once MidiInStart has started the reader thread.
MidiResult MidiInOpen(MidiInputProc proc, uintptr_t instance);
MidiResult MidiInStart();
// Stops the reader thread (waiting until it has ended: the procedure is not running when
// this returns) and closes the input. Nothing happens when none is open.
void MidiInClose();

// Test seam: while set, MidiInOpen opens an in-process source instead of the sequencer,
// and MidiTestInject (any thread) queues a short message for its reader thread.
void MidiTestUseFakeInput(bool fake);
void MidiTestInject(uint32_t shortMessage);

}  // namespace Platform
