// Models: what scripts and engine code draw. A model is an ordered array of submodels,
// each a geometry (geoset or dynaset) with a material, plus the model-wide state that
// drawing needs: the world transform slots and combined transforms (GrCombiner), a
// frustum, two light zones, a category, a scene link and a file id.
//
// Ownership: a handle holds one reference; every non-null pointer of a model and of its
// submodels holds one counted reference. Copies share geometry and materials.
//
// Scripts reach the handle forms, so they refuse bad input: an Error line
// "<function>: <check>", false or null, the model unchanged. An unresolved model handle
// gives false or null with an Error line. Graphics thread only; nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrCombiner.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModelBase.h"
#include "Engine/Gr/GrScene.h"
#include "Engine/Gr/GrSubmodel.h"

class CIGrFrustum;
class CIGrGeometry;
struct GrRenderQueue;

HANDLE_DECLARE(HGrMaterial);
constexpr u32 GR_MATERIAL_KEY = HandleKey("grmt");

// Categories: a category mask has one bit per category.
constexpr u32 GR_MODEL_CATEGORIES = 10;
// Texture inputs with a texture transform.
constexpr u32 GR_MODEL_TEXTURE_INPUTS = 8;

// Shader effects of a submodel.
enum : i32 {
    SHADER_EFFECT_NONE = 0,
    SHADER_EFFECT_ADD_COLOR = 1,
    SHADER_EFFECT_BLEND_COLOR = 2,
    SHADER_EFFECT_MOD2X_COLOR = 3,
    SHADER_EFFECT_TRANSPARENT = 4,
    SHADER_EFFECT_DEPTH_OUTPUT = 5,
    SHADER_EFFECT_DEPTH_PREPASS = 6,
    SHADER_EFFECT_DEPTH_SHADOW = 7,
    GR_SHADER_EFFECTS = 8,
};

// Sweep flags: skip submodels whose shader flags carry GR_MODEL_SWEEP_SKIP_SHADER_FLAG.
constexpr u32 GR_MODEL_SWEEP_SKIP_FLAGGED = 1;
constexpr u32 GR_MODEL_SWEEP_SKIP_SHADER_FLAG = 0x1000000;

// The two constant tokens of texture input `input`'s transform: the first row is stored
// under the first, the second row under the first plus one.
u32 GrModelTextureTransformToken(u32 input);

class CIGrModel : public CIGrModelBase {
public:
    // count >= 1 submodels from geometries (geosets or dynasets) and materials; visible
    // and colors may be null (all visible, all 0xFFFFFFFF). Check IsBuilt afterwards.
    CIGrModel(u32 count, CIGrGeometry* const* geometries, CIGrMaterial* const* materials, const u32* visible,
              const u32* colors);
    // A copy sharing geometry, materials, frustum and light zone, in the same scene,
    // with file id and category 0 and a copy of the own light zone.
    CIGrModel(const CIGrModel& source);
    ~CIGrModel() override;

    // False when the combiner refused the geometry (Error line logged).
    bool IsBuilt() const { return m_combiner.GetWorldTransformCount() != 0; }

    void SetCategory(u32 category) { m_category = category; }
    void SetSubmodelAlpha(u32 submodel, u8 alpha);
    void SetSubmodelMaterial(u32 submodel, CIGrMaterial* material);
    // False, the model unchanged, when the combiner refuses the new geometry.
    bool SetSubmodelGeometry(u32 submodel, CIGrGeometry* geometry);
    bool SetGeometries(u32 count, CIGrGeometry* const* geometries);
    void Tessellate(float detail, float curvature);
    void SetSubmodelConstant(u32 submodel, u32 token, const float value[4]);
    void SetSubmodelTextureTransform(u32 submodel, u32 input, const Coord4f rows[2]);
    void SetScene(CIGrScene* scene);
    void SetFrustum(CIGrFrustum* frustum);
    void SetLightZone(CIGrLightZone* zone);
    // Runs the combiner when it needs to.
    void UpdateIfNeeded();
    void Update() { m_combiner.Update(m_submodel.Count(), m_submodel.Ptr(), m_fileId); }
    // Emits submodel index as a render item into queue unless a test drops it
    // (GrRender.h). frustum: the model's m_frustum, or the one a caller gives.
    void RenderSubmodel(u32 deviceId, u32 index, CIGrFrustum* frustum, u32 clipPlaneCount,
                        const Coord4f* clipPlanes, u32 categoryMask, u32 renderFlags, GrRenderQueue* queue);

    int SweepCone(const Coord3f& origin, const Coord3f& direction, float slope, float* distance, u32* submodel,
                  u32 flags);
    int SweepCylinder(const Coord3f& origin, const Coord3f& direction, float radius, float* distance,
                      u32* submodel, u32 flags);

    GrCombiner m_combiner;
    u32 m_fileId = 0;
    CIGrFrustum* m_frustum = nullptr;
    CIGrLightZone* m_lightZone = nullptr;
    CIGrLightZone* m_ownLightZone = nullptr;
    u32 m_category = 0;
    CIGrScene* m_scene = nullptr;
    TFArray<GrSubmodel> m_submodel;

private:
    // Stores geometry into a submodel as at construction (references taken).
    void StoreGeometry(GrSubmodel* submodel, CIGrGeometry* geometry);
    void ReleaseGeometry(GrSubmodel* submodel);
    bool ReplaceGeometries(u32 first, u32 count, CIGrGeometry* const* geometries);
    void StoreMaterial(GrSubmodel* submodel, CIGrMaterial* material);
    // Rebuilds the combiner keeping every world transform that still has a slot, and
    // drops what the back ends built for the model.
    bool Rebuild();
    int Sweep(bool cone, const Coord3f& origin, const Coord3f& direction, float spread, float* distance,
              u32* submodel, u32 flags);
};

// ---- Creation (null, with an Error line, on bad input) ------------------------------
// geometries: handles of key "grgm"; materials: handles of key "grmt".
HGrModel GrModelCreate(u32 count, const Handle* geometries, const HGrMaterial* materials, const u32* visible,
                       const u32* colors);
// The object form: one reference, no handle.
CIGrModel* IGrModelCreate(u32 count, CIGrGeometry* const* geometries, CIGrMaterial* const* materials,
                          const u32* visible, const u32* colors);
HGrModel GrModelDuplicate(HGrModel model);
// The handle of a model object, taking over the caller's reference; null stays null.
HGrModel IGrModelWrap(CIGrModel* model);
// The material behind a handle of key "grmt"; null, without a log line, when it names none.
CIGrMaterial* IGrModelMaterialFromHandle(HGrMaterial material);
// The model behind a handle; null, with an Error line, when it names none.
CIGrModel* IGrModelFromHandle(HGrModel model);

// ---- Settings (false, with an Error line and the model unchanged, on bad input) -----
bool GrModelSetVisible(HGrModel model, bool visible);
bool GrModelSetSubmodelVisible(HGrModel model, u32 submodel, bool visible);
// flags must leave GrSubmodel::INTERNAL_FLAG_MASK clear.
bool GrModelSetPassFlags(HGrModel model, u32 flags);
bool GrModelSetSubmodelPassFlags(HGrModel model, u32 submodel, u32 flags);
bool GrModelSetSortLayer(HGrModel model, u32 submodel, i32 layer);
bool GrModelSetEffect(HGrModel model, i32 effect);
bool GrModelSetSubmodelEffect(HGrModel model, u32 submodel, i32 effect);
bool GrModelSetColor(HGrModel model, const u32& color);
bool GrModelSetSubmodelColor(HGrModel model, u32 submodel, const u32& color);
bool GrModelSetAlpha(HGrModel model, u8 alpha);
bool GrModelSetMaterial(HGrModel model, HGrMaterial material);
bool GrModelSetSubmodelMaterial(HGrModel model, u32 submodel, HGrMaterial material);
bool GrModelSetMaterialConstant(HGrModel model, u32 token, const float value[4]);
bool GrModelSetSubmodelConstant(HGrModel model, u32 submodel, u32 token, const float value[4]);
bool GrModelSetTextureTransform(HGrModel model, u32 input, const Coord4f rows[2]);
bool GrModelSetSubmodelTextureTransform(HGrModel model, u32 submodel, u32 input, const Coord4f rows[2]);
bool GrModelSetGeometry(HGrModel model, u32 submodel, Handle geometry);
bool GrModelSetGeometries(HGrModel model, u32 count, const Handle* geometries);
bool GrModelTessellate(HGrModel model, float detail, float curvature);
// A null scene unlinks the model.
bool GrModelSetScene(HGrModel model, HGrScene scene);
bool GrModelSetFrustum(HGrModel model);
bool GrModelsSetFrustum(u32 count, const HGrModel* models);
// A null zone clears the models' zone.
bool GrModelsSetLightZone(u32 count, const HGrModel* models, HGrLightZone zone);
bool GrModelsSetDefaultLightZone(u32 count, const HGrModel* models);
bool GrModelSetCategory(HGrModel model, u32 category);
bool GrModelSetFileId(HGrModel model, u32 fileId);

// ---- World transforms ----------------------------------------------------------------
// The world stack's current matrix into slot index, then an update. A sheared matrix,
// an infinite row or a translation of 1e7 or more is refused.
bool GrModelSetTransform(HGrModel model, u32 index);
// count 4x4 row-vector matrices (translation in row 3) into slots 0 .. count - 1
// (clamped), then an update.
bool GrModelSetTransforms(HGrModel model, u32 count, const Matrix4x4f* matrices);
// The identity into slot 0, then an update. The world stack is not used: a script's
// current matrix and pushes stay as they were, also on a stack it filled with pushes.
bool GrModelSetTransformIdentity(HGrModel model);
// Slot index's matrix (as set) becomes the world stack's current matrix.
bool GrModelGetTransform(HGrModel model, u32 index);
bool GrModelUpdate(HGrModel model);

// ---- Queries --------------------------------------------------------------------------
// Sweeps against every visible geoset submodel; direction must be of unit length.
// Lowers *distance on a hit and stores the hit submodel's index in *submodel (optional).
// Non-zero when anything was hit.
int GrModelSweepCone(HGrModel model, const Coord3f& origin, const Coord3f& direction, float slope, float* distance,
                     u32* submodel, u32 flags);
int GrModelSweepCylinder(HGrModel model, const Coord3f& origin, const Coord3f& direction, float radius,
                         float* distance, u32* submodel, u32 flags);
// The world-space vertices of a geoset submodel in vertexFvf (which must be ungrouped
// and unweighted); bytes grows to hold them.
bool GrModelGetSubmodelVertices(HGrModel model, u32 submodel, u32 vertexFvf, TFArray<u8>* bytes);

// ---- Object forms (engine callers; indices are asserted) ------------------------------
void IGrModelSetVisible(CIGrModel* model, bool visible);
bool IGrModelResetTransform(CIGrModel* model, u32 index);
void IGrModelGetBounds(CIGrModel* model, u32* count, const Coord4f** spheres);
bool IGrModelGetSubmodelTransforms(CIGrModel* model, u32 submodel, u32* count, const GrMatrix** transforms);
// The model's own light zone, made empty on the first request (the model holds it).
CIGrLightZone* IGrModelGetLightZone(CIGrModel* model);
void IGrModelSetFrustum(u32 count, CIGrModel* const* models, CIGrFrustum* frustum);
void IGrModelSetFrustumCurrent(u32 count, CIGrModel* const* models);
// The dynaset, else the geoset, else the source geoset.
CIGrGeometry* IGrModelGetGeometry(const CIGrModel* model, u32 submodel);
u32 IGrModelGetSubmodelMaterialFlags(const CIGrModel* model, u32 submodel);
u32 IGrModelGetSubmodelCount(const CIGrModel* model);
const GrMatrix* IGrModelGetWorldTransform(const CIGrModel* model, u32 index);

// Binary search of constants sorted by token for the first record whose token is not
// below token: its position goes to *insertIndex; the record when its token is equal.
GrConstant* IGrConstantFind(TFArray<GrConstant>* constants, u32 token, u32* insertIndex);

// ---- Back-end callbacks ---------------------------------------------------------------
u32 DdiModelGetFileId(i32 modelId);

// Start-up step: the model callbacks of the back end and the light code. Repeatable.
void GrModelStartup();

// ---- Bounds of model lists (each model's world spheres; radius-0 spheres skipped) ------
// False, with an Error line, when a handle names no model or no sphere is left.
// The box around every sphere: its centre and half extents.
bool GrBoundsOfModelsGetBox(u32 count, const HGrModel* models, Coord3f* center, Coord3f* extent);
// The half extents of the box around center that holds every sphere.
bool GrBoundsOfModelsGetExtent(u32 count, const HGrModel* models, const Coord3f& center, Coord3f* extent);
// The radius in the x-y plane around center, and the z range, that hold every sphere.
bool GrBoundsOfModelsGetCylinder(u32 count, const HGrModel* models, const Coord3f& center, float* radius,
                                 float* zMin, float* zMax);
// The radius of the sphere around center that holds every sphere.
bool GrBoundsOfModelsGetRadius(u32 count, const HGrModel* models, const Coord3f& center, float* radius);

// ---- Transform callbacks of the back end (buffers valid until the next call) ----------
void DdiTransformGetModelTransforms(i32 modelId, u32 submodel, u32* count, const GrMatrix** transforms);
// The transforms as twelve floats each (three rows of four). Not in the callback table.
void DdiTransformGetModelMatrices(i32 modelId, u32 submodel, u32* count, const float** matrices);
// The transforms transposed into 4x4 row-vector form, last column (0, 0, 0, 1).
void DdiTransformGetModelMatrices4x4(i32 modelId, u32 submodel, u32* count, const Matrix4x4f** matrices);
// Per transform T: e with e.xyz . p + e.w the clip-space w of local point p.
void DdiTransformGetModelEye(i32 frustumId, i32 modelId, u32 submodel, const Coord4f** eye);
