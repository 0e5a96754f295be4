/*
 * Gathers the 2D shapes of a debug overlay and draws them together over the screen. Begin sets the
 * screen size and empties what the last round left, the Draw calls append to three vertex lists
 * (filled, lines, text) or make one model per image, and End copies the lists into the dynasets of
 * one shared model, sets up a pixel projection, renders and flushes. Begin must come first, since
 * lines, rectangles, text and images turn y over with the screen height known at the call.
 * GrPerfTaskDraw is a client of the same calls.
 */
#include "Engine/Gr/GrDebugRender2d.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Windows/GrDebugFont.h"
#include "Services/Handle/Handle.h"

namespace {

constexpr u32 GROW_STEP = 10;
constexpr u32 TEXOP_LOAD = 0;
constexpr u32 TEXOP_MODULATE_DIFFUSE = 7;
constexpr u32 LAYER_OPTIONS = 0x62;
constexpr u32 IMAGE_LAYER_OPTIONS = 0x180;
constexpr u32 OVERLAY_FLAGS = 0xE00;
constexpr u32 LINE_FLAGS = 0x800;
constexpr u32 OVERLAY_TEXTURE_FLAGS = 0x2020;
constexpr u32 PIE_STEPS = 24;
constexpr float TWO_PI = 6.28318530718f;

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

u32 PowerOfTwo(u32 n) {
    u32 p = 1;
    // 5 gives 8, 64 stays 64, 0 gives 1. n must not be above 2^31, where p would shift out to 0
    // and the loop would never end; DrawImage checks its sizes first.
    while (p < n)
        p <<= 1;
    return p;
}

// A one-layer material over texture, sort order 0; null when either is missing.
HGrMaterial LayerMaterial(HGrTexture texture, u32 op, u32 options, u32 flags) {
    return texture ? GrMaterialCreate(1, &texture, &op, &options, nullptr, flags, 0) : nullptr;
}

}  // namespace

CGrDebugRender2d::CGrDebugRender2d() {
    for (auto& v : m_vertices)
        v.SetGrowStep(GROW_STEP);
    wchar chars[GR_DEBUG_FONT_CHARS];
    for (u32 i = 0; i < GR_DEBUG_FONT_CHARS; ++i)
        chars[i] = wchar(GR_DEBUG_FONT_FIRST + i);
    ImgBits font = GrDebugFontRender(u"Courier New", 10, 0, 1.0f, m_fontDims, GR_DEBUG_FONT_CHARS, chars,
                                     &m_glyph[0][0], &m_spacing);
    HGrTexture fontTexture = font ? GrTextureCreate(const_cast<const void* const*>(font), GR_FORMAT_ARGB_4444,
                                                    m_fontDims, 1, OVERLAY_TEXTURE_FLAGS)
                                  : nullptr;
    if (!fontTexture) {
        // Text then draws nothing (every glyph is empty) but the rest still works.
        memset(m_glyph, 0, sizeof(m_glyph));
        fontTexture = GrBuildColorTextureNoFlags(0);
    }
    for (u32 set = 0; set < SETS; ++set)
        m_dynaset[set] = GrDynasetCreate(GR_DEBUG_FVF, 0);

    HGrTexture white = GrBuildColorTexture(0xFFFFFFFF, 0);
    HGrTexture whiteNoFlags = GrBuildColorTextureNoFlags(0xFFFFFFFF);
    // Entry i draws vertex list i through dynaset i, so this order must match the set numbers
    // FILLED, LINES and TEXT.
    HGrMaterial materials[SETS] = {
        LayerMaterial(white, TEXOP_MODULATE_DIFFUSE, LAYER_OPTIONS, OVERLAY_FLAGS),
        LayerMaterial(whiteNoFlags, TEXOP_MODULATE_DIFFUSE, LAYER_OPTIONS | GR_DEBUG_WIREFRAME, LINE_FLAGS),
        LayerMaterial(fontTexture, TEXOP_MODULATE_DIFFUSE, LAYER_OPTIONS, OVERLAY_FLAGS),
    };
    // The model is made with all of its parts or not at all. Without it the Draw calls still
    // collect vertices, and End skips the shared model but still draws images.
    if (materials[0] && materials[1] && materials[2] && m_dynaset[0] && m_dynaset[1] && m_dynaset[2]) {
        Handle geometries[SETS] = {m_dynaset[0], m_dynaset[1], m_dynaset[2]};
        m_model = GrModelCreate(SETS, geometries, materials, nullptr, nullptr);
    }
    if (m_model)
        GrModelSetTransformIdentity(m_model);
    else
        LogWrite(LOG_TYPE_ERROR, "GrDebugRender2dCreate: the overlay model could not be made");
    for (Handle h : {Handle(white), Handle(whiteNoFlags), Handle(fontTexture), Handle(materials[0]),
                     Handle(materials[1]), Handle(materials[2])})
        if (h)
            HandleClose(h);
}

CGrDebugRender2d::~CGrDebugRender2d() {
    CloseImages();
    m_images.Free();
    for (HGrDynaset d : m_dynaset)
        if (d)
            HandleClose(d);
    if (m_model)
        HandleClose(m_model);
    for (auto& v : m_vertices)
        v.Free();
}

void CGrDebugRender2d::Release() {
    if (!ASSERT(m_refCount))
        return;
    if (!--m_refCount)
        delete this;
}

void CGrDebugRender2d::CloseImages() {
    for (u32 i = 0; i < m_images.Count(); ++i)
        HandleClose(m_images[i]);
    m_images.Trim(0);
}

void CGrDebugRender2d::Add(u32 set, float x, float y, u32 color, float u, float v) {
    IGrDebugAppend(&m_vertices[set], x, y, 0.0f, color, u, v);
}

void CGrDebugRender2d::Begin(const Coord2u& screen, const Coord4f& viewport) {
    m_screen = screen;
    m_viewport = viewport;
    // End leaves the lists and images in place; they are dropped here, so an image model lives
    // until the next Begin or the destructor.
    for (auto& v : m_vertices)
        v.Trim(0);
    CloseImages();
}

u32 CGrDebugRender2d::GetScreenWidth() {
    return m_screen.x ? m_screen.x : u32(GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_X));
}

u32 CGrDebugRender2d::GetScreenHeight() {
    return m_screen.y ? m_screen.y : u32(GrDeviceGetMetric(nullptr, GR_METRIC_SIZE_Y));
}

u32 CGrDebugRender2d::GetTextWidth(const wchar* text) {
    u32 count = 0;
    while (text && text[count])
        ++count;
    // Each character takes the same fixed step that DrawText adds to x, so the two must change
    // together. A spacing of 7 gives five characters 50.
    return count * (m_spacing + 3);
}

void CGrDebugRender2d::DrawLine(const Coord2f& a, const Coord2f& b, u32 color) {
    if (!Finite({a.x, a.y, b.x, b.y}))
        return;
    // Callers count y down from the top and the overlay's space counts it up: at height 600, y = 8
    // becomes 592.
    const float h = float(GetScreenHeight());
    Add(LINES, a.x, h - a.y, color, 0, 0);
    Add(LINES, b.x, h - b.y, color, 1, 0);
    Add(LINES, b.x, h - b.y, color, 1, 0);
}

void CGrDebugRender2d::DrawRect(const GrDebugRect& rect, u32 color, bool filled) {
    const float h = float(GetScreenHeight());
    struct Corner {
        float x, y, u, v;
    };
    const Corner tl = {float(rect.x0), h - float(rect.y0), 0, 0};
    const Corner tr = {float(rect.x1), h - float(rect.y0), 1, 0};
    const Corner bl = {float(rect.x0), h - float(rect.y1), 0, 1};
    const Corner br = {float(rect.x1), h - float(rect.y1), 1, 1};
    auto add = [&](u32 set, const Corner& c) { Add(set, c.x, c.y, color, c.u, c.v); };
    if (filled) {
        for (const Corner* c : {&tl, &tr, &bl, &bl, &tr, &br})
            add(FILLED, *c);
        return;
    }
    // Four edges as degenerate triangles (a, b, b): tl-tr, tr-br, br-bl, bl-tl. The diagonal is
    // left out, which the filled form's triangles would show in wireframe.
    for (const Corner* c : {&tl, &tr, &tr, &tr, &br, &br, &br, &bl, &bl, &bl, &tl, &tl})
        add(LINES, *c);
}

void CGrDebugRender2d::DrawText(int x, int y, const wchar* text, u32 color) {
    if (!text)
        return;
    const float h = float(GetScreenHeight());
    const float halfU = 0.5f / float(m_fontDims.x);
    const float halfV = 0.5f / float(m_fontDims.y);
    for (; *text; ++text) {
        u32 code = u32(*text);
        if (code < GR_DEBUG_FONT_FIRST || code >= GR_DEBUG_FONT_FIRST + GR_DEBUG_FONT_CHARS)
            continue;
        // g holds left, top, right and bottom as fractions of the texture; times the texture size
        // they give pixels, so a width of 0.0625 in a 256-wide texture makes a quad 16 pixels
        // wide.
        const float* g = m_glyph[code - GR_DEBUG_FONT_FIRST];
        const float w = floorf((g[2] - g[0]) * float(m_fontDims.x));
        const float gh = floorf((g[3] - g[1]) * float(m_fontDims.y));
        const float x0 = float(x), x1 = float(x) + w;
        const float y0 = h - float(y), y1 = h - (float(y) + gh);
        const float u0 = g[0] + halfU, u1 = g[2] + halfU, v0 = g[1] + halfV, v1 = g[3] + halfV;
        Add(TEXT, x0, y0, color, u0, v0);
        Add(TEXT, x1, y0, color, u1, v0);
        Add(TEXT, x0, y1, color, u0, v1);
        Add(TEXT, x0, y1, color, u0, v1);
        Add(TEXT, x1, y0, color, u1, v0);
        Add(TEXT, x1, y1, color, u1, v1);
        x += int(m_spacing + 3);
    }
}

void CGrDebugRender2d::DrawImage(const GrDebugPoint& position, const Coord2u& size, const u8* pixels, float scale) {
    const char* function = "DrawImage";
    // The first failed check ends the call. The size test has to precede PowerOfTwo and the row
    // copies, which count on bounded, nonzero sides.
    if (!GrCheck(pixels != nullptr, function, "pixels") ||
        !GrCheck(size.x && size.y && size.x <= GR_DEBUG_IMAGE_MAX_SIDE && size.y <= GR_DEBUG_IMAGE_MAX_SIDE, function,
                 "the image is empty or has a side above 4096") ||
        !GrCheck(std::isfinite(scale), function, "scale"))
        return;
    const Coord2u rounded = {PowerOfTwo(size.x), PowerOfTwo(size.y)};
    ImgBits bits = GrImageAlloc(GR_FORMAT_L_8, rounded, 1, nullptr);
    if (!bits)
        return;
    auto* rows = static_cast<u8*>(bits[0]);
    // pixels is tightly packed, size.x bytes a row, while the texture's rows are rounded.x bytes
    // long, so a 100 x 60 image goes row by row into 128 x 64.
    for (u32 y = 0; y < size.y; ++y)
        memcpy(rows + size_t(y) * rounded.x, pixels + size_t(y) * size.x, size.x);
    HGrTexture texture =
        GrTextureCreate(const_cast<const void* const*>(bits), GR_FORMAT_L_8, rounded, 1, OVERLAY_TEXTURE_FLAGS);
    if (!texture)
        return;
    HGrMaterial material = LayerMaterial(texture, TEXOP_LOAD, IMAGE_LAYER_OPTIONS, OVERLAY_FLAGS);
    HandleClose(texture);
    if (!material)
        return;

    const float h = float(GetScreenHeight());
    const float x0 = float(position.x), x1 = float(position.x) + scale * float(size.x);
    const float y0 = h - float(position.y), y1 = h - (float(position.y) + scale * float(size.y));
    // Just the filled part is mapped: 100 of 128 gives u = 0.78125, 60 of 64 gives v = 0.9375. v
    // is 0 at the lower edge, so the first row of pixels appears at the bottom.
    const float u = float(size.x) / float(rounded.x), v = float(size.y) / float(rounded.y);
    const GrDebugVertex corners[4] = {{x0, y0, 0, 0xFFFFFFFF, 0, v},
                                      {x1, y0, 0, 0xFFFFFFFF, u, v},
                                      {x0, y1, 0, 0xFFFFFFFF, 0, 0},
                                      {x1, y1, 0, 0xFFFFFFFF, u, 0}};
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    HGrGeoset geoset = GrGeosetCreate(4, GR_DEBUG_FVF, corners, 6, indices, 0);
    HGrModel model = nullptr;
    if (geoset) {
        Handle geometry = geoset;
        model = GrModelCreate(1, &geometry, &material, nullptr, nullptr);
        HandleClose(geoset);
    }
    HandleClose(material);
    if (!model)
        return;
    GrModelSetTransformIdentity(model);
    m_images.Add(model);
}

void CGrDebugRender2d::DrawPie(const GrDebugPoint& center, float radius, u32 count, const float* values,
                               const u32* colors) {
    if (!values || !colors || !Finite({radius}))
        return;
    float total = 0.0f;
    for (u32 i = 0; i < count; ++i) {
        // Written as !(>= 0) so that NaN fails as well as negatives. The whole list is tested
        // before the first vertex goes in, so a bad value draws no part of a pie.
        if (!(values[i] >= 0.0f) || !std::isfinite(values[i]))
            return;
        total += values[i];
    }
    // Finite values can still add up to infinity, and a zero total would divide by zero below.
    if (!(total > 0.0f) || !std::isfinite(total))
        return;
    const float cx = float(center.x), cy = float(center.y);
    float start = 0.0f;
    for (u32 s = 0; s < count; ++s) {
        if (values[s] == 0.0f)
            continue;
        const float share = values[s] / total;
        // Rim points grow with the share: 0.25 gives 6 points and 5 triangles. Two is the least
        // that makes a triangle, and n - 1 divides below.
        u32 n = u32(ceilf(share * float(PIE_STEPS)));
        if (n < 2)
            n = 2;
        const float sweep = share * TWO_PI;
        float px = 0.0f, py = 0.0f;
        for (u32 k = 0; k < n; ++k) {
            // k = n - 1 lands on start + sweep, where the next slice begins, so neighbours meet
            // without a gap.
            const float a = -(start + sweep * float(k) / float(n - 1));
            const float x = cx + radius * cosf(a), y = cy + radius * sinf(a);
            if (k) {
                Add(FILLED, cx, cy, colors[s], 0, 0);
                Add(FILLED, px, py, colors[s], 0, 0);
                Add(FILLED, x, y, colors[s], 0, 0);
            }
            px = x;
            py = y;
        }
        start += sweep;
    }
}

void CGrDebugRender2d::End() {
    const u32 w = GetScreenWidth();
    const u32 h = GetScreenHeight();
    const Coord3f maxCorner = {float(w), float(h), 0.0f};
    // The sets are refilled even when empty, so no vertices of an earlier round remain; the bounds
    // are simply the whole screen.
    for (u32 set = 0; set < SETS; ++set)
        if (m_dynaset[set])
            IGrDebugFillDynaset(m_dynaset[set], m_vertices[set], {0, 0, 0}, maxCorner);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, {0.0f, 0.0f, float(w), float(h)}, 1.0f);
    if (m_model) {
        CIGrModel* model = IGrModelFromHandle(m_model);
        IGrModelSetFrustumCurrent(1, &model);
    }
    for (u32 i = 0; i < m_images.Count(); ++i) {
        CIGrModel* model = IGrModelFromHandle(m_images[i]);
        IGrModelSetFrustumCurrent(1, &model);
    }
    GrDeviceSetViewport(nullptr, m_viewport);
    if (m_model)
        GrDeviceRenderModels(nullptr, 1, &m_model, 0);
    if (m_images.Count())
        GrDeviceRenderModels(nullptr, m_images.Count(), m_images.Ptr(), 0);
    // The flush has to come before the viewport goes back to full, so that the queued models are
    // drawn in the overlay's viewport.
    GrDeviceFlush(nullptr);
    GrDeviceSetViewport(nullptr, {0.0f, 0.0f, 1.0f, 1.0f});
}

IGrDebugRender2d* GrDebugRender2dCreate() {
    auto* overlay = new CGrDebugRender2d;
    overlay->AddRef();
    return overlay;
}

void GrPerfTaskDraw(IGrDebugRender2d* overlay) {
    const GrPerfTimeline& timeline = IGrPerfTaskDrawBegin();
    // Wraps to a huge value when the end lies before the start, which is why the test below
    // compares the two as well; a nonzero length also guards the divisions.
    const u64 length = timeline.frameEnd - timeline.frameStart;
    if (overlay && length && timeline.frameEnd > timeline.frameStart) {
        overlay->Begin({0, 0}, {0.0f, 0.0f, 1.0f, 1.0f});
        const int w = int(overlay->GetScreenWidth());
        // Pixels per time unit, with a margin of 8 on either side: 1016 wide and a length of 2000
        // give 0.5.
        const double scale = double(w - 16) / double(length);
        overlay->DrawRect({8, 8, w - 8, 40}, 0xFF808080, true);
        const int textHeight = int(overlay->GetTextHeight());
        int y = 40;
        for (u32 i = 0; i < timeline.count; ++i) {
            const GrPerfTask& task = timeline.tasks[i];
            // A task still open (end 0) or begun before the frame has no span inside it to
            // draw: its offsets would wrap around.
            if (!task.end || task.start < timeline.frameStart)
                continue;
            const int depth = int(task.depth);
            // Each level of depth insets the bar by 2 above and below, so nested tasks lie inside
            // their parents: depth 2 spans 12 to 36. At depth 8 no height is left.
            overlay->DrawRect({8 + int(double(task.start - timeline.frameStart) * scale), 8 + 2 * depth,
                               8 + int(double(task.end - timeline.frameStart) * scale), 40 - 2 * depth},
                              task.colour, true);
            wchar line[128];
            StrPrintf(line, 128, u"%s (%02d)", task.name, int((task.end - task.start) * 100 / length));
            y += textHeight;
            overlay->DrawText(8 + 4 * depth, y, line, task.colour);
        }
        overlay->End();
    }
    // Reached with or without a drawing, so that IGrPerfTaskDrawBegin is paired even when the
    // frame has no length.
    IGrPerfTaskDrawEnd();
}
