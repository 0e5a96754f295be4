/*
 * Turns events into a compact byte log and parses that log back. Records are packed into a
 * recorder's chunks; a flush then copies them into one buffer for an asynchronous file write, or
 * hands the chunks to a stream one by one. A completion object owns each written buffer and, after
 * a closing flush, closes the file and lowers the count that EventRecordWaitClosed polls. A log
 * file survives only if a closing flush comes before its recorder is destroyed. Reading works on
 * plain memory through a cursor and needs no recorder.
 */
#include "Engine/Event/EvtRec.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Common/Prop.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Core/Platform/Linux/Standalone/AsyncFile.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Services/Path/Path.h"

namespace {

constexpr const char* EVENT_REC_MEM_TAG = "Engine\\Event\\EvtRec";
constexpr u32 EVENT_REC_CHUNK_MIN_BYTES = 8192;

volatile u32 s_recordFilesOpen;

// The reference type fixes the array length, so the build fails if the size table and
// EVENT_RECORD_IDS stop matching.
const u32 (&s_sizeof)[EVENT_RECORD_IDS] = EVENT_PAYLOAD_SIZE;

// The 64-bit sum keeps the added 1023 from wrapping. 8192 stays 8192, and 8193 becomes 9216.
u32 RoundUp1024(u64 bytes) { return static_cast<u32>((bytes + 1023) & ~u64(1023)); }

// Writing byte by byte gives little-endian output whatever the host's byte order and the alignment
// of dst.
void PutU32(u8* dst, u32 value) {
    for (int i = 0; i < 4; ++i)
        dst[i] = static_cast<u8>(value >> (8 * i));
}

u32 GetU32(const u8* src) {
    return u32(src[0]) | u32(src[1]) << 8 | u32(src[2]) << 16 | u32(src[3]) << 24;
}

}  // namespace

namespace Event::Record {

// Completion of one write (or barrier) of a log file. It owns the written buffer and
// deletes itself once the file has no more work for it.
class FileNotifyObject : public IFileNotify {
public:
    enum : u32 { FLUSH = 1, CLOSE = 2, DELETE = 4 };

    // The path is copied because the recorder that holds it may be destroyed before the completion
    // runs.
    FileNotifyObject(void* buffer, u32 flags, const wchar* path) : m_buffer(buffer), m_flags(flags) {
        StrCopy(m_path, path, arrsize(m_path));
    }

    void OnWriteComplete(IFileAsync* file, u32, u32, u32, u32, void*) override {
        MemFree(m_buffer);
        // The destructor frees m_buffer too, and with FLUSH the object lives on after this call,
        // so the pointer must be null by then.
        m_buffer = nullptr;
        // With FLUSH a barrier queued right after the write finishes the work.
        if (!(m_flags & FLUSH))
            Done(file);
    }
    // With FLUSH this is the only route to Done, so the object stays alive through both the write
    // and the barrier.
    void OnSetSizeComplete(IFileAsync* file, u32, u32, u32) override { Done(file); }

private:
    ~FileNotifyObject() override { MemFree(m_buffer); }

    void Done(IFileAsync* file) {
        if (m_flags & CLOSE)
            file->Close();
        if (m_flags & DELETE)
            PlatformFileDelete(m_path);
        // Last, so that EventRecordWaitClosed returns only once the file is settled.
        if (m_flags & CLOSE)
            AtomicDecrement(&s_recordFilesOpen);
        delete this;
    }

    void* m_buffer;
    u32 m_flags;
    wchar m_path[MAX_PATH_CHARS];
};

}  // namespace Event::Record

using Event::Record::FileNotifyObject;

void CEventStreamRecv::Open(Event::EventContext*) {}
void CEventStreamSend::Open(Event::EventContext*) {}

CEventRecorder::CEventRecorder() : chunks(static_cast<int>(offsetof(Chunk, link))) {}

CEventRecorder::~CEventRecorder() {
    Reset();
    if (output) {
        // No closing flush came: the log is incomplete, so it does not survive.
        output->Flush(new FileNotifyObject(nullptr, FileNotifyObject::CLOSE | FileNotifyObject::DELETE, fullPath),
                      nullptr);
        output = nullptr;
    }
}

void CEventRecorder::Reset() {
    // The loop ends only because destroying a chunk unlinks it, which moves Head on. Chunks are
    // built with placement new in MemAlloc memory, hence the explicit destructor call before
    // MemFree.
    while (Chunk* chunk = chunks.Head()) {
        chunk->~Chunk();
        MemFree(chunk);
    }
    pending = 0;
}

bool EventRecordOpen(CEventRecorder* recorder, const wchar* fileName) {
    if (!ASSERT(recorder) || !ASSERT(fileName) || !ASSERT(!recorder->output))
        return false;
    if (PathIsRelative(fileName)) {
        wchar dir[MAX_PATH_CHARS];
        PathGetModuleDir(dir, arrsize(dir));
        PathCombine(recorder->fullPath, dir, fileName, arrsize(recorder->fullPath));
    } else {
        StrCopy(recorder->fullPath, fileName, arrsize(recorder->fullPath));
    }
    u32 error = 0;
    u64 size = 0;
    // The position is not set here: it is 0 from construction or from the last closing flush,
    // which is what makes the first flush write the header.
    recorder->output = PlatformFileOpenAsync(recorder->fullPath, FILE_ASYNC_READ_WRITE, FILE_MODE_CREATE_ALWAYS,
                                             &error, &size);
    if (!recorder->output) {
        LogWrite(LOG_TYPE_ERROR, "EvtRec: unable to open '%S' (%u)", fileName, error);
        return false;
    }
    AtomicIncrement(&s_recordFilesOpen);
    return true;
}

void EventRecordSetMaxPending(CEventRecorder* recorder, u32 bytes) {
    // A limit at or below the flush threshold would drop records before enough were pending to
    // trigger the flush in EventRecordWrite.
    if (ASSERT(recorder) && ASSERT(bytes > FILE_FLUSH_CHUNK_SIZE))
        recorder->maxPending = bytes;
}

bool EventRecordWrite(CEventRecorder* recorder, u32 id, u32 bytes, const void* payload, int source) {
    // The range check on the id must come before the two lookups in the size table. The last check
    // keeps the id out of bit 7, which carries the source flag.
    if (!ASSERT(recorder) || !ASSERT(id < arrsize(s_sizeof)) ||
        !ASSERT(s_sizeof[id] == (unsigned)-1 || s_sizeof[id] == bytes) || !ASSERT(id < HDR_ID_FLAG_SOURCE))
        return false;
    bool variable = s_sizeof[id] == EVENT_SIZE_VAR;
    if (variable && bytes > EVENT_RECORD_MAX_PAYLOAD) {
        // The size field would keep only the low 16 bits and the log could not be read back.
        LOG_WRITE_ONCE(LOG_TYPE_ERROR, "EvtRec: record %u of %u bytes does not fit the log; dropped", id, bytes);
        return false;
    }
    // One header byte, plus two size bytes for a variable payload: 10 variable bytes take 13, 10
    // fixed bytes take 11.
    u32 total = bytes + 1 + (variable ? 2 : 0);
    // With 524000 bytes pending, a record of 300 would pass 524288, so the pending ones are
    // written first. Without a file the flush returns false and pending stays as it is, which
    // leaves the limit below to decide.
    if (u64(recorder->pending) + total > FILE_FLUSH_CHUNK_SIZE)
        EventRecordFlush(recorder, false);
    if (u64(recorder->pending) + total > recorder->maxPending)
        return false;

    using Chunk = CEventRecorder::Chunk;
    Chunk* chunk = recorder->chunks.Tail();
    // A record is never split: if the last chunk lacks room, its tail stays unused and a new chunk
    // is linked. A payload of 65535 bytes needs 65538, so its chunk gets 66560.
    if (!chunk || chunk->capacity - chunk->used < total) {
        u32 capacity = RoundUp1024(total > EVENT_REC_CHUNK_MIN_BYTES ? total : EVENT_REC_CHUNK_MIN_BYTES);
        chunk = new (MemAlloc(sizeof(Chunk) + capacity, false, EVENT_REC_MEM_TAG, __LINE__)) Chunk;
        chunk->used = 0;
        chunk->capacity = capacity;
        recorder->chunks.Link(chunk);
    }
    u8* out = chunk->Data() + chunk->used;
    *out++ = static_cast<u8>(id | (source ? HDR_ID_FLAG_SOURCE : 0));
    if (variable) {
        *out++ = static_cast<u8>(bytes);
        *out++ = static_cast<u8>(bytes >> 8);
    }
    if (bytes)
        memcpy(out, payload, bytes);
    chunk->used += total;
    recorder->pending += total;
    return true;
}

namespace {

// Copies every chunk's bytes to dst (when given) or to the stream, keeps the first chunk
// emptied and frees the rest.
void TakeChunks(CEventRecorder* recorder, u8* dst, CEventStreamSend* stream) {
    using Chunk = CEventRecorder::Chunk;
    // The first chunk is kept so that steady recording does not allocate again after each flush.
    // It is null when nothing was ever written, and the loops below then do nothing.
    Chunk* first = recorder->chunks.Head();
    for (Chunk* chunk = first; chunk; chunk = chunk->link.Next()) {
        if (dst) {
            memcpy(dst, chunk->Data(), chunk->used);
            dst += chunk->used;
        } else if (chunk->used) {
            stream->Receive(chunk->used, chunk->Data());
        }
    }
    while (Chunk* chunk = recorder->chunks.Tail()) {
        if (chunk == first)
            break;
        chunk->~Chunk();
        MemFree(chunk);
    }
    if (first)
        first->used = 0;
    recorder->pending = 0;
}

}  // namespace

bool EventRecordFlush(CEventRecorder* recorder, bool close) {
    if (!ASSERT(recorder))
        return false;
    IFileAsync* file = recorder->output;
    if (!file)
        return false;
    u32 bytes = recorder->pending;
    // The cut needs records already on disk to drop: a first flush that alone reaches the
    // limit is written whole, or the cut would leave the position past the header with the
    // header itself never written. The cut is logged, as the dropped events are lost.
    if (recorder->position > EVENT_LOG_HEADER_BYTES && recorder->position + bytes >= EVENT_LOG_MAX_BYTES) {
        LogWrite(LOG_TYPE_ERROR, "EvtRec: '%S' reached %u bytes; its first %u bytes of events were dropped",
                 recorder->fullPath, static_cast<u32>(EVENT_LOG_MAX_BYTES),
                 static_cast<u32>(recorder->position - EVENT_LOG_HEADER_BYTES));
        // The header on disk is kept, so the position goes just past it and no new header is
        // written below. For example, position 52000000 with 500000 pending passes the limit of
        // 52428800 and restarts at 8.
        recorder->position = EVENT_LOG_HEADER_BYTES;
        file->SetSize(EVENT_LOG_HEADER_BYTES, 0, nullptr, nullptr);
    }
    u32 header = recorder->position == 0 ? EVENT_LOG_HEADER_BYTES : 0;
    u32 total = bytes + header;
    u32 flags = close ? u32(FileNotifyObject::CLOSE) : u32(FileNotifyObject::FLUSH);
    if (total) {
        u32 capacity = RoundUp1024(total > FILE_FLUSH_CHUNK_SIZE ? total : FILE_FLUSH_CHUNK_SIZE);
        auto* buffer = static_cast<u8*>(MemAlloc(capacity, false, EVENT_REC_MEM_TAG, __LINE__));
        if (header) {
            PutU32(buffer, EVENT_LOG_TAG);
            PutU32(buffer + 4, PlatformGetBuildId());
        }
        TakeChunks(recorder, buffer + header, nullptr);
        // From here the completion object owns the buffer, so this function must not free it.
        auto* notify = new FileNotifyObject(buffer, flags, recorder->fullPath);
        u64 at = recorder->position;
        file->WriteAsync(static_cast<u32>(at), static_cast<u32>(at >> 32), total, buffer, notify, nullptr);
        // The flush is queued from here, not from the completion, so that a later closing
        // write is held behind it and the file never closes under it.
        if (!close)
            file->Flush(notify, nullptr);
    } else if (close) {
        // Nothing is left to write, but the file must still be closed, so a barrier without a
        // buffer carries the CLOSE flag.
        file->Flush(new FileNotifyObject(nullptr, flags, recorder->fullPath), nullptr);
    }
    if (close) {
        // The recorder lets go of the file at once, while the completion closes it later. Position
        // 0 lets the recorder be opened again and start with a new header.
        recorder->output = nullptr;
        recorder->position = 0;
        recorder->pending = 0;
    } else {
        recorder->position += total;
    }
    return true;
}

void EventRecordFlushToStream(CEventRecorder* recorder, CEventStreamSend* stream) {
    if (!ASSERT(recorder) || !ASSERT(stream))
        return;
    // The header is sent even when no record is pending. Reset leaves this bit alone, so the
    // header is not repeated after it.
    if (!(recorder->flags & 1)) {
        u8 header[EVENT_LOG_HEADER_BYTES];
        PutU32(header, EVENT_LOG_TAG);
        PutU32(header + 4, PlatformGetBuildId());
        stream->Receive(sizeof(header), header);
        recorder->flags |= 1;
    }
    TakeChunks(recorder, nullptr, stream);
}

void EventRecordWaitClosed() {
    // The count falls only when a completion with CLOSE finishes, so a recorder that still holds
    // its file open keeps this waiting. Close or destroy such recorders first.
    while (__atomic_load_n(&s_recordFilesOpen, __ATOMIC_SEQ_CST) > 0)
        ThreadSleep(10);
}

const void* EventRecordRead(const u8** cursor, const u8* term, u32* id, u32* bytes, int* source) {
    if (!ASSERT(cursor) || !ASSERT(term) || !ASSERT(id) || !ASSERT(bytes))
        return nullptr;
    *id = 0;
    *bytes = 0;
    // Parsing moves a local copy, so every early return leaves the caller's cursor on the start of
    // the record.
    const u8* at = *cursor;
    if (at >= term)
        return nullptr;
    u32 header = *at++;
    u32 recordId = header & 0x7F;
    // Seven bits can hold 0 to 127, so the id must be checked before it indexes the size table. A
    // header byte of 0x85 is id 5 with the source flag.
    if (recordId >= EVENT_RECORD_IDS) {
        LogWrite(LOG_TYPE_ERROR, u"Event log file invalid");
        return nullptr;
    }
    u32 size = s_sizeof[recordId];
    if (size == EVENT_SIZE_VAR) {
        if (term - at < 2)
            return nullptr;
        size = u32(at[0]) | u32(at[1]) << 8;
        at += 2;
    }
    // Comparing the size with the bytes left avoids forming a pointer beyond the end of the input.
    if (static_cast<size_t>(term - at) < size)
        return nullptr;
    // The creation record sets the clock from its header: a shorter one cannot be replayed.
    if (recordId == EVENT_CREATE && size < sizeof(EventCreateHeader)) {
        LogWrite(LOG_TYPE_ERROR, u"Event log file invalid");
        return nullptr;
    }
    *cursor = at + size;
    *id = recordId;
    *bytes = size;
    if (source)
        *source = (header & HDR_ID_FLAG_SOURCE) ? 1 : 0;
    // A record without payload also returns a non-null pointer, possibly equal to term, so callers
    // must test for null and not for a size of 0.
    return at;
}

bool EventRecordReadHeader(const u8** cursor, const u8* term, u32* buildId) {
    if (!ASSERT(buildId) || !ASSERT(cursor) || !ASSERT(term))
        return false;
    *buildId = 0;
    if (term - *cursor < static_cast<ptrdiff_t>(EVENT_LOG_HEADER_BYTES))
        return false;
    const u8* at = *cursor;
    *cursor += EVENT_LOG_HEADER_BYTES;
    if (GetU32(at) != EVENT_LOG_TAG)
        return false;
    *buildId = GetU32(at + 4);
    return true;
}

bool EventRecordCheckHeader(const u8** cursor, const u8* term, u32* buildId) {
    // When only the build differs, buildId still holds the stored value, so the caller can tell
    // that from a wrong tag.
    return EventRecordReadHeader(cursor, term, buildId) && *buildId == PlatformGetBuildId();
}
