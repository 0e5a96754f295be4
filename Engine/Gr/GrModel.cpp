/*
 * Keeps models as arrays of submodels, each with a geometry, a material and draw settings, and
 * uses a combiner to turn a model's world transforms into those of its submodels. The handle
 * functions resolve their arguments, report failures through GrCheck, and then call CIGrModel or
 * write the submodel records. A change of geometry rebuilds the combiner, and code that reads
 * combined transforms first calls Update when they are dirty. Toward the end, lists of models are
 * reduced to bounds, and the Ddi functions look models up by id and hand out transforms in several
 * layouts from shared buffers. GrModelStartup installs the hook and the callbacks.
 */
#include "Engine/Gr/GrModel.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeosetQuery.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Token/Token.h"

namespace {

// Marks an id field that does not apply: a submodel with a dynaset has it in geosetId and
// vertexBufferId, one with a geoset has it in dynasetId.
constexpr u32 NO_ID = 0xFFFFFFFFu;
constexpr u32 CONSTANT_GROW_STEP = 12;
// Compared with the squared length, so accepted lengths run from about 0.990 (the root of 0.98) to
// 1.010 (the root of 1.02). A NaN component fails the comparison and is rejected too.
constexpr float UNIT_TOLERANCE = 0.02f;

// GrCheck's result is dropped here; the null pointer itself goes back to the caller, which has to
// test it before use.
CIGrModel* ModelOf(HGrModel handle, const char* function) {
    CIGrModel* model = IGrModelFromHandle(handle);
    GrCheck(model, function, "modelPtr");
    return model;
}

// A submodel index the caller gave; checked against the model.
bool CheckIndex(const CIGrModel* model, u32 submodel, const char* function) {
    return GrCheck(submodel < model->m_submodel.Count(), function, "index < m_submodel.Count()");
}

CIGrGeometry* GeometryOf(Handle handle) {
    auto* geometry = dynamic_cast<CIGrGeometry*>(HandleFindObject(handle, GR_GEOMETRY_KEY));
    // StoreGeometry takes whatever is not a dynaset for a geoset and casts it without a check, so
    // other geometry types have to be turned away here.
    if (geometry && geometry->GetType() != DDI_ID_GEOSET && geometry->GetType() != DDI_ID_DYNASET)
        return nullptr;
    return geometry;
}

CIGrMaterial* MaterialOf(HGrMaterial handle) {
    return dynamic_cast<CIGrMaterial*>(HandleFindObject(handle, GR_MATERIAL_KEY));
}

// Consumes one reference owned by the caller, who must not release it again. Null gives null, so
// the result of a failed IGrModelCreate can be passed straight in.
HGrModel Wrap(CIGrModel* model) {
    if (!model)
        return nullptr;
    Handle handle = HandleCreate(model, "HGrModel", GR_MODEL_KEY);
    model->Release();  // the handle holds the only reference now
    return static_cast<HGrModel>(handle);
}

// Puts object into a counted slot; null just empties it. The new reference is taken before the old
// one is dropped: if both are the same object with a count of 1, the count goes 1, 2, 1, where the
// reverse order would destroy the object before it was stored again.
template <typename T>
void Hold(T** slot, T* object) {
    if (object)
        object->AddRef();
    if (*slot)
        (*slot)->Release();
    *slot = object;
}

// Frustums are given back through IGrFrustumRelease, not Release, so m_frustum is cleared with
// this and not with Hold and null. The copy constructor can use Hold because a new model's slot
// has nothing to release.
void ReleaseFrustum(CIGrFrustum** frustum) {
    if (*frustum)
        IGrFrustumRelease(*frustum);
    *frustum = nullptr;
}

// Works on the squared length, so the square root is taken just for the log line of a rejected
// vector.
bool CheckUnit(const Coord3f& v, const char* function) {
    const float lengthSq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (std::fabs(lengthSq - 1.0f) < UNIT_TOLERANCE)
        return true;
    LogWrite(LOG_TYPE_ERROR, "(%g, %g, %g) magnitude %g", v.x, v.y, v.z, std::sqrt(lengthSq));
    return GrCheck(false, function, "Invalid unit vector");
}

// The models behind count handles; false, with an Error line, when one names none.
bool ModelsOf(u32 count, const HGrModel* handles, TFArray<CIGrModel*>* models, const char* function) {
    if (!GrCheck(!count || handles, function, "models"))
        return false;
    // A count of 0 passes, even with null handles, and gives an empty list. After a failure the
    // list is only partly filled and must not be used. Callers resolve the whole list before they
    // touch a model, so one bad handle leaves the models as they were.
    models->SetCount(count);
    for (u32 i = 0; i < count; ++i) {
        (*models)[i] = IGrModelFromHandle(handles[i]);
        if (!GrCheck((*models)[i], function, "ptr"))
            return false;
    }
    return true;
}

// Installed as a hook by GrModelStartup. An object that is not a model gives null; a model gives
// its own zone, which is created by this request if it did not exist yet.
CIGrLightZone* ModelZone(CRefObject* model) {
    auto* m = dynamic_cast<CIGrModel*>(model);
    return m ? IGrModelGetLightZone(m) : nullptr;
}

}  // namespace

// The token of the first of two rows: input 0 gives that of texmata, input 2 that of texmatc. The
// second row is stored under the token plus 1. An input out of range asserts and gives 0.
u32 GrModelTextureTransformToken(u32 input) {
    static const char* const NAMES[GR_MODEL_TEXTURE_INPUTS] = {"texmata", "texmatb", "texmatc", "texmatd",
                                                               "texmate", "texmatf", "texmatg", "texmath"};
    return ASSERT(input < GR_MODEL_TEXTURE_INPUTS) ? TokenFromString(NAMES[input]) : 0;
}

// ---- Construction ----------------------------------------------------------------------

CIGrModel::CIGrModel(u32 count, CIGrGeometry* const* geometries, CIGrMaterial* const* materials, const u32* visible,
                     const u32* colors) {
    // Both constructors take this reference, and the destructor gives it back last, after
    // m_frustum has been released.
    IGrFrustumCacheAddRef();
    // The records must start with null pointers: StoreMaterial releases whatever the material slot
    // holds, and StoreGeometry leaves the slots of the other geometry kind as it finds them.
    m_submodel.GrowCount(count, true);
    for (u32 i = 0; i < count; ++i) {
        GrSubmodel& s = m_submodel[i];
        s.constant.SetGrowStep(CONSTANT_GROW_STEP);
        s.modelId = u32(GetId());
        s.submodelIndex = i;
        StoreGeometry(&s, geometries[i]);
        StoreMaterial(&s, materials[i]);
        // With no visible array the submodels start visible; with no colors array they start at
        // 0xFFFFFFFF, full alpha included.
        s.flags = !visible || visible[i] ? GrSubmodel::FLAG_VISIBLE : 0;
        s.color = colors ? colors[i] : 0xFFFFFFFFu;
        s.frustumId = NO_ID;
    }
    // Comes after the loop because it takes the finished records. A constructor cannot return the
    // result, so IGrModelCreate asks IsBuilt and drops the model if the build failed.
    m_combiner.Build(count, m_submodel.Ptr());
}

CIGrModel::CIGrModel(const CIGrModel& source) : m_combiner(source.m_combiner), m_submodel(source.m_submodel) {
    IGrFrustumCacheAddRef();
    for (u32 i = 0; i < m_submodel.Count(); ++i) {
        GrSubmodel& s = m_submodel[i];
        // The copied records still carry the source's id. submodelIndex needs no change, since the
        // order is the same.
        s.modelId = u32(GetId());
        // The array copied the records as bytes: give each its own constants.
        new (&s.constant) TFArray<GrConstant>(source.m_submodel[i].constant);
        // These pointers were copied without being counted. geoset and sourceGeoset each get a
        // reference even when they are the same object, because ReleaseGeometry releases both.
        const CRefObject* held[] = {s.dynaset, s.geoset, s.sourceGeoset, s.material};
        for (const CRefObject* object : held)
            if (object)
                const_cast<CRefObject*>(object)->AddRef();
    }
    Hold(&m_frustum, source.m_frustum);
    Hold(&m_lightZone, source.m_lightZone);
    // The model's own zone is duplicated, while the frustum and the zone set through SetLightZone
    // are shared with the source by reference.
    if (source.m_ownLightZone)
        Hold(&m_ownLightZone, IGrLightZoneCopy(source.m_ownLightZone));
    // A plain assignment would neither count the scene nor link the new model to it; SetScene does
    // both.
    SetScene(source.m_scene);
}

CIGrModel::~CIGrModel() {
    for (u32 i = m_submodel.Count(); i-- > 0;) {
        GrSubmodel& s = m_submodel[i];
        if (s.material)
            s.material->Release();
        ReleaseGeometry(&s);
        s.constant.~TFArray<GrConstant>();  // the array frees its block, not its records
    }
    SetScene(nullptr);
    ReleaseFrustum(&m_frustum);
    Hold<CIGrLightZone>(&m_lightZone, nullptr);
    Hold<CIGrLightZone>(&m_ownLightZone, nullptr);
    IGrFrustumCacheRelease();
}

// Fills the geometry fields of a record and takes the references. Old pointers are not released
// here, so they must be null or moved elsewhere beforehand, as ReplaceGeometries does. The ids
// that do not apply stay NO_ID.
void CIGrModel::StoreGeometry(GrSubmodel* s, CIGrGeometry* geometry) {
    s->dynasetId = s->geosetId = s->vertexBufferId = NO_ID;
    if (geometry->GetType() == DDI_ID_DYNASET) {
        s->dynaset = static_cast<CIGrDynaset*>(geometry);
        s->dynaset->AddRef();
        s->dynasetId = u32(geometry->GetId());
        return;
    }
    auto* geoset = static_cast<CIGrGeoset*>(geometry);
    // Two references, one for geoset and one for sourceGeoset. Tessellate later swaps geoset and
    // releases that one alone, while sourceGeoset stays as the input for further tessellation and
    // for sweeps.
    geoset->AddRef();
    geoset->AddRef();
    s->geoset = s->sourceGeoset = geoset;
    i32 geosetId, vertexBufferId;
    IGrGeosetGetIds(geoset, &geosetId, &vertexBufferId);
    s->geosetId = u32(geosetId);
    s->vertexBufferId = u32(vertexBufferId);
}

void CIGrModel::ReleaseGeometry(GrSubmodel* s) {
    Hold<CIGrDynaset>(&s->dynaset, nullptr);
    Hold<CIGrGeoset>(&s->geoset, nullptr);
    Hold<CIGrGeoset>(&s->sourceGeoset, nullptr);
}

// Keeps the material and a copy of its draw info as it is at this moment; Sweep and
// IGrModelGetSubmodelMaterialFlags read the copy, not the material. The material must not be null,
// as it is used without a test.
void CIGrModel::StoreMaterial(GrSubmodel* s, CIGrMaterial* material) {
    Hold(&s->material, material);
    GrMaterialDrawInfo info = material->GetDrawInfo();
    s->shaderId = info.shaderId;
    s->shaderFlags = info.shaderFlags;
    s->collageId = info.collageId;
    s->materialFlags = info.materialFlags;
    s->sortOrder = info.sortOrder;
}

// ---- Changes ---------------------------------------------------------------------------

void CIGrModel::SetSubmodelAlpha(u32 submodel, u8 alpha) {
    if (!ASSERT(submodel < m_submodel.Count()))
        return;
    // Alpha is the top byte. With color 0xFF102030 and alpha 0x80, the mask leaves 0x00102030 and
    // the result is 0x80102030.
    m_submodel[submodel].color = (m_submodel[submodel].color & 0x00FFFFFFu) | (u32(alpha) << 24);
}

void CIGrModel::SetSubmodelMaterial(u32 submodel, CIGrMaterial* material) {
    if (!ASSERT(submodel < m_submodel.Count()) || !ASSERT(material))
        return;
    StoreMaterial(&m_submodel[submodel], material);
    // Comes after the new draw info is in place. Rebuild makes the same call after a change of
    // geometry; changes of color, flags and constants do not make it.
    GrIdRelease(DDI_ID_MODEL, GetId());
}

// Builds the combiner anew from the present submodels. The world transforms are read before Build
// and set again after it, so the model stays where it was. If Build refuses, the saved combiner is
// put back and false is returned: the combiner then still describes the earlier geometry.
bool CIGrModel::Rebuild() {
    TFArray<GrMatrix> saved;
    m_combiner.GetWorldTransforms(&saved);
    GrCombiner previous = m_combiner;
    if (!m_combiner.Build(m_submodel.Count(), m_submodel.Ptr())) {
        m_combiner = previous;
        return false;
    }
    m_combiner.SetWorldTransforms(saved.Count(), saved.Ptr());
    GrIdRelease(DDI_ID_MODEL, GetId());
    return true;
}

// Replaces the first count submodels; those after them keep their geometry.
bool CIGrModel::SetGeometries(u32 count, CIGrGeometry* const* geometries) {
    return ReplaceGeometries(0, count, geometries);
}

bool CIGrModel::SetSubmodelGeometry(u32 submodel, CIGrGeometry* geometry) {
    return ReplaceGeometries(submodel, 1, &geometry);
}

// Works as a transaction. The old pointers are moved aside together with their references, the new
// geometry is stored, and Rebuild decides: on success the old references are dropped, on failure
// the new ones are dropped and the old fields come back with their counts unchanged.
bool CIGrModel::ReplaceGeometries(u32 first, u32 count, CIGrGeometry* const* geometries) {
    // Written as a subtraction because first + count could wrap: with 5 submodels, first 2 and
    // count 0xFFFFFFFF the sum is 1 and would pass, while 5 - 2 = 3 rejects it. The first
    // comparison keeps the subtraction itself from going below 0.
    if (!ASSERT(first <= m_submodel.Count() && count <= m_submodel.Count() - first))
        return false;
    // The geometry fields of the first count submodels, kept until the combiner accepts
    // the new geometry.
    struct Geometry {
        CIGrDynaset* dynaset;
        CIGrGeoset* geoset;
        CIGrGeoset* sourceGeoset;
        u32 ids[3];
    };
    TFArray<Geometry> old(count);
    for (u32 i = 0; i < count; ++i) {
        GrSubmodel& s = m_submodel[first + i];
        old[i] = {s.dynaset, s.geoset, s.sourceGeoset, {s.dynasetId, s.geosetId, s.vertexBufferId}};
        // The references now belong to old. Without this, a geoset replaced by a dynaset would
        // stay in the record and be released a second time later.
        s.dynaset = nullptr;
        s.geoset = s.sourceGeoset = nullptr;
        StoreGeometry(&s, geometries[i]);
    }
    const bool built = Rebuild();
    for (u32 i = 0; i < count; ++i) {
        GrSubmodel& s = m_submodel[first + i];
        if (built) {
            // A temporary record, so that ReleaseGeometry can drop the three old references; its
            // ids play no part.
            GrSubmodel dropped{};
            dropped.dynaset = old[i].dynaset;
            dropped.geoset = old[i].geoset;
            dropped.sourceGeoset = old[i].sourceGeoset;
            ReleaseGeometry(&dropped);
        } else {
            ReleaseGeometry(&s);
            s.dynaset = old[i].dynaset;
            s.geoset = old[i].geoset;
            s.sourceGeoset = old[i].sourceGeoset;
            s.dynasetId = old[i].ids[0];
            s.geosetId = old[i].ids[1];
            s.vertexBufferId = old[i].ids[2];
        }
    }
    return built;
}

// Starts from sourceGeoset on each call, so a second call replaces the first tessellation instead
// of refining it further. Submodels with a dynaset have no source and are skipped.
void CIGrModel::Tessellate(float detail, float curvature) {
    for (u32 i = 0; i < m_submodel.Count(); ++i) {
        GrSubmodel& s = m_submodel[i];
        if (!s.sourceGeoset)
            continue;
        CIGrGeoset* tessellated = IGrGeosetCreateTessellated(s.sourceGeoset, detail, curvature);
        if (!tessellated)
            continue;  // logged; the submodel keeps what it draws
        // The record takes over the reference that comes with the new geoset, hence no AddRef.
        // sourceGeoset has a reference of its own, so this release cannot take the source away,
        // even when both pointed to the same object.
        s.geoset->Release();
        s.geoset = tessellated;
        i32 geosetId, vertexBufferId;
        IGrGeosetGetIds(tessellated, &geosetId, &vertexBufferId);
        s.geosetId = u32(geosetId);
        s.vertexBufferId = u32(vertexBufferId);
    }
    Rebuild();
}

// Overwrites the constant or inserts it so that the list stays sorted by token, as the binary
// search in IGrConstantFind requires. With tokens 3 and 9, token 5 gets at = 1: an empty record is
// appended, 9 moves from place 1 to place 2, and 5 goes into place 1.
void CIGrModel::SetSubmodelConstant(u32 submodel, u32 token, const float value[4]) {
    if (!ASSERT(submodel < m_submodel.Count()))
        return;
    TFArray<GrConstant>& constants = m_submodel[submodel].constant;
    u32 at;
    GrConstant* record = IGrConstantFind(&constants, token, &at);
    if (!record) {
        constants.Add({});
        for (u32 i = constants.Count() - 1; i > at; --i)
            constants[i] = constants[i - 1];
        // The address is taken after Add, which may have moved the array to a larger block.
        record = &constants[at];
        record->token = token;
    }
    for (u32 i = 0; i < 4; ++i)
        record->value[i] = value[i];
}

void CIGrModel::SetSubmodelTextureTransform(u32 submodel, u32 input, const Coord4f rows[2]) {
    if (!ASSERT(input < GR_MODEL_TEXTURE_INPUTS))
        return;
    const u32 token = GrModelTextureTransformToken(input);
    // Reads four floats from the address of x, which relies on x, y, z and w being adjacent in
    // Coord4f.
    SetSubmodelConstant(submodel, token, &rows[0].x);
    SetSubmodelConstant(submodel, token + 1, &rows[1].x);
}

// Null takes the model out of its scene. The early return keeps a repeated call with the same
// scene from linking the model a second time.
void CIGrModel::SetScene(CIGrScene* scene) {
    if (scene == m_scene)
        return;
    Hold(&m_scene, scene);
    if (scene)
        IGrSceneLinkModel(scene, this);
    else
        m_sceneLink.Unlink();
}

void CIGrModel::SetFrustum(CIGrFrustum* frustum) {
    // Counted before the old frustum is released, as in Hold, because the argument may be the
    // frustum the model already has.
    if (frustum)
        frustum->AddRef();
    ReleaseFrustum(&m_frustum);
    m_frustum = frustum;
}

void CIGrModel::SetLightZone(CIGrLightZone* zone) { Hold(&m_lightZone, zone); }

// The test used before reading bounds. Code that needs submodel transforms tests m_combinedDirty
// instead.
void CIGrModel::UpdateIfNeeded() {
    if (m_combiner.NeedsUpdate())
        Update();
}

// The body of both sweeps: spread is the slope of the cone or the radius of the cylinder, and 0
// makes either a plain ray. *distance must be set on entry, as it limits the search; what one
// submodel's sweep writes there is the limit for the next. The result is the bitwise OR of the
// results of the submodels tested.
int CIGrModel::Sweep(bool cone, const Coord3f& origin, const Coord3f& direction, float spread, float* distance,
                     u32* submodel, u32 flags) {
    if (m_combiner.m_combinedDirty)
        Update();
    int hit = 0;
    for (u32 i = m_submodel.Count(); i-- > 0;) {
        const GrSubmodel& s = m_submodel[i];
        // Hits are tested against sourceGeoset, not the tessellated geoset, so tessellation does
        // not change them. A submodel with a dynaset has no source and cannot be hit.
        if (!(s.flags & GrSubmodel::FLAG_VISIBLE) || !s.sourceGeoset)
            continue;
        if ((flags & GR_MODEL_SWEEP_SKIP_FLAGGED) && (s.shaderFlags & GR_MODEL_SWEEP_SKIP_SHADER_FLAG))
            continue;
        if (spread == 0.0f) {
            // For a ray the bound also culls by distance: with *distance at 10, a bound met at 10
            // or 12 is skipped and one met at 9 is tested further. The negated comparison skips a
            // NaN as well.
            if (!(*distance > s.bound.IntersectRay(origin, direction)))
                continue;
        } else if (cone ? !s.bound.IntersectRayDist(origin, direction, spread)
                        : !s.bound.IntersectSegment(origin, direction, spread)) {
            continue;
        }
        u32 count;
        const GrMatrix* transforms;
        if (!m_combiner.GetSubmodelTransforms(i, &count, &transforms))
            continue;
        const float before = *distance;
        hit |= cone ? IGrGeosetSweepCone(s.sourceGeoset, transforms, origin, direction, spread, distance)
                    : IGrGeosetSweepCylinder(s.sourceGeoset, transforms, origin, direction, spread, distance);
        // A changed distance tells that this submodel produced the latest hit, so *submodel ends
        // as the last one to change it. It keeps the caller's value when nothing changed the
        // distance, and the pointer may be null.
        if (*distance != before && submodel)
            *submodel = i;
    }
    return hit;
}

int CIGrModel::SweepCone(const Coord3f& origin, const Coord3f& direction, float slope, float* distance,
                         u32* submodel, u32 flags) {
    return Sweep(true, origin, direction, slope, distance, submodel, flags);
}

int CIGrModel::SweepCylinder(const Coord3f& origin, const Coord3f& direction, float radius, float* distance,
                             u32* submodel, u32 flags) {
    return Sweep(false, origin, direction, radius, distance, submodel, flags);
}

// ---- Creation --------------------------------------------------------------------------

CIGrModel* IGrModelCreate(u32 count, CIGrGeometry* const* geometries, CIGrMaterial* const* materials,
                          const u32* visible, const u32* colors) {
    if (!ASSERT(count && geometries && materials))
        return nullptr;
    auto* model = new CIGrModel(count, geometries, materials, visible, colors);
    // A new model starts without a reference. This one passes to the caller on success; after a
    // failed build the Release below destroys the model.
    model->AddRef();
    if (!model->IsBuilt()) {
        model->Release();
        return nullptr;
    }
    return model;
}

HGrModel GrModelCreate(u32 count, const Handle* geometries, const HGrMaterial* materials, const u32* visible,
                       const u32* colors) {
    const char* function = "GrModelCreate";
    if (!GrCheck(count, function, "count") || !GrCheck(geometries, function, "geoset") ||
        !GrCheck(materials, function, "material"))
        return nullptr;
    // The handles are resolved before a model exists, so a bad one ends the call with nothing to
    // undo.
    TFArray<CIGrGeometry*> geometry(count);
    TFArray<CIGrMaterial*> material(count);
    for (u32 i = 0; i < count; ++i) {
        geometry[i] = GeometryOf(geometries[i]);
        material[i] = MaterialOf(materials[i]);
        if (!GrCheck(geometry[i] && material[i], function, "result"))
            return nullptr;
    }
    return Wrap(IGrModelCreate(count, geometry.Ptr(), material.Ptr(), visible, colors));
}

// Takes over the caller's reference, which must not be released afterwards.
HGrModel IGrModelWrap(CIGrModel* model) { return Wrap(model); }

CIGrMaterial* IGrModelMaterialFromHandle(HGrMaterial material) { return MaterialOf(material); }

HGrModel GrModelDuplicate(HGrModel handle) {
    CIGrModel* model = ModelOf(handle, "GrModelDuplicate");
    if (!model)
        return nullptr;
    auto* copy = new CIGrModel(*model);
    // The reference that Wrap is going to consume.
    copy->AddRef();
    return Wrap(copy);
}

CIGrModel* IGrModelFromHandle(HGrModel handle) {
    return static_cast<CIGrModel*>(IGrIdObjectFromScriptHandle(DDI_ID_MODEL, handle));
}

// ---- Settings --------------------------------------------------------------------------

namespace {

// Runs change on every submodel of the model, last to first, or on the one given.
template <typename Change>
bool ChangeSubmodels(HGrModel handle, const u32* submodel, const char* function, Change change) {
    // submodel is a pointer so that null can stand for the whole model. The index is checked here
    // once, before change runs, so the callbacks may use theirs without a test.
    CIGrModel* model = ModelOf(handle, function);
    if (!model || (submodel && !CheckIndex(model, *submodel, function)))
        return false;
    if (submodel) {
        change(model, *submodel);
        return true;
    }
    for (u32 i = model->m_submodel.Count(); i-- > 0;)
        change(model, i);
    return true;
}

void SetVisibleBit(GrSubmodel* s, bool visible) {
    s->flags = visible ? s->flags | GrSubmodel::FLAG_VISIBLE : s->flags & ~GrSubmodel::FLAG_VISIBLE;
}

bool CheckPassFlags(u32 flags, const char* function) {
    return GrCheck(!(flags & GrSubmodel::INTERNAL_FLAG_MASK), function, "!(flags & GrSubmodel::INTERNAL_FLAG_MASK)");
}

}  // namespace

bool GrModelSetVisible(HGrModel model, bool visible) {
    return ChangeSubmodels(model, nullptr, "GrModelSetVisible",
                           [&](CIGrModel* m, u32 i) { SetVisibleBit(&m->m_submodel[i], visible); });
}

bool GrModelSetSubmodelVisible(HGrModel model, u32 submodel, bool visible) {
    return ChangeSubmodels(model, &submodel, "GrModelSetSubmodelVisible",
                           [&](CIGrModel* m, u32 i) { SetVisibleBit(&m->m_submodel[i], visible); });
}

// Replaces the pass flags as a set: bits missing from flags are cleared, while those under
// INTERNAL_FLAG_MASK keep their values. An internal bit in the argument is refused before a
// submodel is touched, not silently masked off.
bool GrModelSetPassFlags(HGrModel model, u32 flags) {
    auto set = [&](CIGrModel* m, u32 i) {
        GrSubmodel& s = m->m_submodel[i];
        s.flags = (s.flags & GrSubmodel::INTERNAL_FLAG_MASK) | flags;
    };
    return CheckPassFlags(flags, "GrModelSetPassFlags") &&
           ChangeSubmodels(model, nullptr, "GrModelSetPassFlags", set);
}

bool GrModelSetSubmodelPassFlags(HGrModel model, u32 submodel, u32 flags) {
    auto set = [&](CIGrModel* m, u32 i) {
        GrSubmodel& s = m->m_submodel[i];
        s.flags = (s.flags & GrSubmodel::INTERNAL_FLAG_MASK) | flags;
    };
    return CheckPassFlags(flags, "GrModelSetSubmodelPassFlags") &&
           ChangeSubmodels(model, &submodel, "GrModelSetSubmodelPassFlags", set);
}

bool GrModelSetSortLayer(HGrModel model, u32 submodel, i32 layer) {
    return ChangeSubmodels(model, &submodel, "GrModelSetSortLayer",
                           [&](CIGrModel* m, u32 i) { m->m_submodel[i].sortLayer = layer; });
}

bool GrModelSetEffect(HGrModel model, i32 effect) {
    return ChangeSubmodels(model, nullptr, "GrModelSetEffect",
                           [&](CIGrModel* m, u32 i) { m->m_submodel[i].effect = effect; });
}

bool GrModelSetSubmodelEffect(HGrModel model, u32 submodel, i32 effect) {
    return ChangeSubmodels(model, &submodel, "GrModelSetSubmodelEffect",
                           [&](CIGrModel* m, u32 i) { m->m_submodel[i].effect = effect; });
}

bool GrModelSetColor(HGrModel model, const u32& color) {
    return ChangeSubmodels(model, nullptr, "GrModelSetColor",
                           [&](CIGrModel* m, u32 i) { m->m_submodel[i].color = color; });
}

bool GrModelSetSubmodelColor(HGrModel model, u32 submodel, const u32& color) {
    return ChangeSubmodels(model, &submodel, "GrModelSetSubmodelColor",
                           [&](CIGrModel* m, u32 i) { m->m_submodel[i].color = color; });
}

// Leaves the lower three bytes of each color alone, whereas GrModelSetColor overwrites the alpha
// together with them.
bool GrModelSetAlpha(HGrModel model, u8 alpha) {
    return ChangeSubmodels(model, nullptr, "GrModelSetAlpha",
                           [&](CIGrModel* m, u32 i) { m->SetSubmodelAlpha(i, alpha); });
}

// The material is resolved once, ahead of the loop, so a bad handle changes no submodel.
bool GrModelSetMaterial(HGrModel model, HGrMaterial material) {
    CIGrMaterial* materialPtr = MaterialOf(material);
    return GrCheck(materialPtr, "GrModelSetMaterial", "materialPtr") &&
           ChangeSubmodels(model, nullptr, "GrModelSetMaterial",
                           [&](CIGrModel* m, u32 i) { m->SetSubmodelMaterial(i, materialPtr); });
}

bool GrModelSetSubmodelMaterial(HGrModel model, u32 submodel, HGrMaterial material) {
    CIGrMaterial* materialPtr = MaterialOf(material);
    return GrCheck(materialPtr, "GrModelSetSubmodelMaterial", "materialPtr") &&
           ChangeSubmodels(model, &submodel, "GrModelSetSubmodelMaterial",
                           [&](CIGrModel* m, u32 i) { m->SetSubmodelMaterial(i, materialPtr); });
}

// Each submodel stores its own copy of the four floats, so one of them can be given another value
// later without affecting the rest.
bool GrModelSetMaterialConstant(HGrModel model, u32 token, const float value[4]) {
    return ChangeSubmodels(model, nullptr, "GrModelSetMaterialConstant",
                           [&](CIGrModel* m, u32 i) { m->SetSubmodelConstant(i, token, value); });
}

bool GrModelSetSubmodelConstant(HGrModel model, u32 submodel, u32 token, const float value[4]) {
    return ChangeSubmodels(model, &submodel, "GrModelSetSubmodelConstant",
                           [&](CIGrModel* m, u32 i) { m->SetSubmodelConstant(i, token, value); });
}

bool GrModelSetTextureTransform(HGrModel model, u32 input, const Coord4f rows[2]) {
    const char* function = "GrModelSetTextureTransform";
    CIGrModel* m = ModelOf(model, function);
    // input is checked here because the method below only asserts and returns nothing; the caller
    // would otherwise get true for a transform that was not stored.
    if (!m || !GrCheck(input < GR_MODEL_TEXTURE_INPUTS, function, "texInputIndex < 8"))
        return false;
    for (u32 i = 0; i < m->m_submodel.Count(); ++i)
        m->SetSubmodelTextureTransform(i, input, rows);
    return true;
}

bool GrModelSetSubmodelTextureTransform(HGrModel model, u32 submodel, u32 input, const Coord4f rows[2]) {
    const char* function = "GrModelSetSubmodelTextureTransform";
    return GrCheck(input < GR_MODEL_TEXTURE_INPUTS, function, "texInputIndex < 8") &&
           ChangeSubmodels(model, &submodel, function,
                           [&](CIGrModel* m, u32 i) { m->SetSubmodelTextureTransform(i, input, rows); });
}

bool GrModelSetGeometry(HGrModel model, u32 submodel, Handle geometry) {
    const char* function = "GrModelSetGeometry";
    CIGrModel* m = ModelOf(model, function);
    CIGrGeometry* geometryPtr = GeometryOf(geometry);
    // The checks run from left to right with the replacement last, so a bad argument leaves the
    // model untouched. If the replacement itself fails, the combiner has refused the geometry and
    // the old one is already back in place.
    return m && GrCheck(geometryPtr, function, "geometryPtr") && CheckIndex(m, submodel, function) &&
           GrCheck(m->SetSubmodelGeometry(submodel, geometryPtr), function, "combinedTransformRange");
}

bool GrModelSetGeometries(HGrModel model, u32 count, const Handle* geometries) {
    const char* function = "GrModelSetGeometries";
    CIGrModel* m = ModelOf(model, function);
    if (!m || !GrCheck(count, function, "count") || !GrCheck(geometries, function, "geoset") ||
        !GrCheck(count <= m->m_submodel.Count(), function, "count <= m_submodel.Count()"))
        return false;
    // Resolved in full before the model changes, so a bad handle at the end of the list does not
    // leave the first submodels replaced.
    TFArray<CIGrGeometry*> geometry(count);
    for (u32 i = 0; i < count; ++i) {
        geometry[i] = GeometryOf(geometries[i]);
        if (!GrCheck(geometry[i], function, "geometryPtr"))
            return false;
    }
    return GrCheck(m->SetGeometries(count, geometry.Ptr()), function, "combinedTransformRange");
}

bool GrModelTessellate(HGrModel model, float detail, float curvature) {
    CIGrModel* m = ModelOf(model, "GrModelTessellate");
    if (m)
        m->Tessellate(detail, curvature);
    return m;
}

bool GrModelSetScene(HGrModel model, HGrScene scene) {
    CIGrModel* m = ModelOf(model, "GrModelSetScene");
    // A null scene handle asks to leave the scene, while a non-null one that finds nothing is an
    // error. Both give a null scenePtr, so the check below looks at the handle as well.
    CIGrScene* scenePtr = scene ? static_cast<CIGrScene*>(HandleFindObject(scene, GR_SCENE_KEY)) : nullptr;
    if (!m || !GrCheck(!scene || scenePtr, "GrModelSetScene", "scenePtr"))
        return false;
    m->SetScene(scenePtr);
    return true;
}

bool GrModelSetFrustum(HGrModel model) { return GrModelsSetFrustum(1, &model); }

bool GrModelsSetFrustum(u32 count, const HGrModel* handles) {
    TFArray<CIGrModel*> models;
    if (!ModelsOf(count, handles, &models, "GrModelsSetFrustum"))
        return false;
    IGrModelSetFrustumCurrent(count, models.Ptr());
    return true;
}

bool GrModelsSetLightZone(u32 count, const HGrModel* handles, HGrLightZone zone) {
    const char* function = "GrModelsSetLightZone";
    auto* zonePtr = zone ? static_cast<CIGrLightZone*>(HandleFindObject(zone, GR_LIGHT_ZONE_KEY)) : nullptr;
    TFArray<CIGrModel*> models;
    // A null zone handle is accepted and clears the zone of the models; one that finds nothing
    // fails. Both this and the model list are settled before the loop.
    if (!GrCheck(!zone || zonePtr, function, "zonePtr") || !ModelsOf(count, handles, &models, function))
        return false;
    for (u32 i = 0; i < count; ++i)
        models[i]->SetLightZone(zonePtr);
    return true;
}

bool GrModelsSetDefaultLightZone(u32 count, const HGrModel* handles) {
    TFArray<CIGrModel*> models;
    if (!ModelsOf(count, handles, &models, "GrModelsSetDefaultLightZone"))
        return false;
    for (u32 i = 0; i < count; ++i)
        models[i]->SetLightZone(IGrLightGetDefaultZone());
    return true;
}

bool GrModelSetCategory(HGrModel model, u32 category) {
    CIGrModel* m = ModelOf(model, "GrModelSetCategory");
    if (!m || !GrCheck(category < GR_MODEL_CATEGORIES, "GrModelSetCategory", "the category is not 0 to 9"))
        return false;
    m->SetCategory(category);
    return true;
}

bool GrModelSetFileId(HGrModel model, u32 fileId) {
    CIGrModel* m = ModelOf(model, "GrModelSetFileId");
    if (m)
        m->m_fileId = fileId;
    return m;
}

// ---- World transforms --------------------------------------------------------------------

bool GrModelSetTransform(HGrModel model, u32 index) {
    // The matrix is not an argument: the caller first puts it into GR_TRANSFORM_WORLD.
    // GrModelGetTransform goes the other way and overwrites that same transform with the one
    // stored in the model.
    const char* function = "GrModelSetTransform";
    CIGrModel* m = ModelOf(model, function);
    if (!m || !GrCheck(index < m->m_combiner.GetWorldTransformCount(), function, "index < m_worldToCombined.Count()"))
        return false;
    // A bad matrix is logged by the check, for the first few of the process only.
    if (!m->m_combiner.SetWorldTransform(index, *GrTransformGetMatrix(GR_TRANSFORM_WORLD), m->m_fileId))
        return false;
    m->Update();
    return true;
}

bool GrModelSetTransforms(HGrModel model, u32 count, const Matrix4x4f* matrices) {
    CIGrModel* m = ModelOf(model, "GrModelSetTransforms");
    if (!m || !GrCheck(!count || matrices, "GrModelSetTransforms", "matrices"))
        return false;
    m->m_combiner.SetWorldTransforms4x4(count, matrices);
    m->Update();
    return true;
}

// Resets world transform 0; others that the model may have are not touched.
bool GrModelSetTransformIdentity(HGrModel model) {
    CIGrModel* m = ModelOf(model, "GrModelSetTransformIdentity");
    return m && IGrModelResetTransform(m, 0);
}

bool GrModelGetTransform(HGrModel model, u32 index) {
    const char* function = "GrModelGetTransform";
    CIGrModel* m = ModelOf(model, function);
    if (!m || !GrCheck(index < m->m_combiner.GetWorldTransformCount(), function, "index < m_worldToCombined.Count()"))
        return false;
    return GrTransformSetMatrix(GR_TRANSFORM_WORLD, *m->m_combiner.GetWorldTransform(index));
}

bool GrModelUpdate(HGrModel model) {
    CIGrModel* m = ModelOf(model, "GrModelUpdate");
    if (m)
        m->Update();
    return m;
}

// ---- Queries -----------------------------------------------------------------------------

int GrModelSweepCone(HGrModel model, const Coord3f& origin, const Coord3f& direction, float slope, float* distance,
                     u32* submodel, u32 flags) {
    CIGrModel* m = ModelOf(model, "GrModelSweepCone");
    if (!m || !CheckUnit(direction, "GrModelSweepCone") || !GrCheck(distance, "GrModelSweepCone", "distance"))
        return 0;
    return m->SweepCone(origin, direction, slope, distance, submodel, flags);
}

int GrModelSweepCylinder(HGrModel model, const Coord3f& origin, const Coord3f& direction, float radius,
                         float* distance, u32* submodel, u32 flags) {
    const char* function = "GrModelSweepCylinder";
    CIGrModel* m = ModelOf(model, function);
    if (!m || !GrCheck(distance, function, "distance"))
        return 0;
    // The tolerance is that of CheckUnit: (1, 0.1, 0) has a squared length of 1.01 and passes, (1,
    // 0.2, 0) has 1.04 and fails. The vector itself is not logged here.
    const float magSq = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    if (!GrCheck(std::fabs(magSq - 1.0f) < UNIT_TOLERANCE, function, "the direction is not of unit length"))
        return 0;
    return m->SweepCylinder(origin, direction, radius, distance, submodel, flags);
}

bool GrModelGetSubmodelVertices(HGrModel model, u32 submodel, u32 vertexFvf, TFArray<u8>* bytes) {
    const char* function = "GrModelGetSubmodelVertices";
    CIGrModel* m = ModelOf(model, function);
    if (!m || !CheckIndex(m, submodel, function) || !GrCheck(bytes, function, "bytes"))
        return false;
    // Gives the geometry in use now, so a tessellated submodel yields its tessellated vertices, in
    // contrast to the sweeps, which work on the source.
    const CIGrGeometry* geometry = IGrModelGetGeometry(m, submodel);
    if (!GrCheck(geometry->GetType() == DDI_ID_GEOSET, function, "geometry->GetType() == DDI_ID_GEOSET") ||
        !GrCheck(!(vertexFvf & (GR_FVF_GROUP | GR_FVF_WEIGHTS)) && (vertexFvf & GR_FVF_POSITION), function,
               "vertexFvf"))
        return false;
    const auto* geoset = static_cast<const CIGrGeoset*>(geometry);
    if (!GrCheck(geoset->m_vertex, function, "vertices"))
        return false;
    u32 count;
    const GrMatrix* transforms;
    if (m->m_combiner.m_combinedDirty)
        m->Update();
    if (!m->m_combiner.GetSubmodelTransforms(submodel, &count, &transforms))
        return false;
    const u32 vertexCount = geoset->m_vertex->vertexCount;
    // Computed in 64 bits so that the limit below sees the true size. 200,000,000 vertices of 32
    // bytes are 6,400,000,000 bytes; in 32 bits that would wrap to 2,105,032,704 and pass as less
    // than 0x80000000.
    const u64 size = u64(vertexCount) * GrFvfGetStride(vertexFvf);
    if (!GrCheck(size < 0x80000000u, function, "vertex bytes"))
        return false;
    // Grows the array but does not shrink it, so a reused one may be longer than this result and
    // its Count() is not the size of what was written.
    if (bytes->Count() < size)
        bytes->SetCount(u32(size));
    ConvertFvf(bytes->Ptr(), 0, vertexFvf, geoset->m_vertex->data.Ptr(), geoset->m_vertex->fvf, vertexCount, transforms,
               count, true);
    return true;
}

// ---- Object forms ------------------------------------------------------------------------

void IGrModelSetVisible(CIGrModel* model, bool visible) {
    for (u32 i = model->m_submodel.Count(); i-- > 0;)
        SetVisibleBit(&model->m_submodel[i], visible);
}

bool IGrModelResetTransform(CIGrModel* model, u32 index) {
    // The reset runs inside ASSERT, so this depends on ASSERT evaluating its argument and
    // returning its truth in every build.
    if (!ASSERT(model->m_combiner.ResetWorldTransform(index)))
        return false;
    model->Update();
    return true;
}

// Updates first when needed, so the call can change the model. The spheres have their center in x,
// y, z and their radius in w; the array is lent by the combiner, not copied for the caller.
void IGrModelGetBounds(CIGrModel* model, u32* count, const Coord4f** spheres) {
    model->UpdateIfNeeded();
    model->m_combiner.GetTransformedBounds(count, spheres);
}

bool IGrModelGetSubmodelTransforms(CIGrModel* model, u32 submodel, u32* count, const GrMatrix** transforms) {
    if (!ASSERT(submodel < model->m_submodel.Count()))
        return false;
    // Has to come before the transforms are fetched; otherwise the caller would get those from
    // before the last change.
    if (model->m_combiner.m_combinedDirty)
        model->Update();
    return model->m_combiner.GetSubmodelTransforms(submodel, count, transforms);
}

// The model's own zone, made on the first request and kept until the model is destroyed. It is
// separate from m_lightZone, which SetLightZone stores. No reference is added for the caller.
CIGrLightZone* IGrModelGetLightZone(CIGrModel* model) {
    if (!model->m_ownLightZone)
        Hold(&model->m_ownLightZone, IGrLightZoneCreate(0));
    return model->m_ownLightZone;
}

void IGrModelSetFrustum(u32 count, CIGrModel* const* models, CIGrFrustum* frustum) {
    for (u32 i = 0; i < count; ++i)
        models[i]->SetFrustum(frustum);
}

// The current frustum is read once, so the models of one call get the same object, each with its
// own reference.
void IGrModelSetFrustumCurrent(u32 count, CIGrModel* const* models) {
    IGrModelSetFrustum(count, models, IGrFrustumGetCurrent());
}

// A dynaset comes first, then the geoset, which may be tessellated, and the source last. The
// pointer carries no reference for the caller.
CIGrGeometry* IGrModelGetGeometry(const CIGrModel* model, u32 submodel) {
    if (!ASSERT(submodel < model->m_submodel.Count()))
        return nullptr;
    const GrSubmodel& s = model->m_submodel[submodel];
    if (s.dynaset)
        return s.dynaset;
    return s.geoset ? s.geoset : s.sourceGeoset;
}

u32 IGrModelGetSubmodelMaterialFlags(const CIGrModel* model, u32 submodel) {
    return ASSERT(submodel < model->m_submodel.Count()) ? model->m_submodel[submodel].materialFlags : 0;
}

u32 IGrModelGetSubmodelCount(const CIGrModel* model) { return model->m_submodel.Count(); }

const GrMatrix* IGrModelGetWorldTransform(const CIGrModel* model, u32 index) {
    return model->m_combiner.GetWorldTransform(index);
}

// Finds the first place whose token is not less than the one asked for; the list must be sorted by
// token. In 3, 5, 9 token 6 steps past 5, stops at 9 and gives insertIndex 2 with a null result,
// while 5 gives index 1 and its record. The pointer must not be kept across an insertion, which
// moves records.
GrConstant* IGrConstantFind(TFArray<GrConstant>* constants, u32 token, u32* insertIndex) {
    u32 low = 0, high = constants->Count();
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if ((*constants)[mid].token < token)
            low = mid + 1;
        else
            high = mid;
    }
    *insertIndex = low;
    return low < constants->Count() && (*constants)[low].token == token ? &(*constants)[low] : nullptr;
}

// An id that finds no model gives 0, the same as a model whose m_fileId is 0.
u32 DdiModelGetFileId(i32 modelId) {
    auto* model = static_cast<CIGrModel*>(IGrIdDeref(DDI_ID_MODEL, modelId));
    return model ? model->m_fileId : 0;
}


// ---- Bounds of model lists -----------------------------------------------------------------

namespace {

// Calls visit(sphere) for every sphere of non-zero radius of the models; false, with an
// Error line, when a handle names no model or no sphere was visited.
template <typename Visit>
bool VisitSpheres(u32 count, const HGrModel* handles, const char* function, Visit visit) {
    TFArray<CIGrModel*> models;
    if (!ModelsOf(count, handles, &models, function))
        return false;
    // Counted so that a list without a usable sphere, an empty list included, fails. The callers
    // start from infinities or 0 and write their outputs after success alone, so a failure leaves
    // those untouched.
    u32 visited = 0;
    for (u32 i = 0; i < count; ++i) {
        u32 sphereCount;
        const Coord4f* spheres;
        IGrModelGetBounds(models[i], &sphereCount, &spheres);
        for (u32 s = 0; s < sphereCount; ++s) {
            if (spheres[s].w == 0.0f)
                continue;
            visit(spheres[s]);
            ++visited;
        }
    }
    return GrCheck(visited, function, "spheres");
}

}  // namespace

bool GrBoundsOfModelsGetBox(u32 count, const HGrModel* models, Coord3f* center, Coord3f* extent) {
    // Starts inverted so that the first sphere sets both ends. For spheres at x = 0 with radius 1
    // and x = 4 with radius 2, x runs from -1 to 6, which gives center 2.5 and extent 3.5: extent
    // is half the size.
    Coord3f low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
    if (!VisitSpheres(count, models, "GrBoundsOfModelsGetBox", [&](const Coord4f& s) {
            low = {std::fmin(low.x, s.x - s.w), std::fmin(low.y, s.y - s.w), std::fmin(low.z, s.z - s.w)};
            high = {std::fmax(high.x, s.x + s.w), std::fmax(high.y, s.y + s.w), std::fmax(high.z, s.z + s.w)};
        }))
        return false;
    *center = {(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
    *extent = {high.x - center->x, high.y - center->y, high.z - center->z};
    return true;
}

bool GrBoundsOfModelsGetExtent(u32 count, const HGrModel* models, const Coord3f& center, Coord3f* extent) {
    // Half sizes of a box around the given center, which has to reach the farther side on each
    // axis. With center x = 0 and a sphere at x = 4 with radius 2, x becomes 6 even if nothing
    // lies on the negative side.
    Coord3f e{0, 0, 0};
    if (!VisitSpheres(count, models, "GrBoundsOfModelsGetExtent", [&](const Coord4f& s) {
            e = {std::fmax(e.x, std::fabs(center.x - s.x) + s.w), std::fmax(e.y, std::fabs(center.y - s.y) + s.w),
                 std::fmax(e.z, std::fabs(center.z - s.z) + s.w)};
        }))
        return false;
    *extent = e;
    return true;
}

bool GrBoundsOfModelsGetCylinder(u32 count, const HGrModel* models, const Coord3f& center, float* radius,
                                 float* zMin, float* zMax) {
    // The axis runs along z through center, whose z is not used; zMin and zMax are absolute
    // heights. A sphere at (3, 4, 10) with radius 2 and a center at the origin gives radius 5 + 2
    // = 7 and heights 8 to 12.
    float r = 0.0f, low = INFINITY, high = -INFINITY;
    if (!VisitSpheres(count, models, "GrBoundsOfModelsGetCylinder", [&](const Coord4f& s) {
            r = std::fmax(r, std::hypot(s.x - center.x, s.y - center.y) + s.w);
            low = std::fmin(low, s.z - s.w);
            high = std::fmax(high, s.z + s.w);
        }))
        return false;
    *radius = r;
    *zMin = low;
    *zMax = high;
    return true;
}

bool GrBoundsOfModelsGetRadius(u32 count, const HGrModel* models, const Coord3f& center, float* radius) {
    // The distance to each sphere's far side: for a center at the origin, a sphere at (2, 3, 6)
    // with radius 1 gives 7 + 1 = 8.
    float r = 0.0f;
    if (!VisitSpheres(count, models, "GrBoundsOfModelsGetRadius", [&](const Coord4f& s) {
            const float dx = s.x - center.x, dy = s.y - center.y, dz = s.z - center.z;
            r = std::fmax(r, std::sqrt(dx * dx + dy * dy + dz * dz) + s.w);
        }))
        return false;
    *radius = r;
    return true;
}

// ---- Transform callbacks -------------------------------------------------------------------

namespace {

// One reused buffer per callback; grown to the largest submodel, freed at exit.
TFArray<float> s_modelMatrices;
// Pointers into these buffers are handed out directly, so a result holds until the next call of
// the same function, which may overwrite it or move the block.
TFArray<Matrix4x4f> s_modelMatrices4x4;
TFArray<Coord4f> s_modelEye;
bool s_modelExitPushed;

void FreeModelBuffers() {
    s_modelMatrices.Free();
    s_modelMatrices4x4.Free();
    s_modelEye.Free();
}

// The transforms of a submodel of a live model; false (count 0) otherwise.
bool SubmodelTransforms(i32 modelId, u32 submodel, u32* count, const GrMatrix** transforms) {
    *count = 0;
    *transforms = nullptr;
    auto* model = static_cast<CIGrModel*>(IGrIdDeref(DDI_ID_MODEL, modelId));
    if (!model || !IGrModelGetSubmodelTransforms(model, submodel, count, transforms)) {
        *count = 0;
        return false;
    }
    // Registered once, on the first success. The functions below call Reuse after this point, so
    // the exit function is in place before a buffer is allocated.
    if (!s_modelExitPushed) {
        s_modelExitPushed = true;
        ProcessExitPush(FreeModelBuffers);
    }
    return true;
}

// Makes room for at least count items. Old contents may remain, so the caller has to write each
// item it hands out.
template <typename T>
T* Reuse(TFArray<T>* buffer, u32 count) {
    if (buffer->Count() < count)
        buffer->SetCount(count);
    return buffer->Ptr();
}

}  // namespace

// Lends the combiner's own matrices without a copy, unlike the functions below.
void DdiTransformGetModelTransforms(i32 modelId, u32 submodel, u32* count, const GrMatrix** transforms) {
    SubmodelTransforms(modelId, submodel, count, transforms);
}

void DdiTransformGetModelMatrices(i32 modelId, u32 submodel, u32* count, const float** matrices) {
    const GrMatrix* t;
    *matrices = nullptr;
    if (!SubmodelTransforms(modelId, submodel, count, &t))
        return;
    // Twelve floats a matrix in GrMatrix's row order, with the flags left out: matrix 2 starts at
    // float 24.
    float* out = Reuse(&s_modelMatrices, *count * 12);
    for (u32 i = 0; i < *count; ++i)
        memcpy(out + 12 * i, t[i].m_rows.m, 12 * sizeof(float));
    *matrices = out;
}

void DdiTransformGetModelMatrices4x4(i32 modelId, u32 submodel, u32* count, const Matrix4x4f** matrices) {
    const GrMatrix* t;
    *matrices = nullptr;
    if (!SubmodelTransforms(modelId, submodel, count, &t))
        return;
    Matrix4x4f* out = Reuse(&s_modelMatrices4x4, *count);
    for (u32 i = 0; i < *count; ++i) {
        // Transposes to the row-vector form: element (r, c) goes to 4 c + r, so the translation x,
        // at row 0 and column 3, lands in m[12]. The implied last row (0, 0, 0, 1) becomes the
        // last column, filled in below.
        for (u32 r = 0; r < 3; ++r)
            for (u32 c = 0; c < 4; ++c)
                out[i].m[4 * c + r] = t[i].At(r, c);
        out[i].m[3] = out[i].m[7] = out[i].m[11] = 0.0f;
        out[i].m[15] = 1.0f;
    }
    *matrices = out;
}

// For each transform of the submodel, gives the four coefficients whose dot product with (x, y, z,
// 1) is the clip-space w of a model point. With row 2 of the projection (0, 0, 1, 0), an identity
// view and a translation by 5 along z, q is (0, 0, 1, 0) and the result (0, 0, 1, 5): a point at z
// = 2 gets 7.
void DdiTransformGetModelEye(i32 frustumId, i32 modelId, u32 submodel, const Coord4f** eye) {
    *eye = nullptr;
    auto* frustum = static_cast<CIGrFrustum*>(IGrIdDeref(DDI_ID_FRUSTUM, frustumId));
    u32 count;
    const GrMatrix* t;
    if (!frustum || !SubmodelTransforms(modelId, submodel, &count, &t))
        return;
    const GrMatrix& v = frustum->m_view;
    const GrMatrix& p = frustum->m_projection;
    // q: row 2 of P times V, the clip-space w of a world point.
    float q[4];
    for (u32 j = 0; j < 4; ++j)
        q[j] = p.At(2, 0) * v.At(0, j) + p.At(2, 1) * v.At(1, j) + p.At(2, 2) * v.At(2, j);
    // The view has an implied last row (0, 0, 0, 1), so the projection's constant term reaches
    // column 3 alone. The same holds for q[3] and the model transform below.
    q[3] += p.At(2, 3);
    Coord4f* out = Reuse(&s_modelEye, count);
    for (u32 i = 0; i < count; ++i) {
        float e[4];
        for (u32 j = 0; j < 4; ++j)
            e[j] = q[0] * t[i].At(0, j) + q[1] * t[i].At(1, j) + q[2] * t[i].At(2, j);
        e[3] += q[3];
        out[i] = {e[0], e[1], e[2], e[3]};
    }
    *eye = out;
}

void GrModelStartup() {
    IGrLightSetModelZoneHook(ModelZone);
    // Held by reference so that the assignments reach the table of the device and not a local
    // copy.
    GrDdiCallbacks& callbacks = IGrDeviceCallbacks();
    callbacks.DdiModelGetFileId = DdiModelGetFileId;
    callbacks.DdiTransformGetModelEye = DdiTransformGetModelEye;
    callbacks.DdiTransformGetModelTransforms = DdiTransformGetModelTransforms;
    callbacks.DdiTransformGetModelMatrices4x4 = DdiTransformGetModelMatrices4x4;
}
