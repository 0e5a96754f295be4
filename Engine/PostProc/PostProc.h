// Post-processing surfaces and full-screen passes. A surface is a render-target texture
// (or the device back buffer) named by a small id; a pass draws one full-screen model
// whose built-in compiled material samples one to three source surfaces into a
// destination surface, after setting the pass's constants on the device by role
// (PostProcRoles.h).
//
// Everything works on the active device. The script module passes ids, scales and
// handles straight through, so bad input is refused: one Error line "<function>:
// <check>" (GrCheck.h), no draw, nothing changed, false or 0.
//
// A pass sends at most one render-target bind (only when the destination changes), one
// constant per role, one model and a flush. Each pass draws through one entry of a table
// of pass models; an entry's material is made anew only when the pass's material or
// textures differ from the entry's last ones.
//
// Render thread only; the surface table, the bound target and the pass models are file
// statics without locks.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/GrModelBase.h"
#include "Engine/Gr/GrTex.h"

// Surface ids; the creation option of surface n is 1 << n.
enum : u32 {
    POST_SURFACE_BACK_BUFFER = 0,       // screen size; no texture
    POST_SURFACE_DEPTH_TEXTURE = 1,     // render size, R 32F
    POST_SURFACE_DEPTH_TEXTURE_24 = 2,  // render size, a depth texture made anew on every rebuild
    POST_SURFACE_RENDER_BUFFER = 3,     // render size; only while it differs from the screen size
    POST_SURFACE_RT_QUARTER_A = 4,      // render size / 4 (at least 1)
    POST_SURFACE_RT_QUARTER_B = 5,
    POST_SURFACE_RT_REFLECTIONS = 6,    // render size
    POST_SURFACE_RT_SIXTEENTH_A = 7,    // render size / 16 (at least 1)
    POST_SURFACE_RT_SIXTEENTH_B = 8,
    POST_SURFACE_RT_SCREEN_A = 9,       // render size; also the screen copy of scene rendering
    POST_SURFACE_RT_SCREEN_B = 10,
    POST_SURFACE_SHADOW_MAP_0 = 11,     // shadow size square, made once
    POST_SURFACE_SHADOW_MAP_1 = 12,
    POST_SURFACES = 13,
};

constexpr u32 POST_SHADOW_SIZE_DEFAULT = 1024;
constexpr u32 POST_SHADOW_SIZE_MAX = 8192;
constexpr u32 POST_PASS_ENTRIES = 19;  // the pass-model table

// ---- Surfaces and frames -----------------------------------------------------------
// Adds options (bits 1 << id) to the creation options, clears the failed flag and builds
// the surfaces. Returns the capability flag (bit 4 of the device's adapter caps), which
// picks the packed-depth variants of depth of field and depth unproject.
int PostProcCreate(u32 options);
// Closes every pass model, material and surface and clears the creation options.
void PostProcDestroy();
// Checks the surfaces, rebuilding them after a change of screen size, multisample or
// render scale; a device reset alone only re-validates them. 1 when usable. Refused
// without an active device and while a surface is bound.
int PostProcBegin();
// Binds the back buffer (with depth) when a surface is bound.
void PostProcEnd();
// Binds the surface; the depth buffer is used when asked or for the back buffer.
bool PostProcSetRenderTarget(u32 id, bool useDepth);
// Binds the surface (with depth when flags hold CLEAR_DEPTH) and clears it; colour is
// packed ARGB.
bool PostProcClear(u32 id, u32 flags, u32 color);
// Binds the surface with depth and renders the camera; copyScreen renders with the
// screen copy into POST_SURFACE_RT_SCREEN_A.
bool PostProcRender(u32 id, HGrCamera camera, bool copyScreen);
// The camera's depth (render flags 2) into the surface.
bool PostProcRenderDepth(u32 id, HGrCamera camera);
bool PostProcRenderModels(u32 id, u32 count, const HGrModel* models);
// The surface's texture; null for the back buffer or an absent surface.
HGrTexture PostProcGetSurface(u32 id);
// The surface's size, also for absent surfaces; {0, 0} for a bad id.
Coord2u PostProcGetSurfaceDims(u32 id);
// scale finite and above 0, aspect finite and at least 0 (0: follow the screen), and the
// render size they give on the current screen between 1 and the device's largest
// texture. A change takes effect at the next PostProcBegin.
bool PostProcSetRenderScale(float scale, float aspect);
float PostProcGetRenderScale(float* aspect);
// size 1 to POST_SHADOW_SIZE_MAX; existing shadow maps are resized.
bool PostProcSetShadowDims(u32 size);
// Where a pass into the back buffer draws: the render buffer's shape centred on the
// screen, {x0, y0, x1, y1} in fractions of the screen.
Coord4f PostProcGetScreenViewport();
bool PostProcApplyScreenViewport();

// ---- Passes (src, src2, depth, dst: surface ids) -------------------------------------
// A source must exist; the back buffer is a source only of PostProcCopy.
bool PostProcAdd(u32 src, u32 dst, const Coord4f& color);
bool PostProcAddSmooth(u32 src, u32 dst, const Coord4f& color);
bool PostProcMod(u32 src, u32 dst, float v);
bool PostProcMod2x(u32 src, u32 dst, float v);
// The source zoomed about the centre by b, blended with alpha a.
bool PostProcBlendScaled(u32 src, u32 dst, float a, float b);
// a: the tap spread in texels, b: the gain (the sum times 1 + b); both must be finite.
bool PostProcBlurHorizontal(u32 src, u32 dst, float a, float b);
bool PostProcBlurVertical(u32 src, u32 dst, float a, float b);
bool PostProcBlurRadial(u32 src, u32 dst, float a, float b);
bool PostProcBlurSwirl(u32 src, u32 dst, float a, float b);
bool PostProcCombineAddMod2(u32 src, u32 src2, u32 dst, const Coord4f& color);
bool PostProcCombineAddMod2Alt(u32 src, u32 src2, u32 dst, const Coord4f& color);
// f: the saturation, set as f * 0.98 + 0.008.
bool PostProcCombineAddMod2Saturation(u32 src, u32 src2, u32 dst, const Coord4f& color, float f);
// w: the tint amount, tint: its colour (rgb).
bool PostProcCombineAddMod2Tint(u32 src, u32 src2, u32 dst, const Coord4f& color, float w, float f,
                                const Coord4f& tint);
// The values of the wave combine, drawn on the 40 x 40 grid.
struct PostProcWave {
    Coord4f color;   // combine colour
    float w;         // tint amount
    float f;         // saturation
    Coord4f tint;    // tint colour (rgb)
    float p;         // displacement amount
    float q;         // phase
    Coord2f offset;  // added to the wave's arguments
};
bool PostProcCombineAddMod2Wave(u32 src, u32 src2, u32 dst, const PostProcWave& wave);
bool PostProcCombineHdr(u32 src, u32 src2, u32 dst, const Coord4f& c1, const Coord4f& c2);
// A two-source pass with the caller's compiled material (bytes, data).
bool PostProcCombineCustom(u32 src, u32 src2, u32 dst, u32 bytes, const void* data);
bool PostProcContrast(u32 src, u32 dst, float v);
bool PostProcInvert(u32 src, u32 dst, float v);
// From the back buffer a device copy: equal sizes and no filtering, else refused. Other
// sources go through the copy pass, bilinear when bilerp is set.
bool PostProcCopy(u32 src, u32 dst, bool bilerp);
// The source drawn into rect {x0, y0, x1, y1} (fractions) of the destination.
bool PostProcDebug(u32 src, u32 dst, const Coord4f& rect);
bool PostProcDepthOfField(u32 src, u32 blurred, u32 depth, u32 dst, const Coord4f& abcd);
// ramp: a texture looked up by depth.
bool PostProcDepthTint(u32 src, u32 depth, u32 dst, HGrTexture ramp, float v);
// matrix: 4 x 4, row vectors; p divides the result.
bool PostProcDepthUnproject(u32 src, u32 dst, const Matrix4x4f& matrix, float p);
bool PostProcDownSample(u32 src, u32 dst, const Coord4f& threshold);
bool PostProcDownSampleHdr(u32 src, u32 dst, const Coord4f& threshold);
bool PostProcDownSampleIntensity(u32 src, u32 dst, const Coord4f& threshold);
// v levels; v = 0 sets 1 / v as 0.
bool PostProcPosterize(u32 src, u32 dst, float v);
// function: a texture looked up by luminance.
bool PostProcApplyFunction(u32 src, u32 dst, HGrTexture function, float v);
bool PostProcVsmProject(u32 src, u32 src2, u32 dst);
// A one-source pass with the caller's compiled material (bytes, data).
bool PostProcCustom(u32 src, u32 dst, u32 bytes, const void* data);
