/*
 * Holds the CPU pixels of cube textures and gives them to the back ends on request. Data starts
 * empty; Create fills it from caller pixels, a decoded file, a finished load by id or the
 * placeholder, and Replace can later swap the whole block. A fill releases the texture id while a
 * swap sends an update, after which the pixels can be read through GetInfo, GetFormat and
 * DdiTextureCubeBlt. As long as m_bits is null and the data is no render target, those describe
 * the placeholder.
 */
#include "Engine/Gr/GrTexCube.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/GrTexInternal.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Live cube data.
u32 s_textureCubeCount;

// The cube block behind pixels handed over with their ownership.
ImgBits* AsBlock(GrCubeBits bits) { return reinterpret_cast<ImgBits*>(const_cast<void*>(static_cast<const void*>(bits))); }

// The unchecked downcast relies on asking the lookup for cube data. Callers test the answer for
// null.
CIGrTextureCubeData* CubeDataOfId(i32 id) {
    return static_cast<CIGrTextureCubeData*>(IGrTextureDataOfId(id, DDI_TEXTURE_CUBE));
}

// Every face on the one placeholder block.
const void* const* const PLACEHOLDER_FACES[GR_TEXTURE_CUBE_FACES] = {
    GR_TEXTURE_PLACEHOLDER_LEVELS, GR_TEXTURE_PLACEHOLDER_LEVELS, GR_TEXTURE_PLACEHOLDER_LEVELS,
    GR_TEXTURE_PLACEHOLDER_LEVELS, GR_TEXTURE_PLACEHOLDER_LEVELS, GR_TEXTURE_PLACEHOLDER_LEVELS};

}  // namespace

// ---- Data ---------------------------------------------------------------------------

CIGrTextureCubeData::CIGrTextureCubeData(u32 flags) : m_flags(IGrTextureNormalizeFlags(flags)), m_format(GR_FORMATS) {
    ++s_textureCubeCount;
}

CIGrTextureCubeData::~CIGrTextureCubeData() {
    ImgMemFreeCube(m_bits);
    // The entry's destructor closes an open read and leaves the pending list and hash table, so no
    // later request finds an entry whose m_data points to this freed object.
    delete m_file;
    // The count is unsigned: a decrement at 0 would wrap to the largest u32.
    if (ASSERT(s_textureCubeCount))
        --s_textureCubeCount;
}

void CIGrTextureCubeData::AddOwner(CIGrTexture* texture, bool readOnly) {
    m_owners.Add(texture, readOnly, m_flags);
    AddRef();
}

void CIGrTextureCubeData::RemoveOwner(CIGrTexture* texture) {
    // Release comes last because it may drop the last reference, after which m_owners must not be
    // touched.
    m_owners.Remove(texture);
    Release();
}

CIGrTextureData* CIGrTextureCubeData::CreateCopy(u32) {
    ASSERT_TEXT("0");
    return nullptr;
}

// A read already under way is finished here by blocking, so that the answer describes the file's
// image and not the placeholder.
void CIGrTextureCubeData::GetInfo(Coord2u* dims, u32* levels, u32* flags) {
    if (!m_ready && m_file && m_file->IsReading())
        m_file->Load(true, nullptr);
    // Cleared after the load, which can end in Create and set the flag. The caller receives the
    // new dims with this very answer, so the next fill has to release the id again.
    m_deviceStale = false;
    *flags = m_flags;
    if (!m_bits && !IsRenderTarget()) {
        *dims = GR_TEXTURE_PLACEHOLDER_DIMS;
        *levels = 1;
        return;
    }
    *dims = m_dims;
    *levels = m_levels;
}

// The same test as in GetInfo: format and dims must describe the same image, so change both
// together.
int CIGrTextureCubeData::GetFormat() { return !m_bits && !IsRenderTarget() ? GR_FORMAT_DXT1 : m_format; }

void CIGrTextureCubeData::Create(GrCubeBits bits, int format, const Coord2u& dims, u32 providedLevels, u32 levels,
                                 bool transfer, bool* transferRejected) {
    if (!ASSERT(!m_bits))
        return;
    // Level count 0 asks for the full mip chain, whatever number of levels the caller named.
    bool taken = bits && transfer && ImgMemIsValidCube(bits, format, dims, 0);
    if (transferRejected)
        *transferRejected = bits && transfer && !taken;
    m_levels = IGrTextureCalcLevels(m_flags, dims, levels);
    m_format = format;
    m_dims = dims;
    if (taken) {
        m_bits = AsBlock(bits);
    } else if (bits && !IsRenderTarget()) {
        // A refused block is copied like ordinary caller pixels and freed afterwards, so a refusal
        // costs a copy but loses no image.
        m_bits = ImgMemAllocCube(format, dims, m_levels);
        u32 copied = std::min(m_levels, providedLevels);
        // Copies what both sides have. With 1 level provided and m_levels 7, copied is 1 and the
        // loop below generates the other 6 for each face.
        for (u32 face = 0; copied && face < GR_TEXTURE_CUBE_FACES; ++face)
            ImgBlt(m_bits[face], nullptr, format, nullptr, bits[face], nullptr, format, nullptr, dims, copied, 0,
                   nullptr);
    }
    // Ownership was handed over either way.
    if (bits && transfer && !taken)
        ImgMemFreeCube(AsBlock(bits));
    for (u32 face = 0; m_bits && face < GR_TEXTURE_CUBE_FACES; ++face)
        IGrTextureGenerateLevels(m_bits[face], format, dims, providedLevels, m_levels);
    m_ready = true;
    // One release lasts until GetInfo reads the data again; a fill in between gives the back ends
    // nothing more to drop.
    if (!m_deviceStale) {
        m_deviceStale = true;
        GrIdRelease(DDI_ID_TEXTURE, m_id);
    }
}

// The placeholder is copied into a block of its own, so m_bits is set afterwards and a later
// Create stops at its assertion.
void CIGrTextureCubeData::SetMissing() {
    m_valid = false;
    Create(PLACEHOLDER_FACES, GR_FORMAT_DXT1, GR_TEXTURE_PLACEHOLDER_DIMS, 1, 1, false, nullptr);
}

void CIGrTextureCubeData::AttachFile(CIGrTextureCubeFile* file) {
    if (ASSERT(!m_file) && ASSERT(file))
        m_file = file;
}

void CIGrTextureCubeData::AddFlags(u32 flags) { m_flags |= IGrTextureNormalizeFlags(flags); }

bool CIGrTextureCubeData::Replace(ImgBits* bits, int format, const Coord2u& dims, u32 levels, u32 faceMask,
                                  ImgBits** old) {
    // Unfilled data has format GR_FORMATS and dims 0 x 0, so a real block is refused until Create
    // has run.
    if (format != m_format || dims.x != m_dims.x || dims.y != m_dims.y || levels != m_levels ||
        !ImgMemIsValidCube(bits, format, dims, levels))
        return false;
    *old = m_bits;
    m_bits = bits;
    // The mask limits what is sent, not what is stored: all six faces are swapped even for mask
    // 0x04. Mask 0 becomes 0xFF, and the result fits the u8 below.
    m_faceMask = faceMask ? faceMask & GR_TEXTURE_CUBE_ALL_FACES : GR_TEXTURE_CUBE_ALL_FACES;
    m_ready = true;
    GrIdSendTextureCubeUpdate(m_id, u8(m_faceMask));
    return true;
}

const wchar* CIGrTextureCubeData::CheckDimsError(const Coord2u& dims) {
    return IGrTextureCheckDims(dims, u"Cube texture '%s' dimensions too small",
                               u"Cube texture '%s' dimensions not a power of two");
}

void CIGrTextureCubeData::GetLevel(u32 face, u32 level, const void** bits, int* format, Coord2u* dims) const {
    ASSERT(!IsRenderTarget());
    // Must precede the level check: m_levels is 0 in unfilled data, and m_levels - 1 would wrap.
    if (!m_bits) {
        *bits = nullptr;
        *format = GR_FORMATS;
        *dims = IGrTextureLevelDims(GR_TEXTURE_PLACEHOLDER_DIMS, level);
        return;
    }
    if (!ASSERT(face < GR_TEXTURE_CUBE_FACES))
        face = 0;
    if (!ASSERT(level < m_levels))
        level = m_levels - 1;
    *bits = m_bits[face][level];
    *format = m_format;
    *dims = IGrTextureLevelDims(m_dims, level);
}

u32 IGrTextureCubeGetCount() { return s_textureCubeCount; }

void IGrTextureCubeEndFrame() {
    // Asks for the table without building one. The argument true asserts that no Load answers
    // false, as a cube entry does when its file is missing.
    if (CIGrTextureFileTable* files = IGrTextureCubeFileTableIfBuilt())
        files->EndFrame(true);
}

// ---- Creators -----------------------------------------------------------------------

HGrTextureCube GrTextureCubeCreate(GrCubeBits bits, int format, const Coord2u& dims, u32 levels, u32 flags) {
    const char* function = "GrTextureCubeCreate()";
    if (!bits) {
        LogWrite(LOG_TYPE_ERROR, "%s: No pixels given", function);
        return nullptr;
    }
    // Read before the checks, since a failed check must still free a block that was handed over.
    bool transfer = flags & GR_TEXTURE_TRANSFER_OWNERSHIP;
    bool modifiable = flags & GR_TEXTURE_ENABLE_MODIFICATION;
    if (modifiable)
        LogWrite(LOG_TYPE_ERROR, "%s: Cube textures cannot be modified", function);
    // Testing modifiable first skips the image check, which keeps bad input to one Error line.
    if (modifiable ||
        !IGrTextureCheckImage(function, format, dims, CIGrTextureCubeData::CheckDimsError(dims), levels, flags)) {
        // The caller handed the block over and forgets it.
        if (transfer)
            ImgMemFreeCube(AsBlock(bits));
        return nullptr;
    }
    auto* data = new CIGrTextureCubeData(flags);
    bool rejected = false;
    data->Create(bits, format, dims, levels, levels, transfer, &rejected);
    // Only a warning: the pixels were copied, so the cube is still made.
    if (rejected)
        GrPerfWarning(__FILE__, __LINE__, u"%S: Transfer of cube texture ownership rejected (%ux%u, %u levels)",
                      function, dims.x, dims.y, levels);
    CIGrTexture* texture = IGrTextureAlloc(data, true);
    return static_cast<HGrTextureCube>(HandleCreate(texture, GR_TEXTURE_CUBE_KIND, GR_TEXTURE_KEY));
}

ImgBits* GrTextureCubeUpdate(HGrTexture texture, ImgBits* bits, int format, const Coord2u& dims, u32 levels,
                             u32 faceMask) {
    const char* function = "GrTextureCubeUpdate()";
    CIGrTexture* ptr = IGrTextureFromHandle(texture, function);
    if (!ptr)
        return nullptr;
    // The type must be known before the static_cast below, as 2D textures share these handles.
    if (ptr->m_data->GetType() != DDI_TEXTURE_CUBE) {
        LogWrite(LOG_TYPE_ERROR, "%s: The texture is not a cube texture", function);
        return nullptr;
    }
    ImgBits* old = nullptr;
    if (!bits || !static_cast<CIGrTextureCubeData*>(ptr->m_data)->Replace(bits, format, dims, levels, faceMask, &old)) {
        LogWrite(LOG_TYPE_ERROR, "%s: The block is not a cube block of the texture's format, dims and levels",
                 function);
        return nullptr;
    }
    // Null here too if the cube had no pixels before; that success logs no Error line.
    return old;
}

void IGrTextureCubeSetDataById(i32 id, GrCubeBits bits, int format, const Coord2u& dims, u32 levels) {
    CIGrTextureCubeData* data = CubeDataOfId(id);
    if (!data)
        return;
    bool rejected = false;
    data->Create(bits, format, dims, levels, levels, false, &rejected);
    // Without transfer Create cannot report a rejection, and the caller keeps its pixels.
    ASSERT(!rejected);
}

void IGrTextureCubeSetMissingById(i32 id, const wchar* message, const wchar* fileName) {
    CIGrTextureCubeData* data = CubeDataOfId(id);
    if (!data)
        return;
    LogWrite(LOG_TYPE_ERROR, message, fileName);
    data->SetMissing();
}

// ---- Back-end pull ------------------------------------------------------------------

void DdiTextureCubeBlt(i32 textureId, u32 face, void* destBits, u32 destFormat, u32 destPitch, u32 level) {
    CIGrTextureCubeData* data = CubeDataOfId(textureId);
    if (!data)
        return;
    const void* bits;
    int format;
    Coord2u dims;
    // Without pixels this yields null bits and GR_FORMATS, which the pull turns into the
    // placeholder's level.
    data->GetLevel(face, level, &bits, &format, &dims);
    IGrTexturePullLevel(u"DdiTextureCubeBlt()", destBits, destFormat, destPitch, bits, format, dims);
}
