// Fixed-function material passes: encoding a material's stage records into blocks (once
// per material and device), and replaying passes through the state shadow, against
// setting the same states one by one on the device, as a caller without encoded blocks
// and shadow would. Two cases: the same material again (items sorted by material, the
// common case), and two materials alternating (the direct calls then also return every
// state the other material named to its default). Goal: replay at least 3 times faster
// than the direct calls (ratio <= 0.33) for the same material; alternating materials
// change most of their states, so there the shadow can only break even.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Engine/Gr/Dx9/Dx9ShaderMaterial.h"
#include "Engine/Gr/GrDevice.h"
#include "bench/BenchDx9Context.h"
#include "bench/BenchRatio.h"

namespace {

using namespace Platform;


// Two materials: a texture times the vertex colour; two textures blended over the frame
// with the alpha test, the second clamped.
const std::vector<GrDdiStage> MATERIALS[2] = {
    {{0x1 | 0x2 | 0x400, 13, 16, 0, 0, 0}, {0, 0, 0, 0, -1, 0x7FFFFFFF}},
    {{0x3, 13, 13, 0x20000, 0, 0}, {0x3, 13, 13, 0x180 | 0x40000, 1, 1}, {0, 7, 0, 0, -1, 0x7FFFFFFF}},
};

i32 GetPass(i32 shaderId, u32 pass, u32* stageCounts, GrDdiStage* stages, u32* shaderFlags, i32* lastPass) {
    const std::vector<GrDdiStage>& records = MATERIALS[shaderId];
    if (pass || stageCounts[pass] < records.size())
        return 0;
    for (size_t i = 0; i < records.size(); ++i)
        stages[i] = records[i];
    stageCounts[pass] = u32(records.size());
    *shaderFlags = shaderId ? 0x8 : 0x4;
    *lastPass = 1;
    return 1;
}

// Context 1 with its device and the two materials' source, or null.
IDx9::DxContext* Open(benchmark::State& state) {
    static GrDdiCallbacks callbacks{};
    callbacks.DdiShaderGetPass = GetPass;
    IDx9::DxContext* context = BenchDx9Open(&callbacks);
    if (!context)
        state.SkipWithError("no Direct3D 9 stand-in");
    return context;
}

void BM_Dx9MaterialEncode(benchmark::State& state) {
    IDx9::DxContext* context = Open(state);
    if (!context)
        return;
    for (auto _ : state)
        delete Dx9ShaderStageCreate(context, 1);
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9MaterialEncode);

// Arg 0: the second material each time; arg 1: the two in turn.
void BM_Dx9MaterialReplay(benchmark::State& state) {
    IDx9::DxContext* context = Open(state);
    if (!context)
        return;
    IDx9::DxPassOutputs outputs;
    u32 last, shader = 1, flip = u32(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Dx9ShaderApplyPass(context, i32(shader), 0, 0, &outputs, &last));
        shader ^= flip;
    }
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9MaterialReplay)->Arg(0)->Arg(1);

// One state a pass needs: kind 0 stage, 1 sampler, 2 render state.
struct DirectState {
    u32 kind, unit, state, value;
};

// The states of an encoded pass's blocks, each stage's and sampler's unit given.
void PassStates(const IDx9::CDxShaderStage& shader, std::vector<DirectState>* out) {
    u32 n = shader.PassRecords(0);
    const u32* block = shader.PassWords(0) + SHADER_PASS_HEADER + 3 * n;
    auto read = [&](u32 kind, u32 unit, u32 words) {
        const u32* value = block + words;
        for (u32 i = 0; i < words * 32; ++i)
            if (block[i / 32] & (1u << (i & 31)))
                out->push_back({kind, unit, i, *value++});
        block = value;
    };
    for (u32 i = 0; i < n; ++i) {
        read(0, i, 1);
        read(1, i, 1);
    }
    read(2, 0, 2);
}

// The anchor: for each pass, every state either material names, set on the device.
void BM_Dx9MaterialDirect(benchmark::State& state) {
    IDx9::DxContext* context = Open(state);
    if (!context)
        return;
    std::vector<DirectState> named[2], lists[2];
    for (u32 m = 0; m < 2; ++m)
        PassStates(*static_cast<IDx9::CDxShaderStage*>(Dx9ShaderGet(context, i32(m))), &named[m]);
    for (u32 m = 0; m < 2; ++m) {
        lists[m] = named[m];
        for (const DirectState& other : named[m ^ 1]) {
            bool found = false;
            for (const DirectState& own : named[m])
                found = found || (own.kind == other.kind && own.unit == other.unit && own.state == other.state);
            if (found)
                continue;
            u32 value = other.kind == 0   ? Dx9ShaderGetDefaultStageState(other.state, other.unit)
                        : other.kind == 1 ? Dx9ShaderGetDefaultSamplerState(other.state)
                                          : Dx9ShaderGetDefaultRenderState(other.state);
            lists[m].push_back({other.kind, other.unit, other.state, value});
        }
    }
    if (!state.range(0))
        lists[1] = named[1];  // the same material again: its own states only
    IDirect3DDevice9* device = context->device;
    u32 m = 1, flip = u32(state.range(0));
    for (auto _ : state) {
        for (const DirectState& s : lists[m]) {
            if (s.kind == 0)
                device->SetTextureStageState(s.unit, D3DTEXTURESTAGESTATETYPE(s.state), s.value);
            else if (s.kind == 1)
                device->SetSamplerState(s.unit, D3DSAMPLERSTATETYPE(s.state), s.value);
            else
                device->SetRenderState(D3DRENDERSTATETYPE(s.state), s.value);
        }
        m ^= flip;
    }
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9MaterialDirect)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_Dx9MaterialReplay/0", "BM_Dx9MaterialDirect/0"},
                           {"BM_Dx9MaterialReplay/1", "BM_Dx9MaterialDirect/1"}});
}
