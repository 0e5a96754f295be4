/*
 * Checks the precomputed radiance transfer that MeshComputePrt bakes into a mesh, using small
 * meshes whose lighting can be reasoned out. The builders make a mesh with positions, normals and
 * indices, Settings supplies the parameters, and Compute runs the bake in place and also returns
 * the uncompressed transfer, STRIDE floats per vertex. The mesh itself receives the compressed
 * form: a mean and PCA vectors in pcaBasis, and per-vertex weights in the four texture coordinate
 * sets. The tests compare that output with exact values, with a second run under other settings,
 * or with the mesh as it was before a refused call. The worker count is shared by the whole
 * process, so the test that changes it sets it to 0 again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9Prt.h"
#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"
#include "Tools/Services/PythonBindings/Mesh/MeshPrt.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"

namespace {

// The value of the constant spherical harmonic, 1 / (2 * sqrt(pi)). With nothing blocking the
// hemisphere, coefficient 0 of a channel is its albedo times this.
constexpr double Y00 = 0.28209479177387814;
// Floats of transfer per vertex: the coefficients of red, then green, then blue. Channel c of
// vertex v therefore starts at v * STRIDE + c * MESH_PRT_COEFFS.
constexpr unsigned STRIDE = 3 * MESH_PRT_COEFFS;

// Appends a vertex with its normal.
void AddVertex(MeshData* m, Coord3f p, Coord3f n) {
    // Positions and normals must grow together, as a normal array shorter than the vertex count is
    // refused. The fvf flags are left to the builder.
    m->position.Add(p);
    m->normal.Add(n);
}
// Indices are narrowed to u16, so a vertex number above 65535 would wrap round to another vertex.
void AddTri(MeshData* m, unsigned a, unsigned b, unsigned c) {
    for (unsigned i : {a, b, c})
        m->index.Add(u16(i));
}
// Four new vertices with one normal, as two triangles (0 1 2) (0 2 3) facing the normal.
void AddQuad(MeshData* m, const Coord3f (&p)[4], Coord3f n) {
    // Read before the vertices go in, since VertexCount grows with each one. The second quad of
    // Corner gets base 4 and so the triangles (4 5 6) and (4 6 7). Quads share no vertices, which
    // lets each keep its own flat normal along a common edge.
    const unsigned base = m->VertexCount();
    for (const Coord3f& q : p)
        AddVertex(m, q, n);
    AddTri(m, base, base + 1, base + 2);
    AddTri(m, base, base + 2, base + 3);
}

// The simplest mesh that can be computed: three vertices with the same normal and no other surface
// to block or reflect light.
std::unique_ptr<MeshData> Triangle() {
    auto m = std::make_unique<MeshData>();
    AddVertex(m.get(), {0, 0, 0}, {0, 0, 1});
    AddVertex(m.get(), {1, 0, 0}, {0, 0, 1});
    AddVertex(m.get(), {0, 1, 0}, {0, 0, 1});
    AddTri(m.get(), 0, 1, 2);
    m->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    return m;
}

// A floor (normal +z) and a wall at x = 0 (normal +x) meeting in a concave corner.
std::unique_ptr<MeshData> Corner() {
    auto m = std::make_unique<MeshData>();
    AddQuad(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1});
    AddQuad(m.get(), {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, {1, 0, 0});
    m->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    return m;
}

// A closed box from -1 to 1 (all twelve faces) around a small triangle at the centre.
std::unique_ptr<MeshData> BoxedTriangle() {
    // The box faces are wound outwards, so the inner triangle looks at their back sides. The inner
    // vertices are added last, and the test finds them as the final three.
    auto m = std::make_unique<MeshData>();
    const float a = 1.0f;
    AddQuad(m.get(), {{-a, -a, a}, {a, -a, a}, {a, a, a}, {-a, a, a}}, {0, 0, 1});
    AddQuad(m.get(), {{-a, a, -a}, {a, a, -a}, {a, -a, -a}, {-a, -a, -a}}, {0, 0, -1});
    AddQuad(m.get(), {{a, -a, -a}, {a, a, -a}, {a, a, a}, {a, -a, a}}, {1, 0, 0});
    AddQuad(m.get(), {{-a, -a, a}, {-a, a, a}, {-a, a, -a}, {-a, -a, -a}}, {-1, 0, 0});
    AddQuad(m.get(), {{-a, a, -a}, {-a, a, a}, {a, a, a}, {a, a, -a}}, {0, 1, 0});
    AddQuad(m.get(), {{a, -a, -a}, {a, -a, a}, {-a, -a, a}, {-a, -a, -a}}, {0, -1, 0});
    const unsigned inner = m->VertexCount();
    AddVertex(m.get(), {0, 0, 0}, {0, 0, 1});
    AddVertex(m.get(), {0.1f, 0, 0}, {0, 0, 1});
    AddVertex(m.get(), {0, 0.1f, 0}, {0, 0, 1});
    AddTri(m.get(), inner, inner + 1, inner + 2);
    m->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    return m;
}

// A bumpy open grid of n x n vertices (concave and convex), for the larger checks.
std::unique_ptr<MeshData> Terrain(unsigned n) {
    // The grid needs n of at least 2, because the spacing divides by n - 1. It has n * n vertices
    // and 2 * (n - 1) * (n - 1) triangles: 196 and 338 for n = 14.
    auto m = std::make_unique<MeshData>();
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            const float x = float(i) / float(n - 1), y = float(j) / float(n - 1);
            // The normal comes from the analytic slopes of this height function: (-dx, -dy, 1)
            // divided by its length. A change to h needs the matching change in dx and dy.
            const float h = 0.2f * std::sin(9.0f * x) * std::cos(7.0f * y);
            const float dx = 0.2f * 9.0f * std::cos(9.0f * x) * std::cos(7.0f * y);
            const float dy = -0.2f * 7.0f * std::sin(9.0f * x) * std::sin(7.0f * y);
            const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
            AddVertex(m.get(), {x, y, h}, {-dx / l, -dy / l, 1.0f / l});
        }
    for (unsigned j = 0; j + 1 < n; ++j)
        for (unsigned i = 0; i + 1 < n; ++i) {
            // The lower left vertex of the cell; v + n is the one above it. Both triangles run
            // counter-clockwise seen from +z, in agreement with the upward normals.
            const unsigned v = j * n + i;
            AddTri(m.get(), v, v + 1, v + n + 1);
            AddTri(m.get(), v, v + n + 1, v + n);
        }
    m->fvf = GR_FVF_POSITION | GR_FVF_NORMAL;
    return m;
}

// The three channels get different albedos and scattering values, so results stored under the
// wrong channel show up. Subsurface stays at its default, and tests that need it switch it on.
MeshPrtSettings Settings(unsigned rays = 256, unsigned bounces = 1) {
    MeshPrtSettings s;
    s.numRays = rays;
    s.bounces = bounces;
    s.diffuse = {0.5f, 0.25f, 1.0f};
    s.reducedScattering = {1.0f, 2.0f, 0.5f};
    s.absorption = {0.1f, 0.2f, 0.05f};
    s.lengthScale = 1.0f;
    return s;
}

// The mesh after the computation together with the full transfer it was compressed from.
struct PrtRun {
    std::unique_ptr<MeshData> mesh;
    TFArray<float> transfer;
};

// Takes over the mesh, since the computation writes into it. The result is checked with EXPECT
// because ASSERT can't be used in a function that returns a value, so a test goes on after a
// failure here.
PrtRun Compute(std::unique_ptr<MeshData> mesh, const MeshPrtSettings& s) {
    PrtRun run{std::move(mesh), {}};
    EXPECT_EQ(MeshComputePrt(run.mesh.get(), s, &run.transfer), MESH_PRT_OK);
    return run;
}

// Adds up coefficient 0, the average light, over every vertex and channel. It serves as a single
// brightness figure for comparing two runs.
double Coefficient0Sum(const TFArray<float>& t) {
    double sum = 0.0;
    for (unsigned v = 0; v < t.Count() / STRIDE; ++v)
        for (unsigned c = 0; c < 3; ++c)
            sum += t[v * STRIDE + c * MESH_PRT_COEFFS];
    return sum;
}

// With equal normals and no occlusion the three vertices have the same transfer, so the mean
// stored at the start of pcaBasis equals each vertex's own values, for example 0.5 * 0.2820948 =
// 0.1410474 for red.
TEST(MeshPrt, OneTriangleGivesTheUnoccludedMeanAndKeepsItsGeometry) {
    auto source = Triangle();
    MeshData before;
    // Copied before the mesh is moved into Compute, which changes it in place.
    before = *source;
    PrtRun run = Compute(std::move(source), Settings());
    const MeshData& m = *run.mesh;
    // One mean and eight vectors of STRIDE floats each: 9 * 108 = 972.
    ASSERT_EQ(m.pcaBasis.Count(), 972u);
    EXPECT_FLOAT_EQ(m.pcaBasis[0], 0.1410474f);
    EXPECT_FLOAT_EQ(m.pcaBasis[MESH_PRT_COEFFS], 0.0705237f);
    EXPECT_FLOAT_EQ(m.pcaBasis[2 * MESH_PRT_COEFFS], 0.2820948f);
    // Every vertex sees the whole hemisphere: coefficient 0 is exactly albedo * Y00.
    const float albedo[3] = {0.5f, 0.25f, 1.0f};
    // Exact equality holds because the expected product is formed in double and rounded to float
    // once.
    for (unsigned v = 0; v < 3; ++v)
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_EQ(run.transfer[v * STRIDE + c * MESH_PRT_COEFFS], float(double(albedo[c]) * Y00));
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_EQ(m.texCoord[k].Count(), 3u);
    // 0x009 is position and normal; 0xF00 adds the four texture coordinate sets that now hold the
    // weights.
    EXPECT_EQ(m.fvf, 0xF09u);
    EXPECT_TRUE(MeshArrayEqual(m.position, before.position));
    EXPECT_TRUE(MeshArrayEqual(m.normal, before.normal));
    EXPECT_TRUE(MeshArrayEqual(m.index, before.index));
    EXPECT_TRUE(MeshInvariantsHold(m));
}

// With at most 9 vertices the 8 PCA vectors span every difference from the mean, so the
// compressed form gives T back; the normalised weights span [-1, 1].
TEST(MeshPrt, MeanPlusWeightsTimesBasisGivesBackTheTransfer) {
    // Triangle has 3 vertices and Corner 8, both within the limit of 9. Three bounces also bring
    // reflected light into the Corner values.
    for (auto make : {Triangle, Corner}) {
        MeshPrtSettings s = Settings(128, 3);
        PrtRun run = Compute(make(), s);
        const MeshData& m = *run.mesh;
        float largest = 0.0f;
        // The largest magnitude scales the tolerance below, so the error is judged relative to the
        // size of the data.
        for (float t : std::vector<float>(run.transfer.Ptr(), run.transfer.Ptr() + run.transfer.Count()))
            largest = std::max(largest, std::fabs(t));
        for (unsigned v = 0; v < m.VertexCount(); ++v) {
            float w[MESH_PRT_PCA];
            for (unsigned k = 0; k < MESH_PRT_PCA; ++k) {
                // Weights are stored in pairs: set k / 2, x for an even k and y for an odd one.
                // Weight 5 is the y of set 2. The indexing relies on y directly following x in
                // memory.
                w[k] = (&m.texCoord[k / 2][v].x)[k % 2];
                EXPECT_LE(std::fabs(w[k]), 1.0f);
            }
            for (unsigned j = 0; j < STRIDE; ++j) {
                // Row 0 of pcaBasis is the mean, and row 1 + k is the vector that weight k scales.
                double r = m.pcaBasis[j];
                for (unsigned k = 0; k < MESH_PRT_PCA; ++k)
                    r += double(w[k]) * m.pcaBasis[(1 + k) * STRIDE + j];
                EXPECT_NEAR(r, run.transfer[v * STRIDE + j], 1e-5 * largest) << "vertex " << v << " value " << j;
            }
        }
    }
}

// Each ray from the inner vertices meets the box from behind, so back faces must block light as
// front faces do. One missed hit would leave a nonzero value, hence the exact comparison with
// zero.
TEST(MeshPrt, AVertexInsideAClosedBoxSeesNothing) {
    PrtRun run = Compute(BoxedTriangle(), Settings(512));
    const unsigned inner = run.mesh->VertexCount() - 3;
    for (unsigned v = inner; v < inner + 3; ++v)
        for (unsigned j = 0; j < STRIDE; ++j)
            EXPECT_EQ(run.transfer[v * STRIDE + j], 0.0f);
}

// Bounce counts 0 and 1 both mean direct light only and must match exactly. The second bounce lets
// floor and wall light each other.
TEST(MeshPrt, BouncesAddLightOnAConcaveCornerOnlyFromTwoOn) {
    PrtRun none = Compute(Corner(), Settings(256, 0));
    PrtRun one = Compute(Corner(), Settings(256, 1));
    PrtRun two = Compute(Corner(), Settings(256, 2));
    EXPECT_TRUE(MeshEqual(*none.mesh, *one.mesh));
    EXPECT_TRUE(MeshArrayEqual(none.transfer, one.transfer));
    EXPECT_GT(Coefficient0Sum(two.transfer), Coefficient0Sum(one.transfer) * 1.01);
    // The step of MESH_PRT_COEFFS visits coefficient 0 of each channel of each vertex. Higher
    // coefficients can be negative, so more light need not make them larger.
    for (unsigned i = 0; i < one.transfer.Count(); i += MESH_PRT_COEFFS)
        EXPECT_GE(two.transfer[i], one.transfer[i]);
}

// The first scattering pass reads the direct light (it once read an empty buffer and
// added nothing).
TEST(MeshPrt, SubsurfaceScatteringAddsLight) {
    // Both runs use one bounce, so the gain can come only from switching subsurface on.
    MeshPrtSettings s = Settings(128, 1);
    PrtRun plain = Compute(Terrain(6), s);
    s.subsurface = true;
    PrtRun scattered = Compute(Terrain(6), s);
    EXPECT_GT(Coefficient0Sum(scattered.transfer), Coefficient0Sum(plain.transfer) * 1.01);
}

// Several bounces and scattering are on, so the later passes are compared as well as the direct
// one. Results must not depend on how work is divided or on the order in which floats are summed.
TEST(MeshPrt, OneAndEightWorkersGiveBitIdenticalResults) {
    MeshPrtSettings s = Settings(64, 3);
    s.subsurface = true;
    s.lengthScale = 4.0f;
    Platform::D3DXPRTSetWorkerCount(1);
    PrtRun one = Compute(Terrain(14), s);
    Platform::D3DXPRTSetWorkerCount(8);
    PrtRun eight = Compute(Terrain(14), s);
    // Set to 0 again so that later tests don't inherit eight workers.
    Platform::D3DXPRTSetWorkerCount(0);
    EXPECT_TRUE(MeshArrayEqual(one.transfer, eight.transfer));
    EXPECT_TRUE(MeshEqual(*one.mesh, *eight.mesh));
}

TEST(MeshPrt, TheBasisSurvivesAMeshFileRoundTrip) {
    PrtRun run = Compute(Corner(), Settings(64, 2));
    TFArray<u8> image;
    MeshFileImage(*run.mesh, &image);
    // MeshFileRead hands back a mesh that the caller must delete; the unique_ptr takes it over,
    // and null means the image was not accepted.
    std::unique_ptr<MeshData> back(MeshFileRead(image.Count(), image.Ptr()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pcaBasis.Count(), 972u);
    EXPECT_TRUE(MeshEqual(*back, *run.mesh));
}

// Each case spoils one thing in a valid mesh or valid settings, so the expected code can come only
// from that.
TEST(MeshPrt, BadMeshesAndSettingsAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        void (*mesh)(MeshData*);
        void (*settings)(MeshPrtSettings*);
        MeshPrtResult expected;
    } cases[] = {
        {"empty", [](MeshData* m) { *m = MeshData{}; }, [](MeshPrtSettings*) {}, MESH_PRT_EMPTY},
        {"no triangles", [](MeshData* m) { m->index.SetCount(0); }, [](MeshPrtSettings*) {}, MESH_PRT_EMPTY},
        {"no normals",
         [](MeshData* m) {
             // Array and flag go together here. The next case keeps the flag but leaves 2 normals
             // for 3 vertices and must get the same result.
             m->normal.SetCount(0);
             m->fvf &= ~u32(GR_FVF_NORMAL);
         },
         [](MeshPrtSettings*) {}, MESH_PRT_NO_NORMALS},
        {"too few normals", [](MeshData* m) { m->normal.SetCount(2); }, [](MeshPrtSettings*) {}, MESH_PRT_NO_NORMALS},
        {"65536 vertices",
         [](MeshData* m) {
             // Fills up from 3 vertices to 65536, with a normal each, so that the vertex count is
             // the only reason to refuse.
             for (unsigned i = m->VertexCount(); i < 65536; ++i)
                 AddVertex(m, {float(i), 0, 0}, {0, 0, 1});
         },
         [](MeshPrtSettings*) {}, MESH_PRT_TOO_MANY_VERTICES},
        {"no rays", [](MeshData*) {}, [](MeshPrtSettings* s) { s->numRays = 0; }, MESH_PRT_BAD_RAYS},
        {"NaN diffuse", [](MeshData*) {}, [](MeshPrtSettings* s) { s->diffuse.y = NAN; }, MESH_PRT_BAD_COLOR},
        {"infinite absorption", [](MeshData*) {}, [](MeshPrtSettings* s) { s->absorption.z = INFINITY; },
         MESH_PRT_BAD_COLOR},
        {"negative scattering, subsurface", [](MeshData*) {},
         [](MeshPrtSettings* s) {
             // The scattering colours and the length scale are checked only with subsurface on;
             // the end of the test shows the same values accepted without it.
             s->subsurface = true;
             s->reducedScattering.x = -1.0f;
         },
         MESH_PRT_BAD_COLOR},
        {"length scale 0, subsurface", [](MeshData*) {},
         [](MeshPrtSettings* s) {
             s->subsurface = true;
             s->lengthScale = 0.0f;
         },
         MESH_PRT_BAD_LENGTH_SCALE},
        {"length scale -1, subsurface", [](MeshData*) {},
         [](MeshPrtSettings* s) {
             s->subsurface = true;
             s->lengthScale = -1.0f;
         },
         MESH_PRT_BAD_LENGTH_SCALE},
        {"length scale infinite, subsurface", [](MeshData*) {},
         [](MeshPrtSettings* s) {
             s->subsurface = true;
             s->lengthScale = INFINITY;
         },
         MESH_PRT_BAD_LENGTH_SCALE},
    };
    for (const Case& c : cases) {
        auto mesh = Triangle();
        // Set 0 is one of those that receive weights, so a write made before the refusal would
        // show in the comparison.
        mesh->texCoord[0].Add({0.5f, 0.5f});
        mesh->texCoord[0].Add({0.5f, 0.5f});
        mesh->texCoord[0].Add({0.5f, 0.5f});
        mesh->fvf |= GR_FVF_TEXCOORD_0;
        c.mesh(mesh.get());
        MeshData before;
        // Taken after the case has altered the mesh, so only changes made by MeshComputePrt count.
        before = *mesh;
        MeshPrtSettings s = Settings(16);
        c.settings(&s);
        EXPECT_EQ(MeshComputePrt(mesh.get(), s), c.expected) << c.name;
        EXPECT_TRUE(MeshEqual(*mesh, before)) << c.name;
    }
    // Without subsurface the length scale and the scattering colours are not used.
    MeshPrtSettings s = Settings(16);
    s.lengthScale = 0.0f;
    s.reducedScattering.x = -1.0f;
    auto mesh = Triangle();
    EXPECT_EQ(MeshComputePrt(mesh.get(), s), MESH_PRT_OK);
}

}  // namespace
