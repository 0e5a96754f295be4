#include "Engine/Gr/GrTexFile.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrPatch.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/GrTexInternal.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgRefusal.h"
#include "Services/Archive/ArchiveFile.h"
#include "Services/File/FileArchive.h"

namespace {

// Heap objects, not statics: the exit action that reports leaks runs after static
// destructors would have.
CIGrTextureFileTable* s_table2d;
CIGrTextureFileTable* s_tableCube;

// A low-resolution variant halves the dims: below this side the half would be refused.
constexpr u32 LOW_RES_MIN_SIDE = 8;

void TeardownTables() {
    s_table2d->ReportLeaks();
    ASSERT(!IGrTexture2dGetCount());
    s_tableCube->ReportLeaks();
    ASSERT(!IGrTextureCubeGetCount());
    delete s_table2d;
    delete s_tableCube;
    s_table2d = s_tableCube = nullptr;
}

// Flags a file texture may not be asked with (also: any but the caller's).
bool CheckFileFlags(const char* function, u32 flags, u32 refused) {
    if (!(flags & (~u32(GR_TEXTURE_CALLER_FLAGS) | refused)))
        return true;
    LogWrite(LOG_TYPE_ERROR, "%s: Flags 0x%x are not allowed for a file texture", function, flags);
    return false;
}

// The key flags of a 2D request.
u32 KeyFlags(u32 flags) {
    u32 keyFlags = flags & GR_TEXTURE_DISABLE_MIP_MAPPING ? 0u : u32(GR_TEXTURE_KEY_MIPMAPPED);
    if (flags & GR_TEXTURE_LOW_RESOLUTION)
        keyFlags |= GR_TEXTURE_KEY_LOW_RESOLUTION;
    return keyFlags;
}

// The shared texture of a file: the entry of the key in table (a new one, pending, when
// none is found) and its data with the request's flags merged; load runs the first load
// step of a new entry, otherwise the entry is attached at once and waits to be filled.
// Read-only requests share the data's one read-only texture. The texture has no reference.
template <class Data, class File>
CIGrTexture* FileTexture(CIGrTextureFileTable& table, const wchar* name, u32 keyFlags, u32 flags, bool readOnly,
                         bool load) {
    auto* entry = static_cast<File*>(table.Find(name, keyFlags));
    bool fresh = !entry;
    Data* data;
    if (fresh) {
        data = new Data(flags);
        entry = new File(name, keyFlags, data);
    } else {
        data = entry->m_data;
        data->AddFlags(flags);
    }
    CIGrTexture* texture = readOnly && data->GetReadOnlyTexture() ? data->GetReadOnlyTexture()
                                                                  : IGrTextureAlloc(data, readOnly);
    // The handle's reference keeps the data alive through the load step.
    texture->AddRef();
    if (!fresh)
        return texture;
    if (!load)
        entry->SetPending(false);
    if (!load || entry->Load(false, nullptr))
        data->AttachFile(entry);
    else
        delete entry;  // missing: the next request looks at the disk again
    return texture;
}

// A handle of kind on a texture FileTexture made, taking over its reference.
template <class Handle>
Handle FileHandle(CIGrTexture* texture, const char* kind) {
    auto handle = static_cast<Handle>(HandleCreate(texture, kind, GR_TEXTURE_KEY));
    texture->Release();
    return handle;
}

}  // namespace

// ---- Keys and names -----------------------------------------------------------------

CFilePrintName::CFilePrintName(const wchar* name) : m_text(name) {
    if (u32 id = ExtractArchiveFileId(name)) {
        StrPrintf(m_id, 11, u"%#08x", id);
        m_text = m_id;
    }
}

// ---- Entries ------------------------------------------------------------------------

CIGrTextureFile::CIGrTextureFile(CIGrTextureFileTable* table, const wchar* name, u32 keyFlags)
    : CIGrTextureKeyFile(name, keyFlags), m_lastAttemptFrame(table->m_frameCounter), m_table(table) {
    table->m_hashTable.Insert(this, GetHash());
    SetPending(true);
}

CIGrTextureFile::~CIGrTextureFile() {
    HandleCloseSafe(m_fileHandle);
    m_pendingLink.Unlink();
    LeaveHash();
}

void CIGrTextureFile::SetPending(bool pending) {
    m_pendingLink.Unlink();
    if (pending)
        m_table->m_pendingList.Link(this);
}

void CIGrTextureFile::LeaveHash() { m_table->m_hashTable.Remove(this); }

CIGrTextureFile::OpenResult CIGrTextureFile::OpenName(const wchar* missing) {
    m_fileHandle = FileOpen(m_name, FILE_OPEN_READ);
    if (m_fileHandle) {
        SetPending(true);
        return OPEN_DONE;
    }
    if (ExtractArchiveFileId(m_name))
        return OPEN_RETRY;
    SetMissing(missing);
    SetPending(false);
    return OPEN_MISSING;
}

bool CIGrTextureFile::TakeBytes(bool blocking, const void** bytes, u32* count, u32* byteCount) {
    if (!blocking && !FileIsReady(m_fileHandle))
        return false;
    *bytes = FileLockData(m_fileHandle, count);
    if (byteCount)
        *byteCount += *count;
    return true;
}

void CIGrTextureFile::EndRead(const void* bytes) {
    FileUnlockData(m_fileHandle, bytes);
    HandleClose(m_fileHandle);
    m_fileHandle = nullptr;
    SetPending(false);
}

// ---- Tables -------------------------------------------------------------------------

CIGrTextureFileTable::CIGrTextureFileTable() : m_pendingList(static_cast<int>(offsetof(CIGrTextureFile, m_pendingLink))) {
    m_hashTable.Initialize(static_cast<int>(offsetof(CIGrTextureFile, m_hashLink)), GR_TEXTURE_FILE_SLOTS);
    m_hashTable.SetMaxSlots(GR_TEXTURE_FILE_MAX_SLOTS);
}

CIGrTextureFileTable::~CIGrTextureFileTable() {
    ASSERT(!m_pendingList.Head());
    ASSERT(!m_hashTable.Head());
    m_pendingList.UnlinkAll();
    m_hashTable.Destroy();
}

CIGrTextureFile* CIGrTextureFileTable::Find(const wchar* name, u32 keyFlags) const {
    return m_hashTable.Find(CIGrTextureKeyFilePtr(name, keyFlags));
}

void CIGrTextureFileTable::EndFrame(bool assertLoaded) {
    ++m_frameCounter;
    u32 bytes = 0;
    while (CIGrTextureFile* entry = m_pendingList.Head()) {
        // Every later entry was looked at more recently.
        if (m_frameCounter - entry->m_lastAttemptFrame < GR_TEXTURE_FILE_RETRY_FRAMES)
            break;
        entry->m_lastAttemptFrame = m_frameCounter;
        entry->SetPending(true);
        bool loaded = entry->Load(false, &bytes);
        if (assertLoaded)
            ASSERT(loaded);
        if (bytes >= GR_TEXTURE_FILE_FRAME_BYTES)
            break;
    }
}

void CIGrTextureFileTable::ReportLeaks() {
    for (CIGrTextureFile* entry = m_hashTable.Head(); entry; entry = m_hashTable.Next(entry))
        entry->ReportLeak();
}

CIGrTextureFileTable& IGrTexture2dFileTable() {
    GrTextureFileStartup();
    return *s_table2d;
}

CIGrTextureFileTable& IGrTextureCubeFileTable() {
    GrTextureFileStartup();
    return *s_tableCube;
}

CIGrTextureFileTable* IGrTexture2dFileTableIfBuilt() { return s_table2d; }

CIGrTextureFileTable* IGrTextureCubeFileTableIfBuilt() { return s_tableCube; }

void GrTextureFileStartup() {
    if (s_table2d)
        return;
    s_table2d = new CIGrTextureFileTable;
    s_tableCube = new CIGrTextureFileTable;
    ProcessExitPush(TeardownTables);
}

// ---- 2D entries ---------------------------------------------------------------------

CIGrTexture2dFile::CIGrTexture2dFile(const wchar* name, u32 keyFlags, CIGrTexture2dData* data)
    : CIGrTextureFile(&IGrTexture2dFileTable(), name, keyFlags), m_data(data) {}

bool CIGrTexture2dFile::Load(bool blocking, u32* byteCount) {
    if (!IsPending())
        return true;
    u32 archiveId = ExtractArchiveFileId(m_name);
    bool skipVariant = false;
    ImgBits bits = nullptr;
    int format;
    Coord2u dims;
    u32 levels;
    char reason[128] = "";
    for (;;) {
        if (!m_fileHandle) {
            if (m_keyFlags & GR_TEXTURE_KEY_LOW_RESOLUTION) {
                if (archiveId && !skipVariant)
                    m_fileHandle = ArchiveFileOpen(nullptr, archiveId, 1, FILE_OPEN_READ);
                m_readingVariant = m_fileHandle != nullptr;
                m_writeLowRes = !m_readingVariant;
            }
            if (m_fileHandle)
                SetPending(true);
            else if (OpenResult opened = OpenName(u"Texture '%s' file not found"))
                return opened == OPEN_RETRY;
        }
        const void* bytes;
        u32 count;
        if (!TakeBytes(blocking, &bytes, &count, byteCount))
            return true;
        const CImgOwnRefusal ownRefusal;  // the line below says why, naming the file
        bool decoded = GrImageLoad(count, bytes, &bits, nullptr, &format, &dims, &levels);
        ASSERT(decoded == (bits != nullptr));
        if (!decoded)
            ImgRefusalReason(bytes, count, reason, arrsize(reason));
        EndRead(bytes);
        if (!m_readingVariant || (bits && !CIGrTexture2dData::CheckDimsError(dims)))
            break;
        // A stored variant that cannot be used: read the full file and store it again.
        ImgMemFree(bits);
        bits = nullptr;
        m_readingVariant = false;
        skipVariant = true;
        SetPending(true);
    }
    if (!bits) {
        // The line goes on to say why no codec reads the file (a kind not read, or damaged
        // data), which "format unrecognized" alone leaves the user to guess. The message is
        // a format with the name's %s: the reason goes in as plain text.
        wchar message[200] = u"Texture '%s' format unrecognized: ";
        unsigned length = StrLen(message);
        for (const char* r = reason; *r && length + 1 < arrsize(message); ++r)
            if (*r != '%')
                message[length++] = wchar(u8(*r));
        message[length] = 0;
        SetMissing(message);
        return true;
    }
    if (const wchar* message = CIGrTexture2dData::CheckDimsError(dims)) {
        SetMissing(message);
        ImgMemFree(bits);
        return true;
    }
    if (m_writeLowRes && dims.x >= LOW_RES_MIN_SIDE && dims.y >= LOW_RES_MIN_SIDE)
        MakeLowRes(&bits, format, &dims, &levels, m_keyFlags & GR_TEXTURE_KEY_LOW_RESOLUTION ? archiveId : 0);
    // A block that is not the full chain of the dims is copied and freed.
    m_data->Create(bits, format, dims, levels, levels, true, nullptr);
    return true;
}

void CIGrTexture2dFile::MakeLowRes(ImgBits* bits, int format, Coord2u* dims, u32* levels, u32 archiveId) {
    // The decoded block holds the full chain of the dims: fill it, then drop level 0.
    u32 fullLevels = ImgCalcLevelCount(*dims);
    IGrTextureGenerateLevels(*bits, format, *dims, *levels, fullLevels);
    *dims = {std::max(dims->x >> 1, 1u), std::max(dims->y >> 1, 1u)};
    *levels = fullLevels - 1;
    *bits = ImgMemResize(*bits, format, *dims, *levels);
    if (!archiveId)
        return;
    CFilePrintName name = PrintName();
    ImgFileData fileData;
    if (!GrImageEncode(&fileData, u".ctex", *bits, nullptr, format, *dims, *levels)) {
        // Nothing is stored: an empty stream would be read as a broken variant next time.
        LogWrite(LOG_TYPE_ERROR, "Error saving low resolution texture for file '%S'", name.Get());
        return;
    }
    HFile file = ArchiveFileOpen(nullptr, archiveId, 1, FILE_OPEN_WRITE);
    if (!file) {
        LogWrite(LOG_TYPE_ERROR, "Error storing low resolution texture for file '%S'", name.Get());
        return;
    }
    FileWrite(file, fileData.Ptr(), fileData.Count());
    HandleClose(file);
}

void CIGrTexture2dFile::SetMissing(const wchar* message) {
    LOG_WRITE_ONCE(LOG_TYPE_ERROR, message, PrintName().Get());
    m_data->SetMissing();
}

void CIGrTexture2dFile::ReportLeak() {
    Coord2u dims;
    u32 levels, flags;
    m_data->GetInfo(&dims, &levels, &flags);
    LogWrite(LOG_TYPE_ERROR, u"Texture file %s (%u x %u) leaked.", PrintName().Get(), dims.x, dims.y);
}

// ---- Cube entries -------------------------------------------------------------------

CIGrTextureCubeFile::CIGrTextureCubeFile(const wchar* name, u32 keyFlags, CIGrTextureCubeData* data)
    : CIGrTextureFile(&IGrTextureCubeFileTable(), name, keyFlags), m_data(data) {}

bool CIGrTextureCubeFile::Load(bool blocking, u32* byteCount) {
    if (!IsPending())
        return true;
    if (!m_fileHandle) {
        if (OpenResult opened = OpenName(u"Cube texture '%s' file not found"))
            return opened == OPEN_RETRY;
    }
    const void* bytes;
    u32 count;
    if (!TakeBytes(blocking, &bytes, &count, byteCount))
        return true;
    ImgBits* cube;
    int format;
    Coord2u dims;
    u32 levels;
    bool decoded = GrImageLoadCube(count, bytes, &cube, &format, &dims, &levels);
    ASSERT(decoded == (cube != nullptr));
    EndRead(bytes);
    const wchar* message = cube ? CIGrTextureCubeData::CheckDimsError(dims) : u"Cube texture '%s' format unrecognized";
    // The back end makes a cube from one edge length: faces must be square.
    if (!message && dims.x != dims.y)
        message = u"Cube texture '%s' format unrecognized";
    if (message) {
        SetMissing(message);
        ImgMemFreeCube(cube);
        return true;
    }
    // The block holds the full chain: the texture takes it over and fills the missing levels.
    m_data->Create(reinterpret_cast<GrCubeBits>(cube), format, dims, levels, levels, true, nullptr);
    return true;
}

void CIGrTextureCubeFile::SetMissing(const wchar* message) {
    LogWrite(LOG_TYPE_ERROR, message, PrintName().Get());
    m_data->SetMissing();
}

void CIGrTextureCubeFile::ReportLeak() {
    Coord2u dims;
    u32 levels, flags;
    m_data->GetInfo(&dims, &levels, &flags);
    LogWrite(LOG_TYPE_ERROR, "%u x %u leaked.", dims.x, dims.y);
}

// ---- Creators -----------------------------------------------------------------------

HGrTexture GrTextureCreateFromFile(const wchar* fileName, u32 flags) {
    const char* function = "GrTextureCreateFromFile()";
    if (!fileName) {
        LogWrite(LOG_TYPE_ERROR, "%s: No file name given", function);
        return nullptr;
    }
    if (!CheckFileFlags(function, flags, GR_TEXTURE_TRANSFER_OWNERSHIP))
        return nullptr;
    bool readOnly = !(flags & GR_TEXTURE_ENABLE_MODIFICATION);
    return FileHandle<HGrTexture>(FileTexture<CIGrTexture2dData, CIGrTexture2dFile>(
                                      IGrTexture2dFileTable(), fileName, KeyFlags(flags), flags, readOnly, true),
                                  GR_TEXTURE_KIND);
}

HGrTexture GrTextureCreateFromFileId(u32 fileId, u32 flags) {
    if (!CheckFileFlags("GrTextureCreateFromFileId()", flags, GR_TEXTURE_TRANSFER_OWNERSHIP))
        return nullptr;
    wchar name[GR_FILE_ID_NAME_LENGTH];
    IGrMakeFileIdName(fileId, name);
    bool readOnly = !(flags & GR_TEXTURE_ENABLE_MODIFICATION);
    return FileHandle<HGrTexture>(FileTexture<CIGrTexture2dData, CIGrTexture2dFile>(
                                      IGrTexture2dFileTable(), name, GR_TEXTURE_KEY_LOW_RESOLUTION, flags, readOnly,
                                      false),
                                  GR_TEXTURE_KIND);
}

// Cubes are never modified nor cursors, and keep no block of the caller's.
constexpr u32 CUBE_FILE_REFUSED_FLAGS = GR_TEXTURE_CURSOR | GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_TRANSFER_OWNERSHIP;

HGrTextureCube GrTextureCubeCreateFromFile(const wchar* fileName, u32 flags) {
    const char* function = "GrTextureCubeCreateFromFile()";
    if (!fileName) {
        LogWrite(LOG_TYPE_ERROR, "%s: No file name given", function);
        return nullptr;
    }
    if (!CheckFileFlags(function, flags, CUBE_FILE_REFUSED_FLAGS))
        return nullptr;
    u32 keyFlags = flags & GR_TEXTURE_DISABLE_MIP_MAPPING ? 0u : u32(GR_TEXTURE_CUBE_KEY_MIPMAPPED);
    return FileHandle<HGrTextureCube>(FileTexture<CIGrTextureCubeData, CIGrTextureCubeFile>(
                                          IGrTextureCubeFileTable(), fileName, keyFlags, flags, true, true),
                                      GR_TEXTURE_CUBE_KIND);
}

HGrTextureCube GrTextureCubeCreateFromFileId(u32 fileId, u32 flags) {
    if (!CheckFileFlags("GrTextureCubeCreateFromFileId()", flags, CUBE_FILE_REFUSED_FLAGS))
        return nullptr;
    wchar name[GR_FILE_ID_NAME_LENGTH];
    IGrMakeFileIdName(fileId, name);
    return FileHandle<HGrTextureCube>(FileTexture<CIGrTextureCubeData, CIGrTextureCubeFile>(
                                          IGrTextureCubeFileTable(), name, GR_TEXTURE_CUBE_KEY_MIPMAPPED, flags, true,
                                          false),
                                      GR_TEXTURE_CUBE_KIND);
}
