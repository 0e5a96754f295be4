/*
 * Stores messages back to back in buffers that pass between a queue and its reader. Writers append
 * to the last buffer of the filled list under the queue's lock. EventQueueBeginRead moves that
 * whole list to the reader, which then steps through it with EventQueueNext and takes the lock
 * only to give back used buffers. EventQueueEndRead returns what is unread to the front, ahead of
 * messages written meanwhile, so order is kept. A write returns 1 when the message was stored and
 * 0 when it was refused.
 */
#include "Engine/Event/EvtQueue.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtRec.h"

namespace Event {

namespace {

// Node and data area share one allocation, so the node's size decides how the data is aligned.
static_assert(sizeof(EventQueueNode) % 8 == 0, "the data area must stay 8-byte aligned");

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr u32 Align4(u32 n) { return (n + 3) & ~3u; }

void NodeFree(EventQueueNode* node) {
    node->~EventQueueNode();
    MemFree(node);
}

void FreeAll(TList<EventQueueNode>& list) {
    // The loop ends only because destroying a node takes it out of its list.
    while (EventQueueNode* node = list.Head())
        NodeFree(node);
}

void NodeReset(EventQueueNode* node) { node->curr = node->term = node->Data(); }

// Under the queue lock: a buffer with room for total bytes, appended to the filled list.
EventQueueNode* TakeNode(EventQueue* queue, u32 total) {
    // Takes the first spare buffer that is large enough, not the best fit.
    EventQueueNode* node = queue->spare.Head();
    while (node && node->dataSize < total)
        node = queue->spare.Next(node);
    if (!node) {
        u32 dataSize = total > EVENT_QUEUE_MIN_BUFFER ? total : EVENT_QUEUE_MIN_BUFFER;
        // Rounds up to whole kilobytes: 1500 becomes 2048. WriteParts relies on the size being a
        // multiple of 4.
        dataSize = (dataSize + 1023) & ~1023u;
        void* block = MemAlloc(sizeof(EventQueueNode) + dataSize, false, "Engine\\Event\\EvtQueue", __LINE__);
        node = new (block) EventQueueNode;
        node->dataSize = dataSize;
        node->pad = 0;
    }
    ASSERT(node->dataSize >= total);
    NodeReset(node);
    queue->filled.Link(node, LIST_LINK_BEFORE, nullptr);
    return node;
}

// Writes one message whose payload is the head bytes followed by the parts in order,
// under the lock.
int WriteParts(EventQueue* queue, u32 id, u32 headBytes, const void* head, unsigned count, const void* const* data,
               const u32* bytes, int source) {
    // The id shares a 16-bit field with the source flag and must not reach into its bit.
    if (!ASSERT(id < SOURCE_FLAG))
        return 0;
    u64 size = headBytes;
    for (unsigned i = 0; i < count; ++i)
        size += bytes[i];
    // The header carries 16 bits of size: a larger payload cannot be queued.
    if (size > EVENT_QUEUE_MAX_PAYLOAD)
        return 0;
    u32 total = static_cast<u32>(sizeof(Hdr) + size);

    CCriticalSectionLock lock(queue->lock);
    if (queue->flags & EVENT_QUEUE_CLOSED)
        return 0;
    // Set under the same lock that places the message, so no other writer can get in behind
    // DESTROY.
    if (id == DESTROY)
        queue->flags |= EVENT_QUEUE_CLOSED;
    // Only the last buffer is tried, since filling a gap in an earlier one would break the order.
    // Buffers held by a reader are not in this list, so writes during a read never touch them.
    EventQueueNode* node = queue->filled.Tail();
    if (!node || node->term + total > node->Data() + node->dataSize)
        node = TakeNode(queue, total);
    Hdr hdr{static_cast<u16>(id | (source ? SOURCE_FLAG : 0)), static_cast<u16>(size)};
    memcpy(node->term, &hdr, sizeof(hdr));
    u8* out = node->term + sizeof(hdr);
    if (headBytes)
        memcpy(out, head, headBytes);
    out += headBytes;
    for (unsigned i = 0; i < count; ++i) {
        if (bytes[i])
            memcpy(out, data[i], bytes[i]);
        out += bytes[i];
    }
    // Pads so that the next header starts on a multiple of 4. The room check counted the unpadded
    // size, which is enough because the buffer's size is itself a multiple of 4.
    node->term = node->Data() + Align4(static_cast<u32>(out - node->Data()));
    return 1;
}

// A buffer the reader is done with: back to the queue's spare list, or freed.
void Recycle(EventQueueReader* reader, EventQueueNode* node) {
    reader->nodes.Unlink(node);
    if (reader->queue) {
        CCriticalSectionLock lock(reader->queue->lock);
        reader->queue->spare.Link(node, LIST_LINK_BEFORE, nullptr);
    } else {
        NodeFree(node);
    }
}

}  // namespace

EventQueue::EventQueue()
    : readers(static_cast<int>(offsetof(EventQueueReader, link))),
      filled(static_cast<int>(offsetof(EventQueueNode, link))),
      spare(static_cast<int>(offsetof(EventQueueNode, link))) {}

EventQueue::~EventQueue() {
    while (EventQueueReader* reader = readers.Head()) {
        // A reader may outlive its queue. It keeps the buffers it holds and, with a null queue,
        // frees them itself.
        readers.Unlink(reader);
        reader->queue = nullptr;
    }
    FreeAll(filled);
    FreeAll(spare);
}

EventQueueReader::EventQueueReader() : nodes(static_cast<int>(offsetof(EventQueueNode, link))) {}

EventQueueReader::~EventQueueReader() {
    if (queue || nodes.Head())
        EventQueueEndRead(this);
}

int EventQueueWrite(EventQueue* queue, u32 id, u32 bytes, const void* data, u32 bytes2, const void* data2,
                    int source) {
    if (!ASSERT(!bytes || data) || !ASSERT(!bytes2 || data2))
        return 0;
    return WriteParts(queue, id, bytes, data, 1, &data2, &bytes2, source);
}

int EventQueuePost(EventQueue* queue, u32 id, u32 bytes, const void* data) {
    return EventQueueWrite(queue, id, bytes, data, 0, nullptr, queue->flags & EVENT_QUEUE_DEFAULT_SOURCE);
}

int EventQueuePost2(EventQueue* queue, u32 id, u32 bytes, const void* data, u32 bytes2, const void* data2) {
    return EventQueueWrite(queue, id, bytes, data, bytes2, data2, queue->flags & EVENT_QUEUE_DEFAULT_SOURCE);
}

int EventQueuePostSource(EventQueue* queue, u32 id, u32 bytes, const void* data, int source) {
    return EventQueueWrite(queue, id, bytes, data, 0, nullptr, source);
}

int EventQueuePostParts(EventQueue* queue, u32 code, u32 channel, unsigned count, const void* const* data,
                        const u32* bytes) {
    // The parts' sizes are summed first, so the message is placed once in a buffer with
    // room for all of it: the same message and order as growing it part by part into
    // larger buffers, without moving what was already copied.
    u64 total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!ASSERT(!bytes[i] || data[i]))
            return 0;
        total += bytes[i];
    }
    if (total > EVENT_QUEUE_MAX_PAYLOAD)
        return 0;
    EventPostHeader header{code, channel, static_cast<u32>(total)};
    return WriteParts(queue, EVENT_POST, sizeof(header), &header, count, data, bytes,
                      queue->flags & EVENT_QUEUE_DEFAULT_SOURCE);
}

// On return *bytes counts only the records stored, so the caller can offer the rest again. If
// records end at 12, 24 and 36 and the third is refused, *bytes is 24 and the result 0.
int EventQueueAppendRecords(EventQueue* queue, const void* data, u32* bytes) {
    if (!ASSERT(data) || !ASSERT(bytes))
        return 0;
    const u8* start = static_cast<const u8*>(data);
    const u8* term = start + *bytes;
    const u8* cursor = start;
    const u8* taken = start;
    u32 id, size;
    int source = 0;
    int result = 1;
    // Held over the whole batch so that no other writer's message lands between the records.
    // EventQueueWrite takes it again on the same thread, so the lock must be reentrant.
    CCriticalSectionLock lock(queue->lock);
    while (const void* payload = EventRecordRead(&cursor, term, &id, &size, &source)) {
        if (!EventQueueWrite(queue, id, size, payload, 0, nullptr, source)) {
            result = 0;
            break;
        }
        taken = cursor;
    }
    *bytes = static_cast<u32>(taken - start);
    return result;
}

void EventQueueSetDefaultSource(EventQueue* queue, bool on) {
    CCriticalSectionLock lock(queue->lock);
    if (on)
        queue->flags |= EVENT_QUEUE_DEFAULT_SOURCE;
    else
        queue->flags &= ~EVENT_QUEUE_DEFAULT_SOURCE;
}

// Messages already taken by a reader do not count, even when they are still unread.
bool EventQueueIsEmpty(EventQueue* queue) {
    CCriticalSectionLock lock(queue->lock);
    return !queue->filled.Head();
}

u32 EventQueuePendingBytes(EventQueue* queue) {
    CCriticalSectionLock lock(queue->lock);
    u32 bytes = 0;
    for (EventQueueNode* node = queue->filled.Head(); node; node = queue->filled.Next(node))
        bytes += static_cast<u32>(node->term - node->curr);
    return bytes;
}

void EventQueueBeginRead(EventQueueReader* reader, EventQueue* queue) {
    if (!ASSERT(queue))
        return;
    CCriticalSectionLock lock(queue->lock);
    // Messages are waiting: the spare buffers are released rather than kept growing.
    if (queue->filled.Head() && queue->spare.Head())
        FreeAll(queue->spare);
    reader->queue = queue;
    queue->readers.Link(reader, LIST_LINK_BEFORE, nullptr);
    reader->nodes.Splice(&queue->filled, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
}

// The returned pointer points into the buffer. It holds until the next call or the end of the
// read, because a used-up buffer is given back only then.
const void* EventQueueNext(EventQueueReader* reader, u32* id, u32* bytes, int* source) {
    if (!ASSERT(id) || !ASSERT(bytes))
        return nullptr;
    EventQueueNode* node = reader->nodes.Head();
    if (!node)
        return nullptr;
    ASSERT(node->curr != NULL);
    while (node->curr == node->term) {
        Recycle(reader, node);
        node = reader->nodes.Head();
        if (!node)
            return nullptr;
    }
    if (node->term - node->curr < static_cast<ptrdiff_t>(sizeof(Hdr))) {
        ASSERT_TEXT("hdr");
        return nullptr;
    }
    Hdr hdr;
    memcpy(&hdr, node->curr, sizeof(hdr));
    u8* data = node->curr + sizeof(hdr);
    if (data + hdr.size > node->term) {
        ASSERT_TEXT("data");
        return nullptr;
    }
    *id = hdr.id & ~SOURCE_FLAG;
    *bytes = hdr.size;
    if (source)
        *source = (hdr.id & SOURCE_FLAG) ? 1 : 0;
    // Skips the same padding the writer added, so curr meets term exactly after the last message.
    node->curr = node->Data() + Align4(static_cast<u32>(data + hdr.size - node->Data()));
    return data;
}

// Steps back over the message read last, which works because EventQueueNext leaves its buffer at
// the head. The arguments must be those EventQueueNext gave: the size sets the step, and the
// header found there is checked against them.
void EventQueueUnread(EventQueueReader* reader, u32 id, u32 bytes, int source) {
    EventQueueNode* node = reader->nodes.Head();
    if (!ASSERT(node) || !ASSERT((int)(bytes + sizeof(Hdr)) <= node->curr - node->Data()))
        return;
    node->curr -= sizeof(Hdr) + Align4(bytes);
    Hdr hdr;
    memcpy(&hdr, node->curr, sizeof(hdr));
    ASSERT(hdr.id == (id | (source ? SOURCE_FLAG : 0)) && hdr.size == bytes);
}

void EventQueueEndRead(EventQueueReader* reader) {
    EventQueue* queue = reader->queue;
    if (!queue) {
        FreeAll(reader->nodes);
        return;
    }
    EventQueueNode* head = reader->nodes.Head();
    // The last message read may have used up this buffer. It is recycled so that the filled list
    // does not start with an empty one, which EventQueueIsEmpty would take for waiting messages.
    if (head && head->curr == head->term)
        Recycle(reader, head);
    CCriticalSectionLock lock(queue->lock);
    // The unread rest goes before anything written during the read.
    queue->filled.Splice(&reader->nodes, nullptr, nullptr, LIST_LINK_AFTER, nullptr);
    queue->readers.Unlink(reader);
    reader->queue = nullptr;
}

}  // namespace Event
