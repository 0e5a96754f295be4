/*
 * Checks models through their handle functions and, beside that, by reading the objects behind the
 * handles. The fixture starts the modules, then builds one geoset and one material that most tests
 * share, so reference counts on those two show what a model holds and lets go. Tests change a
 * model through its functions, a few by writing its members, and then compare submodel fields,
 * world transform slots, bounds or the last logged error with values worked out by hand. World
 * matrices reach a model from the world transform stack or as 4x4 arrays. That stack is state
 * outside the fixture, so a test that reads it sets its matrix first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrScene.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/Gr/tests/GrTestBytes.h"
#include "Engine/Gr/tests/GrTestGroups.h"

using grtest::FVF_GROUPED;
using grtest::Translation;

namespace {

// A one-layer material of the texture: loaded (shader 0) or loaded by its alpha (shader
// 1), sort order 3.
HGrMaterial TestMaterial(HGrTexture texture, u32 shader) {
    const u32 op = shader ? GR_TEXOP_LOAD_ALPHA : GR_TEXOP_LOAD;
    const i32 set = 0;
    return GrMaterialCreate(1, &texture, &op, nullptr, &set, 0x20, 3);
}

// The handle must resolve to a material, because the looked-up pointer is passed on without a
// check.
u32 ShaderIdOf(HGrMaterial material) {
    return IGrMaterialGetDrawInfo(static_cast<CIGrMaterial*>(HandleGetObject(material, GR_MATERIAL_KEY))).shaderId;
}

// Two groups, on world transforms 0 and 1, at x = 0 and x = 2.
HGrGeoset TwoGroupGeoset(float z) {
    // Each row is one 16-byte vertex: three floats of position and four bytes for the group index.
    // Zero as a float has all bits clear, so vertex 0 already reads as group 0.
    const float v[2][4] = {{0, 0, z, 0}, {2, 0, z, 0}};
    std::vector<u8> bytes(sizeof v);
    memcpy(bytes.data(), v, sizeof v);
    const u32 group1 = 1;
    // Vertex 1 starts at byte 16 and its group index follows 12 bytes of position, so it lies at
    // byte 28. It is copied as an integer, since 1.0f would have other bits than 1.
    memcpy(&bytes[28], &group1, 4);
    const u32 counts[] = {1, 1};
    const u32 transforms[] = {0, 1};
    GrGeosetSource source{2, FVF_GROUPED, bytes.data(), 0, nullptr, 2, counts, 2, transforms, 0};
    return GrGeosetCreateGroups(source);
}

class GrModelTest : public testing::Test {
protected:
    // Each resource is created after the startup call of its own module, and the material last
    // because it takes the texture. Keep that order when adding a resource.
    void SetUp() override {
        GrGeosetStartup();
        GrModelStartup();
        m_geoset = TwoGroupGeoset(0);
        GrTextureStartup();
        m_texture = GrBuildColorTextureNoFlags(0xFFFFFFFF);
        m_material = TestMaterial(m_texture, 0);
        ASSERT_TRUE(m_geoset);
    }
    // Models go first, then the material, texture and geoset they were built from. A test that
    // closes a model itself must also take it out of m_handles, or it would be closed a second
    // time here.
    void TearDown() override {
        for (Handle h : m_handles)
            HandleClose(h);
        HandleClose(m_material);
        HandleClose(m_texture);
        HandleClose(m_geoset);
    }
    // Gives every submodel the same geoset and material, so the counts from Refs grow in step with
    // count. A model that was created belongs to the fixture and must not be closed by the caller;
    // a null result is returned without being recorded.
    HGrModel Create(u32 count, const u32* visible = nullptr, const u32* colors = nullptr) {
        std::vector<Handle> geometries(count, m_geoset);
        std::vector<HGrMaterial> materials(count, m_material);
        HGrModel model = GrModelCreate(count, geometries.data(), materials.data(), visible, colors);
        if (model)
            m_handles.push_back(model);
        return model;
    }
    static CIGrModel* Ptr(HGrModel model) { return IGrModelFromHandle(model); }
    // Looks the handle up as a geometry first and as a material if that fails, so one helper
    // serves both kinds. Any other handle leads to a null dereference. The result includes the
    // reference of the open handle itself, so 1 means that nothing else holds the object.
    static i32 Refs(Handle h) {
        CRefObject* object = HandleFindObject(h, GR_GEOMETRY_KEY);
        return (object ? object : HandleFindObject(h, GR_MATERIAL_KEY))->GetRefCount();
    }

    LogErrors m_log;
    // Refers to the list itself and not to a copy, so back() after a failing call is the line that
    // call logged.
    std::vector<std::string>& m_errors = LogErrors::Lines();
    HGrGeoset m_geoset = nullptr;
    HGrTexture m_texture = nullptr;
    HGrMaterial m_material = nullptr;
    // Models to close in TearDown.
    std::vector<Handle> m_handles;
};

TEST_F(GrModelTest, CreationFillsEverySubmodelFromItsGeometryAndMaterial) {
    const u32 visible[] = {1, 0};
    const u32 colors[] = {0x11223344, 0x55667788};
    HGrModel model = Create(2, visible, colors);
    ASSERT_TRUE(model);
    CIGrModel* m = Ptr(model);
    EXPECT_EQ(m->GetType(), i32(DDI_ID_MODEL));
    ASSERT_EQ(IGrModelGetSubmodelCount(m), 2u);
    EXPECT_EQ(Refs(m_geoset), 1 + 2 * 2);  // the handle, then two per submodel
    EXPECT_EQ(Refs(m_material), 1 + 2);
    for (u32 i = 0; i < 2; ++i) {
        const GrSubmodel& s = m->m_submodel[i];
        EXPECT_EQ(s.modelId, u32(m->GetId()));
        EXPECT_EQ(s.submodelIndex, i);
        // All bits set marks an id with no object behind it: these submodels draw a geoset, not a
        // dynaset, and no frustum was given to them.
        EXPECT_EQ(s.dynasetId, 0xFFFFFFFFu);
        EXPECT_EQ(s.geosetId, u32(IGrGeosetFromHandle(m_geoset)->GetId()));
        EXPECT_EQ(s.shaderId, ShaderIdOf(m_material));
        EXPECT_EQ(s.sortOrder, 3);
        EXPECT_EQ(s.frustumId, 0xFFFFFFFFu);
        EXPECT_EQ(s.color, colors[i]);
    }
    EXPECT_EQ(m->m_submodel[0].flags & GrSubmodel::FLAG_VISIBLE, GrSubmodel::FLAG_VISIBLE);
    EXPECT_EQ(m->m_submodel[1].flags & GrSubmodel::FLAG_VISIBLE, 0u);
    // The groups use transforms 0 and 1, and the highest index plus one gives the number of slots.
    EXPECT_EQ(m->m_combiner.GetWorldTransformCount(), 2u);

    // Closing the only handle destroys the model, which must return the counts to the fixture's
    // own references. The list is cleared so that TearDown does not close the handle again.
    HandleClose(model);
    m_handles.clear();
    EXPECT_EQ(Refs(m_geoset), 1);
    EXPECT_EQ(Refs(m_material), 1);
}

// Covers a null material, a handle of the wrong kind in the geometry list, and a null model.
// Creation must give no model at all if one entry fails to resolve.
TEST_F(GrModelTest, CreationRefusesUnresolvedHandles) {
    Handle geometries[] = {m_geoset};
    HGrMaterial materials[] = {nullptr};
    EXPECT_FALSE(GrModelCreate(1, geometries, materials, nullptr, nullptr));
    EXPECT_EQ(m_errors.back(), "GrModelCreate: result");
    materials[0] = m_material;
    geometries[0] = m_material;  // not a geometry
    EXPECT_FALSE(GrModelCreate(1, geometries, materials, nullptr, nullptr));
    EXPECT_FALSE(GrModelSetVisible(nullptr, true));
}

TEST_F(GrModelTest, BadScriptInputIsRefusedWithTheModelUnchanged) {
    HGrModel model = Create(2);
    CIGrModel* m = Ptr(model);
    const float value[4] = {1, 2, 3, 4};
    const Coord4f rows[2] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    Handle geometries[3] = {m_geoset, m_geoset, m_geoset};
    struct Case {
        std::function<bool()> call;
        const char* error;
    };
    // The indices are the first ones out of range: 2 for the two submodels and the two transform
    // slots, 8 for the texture inputs, 10 for the categories. The sweep direction has length 2.
    // The lambdas capture by reference, so the locals above must outlive the loop.
    const Case cases[] = {
        {[&] { return GrModelSetSubmodelVisible(model, 2, false); },
         "GrModelSetSubmodelVisible: index < m_submodel.Count()"},
        {[&] { return GrModelSetPassFlags(model, 0x20000000); },
         "GrModelSetPassFlags: !(flags & GrSubmodel::INTERNAL_FLAG_MASK)"},
        {[&] { return GrModelSetSubmodelPassFlags(model, 0, 0x80000000); },
         "GrModelSetSubmodelPassFlags: !(flags & GrSubmodel::INTERNAL_FLAG_MASK)"},
        {[&] { return GrModelSetSortLayer(model, 5, 1); },
         "GrModelSetSortLayer: index < m_submodel.Count()"},
        {[&] { return GrModelSetSubmodelConstant(model, 2, 7, value); },
         "GrModelSetSubmodelConstant: index < m_submodel.Count()"},
        {[&] { return GrModelSetTextureTransform(model, 8, rows); },
         "GrModelSetTextureTransform: texInputIndex < 8"},
        {[&] { return GrModelSetGeometries(model, 3, geometries); },
         "GrModelSetGeometries: count <= m_submodel.Count()"},
        {[&] { return GrModelSetTransform(model, 2); },
         "GrModelSetTransform: index < m_worldToCombined.Count()"},
        {[&] { return GrModelSetCategory(model, 10); },
         "GrModelSetCategory: the category is not 0 to 9"},
        {[&] { return GrModelSweepCone(model, {0, 0, 0}, {0, 0, 2}, 0, nullptr, nullptr, 0); },
         "GrModelSweepCone: Invalid unit vector"},
    };
    // Each call must both return false and log its own text, so a case refused for some other
    // reason fails here.
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.error;
        EXPECT_EQ(m_errors.back(), c.error);
    }
    for (u32 i = 0; i < 2; ++i) {
        // Only the visible bit may remain, which shows that no refused pass flag got through. The
        // two Z bits are masked out because their value is not at issue here.
        EXPECT_EQ(m->m_submodel[i].flags & ~(GrSubmodel::FLAG_Z_ABOVE | GrSubmodel::FLAG_Z_BELOW),
                  GrSubmodel::FLAG_VISIBLE);
        EXPECT_EQ(m->m_submodel[i].constant.Count(), 0u);
    }
    EXPECT_EQ(m->m_category, 0u);
}

TEST_F(GrModelTest, PassFlagsKeepTheInternalBits) {
    HGrModel model = Create(1);
    CIGrModel* m = Ptr(model);
    // Written directly to start from a known mix of internal bits and pass bits. The pass bits are
    // the low 29: 0x1FFFFFFF is accepted below, while 0x20000000 is refused as internal in the
    // test above.
    m->m_submodel[0].flags = GrSubmodel::FLAG_VISIBLE | GrSubmodel::FLAG_Z_ABOVE | 3;
    EXPECT_TRUE(GrModelSetPassFlags(model, 0x1FFFFFFF));
    EXPECT_EQ(m->m_submodel[0].flags, GrSubmodel::FLAG_VISIBLE | GrSubmodel::FLAG_Z_ABOVE | 0x1FFFFFFF);
    // Alpha is the top byte of the color. The model was created without colors and starts as
    // 0xFFFFFFFF, so 0x80 gives 0x80FFFFFF and leaves the other three bytes alone.
    EXPECT_TRUE(GrModelSetAlpha(model, 0x80));
    EXPECT_EQ(m->m_submodel[0].color, 0x80FFFFFFu);
}

TEST_F(GrModelTest, ConstantsStaySortedWithOneRecordPerToken) {
    HGrModel model = Create(1);
    // Unsorted and with 10 given twice, at i = 1 and i = 3. Five calls must therefore leave four
    // records, and token 10 must hold 3, the later value.
    const u32 tokens[] = {30, 10, 20, 10, 40};
    for (u32 i = 0; i < 5; ++i) {
        const float value[4] = {float(i), 0, 0, 0};
        ASSERT_TRUE(GrModelSetMaterialConstant(model, tokens[i], value));
    }
    const TFArray<GrConstant>& c = Ptr(model)->m_submodel[0].constant;
    ASSERT_EQ(c.Count(), 4u);
    const u32 sorted[] = {10, 20, 30, 40};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(c[i].token, sorted[i]);
    EXPECT_EQ(c[0].value[0], 3.0f);  // the second value of token 10

    const Coord4f rows[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    ASSERT_TRUE(GrModelSetSubmodelTextureTransform(model, 0, 1, rows));
    TFArray<GrConstant>& all = Ptr(model)->m_submodel[0].constant;
    u32 at;
    // A texture transform is stored as two constants with consecutive tokens, one per row. The
    // record after the base token of input 1 is thus the second row, whose last value is 8.
    GrConstant* second = IGrConstantFind(&all, GrModelTextureTransformToken(1) + 1, &at);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->value[3], 8.0f);
}

TEST_F(GrModelTest, ADuplicateSharesStateButNotItsLabels) {
    HGrScene scene = GrSceneCreate();
    HGrLightZone zone = GrLightZoneCreate(0);
    HGrModel model = Create(1);
    ASSERT_TRUE(GrModelSetScene(model, scene));
    ASSERT_TRUE(GrModelsSetLightZone(1, &model, zone));
    ASSERT_TRUE(GrModelSetFileId(model, 0x1234));
    ASSERT_TRUE(GrModelSetCategory(model, 5));
    const float value[4] = {1, 2, 3, 4};
    ASSERT_TRUE(GrModelSetMaterialConstant(model, 9, value));
    IGrModelGetLightZone(Ptr(model));

    HGrModel copy = GrModelDuplicate(model);
    ASSERT_TRUE(copy);
    m_handles.push_back(copy);
    CIGrModel* a = Ptr(model);
    CIGrModel* b = Ptr(copy);
    EXPECT_NE(a->GetId(), b->GetId());
    EXPECT_EQ(b->m_submodel[0].modelId, u32(b->GetId()));
    // The file id and the category are the labels that start again at 0, although the original has
    // 0x1234 and 5. The scene and the light zone carry over.
    EXPECT_EQ(b->m_fileId, 0u);
    EXPECT_EQ(b->m_category, 0u);
    EXPECT_EQ(b->m_scene, a->m_scene);
    EXPECT_EQ(b->m_lightZone, a->m_lightZone);
    EXPECT_NE(b->m_ownLightZone, nullptr);
    EXPECT_NE(b->m_ownLightZone, a->m_ownLightZone);
    // One reference for the handle, two for the submodel of the original and two for that of the
    // copy.
    EXPECT_EQ(Refs(m_geoset), 1 + 2 + 2);
    // The constants are the copy's own.
    ASSERT_EQ(b->m_submodel[0].constant.Count(), 1u);
    // Separate storage means that a constant set on one model later does not show up in the other.
    EXPECT_NE(b->m_submodel[0].constant.Ptr(), a->m_submodel[0].constant.Ptr());

    TFArray<CIGrModelBase*> linked;
    IGrSceneGet(scene)->CollectModels(&linked);
    EXPECT_EQ(linked.Count(), 2u);
    // A null scene takes the copy out of the list, while the original stays linked. The array is
    // emptied before it is used again, so the second count covers the second call alone.
    ASSERT_TRUE(GrModelSetScene(copy, nullptr));
    linked.SetCount(0);
    IGrSceneGet(scene)->CollectModels(&linked);
    EXPECT_EQ(linked.Count(), 1u);
    HandleClose(zone);
    HandleClose(scene);
}

TEST_F(GrModelTest, WorldTransformsComeFromTheWorldStackAndMoveTheBounds) {
    HGrModel model = Create(1);
    // GrModelSetTransform takes no matrix: it reads the current world matrix, which must be set
    // before the call. Slot 0 stays the identity, so only the group on slot 1 moves to z = 5.
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, Translation(0, 0, 5)));
    ASSERT_TRUE(GrModelSetTransform(model, 1));
    const GrSubmodel& s = Ptr(model)->m_submodel[0];
    EXPECT_FLOAT_EQ(s.bound.m_center.z, 2.5f);  // the union of z = 0 and z = 5
    EXPECT_EQ(s.flags & GrSubmodel::INTERNAL_FLAG_MASK, GrSubmodel::FLAG_VISIBLE | GrSubmodel::FLAG_Z_BELOW |
                                                          GrSubmodel::FLAG_Z_ABOVE);

    // A translation this large is refused, and the refusal must come before slot 0 is written: its
    // z is still 0 afterwards.
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, Translation(0, 0, 10000000.0f)));
    EXPECT_FALSE(GrModelSetTransform(model, 0));
    EXPECT_FLOAT_EQ(IGrModelGetWorldTransform(Ptr(model), 0)->At(2, 3), 0.0f);

    // The opposite direction: slot 1 is loaded into the current world matrix and replaces the huge
    // translation left there by the refused call.
    ASSERT_TRUE(GrModelGetTransform(model, 1));
    EXPECT_FLOAT_EQ(GrTransformGetMatrix(GR_TRANSFORM_WORLD)->At(2, 3), 5.0f);

    // 4x4 row-vector form: translation in row 3.
    Matrix4x4f m4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1}};
    ASSERT_TRUE(GrModelSetTransforms(Ptr(model) ? model : nullptr, 1, &m4));
    // The 7 sits at index 12 of the 4x4 array, which is row 3, column 0. In the stored 3x4 matrix
    // the translation is the last column, so it arrives at row 0, column 3.
    EXPECT_FLOAT_EQ(IGrModelGetWorldTransform(Ptr(model), 0)->At(0, 3), 7.0f);
}

// Slot 0 becomes the identity and the bounds follow, while the world stack keeps its
// matrix and its pushes, also when the script has filled it.
TEST_F(GrModelTest, TheIdentityTransformLeavesTheWorldStackAsItWas) {
    HGrModel model = Create(1);
    const Matrix4x4f moved{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 6, 1}};
    // A count of 1 fills slot 0 only, so the second group stays at z = 0 and the center lies
    // halfway.
    ASSERT_TRUE(GrModelSetTransforms(model, 1, &moved));
    ASSERT_FLOAT_EQ(Ptr(model)->m_submodel[0].bound.m_center.z, 3.0f);  // z = 6 and z = 0
    // Pushes until the stack is full. An implementation that needed a free entry to save the
    // current matrix would fail in this state.
    u32 pushes = 0;
    while (GrTransformPush(GR_TRANSFORM_WORLD))
        ++pushes;
    ASSERT_GT(pushes, 0u);
    // Set after the pushes, so the top entry differs from both the identity and the old slot, and
    // a change to it can be seen below.
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, Translation(0, 0, 5)));

    EXPECT_TRUE(GrModelSetTransformIdentity(model));
    const GrMatrix* slot = IGrModelGetWorldTransform(Ptr(model), 0);
    for (u32 row = 0; row < 3; ++row)
        for (u32 column = 0; column < 4; ++column)
            EXPECT_EQ(slot->At(row, column), row == column ? 1.0f : 0.0f) << row << ", " << column;
    EXPECT_FLOAT_EQ(Ptr(model)->m_submodel[0].bound.m_center.z, 0.0f);
    EXPECT_FLOAT_EQ(GrTransformGetMatrix(GR_TRANSFORM_WORLD)->At(2, 3), 5.0f);
    // Popping until refusal measures the depth. It equals the number of pushes only if the stack
    // was at its bottom entry when the test began, so a test that pushes must also pop.
    u32 pops = 0;
    while (GrTransformPop(GR_TRANSFORM_WORLD, 1))
        ++pops;
    EXPECT_EQ(pops, pushes);
    EXPECT_FALSE(GrModelSetTransformIdentity(nullptr));
}

TEST_F(GrModelTest, ReplacingGeometryKeepsTheWorldTransformsAndReleasesTheOldOne) {
    HGrModel model = Create(1);
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, Translation(3, 0, 0)));
    ASSERT_TRUE(GrModelSetTransform(model, 1));
    HGrGeoset other = TwoGroupGeoset(1);
    ASSERT_TRUE(GrModelSetGeometry(model, 0, other));
    // The submodel gave back both of its references to the old geoset and took two on the new one,
    // which therefore has 3 with its handle.
    EXPECT_EQ(Refs(m_geoset), 1);
    EXPECT_EQ(Refs(other), 3);
    CIGrModel* m = Ptr(model);
    EXPECT_EQ(m->m_submodel[0].geosetId, u32(IGrGeosetFromHandle(other)->GetId()));
    // Slot 1 was set while the old geoset was in place and must survive the exchange, so callers
    // need not set their transforms again.
    EXPECT_FLOAT_EQ(IGrModelGetWorldTransform(m, 1)->At(0, 3), 3.0f);

    // A dynaset on transform 2 widens the slots; a submodel out of range is refused.
    HGrDynaset dynaset = GrDynasetCreate(GR_FVF_POSITION, 2);
    // Passes the single dynaset handle as an array of one geometry. The cast relies on both handle
    // types having the same size and representation.
    ASSERT_TRUE(GrModelSetGeometries(model, 1, reinterpret_cast<Handle*>(&dynaset)));
    EXPECT_EQ(m->m_combiner.GetWorldTransformCount(), 3u);
    EXPECT_EQ(IGrModelGetGeometry(m, 0), IGrDynasetFromHandle(dynaset));
    EXPECT_FALSE(GrModelSetGeometry(model, 1, other));
    HandleClose(other);
    HandleClose(dynaset);
}

TEST_F(GrModelTest, TheBackEndReadsTheFileIdAndVerticesComeOutInWorldSpace) {
    HGrModel model = Create(1);
    ASSERT_TRUE(GrModelSetFileId(model, 0x77));
    // The back end asks by the model's id, not by its handle.
    EXPECT_EQ(DdiModelGetFileId(Ptr(model)->GetId()), 0x77u);

    Matrix4x4f m4[2] = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 10, 0, 1}},
                        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 20, 0, 1}}};
    ASSERT_TRUE(GrModelSetTransforms(model, 2, m4));
    TFArray<u8> bytes;
    ASSERT_TRUE(GrModelGetSubmodelVertices(model, 0, GR_FVF_POSITION, &bytes));
    // Two vertices of three floats each: 2 * 12 = 24 bytes, as only the position was asked for.
    ASSERT_EQ(bytes.Count(), 24u);
    Coord3f p[2];
    memcpy(p, bytes.Ptr(), 24);
    // Both source vertices have y = 0. Vertex 0 goes through slot 0 and gains 10, vertex 1 goes
    // through slot 1 and gains 20, while its x of 2 is untouched.
    EXPECT_FLOAT_EQ(p[0].y, 10.0f);
    EXPECT_FLOAT_EQ(p[1].x, 2.0f);
    EXPECT_FLOAT_EQ(p[1].y, 20.0f);
    // The grouped format is refused as an output format.
    EXPECT_FALSE(GrModelGetSubmodelVertices(model, 0, FVF_GROUPED, &bytes));
}

}  // namespace

namespace {

TEST_F(GrModelTest, TheTransformCallbacksHandOutEachFormInReusedBuffers) {
    HGrModel model = Create(1);
    GrMatrix rotated;
    // A quarter turn about z with a translation of (1, 2, 3). Its rotation part is not symmetric,
    // so rows and columns swapped by mistake would show.
    rotated.FromRows({0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3});
    const GrMatrix set[2] = {Translation(4, 5, 6), rotated};
    // Goes straight to the combiner instead of through the model functions, so the first callback
    // below has to bring the results up to date.
    Ptr(model)->m_combiner.SetWorldTransforms(2, set);
    const i32 id = Ptr(model)->GetId();

    u32 count = 0;
    const GrMatrix* transforms = nullptr;
    DdiTransformGetModelTransforms(id, 0, &count, &transforms);  // updates first
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(memcmp(&transforms[1], &rotated, sizeof rotated), 0);

    const float* rows = nullptr;
    DdiTransformGetModelMatrices(id, 0, &count, &rows);
    ASSERT_EQ(count, 2u);
    // Each matrix is three rows of four floats, so the second one begins at float 12 and takes 48
    // bytes.
    EXPECT_EQ(memcmp(rows + 12, rotated.m_rows.m, 48), 0);

    const Matrix4x4f* m4 = nullptr;
    DdiTransformGetModelMatrices4x4(id, 0, &count, &m4);
    ASSERT_EQ(count, 2u);
    // The 4x4 form is the transpose: row r, column c is found at 4 * c + r. The x translation, row
    // 0 and column 3, lands at index 12.
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(m4[1].m[4 * c + r], rotated.At(r, c)) << r << c;
    // Indices 3 and 15 belong to the added fourth column, which the 3x4 form does not store and
    // which must be 0, 0, 0, 1.
    EXPECT_EQ(m4[0].m[3], 0.0f);
    EXPECT_EQ(m4[0].m[15], 1.0f);

    // The eye plane gives the clip-space w of a local point, computed here through the
    // matrices one after the other.
    auto* frustum = new CIGrFrustum;
    // The test holds its own reference for as long as the callback looks the frustum up by id.
    // Release at the end is its counterpart.
    frustum->AddRef();
    frustum->m_view.FromRows({1, 0, 0, 0}, {0, 0, 1, -2}, {0, -1, 0, 7});
    frustum->m_projection.FromRows({2, 0, 0, 0}, {0, 2, 0, 0}, {0.5f, 0, 1, 0.25f});
    const Coord4f* eye = nullptr;
    DdiTransformGetModelEye(frustum->GetId(), id, 0, &eye);
    ASSERT_NE(eye, nullptr);
    const Coord3f local{0.5f, -1.5f, 2.0f};
    for (u32 i = 0; i < 2; ++i) {
        // The third row of the projection yields w. For i = 0 the local point moves to (4.5, 3.5,
        // 8), in view space to (4.5, 6, 3.5), and w = 0.5 * 4.5 + 3.5 + 0.25 = 6. The matching eye
        // plane is (0.5, -1, 0, 4.25), which gives 0.25 + 1.5 + 4.25 = 6 directly from the local
        // point.
        const Coord3f view = frustum->m_view.TransformPoint(set[i].TransformPoint(local));
        const float w = frustum->m_projection.TransformPoint(view).z;
        EXPECT_NEAR(eye[i].x * local.x + eye[i].y * local.y + eye[i].z * local.z + eye[i].w, w, 1e-4f) << i;
    }
    frustum->Release();
}

TEST_F(GrModelTest, BoundsOfModelListsEncloseEveryNonEmptySphere) {
    // One group of two vertices: a sphere of radius 1 around the origin.
    const float v[2][4] = {{-1, 0, 0, 0}, {1, 0, 0, 0}};
    HGrGeoset wide = GrGeosetCreateGroups({2, FVF_GROUPED, v, 0, nullptr, 1, nullptr, 0, nullptr, 0});
    Handle geometries[] = {wide};
    HGrModel models[2];
    for (HGrModel& m : models) {
        m = GrModelCreate(1, geometries, &m_material, nullptr, nullptr);
        m_handles.push_back(m);
    }
    Matrix4x4f moved{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}};
    ASSERT_TRUE(GrModelSetTransforms(models[1], 1, &moved));

    Coord3f center, extent;
    ASSERT_TRUE(GrBoundsOfModelsGetBox(2, models, &center, &extent));
    // The spheres of radius 1 sit at x = 0 and x = 10 and span -1 to 11, so the center is 5 and
    // the extent, a half size, is 6.
    EXPECT_NEAR(center.x, 5.0f, 0.02f);
    EXPECT_NEAR(extent.x, 6.0f, 0.02f);
    EXPECT_NEAR(extent.z, 1.0f, 0.02f);
    // Measured from the given point and not from the center of the box, the farthest reach along x
    // is 10 + 1 = 11.
    ASSERT_TRUE(GrBoundsOfModelsGetExtent(2, models, {0, 0, 0}, &extent));
    EXPECT_NEAR(extent.x, 11.0f, 0.02f);
    float radius, zMin, zMax;
    ASSERT_TRUE(GrBoundsOfModelsGetCylinder(2, models, {0, 0, 0}, &radius, &zMin, &zMax));
    EXPECT_NEAR(radius, 11.0f, 0.02f);
    EXPECT_NEAR(zMin, -1.0f, 0.02f);
    ASSERT_TRUE(GrBoundsOfModelsGetRadius(2, models, {0, 0, 0}, &radius));
    EXPECT_NEAR(radius, 11.0f, 0.02f);

    // Points only: every sphere has radius 0 and is skipped.
    HGrModel points = Create(1);
    // The shared geoset has a single vertex in each group. With nothing left after the skipping,
    // the call fails rather than report a radius of 0.
    EXPECT_FALSE(GrBoundsOfModelsGetRadius(1, &points, {0, 0, 0}, &radius));
    EXPECT_EQ(m_errors.back(), "GrBoundsOfModelsGetRadius: spheres");
    // A geoset handle posing as a model. One bad entry refuses the whole list, although the first
    // model is valid.
    HGrModel wrong[] = {models[0], static_cast<HGrModel>(static_cast<Handle>(wide))};
    EXPECT_FALSE(GrBoundsOfModelsGetRadius(2, wrong, {0, 0, 0}, &radius));
    HandleClose(wide);
}

}  // namespace

namespace {

TEST_F(GrModelTest, MaterialReplacementRefreshesTheDrawFieldsAndMovesTheReferences) {
    HGrModel model = Create(2);
    HGrMaterial otherHandle = TestMaterial(m_texture, 1);
    // If the two shaders were equal, the field checks below could not tell a refreshed submodel
    // from a stale one.
    ASSERT_NE(ShaderIdOf(otherHandle), ShaderIdOf(m_material));
    ASSERT_TRUE(GrModelSetSubmodelMaterial(model, 1, otherHandle));
    EXPECT_EQ(Ptr(model)->m_submodel[0].shaderId, ShaderIdOf(m_material));
    EXPECT_EQ(Ptr(model)->m_submodel[1].shaderId, ShaderIdOf(otherHandle));
    // The count was 3, for the handle and two submodels. Replacing submodel 1 moves one reference
    // to the other material, and replacing both leaves only the fixture's handle.
    EXPECT_EQ(Refs(m_material), 2);
    EXPECT_EQ(Refs(otherHandle), 2);
    ASSERT_TRUE(GrModelSetMaterial(model, otherHandle));
    EXPECT_EQ(Refs(m_material), 1);
    EXPECT_EQ(Refs(otherHandle), 3);
    EXPECT_FALSE(GrModelSetMaterial(model, nullptr));
    EXPECT_EQ(m_errors.back(), "GrModelSetMaterial: materialPtr");
    HandleClose(otherHandle);
}

TEST_F(GrModelTest, SweepsFindTheNearestVisibleSubmodel) {
    const float v[3][3] = {{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}};
    const u16 indices[] = {0, 2, 1};  // facing the origin
    HGrGeoset triangle = GrGeosetCreate(3, GR_FVF_POSITION, v, 3, indices, 0);
    ASSERT_TRUE(triangle);
    Handle geometries[] = {triangle, triangle};
    HGrMaterial materials[] = {m_material, m_material};
    // Both submodels draw the same triangle, so they lie at the same distance and the order of the
    // search decides which one is reported.
    HGrModel model = GrModelCreate(2, geometries, materials, nullptr, nullptr);
    m_handles.push_back(model);

    // The distance goes in as the limit of the sweep and comes out as the distance of the hit. The
    // 99 is no submodel index, so a hit that was never written would show.
    float distance = 100.0f;
    u32 hit = 99;
    EXPECT_TRUE(GrModelSweepCylinder(model, {0, 0, 0}, {0, 0, 1}, 0.0f, &distance, &hit, 0));
    EXPECT_NEAR(distance, 5.0f, 1e-4f);
    EXPECT_EQ(hit, 1u);  // last to first: submodel 1 is met first

    ASSERT_TRUE(GrModelSetSubmodelVisible(model, 1, false));
    // Reset, because the previous sweep left 5 here and that would now be the limit.
    distance = 100.0f;
    EXPECT_TRUE(GrModelSweepCone(model, {0, 0, 0}, {0, 0, 1}, 0.1f, &distance, &hit, 0));
    EXPECT_EQ(hit, 0u);
    ASSERT_TRUE(GrModelSetVisible(model, false));
    distance = 100.0f;
    EXPECT_FALSE(GrModelSweepCone(model, {0, 0, 0}, {0, 0, 1}, 0.1f, &distance, nullptr, 0));
    // The length is the square root of 1.25, about 1.118. The message matters here, since a hidden
    // model would return false in any case.
    EXPECT_FALSE(GrModelSweepCylinder(model, {0, 0, 0}, {0, 0.5f, 1}, 0.0f, &distance, nullptr, 0));
    EXPECT_EQ(m_errors.back(), "GrModelSweepCylinder: the direction is not of unit length");
    HandleClose(triangle);
}

}  // namespace

namespace {

TEST_F(GrModelTest, TessellationReplacesOnlyTheDrawnGeoset) {
    const float v[3][6] = {{-1, -1, 5, 0, 0, -1}, {1, -1, 5, 0, 0, -1}, {0, 1, 5, 0, 0, -1}};
    const u16 indices[] = {0, 2, 1};
    HGrGeoset source = GrGeosetCreate(3, GR_FVF_POSITION | GR_FVF_NORMAL, v, 3, indices, 0);
    ASSERT_TRUE(source);
    Handle geometries[] = {source};
    HGrModel model = GrModelCreate(1, geometries, &m_material, nullptr, nullptr);
    m_handles.push_back(model);
    // Gives slot 0 a translation before tessellation, to show at the end that exchanging the
    // geoset keeps it.
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_WORLD, Translation(0, 0, 1)));
    ASSERT_TRUE(GrModelSetTransform(model, 0));

    ASSERT_TRUE(GrModelTessellate(model, 10.0f, 0.0f));
    const GrSubmodel& s = Ptr(model)->m_submodel[0];
    // The original geoset stays reachable as the source, while geoset and geosetId both switch to
    // the finer one.
    EXPECT_EQ(s.sourceGeoset, IGrGeosetFromHandle(source));
    ASSERT_NE(s.geoset, s.sourceGeoset);
    // Each level splits a triangle into four, so one triangle becomes 4 * 4 = 16 with 48 indices.
    EXPECT_EQ(IGrGeosetGetIndexCount(s.geoset), 3u * 16);  // two levels of four
    EXPECT_EQ(s.geosetId, u32(s.geoset->GetId()));
    EXPECT_EQ(Refs(source), 2);  // the handle and the source pointer
    EXPECT_FLOAT_EQ(IGrModelGetWorldTransform(Ptr(model), 0)->At(2, 3), 1.0f);
    HandleClose(source);
}

}  // namespace
