// The archive engine: the in-memory state of one open archive container and every rule
// that keeps the container consistent across a crash at any moment. New data, a new
// directory and a new MFT always go into space the current MFT does not use; the file
// is flushed, then the header tail names the new MFT (the commit point), the file is
// flushed again, and only then does the space the change gave up become reusable.
//
// The engine performs no I/O and has no lock: the opener hands it six I/O functions
// and calls every operation, and every completion it reports back, under its own lock.
// Completions may also be reported from inside the flush and barrier calls.
//
// Free space lives in two B-trees (by size and by offset), so finding room costs
// O(log n); file ids live in a hash of index nodes that also links the aliases of one
// stored file.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

struct ArchiveContext;

// The opener's I/O, each called with user first. Read-only archives leave flush,
// barrier, write and writeHeader null.
struct ArchiveIo {
    void* user = nullptr;
    // Flushes the container; when done, calls ArchiveContextIoComplete(context, 0).
    void (*flush)(void* user) = nullptr;
    // Starts reading bytes at offset into buffer (the stream being opened).
    bool (*readIntoFile)(void* user, u64 offset, void* buffer, u32 bytes) = nullptr;
    // Reads at once; bytes past the end of the container read as zero.
    void (*read)(void* user, u64 offset, void* buffer, u32 bytes) = nullptr;
    // Calls ArchiveContextIoComplete(context, 1) once every earlier operation is done.
    void (*barrier)(void* user) = nullptr;
    // Writes; keeps or copies the data until the write is done.
    void (*write)(void* user, u64 offset, const void* data, u32 bytes) = nullptr;
    // As write, used only for the 32 header bytes of a new archive.
    void (*writeHeader)(void* user, u64 offset, const void* data, u32 bytes) = nullptr;
};

// Repair progress as (numerator, denominator).
using ArchiveProgressFunc = void (*)(u32 numerator, u32 denominator);

// One stream of a listing.
struct ArchiveStreamInfo {
    u64 offset;
    u32 bytes;  // the stream's stored size plus its trailer length
    u8 stream;
    u32 minFileId;
    u32 maxFileId;
};

enum ArchiveIoKind : u32 {
    ARCHIVE_IO_FLUSH = 0,
    ARCHIVE_IO_BARRIER = 1,
};

// Opens the archive in a container of fileLength bytes, repairing it when needed (the
// repair commits at once when writable); a damaged header is recovered from the newest
// intact table. An empty writable container gets a new archive; otherwise, when no
// archive of this version can be opened, the result is null and nothing is written.
ArchiveContext* ArchiveContextOpen(u32 version, u64 fileLength, bool writable, const ArchiveIo& io,
                                   ArchiveProgressFunc progress);
// Destroys the context; the I/O it started must be over. usedEnd may be null.
void ArchiveContextClose(ArchiveContext* archive, u64* usedEnd);

bool ArchiveContextFindStream(ArchiveContext* archive, u32 fileId, u32 stream, u32* mftIndex);
// The entry's index, stored size and trailer length (all 0 when absent).
bool ArchiveContextGetStreamInfo(ArchiveContext* archive, u32 fileId, u32 stream, u32* mftIndex, u32* size,
                                 u32* extraBytes);
// The smallest and largest id naming the same stored file (0, 0 when absent).
bool ArchiveContextGetAliasRange(ArchiveContext* archive, u32 fileId, u32* minFileId, u32* maxFileId);
// Sets *crc to the entry's checksum, then starts readIntoFile for its stored bytes.
bool ArchiveContextReadStream(ArchiveContext* archive, u32 mftIndex, void* buffer, u32* crc);
// Stores bytes (the last extraBytes of them trailer records) as the stream's contents.
// extraBytes above bytes or above MAX_EXTRA_BYTES is an assertion.
void ArchiveContextWriteStream(ArchiveContext* archive, u32 fileId, u32 stream, u32* mftIndex, const void* data,
                               u32 bytes, u32 extraBytes);
// Removes the id; the stored file goes with its last id. False when absent.
bool ArchiveContextDeleteFile(ArchiveContext* archive, u32 fileId);
// Makes destFileId name sourceFileId's stored file. False when the source is absent.
bool ArchiveContextLinkFile(ArchiveContext* archive, u32 destFileId, u32 sourceFileId);
// Appends one record per stream of every stored file, by ascending MFT index.
void ArchiveContextGetFiles(ArchiveContext* archive, TFArray<ArchiveStreamInfo>* files);
// Stores the flag, then commits pending changes if no commit is under way.
void ArchiveContextSetAutoCommit(ArchiveContext* archive, u32 autoCommit);
// Marks the archive for repair at its next open.
void ArchiveContextMarkCorrupt(ArchiveContext* archive);
// Advances the commit under way (ArchiveIoKind).
void ArchiveContextIoComplete(ArchiveContext* archive, u32 kind);
