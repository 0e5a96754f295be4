// The archive file service: container files opened as archives (HArchive handles), and
// the files embedded in them made available as ordinary HFile handles. An embedded file
// is named by an archive (or the default archive), a nonzero file id and a stream
// 0-255; the file API reaches it through an archive file-id path as well.
//
// Streams are compressed when written (a trailer record keeps the original size; data
// that shrinks by fewer than 8 bytes is stored raw), read asynchronously when opened,
// checked against their CRC-32 and decompressed on first lock. Handles of one stream
// share one buffer; a rewrite gives every handle the new contents at once. A stream that
// fails its check locks as 0 bytes and marks a writable archive for repair.
//
// One lock, the archive lock, guards every archive and everything below it; the only
// wait (for a read under way) is made outside it.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Archive/Archive.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HArchive);

// Write flags.
enum ArchiveWriteFlags : u32 {
    ARCHIVE_WRITE_UNCOMPRESSED = 1,
};

// Error of ArchiveOpen when the container holds no usable archive and is read-only.
constexpr u32 ARCHIVE_ERROR_NO_ARCHIVE = 6;

// An open archive, for callers that keep it beyond its handle.
class IArchive : public IRefCount {
public:
    virtual void SetAutoCommit(u32 autoCommit) = 0;
    virtual void GetFiles(TFArray<ArchiveStreamInfo>* files) = 0;
    // Deleting and linking need an archive opened with FILE_OPEN_WRITE (false otherwise).
    virtual bool LinkFile(u32 destFileId, u32 sourceFileId) = 0;
    virtual bool DeleteFile(u32 fileId) = 0;
    virtual bool GetAliasRange(u32 fileId, u32* minFileId, u32* maxFileId) = 0;
    virtual bool Exists(u32 fileId, u32 stream) = 0;
    // The stored bytes of a stream some handle has open for reading, trailer records
    // included (both counts 0 when it failed its check); null when it is not open.
    virtual const void* LockStoredData(u32 fileId, u32 stream, u32* storedBytes, u32* trailerBytes) = 0;
    // Releases a lock taken by LockStoredData.
    virtual void UnlockData(const void* data) = 0;
    // Stores bytes exactly as given (as from LockStoredData), trailer records included;
    // trailerBytes above bytes or above Archive::MAX_EXTRA_BYTES is an assertion.
    virtual void WriteRaw(u32 fileId, u32 stream, const void* data, u32 bytes, u32 trailerBytes) = 0;
};

// Registers the archive lock and routes archive file-id paths of the file API here.
void ArchiveStartup();

// Opens (or, with FILE_OPEN_WRITE, creates) the archive of this format version in the
// container file path. Null with *error: FILE_ERROR_PATH, the platform's open error, or
// ARCHIVE_ERROR_NO_ARCHIVE. progress (may be null) follows a repair.
HArchive ArchiveOpen(const wchar* path, u32 version, u32 flags, u32* error, ArchiveProgressFunc progress);

// Opens a stream of an embedded file (archive null: the custom opener, else the default
// archive). FILE_OPEN_READ starts the read; with FILE_OPEN_WRITE the stream need not
// exist yet; neither flag only checks that it exists.
HFile ArchiveFileOpen(HArchive archive, u32 fileId, u32 stream, u32 flags, u32* error = nullptr);
HFile ArchiveFileOpenDefault(u32 fileId, u32 flags, u32* error);
bool ArchiveFileExists(HArchive archive, u32 fileId, u32 stream);
bool ArchiveFileExistsByPath(HArchive archive, const wchar* path);
bool ArchiveFileDelete(HArchive archive, u32 fileId);
void ArchiveGetFiles(HArchive archive, TFArray<ArchiveStreamInfo>* files);
void ArchiveSetAutoCommit(HArchive archive, u32 autoCommit);
bool ArchiveGetAliasRange(HArchive archive, u32 fileId, u32* minFileId, u32* maxFileId);
bool ArchiveGetAliasRangeByPath(HArchive archive, const wchar* path, u32* minFileId, u32* maxFileId);
// One more reference for the caller.
void ArchiveGetInterface(HArchive archive, IArchive** archiveInterface);
// The archive used when an operation gets no handle; it holds no reference and is
// forgotten when that archive closes.
void ArchiveSetDefault(HArchive archive);
IArchive* ArchiveGetDefault();
