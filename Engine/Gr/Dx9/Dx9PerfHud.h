// The performance overlay: the graphics core's performance graphs drawn over the frame
// just before it is presented (or read back). One graph at a time: a sweeping line chart
// of its series over a grid with ten value labels, a legend with the series names in
// their colours and, when the graph has toggles, check boxes with their names. Tab in
// the device window steps to the next graph (Shift: the previous one), Alt with a digit
// or letter flips a toggle, which goes back to the core.
//
// Everything is pre-transformed (XYZRHW) lines, line strips and textured quads, drawn
// with the overlay preset and no shaders. Labels are rendered once into label textures
// through Platform/Gdi ("Verdana", 16 pixels, white text whose coverage becomes alpha).
//
// A graph's record is made on its first sample and dropped when its id is released; its
// geometry is rebuilt only when the back buffer's size or a toggle changed. The overlay
// itself lives from the first command that shows it until the context is destroyed.
// Everything runs on the back end's thread.
#pragma once

#include "Engine/Gr/Dx9/Dx9Internal.h"

constexpr u32 DX9_PERF_FVF_LINE = Platform::D3DFVF_XYZRHW | Platform::D3DFVF_DIFFUSE;
constexpr u32 DX9_PERF_FVF_TEXT = DX9_PERF_FVF_LINE | Platform::D3DFVF_TEX1;
static_assert(DX9_PERF_FVF_LINE == 0x44 && DX9_PERF_FVF_TEXT == 0x144);
constexpr u32 DX9_PERF_LABEL_WIDTH = 128;  // label texture width and quad width, pixels
constexpr u32 DX9_PERF_LABEL_ROW = 16;     // label row height, pixels
constexpr u32 DX9_PERF_VALUE_ROWS = 10;    // value labels: tenths of the range
constexpr u32 DX9_PERF_GRAPH_GROW_STEP = 64;

namespace IDx9 {

struct DxPerfVertex {
    float x, y, z, rhw;  // pixels; z 0, rhw 1
    u32 color;           // ARGB
};
static_assert(sizeof(DxPerfVertex) == 20);

struct DxPerfTextVertex {
    float x, y, z, rhw;
    u32 color;  // tint of the white label
    float u, v;
};
static_assert(sizeof(DxPerfTextVertex) == 28);

// One label texture: a row of 16 pixels per text, and the quads (two triangles each)
// that place its rows. texture is null when it could not be made; its quads are then
// not drawn.
struct DxPerfLabels {
    Platform::IDirect3DTexture9* texture;
    u32 rows;                          // texts in the texture
    TFArray<DxPerfTextVertex> quads;  // triangle list, 6 vertices per placed row
};

enum : u32 { DX9_PERF_RECT_LEFT, DX9_PERF_RECT_BOTTOM, DX9_PERF_RECT_RIGHT, DX9_PERF_RECT_TOP };

struct DxPerfGraph {
    u32 writePos;       // the point the next sample overwrites
    u32 width, height;  // back-buffer size the geometry was built for (0 before the first draw)
    i32 rect[4];        // DX9_PERF_RECT_*: the chart in pixels
    DxPerfLabels captions;     // title, "Legend", "Toggles"
    DxPerfLabels values;       // ten value rows, made on the first draw
    DxPerfLabels seriesNames;  // one row per series
    DxPerfLabels toggleNames;  // one row per toggle; no texture without toggles
    i32 graphId;
    float minimum, maximum;
    TFArray<u32> colors;  // ARGB per series
    u32 seriesCount;
    u32 toggles, toggleCount;
    bool dirty;                     // a toggle changed: rebuild on the next draw
    u32 pointCount;                 // points per series
    TFArray<DxPerfVertex> points;   // series after series, pointCount each (line strips)
    TFArray<DxPerfVertex> lines;    // line list: outlines, grid, boxes, check marks
};

struct DxPerfHud {
    i32 current;  // graph id shown; 0: none chosen
    Platform::IDirect3DDevice9* device;
    TFArray<DxPerfGraph*> graphs;  // by graph id; null where there is no record
    bool enabled;
    bool fontErrorLogged;  // a missing font is reported once per overlay
};

}  // namespace IDx9

// ---- The overlay ---------------------------------------------------------------------

// A new enabled overlay drawing on device (not referenced; it must outlive the overlay).
IDx9::DxPerfHud* Dx9PerfHudCreate(Platform::IDirect3DDevice9* device);
void Dx9PerfHudEnable(IDx9::DxPerfHud* hud, bool enable);
// Every record with its textures, then the overlay itself.
void Dx9PerfHudDestroy(IDx9::DxPerfHud* hud);
// Draws the current graph (choosing one when none is) in a scene of its own; nothing
// when disabled or when the back buffer cannot be read. Leaves stage 0 without texture.
void Dx9PerfHudRender(IDx9::DxPerfHud* hud, Platform::IDirect3DDevice9* device);
// One sample (a float per series) of a graph; the first one reads the graph from the
// core and marks the id created on device deviceId. Samples before the first draw, and
// graphs the core reports without series, are dropped.
void Dx9PerfHudUpdateGraph(IDx9::DxPerfHud* hud, u32 deviceId, i32 graphId, const float* samples);
void Dx9PerfHudReleaseGraph(IDx9::DxPerfHud* hud, i32 graphId);
// The next graph with a record, or the previous one; 0 when none is left.
void Dx9PerfHudNextGraph(IDx9::DxPerfHud* hud, bool backwards);
// Alt+character: digit d flips toggle d, 'a'...'z' toggle (character + 9) mod 32.
void Dx9PerfHudToggleSeries(IDx9::DxPerfHud* hud, u32 character);

// ---- The context's side ----------------------------------------------------------------

// The context's overlay, null until first shown.
inline IDx9::DxPerfHud* Dx9PerfHudOf(const IDx9::DxContext* context) {
    return static_cast<IDx9::DxPerfHud*>(context->perfHud);
}
// Present and read-back: with an overlay and a device that is not lost, the overlay
// preset, no vertex shader and no bound samplers, the draw, and the declaration forgotten.
void Dx9PerfHudDrawFrame(IDx9::DxContext* context);
// DDI_CMD_SHOW_PERF_HUD and DDI_CMD_UPDATE_PERF_GRAPH (samples without an overlay are dropped).
i32 Dx9CmdShowPerfHud(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
i32 Dx9CmdUpdatePerfGraph(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
