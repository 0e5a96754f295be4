// A sorted list of 10000 texts, built and paged through from the first row to the last
// with Page Down, each page painted into a headless panel window's memory surface; as the
// anchor, GTK 3 builds a GtkTreeView over a GtkListStore sorted by the same case-folding
// comparison in an offscreen window and moves its cursor by the same pages of rows to the
// last, laying out and drawing each page (run under Xvfb: xvfb-run -a bench_PanelListBench). Each reports the time per page
// ("us/page"). Goal: the panel list costs at most GTK's time (ratio <= 1).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnChoosers.h"
#include "Services/Panel/PnMessage.h"
#include "Services/Panel/PnPainter.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

constexpr int COUNT = 10000, WIDTH = 300, HEIGHT = 400;
// Pages from the first row to the last, a page of (height - 4) / 12 rows.
constexpr int ROWS_PER_PAGE = (HEIGHT - 4) / CHOOSER_ROW;
constexpr int PAGES = (COUNT - 1 + ROWS_PER_PAGE - 1) / ROWS_PER_PAGE;

// The same shuffled texts for both: "Item 00000" .. "Item 09999", every tenth in capitals.
const std::vector<std::string>& Texts() {
    static std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        char text[32];
        for (int i = 0; i < COUNT; ++i) {
            snprintf(text, sizeof text, i % 10 ? "Item %05d" : "ITEM %05d", i);
            out.push_back(text);
        }
        std::shuffle(out.begin(), out.end(), std::mt19937(105));
        return out;
    }();
    return texts;
}

Platform::LRESULT Proc(Platform::HWND window, unsigned message, Platform::WPARAM wParam, Platform::LPARAM lParam) {
    return Platform::DefWindowProc(window, message, wParam, lParam);
}

struct BenchRoot : CControl {
    explicit BenchRoot(IPainter* painter) : CControl(KIND_WINDOW), painter(painter) { m_size = {WIDTH, HEIGHT}; }
    bool HasPublicHandle() override { return true; }
    IPainter* GetPainter() override { return painter; }
    void ReleasePainter(IPainter*) override {}
    void InvalidateRect(const Rect2i*) override {}
    void SetCapture(bool) override {}
    IPainter* painter;
};

// Microseconds per page: the inverse of the rate of PAGES / 10^6 per iteration.
benchmark::Counter PageTime() {
    return benchmark::Counter(PAGES * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PanelList(benchmark::State& state) {
    Platform::UserSetBackEnd(Platform::USER_BACK_END_HEADLESS, nullptr);
    Platform::RegisterClass(u"PanelListBench", Proc, 0);
    Platform::HWND window = Platform::CreateWindow(u"PanelListBench", u"bench", 0, 0, 0, WIDTH, HEIGHT);
    IPainter* painter = PainterCreate(window, 1);
    std::vector<std::u16string> wide;
    for (const std::string& t : Texts())
        wide.emplace_back(t.begin(), t.end());
    std::vector<const Platform::wchar*> pointers;
    for (const std::u16string& t : wide)
        pointers.push_back(t.c_str());
    int pages = 0;
    for (auto _ : state) {
        auto* root = new BenchRoot(painter);
        int bound = -1;
        CControl* list = PnListCreate(COUNT, pointers.data(), &bound, LIST_SORT);
        root->AddChild(list);
        list->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                           PLACE_REL(PLACE_MAX, 0));
        root->RelayoutAll();
        root->RelayoutAll();
        painter->SelectFont(u"Verdana", 10, 0);
        list->OnKeyDown(KEY_HOME, 0, 0);
        root->Paint(painter);
        for (pages = 0; static_cast<CList*>(list)->GetSelected() < COUNT - 1; ++pages) {
            list->OnKeyDown(KEY_PAGEDOWN, 0, 0);
            root->Paint(painter);
        }
        delete root;
    }
    if (pages != PAGES)
        state.SkipWithError("the list paged a different number of times");
    state.counters["us/page"] = PageTime();
    PainterDestroy(painter);
    Platform::UserShutdown();
}
BENCHMARK(BM_PanelList)->Unit(benchmark::kMillisecond);

gint CompareCaseless(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gpointer) {
    gchar *ta, *tb;
    gtk_tree_model_get(model, a, 0, &ta, -1);
    gtk_tree_model_get(model, b, 0, &tb, -1);
    gint order = g_ascii_strcasecmp(ta, tb);
    g_free(ta);
    g_free(tb);
    return order;
}

void Settle() {
    while (gtk_events_pending())
        gtk_main_iteration();
}

// What a frame does before it paints: pending events, then the pending size allocation.
void Layout(GtkWidget* window) {
    Settle();
    gtk_container_check_resize(GTK_CONTAINER(window));
}

void BM_GtkList(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("GTK needs a display (run under xvfb-run)");
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        for (const std::string& t : Texts())
            gtk_list_store_insert_with_values(store, nullptr, -1, 0, t.c_str(), -1);
        GtkTreeSortable* sortable = GTK_TREE_SORTABLE(store);
        gtk_tree_sortable_set_sort_func(sortable, 0, CompareCaseless, nullptr, nullptr);
        gtk_tree_sortable_set_sort_column_id(sortable, 0, GTK_SORT_ASCENDING);
        GtkWidget* window = gtk_offscreen_window_new();
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
        gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(tree), TRUE);
        GtkTreeViewColumn* column =
            gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree), column);
        gtk_container_add(GTK_CONTAINER(scrolled), tree);
        gtk_container_add(GTK_CONTAINER(window), scrolled);
        gtk_widget_set_size_request(window, WIDTH, HEIGHT);
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(tree);
        GtkTreePath* first = gtk_tree_path_new_first();
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree), first, nullptr, FALSE);
        gtk_tree_path_free(first);
        Layout(window);
        gtk_widget_draw(window, cr);
        // Page Down as the panel list does it: the cursor moves a page of rows (the same
        // count as the panel's page) and the view scrolls to show it.
        for (int page = 0, row = 0; page < PAGES; ++page) {
            row = std::min(row + ROWS_PER_PAGE, COUNT - 1);
            GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree), path, nullptr, FALSE);
            gtk_tree_path_free(path);
            Layout(window);
            gtk_widget_draw(window, cr);
        }
        cairo_surface_flush(surface);
        GtkTreePath* cursor = nullptr;
        gtk_tree_view_get_cursor(GTK_TREE_VIEW(tree), &cursor, nullptr);
        bool atEnd = cursor && gtk_tree_path_get_indices(cursor)[0] == COUNT - 1;
        gtk_tree_path_free(cursor);
        gtk_widget_destroy(window);
        if (!atEnd) {
            state.SkipWithError("the tree view did not reach the last row");
            break;
        }
        Settle();
    }
    state.counters["us/page"] = PageTime();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_GtkList)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    int result = BenchRatioMain(argc, argv, {{"BM_PanelList", "BM_GtkList"}});
    // GTK keeps fontconfig caches that the exit-time fontconfig cleanup of our text layer
    // asserts on: leave without running it.
    fflush(stdout);
    _exit(result);
}
