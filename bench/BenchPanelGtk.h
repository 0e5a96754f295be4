// Set-up shared by the panel benchmarks whose anchor is GTK 3 drawing offscreen (run under
// Xvfb): a root control handing out the benchmark's painter, a time-per-item counter, and
// GTK's start, settling and exit.
#pragma once

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "Services/Panel/Panel.h"
#include "Services/Panel/PnPainter.h"
#include "bench/BenchPanelCairo.h"

// The root of the benchmark's controls: a window-like control of width x height that
// hands out the painter.
struct BenchPanelRoot : NPanel::CControl {
    BenchPanelRoot(NPanel::IPainter* painter, int width, int height)
        : CControl(NPanel::KIND_WINDOW), painter(painter) {
        m_size = {u32(width), u32(height)};
    }
    bool HasPublicHandle() override { return true; }
    NPanel::IPainter* GetPainter() override { return painter; }
    void ReleasePainter(NPanel::IPainter*) override {}
    void InvalidateRect(const Rect2i*) override {}
    void SetCapture(bool) override {}
    NPanel::IPainter* painter;
};

// Microseconds per item, for items done in each iteration.
inline benchmark::Counter BenchMicrosecondsPer(double items) {
    return benchmark::Counter(items * 1e-6,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// False, with the benchmark skipped, when GTK finds no display.
inline bool BenchGtkInit(benchmark::State& state) {
    if (gtk_init_check(nullptr, nullptr))
        return true;
    state.SkipWithError("GTK needs a display (run under xvfb-run)");
    return false;
}

// Runs GTK's pending events.
inline void BenchGtkSettle() {
    while (gtk_events_pending())
        gtk_main_iteration();
}

// GTK keeps fontconfig caches that the exit-time fontconfig cleanup of our text layer
// asserts on: leave without running it.
[[noreturn]] inline void BenchGtkExit(int result) {
    fflush(stdout);
    _exit(result);
}
