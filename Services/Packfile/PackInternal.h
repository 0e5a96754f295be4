// Private helpers shared by the pack, its writer and its host-layout reader.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Services/Packfile/Packfile.h"

namespace NPackFile {

constexpr u32 MARK_OFFSET = 0x0F5E7ABC;
constexpr u32 MAX_VARIABLE_ARRAY_COUNT = 0x2000000;
// The stored records, little-endian, copied field for field (LoadHost, StoreHost).
struct PackFileHeader {  // offset 0 of an image
    u16 signature;       // PACKFILE_SIGNATURE
    u16 flags;           // PACKFILE_HEADER_STRIPPED, PACKFILE_FLAG_BYTE_SWAPPED
    u16 reserved;        // 0
    u16 headerSize;      // 12: where the first chunk begins
    u32 rootType;        // four-character code of the file type
};
static_assert(sizeof(PackFileHeader) == 12 && std::is_trivially_copyable_v<PackFileHeader>);
static_assert(offsetof(PackFileHeader, flags) == 2 && offsetof(PackFileHeader, reserved) == 4 &&
              offsetof(PackFileHeader, headerSize) == 6 && offsetof(PackFileHeader, rootType) == 8);

struct ChunkHdr {
    u32 id;          // four-character code, unique within a file
    u32 size;        // bytes after this field: headerSize - 8 + data bytes
    u16 version;     // layout version of the data
    u16 headerSize;  // 16 as written; above 12, ChunkHdrExt's field is present
};
static_assert(sizeof(ChunkHdr) == 12 && std::is_trivially_copyable_v<ChunkHdr>);
static_assert(offsetof(ChunkHdr, size) == 4 && offsetof(ChunkHdr, version) == 8 &&
              offsetof(ChunkHdr, headerSize) == 10);

struct ChunkHdrExt {
    ChunkHdr hdr;
    u32 pointerTableOffset;  // from the data's start; 0: no pointers
};
static_assert(sizeof(ChunkHdrExt) == 16 && offsetof(ChunkHdrExt, pointerTableOffset) == 12);

// The end of an unstripped chunk's data.
struct ChunkFooter {
    u32 fileNameTableOffset;  // from the data's start; 0: none
    u32 typeInfoOffset;       // of the u32 zero ahead of the type description
    u16 zero;
    u16 size;  // 16
    u32 tag;   // PACK_FOOTER_TAG
};
static_assert(sizeof(ChunkFooter) == 16 && std::is_trivially_copyable_v<ChunkFooter>);
static_assert(offsetof(ChunkFooter, typeInfoOffset) == 4 && offsetof(ChunkFooter, zero) == 8 &&
              offsetof(ChunkFooter, size) == 10 && offsetof(ChunkFooter, tag) == 12);

constexpr u32 FILE_HEADER_BYTES = sizeof(PackFileHeader);
constexpr u32 CHUNK_HEADER_BYTES = sizeof(ChunkHdrExt);  // as written
constexpr u32 FOOTER_BYTES = sizeof(ChunkFooter);

// Unaligned loads and stores in host byte order.
template <class T>
inline T LoadHost(const void* p) {
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}
template <class T>
inline void StoreHost(void* p, T v) {
    memcpy(p, &v, sizeof(v));
}
inline u32 ReadU32(const void* p) { return LoadHost<u32>(p); }
inline u16 ReadU16(const void* p) { return LoadHost<u16>(p); }
inline void WriteU32(void* p, u32 v) { StoreHost(p, v); }
inline size_t AlignUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

bool KindHasPointers(u32 kind);
// True when def (looking through inline arrays and structures) holds no pointer.
bool TypeIsFlat(const PackTypeDef* def);
// True when def is flat and its host layout has no padding: file and host bytes agree.
bool TypeHostIsFile(const PackTypeDef* def);
// Compares the declared size with the fields' sum; logs and asserts on a mismatch.
bool TypeCheckSize(const PackTypeDef* def);
// Size of one field in the file.
u32 FieldSize(const PackTypeDef* field);
// Host position of a field that starts at or after host offset `at`, and of the
// pointer(s) that follow the count of the array kinds.
size_t FieldHostStart(const PackTypeDef* field, size_t at);
size_t FieldHostEnd(const PackTypeDef* field, size_t start);
inline size_t HostCountPtr(size_t start) { return AlignUp(start + 4, 8); }

// A chunk's data in file layout: the bytes, the validated pointer table.
struct FileChunkView {
    const u8* data;
    u32 bytes;
    const u8* pointerTable;  // count and offsets; null when none
    u32 pointerCount;
};
// Checks the pointer table (inside the data, offsets ascending, every slot and target
// inside the data); false for a malformed chunk.
bool ChunkViewInit(FileChunkView* view, const u8* data, u32 bytes, u32 pointerTableOffset);

// Host structures converted from one chunk, in blocks that never move.
class CHostArena {
public:
    CHostArena() = default;
    ~CHostArena() { Free(); }
    CHostArena(const CHostArena&) = delete;
    CHostArena& operator=(const CHostArena&) = delete;
    void* Alloc(size_t bytes, size_t align);
    void Free();

private:
    std::vector<void*> m_blocks;
    u8* m_cursor = nullptr;
    size_t m_left = 0;
};

// Converts the file layout of a chunk into host structures under def. Null, with an
// Error line naming the chunk, when the data do not fit the description.
void* ConvertToHost(const FileChunkView& view, const PackTypeDef* def, u32 id, CHostArena* arena);

// A type description read back from the block an unstripped chunk embeds, so that a
// chunk can be converted without a registered description. The block is outside data:
// every read is bounded by the chunk, and a description the writer could not have
// produced (unknown kinds, missing element types, inline cycles, sizes that overflow or
// differ from the declared size, more nesting than any asset uses) is refused.
class CEmbeddedType {
public:
    CEmbeddedType() = default;
    CEmbeddedType(const CEmbeddedType&) = delete;
    CEmbeddedType& operator=(const CEmbeddedType&) = delete;

    // Reads the description of a chunk's data (footer included). Null when the chunk has
    // no footer; null with an Error line naming the chunk when the block is malformed.
    const PackTypeDef* Read(const u8* data, u32 bytes, u32 id);
    const PackTypeDef* Root() const { return m_root; }
    void Clear();

private:
    friend class CTypeBlockReader;
    const PackTypeDef* m_root = nullptr;
    std::vector<std::unique_ptr<PackTypeDef[]>> m_blocks;
    std::deque<std::string> m_names;
};

// The byte-level writer of one chunk. Without an output array it only measures: every
// decision is made as when writing, so Length() ends at the exact size of the data.
class CDataWriter {
public:
    explicit CDataWriter(TFArray<u8>* output) : m_output(output) {}
    ~CDataWriter();
    CDataWriter(const CDataWriter&) = delete;
    CDataWriter& operator=(const CDataWriter&) = delete;

    u32 Length() const { return m_output ? m_output->Count() : m_measured; }
    void Append(const void* data, u32 bytes) {
        if (m_output)
            m_output->Append(static_cast<const u8*>(data), bytes);
        else
            m_measured += bytes;
    }
    void AppendZero(u32 bytes) {
        if (m_output)
            m_output->GrowCount(m_output->Count() + bytes, true);
        else
            m_measured += bytes;
    }
    void AppendU32(u32 v) { Append(&v, 4); }
    void Align4() { AppendZero((4 - (Length() & 3)) & 3); }
    // False when address was placed before; otherwise resolves the pointers waiting
    // for it and records it at the current length.
    bool Place(const void* address, bool align);
    void WritePointer(const void* address);
    // Name fields: one shared copy per distinct name and kind.
    void WriteFileName(const wchar* name, bool isReference);
    u32 WriteFileNameTable();
    // Sorted pointer table; its offset, 0 when no pointer was written.
    u32 WritePointerTable();

private:
    // One name of a table, with its own copy; the deque never moves it, so chunk data may
    // point at its text.
    using StringEntry = std::u16string;
    struct NameTable {
        std::unordered_map<std::u16string, const wchar*> index;
        std::deque<StringEntry> names;
    };
    TFArray<u8>* m_output;
    u32 m_measured = 0;
    NameTable m_filenameTable;
    NameTable m_fileRefTable;
    std::unordered_map<const void*, u32> m_placed;
    std::unordered_map<const void*, std::vector<u32>> m_pointerOffsets;
    TFArray<u32> m_pointerPositions;
};

// Writes a whole chunk from host structures under a source description into the file
// layout of a destination description; fields are matched by name, kind and shape.
class CStructWriter {
public:
    CStructWriter(TFArray<u8>* output, bool strip, PackNameMapper mapper, PackFileIdResolver resolver,
                  const wchar* basePath);
    // Returns the pointer table offset.
    u32 Write(const PackTypeDef* source, const void* data, const PackTypeDef* dest);
    // The bytes written (or measured, without an output array).
    u32 Length() const { return m_writer.Length(); }

private:
    struct PendingRef {
        u32 count;
        const void* sourceData;
        const void* extra;  // raw arrays: the element data
        const PackTypeDef* sourceType;
        const PackTypeDef* destType;
    };
    // The widest use of one source address as elements of one description: a pointer to
    // the first element of an array and the array itself, or two arrays of different
    // counts, are one block in memory and must stay one in the file.
    struct Extent {
        u32 count;
        const PackTypeDef* sourceElement;
    };
    // Checks a description against its declared size once per writer.
    void Check(const PackTypeDef* def);
    void Reserve(const void* address, u32 count, const PackTypeDef* sourceElement);
    void WriteStruct(const PackTypeDef* source, const u8* data, const PackTypeDef* dest);
    // count elements of source at data in the layout of dest, the largest count reserved
    // for data when that is more.
    void WriteElements(const PackTypeDef* source, const u8* data, const PackTypeDef* dest, u32 count);
    void WriteName(const wchar* name, bool isReference);
    void Drain(const PendingRef& r);
    void WriteTypeBlock(const PackTypeDef* def);

    CDataWriter m_writer;
    bool m_strip;
    PackNameMapper m_mapper;
    PackFileIdResolver m_resolver;
    const wchar* m_basePath;
    std::deque<PendingRef> m_pending;
    std::unordered_map<const void*, Extent> m_extents;
    std::vector<const PackTypeDef*> m_checked;
};

// True for names that begin with "./", ".\" or "..".
bool NameIsDotRelative(const wchar* name);
// Resolves a dot-relative name that does not exist as given against the directory of
// basePath into out (MAX_PATH_CHARS); false (out untouched) when it is not needed.
bool ResolveAgainstBase(const wchar* name, const wchar* basePath, wchar* out);

}  // namespace NPackFile
