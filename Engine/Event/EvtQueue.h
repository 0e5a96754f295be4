// Event queue: messages for one event context. Any thread writes messages into a chain
// of buffers under the queue's lock; the context's thread takes the whole chain out
// (EventQueueBeginRead), reads it without the lock, may put the last message back, and
// returns what it did not read to the front of the queue (EventQueueEndRead). Read
// buffers are kept for later writes.
//
// A message is a 4-byte header {u16 id with SOURCE_FLAG, u16 payload size} and its
// payload, starting on a multiple of 4 from the buffer's data area; it never spans two
// buffers, and its payload is at most 65535 bytes.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Common/Sync.h"

namespace Event {

constexpr u32 SOURCE_FLAG = 0x8000;
constexpr u32 EVENT_QUEUE_MAX_PAYLOAD = 0xFFFF;
constexpr u32 EVENT_QUEUE_MIN_BUFFER = 8192;

enum EventQueueFlags : u32 {
    EVENT_QUEUE_CLOSED = 1,          // a DESTROY was written: every later write is refused
    EVENT_QUEUE_DEFAULT_SOURCE = 2,  // EventQueuePost marks its messages as source events
};

struct Hdr {
    u16 id;
    u16 size;
};
static_assert(sizeof(Hdr) == 4);

struct EventQueueNode {
    TLink<EventQueueNode> link;
    u8* curr;  // read position
    u8* term;  // end of the written data
    u32 dataSize;
    u32 pad;
    u8* Data() { return reinterpret_cast<u8*>(this + 1); }
};

struct EventQueueReader;

struct EventQueue {
    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    u32 flags = 0;
    TList<EventQueueReader> readers;
    TList<EventQueueNode> filled;  // oldest first
    TList<EventQueueNode> spare;
    CCriticalSection lock;
};

struct EventQueueReader {
    EventQueueReader();
    ~EventQueueReader();
    EventQueueReader(const EventQueueReader&) = delete;
    EventQueueReader& operator=(const EventQueueReader&) = delete;

    EventQueue* queue = nullptr;
    TList<EventQueueNode> nodes;
    TLink<EventQueueReader> link;
};

// Writing, from any thread. 1 written, 0 refused: the queue is closed, or the payload
// would exceed 65535 bytes.
int EventQueueWrite(EventQueue* queue, u32 id, u32 bytes, const void* data, u32 bytes2, const void* data2,
                    int source);
int EventQueuePost(EventQueue* queue, u32 id, u32 bytes, const void* data);
int EventQueuePost2(EventQueue* queue, u32 id, u32 bytes, const void* data, u32 bytes2, const void* data2);
int EventQueuePostSource(EventQueue* queue, u32 id, u32 bytes, const void* data, int source);
// One EVENT_POST {code, channel, total} followed by the parts in order, with the default
// source flag.
int EventQueuePostParts(EventQueue* queue, u32 code, u32 channel, unsigned count, const void* const* data,
                        const u32* bytes);
// Appends the whole event-log records (EvtRec.h) at the front of data, each with its
// record's source flag, under the lock, so no other write falls between them. *bytes in:
// the bytes offered; out: the bytes taken (a record cut at the end is left). 0 when a
// write was refused (the queue is closed).
int EventQueueAppendRecords(EventQueue* queue, const void* data, u32* bytes);
void EventQueueSetDefaultSource(EventQueue* queue, bool on);

// Inspecting, from any thread.
bool EventQueueIsEmpty(EventQueue* queue);
// Unread bytes, headers and padding included.
u32 EventQueuePendingBytes(EventQueue* queue);

// Reading, on the context's thread.
void EventQueueBeginRead(EventQueueReader* reader, EventQueue* queue);
// The next message's payload, or null when everything was read.
const void* EventQueueNext(EventQueueReader* reader, u32* id, u32* bytes, int* source);
// Puts the message just read back: it is the next one read.
void EventQueueUnread(EventQueueReader* reader, u32 id, u32 bytes, int source);
void EventQueueEndRead(EventQueueReader* reader);

}  // namespace Event
