// The driver interface: the one door between the graphics core and a back end.
//
// The core hands a back end whole buffers of commands through one entry,
//     GrDdiEntry(context, bytes, buffer) -> result code,
// and the back end reads graphics objects by driver id through the callback table
// GrDdiCallbacks, which it copies at DDI_CMD_CREATE_CONTEXT. The context index is the
// device id (ids start at 1), or 0 for the device-less queries GET_ADAPTER and
// ENUM_MODE. Everything runs on the one render thread.
//
// Buffer: commands back to back, no gap, no terminator. Every command starts with
// GrDdiCommand {u32 size of the whole command, u32 type}; sizes are multiples of 4 and
// commands are only 4-aligned. All fields are 32-bit little-endian words, except that
// every address is a 64-bit GrDdiAddress at the offset the 32-bit layout gave it (the
// fields after it move up by 4). Sizes, counts and the batch byte count stay 32-bit.
// Records are copied in and out with memcpy (GrDdiRead, and the queue writer), never
// cast in place, because an address field may sit on a 4-byte boundary.
//
// A draw batch is DDI_CMD_DRAW_BATCH followed, up to the byte count it announces, by
// one group per draw item:  [BATCH_SET_SHADER] [BATCH_SET_STATE] (DRAW_DYNASET |
// DRAW_GEOSET). The first item of a batch carries both optional commands. Back ends
// never walk a buffer by hand: GrDdiWalk frames and checks every command and batch and
// CGrDdiBatchReader hands out the items of a checked batch.
//
// Addresses in commands point into the caller's memory and stay valid until the call
// of the entry that carries them returns.
#pragma once

#include <cstring>
#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrDdiDevice.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/User/User.h"

// ---------------------------------------------------------------------------------
// Driver ids

// Id types. Every object a back end keeps a copy of is known by an id of its type.
enum : i32 {
    DDI_ID_COLLAGE = 0,        // material texture collages
    DDI_ID_DEVICE = 1,         // devices
    DDI_ID_DYNASET = 2,        // application dynasets
    DDI_ID_FRUSTUM = 3,        // frusta
    DDI_ID_GEOSET = 4,         // geosets
    DDI_ID_VERTEX_BUFFER = 5,  // vertex buffers of geosets
    DDI_ID_MODEL = 6,          // models
    DDI_ID_PERF_GRAPH = 7,     // performance graphs
    DDI_ID_SHADER = 8,         // shaders of materials
    DDI_ID_TEXTURE = 9,        // 2D and cube texture data
    DDI_IDS = 10,
};
// "No object" where a field allows it.
constexpr i32 DDI_INVALID_ID = -1;

// ---------------------------------------------------------------------------------
// Result codes of the entry and of each command

enum : i32 {
    DDI_OK = 0,
    DDI_ERR_SETTINGS = 1,          // APPLY_SETTINGS could not be applied
    DDI_ERR_DEVICE_LOST = 2,       // drawing and texture work were skipped
    DDI_ERR_RESOURCE = 3,          // a resource failed this frame; drawing refused until present
    DDI_ERR_NO_DEVICE = 4,         // no device for the context, or adapter index past the last
    DDI_ERR_UNAVAILABLE = 5,       // graphics platform, module or its entry cannot be loaded
    DDI_ERR_NO_MODE = 6,           // mode index past the last mode
    DDI_ERR_NOT_SUPPORTED = 7,     // no hardware cursor; a shader that cannot run
    DDI_ERR_OUT_OF_VIDEO_MEMORY = 8,  // creating a render target's depth surface
    DDI_ERR_UNKNOWN_COMMAND = 9,   // unknown or malformed command
};

// ---------------------------------------------------------------------------------
// Command types

enum : u32 {
    DDI_CMD_BIND_TEXTURE = 0,
    DDI_CMD_CLEAR = 1,
    DDI_CMD_SET_CLIP_PLANES = 2,
    DDI_CMD_DESTROY_WINDOW = 3,
    DDI_CMD_COPY_TEXTURE = 4,
    DDI_CMD_SET_CURSOR = 5,
    DDI_CMD_DESTROY_CONTEXT = 6,
    DDI_CMD_DISABLE_CAPS = 7,
    DDI_CMD_SET_FOG = 8,
    DDI_CMD_GET_WINDOW = 9,
    DDI_CMD_WINDOW = 10,
    DDI_CMD_CREATE_CONTEXT = 11,
    DDI_CMD_SET_DRAW_SWITCH = 12,
    DDI_CMD_MINIMIZE = 13,
    DDI_CMD_RESET = 14,
    DDI_CMD_SHOW_PERF_HUD = 15,
    DDI_CMD_PRESENT = 16,
    DDI_CMD_READ_COLOR_BUFFER = 17,
    DDI_CMD_APPLY_SETTINGS = 18,
    DDI_CMD_SET_RENDER_TARGET = 19,
    // 20 is not a command.
    DDI_CMD_SET_SHADER_SWITCH = 21,
    DDI_CMD_SET_VIEWPORT = 22,
    DDI_CMD_SET_DIRECTION = 23,
    DDI_CMD_DRAW_BATCH = 24,
    DDI_CMD_BATCH_SET_STATE = 25,
    DDI_CMD_BATCH_DRAW_DYNASET = 26,
    DDI_CMD_BATCH_DRAW_GEOSET = 27,
    DDI_CMD_BATCH_SET_SHADER = 28,
    DDI_CMD_GET_ADAPTER = 29,
    DDI_CMD_ENUM_MODE = 30,
    DDI_CMD_RELEASE_ID = 31,
    DDI_CMD_SET_LIGHT = 32,
    DDI_CMD_UPDATE_PERF_GRAPH = 33,
    // 34 is not a command.
    DDI_CMD_VALIDATE_SHADER = 35,
    DDI_CMD_UPDATE_TEXTURE_CUBE = 36,
    DDI_CMD_TEXTURE_USAGE = 37,
    DDI_CMD_UPDATE_TEXTURE = 38,
    DDI_CMDS = 39,
};

// Texture slots of BIND_TEXTURE.
enum : u32 {
    BIND_ENVIRONMENT_MAP = 0,
    BIND_SCREEN = 1,
    BIND_SHADOW_MAP = 2,
};

// Flags of CLEAR.
enum : u32 {
    CLEAR_COLOR = 1,
    CLEAR_DEPTH = 2,
    CLEAR_STENCIL = 4,
};

// Input-method commands of DDI_CMD_WINDOW, on the device window.
enum : u32 {
    DDI_WINDOW_IME_DISABLE = 0,
    DDI_WINDOW_IME_ENABLE = 1,
    DDI_WINDOW_IME_CLOSE_CANDIDATES = 2,
    DDI_WINDOW_IME_SELECT_CANDIDATE = 3,          // argument 1: candidate
    DDI_WINDOW_IME_SELECT_CANDIDATE_PAGE = 4,     // argument 1: candidate, 2: page start
    DDI_WINDOW_IME_CANCEL_COMPOSITION = 5,
    DDI_WINDOW_IME_COMPLETE_COMPOSITION = 6,
};

// Kinds of texture data (DdiTextureGetType).
enum : u32 {
    DDI_TEXTURE_2D = 0,
    DDI_TEXTURE_CUBE = 2,
};

// At most this many user clip planes in SET_CLIP_PLANES.
constexpr u32 DDI_MAX_CLIP_PLANES = 3;

// ---------------------------------------------------------------------------------
// Records

// An address in a command: 8 bytes, on a 4-byte boundary.
struct GrDdiAddress {
    u32 words[2];

    void Set(const void* address) {
        u64 value = reinterpret_cast<unsigned_ptr>(address);
        memcpy(words, &value, sizeof(value));
    }
    template <class T>
    T* Get() const {
        u64 value;
        memcpy(&value, words, sizeof(value));
        return reinterpret_cast<T*>(static_cast<unsigned_ptr>(value));
    }
};

// The header of every command.
struct GrDdiCommand {
    u32 size;  // bytes of the whole command, header included
    u32 type;  // DDI_CMD_*
};

// A material constant of a draw item or of the device, sorted by token.
struct GrDdiConstant {
    u32 token;
    float value[4];
};

// A user clip plane (a, b, c, d): points with a x + b y + c z + d < 0 are clipped.
struct GrDdiPlane {
    float a, b, c, d;
};

// Each record names its command type as TYPE (the draw item has two).

struct GrDdiBindTexture {
    static constexpr u32 TYPE = DDI_CMD_BIND_TEXTURE;
    GrDdiCommand header;
    i32 textureId;  // or DDI_INVALID_ID
    u32 slot;       // BIND_*
};

struct GrDdiClear {
    static constexpr u32 TYPE = DDI_CMD_CLEAR;
    GrDdiCommand header;
    u32 flags;  // CLEAR_*
    u32 color;  // packed ARGB
};

// Followed by planeCount GrDdiPlane records; size 16 + 16 x planeCount.
struct GrDdiSetClipPlanes {
    static constexpr u32 TYPE = DDI_CMD_SET_CLIP_PLANES;
    GrDdiCommand header;
    u32 applyNow;    // 1 inside a frame, 0 outside
    u32 planeCount;  // 0 (clipping off) .. DDI_MAX_CLIP_PLANES
};

struct GrDdiDestroyWindow {
    static constexpr u32 TYPE = DDI_CMD_DESTROY_WINDOW;
    GrDdiCommand header;
};

struct GrDdiCopyTexture {
    static constexpr u32 TYPE = DDI_CMD_COPY_TEXTURE;
    GrDdiCommand header;
    i32 sourceId;  // DDI_INVALID_ID: the back buffer
    i32 destId;    // a render-target texture
};

struct GrDdiSetCursor {
    static constexpr u32 TYPE = DDI_CMD_SET_CURSOR;
    GrDdiCommand header;
    i32 textureId;  // DDI_INVALID_ID hides the cursor
    i32 hotSpotX;
    i32 hotSpotY;
};

struct GrDdiDestroyContext {
    static constexpr u32 TYPE = DDI_CMD_DESTROY_CONTEXT;
    GrDdiCommand header;
};

struct GrDdiDisableCaps {
    static constexpr u32 TYPE = DDI_CMD_DISABLE_CAPS;
    GrDdiCommand header;
    u32 disabledDevCaps;  // must include 0x8000 or 0x800000 (shader capabilities)
};

struct GrDdiSetFog {
    static constexpr u32 TYPE = DDI_CMD_SET_FOG;
    GrDdiCommand header;
    u32 mode;  // 0 off
    float color0[4];
    float color1[4];
    float range0Start, range0End;
    float range1Start, range1End;
    float param;
};

struct GrDdiGetWindow {
    static constexpr u32 TYPE = DDI_CMD_GET_WINDOW;
    GrDdiCommand header;
    GrDdiAddress window;  // Platform::HWND* that receives the device window
};

struct GrDdiWindow {
    static constexpr u32 TYPE = DDI_CMD_WINDOW;
    GrDdiCommand header;
    u32 command;  // DDI_WINDOW_*
    u32 arg1;
    u32 arg2;
};

struct GrDdiCreateContext {
    static constexpr u32 TYPE = DDI_CMD_CREATE_CONTEXT;
    GrDdiCommand header;
    u32 adapter;
    GrDdiAddress callbacks;  // const GrDdiCallbacks*, copied by the back end
};

struct GrDdiSetDrawSwitch {
    static constexpr u32 TYPE = DDI_CMD_SET_DRAW_SWITCH;
    GrDdiCommand header;
    u32 value;  // 0 or 0x1000
};

struct GrDdiMinimize {
    static constexpr u32 TYPE = DDI_CMD_MINIMIZE;
    GrDdiCommand header;
};

struct GrDdiReset {
    static constexpr u32 TYPE = DDI_CMD_RESET;
    GrDdiCommand header;
};

struct GrDdiShowPerfHud {
    static constexpr u32 TYPE = DDI_CMD_SHOW_PERF_HUD;
    GrDdiCommand header;
    u32 show;  // 1 show, 0 hide
};

struct GrDdiPresent {
    static constexpr u32 TYPE = DDI_CMD_PRESENT;
    GrDdiCommand header;
    u32 wasReset;  // 1: the device was reset since the last present; do not present
};

// The copy function READ_COLOR_BUFFER hands to the back end: converts the source
// (null: clears the destination) into the destination over the smaller of the sizes.
using GrDdiCopyColorBitsFn = void (*)(void* destBits, u32 destFormat, const Coord2u* destDims,
                                      const void* sourceBits, u32 sourceFormat, const Coord2u* sourceDims,
                                      u32 sourcePitch);

struct GrDdiReadColorBuffer {
    static constexpr u32 TYPE = DDI_CMD_READ_COLOR_BUFFER;
    GrDdiCommand header;
    GrDdiAddress copy;  // GrDdiCopyColorBitsFn
    u32 destFormat;     // engine pixel format
    u32 destWidth;
    u32 destHeight;
    GrDdiAddress destBits;
};

struct GrDdiApplySettings {
    static constexpr u32 TYPE = DDI_CMD_APPLY_SETTINGS;
    GrDdiCommand header;
    u32 changeMask;
};

struct GrDdiSetRenderTarget {
    static constexpr u32 TYPE = DDI_CMD_SET_RENDER_TARGET;
    GrDdiCommand header;
    i32 renderId;  // DDI_INVALID_ID: the back buffer
    i32 depthId;   // or DDI_INVALID_ID
    u32 useDepth;
};

struct GrDdiSetShaderSwitch {
    static constexpr u32 TYPE = DDI_CMD_SET_SHADER_SWITCH;
    GrDdiCommand header;
    u32 value;  // 0 or 0x4000
};

struct GrDdiSetViewport {
    static constexpr u32 TYPE = DDI_CMD_SET_VIEWPORT;
    GrDdiCommand header;
    float x0, y0, x1, y1;  // fractions of the target, 0 <= x0 <= x1 <= 1, likewise y
    u32 applyNow;          // 1 inside a frame, else 0
};

struct GrDdiSetDirection {
    static constexpr u32 TYPE = DDI_CMD_SET_DIRECTION;
    GrDdiCommand header;
    float x, y, z;
    float scale;
};

struct GrDdiDrawBatch {
    static constexpr u32 TYPE = DDI_CMD_DRAW_BATCH;
    GrDdiCommand header;  // size 12
    u32 bytes;            // the whole batch: this command and all its items
};

struct GrDdiBatchSetState {
    static constexpr u32 TYPE = DDI_CMD_BATCH_SET_STATE;
    GrDdiCommand header;
    i32 collageId;  // texture set of the items that follow
};

// A draw item: header type DDI_CMD_BATCH_DRAW_DYNASET or DDI_CMD_BATCH_DRAW_GEOSET.
struct GrDdiDrawItem {
    GrDdiCommand header;
    i32 modelId;
    u32 submodelIndex;
    i32 geometryId;      // dynaset id (DRAW_DYNASET) or geoset id (DRAW_GEOSET)
    i32 vertexBufferId;  // the geoset's vertices
    i32 frustumId;       // camera the item is drawn for
    u32 materialFlags;   // 0x1000 set when the frame-time graph's fog switch is off
    u32 color;           // packed ARGB of the submodel
    u32 run;             // equal for consecutive items that may be drawn as one run
    u32 lightMask;
    u32 effect;                 // shader effect, or the render pass's forced effect
    GrDdiAddress constants;     // const GrDdiConstant*, sorted by token
    u32 constantCount;
};

struct GrDdiBatchSetShader {
    static constexpr u32 TYPE = DDI_CMD_BATCH_SET_SHADER;
    GrDdiCommand header;
    i32 shaderId;
    u32 shaderFlags;  // of the items that follow, from the material
};

struct GrDdiGetAdapter {
    static constexpr u32 TYPE = DDI_CMD_GET_ADAPTER;
    GrDdiCommand header;
    u32 adapter;
    u32 descCapacity;          // in wide characters
    GrDdiAddress description;  // wchar* or null
    GrDdiAddress caps;         // u32* for the capability word, or null
    GrDdiAddress videoMemory;  // u32* or null
};

struct GrDdiEnumMode {
    static constexpr u32 TYPE = DDI_CMD_ENUM_MODE;
    GrDdiCommand header;
    u32 adapter;
    u32 mode;
    GrDdiAddress width;        // u32*
    GrDdiAddress height;       // u32*
    GrDdiAddress colorBits;    // u32*: 16 or 24
    GrDdiAddress refreshRate;  // u32*
};

struct GrDdiReleaseId {
    static constexpr u32 TYPE = DDI_CMD_RELEASE_ID;
    GrDdiCommand header;
    u32 idType;  // DDI_ID_*
    i32 id;
};

struct GrDdiSetLight {
    static constexpr u32 TYPE = DDI_CMD_SET_LIGHT;
    GrDdiCommand header;
    u32 slot;  // 0..31
    u32 lightType;
    float color[3];
    float ambient[3];
    float position[3];  // or direction
    float nearDistance;
    float farDistance;  // +infinity when unattenuated
};

struct GrDdiUpdatePerfGraph {
    static constexpr u32 TYPE = DDI_CMD_UPDATE_PERF_GRAPH;
    GrDdiCommand header;
    i32 graphId;
    GrDdiAddress samples;  // const float*, one per series
};

struct GrDdiValidateShader {
    static constexpr u32 TYPE = DDI_CMD_VALIDATE_SHADER;
    GrDdiCommand header;
    i32 shaderId;
};

struct GrDdiUpdateTextureCube {
    static constexpr u32 TYPE = DDI_CMD_UPDATE_TEXTURE_CUBE;
    GrDdiCommand header;
    u8 face;     // the changed-face value of the cube texture
    u8 pad[3];   // zero
    i32 textureId;
};

// Followed by wordCount u32 words: bit (id % 32) of word (id / 32) is a used texture.
struct GrDdiTextureUsage {
    static constexpr u32 TYPE = DDI_CMD_TEXTURE_USAGE;
    GrDdiCommand header;
    u32 wordCount;
};

struct GrDdiUpdateTexture {
    static constexpr u32 TYPE = DDI_CMD_UPDATE_TEXTURE;
    GrDdiCommand header;
    i32 textureId;
    u32 rect[4];  // the changed rectangle, in the order the 2D texture gives it
};

// Pins a record: its size, that it is plain bytes, and its alignment of 4.
#define DDI_PIN(T, bytes)                                                         \
    static_assert(sizeof(T) == (bytes) && alignof(T) == 4, #T " layout");        \
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>, #T " is plain bytes")
#define DDI_AT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "::" #field)

DDI_PIN(GrDdiAddress, 8);
DDI_PIN(GrDdiCommand, 8);
DDI_AT(GrDdiCommand, size, 0);
DDI_AT(GrDdiCommand, type, 4);
static_assert(sizeof(GrDdiConstant) == 20 && sizeof(GrDdiPlane) == 16);

DDI_PIN(GrDdiBindTexture, 16);
DDI_AT(GrDdiBindTexture, header, 0);
DDI_AT(GrDdiBindTexture, textureId, 8);
DDI_AT(GrDdiBindTexture, slot, 12);
DDI_PIN(GrDdiClear, 16);
DDI_AT(GrDdiClear, header, 0);
DDI_AT(GrDdiClear, flags, 8);
DDI_AT(GrDdiClear, color, 12);
DDI_PIN(GrDdiSetClipPlanes, 16);
DDI_AT(GrDdiSetClipPlanes, header, 0);
DDI_AT(GrDdiSetClipPlanes, applyNow, 8);
DDI_AT(GrDdiSetClipPlanes, planeCount, 12);
DDI_PIN(GrDdiDestroyWindow, 8);
DDI_PIN(GrDdiCopyTexture, 16);
DDI_AT(GrDdiCopyTexture, header, 0);
DDI_AT(GrDdiCopyTexture, sourceId, 8);
DDI_AT(GrDdiCopyTexture, destId, 12);
DDI_PIN(GrDdiSetCursor, 20);
DDI_AT(GrDdiSetCursor, header, 0);
DDI_AT(GrDdiSetCursor, textureId, 8);
DDI_AT(GrDdiSetCursor, hotSpotX, 12);
DDI_AT(GrDdiSetCursor, hotSpotY, 16);
DDI_PIN(GrDdiDestroyContext, 8);
DDI_PIN(GrDdiDisableCaps, 12);
DDI_AT(GrDdiDisableCaps, header, 0);
DDI_AT(GrDdiDisableCaps, disabledDevCaps, 8);
DDI_PIN(GrDdiSetFog, 64);
DDI_AT(GrDdiSetFog, header, 0);
DDI_AT(GrDdiSetFog, mode, 8);
DDI_AT(GrDdiSetFog, color0, 12);
DDI_AT(GrDdiSetFog, color1, 28);
DDI_AT(GrDdiSetFog, range0Start, 44);
DDI_AT(GrDdiSetFog, range0End, 48);
DDI_AT(GrDdiSetFog, range1Start, 52);
DDI_AT(GrDdiSetFog, range1End, 56);
DDI_AT(GrDdiSetFog, param, 60);
DDI_PIN(GrDdiGetWindow, 16);
DDI_AT(GrDdiGetWindow, header, 0);
DDI_AT(GrDdiGetWindow, window, 8);
DDI_PIN(GrDdiWindow, 20);
DDI_AT(GrDdiWindow, header, 0);
DDI_AT(GrDdiWindow, command, 8);
DDI_AT(GrDdiWindow, arg1, 12);
DDI_AT(GrDdiWindow, arg2, 16);
DDI_PIN(GrDdiCreateContext, 20);
DDI_AT(GrDdiCreateContext, header, 0);
DDI_AT(GrDdiCreateContext, adapter, 8);
DDI_AT(GrDdiCreateContext, callbacks, 12);
DDI_PIN(GrDdiSetDrawSwitch, 12);
DDI_AT(GrDdiSetDrawSwitch, header, 0);
DDI_AT(GrDdiSetDrawSwitch, value, 8);
DDI_PIN(GrDdiMinimize, 8);
DDI_PIN(GrDdiReset, 8);
DDI_PIN(GrDdiShowPerfHud, 12);
DDI_AT(GrDdiShowPerfHud, header, 0);
DDI_AT(GrDdiShowPerfHud, show, 8);
DDI_PIN(GrDdiPresent, 12);
DDI_AT(GrDdiPresent, header, 0);
DDI_AT(GrDdiPresent, wasReset, 8);
DDI_PIN(GrDdiReadColorBuffer, 36);
DDI_AT(GrDdiReadColorBuffer, header, 0);
DDI_AT(GrDdiReadColorBuffer, copy, 8);
DDI_AT(GrDdiReadColorBuffer, destFormat, 16);
DDI_AT(GrDdiReadColorBuffer, destWidth, 20);
DDI_AT(GrDdiReadColorBuffer, destHeight, 24);
DDI_AT(GrDdiReadColorBuffer, destBits, 28);
DDI_PIN(GrDdiApplySettings, 12);
DDI_AT(GrDdiApplySettings, header, 0);
DDI_AT(GrDdiApplySettings, changeMask, 8);
DDI_PIN(GrDdiSetRenderTarget, 20);
DDI_AT(GrDdiSetRenderTarget, header, 0);
DDI_AT(GrDdiSetRenderTarget, renderId, 8);
DDI_AT(GrDdiSetRenderTarget, depthId, 12);
DDI_AT(GrDdiSetRenderTarget, useDepth, 16);
DDI_PIN(GrDdiSetShaderSwitch, 12);
DDI_AT(GrDdiSetShaderSwitch, header, 0);
DDI_AT(GrDdiSetShaderSwitch, value, 8);
DDI_PIN(GrDdiSetViewport, 28);
DDI_AT(GrDdiSetViewport, header, 0);
DDI_AT(GrDdiSetViewport, x0, 8);
DDI_AT(GrDdiSetViewport, y0, 12);
DDI_AT(GrDdiSetViewport, x1, 16);
DDI_AT(GrDdiSetViewport, y1, 20);
DDI_AT(GrDdiSetViewport, applyNow, 24);
DDI_PIN(GrDdiSetDirection, 24);
DDI_AT(GrDdiSetDirection, header, 0);
DDI_AT(GrDdiSetDirection, x, 8);
DDI_AT(GrDdiSetDirection, y, 12);
DDI_AT(GrDdiSetDirection, z, 16);
DDI_AT(GrDdiSetDirection, scale, 20);
DDI_PIN(GrDdiDrawBatch, 12);
DDI_AT(GrDdiDrawBatch, header, 0);
DDI_AT(GrDdiDrawBatch, bytes, 8);
DDI_PIN(GrDdiBatchSetState, 12);
DDI_AT(GrDdiBatchSetState, header, 0);
DDI_AT(GrDdiBatchSetState, collageId, 8);
DDI_PIN(GrDdiDrawItem, 60);
DDI_AT(GrDdiDrawItem, header, 0);
DDI_AT(GrDdiDrawItem, modelId, 8);
DDI_AT(GrDdiDrawItem, submodelIndex, 12);
DDI_AT(GrDdiDrawItem, geometryId, 16);
DDI_AT(GrDdiDrawItem, vertexBufferId, 20);
DDI_AT(GrDdiDrawItem, frustumId, 24);
DDI_AT(GrDdiDrawItem, materialFlags, 28);
DDI_AT(GrDdiDrawItem, color, 32);
DDI_AT(GrDdiDrawItem, run, 36);
DDI_AT(GrDdiDrawItem, lightMask, 40);
DDI_AT(GrDdiDrawItem, effect, 44);
DDI_AT(GrDdiDrawItem, constants, 48);
DDI_AT(GrDdiDrawItem, constantCount, 56);
DDI_PIN(GrDdiBatchSetShader, 16);
DDI_AT(GrDdiBatchSetShader, header, 0);
DDI_AT(GrDdiBatchSetShader, shaderId, 8);
DDI_AT(GrDdiBatchSetShader, shaderFlags, 12);
DDI_PIN(GrDdiGetAdapter, 40);
DDI_AT(GrDdiGetAdapter, header, 0);
DDI_AT(GrDdiGetAdapter, adapter, 8);
DDI_AT(GrDdiGetAdapter, descCapacity, 12);
DDI_AT(GrDdiGetAdapter, description, 16);
DDI_AT(GrDdiGetAdapter, caps, 24);
DDI_AT(GrDdiGetAdapter, videoMemory, 32);
DDI_PIN(GrDdiEnumMode, 48);
DDI_AT(GrDdiEnumMode, header, 0);
DDI_AT(GrDdiEnumMode, adapter, 8);
DDI_AT(GrDdiEnumMode, mode, 12);
DDI_AT(GrDdiEnumMode, width, 16);
DDI_AT(GrDdiEnumMode, height, 24);
DDI_AT(GrDdiEnumMode, colorBits, 32);
DDI_AT(GrDdiEnumMode, refreshRate, 40);
DDI_PIN(GrDdiReleaseId, 16);
DDI_AT(GrDdiReleaseId, header, 0);
DDI_AT(GrDdiReleaseId, idType, 8);
DDI_AT(GrDdiReleaseId, id, 12);
DDI_PIN(GrDdiSetLight, 60);
DDI_AT(GrDdiSetLight, header, 0);
DDI_AT(GrDdiSetLight, slot, 8);
DDI_AT(GrDdiSetLight, lightType, 12);
DDI_AT(GrDdiSetLight, color, 16);
DDI_AT(GrDdiSetLight, ambient, 28);
DDI_AT(GrDdiSetLight, position, 40);
DDI_AT(GrDdiSetLight, nearDistance, 52);
DDI_AT(GrDdiSetLight, farDistance, 56);
DDI_PIN(GrDdiUpdatePerfGraph, 20);
DDI_AT(GrDdiUpdatePerfGraph, header, 0);
DDI_AT(GrDdiUpdatePerfGraph, graphId, 8);
DDI_AT(GrDdiUpdatePerfGraph, samples, 12);
DDI_PIN(GrDdiValidateShader, 12);
DDI_AT(GrDdiValidateShader, header, 0);
DDI_AT(GrDdiValidateShader, shaderId, 8);
DDI_PIN(GrDdiUpdateTextureCube, 16);
DDI_AT(GrDdiUpdateTextureCube, header, 0);
DDI_AT(GrDdiUpdateTextureCube, face, 8);
DDI_AT(GrDdiUpdateTextureCube, textureId, 12);
DDI_PIN(GrDdiTextureUsage, 12);
DDI_AT(GrDdiTextureUsage, header, 0);
DDI_AT(GrDdiTextureUsage, wordCount, 8);
DDI_PIN(GrDdiUpdateTexture, 28);
DDI_AT(GrDdiUpdateTexture, header, 0);
DDI_AT(GrDdiUpdateTexture, textureId, 8);
DDI_AT(GrDdiUpdateTexture, rect, 12);

#undef DDI_PIN
#undef DDI_AT

// The size of each command type: the fixed part for SET_CLIP_PLANES and TEXTURE_USAGE
// (whose tails follow it) and for DRAW_BATCH (whose items follow it); 0 for the types
// that are not commands.
constexpr u32 DDI_CMD_SIZE[DDI_CMDS] = {
    sizeof(GrDdiBindTexture),     sizeof(GrDdiClear),           sizeof(GrDdiSetClipPlanes),
    sizeof(GrDdiDestroyWindow),   sizeof(GrDdiCopyTexture),     sizeof(GrDdiSetCursor),
    sizeof(GrDdiDestroyContext),  sizeof(GrDdiDisableCaps),     sizeof(GrDdiSetFog),
    sizeof(GrDdiGetWindow),       sizeof(GrDdiWindow),          sizeof(GrDdiCreateContext),
    sizeof(GrDdiSetDrawSwitch),   sizeof(GrDdiMinimize),        sizeof(GrDdiReset),
    sizeof(GrDdiShowPerfHud),     sizeof(GrDdiPresent),         sizeof(GrDdiReadColorBuffer),
    sizeof(GrDdiApplySettings),   sizeof(GrDdiSetRenderTarget), 0,
    sizeof(GrDdiSetShaderSwitch), sizeof(GrDdiSetViewport),     sizeof(GrDdiSetDirection),
    sizeof(GrDdiDrawBatch),       sizeof(GrDdiBatchSetState),   sizeof(GrDdiDrawItem),
    sizeof(GrDdiDrawItem),        sizeof(GrDdiBatchSetShader),  sizeof(GrDdiGetAdapter),
    sizeof(GrDdiEnumMode),        sizeof(GrDdiReleaseId),       sizeof(GrDdiSetLight),
    sizeof(GrDdiUpdatePerfGraph), 0,                            sizeof(GrDdiValidateShader),
    sizeof(GrDdiUpdateTextureCube), sizeof(GrDdiTextureUsage),  sizeof(GrDdiUpdateTexture),
};
static_assert(arrsize(DDI_CMD_SIZE) == DDI_CMDS);
static_assert(DDI_CMD_SIZE[GrDdiUpdateTexture::TYPE] == 28 && DDI_CMD_SIZE[GrDdiSetDirection::TYPE] == 24);

// ---------------------------------------------------------------------------------
// Entry and callbacks

// The entry of a back end: executes the commands of buffer (bytes long) for the context
// and answers the result code of the last command.
using GrDdiEntry = i32 (*)(u32 context, u32 bytes, const void* buffer);

struct GrMatrix;

// A texture-stage record of a material pass (DdiShaderGetPass).
struct GrDdiStage {
    u32 argFlags;
    u32 colorOp;  // in the terminating record: the blend operation
    u32 alphaOp;
    u32 texFlags;
    i32 texLayer;  // or -1
    u32 texCoordSource;
};
static_assert(sizeof(GrDdiStage) == 24);

// A texel rectangle {x0, y0, x1, y1}, x1 and y1 exclusive.
struct GrDdiRect {
    i32 x0, y0, x1, y1;
};

// The core functions a back end calls, in table order. Every entry that takes an id
// checks it against its id type (an unknown id or a wrong type is an assertion).
struct GrDdiCallbacks {
    // 0: the texture ids of a collage's layers.
    void (*DdiCollageGetTextures)(i32 collageId, u32* count, const i32** textureIds);
    // 1: after each present; does nothing.
    void (*DdiDeviceFramePresented)(u32 deviceId);
    // 2: the device's material constants.
    void (*DdiDeviceGetMaterialConstants)(u32 deviceId, u32* count, const GrDdiConstant** entries);
    // 3: 1 and the value of a metric of the current mode when set, else 0.
    i32 (*DdiDeviceGetMetric)(u32 deviceId, u32 metric, u32* value);
    // 4: 1 and the device's mode, or 0 when no mode is set.
    i32 (*DdiDeviceGetMode)(u32 deviceId, u32* mode);
    // 5: the window the device window is parented to, or null.
    Platform::HWND (*DdiDeviceGetParentWindow)(u32 deviceId);
    // 6: the window title as 8-bit text, "Untitled" when none was set.
    const char* (*DdiDeviceGetTitle)(u32 deviceId);
    // 7: stores a metric value the back end found; mark: set its change bit.
    void (*DdiDeviceSetMetric)(u32 deviceId, u32 mode, u32 metric, u32 value, i32 mark);
    // 8: switches the device's mode; markAll: mark every setting changed.
    void (*DdiDeviceSetMode)(u32 deviceId, u32 mode, i32 markAll);
    // 9: the back end recreated the device.
    void (*DdiDeviceNotifyReset)(u32 deviceId);
    // 10-12: vertex format, index count and vertex count of a dynaset.
    u32 (*DdiDynasetGetFvf)(i32 dynasetId);
    u32 (*DdiDynasetGetIndexCount)(i32 dynasetId);
    u32 (*DdiDynasetGetVertexCount)(i32 dynasetId);
    // 13: a dynaset writes its vertices and indices, seen from a frustum, into back-end
    // buffers; itemWord is passed through from the draw item.
    void (*DdiDynasetOutputVertices)(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount,
                                     u16* destIndices, i32 dynasetId, i32 frustumId,
                                     const GrMatrix* combinedTransform, i32* groupTransformed, u32 itemWord);
    // 14: per-vertex distances to a plane (one plane per group with grouped vertices).
    void (*GrFvfCalcDepths)(float* depths, const void* vertices, u32 fvf, u32 count, const Coord4f* planes,
                            u32 planeCount);
    // 15: vertex-format conversion into back-end memory.
    void (*GrFvfConvert)(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                         const GrMatrix* combinedTransform, u32 transformCount);
    // 16-17: index count, indices and vertex count, and group count, of a geoset.
    void (*DdiGeosetGetIndices)(i32 geosetId, u32* indexCount, const u16** indices, u32* vertexCount);
    u32 (*DdiGeosetGetGroupCount)(i32 geosetId);
    // 18: vertex count, data and vertex format of a vertex buffer.
    void (*DdiVertexBufferGetData)(i32 vertexBufferId, u32* vertexCount, const void** data, u32* fvf);
    // 19: the back end created its copy of an object.
    void (*GrIdMarkCreated)(u32 deviceId, u32 type, i32 id);
    // 20: the file id recorded on a model, 0 when none.
    u32 (*DdiModelGetFileId)(i32 modelId);
    // 21: adds to one of the counters a back end may count.
    void (*GrPerfAddCounter)(u32 counter, u32 amount);
    // 22: a perf graph's description; a graph that is not live gives 0 series and 0
    // toggles and leaves the other outputs alone.
    void (*DdiPerfGraphGetInfo)(i32 graphId, const wchar** title, u32* seriesCount, const wchar* const** seriesNames,
                                const u32** seriesColors, const float** range, u32* toggleCount,
                                const wchar* const** toggleNames, u32* toggles);
    // 23: stores new series toggles of a perf graph.
    void (*DdiPerfGraphSetToggles)(i32 graphId, u32 toggles);
    // 24: the stage records of one pass of a shader (stageCounts[pass] holds the room
    // on entry, the records used on return); non-zero on success.
    i32 (*DdiShaderGetPass)(i32 shaderId, u32 pass, u32* stageCounts, GrDdiStage* stages, u32* shaderFlags,
                            i32* lastPass);
    // 25: the precompiled data chunk of a binary shader and its flag word.
    const void* (*DdiShaderGetBinaryData)(i32 shaderId, u32 chunkId, u32 chunkVersion, u32* shaderFlags);
    // 26: non-zero when the shader is a precompiled one.
    i32 (*DdiShaderIsBinary)(i32 shaderId);
    // 27: the back end created the device copy of the texture.
    void (*DdiTextureDeviceCreated)(i32 textureId);
    // 28: one level of a 2D texture converted into the given format and memory.
    void (*DdiTextureBlt)(i32 textureId, void* destBits, u32 destFormat, u32 destPitch, u32 level);
    // 29: a rectangle of every level of a 2D texture into locked levels (staging uploads).
    void (*DdiTextureBltRect)(i32 textureId, void* const* levelBits, u32 destFormat, const Coord2u* destPos,
                              const Coord2u* destDims, const u32* levelPitches, const GrDdiRect* sourceRect,
                              u32 levels);
    // 30: one level of one face (0-5) of a cube texture.
    void (*DdiTextureCubeBlt)(i32 textureId, u32 face, void* destBits, u32 destFormat, u32 destPitch, u32 level);
    // 31: dimensions, level count and flags of a texture.
    void (*DdiTextureGetDesc)(i32 textureId, Coord2u* dims, u32* levels, u32* flags);
    // 32: the attempt-th device format to try and its bits per pixel; 0 when exhausted.
    i32 (*DdiTextureGetFormat)(i32 textureId, u32 attempt, u32* format, u32* bitsPerPixel);
    // 33: DDI_TEXTURE_2D or DDI_TEXTURE_CUBE.
    u32 (*DdiTextureGetType)(i32 textureId);
    // 34: whether a texture id is live (never asserts).
    i32 (*DdiTextureExists)(i32 textureId);
    // 35: view and projection (row-vector 4x4) of a frustum, its eye position and
    // 1 / depth in eye.w.
    void (*DdiTransformGetView)(i32 frustumId, Matrix4x4f* view, Matrix4x4f* projection, Coord4f* eye);
    // 36: per transform of a submodel, the plane whose value at a local point is its
    // clip-space w.
    void (*DdiTransformGetModelEye)(i32 frustumId, i32 modelId, u32 submodel, const Coord4f** eye);
    // 37: the transforms of a submodel.
    void (*DdiTransformGetModelTransforms)(i32 modelId, u32 submodel, u32* count, const GrMatrix** transforms);
    // 38: the same transforms as transposed 4x4 matrices.
    void (*DdiTransformGetModelMatrices4x4)(i32 modelId, u32 submodel, u32* count, const Matrix4x4f** matrices);
};
static_assert(sizeof(GrDdiCallbacks) == 39 * sizeof(void*));
static_assert(offsetof(GrDdiCallbacks, GrIdMarkCreated) == 19 * sizeof(void*));
static_assert(offsetof(GrDdiCallbacks, DdiTextureBltRect) == 29 * sizeof(void*));
static_assert(offsetof(GrDdiCallbacks, DdiTransformGetModelMatrices4x4) == 38 * sizeof(void*));

// ---------------------------------------------------------------------------------
// Reading buffers

// One command of a buffer as the walker hands it out. bytes points at its header.
struct GrDdiCommandView {
    const u8* bytes;
    u32 offset;  // from the start of the buffer
    u32 size;    // for DRAW_BATCH: the whole batch
    u32 type;
};

// The record of a command the walker handed out, copied out of the buffer (the walker
// checked the size of every known type; bytes a shorter command lacks read 0).
template <class T>
T GrDdiRead(const GrDdiCommandView& cmd) {
    T record{};
    memcpy(&record, cmd.bytes, cmd.size < sizeof(T) ? cmd.size : sizeof(T));
    return record;
}

// The index-th 4-byte word of the tail after a fixed record of fixedBytes.
inline u32 GrDdiReadTailWord(const GrDdiCommandView& cmd, u32 fixedBytes, u32 index) {
    u32 word;
    memcpy(&word, cmd.bytes + fixedBytes + 4 * index, 4);
    return word;
}

// Executes one checked command; answers its result code.
using GrDdiDispatchFn = i32 (*)(void* user, const GrDdiCommandView& cmd);

// Walks a buffer: frames every command and hands each well-formed one to dispatch, a
// draw batch as one command after its items were checked. Answers the result of the
// last command (DDI_OK for an empty buffer).
//
// Never reads outside the buffer. A back end may be a separate module (Graphics.so) that
// must not end the program over what it is handed, so bad input is refused rather than
// asserted: logged as an Error line and answered DDI_ERR_UNKNOWN_COMMAND:
// - a size below 8, not a multiple of 4 or past the bytes left (also a batch byte
//   count): "GrDdi: command of %u bytes at offset %u overruns the buffer", and the walk
//   stops there;
// - an unknown type, a known type of the wrong size, BATCH_SET_SHADER outside a batch,
//   or a batch whose byte count disagrees with its items: the command (the whole
//   batch) is skipped and the walk goes on.
// A well-sized BATCH_SET_STATE or draw item outside a batch is skipped with the Error
// line "Encountered draw command outside of draw batch" and answered DDI_OK.
i32 GrDdiWalk(const void* buffer, u32 bytes, GrDdiDispatchFn dispatch, void* user);

// One draw item of a batch, with the shader and state commands that precede it.
struct GrDdiBatchItem {
    bool hasShader;
    bool hasState;
    GrDdiBatchSetShader shader;  // valid when hasShader
    GrDdiBatchSetState state;    // valid when hasState
    GrDdiDrawItem draw;          // header.type tells dynaset from geoset
};

// Hands out the items of a batch that GrDdiWalk passed to dispatch, in order.
class CGrDdiBatchReader {
public:
    explicit CGrDdiBatchReader(const GrDdiCommandView& batch);
    // The next item; false after the last.
    bool Next(GrDdiBatchItem* item);

private:
    const u8* m_at;
    const u8* m_end;
};

// The device's side of callback table entries 1 to 9, in the graphics core.
void DdiDeviceFramePresented(u32 deviceId);
void DdiDeviceGetMaterialConstants(u32 deviceId, u32* count, const GrDdiConstant** entries);
i32 DdiDeviceGetMetric(u32 deviceId, u32 metric, u32* value);
i32 DdiDeviceGetMode(u32 deviceId, u32* mode);
Platform::HWND DdiDeviceGetParentWindow(u32 deviceId);
const char* DdiDeviceGetTitle(u32 deviceId);
void DdiDeviceSetMetric(u32 deviceId, u32 mode, u32 metric, u32 value, i32 mark);
void DdiDeviceSetMode(u32 deviceId, u32 mode, i32 markAll);
void DdiDeviceNotifyReset(u32 deviceId);

// Registers the built-in back end's entry (null unregisters it); the back end calls it
// from the start-up list. Interface choice is GrInterface.h.
void GrDdiSetBuiltInEntry(GrDdiEntry entry);
