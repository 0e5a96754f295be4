/*
 * Merges many small meshes into one new model with a single geoset and submodel, so that they draw
 * with one material. Input comes either as geosets with a world transform each or as existing
 * models, whose visible geoset submodels are picked out with their combined transforms. Both
 * routes first collect a list of pieces, then one shared step totals them, allocates the geoset,
 * appends each piece in order and generates texture coordinates if the modes ask for it. The
 * handle forms check and resolve the script's arguments, build matrices from rows, call the object
 * forms and wrap the result. The source geosets and models keep their own geometry; only the
 * combined transforms of a stale model are refreshed.
 */
#include "Engine/Gr/GrModelCombine.h"

#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrMatrix.h"

namespace {

// Modes of exactly this value ask for a colour in the combined format.
constexpr u32 GR_COMBINE_MODES_DIFFUSE = 4;
// A modes word holds one 4-bit field per texture coordinate set, set 0 in the lowest bits. Only
// the low two bits of a field choose a generation mode, so the value 4 generates no coordinates,
// yet it still counts as using set 0 in GrModelCombineTexCount.
constexpr u32 GR_COMBINE_MODE_BITS = 4;
constexpr u32 GR_COMBINE_MODE_MASK = 3;

// One geoset to append: its placing transforms (one per group) and its texture transform.
struct Piece {
    // A piece borrows everything it points to. The caller's arrays and the models' combiners must
    // stay unchanged until CreateFromPieces has returned.
    const CIGrGeoset* geoset;
    const GrMatrix* transforms;
    u32 transformCount;
    const GrMatrix* texture;
};

// Applies the generation modes to the vertices of one piece just appended at first.
void GenerateTexCoords(const CIGrGeoset* geoset, void* first, u32 fvf, u32 stride, const GrMatrix& world,
                       u32 modes) {
    // The loop ends once no higher field is set. With modes 0x20, set 0 has field 0 and is left
    // alone, set 1 has field 2, and then modes is 0.
    for (u32 set = 0; modes; ++set, modes >>= GR_COMBINE_MODE_BITS) {
        switch (modes & GR_COMBINE_MODE_MASK) {
        case GR_COMBINE_TEXCOORD_TRANSLATION:
            // Column 3 of the matrix is its translation, so the whole piece gets one coordinate
            // pair: a piece placed at x = 5, y = 7 gets (5, 7).
            IGrGeosetFillTexCoord(geoset, first, fvf, stride, {world.At(0, 3), world.At(1, 3)}, set);
            break;
        case GR_COMBINE_TEXCOORD_ZERO:
            IGrGeosetClearTexCoord(geoset, first, fvf, stride, set);
            break;
        default:
            break;
        }
    }
}

// The one-submodel model of the pieces appended in order; null, with an Error line,
// when their totals do not fit one geoset.
CIGrModel* CreateFromPieces(const TFArray<Piece>& pieces, CIGrMaterial* material, u32 modes, u32 options,
                            const char* function) {
    // Summed in 64 bits so that the totals cannot wrap and slip under the limits below.
    u64 vertexCount = 0, indexCount = 0;
    for (u32 i = 0; i < pieces.Count(); ++i) {
        vertexCount += IGrGeosetGetVertexCount(pieces[i].geoset);
        indexCount += IGrGeosetGetIndexCount(pieces[i].geoset);
    }
    // Indices are u16 and reach vertex 65535 at most, hence the limit on the combined vertices.
    if (!GrCheck(vertexCount <= GR_COMBINE_MAX_VERTICES, function,
                 "the combined mesh would have more than 65536 vertices") ||
        !GrCheck(indexCount * sizeof(u16) < MAX_ALLOC, function, "indexCount"))
        return nullptr;
    void* vertices;
    u32 fvf;
    u16* indices;
    CIGrGeoset* geoset =
        IGrGeosetCreateForCombine(u32(vertexCount), GrModelCombineTexCount(IGrMaterialGetShaderFlags2(material), modes),
                                  u32(indexCount), &vertices, &fvf, &indices, options);
    if (!geoset)
        return nullptr;
    const u32 stride = GrFvfGetStride(fvf);
    u32 vertexOffset = 0, indexOffset = 0;
    for (u32 i = 0; i < pieces.Count(); ++i) {
        const Piece& p = pieces[i];
        // Taken before OutputCombined, which advances vertexOffset past this piece;
        // GenerateTexCoords needs the piece's first vertex.
        void* first = static_cast<u8*>(vertices) + size_t(vertexOffset) * stride;
        p.geoset->OutputCombined(vertices, fvf, indices, &vertexOffset, &indexOffset, p.transforms,
                                 p.transformCount, *p.texture);
        // Runs after the piece is written, so generated coordinates replace those that
        // OutputCombined stored. A piece of several groups uses its first group's transform.
        GenerateTexCoords(p.geoset, first, fvf, stride, p.transforms[0], modes);
    }
    // The buffers were sized from the totals, so the offsets must end exactly there.
    ASSERT(vertexOffset == vertexCount);
    ASSERT(indexOffset == indexCount);
    CIGrGeometry* geometry = geoset;
    CIGrModel* model = IGrModelCreate(1, &geometry, &material, nullptr, nullptr);
    // Released on failure as well: if no model was made, this drops the reference held here.
    geoset->Release();  // the submodel holds it now
    return model;
}

u32 SubmodelTotal(u32 count, CIGrModel* const* models) {
    u64 total = 0;
    for (u32 i = 0; i < count; ++i)
        total += models[i]->m_submodel.Count();
    // Clamped rather than truncated: a total of 0x100000002 would otherwise become 2 and match a
    // submodelCount of 2.
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(total);
}

// The texture transforms are indexed by submodel across all models, so the caller's count must
// equal the real total or the arrays would be read out of step or past their end.
bool CheckSubmodelCount(u32 count, CIGrModel* const* models, u32 submodelCount, const char* function) {
    return GrCheck(SubmodelTotal(count, models) == submodelCount, function, "checkSubmodelCount == submodelCount");
}

// The texture transforms of count pieces from their x and y rows.
void TextureTransforms(u32 count, const Coord3f* x, const Coord3f* y, TFArray<GrMatrix>* out) {
    out->SetCount(count);
    for (u32 i = 0; i < count; ++i)
        (*out)[i].FromTexture2d(x[i], y[i]);
}

}  // namespace

u32 GrModelCombineTexCount(u32 materialTexCount, u32 modes) {
    u32 count = materialTexCount;
    if (modes) {
        // The highest set bit gives the last field in use: modes 0x20 has bit 5 highest, and 5 / 4
        // + 1 = 2 sets. The test for zero is needed because __builtin_clz(0) is undefined.
        const u32 highest = 31u - u32(__builtin_clz(modes));
        const u32 fromModes = highest / GR_COMBINE_MODE_BITS + 1;
        count = fromModes > count ? fromModes : count;
    }
    // The material's word comes from its file: keep it within the format's sets.
    return count < GR_FVF_TEXCOORDS ? count : GR_FVF_TEXCOORDS;
}

// ---- Geosets -------------------------------------------------------------------------------

CIGrModel* IGrModelCreateCombined(u32 count, CIGrGeoset* const* geosets, CIGrMaterial* material,
                                  const GrMatrix* worldTransforms, const GrMatrix* textureTransforms, u32 modes) {
    const char* function = "GrModelCreateCombined";
    if (!ASSERT(material) || !ASSERT(!count || (geosets && worldTransforms && textureTransforms)))
        return nullptr;
    TFArray<Piece> pieces(count);
    for (u32 i = 0; i < count; ++i) {
        // Each geoset comes with a single world transform, which can place only one group.
        if (!GrCheck(IGrGeosetGetGroupCount(geosets[i]) <= 1, function, "IGrGeosetGetGroupCount(**geosetCurr) <= 1"))
            return nullptr;
        pieces[i] = {geosets[i], &worldTransforms[i], 1, &textureTransforms[i]};
    }
    // The whole word must match: 0x14 has the same lowest field but does not ask for a colour.
    const u32 options = modes == GR_COMBINE_MODES_DIFFUSE ? u32(GR_GEOSET_COMBINE_DIFFUSE) : 0u;
    return CreateFromPieces(pieces, material, modes, options, function);
}

HGrModel GrModelCreateCombined(u32 count, const HGrGeoset* geosets, HGrMaterial material,
                               const Coord4f* xWorldTransform, const Coord4f* yWorldTransform,
                               const Coord4f* zWorldTransform, const Coord3f* xTextureTransform,
                               const Coord3f* yTextureTransform, u32 modes) {
    const char* function = "GrModelCreateCombined";
    if (!GrCheck(geosets, function, "geoset") || !GrCheck(xWorldTransform, function, "xWorldTransform") ||
        !GrCheck(yWorldTransform, function, "yWorldTransform") ||
        !GrCheck(zWorldTransform, function, "zWorldTransform") ||
        !GrCheck(xTextureTransform, function, "xTextureTransform") ||
        !GrCheck(yTextureTransform, function, "yTextureTransform"))
        return nullptr;
    CIGrMaterial* materialPtr = IGrModelMaterialFromHandle(material);
    TFArray<CIGrGeoset*> geosetPtr(count);
    for (u32 i = 0; i < count; ++i) {
        geosetPtr[i] = static_cast<CIGrGeoset*>(IGrIdObjectFromScriptHandle(DDI_ID_GEOSET, geosets[i]));
        if (!GrCheck(geosetPtr[i], function, "result"))
            return nullptr;
    }
    // The material lookup logs nothing itself, so this check supplies the Error line. A bad geoset
    // is reported first.
    if (!GrCheck(materialPtr, function, "result"))
        return nullptr;
    TFArray<GrMatrix> world(count), texture;
    for (u32 i = 0; i < count; ++i)
        world[i].FromRows(xWorldTransform[i], yWorldTransform[i], zWorldTransform[i]);
    TextureTransforms(count, xTextureTransform, yTextureTransform, &texture);
    // A null model passes through the wrap as a null handle.
    return IGrModelWrap(IGrModelCreateCombined(count, geosetPtr.Ptr(), materialPtr, world.Ptr(), texture.Ptr(), modes));
}

// ---- Models --------------------------------------------------------------------------------

CIGrModel* IGrModelCombine(u32 count, CIGrModel* const* models, CIGrMaterial* material, u32 submodelCount,
                           const GrMatrix* textureTransforms, u32 modes) {
    const char* function = "GrModelCombine";
    if (!ASSERT(material) || !ASSERT(!count || (models && textureTransforms)))
        return nullptr;
    // The loop below reads the combined transforms and keeps pointers to them, so every stale
    // model is updated before any piece is collected.
    for (u32 i = 0; i < count; ++i)
        if (models[i]->m_combiner.m_combinedDirty)
            models[i]->Update();
    if (!CheckSubmodelCount(count, models, submodelCount, function))
        return nullptr;

    // The first submodel that takes part sets what every later one must match.
    const GrSubmodel* reference = nullptr;
    // Remembers a mismatch so that it is logged once after the loop, however many submodels
    // differ.
    bool differ = false;
    TFArray<Piece> pieces;
    u32 j = 0;
    for (u32 i = 0; i < count; ++i) {
        const CIGrModel* model = models[i];
        // j advances for skipped submodels too, which keeps it in step with textureTransforms.
        // With models of 2 and 3 submodels, the second model's submodel 1 uses entry 3 even if all
        // earlier ones are hidden.
        for (u32 k = 0; k < model->m_submodel.Count(); ++k, ++j) {
            const GrSubmodel& s = model->m_submodel[k];
            if (!s.geoset || !(s.flags & GrSubmodel::FLAG_VISIBLE))
                continue;
            if (!reference) {
                // Set before the test for empty geosets, so an empty but visible submodel can
                // still be the reference.
                reference = &s;
            } else if (s.shaderId != reference->shaderId || s.materialFlags != reference->materialFlags ||
                       s.sortOrder != reference->sortOrder) {
                differ = true;
                // A submodel that differs is left out and the rest are still combined; the caller
                // gets a model along with the Error line.
                continue;
            }
            if (!IGrGeosetGetVertexCount(s.geoset) || !IGrGeosetGetIndexCount(s.geoset))
                continue;
            // Every group's transform, so a geoset of several groups keeps its shape;
            // the first places a one-group geoset and gives the generated coordinates.
            u32 transformCount;
            const GrMatrix* transforms;
            if (!model->m_combiner.GetSubmodelTransforms(k, &transformCount, &transforms))
                continue;
            pieces.Add({s.geoset, transforms, transformCount, &textureTransforms[j]});
        }
    }
    if (differ)
        LogWrite(LOG_TYPE_ERROR, u"Models could not be combined because shader or material flags differ");
    // Options are 0 whatever the modes, so the colour request of IGrModelCreateCombined has no
    // effect here.
    return CreateFromPieces(pieces, material, modes, 0, function);
}

HGrModel GrModelCombine(u32 count, const HGrModel* models, HGrMaterial material, u32 submodelCount,
                        const Coord3f* xTextureTransform, const Coord3f* yTextureTransform, u32 modes) {
    const char* function = "GrModelCombine";
    if (!GrCheck(models, function, "model") || !GrCheck(xTextureTransform, function, "xTextureTransform") ||
        !GrCheck(yTextureTransform, function, "yTextureTransform"))
        return nullptr;
    TFArray<CIGrModel*> modelPtr(count);
    for (u32 i = 0; i < count; ++i) {
        modelPtr[i] = IGrModelFromHandle(models[i]);
        if (!GrCheck(modelPtr[i], function, "ptr"))
            return nullptr;
    }
    CIGrMaterial* materialPtr = IGrModelMaterialFromHandle(material);
    // The count is checked before TextureTransforms reads submodelCount entries from the script's
    // arrays. IGrModelCombine repeats the check for callers that use it directly.
    if (!GrCheck(materialPtr, function, "result") ||
        !CheckSubmodelCount(count, modelPtr.Ptr(), submodelCount, function))
        return nullptr;
    TFArray<GrMatrix> texture;
    TextureTransforms(submodelCount, xTextureTransform, yTextureTransform, &texture);
    return IGrModelWrap(IGrModelCombine(count, modelPtr.Ptr(), materialPtr, submodelCount, texture.Ptr(), modes));
}
