// Repainting an 800 x 600 panel of 100 controls into its memory surface: each control
// draws a raised bevel with its face, a sunken field, a frame, a value line, a triangle
// and a short label, through the panel painter (our GDI raster) and, as the anchor, the
// same list through cairo into an image surface with antialiasing off.
// Goal: the painter repaints at least at cairo's rate (ratio <= 1).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Services/Panel/PnPainter.h"
#include "bench/BenchPanelCairo.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

// Both benchmarks draw on a surface of this size, from the same layout, so their times compare
// like with like.
constexpr int WIDTH = 800, HEIGHT = 600;
constexpr int COLUMNS = 10, ROWS = 10;  // 100 controls of 80 x 60
// Integer division gives 800 / 10 = 80 by 600 / 10 = 60. A grid that does not divide the surface
// exactly would leave a strip showing only background.
constexpr int CELL_W = WIDTH / COLUMNS, CELL_H = HEIGHT / ROWS;
// Colours are 0xAARRGGBB. LIGHT and DARK serve only the cairo side, which is given both edge
// colours of a bevel, while the painter's BevelRect is given just the face colour.
constexpr u32 BASE = 0xFF335478, LIGHT = 0xFF4979AD, DARK = 0xFF152231, FIELD = 0xFF141414, TEXT = 0xFFFFFFFF;
constexpr u32 HIGHLIGHT = 0xFF26E3F8;

struct Control {
    Rect2i face, field;
    Coord2i lineFrom, lineTo;
    Coord2i triangle[3];
    Coord2i label;
    const char16_t* text;
    const char* text8;
};

// Lays out control i row by row. For i = 37 the cell is column 7, row 3, so x = 560 and y = 180,
// and the face is {562, 182, 638, 238}, its right and bottom edges exclusive.
Control ControlAt(int i) {
    int x = (i % COLUMNS) * CELL_W, y = (i / COLUMNS) * CELL_H;
    Control c;
    c.face = {x + 2, y + 2, x + CELL_W - 2, y + CELL_H - 2};
    c.field = {x + 6, y + 30, x + CELL_W - 6, y + CELL_H - 8};
    c.lineFrom = {x + 8, y + 44};
    // The slope and length vary with i: i = 37 ends 259 % 60 = 19 pixels right and 2 up. The
    // extremes, 59 right and 4 up, still lie inside the field.
    c.lineTo = {x + 8 + (i * 7) % 60, y + 44 - (i % 5)};
    c.triangle[0] = {x + CELL_W - 20, y + 8};
    c.triangle[1] = {x + CELL_W - 8, y + 8};
    c.triangle[2] = {x + CELL_W - 14, y + 18};
    c.label = {x + 6, y + 6};
    // The wide and narrow strings must spell the same label, or the two sides would draw different
    // amounts of text.
    c.text = i % 2 ? u"Value 12" : u"Gain";
    c.text8 = i % 2 ? "Value 12" : "Gain";
    return c;
}

void BM_PainterRepaint(benchmark::State& state) {
    IPainter* painter = BenchPanelPainterOpen(u"PanelPaintBench", WIDTH, HEIGHT);
    Rect2i all = {0, 0, WIDTH, HEIGHT};
    for (auto _ : state) {
        // Covers the previous frame entirely, so each iteration does the same work.
        painter->FillRect(&all, 0xFF789070);
        for (int i = 0; i < COLUMNS * ROWS; ++i) {
            Control c = ControlAt(i);
            painter->BevelRect(&c.face, BASE, true, true);
            painter->BevelRect(&c.field, FIELD, false, true);
            // Drawn after the field's bevel because it lands on the same outer ring of pixels.
            painter->FrameRect(&c.field, HIGHLIGHT);
            painter->Line(&c.lineFrom, &c.lineTo, HIGHLIGHT);
            painter->Polygon(3, c.triangle, TEXT, HIGHLIGHT);
            painter->Text(c.text, &c.label, TEXT);
        }
        benchmark::DoNotOptimize(painter->GetDC());
    }
    // One frame per iteration: 500 iterations in 2 s report 250 frames/s.
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    BenchPanelPainterClose(painter);
}
BENCHMARK(BM_PainterRepaint)->Unit(benchmark::kMillisecond);

// Cairo's pixel-exact forms of the same primitives: fills of whole pixels, one-pixel
// strokes through pixel centres, the triangle filled then outlined.
void CairoRect(cairo_t* cr, const Rect2i& r, u32 color) {
    cairo_set_source_rgb(cr, (color >> 16 & 0xFF) / 255.0, (color >> 8 & 0xFF) / 255.0, (color & 0xFF) / 255.0);
    cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    cairo_fill(cr);
}

void CairoColor(cairo_t* cr, u32 color) { BenchCairoColor(cr, color); }

// The two strokes share the bottom-left and top-right corners, and the face is inset by one pixel
// so that it leaves both edges visible.
void CairoBevel(cairo_t* cr, const Rect2i& r, u32 topLeft, u32 bottomRight, u32 face) {
    CairoColor(cr, topLeft);
    cairo_move_to(cr, r.x0 + 0.5, r.y1 - 0.5);
    cairo_line_to(cr, r.x0 + 0.5, r.y0 + 0.5);
    cairo_line_to(cr, r.x1 - 0.5, r.y0 + 0.5);
    cairo_stroke(cr);
    CairoColor(cr, bottomRight);
    cairo_move_to(cr, r.x0 + 0.5, r.y1 - 0.5);
    cairo_line_to(cr, r.x1 - 0.5, r.y1 - 0.5);
    cairo_line_to(cr, r.x1 - 0.5, r.y0 + 0.5);
    cairo_stroke(cr);
    CairoRect(cr, {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1}, face);
}

void BM_CairoRepaint(benchmark::State& state) {
    BenchCairo cairo = BenchCairoOpen(WIDTH, HEIGHT);
    cairo_t* cr = cairo.cr;
    for (auto _ : state) {
        CairoRect(cr, {0, 0, WIDTH, HEIGHT}, 0xFF789070);
        for (int i = 0; i < COLUMNS * ROWS; ++i) {
            Control c = ControlAt(i);
            CairoBevel(cr, c.face, LIGHT, DARK, BASE);
            CairoBevel(cr, c.field, 0xFF080808, 0xFF1C1C1C, FIELD);
            CairoColor(cr, HIGHLIGHT);
            // Control 0's field spans x 6 to 74, so the path runs from 6.5 to 73.5 and a one-pixel
            // stroke fills exactly the outermost pixels.
            cairo_rectangle(cr, c.field.x0 + 0.5, c.field.y0 + 0.5, c.field.x1 - c.field.x0 - 1,
                            c.field.y1 - c.field.y0 - 1);
            cairo_stroke(cr);
            cairo_move_to(cr, c.lineFrom.x + 0.5, c.lineFrom.y + 0.5);
            cairo_line_to(cr, c.lineTo.x + 0.5, c.lineTo.y + 0.5);
            cairo_stroke(cr);
            cairo_move_to(cr, c.triangle[0].x, c.triangle[0].y);
            cairo_line_to(cr, c.triangle[1].x, c.triangle[1].y);
            cairo_line_to(cr, c.triangle[2].x, c.triangle[2].y);
            cairo_close_path(cr);
            // Fills with the HIGHLIGHT source still set since the frame, and keeps the path, which
            // the outline below needs.
            cairo_fill_preserve(cr);
            CairoColor(cr, TEXT);
            cairo_stroke(cr);
            // Cairo positions text by its baseline, so the ascent is added to the label's top.
            cairo_move_to(cr, c.label.x, c.label.y + cairo.ascent);
            cairo_show_text(cr, c.text8);
        }
        // Completes pending drawing before the pixel data is accessed directly.
        cairo_surface_flush(cairo.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(cairo.surface));
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    BenchCairoClose(&cairo);
}
BENCHMARK(BM_CairoRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // These strings must match the registered function names, the painter first and its anchor
    // second.
    return BenchRatioMain(argc, argv, {{"BM_PainterRepaint", "BM_CairoRepaint"}});
}
