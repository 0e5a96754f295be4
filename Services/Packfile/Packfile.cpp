// The pack object: reading images, the chunk table, locking, saving, versions and
// conversions; the free functions over raw images.

#include <new>
#include <unordered_map>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/File/File.h"
#include "Services/Packfile/PackInternal.h"
#include "Services/TempHeap/TempHeap.h"

namespace NPackFile {

constexpr u32 CHUNK_FLAG_RAW_POINTERS = 0x80000000;  // locked: pointers handed out as addresses
constexpr u32 CHUNK_FLAG_IN_PLACE = 0x40000000;      // locked data handed out where they lie

struct Chunk : THashKeyVal {
    explicit Chunk(u32 id) : THashKeyVal(id) {}
    u32 Id() const { return GetValue(); }

    THashLink<Chunk> m_link;
    u32 version = 0;
    u32 bytes = 0;
    u32 flags = 0;
    u32 pointerTableOffset = 0;
    const u8* ptr = nullptr;
    TFArray<u8> buffer;
    u32 readLock = 0;
    const PackTypeDef* type = nullptr;  // the registered description of this version
    CEmbeddedType embedded;             // read from the data when nothing is registered
    bool embeddedRead = false;
    const PackTypeDef* hostType = nullptr;
    void* hostRoot = nullptr;
    CHostArena host;
};

// The header checks every reader of outside images makes.
static bool HeaderValid(u32 bytes, const void* data) {
    return PackFileGetType(bytes, data) != 0;
}

// One chunk of a file image, as its header describes it.
struct ImageChunk {
    u32 id;
    u32 version;
    u32 headerSize;
    // False when the header cannot hold the version and its own size, or the pointer
    // table offset it claims; the fields below are then meaningless.
    bool headerValid;
    u32 dataBytes;
    u32 pointerTableOffset;
    const u8* data;
};

// Reads the chunk at *cursor and steps past it; false at the image's end or at a chunk
// that runs past it (nothing after such a chunk is read).
static bool NextImageChunk(const u8* image, u32 bytes, u64* cursor, ImageChunk* chunk) {
    if (bytes - *cursor < 8)
        return false;
    // Only the fields the chunk's size covers are read: a ChunkHdr may be cut short.
    const u8* header = image + *cursor;
    u32 size = ReadU32(header + offsetof(ChunkHdr, size));
    if (*cursor + 8 + size > bytes)
        return false;
    *cursor += 8 + u64(size);
    chunk->id = ReadU32(header + offsetof(ChunkHdr, id));
    chunk->headerSize = size >= 4 ? ReadU16(header + offsetof(ChunkHdr, headerSize)) : 0;
    chunk->headerValid = chunk->headerSize >= sizeof(ChunkHdr) && chunk->headerSize <= size + 8 &&
                         (chunk->headerSize == sizeof(ChunkHdr) || size + 8 >= sizeof(ChunkHdrExt));
    if (!chunk->headerValid)
        return true;
    chunk->version = ReadU16(header + offsetof(ChunkHdr, version));
    chunk->dataBytes = size + 8 - chunk->headerSize;
    chunk->pointerTableOffset = chunk->headerSize > sizeof(ChunkHdr)
                                    ? ReadU32(header + offsetof(ChunkHdrExt, pointerTableOffset))
                                    : 0;
    chunk->data = header + chunk->headerSize;
    return true;
}

class CPackFile : public IPackFile {
public:
    explicit CPackFile(u32 rootType) : m_rootType(rootType) {
        m_chunks.Initialize(HASH_LINK_OFFSET(Chunk, m_link), 8);
    }
    ~CPackFile() override {
        while (Chunk* chunk = m_chunks.Head())
            DeleteChunk(chunk);
        MemFree(m_image);
    }

    void Release() override {
        if (!ASSERT(m_refCount))
            return;
        if (!--m_refCount)
            delete this;
    }
    void AddRef() override { ++m_refCount; }
    u32 GetRefCount() override { return m_refCount; }

    // Reads an image's header and chunk table; the chunks' data stay in the image.
    void PackFileParse(u32 flags, u32 bytes, const void* data);
    bool ApplyFilters(u32 count, const PackChunkTable* table, void* context) override;
    void GetChunkIds(TFArray<u32>* ids) override {
        for (Chunk* chunk = m_chunks.Head(); chunk; chunk = m_chunks.Next(chunk))
            ids->Add(chunk->Id());
    }
    void* LockChunk(u32 id, u32 version, u32* bytes) override;
    void UnlockChunk(u32 id) override {
        Chunk* chunk = Find(id);
        if (ASSERT(chunk) && ASSERT(chunk->readLock))
            --chunk->readLock;
    }
    void RemoveChunk(u32 id) override {
        Chunk* chunk = Find(id);
        if (!chunk || !ASSERT(!chunk->readLock))
            return;
        if (chunk->bytes)
            m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
        DeleteChunk(chunk);
    }
    bool ConvertChunks(PackNameMapper mapper, u32 count, const PackChunkTable* table) override {
        return RewriteAll(false, mapper, nullptr, nullptr, count, table);
    }
    void SaveRoots(TFArray<u8>* buffer, u32 count, const PackChunkRoot* roots) override;
    void Save(TFArray<u8>* buffer) override;
    bool StripChunks(PackFileIdResolver resolver, const wchar* basePath, u32 count,
                     const PackChunkTable* table) override {
        return RewriteAll(true, nullptr, resolver, basePath, count, table);
    }
    void SetChunk(u32 id, u32 version, const PackTypeDef* def, const void* data) override;

    void SetRootType(u32 rootType) { m_rootType = rootType; }

private:
    Chunk* Find(u32 id) const { return m_chunks.Find(THashKeyVal(id)); }
    Chunk* Add(u32 id) {
        Chunk* chunk = new Chunk(id);
        m_chunks.Insert(chunk, chunk->GetHash());
        return chunk;
    }
    void DeleteChunk(Chunk* chunk) {
        m_chunks.Remove(chunk);
        delete chunk;
    }
    static void ResetHost(Chunk* chunk) {
        chunk->host.Free();
        chunk->hostRoot = nullptr;
        chunk->hostType = nullptr;
        chunk->flags &= ~(CHUNK_FLAG_RAW_POINTERS | CHUNK_FLAG_IN_PLACE);
    }
    // Before the chunk's data are replaced: nothing converted from them may remain.
    static void ForgetData(Chunk* chunk) {
        ResetHost(chunk);
        chunk->embedded.Clear();
        chunk->embeddedRead = false;
    }
    // Gives the chunk the written data (its 16 + bytes are not counted here).
    static void Install(Chunk* chunk, TFArray<u8>* out, u32 pointerTableOffset) {
        ForgetData(chunk);
        Replace(chunk, out, pointerTableOffset);
    }
    // Install, keeping what was converted from the data replaced.
    static void Replace(Chunk* chunk, TFArray<u8>* out, u32 pointerTableOffset) {
        unsigned count = out->Count();
        chunk->buffer.Attach(out->Detach(), count);
        chunk->bytes = count;
        chunk->ptr = chunk->buffer.Ptr();
        chunk->pointerTableOffset = pointerTableOffset;
    }
    static void Empty(Chunk* chunk) {
        ForgetData(chunk);
        chunk->buffer.Free();
        chunk->bytes = 0;
        chunk->ptr = nullptr;
        chunk->pointerTableOffset = 0;
    }
    // The chunk's structures in host layout under def, converted once; null for data that
    // do not fit def.
    void* Host(Chunk* chunk, const PackTypeDef* def);
    // The description the chunk's data embed, read once; null for stripped packs.
    const PackTypeDef* EmbeddedType(Chunk* chunk) {
        if (m_flags & PACKFILE_FLAG_STRIPPED)
            return nullptr;
        if (!chunk->embeddedRead) {
            chunk->embeddedRead = true;
            chunk->embedded.Read(chunk->ptr, chunk->bytes, chunk->Id());
        }
        return chunk->embedded.Root();
    }
    // Locked and handed out as a converted copy of data without pointers: the edits are
    // in the copy, not in the chunk's bytes.
    static bool IsFlatCopy(const Chunk* chunk) {
        return chunk->hostRoot && !(chunk->flags & (CHUNK_FLAG_IN_PLACE | CHUNK_FLAG_RAW_POINTERS));
    }
    void RewriteFlatCopy(Chunk* chunk, const PackTypeDef* rootType);
    bool RewriteAll(bool strip, PackNameMapper mapper, PackFileIdResolver resolver, const wchar* basePath,
                    u32 count, const PackChunkTable* table);
    void ReleaseImage();

    u32 m_refCount = 0;
    u32 m_bytes = FILE_HEADER_BYTES;
    u32 m_flags = 0;
    u32 m_rootType;
    u8* m_image = nullptr;
    THash<Chunk, THashKeyVal> m_chunks;
};

void CPackFile::PackFileParse(u32 flags, u32 bytes, const void* data) {
    m_bytes = 0;
    m_flags = flags;
    if (flags & PACKFILE_CREATE_TRANSFER_OWNERSHIP) {
        m_image = static_cast<u8*>(const_cast<void*>(data));
    } else {
        m_image = static_cast<u8*>(MEM_ALLOC(bytes));
        memcpy(m_image, data, bytes);
    }
    const u8* hdr = bytes >= FILE_HEADER_BYTES ? m_image : nullptr;
    if (!ASSERT(hdr))
        return;
    const PackFileHeader header = LoadHost<PackFileHeader>(hdr);
    if (!ASSERT(header.signature == PACKFILE_SIGNATURE))
        return;
    m_rootType = header.rootType;
    m_bytes += FILE_HEADER_BYTES;
    if (header.flags & PACKFILE_HEADER_STRIPPED)
        m_flags |= PACKFILE_FLAG_STRIPPED;
    u32 headerSize = header.headerSize;
    if (headerSize < FILE_HEADER_BYTES || headerSize > bytes) {
        LogWrite(LOG_TYPE_ERROR, "PackFile: invalid header size %u", headerSize);
        return;
    }
    ImageChunk read;
    for (u64 cursor = headerSize; NextImageChunk(m_image, bytes, &cursor, &read);) {
        if (!read.headerValid) {
            LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x has an invalid header size %u", read.id, read.headerSize);
            continue;
        }
        if (!read.dataBytes) {
            LogWrite(LOG_TYPE_PERF, "PackFile: Discarding zero byte chunk %u", read.id);
            continue;
        }
        Chunk* chunk = Find(read.id);
        if (!chunk) {
            chunk = Add(read.id);
        } else {
            if (chunk->bytes)
                m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
            Empty(chunk);
        }
        chunk->version = read.version;
        chunk->bytes = read.dataBytes;
        chunk->flags = 0;
        chunk->pointerTableOffset = read.pointerTableOffset;
        chunk->ptr = read.data;
        m_bytes += CHUNK_HEADER_BYTES + read.dataBytes;
    }
}

void* CPackFile::Host(Chunk* chunk, const PackTypeDef* def) {
    if (chunk->hostRoot && chunk->hostType == def)
        return chunk->hostRoot;
    ResetHost(chunk);
    if (!chunk->pointerTableOffset && TypeHostIsFile(def) && chunk->bytes >= PackTypeSize(def) &&
        !(reinterpret_cast<uintptr_t>(chunk->ptr) & (PackTypeHostAlign(def) - 1))) {
        chunk->flags |= CHUNK_FLAG_IN_PLACE;
        chunk->hostRoot = const_cast<u8*>(chunk->ptr);
    } else {
        FileChunkView view;
        if (!ChunkViewInit(&view, chunk->ptr, chunk->bytes, chunk->pointerTableOffset)) {
            LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x has a corrupt pointer table", chunk->Id());
            return nullptr;
        }
        chunk->hostRoot = ConvertToHost(view, def, chunk->Id(), &chunk->host);
    }
    if (chunk->hostRoot)
        chunk->hostType = def;
    return chunk->hostRoot;
}

void* CPackFile::LockChunk(u32 id, u32 version, u32* bytes) {
    if (bytes)
        *bytes = 0;
    Chunk* chunk = Find(id);
    if (!chunk || !ASSERT(chunk->version == version) || !chunk->bytes)
        return nullptr;
    void* root;
    const PackTypeDef* def = chunk->type ? chunk->type : EmbeddedType(chunk);
    if (def) {
        root = Host(chunk, def);
    } else if (!chunk->pointerTableOffset) {
        chunk->flags |= CHUNK_FLAG_IN_PLACE;
        root = const_cast<u8*>(chunk->ptr);
    } else {
        LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x version %u has no type description", id, version);
        root = nullptr;
    }
    if (!root)
        return nullptr;
    if (chunk->pointerTableOffset)
        chunk->flags |= CHUNK_FLAG_RAW_POINTERS;
    ++chunk->readLock;
    if (bytes)
        *bytes = chunk->bytes;
    return root;
}

void CPackFile::Save(TFArray<u8>* buffer) {
    if (!ASSERT(buffer))
        return;
    // A locked flat copy holds the caller's edits, not the chunk's bytes: it is written
    // again first, in the chunk's description (the one SaveRoots was given for it, else
    // the one it was converted with).
    for (Chunk* chunk = m_chunks.Head(); chunk; chunk = m_chunks.Next(chunk))
        if (IsFlatCopy(chunk))
            RewriteFlatCopy(chunk, chunk->type ? chunk->type : chunk->hostType);
    const PackFileHeader header{PACKFILE_SIGNATURE,
                                static_cast<u16>((m_flags & PACKFILE_FLAG_STRIPPED) ? PACKFILE_HEADER_STRIPPED : 0), 0,
                                FILE_HEADER_BYTES, m_rootType};
    buffer->Append(reinterpret_cast<const u8*>(&header), FILE_HEADER_BYTES);
    unsigned start = buffer->Count();
    buffer->GrowCount(start + m_bytes - FILE_HEADER_BYTES, false);
    u8* ptr = buffer->Ptr() + start;
    u8* term = buffer->Ptr() + buffer->Count();
    for (Chunk* chunk = m_chunks.Head(); chunk; chunk = m_chunks.Next(chunk)) {
        if (!chunk->bytes)
            continue;
        u8* chunkTerm = ptr + CHUNK_HEADER_BYTES + chunk->bytes;
        if (!ASSERT(!(chunk->flags & CHUNK_FLAG_RAW_POINTERS)) || !ASSERT(chunkTerm <= term))
            return;
        const ChunkHdrExt hdr{{chunk->Id(), chunk->bytes + 8, static_cast<u16>(chunk->version), CHUNK_HEADER_BYTES},
                              chunk->pointerTableOffset};
        StoreHost(ptr, hdr);
        memcpy(ptr + CHUNK_HEADER_BYTES, chunk->ptr, chunk->bytes);
        ptr = chunkTerm;
    }
    ASSERT(ptr == term);
}

void CPackFile::SetChunk(u32 id, u32 version, const PackTypeDef* def, const void* data) {
    if (!ASSERT(!(m_flags & PACKFILE_CREATE_READ_ONLY)))
        return;
    Chunk* chunk = Find(id);
    if (chunk) {
        if (!ASSERT(!chunk->readLock))
            return;
        if (chunk->bytes) {
            ASSERT(m_bytes > chunk->bytes + CHUNK_HEADER_BYTES);
            m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
        }
    } else {
        chunk = Add(id);
    }
    bool strip = (m_flags & PACKFILE_FLAG_STRIPPED) != 0;
    // A measuring pass first: the buffer is allocated once at its final size instead of
    // being copied as it grows, which dominates for large flat arrays.
    u32 size;
    {
        CStructWriter measure(nullptr, strip, nullptr, nullptr, nullptr);
        measure.Write(def, data, def);
        size = measure.Length();
    }
    TFArray<u8> out;
    out.Reserve(size);
    CStructWriter writer(&out, strip, nullptr, nullptr, nullptr);
    u32 pointerTableOffset = writer.Write(def, data, def);
    ASSERT(out.Count() == size);
    Install(chunk, &out, pointerTableOffset);
    chunk->version = version;
    chunk->type = def;
    if (chunk->bytes)
        m_bytes += CHUNK_HEADER_BYTES + chunk->bytes;
}

void CPackFile::SaveRoots(TFArray<u8>* buffer, u32 count, const PackChunkRoot* roots) {
    for (u32 i = 0; i < count; ++i) {
        Chunk* chunk = Find(roots[i].id);
        if (!chunk || !chunk->hostRoot || (chunk->flags & CHUNK_FLAG_IN_PLACE))
            continue;  // never locked, or edited where its bytes lie
        if (!ASSERT(chunk->version == roots[i].version))
            continue;
        if (IsFlatCopy(chunk)) {
            chunk->type = roots[i].rootType;  // Save writes it in this description
            continue;
        }
        if (!ASSERT(!chunk->readLock))
            continue;
        m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
        m_chunks.Remove(chunk);
        // The edited host structures have the layout they were converted with.
        Chunk* fresh = Add(chunk->Id());
        TFArray<u8> out;
        CStructWriter writer(&out, (m_flags & PACKFILE_FLAG_STRIPPED) != 0, nullptr, nullptr, nullptr);
        u32 pointerTableOffset = writer.Write(chunk->hostType, chunk->hostRoot, roots[i].rootType);
        Install(fresh, &out, pointerTableOffset);
        fresh->version = chunk->version;
        fresh->type = roots[i].rootType;
        if (fresh->bytes)
            m_bytes += CHUNK_HEADER_BYTES + fresh->bytes;
        delete chunk;
    }
    Save(buffer);
}

// A flat chunk whose host layout has padding is handed out as a converted copy, so its
// edits are not in its bytes; it is written again where it stands in the order, at every
// save. The copy stays the caller's: nothing in it points into the bytes replaced.
void CPackFile::RewriteFlatCopy(Chunk* chunk, const PackTypeDef* rootType) {
    TFArray<u8> out;
    CStructWriter writer(&out, (m_flags & PACKFILE_FLAG_STRIPPED) != 0, nullptr, nullptr, nullptr);
    u32 pointerTableOffset = writer.Write(chunk->hostType, chunk->hostRoot, rootType);
    m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
    Replace(chunk, &out, pointerTableOffset);
    if (chunk->bytes)
        m_bytes += CHUNK_HEADER_BYTES + chunk->bytes;
}

bool CPackFile::ApplyFilters(u32 count, const PackChunkTable* filters, void* context) {
    bool changed = false;
    for (u32 i = 0; i < count; ++i) {
        ASSERT(filters[i].versionCount == 0 || filters[i].versions[0].filterFunc == NULL);
        Chunk* chunk = Find(filters[i].id);
        if (!chunk || !ASSERT(chunk->readLock == 0))
            continue;
        if (chunk->bytes)
            m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
        if (!filters[i].versionCount) {
            DeleteChunk(chunk);
            continue;
        }
        u32 last = filters[i].versionCount - 1;
        if (chunk->version > last) {
            // The version comes from the file: an unknown one is bad data, not misuse.
            LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x has unknown version %u", chunk->Id(), chunk->version);
            DeleteChunk(chunk);
            continue;
        }
        if (chunk->version < last) {
            changed = true;
            const PackChunkVersion* versions = filters[i].versions;
            // The description the data really have: a passed-over version leaves them as
            // they were, so the next step reads them with the older description.
            const PackTypeDef* current = versions[chunk->version].rootType;
            bool strip = (m_flags & PACKFILE_FLAG_STRIPPED) != 0;
            bool corrupt = false;
            while (chunk->version < last) {
                const PackChunkVersion& filter = versions[chunk->version + 1];
                ASSERT(filter.rootType);
                if (filter.optional && chunk->version + 1 < last) {
                    ASSERT(!filter.filterFunc);
                    ++chunk->version;
                    continue;
                }
                void* old = chunk->bytes ? Host(chunk, current) : nullptr;
                if (chunk->bytes && !old) {
                    corrupt = true;
                    break;
                }
                TFArray<u8> out;
                u32 pointerTableOffset = 0;
                if (old) {
                    CStructWriter writer(&out, strip, nullptr, nullptr, nullptr);
                    pointerTableOffset = writer.Write(current, old, filter.rootType);
                }
                if (old && filter.filterFunc) {
                    FileChunkView view;
                    CHostArena arena;
                    ChunkViewInit(&view, out.Ptr(), out.Count(), pointerTableOffset);
                    void* fresh = ConvertToHost(view, filter.rootType, chunk->Id(), &arena);
                    CTempHeap heap(4096);
                    if (!ASSERT(fresh) || !filter.filterFunc(context, old, fresh, &heap)) {
                        LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x refused by its conversion to version %u",
                                 chunk->Id(), chunk->version + 1);
                        corrupt = true;
                        break;
                    }
                    TFArray<u8> filtered;
                    CStructWriter writer(&filtered, strip, nullptr, nullptr, nullptr);
                    pointerTableOffset = writer.Write(filter.rootType, fresh, filter.rootType);
                    Install(chunk, &filtered, pointerTableOffset);
                } else {
                    Install(chunk, &out, pointerTableOffset);
                }
                ++chunk->version;
                current = filter.rootType;
            }
            if (corrupt) {
                DeleteChunk(chunk);
                continue;
            }
            ASSERT(!chunk->bytes || chunk->ptr == chunk->buffer.Ptr());
        }
        chunk->type = filters[i].versions[last].rootType;
        if (chunk->bytes)
            m_bytes += CHUNK_HEADER_BYTES + chunk->bytes;
    }
    if (changed && m_image)
        ReleaseImage();
    return changed;
}

void CPackFile::ReleaseImage() {
    for (Chunk* chunk = m_chunks.Head(); chunk; chunk = m_chunks.Next(chunk))
        if (chunk->bytes && chunk->ptr != chunk->buffer.Ptr() && (chunk->flags & CHUNK_FLAG_IN_PLACE))
            return;  // handed out where it lies: moving it would leave the caller dangling
    for (Chunk* chunk = m_chunks.Head(); chunk; chunk = m_chunks.Next(chunk)) {
        if (!chunk->bytes || chunk->ptr == chunk->buffer.Ptr())
            continue;
        chunk->buffer.CopyExact(chunk->ptr, chunk->bytes);
        chunk->ptr = chunk->buffer.Ptr();
    }
    MemFree(m_image);
    m_image = nullptr;
}

bool CPackFile::RewriteAll(bool strip, PackNameMapper mapper, PackFileIdResolver resolver, const wchar* basePath,
                           u32 count, const PackChunkTable* table) {
    if (!ASSERT(!(m_flags & PACKFILE_FLAG_STRIPPED)))
        return false;
    for (Chunk* chunk = m_chunks.Head(); chunk; chunk = m_chunks.Next(chunk)) {
        if (!ASSERT(!chunk->readLock))
            continue;
        if (chunk->bytes)
            m_bytes -= CHUNK_HEADER_BYTES + chunk->bytes;
        const PackChunkTable* entry = nullptr;
        for (u32 i = 0; i < count && !entry; ++i)
            if (table[i].id == chunk->Id())
                entry = &table[i];
        const PackTypeDef* def = nullptr;
        if (entry && ASSERT(chunk->version < entry->versionCount))
            def = entry->versions[chunk->version].rootType;
        void* data = def && chunk->bytes ? Host(chunk, def) : nullptr;
        if (!data) {
            Empty(chunk);
            continue;
        }
        TFArray<u8> out;
        CStructWriter writer(&out, strip, mapper, resolver, basePath);
        u32 pointerTableOffset = writer.Write(def, data, def);
        Install(chunk, &out, pointerTableOffset);
        chunk->type = def;
        if (chunk->bytes)
            m_bytes += CHUNK_HEADER_BYTES + chunk->bytes;
    }
    MemFree(m_image);
    m_image = nullptr;
    if (strip)
        m_flags |= PACKFILE_FLAG_STRIPPED;
    return true;
}

// ---- Byte order -----------------------------------------------------------------------------

namespace {

// Reverses one chunk's described data. Counts and names are read in native order: before
// they are reversed (toNative false) or after (toNative true, a foreign image brought
// back). Pointer slots are native whenever the walk reads them.
class CEndianSwap {
public:
    CEndianSwap(u8* data, u32 bytes, bool toNative) : m_data(data), m_bytes(bytes), m_toNative(toNative) {}

    void Struct(const PackTypeDef* def, u32 offset) {
        for (const PackTypeDef* d = def; MASK_TYPE(d->type) != PACK_TYPE_END; ++d) {
            u32 size = FieldSize(d);
            if (!ASSERT(u64(offset) + size <= m_bytes))
                return;
            Field(d, offset);
            offset += size;
        }
    }

private:
    static void Swap16(u8* p) { std::swap(p[0], p[1]); }
    static void Swap32(u8* p) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
    static void Swap64(u8* p) {
        for (int i = 0; i < 4; ++i)
            std::swap(p[i], p[7 - i]);
    }
    // Reverses the count at p; its native value.
    u32 SwapCount(u8* p) const {
        u32 before = ReadU32(p);
        Swap32(p);
        return m_toNative ? ReadU32(p) : before;
    }
    // Target offset of the native pointer at offset; -1 for null or outside the data.
    i64 Target(u32 offset) const {
        u32 value = ReadU32(m_data + offset);
        i64 target = i64(offset) + static_cast<i32>(value);
        return value && target >= 0 && target < i64(m_bytes) ? target : -1;
    }
    // A block is reversed once however many pointers share it: a string whichever field
    // points at it, the elements of an array however many arrays (or pointers to its first
    // element) start there, each up to the largest count that reaches it. The answer is
    // how many elements were reversed before.
    u32 Visit(i64 target, const void* def, u32 count) {
        auto [visit, added] =
            m_visited.try_emplace((u64(target) << 1) ^ reinterpret_cast<uintptr_t>(def) * 0x9E3779B97F4A7C15ull, count);
        if (added)
            return 0;
        u32 before = visit->second;
        if (count > before)
            visit->second = count;
        return before;
    }
    bool FirstVisit(i64 target, const void* def) { return !Visit(target, def, 1); }
    void Elements(const PackTypeDef* def, i64 target, u32 count) {
        u32 size = PackTypeSize(def);
        if (target < 0 || !size || !count || u64(target) + u64(size) * count > m_bytes)
            return;
        for (u32 i = Visit(target, def, count); i < count; ++i)
            Struct(def, u32(target) + i * size);
    }

    void Field(const PackTypeDef* d, u32 offset) {
        u8* p = m_data + offset;
        switch (MASK_TYPE(d->type)) {
            case PACK_TYPE_ARRAY:
                for (u32 i = 0; i < d->arrayCount; ++i)
                    Struct(d->referenceType, offset + i * PackTypeSize(d->referenceType));
                break;
            case PACK_TYPE_VARIABLE_ARRAY: {
                u32 count = SwapCount(p);
                Elements(d->referenceType, Target(offset + 4), count);
                break;
            }
            case PACK_TYPE_POINTER_ARRAY: {
                u32 count = SwapCount(p);
                i64 table = Target(offset + 4);
                if (table >= 0 && u64(table) + u64(count) * 4 <= m_bytes)
                    for (u32 i = 0; i < count; ++i)
                        Elements(d->referenceType, Target(u32(table) + i * 4), 1);
                break;
            }
            case PACK_TYPE_RAW_ARRAY:
                ASSERT_TEXT("Need to endian swap this type");
                break;
            case PACK_TYPE_BYTE:
            case PACK_TYPE_BYTE3:
            case PACK_TYPE_BYTE4:
            case PACK_TYPE_STRING:
            case PACK_TYPE_POINTER:
                break;
            case PACK_TYPE_DOUBLE:
            case PACK_TYPE_QWORD:
            case PACK_TYPE_DOUBLE2:
            case PACK_TYPE_DOUBLE3:
                for (u32 i = 0; i < FieldSize(d); i += 8)
                    Swap64(p + i);
                break;
            case PACK_TYPE_DWORD:
            case PACK_TYPE_FLOAT:
            case PACK_TYPE_FLOAT2:
            case PACK_TYPE_FLOAT3:
            case PACK_TYPE_FLOAT4:
            case PACK_TYPE_DWORD2:
            case PACK_TYPE_DWORD4:
            case PACK_TYPE_QUAD:
                for (u32 i = 0; i < FieldSize(d); i += 4)
                    Swap32(p + i);
                break;
            case PACK_TYPE_WORD:
            case PACK_TYPE_WORD3:
                for (u32 i = 0; i < FieldSize(d); i += 2)
                    Swap16(p + i);
                break;
            case PACK_TYPE_WSTRING: {
                i64 target = Target(offset);
                if (target < 0 || !FirstVisit(target, PackTypeWString))
                    break;
                for (u64 at = u64(target); at + 2 <= m_bytes && ReadU16(m_data + at); at += 2)
                    Swap16(m_data + at);
                break;
            }
            case PACK_TYPE_FILENAME:
            case PACK_TYPE_FILEREF: {
                i64 target = Target(offset);
                if (target < 0 || u64(target) + 6 > m_bytes || !FirstVisit(target, PackTypeFileName))
                    break;
                u8* name = m_data + target;
                // An id path's two units travel as one reversed 32-bit word.
                u8 units[4];
                memcpy(units, name, 4);
                if (m_toNative)
                    Swap32(units);
                u16 unit2 = ReadU16(name + 4);
                bool idPath = ReadU16(units) >= 256 && ReadU16(units + 2) >= 256 &&
                              (unit2 == 0 || (unit2 >= 256 && u64(target) + 8 <= m_bytes && !ReadU16(name + 6)));
                if (idPath)
                    Swap32(name);
                break;
            }
            case PACK_TYPE_STRUCT:
                Struct(d->referenceType, offset);
                break;
            default:
                ASSERT_SWITCH(MASK_TYPE(def->type));
                break;
        }
    }

    u8* m_data;
    u32 m_bytes;
    bool m_toNative;
    std::unordered_map<u64, u32> m_visited;  // block -> elements reversed
};

}  // namespace

}  // namespace NPackFile

using namespace NPackFile;

u32 PackFileGetType(u32 bytes, const void* data) {
    if (bytes < FILE_HEADER_BYTES || !data)
        return 0;
    const PackFileHeader hdr = LoadHost<PackFileHeader>(data);
    // A header size below 12 would make the first chunk overlap the header.
    if (hdr.signature != PACKFILE_SIGNATURE || hdr.reserved != 0 || hdr.headerSize != FILE_HEADER_BYTES)
        return 0;
    return hdr.rootType;
}

IPackFile* PackFileCreate(u32 rootType) {
    CPackFile* pack = new CPackFile(rootType);
    pack->AddRef();
    return pack;
}

IPackFile* PackFileCreateFromMemory(u32 flags, u32 bytes, const void* data) {
    if (!ASSERT(bytes) || !ASSERT(data))
        return nullptr;
    CPackFile* pack = new CPackFile(0);
    pack->PackFileParse(flags, bytes, data);
    pack->AddRef();
    return pack;
}

IPackFile* PackFileOpen(const wchar* path, u32 flags) {
    if (!ASSERT(!(flags & PACKFILE_CREATE_TRANSFER_OWNERSHIP)))
        return nullptr;
    // Through the file service, as every asset read goes: an archive file-id path names
    // an embedded file, and a path other loaders hold open shares their one read.
    IPackFile* pack = nullptr;
    FileUseData(path, FILE_OPEN_READ, [&](const void* data, u32 bytes) {
        pack = HeaderValid(bytes, data) ? PackFileCreateFromMemory(flags, bytes, data) : nullptr;
        return true;
    });
    return pack;
}

// A root type as its four characters, any that is not printable as '?'.
static void TypeText(u32 type, char (&text)[5]) {
    for (unsigned i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type >> (8 * i));
        text[i] = c >= ' ' && c <= '~' ? c : '?';
    }
    text[4] = 0;
}

IPackFile* PackFileCreateOfType(const char* reader, u32 rootType, u32 bytes, const void* data) {
    const u32 type = PackFileGetType(bytes, data);
    if (type && type == rootType)
        return PackFileCreateFromMemory(PACKFILE_CREATE_READ_ONLY, bytes, data);
    char expected[5], found[5];
    TypeText(rootType, expected);
    TypeText(type, found);
    if (!type)
        LogWrite(LOG_TYPE_ERROR, "%s - the %u bytes are not a PackFile of type '%s'", reader, bytes, expected);
    else
        LogWrite(LOG_TYPE_ERROR, "%s - the PackFile's root type is '%s', not '%s'", reader, found, expected);
    return nullptr;
}

// Reads the image into a temporary pack, converts it, saves it into out.
static bool ConvertImage(const wchar* path, u32 bytes, const void* data, TFArray<u8>* out, u32 rootType,
                         bool strip, PackNameMapper mapper, PackFileIdResolver resolver, u32 count,
                         const PackChunkTable* table) {
    if (!data || !bytes) {
        LogWrite(LOG_TYPE_ERROR, "No data for %S\n", path);
        return false;
    }
    if (!HeaderValid(bytes, data)) {
        LogWrite(LOG_TYPE_ERROR, "File '%S' is not a valid PackFile.", path);
        return false;
    }
    CPackFile* pack = new CPackFile(0);
    pack->PackFileParse(0, bytes, data);
    if (rootType)
        pack->SetRootType(rootType);
    bool result = strip ? pack->StripChunks(resolver, path, count, table) : pack->ConvertChunks(mapper, count, table);
    if (result)
        pack->Save(out);
    delete pack;
    return result;
}

bool PackFileConvert(const wchar* path, u32 bytes, const void* data, TFArray<u8>* out, u32 rootType,
                     PackFileIdResolver resolver, u32 count, const PackChunkTable* table) {
    return ConvertImage(path, bytes, data, out, rootType, true, nullptr, resolver, count, table);
}

bool PackFileConvertData(const wchar* path, u32 bytes, const void* data, TFArray<u8>* out, PackNameMapper mapper,
                         u32 count, const PackChunkTable* table) {
    return ConvertImage(path, bytes, data, out, 0, false, mapper, nullptr, count, table);
}

u32 PackFileEndianSwap(u32 target, u32 bytes, void* data, u32 count, const PackChunkTable* table) {
    if ((target != 1 && target != 2) || bytes < FILE_HEADER_BYTES || !data)
        return 1;
    u8* image = static_cast<u8*>(data);
    auto swap16 = [](u8* p) { std::swap(p[0], p[1]); };
    auto swap32 = [](u8* p) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    };
    auto swapChunkHeader = [&](u8* chunk) {
        swap32(chunk);
        swap32(chunk + 4);
        swap16(chunk + 8);
        swap16(chunk + 10);
        swap32(chunk + 12);
    };
    // An image already in the foreign order (its signature reads reversed) is brought
    // back the same way, every field read after it is reversed.
    bool toNative = ReadU16(image) == u16(PACKFILE_SIGNATURE << 8 | PACKFILE_SIGNATURE >> 8);
    if (!toNative)
        WriteU32(image, ReadU32(image) | (u32(PACKFILE_FLAG_BYTE_SWAPPED) << 16));
    for (int i = 0; i < 8; i += 2)
        swap16(image + i);
    swap32(image + 8);
    if (toNative)
        WriteU32(image, ReadU32(image) & ~(u32(PACKFILE_FLAG_BYTE_SWAPPED) << 16));
    for (u64 cursor = FILE_HEADER_BYTES; cursor + CHUNK_HEADER_BYTES <= bytes;) {
        u8* chunk = image + cursor;
        if (toNative)
            swapChunkHeader(chunk);
        u32 id = ReadU32(chunk);
        u32 size = ReadU32(chunk + 4);
        u32 version = ReadU16(chunk + 8);
        u32 pointerTableOffset = ReadU32(chunk + 12);
        if (size + u64(8) < CHUNK_HEADER_BYTES || cursor + 8 + size > bytes)
            break;
        u8* chunkData = chunk + CHUNK_HEADER_BYTES;
        u32 dataBytes = size + 8 - CHUNK_HEADER_BYTES;
        // Coming back, the pointer table and the slots it lists turn native first, as far
        // as they lie inside the data; the view then checks them as usual.
        if (toNative && pointerTableOffset && u64(pointerTableOffset) + 4 <= dataBytes) {
            u8* pointers = chunkData + pointerTableOffset;
            swap32(pointers);
            u32 pointerCount = ReadU32(pointers);
            for (u32 i = 0; i < pointerCount && u64(pointerTableOffset) + 8 + u64(i) * 4 <= dataBytes; ++i) {
                swap32(pointers + 4 + i * 4);
                u32 slot = ReadU32(pointers + 4 + i * 4);
                if (u64(slot) + 4 <= dataBytes)
                    swap32(chunkData + slot);
            }
        }
        FileChunkView view;
        if (ChunkViewInit(&view, chunkData, dataBytes, pointerTableOffset)) {
            for (u32 i = 0; i < count; ++i) {
                if (table[i].id != id)
                    continue;
                if (ASSERT(version < table[i].versionCount) && table[i].versions[version].rootType &&
                    PackTypeSize(table[i].versions[version].rootType) <= dataBytes)
                    CEndianSwap(chunkData, dataBytes, toNative).Struct(table[i].versions[version].rootType, 0);
                break;
            }
            if (pointerTableOffset && !toNative) {
                u8* pointers = chunkData + pointerTableOffset;
                for (u32 i = 0; i < view.pointerCount; ++i) {
                    swap32(chunkData + ReadU32(pointers + 4 + i * 4));
                    swap32(pointers + 4 + i * 4);
                }
                swap32(pointers);
            }
        } else {
            LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x has a corrupt pointer table", id);
        }
        if (!toNative)
            swapChunkHeader(chunk);
        cursor += 8 + u64(size);
    }
    return 1;
}

bool PackFileGetDependencies(const wchar* path, u32 bytes, const void* data, TFArray<wchar>* out) {
    if (!data || !bytes) {
        LogWrite(LOG_TYPE_ERROR, "No data for %S\n", path);
        return false;
    }
    if (!HeaderValid(bytes, data)) {
        LogWrite(LOG_TYPE_ERROR, "File '%S' is not a valid PackFile.", path);
        return false;
    }
    const u8* image = static_cast<const u8*>(data);
    if (ReadU16(image + 2) & PACKFILE_HEADER_STRIPPED) {
        LogWrite(LOG_TYPE_ERROR, "Cannot get dependencies for '%S'. It has already been stripped.", path);
        return false;
    }
    ImageChunk chunk;
    for (u64 cursor = FILE_HEADER_BYTES; NextImageChunk(image, bytes, &cursor, &chunk);) {
        if (!chunk.headerValid)
            continue;
        u32 id = chunk.id;
        u32 dataBytes = chunk.dataBytes;
        u32 pointerTableOffset = chunk.pointerTableOffset;
        const u8* chunkData = chunk.data;
        if (dataBytes < FOOTER_BYTES || ReadU32(chunkData + dataBytes - 4) != PACK_FOOTER_TAG) {
            LogWrite(LOG_TYPE_ERROR, "File '%S' has corrupt or missing footer in chunk 0x%08x.", path, id);
            return false;
        }
        u32 nameOffset = ReadU32(chunkData + dataBytes - FOOTER_BYTES);
        if (!nameOffset)
            continue;
        if (nameOffset >= dataBytes) {
            LogWrite(LOG_TYPE_ERROR, "File '%S' has corrupt filename offset in chunk 0x%08x.", path, id);
            return false;
        }
        // The names end at the pointer table; one named past the data ends them at its end.
        u32 end = pointerTableOffset && pointerTableOffset < dataBytes ? pointerTableOffset : dataBytes;
        u32 at = nameOffset;
        auto unit = [&](u32 a) { return ReadU16(chunkData + a); };
        while (at + 2 <= end) {
            wchar c = unit(at);
            if (c == 0xFFFF || !c)
                break;
            wchar name[MAX_PATH_CHARS];
            unsigned n = 0;
            while (at + 2 <= end && unit(at) && n < MAX_PATH_CHARS - 1) {
                name[n++] = unit(at);
                at += 2;
            }
            name[n] = 0;
            while (at + 2 <= end && unit(at))  // a name too long for a path is cut
                at += 2;
            wchar full[MAX_PATH_CHARS];
            const wchar* result = ResolveAgainstBase(name, path, full) ? full : name;
            out->Append(result, StrLen(result) + 1);
            while (at + 2 <= end && !unit(at))
                at += 2;
        }
    }
    return true;
}
