// Painting a 1000 x 300 curve editor holding 1000 points: the bevel, the range box, the
// grid with its labels, the curve evaluated per column and a mark per point, through the
// panel painter (our GDI raster, into the memory surface). The anchor is cairo drawing
// the very lines, fills, marks and labels the control asked for (recorded once, so cairo
// is spared the evaluation) into an image surface with antialiasing off.
// Goal: the control paints at least at cairo's rate (ratio <= 1).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Services/Panel/PnCurve.h"
#include "Services/Panel/tests/PnTestPainter.h"
#include "bench/BenchPanelCairo.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

constexpr int WIDTH = 1000, HEIGHT = 300, POINTS = 1000;

ICurve::CCurve* MakeCurve() {
    auto* curve = new ICurve::CCurve(nullptr, nullptr, nullptr);
    Coord2i pos = {0, 0}, size = {WIDTH, HEIGHT};
    curve->SetRect(&pos, &size);
    const float timeRange[2] = {0, 1}, valueRange[2] = {0, 1}, values[2] = {-0.1f, 1.1f}, scales[2] = {WIDTH, 64};
    curve->SetTimeRange(timeRange);
    curve->SetValueRange(valueRange);
    curve->SetView(-0.002f, values, scales);
    for (int i = 0; i < POINTS; ++i) {
        CurvePosition p = {float(i) / POINTS, 0.5f + 0.4f * std::sin(i * 0.05f)};
        curve->AddPoint(u32(i), &p);
    }
    return curve;
}

void BM_CurvePaint(benchmark::State& state) {
    IPainter* painter = BenchPanelPainterOpen(u"PanelCurveBench", WIDTH, HEIGHT);
    ICurve::CCurve* curve = MakeCurve();
    for (auto _ : state) {
        curve->Paint(painter);
        benchmark::DoNotOptimize(painter->GetDC());
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    delete curve;
    BenchPanelPainterClose(painter);
}
BENCHMARK(BM_CurvePaint)->Unit(benchmark::kMillisecond);

// What the control drew, for cairo to draw again.
struct Recorder : NullPainter {
    struct Prim {
        char kind;  // f fill, l line, e ellipse, b bevel, t text
        int x0, y0, x1, y1;
        u32 color, fill;
        std::string text;
    };
    void FillRect(const Rect2i* r, u32 c) override { prims.push_back({'f', r->x0, r->y0, r->x1, r->y1, c, 0, {}}); }
    void Line(const Coord2i* a, const Coord2i* b, u32 c) override {
        prims.push_back({'l', a->x, a->y, b->x, b->y, c, 0, {}});
    }
    void Ellipse(const Rect2i* r, u32 pen, u32 fill) override {
        prims.push_back({'e', r->x0, r->y0, r->x1, r->y1, pen, fill, {}});
    }
    void BevelRect(const Rect2i* r, u32 c, bool, bool) override {
        prims.push_back({'b', r->x0, r->y0, r->x1, r->y1, c, 0, {}});
    }
    void Text(const Platform::wchar* text, const Coord2i* at, u32 c) override {
        std::string narrow;
        for (; *text; ++text)
            narrow += char(*text);
        prims.push_back({'t', at->x, at->y, 0, 0, c, 0, narrow});
    }
    int GetTextHeight(const Platform::wchar*) override { return 12; }
    int GetTextWidth(const Platform::wchar* text) override {
        int n = 0;
        while (text[n])
            ++n;
        return 6 * n;
    }
    std::vector<Prim> prims;
};

void BM_CairoCurve(benchmark::State& state) {
    ICurve::CCurve* curve = MakeCurve();
    Recorder recorded;
    curve->Paint(&recorded);
    delete curve;

    BenchCairo cairo = BenchCairoOpen(WIDTH, HEIGHT);
    cairo_t* cr = cairo.cr;
    for (auto _ : state) {
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, WIDTH, HEIGHT);
        cairo_clip(cr);
        for (const Recorder::Prim& p : recorded.prims) {
            BenchCairoColor(cr, p.color);
            switch (p.kind) {
            case 'f':
            case 'b':
                cairo_rectangle(cr, p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0);
                cairo_fill(cr);
                break;
            case 'l':
                cairo_move_to(cr, p.x0 + 0.5, p.y0 + 0.5);
                cairo_line_to(cr, p.x1 + 0.5, p.y1 + 0.5);
                cairo_stroke(cr);
                break;
            case 'e':
                cairo_save(cr);
                cairo_translate(cr, (p.x0 + p.x1) / 2.0, (p.y0 + p.y1) / 2.0);
                cairo_scale(cr, (p.x1 - p.x0) / 2.0, (p.y1 - p.y0) / 2.0);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
                BenchCairoColor(cr, p.fill);
                cairo_fill_preserve(cr);
                BenchCairoColor(cr, p.color);
                cairo_stroke(cr);
                break;
            default:
                cairo_move_to(cr, p.x0, p.y0 + cairo.ascent);
                cairo_show_text(cr, p.text.c_str());
                break;
            }
        }
        cairo_restore(cr);
        cairo_surface_flush(cairo.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(cairo.surface));
    }
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["primitives"] = double(recorded.prims.size());
    BenchCairoClose(&cairo);
}
BENCHMARK(BM_CairoCurve)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return BenchRatioMain(argc, argv, {{"BM_CurvePaint", "BM_CairoCurve"}});
}
