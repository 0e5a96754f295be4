// The default chain: frame start, the passes, the smoothed parameters and shadow maps.
#include "Engine/PostProc/PostProcManager.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrShadow.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcRoles.h"
#include "Services/Math/Smooth.h"
#include "Services/Token/Token.h"

namespace {

constexpr u32 CAPS_NEEDED_A = 0x100000;  // of GR_METRIC_ADAPTER_CAPS
constexpr u32 CAPS_NEEDED_B = 0x2000;
constexpr i32 VIDEO_MEMORY_NEEDED = 33554432;
// Amounts at or below this count as off, so an effect fading towards zero stops costing passes. It
// is just under half a step of an 8-bit colour channel (0.5 / 255 is about 0.00196).
constexpr float SMALL = 1.0f / 512;  // 0.001953125
// A saturation below this turns the tint feature on: 0.97 does, 0.99 and the default 1 do not.
constexpr float SATURATION_FULL = 0.98f;
constexpr float SHADOW_NEAR_GAP = 0.01f;
constexpr Coord4f SHADOW_INSPECTOR_RECT = {0, 0.25f, 0.25f, 0.5f};

// Which animated values have been given a target.
enum : u32 {
    ANIMATED_BLOOM = 0x1,
    ANIMATED_WAVE = 0x2,
    ANIMATED_TRAIL = 0x4,
    ANIMATED_TINT = 0x8,
};

// The defaults switch every effect in here off: no bloom, no trail, no tint, full saturation, and
// a zero second depth-of-field value, which FrameFeatures tests.
struct SPostBase {
    Coord4f bloomColour = {0, 0, 0, 0};
    Coord4f threshold = {0, 0, 0, 0};
    Coord4f depthOfField = {0, 0, 0, 0};  // a, b, c, d
    Coord2f trail = {0, 1};               // amount, zoom
    float tintAmount = 0;
    float saturation = 1;
    Coord3f tintColour = {1, 1, 1};
    int bloomAddSmooth = 1;
    int intensity = 1;
};

// Targets only show through blend: at 0 the frame uses the base values, at 1 the smoothed ones. A
// smoothed value means something only while its bit in set is on.
struct SPostAnimated {
    SmoothFloat blend;
    SmoothCoord4f bloom;
    SmoothFloat wave;
    SmoothCoord2f trail;
    SmoothCoord2f tint;  // amount, saturation
    SmoothCoord3f tintColour;
    u32 set = 0;  // ANIMATED_*
};

// The manager's whole state.
struct SPostManager {
    u32 allowed = 0;
    // Holds no bit outside allowed: PostProcManagerEnable masks with it, and PostProcManagerInit
    // and PostProcManagerReset write both together.
    u32 enabled = 0;
    int initialised = 0;
    int hdr = 0;
    u32 sceneTarget = POST_SURFACES;  // none before the first frame
    u32 sceneActive = 0;              // the features the frame was begun with
    float shadowRange = 0.15f;
    int showShadowMap = 0;
    // Reaches the blur passes as their gain, not their tap spread; RunEffects derives the spread
    // from the render scale.
    float blurSpread = 0;
    float waveAmount = 0;
    float wavePhase = 0;
    Coord2f waveOffset = {0, 0};
    SPostBase base;
    SPostAnimated animated;
    // The values the passes draw with, rewritten by PostProcManagerUpdate. The tint colour also
    // carries over as the start of the next animated step.
    PostProcFrameValues frame = {{0, 0, 0, 0}, 0, {0, 1}, 0, 1, {1, 1, 1}};
    // What the frame's values call for. The bloom, trail, tint and wave bits are not masked by
    // enabled here, so the users combine the two.
    u32 frameFeatures = 0;
};

SPostManager s_post;

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool CheckFinite(const char* function, std::initializer_list<float> values) {
    return GrCheck(Finite(values), function, "the values are finite");
}

// The alpha byte is dropped: 0xFFFF8000 gives {1, 0.502, 0}.
Coord3f ColourOf(u32 argb) {
    return {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f};
}

// Debug render modes 0 and 1 show the effects; the others render straight to the screen.
bool DebugRendering() { return GrDeviceGetDebugMode(nullptr) > 1; }

// The shadow constants go under the names the generated shadow-map texture coordinates
// read: three rows of the projection into the map and the pair of the depth fade.
void SetShadowRow(u32 row, const Coord4f& value) {
    GrDeviceSetMaterialConstant(nullptr, TokenFromString(DX_CONST_PROJECTION_ROWS[row]), value);
}

void SetShadowFade(const Coord4f& value) {
    GrDeviceSetMaterialConstant(nullptr, TokenFromString(DX_CONST_PROJECTION_FADE), value);
}

template <typename T>
T Mix(const T& base, const T& animated, float blend) {
    return base + (animated - base) * blend;
}

// As an exact non-template match this is chosen over the template for Coord4f, while the calls on
// single components inside it go to the template with T as float.
Coord4f Mix(const Coord4f& base, const Coord4f& animated, float blend) {
    return {Mix(base.x, animated.x, blend), Mix(base.y, animated.y, blend), Mix(base.z, animated.z, blend),
            Mix(base.w, animated.w, blend)};
}

Coord3f Mix(const Coord3f& base, const Coord3f& animated, float blend) {
    return {Mix(base.x, animated.x, blend), Mix(base.y, animated.y, blend), Mix(base.z, animated.z, blend)};
}

void BaseFrameValues() {
    s_post.frame.bloomColour = s_post.base.bloomColour;
    s_post.frame.waveAmount = s_post.waveAmount;
    s_post.frame.trail = s_post.base.trail;
    s_post.frame.tintAmount = s_post.base.tintAmount;
    s_post.frame.saturation = s_post.base.saturation;
    s_post.frame.tintColour = s_post.base.tintColour;
}

// The animated values mixed into the base ones by the blend; values never given a
// target keep their base value. The tint colour moves from the last frame's colour.
void AnimatedFrameValues(float dt) {
    SPostAnimated& a = s_post.animated;
    const float blend = a.blend.value;
    // Must be read before BaseFrameValues, which overwrites the frame's tint colour with the base
    // one.
    const Coord3f lastColour = s_post.frame.tintColour;
    BaseFrameValues();
    // A value without its bit is neither advanced nor mixed, so whatever an earlier use left in it
    // cannot show.
    if (a.set & ANIMATED_WAVE) {
        a.wave.Update(dt);
        s_post.frame.waveAmount = Mix(s_post.waveAmount, a.wave.value, blend);
    }
    if (a.set & ANIMATED_BLOOM) {
        a.bloom.Update(dt);
        s_post.frame.bloomColour = Mix(s_post.base.bloomColour, a.bloom.value, blend);
    }
    if (a.set & ANIMATED_TRAIL) {
        a.trail.Update(dt);
        s_post.frame.trail = {Mix(s_post.base.trail.x, a.trail.value.x, blend),
                              Mix(s_post.base.trail.y, a.trail.value.y, blend)};
    }
    if (a.set & ANIMATED_TINT) {
        a.tint.Update(dt);
        a.tintColour.Update(dt);
        s_post.frame.tintAmount = Mix(s_post.base.tintAmount, a.tint.value.x, blend);
        s_post.frame.saturation = Mix(s_post.base.saturation, a.tint.value.y, blend);
        // Mixed from the last frame's colour, not the base one, so it closes in on the animated
        // colour step by step. With blend held at 0.5, a channel at 1 heading for a settled 0 goes
        // 0.5, 0.25, 0.125; at blend 1 it equals the animated colour at once.
        s_post.frame.tintColour = Mix(lastColour, a.tintColour.value, blend);
    }
}

u32 FrameFeatures() {
    u32 features = 0;
    // The alpha of the bloom colour does not count: with all three colour channels at or below
    // SMALL, bloom is off.
    const Coord4f& bloom = s_post.frame.bloomColour;
    if (bloom.x > SMALL || bloom.y > SMALL || bloom.z > SMALL)
        features |= POST_FEATURE_BLOOM;
    if (s_post.frame.trail.x > SMALL)
        features |= POST_FEATURE_TRAIL;
    if (s_post.frame.tintAmount > SMALL || s_post.frame.saturation < SATURATION_FULL)
        features |= POST_FEATURE_TINT;
    if (s_post.enabled & POST_FEATURE_SHADOWS)
        features |= POST_FEATURE_SHADOWS;
    // Shadows and depth of field take their enabled bit into account here, unlike the other
    // features. PostProcManagerRenderScene relies on this when it tests only frameFeatures before
    // rendering depth.
    if ((s_post.enabled & POST_FEATURE_DEPTH_OF_FIELD) && s_post.base.depthOfField.y != 0)
        features |= POST_FEATURE_DEPTH_OF_FIELD;
    if (s_post.frame.waveAmount > 0)
        features |= POST_FEATURE_WAVE;
    return features;
}

bool SameSize(u32 a, u32 b) {
    // Sizes are reported for absent surfaces too, so the comparison also works after a failed
    // PostProcBegin.
    const Coord2u da = PostProcGetSurfaceDims(a), db = PostProcGetSurfaceDims(b);
    return da.x == db.x && da.y == db.y;
}

// Goes from quarter A to quarter B and back, since a pass cannot read the surface it draws into.
// The result ends in A, where the combine passes look for it, and B is overwritten as scratch.
void BlurPair(float spread, float scale) {
    PostProcBlurHorizontal(POST_SURFACE_RT_QUARTER_A, POST_SURFACE_RT_QUARTER_B, spread, scale);
    PostProcBlurVertical(POST_SURFACE_RT_QUARTER_B, POST_SURFACE_RT_QUARTER_A, spread, scale);
}

// Bloom, tint, wave, HDR and depth of field, from the screen copy into the back buffer.
void RunEffects(u32 active, float scale) {
    const u32 A = POST_SURFACE_RT_SCREEN_A, Q = POST_SURFACE_RT_QUARTER_A;
    const Coord4f& bloom = s_post.frame.bloomColour;
    if (s_post.hdr)
        PostProcDownSampleHdr(A, Q, s_post.base.threshold);
    else if (s_post.base.intensity)
        PostProcDownSampleIntensity(A, Q, s_post.base.threshold);
    else
        PostProcDownSample(A, Q, s_post.base.threshold);
    // The render scale is the tap spread in texels, and the stored value is the gain, applied as 1
    // + gain by each of the two passes in both pairs. A stored 0.1 thus brightens the bloom by 1.1
    // to the fourth power, about 1.46.
    BlurPair(scale, s_post.blurSpread);
    // A second pair at twice the spread widens the blur without more taps: at render scale 1 the
    // taps lie 1 texel apart, then 2.
    BlurPair(2 * scale, s_post.blurSpread);

    const Coord3f& tint = s_post.frame.tintColour;
    // One combine pass is chosen, in the order HDR, wave, tint, plain. HDR therefore leaves out
    // the wave, tint amount and saturation, and depth of field is drawn only when none of the
    // first three applies.
    if (s_post.hdr) {
        PostProcCombineHdr(A, Q, POST_SURFACE_BACK_BUFFER, bloom, {tint.x, tint.y, tint.z, 0});
    } else if (active & POST_FEATURE_WAVE) {
        const PostProcWave wave = {bloom,
                                   s_post.frame.tintAmount,
                                   s_post.frame.saturation,
                                   {tint.x, tint.y, tint.z, 0},
                                   s_post.frame.waveAmount,
                                   s_post.wavePhase,
                                   s_post.waveOffset};
        PostProcCombineAddMod2Wave(A, Q, POST_SURFACE_BACK_BUFFER, wave);
    } else if (active & POST_FEATURE_TINT) {
        if (!s_post.base.bloomAddSmooth)
            ASSERT_TEXT("s_base.bloomAddSmooth");  // the assertion's logged text, unchanged
        // Tint can be active through low saturation alone; with no tint amount the saturation pass
        // is enough.
        if (s_post.frame.tintAmount > 0)
            PostProcCombineAddMod2Tint(A, Q, POST_SURFACE_BACK_BUFFER, bloom, s_post.frame.tintAmount,
                                       s_post.frame.saturation, {tint.x, tint.y, tint.z, 0});
        else
            PostProcCombineAddMod2Saturation(A, Q, POST_SURFACE_BACK_BUFFER, bloom, s_post.frame.saturation);
    } else {
        const bool focus = (active & POST_FEATURE_DEPTH_OF_FIELD) != 0;
        // Depth of field has to read the combined picture and write the back buffer, which cannot
        // be a source for it, so the combine goes to screen B first.
        const u32 destination = focus ? POST_SURFACE_RT_SCREEN_B : POST_SURFACE_BACK_BUFFER;
        if (s_post.base.bloomAddSmooth)
            PostProcCombineAddMod2Alt(A, Q, destination, bloom);
        else
            PostProcCombineAddMod2(A, Q, destination, bloom);
        if (focus) {
            // Quarter A can be reused because the combine above has already consumed the bloom in
            // it. It now receives the blurred picture for depth of field, with a gain of 0 so that
            // the blur adds no brightness.
            PostProcDownSample(POST_SURFACE_RT_SCREEN_B, Q, {0, 0, 0, 0});
            BlurPair(scale, 0);
            PostProcDepthOfField(POST_SURFACE_RT_SCREEN_B, Q, POST_SURFACE_DEPTH_TEXTURE, POST_SURFACE_BACK_BUFFER,
                                 s_post.base.depthOfField);
        }
    }
}

}  // namespace

// ---- Frames ------------------------------------------------------------------------

void PostProcBeginScene(int clearColour, u32 colour) {
    const bool debug = DebugRendering();
    // Uses the features found by the last PostProcManagerUpdate, so the update has to run before
    // the scene begins for this frame's values to count.
    u32 active = debug ? 0 : s_post.enabled & s_post.frameFeatures;
    float aspect = 0;
    const float scale = PostProcGetRenderScale(&aspect);
    const bool reshaped = scale != 1 || aspect != 0;
    // A failed start renders into the back buffer, whatever the scale: the render buffer
    // may not exist.
    bool begun = false;
    // With no active feature and an unchanged render shape the surfaces are not needed, and the
    // scene goes to the back buffer without checking or rebuilding them.
    if (!debug && (active || reshaped)) {
        begun = PostProcBegin() != 0;
        if (!begun)
            active = 0;
    }
    const u32 flags = clearColour ? CLEAR_COLOR | CLEAR_DEPTH : CLEAR_DEPTH;
    // The render buffer exists only while the render size differs from the screen's; at
    // the screen's size the scene is drawn straight into the back buffer.
    const bool buffered = begun && PostProcGetSurface(POST_SURFACE_RENDER_BUFFER) != nullptr;
    s_post.sceneTarget = (active || reshaped) && buffered ? POST_SURFACE_RENDER_BUFFER : POST_SURFACE_BACK_BUFFER;
    // Kept for PostProcManagerRun, which must not run effects whose surfaces this call failed to
    // prepare.
    s_post.sceneActive = active;
    // Depth is cleared on every frame, colour only on request. The clear also binds the scene
    // target.
    PostProcClear(s_post.sceneTarget, flags, colour);
}

void PostProcManagerRun() {
    if (DebugRendering() || s_post.sceneTarget == POST_SURFACES) {
        // The back buffer is bound again on this path too, because PostProcBegin refuses to run
        // while a surface is bound.
        PostProcEnd();
        return;
    }
    // A feature switched off since the scene began is dropped, while one switched on since then
    // waits for the next frame, as PostProcBegin may not have run for it.
    const u32 active = s_post.sceneActive & s_post.enabled & s_post.frameFeatures;
    const float scale = PostProcGetRenderScale(nullptr);
    if (s_post.sceneTarget != POST_SURFACE_RT_SCREEN_A) {
        // The trail has to be blended from screen A before the copy below overwrites it with the
        // current picture.
        if (active & POST_FEATURE_TRAIL)
            PostProcBlendScaled(POST_SURFACE_RT_SCREEN_A, s_post.sceneTarget, s_post.frame.trail.x,
                                s_post.frame.trail.y);
        // The back buffer is copied by the device, which cannot scale: after a failed
        // start at another render size the screen copy keeps the last frame.
        if (s_post.sceneTarget != POST_SURFACE_BACK_BUFFER ||
            SameSize(POST_SURFACE_BACK_BUFFER, POST_SURFACE_RT_SCREEN_A))
            PostProcCopy(s_post.sceneTarget, POST_SURFACE_RT_SCREEN_A, false);
    }
    // The tint branch of RunEffects asserts this flag. The change is made to the base value, so it
    // outlasts the tinted frame until PostProcManagerSetBloom or a parameter reset writes it
    // again.
    if ((active & POST_FEATURE_TINT) && !s_post.base.bloomAddSmooth)
        s_post.base.bloomAddSmooth = 1;
    // Without these features a scene drawn into the back buffer is already in place, and only one
    // in the render buffer still has to reach the screen. Filtering is used when the scale is
    // below 1, where the picture is enlarged.
    if (!(active & (POST_FEATURE_BLOOM | POST_FEATURE_TINT | POST_FEATURE_DEPTH_OF_FIELD))) {
        // The render buffer differs in size from the screen and is multisampled: the
        // device resolved it into the screen copy above, and the copy pass scales that.
        if (s_post.sceneTarget == POST_SURFACE_RENDER_BUFFER)
            PostProcCopy(POST_SURFACE_RT_SCREEN_A, POST_SURFACE_BACK_BUFFER, scale < 1);
    } else {
        RunEffects(active, scale);
    }
    // Drawn after the effects so that they do not cover it. On a 1920 x 1080 target the rectangle
    // spans x 0 to 480 and y 270 to 540.
    if ((active & POST_FEATURE_SHADOWS) && s_post.showShadowMap)
        PostProcDebug(POST_SURFACE_SHADOW_MAP_0, POST_SURFACE_BACK_BUFFER, SHADOW_INSPECTOR_RECT);
    PostProcEnd();
}

void PostProcManagerUpdate(float dt) {
    // A refused dt leaves the last frame's values and features in use.
    if (!CheckFinite("PostProcManagerUpdate", {dt}))
        return;
    s_post.frameFeatures = 0;
    s_post.animated.blend.Update(dt);
    if (s_post.animated.blend.value <= SMALL && s_post.animated.blend.target <= 0) {
        BaseFrameValues();
        // Forgets the targets once the blend has faded out, so the next use starts them afresh. A
        // target set while the blend rests at 0 is also forgotten here unless
        // PostProcManagerFadeIn is called before this update.
        s_post.animated.set = 0;
    } else {
        s_post.animated.blend.Update(dt);
        AnimatedFrameValues(dt);
    }
    // Has to follow the mixing, since the features are read from the finished frame values.
    s_post.frameFeatures = FrameFeatures();
}

bool PostProcManagerRenderScene(HGrCamera camera) {
    // Materials can sample the shadow map and the screen copy while the scene renders. An absent
    // surface gives null, which leaves the slot empty.
    GrDeviceBindTexture(nullptr, PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0), BIND_SHADOW_MAP);
    GrDeviceBindTexture(nullptr, PostProcGetSurface(POST_SURFACE_RT_SCREEN_A), BIND_SCREEN);
    // Before the first PostProcBeginScene the target is POST_SURFACES, which is no valid surface
    // id.
    const u32 target = s_post.sceneTarget == POST_SURFACES ? POST_SURFACE_BACK_BUFFER : s_post.sceneTarget;
    const bool rendered = PostProcRender(target, camera, true);
    // Both surfaces are render targets at other times, so they must not stay bound for sampling
    // after the scene.
    GrDeviceBindTexture(nullptr, nullptr, BIND_SHADOW_MAP);
    GrDeviceBindTexture(nullptr, nullptr, BIND_SCREEN);
    if (s_post.frameFeatures & POST_FEATURE_DEPTH_OF_FIELD)
        PostProcRenderDepth(POST_SURFACE_DEPTH_TEXTURE, camera);
    // Reports the scene only; a failed depth render does not change the result.
    return rendered;
}

// ---- Shadows -----------------------------------------------------------------------

void PostProcSetShadowRange(float range, int show) {
    if (!CheckFinite("PostProcSetShadowRange", {range}) || !GrCheck(range > 0, "PostProcSetShadowRange", "the range is not above 0"))
        return;
    // Takes effect at the next PostProcRenderShadows, which uses the range both for the map and
    // for the fade.
    s_post.shadowRange = range;
    s_post.showShadowMap = show;
}

bool PostProcRenderShadows(HGrCamera camera, HGrCamera shadowCamera, const Coord3f& lightDir) {
    GrShadowMapDesc desc = {};
    desc.camera = camera;
    desc.lightDir = lightDir;
    desc.depthTexture = nullptr;
    desc.distanceFactor = s_post.shadowRange;
    desc.lightOffset = GR_SHADOW_POST_LIGHT_OFFSET;
    desc.shadowCamera = shadowCamera;
    desc.shadowMap = PostProcGetSurface(POST_SURFACE_SHADOW_MAP_0);
    GrShadowMapResult result;
    const bool rendered = GrDeviceRenderShadowMap(nullptr, desc, &result);
    // The device leaves the back buffer bind queued; it goes out now, as every other bind
    // of the back buffer here does, so that the shadow map is no longer the back end's
    // target when a surface is released before the next flush.
    GrDeviceFlush(nullptr);
    // On failure the shadow constants keep the values of the last successful map.
    if (!rendered)
        return false;
    // Rows of the transposed view-projection: column i of the row-vector matrix.
    const Matrix4x4f& m = result.m3;
    Coord4f row[4];
    // Row 0 is m[0], m[4], m[8], m[12]; its dot product with (x, y, z, 1) gives the clip-space x.
    for (u32 i = 0; i < 4; ++i)
        row[i] = {m[i], m[4 + i], m[8 + i], m[12 + i]};
    // With the default range of 0.15, nearDepth is 0.14 and depth 0.01, so the fade pair becomes
    // {100 * scale, 14}.
    const float range = s_post.shadowRange;
    const float nearDepth = range - SHADOW_NEAR_GAP;
    const float depth = range - nearDepth;
    // Maps clip space to texture coordinates for a clip w of 1: x from -1 to 1 becomes 0 to 1, and
    // y is negated in the next row because texture rows run downwards, so y = 1 becomes 0.
    SetShadowRow(0, {0.5f * row[0].x, 0.5f * row[0].y, 0.5f * row[0].z, 0.5f * row[0].w + 0.5f});
    SetShadowRow(1, {-0.5f * row[1].x, -0.5f * row[1].y, -0.5f * row[1].z, -0.5f * row[1].w + 0.5f});
    SetShadowRow(2, row[2]);
    SetShadowFade({result.scale / depth, nearDepth / depth, 0, 0});
    return true;
}

// ---- Set-up ------------------------------------------------------------------------

void PostProcManagerInit() {
    s_post.allowed = s_post.enabled = 0;
    const u32 caps = u32(GrDeviceGetMetric(nullptr, GR_METRIC_ADAPTER_CAPS));
    // A back end that cannot tell the memory size answers 0: the caps decide alone.
    const i32 memory = GrDeviceGetMetric(nullptr, GR_METRIC_VIDEO_MEMORY);
    // Both caps bits are required, and a known memory size must be at least 32 MiB. Otherwise
    // allowed stays 0, so no later PostProcManagerEnable can switch a feature on.
    if ((caps & CAPS_NEEDED_A) && (caps & CAPS_NEEDED_B) && (memory == 0 || memory >= VIDEO_MEMORY_NEEDED)) {
        s_post.allowed = s_post.enabled = 0xFFFFFFFFu;
        PostProcCreate(POST_MANAGER_SURFACES);
    }
    // Set even when the adapter was turned down: it tells that the check has run, not that effects
    // are available.
    s_post.initialised = 1;
}

void PostProcManagerEnable(u32 features) {
    s_post.enabled = (s_post.enabled | features) & s_post.allowed;
}

void PostProcManagerDisable(u32 features) {
    s_post.enabled &= ~features;
    // The infinite factor replaces the fade of the last map. Enabling shadows again does not
    // restore it; the next successful PostProcRenderShadows does.
    if (features & POST_FEATURE_SHADOWS)
        SetShadowFade({std::numeric_limits<float>::infinity(), 0, 0, 0});
}

int PostProcManagerIsEnabled(u32 feature) { return (s_post.enabled & feature) != 0; }
int PostProcManagerIsInitialised() { return s_post.initialised; }

void PostProcManagerReset() {
    PostProcDestroy();
    PostProcManagerResetParameters();
    // With allowed cleared, features cannot be enabled again until PostProcManagerInit has run.
    s_post.enabled = s_post.allowed = 0;
    s_post.initialised = 0;
}

void PostProcManagerResetParameters() {
    // Covers only what SPostBase holds. The HDR flag, blur gain, wave values and shadow range lie
    // outside it and keep their settings.
    s_post.base = SPostBase();
    s_post.animated.blend.value = s_post.animated.blend.target = s_post.animated.blend.velocity = 0;
    s_post.animated.set = 0;
}

// ---- Base parameters ---------------------------------------------------------------

void PostProcManagerSetHdr(int flag) { s_post.hdr = flag; }

void PostProcManagerSetBloom(const Coord4f& colour, float spread, const Coord4f& threshold, int addSmooth,
                             int intensity) {
    // One bad number refuses the whole call, so the old settings stay together. A NaN let in would
    // spread through the mixing and make the comparisons in FrameFeatures false.
    if (!CheckFinite("PostProcManagerSetBloom", {colour.x, colour.y, colour.z, colour.w, spread, threshold.x,
                                                 threshold.y, threshold.z, threshold.w}))
        return;
    s_post.base.bloomColour = colour;
    s_post.blurSpread = spread;
    s_post.base.threshold = threshold;
    s_post.base.bloomAddSmooth = addSmooth;
    s_post.base.intensity = intensity;
}

void PostProcManagerSetDepthOfField(float a, float b, float c, float d) {
    if (CheckFinite("PostProcManagerSetDepthOfField", {a, b, c, d}))
        s_post.base.depthOfField = {a, b, c, d};
}

void PostProcManagerSetWave(float amount, float phase, const Coord2f& offset) {
    if (!CheckFinite("PostProcManagerSetWave", {amount, phase, offset.x, offset.y}))
        return;
    s_post.waveAmount = amount;
    s_post.wavePhase = phase;
    s_post.waveOffset = offset;
}

void PostProcManagerSetTrail(float amount, float zoom) {
    if (CheckFinite("PostProcManagerSetTrail", {amount, zoom}))
        s_post.base.trail = {amount, zoom};
}

void PostProcManagerSetTint(float amount, u32 colour, float saturation) {
    if (!CheckFinite("PostProcManagerSetTint", {amount, saturation}))
        return;
    s_post.base.tintAmount = amount;
    s_post.base.tintColour = ColourOf(colour);
    s_post.base.saturation = saturation;
}

// ---- Animated parameters -----------------------------------------------------------

namespace {

void Fade(const char* function, float time, float target) {
    if (!CheckFinite(function, {time}))
        return;
    SmoothFloat& blend = s_post.animated.blend;
    blend.target = target;
    // A time of 0 or less jumps straight to the target; the velocity is cleared so that later
    // updates do not carry the blend past it.
    if (time <= 0) {
        blend.value = target;
        blend.velocity = 0;
    } else {
        blend.smoothTime = time;
    }
}

// True the first time the value is given a target.
bool FirstTarget(u32 bit) {
    const bool first = !(s_post.animated.set & bit);
    // The bit stays set until the blend has faded out or the parameters are reset, so later
    // targets continue from the current value instead of restarting.
    s_post.animated.set |= bit;
    return first;
}

}  // namespace

void PostProcManagerFadeIn(float time) { Fade("PostProcManagerFadeIn", time, 1); }
void PostProcManagerFadeOut(float time) { Fade("PostProcManagerFadeOut", time, 0); }

void PostProcManagerSetBloomTarget(float v) {
    if (!CheckFinite("PostProcManagerSetBloomTarget", {v}))
        return;
    if (FirstTarget(ANIMATED_BLOOM)) {
        // Starts at the base colour, so the bloom moves smoothly from what is on screen.
        s_post.animated.bloom.value = s_post.base.bloomColour;
        s_post.animated.bloom.velocity = {0, 0, 0, 0};
    }
    s_post.animated.bloom.target = {v, v, v, v};
}

void PostProcManagerSetWaveTarget(float v) {
    if (!CheckFinite("PostProcManagerSetWaveTarget", {v}))
        return;
    if (FirstTarget(ANIMATED_WAVE)) {
        // Starts from no wave, whatever the base amount is.
        s_post.animated.wave.value = 0;
        s_post.animated.wave.velocity = 0;
    }
    s_post.animated.wave.target = v;
}

void PostProcManagerSetTrailTarget(float amount, float zoom) {
    if (!CheckFinite("PostProcManagerSetTrailTarget", {amount, zoom}))
        return;
    if (FirstTarget(ANIMATED_TRAIL)) {
        // Starts at its own target, so on first use only the blend brings the trail in; smoothing
        // matters from the second target on.
        s_post.animated.trail.value = {amount, zoom};
        s_post.animated.trail.velocity = {0, 0};
    }
    s_post.animated.trail.target = {amount, zoom};
}

void PostProcManagerSetTintTarget(float amount, u32 colour, float saturation) {
    if (!CheckFinite("PostProcManagerSetTintTarget", {amount, saturation}))
        return;
    const Coord3f rgb = ColourOf(colour);
    if (FirstTarget(ANIMATED_TINT)) {
        // Amount, saturation and colour also start at their targets, which leaves the first
        // transition to the blend.
        s_post.animated.tint.value = {amount, saturation};
        s_post.animated.tint.velocity = {0, 0};
        s_post.animated.tintColour.value = rgb;
        s_post.animated.tintColour.velocity = {0, 0, 0};
    }
    s_post.animated.tint.target = {amount, saturation};
    s_post.animated.tintColour.target = rgb;
}

// ---- Queries -----------------------------------------------------------------------

PostProcFrameValues PostProcManagerGetFrameValues() { return s_post.frame; }
u32 PostProcManagerGetFrameFeatures() { return s_post.frameFeatures; }
u32 PostProcManagerGetSceneTarget() { return s_post.sceneTarget; }
