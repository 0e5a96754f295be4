// Surfaces and passes on the recording back end. The pass materials are small compiled
// images made here (the recorder runs no shaders), one per material and told apart by
// their bytes, so that the draws name which material each entry holds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcInternal.h"
#include "Services/Packfile/Packfile.h"
#include "Services/Token/Token.h"

namespace grtest {
namespace {

// Bit n asks for surface id n, so these are ids 1 to 12. Bit 0, the back buffer, is left out: it
// belongs to the device, and its surface handle stays null.
constexpr u32 ALL_SURFACES = 0x1FFE;

// A compiled image of one-texture layer material; marker tells images apart.
std::vector<u8> Image(u32 marker) {
    // One local serves as each of the shader's one-element arrays below. The chunk structs hold
    // pointers to these locals, so Save has to run before this function returns.
    u32 op = 0, set = 0, transform = 0, flags = 0, layer = 0;
    CmatGrShaderNormal sn = {1, 1, &op, 1, &set, 1, &transform, 1, &flags, 1, &layer};
    // The marker is the only value that differs between two images, so it alone makes their bytes
    // differ.
    CmatGr gr = {1, 1, 0, 2, 0, 0, 0, {0x1, marker, 0x3, 0x7}};
    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    pack->SetChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, CmatGrType, &gr);
    pack->SetChunk(CMAT_CHUNK_GRSN, CMAT_GRSN_VERSION, CmatGrShaderNormalType, &sn);
    // The saved bytes are copied into a vector before the return, because the array Save filled
    // dies with this function.
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
}

// Fixture for the surface and pass tests: a recording device in windowed mode with a 1280 x 720
// screen and one small image per pass material. Each test calls PostProcCreate itself, since the
// scale and the options it sets beforehand decide which surfaces exist.
class PostProcTest : public GrDeviceTest {
protected:
    // The base fixture comes first, then the engine's own systems, then the images, and the device
    // last. The images are in place before a test can run a pass, so no pass starts out with the
    // built-in ones.
    void SetUp() override {
        GrDeviceTest::SetUp();
        GrGeosetStartup();
        GrModelStartup();
        GrTextureStartup();
        GrMaterialStartup();
        GrMaterialFileStartup();
        // Markers run from 0x100 upwards, one per material, so no two entries hold the same bytes.
        for (u32 i = 0; i < POST_MATERIALS; ++i)
            m_bytes.push_back(Image(0x100 + i));
        // The table only points into m_bytes and owns nothing. Both are members so that the bytes
        // stay alive and unmoved for as long as the passes may load from them.
        for (u32 i = 0; i < POST_MATERIALS; ++i)
            m_images[i] = {m_bytes[i].data(), u32(m_bytes[i].size())};
        IPostProcSetImages(m_images);
        ASSERT_TRUE(Create());
        ASSERT_TRUE(GrDeviceSetMode(nullptr, GR_MODE_WINDOWED));
        Screen(1280, 720);
        ASSERT_TRUE(GrDeviceFlush(nullptr));
    }
    // Undoes what a test may have changed outside the fixture. The surfaces and materials go
    // first, then the textures the test kept, and the image table is unset before m_images and
    // m_bytes are destroyed with the fixture.
    void TearDown() override {
        PostProcDestroy();
        // Scale 1 with aspect 0 is the setting under which the render size equals the screen's.
        // Putting it and the shadow size back keeps one test's values out of the next.
        PostProcSetRenderScale(1, 0);
        PostProcSetShadowDims(POST_SHADOW_SIZE_DEFAULT);
        for (Handle h : m_handles)
            HandleClose(h);
        IPostProcSetImages(nullptr);
        GrDeviceTest::TearDown();
    }
    // A failed ASSERT in here leaves only this helper, not the test that called it. The
    // post-processing surfaces do not follow the new size until the next PostProcCreate or
    // PostProcBegin.
    static void Screen(i32 width, i32 height) {
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, width));
        ASSERT_TRUE(GrDeviceSetMetric(nullptr, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, height));
    }
    static Coord2u Dims(u32 id) { return PostProcGetSurfaceDims(id); }
    // Gives a texture's id as the recorder prints it after render=, source= and dest=, so that an
    // expected dump line can be put together from a surface handle.
    static std::string Id(HGrTexture texture) {
        return std::to_string(IGrTextureGetId(IGrTextureFromHandle(texture, "test")));
    }
    // The device constant of a role; NaNs when never set.
    static Coord4f Constant(EPostRole role) {
        // The values are read back from the active device's constant table, where a pass leaves
        // them, so a test sees what was set by the latest pass that uses the role.
        u32 count = 0;
        const GrDdiConstant* entries = nullptr;
        DdiDeviceGetMaterialConstants(u32(IGrDeviceGetActive()->GetId()), &count, &entries);
        for (u32 i = 0; i < count; ++i)
            if (entries[i].token == PostProcRoleToken(role))
                return {entries[i].value[0], entries[i].value[1], entries[i].value[2], entries[i].value[3]};
        // EXPECT_NEAR fails on a NaN, so a role that no pass has set cannot pass for one set to
        // zero.
        return {NAN, NAN, NAN, NAN};
    }
    // Hands a texture to the fixture, which closes it in TearDown after PostProcDestroy. The
    // caller must not close it as well.
    HGrTexture Keep(HGrTexture texture) {
        m_handles.push_back(texture);
        return texture;
    }

    // Owns the image bytes that m_images points to.
    std::vector<std::vector<u8>> m_bytes;
    SGrMaterialImage m_images[POST_MATERIALS];
    std::vector<Handle> m_handles;
};

// Compares four components, each to within 1e-4. That is fine enough to tell the texel sizes used
// here apart: 1/640 and 1/720 differ by about 1.7e-4.
void ExpectRect(const Coord4f& got, const Coord4f& want) {
    EXPECT_NEAR(got.x, want.x, 1e-4);
    EXPECT_NEAR(got.y, want.y, 1e-4);
    EXPECT_NEAR(got.z, want.z, 1e-4);
    EXPECT_NEAR(got.w, want.w, 1e-4);
}

// ---- Surfaces ----------------------------------------------------------------------

TEST_F(PostProcTest, ScaleOneMakesEverySurfaceButTheRenderBufferAtScreenSize) {
    EXPECT_EQ(PostProcCreate(ALL_SURFACES), 0);  // the recorder's caps lack bit 4
    EXPECT_EQ(PostProcGetSurface(POST_SURFACE_BACK_BUFFER), nullptr);
    // With scale 1 and aspect 0 the render size is the screen size, so a separate render buffer is
    // not made even though its bit was asked for.
    EXPECT_EQ(PostProcGetSurface(POST_SURFACE_RENDER_BUFFER), nullptr);
    for (u32 id : {1u, 2u, 6u, 9u, 10u}) {
        EXPECT_TRUE(PostProcGetSurface(id)) << id;
        EXPECT_EQ(Dims(id).x, 1280u) << id;
        EXPECT_EQ(Dims(id).y, 720u) << id;
    }
    // The back buffer has no texture handle but still answers with its size, which is the
    // screen's.
    EXPECT_EQ(Dims(POST_SURFACE_BACK_BUFFER).x, 1280u);
    ExpectRect(PostProcGetScreenViewport(), {0, 0, 1, 1});
    EXPECT_TRUE(s_errors.empty());
}

// Checks how sizes derive from the scale. Half of 1280 x 720 is 640 x 360; a quarter of that is
// 160 x 90, and a sixteenth is 40 x 22, because 360 / 16 = 22.5 is rounded down. The shadow maps
// and the back buffer do not follow the scale.
TEST_F(PostProcTest, HalfScaleGivesReducedSurfacesAndTheRenderBuffer) {
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    PostProcCreate(ALL_SURFACES);
    struct Case {
        u32 id;
        Coord2u dims;
    } cases[] = {
        {POST_SURFACE_RENDER_BUFFER, {640, 360}}, {POST_SURFACE_RT_SCREEN_A, {640, 360}},
        {POST_SURFACE_RT_QUARTER_A, {160, 90}},   {POST_SURFACE_RT_QUARTER_B, {160, 90}},
        {POST_SURFACE_RT_SIXTEENTH_A, {40, 22}},  {POST_SURFACE_RT_SIXTEENTH_B, {40, 22}},
        {POST_SURFACE_SHADOW_MAP_0, {1024, 1024}}, {POST_SURFACE_BACK_BUFFER, {1280, 720}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dims(c.id).x, c.dims.x) << c.id;
        EXPECT_EQ(Dims(c.id).y, c.dims.y) << c.id;
    }
    EXPECT_TRUE(PostProcGetSurface(POST_SURFACE_RENDER_BUFFER));
    // Starts at a value the call would not give, so the check for 0 below proves that the aspect
    // was written.
    float aspect = -1;
    // An exact comparison is fine here, as 0.5 has no rounding error in a float.
    EXPECT_EQ(PostProcGetRenderScale(&aspect), 0.5f);
    EXPECT_EQ(aspect, 0.0f);
}

// Aspect 2 keeps the width and gives a height of 1280 / 2 = 640. The 80 rows left over are split
// evenly, so the viewport runs from 40 / 720 = 0.0556 to 680 / 720 = 0.9444.
TEST_F(PostProcTest, AspectCentresTheRenderBufferOnTheScreen) {
    ASSERT_TRUE(PostProcSetRenderScale(1, 2));
    PostProcCreate(ALL_SURFACES);
    EXPECT_EQ(Dims(POST_SURFACE_RENDER_BUFFER).x, 1280u);
    EXPECT_EQ(Dims(POST_SURFACE_RENDER_BUFFER).y, 640u);
    ExpectRect(PostProcGetScreenViewport(), {0, 0.0556f, 1, 0.9444f});
    // A narrow aspect: the height follows the screen, the width is cut.
    ASSERT_TRUE(PostProcSetRenderScale(1, 0.5f));
    // Setting the scale does not resize the surfaces that exist; Begin does, so the sizes are read
    // after it.
    ASSERT_TRUE(PostProcBegin());
    EXPECT_EQ(Dims(POST_SURFACE_RENDER_BUFFER).x, 360u);
    EXPECT_EQ(Dims(POST_SURFACE_RENDER_BUFFER).y, 720u);
    // The width is 720 * 0.5 = 360, which leaves 920 columns. The left edge is 460 / 1280 =
    // 0.359375 and the right edge is 820 / 1280 = 0.640625.
    ExpectRect(PostProcGetScreenViewport(), {0.359375f, 0, 0.640625f, 1});
}

// Scales that are no exact floats still give the sizes their decimals promise: the sides
// are floors of single-precision products, and 0.9 of 1280 is 1152, not 1151.
TEST_F(PostProcTest, RenderSizeIsTheFloorOfTheSinglePrecisionProduct) {
    // With aspect 1.5 the width is kept and the height becomes 1152 / 1.5 = 768, more than the
    // screen's 720. With 0.75 the height 504 is kept and the width becomes 504 * 0.75 = 378.
    struct Case {
        float scale, aspect;
        Coord2u render;
    } cases[] = {
        {0.9f, 0, {1152, 648}},
        {0.7f, 0, {896, 504}},
        {0.35f, 0, {448, 252}},
        {0.9f, 1.5f, {1152, 768}},
        {0.7f, 0.75f, {378, 504}},
    };
    PostProcCreate(ALL_SURFACES);
    for (const Case& c : cases) {
        // 0.9f lies slightly below 0.9, so its exact product with 1280 is about 1151.99997, which
        // a double would keep and floor to 1151. In single precision the product rounds to 1152
        // before the floor.
        ASSERT_TRUE(PostProcSetRenderScale(c.scale, c.aspect));
        ASSERT_TRUE(PostProcBegin());
        EXPECT_EQ(Dims(POST_SURFACE_RENDER_BUFFER).x, c.render.x) << c.scale << " " << c.aspect;
        EXPECT_EQ(Dims(POST_SURFACE_RENDER_BUFFER).y, c.render.y) << c.scale << " " << c.aspect;
    }
}

// A tiny render size still makes quarter and sixteenth surfaces (at least 1 x 1).
TEST_F(PostProcTest, ReducedSurfacesOfASmallRenderSizeAreAtLeastOnePixel) {
    // A quarter of 12 x 6 is 3 x 1, with 1.5 rounded down. A sixteenth would be 0 x 0, so there
    // the lower bound of one pixel decides the size.
    Screen(12, 6);
    PostProcCreate(ALL_SURFACES);
    for (u32 id : {POST_SURFACE_RT_QUARTER_A, POST_SURFACE_RT_SIXTEENTH_B}) {
        EXPECT_TRUE(PostProcGetSurface(id)) << id;
        EXPECT_GE(Dims(id).x, 1u);
        EXPECT_GE(Dims(id).y, 1u);
    }
    EXPECT_EQ(Dims(POST_SURFACE_RT_QUARTER_A).x, 3u);
    EXPECT_EQ(Dims(POST_SURFACE_RT_QUARTER_A).y, 1u);
    EXPECT_TRUE(s_errors.empty());
}

// Callers may hold on to surface handles across a device reset. Across a size change they may too,
// except for POST_SURFACE_DEPTH_TEXTURE_24, which is made anew and has to be fetched again after
// Begin.
TEST_F(PostProcTest, AResetKeepsHandlesAndASizeChangeResizesInPlaceButTheDepthTexture) {
    PostProcCreate(ALL_SURFACES);
    std::vector<HGrTexture> before;
    // Surfaces that do not exist are noted as null, so the later comparisons also show that none
    // has appeared.
    for (u32 id = 0; id < POST_SURFACES; ++id)
        before.push_back(PostProcGetSurface(id));

    GrDeviceReset(nullptr);
    // Recording starts after the reset, so the lines counted below come from Begin alone.
    DdiRecorderStartDump();
    ASSERT_TRUE(PostProcBegin());
    // Re-validated: every surface bound once, then the back buffer.
    EXPECT_EQ(LinesOf(Lines(), "SET_RENDER_TARGET").size(), 11u);
    for (u32 id = 0; id < POST_SURFACES; ++id)
        EXPECT_EQ(PostProcGetSurface(id), before[id]) << id;
    PostProcEnd();

    Screen(800, 600);
    ASSERT_TRUE(PostProcBegin());
    for (u32 id = 0; id < POST_SURFACES; ++id) {
        if (id == POST_SURFACE_DEPTH_TEXTURE_24)
            EXPECT_NE(PostProcGetSurface(id), before[id]);
        else
            EXPECT_EQ(PostProcGetSurface(id), before[id]) << id;
    }
    EXPECT_EQ(Dims(POST_SURFACE_RT_SCREEN_A).x, 800u);
    EXPECT_EQ(Dims(POST_SURFACE_DEPTH_TEXTURE_24).y, 600u);
}

// Options add up over calls to PostProcCreate: the second call names only a shadow map, yet the
// screen surface of the first one stays. Only PostProcDestroy takes surfaces away again.
TEST_F(PostProcTest, OptionsOnlyGrowAndShadowMapsFollowTheShadowSize) {
    PostProcCreate(1u << POST_SURFACE_RT_SCREEN_A);
    EXPECT_FALSE(PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0));
    PostProcCreate(1u << POST_SURFACE_SHADOW_MAP_0);
    EXPECT_TRUE(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A));
    HGrTexture shadow = PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0);
    ASSERT_TRUE(shadow);
    // Unlike the render scale, a new shadow size takes effect at once, without a Begin, and the
    // maps keep their handles.
    ASSERT_TRUE(PostProcSetShadowDims(2048));
    EXPECT_EQ(PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0), shadow);
    EXPECT_EQ(Dims(POST_SURFACE_SHADOW_MAP_1).x, 2048u);
    PostProcDestroy();
    EXPECT_FALSE(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A));
    EXPECT_FALSE(PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0));
}

// ---- Passes ------------------------------------------------------------------------

// A pass binds only on a change of target, sets its constants by role and draws one
// model with a flush; into the back buffer it draws inside the screen viewport, without
// the depth buffer, which it binds again after.
TEST_F(PostProcTest, APassBindsOnceSetsItsConstantsAndDrawsOneModel) {
    // Aspect 2 makes the render size 1280 x 640, so that a render buffer exists as a target and
    // the back buffer gets a viewport smaller than the screen.
    ASSERT_TRUE(PostProcSetRenderScale(1, 2));
    PostProcCreate(ALL_SURFACES);
    ASSERT_TRUE(PostProcBegin());
    // Started after Begin, whose own binds would otherwise be counted with those of the passes.
    DdiRecorderStartDump();
    ASSERT_TRUE(PostProcBlendScaled(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RENDER_BUFFER, 0.25f, 3));
    // The same pass a second time: its target is already bound, so the dump has two draws but one
    // SET_RENDER_TARGET.
    ASSERT_TRUE(PostProcBlendScaled(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RENDER_BUFFER, 0.25f, 3));
    // Lines hands over what was recorded since it was last called, so each dump below covers just
    // the calls made in between.
    std::string dump = Lines();
    EXPECT_EQ(LinesOf(dump, "SET_RENDER_TARGET"),
              std::vector<std::string>{"SET_RENDER_TARGET render=" +
                                       Id(PostProcGetSurface(POST_SURFACE_RENDER_BUFFER)) + " depth=-1 useDepth=0"});
    EXPECT_EQ(LinesOf(dump, "DRAW_BATCH").size(), 2u) << dump;
    ExpectRect(Constant(POST_ROLE_BLEND), {1, -1, 0, 0.25f});  // x = (3 - 1) / 2
    // Pass materials are drawn without depth test, depth write and culling (shader flags
    // 0x80, 0x100 and 0x10 of the material flags 0x200, 0x400 and 0x800).
    ASSERT_FALSE(LinesOf(dump, "BATCH_SET_SHADER").empty()) << dump;
    for (const std::string& line : LinesOf(dump, "BATCH_SET_SHADER")) {
        // The flags are printed in hexadecimal after "flags=", which is 6 characters long. The
        // mask 0x190 is 0x80 + 0x100 + 0x10, and all three bits have to be set; other bits are
        // ignored.
        const size_t at = line.find("flags=");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(std::stoul(line.substr(at + 6), nullptr, 16) & 0x190, 0x190u) << line;
    }

    // The back buffer is drawn without its depth buffer and left with it.
    ASSERT_TRUE(PostProcCopy(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, false));
    dump = Lines();
    EXPECT_EQ(LinesOf(dump, "SET_RENDER_TARGET"),
              (std::vector<std::string>{"SET_RENDER_TARGET render=-1 depth=-1 useDepth=0",
                                        "SET_RENDER_TARGET render=-1 depth=-1 useDepth=1"}));
    EXPECT_EQ(LinesOf(dump, "DRAW_BATCH").size(), 1u);
    std::vector<std::string> viewports = LinesOf(dump, "SET_VIEWPORT");
    ASSERT_EQ(viewports.size(), 2u) << dump;
    // The top edge is 40 / 720 = 0.05555..., so only the leading digits are searched for and the
    // printed precision does not matter.
    EXPECT_NE(viewports[0].find("y0=0.0555"), std::string::npos) << viewports[0];
    // The whole viewport again for what comes next.
    EXPECT_NE(viewports[1].find("x0=0 y0=0 x1=1 y1=1"), std::string::npos) << viewports[1];
    // The texel size is that of the source, 1280 x 640, and not of the 1280 x 720 back buffer the
    // pass draws into.
    ExpectRect(Constant(POST_ROLE_TEXEL_SIZE), {1 / 1280.0f, 1 / 640.0f, 0, 0});
    PostProcEnd();
}

// Each pass is run for the constants it leaves behind, so every check has to follow its own pass
// before another one sets the same role. The inputs are chosen so that the components differ where
// they could be mixed up.
TEST_F(PostProcTest, ConstantsFollowTheirRoles) {
    PostProcCreate(ALL_SURFACES);
    const u32 A = POST_SURFACE_RT_SCREEN_A, Q = POST_SURFACE_RT_QUARTER_A;
    // The second component is one over the level count. Zero levels must give 0 there and not the
    // infinity of a division by zero.
    ASSERT_TRUE(PostProcPosterize(A, Q, 0));
    ExpectRect(Constant(POST_ROLE_LEVELS), {0, 0, 0, 0});
    ASSERT_TRUE(PostProcPosterize(A, Q, 4));
    ExpectRect(Constant(POST_ROLE_LEVELS), {4, 0.25f, 0, 0});
    ASSERT_TRUE(PostProcCombineAddMod2Tint(A, Q, POST_SURFACE_RT_SCREEN_B, {1, 2, 3, 4}, 0.5f, 1, {0.25f, 0.5f, 1, 0}));
    ExpectRect(Constant(POST_ROLE_SATURATION), {0.988f, 0.988f, 0.988f, 0.988f});
    ExpectRect(Constant(POST_ROLE_TINT), {0.25f, 0.5f, 1, 0.5f});
    // Each channel is one minus the tint's, as in 1 - 0.25 = 0.75. The w of 0.5 in both constants
    // is not the w of the tint passed in, which is 0.
    ExpectRect(Constant(POST_ROLE_INVERSE_TINT), {0.75f, 0.5f, 0, 0.5f});
    ASSERT_TRUE(PostProcBlurHorizontal(Q, POST_SURFACE_RT_QUARTER_B, 2, 1));
    // The first two components are the texel size of the quarter surface read: 1280 / 4 = 320 and
    // 720 / 4 = 180.
    ExpectRect(Constant(POST_ROLE_BLUR), {1 / 320.0f, 1 / 180.0f, 2, 2});
    ASSERT_TRUE(PostProcDebug(A, POST_SURFACE_RT_SCREEN_B, {0.25f, 0.5f, 0.75f, 1}));
    // The rectangle goes in as two corners and comes out as a corner and a size: 0.75 - 0.25 = 0.5
    // wide and 1 - 0.5 = 0.5 high.
    ExpectRect(Constant(POST_ROLE_RECTANGLE), {0.25f, 0.5f, 0.5f, 0.5f});
    // Numbered elements show the transposition: constant row 0 takes elements 1, 5, 9 and 13, the
    // first of each group of four, and row 3 takes the last of each.
    const Matrix4x4f m = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    ASSERT_TRUE(PostProcDepthUnproject(POST_SURFACE_DEPTH_TEXTURE, A, m, 4));
    ExpectRect(Constant(POST_ROLE_MATRIX_ROW_0), {1, 5, 9, 13});
    ExpectRect(Constant(POST_ROLE_MATRIX_ROW_3), {4, 8, 12, 16});
    // The third component is one over the last argument, 1 / 4 = 0.25; the first two are the texel
    // size of the depth texture.
    ExpectRect(Constant(POST_ROLE_TEXEL_SIZE), {1 / 1280.0f, 1 / 720.0f, 0.25f, 0});
    ASSERT_TRUE(PostProcDepthOfField(A, Q, POST_SURFACE_DEPTH_TEXTURE, POST_SURFACE_BACK_BUFFER, {1, 2, 3, 4}));
    ExpectRect(Constant(POST_ROLE_DEPTH_OF_FIELD), {1, 2, 3, 4});
    // The call before gives 4 / (4 - 3) = 4, the same as passing d through unchanged. With d = 6
    // the result is 6 / (6 - 3) = 2, which only the division can give.
    ASSERT_TRUE(PostProcDepthOfField(A, Q, POST_SURFACE_DEPTH_TEXTURE, POST_SURFACE_BACK_BUFFER, {1, 2, 3, 6}));
    ExpectRect(Constant(POST_ROLE_DEPTH_OF_FIELD), {1, 2, 3, 2});  // d / (d - c)
    ASSERT_TRUE(PostProcBlendScaled(A, Q, 0.25f, 3));
    ExpectRect(Constant(POST_ROLE_BLEND), {1, -1, 0, 0.25f});  // x = (b - 1) / 2, then 1 - 2x
    const PostProcWave wave = {{0, 0, 0, 0}, 0.5f, 1, {1, 1, 1, 0}, 0.125f, 3, {0.5f, 0.75f}};
    ASSERT_TRUE(PostProcCombineAddMod2Wave(A, Q, POST_SURFACE_RT_SCREEN_B, wave));
    // The wave's last four values arrive unchanged and in the order in which the struct holds
    // them.
    ExpectRect(Constant(POST_ROLE_WAVE), {0.125f, 3, 0.5f, 0.75f});
    PostProcEnd();
    EXPECT_TRUE(s_errors.empty());
}

// Add and Mod share one material entry, which holds one material at a time. Going Add, Mod, Add
// therefore makes three, while repeating a pass with the same textures makes none.
TEST_F(PostProcTest, PassesSharingAnEntryRemakeItsMaterialOnlyWhenTheyAlternate) {
    PostProcCreate(ALL_SURFACES);
    const u32 A = POST_SURFACE_RT_SCREEN_A, B = POST_SURFACE_RT_SCREEN_B;
    u32 made = IPostProcMaterialsMade();
    ASSERT_TRUE(PostProcAdd(A, B, {1, 1, 1, 1}));
    ASSERT_TRUE(PostProcMod(A, B, 0.5f));
    ASSERT_TRUE(PostProcAdd(A, B, {1, 1, 1, 1}));
    EXPECT_EQ(IPostProcMaterialsMade(), made + 3);
    made = IPostProcMaterialsMade();
    // Only the colour differs between these two calls. It is sent as a constant and is not part of
    // the material, so nothing is made again.
    ASSERT_TRUE(PostProcAdd(A, B, {2, 2, 2, 2}));
    ASSERT_TRUE(PostProcAdd(A, B, {3, 3, 3, 3}));
    EXPECT_EQ(IPostProcMaterialsMade(), made);
    // Another source texture is a change too.
    ASSERT_TRUE(PostProcAdd(POST_SURFACE_RT_REFLECTIONS, B, {3, 3, 3, 3}));
    EXPECT_EQ(IPostProcMaterialsMade(), made + 1);
    PostProcEnd();
}

// The geoset id a pass drew.
i32 DrawnGeoset(const std::string& dump) {
    // Takes the first BATCH_DRAW_GEOSET in the dump; the pattern cannot run past the end of a
    // line. The function returns a value, so it cannot use ASSERT: without a match it records a
    // failure and returns -1.
    std::smatch match;
    EXPECT_TRUE(std::regex_search(dump, match, std::regex("BATCH_DRAW_GEOSET [^\\n]*geometry=(\\d+)"))) << dump;
    return match.empty() ? -1 : std::stoi(match[1]);
}

// The wave combine draws the 40 x 40 grid; every other pass the quad.
TEST_F(PostProcTest, TheWaveCombineDrawsTheGridAndTheOthersTheQuad) {
    PostProcCreate(ALL_SURFACES);
    DdiRecorderStartDump();
    PostProcWave wave = {{1, 1, 1, 1}, 0.5f, 1, {1, 1, 1, 0}, 0.1f, 0.2f, {0.3f, 0.4f}};
    // The third argument is the destination; 0 is the back buffer.
    ASSERT_TRUE(PostProcCombineAddMod2Wave(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_QUARTER_A, 0, wave));
    ExpectRect(Constant(POST_ROLE_WAVE), {0.1f, 0.2f, 0.3f, 0.4f});
    const i32 grid = DrawnGeoset(Lines());
    ASSERT_TRUE(PostProcCombineAddMod2(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_RT_QUARTER_A, 0, {1, 1, 1, 1}));
    const i32 quad = DrawnGeoset(Lines());
    PostProcEnd();
    EXPECT_TRUE(s_errors.empty());

    u32 count = 0, vertices = 0;
    const u16* indices = nullptr;
    // Two triangles, 0 1 2 and 2 1 3, share the edge between vertices 1 and 2, so four corners are
    // enough for the quad.
    DdiGeosetGetIndices(quad, &count, &indices, &vertices);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(std::vector<u16>(indices, indices + 6), (std::vector<u16>{0, 1, 2, 2, 1, 3}));
    DdiGeosetGetIndices(grid, &count, &indices, &vertices);
    // 40 x 40 vertices enclose 39 x 39 cells of two triangles each: 39 * 39 * 6 = 9126 indices.
    // The last cell's six start at 9126 - 6 = 9120, and its corners are 1558, its right neighbour
    // 1559, and the same two one row of 40 further on, 1598 and 1599.
    ASSERT_EQ(count, 9126u);
    EXPECT_EQ(vertices, 1600u);
    // The last cell: first vertex 38 * 40 + 38.
    EXPECT_EQ(std::vector<u16>(indices + 9120, indices + 9126), (std::vector<u16>{1558, 1559, 1598, 1598, 1559, 1599}));
}

// Every pass with the built-in images: each material loads with the textures its pass
// gives, so no pass logs an error.
TEST_F(PostProcTest, EveryPassLoadsItsBuiltInMaterial) {
    // Null selects the built-in images in place of the fixture's. It comes before PostProcCreate
    // and before any pass, so no material has been made from the small images yet.
    IPostProcSetImages(nullptr);
    PostProcCreate(ALL_SURFACES);
    HGrTexture ramp = Keep(GrBuildColorTextureNoFlags(0xFF808080));
    const u32 A = POST_SURFACE_RT_SCREEN_A, B = POST_SURFACE_RT_SCREEN_B, Q = POST_SURFACE_RT_QUARTER_A;
    const u32 D = POST_SURFACE_DEPTH_TEXTURE;
    const Coord4f c = {0.5f, 0.5f, 0.5f, 0.5f};
    const Matrix4x4f identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const PostProcWave wave = {c, 0.5f, 1, c, 0.1f, 0.2f, {0, 0}};
    const u32 made = IPostProcMaterialsMade();
    // The initialisers run from top to bottom and none stops the rest, so a failing pass is
    // reported by its index and the later ones are still tried.
    const bool drawn[] = {
        PostProcAdd(A, B, c),
        PostProcAddSmooth(A, B, c),
        PostProcMod(A, B, 1),
        PostProcMod2x(A, B, 1),
        PostProcBlendScaled(A, B, 0.5f, 1),
        PostProcBlurHorizontal(Q, B, 1, 0),
        PostProcBlurVertical(Q, B, 1, 0),
        PostProcBlurRadial(Q, B, 1, 0),
        PostProcBlurSwirl(Q, B, 1, 0),
        PostProcCombineAddMod2(A, Q, B, c),
        PostProcCombineAddMod2Alt(A, Q, B, c),
        PostProcCombineAddMod2Saturation(A, Q, B, c, 1),
        PostProcCombineAddMod2Tint(A, Q, B, c, 1, 1, c),
        PostProcCombineAddMod2Wave(A, Q, B, wave),
        PostProcCombineHdr(A, Q, B, c, c),
        PostProcContrast(A, B, 1),
        PostProcInvert(A, B, 1),
        PostProcCopy(A, B, false),
        PostProcCopy(A, B, true),
        PostProcDebug(A, B, {0, 0, 1, 1}),
        PostProcDepthOfField(A, Q, D, B, {0, 1, 1, 2}),
        PostProcDepthTint(A, D, B, ramp, 1),
        PostProcDepthUnproject(D, B, identity, 1),
        PostProcDownSample(A, Q, c),
        PostProcDownSampleHdr(A, Q, c),
        PostProcDownSampleIntensity(A, Q, c),
        PostProcPosterize(A, B, 4),
        PostProcApplyFunction(A, B, ramp, 1),
        PostProcVsmProject(D, POST_SURFACE_SHADOW_MAP_0, B),
    };
    for (size_t i = 0; i < std::size(drawn); ++i)
        EXPECT_TRUE(drawn[i]) << i;
    // Each 16-bit character is cut down to 8 bits, which keeps plain ASCII text readable in the
    // report.
    for (const std::u16string& line : s_errors)
        ADD_FAILURE() << std::string(line.begin(), line.end());
    // One material for each of the 29 calls above: no call finds one left by an earlier call that
    // it could use again, not even the second copy, which differs only in its filtering.
    EXPECT_EQ(IPostProcMaterialsMade(), made + 29);
    PostProcEnd();
}

// The back buffer and the multisampled render buffer are no textures: the device copies
// them, only at their own size and unfiltered. Any other surface is copied by a pass, which
// may scale and filter.
TEST_F(PostProcTest, CopiesFromTheBackAndRenderBuffersUseTheDeviceAndOthersDraw) {
    // At half scale the render buffer exists and is 640 x 360 like the screen surface, which the
    // device copy needs.
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    PostProcCreate(ALL_SURFACES);
    ASSERT_TRUE(PostProcBegin());
    DdiRecorderStartDump();
    ASSERT_TRUE(PostProcCopy(POST_SURFACE_RENDER_BUFFER, POST_SURFACE_RT_SCREEN_A, false));
    std::string dump = Lines();
    EXPECT_EQ(LinesOf(dump, "COPY_TEXTURE"),
              std::vector<std::string>{"COPY_TEXTURE source=" + Id(PostProcGetSurface(POST_SURFACE_RENDER_BUFFER)) +
                                       " dest=" + Id(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A))});
    EXPECT_TRUE(LinesOf(dump, "DRAW_BATCH").empty());
    // The source is 640 x 360 and the target 1280 x 720, so this copy has to scale, which takes a
    // draw.
    ASSERT_TRUE(PostProcCopy(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, true));
    dump = Lines();
    EXPECT_EQ(LinesOf(dump, "DRAW_BATCH").size(), 1u);
    EXPECT_TRUE(LinesOf(dump, "COPY_TEXTURE").empty());

    ASSERT_TRUE(PostProcSetRenderScale(1, 0));
    // Back at the screen's size, Begin drops the render buffer and enlarges the screen surface to
    // 1280 x 720, so the back buffer can now be copied into it.
    ASSERT_TRUE(PostProcBegin());
    // Throws away what Begin recorded, so that the next dump holds the copy alone.
    Lines();
    ASSERT_TRUE(PostProcCopy(POST_SURFACE_BACK_BUFFER, POST_SURFACE_RT_SCREEN_A, false));
    dump = Lines();
    EXPECT_EQ(LinesOf(dump, "COPY_TEXTURE"),
              std::vector<std::string>{"COPY_TEXTURE source=-1 dest=" +
                                       Id(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A))});
    EXPECT_TRUE(LinesOf(dump, "DRAW_BATCH").empty());

    // At the screen's size there is no render buffer: what was rendered into it is in the
    // back buffer, and a copy from it copies the back buffer.
    ASSERT_EQ(PostProcGetSurface(POST_SURFACE_RENDER_BUFFER), nullptr);
    ASSERT_TRUE(PostProcCopy(POST_SURFACE_RENDER_BUFFER, POST_SURFACE_RT_SCREEN_A, false));
    EXPECT_EQ(LinesOf(Lines(), "COPY_TEXTURE"),
              std::vector<std::string>{"COPY_TEXTURE source=-1 dest=" +
                                       Id(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A))});
    // Made without the render buffer's option at another size, the back buffer holds the
    // render, and its size is the screen's: the device cannot copy it into a smaller surface.
    PostProcDestroy();
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    // The PostProcDestroy above is needed for this: options add up, so the render buffer's bit
    // from the first create would otherwise still count.
    PostProcCreate(ALL_SURFACES & ~(1u << POST_SURFACE_RENDER_BUFFER));
    ASSERT_TRUE(PostProcBegin());
    Lines();
    EXPECT_FALSE(PostProcCopy(POST_SURFACE_RENDER_BUFFER, POST_SURFACE_RT_SCREEN_A, false));
    // A failed condition is logged as its own source text after the function's name, so rewording
    // the condition in PostProcCopy changes this line too.
    EXPECT_TRUE(ErrorSaid(u"PostProcCopy: s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)"));
    EXPECT_TRUE(LinesOf(Lines(), "COPY_TEXTURE").empty());
}

// Each bad input: one Error line, nothing sent and nothing changed.
TEST_F(PostProcTest, BadInputIsRefusedWithOneErrorAndNoDraw) {
    // Half scale makes the render buffer exist and differ in size from the back buffer, which the
    // copy cases rely on. The reflections surface is left out to serve as the absent source.
    ASSERT_TRUE(PostProcSetRenderScale(0.5f, 0));
    PostProcCreate(ALL_SURFACES & ~(1u << POST_SURFACE_RT_REFLECTIONS));
    HGrTexture ramp = Keep(GrBuildColorTextureNoFlags(0xFFFFFFFF));
    const u32 A = POST_SURFACE_RT_SCREEN_A, B = POST_SURFACE_RT_SCREEN_B;
    // Four bytes that do not form a material image, for the custom pass.
    const std::vector<u8> broken = {1, 2, 3, 4};
    // Every call has to return false. A null line means that the wording is not checked, only that
    // exactly one error was logged. Two of the size texts, worked out: 0.0001 * 1280 = 0.128 is
    // floored to 0, and 1e6 * 1280 gives 1280000000.
    struct Case {
        const char* what;
        std::function<bool()> call;
        const char16_t* line;
    } cases[] = {
        {"id 13", [&] { return PostProcAdd(13, B, {}); }, u"PostProcAdd: 13 is not a surface id (0 to 12)"},
        {"dst 13", [&] { return PostProcMod(A, 13, 1); }, u"PostProcMod: 13 is not a surface id (0 to 12)"},
        {"target 13", [&] { return PostProcSetRenderTarget(13, true); },
         u"PostProcSetRenderTarget: 13 is not a surface id (0 to 12)"},
        {"clear 99", [&] { return PostProcClear(99, 3, 0); }, u"PostProcClear: 99 is not a surface id (0 to 12)"},
        {"absent source", [&] { return PostProcAdd(POST_SURFACE_RT_REFLECTIONS, B, {}); },
         u"PostProcAdd: source surface 6 does not exist (not made by create's options)"},
        {"back buffer blurred", [&] { return PostProcBlurVertical(0, B, 1, 0); },
         u"PostProcBlurVertical: source surface 0 does not exist (not made by create's options)"},
        {"contrast", [&] { return PostProcContrast(0, B, 1); },
         u"PostProcContrast: source != POST_SURFACE_BACK_BUFFER"},
        {"invert", [&] { return PostProcInvert(0, B, 1); }, u"PostProcInvert: source != POST_SURFACE_BACK_BUFFER"},
        {"depth tint", [&] { return PostProcDepthTint(0, 1, B, ramp, 1); },
         u"PostProcDepthTint: source != POST_SURFACE_BACK_BUFFER"},
        {"apply function", [&] { return PostProcApplyFunction(0, B, ramp, 1); },
         u"PostProcApplyFunction: source != POST_SURFACE_BACK_BUFFER"},
        {"null ramp", [&] { return PostProcDepthTint(A, 1, B, nullptr, 1); }, u"PostProcDepthTint: ramp"},
        {"null function", [&] { return PostProcApplyFunction(A, B, nullptr, 1); },
         u"PostProcApplyFunction: function"},
        {"filtered back-buffer copy", [&] { return PostProcCopy(0, 9, true); }, u"PostProcCopy: !bilerp"},
        {"back-buffer copy of another size", [&] { return PostProcCopy(0, 9, false); },
         u"PostProcCopy: s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)"},
        {"filtered render-buffer copy", [&] { return PostProcCopy(3, 9, true); }, u"PostProcCopy: !bilerp"},
        {"render-buffer copy of another size", [&] { return PostProcCopy(3, 0, false); },
         u"PostProcCopy: s_renderTargets.GetDims(source) == s_renderTargets.GetDims(dest)"},
        {"render buffer read by a pass", [&] { return PostProcAdd(3, B, {}); },
         u"PostProcAdd: source != POST_SURFACE_RENDER_BUFFER (the multisampled render buffer is read by copy only)"},
        {"scale 0", [&] { return PostProcSetRenderScale(0, 0); },
         u"PostProcSetRenderScale: the scale is not a number above 0"},
        {"scale nan", [&] { return PostProcSetRenderScale(NAN, 0); },
         u"PostProcSetRenderScale: the scale is not a number above 0"},
        {"scale inf", [&] { return PostProcSetRenderScale(INFINITY, 0); },
         u"PostProcSetRenderScale: the scale is not a number above 0"},
        {"aspect -1", [&] { return PostProcSetRenderScale(1, -1); },
         u"PostProcSetRenderScale: the aspect is not a number of 0 or above"},
        // The screen is 1280 x 720: the refusal names the size the scale would make.
        {"render size 0", [&] { return PostProcSetRenderScale(0.0001f, 0); },
         u"PostProcSetRenderScale: the render size would be 0 x 0 pixels, not 1 to 16384 a side"},
        {"render size 0 by aspect", [&] { return PostProcSetRenderScale(1, 1e-6f); },
         u"PostProcSetRenderScale: the render size would be 0 x 720 pixels, not 1 to 16384 a side"},
        {"render size too large", [&] { return PostProcSetRenderScale(1e6f, 0); },
         u"PostProcSetRenderScale: the render size would be 1280000000 x 720000000 pixels, not 1 to 16384 a side"},
        {"blur spread nan", [&] { return PostProcBlurRadial(A, B, NAN, 0); },
         u"PostProcBlurRadial: the spread is not a finite number"},
        {"blur gain inf", [&] { return PostProcBlurSwirl(A, B, 1, -INFINITY); },
         u"PostProcBlurSwirl: the gain is not a finite number"},
        {"shadow 0", [&] { return PostProcSetShadowDims(0); },
         u"PostProcSetShadowDims: the size is not 1 to 8192"},
        {"shadow 8193", [&] { return PostProcSetShadowDims(8193); },
         u"PostProcSetShadowDims: the size is not 1 to 8192"},
        {"custom image", [&] { return PostProcCustom(A, B, u32(broken.size()), broken.data()); }, nullptr},
        {"no dims for 13", [&] { return PostProcGetSurfaceDims(13).x != 0; },
         u"PostProcGetSurfaceDims: 13 is not a surface id (0 to 12)"},
    };
    ASSERT_TRUE(PostProcBegin());
    // Leaves a surface bound throughout the cases, so a call that changed the target before
    // refusing would show up in the dump. The Begin after the loop needs it bound as well.
    ASSERT_TRUE(PostProcSetRenderTarget(B, false));
    for (const Case& c : cases) {
        // Errors and recorded lines are emptied before each case, so the counts below belong to
        // that case alone.
        s_errors.clear();
        Lines();
        const u32 made = IPostProcMaterialsMade();
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(s_errors.size(), 1u) << c.what;
        if (c.line) {
            EXPECT_TRUE(ErrorSaid(c.line)) << c.what;
        }
        // An empty dump means that the refusal came before anything reached the device: no bind,
        // no constant and no draw.
        EXPECT_EQ(Lines(), "") << c.what;
        EXPECT_EQ(IPostProcMaterialsMade(), made) << c.what;
    }
    s_errors.clear();
    // Begin is refused while B is still bound from before the loop, which also shows that no case
    // has changed the target.
    EXPECT_FALSE(PostProcBegin());
    EXPECT_TRUE(ErrorSaid(u"PostProcBegin: a surface is still the render target (end binds the back buffer)"));
    float aspect = -1;
    // The refused scales and shadow sizes have left the earlier settings alone: 0.5 from the start
    // of the test and the default 1024.
    EXPECT_EQ(PostProcGetRenderScale(&aspect), 0.5f);
    EXPECT_EQ(Dims(POST_SURFACE_SHADOW_MAP_0).x, 1024u);
    // Binds the back buffer again, so that the test does not end with B as the render target.
    PostProcEnd();
}

}  // namespace
}  // namespace grtest
