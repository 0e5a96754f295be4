// The event log: every event a context delivers, in order, as a file or a byte stream.
//
// File layout (little-endian): the tag "rtve" (u32 0x65767472), the u32 build id of the
// program that wrote it, then records back to back up to the end. A record is a header
// byte (bits 0-6 the record id, below EVENT_RECORD_IDS; bit 7 the event's source flag),
// a u16 payload size only for ids whose size varies, then the payload. A variable
// payload is therefore at most 65535 bytes.
//
// A recorder buffers records in chunks of at least 8 KiB and writes them with one
// asynchronous write per 512 KiB or per flush, so a step never waits for the disk. A
// log that reaches 50 MiB is cut back to its header: it keeps what came after the cut.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Engine/Event/EvtIds.h"

class IFileAsync;

namespace Event {
struct EventContext;
}

constexpr u32 EVENT_LOG_TAG = 0x65767472;  // "rtve"
constexpr u32 EVENT_LOG_HEADER_BYTES = 8;
constexpr u32 EVENT_RECORD_IDS = 38;
constexpr u32 HDR_ID_FLAG_SOURCE = 0x80;
constexpr u32 EVENT_RECORD_MAX_PAYLOAD = 0xFFFF;
// Pending bytes above which a write first flushes; the smallest flush buffer.
constexpr u32 FILE_FLUSH_CHUNK_SIZE = 0x80000;
// A flush that would take the log to this size cuts it back to its header first.
constexpr u64 EVENT_LOG_MAX_BYTES = 0x3200000;
// Pending limit of a context's log file.
constexpr u32 EVENT_RECORD_FILE_MAX_PENDING = 0x500000;

// Where a context's playback records come from. Feed receives the bytes still unread in
// the context's playback queue, hands the context more records (EventPlaybackFeed) and
// returns whether it gave anything; the context destroys the stream once it gives nothing.
class CEventStreamRecv {
public:
    virtual ~CEventStreamRecv() = default;
    // Binds the stream to the context that consumes it; called while that context is
    // being created, with its property context current.
    virtual void Open(Event::EventContext* context);
    virtual bool Feed(u32 bytesPending) = 0;
};

// Where a context's send recorder delivers the log bytes at the end of each step.
class CEventStreamSend {
public:
    virtual ~CEventStreamSend() = default;
    virtual void Open(Event::EventContext* context);
    virtual void Receive(u32 bytes, const void* data) = 0;
};

class CEventRecorder {
public:
    struct Chunk {
        TLink<Chunk> link;
        u32 used;
        u32 capacity;
        u8* Data() { return reinterpret_cast<u8*>(this + 1); }
    };

    CEventRecorder();
    // Frees the chunks; a file still open (no closing flush came) is closed and deleted.
    ~CEventRecorder();
    CEventRecorder(const CEventRecorder&) = delete;
    CEventRecorder& operator=(const CEventRecorder&) = delete;

    // Frees every chunk and forgets the pending bytes.
    void Reset();

    u32 flags = 0;                  // bit 0: the header went to the send stream
    IFileAsync* output = nullptr;   // the log file, or none
    u64 position = 0;               // where the next flush writes
    u32 pending = 0;                // bytes buffered, not yet flushed
    u32 maxPending = 0xFFFFFFFF;    // records that would take pending above it are dropped
    TList<Chunk> chunks;            // in order of filling
    wchar fullPath[MAX_PATH_CHARS] = {};
};

// Opens (creating or truncating) the log file: a relative name is taken from the
// executable's folder. Logs "EvtRec: unable to open" and returns false on failure; the
// recorder then never writes a file.
bool EventRecordOpen(CEventRecorder* recorder, const wchar* fileName);
void EventRecordSetMaxPending(CEventRecorder* recorder, u32 bytes);
// Appends one record. False when it was dropped: pending bytes would pass the limit, or
// a variable payload does not fit its 16-bit size.
bool EventRecordWrite(CEventRecorder* recorder, u32 id, u32 bytes, const void* payload, int source);
// Writes the pending records at the file position (with the header first at position 0);
// with close, the file is closed once written. False when the recorder has no file.
bool EventRecordFlush(CEventRecorder* recorder, bool close);
// Hands the pending records (after the header, the first time) to the stream.
void EventRecordFlushToStream(CEventRecorder* recorder, CEventStreamSend* stream);
// Returns once every log file that a recorder opened has been written and closed.
void EventRecordWaitClosed();

// Parses one record at *cursor. Returns its payload and advances the cursor, or null with
// the cursor kept when the record is incomplete or invalid (an id of EVENT_RECORD_IDS or
// more, or a creation record too short for its header: "Event log file invalid" is logged).
const void* EventRecordRead(const u8** cursor, const u8* term, u32* id, u32* bytes, int* source);
// Reads the 8-byte header at *cursor: false, cursor kept, when fewer than 8 bytes remain;
// otherwise the cursor moves past it and the result says whether the tag is right. The
// build id out is the stored one when the tag is right, else 0.
bool EventRecordReadHeader(const u8** cursor, const u8* term, u32* buildId);
// EventRecordReadHeader, and the stored build id must be this program's.
bool EventRecordCheckHeader(const u8** cursor, const u8* term, u32* buildId);
