// What a back end shares with the graphics device beyond the commands: the display
// modes, the metrics and the change mask DDI_CMD_APPLY_SETTINGS reports, and the light
// record DDI_CMD_SET_LIGHT carries. Included by the driver interface (GrDdi.h), so a back
// end reads it through that door; the device (GrDevice.h) and the lights (GrLight.h)
// include it too.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"

// Display modes; GR_MODES stands for "no mode set yet".
enum : u32 {
    GR_MODE_FULL_SCREEN = 0,
    GR_MODE_HIDDEN = 1,
    GR_MODE_WINDOWED = 2,
    GR_MODES = 3,
};

// Metrics, per mode; "back end" marks the values the back end stores itself.
enum : u32 {
    GR_METRIC_COLOR_BITS = 0,      // full-screen colour depth, 16 or 32 (back end)
    GR_METRIC_USER = 1,            // scripts' own; has a change bit, read by nobody else
    GR_METRIC_DIALOG_BOX_MODE = 2, // dialog boxes over a lockable back buffer
    GR_METRIC_GAMMA = 3,           // 1/65536 units, 0 meaning 1.0
    GR_METRIC_MULTISAMPLE = 4,
    GR_METRIC_OCCLUSION_MODE = 5,  // 0 by default
    GR_METRIC_POS_X = 6,           // window position (also back end, after a move)
    GR_METRIC_POS_Y = 7,
    GR_METRIC_REFRESH_RATE = 8,    // also back end
    GR_METRIC_SHADER_LEVEL = 9,    // 0-3, 3 by default; a change drops the shader cache
    GR_METRIC_SIZE_X = 10,         // back-buffer size (also back end, after a resize)
    GR_METRIC_SIZE_Y = 11,
    GR_METRIC_ANISOTROPIC = 12,    // 1: anisotropic minification on every texture
    GR_METRIC_MIP_SKIP = 13,       // mip levels skipped when loading managed textures
    GR_METRIC_TRILINEAR = 14,
    GR_METRIC_VERTICAL_SYNC = 15,
    GR_METRIC_PCI_DEVICE = 16,     // back end, every mode
    GR_METRIC_PCI_VENDOR = 17,     // back end, every mode
    GR_METRIC_ADAPTER_CAPS = 18,   // back end; +0x400000 with a stencil; cut by DisableCaps
    GR_METRIC_TIER0 = 19,          // back end, every mode
    GR_METRIC_TIER1 = 20,
    GR_METRIC_TEXTURE_MAX_CX = 21, // largest texture; read-only for callers
    GR_METRIC_TEXTURE_MAX_CY = 22,
    GR_METRIC_VIDEO_MEMORY = 23,   // bytes (back end, every mode)
    GR_METRICS = 24,
};

// Change mask bits: what DDI_CMD_APPLY_SETTINGS tells the back end to re-read.
enum : u32 {
    GR_CHANGE_COLOR_BITS = 0x1,
    GR_CHANGE_CLIP_PLANES = 0x2,  // set outside a frame
    GR_CHANGE_USER = 0x4,
    GR_CHANGE_DIALOG_BOX_MODE = 0x8,
    GR_CHANGE_GAMMA = 0x20,
    GR_CHANGE_MULTISAMPLE = 0x80,
    GR_CHANGE_PARENT_WINDOW = 0x100,
    GR_CHANGE_POSITION = 0x200,
    GR_CHANGE_REFRESH = 0x400,  // refresh rate or vertical sync
    GR_CHANGE_SHADER_LEVEL = 0x800,
    GR_CHANGE_SIZE = 0x1000,
    GR_CHANGE_ANISOTROPIC = 0x2000,
    GR_CHANGE_MIP_SKIP = 0x4000,
    GR_CHANGE_TITLE = 0x8000,
    GR_CHANGE_TRILINEAR = 0x10000,
    GR_CHANGE_VIEWPORT = 0x20000,  // set outside a frame
    GR_CHANGE_ALL = 0xFFFFFFFF,    // construction and every change of mode
};

// The change bit of each metric; 0 for the metrics without one.
constexpr u32 GR_METRIC_CHANGE[GR_METRICS] = {
    GR_CHANGE_COLOR_BITS, GR_CHANGE_USER,     GR_CHANGE_DIALOG_BOX_MODE, GR_CHANGE_GAMMA,
    GR_CHANGE_MULTISAMPLE, 0,                 GR_CHANGE_POSITION,        GR_CHANGE_POSITION,
    GR_CHANGE_REFRESH,    GR_CHANGE_SHADER_LEVEL, GR_CHANGE_SIZE,        GR_CHANGE_SIZE,
    GR_CHANGE_ANISOTROPIC, GR_CHANGE_MIP_SKIP, GR_CHANGE_TRILINEAR,      GR_CHANGE_REFRESH,
    0, 0, 0, 0, 0, 0, 0, 0,
};
static_assert(sizeof(GR_METRIC_CHANGE) / sizeof(GR_METRIC_CHANGE[0]) == GR_METRICS);

enum : u32 {
    GR_LIGHT_DIRECTIONAL = 0,
    GR_LIGHT_OMNI = 1,
    GR_LIGHTTYPES = 2,
};

// The back end's light slots: bits of a light mask.
constexpr u32 GR_LIGHT_SLOTS = 32;

// What the back end is sent of a light.
struct GrLightData {
    u32 type;             // GR_LIGHT_*
    Coord3f color;        // byte x intensity / 255
    Coord3f ambient;      // likewise, 0 at creation
    Coord3f position;     // omni: the position; directional: the unit direction
    float nearDistance;   // +infinity at creation
    float farDistance;    // +infinity at creation
};
