// Time to generate one vertex shader (a four-bone skinned vertex with a packed tangent frame,
// its world normal and view position) beside assembling the same program from its text
// with the token toolkit's assembler, the route a hand-written shader library would take.
// Goal: generating is at least as fast as assembling.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

namespace {

IDx9::DxVertexShaderKey BenchKey() {
    IDx9::DxVertexShaderKey key{};
    key.vertexFlags = 0x6 | IDx9::DxVsGenerator::D3DFVF_WEIGHTS | IDx9::DxVsGenerator::D3DFVF_TANGENT_FRAME | 0x200;
    key.vertexShaderId = -1;
    return key;
}

bool Generate(TFArray<u32>* output, DxConstantList* constants) {
    IDx9::DxVsGenerator generator(output, constants, BenchKey(), 60, 0);
    generator.Begin();
    generator.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(0), generator.NormalWorld());
    generator.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(1), generator.PositionView());
    generator.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(2), generator.TangentWorld());
    return generator.Finish();
}

void BM_Generate(benchmark::State& state) {
    TFArray<u32> output;
    DxConstantList constants;
    for (auto _ : state) {
        constants.SetCount(0);
        if (!Generate(&output, &constants))
            state.SkipWithError("generation failed");
        benchmark::DoNotOptimize(output.Ptr());
    }
    state.counters["words"] = output.Count();
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMicrosecond);

void BM_AssembleSameText(benchmark::State& state) {
    TFArray<u32> output;
    DxConstantList constants;
    Generate(&output, &constants);
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenCheck(output.Ptr(), output.Count(), &program, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string text = ShaderTokenDisassemble(program);
    std::vector<uint32_t> words;
    for (auto _ : state) {
        words.clear();
        if (!ShaderTokenAssemble(text, &words, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(words.data());
    }
    state.counters["words"] = double(words.size());
}
BENCHMARK(BM_AssembleSameText)->Unit(benchmark::kMicrosecond);

}  // namespace
