/*
 * Builds the substitute materials of the debug render modes and writes their values over those of
 * an item to be drawn. IGrDebugCreate picks an object by mode, whose constructor fills the record
 * table through MakeOne, from solid-colour textures made on the spot. After that
 * IGrDebugSubstituteMaterial only chooses a record, by material flag 0x800 and, for categories, by
 * the item's kind, and Apply copies four values out of it. A record whose material failed stays
 * empty and leaves the item as it was.
 */
#include "Engine/Gr/GrDebug.h"

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"

namespace {

constexpr u32 MAX_LAYERS = 2;
constexpr u32 FLAG_INDEX = 0x800;         // the material flag that picks the second record
constexpr u32 RECORD_FLAGS = 0x1000;      // flags of every first record
constexpr u32 WIREFRAME = 0x400000;       // layer option: draw the triangle edges
constexpr u32 DEBUG_TEXTURE_FLAGS = 0x2000;  // the texture takes over the block
constexpr u32 DARK_GREY = 0x202020;

// A 4 x 4 DXT1 texture of one opaque colour (0xRRGGBB); one reference for the caller.
CIGrTexture* SolidTexture(u32 rgb) {
    GrBuildBlock block = GrBuildColorBlock(0xFF000000u | rgb);
    ImgBits bits = ImgMemAlloc(GR_FORMAT_DXT1, {4, 4}, 1, nullptr);
    if (!bits)
        return nullptr;
    // DXT1 packs 4 x 4 texels into one 8-byte block, so this single copy fills the whole texture.
    memcpy(bits[0], block.words, 8);
    return IGrTextureCreate(const_cast<const void* const*>(bits), GR_FORMAT_DXT1, {4, 4}, 1, DEBUG_TEXTURE_FLAGS);
}

class CIGrDebugLayers : public CIGrDebug {
public:
    CIGrDebugLayers(bool clearColor, u32 layerCount, const u32* colors, const u32* texOp, const u32* texFlags) {
        m_clearColor = clearColor;
        MakePair(0, layerCount, colors, texOp, texFlags);
    }
    void SubstituteMaterial(u32, u32* shaderId, u32* shaderFlags, u32* collageId, u32* materialFlags) override {
        Apply((*materialFlags & FLAG_INDEX) ? 1 : 0, shaderId, shaderFlags, collageId, materialFlags);
    }
};

class CIGrDebugCategories : public CIGrDebug {
public:
    CIGrDebugCategories() {
        // One row per category, in the order of the numbers SubstituteMaterial gives them; the
        // second colour is for materials that carry FLAG_INDEX.
        static const u32 COLORS[4][2] = {
            {0xE0E0E0, 0x00A0FF}, {0x00E000, 0xE0E000}, {0xFF0000, 0xFF0000}, {0xE000E0, 0xE000E0}};
        const u32 op = 0;
        const u32 option = 34;
        for (u32 c = 0; c < 4; ++c) {
            // Category c owns records 2c and 2c + 1, so category 3 fills 6 and 7, the last two of
            // MAX_RECORDS; a fifth category needs a larger table.
            MakeOne(c * 2, 1, &COLORS[c][0], &op, &option, RECORD_FLAGS);
            MakeOne(c * 2 + 1, 1, &COLORS[c][1], &op, &option, RECORD_FLAGS | FLAG_INDEX);
        }
    }
    void SubstituteMaterial(u32 sortGroup, u32* shaderId, u32* shaderFlags, u32* collageId,
                            u32* materialFlags) override {
        u32 category;
        // The first match wins: an item with one of these material flags is category 3 even if its
        // shader flag or sort group would fit another.
        if (*materialFlags & 0x380000)
            category = 3;
        else if (*shaderFlags & 0x1000000)
            category = 2;
        else if (sortGroup == 1)
            category = 1;
        else
            category = 0;
        Apply(category * 2 + ((*materialFlags & FLAG_INDEX) ? 1 : 0), shaderId, shaderFlags, collageId,
              materialFlags);
    }
};

}  // namespace

CIGrDebug::~CIGrDebug() {
    for (u32 i = 0; i < m_recordCount; ++i)
        if (m_record[i].material)
            m_record[i].material->Release();
}

void CIGrDebug::MakeOne(u32 index, u32 layerCount, const u32* colors, const u32* texOp, const u32* texFlags,
                        u32 flags) {
    GrDebugSubstitute& r = m_record[index];
    // The count goes up before the material is made, so a failed record still counts, and the
    // destructor and Apply must accept a null material.
    if (index >= m_recordCount)
        m_recordCount = index + 1;
    CIGrTexture* textures[MAX_LAYERS] = {};
    const i32 texArray[MAX_LAYERS] = {-1, -1};
    bool made = true;
    // SolidTexture stands before the && made, so each layer is tried even after a failure; the
    // release loop below then skips the null ones.
    for (u32 l = 0; l < layerCount; ++l)
        made = (textures[l] = SolidTexture(colors[l])) != nullptr && made;
    if (made)
        r.material = IGrMaterialCreate(layerCount, textures, texOp, texFlags, texArray, flags, 0);
    for (u32 l = 0; l < layerCount; ++l)
        if (textures[l])
            textures[l]->Release();
    if (!r.material) {
        LogWrite(LOG_TYPE_ERROR, "IGrDebugCreate: material");
        return;
    }
    // The values are copied once here, so substituting per item needs no call into the material;
    // the record keeps its reference until the destructor.
    GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(r.material);
    r.collageId = info.collageId;
    r.shaderId = info.shaderId;
    r.shaderFlags = info.shaderFlags;
    r.materialFlags = info.materialFlags;
}

void CIGrDebug::MakePair(u32 first, u32 layerCount, const u32* colors, const u32* texOp, const u32* texFlags) {
    MakeOne(first, layerCount, colors, texOp, texFlags, RECORD_FLAGS);
    MakeOne(first + 1, layerCount, colors, texOp, texFlags, RECORD_FLAGS | FLAG_INDEX);
}

void CIGrDebug::Apply(u32 index, u32* shaderId, u32* shaderFlags, u32* collageId, u32* materialFlags) const {
    const GrDebugSubstitute& r = m_record[index];
    if (!r.material)
        return;
    *shaderId = r.shaderId;
    *shaderFlags = r.shaderFlags;
    *collageId = r.collageId;
    *materialFlags = r.materialFlags;
}

CIGrDebug* IGrDebugCreate(u32 mode) {
    // Queue 1 runs ahead of the drawing in queue 2, so the overlay is on or off for all
    // of the next flush's frame.
    if (CIGrDevice* device = IGrDeviceGetActive())
        IGrDeviceQueueRecord(u32(device->GetId()), 1, GrDdiShowPerfHud{{}, mode == DEBUG_PERFORMANCE ? 1u : 0u});

    // The arrays hold two layers, but DEBUG_OVERDRAW passes a count of 1 and so reads just the
    // first entry of each; the second entry brings in the WIREFRAME layer.
    static const u32 GREY[MAX_LAYERS] = {DARK_GREY, DARK_GREY};
    static const u32 MODULATE[MAX_LAYERS] = {3, 3};
    static const u32 OVERDRAW_OPTIONS[MAX_LAYERS] = {0, WIREFRAME};
    static const u32 UNTEXTURED_COLORS[MAX_LAYERS] = {0xE0E0FF, 0x303040};
    static const u32 LOAD[MAX_LAYERS] = {0, 0};
    static const u32 UNTEXTURED_OPTIONS[MAX_LAYERS] = {34, WIREFRAME};
    CIGrDebug* debug;
    switch (mode) {
    case DEBUG_OVERDRAW:
        debug = new CIGrDebugLayers(true, 1, GREY, MODULATE, OVERDRAW_OPTIONS);
        break;
    case DEBUG_OVERDRAW_WIREFRAME:
        debug = new CIGrDebugLayers(true, 2, GREY, MODULATE, OVERDRAW_OPTIONS);
        break;
    case DEBUG_UNTEXTURED:
        debug = new CIGrDebugLayers(false, 2, UNTEXTURED_COLORS, LOAD, UNTEXTURED_OPTIONS);
        break;
    case DEBUG_CATEGORIES:
        debug = new CIGrDebugCategories;
        break;
    default:
        return nullptr;
    }
    debug->AddRef();
    return debug;
}

void IGrDebugSubstituteMaterial(CIGrDebug* debug, u32 sortGroup, u32* shaderId, u32* shaderFlags, u32* collageId,
                                u32* materialFlags) {
    debug->SubstituteMaterial(sortGroup, shaderId, shaderFlags, collageId, materialFlags);
}

void IGrDebugAdjustClear(CIGrDebug* debug, u32* flags, u32* color) {
    // m_clearColor is set in the overdraw modes alone; in the others the caller's flags and colour
    // pass through unchanged.
    if (!debug->m_clearColor)
        return;
    *flags |= CLEAR_COLOR;
    *color = GR_DEBUG_CLEAR_COLOR;
}
