/*
 * Checks a point cloud through its public interface: bounds, ray hits, the inside test, appending,
 * and saving and loading, with each disk compared exactly. Most clouds are built disk by disk or
 * by Cube, and Disks copies their content into plain values that stay comparable after the cloud
 * changes. The file tests share a fixture that registers a log callback, so that a refused save or
 * load can be held to exactly one error line. Images for the loading tests are written straight
 * through the pack API, which lets a test spoil one part of a record and leave the rest good.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"

namespace {

using NPointCloud::PointCloudData;

struct Disk {
    Coord3f position, normal;
    float radius;
    u32 color;
};

std::vector<Disk> Disks(const IPointCloud* cloud) {
    std::vector<Disk> disks(cloud->GetPointCount());
    for (u32 i = 0; i < disks.size(); ++i)
        cloud->GetPoint(i, &disks[i].position, &disks[i].normal, &disks[i].radius, &disks[i].color);
    return disks;
}

// Equality is exact, with no tolerance, because appending and a round trip through a file must
// keep the values as they are. A NaN radius makes a disk unequal even to itself.
bool operator==(const Disk& a, const Disk& b) {
    return !(a.position != b.position) && !(a.normal != b.normal) && a.radius == b.radius && a.color == b.color;
}

// The six faces of the cube [-1, 1]^3 as disks of radius 2, facing out (sign 1) or in
// (sign -1).
IPointCloud* Cube(float sign) {
    // Radius 2 reaches past a face's corners, which lie sqrt(2) = 1.414 from its centre, so the
    // disks leave no gap for a ray to slip through. The caller releases the cloud.
    IPointCloud* cloud = PointCloudCreate();
    for (unsigned axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f}) {
            Coord3f p = {0, 0, 0};
            (&p.x)[axis] = side;
            // A face centre lies at distance 1 from the origin, so the position also serves as a
            // unit normal: axis 1, side -1 gives (0, -1, 0), and sign -1 turns its normal to (0,
            // 1, 0).
            cloud->AddPoint(p, p * sign, 2.0f, 0xFF000000u);
        }
    return cloud;
}

TEST(PointCloud, EmptyCloudHasNothing) {
    IPointCloud* cloud = PointCloudCreate();
    EXPECT_EQ(cloud->GetRefCount(), 1);
    EXPECT_EQ(cloud->GetPointCount(), 0u);
    Coord3f min, max;
    // The empty box is inverted, minimum +infinity and maximum -infinity, the neutral start for
    // growing a box by min and max: the first point replaces both.
    cloud->GetBounds(&min, &max);
    EXPECT_TRUE(std::isinf(min.x) && min.x > 0 && min.y == min.x && min.z == min.x);
    EXPECT_TRUE(std::isinf(max.x) && max.x < 0 && max.y == max.x && max.z == max.x);
    EXPECT_FALSE(cloud->IsInside({0, 0, 0}));
    // Marker values, to show that a miss leaves both outputs untouched.
    float distance = 7.0f;
    u32 hit = 7;
    EXPECT_FALSE(cloud->Intersect({0, 0, 5}, {0, 0, -1}, INFINITY, &distance, &hit));
    EXPECT_EQ(distance, 7.0f);
    EXPECT_EQ(hit, 7u);
    cloud->Release();
}

TEST(PointCloud, UnitVectorComparesTheSquaredLength) {
    struct Case {
        Coord3f v;
        bool unit;
    };
    // The pairs close in on the tolerance from both sides. Were the plain length compared, 1.006
    // would be only 0.006 off and would pass, since the tolerance has to admit the 0.00998 by
    // which 0.995 squared falls short. NaN must fail too, so the check has to accept on a true
    // comparison, not refuse on one.
    const Case cases[] = {
        {{0, 0, 1}, true},
        {{0, 0, 1.004f}, true},   // 1.008
        {{0, 0, 1.006f}, false},  // 1.012
        {{0, 0.995f, 0}, true},   // 0.990
        {{0.994f, 0, 0}, false},  // 0.988
        {{0.6f, 0.8f, 0}, true},
        {{0, 0, NAN}, false},
        {{0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathIsUnitVector(c.v, POINT_CLOUD_NORMAL_TOLERANCE), c.unit) << c.v.x << " " << c.v.y << " " << c.v.z;
}

TEST(PointCloudDeathTest, AddPointRefusesANormalOffTheUnitLength) {
    IPointCloud* cloud = PointCloudCreate();
    cloud->AddPoint({0, 0, 0}, {0, 0, 1.004f}, 1.0f, 0);
    EXPECT_EQ(cloud->GetPointCount(), 1u);
    // The statement runs in a child process, so the death leaves this process's cloud with its one
    // point, still to be released.
    EXPECT_DEATH(cloud->AddPoint({0, 0, 0}, {0, 0, 1.006f}, 1.0f, 0), "");
    cloud->Release();
}

TEST(PointCloud, IntersectFindsTheNearestDiskOnTheRay) {
    IPointCloud* cloud = PointCloudCreate();
    cloud->AddPoint({0, 0, 0}, {0, 0, 1}, 1.0f, 0);   // 0
    cloud->AddPoint({0, 0, 2}, {0, 0, -1}, 1.0f, 0);  // 1, nearer from above
    cloud->AddPoint({0, 0, 2}, {0, 0, 1}, 1.0f, 0);   // 2, same place as 1
    cloud->AddPoint({9, 0, 0}, {0, 0, 1}, 0.5f, 0);   // 3, alone
    struct Case {
        Coord3f origin, direction;
        float maxDistance;
        bool hit;
        u32 index;
        float distance;
    };
    // A disk is hit from either side: in the first case disk 1 faces along the ray and still wins
    // at 5 - 2 = 3, ahead of disk 0 at 5. For misses the index and distance columns are fillers
    // that nothing compares.
    const Case cases[] = {
        {{0, 0, 5}, {0, 0, -1}, INFINITY, true, 1, 3.0f},  // the first of two at one distance
        {{0, 0, 1}, {0, 0, -1}, INFINITY, true, 0, 1.0f},
        {{0, 0, -1}, {0, 0, -1}, INFINITY, false, 0, 0},  // every disk behind the origin
        {{0, 0, 5}, {0, 0, -1}, 3.0f, false, 0, 0},       // the maximum itself is too far
        {{9, 0, 5}, {0, 0, -1}, 5.0001f, true, 3, 5.0f},
        {{9.5f, 0, 5}, {0, 0, -1}, INFINITY, true, 3, 5.0f},   // on the rim
        {{9.51f, 0, 5}, {0, 0, -1}, INFINITY, false, 0, 0},    // just past it
        {{-5, 0, 0}, {1, 0, 0}, INFINITY, false, 0, 0},        // parallel through the centres
        {{-5, 0, 0}, {1, 0, 0.0099f}, INFINITY, false, 0, 0},  // within 0.01 of parallel
    };
    for (const Case& c : cases) {
        float distance = -1.0f;
        u32 hit = POINT_NONE;
        ASSERT_EQ(cloud->Intersect(c.origin, c.direction, c.maxDistance, &distance, &hit), c.hit)
            << c.origin.x << " " << c.origin.z;
        if (c.hit) {
            EXPECT_EQ(hit, c.index);
            EXPECT_FLOAT_EQ(distance, c.distance);
        }
    }
    cloud->Release();
}

TEST(PointCloud, IsInsideCountsBackAndFrontHits) {
    IPointCloud* outward = Cube(1.0f);
    IPointCloud* inward = Cube(-1.0f);
    EXPECT_TRUE(outward->IsInside({0, 0, 0}));
    EXPECT_TRUE(outward->IsInside({0.5f, -0.5f, 0.2f}));
    // Looking down from here, the first disk met is the one at z = 1, and it shows its front.
    EXPECT_FALSE(outward->IsInside({0, 0, 5}));
    EXPECT_FALSE(inward->IsInside({0, 0, 0}));
    outward->Release();
    inward->Release();

    // One back hit (up) against one front hit (down) is a tie: outside.
    IPointCloud* cloud = PointCloudCreate();
    // A single disk above with its normal up shows its back to the origin. One back hit against no
    // front hit is enough for inside; no closed surface is needed.
    cloud->AddPoint({0, 0, 1}, {0, 0, 1}, 1.0f, 0);
    EXPECT_TRUE(cloud->IsInside({0, 0, 0}));
    cloud->AddPoint({0, 0, -1}, {0, 0, 1}, 1.0f, 0);
    EXPECT_FALSE(cloud->IsInside({0, 0, 0}));
    cloud->Release();
}

TEST(PointCloud, AddPointsAppendsInOrderAlsoToItself) {
    IPointCloud* a = Cube(1.0f);
    IPointCloud* b = PointCloudCreate();
    // A disk already in place shows that appending keeps what is there: the cube's disk i must
    // land at i + 1.
    b->AddPoint({5, 5, 5}, {1, 0, 0}, 0.5f, 0x80402010u);
    b->AddPoints(a);
    std::vector<Disk> cube = Disks(a), appended = Disks(b);
    ASSERT_EQ(appended.size(), 7u);
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_TRUE(appended[i + 1] == cube[i]) << i;

    // Source and target are the same arrays here, so the count must be taken before growing, and
    // no pointer from before a reallocation may be read afterwards. Six disks must become exactly
    // twelve.
    a->AddPoints(a);
    std::vector<Disk> twice = Disks(a);
    ASSERT_EQ(twice.size(), 12u);
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_TRUE(twice[i] == cube[i] && twice[i + 6] == cube[i]) << i;
    Coord3f min, max;
    a->GetBounds(&min, &max);
    // The inner parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_FALSE((min != Coord3f{-1, -1, -1}));
    EXPECT_FALSE((max != Coord3f{1, 1, 1}));
    a->Release();
    b->Release();
}

// Gathers the Error lines logged while a test runs.
std::u16string s_errors;
// The log callback is a plain function without a context argument, so what it gathers lives at
// namespace scope and SetUp must reset it for each test.
int s_errorCount = 0;

class PointCloudFileTest : public TempDirTest {
protected:
    static void Capture(int severity, const wchar* text) {
        if (severity == LOG_TYPE_ERROR) {
            s_errors += text;
            ++s_errorCount;
        }
    }
    void SetUp() override {
        TempDirTest::SetUp();
        s_errors.clear();
        s_errorCount = 0;
        // Registered after the reset, so lines logged during the base SetUp are not counted.
        LogAddCallback(Capture);
        m_cloud = Cube(1.0f);
    }
    void TearDown() override {
        m_cloud->Release();
        // Without the removal the callback would stay registered and go on gathering after the
        // test.
        LogRemoveCallback(Capture);
        TempDirTest::TearDown();
    }
    // Starts as the six-disk cube, so a refused load has points to keep and a good one has points
    // to replace.
    IPointCloud* m_cloud;
};

TEST_F(PointCloudFileTest, SaveAndLoadKeepEveryDiskAndTheBounds) {
    IPointCloud* source = PointCloudCreate();
    source->AddPoint({1, -2, 3}, {0, 1, 0}, 0.25f, 0xFF102030u);
    source->AddPoint({-4, 5, 0.5f}, {0.6f, 0, 0.8f}, 3.0f, 0x01020304u);
    source->AddPoint({2, 2, -7}, {0, 0, -1}, 0.0f, 0u);
    // The path is already taken, so the save has to replace a file rather than create one.
    Make("c.ptcd", "an older file");
    ASSERT_TRUE(source->Save(At(u"c.ptcd").c_str()));
    ASSERT_TRUE(m_cloud->Load(At(u"c.ptcd").c_str()));
    EXPECT_TRUE(Disks(m_cloud) == Disks(source));
    Coord3f min, max;
    m_cloud->GetBounds(&min, &max);
    // Each axis takes its minimum from a different disk: x from the second, y from the first, z
    // from the third.
    EXPECT_FALSE((min != Coord3f{-4, -2, -7}));
    EXPECT_FALSE((max != Coord3f{2, 5, 3}));
    EXPECT_EQ(s_errorCount, 0);

    // The colour is stored as bytes B, G, R, A.
    TFArray<u8> image;
    source->SaveMemory(&image);
    // These are the bytes of the first disk's 0xFF102030, lowest first. The array has no
    // terminator, so the search below passes the length 4.
    const u8 bgra[4] = {0x30, 0x20, 0x10, 0xFF};
    std::string bytes(reinterpret_cast<const char*>(image.Ptr()), image.Count());
    EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(bgra), 4)), std::string::npos);
    source->Release();
}

TEST_F(PointCloudFileTest, FailedSaveReportsFalse) {
    // A directory that is not empty stands at the target path, so no file can take its place; the
    // last check shows that the failed save left it alone.
    std::filesystem::create_directories(m_system + "/d.ptcd/inside");
    EXPECT_FALSE(m_cloud->Save(At(u"d.ptcd").c_str()));
    EXPECT_EQ(s_errorCount, 1);
    EXPECT_NE(s_errors.find(u"PointCloud::Save"), std::u16string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m_system + "/d.ptcd/inside"));
}

// An image of one pack of the root type holding the record under chunk id and version.
TFArray<u8> Image(u32 rootType, u32 chunkId, u32 version, const PointCloudData& record) {
    TFArray<u8> image;
    IPackFile* pack = PackFileCreate(rootType);
    pack->SetChunk(chunkId, version, NPointCloud::PointCloudDataType, &record);
    pack->Save(&image);
    pack->Release();
    return image;
}

TEST_F(PointCloudFileTest, RefusedFilesKeepThePointsWithOneErrorLine) {
    const Coord3f positions[2] = {{0, 0, 0}, {1, 1, 1}};
    const Coord3f normals[2] = {{0, 0, 1}, {0, 1, 0}};
    const float radii[2] = {1, 2};
    const u32 colors[2] = {1, 2};
    const Coord3f nanPositions[2] = {{0, 0, 0}, {1, NAN, 1}};
    const Coord3f infNormals[2] = {{0, 0, 1}, {0, -INFINITY, 0}};
    const float nanRadii[2] = {1, NAN};
    const PointCloudData good = {{2, positions}, {2, normals}, {2, radii}, {2, colors}};
    // The copies share the good arrays and differ from the original in one count or one pointer
    // each, so a refusal can only come from that one change.
    PointCloudData shortNormals = good, shortColors = good, nanPosition = good, infNormal = good, nanRadius = good;
    shortNormals.normal.count = 1;
    shortColors.color.count = 0;
    nanPosition.position.data = nanPositions;
    infNormal.normal.data = infNormals;
    nanRadius.radius.data = nanRadii;

    struct Case {
        const char* what;
        TFArray<u8> image;
    };
    Case cases[] = {
        {"another root type", Image(PACK_FOURCC('M', 'E', 'S', 'H'), POINT_CLOUD_CHUNK_ID, 0, good)},
        {"no PNTS chunk", Image(POINT_CLOUD_FILE_TYPE, PACK_FOURCC('P', 'N', 'T', 'X'), 0, good)},
        {"PNTS of version 1", Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 1, good)},
        {"fewer normals", Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 0, shortNormals)},
        {"no colours", Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 0, shortColors)},
        {"a NaN position", Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 0, nanPosition)},
        {"an infinite normal", Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 0, infNormal)},
        {"a NaN radius", Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 0, nanRadius)},
        {"not a pack", {}},
    };
    // Fills the last case, "not a pack", with 13 bytes of text. The index is fixed, so a case
    // inserted before it must move it along.
    cases[8].image.Append(reinterpret_cast<const u8*>("PTCD and more"), 13);
    const std::vector<Disk> before = Disks(m_cloud);
    for (Case& c : cases) {
        s_errorCount = 0;
        EXPECT_FALSE(m_cloud->LoadMemory(c.image.Count(), c.image.Ptr())) << c.what;
        EXPECT_EQ(s_errorCount, 1) << c.what;
        EXPECT_TRUE(Disks(m_cloud) == before) << c.what;
    }
    s_errorCount = 0;
    EXPECT_FALSE(m_cloud->Load(At(u"missing.ptcd").c_str()));
    EXPECT_EQ(s_errorCount, 1);
    EXPECT_TRUE(Disks(m_cloud) == before);

    // The same record whole is taken.
    TFArray<u8> image = Image(POINT_CLOUD_FILE_TYPE, POINT_CLOUD_CHUNK_ID, 0, good);
    // The control for the cases above: it shows that they were refused for what was spoiled, not
    // for how Image builds a pack.
    EXPECT_TRUE(m_cloud->LoadMemory(image.Count(), image.Ptr()));
    EXPECT_EQ(m_cloud->GetPointCount(), 2u);
}

}  // namespace
