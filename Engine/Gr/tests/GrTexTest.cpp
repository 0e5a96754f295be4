/*
 * Tests the rules of texture objects: the substitute formats offered, the flags stored, the
 * sharing and copying of pixel data, and the answers that back ends get through the callbacks. A
 * handle refers to a CIGrTexture, which points at a data object; several textures may own one data
 * object, and GetOwnerCount counts textures, not handles. The fallback and flag tests need no
 * device. The rest run on the fixture, which closes the handles passed to Keep and then expects no
 * data alive, so a texture closed within a test is not passed to Keep.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::GrTexTest;
using textest::s_errors;

// One row serves all the formats it lists. Attempt 0 answers the format itself and attempt n
// answers order[n - 1], so an empty order, as for VU_88, ends the walk at attempt 1.
struct FallbackRow {
    std::vector<int> formats;
    std::vector<int> order;  // after the format itself
};

// The substitutes a back end is offered, written out per format.
const FallbackRow FALLBACK_ROWS[] = {
    {{GR_FORMAT_ARGB_16161616, GR_FORMAT_ARGB_2101010}, {GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_ARGB_8888}, {GR_FORMAT_ARGB_4444}},
    {{GR_FORMAT_XRGB_8888},
     {GR_FORMAT_RGB_565, GR_FORMAT_RGB_555, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_888,
      GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_ARGB_4444}, {GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_ARGB_1555}, {GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_RGB_888},
     {GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565, GR_FORMAT_RGB_555, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444}},
    {{GR_FORMAT_RGB_565},
     {GR_FORMAT_RGB_555, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_888, GR_FORMAT_XRGB_8888,
      GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_RGB_555},
     {GR_FORMAT_ARGB_1555, GR_FORMAT_RGB_565, GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_888, GR_FORMAT_XRGB_8888,
      GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_R_16F, GR_FORMAT_R_32F, GR_FORMAT_DXTL, GR_FORMAT_DXTN, GR_FORMAT_DEPTH_24},
     {GR_FORMAT_RGB_565, GR_FORMAT_RGB_555, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_888,
      GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_AL_88}, {GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_AL_44, GR_FORMAT_AL_8}, {GR_FORMAT_AL_88, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_L_8},
     {GR_FORMAT_AL_88, GR_FORMAT_RGB_565, GR_FORMAT_RGB_555, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444,
      GR_FORMAT_RGB_888, GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_A_8}, {GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_P_8}, {GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_VU_88}, {}},
    {{GR_FORMAT_DXT1}, {GR_FORMAT_DXT3, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_DXT2, GR_FORMAT_DXT3, GR_FORMAT_DXT4, GR_FORMAT_DXT5}, {GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_DXTA}, {GR_FORMAT_DXT5, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888}},
    {{GR_FORMAT_3DC},
     {GR_FORMAT_VU_88, GR_FORMAT_RGB_565, GR_FORMAT_RGB_555, GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_4444,
      GR_FORMAT_RGB_888, GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_8888}},
};

TEST(GrTexFallback, EveryFormatWalksItsListThenAnswersNone) {
    std::vector<bool> seen(GR_FORMATS);
    for (const FallbackRow& row : FALLBACK_ROWS) {
        for (int format : row.formats) {
            // Marks the format as covered, for the completeness check after the loops.
            seen[format] = true;
            SCOPED_TRACE(testing::Message() << "format " << format);
            EXPECT_EQ(IGrTextureGetFallbackFormat(0, format), format);
            for (u32 n = 1; n <= row.order.size(); ++n)
                EXPECT_EQ(IGrTextureGetFallbackFormat(n, format), row.order[n - 1]) << "attempt " << n;
            // GR_FORMATS is both the number of formats and the answer for none. DXT1 has four
            // substitutes, so its attempt 5 is the first to answer it.
            EXPECT_EQ(IGrTextureGetFallbackFormat(u32(row.order.size()) + 1, format), GR_FORMATS);
            // The longest list has 8 entries; an attempt far past the end must still answer none.
            EXPECT_EQ(IGrTextureGetFallbackFormat(40, format), GR_FORMATS);
        }
    }
    // Guards the table above: a format added to the enumeration without a row fails here instead
    // of going untested.
    for (int format = 0; format < GR_FORMATS; ++format)
        EXPECT_TRUE(seen[format]) << "no row for format " << format;
    // A format outside the range must not be echoed at attempt 0 nor used as an index, at either
    // end.
    EXPECT_EQ(IGrTextureGetFallbackFormat(0, GR_FORMATS), GR_FORMATS);
    EXPECT_EQ(IGrTextureGetFallbackFormat(1, -1), GR_FORMATS);
}

// The transfer flag concerns only the creating call and is dropped from the stored word. Other
// flags bring more with them: disabling mip mapping stores 0x30, and the same bits appear for a
// cursor (0x34), a render target (0x40030) and a depth texture (0x10030).
TEST(GrTexFlags, DataNormalisesTheWordItIsMadeWith) {
    const struct {
        u32 given, stored;
    } cases[] = {
        {GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_HIGH_DETAIL, GR_TEXTURE_HIGH_DETAIL},
        {GR_TEXTURE_CURSOR, 0x34},
        {GR_TEXTURE_ENABLE_MODIFICATION, 0x42},
        {GR_TEXTURE_DISABLE_MIP_MAPPING, 0x30},
        {DDI_TEXTURE_RENDER_TARGET, 0x40030},
        {DDI_TEXTURE_DEPTH | GR_TEXTURE_TRANSFER_OWNERSHIP, 0x10030},
        {GR_TEXTURE_AVOID_DXT1 | GR_TEXTURE_MODIFY_SHARED, 0x180},
    };
    for (const auto& c : cases) {
        // Lives on the stack and is given to no texture, so it is gone at the end of each pass and
        // the count after the loop must be 0.
        CIGrTexture2dData data(c.given);
        EXPECT_EQ(data.GetFlags(), c.stored) << std::hex << "given 0x" << c.given;
    }
    EXPECT_EQ(IGrTexture2dGetCount(), 0u);
}

TEST_F(GrTexTest, DuplicatingUnmodifiableDataSharesTheTexture) {
    // The block passes to the texture with the transfer flag, so the test does not free it.
    ImgBits bits = Pattern({8, 8});
    HGrTexture a = Keep(GrTextureCreate(bits, GR_FORMAT_ARGB_8888, {8, 8}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    HGrTexture b = Keep(GrTextureDuplicate(a));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Ptr(a), Ptr(b));
    // Two handles on one texture make two references, while the data still has a single owner.
    EXPECT_EQ(Ptr(a)->GetRefCount(), 2);
    EXPECT_EQ(Data(a)->GetOwnerCount(), 1u);
    EXPECT_EQ(Data(a)->GetReadOnlyTexture(), Ptr(a));
}

TEST_F(GrTexTest, ModifiableDuplicatesShareDataUntilTheFirstCopyOnWrite) {
    ImgBits bits = Pattern({8, 8});
    HGrTexture a = Keep(GrTextureCreate(bits, GR_FORMAT_ARGB_8888, {8, 8}, 1,
                                        GR_TEXTURE_TRANSFER_OWNERSHIP | GR_TEXTURE_ENABLE_MODIFICATION));
    HGrTexture b = Keep(GrTextureDuplicate(a));
    ASSERT_NE(Ptr(a), Ptr(b));
    // Stays valid after the split below, because a keeps owning this data.
    CIGrTexture2dData* shared = Data(a);
    EXPECT_EQ(Data(b), shared);
    EXPECT_EQ(shared->GetOwnerCount(), 2u);
    EXPECT_EQ(shared->GetReadOnlyTexture(), nullptr);

    // The counter is not tied to one texture, so tests compare its difference and not its value.
    u32 changes = IGrTextureGetChangeCount();
    // The texture about to be modified moves to a copy and the other keeps the old data, so one
    // owner leaves and the change count rises by one.
    IGrTextureMakeUnique(Ptr(b));
    EXPECT_EQ(IGrTextureGetChangeCount(), changes + 1);
    ASSERT_NE(Data(b), shared);
    EXPECT_EQ(Data(a), shared);
    EXPECT_EQ(shared->GetOwnerCount(), 1u);
    EXPECT_NE(IGrTextureGetId(Ptr(a)), IGrTextureGetId(Ptr(b)));

    // The copy holds the same pixels in every level, the flags unchanged.
    CIGrTexture2dData* copy = Data(b);
    EXPECT_EQ(copy->GetFlags(), shared->GetFlags());
    // An assertion that stops the test, because the loop below indexes the blocks of both by the
    // level count of the copy.
    ASSERT_EQ(copy->GetLevels(), shared->GetLevels());
    for (u32 level = 0; level < copy->GetLevels(); ++level) {
        // The sides run 8, 4, 2, 1, so the levels compared take 256, 64, 16 and 4 bytes at 4 bytes
        // a texel.
        u32 side = 8 >> level;
        EXPECT_EQ(memcmp(copy->GetBits()[level], shared->GetBits()[level], side * side * 4), 0) << "level " << level;
    }

    // Both own their data now: further modifications copy nothing.
    IGrTextureMakeUnique(Ptr(a));
    IGrTextureMakeUnique(Ptr(b));
    EXPECT_EQ(IGrTextureGetChangeCount(), changes + 1);
    EXPECT_EQ(Data(a), shared);
}

// The opposite of the copy-on-write test: with GR_TEXTURE_MODIFY_SHARED a change is meant to reach
// all duplicates, so making one unique must neither split the data nor count as a change.
TEST_F(GrTexTest, SharedModificationStaysInPlace) {
    HGrTexture a = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 8}, 0, GR_TEXTURE_MODIFY_SHARED));
    HGrTexture b = Keep(GrTextureDuplicate(a));
    u32 changes = IGrTextureGetChangeCount();
    IGrTextureMakeUnique(Ptr(b));
    EXPECT_EQ(Data(a), Data(b));
    EXPECT_EQ(IGrTextureGetChangeCount(), changes);
}

TEST_F(GrTexTest, DestroyCallbackRunsBeforeTheDataGoes) {
    HGrTexture texture = GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {4, 4}, 0, 0);
    struct Seen {
        CIGrTexture* texture = nullptr;
        u32 dataCount = 0;
    } seen;
    // The lambda captures nothing so that it can convert to a plain function pointer; the address
    // of seen travels as the parameter instead. seen must therefore outlive the texture.
    IGrTextureSetDestroyCallback(
        Ptr(texture),
        [](CIGrTexture* t, uintptr_t param) {
            auto* s = reinterpret_cast<Seen*>(param);
            s->texture = t;
            // Counted inside the callback: 1 shows that the data still exists while it runs.
            s->dataCount = IGrTexture2dGetCount();
        },
        reinterpret_cast<uintptr_t>(&seen));
    // Read while the handle is open; after the close it is only compared, not dereferenced.
    CIGrTexture* ptr = Ptr(texture);
    HandleClose(texture);
    EXPECT_EQ(seen.texture, ptr);
    EXPECT_EQ(seen.dataCount, 1u);
}

TEST_F(GrTexTest, AspectIsWidthOverHeightOfTheTextureOrTheScreen) {
    ImgBits bits = Pattern({256, 64});
    HGrTexture wide = Keep(GrTextureCreate(bits, GR_FORMAT_ARGB_8888, {256, 64}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    // 256 / 64 = 4; the screen size passed in plays no part for a texture with dimensions of its
    // own.
    EXPECT_EQ(IGrTextureGetAspect(Ptr(wide), {640, 480}), 4.0f);
    HGrTexture screen = Keep(GrTextureCreateRenderTarget({16, 16}, GR_FORMAT_ARGB_8888, GR_TEXTURE_SCREEN_RESOLUTION, 0));
    // The 16 x 16 given at creation is ignored for a screen-resolution target, which would
    // otherwise answer 1.
    EXPECT_EQ(IGrTextureGetAspect(Ptr(screen), {640, 480}), 640.0f / 480.0f);
    // A zero height answers 1 instead of dividing by zero. The 0 x 32 target below shows that a
    // zero width does the same instead of answering 0.
    EXPECT_EQ(IGrTextureGetAspect(Ptr(screen), {640, 0}), 1.0f);
    HGrTexture empty = Keep(GrTextureCreateRenderTarget({0, 32}, GR_FORMAT_ARGB_8888, 0, 0));
    EXPECT_EQ(IGrTextureGetAspect(Ptr(empty), {640, 480}), 1.0f);
}

TEST_F(GrTexTest, HandlesOfAnotherKindAreRefusedWithAnErrorLine) {
    struct Other : CRefObject {};
    Handle other = HandleCreate(new Other, "HOther", HandleKey("othr"));
    EXPECT_EQ(GrTextureDuplicate(static_cast<HGrTexture>(other)), nullptr);
    EXPECT_EQ(GrTextureDuplicate(nullptr), nullptr);
    // Returns nothing, so its error line is the only sign of the refusal.
    GrTextureResizeRenderTarget(static_cast<HGrTexture>(other), {8, 8}, GR_FORMAT_ARGB_8888);
    HandleClose(other);
    std::vector<std::u16string> expected = {u"GrTextureDuplicate(): Handle is not a texture",
                                            u"GrTextureDuplicate(): Handle is not a texture",
                                            u"GrTextureResizeRenderTarget(): Handle is not a texture"};
    EXPECT_EQ(s_errors, expected);
}

TEST_F(GrTexTest, CallbacksDescribeTexturesAndOfferFallbackFormats) {
    const GrDdiCallbacks& table = IGrDeviceCallbacks();
    HGrTexture empty = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {64, 32}, 0, 0));
    i32 id = IGrTextureGetId(Ptr(empty));

    Coord2u dims{};
    u32 levels = 0, flags = 0;
    table.DdiTextureGetDesc(id, &dims, &levels, &flags);
    // The texture was asked for as 64 x 32, but without pixels a back end is told 4 x 4 with one
    // level.
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(dims.y, 4u);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(flags, u32(GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_BLIT_SOURCE));
    EXPECT_EQ(table.DdiTextureGetType(id), u32(DDI_TEXTURE_2D));

    // Without pixels the data reads as DXT1: DXT1, DXT3, 1555, 4444, 8888, then nothing.
    const struct {
        u32 attempt;
        i32 result;
        u32 format, bits;
    } attempts[] = {{0, 1, GR_FORMAT_DXT1, 4},       {1, 1, GR_FORMAT_DXT3, 8},       {2, 1, GR_FORMAT_ARGB_1555, 16},
                    {4, 1, GR_FORMAT_ARGB_8888, 32}, {5, 0, 0xEEEE, 0}};
    for (const auto& a : attempts) {
        // Preset to odd values to show what a refusal writes: at attempt 5 the format keeps 0xEEEE
        // while the bit count is cleared to 0.
        u32 format = 0xEEEE, bits = 99;
        EXPECT_EQ(table.DdiTextureGetFormat(id, a.attempt, &format, &bits), a.result) << "attempt " << a.attempt;
        EXPECT_EQ(format, a.format) << "attempt " << a.attempt;
        EXPECT_EQ(bits, a.bits) << "attempt " << a.attempt;
    }

    HGrTexture target = Keep(GrTextureCreateColorTarget({64, 32}, false));
    u32 format = 0, bits = 0;
    EXPECT_EQ(table.DdiTextureGetFormat(IGrTextureGetId(Ptr(target)), 0, &format, &bits), 1);
    // Created with false, the target comes out as XRGB 8888; its unused byte still counts, hence
    // 32 bits a texel.
    EXPECT_EQ(format, u32(GR_FORMAT_XRGB_8888));
    EXPECT_EQ(bits, 32u);

    EXPECT_EQ(table.DdiTextureExists(id), 1);
    EXPECT_EQ(table.DdiTextureExists(-1), 0);
    EXPECT_EQ(table.DdiTextureExists(id + 1000), 0);
    HGrTexture gone = GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {4, 4}, 0, 0);
    // The id must be read before the close, since Ptr needs a live handle.
    i32 goneId = IGrTextureGetId(Ptr(gone));
    HandleClose(gone);
    EXPECT_EQ(table.DdiTextureExists(goneId), 0);
}

// The CPU pixels go only when the transfer flag is set and neither modification nor use as a blit
// source may need them later. The last two cases carry the transfer flag and a file, so only their
// extra flag keeps the pixels.
TEST_F(GrTexTest, DeviceCreationDropsTheCpuCopyOnlyWhereItMayGo) {
    const struct {
        u32 flags;
        bool dropped;
    } cases[] = {
        {DDI_TEXTURE_TRANSFER_DEVICE, true},
        {0, false},
        {DDI_TEXTURE_TRANSFER_DEVICE | GR_TEXTURE_ENABLE_MODIFICATION, false},
        {DDI_TEXTURE_TRANSFER_DEVICE | GR_TEXTURE_BLIT_SOURCE, false},
    };
    // A 4 x 4 DXT1 image is a single 8-byte block. The values do not matter, as only the presence
    // of the pixels is checked.
    const u8 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const void* const levels[1] = {block};
    for (const auto& c : cases) {
        auto* data = new CIGrTexture2dData(c.flags);
        CIGrTexture* texture = IGrTextureAlloc(data, false);
        // No handle holds the texture, so the test needs its own reference; the Release at the end
        // of the pass ends the texture and, with it, the data.
        texture->AddRef();
        data->Create(levels, GR_FORMAT_DXT1, {4, 4}, 1, 1, false, nullptr);
        // Only data that can read its file again may drop its pixels.
        if (c.flags & DDI_TEXTURE_TRANSFER_DEVICE)
            data->AttachFile(new CIGrTexture2dFile(u"device.dds", 0, data));
        // Without this the check below would pass for the dropping case even if Create had stored
        // no pixels.
        ASSERT_NE(data->GetBits(), nullptr);
        DdiTextureDeviceCreated(data->GetId());
        EXPECT_EQ(data->GetBits() == nullptr, c.dropped) << std::hex << "flags 0x" << c.flags;
        texture->Release();
    }
}

TEST_F(GrTexTest, SaveWithoutPixelsAnswersFalseWithAnErrorLine) {
    HGrTexture empty = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 8}, 0, 0));
    HGrTexture target = Keep(GrTextureCreateDepth({8, 8}));
    // Two ways of having no pixels: a texture not filled yet and a depth target. The error line
    // names the path passed in, not the texture.
    EXPECT_FALSE(IGrTextureSave(Ptr(empty), u"empty.tga"));
    EXPECT_FALSE(IGrTextureSave(Ptr(target), u"depth.tga"));
    std::vector<std::u16string> expected = {u"Texture 'empty.tga' has no pixels to save",
                                            u"Texture 'depth.tga' has no pixels to save"};
    EXPECT_EQ(s_errors, expected);
}

using GrTexDeathTest = GrTexTest;

// The target's data already has its owner, so wrapping it in a second texture must stop at the
// assertion whose text is matched here. Modifiable data may have several owners, as the duplicate
// tests show. Googletest runs suites whose names end in DeathTest before the others, which is why
// the fixture has this second name.
TEST_F(GrTexDeathTest, ASecondOwnerOfUnmodifiableDataIsAnAssertion) {
    HGrTexture texture = Keep(GrTextureCreateColorTarget({8, 8}, true));
    EXPECT_ASSERT(IGrTextureAlloc(Data(texture), false), "!m_ownerCount");
}

}  // namespace
