// The frame of a panel window: borders, caption bar, title and caption buttons, drawn
// and hit-tested by the toolkit itself in the panel colour scheme.
//
// Geometry in window coordinates, W x H the window's size: 8-pixel borders left, right
// and bottom and an 8-pixel strip at the top; the caption bar {8, 8, W-8, 32}; an 8-pixel
// strip under it; the client area {8, 40, W-8, H-8}. Buttons are 14 x 14 at y 13, right
// to left from W-27: close, (maximise, minimise with NC_MINMAX), colour scheme.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Services/Panel/PnPainter.h"

namespace NPanel {

enum NcFlags : int {
    NC_RESIZABLE = 1,  // borders and corners size the window
    NC_MINMAX = 2,     // minimise and maximise buttons
};
constexpr int NC_BORDER = 8, NC_TOP = 40;

enum NcGlyph : int { NC_GLYPH_CLOSE = 0, NC_GLYPH_SCHEME = 1, NC_GLYPH_MAXIMIZE = 2, NC_GLYPH_MINIMIZE = 3 };

// The rectangle of a caption button (glyph) of a frame W wide; empty when the frame has
// no such button.
Rect2i NcButtonRect(int glyph, int width, int frameFlags);
// The frame's answer (an HT* code) for point in window coordinates of a W x H window.
unsigned NcHitTest(const Coord2i* point, int width, int height, int frameFlags);
// A caption button: filled with scheme colour 7 when pressed, then its glyph in white.
void NcDrawButton(IPainter* painter, const Rect2i* button, int glyph, bool pressed);
// Draws the title at (12, 10) of a window width pixels wide, clipped to the title
// rectangle {8, 8, left edge of the colour-scheme button, 32}: a long title is cut there.
void NcDrawTitle(IPainter* painter, const Platform::wchar* text, int width, int frameFlags, u32 color);

// Puts the frame on window: its procedure is subclassed by NcWindowProc (the frame's
// record is the window property "ncData") and the window grows around its rectangle, 8
// pixels left, right and bottom and 40 at the top, so the old rectangle becomes the
// client area. The frame lives until the window is destroyed.
void NcInstall(Platform::HWND window, int frameFlags);
// The frame's procedure: calculation, hit test and painting of the frame; caption buttons
// pressed by a left click and acting when released over the same button (close posts
// WM_CLOSE, maximise toggles, minimise, colour scheme switches every panel); moves and
// sizing by the window system. Everything else goes to the previous procedure.
Platform::LRESULT NcWindowProc(Platform::HWND hwnd, unsigned message, Platform::WPARAM wParam,
                               Platform::LPARAM lParam);
// Draws the frame of window now (borders, strips, caption, buttons, title) and puts it
// on the screen.
void NcPaint(Platform::HWND window);

}  // namespace NPanel
