// IPackFile: the typed chunked file, the common container of the engine's binary assets.
//
// A file is a 12-byte header naming its root type, then a flat list of chunks, each a
// four-character id, a layout version and one tree of plain structures. In the file the
// structures are packed (no padding) and every pointer is a 32-bit self-relative offset
// listed in the chunk's pointer table; unstripped chunks end with a "FOOT" footer that
// locates the chunk's file-name table and an embedded copy of its type description.
//
// In memory a chunk's structures use the host layout of the same description: every
// field at its natural alignment, pointers native (8 bytes), a variable array a u32
// count followed by a pointer (see PackTypeHostSize). SetChunk reads host structures and
// writes the file layout; LockChunk converts the file layout into host structures once,
// through the description registered for the chunk (by SetChunk, ApplyFilters,
// ConvertChunks or StripChunks), else the one an unstripped chunk embeds. A chunk that
// has no pointer table and no description is handed out as its stored bytes.
//
// One thread uses a pack at a time. Malformed images give null chunks with an Error line.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

class CTempHeap;

// ---- File layout ------------------------------------------------------------------------

constexpr u16 PACKFILE_SIGNATURE = 0x4650;  // the bytes 'P', 'F'
// Header flag bits.
constexpr u16 PACKFILE_HEADER_STRIPPED = 0x0001;    // no type descriptions, no footers
constexpr u16 PACKFILE_FLAG_BYTE_SWAPPED = 0x0002;  // every integer reversed

// Creation flags, and the pack's own stripped bit.
constexpr u32 PACKFILE_CREATE_READ_ONLY = 0x00000001;
constexpr u32 PACKFILE_CREATE_TRANSFER_OWNERSHIP = 0x00000002;  // the image is MemAlloc'd
constexpr u32 PACKFILE_FLAG_STRIPPED = 0x80000000;

constexpr u32 PACK_FOURCC(char a, char b, char c, char d) {
    return static_cast<u32>(static_cast<u8>(a)) | static_cast<u32>(static_cast<u8>(b)) << 8 |
           static_cast<u32>(static_cast<u8>(c)) << 16 | static_cast<u32>(static_cast<u8>(d)) << 24;
}
constexpr u32 PACK_FOOTER_TAG = PACK_FOURCC('F', 'O', 'O', 'T');

// ---- Type descriptions ------------------------------------------------------------------

enum PackType : u32 {
    PACK_TYPE_END = 0,             // terminator: name = type name, arrayCount = file bytes
    PACK_TYPE_ARRAY = 1,           // arrayCount elements of referenceType inline
    PACK_TYPE_VARIABLE_ARRAY = 2,  // u32 count, pointer to count elements
    PACK_TYPE_POINTER_ARRAY = 3,   // u32 count, pointer to count pointers to elements
    PACK_TYPE_RAW_ARRAY = 4,       // u32 count, PackRawElement layout*, element data*
    PACK_TYPE_BYTE = 5,
    PACK_TYPE_BYTE4 = 6,
    PACK_TYPE_DOUBLE = 7,
    PACK_TYPE_DOUBLE2 = 8,
    PACK_TYPE_DOUBLE3 = 9,
    PACK_TYPE_DWORD = 10,
    PACK_TYPE_FILENAME = 11,       // const wchar*: a file this one depends on
    PACK_TYPE_FLOAT = 12,
    PACK_TYPE_FLOAT2 = 13,
    PACK_TYPE_FLOAT3 = 14,
    PACK_TYPE_FLOAT4 = 15,
    PACK_TYPE_POINTER = 16,        // pointer to one element of referenceType
    PACK_TYPE_QWORD = 17,
    PACK_TYPE_WSTRING = 18,        // const wchar*
    PACK_TYPE_STRING = 19,         // const char*
    PACK_TYPE_STRUCT = 20,         // referenceType inline
    PACK_TYPE_WORD = 21,
    PACK_TYPE_QUAD = 22,
    PACK_TYPE_BYTE3 = 23,
    PACK_TYPE_DWORD2 = 24,
    PACK_TYPE_DWORD4 = 25,
    PACK_TYPE_WORD3 = 26,
    PACK_TYPE_FILEREF = 27,        // const wchar*: a file referenced, not a dependency
    PACK_TYPE_COUNT = 28,
};
#define MASK_TYPE(type) ((type) & 0xFFFF)

// One field of a type description; a description ends with a PACK_TYPE_END entry.
struct PackTypeDef {
    u32 type;  // kind in bits 0-15; bits 16-31 are stored and ignored
    const char* name;
    const PackTypeDef* referenceType;
    u32 arrayCount;
};

// Element layout of a PACK_TYPE_RAW_ARRAY, ended by kind 0 (which needs a name too).
struct PackRawElement {
    u32 kind;
    const char* name;
};

// File size of each kind; 0 where the size follows from the description.
extern const u32 s_typeSize[PACK_TYPE_COUNT];

// The primitive descriptions, for referenceType of arrays.
extern const PackTypeDef PackTypeByte[2], PackTypeByte3[2], PackTypeByte4[2], PackTypeDouble[2],
    PackTypeDword[2], PackTypeDword4[2], PackTypeFileName[2], PackTypeFileRef[2], PackTypeFloat[2],
    PackTypeFloat2[2], PackTypeFloat3[2], PackTypeFloat4[2], PackTypeQword[2], PackTypeWString[2],
    PackTypeString[2], PackTypeWord[2];

// Packed size of a description in the file.
u32 PackTypeSize(const PackTypeDef* def);
// Size and alignment of the host structure a description stands for; owners
// static_assert their structures against these in tests.
size_t PackTypeHostSize(const PackTypeDef* def);
size_t PackTypeHostAlign(const PackTypeDef* def);

// ---- Version tables ---------------------------------------------------------------------

// Runs after a chunk was converted into a version; may edit newData in place and link
// memory from heap into it. False refuses the data: the chunk is removed, as a malformed
// one is, with an Error line.
typedef bool (*PackFilterFunc)(void* context, const void* oldData, void* newData, CTempHeap* heap);
// Rewrites a file name into dest (MAX_PATH_CHARS characters).
typedef void (*PackNameMapper)(const wchar* name, wchar* dest);
// The archive file id (not 0) of a file name.
typedef u32 (*PackFileIdResolver)(const wchar* name);

struct PackChunkVersion {
    const PackTypeDef* rootType;  // null in a conversion table: chunks of this version are dropped
    PackFilterFunc filterFunc;    // never on version 0
    u32 optional;                 // passed over by ApplyFilters unless it is the last
};

struct PackChunkTable {
    u32 id;
    u32 versionCount;  // 0: ApplyFilters removes the chunk
    const PackChunkVersion* versions;
};

struct PackChunkRoot {
    u32 id;
    u32 version;
    const PackTypeDef* rootType;
};

// ---- The pack -----------------------------------------------------------------------------

class IPackFile {
public:
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() = 0;
    virtual ~IPackFile() = default;

    // Raises every chunk named in table to its last version (filters run on the way) and
    // registers that version's description; true when any chunk was converted.
    virtual bool ApplyFilters(u32 count, const PackChunkTable* table, void* context) = 0;
    // Appends every chunk id in table order (empty chunks included).
    virtual void GetChunkIds(TFArray<u32>* ids) = 0;
    // The chunk's root structure in host layout, or null (absent, empty or malformed);
    // version must be the chunk's version. The data stay valid until the chunk changes.
    virtual void* LockChunk(u32 id, u32 version, u32* bytes) = 0;
    virtual void UnlockChunk(u32 id) = 0;
    virtual void RemoveChunk(u32 id) = 0;
    // Rewrites every chunk in its own version with names mapped; chunks absent from
    // table are emptied.
    virtual bool ConvertChunks(PackNameMapper mapper, u32 count, const PackChunkTable* table) = 0;
    // Rewrites the listed chunks that were locked from their host structures, then Save.
    virtual void SaveRoots(TFArray<u8>* buffer, u32 count, const PackChunkRoot* roots) = 0;
    // Appends the file image. A locked chunk without pointers whose host layout differs
    // from the file's is written from its host copy, so edits made through the lock are
    // saved; one with pointers is saved through SaveRoots.
    virtual void Save(TFArray<u8>* buffer) = 0;
    // Rewrites every chunk stripped, file names replaced by archive id paths when a
    // resolver is given (relative names taken against basePath's directory).
    virtual bool StripChunks(PackFileIdResolver resolver, const wchar* basePath, u32 count,
                             const PackChunkTable* table) = 0;
    // Serialises the host structure under def as chunk id at version.
    virtual void SetChunk(u32 id, u32 version, const PackTypeDef* def, const void* data) = 0;
};

// A chunk's root structure as the caller's record type, locked as by LockChunk (release it
// with UnlockChunk); null when the pack cannot give that chunk at that version.
template <class T>
const T* FindChunk(IPackFile* pack, u32 id, u32 version) {
    return static_cast<const T*>(pack->LockChunk(id, version, nullptr));
}

// The root type of a valid header, else 0.
u32 PackFileGetType(u32 bytes, const void* data);
IPackFile* PackFileCreate(u32 rootType);
// The header must be valid (check with PackFileGetType first).
IPackFile* PackFileCreateFromMemory(u32 flags, u32 bytes, const void* data);
// Null when the file cannot be read or is not a valid pack.
IPackFile* PackFileOpen(const wchar* path, u32 flags);
// A read-only pack of the image when it is a valid pack of root type rootType (a reader
// refuses a file of another kind, whatever chunks it holds); otherwise null with an Error
// line "<reader> - ..." saying what the image is instead.
IPackFile* PackFileCreateOfType(const char* reader, u32 rootType, u32 bytes, const void* data);

// Image -> stripped image appended to out.
bool PackFileConvert(const wchar* path, u32 bytes, const void* data, TFArray<u8>* out, u32 rootType,
                     PackFileIdResolver resolver, u32 count, const PackChunkTable* table);
// Image -> image with every chunk rewritten and file names mapped, appended to out.
bool PackFileConvertData(const wchar* path, u32 bytes, const void* data, TFArray<u8>* out,
                         PackNameMapper mapper, u32 count, const PackChunkTable* table);
// Reverses a native image as Save writes it to the foreign byte order, in place, when
// target is 1 or 2; an image so reversed (its signature reads backwards) comes back to
// the native order. Returns 1.
u32 PackFileEndianSwap(u32 target, u32 bytes, void* data, u32 count, const PackChunkTable* table);
// Appends the dependency names of an unstripped image, each with its NUL.
bool PackFileGetDependencies(const wchar* path, u32 bytes, const void* data, TFArray<wchar>* out);
