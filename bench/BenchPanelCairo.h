// Set-up shared by the panel painting benchmarks: a headless window with the panel
// painter's memory surface, and the cairo image surface they are compared with
// (antialiasing off for shapes and text, "DejaVu Sans" 10).
#pragma once

#include <cairo.h>

#include "Platform/User/User.h"
#include "Services/Panel/PnPainter.h"

inline Platform::LRESULT BenchPanelProc(Platform::HWND window, unsigned message, Platform::WPARAM wParam,
                                        Platform::LPARAM lParam) {
    return Platform::DefWindowProc(window, message, wParam, lParam);
}

// A memory painter on a new headless window of width x height, "Verdana" 10 selected.
inline NPanel::IPainter* BenchPanelPainterOpen(const char16_t* className, int width, int height) {
    Platform::UserSetBackEnd(Platform::USER_BACK_END_HEADLESS, nullptr);
    Platform::RegisterClass(className, BenchPanelProc, 0);
    Platform::HWND window = Platform::CreateWindow(className, u"bench", 0, 0, 0, width, height);
    NPanel::IPainter* painter = NPanel::PainterCreate(window, 1);
    painter->SelectFont(u"Verdana", 10, 0);
    return painter;
}

inline void BenchPanelPainterClose(NPanel::IPainter* painter) {
    NPanel::PainterDestroy(painter);
    Platform::UserShutdown();
}

struct BenchCairo {
    cairo_surface_t* surface;
    cairo_t* cr;
    cairo_font_options_t* options;
    double ascent;  // of the selected font
};

inline BenchCairo BenchCairoOpen(int width, int height) {
    BenchCairo c;
    c.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    c.cr = cairo_create(c.surface);
    cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(c.cr, 1.0);
    c.options = cairo_font_options_create();
    cairo_font_options_set_antialias(c.options, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(c.cr, c.options);
    cairo_select_font_face(c.cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c.cr, 10);
    cairo_font_extents_t extents;
    cairo_font_extents(c.cr, &extents);
    c.ascent = extents.ascent;
    return c;
}

inline void BenchCairoClose(BenchCairo* c) {
    cairo_font_options_destroy(c->options);
    cairo_destroy(c->cr);
    cairo_surface_destroy(c->surface);
}

// An ARGB colour as cairo's source, alpha dropped.
inline void BenchCairoColor(cairo_t* cr, u32 color) {
    cairo_set_source_rgb(cr, (color >> 16 & 0xFF) / 255.0, (color >> 8 & 0xFF) / 255.0, (color & 0xFF) / 255.0);
}
