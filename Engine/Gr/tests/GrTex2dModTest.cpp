/*
 * Tests changes to 2D textures after creation: blits, scaling, adjustments, flips, and levels
 * added or removed. A change runs at once while the frame's budget lasts and otherwise waits as a
 * record in the chains of the textures it involves, until a pull, a flush or the end of a frame
 * runs it. The tests compare texels, the release and update commands for the device copy, the
 * logged errors and the budget count. The first fixture plays the back end itself through Pull and
 * the callback table; the last test sends the same work through a recorded device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::GrTexTest;
using textest::s_errors;
using textest::s_perf;
using textest::Texel;
using Lines = std::vector<std::u16string>;

constexpr u32 MODIFIABLE = GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_TRANSFER_OWNERSHIP;

// One DXT5 block: alpha a everywhere (both end points a, every code 0), black colour.
std::vector<u8> Dxt5Block(u8 a) {
    // A DXT5 block is 16 bytes: two alpha end points, six bytes of 3-bit alpha codes, then eight
    // bytes of colour. Code 0 selects the first end point, so zeroed codes give alpha a to all 16
    // texels.
    std::vector<u8> block(16, 0);
    block[0] = block[1] = a;
    return block;
}

// Fixture for the tests that need no device. The limit switch and the count are shared by all
// textures, so they are set before and after each test; otherwise a test that spends the budget or
// lifts the limit would change what the next one sees.
class GrTexModTest : public GrTexTest {
protected:
    void SetUp() override {
        GrTexTest::SetUp();
        // A nonzero value turns the limit on, and 0 lets everything run at once. The size of the
        // budget is GR_TEXTURE_BLT_LIMIT, not this argument.
        IGrTextureSetBltLimit(1);
        IGrTextureResetBltCount();
    }
    void TearDown() override {
        IGrTextureSetBltLimit(1);
        IGrTextureResetBltCount();
        GrTexTest::TearDown();
    }

    // A modifiable ARGB 8888 texture of the Texel pattern, plus flags.
    HGrTexture Modifiable(const Coord2u& dims, u32 flags = 0) {
        return Keep(GrTextureCreate(Pattern(dims), GR_FORMAT_ARGB_8888, dims, 1, MODIFIABLE | flags));
    }
    // A one-level texture of solid colour.
    HGrTexture Solid(const Coord2u& dims, u32 color, u32 flags = GR_TEXTURE_DISABLE_MIP_MAPPING) {
        // The texels die with this function, so GR_TEXTURE_TRANSFER_OWNERSHIP, which Modifiable
        // passes for its Pattern, must stay out of the flags.
        std::vector<u32> texels(size_t(dims.x) * dims.y, color);
        const void* const levels[1] = {texels.data()};
        return Keep(GrTextureCreate(levels, GR_FORMAT_ARGB_8888, dims, 1, GR_TEXTURE_ENABLE_MODIFICATION | flags));
    }
    // The back end reads the texture and makes its copy.
    void Pull(HGrTexture texture) {
        Coord2u dims;
        u32 levels, flags;
        // The values are thrown away; the call stands for the back end's read. Together with the
        // mark that follows it gives the texture a device copy, which later changes must then
        // release or update.
        Data(texture)->GetInfo(&dims, &levels, &flags);
        MarkCreated(texture);
    }
    // Reads the stored texel without running queued work, so tests can see the state before a
    // record has run. Rows are packed: in a 16 x 16 texture, level 1 is 8 wide and texel (2, 4) is
    // element 34. It serves 32-bit formats only, and the texture must have pixels, since the level
    // array is null without them.
    static u32 At(HGrTexture texture, u32 x, u32 y, u32 level = 0) {
        CIGrTexture2dData* data = Data(texture);
        u32 width = std::max(data->GetDims().x >> level, 1u);
        return static_cast<const u32*>(data->GetBits()[level])[y * width + x];
    }
    // Queue 1 of the device since the last call.
    Bytes TakeUpdates() {
        TFArray<u8>& q = m_device->m_queue[1];
        Bytes bytes(q.Ptr(), q.Ptr() + q.Count());
        // Emptying the queue makes each call return only what was sent since the one before.
        q.SetCount(0);
        return bytes;
    }
    // The expected command: seven words, so 28 bytes, starting with that size. The corner x1, y1
    // lies just outside the rectangle.
    static Bytes UpdateOf(HGrTexture texture, const ImgRect& r) {
        return Words({28, DDI_CMD_UPDATE_TEXTURE, u32(IGrTextureGetId(Ptr(texture))), r.x0, r.y0, r.x1, r.y1});
    }
    // Runs counted modifications on a texture of its own until the frame's budget is spent.
    void SpendBudget() {
        // A texture of its own keeps the filler work out of the chains and pixels that the tests
        // examine. GoogleTest builds a new fixture object for each test, so the handle starts out
        // null every time.
        if (!m_scratch)
            m_scratch = Solid({4, 4}, 0xFF000000);
        while (IGrTextureGetBltCount() < GR_TEXTURE_BLT_LIMIT)
            GrTextureScaleRgb(m_scratch, 1, 1, 1);
        // The last scaling that fits the budget must still have run at once; only work after it
        // waits.
        ASSERT_FALSE(Data(m_scratch)->HasModifications());
    }

    HGrTexture m_scratch = nullptr;
};

// A blit is linked into the chains of both its source and its destination, and may run only when
// nothing stands before it in either. The test starts from the blocked side first and then from
// the side that can make progress.
TEST_F(GrTexModTest, ARecordRunsOnlyOnceItHeadsBothChains) {
    HGrTexture a = Solid({8, 8}, 0xFF112233);
    HGrTexture b = Modifiable({8, 8});
    SpendBudget();
    GrTextureScaleRgb(b, 0, 0, 0);
    // With flags 0 this blit costs nothing, yet it has to wait: run now, it would be overwritten
    // by the scaling queued before it.
    GrTextureBlt(b, {2, 2}, a, {0, 0, 4, 4}, 0, 0);
    CIGrTexture2dData* dataA = Data(a);
    CIGrTexture2dData* dataB = Data(b);
    ASSERT_TRUE(dataA->HasModifications());
    ASSERT_TRUE(dataB->HasModifications());

    // A's head is the blit, which still waits behind B's scaling.
    CIGrTexture2dData::ProcessModifications(dataA, true);
    EXPECT_TRUE(dataA->HasModifications());
    EXPECT_EQ(At(b, 3, 3), Texel(3, 3));

    // B runs the scaling, then the blit over it, then A's chain, now empty.
    CIGrTexture2dData::ProcessModifications(dataB, true);
    EXPECT_FALSE(dataA->HasModifications());
    EXPECT_FALSE(dataB->HasModifications());
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            // The 4 x 4 blit at (2, 2) covers 2 to 5 in both directions. Elsewhere the scaling by
            // 0 leaves black with the alpha kept at 0xFF.
            bool blitted = x >= 2 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(At(b, x, y), blitted ? 0xFF112233u : 0xFF000000u) << x << "," << y;
        }
    EXPECT_TRUE(s_errors.empty());
}

// A queued change makes the device copy stale at once, although the texels have not changed yet.
// The copy is therefore released straight away, and the work runs when the back end asks for the
// texture again.
TEST_F(GrTexModTest, AQueuedBlitReleasesTheDeviceCopyAndRunsAtTheNextPull) {
    HGrTexture source = Solid({4, 4}, 0xFF00FF00);
    HGrTexture dest = Modifiable({16, 16});
    Pull(dest);
    // Drops releases left from the setup, so that the later comparison sees only the one the blit
    // causes.
    TakeReleases();
    SpendBudget();
    // Once the budget is spent, even a blit that costs nothing is queued, and even if the
    // destination has no other work waiting.
    GrTextureBlt(dest, {4, 8}, source, {0, 0, 4, 4}, 0, 0);
    EXPECT_FALSE(IGrTextureIsReady(Ptr(dest)));
    EXPECT_EQ(At(dest, 4, 8), Texel(4, 8));
    EXPECT_EQ(TakeReleases(), ReleaseOf(dest));

    IGrTexture2dSendUpdates();
    EXPECT_EQ(TakeUpdates(), Bytes()) << "a release, not an update";
    Coord2u dims;
    u32 levels, flags;
    // The back end's request for the description is what runs the waiting blit; the results
    // themselves are not used.
    IGrDeviceCallbacks().DdiTextureGetDesc(IGrTextureGetId(Ptr(dest)), &dims, &levels, &flags);
    EXPECT_TRUE(IGrTextureIsReady(Ptr(dest)));
    EXPECT_EQ(At(dest, 4, 8), 0xFF00FF00u);
    // The blit covers x 4 to 7 and y 8 to 11: this is its last texel, and (8, 8) below is the
    // first one to its right.
    EXPECT_EQ(At(dest, 7, 11), 0xFF00FF00u);
    EXPECT_EQ(At(dest, 8, 8), Texel(8, 8));
    EXPECT_EQ(IGrTextureGetBltCount(), GR_TEXTURE_BLT_LIMIT) << "a copy counts nothing";
}

// A change that runs at once keeps the device copy and only records the rectangle to send again.
// Rectangles collected between two flushes are merged into one.
TEST_F(GrTexModTest, ImmediateBlitsBetweenFlushesSendOneUnitedRectangle) {
    HGrTexture source = Solid({8, 8}, 0xFF0000FF);
    HGrTexture dest = Modifiable({32, 32});
    Pull(dest);
    TakeReleases();

    GrTextureBlt(dest, {4, 8}, source, {0, 0, 4, 4}, 0, 0);
    GrTextureBlt(dest, {16, 2}, source, {0, 0, 8, 8}, 0, 0);
    EXPECT_EQ(At(dest, 20, 5), 0xFF0000FFu);
    IGrTexture2dSendUpdates();
    IGrTexture2dSendUpdates();
    // The blits cover (4, 8) to (8, 12) and (16, 2) to (24, 10), and the smallest rectangle around
    // both is (4, 2) to (24, 12). The second flush adds nothing, because sending clears the
    // pending rectangle.
    EXPECT_EQ(TakeUpdates(), UpdateOf(dest, {4, 2, 24, 12}));
    EXPECT_EQ(TakeReleases(), Bytes());

    // A level offset marks the whole texture; a rectangle past the edge is clipped.
    GrTextureBlt(dest, {28, 30}, source, {0, 0, 8, 8}, 0, 0);
    IGrTexture2dSendUpdates();
    // From (28, 30) the 8 x 8 blit would reach (36, 38); the 32 x 32 texture cuts it to a 4 x 2
    // corner.
    EXPECT_EQ(TakeUpdates(), UpdateOf(dest, {28, 30, 32, 32}));
    GrTextureBlt(dest, {0, 0}, source, {0, 0, 4, 4}, -1, 0);
    IGrTexture2dSendUpdates();
    EXPECT_EQ(TakeUpdates(), UpdateOf(dest, {0, 0, 32, 32}));
    EXPECT_TRUE(s_errors.empty());
}

// Follows the count over several frames. Scaling costs one and flipping nothing, but the order
// within a texture holds regardless of cost. The end of the frame runs what the budget allows and
// does not itself restart the count.
TEST_F(GrTexModTest, TheBudgetQueuesCountedWorkUntilTheEndOfTheFrame) {
    HGrTexture texture = Solid({4, 4}, 0xFF808080);
    for (u32 i = 0; i < GR_TEXTURE_BLT_LIMIT; ++i)
        GrTextureScaleRgb(texture, 1, 1, 1);
    EXPECT_EQ(IGrTextureGetBltCount(), GR_TEXTURE_BLT_LIMIT);
    EXPECT_FALSE(Data(texture)->HasModifications());

    // The 61st waits; uncounted work queues behind it to keep the order.
    GrTextureScaleRgb(texture, 0.5f, 0.5f, 0.5f);
    GrTextureFlip(texture, 1);
    EXPECT_TRUE(Data(texture)->HasModifications());
    EXPECT_EQ(At(texture, 0, 0), 0xFF808080u);
    IGrTexture2dEndFrame();
    EXPECT_TRUE(Data(texture)->HasModifications()) << "the frame's budget is still spent";

    IGrTextureResetBltCount();
    IGrTexture2dEndFrame();
    EXPECT_FALSE(Data(texture)->HasModifications());
    // Half of 0x80 is 0x40 in each colour channel, with alpha untouched. All texels are equal, so
    // the flip cannot be seen here; it shows only in that nothing stays queued.
    EXPECT_EQ(At(texture, 0, 0), 0xFF404040u);
    EXPECT_EQ(IGrTextureGetBltCount(), 1u);

    // Without a limit everything runs at once.
    IGrTextureSetBltLimit(0);
    for (u32 i = 0; i < 2 * GR_TEXTURE_BLT_LIMIT; ++i)
        GrTextureScaleRgb(texture, 1, 1, 1);
    EXPECT_FALSE(Data(texture)->HasModifications());
    // One from the queued scaling plus 120 from the loop: without a limit the work is still
    // counted, it just no longer waits.
    EXPECT_EQ(IGrTextureGetBltCount(), 2 * GR_TEXTURE_BLT_LIMIT + 1);
}

// Only blended blits cost anything, and the price depends on the longer side of the source, not
// its area: 128 x 32 and 64 x 64 both hold 4096 texels but cost 10 and 1.
TEST_F(GrTexModTest, BlitsCountByBlendingAndSourceSize) {
    const struct {
        Coord2u sourceDims;
        u32 flags;
        u32 cost;
    } cases[] = {
        {{128, 32}, GR_BLT_BLEND, 10},
        {{64, 64}, GR_BLT_BLEND, 1},
        {{128, 32}, 0, 0},
        {{64, 128}, GR_BLT_BLEND, 10},
    };
    HGrTexture dest = Solid({128, 128}, 0xFF000000);
    for (const auto& c : cases) {
        HGrTexture source = Solid(c.sourceDims, 0x80FFFFFF);
        // Restarting the count for each source makes the value read below the cost of that one
        // blit.
        IGrTextureResetBltCount();
        GrTextureBltWhole(dest, {0, 0}, source, c.flags);
        EXPECT_EQ(IGrTextureGetBltCount(), c.cost) << c.sourceDims.x << "x" << c.sourceDims.y << " flags " << c.flags;
    }
    EXPECT_TRUE(s_errors.empty());
}

// Adding a level puts a larger level 0 above the existing chain, and removing one takes level 0
// away, so the remaining levels shift their numbers but keep their texels.
TEST_F(GrTexModTest, LevelsAreAddedOnTopAndRemovedFromTheTop) {
    // 128 x 128 with its full chain gains a 256 x 256 level 0.
    HGrTexture texture = Modifiable({128, 128});
    u32 corner = At(texture, 1, 1, 1);
    std::vector<u32> level(256 * 256, 0xFF445566);
    GrTextureAddLevel(texture, GR_FORMAT_ARGB_8888, {256, 256}, level.data(), level.size() * 4);
    CIGrTexture2dData* data = Data(texture);
    // A chain from 128 down to 1 has 8 levels, and the new 256 makes 9. What was level 1 is now
    // level 2, which is where the saved texel is looked up.
    EXPECT_EQ(data->GetLevels(), 9u);
    EXPECT_EQ(data->GetDims().x, 256u);
    EXPECT_EQ(At(texture, 255, 255), 0xFF445566u);
    EXPECT_EQ(At(texture, 1, 1, 2), corner) << "the old levels sit below";

    GrTextureRemoveLevel(texture, 0);
    EXPECT_EQ(data->GetLevels(), 8u);
    EXPECT_EQ(data->GetDims().x, 128u);
    EXPECT_EQ(At(texture, 1, 1, 1), corner);
    EXPECT_TRUE(s_errors.empty());

    const u8 dxt[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const void* const dxtLevels[1] = {dxt};
    // Mip mapping stays on, so this texture has three levels: 4, 2 and 1. Its removal is refused
    // all the same, unlike that of the 8 x 8 texture below, which really has just one level.
    HGrTexture smallest = Keep(GrTextureCreate(dxtLevels, GR_FORMAT_DXT1, {4, 4}, 1, GR_TEXTURE_ENABLE_MODIFICATION));
    HGrTexture single = Solid({8, 8}, 0);
    // A new level must be twice the size of the current level 0, which is 128 wide again by now:
    // 512 fails on size, while 256 gets as far as the format check. The byte count must match
    // exactly, here 256 x 256 x 4 = 262144.
    const struct {
        const char* what;
        std::function<void()> run;
        const char16_t* error;
    } refusals[] = {
        {"512 on 128", [&] { GrTextureAddLevel(texture, GR_FORMAT_ARGB_8888, {512, 512}, std::vector<u32>(512 * 512).data(), 512 * 512 * 4); },
         u"ProcessAddLevel(): Dimensions mismatch"},
        {"format", [&] { GrTextureAddLevel(texture, GR_FORMAT_XRGB_8888, {256, 256}, level.data(), level.size() * 4); },
         u"ProcessAddLevel(): Format mismatch"},
        {"byte count", [&] { GrTextureAddLevel(texture, GR_FORMAT_ARGB_8888, {256, 256}, level.data(), 1000); },
         u"GrTextureAddLevel(): 1000 bytes given, a 256x256 level holds 262144"},
        {"4x4 DXT1", [&] { GrTextureRemoveLevel(smallest, 1); }, u"ProcessRemoveLevel(): Attempted to remove last level"},
        {"one level", [&] { GrTextureRemoveLevel(single, 1); }, u"ProcessRemoveLevel(): Attempted to remove last level"},
    };
    for (const auto& r : refusals) {
        // Emptied for each case, so the comparison proves one line and no more from that request.
        s_errors.clear();
        r.run();
        EXPECT_EQ(s_errors, Lines{r.error}) << r.what;
    }
    EXPECT_EQ(data->GetLevels(), 8u);
    EXPECT_EQ(Data(smallest)->GetLevels(), 3u);
}

// A blit with nothing to copy is refused as a whole: no texel changes, and the device copy gets
// neither an update nor a release.
TEST_F(GrTexModTest, BlitsOutsideTheSourceOrItsLevelsChangeNothing) {
    HGrTexture source = Solid({16, 16}, 0xFFFFFFFF);
    HGrTexture dest = Modifiable({16, 16});
    Pull(dest);
    TakeReleases();
    // The rectangles start at the source's edge, land at the destination's edge or are empty. In
    // the wrapping case 0xFFFFFFF8 + 16 would come out as 8. Offset 1 goes past the source's
    // single level, -5 past the destination's five (16, 8, 4, 2, 1), and INT32_MIN has no positive
    // counterpart in 32 bits, so it cannot simply be negated.
    const struct {
        Coord2u pos;
        ImgRect rect;
        i32 offset;
        const char16_t* error;
    } cases[] = {
        {{0, 0}, {16, 0, 24, 8}, 0, u"ProcessBlt(): Rectangle entirely outside bounds"},
        {{16, 0}, {0, 0, 8, 8}, 0, u"ProcessBlt(): Rectangle entirely outside bounds"},
        {{0, 0}, {4, 4, 4, 8}, 0, u"ProcessBlt(): Rectangle entirely outside bounds"},
        // x0 plus the room beside the destination passes 2^32: no wrap to a small x1.
        {{0, 0}, {0xFFFFFFF8, 0, 0xFFFFFFFF, 8}, 0, u"ProcessBlt(): Rectangle entirely outside bounds"},
        {{0, 0}, {0, 0, 4, 4}, 1, u"ProcessBlt(): Level offset beyond available level data"},
        {{0, 0}, {0, 0, 4, 4}, -5, u"ProcessBlt(): Level offset beyond available level data"},
        {{0, 0}, {0, 0, 4, 4}, INT32_MIN, u"ProcessBlt(): Level offset beyond available level data"},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        GrTextureBlt(dest, c.pos, source, c.rect, c.offset, 0);
        EXPECT_EQ(s_errors, Lines{c.error}) << c.rect.x0 << " offset " << c.offset;
    }
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(At(dest, x, y), Texel(x, y)) << x << "," << y;
    IGrTexture2dSendUpdates();
    EXPECT_EQ(TakeUpdates(), Bytes());
    EXPECT_EQ(TakeReleases(), Bytes());
}

// Each request has one fault and must log exactly one line that names the function that refused
// it. Afterwards the textures are compared with their starting state.
TEST_F(GrTexModTest, BadRequestsAreRefusedWithAnErrorLine) {
    HGrTexture fixed = Keep(GrTextureCreate(Pattern({8, 8}), GR_FORMAT_ARGB_8888, {8, 8}, 1, GR_TEXTURE_TRANSFER_OWNERSHIP));
    HGrTexture target = Keep(GrTextureCreateColorTarget({8, 8}, true));
    HGrTexture dest = Modifiable({8, 8});
    HGrTexture empty = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {8, 8}, 0, 0));
    // An 8 x 8 DXT1 level is four blocks of 8 bytes.
    const u8 dxt[32] = {};
    const void* const dxtLevels[1] = {dxt};
    HGrTexture compressed = Keep(GrTextureCreate(dxtLevels, GR_FORMAT_DXT1, {8, 8}, 1,
                                                 GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_DISABLE_MIP_MAPPING));
    struct Other : CRefObject {};
    // A handle of another kind with its own key. The cast in the table only gets it past the
    // compiler; the refusal has to come from the check at run time.
    Handle other = HandleCreate(new Other, "HOther", HandleKey("othr"));
    // In the unaligned case x = 2 is not a multiple of the 4-texel block. The null level gives the
    // right size, 16 x 16 x 4 = 1024, but is reported as 0 bytes because no data comes with it.
    const struct {
        const char* what;
        std::function<void()> run;
        const char16_t* error;
    } cases[] = {
        {"unmodifiable", [&] { GrTextureFlip(fixed, 1); }, u"GrTextureFlip(): The texture does not accept modifications"},
        {"target", [&] { GrTextureAdjust(target, 0.1f, 1, 0, 1, 1); },
         u"GrTextureAdjust(): The texture is a render target or depth texture"},
        {"other kind", [&] { GrTextureUnpackAlpha(static_cast<HGrTexture>(other), 1); },
         u"GrTextureUnpackAlpha(): Handle is not a texture"},
        {"target source", [&] { GrTextureBltWhole(dest, {0, 0}, target, 0); },
         u"GrTextureBlt(): The source is not a 2D texture with pixels"},
        {"itself", [&] { GrTextureBltWhole(dest, {0, 0}, dest, 0); }, u"GrTextureBlt(): The source is the destination"},
        {"empty source", [&] { GrTextureBltWhole(dest, {0, 0}, empty, 0); }, u"ProcessBlt(): The source has no pixels"},
        {"unaligned", [&] { GrTextureBlt(compressed, {2, 0}, dest, {0, 0, 4, 4}, 0, 0); },
         u"ImgBltRect(): the rectangle does not lie on block boundaries"},
        {"null level", [&] { GrTextureAddLevel(dest, GR_FORMAT_ARGB_8888, {16, 16}, nullptr, 1024); },
         u"GrTextureAddLevel(): 0 bytes given, a 16x16 level holds 1024"},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        c.run();
        EXPECT_EQ(s_errors, Lines{c.error}) << c.what;
    }
    // This handle did not go through Keep, so the test closes it itself.
    HandleClose(other);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            ASSERT_EQ(At(fixed, x, y), Texel(x, y));
            ASSERT_EQ(At(dest, x, y), Texel(x, y));
        }
    EXPECT_EQ(Data(empty)->GetBits(), nullptr);
    EXPECT_EQ(static_cast<const u8*>(Data(compressed)->GetBits()[0])[0], 0);
}

// A texture created without pixels accepts every kind of change. Colour work has nothing to act on
// and allocates nothing, but still uses the budget; removing a level changes the dimensions and
// the level count.
TEST_F(GrTexModTest, TexturesWithoutPixelsChangeOnlyTheirDescription) {
    HGrTexture empty = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {16, 16}, 0, 0));
    GrTextureAdjust(empty, 0.5f, 2, 1, 0.5f, 1);
    GrTextureAdjustRgb(empty, 2, 0.1f, 0.2f, 0.3f);
    GrTextureScaleRgb(empty, 2, 2, 2);
    GrTextureFlip(empty, 3);
    GrTextureUnpackAlpha(empty, 1);
    GrTextureRemoveLevel(empty, 1);
    CIGrTexture2dData* data = Data(empty);
    EXPECT_EQ(data->GetBits(), nullptr);
    EXPECT_EQ(data->GetDims().x, 8u);
    // Removing the top level of 16 x 16 leaves 8, 4, 2 and 1.
    EXPECT_EQ(data->GetLevels(), 4u);
    EXPECT_EQ(IGrTextureGetBltCount(), 4u) << "the adjustments, scaling and unpacking count one each";
    EXPECT_TRUE(s_errors.empty());

    // A blit gives it pixels: what the blit does not cover reads as zero.
    HGrTexture source = Solid({4, 4}, 0xFFABCDEF);
    GrTextureBlt(empty, {4, 0}, source, {0, 0, 4, 4}, 0, 0);
    // An ASSERT rather than an EXPECT, because At would read through the null level array.
    ASSERT_NE(data->GetBits(), nullptr);
    EXPECT_EQ(At(empty, 4, 0), 0xFFABCDEFu);
    EXPECT_EQ(At(empty, 0, 0), 0u);
    // The blit covers x 4 to 7, y 0 to 3 of level 0, which halves to x 2 to 3, y 0 to 1 here.
    // Texel 1 is therefore outside and texel 2 inside.
    EXPECT_EQ(At(empty, 1, 0, 1), 0u);
    EXPECT_EQ(At(empty, 2, 0, 1), 0xFFABCDEFu) << "the smaller levels follow";
}

// A texture marked as missing keeps showing its placeholder image. Changes are dropped without an
// error line, since the caller did nothing wrong, and the device copy stays as it is.
TEST_F(GrTexModTest, APlaceholderIgnoresModifications) {
    auto* data = new CIGrTexture2dData(GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture placeholder = Keep(IGrTextureCreateHandle(IGrTextureAlloc(data, false)));
    IGrTextureSetMissingById(data->GetId(), u"Texture '%s' file not found", u"gone.tga");
    Pull(placeholder);
    TakeReleases();
    HGrTexture source = Solid({4, 4}, 0xFFFFFFFF);
    std::vector<u8> level(32, 0x12);
    // Emptied only after the setup, so that just the four modifications are judged.
    s_errors.clear();
    GrTextureBltWhole(placeholder, {0, 0}, source, 0);
    GrTextureFlip(placeholder, 3);
    GrTextureAddLevel(placeholder, GR_FORMAT_DXT1, {8, 8}, level.data(), level.size());
    GrTextureRemoveLevel(placeholder, 1);
    EXPECT_TRUE(s_errors.empty());
    // Had the 8 x 8 level been added or one been removed, the count would no longer be 3; had its
    // bytes been taken over, the block below would read 0x12.
    EXPECT_EQ(data->GetLevels(), 3u);
    const u8* block = static_cast<const u8*>(data->GetBits()[0]);
    EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0xFF));
    IGrTexture2dSendUpdates();
    EXPECT_EQ(TakeUpdates(), Bytes());
    EXPECT_EQ(TakeReleases(), Bytes());
}

// The colour words are ARGB, but the argument order differs between functions: GrTextureScaleRgb
// takes red, green, blue, while GrTextureAdjustRgb takes the contrast first and then the
// brightness of blue, green and red.
TEST_F(GrTexModTest, AdjustmentsApplyTheirChannelsInOrder) {
    // From A 0x80, R 0x80, G 0x40, B 0x20.
    const struct {
        const char* what;
        // A plain function pointer is enough, as none of these lambdas captures anything.
        void (*run)(HGrTexture);
        u32 expected;
    } cases[] = {
        {"scale red, green, blue", [](HGrTexture t) { GrTextureScaleRgb(t, 0.5f, 1.0f, 0.0f); }, 0x80404000u},
        // Offsets of (2 brightness + 1 - contrast) x 128: blue 0, green +64, red -64.
        {"brightness per channel", [](HGrTexture t) { GrTextureAdjustRgb(t, 1.0f, 0.0f, 0.25f, -0.25f); },
         0x80408020u},
        {"unpack the lower half", [](HGrTexture t) { GrTextureUnpackAlpha(t, 1); }, 0xFF804020u},
        {"no adjustment", [](HGrTexture t) { GrTextureAdjust(t, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f); }, 0x80804020u},
    };
    for (const auto& c : cases) {
        // A new texture for each case, so that no result builds on the one before.
        HGrTexture texture = Solid({4, 4}, 0x80804020);
        c.run(texture);
        EXPECT_EQ(At(texture, 1, 2), c.expected) << c.what;
    }
    EXPECT_TRUE(s_errors.empty());
}

// Alpha sampling reads the texels on the CPU, so it must first run the work queued for that
// texture, which it reports with a performance line. Only DXT5 textures can be sampled.
TEST_F(GrTexModTest, SamplingAlphaWaitsForQueuedWork) {
    std::vector<u8> clear(4 * 16, 0);  // 8 x 8 DXT5, alpha 0
    const void* const clearLevels[1] = {clear.data()};
    HGrTexture texture = Keep(GrTextureCreate(clearLevels, GR_FORMAT_DXT5, {8, 8}, 1, GR_TEXTURE_ENABLE_MODIFICATION));
    std::vector<u8> opaque = Dxt5Block(255);
    const void* const opaqueLevels[1] = {opaque.data()};
    HGrTexture stamp = Keep(GrTextureCreate(opaqueLevels, GR_FORMAT_DXT5, {4, 4}, 1,
                                            GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_DISABLE_MIP_MAPPING));
    SpendBudget();
    GrTextureBlt(texture, {4, 4}, stamp, {0, 0, 4, 4}, 0, 0);
    s_perf.clear();
    // (1, 1) falls in the last of the four blocks, the one the queued stamp makes opaque. A 255
    // therefore proves that the blit ran before the read.
    EXPECT_EQ(GrTextureSampleAlpha(texture, {1.0f, 1.0f}, 0), 255.0f);
    EXPECT_EQ(GrTextureSampleAlpha(texture, {0.0f, 0.0f}, 0), 0.0f);
    EXPECT_EQ(GrTextureSampleAlpha(texture, {NAN, 2.0f}, 0), 0.0f) << "x reads 0, y clamps to 1: block (0, 1)";
    // One line for three samples: the first ran the queued blit, and the other two had nothing
    // left to wait for.
    EXPECT_EQ(std::count(s_perf.begin(), s_perf.end(), u"GrTextureSampleAlpha blocking on texture data."), 1);
    // Level 1 (4 x 4) was regenerated; a level beyond the chain samples the smallest.
    EXPECT_EQ(GrTextureSampleAlpha(texture, {1.0f, 1.0f}, 99), GrTextureSampleAlpha(texture, {1.0f, 1.0f}, 3));
    EXPECT_TRUE(s_errors.empty());

    HGrTexture plain = Solid({4, 4}, 0xFFFFFFFF);
    // The failure value -1 lies outside the range of real alpha values, 0 to 255.
    EXPECT_EQ(GrTextureSampleAlpha(plain, {0.5f, 0.5f}, 0), -1.0f);
    EXPECT_EQ(s_errors, Lines{u"GrTextureSampleAlpha(): The texture is not DXT5"});
}

// A duplicate shares the data of its original until one of them is changed. The change then gives
// it data of its own, and the copying is itself a record that has to wait for work queued earlier
// on the shared data.
TEST_F(GrTexModTest, ACopyOfDataWithWorkPendingWaitsForThatWork) {
    HGrTexture a = Modifiable({8, 8});
    SpendBudget();
    GrTextureScaleRgb(a, 1, 0, 0);  // red only, queued
    HGrTexture b = Keep(GrTextureDuplicate(a));
    CIGrTexture2dData* shared = Data(a);
    // Three records now depend on each other: the scaling in a's chain, the copy that waits behind
    // it, and this flip, which waits for the copy.
    GrTextureFlip(b, 1);  // b gets a copy first, made once the scaling has run
    CIGrTexture2dData* copy = Data(b);
    ASSERT_NE(copy, shared);
    EXPECT_FALSE(IGrTextureIsReady(Ptr(b)));

    // b's chain starts with the copy, which waits for the scaling in a's chain.
    IGrTextureFlush(Ptr(b));
    EXPECT_FALSE(IGrTextureIsReady(Ptr(b)));
    // Running a's chain frees the copy and carries on into b's chain, so a single flush makes both
    // textures ready.
    IGrTextureFlush(Ptr(a));
    EXPECT_TRUE(IGrTextureIsReady(Ptr(a)));
    EXPECT_TRUE(IGrTextureIsReady(Ptr(b)));
    EXPECT_EQ(At(a, 0, 0), 0xFF000000u);
    // Mirroring 8 texels brings column 7 to column 0, and the scaling before it kept only the red
    // channel.
    EXPECT_EQ(At(b, 0, 0), 0xFF000000u | (Texel(7, 0) & 0x00FF0000u)) << "scaled, copied, then mirrored";
    EXPECT_EQ(copy->GetLevels(), 4u);
}

// Covers both orders of death. A closed destination takes its queued records with it, as nobody
// can see their result any more, whereas a closed source is kept alive by the blit that still
// needs its texels.
TEST_F(GrTexModTest, WorkQueuedForTexturesThatDieIsDropped) {
    HGrTexture source = Solid({8, 8}, 0xFFFFFFFF);
    HGrTexture dest = Modifiable({8, 8});
    SpendBudget();
    GrTextureBltWhole(dest, {0, 0}, source, 0);
    GrTextureScaleRgb(dest, 0, 0, 0);
    CIGrTexture2dData* sourceData = Data(source);
    EXPECT_TRUE(sourceData->HasModifications());
    // Closing the destination drops both of its records: the source is free again.
    HandleClose(dest);
    // The fixture must not keep a handle that is already closed.
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), dest));
    EXPECT_FALSE(sourceData->HasModifications());
    EXPECT_TRUE(IGrTextureIsReady(Ptr(source)));

    // A source that dies first lives on in its record until the blit has run.
    HGrTexture dest2 = Modifiable({8, 8});
    HGrTexture source2 = Solid({8, 8}, 0xFF123456);
    GrTextureBltWhole(dest2, {0, 0}, source2, 0);
    HandleClose(source2);
    m_handles.erase(std::find(m_handles.begin(), m_handles.end(), source2));
    // Taken after the close, so it still includes the source that only the queued blit holds; the
    // count drops by one once that blit has run.
    u32 alive = IGrTexture2dGetCount();
    // Without this the end of the frame would find the budget spent and leave the blit queued.
    IGrTextureResetBltCount();
    IGrTexture2dEndFrame();
    EXPECT_EQ(At(dest2, 3, 3), 0xFF123456u);
    EXPECT_EQ(IGrTexture2dGetCount(), alive - 1);
}

// The back end can have a rectangle written straight into memory it has locked. Rows follow the
// given pitch, texels land at their own coordinates rather than at the start of the buffer, and
// bytes outside the rectangle keep their value.
TEST_F(GrTexModTest, TheRectanglePullConvertsIntoLockedLevels) {
    HGrTexture texture = Modifiable({16, 16});
    // Eight bytes more than the 64 that a row of texels needs, so code that ignores the pitch
    // would put the rows in the wrong place.
    const u32 pitch = 16 * 4 + 8;
    std::vector<u8> level0(pitch * 16, 0xAB), level1(8 * 4 * 8, 0xAB);
    void* const levels[2] = {level0.data(), level1.data()};
    const u32 pitches[2] = {pitch, 8 * 4};
    Coord2u origin = {4, 8}, dims = {16, 16};
    GrDdiRect rect = {4, 8, 12, 16};
    const GrDdiCallbacks& table = IGrDeviceCallbacks();
    table.DdiTextureBltRect(IGrTextureGetId(Ptr(texture)), levels, GR_FORMAT_ARGB_8888, &origin, &dims, pitches, &rect, 2);
    auto texel = [&](u32 x, u32 y) {
        u32 value;
        memcpy(&value, &level0[y * pitch + 4 * x], 4);
        return value;
    };
    EXPECT_EQ(texel(4, 8), Texel(4, 8));
    EXPECT_EQ(texel(11, 15), Texel(11, 15));
    EXPECT_EQ(texel(3, 8), 0xABABABABu);
    // The rectangle ends before x = 12, so this texel and the one at x = 3 are its neighbours on
    // either side and must keep the filler.
    EXPECT_EQ(texel(12, 8), 0xABABABABu);
    u32 small;
    memcpy(&small, &level1[(4 * 8 + 2) * 4], 4);
    // On level 1 the rectangle halves to (2, 4) to (6, 8), so the texel compared is its first one.
    EXPECT_EQ(small, At(texture, 2, 4, 1));

    // Without pixels nothing is written.
    HGrTexture empty = Keep(GrTextureCreateEmpty(GR_FORMAT_ARGB_8888, {16, 16}, 0, 0));
    std::vector<u8> untouched(level0.size(), 0xCD);
    void* const emptyLevels[1] = {untouched.data()};
    table.DdiTextureBltRect(IGrTextureGetId(Ptr(empty)), emptyLevels, GR_FORMAT_ARGB_8888, &origin, &dims, pitches,
                            &rect, 1);
    EXPECT_EQ(untouched, std::vector<u8>(level0.size(), 0xCD));
}

}  // namespace

// ---- Through a device ---------------------------------------------------------------

namespace {

// Runs modifications against a created device, to check at which point of a present the budget
// restarts, queued work runs and updates are sent.
class GrTexModDeviceTest : public grtest::GrDeviceTest {
protected:
    void SetUp() override {
        GrDeviceTest::SetUp();
        GrTextureStartup();
        IGrTextureSetBltLimit(1);
        IGrTextureResetBltCount();
    }
};

// The first present has to run a scaling left over from a spent budget, which costs the texture
// its device copy. The second has to send only the rectangle of a blit that ran at once.
TEST_F(GrTexModDeviceTest, PresentStartsTheBudgetThenRunsQueuedWorkAndFlushesSendUpdates) {
    HGrDevice device = Create();
    ASSERT_TRUE(device);
    std::vector<u32> texels(8 * 8, 0xFF808080);
    const void* const levels[1] = {texels.data()};
    u32 flags = GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_DISABLE_MIP_MAPPING;
    HGrTexture texture = GrTextureCreate(levels, GR_FORMAT_ARGB_8888, {8, 8}, 1, flags);
    HGrTexture stamp = GrTextureCreate(levels, GR_FORMAT_ARGB_8888, {8, 8}, 1, flags);
    auto* ptr = static_cast<CIGrTexture*>(HandleGetObject(texture, GR_TEXTURE_KEY));
    auto* data = static_cast<CIGrTexture2dData*>(IGrTextureGetData(ptr));
    Coord2u dims;
    u32 count, textureFlags;
    data->GetInfo(&dims, &count, &textureFlags);
    // Records that the device holds a copy under this id, which gives the queued scaling something
    // to release.
    GrIdMarkCreated(u32(Ptr(device)->GetId()), DDI_ID_TEXTURE, data->GetId());

    // Spent: the scaling waits for the end of the frame.
    while (IGrTextureGetBltCount() < GR_TEXTURE_BLT_LIMIT)
        GrTextureScaleRgb(stamp, 1, 1, 1);
    GrTextureScaleRgb(texture, 0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(data->HasModifications());
    DdiRecorderStartDump();
    EXPECT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    EXPECT_TRUE(GrDevicePresent(device));
    EXPECT_FALSE(data->HasModifications()) << "the budget starts again before the pass";
    EXPECT_EQ(static_cast<const u32*>(data->GetBits()[0])[0], 0xFF404040u);
    std::string released = "RELEASE_ID type=9 id=" + std::to_string(data->GetId());
    EXPECT_NE(Lines().find(released), std::string::npos);

    // Run at once after the back end read it again: the rectangle goes with the next flush.
    data->GetInfo(&dims, &count, &textureFlags);
    // The release ended the earlier copy, so the texture is marked as created again; the blit then
    // has a copy to update.
    GrIdMarkCreated(u32(Ptr(device)->GetId()), DDI_ID_TEXTURE, data->GetId());
    // Runs at once, because the present before it restarted the count.
    GrTextureBlt(texture, {4, 0}, stamp, {0, 0, 4, 4}, 0, 0);
    EXPECT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    EXPECT_TRUE(GrDevicePresent(device));
    std::string lines = Lines();
    EXPECT_NE(lines.find("UPDATE_TEXTURE texture=" + std::to_string(data->GetId()) + " rect=(4,0,8,4)"),
              std::string::npos)
        << lines;
    // Both textures were made without a fixture helper to keep them, so the test closes them
    // itself.
    HandleClose(stamp);
    HandleClose(texture);
}

}  // namespace
