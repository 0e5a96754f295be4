/*
 * Checks CAabbTree against slow reference answers that test every triangle in turn. The tests hand
 * their mesh to Build through the Corners callback, whose user pointer is the vector of triangles
 * itself, and then put the same rays and boxes to the tree and to OracleRay or OracleBox.
 * ExpectWellFormed walks the built nodes and checks their structure directly. The smaller tests
 * aim at cases random input seldom reaches: coincident triangles, hits exactly on borders, an
 * empty tree and a build that its callback refuses.
 */
#include "Services/AabbTree/AabbTree.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <vector>

namespace {

using Triangle = std::array<Coord3f, 3>;

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Feeds triangle t to the builder. The return value is the go-ahead: the last test passes a
// callback that returns false and expects Build to fail.
bool Corners(void* user, u32 t, Coord3f out[3]) {
    const Triangle& tri = (*static_cast<std::vector<Triangle>*>(user))[t];
    for (int i = 0; i < 3; i++)
        out[i] = tri[i];
    return true;
}

// ---- The oracles: every triangle, one at a time -------------------------------------------
struct OracleHit {
    float t = 0;
    u32 face = 0xFFFFFFFF;
    float u = 0, v = 0;
};

// Möller-Trumbore written out, two-sided, 0 <= t <= maxT; the lowest face wins a tie.
OracleHit OracleRay(const std::vector<Triangle>& mesh, const Coord3f& o, const Coord3f& d, float maxT) {
    OracleHit best;
    // Starting from maxT lets a hit at exactly maxT count, because no face is set yet and the
    // rejection below is strict. With maxT 0, a ray that starts on a triangle therefore still hits
    // at t = 0.
    best.t = maxT;
    for (u32 f = 0; f < mesh.size(); f++) {
        const Triangle& p = mesh[f];
        Coord3f e1 = p[1] - p[0], e2 = p[2] - p[0];
        Coord3f q = MathCrossProduct(d, e2);
        float det = Dot(e1, q);
        // A zero determinant means the ray runs parallel to the triangle or the triangle has no
        // area. Dividing by the signed determinant further down is what makes both sides count.
        if (det == 0.0f)
            continue;
        Coord3f s = o - p[0];
        float u = Dot(s, q) / det;
        Coord3f r = MathCrossProduct(s, e1);
        float v = Dot(d, r) / det;
        float t = Dot(e2, r) / det;
        if (u < 0 || u > 1 || v < 0 || u + v > 1 || t < 0 || t > best.t)
            continue;
        if (t < best.t || best.face == 0xFFFFFFFF)
            best = {t, f, u, v};
    }
    return best;
}

// Separating axes by projecting the box's eight corners and the triangle's three.
bool Separates(const Coord3f& axis, const Coord3f& min, const Coord3f& max, const Triangle& p) {
    float boxLo = FLT_MAX, boxHi = -FLT_MAX, triLo = FLT_MAX, triHi = -FLT_MAX;
    for (int c = 0; c < 8; c++) {
        Coord3f corner = {c & 1 ? max.x : min.x, c & 2 ? max.y : min.y, c & 4 ? max.z : min.z};
        boxLo = std::min(boxLo, Dot(axis, corner));
        boxHi = std::max(boxHi, Dot(axis, corner));
    }
    for (const Coord3f& v : p) {
        triLo = std::min(triLo, Dot(axis, v));
        triHi = std::max(triHi, Dot(axis, v));
    }
    // Strict comparisons make touching intervals overlap. They also make a zero axis, the cross
    // product of two parallel edges, harmless: everything projects to 0 and nothing is separated.
    return triLo > boxHi || triHi < boxLo;
}

// A triangle meets the box when none of 13 axes separates them: the 3 box axes, the triangle's
// normal and the 9 cross products of a triangle edge with a box axis. Leaving one out could report
// an overlap that is not there.
bool OracleBox(const std::vector<Triangle>& mesh, const Coord3f& min, const Coord3f& max) {
    const Coord3f units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Triangle& p : mesh) {
        std::vector<Coord3f> axes(units, units + 3);
        Coord3f e[3] = {p[1] - p[0], p[2] - p[1], p[0] - p[2]};
        axes.push_back(MathCrossProduct(e[0], e[1]));
        for (const Coord3f& edge : e)
            for (const Coord3f& unit : units)
                axes.push_back(MathCrossProduct(edge, unit));
        bool separated = false;
        for (const Coord3f& a : axes)
            separated = separated || Separates(a, min, max, p);
        if (!separated)
            return true;
    }
    return false;
}

// ---- Fixtures ----------------------------------------------------------------------------
// 2000 triangles over a pool of 1000 points in [-10, 10]^3 (shared corners and edges), a
// tenth of them large.
std::vector<Triangle> RandomMesh(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f), offset(-1.0f, 1.0f);
    std::vector<Coord3f> pool(1000);
    for (Coord3f& p : pool)
        p = {pos(rng), pos(rng), pos(rng)};
    std::vector<Triangle> mesh(2000);
    for (unsigned i = 0; i < mesh.size(); i++) {
        Coord3f a = pool[rng() % pool.size()];
        if (i % 10 == 0) {
            mesh[i] = {a, pool[rng() % pool.size()], pool[rng() % pool.size()]};
            continue;
        }
        mesh[i] = {a, a + Coord3f{offset(rng), offset(rng), offset(rng)}, pool[(i * 7) % pool.size()]};
        // Pulls the third corner to a tenth of its distance from a, which keeps the triangle
        // small: with a.x = -10 and a pool point at x = 10 the corner lands at x = -8.
        mesh[i][2] = a + (mesh[i][2] - a) * 0.1f;
    }
    return mesh;
}

Coord3f RandomUnit(std::mt19937& rng) {
    std::normal_distribution<float> n;
    // Three independent normal values favour no direction, so the normalised vector is spread
    // evenly over the sphere; uniform coordinates would crowd towards the corners of a cube.
    Coord3f d = {n(rng), n(rng), n(rng)};
    d.Normalize();
    return d;
}

// Looks at every node without descending. An ASSERT here returns only from this helper, so the
// calling test goes on after a fatal failure, already marked as failed.
void ExpectWellFormed(const CAabbTree& tree, const std::vector<Triangle>& mesh) {
    std::vector<int> seen(mesh.size());
    const auto& nodes = tree.Nodes();
    for (unsigned i = 0; i < nodes.Count(); i++) {
        const AabbTreeNode& n = nodes[i];
        // A count of zero marks an inner node, whose two children sit at index and index + 1.
        // Requiring index > i puts children after their parent, which rules out cycles.
        if (!n.count) {
            ASSERT_TRUE(n.index > i && n.index + 1 < nodes.Count());
            continue;
        }
        ASSERT_LE(n.count, AABB_TREE_LEAF_MAX);
        for (u32 k = n.index; k < n.index + n.count; k++) {
            const AabbTreeTriangle& t = tree.Triangles()[k];
            // A triangle lost by the builder shows up as 0, one placed in two leaves as 2.
            seen[t.face]++;
            for (const Coord3f& p : t.p)
                EXPECT_TRUE(p.x >= n.min.x && p.y >= n.min.y && p.z >= n.min.z && p.x <= n.max.x &&
                            p.y <= n.max.y && p.z <= n.max.z);
        }
    }
    for (int count : seen)
        EXPECT_EQ(count, 1);
}

// ---- Tests -------------------------------------------------------------------------------
TEST(AabbTree, AgreesWithTheBruteForceOracles) {
    std::vector<Triangle> mesh = RandomMesh(118);
    CAabbTree tree;
    ASSERT_TRUE(tree.Build(static_cast<u32>(mesh.size()), Corners, &mesh));
    ExpectWellFormed(tree, mesh);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-14.0f, 14.0f), dist(0.0f, 30.0f), size(0.0f, 3.0f);
    int hits = 0, anyHits = 0, boxHits = 0;
    for (int i = 0; i < 3000; i++) {
        Coord3f o = {pos(rng), pos(rng), pos(rng)}, d = RandomUnit(rng);
        OracleHit want = OracleRay(mesh, o, d, FLT_MAX);
        // The marker values show whether the tree wrote to the result: on a miss, face must still
        // be 12345.
        AabbTreeHit got = {-1, 12345, {-1, -1}};
        bool hit = tree.RayClosest(o, d, FLT_MAX, &got);
        ASSERT_EQ(hit, want.face != 0xFFFFFFFF) << i;
        if (hit) {
            hits++;
            EXPECT_EQ(got.face, want.face) << i;
            EXPECT_NEAR(got.t, want.t, 1e-5f) << i;
            EXPECT_NEAR(got.uv.x, want.u, 1e-5f) << i;
            EXPECT_NEAR(got.uv.y, want.v, 1e-5f) << i;
        } else {
            EXPECT_EQ(got.face, 12345u);
        }

        float limit = dist(rng);
        bool any = OracleRay(mesh, o, d, limit).face != 0xFFFFFFFF;
        EXPECT_EQ(tree.RayAny(o, d, limit), any) << i;
        anyHits += any;

        Coord3f c = {pos(rng), pos(rng), pos(rng)}, h = {size(rng), size(rng), size(rng)};
        bool box = OracleBox(mesh, c - h, c + h);
        EXPECT_EQ(tree.BoxAny(c - h, c + h), box) << i;
        boxHits += box;
    }
    // Both outcomes are well represented.
    EXPECT_GT(hits, 500);
    EXPECT_LT(hits, 2900);
    EXPECT_GT(anyHits, 300);
    EXPECT_GT(boxHits, 300);
    EXPECT_LT(boxHits, 2700);
}

TEST(AabbTree, CoincidentTrianglesStillSplitIntoSmallLeaves) {
    // One triangle a thousand times: no centroid split exists, so the builder halves by count.
    std::vector<Triangle> mesh(1000, Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
    CAabbTree tree;
    ASSERT_TRUE(tree.Build(static_cast<u32>(mesh.size()), Corners, &mesh));
    ExpectWellFormed(tree, mesh);
    AabbTreeHit hit;
    ASSERT_TRUE(tree.RayClosest({0.25f, 0.25f, 1}, {0, 0, -1}, FLT_MAX, &hit));
    EXPECT_EQ(hit.face, 0u);  // the tie goes to the lowest face
    EXPECT_FLOAT_EQ(hit.t, 1.0f);
}

TEST(AabbTree, RaysAreTwoSidedAndCountAHitAtZero) {
    std::vector<Triangle> mesh = {Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};  // faces +z
    CAabbTree tree;
    ASSERT_TRUE(tree.Build(1, Corners, &mesh));
    AabbTreeHit hit;
    struct Case {
        Coord3f origin, direction;
        float maxT;
        bool hits;
    } cases[] = {
        {{0.2f, 0.2f, 1}, {0, 0, -1}, FLT_MAX, true},    // from the front
        {{0.2f, 0.2f, -1}, {0, 0, 1}, FLT_MAX, true},    // from behind
        {{0.2f, 0.2f, 0}, {0, 0, 1}, 0.0f, true},        // starting on it, no length
        {{0.2f, 0.2f, 1}, {0, 0, -1}, 0.999f, false},    // short of it
        {{0.2f, 0.2f, 1}, {0, 0, 1}, FLT_MAX, false},    // away from it
        {{0.2f, 0.2f, 0}, {1, 0, 0}, FLT_MAX, false},    // in its plane
        {{0.6f, 0.6f, 1}, {0, 0, -1}, FLT_MAX, false},   // past the hypotenuse
        {{1e20f, 0.2f, 1}, {0, 0, -1}, INFINITY, false}, // far off, unbounded
        {{0, 1, 1}, {0, 0, -1}, FLT_MAX, true},          // onto a corner on the box's far side
        {{1, 0, -1}, {0, 0, 1}, FLT_MAX, true},          // and the other
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tree.RayClosest(c.origin, c.direction, c.maxT, &hit), c.hits);
        EXPECT_EQ(tree.RayAny(c.origin, c.direction, c.maxT), c.hits);
    }
}

TEST(AabbTree, AxisRaysThroughSharedCornersAndEdgesTakeTheLowestFace) {
    // A flat grid of unit squares, two triangles each: a ray along an axis through a grid
    // point or an edge lies in the face planes of several leaf boxes, and ties several faces.
    std::vector<Triangle> mesh;
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
            Coord3f a = {float(i), float(j), 0}, b = {float(i + 1), float(j), 0}, c = {float(i), float(j + 1), 0};
            // Square (i, j) yields face 2 * (16 * j + i) and the one after it, which share the
            // diagonal from b to c; square (1, 2) gives 66 and 67.
            mesh.push_back({a, b, c});
            mesh.push_back({b, {float(i + 1), float(j + 1), 0}, c});
        }
    CAabbTree tree;
    ASSERT_TRUE(tree.Build(static_cast<u32>(mesh.size()), Corners, &mesh));
    int hits = 0;
    for (int y = 0; y <= 32; y++)
        for (int x = 0; x <= 32; x++)
            for (float z : {3.0f, -3.0f}) {
                // Steps of half a unit place each ray on a border: two whole coordinates are a
                // grid point, one half coordinate lies on a square's side, and two lie on a
                // diagonal, as (0.5, 0.5) does.
                const Coord3f o = {x * 0.5f, y * 0.5f, z}, d = {0, 0, z > 0 ? -1.0f : 1.0f};
                OracleHit want = OracleRay(mesh, o, d, FLT_MAX);
                AabbTreeHit got = {-1, 12345, {-1, -1}};
                ASSERT_EQ(tree.RayClosest(o, d, FLT_MAX, &got), want.face != 0xFFFFFFFF) << x << " " << y;
                EXPECT_EQ(tree.RayAny(o, d, FLT_MAX), want.face != 0xFFFFFFFF) << x << " " << y;
                if (want.face == 0xFFFFFFFF)
                    continue;
                hits++;
                EXPECT_EQ(got.face, want.face) << x << " " << y;
                // Exact equality can be asked for here: the coordinates are small multiples of a
                // half, which floats hold exactly, and the plane lies at t = 3.
                EXPECT_EQ(got.t, want.t) << x << " " << y;
            }
    EXPECT_EQ(hits, 2 * 33 * 33);
}

TEST(AabbTree, AnEmptyTreeAndARefusedTriangleAnswerNothing) {
    CAabbTree tree;
    AabbTreeHit hit;
    // Corners would dereference the null user pointer, so this also demands that a build of zero
    // triangles never calls it.
    ASSERT_TRUE(tree.Build(0, Corners, nullptr));
    EXPECT_FALSE(tree.RayClosest({0, 0, 0}, {0, 0, 1}, FLT_MAX, &hit));
    EXPECT_FALSE(tree.BoxAny({-1, -1, -1}, {1, 1, 1}));

    std::vector<Triangle> mesh = {Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    // A good build comes first so that the refused one has something to discard: the last ray
    // would hit this triangle if the old contents survived.
    ASSERT_TRUE(tree.Build(1, Corners, &mesh));
    auto refuse = [](void*, u32, Coord3f*) { return false; };
    EXPECT_FALSE(tree.Build(1, refuse, nullptr));
    EXPECT_EQ(tree.TriangleCount(), 0u);
    EXPECT_FALSE(tree.RayAny({0.2f, 0.2f, 1}, {0, 0, -1}, FLT_MAX));
}

}  // namespace
