/*
 * Turns sequencer events, or messages injected through a pipe, into short messages and hands each
 * to one registered procedure. MidiInOpen builds the single input, MidiInStart gives it a reader
 * thread, and MidiInClose signals that thread, joins it and frees the input. The thread sleeps in
 * poll on the stop eventfd and its source's descriptors, then drains the source without blocking.
 * The shared pointer s_input is guarded by s_lock, while the reader works from its own copy of the
 * pointer and takes no lock.
 */
#include "Platform/Midi/Midi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Midi/MidiEvent.h"

namespace Platform {

namespace {

constexpr int MIDI_STATUS_NOTE_OFF = 0x80;
constexpr int MIDI_STATUS_NOTE_ON = 0x90;
constexpr int MIDI_STATUS_KEY_PRESSURE = 0xA0;
constexpr int MIDI_STATUS_CONTROLLER = 0xB0;
constexpr int MIDI_STATUS_PROGRAM = 0xC0;
constexpr int MIDI_STATUS_CHANNEL_PRESSURE = 0xD0;
constexpr int MIDI_STATUS_PITCH_BEND = 0xE0;
constexpr int MIDI_STATUS_SYSTEM = 0xF0;
// System messages without data bytes: the sequencer's event and the status's low nibble.
constexpr struct {
    int type;
    int low;
} SYSTEM_NO_DATA[] = {
    {SND_SEQ_EVENT_TUNE_REQUEST, 0x6}, {SND_SEQ_EVENT_CLOCK, 0x8}, {SND_SEQ_EVENT_TICK, 0x9},
    {SND_SEQ_EVENT_START, 0xA},        {SND_SEQ_EVENT_CONTINUE, 0xB}, {SND_SEQ_EVENT_STOP, 0xC},
    {SND_SEQ_EVENT_SENSING, 0xE},      {SND_SEQ_EVENT_RESET, 0xF},
};
constexpr int MIDI_PITCH_CENTRE = 8192;  // the sequencer's bends are signed around it

// The masks let callers pass wider values: only the low four bits of channel and the low seven of
// each data value count. Note on, channel 3, note 60, velocity 100 gives 0x93 | 0x3C << 8 | 0x64
// << 16 = 0x643C93.
uint32_t Pack(int status, int channel, int data1, int data2) {
    return uint32_t(status | (channel & 0x0F)) | uint32_t(data1 & 0x7F) << 8 | uint32_t(data2 & 0x7F) << 16;
}

// The one input of the process.
struct MidiInput {
    MidiInputProc proc = nullptr;
    uintptr_t instance = 0;
    snd_seq_t* seq = nullptr;  // null for the fake source
    int fakeRead = -1;         // the fake source's pipe
    int fakeWrite = -1;
    int stop = -1;  // eventfd that ends the reader thread
    // Joinable from a successful MidiInStart until MidiInClose joins it, so it also tells whether
    // the input was started.
    std::thread reader;
};

std::mutex s_lock;  // guards s_input's opening and closing, and the fake source's writes
MidiInput* s_input;
std::atomic<bool> s_fake{false};

// Runs without s_lock, so a procedure that calls MidiInStart or MidiTestInject does not deadlock.
void Deliver(MidiInput* input, uint32_t message, uint32_t time) {
    input->proc(MIDI_MIM_DATA, input->instance, message, time);
}

void ReadSequencer(MidiInput* input) {
    snd_seq_event_t* event;
    // The sequencer was opened non-blocking: an empty queue gives a negative result, which ends
    // the loop and returns control to poll.
    while (snd_seq_event_input(input->seq, &event) >= 0) {
        uint32_t message;
        if (event && MidiEventToShortMessage(*event, &message))
            Deliver(input, message, event->time.time.tv_sec * 1000 + event->time.time.tv_nsec / 1000000);
    }
}

void ReadFake(MidiInput* input) {
    uint32_t message;
    // The pipe is non-blocking too, so read fails once it is empty. Each message was written whole
    // as four bytes, so a full-sized read is exactly one message.
    while (read(input->fakeRead, &message, sizeof(message)) == ssize_t(sizeof(message)))
        Deliver(input, message, 0);
}

void ReaderThread(MidiInput* input) {
    // Slot 0 is the stop eventfd and the source's descriptors follow it, so the stop check does
    // not depend on how many the sequencer has.
    std::vector<pollfd> fds(1);
    fds[0] = {input->stop, POLLIN, 0};
    if (input->seq) {
        int count = snd_seq_poll_descriptors_count(input->seq, POLLIN);
        fds.resize(1 + size_t(count));
        snd_seq_poll_descriptors(input->seq, fds.data() + 1, unsigned(count), POLLIN);
    } else {
        fds.push_back({input->fakeRead, POLLIN, 0});
    }
    for (;;) {
        // A wait interrupted by a signal has no results to look at and is started again.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Checked before the source, so messages still queued when the stop is seen are dropped.
        // Nobody reads the eventfd, so it stays readable and a stop raised during a delivery is
        // found at the next poll.
        if (fds[0].revents)
            return;
        if (input->seq)
            ReadSequencer(input);
        else
            ReadFake(input);
    }
}

// Also takes a half-opened input: a null seq and descriptors of -1 are skipped. The reader thread
// must have ended or never started, since it uses the input without a lock.
void Free(MidiInput* input) {
    if (input->seq)
        snd_seq_close(input->seq);
    for (int fd : {input->fakeRead, input->fakeWrite, input->stop})
        if (fd >= 0)
            close(fd);
    delete input;
}

// The first readable hardware port of another client, not client 0 nor "Midi Through".
bool FindSource(snd_seq_t* seq, snd_seq_addr_t* source) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const int self = snd_seq_client_id(seq);
    // Both bits are required: the port must be readable and must also allow a subscription for
    // reading.
    constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    // Starting from -1 makes the first query return the lowest client; the port search below
    // restarts the same way for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == self || !strcmp(snd_seq_client_info_get_name(client), "Midi Through"))
            continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if ((snd_seq_port_info_get_capability(port) & readable) != readable ||
                !(snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_HARDWARE))
                continue;
            *source = *snd_seq_port_info_get_addr(port);
            return true;
        }
    }
    return false;
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

MidiResult OpenSequencer(MidiInput* input) {
    // The library would print its own line for a missing device; the caller reports it.
    snd_lib_error_set_handler(QuietAlsa);
    const int opened = snd_seq_open(&input->seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    // The handler is global to the library; null puts its default back.
    snd_lib_error_set_handler(nullptr);
    if (opened < 0) {
        // Keeps Free from closing a sequencer that was never opened.
        input->seq = nullptr;
        return MIDI_ERROR_NO_SEQUENCER;
    }
    snd_seq_set_client_name(input->seq, "Corvane");
    // The write capabilities are seen from the other side: the source writes into this port
    // through the subscription. On a later failure the sequencer stays open here and MidiInOpen's
    // call to Free closes it.
    const int port = snd_seq_create_simple_port(input->seq, "Input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t source;
    if (port < 0 || !FindSource(input->seq, &source) ||
        snd_seq_connect_from(input->seq, port, source.client, source.port) < 0)
        return MIDI_ERROR_NO_PORT;
    return MIDI_OK;
}

MidiResult OpenFake(MidiInput* input) {
    int fds[2];
    // Non-blocking at both ends: ReadFake drains until read fails, and MidiTestInject, which
    // writes under s_lock, cannot hang on a full pipe.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return MIDI_ERROR_NO_SEQUENCER;
    input->fakeRead = fds[0];
    input->fakeWrite = fds[1];
    return MIDI_OK;
}

}  // namespace

bool MidiEventToShortMessage(const snd_seq_event_t& e, uint32_t* message) {
    // Two views of the same union; the event's type decides which one holds its data.
    const snd_seq_ev_note_t& note = e.data.note;
    const snd_seq_ev_ctrl_t& control = e.data.control;
    switch (e.type) {
    case SND_SEQ_EVENT_NOTEOFF:
        *message = Pack(MIDI_STATUS_NOTE_OFF, note.channel, note.note, note.velocity);
        return true;
    case SND_SEQ_EVENT_NOTEON:
        *message = Pack(MIDI_STATUS_NOTE_ON, note.channel, note.note, note.velocity);
        return true;
    case SND_SEQ_EVENT_KEYPRESS:
        *message = Pack(MIDI_STATUS_KEY_PRESSURE, note.channel, note.note, note.velocity);
        return true;
    case SND_SEQ_EVENT_CONTROLLER:
        *message = Pack(MIDI_STATUS_CONTROLLER, control.channel, int(control.param), control.value);
        return true;
    case SND_SEQ_EVENT_PGMCHANGE:
        *message = Pack(MIDI_STATUS_PROGRAM, control.channel, control.value, 0);
        return true;
    case SND_SEQ_EVENT_CHANPRESS:
        *message = Pack(MIDI_STATUS_CHANNEL_PRESSURE, control.channel, control.value, 0);
        return true;
    case SND_SEQ_EVENT_PITCHBEND: {
        // Moves -8192..8191 to 0..16383, sent as the low seven bits, then the high seven. A bend
        // of 0 becomes 8192 = 64 << 7, so the data bytes are 0 and 0x40.
        const int bend = control.value + MIDI_PITCH_CENTRE;
        *message = Pack(MIDI_STATUS_PITCH_BEND, control.channel, bend, bend >> 7);
        return true;
    }
    // System common and real-time messages are short messages too (a controller's transport
    // and clock): the full status byte, then the data bytes the message has.
    case SND_SEQ_EVENT_QFRAME:
        *message = Pack(MIDI_STATUS_SYSTEM, 0x1, control.value, 0);
        return true;
    // Low seven bits first, as for the bend: position 300 = 2 << 7 | 44 gives 0x022CF2.
    case SND_SEQ_EVENT_SONGPOS:
        *message = Pack(MIDI_STATUS_SYSTEM, 0x2, control.value, control.value >> 7);
        return true;
    case SND_SEQ_EVENT_SONGSEL:
        *message = Pack(MIDI_STATUS_SYSTEM, 0x3, control.value, 0);
        return true;
    default:
        // The low nibble travels in Pack's channel argument: 0xF0 | 0x8 makes 0xF8 for a clock. An
        // event that matches no entry leaves *message untouched.
        for (const auto& [type, low] : SYSTEM_NO_DATA) {
            if (e.type == type) {
                *message = Pack(MIDI_STATUS_SYSTEM, low, 0, 0);
                return true;
            }
        }
        return false;
    }
}

MidiResult MidiInOpen(MidiInputProc proc, uintptr_t instance) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_input)
        return MIDI_ERROR_ALLOCATED;
    auto* input = new MidiInput;
    input->proc = proc;
    input->instance = instance;
    input->stop = eventfd(0, EFD_CLOEXEC);
    MidiResult result = s_fake.load() ? OpenFake(input) : OpenSequencer(input);
    // Tested after the source, so a missing sequencer or port is the error reported when both
    // fail.
    if (result == MIDI_OK && input->stop < 0)
        result = MIDI_ERROR_THREAD;
    if (result != MIDI_OK) {
        // The input is not in s_input yet, so nobody else can hold it.
        Free(input);
        return result;
    }
    s_input = input;
    return MIDI_OK;
}

MidiResult MidiInStart() {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!s_input)
        return MIDI_ERROR_NO_SEQUENCER;
    if (s_input->reader.joinable())
        return MIDI_OK;
    try {
        s_input->reader = std::thread(ReaderThread, s_input);
    } catch (const std::system_error&) {
        // The reader stays unjoinable, so the input remains open, MidiInStart may be tried again
        // and MidiInClose will not join.
        return MIDI_ERROR_THREAD;
    }
    return MIDI_OK;
}

void MidiInClose() {
    MidiInput* input;
    {
        // Only the detaching happens under the lock. Joining with it held would deadlock with a
        // procedure waiting for s_lock. The procedure itself must not call this function, as the
        // reader would then join itself.
        std::lock_guard<std::mutex> lock(s_lock);
        input = s_input;
        s_input = nullptr;
    }
    if (!input)
        return;
    if (input->reader.joinable()) {
        const uint64_t one = 1;
        (void)!write(input->stop, &one, sizeof(one));
        input->reader.join();
    }
    Free(input);
}

// Read only by MidiInOpen, so a change leaves an input that is already open as it is.
void MidiTestUseFakeInput(bool fake) { s_fake.store(fake); }

void MidiTestInject(uint32_t shortMessage) {
    // Held across the write so that MidiInClose cannot detach and free the input meanwhile. A
    // message injected before MidiInStart waits in the pipe.
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_input && s_input->fakeWrite >= 0)
        (void)!write(s_input->fakeWrite, &shortMessage, sizeof(shortMessage));
}

}  // namespace Platform
