/*
 * Exercises collision meshes through the public interface alone: bounds, ray and box queries,
 * reference counts and the assertions on slots and faces. The earlier tests use a hand-made
 * triangle, an empty mesh or a small cube whose answers can be worked out on paper. The threaded
 * test instead runs a seeded series of queries over a random terrain, compares the answers between
 * threads, then replays the same random draws to rebuild each ray and check its hit point. The
 * replay works only while both places draw numbers in the same order.
 */
#include "Gfx/Collision/Collision.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <thread>
#include <vector>

namespace {

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Releases the mesh at the end of a test.
struct MeshRef {
    // The guard takes no reference of its own, so a mesh belongs in just one MeshRef: a second one
    // would release the same reference again.
    ICollisionMesh* mesh;
    ~MeshRef() { mesh->Release(); }
    ICollisionMesh* operator->() const { return mesh; }
};

// The cube -1..1 with every face counter-clockwise seen from outside.
const Coord3f CUBE_VERTICES[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
// Two triangles per side, in the order z = -1, z = 1, y = -1, y = 1, x = -1, x = 1;
// DistancesBoundTheRay relies on faces 0 and 1 being z = -1. For face 0 (0, 2, 1) the edges (2, 2,
// 0) and (2, 0, 0) have the cross product (0, 0, -4), which points outward.
const u16 CUBE_INDICES[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

MeshRef Cube() { return {CollisionMeshCreate(8, CUBE_VERTICES, 36, CUBE_INDICES)}; }

TEST(CollisionMesh, BoundsComeMinimumFirstAndAnEmptyMeshKeepsTheEmptyBox) {
    // No vertex holds all the extremes: the smallest x comes from the third, y from the second, z
    // from the first, so bounds taken per vertex instead of per component would fail.
    const Coord3f tri[3] = {{1, 5, -2}, {3, -1, 0}, {-4, 2, 7}};
    const u16 ib[3] = {0, 1, 2};
    MeshRef mesh = {CollisionMeshCreate(3, tri, 3, ib)};
    Coord3f min, max;
    mesh->GetBounds(&min, &max);
    EXPECT_TRUE(min.x == -4 && min.y == -1 && min.z == -2);
    EXPECT_TRUE(max.x == 3 && max.y == 5 && max.z == 7);

    MeshRef empty = {CollisionMeshCreate(0, nullptr, 0, nullptr)};
    empty->GetBounds(&min, &max);
    EXPECT_TRUE(min.x == INFINITY && min.y == INFINITY && min.z == INFINITY);
    EXPECT_TRUE(max.x == -INFINITY && max.y == -INFINITY && max.z == -INFINITY);
    EXPECT_EQ(empty->GetFaceCount(), 0u);
    EXPECT_FALSE(empty->HitTest({0, 0, 0}, {0, 0, 1}, FLT_MAX, 0));
    EXPECT_FALSE(empty->AabbTest({-1, -1, -1}, {1, 1, 1}, 0));
}

TEST(CollisionMesh, ARayFromInsideLeavesThroughAFaceThatPointsAlongIt) {
    MeshRef cube = Cube();
    EXPECT_EQ(cube->GetFaceCount(), 12u);
    // The fixed seed repeats the same rays on every run, and normally distributed components, once
    // normalised, spread the directions evenly over the sphere.
    std::mt19937 rng(3);
    std::normal_distribution<float> n;
    for (int i = 0; i < 200; i++) {
        Coord3f d = {n(rng), n(rng), n(rng)};
        d.Normalize();
        // Strictly inside the closed cube, so a ray in any direction has to leave through some
        // side.
        const Coord3f origin = {0.1f, -0.2f, 0.3f};
        // On a fresh mesh, before any Intersect: the answer does not depend on history.
        ASSERT_TRUE(cube->HitTest(origin, d, FLT_MAX, 0)) << i;
        float t;
        unsigned face;
        Coord2f uv;
        ASSERT_TRUE(cube->Intersect(origin, d, FLT_MAX, &t, &face, &uv, 0)) << i;
        Coord3f normal;
        EXPECT_EQ(cube->GetFaceNormal(&normal, face), &normal);
        // The cube's normals point outward and the ray is on its way out, so the two must agree; a
        // reversed winding or normal would turn the sign.
        EXPECT_GT(Dot(normal, d), 0.0f) << i;
        EXPECT_NEAR(sqrtf(Dot(normal, normal)), 1.0f, 0.01f);
        // The exit point lies on the cube's surface.
        Coord3f p = origin + d * t;
        float largest = std::max(std::max(fabsf(p.x), fabsf(p.y)), fabsf(p.z));
        EXPECT_NEAR(largest, 1.0f, 1e-5f) << i;
    }
}

TEST(CollisionMesh, DistancesBoundTheRay) {
    MeshRef cube = Cube();
    // The ray meets z = -1 at (0, 0), on the diagonal from vertex 0 to vertex 2 that both
    // triangles share, so an edge hit has to count as well.
    const Coord3f origin = {0, 0, -5}, down = {0, 0, 1};  // the cube's face is 4 away
    struct Case {
        float maxDistance;
        bool hits;
    } cases[] = {{3.99f, false}, {4.0f, true}, {FLT_MAX, true}, {INFINITY, true}};
    for (const Case& c : cases)
        EXPECT_EQ(cube->HitTest(origin, down, c.maxDistance, 0), c.hits) << c.maxDistance;

    // A miss leaves every output as it was.
    float t = -7;
    unsigned face = 99;
    Coord2f uv = {-3, -3};
    EXPECT_FALSE(cube->Intersect(origin, down, 3.99f, &t, &face, &uv, 0));
    // This ray runs parallel to the z = -1 side and never gets nearer to the cube, so even an
    // unbounded distance finds nothing.
    EXPECT_FALSE(cube->Intersect(origin, {0, 1, 0}, FLT_MAX, &t, &face, &uv, 0));
    EXPECT_TRUE(t == -7 && face == 99 && uv.x == -3 && uv.y == -3);

    // A hit at distance 0 counts: the ray starts on the face.
    ASSERT_TRUE(cube->Intersect({0.5f, 0.25f, -1}, down, 0.0f, &t, &face, &uv, 0));
    EXPECT_EQ(t, 0.0f);
    EXPECT_LT(face, 2u);  // the z = -1 face
}

TEST(CollisionMesh, BoxesTouchOnlyTriangles) {
    // The mesh is a surface and not a solid, which is why a box wholly within the cube touches
    // nothing.
    MeshRef cube = Cube();
    struct Case {
        Coord3f min, max;
        bool touches;
    } cases[] = {
        {{-2, -2, -2}, {2, 2, 2}, true},           // encloses the mesh
        {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, false},  // inside, touching nothing
        {{0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}, true},      // across a corner
        {{1, -0.5f, -0.5f}, {1.5f, 0.5f, 0.5f}, true},       // on a face from outside
        {{3, 3, 3}, {4, 4, 4}, false},                        // outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(cube->AabbTest(c.min, c.max, 0), c.touches) << c.min.x << " " << c.max.x;
}

// Random triangles over a 20 x 20 grid of heights.
struct Terrain {
    std::vector<Coord3f> vb;
    std::vector<u16> ib;
    Terrain() {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> h(-1.0f, 1.0f);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++)
                vb.push_back({static_cast<float>(x), static_cast<float>(y), h(rng)});
        for (u16 y = 0; y < 19; y++)
            for (u16 x = 0; x < 19; x++) {
                // The cell's corner with the lowest x and y; a + 1 is its neighbour in x and a +
                // 20 the one in y.
                u16 a = y * 20 + x;
                // Both triangles share the diagonal a to a + 21: cell (0, 0) gives 0, 1, 21 and 0,
                // 21, 20. With x and y ending at 18 the largest index is 378 + 21 = 399, the last
                // of the 400 vertices.
                for (u16 i : {a, u16(a + 1), u16(a + 21), a, u16(a + 21), u16(a + 20)})
                    ib.push_back(i);
            }
    }
};

// The results of one round of queries. A miss leaves the outputs of Intersect untouched, so the
// initial values stay and two misses compare equal. Floats are compared exactly, because the same
// query must repeat to the last bit.
struct Answer {
    bool hit = false, any = false, box = false;
    float t = 0;
    unsigned face = 0;
    Coord2f uv = {0, 0};
    bool operator==(const Answer& o) const {
        return hit == o.hit && any == o.any && box == o.box && t == o.t && face == o.face && uv.x == o.uv.x &&
               uv.y == o.uv.y;
    }
};

// Seeds its own generator, so every call asks the same 4000 questions whatever the slot or thread.
std::vector<Answer> Queries(const ICollisionMesh* mesh, unsigned slot) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-2.0f, 21.0f), dir(-1.0f, 1.0f);
    std::vector<Answer> answers(4000);
    for (Answer& a : answers) {
        // Rays start at z = 3, above all heights, and head downward; positions reach past the
        // grid's 0..19, so some miss.
        Coord3f o = {pos(rng), pos(rng), 3.0f}, d = {dir(rng), dir(rng), -1.0f};
        d.Normalize();
        a.hit = mesh->Intersect(o, d, FLT_MAX, &a.t, &a.face, &a.uv, slot);
        // Hits lie between 2 and about 6.9 away, depending on height and slant, so a limit of 4
        // accepts some and refuses others.
        a.any = mesh->HitTest(o, d, 4.0f, slot);
        Coord3f c = {pos(rng), pos(rng), dir(rng)};
        a.box = mesh->AabbTest(c - Coord3f{0.3f, 0.3f, 0.3f}, c + Coord3f{0.3f, 0.3f, 0.3f}, slot);
    }
    return answers;
}

TEST(CollisionMesh, TwoThreadsOnTwoSlotsAnswerAsOneDoes) {
    Terrain terrain;
    MeshRef mesh = {CollisionMeshCreate(static_cast<u32>(terrain.vb.size()), terrain.vb.data(),
                                        static_cast<u32>(terrain.ib.size()), terrain.ib.data())};
    std::vector<Answer> alone = Queries(mesh.mesh, 0);
    std::vector<Answer> first, second;
    // Each thread fills a vector of its own and shares only the mesh; the vectors are read after
    // both joins.
    std::thread a([&] { first = Queries(mesh.mesh, 0); });
    std::thread b([&] { second = Queries(mesh.mesh, 1); });
    a.join();
    b.join();
    EXPECT_TRUE(first == alone);
    EXPECT_TRUE(second == alone);

    // The reported face and weights name the point the ray reached.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-2.0f, 21.0f), dir(-1.0f, 1.0f);
    int hits = 0;
    for (const Answer& ans : alone) {
        Coord3f o = {pos(rng), pos(rng), 3.0f}, d = {dir(rng), dir(rng), -1.0f};
        d.Normalize();
        // Drops the three draws that Queries spent on the box centre. This has to come before the
        // test for a miss, or every later ray would be out of step.
        pos(rng), pos(rng), dir(rng);
        if (!ans.hit)
            continue;
        hits++;
        const u16* i = &terrain.ib[3 * ans.face];
        Coord3f p = terrain.vb[i[0]] * (1 - ans.uv.x - ans.uv.y) + terrain.vb[i[1]] * ans.uv.x +
                    terrain.vb[i[2]] * ans.uv.y;
        Coord3f q = o + d * ans.t;
        EXPECT_NEAR(p.x, q.x, 1e-4f);
        EXPECT_NEAR(p.y, q.y, 1e-4f);
        EXPECT_NEAR(p.z, q.z, 1e-4f);
    }
    // Misses are skipped above, so without this the loop could pass having checked almost nothing.
    EXPECT_GT(hits, 1000);
}

TEST(CollisionMesh, CopiesItsInputAndCountsReferences) {
    Coord3f vb[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    u16 ib[4] = {0, 1, 2, 0};  // one stray index is ignored
    ICollisionMesh* mesh = CollisionMeshCreate(3, vb, 4, ib);
    // Had the mesh kept the caller's pointers, the triangle would now be degenerate and the ray
    // below would miss.
    vb[0] = {50, 50, 50};
    ib[1] = 2;
    EXPECT_EQ(mesh->GetFaceCount(), 1u);
    // Slot 7 is the last valid one.
    EXPECT_TRUE(mesh->HitTest({0.2f, 0.2f, 1}, {0, 0, -1}, FLT_MAX, 7));
    EXPECT_EQ(mesh->GetRefCount(), 1);
    mesh->AddRef();
    EXPECT_EQ(mesh->GetRefCount(), 2);
    mesh->Release();
    EXPECT_EQ(mesh->GetRefCount(), 1);
    mesh->Release();
}

TEST(CollisionMeshDeathTest, RefusesASlotOrFaceOutOfRange) {
    MeshRef cube = Cube();
    Coord3f normal;
    // The first invalid values: slot 8 of 0..7, and face 12 of 0..11 below. Each statement runs in
    // a child process, so this one goes on to release the cube.
    EXPECT_DEATH(cube->HitTest({0, 0, 0}, {0, 0, 1}, FLT_MAX, COLLISION_SLOTS), "");
    EXPECT_DEATH(cube->GetFaceNormal(&normal, 12), "");
}

}  // namespace
