// Painters for tests. NullPainter draws nothing, answers every visibility question yes and counts
// the origin and clip stacks. Tests override the calls they watch.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Services/Panel/PnPainter.h"

namespace NPanel {

// Base for painters that watch a few calls. Drawing calls do nothing, so a control's whole Paint
// can run without a device or window.
struct NullPainter : IPainter {
    void ClipRect(const Rect2i*) override {}
    // The count goes up on a push and down on a pop, so a balanced Paint leaves clips at 0 and a
    // surplus pop makes it negative.
    void PopClip() override { --clips; }
    void PushClip() override { ++clips; }
    void Ellipse(const Rect2i*, u32, u32) override {}
    void BlitBitmap(const Rect2i*, Platform::HBITMAP) override {}
    void Line(const Coord2i*, const Coord2i*, u32) override {}
    void XorLine(const Coord2i*, const Coord2i*) override {}
    void SetPixel(int, int, u32) override {}
    void Polygon(int, const Coord2i*, u32, u32) override {}
    void BevelRect(const Rect2i*, u32, bool, bool) override {}
    void FillRect(const Rect2i*, u32) override {}
    void XorRect(const Rect2i*) override {}
    void FrameRect(const Rect2i*, u32) override {}
    void WindowXorLine(const Coord2i*, const Coord2i*) override {}
    void WindowXorRect(const Rect2i*) override {}
    void Text(const Platform::wchar*, const Coord2i*, u32) override {}
    void SelectFont(const Platform::wchar*, int, int) override {}
    void PresentPaint() override {}
    void PresentNow() override {}
    void ResetDC() override {}
    // Answering yes keeps painting code from skipping parts it believes to be hidden, which a test
    // would miss in its log.
    bool IsRectVisible(const Rect2i*) override { return true; }
    int GetTextHeight(const Platform::wchar*) override { return 0; }
    int GetTextWidth(const Platform::wchar*) override { return 0; }
    void ResetOrigin() override { at = {0, 0}; }
    void PopOrigin() override { --origins; }
    void PushOrigin() override { ++origins; }
    // Offsets add up in at until ResetOrigin. Push and pop count without saving or restoring it,
    // so a painter that adds at to its coordinates relies on the offsets made so far.
    void OffsetOrigin(const Coord2i* d) override { at = {at.x + d->x, at.y + d->y}; }
    Platform::HDC GetDC() override { return nullptr; }
    int origins = 0, clips = 0;
    Coord2i at = {0, 0};
};

// Records the lines, fills and frames as text.
struct LogPainter : NullPainter {
    void Line(const Coord2i* a, const Coord2i* b, u32 c) override { Add("line", a->x, a->y, b->x, b->y, c); }
    void FillRect(const Rect2i* r, u32 c) override { Add("fill", r->x0, r->y0, r->x1, r->y1, c); }
    void FrameRect(const Rect2i* r, u32 c) override { Add("frame", r->x0, r->y0, r->x1, r->y1, c); }
    // The first flag picks the word in the log; the second one is ignored.
    void BevelRect(const Rect2i* r, u32 c, bool raised, bool) override {
        Add(raised ? "raised" : "sunken", r->x0, r->y0, r->x1, r->y1, c);
    }
    // Triangles alone are logged, with the fill colour but not the outline. Add has room for four
    // numbers, so the second and third points are packed as x * 1000 + y: (15, 15) becomes 15015.
    void Polygon(int count, const Coord2i* p, u32, u32 fill) override {
        if (count == 3)
            Add("triangle", p[0].x, p[0].y, p[1].x * 1000 + p[1].y, p[2].x * 1000 + p[2].y, fill);
    }
    void Add(const char* what, int a, int b, int c, int d, u32 color) {
        // The longest word here with four full-size ints and the colour needs fewer than 96
        // characters, so no entry is cut.
        char text[96];
        snprintf(text, sizeof text, "%s %d %d %d %d %08X", what, a, b, c, d, color);
        log.push_back(text);
    }
    std::vector<std::string> log;
};

}  // namespace NPanel
