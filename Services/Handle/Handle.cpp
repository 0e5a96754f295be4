/*
 * Hands out addresses of pooled records as handles and resolves them back to objects. Creation
 * adds a reference, then fills a record obtained from TakeRecord. Closing checks the address
 * against the chunk list, moves the record to the receiving free list and, once the lock is
 * dropped, releases the object and runs the close callback. A count of open records ties this
 * together: at zero the chunks go back to the heap, and a nonzero count at exit produces the leak
 * report, provided HandleStartup has run.
 */
#include "Services/Handle/Handle.h"

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Standalone/Startup.h"

namespace {

// Being nonzero, this key does not act as the match-any key 0, so a closed record still fails an
// ordinary key comparison.
constexpr u32 KEY_FREE = 0xFFFFFFFF;
constexpr unsigned RECORDS_PER_CHUNK = 256;

struct HandleRec {
    // Null marks a free record; the close, duplicate and leak report paths rely on it, and
    // typeName may be read only while it is set.
    CRefObject* object;
    // The kind's name while in use; the next free record while free.
    union {
        const char* typeName;
        HandleRec* nextFree;
    };
    u32 accessKey;
    HandleCloseCallback onClose;
    HandleDuplicateCallback onDuplicate;
};

struct HandleChunk {
    HandleRec rec[RECORDS_PER_CHUNK];
    TLink<HandleChunk> link;
};

struct HandleFreeLists {
    HandleRec* head[2];
    // Holds 0 or 1, so !receiving is the list new records are taken from.
    unsigned receiving;  // the list closed records go to
};

// All state below is guarded by s_lock.
CCriticalSection s_lock;
TList<HandleChunk> s_chunks(static_cast<int>(offsetof(HandleChunk, link)));
unsigned s_chunkCount;
unsigned s_allocCount;
HandleFreeLists s_free;
bool s_started;

HandleRec* PopFree(unsigned list) {
    HandleRec* rec = s_free.head[list];
    if (rec)
        s_free.head[list] = rec->nextFree;
    return rec;
}

void PushFree(unsigned list, HandleRec* rec) {
    rec->object = nullptr;
    rec->accessKey = KEY_FREE;
    rec->nextFree = s_free.head[list];
    s_free.head[list] = rec;
}

// Tries the taking list, then the receiving list, then a new chunk. If the taking list is empty
// and the receiving one holds three records, one is returned and the roles swap, so the next two
// creations use the remaining two while closes fill the other list.
HandleRec* TakeRecord() {
    CCriticalSectionLock lock(s_lock);
    HandleRec* rec = PopFree(!s_free.receiving);
    if (!rec) {
        rec = PopFree(s_free.receiving);
        if (rec)
            s_free.receiving = !s_free.receiving;
    }
    if (!rec) {
        // With both lists empty every record is in use, so the open count must equal the chunks'
        // total capacity.
        ASSERT(s_allocCount == s_chunkCount * RECORDS_PER_CHUNK);
        ++s_chunkCount;
        HandleChunk* chunk = static_cast<HandleChunk*>(MemAlloc(sizeof(HandleChunk), false, "HandleChunk", 0));
        // MemAlloc returns raw memory, so the link is constructed in place before the list uses
        // it.
        new (&chunk->link) TLink<HandleChunk>();
        s_chunks.Link(chunk);
        // The first record skips the free list and goes straight to the caller; pushing 1 to 255
        // in order makes record 255 the next one out.
        rec = &chunk->rec[0];
        for (unsigned i = 1; i < RECORDS_PER_CHUNK; ++i)
            PushFree(!s_free.receiving, &chunk->rec[i]);
    }
    ++s_allocCount;
    ASSERT(s_allocCount);
    return rec;
}

// Whether rec is a record of a live chunk. A stale handle may outlive its chunk (the
// last close frees them all), so handles are checked against the chunks before their
// record is touched on the paths that change records.
bool IsLiveRecord(const HandleRec* rec) {
    for (HandleChunk* chunk = s_chunks.Head(); chunk; chunk = s_chunks.Next(chunk)) {
        auto offset = reinterpret_cast<const u8*>(rec) - reinterpret_cast<const u8*>(chunk->rec);
        // The address must also fall on a record boundary: with 40-byte records, offset 80 is
        // record 2 and offset 84 is rejected. A free record passes too, which is why callers also
        // test its object.
        if (offset >= 0 && offset < static_cast<long>(sizeof(chunk->rec)))
            return offset % sizeof(HandleRec) == 0;
    }
    return false;
}

// Call with s_lock held and no record in use. Both list heads point into the chunks, so they must
// be reset along with them.
void FreeAllChunks() {
    s_chunkCount = 0;
    while (HandleChunk* chunk = s_chunks.Head()) {
        s_chunks.Unlink(chunk);
        MemFree(chunk);
    }
    s_free.head[0] = s_free.head[1] = nullptr;
}

}  // namespace

void HandleStartup() {
    CCriticalSectionLock lock(s_lock);
    if (s_started)
        return;
    s_started = true;
    ProcessExitPush(HandleLeakReport);
}

Handle HandleCreate(CRefObject* object, const char* typeName, u32 accessKey, HandleCloseCallback onClose,
                    HandleDuplicateCallback onDuplicate) {
    if (!ASSERT(object))
        return nullptr;
    ++object->m_refCount;
    HandleRec* rec = TakeRecord();
    rec->object = object;
    rec->typeName = typeName;
    rec->accessKey = accessKey;
    rec->onClose = onClose;
    rec->onDuplicate = onDuplicate;
    return rec;
}

CRefObject* HandleGetObject(Handle handle, u32 accessKey) {
    if (!handle)
        return nullptr;
    const HandleRec* rec = static_cast<const HandleRec*>(handle);
    if (!ASSERT(rec->object))
        return nullptr;
    // Only a zero key in the record matches everything; passing 0 for a record with a nonzero key
    // is a mismatch.
    if (rec->accessKey && rec->accessKey != accessKey) {
        char text[80];
        StrPrintf(text, arrsize(text), "accessKey (0x%x) != rec->accessKey (0x%x),  recObject (0x%x)", accessKey,
                  rec->accessKey, static_cast<u32>(reinterpret_cast<unsigned_ptr>(rec->object)));
        ASSERT_TEXT(text);
        return nullptr;
    }
    return rec->object;
}

CRefObject* HandleFindObject(Handle handle, u32 accessKey) {
    if (!handle)
        return nullptr;
    const HandleRec* rec = static_cast<const HandleRec*>(handle);
    if (rec->accessKey && rec->accessKey != accessKey)
        return nullptr;
    return rec->object;
}

void HandleClose(Handle handle) {
    if (!ASSERT(handle))
        return;
    HandleRec* rec = static_cast<HandleRec*>(handle);
    CRefObject* object;
    HandleCloseCallback onClose;
    {
        // The record is checked, cleared and freed before the object is released, so a
        // second close of the same handle (even after its chunk was freed) asserts
        // instead of touching freed memory, and a destructor that closes other handles
        // sees consistent lists.
        CCriticalSectionLock lock(s_lock);
        if (!ASSERT(IsLiveRecord(rec) && rec->object))
            return;
        // Copied out first because PushFree clears the object, and closing the last handle frees
        // the record's memory.
        object = rec->object;
        onClose = rec->onClose;
        PushFree(s_free.receiving, rec);
        if (!ASSERT(s_allocCount))
            return;
        if (!--s_allocCount)
            FreeAllChunks();
    }
    object->Release();
    // The record is already free here, and its chunk may be gone, so the callback can use the
    // handle as an identifier but not look it up.
    if (onClose)
        onClose(handle);
}

void HandleCloseSafe(Handle handle) {
    if (handle)
        HandleClose(handle);
}

Handle HandleDuplicate(Handle handle) {
    if (!ASSERT(handle))
        return nullptr;
    // The source handle must stay open throughout, since its fields are read after the lock is
    // dropped; HandleCreate takes the lock again itself.
    const HandleRec* rec = static_cast<const HandleRec*>(handle);
    {
        CCriticalSectionLock lock(s_lock);
        if (!ASSERT(IsLiveRecord(rec) && rec->object))
            return nullptr;
    }
    Handle copy = HandleCreate(rec->object, rec->typeName, rec->accessKey, rec->onClose, rec->onDuplicate);
    if (rec->onDuplicate)
        rec->onDuplicate(handle, copy);
    return copy;
}

i32 HandleGetRefCount(Handle handle) {
    if (!ASSERT(handle))
        return 0;
    const HandleRec* rec = static_cast<const HandleRec*>(handle);
    if (!ASSERT(rec->object))
        return 0;
    return rec->object->m_refCount;
}

void HandleLeakReport() {
    CCriticalSectionLock lock(s_lock);
    if (!s_allocCount || MemLeakReportDisabled())
        return;
    TFArray<char> text;
    StrPrintfAppend(&text, "Handles Leaked(%d)\r\n", static_cast<int>(s_allocCount));
    for (HandleChunk* chunk = s_chunks.Head(); chunk; chunk = s_chunks.Next(chunk))
        for (HandleRec& rec : chunk->rec)
            if (rec.object) {
                // The count is the object's, not the handle's: three open handles to one object
                // give three lines, each with count(3).
                StrPrintfAppend(&text, "Handle type(%s:0x%x) count(%d)\r\n", rec.typeName, rec.accessKey,
                                static_cast<int>(rec.object->m_refCount));
                rec.object = nullptr;
            }
    ErrorFatal(4, "Handle", __FILE__, __LINE__, text.Ptr());
}
