// Shared whole-file objects. Every disk file the engine uses is handled whole: the whole
// content is read into one block by a single asynchronous read started at open, and a
// write replaces the whole content. There is at most one object per full path: opening
// a path that is already open returns the same object with one more reference, so two
// loaders of one asset share one read. A path opened without FILE_OPEN_WRITE is read-only
// and shared with readers in other processes; a writer of it is refused
// (FILE_ERROR_SHARING) until every reference is released. A read still in flight when
// its last user lets go holds the disk file until it completes: a writer's open waits
// for it. The content is followed by two zero bytes, so text parsers can use it in place.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/AsyncFile.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

enum FileOpenFlags : u32 {
    FILE_OPEN_READ = 1,    // start the whole-file read when the object has no content yet
    FILE_OPEN_WRITE = 2,   // the caller will write: the disk file is opened for it alone
    FILE_OPEN_SHARED = 4,  // never ask for write access (a reader without WRITE never does)
    FILE_OPEN_RANGES = 8,  // with READ: the caller reads ranges (IFile::ReadRange), no whole-file read starts
};
constexpr u32 WRITE_SHARED_FLAGS = FILE_OPEN_WRITE | FILE_OPEN_SHARED;
constexpr u32 FILE_OPEN_MODES = 4;

// Reference counting first (as every platform interface), then the file operations.
class IFile {
public:
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual i32 GetRefCount() const = 0;
    virtual ~IFile() = default;
    // Last-write time (Windows file time) as read when the disk file was opened.
    virtual u64 GetTime() = 0;
    // The whole content has been read (or written).
    virtual bool IsReady() = 0;
    // Waits for the content; one lock more. bytes receives the byte count.
    virtual const void* LockData(u32* bytes) = 0;
    // Releases the lock taken by the LockData that returned data.
    virtual void UnlockData(const void* data) = 0;
    // Replaces the content, in memory at once and on disk in the background.
    virtual void Write(u32 bytes, const void* data) = 0;
    // Reads up to bytes of the content at offset without holding it whole: from the
    // content in memory when there is one, else from the disk. *got receives the count
    // (short past the end, and for a disk file cut since it was opened), *size the
    // content's size. False when this file is only read whole (LockData).
    virtual bool ReadRange(u64 offset, u32 bytes, void* buffer, u32* got, u64* size) {
        *got = 0;
        *size = 0;
        return false;
    }
};

// Opens the shared object of path's full path; *fileDest gets one reference for the
// caller. error receives the code of a failure, and 0 when an open path is shared.
bool PlatformFileOpen(const wchar* path, u32 flags, u32 openMode, IFile** fileDest, u32* error);

namespace Platform {

class CFileSync;

// The content of a file: header, then the bytes, then two zero bytes, in one block.
class CFileBuffer final : public IFileNotify {
public:
    enum : u32 { STATE_INIT = 0, STATE_READ = 1, STATE_WRITE = 2, STATE_DONE = 3 };

    // A buffer of bytes bytes (copied from data when given), with one reference.
    static CFileBuffer* Create(IFileAsync* file, u32 bytes, const void* data);
    // Whether a buffer of bytes bytes, its header and its two zero bytes fit one block of
    // the heap, whose largest block is below MAX_ALLOC.
    static bool Fits(u64 bytes) { return sizeof(CFileBuffer) + bytes + 2 < MAX_ALLOC; }
    static CFileBuffer* FromData(const void* data) {
        return reinterpret_cast<CFileBuffer*>(static_cast<u8*>(const_cast<void*>(data)) - sizeof(CFileBuffer));
    }
    u8* Data() { return reinterpret_cast<u8*>(this) + sizeof(CFileBuffer); }

    // Interlocked reference count; the last release frees the block.
    void Release();
    void AddRef();
    i32 GetRefCount() const;

    void OnReadComplete(IFileAsync* file, u32 id, u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) override;
    void OnSetSizeComplete(IFileAsync* file, u32 id, u32 sizeLow, u32 sizeHigh) override;

    // Starts the read of the whole buffer, or the write of its content; the transfer
    // holds the owner until it has completed.
    void BeginRead(CFileSync* owner);
    void BeginWrite(CFileSync* owner);

    volatile u32 m_refCount = 1;
    CFileSync* m_owner = nullptr;
    volatile u32 m_state = STATE_INIT;
    IFileAsync* m_file;
    u32 m_opId = 0;
    volatile u32 m_lockCount = 0;
    u32 m_bytes;

private:
    CFileBuffer(IFileAsync* file, u32 bytes) : m_file(file), m_bytes(bytes) {}
    void Done();
};

}  // namespace Platform
