// A form of 40 rows (labels with sliders, check boxes, drop lists, edits and colours in a
// column) resized and repainted, size after size: each iteration gives the window another
// width and pumps until it has laid out, painted and presented at it. On a private X
// server (Xvfb) the server has also put every present on the screen and answered every
// placement; the anchor is the same form on the headless window system, which answers
// none and presents nothing.
// Goal: the X11 paint after a resize costs at most 1.5 times the headless one (ratio <= 1.5).
#include <benchmark/benchmark.h>

#include "Core/Standalone/Startup.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "Platform/User/User.h"
#include "Platform/User/UserInternal.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnForm.h"
#include "Services/Panel/PnPanel.h"
#include "bench/BenchRatio.h"

using namespace NPanel;

namespace {

constexpr int ROWS = 40;

XvfbServer s_server;

struct Values {
    float sliders[ROWS] = {};
    int ints[ROWS] = {};
    u32 colors[ROWS] = {};
    Platform::wchar texts[ROWS][32] = {};
};

IPanelForm* MakeForm(Values* v) {
    IPanelForm* form = PanelFormCreate(u"Forty rows", nullptr, nullptr, nullptr);
    if (!form)
        return nullptr;
    static const Platform::wchar* const ITEMS[] = {u"one", u"two", u"three"};
    form->BeginColumn();
    for (int i = 0; i < ROWS; ++i) {
        switch (i % 5) {
        case 0: form->AddSlider(u"Slider", 0, 1, &v->sliders[i], nullptr, nullptr); break;
        case 1: form->AddCheckBox(u"Check", 0, &v->ints[i], nullptr, nullptr); break;
        case 2: form->AddDropList(u"Drop", 3, ITEMS, &v->ints[i], 0, nullptr, nullptr); break;
        case 3: form->AddEdit(u"Edit", 32, v->texts[i], 0, nullptr, nullptr); break;
        default: form->AddColor(u"Colour", &v->colors[i], 1, nullptr, nullptr); break;
        }
    }
    form->End();
    return form;
}

// Whether the server's answers to the window's placements are still on their way.
bool Answering(Platform::HWND window) {
    std::lock_guard<std::recursive_mutex> lock(Platform::UserLock());
    return !window->placing.empty();
}

// Pumps until nothing is left to do now (paints included) and, on X11, until the server
// has put the paint on the screen and answered the placement.
void Settle(Platform::HWND window) {
    PanelDriverPump();
    Platform::UserBackEnd* backEnd;
    {
        std::lock_guard<std::recursive_mutex> lock(Platform::UserLock());
        backEnd = Platform::UserCurrentBackEnd();
    }
    backEnd->WaitPresented(window);  // called without the layer's lock, as back ends are
    while (Answering(window)) {
        Platform::ThreadMessageWait(1000);  // 0.1 ms: a dropped answer queues nothing to wake for
        PanelDriverPump();
    }
}

void Resizes(benchmark::State& state, bool server) {
    if (server && (!s_server.pid || s_server.pid < 0 ||
                   !Platform::UserSetBackEnd(Platform::USER_BACK_END_X11, s_server.name.c_str()))) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    if (!server && !PanelDriverStart()) {
        state.SkipWithError("no headless window system");
        return;
    }
    Values values;
    IPanelForm* form = MakeForm(&values);
    if (!form) {
        state.SkipWithError("no form");
        return;
    }
    HPanel panel = form->GetPanel();
    int x, y, width, height, maximized;
    PanelGetPlacement(panel, &x, &y, &width, &height, &maximized);
    Platform::HWND window = PanelGetWindow(panel);
    Settle(window);
    int step = 0;
    for (auto _ : state) {
        PanelSetPlacement(panel, x, y, width + (step++ % 2 ? 60 : 0), height, 0);
        Settle(window);
    }
    form->Release();
    PanelDriverPump();
    Platform::UserShutdown();
}

void BM_FormResizeX11(benchmark::State& state) { Resizes(state, true); }
void BM_FormResizeHeadless(benchmark::State& state) { Resizes(state, false); }
BENCHMARK(BM_FormResizeX11)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormResizeHeadless)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    if (!s_server.Start("1024x768x24"))
        fprintf(stderr, "Xvfb is not installed: the X11 benchmark skips\n");
    Platform::UserShutdown();
    int result = BenchRatioMain(argc, argv, {{"BM_FormResizeX11/iterations:200/real_time",
                                              "BM_FormResizeHeadless/iterations:200/real_time"}});
    s_server.Stop();
    return result;
}
