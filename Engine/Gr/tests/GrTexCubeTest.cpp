/*
 * Checks cube textures from both ends: what a caller gets from creating, updating or filling a
 * cube, and what a back end reads when it pulls single face levels. Blocks hold one solid colour
 * per face, so a texel taken from the wrong face has the wrong colour, while mip levels generated
 * from a face keep that face's colour. Cubes are kept by the fixture and closed at teardown, where
 * the count of live cube data must come back to zero. Messages are compared as whole lists, so a
 * test that provokes several clears the list in between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::GrTexTest;
using textest::s_errors;
using textest::s_perf;
using Lines = std::vector<std::u16string>;

// Halving 8 gives sides of 8, 4, 2 and 1, so a full chain is 4 levels and a request for 5 is out
// of range.
constexpr Coord2u DIMS = {8, 8};

// The colour of every texel of a face in the tests' cubes.
u32 FaceColor(u32 face, u32 tint = 0) { return 0xFF000000u | (face * 0x20 + 0x10) << 16 | tint; }

// A cube block of dims holding FaceColor in levels 0 ... filled - 1 of each face.
ImgBits* SolidCube(const Coord2u& dims, u32 levels, u32 filled, u32 tint = 0) {
    // levels is what gets allocated and filled is what gets written, so filled must not exceed the
    // room in the block. The transfer test relies on the difference: a block allocated with 0 is
    // taken over, one allocated with 1 is not.
    ImgBits* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, dims, levels);
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        for (u32 level = 0; level < filled; ++level) {
            // The clamp keeps a side at 1 once the shift would reach 0. For 8x8, level 2 has 2 * 2
            // = 4 texels and level 3 has 1.
            u32 count = std::max(dims.x >> level, 1u) * std::max(dims.y >> level, 1u);
            std::fill_n(static_cast<u32*>(cube[face][level]), count, FaceColor(face, tint));
        }
    return cube;
}

// Only the pointer type changes, so the block stays with whoever owned it.
GrCubeBits Faces(ImgBits* cube) { return reinterpret_cast<GrCubeBits>(cube); }

// Holds cube handles in a list of its own beside the handles the base fixture keeps. A cube
// created outside KeepCube() has to be closed by the test, or the count in TearDown() fails.
class GrTexCubeTest : public GrTexTest {
protected:
    void TearDown() override {
        // The handles go first because the count below is meant to find data that outlives them,
        // and the base teardown runs last.
        for (HGrTextureCube cube : m_cubes)
            HandleClose(cube);
        EXPECT_EQ(IGrTextureCubeGetCount(), 0u) << "cube data left alive";
        GrTexTest::TearDown();
    }
    HGrTextureCube KeepCube(HGrTextureCube cube) {
        // Null is passed through but not stored, so a failed creation reaches the test's own
        // checks and teardown has no null handle to close.
        if (cube)
            m_cubes.push_back(cube);
        return cube;
    }
    static CIGrTexture* Ptr(HGrTextureCube cube) {
        return static_cast<CIGrTexture*>(HandleGetObject(cube, GR_TEXTURE_KEY));
    }
    static CIGrTextureCubeData* Data(HGrTextureCube cube) {
        return static_cast<CIGrTextureCubeData*>(IGrTextureGetData(Ptr(cube)));
    }
    static HGrTexture AsTexture(HGrTextureCube cube) { return reinterpret_cast<HGrTexture>(cube); }
    // A cube of dims made from one level of each face (the block is copied).
    HGrTextureCube Cube(u32 flags = 0, u32 levels = 1) {
        // The block is allocated with level count 0, but just the first levels are filled and
        // announced to the create call. Further levels seen in the cube therefore come from the
        // library.
        ImgBits* block = SolidCube(DIMS, 0, levels);
        HGrTextureCube cube = KeepCube(GrTextureCubeCreate(Faces(block), GR_FORMAT_ARGB_8888, DIMS, levels, flags));
        // Freeing the block here means that later pulls can succeed only from the cube's own copy.
        ImgMemFreeCube(block);
        return cube;
    }
    // Pulls one face level as the back end does, into rows padded by 8 bytes: every texel
    // must be color and the padding untouched.
    static void ExpectPulled(i32 id, u32 face, u32 level, u32 color) {
        u32 side = std::max(DIMS.x >> level, 1u);
        // The pitch is wider than a row on purpose. At level 1 the side is 4, so a row is 16
        // bytes, the pitch 24 and the buffer 96 bytes.
        u32 pitch = side * 4 + 8;
        std::vector<u8> dest(pitch * side, 0xAB);
        IGrDeviceCallbacks().DdiTextureCubeBlt(id, face, dest.data(), GR_FORMAT_ARGB_8888, pitch, level);
        for (u32 y = 0; y < side; ++y) {
            for (u32 x = 0; x < side; ++x) {
                u32 texel;
                // The buffer is made of bytes, so the texel is copied out instead of being read
                // through a cast pointer.
                memcpy(&texel, &dest[y * pitch + 4 * x], 4);
                // A failing ASSERT leaves this helper but not the calling test, which goes on with
                // its next face or level.
                ASSERT_EQ(texel, color) << "face " << face << " level " << level << " at " << x << "," << y;
            }
            ASSERT_EQ(Bytes(dest.begin() + y * pitch + side * 4, dest.begin() + (y + 1) * pitch), Bytes(8, 0xAB));
        }
    }

    std::vector<HGrTextureCube> m_cubes;
};

TEST_F(GrTexCubeTest, OneLevelPerFaceGivesEachFaceItsChain) {
    // One 8x8 level without flags grows to 4 levels, disabled mip mapping leaves it at 1, and
    // forced levels keep exactly the 2 that were given.
    const struct {
        u32 flags, levels;
        u32 expected;
    } cases[] = {
        {0, 1, 4},
        {GR_TEXTURE_DISABLE_MIP_MAPPING, 1, 1},
        {GR_TEXTURE_FORCE_MIP_LEVELS, 2, 2},
    };
    for (const auto& c : cases) {
        HGrTextureCube cube = Cube(c.flags, c.levels);
        ASSERT_NE(cube, nullptr);
        CIGrTextureCubeData* data = Data(cube);
        Coord2u dims;
        u32 levels, flags;
        data->GetInfo(&dims, &levels, &flags);
        EXPECT_EQ(levels, c.expected) << "flags " << c.flags;
        EXPECT_EQ(dims.x, 8u);
        EXPECT_EQ(data->GetFormat(), GR_FORMAT_ARGB_8888);
        EXPECT_EQ(IGrTextureGetType(Ptr(cube)), u32(DDI_TEXTURE_CUBE));
        EXPECT_EQ(data->GetReadOnlyTexture(), Ptr(cube));
        i32 id = IGrTextureGetId(Ptr(cube));
        // Averaging a solid colour gives the same colour, so FaceColor(face) is right for supplied
        // and generated levels alike.
        for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
            for (u32 level = 0; level < levels; ++level)
                ExpectPulled(id, face, level, FaceColor(face));
    }
    EXPECT_TRUE(s_errors.empty());
    EXPECT_TRUE(s_perf.empty());
}

TEST_F(GrTexCubeTest, TransferTakesAValidBlockAndCopiesAndFreesAnInvalidOne) {
    ImgBits* full = SolidCube(DIMS, 0, 1);
    HGrTextureCube taken =
        KeepCube(GrTextureCubeCreate(Faces(full), GR_FORMAT_ARGB_8888, DIMS, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    // The same address proves that the block was taken over without a copy. The test must not free
    // it from here on.
    EXPECT_EQ(Data(taken)->GetBits(), full);
    // The transfer flag concerns the request alone and is not stored with the data.
    EXPECT_EQ(Data(taken)->GetFlags(), 0u);
    EXPECT_TRUE(s_perf.empty());

    // This block has room for one level, but the request has mip mapping on and needs 4, so it
    // cannot serve as the cube's storage.
    ImgBits* partial = SolidCube(DIMS, 1, 1);
    HGrTextureCube copied =
        KeepCube(GrTextureCubeCreate(Faces(partial), GR_FORMAT_ARGB_8888, DIMS, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    // Just the address is compared. The block was given away with the request, so its contents
    // must not be read here.
    EXPECT_NE(Data(copied)->GetBits(), partial);
    EXPECT_EQ(Data(copied)->GetLevels(), 4u);
    // Face 5 has the colour 0xFFB00000 (5 * 0x20 + 0x10 = 0xB0). Level 3 is the 1x1 end of the
    // chain, which the one-level block did not contain.
    ExpectPulled(IGrTextureGetId(Ptr(copied)), 5, 3, FaceColor(5));
    EXPECT_EQ(s_perf, Lines{u"GrTextureCubeCreate(): Transfer of cube texture ownership rejected (8x8, 1 levels)"});
}

TEST_F(GrTexCubeTest, BadRequestsAreRefusedWithAnErrorLine) {
    ImgBits* block = SolidCube(DIMS, 0, 1);
    // The messages contain enum and flag values as numbers, such as 16 and 0x40000, so renumbering
    // those constants means changing the texts here. The format is a signed int to let -3 through.
    const struct {
        int format;
        Coord2u dims;
        u32 levels, flags;
        const char16_t* error;
    } cases[] = {
        {GR_FORMAT_ARGB_8888, DIMS, 1, GR_TEXTURE_ENABLE_MODIFICATION,
         u"GrTextureCubeCreate(): Cube textures cannot be modified"},
        {GR_FORMAT_P_8, DIMS, 1, 0, u"GrTextureCubeCreate(): Format 16 is not a texture format"},
        {-3, DIMS, 1, 0, u"GrTextureCubeCreate(): Format -3 is not a texture format"},
        {GR_FORMAT_ARGB_8888, {8, 2}, 1, 0, u"Cube texture '(memory)' dimensions too small"},
        {GR_FORMAT_ARGB_8888, {8, 12}, 1, 0, u"Cube texture '(memory)' dimensions not a power of two"},
        {GR_FORMAT_ARGB_8888, DIMS, 0, 0, u"GrTextureCubeCreate(): Level count 0 is out of range for 8x8"},
        {GR_FORMAT_ARGB_8888, DIMS, 5, 0, u"GrTextureCubeCreate(): Level count 5 is out of range for 8x8"},
        {GR_FORMAT_ARGB_8888, DIMS, 1, DDI_TEXTURE_RENDER_TARGET,
         u"GrTextureCubeCreate(): Flags 0x40000 are not the caller's"},
    };
    // None of these rows hands over ownership, so one block serves them all and is still valid
    // afterwards.
    for (const auto& c : cases) {
        s_errors.clear();
        EXPECT_EQ(GrTextureCubeCreate(Faces(block), c.format, c.dims, c.levels, c.flags), nullptr);
        EXPECT_EQ(s_errors, Lines{c.error});
    }
    s_errors.clear();
    EXPECT_EQ(GrTextureCubeCreate(nullptr, GR_FORMAT_ARGB_8888, DIMS, 1, 0), nullptr);
    EXPECT_EQ(s_errors, Lines{u"GrTextureCubeCreate(): No pixels given"});
    // A block handed over with a refused request is freed (the leak check would see it).
    EXPECT_EQ(GrTextureCubeCreate(Faces(block), GR_FORMAT_ARGB_8888, DIMS, 0, GR_TEXTURE_TRANSFER_OWNERSHIP), nullptr);
}

TEST_F(GrTexCubeTest, ACubeWithoutPixelsPullsThePlaceholder) {
    // The data object is built directly, without pixels, to reach the state of a cube that is
    // still waiting for them. The raw pointer is good while the handle kept below is open.
    auto* data = new CIGrTextureCubeData(0);
    HGrTextureCube cube = KeepCube(
        static_cast<HGrTextureCube>(HandleCreate(IGrTextureAlloc(data, true), GR_TEXTURE_CUBE_KIND, GR_TEXTURE_KEY)));
    Coord2u dims;
    u32 levels, flags;
    data->GetInfo(&dims, &levels, &flags);
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(data->GetFormat(), GR_FORMAT_DXT1);
    EXPECT_FALSE(IGrTextureIsReady(Ptr(cube)));
    // A DXT1 block covers 4x4 texels in 8 bytes, so the 4x4, 2x2 and 1x1 levels each fill one
    // block. The second 8 bytes of dest must stay 0xAB. Levels 1 and 2 are answered although
    // GetInfo() reports a single level.
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face)
        for (u32 level = 0; level < 3; ++level) {
            Bytes dest(16, 0xAB);
            DdiTextureCubeBlt(data->GetId(), face, dest.data(), GR_FORMAT_DXT1, 8, level);
            Bytes expected(16, 0xAB);
            std::fill_n(expected.begin(), 8, 0xFF);
            EXPECT_EQ(dest, expected) << "face " << face << " level " << level;
        }

    // The pixels arrive by id; every back end reads the cube again.
    MarkCreated(AsTexture(cube));
    ImgBits* block = SolidCube(DIMS, 0, 1);
    // The block is freed straight after this call, so the pull at the end also shows that the
    // pixels were copied.
    IGrTextureCubeSetDataById(data->GetId(), Faces(block), GR_FORMAT_ARGB_8888, DIMS, 1);
    ImgMemFreeCube(block);
    // The texture was marked as created before the pixels came, so replacing the placeholder has
    // to release what the back end made from it.
    EXPECT_EQ(TakeReleases(), ReleaseOf(AsTexture(cube)));
    EXPECT_TRUE(IGrTextureIsReady(Ptr(cube)));
    ExpectPulled(data->GetId(), 2, 1, FaceColor(2));
}

TEST_F(GrTexCubeTest, AMissingFileShowsThePlaceholderOnEveryFace) {
    auto* data = new CIGrTextureCubeData(0);
    KeepCube(static_cast<HGrTextureCube>(HandleCreate(IGrTextureAlloc(data, true), GR_TEXTURE_CUBE_KIND, GR_TEXTURE_KEY)));
    IGrTextureCubeSetMissingById(data->GetId(), u"Cube texture '%s' file not found", u"sky.dds");
    EXPECT_EQ(s_errors, Lines{u"Cube texture 'sky.dds' file not found"});
    // Invalid data still has bits to show: IsValid() tells the placeholder from real pixels, not a
    // null GetBits().
    EXPECT_FALSE(data->IsValid());
    ASSERT_NE(data->GetBits(), nullptr);
    EXPECT_EQ(data->GetFormat(), GR_FORMAT_DXT1);
    for (u32 face = 0; face < GR_TEXTURE_CUBE_FACES; ++face) {
        const u8* block = static_cast<const u8*>(data->GetBits()[face][0]);
        EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0xFF)) << "face " << face;
    }
}

TEST_F(GrTexCubeTest, UpdatesTakeOnlyABlockOfTheSameShape) {
    HGrTextureCube cube = Cube();
    HGrTexture texture = AsTexture(cube);
    CIGrTextureCubeData* data = Data(cube);
    Coord2u dims;
    u32 levels, flags;
    data->GetInfo(&dims, &levels, &flags);
    MarkCreated(texture);
    ImgBits* before = data->GetBits();

    // The cube grew to 4 levels at creation, so a one-level block does not match it. The refusal
    // returns null and leaves the block with the test, which frees it.
    ImgBits* fewer = SolidCube(DIMS, 1, 1, 0x77);
    EXPECT_EQ(GrTextureCubeUpdate(texture, fewer, GR_FORMAT_ARGB_8888, DIMS, 1, 0), nullptr);
    EXPECT_EQ(s_errors,
              Lines{u"GrTextureCubeUpdate(): The block is not a cube block of the texture's format, dims and levels"});
    EXPECT_EQ(data->GetBits(), before);
    ImgMemFreeCube(fewer);

    // A mask of 0 stands for the whole cube and is sent as 255, while 0x5 (bits 0 and 2) is sent
    // as it is.
    const struct {
        u32 mask, sent;
    } masks[] = {{0, 255}, {0x5, 0x5}};
    for (const auto& m : masks) {
        ImgBits* next = SolidCube(DIMS, 4, 4, 0x77 + m.mask);
        // Success swaps ownership: the cube keeps next and returns the block it held before, which
        // the caller must free. That is why before moves on to next in each round.
        ImgBits* old = GrTextureCubeUpdate(texture, next, GR_FORMAT_ARGB_8888, DIMS, 4, m.mask);
        EXPECT_EQ(old, before);
        ImgMemFreeCube(old);
        before = next;
        EXPECT_EQ(data->GetBits(), next);
        EXPECT_EQ(data->GetFaceMask(), m.sent);
        // In the second round face 4 is outside mask 0x5, yet the pull gives the new colour
        // 0xFF90007C. The mask limits what the command announces, not which pixels the cube holds.
        ExpectPulled(IGrTextureGetId(Ptr(cube)), 4, 2, FaceColor(4, 0x77 + m.mask));
        // The command is four 32-bit words, 16 bytes in all, and the first word has that same
        // value.
        TFArray<u8>& q = m_device->m_queue[1];
        EXPECT_EQ(Bytes(q.Ptr(), q.Ptr() + q.Count()),
                  Words({16, DDI_CMD_UPDATE_TEXTURE_CUBE, m.sent, u32(IGrTextureGetId(Ptr(cube)))}));
        // Emptied so that the next round compares its own command alone.
        q.SetCount(0);
    }

    // A 2D texture is no cube.
    s_errors.clear();
    HGrTexture flat = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, DIMS, 0, 0));
    ImgBits* spare = SolidCube(DIMS, 4, 1);
    EXPECT_EQ(GrTextureCubeUpdate(flat, spare, GR_FORMAT_ARGB_8888, DIMS, 4, 0), nullptr);
    ImgMemFreeCube(spare);
    EXPECT_EQ(s_errors, Lines{u"GrTextureCubeUpdate(): The texture is not a cube texture"});
}

TEST_F(GrTexCubeTest, CubesRefuseModificationCopiesAndSaves) {
    HGrTextureCube cube = Cube();
    HGrTexture flat = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, DIMS, 0, 0));
    GrTextureAdjust(AsTexture(cube), 0.5f, 1, 0, 1, 1);
    GrTextureBltWhole(flat, {0, 0}, AsTexture(cube), 0);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(s_errors, (Lines{u"GrTextureAdjust(): The texture is not a 2D texture",
                               u"GrTextureBlt(): The source is not a 2D texture with pixels"}));
    EXPECT_EQ(Data(cube)->PrepareModification(), 0u);
    EXPECT_FALSE(IGrTextureSave(Ptr(cube), u"cube.dds"));
    // Face 0 still has its first colour, so the refused calls left the pixels alone.
    ExpectPulled(IGrTextureGetId(Ptr(cube)), 0, 0, FaceColor(0));
}

}  // namespace
