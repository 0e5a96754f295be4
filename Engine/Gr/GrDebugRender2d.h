// The 2D debug overlay: text in a built-in monospaced font, lines, rectangles, grey-scale
// images and pie charts in screen pixels over the rendered frame. Primitives collect
// between Begin and End and are drawn in one model at End; End may be called again to
// draw the same overlay. Scripts use it as gr.Render2d.
//
// Positions are screen pixels from the top left, y growing downward; vertices store
// y' = screen height - y (pie charts excepted: their points are stored as given).
// Coordinates that are NaN or infinite skip the primitive. A pie with a negative or
// non-finite value, or a total not above 0, draws nothing: a negative share would make a
// negative point count. An image without pixels, with an empty side or a side above
// GR_DEBUG_IMAGE_MAX_SIDE, or with a non-finite scale is refused with an Error line: its
// sides round up to powers of two, which must stay a texture the device can hold.
// Rendering thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDebugModel.h"
#include "Services/Handle/RefObject.h"

constexpr u32 GR_DEBUG_FONT_FIRST = 32;
constexpr u32 GR_DEBUG_FONT_CHARS = 95;  // 32 ... 126
constexpr u32 GR_DEBUG_TEXT_HEIGHT = 13;
constexpr u32 GR_DEBUG_IMAGE_MAX_SIDE = 4096;

struct GrDebugPoint {
    int x, y;
};
struct GrDebugRect {
    int x0, y0, x1, y1;
};

class IGrDebugRender2d : public IRefCount {
public:
    // screen: 0 on either side takes the active device's size. viewport: fractions of
    // the target. Empties the primitives and drops the images.
    virtual void Begin(const Coord2u& screen, const Coord4f& viewport) = 0;
    // width x height 8-bit pixels drawn at position, scaled.
    virtual void DrawImage(const GrDebugPoint& position, const Coord2u& size, const u8* pixels, float scale) = 0;
    virtual void DrawLine(const Coord2f& a, const Coord2f& b, u32 color) = 0;
    // Slices of values (not negative, total above 0) in colors.
    virtual void DrawPie(const GrDebugPoint& center, float radius, u32 count, const float* values,
                         const u32* colors) = 0;
    virtual void DrawRect(const GrDebugRect& rect, u32 color, bool filled) = 0;
    // Characters outside 32 ... 126 are skipped without advancing.
    virtual void DrawText(int x, int y, const wchar* text, u32 color) = 0;
    virtual void End() = 0;
    virtual u32 GetScreenHeight() = 0;
    virtual u32 GetTextHeight() = 0;
    virtual u32 GetTextWidth(const wchar* text) = 0;
    virtual u32 GetScreenWidth() = 0;
};

class CGrDebugRender2d final : public IGrDebugRender2d {
public:
    CGrDebugRender2d();
    static void* operator new(size_t bytes) { return MemAlloc(bytes, true, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }
    void Release() override;
    void AddRef() override { ++m_refCount; }
    i32 GetRefCount() const override { return m_refCount; }

    void Begin(const Coord2u& screen, const Coord4f& viewport) override;
    void DrawImage(const GrDebugPoint& position, const Coord2u& size, const u8* pixels, float scale) override;
    void DrawLine(const Coord2f& a, const Coord2f& b, u32 color) override;
    void DrawPie(const GrDebugPoint& center, float radius, u32 count, const float* values, const u32* colors) override;
    void DrawRect(const GrDebugRect& rect, u32 color, bool filled) override;
    void DrawText(int x, int y, const wchar* text, u32 color) override;
    void End() override;
    u32 GetScreenHeight() override;
    u32 GetTextHeight() override { return GR_DEBUG_TEXT_HEIGHT; }
    u32 GetTextWidth(const wchar* text) override;
    u32 GetScreenWidth() override;

    enum : u32 { FILLED = 0, LINES = 1, TEXT = 2, SETS = 3 };

    i32 m_refCount = 0;
    HGrDynaset m_dynaset[SETS] = {};
    HGrModel m_model = nullptr;
    TFArray<HGrModel> m_images;
    float m_glyph[GR_DEBUG_FONT_CHARS][4] = {};  // left, top, right, bottom in 0 ... 1
    Coord2u m_fontDims = {256, 128};
    u32 m_spacing = 0;
    Coord2u m_screen = {};
    Coord4f m_viewport = {0, 0, 1, 1};
    TFArray<GrDebugVertex> m_vertices[SETS];

private:
    ~CGrDebugRender2d() override;
    void CloseImages();
    void Add(u32 set, float x, float y, u32 color, float u, float v);
};

// One reference for the caller.
IGrDebugRender2d* GrDebugRender2dCreate();

// Draws this frame's task timeline on the overlay, inside one Begin/End on the device
// size, then empties the timeline: a bar per task scaled to the frame (the time since the
// previous draw) and a line "<name> (<percent>)" per task. A frame of no measurable
// length draws nothing. Tasks still open are left out.
void GrPerfTaskDraw(IGrDebugRender2d* overlay);
