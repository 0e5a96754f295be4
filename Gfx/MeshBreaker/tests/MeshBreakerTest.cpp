#include "Gfx/MeshBreaker/MeshBreaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrFvf.h"
#include "Services/Handle/Handle.h"
#include "Services/Random/Random.h"

namespace {

constexpr u32 FVF_FULL = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE | 0x1F00;  // texture sets 0-4

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A quad of two triangles (0, 1, 2) and (0, 2, 3) over the corners, with normals, colours
// and five texture sets; vertex v has texture coordinates (0.1 v, set).
void AddQuad(MeshData* mesh, const Coord3f (&corners)[4]) {
    mesh->fvf = FVF_FULL;
    u16 base = static_cast<u16>(mesh->VertexCount());
    for (const Coord3f& p : corners) {
        u32 v = mesh->position.Add(p);
        mesh->normal.Add({0, 0, 1});
        mesh->color.Add(0xFF000000u | v * 0x010203u);
        for (u32 set = 0; set < 5; set++)
            mesh->texCoord[set].Add({static_cast<float>(v) * 0.1f, static_cast<float>(set)});
    }
    for (u16 i : {0, 1, 2, 0, 2, 3})
        mesh->index.Add(static_cast<u16>(base + i));
}

// Quads of side size centred at the given x positions in z = 0.
void AddQuads(MeshData* mesh, std::vector<float> xs, float size = 2.0f) {
    for (float x : xs) {
        float h = size * 0.5f;
        AddQuad(mesh, {{x - h, -h, 0}, {x + h, -h, 0}, {x + h, h, 0}, {x - h, h, 0}});
    }
}

struct BreakerDeleter {
    void operator()(CMeshBreaker* b) const { delete b; }
};
using Breaker = std::unique_ptr<CMeshBreaker, BreakerDeleter>;

class MeshBreakerTest : public testing::Test {
protected:
    void SetUp() override { m_material = GrBuildColorMaterial(0xFFFFFFFF); }
    void TearDown() override { HandleClose(m_material); }

    Breaker Make(const char* start, const char* transform) {
        Breaker breaker(
            CMeshBreaker::Create(m_mesh, m_material, MeshBreakerFindStart(start), MeshBreakerFindTransform(transform)));
        EXPECT_TRUE(breaker);
        return breaker;
    }
    // The corner positions written for time t.
    std::vector<Coord3f> Positions(const CMeshBreaker& breaker, float t) {
        const u32 stride = GrFvfGetStride(m_mesh.fvf);
        std::vector<u8> bytes(breaker.Pieces().Count() * 3 * stride);
        Box3f box;
        box.Clear();
        breaker.WriteVertices(t, bytes.data(), &box);
        std::vector<Coord3f> positions(breaker.Pieces().Count() * 3);
        for (size_t i = 0; i < positions.size(); i++)
            memcpy(&positions[i], bytes.data() + i * stride, 12);
        return positions;
    }
    // The mean of quad q's six corners.
    static Coord3f QuadCentre(const std::vector<Coord3f>& positions, u32 q) {
        Coord3f sum = {0, 0, 0};
        for (u32 i = 0; i < 6; i++)
            sum = sum + positions[q * 6 + i];
        return sum * (1.0f / 6.0f);
    }

    HGrMaterial m_material = nullptr;
    MeshData m_mesh;
};

TEST(MeshBreakerNames, AreFoundWithoutAsciiCase) {
    EXPECT_NE(MeshBreakerFindTransform("SPINUP"), nullptr);
    EXPECT_EQ(MeshBreakerFindTransform("SPINUP"), MeshBreakerFindTransform("spinUp"));
    EXPECT_NE(MeshBreakerFindTransform("spindown"), MeshBreakerFindTransform("spinup"));
    EXPECT_EQ(MeshBreakerFindStart("XAXIS"), MeshBreakerFindStart("xAxis"));
    for (const char* unknown : {"spinUp", "", "xAxis2", "egg "})
        EXPECT_EQ(MeshBreakerFindStart(unknown), nullptr) << unknown;
    EXPECT_EQ(MeshBreakerFindTransform("xAxis"), nullptr);
}

TEST_F(MeshBreakerTest, TimeZeroIsTheUnbrokenMeshWithEveryFieldCopied) {
    AddQuads(&m_mesh, {-500, 0, 700});
    Breaker breaker = Make("xAxis", "explode");
    const u32 stride = GrFvfGetStride(FVF_FULL);
    // The dynaset holds the written vertices; unwritten fields would keep the lock's bytes.
    breaker->Animate(0.0f);
    const CIGrAppDynaset* dynaset = IGrDynasetFromHandle(breaker->Dynaset());
    ASSERT_EQ(dynaset->GetVertexCount(), 18u);
    ASSERT_EQ(dynaset->GetIndexCount(), 18u);
    for (u32 k = 0; k < 6; k++)
        for (u32 c = 0; c < 3; c++) {
            const u8* v = dynaset->m_vertex.Ptr() + (3 * k + c) * stride;
            u16 vi = m_mesh.index[3 * k + c];
            EXPECT_EQ(memcmp(v, &m_mesh.position[vi], 12), 0);
            EXPECT_EQ(memcmp(v + 12, &m_mesh.normal[vi], 12), 0);
            EXPECT_EQ(memcmp(v + 24, &m_mesh.color[vi], 4), 0);
            for (u32 set = 0; set < 5; set++)
                EXPECT_EQ(memcmp(v + 28 + 8 * set, &m_mesh.texCoord[set][vi], 8), 0) << set;
        }
    // Later times move positions and turn normals, and still copy colours and sets 4.
    breaker->Animate(2.0f);
    const u8* v = dynaset->m_vertex.Ptr() + 5 * stride;
    EXPECT_EQ(memcmp(v + 24, &m_mesh.color[m_mesh.index[5]], 4), 0);
    EXPECT_EQ(memcmp(v + 28 + 32, &m_mesh.texCoord[4][m_mesh.index[5]], 8), 0);
    EXPECT_NE(memcmp(v, &m_mesh.position[m_mesh.index[5]], 12), 0);
}

TEST_F(MeshBreakerTest, XAxisStartsByPositionAndPairsShareTheirStart) {
    AddQuads(&m_mesh, {-1000, 0, 1000});
    Breaker breaker = Make("xAxis", "spinUp");
    // The even triangle's own centre (x + 1/3 for quads of side 2) gives the pair's start.
    const float xs[3] = {-1000.0f, 0.0f, 1000.0f};
    for (u32 q = 0; q < 3; q++) {
        EXPECT_NEAR(breaker->Pieces()[2 * q].start, (xs[q] + 1.0f / 3.0f) / 2000.0f + 0.5f, 1e-6f);
        EXPECT_EQ(breaker->Pieces()[2 * q + 1].start, breaker->Pieces()[2 * q].start);
    }
}

TEST_F(MeshBreakerTest, AnOddTriangleJoinsTheEvenOneBeforeIt) {
    // A bent quad: the two triangles' normals differ; egg draws a random start for each.
    AddQuads(&m_mesh, {0, 300});
    m_mesh.position[2].z = 1.0f;
    RandomCrtSeed(118);
    Breaker breaker = Make("EGG", "fallDown");
    const BreakPiece& a = breaker->Pieces()[0];
    const BreakPiece& b = breaker->Pieces()[1];
    EXPECT_EQ(a.start, b.start);
    EXPECT_TRUE(!memcmp(&a.normal, &b.normal, 12) && !memcmp(&a.centre, &b.centre, 12));
    EXPECT_NEAR(Dot(a.normal, a.normal), 1.0f, 1e-6f);
    EXPECT_LT(a.normal.z, 1.0f);
    EXPECT_NE(breaker->Pieces()[2].start, a.start);  // another draw
    EXPECT_EQ(a.acceleration, 20.0f);
    EXPECT_EQ(a.velocity, -4.0f);
}

TEST_F(MeshBreakerTest, SpinDownComesBackToItsCentreAtFourTenths) {
    AddQuads(&m_mesh, {0, 1000}, 20.0f);  // starts 0.5 and 1.0
    Breaker breaker = Make("xAxis", "spinDown");
    std::vector<Coord3f> rest = Positions(*breaker, 0.0f);
    // 0.2 s in, the first quad has moved against its normal; the second (start 1.0) has
    // not started and stays put.
    const float start = breaker->Pieces()[0].start;
    ASSERT_NEAR(start, 0.5f, 0.01f);
    std::vector<Coord3f> early = Positions(*breaker, start + 0.2f);
    EXPECT_LT(QuadCentre(early, 0).z, -100.0f);
    for (u32 i = 6; i < 12; i++) {
        EXPECT_NEAR(early[i].x, rest[i].x, 1e-3f);
        EXPECT_NEAR(early[i].y, rest[i].y, 1e-3f);
        EXPECT_NEAR(early[i].z, rest[i].z, 1e-3f);
    }
    // dt = 0.4: s = -4 dt + 10 dt^2 = 0, so the centre is back (the piece is turned).
    std::vector<Coord3f> back = Positions(*breaker, start + 0.4f);
    Coord3f c = QuadCentre(back, 0);
    EXPECT_NEAR(c.x, 0.0f, 0.05f);
    EXPECT_NEAR(c.y, 0.0f, 0.05f);
    EXPECT_NEAR(c.z, 0.0f, 0.05f);
    EXPECT_GT(std::fabs(back[0].z - rest[0].z), 1.0f);
}

// Where each transform takes a piece's centre, worked out from its motion law: c the
// centre, n the unit normal, dt the time since the piece's start and s = -4 dt + 10 dt^2.
//   spinUp:   c + 1000 s (n + (0, 0, -1.7 dt))
//   spinDown: c + 1000 s (n + (0, 0, 1.7 dt))
//   fallDown: c + 3000 dt n + (0, 0, 14700 dt^2)
//   explode:  c + 200 dt (n.x, n.y, n.z - 1) + (0, 0, 490 dt^2)
// The piece turns about its centre, so its corners' mean is where the centre goes. The quad
// lies in a plane whose normal (1, 2, 2) / 3 has three different components, so a swapped
// axis, a wrong sign or a wrong factor each move the centre.
TEST_F(MeshBreakerTest, TransformsMoveThePieceCentreByTheirMotionLaws) {
    const Coord3f u = {2, -1, 0}, v = {2.0f / 3, 4.0f / 3, -5.0f / 3};  // both across n, u x v along n
    const Coord3f base = {10, 20, 30};
    AddQuad(&m_mesh, {base, base + u, base + u + v, base + v});
    const Coord3f c = base + (u + v) * 0.5f;
    const Coord3f n = {1.0f / 3, 2.0f / 3, 2.0f / 3};
    const float start = 0.1f;  // texCoordU: the mean u of triangle 0's corners, 0, 0.1 and 0.2
    struct Case {
        const char* transform;
        Coord3f (*centre)(const Coord3f& c, const Coord3f& n, float dt);
    };
    const Case cases[] = {
        {"spinUp",
         [](const Coord3f& c, const Coord3f& n, float dt) {
             const float s = -4 * dt + 10 * dt * dt;
             return c + (n + Coord3f{0, 0, -1.7f * dt}) * (1000 * s);
         }},
        {"spinDown",
         [](const Coord3f& c, const Coord3f& n, float dt) {
             const float s = -4 * dt + 10 * dt * dt;
             return c + (n + Coord3f{0, 0, 1.7f * dt}) * (1000 * s);
         }},
        {"fallDown",
         [](const Coord3f& c, const Coord3f& n, float dt) {
             return c + n * (3000 * dt) + Coord3f{0, 0, 14700 * dt * dt};
         }},
        {"explode",
         [](const Coord3f& c, const Coord3f& n, float dt) {
             return c + Coord3f{n.x, n.y, n.z - 1} * (200 * dt) + Coord3f{0, 0, 490 * dt * dt};
         }},
    };
    for (const Case& k : cases) {
        Breaker breaker = Make("texCoordU", k.transform);
        ASSERT_NEAR(breaker->Pieces()[0].start, start, 1e-6f);
        // Before the start the piece keeps its place; dt = 0.4 is where s returns to 0.
        for (float dt : {-0.05f, 0.25f, 0.4f, 0.7f, 1.5f}) {
            const Coord3f want = k.centre(c, n, dt > 0 ? dt : 0);
            const Coord3f got = QuadCentre(Positions(*breaker, start + dt), 0);
            const float tolerance = 1e-3f + 1e-5f * sqrtf(Dot(want, want));
            EXPECT_NEAR(got.x, want.x, tolerance) << k.transform << " dt " << dt;
            EXPECT_NEAR(got.y, want.y, tolerance) << k.transform << " dt " << dt;
            EXPECT_NEAR(got.z, want.z, tolerance) << k.transform << " dt " << dt;
        }
    }
}

}  // namespace
