// Cube textures: six square faces with their mip chains, behind the same texture handles
// as 2D textures (key "grtx"; the creator's handle is of kind "HGrTextureCube").
//
// The 2D machinery cut down: a cube is never modified, copied or saved, and keeps its CPU
// copy for its whole life. It is made from caller pixels (or filled later through its DDI
// id), its pixels can be replaced whole, and the back end pulls it face by face and level
// by level with DdiTextureCubeBlt. Data without pixels that is no render target reads as
// the 4 x 4 transparent DXT1 placeholder.
//
// Cube pixels are six level-pointer arrays, one per face (ImgBits of ImgMemAllocCube when
// ownership is handed over). Bad input from scripts (a paletted or unknown format, dims
// below 4 or not powers of two, no levels or more than the full chain, flags other than
// the caller's, GR_TEXTURE_ENABLE_MODIFICATION, a handle that is not a cube) logs one
// Error line and answers null. Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Img/ImgMem.h"

HANDLE_DECLARE(HGrTextureCube);
constexpr const char* GR_TEXTURE_CUBE_KIND = "HGrTextureCube";
constexpr u32 GR_TEXTURE_CUBE_FACES = 6;
constexpr u32 GR_TEXTURE_CUBE_ALL_FACES = 0xFF;

// The pixels of a cube: for each face its level pointers (level 0 largest).
using GrCubeBits = const void* const* const*;

class CIGrTextureCubeFile;

class CIGrTextureCubeData : public CIGrTextureData {
public:
    // flags are normalised as 2D data's are.
    explicit CIGrTextureCubeData(u32 flags);
    ~CIGrTextureCubeData() override;

    // At most one owner: cubes are never modifiable.
    void AddOwner(CIGrTexture* texture, bool readOnly) override;
    void RemoveOwner(CIGrTexture* texture) override;
    // Cubes cannot be copied: an assertion, null.
    CIGrTextureData* CreateCopy(u32 flags) override;
    void Flush() override {}
    void GetInfo(Coord2u* dims, u32* levels, u32* flags) override;
    u32 GetFlags() override { return m_flags; }
    int GetFormat() override;
    u32 GetType() override { return DDI_TEXTURE_CUBE; }
    bool IsReady() override { return m_ready; }
    u32 PrepareModification() override { return 0; }
    // Nothing is written: false.
    bool Save(const wchar*) override { return false; }

    // Fills empty data as 2D Create does, face by face: bits are six level arrays of
    // providedLevels levels, or with transfer a cube block of the full chain of dims
    // (ImgMemAllocCube) that becomes the data's (transferRejected tells whether it was
    // refused; it is freed then).
    void Create(GrCubeBits bits, int format, const Coord2u& dims, u32 providedLevels, u32 levels, bool transfer,
                bool* transferRejected);
    // Fills empty data with the placeholder, which is never replaced by a file again.
    void SetMissing();
    // Takes the file entry the data is loaded from (the data owns it from now on).
    void AttachFile(CIGrTextureCubeFile* file);
    // Merges a later request's flags.
    void AddFlags(u32 flags);
    CIGrTextureCubeFile* GetFile() const { return m_file; }
    // Takes a cube block of exactly the data's format, dims and levels in place of its
    // pixels: answers the old block (the caller's now; null when there was none) and
    // sends the faces of faceMask (0: all) to the back ends. False, changing nothing,
    // for any other block (*old untouched).
    bool Replace(ImgBits* bits, int format, const Coord2u& dims, u32 levels, u32 faceMask, ImgBits** old);

    // "Cube texture '%s' dimensions too small" or "... not a power of two", to be given a
    // name; null for acceptable dims.
    static const wchar* CheckDimsError(const Coord2u& dims);
    // One level of one face (not for render targets). Without pixels: null, GR_FORMATS and
    // the dims of that level of a 4 x 4 image.
    void GetLevel(u32 face, u32 level, const void** bits, int* format, Coord2u* dims) const;

    ImgBits* GetBits() const { return m_bits; }
    const Coord2u& GetDims() const { return m_dims; }
    u32 GetLevels() const { return m_levels; }
    u32 GetFaceMask() const { return m_faceMask; }
    CIGrTexture* GetReadOnlyTexture() const { return m_owners.m_readOnlyTexture; }
    bool IsValid() const { return m_valid; }

private:
    bool IsRenderTarget() const { return (m_flags & DDI_TEXTURE_RENDER_TARGET) != 0; }

    ImgBits* m_bits = nullptr;  // six faces, or null
    Coord2u m_dims = {0, 0};    // level 0 of each face
    u32 m_faceMask = GR_TEXTURE_CUBE_ALL_FACES;  // faces named by the last replacement
    CIGrTextureCubeFile* m_file = nullptr;       // the file loaded from, or null; owned
    u32 m_flags;
    int m_format;               // GR_FORMATS until set
    u32 m_levels = 0;           // 0 until set
    CIGrTextureOwners m_owners;
    bool m_ready = false;
    bool m_deviceStale = false;  // back ends dropped their copy and have not read it again
    bool m_valid = true;         // false for the placeholder of a file that could not be used
};

// The number of live cube data objects.
u32 IGrTextureCubeGetCount();

// A cube from caller pixels (bits: six level arrays of levels levels each, or a cube
// block with GR_TEXTURE_TRANSFER_OWNERSHIP), read-only; null with an Error line for bad
// input, and a block handed over is freed then too.
HGrTextureCube GrTextureCubeCreate(GrCubeBits bits, int format, const Coord2u& dims, u32 levels, u32 flags);
// A cube of a DDS cube-map file, shared by every request that names the file with the
// same characters and mip option (GR_TEXTURE_DISABLE_MIP_MAPPING); other flags are merged.
// Every handle of one file shares one read-only texture. Never blocks: the file is decoded
// at the end of frames, and until then the cube reads as the 4 x 4 placeholder. A file
// that cannot be used logs one Error line each time it is asked for ("Cube texture '%s'
// file not found", "... format unrecognized", "... dimensions too small", "... dimensions
// not a power of two") and keeps the placeholder. Null, with an Error line, for a null
// name or flags other than the caller's or with GR_TEXTURE_CURSOR,
// GR_TEXTURE_ENABLE_MODIFICATION or GR_TEXTURE_TRANSFER_OWNERSHIP.
HGrTextureCube GrTextureCubeCreateFromFile(const wchar* fileName, u32 flags);
// The shared cube of an archive file id, filled later through IGrTextureCubeSetDataById.
HGrTextureCube GrTextureCubeCreateFromFileId(u32 fileId, u32 flags);
// The end of a frame: decodes pending cube files within the frame's byte budget. Run by
// every present after the 2D textures' pass (GrTextureStartup enters it).
void IGrTextureCubeEndFrame();

// Replaces the pixels of a cube with a cube block (ImgMemAllocCube) of exactly its
// format, dims and levels and sends the faces of faceMask (0: all six) to the back ends.
// Answers the previous block, which the caller frees with ImgMemFreeCube. Null, with an
// Error line and nothing changed, for any other block, which the caller keeps.
ImgBits* GrTextureCubeUpdate(HGrTexture texture, ImgBits* bits, int format, const Coord2u& dims, u32 levels,
                             u32 faceMask);

// Fills the cube data of an id (a finished load) from six level arrays.
void IGrTextureCubeSetDataById(i32 id, GrCubeBits bits, int format, const Coord2u& dims, u32 levels);
// Logs message (a wide format with one %s) with the file name, then fills the cube data
// of the id with the placeholder.
void IGrTextureCubeSetMissingById(i32 id, const wchar* message, const wchar* fileName);

// ---- Back-end pull (entry 30) -------------------------------------------------------
// Writes one level of one face (0-5), converted to destFormat, at destBits with destPitch
// bytes between rows. Data without pixels gives the placeholder's level.
void DdiTextureCubeBlt(i32 textureId, u32 face, void* destBits, u32 destFormat, u32 destPitch, u32 level);
