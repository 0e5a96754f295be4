// The engine's file API. Files are used whole: open, then poll FileIsReady or lock the
// data with FileLockData (which waits for the read), use the bytes, FileUnlockData, and
// close the handle with HandleClose; or open for writing and hand the complete new
// content to FileWrite. A large file may also be read in ranges (FileReadRange). A
// handle stands for the shared whole-file object of a disk file, or for a file embedded
// in an archive when the path is an archive file-id path.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/FileBuffer.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HFile);

namespace File {

class CArchive;

class CFileHandle : public CRefObject {
public:
    CFileHandle(IFile* file, u32 flags);
    ~CFileHandle() override;

    // One reference. An archive file is an IFile of its own (over the archive's is-ready,
    // lock, unlock and write for its id and stream), so every operation of the handle
    // forwards to m_file alike for both kinds; m_archive and the id say which it is.
    IFile* m_file;
    CArchive* m_archive = nullptr;  // the archive of an archive file
    u32 m_fileId = 0;
    u8 m_stream = 0;
    u32 m_flags;
    u32 m_archiveExtra = 0;
    volatile u32 m_lockCount = 0;
};

}  // namespace File

// Replaces the disk for every path (and for archive ids when no archive is given).
class IFileOpener {
public:
    virtual bool Exists(const wchar* path) = 0;
    virtual bool ExistsById(u32 fileId, u32 stream) = 0;
    virtual IFile* Open(const wchar* path, u32 flags) = 0;
    virtual IFile* OpenById(u32 fileId, u32 stream, u32 flags, u32* error) = 0;
    virtual bool Delete(const wchar* path) = 0;
    virtual bool DeleteById(u32 fileId) = 0;

protected:
    virtual ~IFileOpener() = default;
};

// Opens path for reading and/or writing (FILE_OPEN_*); null with *error on failure.
HFile FileOpen(const wchar* path, u32 flags, u32* error = nullptr);
// What an open's error code (FILE_ERROR_*) means, for a message.
const char* FileErrorText(u32 error);
// FileErrorText for an open of path that failed with error, naming what stands at the
// path when it is no file (a folder, a FIFO, a socket, a device).
const char* FileErrorWhy(const wchar* path, u32 error);
bool FileIsReady(HFile file);
const void* FileLockData(HFile file, u32* bytes);
void FileUnlockData(HFile file, const void* data);
// For a file opened with FILE_OPEN_READ | FILE_OPEN_RANGES: reads up to bytes at offset
// into buffer without reading the whole file (IFile::ReadRange: *got short past the end
// or when the disk file was cut). False when the file is only read whole (an archive
// file, a custom opener's): open it again without FILE_OPEN_RANGES and lock its data.
bool FileReadRange(HFile file, u64 offset, u32 bytes, void* buffer, u32* got, u64* size);
// Replaces the whole content.
void FileWrite(HFile file, const void* data, u32 bytes);
// Last-write time as a Windows file time.
u64 FileGetTime(HFile file);
bool FileExists(const wchar* path);
bool FileDelete(const wchar* path);
HFile FileHandleCreate(File::CFileHandle* handle);
void FileSetCustomOpener(IFileOpener* opener);
IFileOpener* FileGetCustomOpener();
// Bytes of transfers in flight above which FileWaitForPending waits; 0: no limit.
void FileSetPendingLimit(u32 bytes);
void FileWaitForPending();

// Opens path with flags (FILE_OPEN_READ and any other), hands the whole locked content to
// use(data, bytes), then unlocks and closes it. False when the file does not open or its
// data cannot be read (use is not called); otherwise what use returns. opened (may be
// null) tells the two failures apart: false when the file did not open; error (may be
// null) is then the open's (FileOpen).
template <class Use>
bool FileUseData(const wchar* path, u32 flags, Use use, bool* opened = nullptr, u32* error = nullptr) {
    HFile file = FileOpen(path, flags, error);
    if (opened)
        *opened = file != nullptr;
    if (!file)
        return false;
    u32 bytes = 0;
    const void* data = FileLockData(file, &bytes);
    const bool used = data && use(data, bytes);
    if (data)
        FileUnlockData(file, data);
    HandleClose(file);
    return used;
}
