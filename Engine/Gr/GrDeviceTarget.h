// Where a device draws and what it samples: render targets, copies of the screen and of
// textures, read-back of the colour buffer, the three texture slots, the cursor texture,
// textures marked for loading and material validation.
//
// The device holds one reference to each texture it keeps (a bound slot, the cursor,
// the render target) until it is replaced or the device dies; a depth texture given
// with a render target is not held. Projections follow the render target's aspect
// ratio while one is set.
//
// Scripts and post-processing reach every function here, so bad input is refused: an
// Error line "<function>: <check>", false, nothing changed. A read-back the back end
// fails leaves the caller's buffer untouched. Render thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrTex.h"

HANDLE_DECLARE(HGrMaterial);
class CIGrMaterial;

// The largest read-back side, in pixels.
constexpr u32 GR_READ_BACK_MAX_SIDE = 16384;

// ---- Render targets ----------------------------------------------------------------
// texture null: the back buffer, which always comes with its depth buffer (useDepthBuffer
// false is refused). A texture needs the device outside a sub-frame. Opens the frame and
// sub-frame afterwards; the back buffer ends that sub-frame at once (the commands so far
// go out).
bool GrDeviceSetRenderTarget(HGrDevice device, HGrTexture texture, bool useDepthBuffer);
// The back buffer without its depth buffer, for post-processing's full-screen passes,
// which need none and are faster so; they bind it with depth again before anything else
// draws. As GrDeviceSetRenderTarget(device, null, ...) otherwise.
bool IGrDeviceSetBackBufferWithoutDepth(HGrDevice device);
// Whether texture (null: the back buffer) is the device's render target. A frame ends on
// the back buffer (present binds it again). Without a device only the back buffer is.
bool GrDeviceIsRenderTarget(HGrDevice device, HGrTexture texture);
// Both textures given, outside a sub-frame; the depth texture stands in for the depth
// buffer. Opens the frame and sub-frame.
bool GrDeviceSetRenderTargetAndDepth(HGrDevice device, HGrTexture texture, HGrTexture depth);

// ---- Copies and read-back (outside a sub-frame; the flush's result) ----------------
// The back buffer into destination.
bool GrDeviceCopyScreen(HGrDevice device, HGrTexture destination);
// source (null: the back buffer) into destination.
bool GrDeviceCopyTexture(HGrDevice device, HGrTexture source, HGrTexture destination);
// The colour buffer converted to format into bits: dims.x * dims.y pixels, rows tightly
// packed, the top-left part of the buffer when dims are smaller. Ends an open
// sub-frame first. Refused: no bits, a format that is compressed, paletted or not a
// colour format, a side of 0 or above GR_READ_BACK_MAX_SIDE. Pixels past the buffer
// keep what they held; read, when given, gets the size of the buffer that was read
// ({0, 0} when the back end read none).
bool GrDeviceReadColorBuffer(HGrDevice device, int format, const Coord2u& dims, void* bits,
                             Coord2u* read = nullptr);
// The copy function READ_COLOR_BUFFER hands to the back end (GrDdiCopyColorBitsFn).
// Null source: the first destDims.x * destDims.y pixels of destBits become 0. Else the
// source (sourcePitch bytes a row) is converted by the image library into the
// destination (tight rows) over the smaller width and the smaller height. Sizes or
// formats a read-back refuses are refused here too (an Error line, nothing written),
// and the read-back that handed the function over then fails.
void IGrDeviceCopyColorBits(void* destBits, u32 destFormat, const Coord2u* destDims, const void* sourceBits,
                            u32 sourceFormat, const Coord2u* sourceDims, u32 sourcePitch);

// ---- Texture slots, cursor and loading ---------------------------------------------
// texture (null: none) into slot BIND_*; the slot keeps a reference.
bool GrDeviceBindTexture(HGrDevice device, HGrTexture texture, u32 slot);
// The hardware cursor (null hides it) with its hot spot; goes with the next flush. A
// texture needs the device outside a sub-frame; its data is made current first.
bool GrDeviceSetCursor(HGrDevice device, HGrTexture texture, const Coord2u& hotSpot);
// Marks the textures used, then flushes so that the back end loads them ahead of
// drawing. Every handle must be a texture, else nothing is marked.
bool GrDeviceMarkTexturesUsed(HGrDevice device, u32 count, const HGrTexture* textures);

// ---- Materials ---------------------------------------------------------------------
// Outside a sub-frame: false for a material that is not ready; otherwise whether the
// back end can run the material's shader (DDI_CMD_VALIDATE_SHADER, flushed).
bool GrDeviceValidateMaterial(HGrDevice device, HGrMaterial material);
// The same on the active device.
bool IGrDeviceValidateMaterial(CIGrMaterial* material);

// ---- Inside the graphics core ------------------------------------------------------
// Lets go of every texture the device holds. Run when the device dies.
void IGrDeviceReleaseTextures(CIGrDevice* device);
