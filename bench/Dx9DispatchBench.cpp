// The back end's command dispatch: Dx9DdiEntry over a buffer of 10^5 small state
// commands (draw and shader switches, 12 bytes each, alternating) for one context,
// against the anchor: a bare switch over the same buffer that reads each header and
// stores the value, as a back end without checks or a dispatch table would. The time
// per iteration is the time per buffer; the counter "per_command" (seconds) divides it. The
// walker alone is measured as well.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Gr/Dx9/Dx9Internal.h"

namespace {

constexpr u32 COMMANDS = 100000;
constexpr u32 CONTEXT = 1;

std::vector<u8> MakeBuffer() {
    std::vector<u8> bytes(COMMANDS * sizeof(GrDdiSetDrawSwitch));
    for (u32 i = 0; i < COMMANDS; ++i) {
        GrDdiSetDrawSwitch cmd{};
        cmd.header = {sizeof(cmd), i % 2 ? u32(DDI_CMD_SET_SHADER_SWITCH) : u32(DDI_CMD_SET_DRAW_SWITCH)};
        cmd.value = i & 0x5000;
        memcpy(bytes.data() + i * sizeof(cmd), &cmd, sizeof(cmd));
    }
    return bytes;
}

void SetRate(benchmark::State& state) {
    state.counters["per_command"] = benchmark::Counter(double(state.iterations()) * COMMANDS,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Dx9Entry(benchmark::State& state) {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
    static const GrDdiCallbacks callbacks{};
    GrDdiCreateContext create{};
    create.header = {sizeof(create), DDI_CMD_CREATE_CONTEXT};
    create.callbacks.Set(&callbacks);
    if (Dx9DdiEntry(CONTEXT, sizeof(create), &create) != DDI_OK) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    std::vector<u8> bytes = MakeBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(Dx9DdiEntry(CONTEXT, u32(bytes.size()), bytes.data()));
    SetRate(state);
    GrDdiDestroyContext destroy{{sizeof(destroy), DDI_CMD_DESTROY_CONTEXT}};
    Dx9DdiEntry(CONTEXT, sizeof(destroy), &destroy);
}
BENCHMARK(BM_Dx9Entry);

// The checked walker alone, handing every command to a dispatch that does nothing: the
// share of the time the framing and size checks take.
i32 CountCommand(void* user, const GrDdiCommandView&) {
    ++*static_cast<u32*>(user);
    return DDI_OK;
}

void BM_WalkOnly(benchmark::State& state) {
    std::vector<u8> bytes = MakeBuffer();
    u32 count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(GrDdiWalk(bytes.data(), u32(bytes.size()), CountCommand, &count));
    SetRate(state);
}
BENCHMARK(BM_WalkOnly);

struct Switches {
    u32 drawSwitch, shaderSwitch;
};

void BM_BareSwitch(benchmark::State& state) {
    std::vector<u8> bytes = MakeBuffer();
    Switches switches{};
    for (auto _ : state) {
        const u8* at = bytes.data();
        const u8* end = at + bytes.size();
        i32 result = DDI_OK;
        while (at < end) {
            GrDdiCommand header;
            memcpy(&header, at, sizeof(header));
            u32 value;
            memcpy(&value, at + sizeof(header), sizeof(value));
            switch (header.type) {
            case DDI_CMD_SET_DRAW_SWITCH:
                switches.drawSwitch = value;
                break;
            case DDI_CMD_SET_SHADER_SWITCH:
                switches.shaderSwitch = value;
                break;
            default:
                result = DDI_ERR_UNKNOWN_COMMAND;
                break;
            }
            at += header.size;
        }
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(switches);
    }
    SetRate(state);
}
BENCHMARK(BM_BareSwitch);

}  // namespace
