/*
 * These tests load cube maps by file name or file id from files held in memory, and check sharing,
 * errors, placeholders and delayed loading. CubeFile builds a DDS file with one colour per face,
 * Put makes it available under a name, and a request then yields a handle whose data is inspected
 * through CubePtr and CubeData. Files that are not there at first are picked up by running the end
 * of frame step, so the order of request, Put and frames matters. Handles are collected in
 * m_cubes, and the teardown checks that closing them leaves no cube data alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFileFixture.h"

namespace {

using textest::Describe;
using textest::GrTexFileTest;
using textest::MemFile;
using textest::s_errors;
using Lines = std::vector<std::u16string>;

// The colour of every texel of a face in the tests' cube files.
u32 FaceColor(u32 face) { return 0xFF000000u | (face * 0x20 + 0x10) << 16 | 0x55; }

// A DDS cube map of one ARGB 8888 level per face, each face of one colour.
std::vector<u8> CubeFile(const Coord2u& dims) {
    ImgBits* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, dims, 1);
    // Face 2, for example, becomes 0xFF500055, since 2 * 0x20 + 0x10 is 0x50. As a face has one
    // colour, averaging does not change it, and even a 1 x 1 level tells which face it belongs to.
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        std::fill_n(static_cast<u32*>(cube[face][0]), dims.x * dims.y, FaceColor(face));
    ImgFileData data;
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(ImgDdsWriteCube(cube, GR_FORMAT_ARGB_8888, dims, 1, &data));
    ImgMemFreeCube(cube);
    // The bytes are copied out because the file data is a local that ends with this function.
    return std::vector<u8>(data.Ptr(), data.Ptr() + data.Count());
}

// Extends the file fixture with ownership of cube handles and short ways to reach the objects
// behind them.
class GrTexCubeFileTest : public GrTexFileTest {
protected:
    // The handles have to be closed before the count is taken, and both happen before the base
    // fixture shuts down. Two handles to one shared cube are stored and closed separately.
    void TearDown() override {
        for (HGrTextureCube cube : m_cubes)
            HandleClose(cube);
        EXPECT_EQ(IGrTextureCubeGetCount(), 0u) << "cube data left alive";
        GrTexFileTest::TearDown();
    }
    // Null is passed through without being stored, so a creation call can be wrapped directly and
    // a refused one never reaches HandleClose.
    HGrTextureCube KeepCube(HGrTextureCube cube) {
        if (cube)
            m_cubes.push_back(cube);
        return cube;
    }
    static CIGrTexture* CubePtr(HGrTextureCube cube) {
        return static_cast<CIGrTexture*>(HandleGetObject(cube, GR_TEXTURE_KEY));
    }
    // The cast is unchecked, so this may be used only with handles of cube textures.
    static CIGrTextureCubeData* CubeData(HGrTextureCube cube) {
        return static_cast<CIGrTextureCubeData*>(IGrTextureGetData(CubePtr(cube)));
    }
    // Stands in for the passing of frames, which is what drives retries for files that were not
    // found.
    static void CubeEndFrames(u32 count) {
        for (u32 i = 0; i < count; ++i)
            IGrTextureCubeEndFrame();
    }

    std::vector<HGrTextureCube> m_cubes;
};

TEST_F(GrTexCubeFileTest, CubeFilesAreSharedAndGetTheirChainGenerated) {
    MemFile& file = Put(u"sky.dds", CubeFile({256, 256}));
    HGrTextureCube a = KeepCube(GrTextureCubeCreateFromFile(u"sky.dds", 0));
    HGrTextureCube b = KeepCube(GrTextureCubeCreateFromFile(u"sky.dds", GR_TEXTURE_HIGH_DETAIL));
    // The flags differ, but both requests must end at one texture, with the second request's flag
    // added to the shared data.
    EXPECT_EQ(CubePtr(a), CubePtr(b));
    EXPECT_TRUE(CubeData(a)->GetFlags() & GR_TEXTURE_HIGH_DETAIL) << "later flags are merged";
    auto desc = Describe(CubePtr(a));
    EXPECT_EQ(desc.dims.x, 256u);
    EXPECT_EQ(desc.levels, 9u);
    EXPECT_EQ(desc.format, GR_FORMAT_ARGB_8888);
    // 256 down to 1 makes nine levels, so index 8 is the 1 x 1 level. Its colour shows that the
    // chain was generated for the right face.
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        EXPECT_EQ(*static_cast<const u32*>(CubeData(a)->GetBits()[face][8]), FaceColor(face)) << "face " << face;

    HGrTextureCube single = KeepCube(GrTextureCubeCreateFromFile(u"sky.dds", GR_TEXTURE_DISABLE_MIP_MAPPING));
    // A cube without mip-maps needs different pixels, so it cannot share the data of the full
    // chain.
    EXPECT_NE(CubeData(single), CubeData(a));
    EXPECT_EQ(Describe(CubePtr(single)).levels, 1u);
    // One open serves both a and b, and the second belongs to the cube without mip-maps.
    EXPECT_EQ(file.opens, 2u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrTexCubeFileTest, NamesDifferingOnlyInCaseAreTwoFilesAlsoWhenTheirHashesCollide) {
    // Two names that differ only in letter case and hash alike (found by a search).
    const wchar* lower = u"aBcdEFgHiJKlMNOpQRStu.dds";
    const wchar* upper = u"AbcDeFghijklmNoPqrsTu.dds";
    // If the hash function changes and these names stop colliding, the test no longer proves
    // anything, so it stops here.
    ASSERT_EQ(StrHash(lower), StrHash(upper));
    Put(lower, CubeFile({16, 16}));
    Put(upper, CubeFile({32, 32}));
    HGrTextureCube a = KeepCube(GrTextureCubeCreateFromFile(lower, 0));
    HGrTextureCube b = KeepCube(GrTextureCubeCreateFromFile(upper, 0));
    EXPECT_NE(CubeData(a), CubeData(b));
    // The two files differ in size, so the widths show that each name reached its own file.
    EXPECT_EQ(Describe(CubePtr(a)).dims.x, 16u);
    EXPECT_EQ(Describe(CubePtr(b)).dims.x, 32u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrTexCubeFileTest, UnusableCubeFilesLogEveryRequestAndShowThePlaceholder) {
    // Empty bytes mark the file that is never put in place. The others exist but fail for a flat
    // image, faces that are not square, a size below 4, and a size that is not a power of two.
    const struct {
        const char16_t* name;
        std::vector<u8> bytes;
        const char16_t* error;
    } cases[] = {
        {u"flat.dds", Image({16, 16}, u".dds"), u"Cube texture 'flat.dds' format unrecognized"},
        {u"wide.dds", CubeFile({16, 8}), u"Cube texture 'wide.dds' format unrecognized"},
        {u"tiny.dds", CubeFile({2, 2}), u"Cube texture 'tiny.dds' dimensions too small"},
        {u"odd.dds", CubeFile({12, 12}), u"Cube texture 'odd.dds' dimensions not a power of two"},
        {u"absent.dds", {}, u"Cube texture 'absent.dds' file not found"},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        if (!c.bytes.empty())
            Put(c.name, c.bytes);
        HGrTextureCube first = KeepCube(GrTextureCubeCreateFromFile(c.name, 0));
        KeepCube(GrTextureCubeCreateFromFile(c.name, 0));
        bool missing = c.bytes.empty();
        // Two requests were made: a file that was read and found unusable logs once, a missing one
        // logs each time. The parentheses keep the commas inside the braces from splitting the
        // macro's arguments.
        EXPECT_EQ(s_errors, missing ? (Lines{c.error, c.error}) : (Lines{c.error}));
        auto desc = Describe(CubePtr(first));
        EXPECT_EQ(desc.dims.x, 4u);
        EXPECT_EQ(desc.format, GR_FORMAT_DXT1);
        EXPECT_FALSE(CubeData(first)->IsValid());
    }

    s_errors.clear();
    // These flags give null, whereas a missing file still gives a handle with the placeholder, so
    // callers can tell the two apart.
    for (u32 flags : {u32(GR_TEXTURE_CURSOR), u32(GR_TEXTURE_ENABLE_MODIFICATION), u32(GR_TEXTURE_TRANSFER_OWNERSHIP),
                      u32(DDI_TEXTURE_RENDER_TARGET)})
        EXPECT_EQ(GrTextureCubeCreateFromFile(u"sky.dds", flags), nullptr) << flags;
    EXPECT_EQ(GrTextureCubeCreateFromFileId(5, GR_TEXTURE_ENABLE_MODIFICATION), nullptr);
    EXPECT_EQ(GrTextureCubeCreateFromFile(nullptr, 0), nullptr);
    // Four flags, the file id request and the null name make six refusals with one line each.
    EXPECT_EQ(s_errors.size(), 6u);
}

TEST_F(GrTexCubeFileTest, PendingCubesPullThePlaceholderAndLoadAtTheEndOfFrames) {
    std::u16string name = ArchivePath(0x2345);
    HGrTextureCube cube = KeepCube(GrTextureCubeCreateFromFile(name.c_str(), 0));
    auto desc = Describe(CubePtr(cube));
    EXPECT_EQ(desc.dims.x, 4u);
    EXPECT_EQ(desc.levels, 1u);
    EXPECT_EQ(desc.format, GR_FORMAT_DXT1);
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        for (u32 level = 0; level < 3; ++level) {
            // Zeroed for each pull, so the 0xFF bytes must have been written by this call.
            u8 block[8] = {};
            // Levels 0 to 2 are pulled although one level is described, and each has to deliver a
            // full placeholder block.
            DdiTextureCubeBlt(IGrTextureGetId(CubePtr(cube)), face, block, GR_FORMAT_DXT1, 8, level);
            EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0xFF)) << face << "," << level;
        }

    // The file appears only after the request, so the cube must find it by itself within the retry
    // interval.
    Put(name, CubeFile({8, 8}));
    CubeEndFrames(GR_TEXTURE_FILE_RETRY_FRAMES);
    EXPECT_TRUE(CubeData(cube)->IsReady());
    EXPECT_EQ(Describe(CubePtr(cube)).dims.x, 8u);
    IGrTextureCubeFileTable().ReportLeaks();
    // The cube is still open, so the report names it, by its loaded size.
    EXPECT_EQ(s_errors, Lines{u"8 x 8 leaked."});

    // A read under way is finished when the back end asks for the cube.
    MemFile& held = Put(u"held.dds", CubeFile({8, 8}));
    // Holding the read keeps it unfinished, which makes the not ready state below certain.
    held.held = true;
    HGrTextureCube waiting = KeepCube(GrTextureCubeCreateFromFile(u"held.dds", 0));
    EXPECT_FALSE(CubeData(waiting)->IsReady());
    // Describe alone must complete the read: no frame is ended in between, and the real width
    // replaces the placeholder's 4.
    EXPECT_EQ(Describe(CubePtr(waiting)).dims.x, 8u);

    // A cube of a file id waits to be filled by id.
    HGrTextureCube byId = KeepCube(GrTextureCubeCreateFromFileId(0x42, 0));
    // Requests for the same id share one texture, just as requests for the same name do.
    EXPECT_EQ(CubePtr(KeepCube(GrTextureCubeCreateFromFileId(0x42, 0))), CubePtr(byId));
    EXPECT_FALSE(CubeData(byId)->GetFile()->IsPending());
}

}  // namespace
