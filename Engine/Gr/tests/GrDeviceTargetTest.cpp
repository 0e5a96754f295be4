/*
 * Checks how the device switches render targets, copies and reads back images, binds textures,
 * sets the cursor, marks textures as used and validates materials. The calls pass a null device
 * and act on the single one that the fixture made; the recorder's lines then show what reached the
 * back end and when. A clear opens a sub-frame, in which many of these calls are refused until a
 * flush, and the tests use it for that purpose. Ownership is tested by closing a texture's handle
 * and counting the textures still alive, so an id has to be read before its handle is dropped.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"

namespace grtest {
namespace {

// One device on the recorder (640 x 480), the texture code started, and textures that
// are closed before the device.
class GrDeviceTargetTest : public GrDeviceTest {
protected:
    void SetUp() override {
        GrDeviceTest::SetUp();
        GrTextureStartup();
        // A failed assertion in SetUp skips the test body, so the tests can rely on having a
        // device.
        ASSERT_TRUE(Create());
        // Drops the lines recorded while the device was made, so that a test's first dump holds
        // just its own commands.
        Lines();
    }
    void TearDown() override {
        for (Handle h : m_handles)
            HandleClose(h);
        GrDeviceTest::TearDown();
        // Counted after the base class has closed the device, because the device may hold textures
        // until then, such as a render target that a test left set.
        EXPECT_EQ(IGrTexture2dGetCount(), 0u) << "texture data left alive";
    }
    // Makes a colour target and lists its handle for closing in TearDown. A test that closes the
    // handle earlier has to go through Drop.
    HGrTexture Target(const Coord2u& dims) {
        HGrTexture texture = GrTextureCreateColorTarget(dims, true);
        EXPECT_TRUE(texture);
        m_handles.push_back(texture);
        return texture;
    }
    // The handle is closed at once: only the device's reference keeps the texture.
    static void Drop(std::vector<Handle>* handles, Handle h) {
        // Takes the handle off the list first, otherwise TearDown would close it a second time.
        std::erase(*handles, h);
        HandleClose(h);
    }
    // Gives the id in decimal, as the recorder prints it. It needs a live handle, so call it
    // before Drop.
    static std::string Id(HGrTexture texture) {
        return std::to_string(IGrTextureGetId(IGrTextureFromHandle(texture, "test")));
    }
    CIGrDevice* Dev() { return Ptr(m_devices.back()); }
    // A live handle of another kind.
    HGrTexture NotATexture() { return reinterpret_cast<HGrTexture>(m_devices.back()); }
    float Aspect() { return IGrDeviceGetAspect(u32(Dev()->GetId())); }

    std::vector<Handle> m_handles;
};

TEST_F(GrDeviceTargetTest, RenderTargetIsHeldFollowsTheAspectAndSwitchesBackWithAFlush) {
    HGrTexture target = Target({200, 100});
    // The clear opens a sub-frame, which is why the switch to a texture below is refused until the
    // flush.
    ASSERT_TRUE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    EXPECT_FALSE(GrDeviceSetRenderTarget(nullptr, target, true));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetRenderTarget: the device is still drawing (flush it first)"));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    Lines();

    ASSERT_TRUE(GrDeviceSetMode(nullptr, GR_MODE_WINDOWED));
    // The back buffer is 640 x 480, an aspect of about 1.333. This is the value that must return
    // at the end.
    EXPECT_FLOAT_EQ(Aspect(), 640.0f / 480.0f);
    std::string id = Id(target);
    ASSERT_TRUE(GrDeviceSetRenderTarget(nullptr, target, false));
    // Setting a texture target opens a sub-frame and leaves it open; the command is looked for
    // after the flush.
    EXPECT_TRUE(Dev()->InSubFrame());
    // The aspect follows the target at once, before any flush: 200 / 100 = 2.
    EXPECT_FLOAT_EQ(Aspect(), 2.0f);
    // The target is held by the device alone now.
    Drop(&m_handles, target);
    EXPECT_EQ(IGrTexture2dGetCount(), 1u);
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_EQ(LinesOf(Lines(), "SET_RENDER_TARGET"),
              std::vector<std::string>{"SET_RENDER_TARGET render=" + id + " depth=-1 useDepth=0"});

    // Back to the back buffer: sent at once, the sub-frame ended, the texture let go.
    ASSERT_TRUE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    // Going back to the back buffer is accepted inside an open sub-frame, unlike the switch to a
    // texture refused above.
    ASSERT_TRUE(GrDeviceSetRenderTarget(nullptr, nullptr, true));
    std::string dump = Lines();
    // The clear was still pending when the target changed; it must go out with the switch and not
    // be lost.
    EXPECT_EQ(LinesOf(dump, "CLEAR").size(), 1u);
    EXPECT_EQ(LinesOf(dump, "SET_RENDER_TARGET"),
              std::vector<std::string>{"SET_RENDER_TARGET render=-1 depth=-1 useDepth=1"});
    EXPECT_FALSE(Dev()->InSubFrame());
    EXPECT_FLOAT_EQ(Aspect(), 640.0f / 480.0f);
    EXPECT_EQ(IGrTexture2dGetCount(), 0u);
}

// The back buffer without its depth buffer is refused for every caller, and the target
// stays as it was; post-processing's passes have an entry of their own for it.
TEST_F(GrDeviceTargetTest, TheBackBufferWithoutDepthIsRefusedAndTheTargetKept) {
    HGrTexture target = Target({64, 32});
    ASSERT_TRUE(GrDeviceSetRenderTarget(nullptr, target, true));
    // Sends the first switch and lets Lines drop it, so that a SET_RENDER_TARGET line found later
    // could come from the refused call alone.
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    Lines();
    EXPECT_FALSE(GrDeviceSetRenderTarget(nullptr, nullptr, false));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetRenderTarget: the back buffer needs its depth buffer (texture || useDepthBuffer)"));
    EXPECT_TRUE(GrDeviceIsRenderTarget(nullptr, target));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    // The flush would bring out a command that the refused call had queued, so an empty list shows
    // there was none.
    EXPECT_TRUE(LinesOf(Lines(), "SET_RENDER_TARGET").empty());

    ASSERT_TRUE(IGrDeviceSetBackBufferWithoutDepth(nullptr));
    // Read without a flush in between: this entry sends its command at once.
    EXPECT_EQ(LinesOf(Lines(), "SET_RENDER_TARGET"),
              std::vector<std::string>{"SET_RENDER_TARGET render=-1 depth=-1 useDepth=0"});
    EXPECT_TRUE(GrDeviceIsRenderTarget(nullptr, nullptr));
    // Puts the back buffer together with its depth buffer again before the fixture closes the
    // device.
    ASSERT_TRUE(GrDeviceSetRenderTarget(nullptr, nullptr, true));
}

// Both textures are required and both must really be textures. The exact comparison after the
// flush also shows that the refused calls left nothing queued.
TEST_F(GrDeviceTargetTest, RenderTargetAndDepthSendsBothIds) {
    HGrTexture target = Target({64, 64});
    HGrTexture depth = GrTextureCreateDepth({64, 64});
    m_handles.push_back(depth);
    EXPECT_FALSE(GrDeviceSetRenderTargetAndDepth(nullptr, target, nullptr));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetRenderTargetAndDepth: texture && depth"));
    EXPECT_FALSE(GrDeviceSetRenderTargetAndDepth(nullptr, target, NotATexture()));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetRenderTargetAndDepth: Handle is not a texture"));
    EXPECT_TRUE(LinesOf(Lines(), "SET_RENDER_TARGET").empty());

    ASSERT_TRUE(GrDeviceSetRenderTargetAndDepth(nullptr, target, depth));
    EXPECT_TRUE(Dev()->InSubFrame());
    // The successful call opened a sub-frame itself, so even the same pair is refused until the
    // flush.
    EXPECT_FALSE(GrDeviceSetRenderTargetAndDepth(nullptr, target, depth));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetRenderTargetAndDepth: the device is still drawing (flush it first)"));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_EQ(LinesOf(Lines(), "SET_RENDER_TARGET"),
              std::vector<std::string>{"SET_RENDER_TARGET render=" + Id(target) + " depth=" + Id(depth) +
                                       " useDepth=1"});
}

TEST_F(GrDeviceTargetTest, CopiesGoOutAtOnceAndAreRefusedInsideASubFrame) {
    HGrTexture source = Target({32, 32});
    HGrTexture dest = Target({32, 32});
    // A screen copy and a texture copy with a null source come out as the same command, with
    // source=-1 for the back buffer.
    EXPECT_TRUE(GrDeviceCopyScreen(nullptr, dest));
    EXPECT_TRUE(GrDeviceCopyTexture(nullptr, nullptr, dest));
    EXPECT_TRUE(GrDeviceCopyTexture(nullptr, source, dest));
    std::string back = "COPY_TEXTURE source=-1 dest=" + Id(dest);
    EXPECT_EQ(LinesOf(Lines(), "COPY_TEXTURE"),
              (std::vector<std::string>{back, back, "COPY_TEXTURE source=" + Id(source) + " dest=" + Id(dest)}));

    // A null source stands for the back buffer, but a null destination is an error.
    EXPECT_FALSE(GrDeviceCopyScreen(nullptr, nullptr));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceCopyScreen: Handle is not a texture"));
    ASSERT_TRUE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    EXPECT_FALSE(GrDeviceCopyTexture(nullptr, source, dest));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceCopyTexture: the device is still drawing (flush it first)"));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    // Looked at after the flush, so a copy that was merely delayed would show up here too.
    EXPECT_TRUE(LinesOf(Lines(), "COPY_TEXTURE").empty());

    // Makes the recorder answer the copy with an error, which the device call has to pass on as
    // false.
    DdiRecorderSetResult(DDI_CMD_COPY_TEXTURE, DDI_ERR_RESOURCE);
    EXPECT_FALSE(GrDeviceCopyScreen(nullptr, dest));
}

TEST_F(GrDeviceTargetTest, ArgbReadBackEqualsThePatternAndSmallerTargetsGetTheTopLeft) {
    // The whole buffer, and a smaller one.
    for (Coord2u dims : {Coord2u{DDI_RECORDER_WIDTH, DDI_RECORDER_HEIGHT}, Coord2u{17, 5}}) {
        // The filler lets a pixel that the read-back skipped show up as a mismatch.
        std::vector<u32> pixels(size_t(dims.x) * dims.y, 0xDEADBEEF);
        ASSERT_TRUE(GrDeviceReadColorBuffer(nullptr, GR_FORMAT_ARGB_8888, dims, pixels.data()));
        // Mismatches are counted, so that a broken read-back of 640 x 480 gives one message and
        // not 307200.
        u32 wrong = 0;
        for (u32 y = 0; y < dims.y; ++y)
            for (u32 x = 0; x < dims.x; ++x)
                wrong += pixels[size_t(y) * dims.x + x] != DdiRecorderPixel(x, y);
        // Rows are packed at the caller's width. In the 17 x 5 case pixel (3, 2) lies at 2 * 17 +
        // 3 = 37 and must equal the recorder's pixel (3, 2), so the image is cropped and not
        // scaled.
        EXPECT_EQ(wrong, 0u) << dims.x << " x " << dims.y;
    }
    EXPECT_EQ(LinesOf(Lines(), "READ_COLOR_BUFFER").size(), 2u);
}

TEST_F(GrDeviceTargetTest, ReadBackConvertsAndLeavesPixelsBeyondTheBufferAlone) {
    // Wider than the buffer: the columns past 640 keep what they held.
    const Coord2u dims = {DDI_RECORDER_WIDTH + 3, 2};
    // The rows are 643 pixels wide, so columns 640 to 642 of both rows must still hold 0xABCD
    // afterwards.
    std::vector<u16> pixels(size_t(dims.x) * dims.y, 0xABCD);
    ASSERT_TRUE(GrDeviceReadColorBuffer(nullptr, GR_FORMAT_RGB_565, dims, pixels.data()));
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = 0; x < dims.x; ++x) {
            // The image library's one-pixel converter is the oracle of the row blitters.
            u16 expected = x < DDI_RECORDER_WIDTH
                               ? u16(ImgFmtConvertPixel(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, DdiRecorderPixel(x, y)))
                               : u16(0xABCD);
            // Asserts, so that the first wrong pixel ends the test and names its position.
            ASSERT_EQ(pixels[size_t(y) * dims.x + x], expected) << x << ", " << y;
        }
}

TEST_F(GrDeviceTargetTest, ReadBackEndsAnOpenSubFrameFirst) {
    ASSERT_TRUE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    u32 pixel = 0;
    // Unlike the copies, a read-back is accepted in an open sub-frame: it ends the sub-frame
    // itself.
    ASSERT_TRUE(GrDeviceReadColorBuffer(nullptr, GR_FORMAT_ARGB_8888, {1, 1}, &pixel));
    EXPECT_FALSE(Dev()->InSubFrame());
    std::string dump = Lines();
    // The clear has to reach the back end before the read, or the pixels would show the image from
    // before it.
    EXPECT_LT(dump.find(" CLEAR "), dump.find(" READ_COLOR_BUFFER "));
    // A missing read would make find return npos, which also passes the comparison above; this
    // count rules that out.
    EXPECT_EQ(LinesOf(dump, "READ_COLOR_BUFFER").size(), 1u);
}

TEST_F(GrDeviceTargetTest, FailedReadBackLeavesTheCallersBufferAlone) {
    // The request itself is valid, so the failure comes from the back end and not from the
    // argument checks.
    DdiRecorderSetResult(DDI_CMD_READ_COLOR_BUFFER, DDI_ERR_NOT_SUPPORTED);
    std::vector<u32> pixels(8 * 8, 0x12345678);
    EXPECT_FALSE(GrDeviceReadColorBuffer(nullptr, GR_FORMAT_ARGB_8888, {8, 8}, pixels.data()));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceReadColorBuffer: the back end could not read the colour buffer"));
    // Compares the whole buffer: a failed read must not leave it partly written or cleared.
    EXPECT_EQ(pixels, std::vector<u32>(8 * 8, 0x12345678));
}

TEST_F(GrDeviceTargetTest, BadReadBacksAreRefusedBeforeTheBackEndSeesThem) {
    u32 pixel;
    // Each row has one bad argument and the message it must give. The width 16385 is one past the
    // limit. The width 0x80000000 at 8 bytes a pixel makes 2^34 bytes, which is 0 in 32 bits, so a
    // check on that product alone would let it through.
    const struct {
        int format;
        Coord2u dims;
        void* bits;
        const char16_t* error;
    } cases[] = {
        {GR_FORMAT_DXT1, {4, 4}, &pixel, u"GrDeviceReadColorBuffer: a compressed format cannot be read back"},
        {GR_FORMAT_DXT5, {4, 4}, &pixel, u"GrDeviceReadColorBuffer: a compressed format cannot be read back"},
        {GR_FORMAT_P_8, {1, 1}, &pixel, u"GrDeviceReadColorBuffer: a paletted format cannot be read back"},
        {GR_FORMAT_DEPTH_24, {1, 1}, &pixel, u"GrDeviceReadColorBuffer: a colour format"},
        {GR_FORMATS, {1, 1}, &pixel, u"GrDeviceReadColorBuffer: no such format"},
        {-1, {1, 1}, &pixel, u"GrDeviceReadColorBuffer: no such format"},
        {GR_FORMAT_ARGB_8888, {1, 1}, nullptr, u"GrDeviceReadColorBuffer: bits"},
        {GR_FORMAT_ARGB_8888, {0, 1}, &pixel, u"GrDeviceReadColorBuffer: width and height are not 0"},
        {GR_FORMAT_ARGB_8888, {1, 0}, &pixel, u"GrDeviceReadColorBuffer: width and height are not 0"},
        {GR_FORMAT_ARGB_8888, {16385, 1}, &pixel, u"GrDeviceReadColorBuffer: width and height are at most 16384"},
        // Would wrap a 32-bit byte count to 0.
        {GR_FORMAT_ARGB_16161616, {0x80000000u, 1}, &pixel,
         u"GrDeviceReadColorBuffer: width and height are at most 16384"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(GrDeviceReadColorBuffer(nullptr, c.format, c.dims, c.bits)) << c.format;
        // ErrorSaid compares the latest error, so it has to be asked right after each call.
        EXPECT_TRUE(ErrorSaid(c.error)) << c.format;
    }
    // The flush brings out anything still queued, so the empty list covers delayed commands as
    // well.
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_TRUE(LinesOf(Lines(), "READ_COLOR_BUFFER").empty());
}

// A 5 x 3 image at 2 bytes a pixel takes 30 bytes. These become 0 for a null source, and the 8
// bytes after them are a guard that must keep 0xEE.
TEST_F(GrDeviceTargetTest, CopyFunctionClearsExactlyTheDestinationForANullSource) {
    const Coord2u dims = {5, 3};
    std::vector<u8> bytes(5 * 3 * 2 + 8, 0xEE);
    IGrDeviceCopyColorBits(bytes.data(), GR_FORMAT_RGB_565, &dims, nullptr, GR_FORMAT_ARGB_8888, nullptr, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], i < 30 ? 0x00 : 0xEE) << i;

    // A size a read-back refuses writes nothing.
    const Coord2u huge = {0x10000, 0x10000};
    // The product 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits, so the limit has to hold
    // for each side and not for the product.
    IGrDeviceCopyColorBits(bytes.data(), GR_FORMAT_RGB_565, &huge, nullptr, GR_FORMAT_ARGB_8888, nullptr, 0);
    EXPECT_TRUE(ErrorSaid(u"IGrDeviceCopyColorBits: width and height are at most 16384"));
    // The first guard byte still holds 0xEE; a clear of the oversized image would have run over
    // it.
    EXPECT_EQ(bytes[30], 0xEE);

    // A source the image library cannot convert leaves the destination alone.
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    const u32 source[15] = {};
    // GR_FORMATS is not a format, so no conversion exists for it. The other arguments fit
    // together: 15 source pixels in rows of 5 * 4 = 20 bytes.
    IGrDeviceCopyColorBits(bytes.data(), GR_FORMAT_RGB_565, &dims, source, GR_FORMATS, &dims, 20);
    EXPECT_FALSE(s_errors.empty());
    EXPECT_EQ(bytes, std::vector<u8>(bytes.size(), 0xEE));
}

// Every slot keeps a reference of its own, so a texture bound twice lives until both slots have
// let it go. Slots outside 0 to 2 and handles of another kind are refused.
TEST_F(GrDeviceTargetTest, BoundSlotsHoldTheirTextures) {
    HGrTexture texture = Target({8, 8});
    std::string id = Id(texture);
    EXPECT_FALSE(GrDeviceBindTexture(nullptr, texture, 3));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceBindTexture: the slot is not 0, 1 or 2"));
    EXPECT_FALSE(GrDeviceBindTexture(nullptr, NotATexture(), BIND_SCREEN));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceBindTexture: Handle is not a texture"));

    ASSERT_TRUE(GrDeviceBindTexture(nullptr, texture, BIND_SHADOW_MAP));
    ASSERT_TRUE(GrDeviceBindTexture(nullptr, texture, BIND_ENVIRONMENT_MAP));
    Drop(&m_handles, texture);
    // Empties one of the two slots while the other still keeps the texture, whose handle is closed
    // by now.
    ASSERT_TRUE(GrDeviceBindTexture(nullptr, nullptr, BIND_SHADOW_MAP));
    EXPECT_EQ(IGrTexture2dGetCount(), 1u);  // still in slot 0
    ASSERT_TRUE(GrDeviceBindTexture(nullptr, nullptr, BIND_ENVIRONMENT_MAP));
    EXPECT_EQ(IGrTexture2dGetCount(), 0u);
    // The binds go out with this flush, in the order of the calls. The texture is gone by then,
    // yet the first two lines still carry its id.
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_EQ(LinesOf(Lines(), "BIND_TEXTURE"),
              (std::vector<std::string>{"BIND_TEXTURE texture=" + id + " slot=2", "BIND_TEXTURE texture=" + id + " slot=0",
                                        "BIND_TEXTURE texture=-1 slot=2", "BIND_TEXTURE texture=-1 slot=0"}));
}

TEST_F(GrDeviceTargetTest, CursorGoesWithTheNextFlushAndIsHeld) {
    HGrTexture cursor = Target({32, 32});
    std::string id = Id(cursor);
    // The call keeps the cursor texture and its position; the command waits for the flush below.
    ASSERT_TRUE(GrDeviceSetCursor(nullptr, cursor, {3, 4}));
    EXPECT_TRUE(LinesOf(Lines(), "SET_CURSOR").empty());
    Drop(&m_handles, cursor);
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_EQ(LinesOf(Lines(), "SET_CURSOR"), std::vector<std::string>{"SET_CURSOR texture=" + id + " x=3 y=4"});
    // The count is still 1 after the flush: the device holds the cursor while it is set, not just
    // until it is sent.
    EXPECT_EQ(IGrTexture2dGetCount(), 1u);

    // A texture may not be set inside a sub-frame; hiding may.
    HGrTexture other = Target({32, 32});
    ASSERT_TRUE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    EXPECT_FALSE(GrDeviceSetCursor(nullptr, other, {0, 0}));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetCursor: the device is still drawing (flush it first)"));
    ASSERT_TRUE(GrDeviceSetCursor(nullptr, nullptr, {0, 0}));
    // Hiding let go of the old cursor at once, before the flush that sends the command.
    EXPECT_EQ(IGrTexture2dGetCount(), 1u);  // the other target only
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    // Just the hiding is sent; the refused texture left no command behind.
    EXPECT_EQ(LinesOf(Lines(), "SET_CURSOR"), std::vector<std::string>{"SET_CURSOR texture=-1 x=0 y=0"});
}

// The usage goes out as a bit mask with one bit per texture id, 32 ids to a word. Ids 3 and 4, for
// example, would give bits 0x08 and 0x10 and the word 0x00000018.
TEST_F(GrDeviceTargetTest, MarkedTexturesAreSentBeforeDrawing) {
    HGrTexture textures[] = {Target({4, 4}), Target({4, 4})};
    u32 word = 0;
    for (HGrTexture t : textures)
        word |= 1u << (IGrTextureGetId(IGrTextureFromHandle(t, "test")) % 32);
    // The expected line has a single word, which holds while the ids stay below 32. The second
    // texture was made last, so its id is the one checked.
    ASSERT_LT(IGrTextureGetId(IGrTextureFromHandle(textures[1], "test")), 32);

    // The good texture comes first, so the test shows that one bad handle refuses the whole array
    // and leaves no mark for the textures before it.
    HGrTexture withBad[] = {textures[0], NotATexture()};
    EXPECT_FALSE(GrDeviceMarkTexturesUsed(nullptr, 2, withBad));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceMarkTexturesUsed: Handle is not a texture"));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_TRUE(LinesOf(Lines(), "TEXTURE_USAGE").empty());

    ASSERT_TRUE(GrDeviceMarkTexturesUsed(nullptr, 2, textures));
    char expected[64];
    snprintf(expected, sizeof(expected), "TEXTURE_USAGE words=1 0x%08X", word);
    // Read without a flush: the marks are sent by the call itself.
    EXPECT_EQ(LinesOf(Lines(), "TEXTURE_USAGE"), std::vector<std::string>{expected});
}

// Both entries, the one taking a handle and the one taking the object, follow the same rules: an
// unusable material is turned down without asking the back end, and an open sub-frame is an error.
TEST_F(GrDeviceTargetTest, MaterialValidationAsksTheBackEndAboutReadyMaterials) {
    HGrMaterial handle = GrBuildColorMaterial(0xFF808080);
    ASSERT_TRUE(handle);
    m_handles.push_back(handle);
    auto* material = dynamic_cast<CIGrMaterial*>(HandleFindObject(handle, GR_MATERIAL_KEY));
    ASSERT_NE(material, nullptr);
    // The shader id comes from the material's draw info, so the expected line does not depend on
    // which id the shader got.
    const std::string validated =
        "VALIDATE_SHADER shader=" + std::to_string(IGrMaterialGetDrawInfo(material).shaderId) + " => 7";

    // The flag is switched by hand, since the material built above is a usable one.
    material->m_isValid = false;  // an unusable material is never ready
    EXPECT_FALSE(GrDeviceValidateMaterial(nullptr, handle));
    EXPECT_FALSE(IGrDeviceValidateMaterial(material));
    EXPECT_TRUE(LinesOf(Lines(), "VALIDATE_SHADER").empty());

    material->m_isValid = true;
    EXPECT_TRUE(GrDeviceValidateMaterial(nullptr, handle));
    EXPECT_TRUE(IGrDeviceValidateMaterial(material));
    // One line from each of the two calls, so neither answers from a stored result.
    EXPECT_EQ(LinesOf(Lines(), "VALIDATE_SHADER").size(), 2u);
    DdiRecorderSetResult(DDI_CMD_VALIDATE_SHADER, DDI_ERR_NOT_SUPPORTED);
    EXPECT_FALSE(GrDeviceValidateMaterial(nullptr, handle));
    // The question still reaches the back end and is recorded as usual; just the result of the
    // call turns to false.
    EXPECT_EQ(LinesOf(Lines(), "VALIDATE_SHADER"), std::vector<std::string>{validated});

    // A live handle of another kind, here the device's, finds no material and is reported as a
    // missing one.
    EXPECT_FALSE(GrDeviceValidateMaterial(nullptr, reinterpret_cast<HGrMaterial>(m_devices.back())));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceValidateMaterial: materialPtr"));
    // Opens a sub-frame; the same material that passed before is now refused by both entries, and
    // each names itself in its error.
    ASSERT_TRUE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    EXPECT_FALSE(GrDeviceValidateMaterial(nullptr, handle));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceValidateMaterial: the device is still drawing (flush it first)"));
    EXPECT_FALSE(IGrDeviceValidateMaterial(material));
    EXPECT_TRUE(ErrorSaid(u"IGrDeviceValidateMaterial: the device is still drawing (flush it first)"));
}

}  // namespace
}  // namespace grtest
