// A painter for tests: draws nothing, answers every visibility question yes and counts
// the origin and clip stacks. Tests override the calls they watch.
#pragma once

#include "Services/Panel/PnPainter.h"

namespace NPanel {

struct NullPainter : IPainter {
    void ClipRect(const Rect2i*) override {}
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
    bool IsRectVisible(const Rect2i*) override { return true; }
    int GetTextHeight(const Platform::wchar*) override { return 0; }
    int GetTextWidth(const Platform::wchar*) override { return 0; }
    void ResetOrigin() override { at = {0, 0}; }
    void PopOrigin() override { --origins; }
    void PushOrigin() override { ++origins; }
    void OffsetOrigin(const Coord2i* d) override { at = {at.x + d->x, at.y + d->y}; }
    Platform::HDC GetDC() override { return nullptr; }
    int origins = 0, clips = 0;
    Coord2i at = {0, 0};
};

}  // namespace NPanel
