// Convex hulls against qconvex (Debian's qhull-bin, a test tool): lattices, cube corners
// with their face centres, and points on a sphere give the same set of planes (qconvex
// merges coplanar facets, as the hull gives one plane per face).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Services/Solid/Solid.h"

namespace {

class SolidQhullTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(std::system("command -v qconvex > /dev/null"), 0) << "qconvex (qhull-bin) is not installed";
    }
    // The facet planes qconvex gives for the points (normal, offset; outside is above 0).
    std::vector<SolidPlane> Qconvex(const std::vector<Coord3f>& points) const {
        std::ostringstream in;
        in.precision(9);
        in << "3\n" << points.size() << "\n";
        for (const Coord3f& p : points)
            in << p.x << " " << p.y << " " << p.z << "\n";
        const std::string input = Make("points.txt", in.str()), output = m_system + "/planes.txt";
        EXPECT_EQ(std::system(("qconvex n < '" + input + "' > '" + output + "'").c_str()), 0);
        std::istringstream out(Read(output));
        unsigned dim = 0, count = 0;
        out >> dim >> count;
        std::vector<SolidPlane> planes(count);
        for (SolidPlane& p : planes)
            out >> p.x >> p.y >> p.z >> p.w;
        EXPECT_TRUE(out) << Read(output);
        return planes;
    }
};

bool Near(const SolidPlane& a, const SolidPlane& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f &&
           std::fabs(a.w - b.w) < 1e-3f;
}

TEST_F(SolidQhullTest, HullsGiveQconvexPlanes) {
    struct Case {
        std::string name;
        std::vector<Coord3f> points;
    };
    std::vector<Case> cases;
    for (int n : {2, 4, 5}) {
        Case lattice{std::to_string(n) + " cubed lattice", {}};
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    lattice.points.push_back({float(x) - 1.5f, float(y) * 0.5f, float(z) * 2.0f});
        cases.push_back(lattice);
    }
    Case corners{"cube corners with face centres", {}};
    for (int a = 0; a < 3; ++a)
        for (float s : {-2.0f, 2.0f}) {
            Coord3f c{0, 0, 0};
            (&c.x)[a] = s;
            corners.points.push_back(c);
        }
    for (int i = 0; i < 8; ++i)
        corners.points.push_back({i & 1 ? 2.0f : -2.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 2.0f : -2.0f});
    cases.push_back(corners);
    // Points in general position (no four on one circle, where two triangulations of a
    // flat quad both hold), none near enough to the others' hull to be taken as on it.
    Case sphere{"120 random points on a sphere of radius 10", {}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    while (sphere.points.size() < 120) {
        const float z = unit(rng), r = std::sqrt(1.0f - z * z), a = 3.14159265f * unit(rng);
        sphere.points.push_back({10.0f * r * std::cos(a) + 3.0f, 10.0f * r * std::sin(a), 10.0f * z - 1.0f});
    }
    cases.push_back(sphere);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFArray<SolidPlane> ours;
        ASSERT_TRUE(SolidConvexHull(&ours, unsigned(c.points.size()), c.points.data()));
        const std::vector<SolidPlane> theirs = Qconvex(c.points);
        ASSERT_EQ(ours.Count(), theirs.size());
        for (const SolidPlane& t : theirs) {
            unsigned matches = 0;
            for (unsigned i = 0; i < ours.Count(); ++i)
                matches += Near(ours[i], t);
            EXPECT_EQ(matches, 1u) << "(" << t.x << ", " << t.y << ", " << t.z << ", " << t.w << ")";
        }
    }
}

}  // namespace
