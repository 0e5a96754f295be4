#include "Engine/Gr/GrTexFile.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrPatch.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "Services/Archive/ArchiveFile.h"
#include "Services/File/FileArchive.h"

namespace {

// Heap objects, not statics: the exit action that reports leaks runs after static
// destructors would have.
CIGrTextureFileTable* s_table2d;

// A low-resolution variant halves the dims: below this side the half would be refused.
constexpr u32 LOW_RES_MIN_SIDE = 8;

void TeardownTables() {
    if (s_table2d) {
        s_table2d->ReportLeaks();
        ASSERT(!IGrTexture2dGetCount());
        delete s_table2d;
        s_table2d = nullptr;
    }
}

// The key flags of a 2D request.
u32 KeyFlags(u32 flags) {
    u32 keyFlags = flags & GR_TEXTURE_DISABLE_MIP_MAPPING ? 0u : u32(GR_TEXTURE_KEY_MIPMAPPED);
    if (flags & GR_TEXTURE_LOW_RESOLUTION)
        keyFlags |= GR_TEXTURE_KEY_LOW_RESOLUTION;
    return keyFlags;
}

// The shared 2D texture of a file: the entry of the key (a new one, pending, when none is
// found) and its data with the request's flags merged; load runs the first load step of a
// new entry, otherwise the entry is attached at once and waits to be filled.
HGrTexture FileTexture(const wchar* name, u32 keyFlags, u32 flags, bool load) {
    CIGrTextureFileTable& table = IGrTexture2dFileTable();
    auto* entry = static_cast<CIGrTexture2dFile*>(table.Find(name, keyFlags));
    bool fresh = !entry;
    CIGrTexture2dData* data;
    if (fresh) {
        data = new CIGrTexture2dData(flags);
        entry = new CIGrTexture2dFile(name, keyFlags, data);
    } else {
        data = entry->m_data;
        data->AddFlags(flags);
    }
    // All read-only requests of a file share one texture.
    bool readOnly = !(flags & GR_TEXTURE_ENABLE_MODIFICATION);
    CIGrTexture* texture = readOnly && data->GetReadOnlyTexture() ? data->GetReadOnlyTexture()
                                                                  : IGrTextureAlloc(data, readOnly);
    HGrTexture handle = IGrTextureCreateHandle(texture);
    if (!fresh)
        return handle;
    if (!load) {
        entry->SetPending(false);
        data->AttachFile(entry);
    } else if (entry->Load(false, nullptr)) {
        data->AttachFile(entry);
    } else {
        // Missing: the next request looks at the disk again.
        delete entry;
    }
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

bool CIGrTextureFile::OpenName() {
    m_fileHandle = FileOpen(m_name, FILE_OPEN_READ);
    if (!m_fileHandle)
        return false;
    SetPending(true);
    return true;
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

CIGrTextureFileTable* IGrTexture2dFileTableIfBuilt() { return s_table2d; }

void GrTextureFileStartup() {
    if (s_table2d)
        return;
    s_table2d = new CIGrTextureFileTable;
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
    for (;;) {
        if (!m_fileHandle) {
            if (m_keyFlags & GR_TEXTURE_KEY_LOW_RESOLUTION) {
                if (archiveId && !skipVariant)
                    m_fileHandle = ArchiveFileOpen(nullptr, archiveId, 1, FILE_OPEN_READ);
                m_readingVariant = m_fileHandle != nullptr;
                m_writeLowRes = !m_readingVariant;
            }
            if (m_fileHandle) {
                SetPending(true);
            } else if (!OpenName()) {
                // An archive entry may still arrive; a plain file is missing.
                if (archiveId)
                    return true;
                SetMissing(u"Texture '%s' file not found");
                SetPending(false);
                return false;
            }
        }
        const void* bytes;
        u32 count;
        if (!TakeBytes(blocking, &bytes, &count, byteCount))
            return true;
        bool decoded = GrImageLoad(count, bytes, &bits, nullptr, &format, &dims, &levels);
        ASSERT(decoded == (bits != nullptr));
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
        SetMissing(u"Texture '%s' format unrecognized");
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
    if (*levels < fullLevels)
        ImgMipGenerate(*bits, format, *dims, nullptr, *levels, fullLevels);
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

// ---- Creators -----------------------------------------------------------------------

HGrTexture GrTextureCreateFromFile(const wchar* fileName, u32 flags) {
    const char* function = "GrTextureCreateFromFile()";
    if (!fileName) {
        LogWrite(LOG_TYPE_ERROR, "%s: No file name given", function);
        return nullptr;
    }
    if (flags & (~u32(GR_TEXTURE_CALLER_FLAGS) | GR_TEXTURE_TRANSFER_OWNERSHIP)) {
        LogWrite(LOG_TYPE_ERROR, "%s: Flags 0x%x are not allowed for a file texture", function, flags);
        return nullptr;
    }
    return FileTexture(fileName, KeyFlags(flags), flags, true);
}

HGrTexture GrTextureCreateFromFileId(u32 fileId, u32 flags) {
    const char* function = "GrTextureCreateFromFileId()";
    if (flags & (~u32(GR_TEXTURE_CALLER_FLAGS) | GR_TEXTURE_TRANSFER_OWNERSHIP)) {
        LogWrite(LOG_TYPE_ERROR, "%s: Flags 0x%x are not allowed for a file texture", function, flags);
        return nullptr;
    }
    wchar name[GR_FILE_ID_NAME_LENGTH];
    IGrMakeFileIdName(fileId, name);
    return FileTexture(name, GR_TEXTURE_KEY_LOW_RESOLUTION, flags, false);
}
