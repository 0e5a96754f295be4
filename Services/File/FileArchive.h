// Archive file-id paths: an embedded file of an archive, named by a file id and a
// stream, written as a short wide path that no ordinary path can begin with. Units 0 and
// 1 hold (fileId - 1) mod 65280 + 256 and (fileId - 1) div 65280 + 256; unit 2 is 0 for
// stream 0, else 256 + stream followed by a 0.
// The form is fixed (chunk name tables store it), so a relative name of exactly two
// characters both at or above U+0100 (two CJK characters, one emoji as a surrogate pair)
// reads as an id too (a three-character one as well): such a file is reached as "./name"
// or by a full path, which is how names from scripts come here.
#pragma once

#include "Core/Basics/Types.h"

// The file id a path encodes (0 for any other path); stream receives the stream.
u32 ExtractArchiveFileId(const wchar* data, u32* stream = nullptr);
// Writes the path of a file id and stream into path (4 units).
void ArchiveMakeFilePath(u32 fileId, u32 stream, wchar* path);
// Writes the path of a file id's stream 0 into path (3 units).
void ArchiveMakeFileIdPath(u32 fileId, wchar* path);

// The archive service's side of the file service. The archive service lives above this
// library and registers its entry points at start-up; until it does (or when it is not
// linked) an id opens nothing (error FILE_ERROR_NOT_FOUND), exists nowhere and deletes
// nothing.
struct HFile_;
struct ArchiveIdService {
    HFile_* (*open)(u32 fileId, u32 stream, u32 flags, u32* error);
    bool (*exists)(u32 fileId, u32 stream);
    bool (*remove)(u32 fileId);
};
// Installs the service (null removes it); service must outlive its registration.
void ArchiveSetIdService(const ArchiveIdService* service);

HFile_* ArchiveFileOpenById(u32 fileId, u32 stream, u32 flags, u32* error);
bool ArchiveFileExistsById(u32 fileId, u32 stream);
bool ArchiveFileDeleteById(u32 fileId);
