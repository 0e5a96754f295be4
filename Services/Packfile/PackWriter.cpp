// The chunk writer (host structures -> file layout) and the host reader (file layout ->
// host structures).

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/File/FileArchive.h"
#include "Services/Packfile/PackInternal.h"

namespace NPackFile {

// ---- Names ----------------------------------------------------------------------------------

bool NameIsDotRelative(const wchar* name) {
    // An empty name stops at the first test, so name[1] is read only when there is a first
    // character. A lone "." gives false, because neither a slash nor a second dot follows it.
    return name[0] == '.' && (IsSlash(name[1]) || name[1] == '.');
}

// Returns true only when out holds the full path. A name that already exists as given, relative to
// the current directory, wins over the base path, and on false the caller keeps using its own
// name.
bool ResolveAgainstBase(const wchar* name, const wchar* basePath, wchar* out) {
    if (!NameIsDotRelative(name) || !basePath || !basePath[0] || PlatformFileExists(name))
        return false;
    // The base is a file path, so its directory part is cut out first and the name is resolved
    // from there.
    wchar dir[MAX_PATH_CHARS];
    PathGetDir(dir, basePath, MAX_PATH_CHARS);
    return EnvGetFullPathFrom(name, MAX_PATH_CHARS, out, dir) != 0;
}

// ---- CDataWriter ----------------------------------------------------------------------------

CDataWriter::~CDataWriter() {
    // By destruction WriteFileNameTable must have flushed both name tables, and Place must have
    // been called for each address that a pointer was written to. An entry left in
    // m_pointerOffsets means a field still holds MARK_OFFSET.
    ASSERT(m_filenameTable.names.empty());
    ASSERT(m_fileRefTable.names.empty());
    ASSERT(m_pointerOffsets.empty());
}

// Declares that the object at address starts at the current end of the output. On true the caller
// must append the body right away. On false the object already has its place and must not be
// written again, which is how shared and cyclic references end up as one copy.
bool CDataWriter::Place(const void* address, bool align) {
    if (m_placed.count(address))
        return false;
    // Padding has to come before the length is taken, or the recorded offset would point at the
    // padding instead of the object.
    if (align)
        Align4();
    u32 length = Length();
    auto waiting = m_pointerOffsets.find(address);
    if (waiting != m_pointerOffsets.end()) {
        // Measuring, there are no bytes to patch.
        for (u32 f : waiting->second) {
            if (!m_output)
                break;
            // Pointers are stored relative to their own field. A field at 8 whose object lands at
            // 40 gets 32, and the reader adds 8 + 32 to get back to 40.
            u32 value = ReadU32(m_output->Ptr() + f);
            if (ASSERT(value == MARK_OFFSET))
                WriteU32(m_output->Ptr() + f, length - f);
        }
        // The entry goes in measuring mode too, so the destructor's check holds there as well.
        m_pointerOffsets.erase(waiting);
    }
    m_placed[address] = length;
    return true;
}

// Writes a four-byte self-relative pointer to an object that may come earlier or later in the
// output. Null becomes 0 and is left out of the position table, which matches the reader: it
// accepts 0 without a lookup and demands a table entry for anything else.
void CDataWriter::WritePointer(const void* address) {
    if (!address) {
        AppendU32(0);
        return;
    }
    u32 field = Length();
    m_pointerPositions.Add(field);
    auto placed = m_placed.find(address);
    if (placed != m_placed.end()) {
        // A backward reference wraps in u32 and is read back as a signed value: a field at 100 to
        // an object at 40 stores 0xFFFFFFC4, which is -60.
        AppendU32(placed->second - field);
        return;
    }
    // The object has no offset yet. The field is remembered under its address, and Place replaces
    // the mark once the object is written.
    AppendU32(MARK_OFFSET);
    m_pointerOffsets[address].push_back(field);
}

// Equal names share one stored copy within a table, compared by text and not by address. Plain
// names and references are kept apart, so the same text used both ways is stored twice.
void CDataWriter::WriteFileName(const wchar* name, bool isReference) {
    if (!name) {
        AppendU32(0);
        return;
    }
    NameTable& table = isReference ? m_fileRefTable : m_filenameTable;
    std::u16string key(name);
    auto found = table.index.find(key);
    const wchar* copy;
    if (found != table.index.end()) {
        copy = found->second;
    } else {
        table.names.push_back(key);
        // The address of the stored copy identifies the name for WritePointer and Place, so
        // strings in names must not move before WriteFileNameTable has placed them. The copy also
        // lets callers pass a temporary buffer.
        copy = table.names.back().c_str();
        table.index.emplace(std::move(key), copy);
    }
    WritePointer(copy);
}

// Appends the collected names and thereby resolves the pointers WriteFileName left open. Names a
// and b with reference c come out as a, 0, b, 0, 0xFFFF, c, 0, 0. Returns 0 when there are no
// names.
u32 CDataWriter::WriteFileNameTable() {
    if (m_filenameTable.names.empty() && m_fileRefTable.names.empty())
        return 0;
    u32 offset = Length();
    auto appendNames = [this](NameTable& table) {
        for (const std::u16string& name : table.names) {
            // No alignment here: padding between two names would break the list up.
            Place(name.c_str(), false);
            Append(name.c_str(), static_cast<u32>((name.size() + 1) * sizeof(wchar)));
        }
    };
    appendNames(m_filenameTable);
    // The separator is written just when references follow, so a list without it holds plain names
    // alone.
    if (!m_fileRefTable.names.empty()) {
        wchar separator = 0xFFFF;
        Append(&separator, sizeof(separator));
        appendNames(m_fileRefTable);
    }
    // An extra terminator after the last name reads as an empty string and ends the list.
    wchar nul = 0;
    Append(&nul, sizeof(nul));
    // Cleared only after the names were placed, since the open pointers are keyed by the addresses
    // of these strings.
    for (NameTable* table : {&m_filenameTable, &m_fileRefTable}) {
        table->index.clear();
        table->names.clear();
    }
    return offset;
}

// Writes the count and then the offsets of the non-null pointer fields written so far. A return of
// 0 can stand for "no table", because at least one four-byte pointer field precedes any real
// table.
u32 CDataWriter::WritePointerTable() {
    unsigned count = m_pointerPositions.Count();
    if (!count)
        return 0;
    // Readers depend on ascending order: ChunkViewInit rejects anything else and the host reader
    // searches the table by halves. When measuring, only the size of the table matters.
    if (m_output)
        std::sort(m_pointerPositions.Ptr(), m_pointerPositions.Ptr() + count);
    u32 offset = Length();
    AppendU32(count);
    Append(m_pointerPositions.Ptr(), count * 4);
    return offset;
}

// ---- CStructWriter --------------------------------------------------------------------------

CStructWriter::CStructWriter(TFArray<u8>* output, bool strip, PackNameMapper mapper, PackFileIdResolver resolver,
                             const wchar* basePath)
    : m_writer(output), m_strip(strip), m_mapper(mapper), m_resolver(resolver), m_basePath(basePath) {}

// Writes the root structure, then the blocks it leads to in the order they were queued, then the
// tables. Draining a block can queue more, so the loop runs until nothing is left. The result is
// the offset of the pointer table, which the footer does not carry, or 0 without pointers.
u32 CStructWriter::Write(const PackTypeDef* source, const void* data, const PackTypeDef* dest) {
    m_writer.Place(data, true);
    WriteStruct(source, static_cast<const u8*>(data), dest);
    while (!m_pending.empty()) {
        PendingRef r = m_pending.front();
        m_pending.pop_front();
        Drain(r);
    }
    // Names come after the queue is empty, when no further name can be added, and before the
    // pointer table.
    u32 fileNameTableOffset = m_writer.WriteFileNameTable();
    // The type description is written later through the same WritePointer, so its pointers are not
    // listed in this table. It covers the data and the file names.
    u32 pointerTableOffset = m_writer.WritePointerTable();
    if (m_strip) {
        m_writer.Align4();
        return pointerTableOffset;
    }
    u32 typeInfoOffset = m_writer.Length();
    m_writer.AppendU32(0);
    // Placing the description before writing it lets a type that refers back to dest, directly or
    // through others, resolve to this block instead of being written again.
    m_writer.Place(dest, false);
    WriteTypeBlock(dest);
    m_writer.Align4();
    // The footer goes last, after alignment, so it sits at the very end of the chunk.
    const ChunkFooter footer{fileNameTableOffset, typeInfoOffset, 0, FOOTER_BYTES, PACK_FOOTER_TAG};
    m_writer.Append(&footer, sizeof(footer));
    return pointerTableOffset;
}

// The field of source matching dest by name, kind and presence of a referenced type, and
// its host offset.
static const PackTypeDef* FindSourceField(const PackTypeDef* source, const PackTypeDef* dest, size_t* hostOffset) {
    size_t at = 0;
    for (; MASK_TYPE(source->type) != PACK_TYPE_END; ++source) {
        // The running host offset must pass over non-matching fields too, since each start depends
        // on where the previous field ended.
        size_t start = FieldHostStart(source, at);
        if (MASK_TYPE(source->type) == MASK_TYPE(dest->type) &&
            !source->referenceType == !dest->referenceType && source->name && dest->name &&
            !strcmp(source->name, dest->name)) {
            *hostOffset = start;
            return source;
        }
        at = FieldHostEnd(source, start);
    }
    return nullptr;
}

// Runs the size check once per description and writer, however many elements use it.
void CStructWriter::Check(const PackTypeDef* def) {
    if (std::find(m_checked.begin(), m_checked.end(), def) != m_checked.end())
        return;
    m_checked.push_back(def);
    TypeCheckSize(def);
}

// Remembers the largest count asked for at an address. If one field gives 3 elements and another
// 10 at the same address, Place lets the block be written just once, so that one time has to cover
// 10. Counts for a different element type are not merged, because their sizes cannot be compared.
void CStructWriter::Reserve(const void* address, u32 count, const PackTypeDef* sourceElement) {
    auto [extent, added] = m_extents.try_emplace(address, Extent{count, sourceElement});
    if (!added && extent->second.sourceElement == sourceElement && extent->second.count < count)
        extent->second.count = count;
}

void CStructWriter::WriteElements(const PackTypeDef* source, const u8* data, const PackTypeDef* dest, u32 count) {
    Check(source);
    if (source != dest)
        Check(dest);
    auto extent = m_extents.find(data);
    // The queued count may be the smaller one of several fields sharing this block; the widest one
    // reserved so far is written.
    if (extent != m_extents.end() && extent->second.sourceElement == source && extent->second.count > count)
        count = extent->second.count;
    size_t size = PackTypeHostSize(source);
    // With one description on both sides and a host layout equal to the file layout, the block
    // holds nothing to convert and can be copied whole.
    if (source == dest && TypeHostIsFile(source)) {
        m_writer.Append(data, static_cast<u32>(count * size));
        return;
    }
    for (u32 i = 0; i < count; ++i)
        WriteStruct(source, data + i * size, dest);
}

// Appends one structure in the layout of dest, taking values from data as source describes it.
// Blocks behind pointers are queued, not written here, so the structure's own bytes stay
// contiguous.
void CStructWriter::WriteStruct(const PackTypeDef* source, const u8* data, const PackTypeDef* dest) {
    Check(source);
    if (source != dest)
        Check(dest);
    size_t run = 0;
    for (const PackTypeDef* d = dest; MASK_TYPE(d->type) != PACK_TYPE_END; ++d) {
        const PackTypeDef* s;
        size_t hs = 0;
        // With the same description the fields pair up one to one and a running host offset is
        // enough. Otherwise each dest field is looked up in source by name, which allows fields to
        // be added, dropped or reordered.
        if (source == dest) {
            s = d;
            hs = FieldHostStart(d, run);
            run = FieldHostEnd(d, hs);
        } else {
            s = FindSourceField(source, d, &hs);
        }
        if (!s) {
            // A field that source lacks still takes up its full size as zeros, or the fields after
            // it would shift.
            m_writer.AppendZero(FieldSize(d));
            continue;
        }
        const u8* field = data + hs;
        u32 kind = MASK_TYPE(d->type);
        switch (kind) {
            case PACK_TYPE_ARRAY: {
                if (!ASSERT(d->arrayCount) || !ASSERT(d->referenceType) || !ASSERT(s->arrayCount) ||
                    !ASSERT(s->referenceType))
                    break;
                size_t sourceSize = PackTypeHostSize(s->referenceType);
                u32 destSize = PackTypeSize(d->referenceType);
                // The two descriptions may give different lengths. With 8 elements in dest and 5
                // in source, 5 are converted and 3 are filled with zeros; surplus source elements
                // are dropped.
                u32 common = std::min(d->arrayCount, s->arrayCount);
                Check(s->referenceType);
                if (s->referenceType != d->referenceType)
                    Check(d->referenceType);
                if (s->referenceType == d->referenceType && TypeHostIsFile(d->referenceType)) {
                    m_writer.Append(field, common * destSize);
                } else {
                    for (u32 i = 0; i < common; ++i)
                        WriteStruct(s->referenceType, field + i * sourceSize, d->referenceType);
                }
                m_writer.AppendZero((d->arrayCount - common) * destSize);
                break;
            }
            case PACK_TYPE_VARIABLE_ARRAY:
            case PACK_TYPE_POINTER_ARRAY: {
                ASSERT(d->referenceType);
                ASSERT(s->referenceType);
                u32 count = LoadHost<u32>(field);
                const void* ptr = LoadHost<const void*>(data + HostCountPtr(hs));
                // An absurd count, or a count without data, is written as an empty array, so the
                // file never pairs a non-zero count with a null pointer, which the reader rejects.
                if (!ASSERT(count < MAX_VARIABLE_ARRAY_COUNT) || (count && !ASSERT(ptr)))
                    count = 0;
                m_writer.AppendU32(count);
                if (!count) {
                    // An empty array gets a null pointer even if the host pointer is set, because
                    // nothing is queued that could resolve it.
                    m_writer.WritePointer(nullptr);
                    break;
                }
                // Reserved before the reference is queued, so the count is known by the time Drain
                // writes the block.
                if (kind == PACK_TYPE_VARIABLE_ARRAY)
                    Reserve(ptr, count, s->referenceType);
                m_pending.push_back({count, ptr, nullptr, s, d});
                m_writer.WritePointer(ptr);
                break;
            }
            case PACK_TYPE_RAW_ARRAY: {
                u32 count = LoadHost<u32>(field);
                const void* type = LoadHost<const void*>(data + HostCountPtr(hs));
                // The element pointer follows the layout pointer, eight bytes further on in the
                // host structure.
                const void* elements = LoadHost<const void*>(data + HostCountPtr(hs) + 8);
                if (!ASSERT(count < MAX_VARIABLE_ARRAY_COUNT) || (count && (!ASSERT(type) || !ASSERT(elements))))
                    count = 0;
                m_writer.AppendU32(count);
                if (!count) {
                    m_writer.WritePointer(nullptr);
                    m_writer.WritePointer(nullptr);
                    break;
                }
                // One queue entry carries both blocks, because the byte size of the elements can
                // only be worked out from the layout.
                m_pending.push_back({count, type, elements, s, d});
                m_writer.WritePointer(type);
                m_writer.WritePointer(elements);
                break;
            }
            case PACK_TYPE_POINTER:
            case PACK_TYPE_WSTRING:
            case PACK_TYPE_STRING: {
                const void* ptr = LoadHost<const void*>(field);
                if (ptr && kind == PACK_TYPE_POINTER)
                    Reserve(ptr, 1, s->referenceType);
                // The count stays 0 here: Drain takes a pointer target as one element and measures
                // strings by their terminator.
                if (ptr)
                    m_pending.push_back({0, ptr, nullptr, s, d});
                m_writer.WritePointer(ptr);
                break;
            }
            case PACK_TYPE_STRUCT:
                if (ASSERT(d->referenceType) && ASSERT(s->referenceType))
                    WriteStruct(s->referenceType, field, d->referenceType);
                else
                    m_writer.AppendZero(FieldSize(d));
                break;
            case PACK_TYPE_FILENAME:
            case PACK_TYPE_FILEREF:
                WriteName(LoadHost<const wchar*>(field), kind == PACK_TYPE_FILEREF);
                break;
            default:
                m_writer.Append(field, FieldSize(d));
                break;
        }
    }
}

// Applies the mapper first and the resolver to its result. The local buffers may go out of scope
// afterwards because WriteFileName stores its own copy.
void CStructWriter::WriteName(const wchar* name, bool isReference) {
    wchar mapped[MAX_PATH_CHARS];
    wchar full[MAX_PATH_CHARS];
    wchar idPath[3];
    if (name && m_mapper) {
        // A mapper that writes nothing thus yields an empty name and not leftover stack contents;
        // the terminator below bounds one that fills the buffer.
        mapped[0] = 0;
        m_mapper(name, mapped);
        mapped[MAX_PATH_CHARS - 1] = 0;
        name = mapped;
    }
    if (name && m_resolver) {
        if (ResolveAgainstBase(name, m_basePath, full))
            name = full;
        u32 fileId = m_resolver(name);
        // With id 0 the name is kept as text; otherwise the short id path replaces it in the file.
        if (ASSERT(fileId)) {
            ArchiveMakeFileIdPath(fileId, idPath);
            name = idPath;
        }
    }
    m_writer.WriteFileName(name, isReference);
}

// Bytes per element, summed up to the entry with kind 0. Fields of 12, 12 and 8 bytes give 32, so
// 100 elements take 3200 bytes.
static u32 RawElementSize(const PackRawElement* layout) {
    u32 size = 0;
    for (; layout->kind; ++layout) {
        u32 kind = MASK_TYPE(layout->kind);
        if (ASSERT(kind < PACK_TYPE_COUNT && s_typeSize[kind] != 0))
            size += s_typeSize[kind];
    }
    return size;
}

// Writes the block behind one queued reference, unless an earlier reference to the same address
// already did.
void CStructWriter::Drain(const PendingRef& r) {
    switch (MASK_TYPE(r.destType->type)) {
        case PACK_TYPE_VARIABLE_ARRAY: {
            if (m_writer.Place(r.sourceData, true))
                WriteElements(r.sourceType->referenceType, static_cast<const u8*>(r.sourceData),
                              r.destType->referenceType, r.count);
            break;
        }
        case PACK_TYPE_POINTER_ARRAY: {
            const void* const* table = static_cast<const void* const*>(r.sourceData);
            if (!m_writer.Place(table, true))
                break;
            // The whole pointer table is written before any target, since an element appended in
            // between would split it.
            for (u32 p = 0; p < r.count; ++p) {
                ASSERT(table[p]);
                m_writer.WritePointer(table[p]);
            }
            for (u32 p = 0; p < r.count; ++p)
                if (table[p] && m_writer.Place(table[p], true))
                    WriteStruct(r.sourceType->referenceType, static_cast<const u8*>(table[p]),
                                r.destType->referenceType);
            break;
        }
        case PACK_TYPE_RAW_ARRAY: {
            const PackRawElement* layout = static_cast<const PackRawElement*>(r.sourceData);
            if (layout && m_writer.Place(layout, true)) {
                // The loop tests for kind 0 after writing, so the terminating entry goes into the
                // file as well. Names follow in a second pass to keep the eight-byte entries
                // adjacent.
                for (const PackRawElement* e = layout;; ++e) {
                    m_writer.AppendU32(e->kind);
                    m_writer.WritePointer(e->name);
                    if (!e->kind)
                        break;
                }
                for (const PackRawElement* e = layout;; ++e) {
                    if (ASSERT(e->name) && m_writer.Place(e->name, true))
                        m_writer.Append(e->name, StrLen(e->name) + 1);
                    if (!e->kind)
                        break;
                }
            }
            if (r.extra && m_writer.Place(r.extra, true))
                m_writer.Append(r.extra, r.count * RawElementSize(layout));
            break;
        }
        case PACK_TYPE_POINTER:
            if (ASSERT(r.sourceType->referenceType) && ASSERT(r.destType->referenceType) &&
                m_writer.Place(r.sourceData, true))
                WriteElements(r.sourceType->referenceType, static_cast<const u8*>(r.sourceData),
                              r.destType->referenceType, 1);
            break;
        case PACK_TYPE_WSTRING:
            // Strings are packed without padding. The host reader copes with any offset because it
            // reads the characters through ReadU16 and copies them with memcpy.
            if (m_writer.Place(r.sourceData, false)) {
                const wchar* text = static_cast<const wchar*>(r.sourceData);
                m_writer.Append(text, (StrLen(text) + 1) * sizeof(wchar));
            }
            break;
        case PACK_TYPE_STRING:
            if (m_writer.Place(r.sourceData, false)) {
                const char* text = static_cast<const char*>(r.sourceData);
                m_writer.Append(text, StrLen(text) + 1);
            }
            break;
        default:
            ASSERT_SWITCH(MASK_TYPE(r.destType->type));
            break;
    }
}

// Writes a description as 16-byte entries including the end entry, followed by the names and the
// descriptions it refers to. The caller must have placed def already.
void CStructWriter::WriteTypeBlock(const PackTypeDef* def) {
    for (const PackTypeDef* e = def;; ++e) {
        m_writer.AppendU32(e->type);
        m_writer.WritePointer(e->name);
        m_writer.WritePointer(e->referenceType);
        m_writer.AppendU32(e->arrayCount);
        if (MASK_TYPE(e->type) == PACK_TYPE_END)
            break;
    }
    for (const PackTypeDef* e = def;; ++e) {
        if (ASSERT(e->name) && m_writer.Place(e->name, false))
            m_writer.Append(e->name, StrLen(e->name) + 1);
        // Place ends the recursion for types that refer to each other in a circle.
        if (e->referenceType && m_writer.Place(e->referenceType, true))
            WriteTypeBlock(e->referenceType);
        if (MASK_TYPE(e->type) == PACK_TYPE_END)
            break;
    }
}

// ---- Host reader ----------------------------------------------------------------------------

void* CHostArena::Alloc(size_t bytes, size_t align) {
    constexpr size_t BLOCK = 65536;
    // Requests from 16384 bytes up get a block of their own and leave the current shared block and
    // its cursor as they are.
    if (bytes >= BLOCK / 4) {
        void* block = MemAlloc(bytes ? bytes : 1, true, __FILE__, __LINE__);
        m_blocks.push_back(block);
        return block;
    }
    // Bytes needed to reach the next multiple of align, which must be a power of two. A cursor 5
    // past a multiple of 8 gives 3, and an aligned one gives 0 thanks to the outer mask.
    size_t pad = (align - (reinterpret_cast<uintptr_t>(m_cursor) & (align - 1))) & (align - 1);
    // The unused tail of the old block is given up; the block stays listed and is released in
    // Free.
    if (!m_cursor || pad + bytes > m_left) {
        m_cursor = static_cast<u8*>(MemAlloc(BLOCK, true, __FILE__, __LINE__));
        m_blocks.push_back(m_cursor);
        m_left = BLOCK;
        pad = 0;
    }
    u8* result = m_cursor + pad;
    m_cursor += pad + bytes;
    m_left -= pad + bytes;
    return result;
}

// Ends the life of everything handed out by Alloc at once. Clearing the cursor makes the next
// Alloc start a new block.
void CHostArena::Free() {
    for (void* block : m_blocks)
        MemFree(block);
    m_blocks.clear();
    m_cursor = nullptr;
    m_left = 0;
}

// Checks the pointer table once and sets up a view that borrows data, so the bytes must outlive
// the view. On false the view has no pointer table. An offset of 0 means the chunk has no pointers
// and is valid.
bool ChunkViewInit(FileChunkView* view, const u8* data, u32 bytes, u32 pointerTableOffset) {
    view->data = data;
    view->bytes = bytes;
    view->pointerTable = nullptr;
    view->pointerCount = 0;
    if (!pointerTableOffset)
        return true;
    if (u64(pointerTableOffset) + 4 > bytes)
        return false;
    u32 count = ReadU32(data + pointerTableOffset);
    // Computed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    if (u64(pointerTableOffset) + 4 + u64(count) * 4 > bytes)
        return false;
    const u8* table = data + pointerTableOffset + 4;
    u64 previous = 0;
    for (u32 i = 0; i < count; ++i) {
        u32 offset = ReadU32(table + i * 4);
        // Strictly ascending offsets rule out duplicates and make the binary search in Target
        // possible. The first entry has no predecessor, so offset 0 is allowed there.
        if ((i && offset <= previous) || u64(offset) + 4 > bytes)
            return false;
        i64 target = i64(offset) + static_cast<i32>(ReadU32(data + offset));
        if (target < 0 || target >= i64(bytes))
            return false;
        previous = offset;
    }
    // Set only once the complete table has passed.
    view->pointerTable = table;
    view->pointerCount = count;
    return true;
}

namespace {

enum ObjectKind : u32 { OBJECT_ELEMENTS, OBJECT_POINTERS, OBJECT_WSTRING, OBJECT_STRING, OBJECT_RAW_LAYOUT, OBJECT_BYTES };

// One block of the file as one host object: pointers of one kind and description to one
// offset share it, whatever counts they give (the widest wins).
struct ObjectKey {
    u32 offset;
    u32 kind;
    // Null for strings, raw layouts and raw bytes, which have no type description.
    const void* def;
    bool operator==(const ObjectKey& o) const { return offset == o.offset && kind == o.kind && def == o.def; }
};
struct ObjectKeyHash {
    size_t operator()(const ObjectKey& k) const {
        return std::hash<const void*>()(k.def) ^ (size_t(k.offset) * 0x9E3779B97F4A7C15ull) ^ k.kind;
    }
};

class CHostReader {
public:
    // The budget caps the host memory for one chunk, counting copies that are later replaced. A
    // 1000-byte chunk may use 8096 bytes. Without it, many overlapping blocks in a small chunk
    // could ask for far more memory than its size suggests.
    CHostReader(const FileChunkView& view, CHostArena* arena)
        : m_view(view), m_arena(arena), m_budget(u64(view.bytes) * 4 + 4096) {}

    void* Read(const PackTypeDef* def) {
        if (PackTypeSize(def) > m_view.bytes)
            return nullptr;
        // The root is an ordinary object at offset 0 without a slot, so pointers back to it are
        // shared like any others.
        Object(OBJECT_ELEMENTS, 0, def, 1, nullptr);
        // Work goes through a queue instead of recursion, so a long linked list in the data does
        // not deepen the stack. Filling one object may queue others.
        while (m_ok && !m_jobs.empty()) {
            Job job = m_jobs.front();
            m_jobs.pop_front();
            Fill(job);
        }
        // A later pointer to the root with a larger count may have moved it.
        return m_ok ? m_objects[ObjectKey{0, OBJECT_ELEMENTS, def}].host : nullptr;
    }

private:
    struct Job {
        u32 kind;
        u32 offset;
        u32 count;
        const PackTypeDef* def;
        u8* host;
    };

    bool Fail() {
        m_ok = false;
        return false;
    }

    u8* Alloc(u64 bytes, size_t align) {
        if (bytes > m_budget) {
            Fail();
            return nullptr;
        }
        m_budget -= bytes;
        return static_cast<u8*>(m_arena->Alloc(static_cast<size_t>(bytes), align));
    }

    // The target offset of the pointer field at fieldOffset; false for a malformed one.
    // *target is -1 for a null pointer.
    bool Target(u32 fieldOffset, i64* target) {
        if (u64(fieldOffset) + 4 > m_view.bytes)
            return Fail();
        u32 value = ReadU32(m_view.data + fieldOffset);
        *target = -1;
        if (!value)
            return true;
        const u8* table = m_view.pointerTable;
        // Finds the first listed offset not below fieldOffset; the field is listed only if that
        // entry equals it.
        u32 lo = 0, hi = m_view.pointerCount;
        while (lo < hi) {
            u32 mid = (lo + hi) / 2;
            if (ReadU32(table + mid * 4) < fieldOffset)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == m_view.pointerCount || ReadU32(table + lo * 4) != fieldOffset)
            return Fail();  // every non-null pointer is listed in the table
        *target = i64(fieldOffset) + static_cast<i32>(value);
        if (*target < 0 || *target >= i64(m_view.bytes))
            return Fail();
        return true;
    }

    // The host copy of the object at offset, stored into slot (when given). It is made
    // (and queued for filling) once; a larger count makes it again at the new size, and
    // every slot that held the smaller copy is moved to the new one.
    void* Object(u32 kind, u32 offset, const void* def, u32 count, u8* slot) {
        ObjectKey key{offset, kind, def};
        auto found = m_objects.find(key);
        // Strings and raw layouts are requested with count 0, so a second request for them ends
        // here.
        if (found != m_objects.end() && count <= found->second.count) {
            if (slot) {
                StoreHost(slot, found->second.host);
                found->second.slots.push_back(slot);
            }
            return found->second.host;
        }
        // Callers pass an offset inside the chunk, either 0 for the root or one that Target has
        // checked, so this does not wrap.
        u64 left = m_view.bytes - offset;
        u8* host = nullptr;
        switch (kind) {
            case OBJECT_ELEMENTS: {
                const PackTypeDef* type = static_cast<const PackTypeDef*>(def);
                // The whole file extent is checked here, which is why Fill and ReadStruct can read
                // fields without testing bounds again.
                if (count >= MAX_VARIABLE_ARRAY_COUNT || u64(count) * PackTypeSize(type) > left)
                    break;
                host = Alloc(u64(count) * PackTypeHostSize(type), PackTypeHostAlign(type));
                break;
            }
            case OBJECT_POINTERS:
                // A pointer takes four bytes in the file and a full host pointer in memory, hence
                // the two sizes.
                if (count < MAX_VARIABLE_ARRAY_COUNT && u64(count) * 4 <= left)
                    host = Alloc(u64(count) * sizeof(void*), sizeof(void*));
                break;
            case OBJECT_WSTRING: {
                u32 n = 0;
                // Stops at the terminator or at the end of the chunk; the test after the loop
                // tells the two apart, and an unterminated string fails the read.
                while (u64(offset) + n * 2 + 2 <= m_view.bytes && ReadU16(m_view.data + offset + n * 2))
                    ++n;
                if (u64(offset) + n * 2 + 2 > m_view.bytes)
                    break;
                host = Alloc(u64(n + 1) * 2, 2);
                if (host)
                    memcpy(host, m_view.data + offset, (n + 1) * 2);
                break;
            }
            case OBJECT_STRING: {
                const void* nul = memchr(m_view.data + offset, 0, left);
                if (!nul)
                    break;
                u32 n = static_cast<u32>(static_cast<const u8*>(nul) - (m_view.data + offset)) + 1;
                host = Alloc(n, 1);
                if (host)
                    memcpy(host, m_view.data + offset, n);
                break;
            }
            case OBJECT_RAW_LAYOUT:
                host = RawLayout(offset);
                break;
            case OBJECT_BYTES:
                if (count <= left) {
                    host = Alloc(count, 8);
                    if (host)
                        memcpy(host, m_view.data + offset, count);
                }
                break;
        }
        if (!host) {
            Fail();
            return nullptr;
        }
        // Looked up only now because RawLayout above may itself add objects to the map, which can
        // invalidate the iterator found.
        Shared& shared = m_objects[key];
        shared.host = host;
        shared.count = count;
        if (slot)
            shared.slots.push_back(slot);
        // If one pointer asked for 2 elements and a later one asks for 5, the first slot is moved
        // to the new copy too. Slots inside a replaced copy can still be written, as the arena
        // keeps it until Free.
        for (u8* held : shared.slots)
            StoreHost(held, static_cast<void*>(host));
        // The other kinds were completed above; these two still need their contents converted.
        if (kind == OBJECT_ELEMENTS || kind == OBJECT_POINTERS)
            m_jobs.push_back({kind, offset, count, static_cast<const PackTypeDef*>(def), host});
        return host;
    }

    // Builds the host layout from eight-byte file entries in two passes: the first finds the
    // terminator and checks the kinds, the second converts. Null means a malformed layout or a
    // spent budget, and Object turns it into a failure.
    u8* RawLayout(u32 offset) {
        u32 entries = 0;
        for (;; ++entries) {
            u64 at = u64(offset) + u64(entries) * 8;
            if (at + 8 > m_view.bytes)
                return nullptr;
            u32 kind = ReadU32(m_view.data + at);
            if (!kind)
                break;
            // Later code uses these kinds to index s_typeSize without checking, so unknown ones
            // and those without a size are refused here.
            if (MASK_TYPE(kind) >= PACK_TYPE_COUNT || !s_typeSize[MASK_TYPE(kind)])
                return nullptr;
        }
        u8* host = Alloc(u64(entries + 1) * sizeof(PackRawElement), alignof(PackRawElement));
        if (!host)
            return nullptr;
        PackRawElement* out = reinterpret_cast<PackRawElement*>(host);
        // Includes the terminating entry, which the loops over the host layout rely on to stop.
        for (u32 i = 0; i <= entries; ++i) {
            u32 at = offset + i * 8;
            out[i].kind = ReadU32(m_view.data + at);
            out[i].name = nullptr;
            i64 target;
            if (!Target(at + 4, &target))
                return nullptr;
            if (target >= 0)
                Object(OBJECT_STRING, u32(target), nullptr, 0, reinterpret_cast<u8*>(&out[i].name));
            if (!m_ok)
                return nullptr;
        }
        return host;
    }

    void Fill(const Job& job) {
        if (m_objects[ObjectKey{job.offset, job.kind, job.def}].host != job.host)
            return;  // made again larger: that copy's own job fills it
        if (job.kind == OBJECT_POINTERS) {
            for (u32 i = 0; i < job.count && m_ok; ++i) {
                i64 target;
                u8* slot = job.host + i * sizeof(void*);
                // Set to null first, so a null entry in the file leaves a defined value.
                StoreHost(slot, static_cast<void*>(nullptr));
                // The table's targets become ordinary element objects with count 1, shared with
                // any other pointer of the same description to that offset.
                if (Target(job.offset + i * 4, &target) && target >= 0)
                    Object(OBJECT_ELEMENTS, u32(target), job.def, 1, slot);
            }
            return;
        }
        u32 fileSize = PackTypeSize(job.def);
        if (TypeHostIsFile(job.def)) {
            memcpy(job.host, m_view.data + job.offset, size_t(job.count) * fileSize);
            return;
        }
        size_t hostSize = PackTypeHostSize(job.def);
        // File and host elements differ in size, so the two offsets advance by different strides.
        for (u32 i = 0; i < job.count && m_ok; ++i)
            ReadStruct(job.def, job.offset + i * fileSize, job.host + i * hostSize);
    }

    // Fills the host structure at host from the file structure at offset (known to fit).
    void ReadStruct(const PackTypeDef* def, u32 offset, u8* host) {
        // Two positions move in step: at follows the host layout with its padding, offset follows
        // the file layout and advances at the bottom of the loop. A break inside the switch still
        // reaches that advance, and a failure ends the loop through m_ok.
        size_t at = 0;
        for (const PackTypeDef* d = def; m_ok && MASK_TYPE(d->type) != PACK_TYPE_END; ++d) {
            size_t hs = FieldHostStart(d, at);
            at = FieldHostEnd(d, hs);
            u8* field = host + hs;
            u32 kind = MASK_TYPE(d->type);
            switch (kind) {
                case PACK_TYPE_ARRAY: {
                    u32 fileSize = PackTypeSize(d->referenceType);
                    if (TypeHostIsFile(d->referenceType)) {
                        memcpy(field, m_view.data + offset, size_t(fileSize) * d->arrayCount);
                        break;
                    }
                    size_t hostSize = PackTypeHostSize(d->referenceType);
                    // After a failure the remaining calls return at once, as ReadStruct tests m_ok
                    // before its first field.
                    for (u32 i = 0; i < d->arrayCount; ++i)
                        ReadStruct(d->referenceType, offset + i * fileSize, field + i * hostSize);
                    break;
                }
                case PACK_TYPE_VARIABLE_ARRAY:
                case PACK_TYPE_POINTER_ARRAY: {
                    u32 count = ReadU32(m_view.data + offset);
                    i64 target;
                    if (!Target(offset + 4, &target))
                        break;
                    // A count without data fails the chunk. The reverse, a pointer with count 0,
                    // is accepted and gives a null host pointer.
                    if (count && target < 0) {
                        Fail();
                        break;
                    }
                    StoreHost(field, count);
                    StoreHost(host + HostCountPtr(hs), static_cast<void*>(nullptr));
                    if (count)
                        Object(kind == PACK_TYPE_VARIABLE_ARRAY ? OBJECT_ELEMENTS : OBJECT_POINTERS, u32(target),
                               d->referenceType, count, host + HostCountPtr(hs));
                    break;
                }
                case PACK_TYPE_RAW_ARRAY: {
                    u32 count = ReadU32(m_view.data + offset);
                    i64 layoutTarget, dataTarget;
                    if (!Target(offset + 4, &layoutTarget) || !Target(offset + 8, &dataTarget))
                        break;
                    if (count && (layoutTarget < 0 || dataTarget < 0)) {
                        Fail();
                        break;
                    }
                    StoreHost(field, count);
                    StoreHost(host + HostCountPtr(hs), static_cast<void*>(nullptr));
                    StoreHost(host + HostCountPtr(hs) + 8, static_cast<void*>(nullptr));
                    if (count) {
                        // The layout has to be complete first, since its element sizes determine
                        // how many data bytes to copy.
                        const PackRawElement* layout = static_cast<const PackRawElement*>(
                            Object(OBJECT_RAW_LAYOUT, u32(layoutTarget), nullptr, 0, host + HostCountPtr(hs)));
                        if (!m_ok)
                            break;
                        u64 bytes = 0;
                        for (const PackRawElement* e = layout; e->kind; ++e)
                            bytes += s_typeSize[MASK_TYPE(e->kind)];
                        bytes *= count;
                        // Object takes a 32-bit count. Elements of 32 bytes with a count of
                        // 134217728 make exactly 4294967296 bytes, which would be cut to 0.
                        if (bytes > 0xFFFFFFFFu) {
                            Fail();
                            break;
                        }
                        Object(OBJECT_BYTES, u32(dataTarget), nullptr, u32(bytes), host + HostCountPtr(hs) + 8);
                    }
                    break;
                }
                case PACK_TYPE_POINTER:
                case PACK_TYPE_WSTRING:
                case PACK_TYPE_STRING:
                case PACK_TYPE_FILENAME:
                // File names are read like wide strings: their fields point at zero-terminated
                // text in the name table.
                case PACK_TYPE_FILEREF: {
                    i64 target;
                    StoreHost(field, static_cast<void*>(nullptr));
                    if (!Target(offset, &target) || target < 0)
                        break;
                    if (kind == PACK_TYPE_POINTER)
                        Object(OBJECT_ELEMENTS, u32(target), d->referenceType, 1, field);
                    else
                        Object(kind == PACK_TYPE_STRING ? OBJECT_STRING : OBJECT_WSTRING, u32(target), nullptr, 0,
                               field);
                    break;
                }
                // Embedded structures are read in place, so this recursion is only as deep as the
                // type nesting, whatever the data holds.
                case PACK_TYPE_STRUCT:
                    ReadStruct(d->referenceType, offset, field);
                    break;
                default:
                    memcpy(field, m_view.data + offset, FieldSize(d));
                    break;
            }
            offset += FieldSize(d);
        }
    }

    // Held by reference, so the view must outlive the reader.
    const FileChunkView& m_view;
    CHostArena* m_arena;
    u64 m_budget;
    bool m_ok = true;
    struct Shared {
        u8* host = nullptr;
        u32 count = 0;
        std::vector<u8*> slots;  // host pointer fields that hold host
    };
    std::unordered_map<ObjectKey, Shared, ObjectKeyHash> m_objects;
    std::deque<Job> m_jobs;
};

}  // namespace

// Returns the root of a host copy that lives in arena and keeps no pointers into the chunk, since
// strings and raw bytes are copied as well. Null means the data did not fit def.
void* ConvertToHost(const FileChunkView& view, const PackTypeDef* def, u32 id, CHostArena* arena) {
    CHostReader reader(view, arena);
    void* root = reader.Read(def);
    if (!root) {
        // The end entry of a description carries the name used in the log message.
        const PackTypeDef* end = def;
        while (MASK_TYPE(end->type) != PACK_TYPE_END)
            ++end;
        LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x does not match its type description '%s'", id,
                 end->name ? end->name : "");
        // Drops the partly built objects. This empties the arena completely, so anything else the
        // caller had allocated from it is gone too.
        arena->Free();
    }
    return root;
}

}  // namespace NPackFile
