// What the input tests read back: the events the OS layer posted for the window's
// messages, with their payload bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Engine/Event/EvtOs.h"
#include "Engine/Event/EvtQueue.h"

struct Ev {
    u32 id;
    std::vector<u8> bytes;

    // The payload as one record of type T (its size must match).
    template <class T>
    T As() const {
        T t{};
        EXPECT_EQ(bytes.size(), sizeof(T));
        memcpy(&t, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return t;
    }
    // The 32-bit word i of the payload.
    u32 Word(unsigned i) const {
        u32 w = 0;
        memcpy(&w, bytes.data() + 4 * i, 4);
        return w;
    }
};

// Reads the events waiting in the queue out of it.
inline std::vector<Ev> QueuedEvents(Event::EventQueue* queue) {
    std::vector<Ev> out;
    Event::EventQueueReader reader;
    Event::EventQueueBeginRead(&reader, queue);
    u32 id, bytes;
    int source;
    while (const void* data = Event::EventQueueNext(&reader, &id, &bytes, &source)) {
        const u8* p = static_cast<const u8*>(data);
        out.push_back({id, std::vector<u8>(p, p + bytes)});
    }
    Event::EventQueueEndRead(&reader);
    return out;
}

// Pumps the window's messages into a fresh queue and returns the events posted.
inline std::vector<Ev> PumpEvents() {
    Event::EventQueue queue;
    EventOsPump(&queue);
    return QueuedEvents(&queue);
}
