// The performance overlay (Dx9PerfHud.h): records of the core's graphs, their label
// textures and geometry, the draw, and the keys of the device window.
#include "Engine/Gr/Dx9/Dx9PerfHud.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Platform/Gdi/Gdi.h"

using IDx9::DxContext;
using IDx9::DxPerfGraph;
using IDx9::DxPerfHud;
using IDx9::DxPerfLabels;
using IDx9::DxPerfTextVertex;
using IDx9::DxPerfVertex;
using namespace Platform;

namespace {

// Draws one performance graph at a time as pre-transformed lines and label quads. Samples arrive
// through Dx9CmdUpdatePerfGraph, which creates a graph's record on demand and writes each value
// straight into the vertex arrays that are later drawn. Dx9PerfHudDrawFrame puts the device into a
// known state and calls Dx9PerfHudRender, which picks a graph, rebuilds its geometry if the size
// or a toggle changed, and draws. Records are stored by graph id, and slot 0 stays null so that a
// current id of 0 can mean none. The first build sets the point count, so samples that come before
// it leave no trace.
constexpr u32 DX9_PERF_WHITE = 0xFFFFFFFF;
constexpr u32 DX9_PERF_GRID_COLOR = 0xFF7F7F7F;
constexpr u32 DX9_PERF_TOGGLE_OFF_COLOR = 0xFFC0C0C0;

// Layout, pixels: the chart spans x 4 ... width - 188 and the middle 60 % of the height;
// its points stand 2 apart; legend and toggle box sit 124 ... 4 from the right edge.
constexpr i32 DX9_PERF_LEFT = 4;
constexpr i32 DX9_PERF_RIGHT_MARGIN = 188;
// The left inset of 4 plus the right margin of 188, so the points stay inside the chart frame.
constexpr i32 DX9_PERF_POINTS_MARGIN = 192;
constexpr i32 DX9_PERF_POINT_STEP = 2;
constexpr i32 DX9_PERF_HEIGHT_PERCENT = 60;
constexpr i32 DX9_PERF_LEGEND_LEFT = 124;
constexpr i32 DX9_PERF_LEGEND_RIGHT = 4;
constexpr i32 DX9_PERF_TOGGLE_GAP = 20;
// A 16-pixel box placed 2 pixels down leaves 2 pixels free below it in each 20-pixel row.
constexpr i32 DX9_PERF_TOGGLE_ROW = 20;
constexpr i32 DX9_PERF_BOX = 16;
constexpr i32 DX9_PERF_BOX_NAME = 20;  // a toggle's name from the box's column
constexpr u32 DX9_PERF_GRID_LINES = 9;

// A positive height asks CreateFontW for the cell height, not the character height. It equals
// DX9_PERF_LABEL_ROW, so a text fits its own row.
constexpr int DX9_PERF_FONT_HEIGHT = 16;  // cell height
const wchar* const DX9_PERF_FONT = u"Verdana";
// Value labels drop their decimals when the range is a multiple of 10 within this.
constexpr float DX9_PERF_WHOLE_RANGE = 0.01f;
constexpr u32 DX9_PERF_VALUE_CHARS = 32;
constexpr u32 DX9_PERF_TOGGLE_BITS = 32;

// Rounds up to a power of two, since a Direct3D 9 device may accept no other texture size: 3 rows
// need 48 pixels and get 64, 10 rows need 160 and get 256. LabelsPlace must divide by this same
// height to find a row.
constexpr u32 LabelTextureHeight(u32 rows) { return std::bit_ceil(rows * DX9_PERF_LABEL_ROW); }
static_assert(LabelTextureHeight(DX9_PERF_VALUE_ROWS) == 256);

// ---- Label textures ----

// White texels whose alpha is the coverage of the text (its red channel, drawn white on
// black): one text per 16-pixel row. Null when the texture, the font or the bitmap
// cannot be made; a missing font is logged once per overlay.
IDirect3DTexture9* CreateLabelTexture(DxPerfHud* hud, u32 count, const wchar* const* texts) {
    const u32 height = LabelTextureHeight(count);
    IDirect3DTexture9* texture = nullptr;
    // Managed textures are restored by the runtime after a device reset, so labels need no
    // rebuilding then.
    if (FAILED(hud->device->CreateTexture(DX9_PERF_LABEL_WIDTH, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                          &texture, nullptr)))
        return nullptr;
    GdiDcScope gdi;
    gdi.font = CreateFontW(DX9_PERF_FONT_HEIGHT, 0, 0, 0, FW_DONTCARE, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, DX9_PERF_FONT);
    void* pixels = nullptr;
    if (gdi.dc && gdi.font) {
        BITMAPINFO info = {};
        // The negative height makes the bitmap top-down, so its row y matches row y of the texture
        // in the copy below.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), i32(DX9_PERF_LABEL_WIDTH), -i32(height), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        gdi.bitmap = CreateDIBSection(gdi.dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    }
    D3DLOCKED_RECT locked = {};
    // A missing DC or font also leaves the bitmap null, so this one test covers every GDI failure.
    // The bitmap is tested first, so the texture is not locked when this path releases it.
    if (!gdi.bitmap || FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
        if (!gdi.font && !hud->fontErrorLogged) {
            LogWrite(LOG_TYPE_ERROR, u"Performance overlay: no font \"%s\"; labels are left out.", DX9_PERF_FONT);
            hud->fontErrorLogged = true;
        }
        texture->Release();
        return nullptr;
    }
    // GDI does not free an object that is selected into a DC, so the previous bitmap and font are
    // kept in gdi.
    gdi.oldBitmap = SelectObject(gdi.dc, gdi.bitmap);
    gdi.oldFont = SelectObject(gdi.dc, gdi.font);
    SetTextColor(gdi.dc, RGB(255, 255, 255));
    SetBkColor(gdi.dc, RGB(0, 0, 0));
    for (u32 i = 0; i < count; ++i) {
        // A null text leaves its row black, which becomes fully transparent; the other rows keep
        // their positions.
        if (texts[i])
            TextOutW(gdi.dc, 0, int(i * DX9_PERF_LABEL_ROW), texts[i], int(StrLen(texts[i])));
    }
    for (u32 y = 0; y < height; ++y) {
        const u32* source = static_cast<const u32*>(pixels) + size_t(y) * DX9_PERF_LABEL_WIDTH;
        // The locked texture's rows are Pitch bytes apart, which can be more than 128 * 4; the
        // 32-bit bitmap's rows are tightly packed.
        u32* dest = reinterpret_cast<u32*>(static_cast<u8*>(locked.pBits) + size_t(y) * u32(locked.Pitch));
        for (u32 x = 0; x < DX9_PERF_LABEL_WIDTH; ++x)
            dest[x] = (source[x] >> 16 & 0xFF) << 24 | 0xFFFFFF;
    }
    texture->UnlockRect(0);
    return texture;
}

// Overwrites the texture pointer without releasing an old one, so it must run once per label set.
// The row count is stored even when the texture fails; for the value labels this stops
// BuildGeometry from trying again on each rebuild.
void LabelsMake(DxPerfHud* hud, DxPerfLabels* labels, u32 count, const wchar* const* texts) {
    labels->rows = count;
    labels->texture = count ? CreateLabelTexture(hud, count, texts) : nullptr;
}

void LabelsFree(DxPerfLabels* labels) {
    if (labels->texture)
        labels->texture->Release();
    labels->texture = nullptr;
}

// Row row of the labels' texture as a 128 x 16 quad with its top-left at (x, y).
void LabelsPlace(DxPerfLabels* labels, i32 x, i32 y, u32 row, u32 color) {
    // One row's share of the texture height, padding included: with 3 captions the texture is 64
    // high, the scale is 0.25, and row 1 covers v 0.25 to 0.5.
    const float scale = float(DX9_PERF_LABEL_ROW) / float(LabelTextureHeight(labels->rows));
    const float x0 = float(x), y0 = float(y);
    const float x1 = x0 + float(DX9_PERF_LABEL_WIDTH), y1 = y0 + float(DX9_PERF_LABEL_ROW);
    const float v0 = float(row) * scale, v1 = float(row + 1) * scale;
    // Two triangles share the diagonal from top right to bottom left, and both wind clockwise on
    // screen.
    DxPerfTextVertex* q = labels->quads.Extend(6);
    q[0] = {x0, y0, 0, 1, color, 0, v0};
    q[1] = {x1, y0, 0, 1, color, 1, v0};
    q[2] = {x0, y1, 0, 1, color, 0, v1};
    q[3] = q[1];
    q[4] = {x1, y1, 0, 1, color, 1, v1};
    q[5] = q[2];
}

// The ten value rows: minimum + (k + 1) / 10 of the range, without decimals for ranges
// that are multiples of 10.
void MakeValueLabels(DxPerfHud* hud, DxPerfGraph* graph) {
    const float range = graph->maximum - graph->minimum;
    // A range that is a multiple of 10 has whole steps: 20 gives steps of 2 and no decimals, while
    // 25 leaves a remainder of 5 and gets two decimals.
    const wchar* format = std::fmod(range, 10.0f) < DX9_PERF_WHOLE_RANGE ? u"%0.0f" : u"%0.2f";
    wchar texts[DX9_PERF_VALUE_ROWS][DX9_PERF_VALUE_CHARS];
    const wchar* rows[DX9_PERF_VALUE_ROWS];
    for (u32 k = 0; k < DX9_PERF_VALUE_ROWS; ++k) {
        // For a range of 0 to 50, row 0 reads 5 and row 9 reads 50; the minimum itself gets no
        // label.
        float value = graph->minimum + float(k + 1) / float(DX9_PERF_VALUE_ROWS) * range;
        StrPrintf(texts[k], DX9_PERF_VALUE_CHARS, format, double(value));
        rows[k] = texts[k];
    }
    LabelsMake(hud, &graph->values, DX9_PERF_VALUE_ROWS, rows);
}

// ---- Geometry ----

void AddLine(TFArray<DxPerfVertex>& lines, i32 x0, i32 y0, i32 x1, i32 y1, u32 color) {
    DxPerfVertex* v = lines.Extend(2);
    v[0] = {float(x0), float(y0), 0, 1, color};
    v[1] = {float(x1), float(y1), 0, 1, color};
}

// The outline as one closed loop, so that every corner is lit once.
void AddRect(TFArray<DxPerfVertex>& lines, i32 x0, i32 y0, i32 x1, i32 y1, u32 color) {
    AddLine(lines, x0, y0, x1, y0, color);
    AddLine(lines, x1, y0, x1, y1, color);
    AddLine(lines, x1, y1, x0, y1, color);
    AddLine(lines, x0, y1, x0, y0, color);
}

// y of grid line i (0 the top line, 10 the bottom one).
float GridY(const DxPerfGraph* graph, u32 i) {
    const i32 top = graph->rect[IDx9::DX9_PERF_RECT_TOP], bottom = graph->rect[IDx9::DX9_PERF_RECT_BOTTOM];
    return float(top) + float(i32(i) * (bottom - top)) / float(DX9_PERF_VALUE_ROWS);
}

// Every point of every series at the bottom line, 2 pixels apart from the left edge.
void ResetPoints(DxPerfGraph* graph, i32 width) {
    // A width of 800 gives 304 points, the last at x 610, just inside the right edge at 612. The
    // test keeps a narrow window from wrapping to a huge unsigned count.
    graph->pointCount = width > DX9_PERF_POINTS_MARGIN ? u32(width - DX9_PERF_POINTS_MARGIN) / DX9_PERF_POINT_STEP : 0;
    graph->points.SetCount(graph->seriesCount * graph->pointCount);
    const float bottom = float(graph->rect[IDx9::DX9_PERF_RECT_BOTTOM]);
    DxPerfVertex* point = graph->points.Ptr();
    for (u32 s = 0; s < graph->seriesCount; ++s) {
        // x and colour are written here once; AddSample later changes only y.
        for (u32 i = 0; i < graph->pointCount; ++i)
            *point++ = {float(DX9_PERF_LEFT + i32(i) * DX9_PERF_POINT_STEP), bottom, 0, 1, graph->colors[s]};
    }
    // The sweep starts again at the left; a shorter array cannot hold the old position.
    graph->writePos = 0;
}

void BuildGeometry(DxPerfHud* hud, DxPerfGraph* graph, u32 width, u32 height) {
    using namespace IDx9;
    // Must be read before the new size is stored below. A rebuild caused by a toggle leaves it
    // false, so the plotted samples survive.
    const bool resized = width != graph->width || height != graph->height;
    const i32 w = i32(width), h = i32(height);
    const i32 h60 = h * DX9_PERF_HEIGHT_PERCENT / 100;
    const i32 left = DX9_PERF_LEFT, right = w - DX9_PERF_RIGHT_MARGIN;
    const i32 top = (h - h60) / 2, bottom = top + h60;
    // ResetPoints and GridY read this rectangle, so it has to be filled in before either is
    // called.
    graph->rect[DX9_PERF_RECT_LEFT] = left;
    graph->rect[DX9_PERF_RECT_BOTTOM] = bottom;
    graph->rect[DX9_PERF_RECT_RIGHT] = right;
    graph->rect[DX9_PERF_RECT_TOP] = top;
    graph->width = width;
    graph->height = height;
    if (resized)
        ResetPoints(graph, w);
    TFArray<DxPerfVertex>& lines = graph->lines;
    lines.SetCount(0);
    // Only the quads are emptied; the textures and their row counts are reused by each rebuild.
    for (DxPerfLabels* labels : {&graph->captions, &graph->values, &graph->seriesNames, &graph->toggleNames})
        labels->quads.SetCount(0);

    // Chart, grid and value labels: the maximum at the top line, minimum + one tenth at
    // the lowest grid line.
    AddRect(lines, left, top, right, bottom, DX9_PERF_WHITE);
    for (u32 i = 1; i <= DX9_PERF_GRID_LINES; ++i) {
        float y = GridY(graph, i);
        DxPerfVertex* v = lines.Extend(2);
        v[0] = {float(left + 1), y, 0, 1, DX9_PERF_GRID_COLOR};
        v[1] = {float(right), y, 0, 1, DX9_PERF_GRID_COLOR};
    }
    // The range is fixed when the record is made, so these labels are rendered once, on the first
    // build.
    if (!graph->values.rows)
        MakeValueLabels(hud, graph);
    for (u32 i = 0; i < DX9_PERF_VALUE_ROWS; ++i) {
        // Moves up by half a label row, so the text is centred on its grid line. The row index
        // runs backwards because row 9 holds the maximum and belongs at the top.
        i32 y = i32(std::lround(GridY(graph, i) - float(DX9_PERF_LABEL_ROW / 2)));
        LabelsPlace(&graph->values, right + 1, y, DX9_PERF_VALUE_ROWS - 1 - i, DX9_PERF_WHITE);
    }
    // Caption rows follow the order of the array in CreateGraph: 0 the title, 1 the legend
    // heading, 2 the toggle heading.
    LabelsPlace(&graph->captions, left + 1, top - i32(DX9_PERF_LABEL_ROW), 0, DX9_PERF_WHITE);

    // Legend.
    const i32 boxLeft = w - DX9_PERF_LEGEND_LEFT, boxRight = w - DX9_PERF_LEGEND_RIGHT;
    const i32 row = i32(DX9_PERF_LABEL_ROW);
    const i32 legendBottom = top + row * i32(graph->seriesCount);
    AddRect(lines, boxLeft, top, boxRight, legendBottom, DX9_PERF_WHITE);
    for (u32 s = 0; s < graph->seriesCount; ++s)
        LabelsPlace(&graph->seriesNames, boxLeft + 2, top + row * i32(s), s, graph->colors[s]);
    LabelsPlace(&graph->captions, boxLeft + 1, top - row, 1, DX9_PERF_WHITE);
    // Returning here leaves the toggle quads empty and the third caption unplaced, so the draw
    // shows nothing for them.
    if (!graph->toggleCount)
        return;

    // Toggles: a box per toggle, checked while its bit is set.
    const i32 toggleTop = legendBottom + DX9_PERF_TOGGLE_GAP;
    AddRect(lines, boxLeft, toggleTop, boxRight, toggleTop + DX9_PERF_TOGGLE_ROW * i32(graph->toggleCount),
            DX9_PERF_WHITE);
    for (u32 i = 0; i < graph->toggleCount; ++i) {
        const i32 x = boxLeft + 2, y = toggleTop + 2 + DX9_PERF_TOGGLE_ROW * i32(i);
        // The shift stays below 32 because CreateGraph limits toggleCount to the bits of the mask.
        const bool on = graph->toggles >> i & 1;
        AddRect(lines, x, y, x + DX9_PERF_BOX, y + DX9_PERF_BOX, DX9_PERF_WHITE);
        if (on) {
            // A short stroke down and a longer one up, meeting at (x + 7, y + 11), form the check
            // mark.
            AddLine(lines, x + 3, y + 7, x + 7, y + 11, DX9_PERF_WHITE);
            AddLine(lines, x + 7, y + 11, x + 13, y + 5, DX9_PERF_WHITE);
        }
        LabelsPlace(&graph->toggleNames, boxLeft + DX9_PERF_BOX_NAME, y, i,
                    on ? DX9_PERF_WHITE : DX9_PERF_TOGGLE_OFF_COLOR);
    }
    LabelsPlace(&graph->captions, boxLeft + 1, toggleTop - row, 2, DX9_PERF_WHITE);
}

// ---- Records ----

DxPerfGraph* CreateGraph(DxPerfHud* hud, u32 deviceId, i32 graphId) {
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    const wchar* title = nullptr;
    u32 seriesCount = 0, toggleCount = 0, toggles = 0;
    const wchar* const* seriesNames = nullptr;
    const wchar* const* toggleNames = nullptr;
    const u32* colors = nullptr;
    const float* range = nullptr;
    // Without the callback seriesCount stays 0, and the function returns null below.
    if (callbacks.DdiPerfGraphGetInfo)
        callbacks.DdiPerfGraphGetInfo(graphId, &title, &seriesCount, &seriesNames, &colors, &range, &toggleCount,
                                      &toggleNames, &toggles);
    // No series is an ordinary answer and returns quietly, while series without colours, range or
    // names trip the assert. Nothing is stored either way, so the next sample asks the core again.
    if (!seriesCount || !ASSERT(colors && range && seriesNames))
        return nullptr;
    if (!toggleNames)
        toggleCount = 0;
    // The empty parentheses zero the record. The zero size forces a build on the first draw, zero
    // value rows trigger the value labels, and zero points make AddSample drop early samples.
    auto* graph = new (MemAlloc(sizeof(DxPerfGraph), true, __FILE__, __LINE__)) DxPerfGraph();
    graph->graphId = graphId;
    graph->minimum = range[0];
    graph->maximum = range[1];
    // Colours are copied because later rebuilds read them. Names are needed only while the label
    // textures are rendered below, so their pointers are not kept.
    graph->colors.Copy(colors, seriesCount);
    graph->seriesCount = seriesCount;
    graph->toggles = toggles;
    graph->toggleCount = std::min(toggleCount, DX9_PERF_TOGGLE_BITS);
    const wchar* captions[] = {title ? title : u"", u"Legend", u"Toggles"};
    LabelsMake(hud, &graph->captions, u32(std::size(captions)), captions);
    LabelsMake(hud, &graph->seriesNames, seriesCount, seriesNames);
    LabelsMake(hud, &graph->toggleNames, graph->toggleCount, toggleNames);
    // Reported only once the record exists, so the core is not told about an id whose creation
    // gave up above.
    if (callbacks.GrIdMarkCreated)
        callbacks.GrIdMarkCreated(deviceId, DDI_ID_PERF_GRAPH, graphId);
    return graph;
}

// The record was built by placement new in memory from MemAlloc, so its destructor is called by
// hand before the memory is freed.
void DestroyGraph(DxPerfGraph* graph) {
    for (DxPerfLabels* labels : {&graph->captions, &graph->values, &graph->seriesNames, &graph->toggleNames})
        LabelsFree(labels);
    graph->~DxPerfGraph();
    MemFree(graph);
}

// Hot: once per sample. t = 0 when the range is empty (or the sample is not a number).
void AddSample(DxPerfGraph* graph, const float* samples) {
    // True until the first build, and also in windows too narrow for a point, where the array has
    // no element to write.
    if (!graph->pointCount)
        return;
    const float range = graph->maximum - graph->minimum;
    const float top = float(graph->rect[IDx9::DX9_PERF_RECT_TOP]);
    const float height = float(graph->rect[IDx9::DX9_PERF_RECT_BOTTOM] - graph->rect[IDx9::DX9_PERF_RECT_TOP]);
    // Series lie one after another, so stepping by pointCount reaches the same column in the next
    // one. samples must hold at least seriesCount floats.
    DxPerfVertex* point = graph->points.Ptr() + graph->writePos;
    for (u32 s = 0; s < graph->seriesCount; ++s, point += graph->pointCount) {
        float t = range != 0 ? (samples[s] - graph->minimum) / range : 0;
        // Clamping keeps the curve inside the frame. With a range of 0 to 50, a sample of 20 gives
        // t = 0.4; with top 120 and height 360 that is y = 336.
        t = t > 0 ? std::min(t, 1.0f) : 0;
        point->y = top + height * (1 - t);
    }
    // After the last column the sweep returns to the left, and older points stay visible until
    // they are overwritten.
    if (++graph->writePos == graph->pointCount)
        graph->writePos = 0;
}

// Needs no bounds check: current is set only to a slot found filled or to 0, and the array only
// grows.
DxPerfGraph* CurrentGraph(DxPerfHud* hud) {
    return hud->current ? hud->graphs[u32(hud->current)] : nullptr;
}

}  // namespace

// ---- The overlay ---------------------------------------------------------------------

DxPerfHud* Dx9PerfHudCreate(IDirect3DDevice9* device) {
    auto* hud = new (MemAlloc(sizeof(DxPerfHud), true, __FILE__, __LINE__)) DxPerfHud();
    hud->device = device;
    hud->graphs.SetGrowStep(DX9_PERF_GRAPH_GROW_STEP);
    // Reserves slot 0 for no graph. It also keeps the array from being empty, which the modulo in
    // Dx9PerfHudNextGraph relies on.
    hud->graphs.Add(nullptr);
    hud->enabled = true;
    return hud;
}

void Dx9PerfHudEnable(DxPerfHud* hud, bool enable) { hud->enabled = enable; }

void Dx9PerfHudDestroy(DxPerfHud* hud) {
    for (u32 i = 0; i < hud->graphs.Count(); ++i) {
        if (hud->graphs[i])
            DestroyGraph(hud->graphs[i]);
    }
    hud->~DxPerfHud();
    MemFree(hud);
}

void Dx9PerfHudRender(DxPerfHud* hud, IDirect3DDevice9* device) {
    if (!hud->enabled)
        return;
    // Happens on the first draw that has a record, and again after the last shown graph was
    // released and another appeared.
    if (!hud->current)
        Dx9PerfHudNextGraph(hud, false);
    DxPerfGraph* graph = CurrentGraph(hud);
    if (!graph)
        return;
    IDirect3DSurface9* backBuffer = nullptr;
    D3DSURFACE_DESC desc = {};
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)))
        return;
    HRESULT described = backBuffer->GetDesc(&desc);
    // Released before the result is tested, so no path keeps the reference; a held back buffer
    // would make a device reset fail.
    backBuffer->Release();
    if (FAILED(described))
        return;
    if (desc.Width != graph->width || desc.Height != graph->height || graph->dirty) {
        BuildGeometry(hud, graph, desc.Width, desc.Height);
        graph->dirty = false;
    }
    // The overlay opens its own scene, so the caller must have ended the frame's scene first;
    // nested scenes are an error in Direct3D 9.
    if (FAILED(device->BeginScene()))
        return;
    device->SetTexture(0, nullptr);
    device->SetFVF(DX9_PERF_FVF_LINE);
    // Two vertices make one line. An empty list is skipped because a draw call needs at least one
    // primitive.
    if (u32 count = graph->lines.Count() / 2)
        device->DrawPrimitiveUP(D3DPT_LINELIST, count, graph->lines.Ptr(), sizeof(DxPerfVertex));
    // Each series is its own strip, so no segment joins the end of one to the start of the next. A
    // strip of n points has n - 1 segments, hence at least two points.
    for (u32 s = 0; graph->pointCount > 1 && s < graph->seriesCount; ++s)
        device->DrawPrimitiveUP(D3DPT_LINESTRIP, graph->pointCount - 1, graph->points.Ptr() + s * graph->pointCount,
                                sizeof(DxPerfVertex));
    device->SetFVF(DX9_PERF_FVF_TEXT);
    for (DxPerfLabels* labels : {&graph->values, &graph->captions, &graph->seriesNames, &graph->toggleNames}) {
        if (!labels->texture || !labels->quads.Count())
            continue;
        device->SetTexture(0, labels->texture);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, labels->quads.Count() / 3, labels->quads.Ptr(),
                                sizeof(DxPerfTextVertex));
    }
    device->SetTexture(0, nullptr);
    device->EndScene();
}

void Dx9PerfHudUpdateGraph(DxPerfHud* hud, u32 deviceId, i32 graphId, const float* samples) {
    if (!ASSERT(graphId > 0))
        return;
    // Ids index the array directly: the first sample of graph 5 grows an array of 1 to 6 slots,
    // with null in the gaps.
    while (hud->graphs.Count() <= u32(graphId))
        hud->graphs.Add(nullptr);
    DxPerfGraph* graph = hud->graphs[u32(graphId)];
    if (!graph) {
        graph = CreateGraph(hud, deviceId, graphId);
        if (!graph)
            return;
        hud->graphs[u32(graphId)] = graph;
    }
    // A call without samples still creates the record, which makes the graph available for
    // selection.
    if (samples)
        AddSample(graph, samples);
}

void Dx9PerfHudReleaseGraph(DxPerfHud* hud, i32 graphId) {
    if (graphId <= 0 || u32(graphId) >= hud->graphs.Count() || !hud->graphs[u32(graphId)])
        return;
    DestroyGraph(hud->graphs[u32(graphId)]);
    // The slot has to be null before the search below, or the search could return to the destroyed
    // record.
    hud->graphs[u32(graphId)] = nullptr;
    if (hud->current == graphId)
        Dx9PerfHudNextGraph(hud, false);
}

// Walks the ids in a ring and tests the starting slot last, so a lone graph selects itself. With
// graphs 2 and 5 in 6 slots, forward from 5 passes 0 and 1 and stops at 2; backwards from 2 passes
// 1 and 0 and stops at 5.
void Dx9PerfHudNextGraph(DxPerfHud* hud, bool backwards) {
    const u32 count = hud->graphs.Count();
    const u32 start = u32(hud->current) < count ? u32(hud->current) : 0;
    u32 id = start;
    do {
        id = backwards ? (id ? id - 1 : count - 1) : (id + 1) % count;
        if (hud->graphs[id]) {
            hud->current = i32(id);
            return;
        }
    } while (id != start);
    hud->current = 0;
}

void Dx9PerfHudToggleSeries(DxPerfHud* hud, u32 character) {
    DxPerfGraph* graph = CurrentGraph(hud);
    if (!graph)
        return;
    u32 bit;
    if (character >= '0' && character <= '9')
        bit = character - '0';
    else if (character >= 'a' && character <= 'z')
        bit = (character + 9) % DX9_PERF_TOGGLE_BITS;
    else
        return;
    graph->toggles ^= 1u << bit;
    // The check mark and name colour are part of the built geometry, so the next draw must rebuild
    // it.
    graph->dirty = true;
    // The core receives the whole mask, not just the flipped bit.
    if (Dx9Callbacks().DdiPerfGraphSetToggles)
        Dx9Callbacks().DdiPerfGraphSetToggles(graph->graphId, graph->toggles);
}

// ---- The context's side ----------------------------------------------------------------

void Dx9PerfHudDrawFrame(DxContext* context) {
    DxPerfHud* hud = Dx9PerfHudOf(context);
    if (!hud || context->devLost || !context->device)
        return;
    // The frame's samplers, states and vertex shader are still set here. They go first because the
    // overlay's vertices are already in screen space and must reach the fixed pipeline.
    Dx9TextureUnbindSamplers(context);
    Dx9ShaderSetOverlayStates(context);
    Dx9ShaderSetVertexShader(context, nullptr);
    Dx9PerfHudRender(hud, context->device);
    // The overlay set a vertex format of its own: the next draw item sets its declaration.
    context->drawState.currDeclFvf = 0;
}

i32 Dx9CmdShowPerfHud(u32, DxContext* context, const GrDdiCommandView& cmd) {
    const bool show = GrDdiRead<GrDdiShowPerfHud>(cmd).show != 0;
    // Hiding keeps the overlay and its records, and samples keep advancing the charts while it is
    // hidden. A hide request before the first show creates nothing.
    if (DxPerfHud* hud = Dx9PerfHudOf(context))
        Dx9PerfHudEnable(hud, show);
    else if (show)
        context->perfHud = Dx9PerfHudCreate(context->device);
    return DDI_OK;
}

i32 Dx9CmdUpdatePerfGraph(u32 contextIndex, DxContext* context, const GrDdiCommandView& cmd) {
    auto update = GrDdiRead<GrDdiUpdatePerfGraph>(cmd);
    DxPerfHud* hud = Dx9PerfHudOf(context);
    if (!hud)
        return DDI_OK;
    // An overlay shown before the device was first made takes it now.
    if (!hud->device)
        hud->device = context->device;
    // Creating a record makes label textures on this device, so samples are dropped while there is
    // none.
    if (hud->device)
        Dx9PerfHudUpdateGraph(hud, contextIndex, update.graphId, update.samples.Get<const float>());
    return DDI_OK;
}
