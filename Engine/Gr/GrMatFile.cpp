/*
 * Creates compiled materials from a file name or a memory image and completes them once their
 * bytes are there. A creator resolves its textures, finds or makes a CIGrShaderData and interns
 * the material on it; for a new file name a cache entry then starts the read. Load or
 * IGrMaterialFillDeferred later hands the bytes to Fill, which builds the pack, and
 * IGrMaterialLoad turns the pack's GRMT chunk into flags, sort order and shader. The cache and its
 * pending list are shared by all of this, and a read has to finish before the chunk is locked.
 */
#include "Engine/Gr/GrMatFile.h"

#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrPatch.h"
#include "Engine/Gr/GrTexFile.h"
#include "Services/File/FileArchive.h"
#include "Services/Handle/Handle.h"
#include "Services/Crc/Crc.h"
#include "Services/Packfile/Packfile.h"

namespace {

using CMaterialFileKey = THashKeyStrCmp<wchar>;

// The material-file cache: every entry by name, and the entries whose read is wanted or
// running, oldest first. It holds no references: entries live as long as their data.
struct CMaterialFileCache {
    // Both containers link entries through members of CIGrMaterialFile, so they need the offsets
    // of those members before the first entry joins.
    CMaterialFileCache() {
        table.Initialize(HASH_LINK_OFFSET(CIGrMaterialFile, m_cacheLink), 64);
        pending.SetLinkOffset(static_cast<int>(offsetof(CIGrMaterialFile, m_pendingLink)));
    }
    ~CMaterialFileCache() { IGrMaterialFileCacheDestroy(); }

    THash<CIGrMaterialFile, CMaterialFileKey> table;
    TList<CIGrMaterialFile> pending;
};

CMaterialFileCache& Cache() {
    static CMaterialFileCache s_cache;
    return s_cache;
}

// Shader data given in memory, by content.
THash<CIGrShaderData, CIGrShaderDataKey>& DataHash() { return IGrShareHash<CIGrShaderData, 0, CIGrShaderDataKey>(); }

CIGrMaterialFile* FindFile(const wchar* name) {
    THashKeyStrPtr<CMaterialFileKey> key(name);
    return Cache().table.Find(key);
}

// The textures of a creator's arguments, or false after one Error line.
bool ResolveTextures(const char* function, u32 count, const HGrTexture* texture, u32 flags, u32 sortOrder,
                     TFArray<CIGrTexture*>* out) {
    // The tests stop at the first failure, which keeps the report to one line. Zero textures may
    // come with a null array.
    if (!GrCheck(!count || texture, function, "!textureCount || texture") ||
        !GrCheck(sortOrder < GR_SORTS, function, "sortOrder < GR_SORTS") ||
        !GrCheck(!(flags & GR_MATERIAL_BINARY_FORBIDDEN), function, "!(materialFlags & invalidFlags)"))
        return false;
    out->SetCount(count);
    // Tests before it decrements, so a count of 0 never enters the loop. With 3 handles index 2 is
    // resolved first, so of two bad handles the higher one is reported. After a failure out is
    // only partly filled.
    for (u32 index = count; index-- > 0;)
        if (!GrCheck(((*out)[index] = IGrTextureOfHandle(texture[index])) != nullptr, function,
                     "texturePtr[index]"))
            return false;
    return true;
}

// The parts are interned before the whole: equal texture lists and equal shader requests give the
// same pointers, which lets the material lookup match an equal request. The sort order goes into
// the shader lookup only.
CIGrMaterial* InternMaterial(const TFArray<CIGrTexture*>& textures, CIGrShaderData* data, u32 flags, u32 sortOrder) {
    CIGrCollage* collage = IGrCollageIntern(textures.Count(), textures.Ptr());
    CIGrShaderBinary* shader = IGrShaderBinaryIntern(data, flags, sortOrder);
    return IGrMaterialInternBinary(collage, shader, flags);
}

}  // namespace

// ---- Shader data ------------------------------------------------------------------------

CIGrShaderData::~CIGrShaderData() {
    // Data made for a file never joined this hash, so Remove has to accept an object that is not
    // in it.
    DataHash().Remove(this);
    // The entry goes with its data: its destructor closes a running read and frees the name, so a
    // later request reads the file anew.
    delete m_file;
    if (m_pack)
        m_pack->Release();
}

void CIGrShaderData::Fill(u32 bytes, const void* data) {
    // The old pack was created over the m_bytes buffer, which SetCount may move, so it is released
    // before the buffer changes.
    if (m_pack) {
        m_pack->Release();
        m_pack = nullptr;
    }
    m_bytes.SetCount(bytes);
    memcpy(m_bytes.Ptr(), data, bytes);
    // Another type keeps its bytes but gets no pack; chunk requests then answer null.
    if (PackFileGetType(bytes, m_bytes.Ptr()) != CMAT_ROOT_TYPE)
        return;
    m_pack = PackFileCreateFromMemory(0, bytes, m_bytes.Ptr());
    if (m_pack)
        CmatFileUpgrade(m_pack, Name());
}

// Takes ownership, once per object: the destructor deletes the entry.
void CIGrShaderData::SetFile(CIGrMaterialFile* file) {
    if (ASSERT(!m_file))
        m_file = file;
}

// Returns at once when the entry is no longer pending. That includes one waiting for a deferred
// fill, whose data this does not wait for.
void CIGrShaderData::WaitForFile() {
    if (m_file)
        m_file->Load(true);
}

const wchar* CIGrShaderData::Name() const { return m_file ? m_file->GetString() : nullptr; }

const void* CIGrShaderData::LockChunk(u32 chunkId, u32 chunkVersion) {
    // The current version is versionCount - 1: with a count of 3 only version 2 passes. An id that
    // is not in the table is not refused here.
    for (const PackChunkTable& table : CMAT_CHUNK_TABLE)
        if (table.id == chunkId && table.versionCount - 1 != chunkVersion)
            return nullptr;
    if (!m_pack)
        return nullptr;
    const void* chunk = CmatLockChunk(m_pack, Name(), chunkId);
    if (chunk)
        m_pack->UnlockChunk(chunkId);  // the data stay until the pack goes
    return chunk;
}

u32 CIGrShaderDataKey::GetHash() const { return CrcCompute32(0, m_keyData, m_keyBytes); }

// Sizes are compared first, so memcmp never runs past the shorter image.
bool CIGrShaderDataKey::operator==(const CIGrShaderDataKey& other) const {
    return m_keyBytes == other.m_keyBytes && !memcmp(m_keyData, other.m_keyData, m_keyBytes);
}

CIGrShaderData* IGrShaderDataIntern(u32 bytes, const void* data) {
    // Look up by content before parsing: an image seen before costs a hash and a compare.
    const CIGrShaderDataKey key(data, bytes);
    THash<CIGrShaderData, CIGrShaderDataKey>& hash = DataHash();
    if (CIGrShaderData* existing = hash.Find(key))
        return existing;
    auto* fresh = new CIGrShaderData;
    fresh->Fill(bytes, data);
    // The key moves from the caller's buffer to the object's own copy, since it must stay readable
    // for as long as the object is in the hash. The bytes are equal, so the hash value of the
    // lookup key still fits.
    fresh->m_keyData = fresh->m_bytes.Ptr();
    fresh->m_keyBytes = fresh->m_bytes.Count();
    hash.Insert(fresh, key.GetHash());
    return fresh;
}

// ---- Cache entries ----------------------------------------------------------------------

CIGrMaterialFile::CIGrMaterialFile(const wchar* name, CIGrShaderData* shaderData)
    : THashKeyStr(name), m_shaderData(shaderData) {
    Cache().table.Insert(this, GetHash());
    // Being linked here is what marks the read as wanted; Load does nothing for an entry that is
    // not on the list.
    Cache().pending.Link(this);
}

CIGrMaterialFile::~CIGrMaterialFile() {
    if (m_fileHandle)
        HandleClose(m_fileHandle);
    m_pendingLink.Unlink();
    Cache().table.Remove(this);
}

// Moves the entry through its states: linked without a handle means wanted, linked with a handle
// means running, unlinked means finished, failed or left to a deferred fill. One call can open the
// file and, if the read is ready or wait is set, finish it too.
bool CIGrMaterialFile::Load(bool wait) {
    if (!IsPending())
        return true;
    CMaterialFileCache& cache = Cache();
    if (!m_fileHandle) {
        u32 error = 0;
        m_fileHandle = FileOpen(GetString(), FILE_OPEN_READ, &error);
        if (!m_fileHandle) {
            // Unlinked whatever the reason, so the poll does not try to open the file again every
            // frame.
            m_pendingLink.Unlink();
            // An archive path, or the name of a material made from a file id: the data
            // arrive through IGrMaterialFillDeferred.
            if (ExtractArchiveFileId(GetString()) || IGrIsFileIdName(GetString()))
                return true;
            LogWrite(LOG_TYPE_ERROR, u"Material '%s' file not found", CFilePrintName(GetString()).Get());
            return false;
        }
        // Linking again moves the entry behind the reads that were started earlier.
        m_pendingLink.Unlink();
        cache.pending.Link(this);
    }
    // With wait set the readiness test is skipped and FileLockData has to see the read through.
    if (!wait && !FileIsReady(m_fileHandle))
        return true;
    u32 bytes = 0;
    const void* data = FileLockData(m_fileHandle, &bytes);
    // Missing or short data is logged here. An image of another type is passed over without a
    // line, and the absent pack shows up when IGrMaterialLoad reads the chunk.
    if (!data || bytes < 2)
        LogWrite(LOG_TYPE_ERROR, "Failed to load material from '%S': %s", CFilePrintName(GetString()).Get(),
                 "No or insufficient data");
    else if (PackFileGetType(bytes, data) == CMAT_ROOT_TYPE)
        m_shaderData->Fill(bytes, data);
    FileUnlockData(m_fileHandle, data);
    HandleClose(m_fileHandle);
    m_fileHandle = nullptr;
    // The entry stays in the cache after a bad read too, so later requests for the name share this
    // result.
    m_pendingLink.Unlink();
    return true;
}

void IGrMaterialFileUpdate() {
    TList<CIGrMaterialFile>& pending = Cache().pending;
    for (CIGrMaterialFile* entry = pending.Head(); entry;) {
        // Taken before Load, which may unlink the entry or move it within the list.
        CIGrMaterialFile* next = pending.Next(entry);
        entry->Load(false);
        entry = next;
    }
}

void IGrMaterialFillDeferred(u32 fileId, u32 bytes, const void* data) {
    wchar name[GR_FILE_ID_NAME_LENGTH];
    // Builds the same name as GrMaterialCreateFromFileId, which is how the arriving data find
    // their entry.
    IGrMakeFileIdName(fileId, name);
    CIGrMaterialFile* entry = FindFile(name);
    if (!entry) {
        LogWrite(LOG_TYPE_ERROR, u"IGrMaterialFillDeferred(): Material data not found for completed fill");
        return;
    }
    if (data && bytes)
        entry->m_shaderData->Fill(bytes, data);
}

void IGrMaterialFileCacheDestroy() {
    CMaterialFileCache& cache = Cache();
    ASSERT(!cache.table.Head());
    // Leftover entries are only unlinked, not deleted, because their shader data own them.
    while (CIGrMaterialFile* entry = cache.pending.Head())
        cache.pending.Unlink(entry);
    cache.table.Destroy();
}

// ---- Creators ---------------------------------------------------------------------------

HGrMaterial GrMaterialCreateFromFile(const wchar* filename, u32 textureCount, const HGrTexture* texture, u32 flags,
                                     u32 sortOrder) {
    constexpr const char* FN = "GrMaterialCreateFromFile";
    TFArray<CIGrTexture*> textures;
    if (!GrCheck(filename, FN, "filename") || !ResolveTextures(FN, textureCount, texture, flags, sortOrder, &textures))
        return nullptr;
    CIGrMaterialFile* entry = FindFile(filename);
    CIGrShaderData* data;
    CIGrMaterialFile* created = nullptr;
    if (entry) {
        data = entry->m_shaderData;
    } else {
        data = new CIGrShaderData;
        created = new CIGrMaterialFile(filename, data);
    }
    HGrMaterial handle = IGrMaterialHandle(InternMaterial(textures, data, flags, sortOrder));
    if (created) {
        // Load(false) starts the read without waiting. On success the data take over the entry; on
        // failure the entry is deleted, so the next request for this name tries the file again.
        // The handle is returned either way, and the failure shows when the material is loaded.
        if (created->Load(false)) {
            data->SetFile(created);
        } else {
            data->m_unopened.Copy(filename, StrLen(filename) + 1);
            delete created;
        }
    }
    return handle;
}

HGrMaterial GrMaterialCreateFromFileId(u32 fileId, u32 textureCount, const HGrTexture* texture, u32 flags,
                                       u32 sortOrder) {
    wchar name[GR_FILE_ID_NAME_LENGTH];
    IGrMakeFileIdName(fileId, name);
    return GrMaterialCreateFromFile(name, textureCount, texture, flags, sortOrder);
}

HGrMaterial GrMaterialCreateFromData(u32 bytes, const void* data, u32 textureCount, const HGrTexture* texture,
                                     u32 flags, u32 sortOrder, const wchar* shownName) {
    constexpr const char* FN = "GrMaterialCreateFromData";
    TFArray<CIGrTexture*> textures;
    if (!GrCheck(bytes && data, FN, "bytes && data") ||
        !ResolveTextures(FN, textureCount, texture, flags, sortOrder, &textures))
        return nullptr;
    CIGrMaterial* material = InternMaterial(textures, IGrShaderDataIntern(bytes, data), flags, sortOrder);
    // An equal earlier request returns a material that may be loaded already; skipping it avoids
    // applying the chunk and logging its errors twice.
    if (material && !material->m_loaded)
        IGrMaterialLoad(material, shownName);
    return IGrMaterialHandle(material);
}

// ---- Loading ----------------------------------------------------------------------------

namespace {

// A chunk of shader data locked for one load.
class CGrmtLock {
public:
    // The lock is null when there is no pack or the chunk cannot be had. The data must outlive
    // this object and keep the same pack, since the destructor unlocks through it.
    explicit CGrmtLock(CIGrShaderData* data) : m_data(data) {
        if (data->m_pack)
            m_grmt = static_cast<const CmatGr*>(CmatLockChunk(data->m_pack, data->Name(), CMAT_CHUNK_GRMT));
    }
    ~CGrmtLock() {
        if (m_grmt)
            m_data->m_pack->UnlockChunk(CMAT_CHUNK_GRMT);
    }
    const CmatGr* Get() const { return m_grmt; }

private:
    CIGrShaderData* m_data;
    const CmatGr* m_grmt = nullptr;
};

// The one line of a material given fewer textures than its samplers read: the first
// texture missing, by its name when the image keeps the tool chunk.
void LogMissingTexture(CIGrShaderData* data, const wchar* shownName, u32 given, u32 needed) {
    const wchar* name = data->Name() ? data->Name() : shownName ? shownName : u"(memory)";
    const auto* tool = static_cast<const CmatToolParams*>(data->LockChunk(CMAT_CHUNK_TOOL, CMAT_TOOL_VERSION));
    // The number given is also the zero-based index of the first missing texture: with 2 of 4
    // given, textures[2] is named.
    const wchar* texture = tool && given < tool->textureCount ? tool->textures[given].texName : nullptr;
    LogWrite(LOG_TYPE_ERROR,
             u"Material '%s' draws nothing: no texture was given for its sampler texture %u%s%s%s (%u of %u given)",
             CFilePrintName(name).Get(), given, texture ? u" \"" : u"", texture ? texture : u"", texture ? u"\"" : u"",
             given, needed);
}

}  // namespace

void IGrMaterialLoad(CIGrMaterial* material, const wchar* shownName) {
    if (!ASSERT(material->m_shader->IsBinary()))
        return;
    auto* shader = static_cast<CIGrShaderBinary*>(material->m_shader);
    CIGrShaderData* data = shader->m_data;
    data->WaitForFile();
    CGrmtLock grmt(data);
    u32 shaderFlags, sortOrder, texCount, texTransformRange, sortTri;
    const bool read = shader->ReadGrmt(grmt.Get(), &shaderFlags, &sortOrder, &texCount, &texTransformRange, &sortTri);
    // Set before the result is looked at, so a failed material counts as loaded and is not tried
    // again.
    material->m_loaded = true;
    if (!read) {
        if (const wchar* name = data->Name())
            LogWrite(LOG_TYPE_ERROR, "Failed to load material from file '%S'", CFilePrintName(name).Get());
        else if (data->m_unopened.Count())
            LogWrite(LOG_TYPE_ERROR, "Failed to load material from file '%S': the file could not be opened",
                     CFilePrintName(data->m_unopened.Ptr()).Get());
        else
            LogWrite(LOG_TYPE_ERROR, "Failed to load material from data");
        material->m_isValid = false;
        return;
    }
    u32 textures;
    GrCollageGetTextureIds(material->m_collage, &textures);
    // Extra textures are accepted; only too few make the material invalid.
    if (textures < texCount) {
        LogMissingTexture(data, shownName, textures, texCount);
        material->m_isValid = false;
        return;
    }
    // Sort order and flags take their final values before the shader is looked up again below,
    // because that lookup uses both.
    material->m_sortOrder = sortOrder;
    constexpr u32 SORT_TRI_FLAGS[4] = {0, 0x80000, 0x100000, 0x200000};
    // A sortTri of 2 adds 0x100000; 0 and values above 3 add nothing.
    if (sortTri <= 3)
        material->m_materialFlags |= SORT_TRI_FLAGS[sortTri];
    // Disabled shadows take precedence: with both bits set only the shadow flag is added.
    if (grmt.Get()->flags & CMAT_SHADER_FLAG_DISABLE_SHADOWS)
        material->m_materialFlags |= GR_MATERIAL_DISABLE_SHADOWS;
    else if (grmt.Get()->flags & 0x200)
        material->m_materialFlags |= GR_MATERIAL_DISABLE_INSTANCING;
    // The material keeps the hash value it was interned under: an equal request made
    // now no longer finds it and gets a material of its own.
    const u32 binaryFlags = GrMaterialFlagsToBinaryShaderFlags(material->m_materialFlags);
    // The shader was interned before the chunk's flags were known. If those flags joined with the
    // material's differ from what it holds, a matching shader takes its place.
    if (shader->m_shaderFlags != (shaderFlags | binaryFlags)) {
        CIGrShaderBinary* loaded = IGrShaderBinaryIntern(data, material->m_materialFlags, material->m_sortOrder);
        // The material holds one counted reference on its shader. The new one is taken before the
        // old is released, and the old pointer is not used after that.
        loaded->AddRef();
        material->m_shader = loaded;
        shader->Release();
        // The new shader is completed from the same chunk (its sort order is fixed now).
        loaded->ReadGrmt(grmt.Get(), &shaderFlags, &sortOrder, &texCount, &texTransformRange, &sortTri);
    }
}

void GrMaterialFileStartup() {
    // Without this hook a read would finish only when a load waits for it.
    IGrDeviceSetHook(GR_DEVICE_HOOK_MATERIALS, IGrMaterialFileUpdate);
    IGrDeviceCallbacks().DdiShaderGetBinaryData = DdiShaderGetBinaryData;
}
