// Handles: subsystems give each other (and scripts) their objects as opaque handles. A
// handle is the address of a record naming a CRefObject, its kind (type name and
// four-character access key) and the callbacks to run on close and duplication. Every
// lookup names the key it expects, so a handle of the wrong kind is caught at the
// boundary; a record with key 0 matches any key. Each handle holds one reference to its
// object.
//
// Records come from chunks of 256. Closed records go to one free list while new ones
// are taken from the other; the lists swap roles only when the taking list runs dry, so
// a stale handle keeps pointing at a free record for as long as possible. Closing the
// last open handle returns every chunk to the heap. Creating and closing take the
// handle lock; lookups take no lock (a handle is used by the code that owns it).
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

using Handle = void*;

// Declares a distinct handle type, as HFile.
#define HANDLE_DECLARE(name) \
    struct name##_;          \
    using name = name##_*

// The access key of a four-character code, written big-endian: "file" is 0x66696C65.
constexpr u32 HandleKey(const char (&code)[5]) {
    return u32(u8(code[0])) << 24 | u32(u8(code[1])) << 16 | u32(u8(code[2])) << 8 | u32(u8(code[3]));
}
// The key a lookup with any key matches.
constexpr u32 HANDLE_KEY_ANY = 0;

using HandleCloseCallback = void (*)(Handle handle);
using HandleDuplicateCallback = void (*)(Handle oldHandle, Handle newHandle);

// Registers the exit-time report of handles left open (fatal error 4 "Handle"). Once.
void HandleStartup();

// A new handle with one more reference to object. typeName must outlive the handle.
Handle HandleCreate(CRefObject* object, const char* typeName, u32 accessKey,
                    HandleCloseCallback onClose = nullptr, HandleDuplicateCallback onDuplicate = nullptr);
// The handle's object; null for a null handle. Asserts when the keys differ.
CRefObject* HandleGetObject(Handle handle, u32 accessKey);
// As HandleGetObject for a handle that outside code (a script) supplied: null, without
// asserting, for a null handle or one of another kind.
CRefObject* HandleFindObject(Handle handle, u32 accessKey);
// Drops the handle's reference, frees the record, then calls the close callback.
void HandleClose(Handle handle);
// As HandleClose; null is ignored.
void HandleCloseSafe(Handle handle);
// A new handle to the same object and kind; the duplicate callback gets (old, new).
Handle HandleDuplicate(Handle handle);
// The reference count of the handle's object.
i32 HandleGetRefCount(Handle handle);
// Reports handles still open as fatal error 4 unless the leak reports are off.
void HandleLeakReport();
