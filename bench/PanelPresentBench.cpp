// An 800 x 600 panel window fully repainted and put on a private X server (Xvfb), frame
// after frame: each frame invalidates the whole window, whose paint blits one 800 x 600
// image through the panel painter into its buffer, which is presented. The anchor is a
// GTK 3 window on the same server redrawing the same image from its draw handler, each
// frame queued, drawn and synced with the server.
// Goal: the panel presents at least at GTK's frame rate (ratio <= 1).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Platform/User/User.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnWindow.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;

XvfbServer s_server;

// The picture both windows show: bands of colour with a diagonal ramp.
std::vector<u32> Picture() {
    std::vector<u32> pixels(size_t(WIDTH) * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            pixels[size_t(y) * WIDTH + x] = 0xFF000000 | u32((x * 255 / WIDTH) << 16) | u32((y * 255 / HEIGHT) << 8) |
                                            u32(((x + y) / 8 % 2) * 0xC0);
    return pixels;
}

struct PictureWindow : CWindow {
    PictureWindow() : CWindow(KIND_WINDOW) {
        std::vector<u32> pixels = Picture();
        Coord2u size = {WIDTH, HEIGHT};
        bitmap = PainterCreateBitmap(pixels.data(), &size);
    }
    ~PictureWindow() override { PainterDeleteBitmap(bitmap); }
    void Paint(IPainter* painter) override {
        Rect2i all = {0, 0, WIDTH, HEIGHT};
        painter->BlitBitmap(&all, bitmap);
    }
    Platform::HBITMAP bitmap;
};

void BM_PanelPresent(benchmark::State& state) {
    if (!s_server.pid || s_server.pid < 0) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    auto* window = new PictureWindow;
    Coord2i pos = {0, 0}, size = {WIDTH, HEIGHT};
    window->SetRect(&pos, &size);
    if (!window->Create(0, nullptr)) {
        state.SkipWithError("no panel window");
        delete window;
        return;
    }
    PanelDriverPump();
    for (auto _ : state) {
        window->Invalidate();
        PanelDriverPump();  // WM_PAINT: the buffer repainted and presented
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    delete window;
    Platform::UserShutdown();
}
BENCHMARK(BM_PanelPresent)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Gtk {
    GtkWidget* window;
    GtkWidget* area;
    cairo_surface_t* picture;
    std::vector<u32> pixels;
    int drawn;
};

gboolean Draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* gtk = static_cast<Gtk*>(data);
    cairo_set_source_surface(cr, gtk->picture, 0, 0);
    cairo_paint(cr);
    gtk->drawn++;
    return TRUE;
}

void BM_GtkPresent(benchmark::State& state) {
    if (!s_server.pid || s_server.pid < 0) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("DISPLAY", s_server.name.c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("GTK does not open the display");
        return;
    }
    Gtk gtk = {};
    gtk.pixels = Picture();
    gtk.picture = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(gtk.pixels.data()),
                                                      CAIRO_FORMAT_RGB24, WIDTH, HEIGHT, WIDTH * 4);
    gtk.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(gtk.window), FALSE);
    gtk.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(gtk.area, WIDTH, HEIGHT);
    gtk_container_add(GTK_CONTAINER(gtk.window), gtk.area);
    g_signal_connect(gtk.area, "draw", G_CALLBACK(Draw), &gtk);
    gtk_widget_show_all(gtk.window);
    while (gtk.drawn == 0)
        gtk_main_iteration_do(TRUE);
    GdkDisplay* display = gdk_display_get_default();
    for (auto _ : state) {
        int before = gtk.drawn;
        gtk_widget_queue_draw(gtk.area);
        while (gtk.drawn == before)
            gtk_main_iteration_do(TRUE);
        gdk_display_sync(display);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    gtk_widget_destroy(gtk.window);
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    cairo_surface_destroy(gtk.picture);
}
BENCHMARK(BM_GtkPresent)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (!s_server.Start("1024x768x24"))
        fprintf(stderr, "Xvfb is not installed: the benchmarks skip\n");
    int result = BenchRatioMain(argc, argv, {{"BM_PanelPresent/iterations:1000/real_time",
                                              "BM_GtkPresent/iterations:1000/real_time"}});
    s_server.Stop();
    return result;
}
