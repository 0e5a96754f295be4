// Textures loaded from files, shared by name, read in the background.
//
// A file entry (CIGrTextureFile) stands for one file loaded with one set of loading
// options (its key: the name as given and the key flags). Its table finds it by key, and
// keeps the entries whose pixels must still be read in the pending list, oldest attempt
// first. A request makes the entry and starts its read; the end-of-frame pass looks at
// each pending entry at most once every GR_TEXTURE_FILE_RETRY_FRAMES frames and decodes
// files until GR_TEXTURE_FILE_FRAME_BYTES of file bytes were consumed in the frame (a
// larger file is still decoded whole). Until its pixels arrive a texture reads as the 4 x 4
// placeholder.
//
// The texture data owns its entry once the first load step kept it; an entry whose plain
// file is missing on the first step goes at once, so a later request tries the disk
// again. An archive file id that does not open stays pending and is retried.
//
// The tables are built on first use or by GrTextureFileStartup (the start-up row, which
// fixes their place in the exit order) and torn down by an exit action that reports every
// file texture still alive. Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "Services/File/File.h"

// ---- Keys ---------------------------------------------------------------------------
enum GrTextureKeyFlag : u32 {
    GR_TEXTURE_KEY_LOW_RESOLUTION = 0x1,  // the variant without the largest level (2D)
    GR_TEXTURE_KEY_MIPMAPPED = 0x2,       // a full mip chain (2D)
    GR_TEXTURE_CUBE_KEY_MIPMAPPED = 0x1,  // a full mip chain (cubes)
};

// Hash: StrHash of the name XOR the key flags. Equal: the same key flags and the same
// name, letter case included: on Linux names that differ only in case are different files,
// also when their hashes collide.
class CIGrTextureKeyBase {
public:
    virtual ~CIGrTextureKeyBase() = default;
    u32 GetHash() const { return StrHash(m_name) ^ m_keyFlags; }
    bool operator==(const CIGrTextureKeyBase& other) const {
        return m_keyFlags == other.m_keyFlags && !StrCmp(m_name, other.m_name, 0xFFFFFFFF);
    }
    const wchar* GetName() const { return m_name; }

protected:
    CIGrTextureKeyBase(const wchar* name, u32 keyFlags) : m_name(name), m_keyFlags(keyFlags) {}
    CIGrTextureKeyBase(const CIGrTextureKeyBase&) = delete;
    CIGrTextureKeyBase& operator=(const CIGrTextureKeyBase&) = delete;

    const wchar* m_name;
    u32 m_keyFlags;
};

// Owns a copy of the name: the base of stored entries.
class CIGrTextureKeyFile : public CIGrTextureKeyBase {
public:
    CIGrTextureKeyFile(const wchar* name, u32 keyFlags) : CIGrTextureKeyBase(StrDup(name), keyFlags) {}
    ~CIGrTextureKeyFile() override { MemFree(const_cast<wchar*>(m_name)); }
};

// Points to the caller's name: built on the stack for look-ups.
class CIGrTextureKeyFilePtr : public CIGrTextureKeyBase {
public:
    CIGrTextureKeyFilePtr(const wchar* name, u32 keyFlags) : CIGrTextureKeyBase(name, keyFlags) {}
};

using CIGrTexture2dKeyBase = CIGrTextureKeyBase;
using CIGrTexture2dKeyFile = CIGrTextureKeyFile;
using CIGrTexture2dKeyFilePtr = CIGrTextureKeyFilePtr;
using CIGrTextureCubeKeyBase = CIGrTextureKeyBase;
using CIGrTextureCubeKeyFile = CIGrTextureKeyFile;
using CIGrTextureCubeKeyFilePtr = CIGrTextureKeyFilePtr;

// How messages print a file: "%#08x" of the id for a name that encodes an archive file
// id, else the name itself.
class CFilePrintName {
public:
    explicit CFilePrintName(const wchar* name);
    const wchar* Get() const { return m_text; }

private:
    wchar m_id[11];
    const wchar* m_text;
};

// ---- Entries and tables -------------------------------------------------------------
constexpr u32 GR_TEXTURE_FILE_RETRY_FRAMES = 10;    // frames between two looks at one entry
constexpr u32 GR_TEXTURE_FILE_FRAME_BYTES = 65536;  // file bytes decoded per frame
constexpr u32 GR_TEXTURE_FILE_SLOTS = 8;            // first slot count; growth stops at 1024
constexpr u32 GR_TEXTURE_FILE_MAX_SLOTS = 1024;

class CIGrTextureFileTable;
class CIGrTextureData;

class CIGrTextureFile : public CIGrTextureKeyFile {
public:
    // Stamps the entry with the table's frame, enters it in the hash and pends it.
    CIGrTextureFile(CIGrTextureFileTable* table, const wchar* name, u32 keyFlags);
    // Closes a read under way and leaves the pending list and the hash.
    ~CIGrTextureFile() override;

    // One load step; blocking waits for the read. byteCount (may be null) grows by the
    // file bytes decoded. False only when a plain file is missing.
    virtual bool Load(bool blocking, u32* byteCount) = 0;
    // Logs "... (w x h) leaked." for an entry still in the hash at exit.
    virtual void ReportLeak() = 0;
    // Logs message (one %s: the printable name) and fills the data with the placeholder.
    virtual void SetMissing(const wchar* message) = 0;

    bool IsPending() const { return m_pendingLink.IsLinked(); }
    bool IsReading() const { return m_fileHandle != nullptr; }
    // Pending: to the tail of the pending list; not pending: out of it.
    void SetPending(bool pending);
    // Out of the hash: later requests for the key no longer find the entry.
    void LeaveHash();
    CFilePrintName PrintName() const { return CFilePrintName(m_name); }

    u32 m_lastAttemptFrame;
    HFile m_fileHandle = nullptr;  // open while a read is under way
    THashLink<CIGrTextureFile> m_hashLink;
    TLink<CIGrTextureFile> m_pendingLink;

protected:
    enum OpenResult : u32 {
        OPEN_DONE = 0,     // the read is under way, the entry pending at the tail
        OPEN_RETRY = 1,    // an archive entry that may still arrive: stays pending
        OPEN_MISSING = 2,  // a plain file that is missing: the placeholder with missing
    };
    // Opens the name itself for reading.
    OpenResult OpenName(const wchar* missing);
    // The bytes of the read once it finished (waiting when blocking), counted into
    // byteCount; false while it is under way.
    bool TakeBytes(bool blocking, const void** bytes, u32* count, u32* byteCount);
    // Unlocks the bytes, closes the file and leaves the pending list.
    void EndRead(const void* bytes);

    CIGrTextureFileTable* m_table;
};

class CIGrTextureFileTable {
public:
    CIGrTextureFileTable();
    ~CIGrTextureFileTable();

    CIGrTextureFile* Find(const wchar* name, u32 keyFlags) const;
    // The pending-load pass of one frame. assertLoaded: a step may not find a file missing.
    void EndFrame(bool assertLoaded);
    // Reports every entry still in the hash, then empties both containers.
    void ReportLeaks();

    u32 m_frameCounter = 0;  // grows by one per pass
    THash<CIGrTextureFile, CIGrTextureKeyBase> m_hashTable;
    TList<CIGrTextureFile> m_pendingList;
};

// ---- 2D file entries ----------------------------------------------------------------
class CIGrTexture2dData;

class CIGrTexture2dFile final : public CIGrTextureFile {
public:
    // Pending in the 2D table; data (not owned) is what the loads fill.
    CIGrTexture2dFile(const wchar* name, u32 keyFlags, CIGrTexture2dData* data);

    // Opens the file (for a low-resolution key, stream 1 of an archive entry first),
    // decodes it once read and gives the image to the data; a file that cannot be used
    // leaves the placeholder. A variant of stream 1 that does not decode is dropped and
    // the full file read in its place.
    bool Load(bool blocking, u32* byteCount) override;
    void ReportLeak() override;
    // Throttled.
    void SetMissing(const wchar* message) override;

    CIGrTexture2dData* m_data;
    bool m_writeLowRes = false;    // the variant is made from the full image (and stored)
    bool m_readingVariant = false;  // the read under way is stream 1

private:
    // Drops the largest level of a decoded image (after making its full chain), and for
    // an archive entry stores the result in stream 1.
    void MakeLowRes(ImgBits* bits, int format, Coord2u* dims, u32* levels, u32 archiveId);
};

// ---- Cube file entries --------------------------------------------------------------
class CIGrTextureCubeData;

class CIGrTextureCubeFile final : public CIGrTextureFile {
public:
    // Pending in the cube table; data (not owned) is what the load fills.
    CIGrTextureCubeFile(const wchar* name, u32 keyFlags, CIGrTextureCubeData* data);

    // Opens the file, decodes it as a DDS cube map once read and gives the faces to the
    // data; a file that cannot be used (not a cube map, faces not square, bad dims)
    // leaves the placeholder.
    bool Load(bool blocking, u32* byteCount) override;
    void ReportLeak() override;
    // Logged every time.
    void SetMissing(const wchar* message) override;

    CIGrTextureCubeData* m_data;
};

// The tables of 2D and cube file textures, built on first use.
CIGrTextureFileTable& IGrTexture2dFileTable();
CIGrTextureFileTable& IGrTextureCubeFileTable();
// Null until something made a file texture of the kind.
CIGrTextureFileTable* IGrTexture2dFileTableIfBuilt();
CIGrTextureFileTable* IGrTextureCubeFileTableIfBuilt();

// Builds the file tables and arranges their teardown (and leak report) at exit.
void GrTextureFileStartup();
