// Sequencer events to short messages, and the input's reader thread over the fake source.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/Midi/Midi.h"
#include "Platform/Midi/MidiEvent.h"

using namespace Platform;

namespace {

snd_seq_event_t Note(snd_seq_event_type_t type, int channel, int note, int velocity) {
    snd_seq_event_t e = {};
    e.type = type;
    e.data.note.channel = uint8_t(channel);
    e.data.note.note = uint8_t(note);
    e.data.note.velocity = uint8_t(velocity);
    return e;
}

// The value is signed because pitch bends run below zero; events without a parameter pass 0 for
// param.
snd_seq_event_t Control(snd_seq_event_type_t type, int channel, unsigned param, int value) {
    snd_seq_event_t e = {};
    e.type = type;
    e.data.control.channel = uint8_t(channel);
    e.data.control.param = param;
    e.data.control.value = value;
    return e;
}

TEST(MidiEvent, ChannelEventsBecomeShortMessages) {
    struct Case {
        snd_seq_event_t event;
        // Zero can stand for none because a real message has a status byte of at least 0x80.
        uint32_t message;  // 0: no message
    };
    // Expected values read from the right as status, data 1, data 2: note off on channel 15 is
    // 0x80 | 15 = 0x8F, note 127 is 0x7F and velocity 0 is 0x00, hence 0x007F8F.
    const Case cases[] = {
        {Note(SND_SEQ_EVENT_NOTEON, 3, 60, 100), 0x643C93},
        {Note(SND_SEQ_EVENT_NOTEOFF, 15, 127, 0), 0x007F8F},
        {Note(SND_SEQ_EVENT_KEYPRESS, 0, 1, 2), 0x0201A0},
        {Control(SND_SEQ_EVENT_CONTROLLER, 2, 7, 90), 0x5A07B2},
        {Control(SND_SEQ_EVENT_PGMCHANGE, 1, 0, 5), 0x0005C1},
        {Control(SND_SEQ_EVENT_CHANPRESS, 4, 0, 64), 0x0040D4},
        {Control(SND_SEQ_EVENT_PITCHBEND, 0, 0, 0), 0x4000E0},       // centre: 8192
        {Control(SND_SEQ_EVENT_PITCHBEND, 0, 0, -8192), 0x0000E0},   // lowest
        {Control(SND_SEQ_EVENT_PITCHBEND, 0, 0, 8191), 0x7F7FE0},    // highest
        {Note(SND_SEQ_EVENT_SYSEX, 0, 0, 0), 0},
        {Note(SND_SEQ_EVENT_PORT_SUBSCRIBED, 0, 0, 0), 0},
        {Note(SND_SEQ_EVENT_CLIENT_START, 0, 0, 0), 0},
        {Control(SND_SEQ_EVENT_QFRAME, 0, 0, 0x35), 0x35F1},
        {Control(SND_SEQ_EVENT_SONGPOS, 0, 0, 1000), 0x0768F2},    // 1000 = 7 << 7 | 104
        {Control(SND_SEQ_EVENT_SONGSEL, 0, 0, 9), 0x09F3},
        {Note(SND_SEQ_EVENT_TUNE_REQUEST, 0, 0, 0), 0xF6},
        {Note(SND_SEQ_EVENT_CLOCK, 0, 0, 0), 0xF8},
        {Note(SND_SEQ_EVENT_TICK, 0, 0, 0), 0xF9},
        {Note(SND_SEQ_EVENT_START, 0, 0, 0), 0xFA},
        {Note(SND_SEQ_EVENT_CONTINUE, 0, 0, 0), 0xFB},
        {Note(SND_SEQ_EVENT_STOP, 0, 0, 0), 0xFC},
        {Note(SND_SEQ_EVENT_SENSING, 0, 0, 0), 0xFE},
        {Note(SND_SEQ_EVENT_RESET, 0, 0, 0), 0xFF},
    };
    for (const Case& c : cases) {
        // Reset for each case, so the second check also proves that a rejected event writes
        // nothing.
        uint32_t message = 0;
        EXPECT_EQ(MidiEventToShortMessage(c.event, &message), c.message != 0) << int(c.event.type);
        EXPECT_EQ(message, c.message) << int(c.event.type);
    }
}

// This and s_caller are plain variables written on the reader thread; the test reads them only
// after MidiInClose has joined it. The count is atomic because the test polls it while the reader
// runs.
std::vector<uint32_t> s_received;
std::atomic<unsigned> s_count;
std::thread::id s_caller;

void Collect(uint32_t message, uintptr_t instance, uint32_t param1, uint32_t) {
    EXPECT_EQ(message, MIDI_MIM_DATA);
    EXPECT_EQ(instance, 42u);
    s_received.push_back(param1);
    s_caller = std::this_thread::get_id();
    // Counted last, so a count of two means both messages are already stored.
    ++s_count;
}

TEST(MidiInput, DeliversInjectedMessagesOnItsReaderThread) {
    MidiTestUseFakeInput(true);
    ASSERT_EQ(MidiInOpen(Collect, 42), MIDI_OK);
    EXPECT_EQ(MidiInOpen(Collect, 42), MIDI_ERROR_ALLOCATED);
    ASSERT_EQ(MidiInStart(), MIDI_OK);
    // Injects from a third thread, as any thread may. A single injector fixes the order that the
    // comparison below expects.
    std::thread([] {
        MidiTestInject(0x643C93);
        MidiTestInject(0x003C83);
    }).join();
    // Waits at most 500 × 10 ms, about five seconds, so a lost message fails the test instead of
    // hanging it.
    for (int i = 0; i < 500 && s_count.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MidiInClose();
    EXPECT_EQ(s_received, (std::vector<uint32_t>{0x643C93, 0x003C83}));
    EXPECT_NE(s_caller, std::this_thread::get_id());
    MidiTestInject(0x643C93);  // closed: nothing is delivered
    EXPECT_EQ(s_count.load(), 2u);
    // The flag is process-wide; left set, it would give the next test the fake source.
    MidiTestUseFakeInput(false);
}

TEST(MidiInput, ReportsAMissingSequencerOrPort) {
    // With a sequencer present, opening could succeed or end in MIDI_ERROR_NO_PORT, depending on
    // the hardware, so only its absence has a fixed result.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has a sequencer";
    EXPECT_EQ(MidiInOpen(Collect, 0), MIDI_ERROR_NO_SEQUENCER);
    MidiInClose();  // nothing is open
}

}  // namespace
