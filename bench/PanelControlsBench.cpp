// 200 rows of a label, a slider group and a check box in a column layout, built and
// painted once into a headless panel window's memory surface; as the anchor, GTK 3
// builds the same rows of GtkLabel, GtkEntry, GtkScale and GtkCheckButton in an
// offscreen window and draws it once (run under Xvfb: xvfb-run -a bench_PanelControlsBench).
// Each reports the time per row ("us/row") and the heap bytes per row ("bytes/row") that
// the built rows hold. Goal: the panel rows cost at most GTK's time (ratio <= 1).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnPainter.h"
#include "bench/BenchPanelGtk.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

constexpr int ROWS = 200, WIDTH = 400, ROW_HEIGHT = 20;
constexpr int HEIGHT = ROWS * (ROW_HEIGHT + 4) + 4;

void Place(CControl* parent, CControl* child, int x0, int x1) {
    parent->AddChild(child);
    child->SetPlacement(PLACE_REL(PLACE_MIN, x0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, x1),
                        PLACE_REL(PLACE_MIN, ROW_HEIGHT));
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_PanelRows(benchmark::State& state) {
    IPainter* painter = BenchPanelPainterOpen(u"PanelControlsBench", WIDTH, HEIGHT);
    static float values[ROWS];
    static int checks[ROWS];
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto* root = new BenchPanelRoot(painter, WIDTH, HEIGHT);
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
    state.counters["us/row"] = BenchMicrosecondsPer(ROWS);
    state.counters["bytes/row"] = double(bytes) / ROWS;
    BenchPanelPainterClose(painter);
}
BENCHMARK(BM_PanelRows)->Unit(benchmark::kMillisecond);

void BM_GtkRows(benchmark::State& state) {
    if (!BenchGtkInit(state))
        return;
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
        BenchGtkSettle();
    }
    state.counters["us/row"] = BenchMicrosecondsPer(ROWS);
    state.counters["bytes/row"] = double(bytes) / ROWS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_GtkRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    BenchGtkExit(BenchRatioMain(argc, argv, {{"BM_PanelRows", "BM_GtkRows"}}));
}
