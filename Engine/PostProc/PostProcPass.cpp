// The pass-model table, the shared full-screen geometry and the passes.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcInternal.h"
#include "Services/Handle/Handle.h"

namespace {

// Draws each full-screen effect as one model over a unit square. A pass function packs its
// sources, material image, destination and shader constants into a PostProcPass; IPostProcDraw
// then gets a model from FetchModel, sets the constants and renders. PostProcCopy is the
// exception, as it hands some sources to the device's own copy. Models live in a table with one
// slot per entry, and passes that share an entry replace each other's material there. The table
// and the two geosets are filled on first use and emptied by IPostProcPassesDestroy, after which
// the next pass builds them again.
constexpr u32 GRID_SIDE = 40;  // vertices a side
// 40 vertices a side leave 39 cells a side, each made of two triangles: 39 * 39 * 6 = 9126.
constexpr u32 GRID_INDICES = (GRID_SIDE - 1) * (GRID_SIDE - 1) * 6;
// Material flags of every pass material: no depth test or write, no culling, haze or
// multisampling (a full-screen pass is flat and covers the target once).
constexpr u32 PASS_MATERIAL_FLAGS = 0x5E00;
static_assert(GRID_INDICES == 9126);

// Entries of the pass-model table.
enum : u32 {
    // The values index s_passModels, so they must run from 0 without gaps. This slot serves the
    // four flat add-mod-2 combines; alternating between them makes a new material each time.
    ENTRY_COMBINE = 0,
    ENTRY_WAVE = 1,  // the only one drawn on the grid
    ENTRY_BLUR_HORIZONTAL = 2,
    // Shared by the vertical, radial and swirl blurs. The horizontal blur has its own slot, so a
    // horizontal and vertical pair keeps both materials while their textures stay the same.
    ENTRY_BLUR = 3,
    ENTRY_COMBINE_CUSTOM = 4,
    ENTRY_CONTRAST = 5,
    ENTRY_COPY = 6,
    ENTRY_CUSTOM = 7,
    ENTRY_DEBUG = 8,
    ENTRY_DEPTH_OF_FIELD = 9,
    ENTRY_DOWN_SAMPLE = 10,
    // Shared by the HDR and intensity down-samples.
    ENTRY_DOWN_SAMPLE_ALT = 11,
    ENTRY_COMBINE_HDR = 12,
    ENTRY_INVERT = 13,
    ENTRY_BLEND_SCALED = 14,
    ENTRY_POSTERIZE = 15,
    // Shared by add, smooth add, mod, mod 2x and the two lookup passes, which also differ in
    // texture count.
    ENTRY_SCALE = 16,
    ENTRY_DEPTH_UNPROJECT = 17,
    ENTRY_VSM_PROJECT = 18,
};
// An entry added at the end must raise POST_PASS_ENTRIES too, or the table would be too short for
// it.
static_assert(ENTRY_VSM_PROJECT + 1 == POST_PASS_ENTRIES);

// One slot of the table: a model and a record of what its present material was made from.
// FetchModel reuses the material only when every recorded field matches the pass.
struct SPassModel {
    const void* key = nullptr;  // the data the material was made from
    u32 keyBytes = 0;
    u64 keyHash = 0;            // of a caller's data, whose address may be reused
    // Owned by the slot and closed in IPostProcPassesDestroy. It survives a change of material.
    HGrModel model = nullptr;
    // Follows from the entry alone, so a slot keeps its geometry for good and only its material
    // has to be swapped.
    bool grid = false;
    // Held for comparison only and not closed here. Unused places are null.
    HGrTexture texture[3] = {};
};

SPassModel s_passModels[POST_PASS_ENTRIES];
HGrGeoset s_quad = nullptr;
HGrGeoset s_grid = nullptr;
// Indexed by EPostMaterial, so a replacement array needs an image for each material and must stay
// alive while it is set.
const SGrMaterialImage* s_images = nullptr;  // null: the built-in images
u32 s_materialsMade = 0;

// The unit square at z = 0. Both triangles share the diagonal from vertex 1 to vertex 2 and wind
// the same way.
HGrGeoset MakeQuad() {
    static const float VERTICES[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    static const u16 INDICES[] = {0, 1, 2, 2, 1, 3};
    return GrGeosetCreate(4, GR_FVF_POSITION, VERTICES, 6, INDICES, 0);
}

// The same unit square as MakeQuad, cut into 39 by 39 cells with the vertices stored row by row.
HGrGeoset MakeGrid() {
    TFArray<float> vertices;
    TFArray<u16> indices;
    vertices.SetCount(GRID_SIDE * GRID_SIDE * 3);
    indices.SetCount(GRID_INDICES);
    float* v = vertices.Ptr();
    // Dividing by GRID_SIDE - 1 puts the last vertex exactly on the edge: 39 / 39 = 1. The loops
    // write 40 * 40 * 3 = 4800 floats, just what SetCount reserved.
    for (u32 j = 0; j < GRID_SIDE; ++j)
        for (u32 i = 0; i < GRID_SIDE; ++i) {
            *v++ = float(i) / float(GRID_SIDE - 1);
            *v++ = float(j) / float(GRID_SIDE - 1);
            *v++ = 0;
        }
    u16* n = indices.Ptr();
    for (u32 j = 0; j + 1 < GRID_SIDE; ++j)
        for (u32 i = 0; i + 1 < GRID_SIDE; ++i) {
            // k is the cell's first corner. For j = 1 and i = 2 it is 42, giving the triangles 42,
            // 43, 82 and 82, 43, 83. The largest index is 1599, so u16 is wide enough.
            const u16 k = u16(j * GRID_SIDE + i);
            const u16 triangles[6] = {k, u16(k + 1), u16(k + GRID_SIDE), u16(k + GRID_SIDE), u16(k + 1),
                                      u16(k + GRID_SIDE + 1)};
            memcpy(n, triangles, sizeof(triangles));
            n += 6;
        }
    HGrGeoset grid = GrGeosetCreate(GRID_SIDE * GRID_SIDE, GR_FVF_POSITION, vertices.Ptr(), GRID_INDICES,
                                    indices.Ptr(), 0);
    vertices.Free();
    indices.Free();
    return grid;
}

// FNV-1a of a caller's image.
u64 ContentHash(const SGrMaterialImage& image) {
    // An empty image returns this start value. The loop reads every byte, so the cost of a custom
    // pass grows with its image on each draw, even when the material is reused.
    u64 hash = 0xCBF29CE484222325ull;
    for (u32 i = 0; i < image.bytes; ++i)
        hash = (hash ^ image.data[i]) * 0x100000001B3ull;
    return hash;
}

// Compares all three places, taking those from count on as null. A slot last used with three
// textures therefore does not match a pass that brings only the first two.
bool SameTextures(const SPassModel& entry, u32 count, const HGrTexture* textures) {
    for (u32 i = 0; i < 3; ++i)
        if (entry.texture[i] != (i < count ? textures[i] : nullptr))
            return false;
    return true;
}

// The entry's model with the pass's material; null, with one Error line, when the
// material or the model cannot be made (the entry is then as it was).
HGrModel FetchModel(const PostProcPass& pass) {
    // The count limits the copy into entry.texture and the entry indexes the table, so both are
    // checked before use.
    if (!ASSERT(pass.textureCount) || !ASSERT(pass.textureCount <= 3) || !ASSERT(pass.entry < POST_PASS_ENTRIES))
        return nullptr;
    const bool grid = pass.entry == ENTRY_WAVE;
    // A reference, so that the geoset made below is kept for later passes. If making it fails it
    // stays null and the next pass tries again.
    HGrGeoset& geoset = grid ? s_grid : s_quad;
    if (!geoset)
        geoset = grid ? MakeGrid() : MakeQuad();
    if (!geoset)
        return nullptr;
    SPassModel& entry = s_passModels[pass.entry];
    // A built-in image is identified by address and size. A caller may refill the same buffer with
    // other bytes, so its content must count as well.
    const u64 hash = pass.callerImage ? ContentHash(*pass.image) : 0;
    // The usual path when a pass repeats with the same textures: no material is made. PostProcAdd
    // followed by PostProcMod misses, because both use ENTRY_SCALE with different materials.
    if (entry.model && entry.key == pass.image->data && entry.keyBytes == pass.image->bytes && entry.keyHash == hash &&
        entry.grid == grid && SameTextures(entry, pass.textureCount, pass.textures))
        return entry.model;

    // The textures are handed over when the material is made, which is why a changed source needs
    // a new material and not just a new binding.
    HGrMaterial material =
        GrMaterialCreateFromData(pass.image->bytes, pass.image->data, pass.textureCount, pass.textures,
                                 PASS_MATERIAL_FLAGS, 0);
    if (!material)
        return nullptr;
    // An image the loader could not read gives an invalid material (its Error line said
    // so); drawing it would show nothing.
    if (!IGrMaterialIsValid(IGrModelMaterialFromHandle(material))) {
        HandleClose(material);
        return nullptr;
    }
    ++s_materialsMade;
    // Only the first pass through a slot creates a model; later ones swap the material on it.
    if (!entry.model) {
        Handle geometry = geoset;
        entry.model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
        if (entry.model) {
            // Runs once for each new model. The three stacks are reset, not saved, so matrices a
            // caller left on top of them are not put back here.
            for (unsigned stack : {GR_TRANSFORM_PROJECTION, GR_TRANSFORM_VIEW, GR_TRANSFORM_WORLD})
                GrTransformIdentity(stack);
            GrModelSetTransform(entry.model, 0);
            GrModelSetFrustum(entry.model);
        }
    } else {
        GrModelSetMaterial(entry.model, material);
    }
    // The local handle is closed on both paths, also when the model could not be created.
    HandleClose(material);
    if (!entry.model)
        return nullptr;
    // Recorded only after success, so a failed attempt can never match a later pass. Only the
    // address of the data is kept, and it is compared, not read.
    entry.key = pass.image->data;
    entry.keyBytes = pass.image->bytes;
    entry.keyHash = hash;
    entry.grid = grid;
    for (u32 i = 0; i < 3; ++i)
        entry.texture[i] = i < pass.textureCount ? pass.textures[i] : nullptr;
    return entry.model;
}

const SGrMaterialImage* Image(EPostMaterial material) {
    return s_images ? &s_images[material] : POST_IMAGE_TABLE[material].image;
}

// The pass over count source ids, with its constants.
bool Draw(const char* function, u32 entry, EPostMaterial material, std::initializer_list<u32> sources, u32 dst,
          std::initializer_list<PostProcConstant> constants) {
    // The constants pointer refers to the caller's initializer list, which lives until the full
    // call expression ends, so it stays valid through IPostProcDraw. The sources are resolved
    // first, and if one is refused nothing is drawn.
    PostProcPass pass = {function, entry, Image(material), false, u32(sources.size()), {}, dst, u32(constants.size()),
                         constants.begin()};
    return IPostProcSources(function, pass.textureCount, sources.begin(), pass.textures) && IPostProcDraw(pass);
}

Coord4f Splat(float v) { return {v, v, v, v}; }

// Maps 0 to 0.008, 0.5 to 0.498 and 1 to 0.988, so an input from 0 to 1 stays strictly between
// them. Other inputs are not clamped.
float Fade(float f) { return f * 0.98f + 0.008f; }

// The texel size of a source, which the shaders of every pass but the blurs read. Every
// such pass sets it, also the add, mod, blend and combine passes: a value left by an
// earlier pass belongs to another surface, whose size may differ, and would move the
// half-texel offset.
PostProcConstant Texel(u32 src) { return {POST_ROLE_TEXEL_SIZE, IPostProcTexelSize(src)}; }

bool ScalePass(const char* function, EPostMaterial material, u32 src, u32 dst, const Coord4f& value) {
    return Draw(function, ENTRY_SCALE, material, {src}, dst, {Texel(src), {POST_ROLE_SCALE, value}});
}

// A spread or gain that is not a number would fill the destination with NaN texels.
bool BlurPass(const char* function, u32 entry, EPostMaterial material, u32 src, u32 dst, float a, float b) {
    // The checks stop at the first failure, so one bad call reports one reason. The source id must
    // pass before its texel size is looked up below.
    if (!GrCheck(std::isfinite(a), function, "the spread is not a finite number") ||
        !GrCheck(std::isfinite(b), function, "the gain is not a finite number") || !IPostProcCheckId(src, function))
        return false;
    const Coord4f t = IPostProcTexelSize(src);
    // One constant carries everything: texel size in x and y, spread in z, and the gain as a
    // factor in w. A gain of 0 gives 1, and 0.25 gives 1.25.
    return Draw(function, entry, material, {src}, dst, {{POST_ROLE_BLUR, {t.x, t.y, a, 1 + b}}});
}

bool CombinePass(const char* function, u32 entry, EPostMaterial material, u32 src, u32 src2, u32 dst,
                 std::initializer_list<PostProcConstant> constants) {
    return Draw(function, entry, material, {src, src2}, dst, constants);
}

// A pass that reads the texel size of its source.
bool TexelPass(const char* function, u32 entry, EPostMaterial material, std::initializer_list<u32> sources,
               u32 src, u32 dst, const PostProcConstant* extra) {
    // Comes before Texel, which looks the surface up by this id.
    if (!IPostProcCheckId(src, function))
        return false;
    const PostProcConstant texel = Texel(src);
    // Each branch writes its list inside the call, because a list's elements live only as long as
    // the expression that creates them.
    if (extra)
        return Draw(function, entry, material, sources, dst, {texel, *extra});
    return Draw(function, entry, material, sources, dst, {texel});
}

// The four passes that read only a texture of their own source.
bool NotTheBackBuffer(u32 src, const char* function) {
    return GrCheck(src != POST_SURFACE_BACK_BUFFER, function, "source != POST_SURFACE_BACK_BUFFER");
}

// A pass over a source and a texture the caller gives (ramp, function).
bool LookupPass(const char* function, EPostMaterial material, std::initializer_list<u32> sources, u32 src,
                HGrTexture lookup, const char* lookupName, u32 dst, float v) {
    if (!IPostProcCheckId(src, function) || !NotTheBackBuffer(src, function) ||
        !GrCheck(lookup != nullptr, function, lookupName))
        return false;
    // One texture more than there are surface sources, for the lookup. With the limit of three
    // textures, at most two surfaces can be passed.
    PostProcPass pass = {function, ENTRY_SCALE, Image(material), false, u32(sources.size()) + 1, {}, dst, 0, nullptr};
    if (!IPostProcSources(function, u32(sources.size()), sources.begin(), pass.textures))
        return false;
    // The lookup comes after the surfaces: texture 1 for PostProcApplyFunction, texture 2 for
    // PostProcDepthTint.
    pass.textures[sources.size()] = lookup;
    // A named array, because pass keeps only a pointer to it and needs it until IPostProcDraw
    // returns.
    const PostProcConstant constants[] = {Texel(src),
                                          {POST_ROLE_SCALE, Splat(v)}};
    pass.constantCount = 2;
    pass.constants = constants;
    return IPostProcDraw(pass);
}

bool CustomPass(const char* function, u32 entry, std::initializer_list<u32> sources, u32 dst, u32 bytes,
                const void* data, bool texel) {
    // Lives on the stack for this call only. The true below marks it as a caller's image, which
    // makes FetchModel compare its content hash.
    const SGrMaterialImage image = {static_cast<const u8*>(data), bytes};
    PostProcPass pass = {function, entry, &image, true, u32(sources.size()), {}, dst, 0, nullptr};
    if (!IPostProcSources(function, pass.textureCount, sources.begin(), pass.textures))
        return false;
    // Declared outside the if so that the pointer stored in pass remains valid during the draw.
    // The ids have already been accepted by IPostProcSources.
    const PostProcConstant constant = Texel(*sources.begin());
    if (texel) {
        pass.constantCount = 1;
        pass.constants = &constant;
    }
    return IPostProcDraw(pass);
}

}  // namespace

// ---- Shared ----------------------------------------------------------------------------

void IPostProcSetImages(const SGrMaterialImage* images) { s_images = images; }

// Counts valid materials made, not draws: a reused material adds nothing. IPostProcPassesDestroy
// does not reset it, so compare two readings.
u32 IPostProcMaterialsMade() { return s_materialsMade; }

// Runs a prepared pass from checks to flush. False means that a check, the model, a binding or the
// draw failed.
bool IPostProcDraw(const PostProcPass& pass) {
    // The image is checked here because FetchModel reads through it, and for a caller's image
    // hashes its bytes.
    if (!IPostProcCheckId(pass.destination, pass.function) ||
        !GrCheck(pass.image && pass.image->data, pass.function, "the pass material's image"))
        return false;
    // Fetched before any constant or target is changed, so a pass without a model leaves those as
    // they were.
    HGrModel model = FetchModel(pass);
    if (!model)
        return false;
    // These belong to the device, not to the material, so a value stays set for later passes until
    // one of them sets the same role.
    for (u32 i = 0; i < pass.constantCount; ++i)
        GrDeviceSetMaterialConstant(nullptr, PostProcRoleToken(pass.constants[i].role), pass.constants[i].value);
    // Null stands for the back buffer, which takes the longer path below.
    HGrTexture target = IPostProcSurface(pass.destination);
    // Each pass is flushed before returning, since the next one sets the same constants and may
    // bind another target. The target stays bound.
    if (target)
        return IPostProcBind(target, false) && GrDeviceRenderModels(nullptr, 1, &model, 0) && GrDeviceFlush(nullptr);
    // The back buffer is drawn without its depth buffer, which a pass does not use and
    // which would cost a load and a store of it; it is bound with depth again after.
    GrDeviceFlush(nullptr);
    if (!IGrDeviceSetBackBufferWithoutDepth(nullptr))
        return false;
    PostProcApplyScreenViewport();
    // The result is kept instead of returned at once, so the viewport and the depth binding are
    // restored even after a failed draw.
    const bool drawn = GrDeviceRenderModels(nullptr, 1, &model, 0) && GrDeviceFlush(nullptr);
    GrDeviceSetViewport(nullptr, {0, 0, 1, 1});
    // The call stands to the left of drawn on purpose: the other way round, a failed draw would
    // skip it and leave the back buffer bound without depth.
    return GrDeviceSetRenderTarget(nullptr, nullptr, true) && drawn;
}

void IPostProcPassesDestroy() {
    // Resetting the whole slot also clears its key, so the next pass through it makes a new model
    // and material. The image override and the material count are left alone.
    for (SPassModel& entry : s_passModels) {
        if (entry.model)
            HandleClose(entry.model);
        entry = SPassModel{};
    }
    for (HGrGeoset* geoset : {&s_quad, &s_grid}) {
        if (*geoset)
            HandleClose(*geoset);
        *geoset = nullptr;
    }
}

// ---- Passes ----------------------------------------------------------------------------

bool PostProcAdd(u32 src, u32 dst, const Coord4f& color) {
    return ScalePass("PostProcAdd", POST_MATERIAL_ADD, src, dst, color);
}

bool PostProcAddSmooth(u32 src, u32 dst, const Coord4f& color) {
    return ScalePass("PostProcAddSmooth", POST_MATERIAL_ADDSMOOTH, src, dst, color);
}

// Splat puts the factor in all four components, alpha included.
bool PostProcMod(u32 src, u32 dst, float v) { return ScalePass("PostProcMod", POST_MATERIAL_MOD, src, dst, Splat(v)); }

bool PostProcMod2x(u32 src, u32 dst, float v) {
    return ScalePass("PostProcMod2x", POST_MATERIAL_MOD2X, src, dst, Splat(v));
}

bool PostProcBlendScaled(u32 src, u32 dst, float a, float b) {
    // x and 1 - 2 * x give the start and size of a centred window. b = 1 gives 0 and 1, the whole
    // range; b = 1.5 gives 0.25 and 0.5, which runs from 0.25 to 0.75. At b = 2 the size reaches
    // 0.
    const float x = (b - 1) * 0.5f;
    return Draw("PostProcBlendScaled", ENTRY_BLEND_SCALED, POST_MATERIAL_BLENDSCALED, {src}, dst,
                {Texel(src), {POST_ROLE_BLEND, {x, 1 - 2 * x, 0, a}}});
}

bool PostProcBlurHorizontal(u32 src, u32 dst, float a, float b) {
    return BlurPass("PostProcBlurHorizontal", ENTRY_BLUR_HORIZONTAL, POST_MATERIAL_BLURHORIZONTAL, src, dst, a, b);
}

bool PostProcBlurVertical(u32 src, u32 dst, float a, float b) {
    return BlurPass("PostProcBlurVertical", ENTRY_BLUR, POST_MATERIAL_BLURVERTICAL, src, dst, a, b);
}

bool PostProcBlurRadial(u32 src, u32 dst, float a, float b) {
    return BlurPass("PostProcBlurRadial", ENTRY_BLUR, POST_MATERIAL_BLURRADIAL, src, dst, a, b);
}

bool PostProcBlurSwirl(u32 src, u32 dst, float a, float b) {
    return BlurPass("PostProcBlurSwirl", ENTRY_BLUR, POST_MATERIAL_BLURSWIRL, src, dst, a, b);
}

bool PostProcCombineAddMod2(u32 src, u32 src2, u32 dst, const Coord4f& color) {
    return CombinePass("PostProcCombineAddMod2", ENTRY_COMBINE, POST_MATERIAL_COMBINEADDMOD2, src, src2, dst,
                       {Texel(src), {POST_ROLE_COMBINE_COLOR, color}});
}

bool PostProcCombineAddMod2Alt(u32 src, u32 src2, u32 dst, const Coord4f& color) {
    return CombinePass("PostProcCombineAddMod2Alt", ENTRY_COMBINE, POST_MATERIAL_COMBINEADDMOD2ALT, src, src2, dst,
                       {Texel(src), {POST_ROLE_COMBINE_COLOR, color}});
}

bool PostProcCombineAddMod2Saturation(u32 src, u32 src2, u32 dst, const Coord4f& color, float f) {
    return CombinePass("PostProcCombineAddMod2Saturation", ENTRY_COMBINE, POST_MATERIAL_COMBINESATURATION, src, src2,
                       dst, {Texel(src), {POST_ROLE_COMBINE_COLOR, color}, {POST_ROLE_SATURATION, Splat(Fade(f))}});
}

bool PostProcCombineAddMod2Tint(u32 src, u32 src2, u32 dst, const Coord4f& color, float w, float f,
                                const Coord4f& tint) {
    // w travels in the fourth component of both tint constants, and tint.w is ignored. A tint of
    // (1, 0.5, 0) has the inverse (0, 0.5, 1).
    return CombinePass("PostProcCombineAddMod2Tint", ENTRY_COMBINE, POST_MATERIAL_COMBINETINT, src, src2, dst,
                       {Texel(src), {POST_ROLE_COMBINE_COLOR, color},
                        {POST_ROLE_SATURATION, Splat(Fade(f))},
                        {POST_ROLE_TINT, {tint.x, tint.y, tint.z, w}},
                        {POST_ROLE_INVERSE_TINT, {1 - tint.x, 1 - tint.y, 1 - tint.z, w}}});
}

// Sets the constants of PostProcCombineAddMod2Tint plus the wave's own, and uses the slot that is
// drawn on the grid.
bool PostProcCombineAddMod2Wave(u32 src, u32 src2, u32 dst, const PostProcWave& wave) {
    const Coord4f& tint = wave.tint;
    return CombinePass("PostProcCombineAddMod2Wave", ENTRY_WAVE, POST_MATERIAL_COMBINEWAVE, src, src2, dst,
                       {Texel(src), {POST_ROLE_COMBINE_COLOR, wave.color},
                        {POST_ROLE_SATURATION, Splat(Fade(wave.f))},
                        {POST_ROLE_TINT, {tint.x, tint.y, tint.z, wave.w}},
                        {POST_ROLE_INVERSE_TINT, {1 - tint.x, 1 - tint.y, 1 - tint.z, wave.w}},
                        {POST_ROLE_WAVE, {wave.p, wave.q, wave.offset.x, wave.offset.y}}});
}

bool PostProcCombineHdr(u32 src, u32 src2, u32 dst, const Coord4f& c1, const Coord4f& c2) {
    return CombinePass("PostProcCombineHdr", ENTRY_COMBINE_HDR, POST_MATERIAL_COMBINEHDR, src, src2, dst,
                       {Texel(src), {POST_ROLE_COMBINE_COLOR, c1}, {POST_ROLE_SECOND_COLOR, c2}});
}

bool PostProcCombineCustom(u32 src, u32 src2, u32 dst, u32 bytes, const void* data) {
    // The false means no texel size is set, so the caller's material finds whatever value an
    // earlier pass left in that constant.
    return CustomPass("PostProcCombineCustom", ENTRY_COMBINE_CUSTOM, {src, src2}, dst, bytes, data, false);
}

bool PostProcContrast(u32 src, u32 dst, float v) {
    const PostProcConstant scale = {POST_ROLE_SCALE, Splat(v)};
    return NotTheBackBuffer(src, "PostProcContrast") &&
           TexelPass("PostProcContrast", ENTRY_CONTRAST, POST_MATERIAL_CONTRAST, {src}, src, dst, &scale);
}

bool PostProcInvert(u32 src, u32 dst, float v) {
    const PostProcConstant scale = {POST_ROLE_SCALE, Splat(v)};
    return NotTheBackBuffer(src, "PostProcInvert") &&
           TexelPass("PostProcInvert", ENTRY_INVERT, POST_MATERIAL_INVERT, {src}, src, dst, &scale);
}

bool PostProcCopy(u32 src, u32 dst, bool bilerp) {
    const char* function = "PostProcCopy";
    // Both ids are checked first because the source decides the route and the destination's size
    // is looked up on one of them.
    if (!IPostProcCheckId(src, function) || !IPostProcCheckId(dst, function))
        return false;
    // Other surfaces are ordinary textures, so they go through a pass that can scale and, with
    // bilerp, filter.
    if (src != POST_SURFACE_BACK_BUFFER && src != POST_SURFACE_RENDER_BUFFER)
        return TexelPass(function, ENTRY_COPY, bilerp ? POST_MATERIAL_COPYBILINEAR : POST_MATERIAL_COPYPOINT, {src},
                         src, dst, nullptr);
    // The back buffer and the multisampled render buffer are no textures a pass could
    // read: the device copies them (resolving the samples), which neither scales nor
    // filters.
    // Without a render buffer (the render size is the screen's) a render into it went to
    // the back buffer, and a copy from it reads the back buffer, at the screen's size.
    HGrTexture source = src == POST_SURFACE_RENDER_BUFFER ? IPostProcSurface(src) : nullptr;
    // Measures the surface that is really read: a null source means the back buffer, even if the
    // caller named the render buffer.
    const Coord2u from = PostProcGetSurfaceDims(source ? src : POST_SURFACE_BACK_BUFFER);
    const Coord2u to = PostProcGetSurfaceDims(dst);
    // The device copy can neither filter nor scale, so a request for either is refused instead of
    // being ignored.
    if (!GrCheck(!bilerp, function, "!bilerp") ||
        !GrCheck(from.x == to.x && from.y == to.y, function,
                 "s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)"))
        return false;
    HGrTexture target = IPostProcSurface(dst);
    if (!target || target == source)
        return true;
    // Draws still queued for the source must be finished before it is copied.
    GrDeviceFlush(nullptr);
    return GrDeviceCopyTexture(nullptr, source, target);
}

bool PostProcDebug(u32 src, u32 dst, const Coord4f& rect) {
    // The caller gives two corners and the constant holds corner and size: (0.5, 0.25, 0.75, 1)
    // becomes (0.5, 0.25, 0.25, 0.75).
    const PostProcConstant rectangle = {POST_ROLE_RECTANGLE, {rect.x, rect.y, rect.z - rect.x, rect.w - rect.y}};
    return TexelPass("PostProcDebug", ENTRY_DEBUG, POST_MATERIAL_DEBUG, {src}, src, dst, &rectangle);
}

bool PostProcDepthOfField(u32 src, u32 blurred, u32 depth, u32 dst, const Coord4f& abcd) {
    // The last component is d / (d - c), so c and d must differ. With c = 1 and d = 5 it is 1.25.
    const PostProcConstant focus = {POST_ROLE_DEPTH_OF_FIELD, {abcd.x, abcd.y, abcd.z, abcd.w / (abcd.w - abcd.z)}};
    const EPostMaterial material = IPostProcCapability() ? POST_MATERIAL_DEPTHOFFIELDPACKED : POST_MATERIAL_DEPTHOFFIELD;
    // Depth is bound first, but the texel size comes from src, which is why TexelPass takes src
    // separately from the list.
    return TexelPass("PostProcDepthOfField", ENTRY_DEPTH_OF_FIELD, material, {depth, src, blurred}, src, dst, &focus);
}

bool PostProcDepthTint(u32 src, u32 depth, u32 dst, HGrTexture ramp, float v) {
    return LookupPass("PostProcDepthTint", POST_MATERIAL_DEPTHTINT, {depth, src}, src, ramp, "ramp", dst, v);
}

bool PostProcDepthUnproject(u32 src, u32 dst, const Matrix4x4f& matrix, float p) {
    const char* function = "PostProcDepthUnproject";
    if (!IPostProcCheckId(src, function))
        return false;
    // Row i of the transpose is column i of the caller's row-vector matrix.
    auto column = [&](u32 i) { return Coord4f{matrix[i], matrix[4 + i], matrix[8 + i], matrix[12 + i]}; };
    // Shares its constant with 1 / p, so Texel is not used here. p must not be 0; p = 1000 gives
    // 0.001.
    const Coord4f t = IPostProcTexelSize(src);
    const EPostMaterial material =
        IPostProcCapability() ? POST_MATERIAL_DEPTHUNPROJECTPACKED : POST_MATERIAL_DEPTHUNPROJECT;
    // Each constant gets one column: column(3) takes the elements 3, 7, 11 and 15.
    return Draw(function, ENTRY_DEPTH_UNPROJECT, material, {src}, dst,
                {{POST_ROLE_MATRIX_ROW_0, column(0)},
                 {POST_ROLE_MATRIX_ROW_1, column(1)},
                 {POST_ROLE_MATRIX_ROW_2, column(2)},
                 {POST_ROLE_MATRIX_ROW_3, column(3)},
                 {POST_ROLE_TEXEL_SIZE, {t.x, t.y, 1 / p, 0}}});
}

bool PostProcDownSample(u32 src, u32 dst, const Coord4f& threshold) {
    const PostProcConstant c = {POST_ROLE_THRESHOLD, threshold};
    return TexelPass("PostProcDownSample", ENTRY_DOWN_SAMPLE, POST_MATERIAL_DOWNSAMPLE, {src}, src, dst, &c);
}

bool PostProcDownSampleHdr(u32 src, u32 dst, const Coord4f& threshold) {
    const PostProcConstant c = {POST_ROLE_THRESHOLD, threshold};
    return TexelPass("PostProcDownSampleHdr", ENTRY_DOWN_SAMPLE_ALT, POST_MATERIAL_DOWNSAMPLEHDR, {src}, src, dst, &c);
}

// Takes turns with PostProcDownSampleHdr in one slot, so switching between them makes a new
// material, while PostProcDownSample keeps its own.
bool PostProcDownSampleIntensity(u32 src, u32 dst, const Coord4f& threshold) {
    const PostProcConstant c = {POST_ROLE_THRESHOLD, threshold};
    return TexelPass("PostProcDownSampleIntensity", ENTRY_DOWN_SAMPLE_ALT, POST_MATERIAL_DOWNSAMPLEINTENSITY, {src},
                     src, dst, &c);
}

bool PostProcPosterize(u32 src, u32 dst, float v) {
    // Carries the level count and its reciprocal: 4 gives 4 and 0.25. For 0 the reciprocal is set
    // to 0, which avoids an infinite constant.
    const PostProcConstant levels = {POST_ROLE_LEVELS, {v, v != 0 ? 1 / v : 0, 0, 0}};
    return TexelPass("PostProcPosterize", ENTRY_POSTERIZE, POST_MATERIAL_POSTERIZE, {src}, src, dst, &levels);
}

bool PostProcApplyFunction(u32 src, u32 dst, HGrTexture function, float v) {
    return LookupPass("PostProcApplyFunction", POST_MATERIAL_APPLYFUNCTION, {src}, src, function, "function", dst, v);
}

// Both sources are bound, but the texel size is that of src alone.
bool PostProcVsmProject(u32 src, u32 src2, u32 dst) {
    return TexelPass("PostProcVsmProject", ENTRY_VSM_PROJECT, POST_MATERIAL_VSMPROJECT, {src, src2}, src, dst,
                     nullptr);
}

bool PostProcCustom(u32 src, u32 dst, u32 bytes, const void* data) {
    // The true sets the texel size of src for the caller's material, unlike PostProcCombineCustom.
    return CustomPass("PostProcCustom", ENTRY_CUSTOM, {src}, dst, bytes, data, true);
}
