// The default post-processing chain of the tool viewport. The viewport opens each frame
// with PostProcBeginScene (which picks the surface the scene is rendered into and clears
// it), renders its views and closes the frame with PostProcManagerRun, which brings the
// scene to the back buffer with bloom, tint, a zoom feedback trail, an HDR variant,
// depth of field and a shadow-map inspector. The manager also renders shadow maps for
// scripts and keeps the effect parameters: each has a base value and an animated value
// that a global blend factor fades in and out (PostProcManagerUpdate, once a frame).
//
// Parameters come from scripts and tools: non-finite values are refused with one Error
// line "<function>: <check>" and the parameter stays as it was.
//
// Render thread only; all state is file-static without locks.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrCamera.h"

// Feature bits. The masks are kept whole: a bit outside these is enabled and reported like
// them and selects nothing.
enum : u32 {
    POST_FEATURE_BLOOM = 0x1,
    POST_FEATURE_WAVE = 0x2,
    POST_FEATURE_TRAIL = 0x4,
    POST_FEATURE_SHADOWS = 0x8,
    POST_FEATURE_TINT = 0x10,  // tint or desaturation
    POST_FEATURE_DEPTH_OF_FIELD = 0x20,
    POST_FEATURES = 0x3F,
};

// The surfaces the manager builds (PostProcCreate options).
constexpr u32 POST_MANAGER_SURFACES = 0x1E7A;

// ---- Frames ------------------------------------------------------------------------
// Picks the scene target (the render buffer while effects run or the render size
// differs from the screen, else the back buffer) and clears it: colour and depth when
// clearColour is nonzero, else depth. colour is packed ARGB.
void PostProcBeginScene(int clearColour, u32 colour);
// The chain of this frame's active features, ending on the back buffer.
void PostProcManagerRun();
// Advances the smoothers by dt seconds and works out this frame's values and features.
void PostProcManagerUpdate(float dt);
// Binds shadow map 0 and the screen copy to the device's slots, renders the camera into
// the scene target with the screen copy, unbinds both, and renders depth for depth of
// field when it runs this frame. The render's result.
bool PostProcManagerRenderScene(HGrCamera camera);

// ---- Shadows -----------------------------------------------------------------------
// range: finite and above 0; show draws the shadow map in a corner while shadows run.
void PostProcSetShadowRange(float range, int show);
// Renders shadow map 0 around the camera from the light and sets the four shadow
// constants (POST_ROLE_SHADOW_ROW_0 … 3) from the light's view-projection. False, with
// nothing set, when the render was refused.
bool PostProcRenderShadows(HGrCamera camera, HGrCamera shadowCamera, const Coord3f& lightDir);

// ---- Set-up ------------------------------------------------------------------------
// Allows every bit (all ones) and builds the surfaces when the device has the capability bits
// 0x100000 and 0x2000 and, when it reports one, 32 MiB of video memory; else allows none.
void PostProcManagerInit();
void PostProcManagerEnable(u32 features);
// Disabling shadows sets the shadow-depth constant (POST_ROLE_SHADOW_ROW_3) to
// {+infinity, 0, 0, 0}.
void PostProcManagerDisable(u32 features);
int PostProcManagerIsEnabled(u32 feature);
int PostProcManagerIsInitialised();
// Destroys the surfaces, resets the parameters and allows nothing.
void PostProcManagerReset();
// Bloom colour and threshold 0, the add-smooth and intensity flags 1, no depth of field,
// trail (0, 1), tint 0 with saturation 1 and colour white, blend 0, no animated targets.
void PostProcManagerResetParameters();

// ---- Base parameters ---------------------------------------------------------------
void PostProcManagerSetHdr(int flag);
// addSmooth picks the alternative add-mod-2 combine, intensity the intensity down-sample.
void PostProcManagerSetBloom(const Coord4f& colour, float spread, const Coord4f& threshold, int addSmooth,
                             int intensity);
void PostProcManagerSetDepthOfField(float a, float b, float c, float d);
void PostProcManagerSetWave(float amount, float phase, const Coord2f& offset);
void PostProcManagerSetTrail(float amount, float zoom);
// colour: packed ARGB, its red, green and blue bytes / 255.
void PostProcManagerSetTint(float amount, u32 colour, float saturation);

// ---- Animated parameters -----------------------------------------------------------
// Blend target 1 (in) or 0 (out) reached over time seconds; 0 or below: at once.
void PostProcManagerFadeIn(float time);
void PostProcManagerFadeOut(float time);
// The first target of a value also starts it: bloom at the base colour, wave at 0,
// trail and tint at the target itself.
void PostProcManagerSetBloomTarget(float v);
void PostProcManagerSetWaveTarget(float v);
void PostProcManagerSetTrailTarget(float amount, float zoom);
void PostProcManagerSetTintTarget(float amount, u32 colour, float saturation);

// ---- Queries (tools and tests) -----------------------------------------------------
// The values the chain uses this frame.
struct PostProcFrameValues {
    Coord4f bloomColour;
    float waveAmount;
    Coord2f trail;  // amount, zoom
    float tintAmount;
    float saturation;
    Coord3f tintColour;
};
PostProcFrameValues PostProcManagerGetFrameValues();
u32 PostProcManagerGetFrameFeatures();
// The surface the scene is rendered into this frame: 0, 3, or POST_SURFACES before the
// first frame.
u32 PostProcManagerGetSceneTarget();
