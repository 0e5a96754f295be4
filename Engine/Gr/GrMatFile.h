// GrMatFile: compiled materials from files and from memory. A compiled material's shader
// (CIGrShaderBinary) refers to a CIGrShaderData holding one compiled image and its parsed
// pack. Data read from a file own their cache entry (CIGrMaterialFile): one entry per
// name as given (case-sensitive), so materials of one file share one read. Data given in
// memory are interned by content.
//
// Reading is lazy: creating a file material starts the read and returns; the per-frame
// poll (IGrMaterialFileUpdate) finishes reads, and the first accessor that needs the
// material (draw information, validity, passes, binary data) waits for a running read
// and applies the GRMT chunk (IGrMaterialLoad). Graphics thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrMat.h"
#include "Services/File/File.h"
#include "Services/Handle/RefObject.h"

class IPackFile;
class CIGrMaterialFile;

// The content key of shader data: the image bytes (CRC-32, then compared).
class CIGrShaderDataKey {
public:
    CIGrShaderDataKey(const void* data, u32 bytes) : m_keyData(static_cast<const u8*>(data)), m_keyBytes(bytes) {}
    u32 GetHash() const;
    bool operator==(const CIGrShaderDataKey& other) const;

    const u8* m_keyData;
    u32 m_keyBytes;
};

class CIGrShaderData : public CRefObject, public CIGrShaderDataKey {
public:
    CIGrShaderData() : CIGrShaderDataKey(nullptr, 0) {}
    // Deletes the cache entry, releases the pack.
    ~CIGrShaderData() override;

    // Copies the image; a "CMAT" image gets its pack, upgraded.
    void Fill(u32 bytes, const void* data);
    void SetFile(CIGrMaterialFile* file);
    // Finishes a running or wanted read of the cache entry.
    void WaitForFile();
    // The file name the data came from, or null.
    const wchar* Name() const;
    // A chunk of the pack, checked, when chunkVersion is its current version; or null.
    const void* LockChunk(u32 chunkId, u32 chunkVersion);

    TFArray<u8> m_bytes;
    CIGrMaterialFile* m_file = nullptr;
    TFArray<wchar> m_unopened;  // the name of the file that could not be opened (no m_file), with its NUL
    IPackFile* m_pack = nullptr;
    u32 m_textureMasks[4] = {};
    THashLink<CIGrShaderData> m_shareLink;
};

// One material file: the key is the name as given.
class CIGrMaterialFile : public THashKeyStr<THashKeyStrCmp<wchar>> {
public:
    // Copies the name, joins the cache and its pending list.
    CIGrMaterialFile(const wchar* name, CIGrShaderData* shaderData);
    // Closes a running read and leaves the cache.
    ~CIGrMaterialFile() override;

    // True when done, under way or waiting for a deferred fill; false when the file
    // cannot be opened (logged). wait finishes a running read.
    bool Load(bool wait);
    bool IsPending() const { return m_pendingLink.IsLinked(); }

    HFile m_fileHandle = nullptr;
    CIGrShaderData* m_shaderData;
    THashLink<CIGrMaterialFile> m_cacheLink;
    TLink<CIGrMaterialFile> m_pendingLink;
};

// Compiled material of a file, read in the background. Arguments a script got wrong
// (null name, unresolved textures, sort order of GR_SORTS or more, flags under
// GR_MATERIAL_BINARY_FORBIDDEN) are refused: one Error line and a null handle.
HGrMaterial GrMaterialCreateFromFile(const wchar* filename, u32 textureCount, const HGrTexture* texture, u32 flags,
                                     u32 sortOrder);
// The same for the name of an archive file id.
HGrMaterial GrMaterialCreateFromFileId(u32 fileId, u32 textureCount, const HGrTexture* texture, u32 flags,
                                       u32 sortOrder);
// Compiled material of an image in memory, loaded at once; refusals as above. shownName,
// when given, names the material in the lines its load logs (the source it was compiled
// from); else it is "(memory)".
HGrMaterial GrMaterialCreateFromData(u32 bytes, const void* data, u32 textureCount, const HGrTexture* texture,
                                     u32 flags, u32 sortOrder, const wchar* shownName = nullptr);

// The interned shader data of an image (no reference added).
CIGrShaderData* IGrShaderDataIntern(u32 bytes, const void* data);
// Completes a compiled material: waits for its file, applies GRMT, switches the shader
// when the loaded flags ask for another. Marks it loaded (and invalid on failure). A
// material given fewer textures than it reads logs one line naming it (by its file, else
// by shownName) and the first texture missing, and one whose file could not be opened
// names that file rather than saying "from data": a material that silently draws nothing,
// or says so without a name, leaves its author no way to find which one it is.
void IGrMaterialLoad(CIGrMaterial* material, const wchar* shownName = nullptr);
// Polls every pending read once (the device's end of frame).
void IGrMaterialFileUpdate();
// Fills the data of the entry named by an archive file id with an image that arrived.
void IGrMaterialFillDeferred(u32 fileId, u32 bytes, const void* data);
// At exit, once every material is gone.
void IGrMaterialFileCacheDestroy();
// Puts the poll into the device's end-of-frame steps and the binary-data accessor into
// the back ends' callbacks.
void GrMaterialFileStartup();
