#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Services/Math/Math.h"

namespace {

struct Occluder {
    Coord3f position, normal;
    float radius;
};

IOcclusionTree* TreeOf(const std::vector<Occluder>& disks) {
    IPointCloud* cloud = PointCloudCreate();
    for (const Occluder& d : disks)
        cloud->AddPoint(d.position, d.normal, d.radius, 0xFFFFFFFF);
    IOcclusionTree* tree = OcclusionTreeCreate(cloud);
    cloud->Release();
    return tree;
}

// A disk of area A facing the receiver at distance d covers the form factor (A / pi) / (A
// / pi + d^2); seen from behind, or turned away, it covers nothing.
TEST(OcclusionTree, OneDiskShadowsByItsFormFactorOnlyFromItsFront) {
    const float r = 0.5f, a = r * r;  // A / pi
    IOcclusionTree* tree = TreeOf({{{0, 0, 0}, {0, 0, 1}, r}});
    struct Case {
        Coord3f position, normal;
        float expected;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}, 1.0f},                    // its own disk
        {{0, 0, 2}, {0, 0, -1}, 1.0f - a / (a + 4.0f)},  // facing it at 2
        {{0, 0, 3}, {0, 0, -1}, 1.0f - a / (a + 9.0f)},
        {{0, 0, -2}, {0, 0, 1}, 1.0f},  // behind it
        {{0, 0, 2}, {0, 0, 1}, 1.0f},   // turned away from it
    };
    for (const Case& c : cases)
        EXPECT_NEAR(tree->Query(c.position, c.normal, 4.0f), c.expected, 1e-6f) << c.position.z;
    tree->Release();
}

// Two facing disks shadow each other by f. Pass results: 1 - f, then 1 - (1 - f) f; the
// last pass keeps 0.7 of the smaller and 0.3 of the larger of it and the value before. A
// receiver on disk 0 sees disk 1 weighted by its accessibility.
TEST(OcclusionTree, PassesWeightShadowersByTheirAccessibility) {
    const float h = 1.0f, r = 0.8f, a = r * r, f = a / (a + h * h);
    struct Case {
        u32 passes;
        float accessibility;
    } cases[] = {
        {0, 1.0f},
        {1, 0.7f * (1.0f - f) + 0.3f},
        {2, 0.7f * (1.0f - f) + 0.3f * (1.0f - (1.0f - f) * f)},
        {3, 0.7f * (1.0f - (1.0f - (1.0f - f) * f) * f) + 0.3f * (1.0f - (1.0f - f) * f)},  // the last result is lower
    };
    for (const Case& c : cases) {
        IOcclusionTree* tree = TreeOf({{{0, 0, 0}, {0, 0, 1}, r}, {{0, 0, h}, {0, 0, -1}, r}});
        tree->Compute(c.passes, 100.0f);  // no cluster stands for the pair
        EXPECT_NEAR(tree->Query({0, 0, 0}, {0, 0, 1}, 100.0f), 1.0f - c.accessibility * f, 1e-6f) << c.passes;
        tree->Release();
    }
}

// Two unit disks side by side seen from 6 away at 60 degrees off their normal. Beyond the
// threshold the root stands for both: twice the area, and the cosine from the normals'
// distribution, 0.46875 c^2 + 0.5 c + 0.09375 (0.4609 for c = 0.5). Within it each disk
// counts with its exact cosine.
TEST(OcclusionTree, FarClusterStandsForItsDisks) {
    IOcclusionTree* tree = TreeOf({{{-0.05f, 0, 0}, {0, 0, 1}, 1}, {{0.05f, 0, 0}, {0, 0, 1}, 1}});
    const Coord3f p = {6 * sinf(MATH_PI / 3), 0, 6 * cosf(MATH_PI / 3)};
    const Coord3f n = {-sinf(MATH_PI / 3), 0, -cosf(MATH_PI / 3)};
    EXPECT_NEAR(tree->Query(p, n, 4.0f), 1.0f - 2 * 0.4609375f / (2 + 36), 2e-4f);
    EXPECT_NEAR(tree->Query(p, n, 1000.0f), 1.0f - 2 * 0.5f / (1 + 36), 2e-4f);
    tree->Release();
}

TEST(OcclusionTree, ExtractLevelMergesByArea) {
    const float r = 0.5f;
    IOcclusionTree* tree = TreeOf({{{0, 0, 0}, {1, 0, 0}, r}, {{2, 0, 0}, {0, 1, 0}, r}});
    IPointCloud* root = tree->ExtractLevel(0);
    ASSERT_EQ(root->GetPointCount(), 1u);
    Coord3f p, n;
    float radius;
    u32 color;
    root->GetPoint(0, &p, &n, &radius, &color);
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(radius, sqrtf(2 * MATH_PI * r * r / MATH_PI), 1e-6f);
    EXPECT_NEAR(n.x, sqrtf(0.5f), 1e-5f);
    EXPECT_NEAR(n.y, sqrtf(0.5f), 1e-5f);
    EXPECT_EQ(color, 0xFFFFFFFFu);
    root->Release();
    IPointCloud* leaves = tree->ExtractLevel(7);
    EXPECT_EQ(leaves->GetPointCount(), 2u);
    leaves->Release();
    tree->Release();
}

// Facing disks cancel each other's normal in their parent: its disk takes the first
// leaf's normal instead of a zero one AddPoint would refuse.
TEST(OcclusionTree, ExtractLevelOfCancellingNormalsTakesTheFirstLeafs) {
    IOcclusionTree* tree = TreeOf({{{0, 0, 0}, {0, 0, 1}, 1}, {{0, 0, 1}, {0, 0, -1}, 1}});
    IPointCloud* root = tree->ExtractLevel(0);
    ASSERT_EQ(root->GetPointCount(), 1u);
    Coord3f p, n;
    root->GetPoint(0, &p, &n, nullptr, nullptr);
    EXPECT_EQ(n.z, 1.0f);
    root->Release();
    tree->Release();
}

TEST(OcclusionTree, EmptyTreeLeavesEveryReceiverOpen) {
    IOcclusionTree* tree = TreeOf({});
    tree->Compute(2, 4.0f);
    EXPECT_EQ(tree->Query({0, 0, 0}, {0, 0, 1}, 4.0f), 1.0f);
    IPointCloud* cloud = tree->ExtractLevel(0);
    EXPECT_EQ(cloud->GetPointCount(), 0u);
    cloud->Release();
    tree->Release();
}

// The accessibility each node ends with, read back through queries at the nodes' disks.
std::vector<float> ComputedAnswers(const std::vector<Occluder>& disks, u32 packets, u32 passes = 2,
                                   size_t recordBytes = NPointCloud::OCCLUSION_RECORD_BYTES) {
    IOcclusionTree* tree = TreeOf(disks);
    NPointCloud::OcclusionTreeComputeIn(tree, passes, 4.0f, packets, recordBytes);
    std::vector<float> answers;
    for (const Occluder& d : disks)
        answers.push_back(tree->Query(d.position + d.normal * 0.01f, d.normal, 4.0f));
    tree->Release();
    return answers;
}

// count disks of the radius facing anywhere, in an 8 x 8 x 2 depth box about the origin.
std::vector<Occluder> RandomDisks(std::mt19937* random, unsigned count, float depth, float radius) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Occluder> disks;
    for (unsigned i = 0; i < count; ++i) {
        Coord3f n = {unit(*random), unit(*random), unit(*random)};
        n.Normalize();
        disks.push_back({{unit(*random) * 4, unit(*random) * 4, unit(*random) * depth}, n, radius});
    }
    return disks;
}

TEST(OcclusionTree, ComputeIsTheSameOnAnyNumberOfPackets) {
    std::mt19937 random(3);
    const std::vector<Occluder> disks = RandomDisks(&random, 3000, 4.0f, 0.1f);
    const std::vector<float> one = ComputedAnswers(disks, 1);
    EXPECT_EQ(ComputedAnswers(disks, 2), one);
    EXPECT_EQ(ComputedAnswers(disks, 8), one);
    float low = 1.0f;
    for (float v : one)
        low = v < low ? v : low;
    EXPECT_LT(low, 0.9f);  // the disks shadow each other
}

// The passes after the first sum what the first pass took instead of walking again, as
// far as the record's room goes: the same answers with no room, room for some receivers'
// takes (the rest walking in every pass) and room for all, on one packet and on several.
TEST(OcclusionTree, LaterPassesAnswerAsWalksWhateverTheRecordHolds) {
    std::mt19937 random(11);
    const std::vector<Occluder> disks = RandomDisks(&random, 3000, 4.0f, 0.1f);
    for (u32 packets : {1u, 3u}) {
        const std::vector<float> walked = ComputedAnswers(disks, packets, 3, 0);
        for (size_t bytes : {size_t(1) << 16, size_t(1) << 19, NPointCloud::OCCLUSION_RECORD_BYTES})
            EXPECT_EQ(ComputedAnswers(disks, packets, 3, bytes), walked) << packets << " " << bytes;
    }
}

// Receivers that walk the tree together get exactly the answers of their walks alone:
// neighbours, far apart ones, one inside a disk and counts that leave lanes over.
TEST(OcclusionTree, QueriesTogetherAnswerAsQueriesAlone) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<Occluder> disks = RandomDisks(&random, 2000, 0.5f, 0.15f);
    IOcclusionTree* tree = TreeOf(disks);
    tree->Compute(1, 4.0f);
    std::vector<Coord3f> positions, normals;
    for (unsigned i = 0; i < 37; ++i) {
        const Coord3f n = i % 2 ? Coord3f{0, 0, 1} : Coord3f{0, 0, -1};
        const Coord3f far = {unit(random) * 6, unit(random) * 6, unit(random)};
        positions.push_back(i < 20 ? Coord3f{0.05f * float(i), 0.0f, 1.0f} : far);
        normals.push_back(n);
    }
    positions.push_back(disks[7].position);
    normals.push_back(disks[7].normal);
    for (u32 count : {1u, 7u, 8u, 9u, 38u}) {
        std::vector<float> together(count, -1.0f);
        NPointCloud::OcclusionTreeQueryMany(tree, positions.data(), normals.data(), count, 4.0f, together.data());
        for (u32 i = 0; i < count; ++i)
            EXPECT_EQ(together[i], tree->Query(positions[i], normals[i], 4.0f)) << count << " " << i;
    }
    tree->Release();
}

// With a threshold no cluster passes, every walk takes every disk: the answers are the
// form factors summed over the whole cloud, worked out here disk by disk. Thousands of
// disks fill the walks' lists many times over; receivers of several walks at once, and
// counts that leave walks and lanes over.
TEST(OcclusionTree, WalksTakingEveryDiskSumTheWholeCloud) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<Occluder> disks = RandomDisks(&random, 3000, 1.0f, 0.05f);
    IOcclusionTree* tree = TreeOf(disks);
    std::vector<Coord3f> positions, normals;
    for (unsigned i = 0; i < 75; ++i) {
        Coord3f n = {unit(random), unit(random), unit(random)};
        n.Normalize();
        positions.push_back({unit(random) * 5, unit(random) * 5, unit(random) * 2});
        normals.push_back(n);
    }
    std::vector<float> answers(positions.size(), -1.0f);
    NPointCloud::OcclusionTreeQueryMany(tree, positions.data(), normals.data(), u32(positions.size()), 1e30f,
                                        answers.data());
    for (size_t i = 0; i < positions.size(); ++i) {
        double sum = 0;
        for (const Occluder& d : disks) {
            const Coord3f v = d.position - positions[i];
            const double d2 = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
            const double length = std::sqrt(d2);
            const double cosR = std::clamp((v.x * normals[i].x + v.y * normals[i].y + v.z * normals[i].z) / length, 0.0, 1.0);
            const double cosE = std::clamp(-(v.x * d.normal.x + v.y * d.normal.y + v.z * d.normal.z) / length, 0.0, 1.0);
            const double a = d.radius * d.radius;  // area / pi
            sum += cosR * a * cosE / (a + d2);
        }
        EXPECT_NEAR(answers[i], std::clamp(1.0 - sum, 0.0, 1.0), 1e-5) << i;
    }
    tree->Release();
}

// Every item is worked on exactly once, by a packet below the count.
TEST(PointRunPackets, CoverEveryItemOnce) {
    struct Seen {
        std::vector<std::atomic<int>> items;
        std::atomic<u32> badPacket{0};
        u32 packets;
    };
    for (u32 count : {0u, 1u, 7u, 1000u}) {
        for (u32 packets : {1u, 2u, 8u}) {
            Seen seen{std::vector<std::atomic<int>>(count), {}, packets};
            volatile u32 pending = 99;
            NPointCloud::PointRunPackets(
                count, packets, &pending,
                [](void* context, u32 packet, u32 begin, u32 end) {
                    Seen& s = *static_cast<Seen*>(context);
                    if (packet >= s.packets)
                        s.badPacket = 1;
                    for (u32 i = begin; i < end; ++i)
                        s.items[i].fetch_add(1);
                },
                &seen);
            EXPECT_EQ(pending, 0u);
            EXPECT_EQ(seen.badPacket.load(), 0u);
            for (u32 i = 0; i < count; ++i)
                EXPECT_EQ(seen.items[i].load(), 1) << count << " " << packets << " " << i;
        }
    }
}

}  // namespace
