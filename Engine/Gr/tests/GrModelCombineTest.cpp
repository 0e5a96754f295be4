/*
 * Checks how several meshes are merged into one geoset under a new model with a single submodel.
 * GrModelCreateCombined takes geosets with explicit world and texture transforms, while
 * GrModelCombine gathers the visible geoset submodels of existing models and uses the world
 * transforms stored there. Both produce one vertex format, append vertices piece by piece and
 * shift the indices to match. The tests build their input with the fixture helpers, read the
 * merged buffers back, and compare m_errors for the lines reported on refused or skipped input.
 */
#include "Engine/Gr/GrModelCombine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Engine/Gr/GrBuild.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/tests/GrBuildFixture.h"

namespace {

constexpr const char* DIFFER_LINE = "Models could not be combined because shader or material flags differ";

// Position, normal, texture sets 0 and 1: the combined format of the modes 0x21 test.
struct Pn2 {
    Coord3f position, normal;
    float uv[2][2];
};

GrMatrix Translation(float x, float y, float z) {
    GrMatrix m;
    m.Identity();
    m.At(0, 3) = x;
    m.At(1, 3) = y;
    m.At(2, 3) = z;
    return m;
}

class GrModelCombineTest : public GrBuildFixture {
protected:
    // The vertices are handed over as raw memory, so the struct must have the layout that fvf
    // describes; the compiler cannot check this.
    template <typename Vertex>
    HGrGeoset Geoset(u32 fvf, const std::vector<Vertex>& vertices, const std::vector<u16>& indices) {
        return Keep(GrGeosetCreate(u32(vertices.size()), fvf, vertices.data(), u32(indices.size()), indices.data(), 0));
    }
    // A plain triangle at x offset x, texture (x, 0) at its first corner.
    HGrGeoset Triangle(float x) {
        return Geoset<GrBuildPlainVertex>(GR_BUILD_PLAIN_FVF,
                                          {{{x, 0, 0}, {0, 0, 1}, x, 0}, {{x + 1, 0, 0}, {0, 0, 1}, 1, 0},
                                           {{x, 1, 0}, {0, 0, 1}, 0, 1}},
                                          {0, 1, 2});
    }
    // Entry i of geometries, materials and visible describes submodel i, so the lists must have
    // equal length. Without a visible list null is passed and the submodels are visible.
    HGrModel Model(std::vector<Handle> geometries, std::vector<HGrMaterial> materials,
                   std::vector<u32> visible = {}) {
        return Keep(GrModelCreate(u32(geometries.size()), geometries.data(), materials.data(),
                                  visible.empty() ? nullptr : visible.data(), nullptr));
    }
    // Combines models with identity texture transforms except those given by index.
    HGrModel Combine(std::vector<HGrModel> models, u32 submodelCount, std::vector<std::pair<u32, Coord2f>> offsets = {},
                     u32 modes = 0) {
        // Texture transforms are indexed through the submodels of all models in order, hidden and
        // skipped ones included. submodelCount must equal that total, or the call is refused. The
        // offset goes into the z component, the constant term of each row.
        std::vector<Coord3f> x(submodelCount, Coord3f{1, 0, 0}), y(submodelCount, Coord3f{0, 1, 0});
        for (const auto& [j, offset] : offsets) {
            x[j].z = offset.x;
            y[j].z = offset.y;
        }
        return Keep(GrModelCombine(u32(models.size()), models.data(), m_material, submodelCount, x.data(), y.data(),
                                   modes));
    }
};

// The cases fit a modes word of four bits per texture set, where the highest non-zero group
// decides: 0x21 and 0x10 reach the second group and give 2, 0x4 gives 1 and 0xF0000000 gives 8.
// The larger of this and the material's count wins, capped at 8, so 12 becomes 8.
TEST_F(GrModelCombineTest, TexCountIsTheLargerOfMaterialAndModes) {
    struct Case {
        u32 material, modes, expected;
    };
    const Case cases[] = {
        {1, 0, 1}, {3, 0, 3}, {0, 0x21, 2}, {3, 0x21, 3}, {0, 0x4, 1}, {0, 0x10, 2}, {0, 0xF0000000u, 8}, {12, 0, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrModelCombineTexCount(c.material, c.modes), c.expected) << c.material << " " << c.modes;
}

TEST_F(GrModelCombineTest, GeosetsWithModes21GetTranslationAndZeroSets) {
    // Piece A has a normal and no texture set; piece B a texture set and no normal.
    struct Pn {
        Coord3f position, normal;
    };
    struct Pt {
        Coord3f position;
        float u, v;
    };
    const HGrGeoset a = Geoset<Pn>(GR_FVF_POSITION | GR_FVF_NORMAL,
                                   {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}}}, {0, 1, 2});
    const HGrGeoset b = Geoset<Pt>(GR_FVF_POSITION | GR_FVF_TEXCOORD_0,
                                   {{{1, 0, 0}, 0.25f, 0.5f}, {{2, 0, 0}, 1, 0}, {{1, 2, 0}, 0, 1}}, {0, 2, 1});
    // The order here fixes the order in the result: A's three vertices come first, then B's.
    const HGrGeoset geosets[] = {a, b};
    // A moved by (10, 20, 30); B turned a quarter about z and moved by (-3, 4, 0).
    const Coord4f xWorld[] = {{1, 0, 0, 10}, {0, -1, 0, -3}};
    const Coord4f yWorld[] = {{0, 1, 0, 20}, {1, 0, 0, 4}};
    const Coord4f zWorld[] = {{0, 0, 1, 30}, {0, 0, 1, 0}};
    // B's texture set 0: u' = 2 u + 0.5, v' = v + 0.25.
    const Coord3f xTexture[] = {{1, 0, 0}, {2, 0, 0.5f}};
    const Coord3f yTexture[] = {{0, 1, 0}, {0, 1, 0.25f}};
    HGrMaterial material = Material(0, 0);
    HGrModel model =
        Keep(GrModelCreateCombined(2, geosets, material, xWorld, yWorld, zWorld, xTexture, yTexture, 0x21));
    ASSERT_TRUE(model);
    const CIGrGeoset* geoset = GeosetOf(model);
    ASSERT_TRUE(geoset);
    // Multiplying by 3 sets the bits of texture sets 0 and 1, which are adjacent. The format has a
    // normal although B has none, and two sets although neither piece has both.
    ASSERT_EQ(geoset->GetVertexFvf(), GR_FVF_POSITION | GR_FVF_NORMAL | (GR_FVF_TEXCOORD_0 * 3));
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 6u);
    // B's indices {0, 2, 1} are raised by the three vertices of A to 3, 5, 4, which keeps its
    // winding.
    EXPECT_EQ(IndicesOf(geoset), (std::vector<u16>{0, 1, 2, 3, 5, 4}));
    const auto* v = VerticesOf<Pn2>(geoset);
    // The inputs are small whole numbers, so the float results are exact and may be compared by
    // bytes.
    const Coord3f aMoved[] = {{10, 20, 30}, {11, 20, 30}, {10, 21, 30}};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(memcmp(&v[i].position, &aMoved[i], sizeof(Coord3f)), 0) << i;
        EXPECT_EQ(v[i].normal.z, 1.0f);
        // A has no texture set, so set 0 receives the x and y of its world translation. It is 10,
        // 20 at the second corner too, where the position is 11, 20.
        EXPECT_EQ(v[i].uv[0][0], 10.0f);
        EXPECT_EQ(v[i].uv[0][1], 20.0f);
        EXPECT_EQ(v[i].uv[1][0], 0.0f);
        EXPECT_EQ(v[i].uv[1][1], 0.0f);
    }
    // (x, y) -> (-y - 3, x + 4); B keeps its own set 0, transformed.
    const Coord3f bMoved[] = {{-3, 5, 0}, {-3, 6, 0}, {-5, 5, 0}};
    // The first corner shows the transform: 2 * 0.25 + 0.5 = 1 and 0.5 + 0.25 = 0.75.
    const float bUv[3][2] = {{1, 0.75f}, {2.5f, 0.25f}, {0.5f, 1.25f}};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(memcmp(&v[3 + i].position, &bMoved[i], sizeof(Coord3f)), 0) << i;
        EXPECT_EQ(v[3 + i].uv[0][0], bUv[i][0]);
        EXPECT_EQ(v[3 + i].uv[0][1], bUv[i][1]);
        EXPECT_EQ(v[3 + i].uv[1][0], 0.0f);
        EXPECT_EQ(v[3 + i].uv[1][1], 0.0f);
    }
    // One visible submodel drawing the new geoset with the material; slot 0 places it.
    const CIGrModel* m = IGrModelFromHandle(model);
    const GrSubmodel& s = m->m_submodel[0];
    EXPECT_EQ(s.sourceGeoset, s.geoset);
    // The submodel points to the geoset twice, as source and as current one, which matches the
    // count of two.
    EXPECT_EQ(s.geoset->GetRefCount(), 2);
    EXPECT_EQ(s.dynaset, nullptr);
    EXPECT_EQ(s.shaderId, ShaderIdOf(material));
    EXPECT_EQ(s.color, 0xFFFFFFFFu);
    EXPECT_EQ(s.frustumId, 0xFFFFFFFFu);
    EXPECT_TRUE(s.flags & GrSubmodel::FLAG_VISIBLE);
    EXPECT_EQ(m->m_combiner.GetWorldTransformCount(), 1u);
    EXPECT_EQ(s.material->GetRefCount(), 2);  // the handle and the submodel
    EXPECT_TRUE(m_errors.empty());
}

// The value 4 adds the diffuse colour to the format, and being in the lowest group of modes it
// asks for one texture set.
TEST_F(GrModelCombineTest, ModesOfFourAddAColour) {
    const HGrGeoset geosets[] = {Triangle(0)};
    const Coord4f x{1, 0, 0, 0}, y{0, 1, 0, 0}, z{0, 0, 1, 0};
    const Coord3f tx{1, 0, 0}, ty{0, 1, 0};
    HGrModel model = Keep(GrModelCreateCombined(1, geosets, m_material, &x, &y, &z, &tx, &ty, 4));
    ASSERT_TRUE(model);
    EXPECT_EQ(GeosetOf(model)->GetVertexFvf(), GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD_0);
}

TEST_F(GrModelCombineTest, CombinedVerticesStopAtTheSixteenBitLimit) {
    // Pieces of 32768 vertices: two fill the index range exactly, three pass it.
    std::vector<Coord3f> points(32768, Coord3f{0, 0, 0});
    // Using the last vertex in the triangle makes the highest merged index 32768 + 32767 = 65535,
    // the largest a u16 can hold.
    const HGrGeoset piece = Geoset<Coord3f>(GR_FVF_POSITION, points, {0, 1, 32767});
    const HGrGeoset geosets[] = {piece, piece, piece};
    const Coord4f x[3] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    const Coord4f y[3] = {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
    const Coord4f z[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const Coord3f tx[3] = {}, ty[3] = {};
    HGrModel two = Keep(GrModelCreateCombined(2, geosets, m_material, x, y, z, tx, ty, 0));
    ASSERT_TRUE(two);
    EXPECT_EQ(IndicesOf(GeosetOf(two)), (std::vector<u16>{0, 1, 32767, 32768, 32769, 65535}));
    EXPECT_TRUE(m_errors.empty());
    // Three pieces make 98304 vertices. The call is refused with null and one line, not cut down
    // to what would fit.
    EXPECT_FALSE(Keep(GrModelCreateCombined(3, geosets, m_material, x, y, z, tx, ty, 0)));
    EXPECT_EQ(m_errors, (std::vector<std::string>{
                            "GrModelCreateCombined: the combined mesh would have more than 65536 vertices"}));
}

TEST_F(GrModelCombineTest, ModelsMergeVisibleGeosetSubmodelsWithTheirTransforms) {
    // Model A: a hidden submodel of another shader (neither merged nor reported), then
    // a visible one. Model C: a dynaset, a geoset without indices, then a visible one.
    HGrMaterial other = Material(1, 1);
    // The hidden submodel comes first and has a different material, so it would provoke the
    // mismatch line if it took part in the comparison.
    const HGrModel a = Model({Triangle(100), Triangle(0)}, {other, m_material}, {0, 1});
    const HGrDynaset dynaset = Keep(GrDynasetCreate(GR_FVF_POSITION, 1));
    // One vertex and no indices: the piece must be dropped whole, since its vertex would raise the
    // count above the expected six.
    const HGrGeoset empty = Geoset<GrBuildPlainVertex>(GR_BUILD_PLAIN_FVF, {{}}, {});
    const HGrModel c = Model({dynaset, empty, Triangle(5)}, {m_material, m_material, m_material});
    ASSERT_TRUE(a && c);
    // A's world transform is set but not yet applied: combining brings it up to date.
    ASSERT_TRUE(IGrModelFromHandle(a)->m_combiner.SetWorldTransform(0, Translation(0, 0, 7), 0));
    // The count 5 is two submodels of A plus three of C. Index 1 is therefore A's visible triangle
    // and index 4 the last one of C; the skipped submodels still use up indices 0, 2 and 3.
    HGrModel model = Combine({a, c}, 5, {{1, {0.5f, 0}}, {4, {0, 0.25f}}});
    ASSERT_TRUE(model);
    EXPECT_TRUE(m_errors.empty());
    const CIGrGeoset* geoset = GeosetOf(model);
    ASSERT_EQ(geoset->GetVertexFvf(), GR_BUILD_PLAIN_FVF);
    ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 6u);
    EXPECT_EQ(IndicesOf(geoset), (std::vector<u16>{0, 1, 2, 3, 4, 5}));
    const auto* v = VerticesOf<GrBuildPlainVertex>(geoset);
    const GrBuildPlainVertex expected[6] = {
        {{0, 0, 7}, {0, 0, 1}, 0.5f, 0},  {{1, 0, 7}, {0, 0, 1}, 1.5f, 0},  {{0, 1, 7}, {0, 0, 1}, 0.5f, 1},
        {{5, 0, 0}, {0, 0, 1}, 5, 0.25f}, {{6, 0, 0}, {0, 0, 1}, 1, 0.25f}, {{5, 1, 0}, {0, 0, 1}, 0, 1.25f},
    };
    // Whole vertices are compared, so normals and texture coordinates have to be right as well as
    // positions.
    EXPECT_EQ(memcmp(v, expected, sizeof expected), 0);
}

TEST_F(GrModelCombineTest, SubmodelsThatDifferFromTheFirstAreLeftOutWithOneLine) {
    // Each case differs from the fixture's material in one of the compared fields.
    const struct {
        u32 shader, flags, sortOrder;
    } changes[] = {{1, 0x20, 3}, {0, 0x40, 3}, {0, 0x20, 2}};
    for (const auto& change : changes) {
        HGrMaterial other = Material(change.shader, 1, change.flags, change.sortOrder);
        const HGrModel first = Model({Triangle(0)}, {m_material});
        // Two submodels differ, yet a single line is expected: the mismatch is reported once per
        // call, not once per submodel.
        const HGrModel second = Model({Triangle(3), Triangle(6)}, {other, other});
        // m_errors keeps growing through the loop, so it is emptied before the call whose lines
        // are compared.
        m_errors.clear();
        HGrModel model = Combine({first, second}, 3);
        ASSERT_TRUE(model);
        EXPECT_EQ(m_errors, (std::vector<std::string>{DIFFER_LINE}));
        const CIGrGeoset* geoset = GeosetOf(model);
        ASSERT_EQ(IGrGeosetGetVertexCount(geoset), 3u);
        // The second corner at x = 1 identifies the triangle at offset 0; the ones left out would
        // give 4 or 7.
        EXPECT_EQ(VerticesOf<GrBuildPlainVertex>(geoset)[1].position.x, 1.0f);
    }
}

// A model whose submodels are all hidden is valid input. The result is a real model with one
// submodel and an empty geoset, and nothing is reported.
TEST_F(GrModelCombineTest, NothingToMergeGivesAnEmptyModel) {
    const HGrModel hidden = Model({Triangle(0)}, {m_material}, {0});
    HGrModel model = Combine({hidden}, 1);
    ASSERT_TRUE(model);
    EXPECT_EQ(IGrModelFromHandle(model)->m_submodel.Count(), 1u);
    EXPECT_EQ(IGrGeosetGetVertexCount(GeosetOf(model)), 0u);
    EXPECT_EQ(IGrGeosetGetIndexCount(GeosetOf(model)), 0u);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(GrModelCombineTest, EveryGroupOfAModelGeosetKeepsItsTransform) {
    // Vertex 0 in group 0, vertices 1 and 2 in group 1, on world transforms 0 and 1.
    struct Pi {
        Coord3f position;
        u32 group;
    };
    const std::vector<Pi> vertices = {{{0, 0, 0}, 0}, {{1, 0, 0}, 1}, {{0, 1, 0}, 1}};
    // Each group uses one transform, and the transforms list assigns world transform 0 to group 0
    // and 1 to group 1.
    const u32 counts[] = {1, 1}, transforms[] = {0, 1};
    const u16 indices[] = {0, 1, 2};
    GrGeosetSource source{3, GR_FVF_POSITION | GR_FVF_GROUP, vertices.data(), 3, indices, 2, counts, 2, transforms, 0};
    const HGrGeoset grouped = Keep(GrGeosetCreateGroups(source));
    const HGrModel model = Model({grouped}, {m_material});
    ASSERT_TRUE(model);
    CIGrModel* m = IGrModelFromHandle(model);
    ASSERT_TRUE(m->m_combiner.SetWorldTransform(0, Translation(10, 0, 0), 0));
    ASSERT_TRUE(m->m_combiner.SetWorldTransform(1, Translation(0, 20, 0), 0));
    // The grouped geoset counts as one submodel, however many groups it has. GrModelCombine
    // accepts several groups because the model holds a transform for each, whereas
    // GrModelCreateCombined has one transform per geoset and refuses them.
    HGrModel combined = Combine({model}, 1);
    ASSERT_TRUE(combined);
    EXPECT_TRUE(m_errors.empty());
    const auto* v = VerticesOf<GrBuildPlainVertex>(GeosetOf(combined));
    // Vertex 1 moves from (1, 0, 0) to (1, 20, 0). Had the first transform been used for the whole
    // geoset, it would be at (11, 0, 0).
    const Coord3f expected[] = {{10, 0, 0}, {1, 20, 0}, {0, 21, 0}};
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(memcmp(&v[i].position, &expected[i], sizeof(Coord3f)), 0) << i;
}

TEST_F(GrModelCombineTest, BadArgumentsGiveNullAndAnErrorLine) {
    const HGrGeoset triangle = Triangle(0);
    const HGrGeoset geosets[] = {triangle};
    const HGrDynaset dynaset = Keep(GrDynasetCreate(GR_FVF_POSITION, 1));
    // Going through the plain Handle gets past the compiler's type check, so the wrong kind of
    // object has to be noticed at run time.
    const HGrGeoset notGeosets[] = {static_cast<HGrGeoset>(static_cast<Handle>(dynaset))};
    const u32 counts[] = {1, 1};
    const Coord3f points[2] = {};
    GrGeosetSource twoGroupSource{2, GR_FVF_POSITION | GR_FVF_GROUP, nullptr, 0, nullptr, 2, counts, 2, nullptr, 0};
    struct Pi {
        Coord3f position;
        u32 group;
    };
    const Pi twoGroupVertices[] = {{points[0], 0}, {points[1], 1}};
    // The vertex pointer is filled in here because the array is declared after the source
    // structure; it must be set before the geoset is created below.
    twoGroupSource.vertices = twoGroupVertices;
    const HGrGeoset twoGroups[] = {Keep(GrGeosetCreateGroups(twoGroupSource))};
    const HGrModel model = Model({triangle}, {m_material});
    const HGrModel models[] = {model};
    const HGrModel notModels[] = {static_cast<HGrModel>(static_cast<Handle>(triangle))};
    const Coord4f x{1, 0, 0, 0}, y{0, 1, 0, 0}, z{0, 0, 1, 0};
    const Coord3f tx{1, 0, 0}, ty{0, 1, 0};
    const HGrMaterial m = m_material, none = nullptr;
    struct Case {
        std::function<HGrModel()> combine;
        const char* error;
    };
    // Each case spoils one argument of an otherwise valid call. The final two pass 0 and 2
    // submodels for a model that has one, so both too few and too many are refused. The lambdas
    // capture local variables by reference and must run before this function returns.
    const Case cases[] = {
        {[&] { return GrModelCreateCombined(1, nullptr, m, &x, &y, &z, &tx, &ty, 0); },
         "GrModelCreateCombined: geoset"},
        {[&] { return GrModelCreateCombined(1, geosets, m, nullptr, &y, &z, &tx, &ty, 0); },
         "GrModelCreateCombined: xWorldTransform"},
        {[&] { return GrModelCreateCombined(1, geosets, m, &x, &y, nullptr, &tx, &ty, 0); },
         "GrModelCreateCombined: zWorldTransform"},
        {[&] { return GrModelCreateCombined(1, geosets, m, &x, &y, &z, &tx, nullptr, 0); },
         "GrModelCreateCombined: yTextureTransform"},
        {[&] { return GrModelCreateCombined(1, geosets, none, &x, &y, &z, &tx, &ty, 0); },
         "GrModelCreateCombined: result"},
        {[&] { return GrModelCreateCombined(1, notGeosets, m, &x, &y, &z, &tx, &ty, 0); },
         "GrModelCreateCombined: result"},
        {[&] { return GrModelCreateCombined(1, twoGroups, m, &x, &y, &z, &tx, &ty, 0); },
         "GrModelCreateCombined: IGrGeosetGetGroupCount(**geosetCurr) <= 1"},
        {[&] { return GrModelCombine(1, nullptr, m, 1, &tx, &ty, 0); }, "GrModelCombine: model"},
        {[&] { return GrModelCombine(1, models, m, 1, nullptr, &ty, 0); }, "GrModelCombine: xTextureTransform"},
        {[&] { return GrModelCombine(1, notModels, m, 1, &tx, &ty, 0); }, "GrModelCombine: ptr"},
        {[&] { return GrModelCombine(1, models, none, 1, &tx, &ty, 0); }, "GrModelCombine: result"},
        {[&] { return GrModelCombine(1, models, m, 0, &tx, &ty, 0); },
         "GrModelCombine: checkSubmodelCount == submodelCount"},
        {[&] { return GrModelCombine(1, models, m, 2, &tx, &ty, 0); },
         "GrModelCombine: checkSubmodelCount == submodelCount"},
    };
    ASSERT_TRUE(twoGroups[0] && model);
    for (const Case& c : cases) {
        // Clearing first makes sure that the last line belongs to this case and not to the one
        // before.
        m_errors.clear();
        HGrModel result = c.combine();
        EXPECT_FALSE(result) << c.error;
        // The result is not handed to Keep, so it is closed here in case a call unexpectedly
        // succeeds.
        HandleCloseSafe(result);
        ASSERT_FALSE(m_errors.empty()) << c.error;
        // A failed call may report more than one line, so the last one is compared.
        EXPECT_EQ(m_errors.back(), c.error);
    }
}

}  // namespace
