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
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrScene.h"
#include "Engine/Gr/GrShadow.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/tests/GrFrustumFixture.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcInternal.h"
#include "Engine/PostProc/PostProcManager.h"
#include "Engine/PostProc/tests/PostProcTestImage.h"

namespace grtest {
namespace {

constexpr u32 MARKER = 0x100;  // + the material's index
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

std::string Number(float v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.4g", v);
    return text;
}

std::string Vector(const Coord4f& v) {
    return Number(v.x) + "," + Number(v.y) + "," + Number(v.z) + "," + Number(v.w);
}

using Constants = std::map<u32, Coord4f>;  // token -> value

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
    for (u32 id = 1; id < POST_SURFACES; ++id) {
        HGrTexture texture = PostProcGetSurface(id);
        if (texture && IGrTextureGetId(IGrTextureFromHandle(texture, "test")) == textureId)
            return id;
    }
    return 0;
}

// The material of a shader: its marker, read from the compiled data as a back end would.
std::string MaterialOf(i32 shaderId) {
    u32 flags = 0;
    const u8* grmt = static_cast<const u8*>(DdiShaderGetBinaryData(shaderId, CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, &flags));
    if (!grmt)
        return "?";
    const u32 marker = reinterpret_cast<const CmatGr*>(grmt)->textureMasks[1];
    return marker - MARKER < POST_MATERIALS ? POST_IMAGE_TABLE[marker - MARKER].name : "?";
}

// The surfaces of a texture-usage mask (bit n: texture id n), in id order.
std::string Sources(u32 usageMask) {
    std::vector<u32> ids;
    for (i32 id = 0; id < 32; ++id)
        if (usageMask & (1u << id))
            ids.push_back(SurfaceOf(id));
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (u32 id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

class PostProcManagerTest : public GrFrustumTest {
protected:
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
        IPostProcSetImages(m_images);
        DdiRecorderSetAdapterCaps(MANAGER_CAPS);
        ASSERT_TRUE(Create());
        ASSERT_TRUE(GrDeviceSetMode(nullptr, GR_MODE_WINDOWED));
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, 1280));
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, 720));
        ASSERT_TRUE(GrDeviceFlush(nullptr));
    }
    void TearDown() override {
        s_onCall = nullptr;
        Forget();
        PostProcSetRenderScale(1, 0);
        IPostProcSetImages(nullptr);
        for (auto it = m_handles.rbegin(); it != m_handles.rend(); ++it)
            HandleClose(*it);
        GrFrustumTest::TearDown();
    }
    // Back to the start, also the state the parameter reset keeps.
    static void Forget() {
        PostProcManagerReset();
        PostProcManagerSetHdr(0);
        PostProcManagerSetBloom({0, 0, 0, 0}, 0, {0, 0, 0, 0}, 1, 1);
        PostProcManagerSetWave(0, 0, {0, 0});
        PostProcSetShadowRange(0.15f, 0);
    }
    Handle Keep(Handle h) {
        EXPECT_TRUE(h);
        m_handles.push_back(h);
        return h;
    }

    // One frame: update, begin, run; its steps as text.
    std::vector<std::string> Frame() {
        PostProcManagerUpdate(1.0f / 60);
        // The constants of every draw, taken while the draw's flush is being recorded.
        std::vector<Constants> drawn;
        s_onCall = [&](u32) {
            const std::string dump = DdiRecorderDump();
            size_t draws = 0;
            for (size_t at = dump.find("DRAW_BATCH "); at != std::string::npos; at = dump.find("DRAW_BATCH ", at + 1))
                ++draws;
            while (drawn.size() < draws)
                drawn.push_back(DeviceConstants());
        };
        DdiRecorderStartDump();
        PostProcBeginScene(1, 0xFFC5C5C5);
        PostProcManagerRun();
        GrDeviceFlush(nullptr);
        s_onCall = nullptr;
        return StepsOf(Lines(), drawn);
    }

    static std::vector<std::string> StepsOf(const std::string& dump, const std::vector<Constants>& drawn) {
        std::vector<std::string> steps;
        std::istringstream lines(dump);
        std::string line, material;
        std::smatch m;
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
            else if (std::regex_search(line, m, std::regex("BATCH_SET_SHADER shader=(\\d+)")))
                material = MaterialOf(std::stoi(m[1]));
            else if (line.find("BATCH_DRAW_GEOSET") != std::string::npos) {
                std::string step = material + " " + Sources(usage) + " -> " + std::to_string(target);
                auto roles = PASS_ROLES.find(material);
                if (roles != PASS_ROLES.end() && draw < drawn.size())
                    for (EPostRole role : roles->second) {
                        auto value = drawn[draw].find(PostProcRoleToken(role));
                        step += std::string(" ") + POST_ROLE_TABLE[role].name + "=" +
                                (value == drawn[draw].end() ? "unset" : Vector(value->second));
                    }
                ++draw;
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
    EXPECT_EQ(Frame(), (Steps{"Clear 0 flags=3", "DeviceCopy 0 -> 9"}));
    EXPECT_EQ(PostProcManagerGetSceneTarget(), POST_SURFACE_BACK_BUFFER);
    EXPECT_EQ(PostProcManagerGetFrameFeatures(), u32(POST_FEATURE_SHADOWS));  // allowed and enabled by Init
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(PostProcManagerTest, ADebugRenderModeOfTwoOrMoreSkipsEveryPass) {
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
    EXPECT_GT(Frame().size(), 2u);
    ASSERT_TRUE(GrDeviceSetDebugMode(nullptr, 0));
}

// Every chain at 1280 x 720, scale 1: the scene is in the back buffer, the screen copy
// (9) is its device copy, the quarter surfaces (4, 5) hold the bloom.
TEST_F(PostProcManagerTest, EachFeatureCombinationRunsItsPasses) {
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
    auto bloom = [] { PostProcManagerSetBloom({0.5f, 0.5f, 0.5f, 0}, 0.25f, {0.25f, 0.25f, 0.25f, 0}, 1, 1); };
    auto with = [&](std::initializer_list<std::string> tail) {
        Steps steps = BLOOM_START;
        steps.insert(steps.end(), tail);
        return steps;
    };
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
             steps[2] = "DownSample 9 -> 4 thresh=0.25,0.25,0.25,0";
             return steps;
         }()},
        {"bloom with tint",
         [&] {
             bloom();
             PostProcManagerSetTint(0.5f, 0xFF336699, 0.5f);
         },
         with({"CombineTint 4 9 -> 0 combine=0.5,0.5,0.5,0 saturat=0.498,0.498,0.498,0.498 tint=0.2,0.4,0.6,0.5"})},
        {"desaturation only",
         [&] {
             bloom();
             PostProcManagerSetTint(0, 0xFFFFFFFF, 0.97f);
         },
         with({"CombineSaturation 4 9 -> 0 combine=0.5,0.5,0.5,0 saturat=0.9586,0.9586,0.9586,0.9586"})},
        {"HDR",
         [&] {
             bloom();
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
             PostProcManagerSetWave(0.1f, 0.2f, {0.3f, 0.4f});
         },
         with({"CombineWave 4 9 -> 0 combine=0.5,0.5,0.5,0 tint=1,1,1,0 wave=0.1,0.2,0.3,0.4"})},
        {"trail", [] { PostProcManagerSetTrail(0.5f, 3); },
         {"Clear 0 flags=3", "BlendScaled 9 -> 0 blend=1,-1,0,0.5", "DeviceCopy 0 -> 9"}},
        {"shadows with the inspector", [] { PostProcSetShadowRange(0.15f, 1); },
         {"Clear 0 flags=3", "DeviceCopy 0 -> 9", "Debug 11 -> 0 rect=0,0.25,0.25,0.25"}},
    };
    for (const Case& c : cases) {
        PostProcManagerInit();
        c.set();
        EXPECT_EQ(Frame(), c.steps) << c.name;
        Forget();
    }
    EXPECT_TRUE(s_errors.empty()) << std::string(s_errors[0].begin(), s_errors[0].end());
}

}  // namespace
}  // namespace grtest
