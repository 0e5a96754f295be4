// The demo's package: one compound file holding every asset as a compressed stream, and
// the one place where assets are read, from the open package or, with none open, from
// the disk. At most one package is open in the process; all calls come from the
// scripting thread.
//
// Each stored file is one stream of the root storage named by PackageStreamName (the
// file name only: the same name in two folders is one stream; and stream names compare
// without case, as the compound file format has them, so Wall.tga and wall.tga, two
// files on Linux, are one stream too: the later add replaces the earlier). A stream holds the
// uncompressed size (32 bits, little-endian) followed by the CmpCompress stream of the
// file, or the file's bytes unchanged when they do not compress.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr unsigned PACKAGE_NAME_CHARS = 32;  // a stream name with its terminator

// A stream name as listed by PackageStats.
struct PackageName {
    wchar text[PACKAGE_NAME_CHARS];
};

// The stream name of path: its file name cut to 31 units (never inside a surrogate
// pair), with every '!' replaced by '_'.
void PackageStreamName(wchar (&name)[PACKAGE_NAME_CHARS], const wchar* path);

// Creates or opens a package and makes it the open one. False, with an error logged,
// when it fails or when a package is already open. A created package is written beside
// path and replaces any file of that name only when it is closed whole; one still open
// when the process exits is dropped, and the older file stays.
bool PackageCreate(const wchar* path);
bool PackageOpen(const wchar* path);
// Closes the open package; a created one is written out, synced and renamed over its
// path. False, with an error logged, when that failed: an older file at the path is
// then unchanged. True when none is open.
bool PackageClose();
bool PackageOpened();

// Reads the disk file at path whole and stores it in the open (created) package.
bool PackageAddFile(const wchar* path);
// The uncompressed bytes of path's file: from the open package's stream, or, when no
// package is open, from the disk. False for a missing file (nothing logged) and for
// damaged data (an error logged).
bool PackageReadFile(const wchar* path, TFArray<u8>* data);
// The uncompressed bytes of one stream's stored bytes (size field, then the stream);
// name is the stream's, for the error logged when they are damaged.
bool PackageDecode(const wchar* name, const u8* stored, u32 storedBytes, TFArray<u8>* data);
// Every element of the open package with its size (header included), in the package's
// order. False, with an error logged, when no package is open.
bool PackageStats(TFArray<PackageName>* names, TFArray<u32>* sizes);
