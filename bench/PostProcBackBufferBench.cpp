// A post-processing pass into the back buffer against the same pass into a screen
// surface of the same size, on the built-in back end headless at 1280 x 720: ten
// horizontal blurs of one surface a frame, then present. The passes differ only in their
// destination, so a pass into the back buffer should cost what one into a surface does.
// Goal: ratio at most 1.15, wall time (the rasteriser's threads do the work).
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/tests/PostProcHeadless.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 WIDTH = 1280, HEIGHT = 720;
constexpr u32 PASSES = 10;  // a frame

void Frames(benchmark::State& state, u32 destination) {
    HGrDevice device = PostProcHeadlessDevice(WIDTH, HEIGHT);
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    const u32 source = POST_SURFACE_RT_SCREEN_A;
    PostProcCreate(1u << POST_SURFACE_RT_SCREEN_A | 1u << POST_SURFACE_RT_SCREEN_B);
    if (!PostProcBegin() || !PostProcClear(source, 1, 0xFF204080) ||
        !PostProcBlurHorizontal(source, destination, 1, 0)) {
        state.SkipWithError("the pass cannot be drawn");
        return;
    }
    for (auto _ : state) {
        for (u32 i = 0; i < PASSES; ++i)
            PostProcBlurHorizontal(source, destination, 1, 0);
        GrDevicePresent(device);
    }
    PostProcDestroy();
    PostProcHeadlessClose(device);
}

void BM_BlurIntoBackBuffer(benchmark::State& state) { Frames(state, POST_SURFACE_BACK_BUFFER); }
void BM_BlurIntoScreenSurface(benchmark::State& state) { Frames(state, POST_SURFACE_RT_SCREEN_B); }
BENCHMARK(BM_BlurIntoBackBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurIntoScreenSurface)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_BlurIntoBackBuffer/real_time", "BM_BlurIntoScreenSurface/real_time"}});
}
