#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrShadow.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/tests/GrSceneFixture.h"
#include "Services/Math/Matrix.h"

namespace grtest {
namespace {

// Row vector p (w = 1) times m.
Coord4f Transform(const Coord3f& p, const Matrix4x4f& m) {
    Coord4f out;
    float* o = &out.x;
    for (int c = 0; c < 4; ++c)
        o[c] = p.x * m[c] + p.y * m[4 + c] + p.z * m[8 + c] + m[12 + c];
    return out;
}

bool IsIdentity(const Matrix4x4f& m) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f))
            return false;
    return true;
}

// The render-target lines and effects of a dump, in order: "target=<id>" or
// "effect=<n>" (one per draw item).
std::vector<std::string> Steps(const std::string& dump) {
    std::vector<std::string> steps;
    static const std::regex line(" (SET_RENDER_TARGET render=(-?\\d+)|CLEAR flags=(\\d+) color=(\\S+)|BATCH_DRAW_\\w+ .* effect=(\\d+))");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[2].matched)
            steps.push_back("target=" + m[2].str());
        else if (m[3].matched)
            steps.push_back("clear=" + m[3].str() + "," + m[4].str());
        else
            steps.push_back("effect=" + m[5].str());
    }
    return steps;
}

// The device with the camera at the origin looking down +z (a right angle across, depth
// 100), a scene with a camera and a shadow camera on it, and a triangle geoset for models.
class GrShadowTest : public GrSceneTest {
protected:
    void SetUp() override {
        GrSceneTest::SetUp();
        ASSERT_TRUE(GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-100, -100, 100, 100}, 100.0f));
        m_scene = static_cast<HGrScene>(Keep(GrSceneCreate()));
        m_camera = static_cast<HGrCamera>(Keep(GrCameraCreate()));
        m_shadowCamera = static_cast<HGrCamera>(Keep(GrCameraCreate()));
        ASSERT_TRUE(GrCameraSetArea(m_camera, m_scene));
        ASSERT_TRUE(GrCameraSetArea(m_shadowCamera, m_scene));
        ASSERT_TRUE(GrCameraSetFrustum(m_camera));
        m_shadowMap = static_cast<HGrTexture>(Keep(GrTextureCreateDepth({64, 64})));
        const float v[3][3] = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
        const u16 indices[3] = {0, 1, 2};
        m_triangle = Keep(GrGeosetCreate(3, GR_FVF_POSITION, v, 3, indices, 0));
        m_material = static_cast<HGrMaterial>(Keep(GrBuildColorMaterial(0xFFFFFFFF)));
        Lines();
    }
    void TearDown() override {
        IGrRenderQueue().Clear();
        for (auto it = m_handles.rbegin(); it != m_handles.rend(); ++it)
            HandleClose(*it);
        GrSceneTest::TearDown();
    }
    Handle Keep(Handle h) {
        EXPECT_TRUE(h);
        m_handles.push_back(h);
        return h;
    }
    // A triangle model in the scene at position.
    HGrModel Caster(const Coord3f& position) {
        Handle geometries[] = {m_triangle};
        auto model = static_cast<HGrModel>(Keep(GrModelCreate(1, geometries, &m_material, nullptr, nullptr)));
        Matrix4x4f m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1}};
        EXPECT_TRUE(GrModelSetTransforms(model, 1, &m));
        EXPECT_TRUE(GrModelSetScene(model, m_scene));
        m_casters.push_back(model);
        return model;
    }
    GrShadowMapDesc Desc(const Coord3f& light = {0, -1, 0}) const {
        return {m_camera, light, nullptr, 1.0f, 8.0f, m_shadowCamera, m_shadowMap};
    }
    static GrShadowMapResult Garbage() {
        GrShadowMapResult r;
        memset(&r, 0x7F, sizeof(r));
        return r;
    }
    static bool IsIdentity(const GrShadowMapResult& r) {
        return grtest::IsIdentity(r.m1) && grtest::IsIdentity(r.m2) && grtest::IsIdentity(r.m3) && r.scale == 1.0f;
    }
    CIGrFrustum* CameraFrustum() const { return IGrCameraGet(m_camera)->m_frustum; }
    static std::string Id(HGrTexture texture) {
        return std::to_string(IGrTextureGetId(IGrTextureFromHandle(texture, "test")));
    }

    std::vector<Handle> m_handles;
    std::vector<HGrModel> m_casters;
    HGrScene m_scene;
    HGrCamera m_camera;
    HGrCamera m_shadowCamera;
    HGrTexture m_shadowMap;
    Handle m_triangle;
    HGrMaterial m_material;
};

TEST_F(GrShadowTest, LightBasisStartsFromXForSteepLights) {
    const struct {
        Coord3f light, a, b;
    } cases[] = {
        // v = (1, 0, 0): B = L x v, A = B x L, worked out by hand.
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        // v = (0, -1, 0).
        {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
        {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        Coord3f a, b;
        IGrShadowLightBasis(c.light, &a, &b);
        for (auto [got, want] : {std::pair{a, c.a}, std::pair{b, c.b}}) {
            EXPECT_NEAR(got.x, want.x, 1e-6f);
            EXPECT_NEAR(got.y, want.y, 1e-6f);
            EXPECT_NEAR(got.z, want.z, 1e-6f);
        }
    }
    // Just below the steep limit the basis still starts from -y: B has no y part.
    Coord3f light = {std::sqrt(1.0f - 0.89f * 0.89f), -0.89f, 0.0f};
    Coord3f a, b;
    IGrShadowLightBasis(light, &a, &b);
    EXPECT_NEAR(b.x, 0.0f, 1e-6f);
    EXPECT_NEAR(b.y, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(b.z), 1.0f, 1e-6f);
}

TEST_F(GrShadowTest, LightDirectionSquaredLengthMustBeWithinAHundredthOfOne) {
    const struct {
        float squaredLength;
        bool passes;
    } cases[] = {
        {1.005f, true},
        {0.995f, true},
        {1.02f, false},
        {0.98f, false},
        {1.005f * 1.005f, false},  // a length of 1.005 is a squared length of 1.010025
        {NAN, false},
    };
    for (const auto& c : cases) {
        GrShadowMapResult result = Garbage();
        s_errors.clear();
        EXPECT_EQ(GrDeviceRenderShadowMap(nullptr, Desc({0, -std::sqrt(c.squaredLength), 0}), &result), c.passes)
            << c.squaredLength;
        EXPECT_TRUE(IsIdentity(result));
        EXPECT_EQ(s_errors.empty(), c.passes) << c.squaredLength;
        if (!c.passes) {
            EXPECT_TRUE(ErrorSaid(u"GrDeviceRenderShadowMap: fabsf(MathMagnitudeSq(lightDir) - 1.0f) < .01f"));
        }
    }
}

TEST_F(GrShadowTest, MissingObjectsAreRefusedBeforeAnythingIsQueued) {
    Caster({0, 0, 20});
    HGrCamera noFrustum = static_cast<HGrCamera>(Keep(GrCameraCreate()));
    HGrTexture notATexture = reinterpret_cast<HGrTexture>(m_camera);
    const struct {
        GrShadowMapDesc desc;
        const char16_t* error;
    } cases[] = {
        {{nullptr, {0, -1, 0}, nullptr, 1, 8, m_shadowCamera, m_shadowMap}, u"GrDeviceRenderShadowMap: cameraPtr"},
        {{noFrustum, {0, -1, 0}, nullptr, 1, 8, m_shadowCamera, m_shadowMap}, u"GrDeviceRenderShadowMap: camera frustum"},
        {{m_camera, {0, -1, 0}, nullptr, 1, 8, nullptr, m_shadowMap}, u"GrDeviceRenderShadowMap: shadowCameraPtr"},
        {{m_camera, {0, -1, 0}, nullptr, 1, 8, m_shadowCamera, nullptr}, u"GrDeviceRenderShadowMap: shadowMapPtr"},
        {{m_camera, {0, -1, 0}, notATexture, 1, 8, m_shadowCamera, m_shadowMap},
         u"GrDeviceRenderShadowMap: Handle is not a texture"},
        {{m_camera, {0, -1, 0}, nullptr, NAN, 8, m_shadowCamera, m_shadowMap},
         u"GrDeviceRenderShadowMap: distanceFactor and lightOffset are finite"},
    };
    for (const auto& c : cases) {
        GrShadowMapResult result = Garbage();
        EXPECT_FALSE(GrDeviceRenderShadowMap(nullptr, c.desc, &result));
        EXPECT_TRUE(ErrorSaid(c.error)) << std::string(c.error, c.error + std::char_traits<char16_t>::length(c.error));
        EXPECT_TRUE(IsIdentity(result));
    }
    EXPECT_FALSE(GrDeviceRenderShadowMap(nullptr, Desc(), nullptr));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceRenderShadowMap: result"));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_TRUE(Steps(Lines()).empty());
}

TEST_F(GrShadowTest, NothingToFitGivesIdentityAndTheBackBuffer) {
    // An empty scene, and a caster wholly behind the camera (its box and the frustum's
    // range along B = z do not meet).
    for (bool behind : {false, true}) {
        if (behind)
            Caster({0, 0, -50});
        GrShadowMapResult result = Garbage();
        ASSERT_TRUE(GrDeviceRenderShadowMap(nullptr, Desc(), &result));
        EXPECT_TRUE(IsIdentity(result));
        EXPECT_TRUE(s_errors.empty());
        ASSERT_TRUE(GrDeviceFlush(nullptr));
        EXPECT_EQ(Steps(Lines()), std::vector<std::string>{"target=-1"});
        EXPECT_EQ(Ptr(m_devices.back())->m_renderTexture, nullptr);
    }
}

TEST_F(GrShadowTest, DistanceFactorPullsFarCornersIn) {
    // Light straight down: A = x, B = z, C = -y. The eye is at the origin and the view
    // runs along +z, so a corner's distance along the view is its z.
    const CIGrFrustum& frustum = *CameraFrustum();
    float length = frustum.GetLength();
    const Coord3f& corner = frustum.m_corners[GR_FRUSTUM_CORNER_FAR_TOP_RIGHT];
    ASSERT_NEAR(corner.z, length, length * 1e-3f);
    for (float factor : {0.5f, 0.25f, 2.0f}) {
        GrShadowFit fit;
        IGrShadowFitInit(&fit, {0, -1, 0}, frustum, factor);
        float reach = factor < 1.0f ? length * factor : corner.z;
        float scale = reach / corner.z;
        EXPECT_NEAR(fit.frustum[GR_SHADOW_AXIS_B].max, reach, reach * 1e-5f) << factor;
        EXPECT_NEAR(fit.frustum[GR_SHADOW_AXIS_B].min, 0.0f, 1e-3f) << factor;
        EXPECT_NEAR(fit.frustum[GR_SHADOW_AXIS_A].max, corner.x * scale, std::fabs(corner.x) * 1e-5f) << factor;
        EXPECT_NEAR(fit.frustum[GR_SHADOW_AXIS_C].min, -corner.y * scale, std::fabs(corner.y) * 1e-5f) << factor;
        EXPECT_FLOAT_EQ(fit.inverseLength, 1.0f / length);
        EXPECT_EQ(fit.boundCount, 0u);
    }
}

TEST_F(GrShadowTest, CasterRangesCountOnlyFiniteBounds) {
    GrShadowFit fit;
    IGrShadowFitInit(&fit, {0, -1, 0}, *CameraFrustum(), 1.0f);
    const Coord4f spheres[] = {{1, 2, 3, 1}, {-1, 0, 5, 2}};
    IGrShadowFitAddBounds(&fit, 0, spheres);
    EXPECT_EQ(fit.boundCount, 0u);
    IGrShadowFitAddBounds(&fit, 2, spheres);
    EXPECT_EQ(fit.boundCount, 1u);
    // A = x, B = z, C = -y over the box x -3 .. 2, y -2 .. 3, z 2 .. 7.
    const GrShadowRange expected[] = {{-3, 2}, {2, 7}, {-3, 2}};
    for (u32 i = 0; i < GR_SHADOW_AXES; ++i) {
        EXPECT_FLOAT_EQ(fit.bound[i].min, expected[i].min) << i;
        EXPECT_FLOAT_EQ(fit.bound[i].max, expected[i].max) << i;
    }
    const Coord4f broken[] = {{NAN, 0, 0, 1}};
    IGrShadowFitAddBounds(&fit, 1, broken);
    EXPECT_TRUE(ErrorSaid(u"IGrShadowFitAddBounds: bounds are finite"));
    EXPECT_EQ(fit.boundCount, 1u);
}

TEST_F(GrShadowTest, ShadowViewCoversTheCastersInsideTheFrustum) {
    // Two casters well inside the view: the fit is their box, since the frustum's ranges
    // hold it. The triangle spans x +-1, y 0, z +-1 around its position.
    Caster({-3, 2, 20});
    Caster({4, -1, 30});
    GrShadowMapResult result;
    ASSERT_TRUE(GrDeviceRenderShadowMap(nullptr, Desc(), &result));
    EXPECT_TRUE(s_errors.empty());
    // Bounds round the triangles up to spheres: read the fitted box back from the
    // models, independently of the fit.
    Coord3f low = {INFINITY, INFINITY, INFINITY}, high = {-INFINITY, -INFINITY, -INFINITY};
    for (HGrModel h : m_casters) {
        CIGrModel* model = IGrModelFromHandle(h);
        u32 count;
        const Coord4f* spheres;
        IGrModelGetBounds(model, &count, &spheres);
        for (u32 i = 0; i < count; ++i) {
            low = {std::fmin(low.x, spheres[i].x - spheres[i].w), std::fmin(low.y, spheres[i].y - spheres[i].w),
                   std::fmin(low.z, spheres[i].z - spheres[i].w)};
            high = {std::fmax(high.x, spheres[i].x + spheres[i].w), std::fmax(high.y, spheres[i].y + spheres[i].w),
                    std::fmax(high.z, spheres[i].z + spheres[i].w)};
        }
    }
    s_errors.clear();
    // Light down: light x = A = world x, light y = B = world z, depth along -y from the
    // highest point less the offset of 8.
    const float depth = (high.y - low.y) + 8.0f;
    const struct {
        Coord3f world;
        Coord3f clip;
    } points[] = {
        {{low.x, high.y, low.z}, {-1, -1, 8.0f / depth}},
        {{high.x, low.y, high.z}, {1, 1, 1}},
        {{(low.x + high.x) / 2, high.y - 1.0f, (low.z + high.z) / 2}, {0, 0, 9.0f / depth}},
    };
    for (const auto& p : points) {
        Coord4f clip = Transform(p.world, result.m3);
        EXPECT_NEAR(clip.x / clip.w, p.clip.x, 1e-4f);
        EXPECT_NEAR(clip.y / clip.w, p.clip.y, 1e-4f);
        EXPECT_NEAR(clip.z / clip.w, p.clip.z, 1e-4f);
        // M2 takes the camera's clip space to the light's.
        Matrix4x4f viewProjection;
        ASSERT_TRUE(GrCameraGetViewProjection(m_camera, &viewProjection));
        Coord4f cameraClip = Transform(p.world, viewProjection);
        Coord3f projected = {cameraClip.x / cameraClip.w, cameraClip.y / cameraClip.w, cameraClip.z / cameraClip.w};
        Coord4f viaM2 = Transform(projected, result.m2);
        EXPECT_NEAR(viaM2.x / viaM2.w, p.clip.x, 1e-3f);
        EXPECT_NEAR(viaM2.y / viaM2.w, p.clip.y, 1e-3f);
    }
    // M1 undoes the camera's projection; the scale is 1 / its length.
    Matrix4x4f projection, product;
    float length;
    CameraFrustum()->GetProjection4x4(&projection, &length);
    MathMultiply4x4(&product, projection, result.m1);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-4f) << i;
    EXPECT_FLOAT_EQ(result.scale, 1.0f / length);

    // The shadow camera holds the light's frustum.
    Matrix4x4f lightViewProjection;
    ASSERT_TRUE(GrCameraGetViewProjection(m_shadowCamera, &lightViewProjection));
    EXPECT_EQ(memcmp(&lightViewProjection, &result.m3, sizeof(Matrix4x4f)), 0);
}

TEST_F(GrShadowTest, RendersTheDepthFromTheLightAndRestoresTheBackBuffer) {
    Caster({0, 0, 20});
    GrShadowMapResult result;
    ASSERT_TRUE(GrDeviceRenderShadowMap(nullptr, Desc(), &result));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    std::string shadow = Id(m_shadowMap);
    EXPECT_EQ(Steps(Lines()), (std::vector<std::string>{"target=" + shadow, "clear=3,0xFFFFFFFF", "effect=7",
                                                        "target=-1"}));

    // With a depth texture, the camera's view is rendered into it first.
    HGrTexture depth = static_cast<HGrTexture>(Keep(GrTextureCreateDepth({64, 64})));
    GrShadowMapDesc desc = Desc();
    desc.depthTexture = depth;
    ASSERT_TRUE(GrDeviceRenderShadowMap(nullptr, desc, &result));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_EQ(Steps(Lines()),
              (std::vector<std::string>{"target=" + Id(depth), "clear=3,0xFFFFFFFF", "effect=5", "target=" + shadow,
                                        "clear=3,0xFFFFFFFF", "effect=7", "target=-1"}));
    EXPECT_TRUE(s_errors.empty());
    EXPECT_EQ(Ptr(m_devices.back())->m_renderTexture, nullptr);
}

}  // namespace
}  // namespace grtest
