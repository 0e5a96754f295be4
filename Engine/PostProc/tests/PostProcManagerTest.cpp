// The default chain on the recording back end. A frame is read back from the recorder's
// dump as one line per step: clears, device copies and passes, each pass with its
// material (told apart by a marker in the test's compiled images, read the way a back
// end reads them), its source and destination surfaces and the constants it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrScene.h"
#include "Engine/Gr/GrShadow.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrLight.h"
#include "Services/Math/Smooth.h"
#include "Services/Token/Token.h"
#include "Engine/Gr/tests/GrFrustumFixture.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcInternal.h"
#include "Engine/PostProc/PostProcManager.h"
#include "Engine/PostProc/tests/PostProcTestImage.h"

namespace grtest {
namespace {

constexpr u32 MARKER = 0x100;  // + the material's index
// The two bits added to the recorder's own are both needed for the manager to allow its features;
// the Init test below removes them one at a time.
constexpr u32 MANAGER_CAPS = DDI_RECORDER_ADAPTER_CAPS | 0x100000 | 0x2000;
constexpr float INF = std::numeric_limits<float>::infinity();

// The constants each pass of the chain reads (the texel size left out).
const std::map<std::string, std::vector<EPostRole>> PASS_ROLES = {
    {"BlendScaled", {POST_ROLE_BLEND}},
    {"BlurHorizontal", {POST_ROLE_BLUR}},
    {"BlurVertical", {POST_ROLE_BLUR}},
    {"CombineAddMod2", {POST_ROLE_COMBINE_COLOR}},
    {"CombineAddMod2Alt", {POST_ROLE_COMBINE_COLOR}},
    {"CombineSaturation", {POST_ROLE_COMBINE_COLOR, POST_ROLE_SATURATION}},
    {"CombineTint", {POST_ROLE_COMBINE_COLOR, POST_ROLE_SATURATION, POST_ROLE_TINT}},
    {"CombineWave", {POST_ROLE_COMBINE_COLOR, POST_ROLE_TINT, POST_ROLE_WAVE}},
    {"CombineHdr", {POST_ROLE_COMBINE_COLOR, POST_ROLE_SECOND_COLOR}},
    {"Debug", {POST_ROLE_RECTANGLE}},
    {"DepthOfField", {POST_ROLE_DEPTH_OF_FIELD}},
    {"DownSample", {POST_ROLE_THRESHOLD}},
    {"DownSampleHdr", {POST_ROLE_THRESHOLD}},
    {"DownSampleIntensity", {POST_ROLE_THRESHOLD}},
};

// Four significant digits let the expected steps be written as text without depending on the last
// bits of a float: 4 / 720 = 0.00555556 prints as 0.005556.
std::string Number(float v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.4g", v);
    return text;
}

std::string Vector(const Coord4f& v) {
    return Number(v.x) + "," + Number(v.y) + "," + Number(v.z) + "," + Number(v.w);
}

using Constants = std::map<u32, Coord4f>;  // token -> value

// Copies the entries out, so a snapshot taken at one draw keeps its values when a later pass sets
// the same token again. A token the device does not hold is absent from the map, which StepsOf
// reports as unset.
Constants DeviceConstants() {
    u32 count = 0;
    const GrDdiConstant* entries = nullptr;
    DdiDeviceGetMaterialConstants(u32(IGrDeviceGetActive()->GetId()), &count, &entries);
    Constants constants;
    for (u32 i = 0; i < count; ++i)
        constants[entries[i].token] = {entries[i].value[0], entries[i].value[1], entries[i].value[2],
                                       entries[i].value[3]};
    return constants;
}

// The surface of a texture id of the dump; -1 (the back buffer) gives 0.
u32 SurfaceOf(i32 textureId) {
    // Starts after the back buffer, which has no texture to compare. Surfaces that do not exist at
    // the moment are skipped.
    for (u32 id = 1; id < POST_SURFACES; ++id) {
        HGrTexture texture = PostProcGetSurface(id);
        if (texture && IGrTextureGetId(IGrTextureFromHandle(texture, "test")) == textureId)
            return id;
    }
    // An id that belongs to no surface ends here as well, so a foreign texture in the dump reads
    // as 0.
    return 0;
}

// The material of a shader: its marker, read from the compiled data as a back end would.
std::string MaterialOf(i32 shaderId) {
    u32 flags = 0;
    const u8* grmt = static_cast<const u8*>(DdiShaderGetBinaryData(shaderId, CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, &flags));
    if (!grmt)
        return "?";
    // SetUp compiles each image with its own marker in this mask, which makes the images
    // distinguishable although they are otherwise test data.
    const u32 marker = reinterpret_cast<const CmatGr*>(grmt)->textureMasks[1];
    // The subtraction is unsigned: a marker below 0x100 wraps to a huge number and fails the
    // bound, so one comparison covers both ends. 0x103 gives row 3 of the table.
    return marker - MARKER < POST_MATERIALS ? POST_IMAGE_TABLE[marker - MARKER].name : "?";
}

// The surfaces of a texture-usage mask (bit n: texture id n), in id order.
std::string Sources(u32 usageMask) {
    std::vector<u32> ids;
    for (i32 id = 0; id < 32; ++id)
        if (usageMask & (1u << id))
            ids.push_back(SurfaceOf(id));
    // Texture ids depend on the order of creation. Sorting by surface gives "4 9" for a combine
    // whichever of the two textures has the lower id.
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (u32 id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

// Runs the manager on the recording back end with one marked image per material. Frame plays a
// frame and takes a snapshot at each draw; StepsOf then joins the snapshots with the recorded
// lines into the text the tests compare.
class PostProcManagerTest : public GrFrustumTest {
protected:
    // SetUp calls Create itself, once the images and the adapter capabilities are in place.
    PostProcManagerTest() { m_withDevice = false; }
    void SetUp() override {
        GrFrustumTest::SetUp();
        GrGeosetStartup();
        GrModelStartup();
        GrTextureStartup();
        GrMaterialStartup();
        GrMaterialFileStartup();
        for (u32 i = 0; i < POST_MATERIALS; ++i)
            m_bytes.push_back(PostProcTestImage(MARKER + i));
        for (u32 i = 0; i < POST_MATERIALS; ++i)
            m_images[i] = {m_bytes[i].data(), u32(m_bytes[i].size())};
        // The images point into m_bytes, so the bytes must stay until TearDown hands back a null
        // table.
        IPostProcSetImages(m_images);
        DdiRecorderSetAdapterCaps(MANAGER_CAPS);
        ASSERT_TRUE(Create());
        ASSERT_TRUE(GrDeviceSetMode(nullptr, GR_MODE_WINDOWED));
        // The size behind the texel figures in the tests: a quarter of 1280 x 720 is 320 x 180,
        // with a texel of 0.003125 by 0.005556.
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, 1280));
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, 720));
        ASSERT_TRUE(GrDeviceFlush(nullptr));
    }
    void TearDown() override {
        // Frame's callback captures that call's locals by reference, so it must not survive into
        // the teardown.
        s_onCall = nullptr;
        Forget();
        PostProcSetRenderScale(1, 0);
        IPostProcSetImages(nullptr);
        // Newest first, so that an object is closed before the ones it was built from.
        for (auto it = m_handles.rbegin(); it != m_handles.rend(); ++it)
            HandleClose(*it);
        GrFrustumTest::TearDown();
    }
    // Back to the start, also the state the parameter reset keeps.
    static void Forget() {
        // The setters after the reset put back what it keeps. A shadow range left with its
        // inspector flag on, for example, would add a Debug pass to later frames.
        PostProcManagerReset();
        PostProcManagerSetHdr(0);
        PostProcManagerSetBloom({0, 0, 0, 0}, 0, {0, 0, 0, 0}, 1, 1);
        PostProcManagerSetWave(0, 0, {0, 0});
        PostProcSetShadowRange(0.15f, 0);
    }
    // Hands a handle to TearDown for closing and passes it through, so creating and keeping fit in
    // one expression. The check is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    Handle Keep(Handle h) {
        EXPECT_TRUE(h);
        m_handles.push_back(h);
        return h;
    }

    // What the back end sees of each draw while its flush is recorded: the constants and
    // the material (a pass model may let its shader go before the frame is over).
    struct Drawn {
        Constants constants;
        std::string material;
    };

    // One frame: update, begin, run; its steps as text.
    std::vector<std::string> Frame() {
        // Comes before the scene begins, since the update turns the parameters set by a test into
        // the values and features of this frame.
        PostProcManagerUpdate(1.0f / 60);
        std::vector<Drawn> drawn;
        // The back end's constants change from pass to pass, so they are read while the flush is
        // being recorded; after the frame just the last values would be left.
        s_onCall = [&](u32) {
            const std::string dump = DdiRecorderDump();
            static const std::regex shader("BATCH_SET_SHADER shader=(\\d+)");
            size_t index = 0;
            // Each call scans the dump from its start. Shader lines already counted are passed
            // over by index, so a draw keeps the snapshot from the call in which its line first
            // appeared.
            for (auto it = std::sregex_iterator(dump.begin(), dump.end(), shader); it != std::sregex_iterator();
                 ++it, ++index)
                if (index >= drawn.size())
                    drawn.push_back({DeviceConstants(), MaterialOf(std::stoi((*it)[1]))});
        };
        DdiRecorderStartDump();
        PostProcBeginScene(1, 0xFFC5C5C5);
        PostProcManagerRun();
        // Sends what is still queued while the callback is set, so the last passes are seen too.
        GrDeviceFlush(nullptr);
        // The callback refers to drawn, which goes away when this method returns.
        s_onCall = nullptr;
        return StepsOf(Lines(), drawn);
    }

    // Walks the dump in order and carries the current target and texture mask forward, because a
    // draw line names neither. The n-th draw takes the n-th snapshot, which relies on one shader
    // line per draw.
    static std::vector<std::string> StepsOf(const std::string& dump, const std::vector<Drawn>& drawn) {
        std::vector<std::string> steps;
        std::istringstream lines(dump);
        std::string line;
        std::smatch m;
        // Until the dump names a render target, steps count as going to surface 0, the back
        // buffer.
        u32 target = 0, usage = 0;
        size_t draw = 0;
        while (std::getline(lines, line)) {
            if (std::regex_search(line, m, std::regex("SET_RENDER_TARGET render=(-?\\d+)")))
                target = SurfaceOf(std::stoi(m[1]));
            else if (std::regex_search(line, m, std::regex("TEXTURE_USAGE words=1 0x([0-9A-F]+)")))
                usage = u32(std::stoul(m[1], nullptr, 16));
            else if (std::regex_search(line, m, std::regex("CLEAR flags=(\\d+)")))
                steps.push_back("Clear " + std::to_string(target) + " flags=" + std::string(m[1]));
            else if (std::regex_search(line, m, std::regex("COPY_TEXTURE source=(-?\\d+) dest=(-?\\d+)")))
                steps.push_back("DeviceCopy " + std::to_string(SurfaceOf(std::stoi(m[1]))) + " -> " +
                                std::to_string(SurfaceOf(std::stoi(m[2]))));
            else if (line.find("BATCH_DRAW_GEOSET") != std::string::npos) {
                // With fewer snapshots than draws the step says so, which fails the comparison in
                // place of reading past the end.
                if (draw >= drawn.size()) {
                    steps.push_back("draw not seen");
                    continue;
                }
                const Drawn& d = drawn[draw++];
                std::string step = d.material + " " + Sources(usage) + " -> " + std::to_string(target);
                auto roles = PASS_ROLES.find(d.material);
                // A material with no entry, such as CopyPoint, is listed with its surfaces alone.
                if (roles != PASS_ROLES.end())
                    for (EPostRole role : roles->second) {
                        // Looked up with find, so a constant that was not set shows as "unset" and
                        // cannot pass for zeros.
                        auto value = d.constants.find(PostProcRoleToken(role));
                        step += std::string(" ") + POST_ROLE_TABLE[role].name + "=" +
                                (value == d.constants.end() ? "unset" : Vector(value->second));
                    }
                steps.push_back(step);
            }
        }
        return steps;
    }

    std::vector<std::vector<u8>> m_bytes;
    SGrMaterialImage m_images[POST_MATERIALS];
    std::vector<Handle> m_handles;
};

using Steps = std::vector<std::string>;

// ---- Frames ------------------------------------------------------------------------

TEST_F(PostProcManagerTest, WithNothingSetTheRunOnlyCopiesTheBackBufferIntoTheScreenCopy) {
    PostProcManagerInit();
    ASSERT_TRUE(PostProcManagerIsInitialised());
    // Surface 9 is the screen copy; it is filled even when no effect asks for it.
    EXPECT_EQ(Frame(), (Steps{"Clear 0 flags=3", "DeviceCopy 0 -> 9"}));
    EXPECT_EQ(PostProcManagerGetSceneTarget(), POST_SURFACE_BACK_BUFFER);
    EXPECT_EQ(PostProcManagerGetFrameFeatures(), u32(POST_FEATURE_SHADOWS));  // allowed and enabled by Init
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(PostProcManagerTest, ADebugRenderModeOfTwoOrMoreSkipsEveryPass) {
    // Bloom and a reduced render size are both set, so without the debug mode the frame would use
    // the render buffer and several passes. Not even the device copy remains in the expected
    // steps.
    PostProcManagerInit();
    PostProcManagerSetBloom({0.5f, 0.5f, 0.5f, 0}, 1, {0, 0, 0, 0}, 1, 1);
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    for (u32 mode : {2u, 5u}) {
        ASSERT_TRUE(GrDeviceSetDebugMode(nullptr, mode));
        EXPECT_EQ(Frame(), (Steps{"Clear 0 flags=3"})) << mode;
        EXPECT_EQ(PostProcManagerGetSceneTarget(), POST_SURFACE_BACK_BUFFER);
    }
    // Mode 1 (the performance overlay) keeps the chain.
    ASSERT_TRUE(GrDeviceSetDebugMode(nullptr, 1));
    // More than two steps, because the clear and the device copy are there without any effect.
    EXPECT_GT(Frame().size(), 2u);
    ASSERT_TRUE(GrDeviceSetDebugMode(nullptr, 0));
}

// Every chain at 1280 x 720, scale 1: the scene is in the back buffer, the screen copy
// (9) is its device copy, the quarter surfaces (4, 5) hold the bloom.
TEST_F(PostProcManagerTest, EachFeatureCombinationRunsItsPasses) {
    // The first two numbers are a texel of the 320 x 180 quarter surfaces: 4 / 1280 and 4 / 720.
    // The third grows from 1 to 2 for the second round of blurs. The fourth is 1.25 with this
    // bloom and 1 in the depth of field case, where the bloom is zero.
    const std::string BLUR1 = "blur=0.003125,0.005556,1,1.25", BLUR2 = "blur=0.003125,0.005556,2,1.25";
    const Steps BLOOM_START = {
        "Clear 0 flags=3",
        "DeviceCopy 0 -> 9",
        "DownSampleIntensity 9 -> 4 thresh=0.25,0.25,0.25,0",
        "BlurHorizontal 4 -> 5 " + BLUR1,
        "BlurVertical 5 -> 4 " + BLUR1,
        "BlurHorizontal 4 -> 5 " + BLUR2,
        "BlurVertical 5 -> 4 " + BLUR2,
    };
    // The last two arguments choose the variants: 1, 1 gives DownSampleIntensity and
    // CombineAddMod2Alt, and 0, 0 in a case below gives DownSample and CombineAddMod2.
    auto bloom = [] { PostProcManagerSetBloom({0.5f, 0.5f, 0.5f, 0}, 0.25f, {0.25f, 0.25f, 0.25f, 0}, 1, 1); };
    // Returns a copy of the common start with the case's own steps after it, so a case may change
    // a step without affecting the others.
    auto with = [&](std::initializer_list<std::string> tail) {
        Steps steps = BLOOM_START;
        steps.insert(steps.end(), tail);
        return steps;
    };
    // Three orders are worth knowing. Depth of field first combines a zero bloom into surface 10,
    // then shrinks and blurs that; its last parameter, 5, arrives as 2.5. The trail blends surface
    // 9 before the device copy refills it, so it shows the previous frame. The inspector draws
    // last, over the finished picture.
    struct Case {
        const char* name;
        std::function<void()> set;
        Steps steps;
    } cases[] = {
        {"none", [] {}, {"Clear 0 flags=3", "DeviceCopy 0 -> 9"}},
        {"bloom", bloom, with({"CombineAddMod2Alt 4 9 -> 0 combine=0.5,0.5,0.5,0"})},
        {"bloom, plain down-sample and combine",
         [] { PostProcManagerSetBloom({0.5f, 0.5f, 0.5f, 0}, 0.25f, {0.25f, 0.25f, 0.25f, 0}, 0, 0); },
         [&] {
             Steps steps = with({"CombineAddMod2 4 9 -> 0 combine=0.5,0.5,0.5,0"});
             // Index 2 is the down-sample, after the clear and the device copy.
             steps[2] = "DownSample 9 -> 4 thresh=0.25,0.25,0.25,0";
             return steps;
         }()},
        {"bloom with tint",
         [&] {
             bloom();
             // The colour arrives as fractions of 255: 0x33 = 51 gives 0.2, 0x66 gives 0.4 and
             // 0x99 gives 0.6, with the tint amount 0.5 in the fourth place.
             PostProcManagerSetTint(0.5f, 0xFF336699, 0.5f);
         },
         with({"CombineTint 4 9 -> 0 combine=0.5,0.5,0.5,0 saturat=0.498,0.498,0.498,0.498 tint=0.2,0.4,0.6,0.5"})},
        {"desaturation only",
         [&] {
             bloom();
             // A tint amount of 0 with a saturation other than 1 selects the cheaper combine,
             // which reads no tint.
             PostProcManagerSetTint(0, 0xFFFFFFFF, 0.97f);
         },
         with({"CombineSaturation 4 9 -> 0 combine=0.5,0.5,0.5,0 saturat=0.9586,0.9586,0.9586,0.9586"})},
        {"HDR",
         [&] {
             bloom();
             // HDR overrides the variants chosen by bloom's last two arguments: both the
             // down-sample and the combine change.
             PostProcManagerSetHdr(1);
         },
         [&] {
             Steps steps = with({"CombineHdr 4 9 -> 0 combine=0.5,0.5,0.5,0 second=1,1,1,0"});
             steps[2] = "DownSampleHdr 9 -> 4 thresh=0.25,0.25,0.25,0";
             return steps;
         }()},
        {"depth of field", [] { PostProcManagerSetDepthOfField(1, 2, 3, 5); },
         {"Clear 0 flags=3", "DeviceCopy 0 -> 9", "DownSampleIntensity 9 -> 4 thresh=0,0,0,0",
          "BlurHorizontal 4 -> 5 blur=0.003125,0.005556,1,1", "BlurVertical 5 -> 4 blur=0.003125,0.005556,1,1",
          "BlurHorizontal 4 -> 5 blur=0.003125,0.005556,2,1", "BlurVertical 5 -> 4 blur=0.003125,0.005556,2,1",
          "CombineAddMod2Alt 4 9 -> 10 combine=0,0,0,0", "DownSample 10 -> 4 thresh=0,0,0,0",
          "BlurHorizontal 4 -> 5 blur=0.003125,0.005556,1,1", "BlurVertical 5 -> 4 blur=0.003125,0.005556,1,1",
          "DepthOfField 1 4 10 -> 0 focus=1,2,3,2.5"}},
        // The wave runs only inside the bloom chain.
        {"wave alone", [] { PostProcManagerSetWave(0.1f, 0.2f, {0.3f, 0.4f}); },
         {"Clear 0 flags=3", "DeviceCopy 0 -> 9"}},
        {"bloom with wave",
         [&] {
             bloom();
             // The same wave as in the case before, now with bloom. The tint constant is set to
             // 1,1,1,0 although the case sets no tint, as the wave's shader reads it.
             PostProcManagerSetWave(0.1f, 0.2f, {0.3f, 0.4f});
         },
         with({"CombineWave 4 9 -> 0 combine=0.5,0.5,0.5,0 tint=1,1,1,0 wave=0.1,0.2,0.3,0.4"})},
        {"trail", [] { PostProcManagerSetTrail(0.5f, 3); },
         {"Clear 0 flags=3", "BlendScaled 9 -> 0 blend=1,-1,0,0.5", "DeviceCopy 0 -> 9"}},
        {"shadows with the inspector", [] { PostProcSetShadowRange(0.15f, 1); },
         {"Clear 0 flags=3", "DeviceCopy 0 -> 9", "Debug 11 -> 0 rect=0,0.25,0.25,0.25"}},
    };
    for (const Case& c : cases) {
        // Needed for each case, since the reset in Forget leaves the manager uninitialised.
        PostProcManagerInit();
        c.set();
        EXPECT_EQ(Frame(), c.steps) << c.name;
        Forget();
    }
    // The message is evaluated when the check fails, so s_errors[0] is not read from an empty
    // list.
    EXPECT_TRUE(s_errors.empty()) << std::string(s_errors[0].begin(), s_errors[0].end());
}

// At another render size the scene goes to the render buffer, which is multisampled: the
// device resolves it into the screen copy, and with no effect the copy pass brings that
// to the screen, bilinear when reduced.
TEST_F(PostProcManagerTest, TheRenderBufferReachesTheScreenThroughTheScreenCopy) {
    PostProcManagerInit();
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    // The clear goes to surface 3, the render buffer, and the back buffer is written once, by the
    // copy pass.
    EXPECT_EQ(Frame(), (Steps{"Clear 3 flags=3", "DeviceCopy 3 -> 9", "CopyBilinear 9 -> 0"}));
    EXPECT_EQ(PostProcManagerGetSceneTarget(), POST_SURFACE_RENDER_BUFFER);
    // The new scale is picked up by the next frame, with no Init in between.
    ASSERT_TRUE(PostProcSetRenderScale(2, 0));
    EXPECT_EQ(Frame(), (Steps{"Clear 3 flags=3", "DeviceCopy 3 -> 9", "CopyPoint 9 -> 0"}));
    EXPECT_TRUE(s_errors.empty());
}

// A failed start leaves no usable render buffer: the frame goes to the back buffer with
// no effect. The device cannot copy it into a screen copy of another size, so that keeps
// the last frame; surfaces not rebuilt for a new scale take the copy as before.
TEST_F(PostProcManagerTest, AFailedStartRendersIntoTheBackBuffer) {
    PostProcManagerInit();
    PostProcManagerSetBloom({0.5f, 0.5f, 0.5f, 0}, 0, {0, 0, 0, 0}, 1, 1);
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    ASSERT_TRUE(PostProcSetRenderTarget(POST_SURFACE_RT_SCREEN_B, false));  // refuses PostProcBegin
    // The refused start has not rebuilt the surfaces yet, so the screen copy still has the back
    // buffer's size and can take the device copy.
    EXPECT_EQ(Frame(), (Steps{"Clear 0 flags=3", "DeviceCopy 0 -> 9"}));
    EXPECT_EQ(PostProcManagerGetSceneTarget(), POST_SURFACE_BACK_BUFFER);

    // The frame before has bound the back buffer again, so this one starts normally, rebuilds the
    // surfaces for the 0.5 scale and runs bloom.
    EXPECT_GT(Frame().size(), 3u);  // at half size now
    ASSERT_TRUE(PostProcSetRenderTarget(POST_SURFACE_RT_SCREEN_B, false));
    // The screen copy is now 640 x 360 against a back buffer of 1280 x 720, so the device copy is
    // left out.
    EXPECT_EQ(Frame(), (Steps{"Clear 0 flags=3"}));
    // One message for each refused start; leaving out the copy adds none.
    ASSERT_EQ(s_errors.size(), 2u);
    EXPECT_EQ(s_errors[0], u"PostProcBegin: a surface is still the render target (end binds the back buffer)");
    EXPECT_EQ(s_errors[1], u"PostProcBegin: a surface is still the render target (end binds the back buffer)");
}

TEST_F(PostProcManagerTest, InitAllowsEveryFeatureOnlyWithTheCapabilitiesAndEnoughOrUnknownMemory) {
    // The memory limit is inclusive: 32 << 20 bytes pass and one byte less does not. The last two
    // rows have plenty of memory, so the missing capability bit alone decides them.
    const struct {
        i32 caps, memory;
        bool allowed;
    } cases[] = {
        {i32(MANAGER_CAPS), 32 << 20, true},
        {i32(MANAGER_CAPS), 0, true},  // not reported by the driver
        {i32(MANAGER_CAPS), (32 << 20) - 1, false},
        {i32(MANAGER_CAPS & ~0x2000u), 256 << 20, false},
        {i32(MANAGER_CAPS & ~0x100000u), 256 << 20, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_ADAPTER_CAPS, c.caps));
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_VIDEO_MEMORY, c.memory));
        PostProcManagerInit();
        // Init completes in every row. What differs is the set of allowed features, and with it
        // whether the surfaces exist.
        EXPECT_TRUE(PostProcManagerIsInitialised());
        EXPECT_EQ(PostProcManagerIsEnabled(POST_FEATURE_BLOOM), c.allowed) << c.caps << " " << c.memory;
        EXPECT_EQ(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A) != nullptr, c.allowed) << c.memory;
        PostProcManagerReset();
        EXPECT_FALSE(PostProcManagerIsInitialised());
    }
}

TEST_F(PostProcManagerTest, EnableKeepsEveryAllowedBitAndDisablingShadowsSetsAnInfiniteDepth) {
    PostProcManagerInit();
    // Every bit is allowed and starts enabled, one without a feature too.
    EXPECT_TRUE(PostProcManagerIsEnabled(0x80000000u));
    // Clears the enabled bits but not the allowed ones, which is why 0x40 can be enabled again
    // below.
    PostProcManagerDisable(0xFFFFFFFF);
    EXPECT_FALSE(PostProcManagerIsEnabled(0x40));
    PostProcManagerEnable(0x40 | POST_FEATURE_WAVE);
    EXPECT_TRUE(PostProcManagerIsEnabled(0x40));
    EXPECT_TRUE(PostProcManagerIsEnabled(POST_FEATURE_WAVE));
    EXPECT_FALSE(PostProcManagerIsEnabled(POST_FEATURE_SHADOWS));
    // Disabling the shadows writes this constant at once, without a frame in between.
    const Coord4f depth = DeviceConstants()[TokenFromString(DX_CONST_PROJECTION_FADE)];
    EXPECT_EQ(depth.x, INF);
    // The constant's y, z and w; the trailing 0 just fills Vector's fourth place.
    EXPECT_EQ(Vector({depth.y, depth.z, depth.w, 0}), "0,0,0,0");
    // Nothing is allowed before the device qualifies.
    PostProcManagerReset();
    // Enabling is limited to the allowed bits, and the reset has emptied those.
    PostProcManagerEnable(0xFFFFFFFF);
    EXPECT_FALSE(PostProcManagerIsEnabled(0xFFFFFFFF));
}

TEST_F(PostProcManagerTest, AnimatedBloomFadesInToItsTargetAndOutToTheBase) {
    PostProcManagerInit();
    PostProcManagerSetBloom({0.1f, 0.2f, 0.3f, 0.4f}, 0, {0, 0, 0, 0}, 1, 1);
    // A fade time of 0 puts the blend at 1, so the frame shows the animated value unmixed.
    PostProcManagerFadeIn(0);
    PostProcManagerSetBloomTarget(0.5f);
    // The animated value starts at the base colour; the blend is 1 at once.
    SmoothFloat red = {1, 0.1f, 0.5f, 0};
    // Repeats the manager's smoothing with the same time step, which gives the expected value
    // without writing the curve out here.
    red.Update(0.1f);
    PostProcManagerUpdate(0.1f);
    EXPECT_FLOAT_EQ(PostProcManagerGetFrameValues().bloomColour.x, red.value);
    // Ten seconds of updates, enough for the value to settle on the target to the four digits
    // compared.
    for (int i = 0; i < 600; ++i)
        PostProcManagerUpdate(1.0f / 60);
    EXPECT_EQ(Vector(PostProcManagerGetFrameValues().bloomColour), "0.5,0.5,0.5,0.5");
    EXPECT_TRUE(PostProcManagerGetFrameFeatures() & POST_FEATURE_BLOOM);

    PostProcManagerFadeOut(0);
    PostProcManagerUpdate(1.0f / 60);
    EXPECT_EQ(Vector(PostProcManagerGetFrameValues().bloomColour), "0.1,0.2,0.3,0.4");
    // The animated values are forgotten: a new target starts from the base again.
    PostProcManagerFadeIn(0);
    PostProcManagerSetBloomTarget(0.5f);
    PostProcManagerUpdate(0.1f);
    // The same value as after the first fade in. Had the animated colour been kept, it would start
    // at 0.5 and not at 0.1.
    EXPECT_FLOAT_EQ(PostProcManagerGetFrameValues().bloomColour.x, red.value);
}

// Halfway through a fade the animated values are mixed in by the blend; the blend
// advances twice per update while it is on.
TEST_F(PostProcManagerTest, TheBlendMixesAnimatedValuesIntoTheBase) {
    PostProcManagerInit();
    PostProcManagerSetTrail(0.2f, 1);
    // Base and target differ in both components, so each shows the mix on its own.
    PostProcManagerSetTrailTarget(0.6f, 2);
    PostProcManagerFadeIn(1);
    SmoothFloat blend = {1, 0, 1, 0};
    blend.Update(0.1f);
    blend.Update(0.1f);
    PostProcManagerUpdate(0.1f);
    const PostProcFrameValues frame = PostProcManagerGetFrameValues();
    // Base plus the blend's share of the difference. The trail's target counts in full from the
    // first update, where bloom's target is approached gradually. A blend of 0.25 would give 0.3
    // here and 1.25 for the second component.
    EXPECT_FLOAT_EQ(frame.trail.x, 0.2f + (0.6f - 0.2f) * blend.value);
    EXPECT_FLOAT_EQ(frame.trail.y, 1 + (2 - 1) * blend.value);
    EXPECT_EQ(PostProcManagerGetFrameFeatures() & POST_FEATURE_TRAIL, u32(POST_FEATURE_TRAIL));
}

TEST_F(PostProcManagerTest, NonFiniteParametersAreRefusedAndChangeNothing) {
    PostProcManagerInit();
    PostProcManagerSetBloom({0.5f, 0.5f, 0.5f, 0}, 1, {0, 0, 0, 0}, 1, 1);
    PostProcManagerUpdate(0.1f);
    const std::string before = Vector(PostProcManagerGetFrameValues().bloomColour);
    const float nan = std::nanf("");
    // One bad component is enough to refuse the whole call, including its good values.
    PostProcManagerSetBloom({nan, 0, 0, 0}, 1, {0, 0, 0, 0}, 1, 1);
    PostProcManagerSetTint(0.5f, 0xFFFFFFFF, INF);
    PostProcManagerSetTrail(nan, 1);
    PostProcManagerSetWave(0, 0, {INF, 0});
    PostProcManagerSetDepthOfField(0, nan, 0, 0);
    PostProcManagerFadeIn(nan);
    PostProcManagerSetBloomTarget(INF);
    PostProcSetShadowRange(nan, 1);
    PostProcManagerUpdate(nan);
    // One message for each of the nine calls above, the update with a time that is not a number
    // included.
    EXPECT_EQ(s_errors.size(), 9u);
    EXPECT_EQ(s_errors[0], u"PostProcManagerSetBloom: the values are finite");
    // A regular update would bring any value that had been stored into the frame.
    PostProcManagerUpdate(0.1f);
    EXPECT_EQ(Vector(PostProcManagerGetFrameValues().bloomColour), before);
    // No tint, trail, wave or depth of field bit, so none of the refused setters left a feature
    // behind.
    EXPECT_EQ(PostProcManagerGetFrameFeatures(), u32(POST_FEATURE_BLOOM | POST_FEATURE_SHADOWS));
}

// ---- Shadows and the scene ---------------------------------------------------------

class PostProcManagerShadowTest : public PostProcManagerTest {
protected:
    // Adds a scene with two cameras and one triangle, so that the shadow and scene renders have
    // something to draw.
    void SetUp() override {
        PostProcManagerTest::SetUp();
        GrDynasetStartup();
        GrLightStartup();
        ASSERT_TRUE(GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-100, -100, 100, 100}, 100.0f));
        // Kept first and so closed last, after the cameras and the model that refer to it.
        m_scene = static_cast<HGrScene>(Keep(GrSceneCreate()));
        m_camera = static_cast<HGrCamera>(Keep(GrCameraCreate()));
        m_shadowCamera = static_cast<HGrCamera>(Keep(GrCameraCreate()));
        ASSERT_TRUE(GrCameraSetArea(m_camera, m_scene));
        ASSERT_TRUE(GrCameraSetArea(m_shadowCamera, m_scene));
        ASSERT_TRUE(GrCameraSetFrustum(m_camera));
        const float v[3][3] = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
        const u16 indices[3] = {0, 1, 2};
        Handle triangle = Keep(GrGeosetCreate(3, GR_FVF_POSITION, v, 3, indices, 0));
        HGrMaterial material = static_cast<HGrMaterial>(Keep(GrBuildColorMaterial(0xFFFFFFFF)));
        HGrModel model = static_cast<HGrModel>(Keep(GrModelCreate(1, &triangle, &material, nullptr, nullptr)));
        // The translation is in the last row, so the triangle moves to (3, -2, 40).
        const Matrix4x4f m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -2, 40, 1}};
        ASSERT_TRUE(GrModelSetTransforms(model, 1, &m));
        ASSERT_TRUE(GrModelSetScene(model, m_scene));
        PostProcManagerInit();
    }
    void TearDown() override {
        // The queue is emptied before the base class closes the model and the material it may
        // still refer to.
        IGrRenderQueue().Clear();
        PostProcManagerTest::TearDown();
    }

    HGrScene m_scene = nullptr;
    HGrCamera m_camera = nullptr;
    HGrCamera m_shadowCamera = nullptr;
};

// The constants come from the rows of the transposed light view-projection the device
// hands back for the same render, under the names the generated shadow-map texture
// coordinates read.
TEST_F(PostProcManagerShadowTest, ShadowConstantsComeFromTheTransposedLightMatrix) {
    // A unit vector: 0.36 + 0.64 = 1.
    const Coord3f light = {0.6f, -0.8f, 0};
    PostProcSetShadowRange(0.5f, 0);
    GrShadowMapResult direct;
    // The same cameras, light, range, offset and target as PostProcRenderShadows uses, so both
    // renders give the same matrix and this result can serve as the expectation.
    const GrShadowMapDesc desc = {m_camera, light, nullptr, 0.5f, GR_SHADOW_POST_LIGHT_OFFSET, m_shadowCamera,
                                  PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0)};
    ASSERT_TRUE(GrDeviceRenderShadowMap(nullptr, desc, &direct));
    ASSERT_TRUE(PostProcRenderShadows(m_camera, m_shadowCamera, light));
    const Matrix4x4f& m = direct.m3;
    ASSERT_NE(m[1], m[4]);  // not symmetric: the transposition shows
    Constants constants = DeviceConstants();
    auto at = [&](const char* name) { return Vector(constants[TokenFromString(name)]); };
    const char* const* rows = DX_CONST_PROJECTION_ROWS;
    // Each row reads a column of the matrix, 0, 4, 8, 12. Halving and adding 0.5 takes the clip
    // range -1 to 1 to texture coordinates 0 to 1. The next row is negated as well, because v runs
    // downwards: clip y = 1 becomes 0.
    EXPECT_EQ(at(rows[0]), Vector({0.5f * m[0], 0.5f * m[4], 0.5f * m[8], 0.5f * m[12] + 0.5f}));
    EXPECT_EQ(at(rows[1]), Vector({-0.5f * m[1], -0.5f * m[5], -0.5f * m[9], -0.5f * m[13] + 0.5f}));
    // Depth is passed on unscaled.
    EXPECT_EQ(at(rows[2]), Vector({m[2], m[6], m[10], m[14]}));
    EXPECT_EQ(at(DX_CONST_PROJECTION_FADE), Vector({direct.scale / 0.01f, 0.49f / 0.01f, 0, 0}));
    // The rows a script hands over with gr.setShadowProjection are not touched.
    for (u32 token : GR_SHADOW_PROJECTION_TOKENS)
        EXPECT_EQ(constants.count(token), 0u) << std::hex << token;
    EXPECT_TRUE(s_errors.empty());

    // A refused render sets nothing.
    ASSERT_FALSE(PostProcRenderShadows(m_camera, m_shadowCamera, {0, 0, 0}));
    // Compares the snapshot from before the refused call with the device's constants after it.
    EXPECT_EQ(at(rows[0]), Vector(DeviceConstants()[TokenFromString(rows[0])]));
}

// The shadow map is drawn into and let go at once: the back buffer bind is sent with it.
TEST_F(PostProcManagerShadowTest, TheBackBufferIsBoundAgainWhenTheShadowsAreDone) {
    const std::string shadowMap =
        std::to_string(IGrTextureGetId(IGrTextureFromHandle(PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0), "test")));
    PostProcSetShadowRange(0.5f, 0);
    // Drops what the setup recorded, so the lines checked below come from the shadow render alone.
    Lines();
    ASSERT_TRUE(PostProcRenderShadows(m_camera, m_shadowCamera, {0.6f, -0.8f, 0}));
    // The test does not flush: both binds must already have been sent when the call returns.
    // Render target -1 is the back buffer.
    EXPECT_EQ(LinesOf(Lines(), "SET_RENDER_TARGET"),
              (std::vector<std::string>{"SET_RENDER_TARGET render=" + shadowMap + " depth=-1 useDepth=1",
                                        "SET_RENDER_TARGET render=-1 depth=-1 useDepth=1"}));
}

TEST_F(PostProcManagerShadowTest, TheSceneIsRenderedWithTheShadowMapAndScreenCopyBound) {
    auto id = [](u32 surface) { return std::to_string(IGrTextureGetId(IGrTextureFromHandle(PostProcGetSurface(surface), "test"))); };
    // Depth of field is a feature whose final pass needs more than the scene colour, and it is in
    // force before the scene is rendered.
    PostProcManagerSetDepthOfField(1, 2, 3, 5);
    PostProcManagerUpdate(0.1f);
    PostProcBeginScene(0, 0);
    Lines();
    EXPECT_TRUE(PostProcManagerRenderScene(m_camera));
    // The unbinding at the end of the scene is still queued, so it has to be sent before the lines
    // are read.
    GrDeviceFlush(nullptr);
    const std::vector<std::string> binds = LinesOf(Lines(), "BIND_TEXTURE");
    // Slot 2 takes the shadow map and slot 1 the screen copy. Both are released after the scene,
    // so neither is still bound when a later pass renders into it.
    EXPECT_EQ(binds, (std::vector<std::string>{
                         "BIND_TEXTURE texture=" + id(POST_SURFACE_SHADOW_MAP_0) + " slot=2",
                         "BIND_TEXTURE texture=" + id(POST_SURFACE_RT_SCREEN_A) + " slot=1",
                         "BIND_TEXTURE texture=-1 slot=2",
                         "BIND_TEXTURE texture=-1 slot=1",
                     }));
    // Finishes the frame that PostProcBeginScene opened, so the teardown does not start in the
    // middle of one.
    PostProcManagerRun();
}

}  // namespace
}  // namespace grtest
