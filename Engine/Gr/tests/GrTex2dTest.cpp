/*
 * These tests drive the 2D texture creators through their handles and check the result on three
 * sides: the data behind the handle, what Describe reports, and the lines gathered in s_errors and
 * s_perf. Pixels mostly come from Pattern, whose level 0 holds Texel(x, y), so a generated level 1
 * can be compared with BoxMean. Handles go through Keep, while image blocks are freed by the test
 * unless ownership was passed on. Later tests cover the release and pull exchange with a back end,
 * the placeholder shown without pixels, and a save and load round trip. The error lists are
 * compared whole, so a surplus line fails a test just as a missing one does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::GrTexTest;
using textest::s_errors;
using textest::s_perf;
using textest::BoxMean;
using textest::Desc;
using textest::Describe;
using textest::Texel;

TEST_F(GrTexTest, CreatorsRefuseBadImagesWithOneErrorLineAndNoHandle) {
    // 64 zero texels cover the largest request below, 8 x 8 or less, so a creator that wrongly
    // accepted a case would still read inside the array at level 0.
    const u32 texels[64] = {};
    const void* const levels[1] = {texels};
    // The rows also fix the order of the checks: 3 x 6 is both too small and not a power of two,
    // and the size complaint must win. For 4 x 4 the valid level counts are 1 to 3 (4, 2, 1), so 0
    // and 4 are the nearest values outside the range.
    const struct {
        const void* const* bits;
        int format;
        Coord2u dims;
        u32 levels, flags;
        const char16_t* error;
    } cases[] = {
        {levels, GR_FORMAT_ARGB_8888, {8, 2}, 1, 0, u"Texture '(memory)' dimensions too small"},
        {levels, GR_FORMAT_ARGB_8888, {6, 8}, 1, 0, u"Texture '(memory)' dimensions not a power of two"},
        {levels, GR_FORMAT_ARGB_8888, {3, 6}, 1, 0, u"Texture '(memory)' dimensions too small"},
        {levels, GR_FORMAT_ARGB_8888, {0, 8}, 1, 0, u"Texture '(memory)' dimensions too small"},
        {levels, GR_FORMAT_P_8, {4, 4}, 1, 0, u"GrTextureCreate(): Format 16 is not a texture format"},
        {levels, GR_FORMATS, {4, 4}, 1, 0, u"GrTextureCreate(): Format 28 is not a texture format"},
        {levels, -1, {4, 4}, 1, 0, u"GrTextureCreate(): Format -1 is not a texture format"},
        {levels, GR_FORMAT_DEPTH_24, {4, 4}, 1, 0, u"GrTextureCreate(): Depth textures have no pixels"},
        {levels, GR_FORMAT_ARGB_8888, {4, 4}, 0, 0, u"GrTextureCreate(): Level count 0 is out of range for 4x4"},
        {levels, GR_FORMAT_ARGB_8888, {4, 4}, 4, 0, u"GrTextureCreate(): Level count 4 is out of range for 4x4"},
        {levels, GR_FORMAT_ARGB_8888, {4, 4}, 1, DDI_TEXTURE_TRANSFER_DEVICE,
         u"GrTextureCreate(): Flags 0x80000 are not the caller's"},
        {nullptr, GR_FORMAT_ARGB_8888, {4, 4}, 1, 0, u"GrTextureCreate(): No pixels given"},
    };
    for (const auto& c : cases) {
        // Cleared for each row, because the comparison below wants exactly one line from this one
        // call.
        s_errors.clear();
        EXPECT_EQ(GrTextureCreate(c.bits, c.format, c.dims, c.levels, c.flags), nullptr);
        EXPECT_EQ(s_errors, std::vector<std::u16string>{c.error});
    }
    // The internal creator must refuse the same 8 x 2 request with null; its error line is not
    // compared.
    EXPECT_EQ(IGrTextureCreate(levels, GR_FORMAT_ARGB_8888, {8, 2}, 1, 0), nullptr);

    // A block handed over with a refused request is freed (the leak check would see it).
    ImgBits block = ImgMemAlloc(GR_FORMAT_ARGB_8888, {8, 2}, 0, nullptr);
    EXPECT_EQ(GrTextureCreate(block, GR_FORMAT_ARGB_8888, {8, 2}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP), nullptr);

    // 4 x 4, the smallest accepted, holds its full chain of three levels.
    HGrTexture smallest = Keep(GrTextureCreate(levels, GR_FORMAT_ARGB_8888, {4, 4}, 1, 0));
    // ASSERT ends the test on a null handle, before the next line looks up the data behind it.
    ASSERT_NE(smallest, nullptr);
    EXPECT_EQ(Data(smallest)->GetLevels(), 3u);
}

TEST_F(GrTexTest, OtherCreatorsRefuseWhatTheyCannotMake) {
    // Lambdas without captures convert to plain function pointers, which lets one table call
    // creators with different signatures. In the first row 0x40 shares no bit with the accepted
    // mask 0x1411. An 8 x 8 texture has at most four levels (8, 4, 2, 1), so 5 is refused even
    // with the force flag, and without that flag a count of 2 is refused too.
    const struct {
        HGrTexture (*create)();
        const char16_t* error;
    } cases[] = {
        {[] { return GrTextureCreateRenderTarget({8, 8}, GR_FORMAT_ARGB_8888, GR_TEXTURE_ENABLE_MODIFICATION, 0); },
         u"GrTextureCreateRenderTarget(): Flags 0x40 outside 0x1411"},
        {[] { return GrTextureCreateRenderTarget({8, 8}, GR_FORMAT_P_8, 0, 0); },
         u"GrTextureCreateRenderTarget(): Format 16 is not a texture format"},
        {[] { return GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 8}, 2, 0); },
         u"GrTextureCreateEmpty(): A level count needs GR_TEXTURE_FORCE_MIP_LEVELS"},
        {[] { return GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 8}, 5, GR_TEXTURE_FORCE_MIP_LEVELS); },
         u"GrTextureCreateEmpty(): Level count 5 is out of range for 8x8"},
        {[] { return GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 12}, 0, 0); },
         u"Texture '(memory)' dimensions not a power of two"},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        EXPECT_EQ(c.create(), nullptr);
        EXPECT_EQ(s_errors, std::vector<std::u16string>{c.error});
    }
}

TEST_F(GrTexTest, ProvidedLevelsGiveTheChainTheFlagsAskFor) {
    // The block has room for at least a second level, which is written further down. None of the
    // three creations passes the transfer flag, so the test keeps ownership of the block.
    ImgBits source = Pattern({8, 8});
    HGrTexture full = Keep(GrTextureCreate(source, GR_FORMAT_ARGB_8888, {8, 8}, 1, 0));
    HGrTexture single = Keep(GrTextureCreate(source, GR_FORMAT_ARGB_8888, {8, 8}, 1, GR_TEXTURE_DISABLE_MIP_MAPPING));
    // Two levels provided and kept: level 1 of the source is left as it was allocated,
    // so make it recognisable.
    for (u32 i = 0; i < 16; ++i)
        static_cast<u32*>(source[1])[i] = 0xAABBCCDD;
    // This must come after the marker is written. With two levels given and forced, the chain has
    // to stop at two instead of running down to 1 x 1.
    HGrTexture forced = Keep(GrTextureCreate(source, GR_FORMAT_ARGB_8888, {8, 8}, 2, GR_TEXTURE_FORCE_MIP_LEVELS));
    // Freed before the checks, so the textures must be reading their own copies of the pixels.
    ImgMemFree(source);

    // One level was given, yet the chain is complete: 8, 4, 2, 1 makes four levels.
    EXPECT_EQ(Describe(Ptr(full)).levels, 4u);
    EXPECT_EQ(Describe(Ptr(single)).levels, 1u);
    EXPECT_EQ(Describe(Ptr(forced)).levels, 2u);

    // The generated level 1 is the 2 x 2 box mean of level 0.
    const u32* level1 = static_cast<const u32*>(Data(full)->GetBits()[1]);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            EXPECT_EQ(level1[y * 4 + x], BoxMean(x, y)) << x << "," << y;
    // Index 5 is texel (1, 1) of the 4 x 4 level. The marker survives only if the given level was
    // copied and not generated again from level 0.
    EXPECT_EQ(static_cast<const u32*>(Data(forced)->GetBits()[1])[5], 0xAABBCCDDu);
    Desc desc = Describe(Ptr(full));
    EXPECT_EQ(desc.format, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(desc.dims.x, 8u);
    // For this texture, the read-only texture of the data is the very object the handle refers to.
    EXPECT_EQ(Data(full)->GetReadOnlyTexture(), Ptr(full));
}

// A format with no mip generation still gets the full chain: its smaller levels are zeros,
// not memory nothing wrote.
TEST_F(GrTexTest, LevelsOfAFormatWithoutMipGenerationAreZeros) {
    for (int format : {GR_FORMAT_R_32F, GR_FORMAT_R_16F, GR_FORMAT_VU_88}) {
        // Just one level is allocated, so the source offers nothing that could be copied into
        // levels 1 to 3.
        ImgBits source = ImgMemAlloc(format, {8, 8}, 1, nullptr);
        // Level 0 gets a non-zero byte, so a smaller level filled from it would not pass for
        // zeros.
        std::memset(source[0], 0x3C, size_t(ImgFmtCalcLevelSize(format, {8, 8}, 0)));
        // A freed block of the texture's size, full of bytes, for its allocation to reuse.
        ImgBits used = ImgMemAlloc(format, {8, 8}, 4, nullptr);
        for (u32 level = 0; level < 4; ++level)
            std::memset(used[level], 0x5A, size_t(ImgFmtCalcLevelSize(format, {8, 8}, level)));
        ImgMemFree(used);
        HGrTexture texture = Keep(GrTextureCreate(source, format, {8, 8}, 1, 0));
        ImgMemFree(source);
        // Checked with ASSERT because the loop below indexes levels 1 to 3, which must exist.
        ASSERT_EQ(Describe(Ptr(texture)).levels, 4u) << format;
        for (u32 level = 1; level < 4; ++level) {
            const u8* bytes = static_cast<const u8*>(Data(texture)->GetBits()[level]);
            const size_t count = size_t(ImgFmtCalcLevelSize(format, {8, 8}, level));
            // The count of zero bytes must equal the size of the level, so a single stray byte
            // fails the check.
            EXPECT_EQ(std::count(bytes, bytes + count, 0), std::ptrdiff_t(count)) << format << " level " << level;
        }
    }
}

TEST_F(GrTexTest, TransferTakesAValidBlockAndCopiesAndFreesAnInvalidOne) {
    // A full chain is allocated but only level 0 counts as given, since the level count passed
    // below is 1. After the call the texture owns the block, so the test must not free it.
    ImgBits valid = Pattern({16, 16});
    HGrTexture taken = Keep(GrTextureCreate(valid, GR_FORMAT_ARGB_8888, {16, 16}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    // The same pointer proves that the block was taken over and not copied.
    EXPECT_EQ(Data(taken)->GetBits(), valid);
    EXPECT_EQ(Data(taken)->GetLevels(), 5u);
    // The test may still read through its old pointer, because the texture that now owns the block
    // is alive.
    EXPECT_EQ(static_cast<const u32*>(valid[1])[0], BoxMean(0, 0)) << "missing levels generated in place";
    EXPECT_TRUE(s_perf.empty());

    // A block of one level is not the full chain the transfer needs.
    ImgBits partial = Pattern({16, 16}, 1);
    HGrTexture copied = Keep(GrTextureCreate(partial, GR_FORMAT_ARGB_8888, {16, 16}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    CIGrTexture2dData* data = Data(copied);
    // A different pointer means the pixels were copied into a new block with a full chain. The
    // test does not free the refused block, because handing it over gave up ownership either way.
    EXPECT_NE(data->GetBits(), partial);
    EXPECT_EQ(data->GetLevels(), 5u);
    // Index 17 is 1 * 16 + 1, which is texel (1, 1) of the 16 texel wide level 0.
    EXPECT_EQ(static_cast<const u32*>(data->GetBits()[0])[17], Texel(1, 1));
    EXPECT_EQ(static_cast<const u32*>(data->GetBits()[1])[0], BoxMean(0, 0));
    // A rejected transfer still gives a working texture, so it is logged as a performance line and
    // the error list stays empty.
    EXPECT_EQ(s_perf, std::vector<std::u16string>{
                          u"GrTextureCreate(): Transfer of texture ownership rejected (16x16, 1 levels)"});
    EXPECT_TRUE(s_errors.empty());
}

// A texture without mip-maps keeps one level: a block of one level is what it takes over
// (the debug overlay hands its font image over this way), and a full chain is copied.
TEST_F(GrTexTest, TransferToATextureWithoutMipsTakesAOneLevelBlock) {
    // Without mip-maps the expected block layout is one level, which turns the two outcomes of the
    // test above around.
    constexpr u32 ONE_LEVEL = GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_DISABLE_MIP_MAPPING;
    ImgBits single = Pattern({16, 16}, 1);
    HGrTexture taken = Keep(GrTextureCreate(single, GR_FORMAT_ARGB_8888, {16, 16}, 1, ONE_LEVEL));
    EXPECT_EQ(Data(taken)->GetBits(), single);
    EXPECT_EQ(Data(taken)->GetLevels(), 1u);
    EXPECT_TRUE(s_perf.empty());

    ImgBits chain = Pattern({16, 16});
    HGrTexture copied = Keep(GrTextureCreate(chain, GR_FORMAT_ARGB_8888, {16, 16}, 1, ONE_LEVEL));
    // The extra levels make this block the wrong layout here, so it is copied, and the copy keeps
    // level 0 alone.
    EXPECT_NE(Data(copied)->GetBits(), chain);
    EXPECT_EQ(Data(copied)->GetLevels(), 1u);
    EXPECT_EQ(static_cast<const u32*>(Data(copied)->GetBits()[0])[17], Texel(1, 1));
    EXPECT_EQ(s_perf.size(), 1u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrTexTest, TargetsHaveOneLevelAndNoPixels) {
    // 768 is not a power of two, and neither are 640 and 480 below: targets are free of the size
    // rule that makes GrTextureCreateEmpty refuse 8 x 12.
    HGrTexture depth = Keep(GrTextureCreateDepth({1024, 768}));
    Desc desc = Describe(Ptr(depth));
    EXPECT_EQ(desc.format, GR_FORMAT_DEPTH_24);
    EXPECT_EQ(desc.levels, 1u);
    EXPECT_EQ(desc.dims.x, 1024u);
    EXPECT_EQ(desc.dims.y, 768u);
    EXPECT_EQ(desc.flags, 0x10430u);
    EXPECT_EQ(Data(depth)->GetBits(), nullptr);
    // A target counts as ready although it has no pixels, so a null GetBits alone does not mean
    // that data is still awaited.
    EXPECT_TRUE(IGrTextureIsReady(Ptr(depth)));

    // 0x1411 is the whole mask of flags this creator accepts from a caller, so the check below
    // shows that they are kept and which ones the creator adds itself.
    HGrTexture target = Keep(GrTextureCreateRenderTarget({640, 480}, GR_FORMAT_ARGB_8888, 0x1411, 1));
    desc = Describe(Ptr(target));
    EXPECT_EQ(desc.levels, 1u);
    EXPECT_EQ(desc.flags, 0x1411u | GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_FORCE_MIP_LEVELS |
                              DDI_TEXTURE_RENDER_TARGET | GR_TEXTURE_TARGET_OPTION);
    HGrTexture color = Keep(GrTextureCreateColorTarget({64, 64}, true));
    EXPECT_EQ(Describe(Ptr(color)).format, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(Describe(Ptr(color)).flags, 0x40230u);
}

TEST_F(GrTexTest, ACursorOfTheWrongSizeStaysEmpty) {
    const u32 texels[16 * 16] = {};
    const void* const levels[1] = {texels};
    // Unlike the refused requests above, a wrong cursor size logs an error but still returns a
    // handle. The texture behind it stays not ready and describes itself as the 4 pixel wide DXT1
    // placeholder.
    HGrTexture cursor = Keep(GrTextureCreate(levels, GR_FORMAT_ARGB_8888, {16, 16}, 1, GR_TEXTURE_CURSOR));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Cursor dimensions must be 32x32"});
    EXPECT_FALSE(IGrTextureIsReady(Ptr(cursor)));
    Desc desc = Describe(Ptr(cursor));
    EXPECT_EQ(desc.dims.x, 4u);
    EXPECT_EQ(desc.format, GR_FORMAT_DXT1);

    ImgBits block = Pattern({32, 32});
    HGrTexture good = Keep(GrTextureCreate(block, GR_FORMAT_ARGB_8888, {32, 32}, 1,
                                           GR_TEXTURE_CURSOR | GR_TEXTURE_TRANSFER_OWNERSHIP));
    // The block came with a full chain and no flag turned mip-maps off, yet a cursor keeps a
    // single level.
    EXPECT_EQ(Describe(Ptr(good)).levels, 1u);
    EXPECT_EQ(Describe(Ptr(good)).flags, 0x34u);
}

TEST_F(GrTexTest, BackEndsDropTheirCopyOnceUntilTheyPullAgain) {
    HGrTexture target = Keep(GrTextureCreateColorTarget({64, 64}, false));
    Coord2u dims;
    u32 levels, flags;
    // Asking the data for its info is what counts as a pull. The values it writes are not used
    // here.
    IGrTextureGetData(Ptr(target))->GetInfo(&dims, &levels, &flags);  // the back end's pull
    MarkCreated(target);
    // Creating and pulling a target must not send a release, as there is no older copy to drop.
    EXPECT_EQ(TakeReleases(), Bytes());

    // The first resize after a pull makes the back end's copy stale, so exactly one release for
    // this target must follow.
    GrTextureResizeRenderTarget(target, {128, 32}, GR_FORMAT_RGB_565);
    EXPECT_EQ(TakeReleases(), ReleaseOf(target));
    MarkCreated(target);
    GrTextureResizeRenderTarget(target, {128, 64}, GR_FORMAT_RGB_565);
    EXPECT_EQ(TakeReleases(), Bytes()) << "not pulled since the last release";

    // Pulling again arms the release once more, so the next resize has to send one. Without this
    // line the result would be empty, as in the step before.
    IGrTextureGetData(Ptr(target))->GetInfo(&dims, &levels, &flags);
    MarkCreated(target);
    GrTextureResizeRenderTarget(target, {256, 64}, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(TakeReleases(), ReleaseOf(target));
    Desc desc = Describe(Ptr(target));
    EXPECT_EQ(desc.dims.x, 256u);
    EXPECT_EQ(desc.dims.y, 64u);
    EXPECT_EQ(desc.levels, 1u);
    EXPECT_EQ(desc.format, GR_FORMAT_ARGB_8888);

    HGrTexture plain = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 8}, 0, 0));
    // A texture that was not made as a target must be left to an error line when someone tries to
    // resize it.
    GrTextureResizeRenderTarget(plain, {16, 16}, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"GrTextureResizeRenderTarget(): The texture is not a render target"});
}

TEST_F(GrTexTest, FillingDataByIdReleasesTheBackEndsPlaceholder) {
    // Data waiting for a file: no pixels, not ready.
    auto* data = new CIGrTexture2dData(0);
    CIGrTexture* texture = IGrTextureAlloc(data, true);
    // The test holds its own reference while the handle is being made. After the Release it relies
    // on the kept handle to keep the raw texture pointer valid for the checks below.
    texture->AddRef();
    HGrTexture handle = Keep(IGrTextureCreateHandle(texture));
    texture->Release();
    EXPECT_EQ(Describe(texture).format, GR_FORMAT_DXT1);
    MarkCreated(handle);

    ImgBits pixels = Pattern({8, 8});
    // One level is passed in and four are described afterwards, so filling by id completes the
    // chain as the creators do. The source is freed right after, so the data must hold a copy.
    IGrTextureSetDataById(data->GetId(), pixels, GR_FORMAT_ARGB_8888, {8, 8}, 1);
    ImgMemFree(pixels);
    // The back end had been marked as holding the placeholder, so replacing the data must tell it
    // to drop that copy.
    EXPECT_EQ(TakeReleases(), ReleaseOf(handle));
    Desc desc = Describe(texture);
    EXPECT_EQ(desc.levels, 4u);
    EXPECT_EQ(desc.format, GR_FORMAT_ARGB_8888);
    EXPECT_TRUE(IGrTextureIsReady(texture));
}

TEST_F(GrTexTest, AMissingFileShowsThePlaceholder) {
    // Both kinds of chain are tried, because the placeholder has to follow the mip flag of the
    // data it fills.
    for (u32 flags : {0u, u32(GR_TEXTURE_DISABLE_MIP_MAPPING)}) {
        auto* data = new CIGrTexture2dData(flags);
        HGrTexture handle = Keep(IGrTextureCreateHandle(IGrTextureAlloc(data, true)));
        s_errors.clear();
        IGrTextureSetMissingById(IGrTextureGetId(Ptr(handle)), u"Texture '%s' file not found", u"rock.tga");
        EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Texture 'rock.tga' file not found"});
        // Here the placeholder is real pixel data, which the block read below depends on.
        ASSERT_NE(data->GetBits(), nullptr);
        // A 4 x 4 image has three levels (4, 2, 1), or just one when mip-maps are disabled.
        EXPECT_EQ(data->GetLevels(), flags ? 1u : 3u);
        EXPECT_EQ(data->GetFormat(), GR_FORMAT_DXT1);
        const u8* block = static_cast<const u8*>(data->GetBits()[0]);
        // A DXT1 block takes 8 bytes and covers 4 x 4 texels, so these bytes are the whole of
        // level 0.
        EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0xFF));
    }
}

TEST_F(GrTexTest, PullingALevelWithoutPixelsGivesOnePlaceholderBlock) {
    HGrTexture empty = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {16, 16}, 0, 0));
    Bytes dest(24, 0xAB);
    // Level 2 of a 16 x 16 texture is 4 x 4, a single DXT1 block of 8 bytes. The remaining 16
    // bytes of the buffer are there to catch a write past that block.
    IGrDeviceCallbacks().DdiTextureBlt(IGrTextureGetId(Ptr(empty)), dest.data(), GR_FORMAT_DXT1, 8, 2);
    Bytes expected(24, 0xAB);
    std::fill(expected.begin(), expected.begin() + 8, 0xFF);
    EXPECT_EQ(dest, expected);
}

TEST_F(GrTexTest, PullingALevelConvertsItIntoAPaddedPitch) {
    ImgBits source = Pattern({8, 8});
    HGrTexture texture = Keep(GrTextureCreate(source, GR_FORMAT_ARGB_8888, {8, 8}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    i32 id = IGrTextureGetId(Ptr(texture));
    const u32 pitch = 24;  // 4 texels of level 1 and 8 bytes of padding
    Bytes dest(pitch * 4, 0xAB);
    // Level 1 was not supplied by the test, so this pull also shows that generated levels reach
    // the back end.
    DdiTextureBlt(id, dest.data(), GR_FORMAT_ARGB_8888, pitch, 1);
    for (u32 y = 0; y < 4; ++y) {
        for (u32 x = 0; x < 4; ++x) {
            u32 texel;
            // Copying the four bytes avoids reading the byte buffer through a u32 pointer.
            memcpy(&texel, &dest[y * pitch + 4 * x], 4);
            EXPECT_EQ(texel, BoxMean(x, y)) << x << "," << y;
        }
        // Bytes 16 to 23 of each row are padding and must keep their fill value. Writing whole
        // pitches would destroy whatever a caller keeps there.
        EXPECT_EQ(Bytes(dest.begin() + y * pitch + 16, dest.begin() + (y + 1) * pitch), Bytes(8, 0xAB));
    }

    // Into RGB 565, texel by texel as the pixel converter packs them.
    std::vector<u16> rgb(8 * 8);
    // A pitch of 16 is 8 texels of 2 bytes, so these rows have no padding and the result can be
    // indexed as y * 8 + x.
    DdiTextureBlt(id, rgb.data(), GR_FORMAT_RGB_565, 16, 0);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            u32 expected = ImgFmtConvertPixel(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, Texel(x, y));
            EXPECT_EQ(rgb[y * 8 + x], expected) << x << "," << y;
        }
}

// Adds a temporary directory to the texture fixture for tests that need real files. The directory
// is set up after the base fixture and torn down before it, so the two stay properly nested.
class GrTexSaveTest : public GrTexTest {
protected:
    void SetUp() override {
        GrTexTest::SetUp();
        m_dir.SetUp();
    }
    void TearDown() override {
        m_dir.TearDown();
        GrTexTest::TearDown();
    }
    // Another test fixture is used here as a plain member. The using declarations make its members
    // callable from outside, which lets the owner run SetUp and TearDown by hand.
    struct Dir : TempDirTest {
        // Google Test leaves TestBody pure virtual, so an empty body is needed before the fixture
        // can be created as an object.
        void TestBody() override {}
        using TempDirTest::At;
        using TempDirTest::SetUp;
        using TempDirTest::TearDown;
    } m_dir;
};

TEST_F(GrTexSaveTest, SavedPixelsReadBack) {
    ImgBits source = Pattern({8, 8});
    HGrTexture texture = Keep(GrTextureCreate(source, GR_FORMAT_ARGB_8888, {8, 8}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    std::u16string path = m_dir.At(u"saved.dds");
    ASSERT_TRUE(IGrTextureSave(Ptr(texture), path.c_str()));

    ImgBits bits = nullptr;
    int format = GR_FORMATS;
    Coord2u dims{};
    u32 levels = 0;
    // On success the loader hands back a block that the test frees at the end.
    ASSERT_TRUE(GrImageLoadFile(path.c_str(), &bits, nullptr, &format, &dims, &levels));
    // Format and width are asserted, not just expected, because the loop below reads the block as
    // rows of eight 32-bit texels.
    ASSERT_EQ(format, GR_FORMAT_ARGB_8888);
    ASSERT_EQ(dims.x, 8u);
    // The texture was created from one given level, so four levels in the file mean that the
    // generated chain was saved as well.
    EXPECT_EQ(levels, 4u);
    const u32* texels = static_cast<const u32*>(bits[0]);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x)
            EXPECT_EQ(texels[y * 8 + x], Texel(x, y)) << x << "," << y;
    ImgMemFree(bits);
}

}  // namespace
