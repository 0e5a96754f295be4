/*
 * Tests the search for the space inside a closed surface and its cover by axis-aligned boxes.
 * Bounds and spacing give a cell grid, floods mark the cells they reach without crossing the
 * surface, and marked cells are then gathered into boxes, given as pairs of corners. The surface
 * is a callback, answered here by a simple solid made of boxes, so the cells on each side can be
 * counted. The last tests run the whole calculation in a temporary working folder and also check
 * the profile file it leaves there.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Services/PerfProfile/PerfProfile.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

// A closed surface made of the boundaries of axis boxes {lo, hi}: a segment is blocked
// when one end lies inside some box and the other does not.
struct BoxSolid {
    std::vector<std::pair<Coord3f, Coord3f>> boxes;
    bool Inside(const Coord3f& p) const {
        for (const auto& [lo, hi] : boxes)
            if (p.x > lo.x && p.x < hi.x && p.y > lo.y && p.y < hi.y && p.z > lo.z && p.z < hi.z)
                return true;
        return false;
    }
};

bool Blocked(void* context, const Coord3f& a, const Coord3f& b) {
    const auto* solid = static_cast<const BoxSolid*>(context);
    // Only the two ends are looked at. A segment that passes through a whole box is not blocked,
    // so the boxes must be wider than one flood step.
    return solid->Inside(a) != solid->Inside(b);
}

const VoxelDims DIMS = {8, 8, 8};
const Coord3f ORIGIN = {0, 0, 0};

unsigned CountOf(const std::vector<u8>& grid, u8 value) {
    unsigned n = 0;
    for (u8 v : grid)
        n += v == value;
    return n;
}

// A part of a cell counts as a whole one: 1.1 / 0.5 = 2.2 gives 3. The cell total must stay below
// 2^31, so 2048 · 1024 · 1024 is refused and 2047 · 1024 · 1024 passes. A zero extent is valid,
// but spacing that is zero, negative or NaN is not.
TEST(VoxelInteriorDims, CellsPerAxisAndRefusedBounds) {
    struct Case {
        Coord3f min, max;
        float spacing;
        bool valid;
        VoxelDims dims;
    } cases[] = {
        {{-1, -1, -1}, {1, 1, 1}, 0.5f, true, {4, 4, 4}},
        {{0, 0, 0}, {1.1f, 2, 0}, 0.5f, true, {3, 4, 0}},  // no extent on z: no cells there
        {{0, 0, 0}, {1, 1, 1}, 0.0f, false, {0, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, -1.0f, false, {0, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, NAN, false, {0, 0, 0}},
        {{0, 0, 0}, {INFINITY, 1, 1}, 1.0f, false, {0, 0, 0}},
        {{0, 0, 0}, {2048, 1024, 1024}, 1.0f, false, {0, 0, 0}},  // 2^31 cells
        {{0, 0, 0}, {2047, 1024, 1024}, 1.0f, true, {2047, 1024, 1024}},
    };
    for (const Case& c : cases) {
        VoxelDims dims;
        EXPECT_EQ(VoxelInteriorDims(c.min, c.max, c.spacing, &dims), c.valid) << c.max.x << " " << c.spacing;
        EXPECT_EQ(dims.x, c.dims.x);
        EXPECT_EQ(dims.y, c.dims.y);
        EXPECT_EQ(dims.z, c.dims.z);
    }
}

TEST(VoxelInteriorFlood, MarksTheCellsOnItsSideAndReMarksEarlierFloods) {
    BoxSolid solid = {{{{2.5f, 2.5f, 2.5f}, {5.5f, 5.5f, 5.5f}}}};
    std::vector<u8> grid(VoxelCount(DIMS), 0);
    const i32 outside[3] = {0, 0, 0}, inside[3] = {4, 4, 4};
    VoxelInteriorFlood(outside, Blocked, &solid, ORIGIN, 1.0f, DIMS, grid.data(), 0xFF);
    // Cells are tested at their integer points, so the solid from 2.5 to 5.5 holds 3, 4 and 5 on
    // each axis: 27 cells.
    EXPECT_EQ(CountOf(grid, 0xFF), 512u - 27u);
    EXPECT_EQ(CountOf(grid, 0), 27u);
    VoxelInteriorFlood(inside, Blocked, &solid, ORIGIN, 1.0f, DIMS, grid.data(), 1);
    EXPECT_EQ(CountOf(grid, 1), 27u);
    EXPECT_EQ(grid[VoxelIndex(DIMS, 3, 3, 3)], 1);
    EXPECT_EQ(grid[VoxelIndex(DIMS, 6, 3, 3)], 0xFF);

    // A second flood from the inside takes the cells over; one whose start is a cell away
    // from the grid still enters it, one further out reaches nothing.
    VoxelInteriorFlood(inside, Blocked, &solid, ORIGIN, 1.0f, DIMS, grid.data(), 7);
    EXPECT_EQ(CountOf(grid, 7), 27u);
    std::vector<u8> fresh(VoxelCount(DIMS), 0);
    const i32 near[3] = {-1, 0, 0}, far[3] = {-2, 0, 0};
    VoxelInteriorFlood(far, Blocked, &solid, ORIGIN, 1.0f, DIMS, fresh.data(), 0xFF);
    EXPECT_EQ(CountOf(fresh, 0), 512u);
    VoxelInteriorFlood(near, Blocked, &solid, ORIGIN, 1.0f, DIMS, fresh.data(), 0xFF);
    EXPECT_EQ(CountOf(fresh, 0xFF), 512u - 27u);
}

// Floods from the outside and the centre, then covers; returns the boxes in cell units
// and checks the cover on the grid.
std::vector<Coord3f> CoverAndCheck(const BoxSolid& solid, const i32 centre[3]) {
    std::vector<u8> grid(VoxelCount(DIMS), 0);
    const i32 outside[3] = {0, 0, 0};
    VoxelInteriorFlood(outside, Blocked, const_cast<BoxSolid*>(&solid), ORIGIN, 1.0f, DIMS, grid.data(), 0xFF);
    VoxelInteriorFlood(centre, Blocked, const_cast<BoxSolid*>(&solid), ORIGIN, 1.0f, DIMS, grid.data(), 1);
    // Building the boxes uses up the marks, as the count of 0 below shows, so the cover is checked
    // against this copy.
    const std::vector<u8> reached = grid;
    TFArray<Coord3f> out;
    VoxelInteriorBoxes(centre, ORIGIN, 1.0f, DIMS, grid.data(), 1, &out);
    EXPECT_EQ(CountOf(grid, 1), 0u);
    std::vector<Coord3f> boxes(out.Ptr(), out.Ptr() + out.Count());
    for (u32 k = 0; k < DIMS.z; ++k)
        for (u32 j = 0; j < DIMS.y; ++j)
            for (u32 i = 0; i < DIMS.x; ++i) {
                // Corners come as low, high, with the high one outside the box. Origin 0 and
                // spacing 1 make them comparable with cell indices directly.
                bool covered = false;
                for (size_t b = 0; b + 1 < boxes.size(); b += 2)
                    covered |= i >= boxes[b].x && i < boxes[b + 1].x && j >= boxes[b].y && j < boxes[b + 1].y &&
                               k >= boxes[b].z && k < boxes[b + 1].z;
                const u8 mark = reached[VoxelIndex(DIMS, i, j, k)];
                // Inside cells must be covered and outside cells must not be. A cell that neither
                // flood reached may go either way.
                if (mark == 1) {
                    EXPECT_TRUE(covered) << i << " " << j << " " << k;
                } else if (mark == 0xFF) {
                    EXPECT_FALSE(covered) << i << " " << j << " " << k;
                }
            }
    return boxes;
}

TEST(VoxelInteriorBoxes, OneBoxFillsABoxShapedRegion) {
    BoxSolid solid = {{{{2.5f, 2.5f, 2.5f}, {5.5f, 5.5f, 5.5f}}}};
    const i32 centre[3] = {4, 4, 4};
    const std::vector<Coord3f> boxes = CoverAndCheck(solid, centre);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].x, 3.0f);
    EXPECT_EQ(boxes[0].z, 3.0f);
    // The last inside cell is 5, and the high corner is one past it.
    EXPECT_EQ(boxes[1].y, 6.0f);
}

TEST(VoxelInteriorBoxes, AnLShapedRegionIsCoveredTheSameWayEveryTime) {
    // Two arms of 6 · 2 · 3 cells share the 2 · 2 · 3 cells at their corner, which makes 60 cells.
    // The start (1, 1, 1) lies in the shared part.
    BoxSolid solid = {{{{0.5f, 0.5f, 0.5f}, {6.5f, 2.5f, 3.5f}}, {{0.5f, 0.5f, 0.5f}, {2.5f, 6.5f, 3.5f}}}};
    const i32 centre[3] = {1, 1, 1};
    const std::vector<Coord3f> first = CoverAndCheck(solid, centre);
    EXPECT_GE(first.size(), 4u);  // an L needs two boxes at least
    const std::vector<Coord3f> second = CoverAndCheck(solid, centre);
    ASSERT_EQ(first.size(), second.size());
    for (size_t c = 0; c < first.size(); ++c) {
        EXPECT_EQ(first[c].x, second[c].x);
        EXPECT_EQ(first[c].y, second[c].y);
        EXPECT_EQ(first[c].z, second[c].z);
    }
}

int s_errors = 0;
void CountErrors(int severity, const wchar*) { s_errors += severity == LOG_TYPE_ERROR; }

// Works inside the temporary folder because the calculation writes interior.perf to the current
// directory. TearDown goes back to the former directory before the base class cleans up.
class VoxelCalculateInteriorTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_NE(getcwd(m_previous, sizeof(m_previous)), nullptr);
        ASSERT_EQ(chdir(m_system.c_str()), 0);
        s_errors = 0;
        LogAddCallback(CountErrors);
    }
    void TearDown() override {
        LogRemoveCallback(CountErrors);
        EXPECT_EQ(chdir(m_previous), 0);
        TempDirTest::TearDown();
    }
    // The file's content once it holds the four chunks (the file layer may finish writing
    // after the call returned), or what it holds after two seconds.
    std::string ReadProfile(const char* name) {
        std::string content;
        // 200 waits of 10 ms make the two seconds. MMAP is the last of the four tags, so finding
        // it means the others are already there.
        for (int tries = 0; tries < 200; ++tries) {
            content = Read(name);
            if (content.find("MMAP") != std::string::npos)
                break;
            usleep(10000);
        }
        return content;
    }
    // Takes a name within the temporary folder. A file that does not exist gives an empty string.
    std::string Read(const char* name) {
        std::string content;
        if (FILE* file = fopen((m_system + "/" + name).c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;)
                content.append(buffer, n);
            fclose(file);
        }
        return content;
    }
    bool Calculate(const Coord3f& max, float spacing, TFArray<Coord3f>* out) {
        // For a maximum of 8 the centre is (4, 4, 4), inside the solid, while the seed near the
        // low corner lies outside it.
        const Coord3f min = {0, 0, 0}, centre = {max.x / 2, max.y / 2, max.z / 2}, seed = {0.2f, 0.2f, 0.2f};
        return VoxelCalculateInterior(max, min, Blocked, &m_solid, centre, 1, &seed, spacing, out);
    }
    BoxSolid m_solid = {{{{2.5f, 2.5f, 2.5f}, {5.5f, 5.5f, 5.5f}}}};
    char m_previous[4096];
};

TEST_F(VoxelCalculateInteriorTest, CoversTheInsideAndLeavesAProfileOfFourChunks) {
    TFArray<Coord3f> out;
    ASSERT_TRUE(Calculate({8, 8, 8}, 1.0f, &out));
    ASSERT_EQ(out.Count(), 2u);
    EXPECT_EQ(out[0].x, 3.0f);
    EXPECT_EQ(out[1].x, 6.0f);
    const std::string perf = ReadProfile("interior.perf");
    ASSERT_GT(perf.size(), 12u);
    std::vector<std::string> tags = {perf.substr(0, 4)};
    // The chunks start after 12 bytes of header. Each has a four-byte tag and a four-byte size
    // that includes those eight bytes, so adding the size leads to the next tag.
    for (size_t at = 12; at + 8 <= perf.size();) {
        tags.push_back(perf.substr(at, 4));
        u32 bytes;
        memcpy(&bytes, perf.data() + at + 4, 4);
        // A smaller size could keep the loop in place for ever.
        ASSERT_GE(bytes, 8u);
        at += bytes;
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"PERF", "EVNT", "SAMP", "MMAP"}));
    EXPECT_FALSE(PerfProfileActive());
    EXPECT_EQ(s_errors, 0);
}

TEST_F(VoxelCalculateInteriorTest, ARunningProfileIsKeptWithOneErrorLineAndNoFile) {
    // Takes the profiler first, so that the calculation finds it busy. It must still produce its
    // boxes and leave this profile running.
    ASSERT_EQ(PerfProfileStart(1, 4096), 1);
    TFArray<Coord3f> out;
    EXPECT_TRUE(Calculate({8, 8, 8}, 1.0f, &out));
    EXPECT_TRUE(PerfProfileActive());
    // The test started this profile and has to stop it, or it would still run in the next test.
    PerfProfileStop();
    EXPECT_EQ(out.Count(), 2u);
    EXPECT_EQ(s_errors, 1);
    EXPECT_TRUE(Read("interior.perf").empty());
}

TEST_F(VoxelCalculateInteriorTest, NoExtentGivesNoBoxesAndRefusedBoundsDoNothing) {
    TFArray<Coord3f> out;
    // No extent on y means no cells, which is a success with nothing to cover.
    EXPECT_TRUE(Calculate({8, 0, 8}, 1.0f, &out));
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_FALSE(Calculate({8, 8, 8}, 0.0f, &out));
    // 4096³ is 2^36 cells, far over the limit.
    EXPECT_FALSE(Calculate({4096, 4096, 4096}, 1.0f, &out));
    EXPECT_EQ(out.Count(), 0u);
}

}  // namespace
