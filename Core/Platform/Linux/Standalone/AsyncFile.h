// Asynchronous disk files. A file is an I/O connection (CIoConn) whose reads, writes,
// size changes and notifications are operation records completed by the workers of the
// "File" pool: a worker performs the pread/pwrite of a record and then dispatches its
// completion. Ids, waiters and barriers complete in issue order.
//
// A transfer is issued as one request; when the system refuses it for lack of resources
// it is split into chunks of at most 4 MiB, retried, or (for an asynchronous transfer)
// queued and handed to the thread "FilePendingThread".
//
// Share modes are kept with flock: a file opened for reading and writing without
// sharing holds an exclusive lock, one that shares reads a shared lock.
#pragma once

#include "Core/Basics/Types.h"

// Error codes of a failed open (here and in the whole-file objects and the file service).
enum FileError : u32 {
    FILE_ERROR_NONE = 0,
    FILE_ERROR_NOT_FOUND = 2,
    FILE_ERROR_PATH = 3,
    FILE_ERROR_ACCESS = 4,
    FILE_ERROR_SHARING = 5,
    FILE_ERROR_TOO_LARGE = 6,  // a file opened to be read whole that no block of the heap holds
};

// Flags of PlatformFileOpenAsync.
enum FileAsyncFlags : u32 {
    FILE_ASYNC_READ = 1,
    FILE_ASYNC_READ_WRITE = 2,
    FILE_ASYNC_SHARE_READ = 4,
};

// Open modes.
enum FileOpenMode : u32 {
    FILE_MODE_CREATE_NEW = 0,
    FILE_MODE_CREATE_ALWAYS = 1,
    FILE_MODE_OPEN_EXISTING = 2,
    FILE_MODE_OPEN_ALWAYS = 3,
};

// A size or offset of all ones: "no size".
constexpr u32 FILE_SIZE_NONE = 0xFFFFFFFF;

class IFileAsync;

// Completion notifications, called on a worker of the File pool. A read or write that
// came short (a full disk, a file cut by another program; logged as an Error, never
// fatal) is completed with the bytes it moved as bytes, or 0 for a request that was split.
class IFileNotify {
public:
    virtual void OnReadComplete(IFileAsync* file, u32 id, u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer);
    virtual void OnWriteComplete(IFileAsync* file, u32 id, u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer);
    virtual void OnSetSizeComplete(IFileAsync* file, u32 id, u32 sizeLow, u32 sizeHigh);
    virtual void OnNotify(IFileAsync* file, u32 id);

protected:
    virtual ~IFileNotify() = default;
};

// 64-bit offsets and sizes are passed as two words, low first.
class IFileAsync {
public:
    // Last-write time as a Windows file time (100 ns since 1601).
    virtual u64 GetTime() = 0;
    virtual void SetTime(u64 time) = 0;
    // Closes the file, first setting its end to the size unless the size is all ones.
    // Callers close a file only when none of its transfers is in flight.
    virtual void CloseAtSize(u32 sizeLow, u32 sizeHigh) = 0;
    virtual void Close() = 0;
    // Synchronous transfers: return when the transfer has completed.
    virtual void Read(u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) = 0;
    virtual void Write(u32 offsetLow, u32 offsetHigh, u32 bytes, const void* data) = 0;
    // Reads on the calling thread, outside the queue: the byte count read, short at the
    // file's end (a file cut since it was opened, too) and on a read error, never fatal.
    virtual u32 ReadSome(u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) = 0;
    virtual void ReadAsync(u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer, IFileNotify* notify, u32* id) = 0;
    virtual void WriteAsync(u32 offsetLow, u32 offsetHigh, u32 bytes, const void* data, IFileNotify* notify,
                            u32* id) = 0;
    // A barrier notified once every earlier operation has completed.
    virtual void Notify(IFileNotify* notify, u32* id) = 0;
    // A barrier that flushes the file, then sets its end to the size unless it is all
    // ones. Writes queued after it are issued once it has completed.
    virtual void SetSize(u32 sizeLow, u32 sizeHigh, IFileNotify* notify, u32* id) = 0;
    virtual void Flush(IFileNotify* notify, u32* id) = 0;
    // Whether operation id has completed, waiting up to milliseconds (0xFFFFFFFF: no limit).
    virtual bool Wait(u32 id, u32 milliseconds) = 0;
    // Takes a file opened for reading for reading and writing without sharing, as if it
    // had been opened so: the FileError of a refusal (FILE_ERROR_ACCESS when the process may
    // not write it, FILE_ERROR_SHARING while another program holds it), else 0.
    virtual u32 TakeForWriting() = 0;
    // The device and inode numbers of the file open here; false when they cannot be read.
    virtual bool GetIdentity(u64* device, u64* inode) = 0;

protected:
    virtual ~IFileAsync() = default;
};

// The Windows error a system error (errno) stands for, as file errors and their log
// lines give it: 2 not found, 5 access denied, 32 sharing violation, and so on.
u32 PlatformWin32ErrorOf(int err);
// The same for an open of the system path that failed with err: a name missing in a
// folder that exists is 2 (not found), a folder missing on the way to it 3 (path not
// found), both of which the system reports as ENOENT.
u32 PlatformWin32OpenErrorOf(int err, const char* system);

// Opens a disk file; null with *error set on failure. size receives the file's size.
IFileAsync* PlatformFileOpenAsync(const wchar* path, u32 flags, u32 mode, u32* error, u64* size);

// A test seam: called before each transfer is handed to the File pool; a non-zero result
// is the Windows error the system gave for that attempt (1450 to 1455: short of
// resources). Null removes it.
using FileIssueHook = u32 (*)(bool write, u64 offset, u32 bytes);
void PlatformFileSetIssueHook(FileIssueHook hook);

// The file step of the platform shutdown: waits for transfers and barriers, then reports
// every file still open ("Error: file '%S' still open", fatal 3), closes it, and stops
// "FilePendingThread". Registered as a shutdown callback by the first open.
void PlatformFileShutdown();
