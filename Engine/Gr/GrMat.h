// GrMat: materials, their texture collages and their shaders. A shader says how a material's textures combine in
// passes of texture stages and carries a flag word of render switches for the back end.
// Shaders are interned by content: a creator builds the new shader, looks it up in its
// kind's share hash and, when an equal one exists, destroys the new one and answers the
// existing one. Only a kept shader takes a DDI id (type 8), so the back end knows each
// distinct shader by one id and pulls its passes through DdiShaderGetPass.
//
// A material (GrMaterialApi.h) is a collage, a shader, a flag word and a sort order, and
// is interned like its parts: scripts may ask for the same material every frame and get
// the same object without device work. A collage takes a DDI id (type 0) when kept; the
// back end reads its texture ids through DdiCollageGetTextures.
//
// Shader kinds here: CIGrShaderNormal (a stack of texture layers, packed into passes by the
// combiner of GrStage.h), CIGrShaderEffect (explicit passes of explicit stages) and
// CIGrShaderBinary (a compiled material's layers and switches, GrMatFile.h).
//
// The share hashes hold no reference; a shader's destructor takes it out of its hash.
// Interning adds no reference either: callers add their own. Graphics thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrInt.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrStage.h"
#include "Engine/Gr/GrTex.h"

// The share hash of one kind of interned material object (a second one where TABLE is
// 1), built on first use; entries link through m_shareLink and unlink themselves.
// K is the key type the entries derive from (the entry type itself by default).
template <class T, int TABLE = 0, class K = T>
THash<T, K>& IGrShareHash() {
    struct Table {
        Table() { hash.Initialize(HASH_LINK_OFFSET(T, m_shareLink), 64); }
        THash<T, K> hash;
    };
    static Table s_table;
    return s_table.hash;
}

// ---- Shader flag word ------------------------------------------------------------------
// The bits under GR_SHADER_FLAGS_MATERIAL come from the material (cull mode, depth and
// stencil switches, sort order 1) and decide sharing; the named bits below are derived
// when a shader is kept.
enum : u32 {
    GR_SHADER_FLAGS_MATERIAL = 0xE029FE,
    GR_SHADER_FLAG_OP_23 = 0x1000,            // a stage uses op 23
    GR_SHADER_FLAG_CONSTANT = 0x4000,         // a stage reads the constant colour
    GR_SHADER_FLAG_DXTL = 0x8000,             // a layer has GR_TEXFLAG_DXTL
    GR_SHADER_FLAG_DIFFUSE = 0x10000,         // a stage reads the diffuse colour
    GR_SHADER_FLAG_NORMALS = 0x40000,         // a texture-coordinate set is -2 or -3
    GR_SHADER_FLAG_ORDER_DEPENDENT = 0x100000,  // translucent, passes not all blended alike
    GR_SHADER_FLAG_TRANSLUCENT = 0x1000000,
    GR_SHADER_FLAG_BLEND_FIRST_PASS = 0x2000000,  // the first pass blends over the buffer
    GR_SHADER_FLAG_PASS_BREAK = 0x4000000,        // a layer or stage has GR_TEXFLAG_PASS_BREAK
};

// ---- Stage argument sources (GrStageDef::argFlags) -------------------------------------
enum : u32 {
    GR_STAGE_ARG_TEXTURE_COLOR = 0x1,
    GR_STAGE_ARG_TEXTURE_ALPHA = 0x2,
    GR_STAGE_ARG_CONSTANT_COLOR = 0x4,
    GR_STAGE_ARG_CONSTANT_ALPHA = 0x8,
    GR_STAGE_ARG_DIFFUSE_COLOR = 0x10,
    GR_STAGE_ARG_DIFFUSE_ALPHA = 0x20,
    GR_STAGE_ARG_FIRST_CONSTANT_COLOR = 0x100,  // first stage: texture with constant
    GR_STAGE_ARG_FIRST_CONSTANT_ALPHA = 0x200,
    GR_STAGE_ARG_FIRST_DIFFUSE_COLOR = 0x400,  // first stage: texture with diffuse
    GR_STAGE_ARG_FIRST_DIFFUSE_ALPHA = 0x800,
    GR_STAGE_ARG_CONSTANT_MASK = 0x30C,
    GR_STAGE_ARG_DIFFUSE_MASK = 0xC30,
    GR_STAGE_ARG_CLOSING = 0x7FFFFFFF,  // argFlags of an effect's closing record
};
// The texture field of a record without texture and of a closing record.
constexpr i32 GR_STAGE_NO_TEXTURE = 0x7FFFFFFF;

// ---- Shaders ---------------------------------------------------------------------------
class CIGrShader : public CIGrIdObject {
public:
    // Writes the records of pass `pass` into stages[0 ..] and their count into
    // stageCount[pass], which holds the limit on entry (GrStageBuildPass's contract);
    // outLast becomes 1 on the last pass. False when the pass cannot be built within
    // the limit.
    virtual bool BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) = 0;
    // The collage textures used at a device shader level (0 to 3): all of them.
    virtual u32 GetTextureMask(u32 level) { return 0xFFFFFFFF; }
    // Whether the shader is a compiled one.
    virtual bool IsBinary() const { return false; }

    u32 m_shaderFlags = 0;
    u32 m_texArrayRange = 0;  // texture-coordinate sets the vertices must supply

protected:
    CIGrShader() = default;  // no id until kept
};

class CIGrShaderNormal : public CIGrShader {
public:
    // texFlags and texArray may be null (all zero). Keeps only the material bits of
    // shaderFlags; layer flags lose the alpha-test bit on ops that do not blend by the
    // layer's alpha and get GR_TEXFLAG_NO_VERTEX_COORDS for a negative set.
    CIGrShaderNormal(u32 layerCount, const u32* texOp, const u32* texFlags, const i32* texArray, u32 shaderFlags);
    ~CIGrShaderNormal() override;

    bool BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) override;

    // Share-hash key: the material bits and the three layer arrays.
    u32 GetHash() const;
    bool operator==(const CIGrShaderNormal& other) const;

    TFArray<u32> m_texOp;
    TFArray<i32> m_texArray;  // texture-coordinate set per layer; negative: not a vertex set
    TFArray<u32> m_texFlags;
    THashLink<CIGrShaderNormal> m_shareLink;

    // Interning only, once the new shader is kept: its coordinate range and derived flags.
    void Finish();
};

class CIGrShaderEffect : public CIGrShader {
public:
    // The arrays as IGrShaderEffectIntern takes them.
    CIGrShaderEffect(u32 passCount, const u32* bufferOp, const u32* stageCount, u32 stageTotalCount,
                     const i32* texLayer, const u32* argFlags, const u32* texColorOp, const u32* texAlphaOp,
                     const u32* texFlags, const i32* texArray, u32 shaderFlags);
    ~CIGrShaderEffect() override;

    bool BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) override;

    u32 GetHash() const;
    bool operator==(const CIGrShaderEffect& other) const;

    TFArray<u32> m_passStageCount;  // per pass: its stages plus the closing record
    TFArray<GrStageDef> m_stages;   // every pass's records, each pass closed
    THashLink<CIGrShaderEffect> m_shareLink;

    // Interning only, as CIGrShaderNormal::Finish.
    void Finish();
};

// A compiled material's shader: layers from the GRSN chunk of its shader data, switches,
// sort order and texture masks from GRMT (completed when the first material using it is
// loaded). Takes its DDI id at construction; holds one reference on its data.
class CIGrShaderData;
struct CmatGr;
class CIGrShaderBinary : public CIGrShader {
public:
    CIGrShaderBinary(CIGrShaderData* data, u32 shaderFlags, u32 sortOrder);
    ~CIGrShaderBinary() override;

    // Waits for a running read; false without a pack, without GRSN or when a layer of the
    // file cannot be built (one Error line naming the file). The file is outside data, so a
    // layer beyond its arrays or a coordinate set past the vertex formats' 8 is refused
    // (the fallback pass is drawn), never asserted.
    bool BuildPass(u32 pass, u32* stageCount, GrStageDef* stages, u32* outLast) override;
    // The data's texture mask of the level, after waiting for a running read.
    u32 GetTextureMask(u32 level) override;
    bool IsBinary() const override { return true; }

    // Reads a GRMT chunk (or none): false without one or with a range above 8. Otherwise
    // fills the outputs, copies the texture masks into the data and completes the
    // shader's flags and coordinate range.
    bool ReadGrmt(const CmatGr* grmt, u32* outShaderFlags, u32* outSortOrder, u32* outTexCount,
                  u32* outTexTransformRange, u32* outSortTri);

    u32 GetHash() const;
    bool operator==(const CIGrShaderBinary& other) const;

    CIGrShaderData* m_data;
    u32 m_sortOrder;  // asked for at creation; 0 lets the file decide
    u32 m_keyFlags;   // the flags it was built with (GRMT adds more when loaded)
    THashLink<CIGrShaderBinary> m_shareLink;
};

// ---- Creation --------------------------------------------------------------------------
// The interned normal shader of a layer stack (no reference added). texFlags (when
// given) must pass GrTexFlagsValidate and layerCount must not be 0 (assertions: engine
// callers only; script arguments are refused by the material creators first).
CIGrShaderNormal* IGrShaderNormalIntern(u32 layerCount, const u32* texOp, const u32* texFlags, const i32* texArray,
                                        u32 shaderFlags);
// The interned effect shader of explicit passes (no reference added). Every pass has
// stageCount[p] stages, stageTotalCount in all; stage ops must be below GR_TEXOPS and
// the texture-coordinate sets used must be exactly 0 .. range - 1 (assertions).
CIGrShaderEffect* IGrShaderEffectIntern(u32 passCount, const u32* bufferOp, const u32* stageCount,
                                        u32 stageTotalCount, const i32* texLayer, const u32* argFlags,
                                        const u32* texColorOp, const u32* texAlphaOp, const u32* texFlags,
                                        const i32* texArray, u32 shaderFlags);

// The interned compiled shader of shader data for material flags and a sort order (no
// reference added).
CIGrShaderBinary* IGrShaderBinaryIntern(CIGrShaderData* data, u32 materialFlags, u32 sortOrder);
// The shader flags a compiled material's flag word gives. The flags must not hold
// GR_MATERIAL_BINARY_FORBIDDEN (assertion; script flags are refused at creation).
u32 GrMaterialFlagsToBinaryShaderFlags(u32 materialFlags);
// A compiled file's layer op as a GR_TEXOP_ value (0 for ops of 16 and above).
u32 GrMaterialFileOpToTexOp(u32 fileOp);
// A compiled file's layer flags as GR_TEXFLAG_ bits, with contradicting argument bits
// dropped.
u32 GrMaterialFileTexFlags(u32 fileFlags);

// Whether the layer flags of a stack are usable; a refusal logs one Error line naming
// the layer and the rule it breaks. Per layer: a texture-identity layer needs an
// argument op; an argument op needs a colour or alpha source and a source needs an
// argument op; at most one colour and one alpha source; DXTL excludes an argument op.
// Across the stack: DXTL and a constant source do not mix.
bool GrTexFlagsValidate(u32 layerCount, const u32* texFlags);

// Whether the non-negative texture-coordinate sets of count stages are exactly
// 0 .. range - 1 (range 0 when none is used), with range in outRange.
bool GrTexArrayIsDense(u32 count, const i32* texArray, u32* outRange);

// ---- Back-end accessors (callback entries 24 and 26) -----------------------------------
// The records of one pass of shader shaderId and its flag word. stageCounts[pass] holds
// the back end's limit on entry (at most GR_STAGE_MAX_RECORDS; a larger one counts as
// that) and the records written on return. A pass that cannot be built gets the 2-record
// fallback pass (diffuse colour, no texture), one throttled Error line naming the shader,
// lastPass 1 and the result 0; otherwise the result is 1.
i32 DdiShaderGetPass(i32 shaderId, u32 pass, u32* stageCounts, GrDdiStage* stages, u32* shaderFlags,
                     i32* lastPass);
// 1 when the shader is a compiled one.
i32 DdiShaderIsBinary(i32 shaderId);
// A chunk of a compiled shader's data ("DX9S" version 7 for the back end), after waiting
// for a running read; null when the data has no pack or no such chunk. The shader's
// flag word goes to shaderFlags. Asserts that the shader is a compiled one.
const void* DdiShaderGetBinaryData(i32 shaderId, u32 chunkId, u32 chunkVersion, u32* shaderFlags);

// ---- Material flag word ----------------------------------------------------------------
//   0x1          shader flag 0x2            0x800       no culling (shader flag 0x10)
//   0x10         wait for the textures      0x40000     shader flag 0x2000
//   0x20         depth bias                 0x80000 .. 0x200000  triangle sort modes,
//   0x80, 0x100  shader flags 0x20, 0x40                kept only on order-dependent shaders
//   0x200        no depth test (0x80)       0x400000    sort order 12, shader flag 0x200000
//   0x400        no depth write (0x100)     0x800000    sort order 13, shader flag 0x400000,
//   0x1000 .. 0x8000  haze, instancing,                 reversed cull (0x8)
//                multisampling, shadows off 0x1000000   sort order 14, shader flag 0x800000
//   0x2000000    shader flag 0x4000         0x4000000   shader flag 0x10000
//   0x8000000    unbounded                  0x10000000  made by a public creator
// Bits not read here pass through to the graphics core and the back end.
enum : u32 {
    GR_MATERIAL_WAIT_FOR_TEXTURES = 0x10,
    GR_MATERIAL_DISABLE_CULLING = 0x800,
    GR_MATERIAL_TRIANGLE_SORT_MASK = 0x380000,
    GR_MATERIAL_SORT_12 = 0x400000,
    GR_MATERIAL_SORT_13 = 0x800000,
    GR_MATERIAL_SORT_14 = 0x1000000,
    GR_MATERIAL_PUBLIC = 0x10000000,
    GR_MATERIAL_DISABLE_INSTANCING = 0x2000,
    GR_MATERIAL_DISABLE_SHADOWS = 0x8000,
    GR_MATERIAL_BINARY_FORBIDDEN = 0x1C40180,  // not for compiled materials
};

// Sort orders, below GR_SORTS (GrRender.h); GR_SORT_DEFAULT asks for one from the flags.
// Opaque layer and effect materials may use 1, 2, 3, 12, 13 and 14; translucent ones
// anything but 1, 2 and 3.
enum : u32 {
    GR_SORT_DEFAULT = 0,
    GR_SORT_OPAQUE_OCCLUDER = 1,  // also gives shader flag 0x800
    GR_SORT_OPAQUE = 2,
    GR_SORT_OPAQUE_BACKGROUND = 3,
};

// ---- Collages --------------------------------------------------------------------------
class CIGrCollage : public CIGrIdObject {
public:
    // Holds one reference on each of the count textures (none null).
    CIGrCollage(u32 count, CIGrTexture* const* texture);
    // Leaves the share hash and releases the textures, last first.
    ~CIGrCollage() override;

    // Share-hash key: the texture pointers in order.
    u32 GetHash() const;
    bool operator==(const CIGrCollage& other) const;

    bool m_texturesReady = false;  // only ever goes from false to true
    TFArray<CIGrTexture*> m_texture;
    TFArray<i32> m_textureId;  // DDI ids of the textures' data
    u32 m_changeCount;         // IGrTextureGetChangeCount when m_textureId was filled
    THashLink<CIGrCollage> m_shareLink;
};

// The interned collage of count textures (no reference added); a kept new one takes its
// DDI id. count may be 0.
CIGrCollage* IGrCollageIntern(u32 count, CIGrTexture* const* texture);
// The DDI ids of the collage's textures, refreshed when any texture moved to new data.
const i32* GrCollageGetTextureIds(CIGrCollage* collage, u32* outCount);
// Whether every texture of the collage is ready; asks the textures until they all were.
bool GrCollageIsReady(CIGrCollage* collage);

// ---- Constant tables -------------------------------------------------------------------
// Named shader constants, interned by their names. The type is shared; nothing in the
// engine makes one yet.
class CIGrConstantTable : public CRefObject {
public:
    CIGrConstantTable(u32 count, const char* const* names);
    ~CIGrConstantTable() override;

    u32 GetHash() const;
    bool operator==(const CIGrConstantTable& other) const;

    u32 m_nameCount;
    TFArray<char> m_names;  // the names in order, each with its terminator
    THashLink<CIGrConstantTable> m_shareLink;
};

// ---- Materials -------------------------------------------------------------------------
// The shader flag word a material flag word and a sort order ask for.
u32 GrMaterialFlagsToShaderFlags(u32 flags, u32 sortOrder);

// Resolves the sort order (logging a corrected one) and answers the interned material
// (no reference added). Drops the triangle sort modes when the shader's blending does
// not depend on triangle order.
CIGrMaterial* IGrMaterialIntern(CIGrCollage* collage, CIGrShader* shader, u32 flags, u32 sortOrder);

// A material of a compiled shader (no reference added), interned in a hash of its own
// with sort order 2 until its data is loaded; no sort order checks. The flags must not
// hold 0x80, 0x100, 0x40000, 0x400000, 0x800000 or 0x1000000 (assertion).
CIGrMaterial* IGrMaterialInternBinary(CIGrCollage* collage, CIGrShader* shader, u32 flags);

// A material of a script's handle (null handle for null); the handle takes a reference.
HGrMaterial IGrMaterialHandle(CIGrMaterial* material);
// The texture behind a script's texture handle, or null (not logged).
CIGrTexture* IGrTextureOfHandle(HGrTexture handle);

// Layer materials from engine code: texture pointers, no argument checks beyond
// assertions and no hidden-layer trimming. One reference for the caller.
CIGrMaterial* IGrMaterialCreate(u32 layerCount, CIGrTexture* const* texture, const u32* texOp, const u32* texFlags,
                                const i32* texArray, u32 flags, u32 sortOrder);
// The passes and stages of an effect material.
struct GrMaterialEffectDesc {
    u32 passCount;
    const u32* bufferOp;    // [passCount] how each pass blends over the buffer (below 24)
    const u32* stageCount;  // [passCount] stages of each pass
    u32 stageTotalCount;    // their sum
    const u32* argFlags;    // [stageTotalCount] GR_STAGE_ARG_*
    const u32* texColorOp;  // [stageTotalCount] below 24
    const u32* texAlphaOp;  // [stageTotalCount] below 24
    const u32* texFlags;    // [stageTotalCount] or null
    const i32* texArray;    // [stageTotalCount] texture-coordinate sets (0 .. 7, dense), or null
    u32 flags;              // material flags
    u32 sortOrder;          // below GR_SORTS
};
// Effect materials from engine code; null entries in texture are stages without one.
// One reference for the caller.
CIGrMaterial* IGrMaterialCreateEffect(const GrMaterialEffectDesc& desc, CIGrTexture* const* texture);

// Public creators. Arguments a script got wrong are refused: one Error line
// "<function>: <check>", a null handle, nothing created. Materials made here carry
// GR_MATERIAL_PUBLIC.
// layerCount layers, lowest first: texture handles, ops below 16, layer flags and
// texture-coordinate sets (each array or null: all 0). Layers under the topmost layer
// with op 0 (load) are hidden and dropped.
HGrMaterial GrMaterialCreate(u32 layerCount, const HGrTexture* texture, const u32* texOp, const u32* texFlags,
                             const i32* texArray, u32 flags, u32 sortOrder);

// texture: [stageTotalCount] handles, null for a stage without texture.
HGrMaterial GrMaterialCreateEffect(const GrMaterialEffectDesc& desc, const HGrTexture* texture);

// GrMaterialIsReady of a handle; false for a handle that is no material.
bool GrMaterialIsReady(HGrMaterial material);

// ---- Accessors --------------------------------------------------------------------------
// Draw information, coordinate range and validity load a compiled material first.
inline GrMaterialDrawInfo IGrMaterialGetDrawInfo(const CIGrMaterial* material) { return material->GetDrawInfo(); }
inline u32 IGrMaterialGetTexArrayRange(const CIGrMaterial* material) { return material->GetTexArrayRange(); }
// The shader's second flag word: the number of texture-coordinate sets it reads (the
// name model combining asks it by).
inline u32 IGrMaterialGetShaderFlags2(const CIGrMaterial* material) { return material->GetTexArrayRange(); }
bool IGrMaterialIsValid(const CIGrMaterial* material);
inline bool IGrMaterialIsReady(const CIGrMaterial* material) { return material->IsReady(); }
inline void IGrMaterialMarkIds(CIGrMaterial* material, u32 deviceId, u32 shaderLevel, float depth) {
    material->MarkIds(deviceId, shaderLevel, depth);
}

// ---- Back-end accessor (callback entry 0) ----------------------------------------------
// The texture ids of collage collageId (asserted to be a live collage).
void DdiCollageGetTextures(i32 collageId, u32* outCount, const i32** outIds);

// Puts DdiCollageGetTextures in the back ends' callback table.
void GrMaterialStartup();
