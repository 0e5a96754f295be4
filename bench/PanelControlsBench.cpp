// 200 rows of a label, a slider group and a check box in a column layout, built and
// painted once into a headless panel window's memory surface; as the anchor, GTK 3
// builds the same rows of GtkLabel, GtkEntry, GtkScale and GtkCheckButton in an
// offscreen window and draws it once (run under Xvfb: xvfb-run -a bench_PanelControlsBench).
// Each reports the time per row ("us/row") and the heap bytes per row ("bytes/row") that
// the built rows hold. Goal: the panel rows cost at most GTK's time (ratio <= 1).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnPainter.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

constexpr int ROWS = 200, WIDTH = 400, ROW_HEIGHT = 20;
constexpr int HEIGHT = ROWS * (ROW_HEIGHT + 4) + 4;

Platform::LRESULT Proc(Platform::HWND window, unsigned message, Platform::WPARAM wParam, Platform::LPARAM lParam) {
    return Platform::DefWindowProc(window, message, wParam, lParam);
}

// The root of the rows: a window-like control that hands out the painter.
struct BenchRoot : CControl {
    explicit BenchRoot(IPainter* painter) : CControl(KIND_WINDOW), painter(painter) { m_size = {WIDTH, HEIGHT}; }
    bool HasPublicHandle() override { return true; }
    IPainter* GetPainter() override { return painter; }
    void ReleasePainter(IPainter*) override {}
    void InvalidateRect(const Rect2i*) override {}
    void SetCapture(bool) override {}
    IPainter* painter;
};

void Place(CControl* parent, CControl* child, int x0, int x1) {
    parent->AddChild(child);
    child->SetPlacement(PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, x1),
                        PLACE_REL(PLACE_MIN, ROW_HEIGHT));
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Microseconds per row: the inverse of the rate of ROWS / 10^6 per iteration.
benchmark::Counter RowTime() {
    return benchmark::Counter(ROWS * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PanelRows(benchmark::State& state) {
    Platform::UserSetBackEnd(Platform::USER_BACK_END_HEADLESS, nullptr);
    Platform::RegisterClass(u"PanelControlsBench", Proc, 0);
    Platform::HWND window = Platform::CreateWindow(u"PanelControlsBench", u"bench", 0, 0, 0, WIDTH, HEIGHT);
    IPainter* painter = PainterCreate(window, 1);
    static float values[ROWS];
    static int checks[ROWS];
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto* root = new BenchRoot(painter);
        CControl* column = PnColumnLayoutCreate();
        root->AddChild(column);
        column->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                             PLACE_REL(PLACE_MAX, 0));
        for (int i = 0; i < ROWS; ++i) {
            Place(column, PnLabelCreate(u"Parameter"), 0, 80);
            Place(column, PnSliderGroupCreate(0, 1, u"Gain", &values[i], 40, 50), 84, 370);
            Place(column, PnCheckBoxCreate(0, &checks[i]), 374, 392);
        }
        root->RelayoutAll();
        root->RelayoutAll();
        painter->SelectFont(u"Verdana", 10, 0);
        root->Paint(painter);
        bytes = HeapInUse() - before;
        delete root;
    }
    state.counters["us/row"] = RowTime();
    state.counters["bytes/row"] = double(bytes) / ROWS;
    PainterDestroy(painter);
    Platform::UserShutdown();
}
BENCHMARK(BM_PanelRows)->Unit(benchmark::kMillisecond);

void BM_GtkRows(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("GTK needs a display (run under xvfb-run)");
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        GtkWidget* window = gtk_offscreen_window_new();
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_container_add(GTK_CONTAINER(window), column);
        for (int i = 0; i < ROWS; ++i) {
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Parameter"), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Gain"), FALSE, FALSE, 0);
            GtkWidget* entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), "0");
            gtk_entry_set_width_chars(GTK_ENTRY(entry), 5);
            gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(row), gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.01), TRUE,
                               TRUE, 0);
            gtk_box_pack_start(GTK_BOX(row), gtk_check_button_new(), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
        }
        gtk_widget_set_size_request(window, WIDTH, -1);
        gtk_widget_show_all(window);
        GtkAllocation all = {0, 0, WIDTH, HEIGHT};
        gtk_widget_size_allocate(window, &all);
        gtk_widget_draw(window, cr);
        cairo_surface_flush(surface);
        bytes = HeapInUse() - before;
        gtk_widget_destroy(window);
        while (gtk_events_pending())
            gtk_main_iteration();
    }
    state.counters["us/row"] = RowTime();
    state.counters["bytes/row"] = double(bytes) / ROWS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_GtkRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    int result = BenchRatioMain(argc, argv, {{"BM_PanelRows", "BM_GtkRows"}});
    // GTK keeps fontconfig caches that the exit-time fontconfig cleanup of our text layer
    // asserts on: leave without running it.
    fflush(stdout);
    _exit(result);
}
