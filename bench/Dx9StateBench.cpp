// Render-state blocks through the back end's state shadow: a block of 12 states applied
// unchanged (the same block again) and half changed (two blocks alternating, six values
// apart), against setting every state of the block directly on the device, as a caller
// without the shadow would. Goal: the unchanged block is at least 3 times faster than the
// direct calls (ratio <= 0.33).

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/GrDevice.h"
#include "bench/BenchDx9Context.h"
#include "bench/BenchRatio.h"

namespace {

using namespace Platform;

constexpr u32 STATES[12] = {D3DRS_ZENABLE,   D3DRS_FILLMODE,  D3DRS_ZWRITEENABLE,     D3DRS_ALPHATESTENABLE,
                            D3DRS_SRCBLEND,  D3DRS_DESTBLEND, D3DRS_CULLMODE,         D3DRS_ALPHAREF,
                            D3DRS_ALPHAFUNC, D3DRS_ALPHABLENDENABLE, D3DRS_STENCILPASS, D3DRS_STENCILFUNC};
// Two blocks (masks, then values in state order); the second changes every other value.
u32 s_blocks[2][14];


// Context 1 with its device, or null.
IDx9::DxContext* Open() {
    static GrDdiCallbacks callbacks{};
    IDx9::DxContext* context = BenchDx9Open(&callbacks);
    if (!context)
        return nullptr;
    // Values in ascending state order: the table above is sorted by state.
    const u32 first[12] = {1, D3DFILL_WIREFRAME, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
                           D3DCULL_NONE, 64, D3DCMP_GREATER, 1, D3DSTENCILOP_REPLACE, D3DCMP_EQUAL};
    const u32 second[12] = {1, D3DFILL_SOLID, 0, 0, D3DBLEND_SRCALPHA, D3DBLEND_ONE,
                            D3DCULL_NONE, 128, D3DCMP_GREATER, 0, D3DSTENCILOP_REPLACE, D3DCMP_ALWAYS};
    for (u32 b = 0; b < 2; ++b) {
        s_blocks[b][0] = s_blocks[b][1] = 0;
        for (u32 i = 0; i < 12; ++i) {
            s_blocks[b][STATES[i] >> 5] |= 1u << (STATES[i] & 31);
            s_blocks[b][2 + i] = b ? second[i] : first[i];
        }
    }
    return context;
}

void BM_Dx9StateBlockUnchanged(benchmark::State& state) {
    IDx9::DxContext* context = Open();
    if (!context) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    for (auto _ : state)
        Dx9ShaderSetRenderStates(context, 14, s_blocks[0]);
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9StateBlockUnchanged);

void BM_Dx9StateBlockHalfChanged(benchmark::State& state) {
    IDx9::DxContext* context = Open();
    if (!context) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    u32 b = 0;
    for (auto _ : state) {
        Dx9ShaderSetRenderStates(context, 14, s_blocks[b]);
        b ^= 1;
    }
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9StateBlockHalfChanged);

// The anchor: the same 12 states set one by one on the device.
void BM_Dx9StateDirect(benchmark::State& state) {
    IDx9::DxContext* context = Open();
    if (!context) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    for (auto _ : state)
        for (u32 i = 0; i < 12; ++i)
            context->device->SetRenderState(D3DRENDERSTATETYPE(STATES[i]), s_blocks[0][2 + i]);
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9StateDirect);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_Dx9StateBlockUnchanged", "BM_Dx9StateDirect"},
                           {"BM_Dx9StateBlockHalfChanged", "BM_Dx9StateDirect"}});
}
