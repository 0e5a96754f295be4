// Decode + validate of Direct3D 9 shader token streams against the SPIR-V validator of
// SPIRV-Tools on the same four programs (bench/shaders holds their GLSL and SPIR-V).
// Both report words per second (items/s).

#include <benchmark/benchmark.h>

#include <spirv-tools/libspirv.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "shaders/ShaderTokenBenchSpirv.h"

namespace {

// A skinned, lit vertex shader of the size the vertex-shader generator writes.
const char s_skinVs[] = R"(vs_2_0
def c95, 3, 1, 0, 0.5
dcl_position v0
dcl_blendweight v2
dcl_blendindices v1
dcl_normal v3
dcl_texcoord v8
dcl_texcoord1 v9
mul r0, v1, c95.x
mova a0, r0
mul r1, v2.x, c[a0.x + 20]
mul r2, v2.x, c[a0.x + 21]
mul r3, v2.x, c[a0.x + 22]
mad r1, v2.y, c[a0.y + 20], r1
mad r2, v2.y, c[a0.y + 21], r2
mad r3, v2.y, c[a0.y + 22], r3
mad r1, v2.z, c[a0.z + 20], r1
mad r2, v2.z, c[a0.z + 21], r2
mad r3, v2.z, c[a0.z + 22], r3
mad r1, v2.w, c[a0.w + 20], r1
mad r2, v2.w, c[a0.w + 21], r2
mad r3, v2.w, c[a0.w + 22], r3
dp4 r4.x, v0, r1
dp4 r4.y, v0, r2
dp4 r4.z, v0, r3
mov r4.w, c95.y
dp4 oPos.x, r4, c0
dp4 oPos.y, r4, c1
dp4 oPos.z, r4, c2
dp4 oPos.w, r4, c3
dp3 r5.x, v3, r1
dp3 r5.y, v3, r2
dp3 r5.z, v3, r3
dp3 r5.w, r5, r5
rsq r5.w, r5.w
mul r5.xyz, r5, r5.w
dp3 r6.x, r5, -c5
max r6.x, r6.x, c95.z
mul r7, c6, r6.x
add r7, r7, c4
dp3 r6.y, r5, -c7
max r6.y, r6.y, c95.z
mad r7, c8, r6.y, r7
add r8.xyz, c9, -r4
dp3 r8.w, r8, r8
rsq r8.w, r8.w
mul r8.xyz, r8, r8.w
dp3 r9.x, r5, r8
max r9.x, r9.x, c95.z
log r9.x, r9.x
mul r9.x, r9.x, c10.w
exp r9.x, r9.x
mad oD0, c10, r9.x, r7
dp4 r10.x, r4, c2
mad oFog, r10.x, c11.x, c11.y
mov oT0, v8
dp4 oT1.x, v9, c12
dp4 oT1.y, v9, c13
)";

const char s_bumpPs[] = R"(ps_2_0
def c10, 2, -1, 0, 1
dcl t0.xy
dcl t1.xyz
dcl t2.xyz
dcl v0
dcl_2d s0
dcl_2d s1
dcl_cube s2
texld r0, t0, s0
texld r1, t0, s1
mad r1.xyz, r1, c10.x, c10.y
nrm r2.xyz, r1
nrm r3.xyz, t1
dp3_sat r4.x, r2, r3
nrm r5.xyz, t2
dp3_sat r4.y, r2, r5
pow r4.z, r4.y, c1.w
mul r6.xyz, r0, c0
mul r6.xyz, r6, r4.x
mad r6.xyz, c1, r4.z, r6
dp3 r7.x, r2, r5
add r7.x, r7.x, r7.x
mad r7.xyz, r2, r7.x, -r5
texld r8, r7, s2
mad r6.xyz, r8, c2, r6
mul r6.xyz, r6, v0
mov r6.w, r0.w
mov oC0, r6
)";

// i0 holds count 4, start 0 and step 1, so aL runs from 0 to 3 and the loop reads light positions
// from c10 to c13 and colours from c20 to c23. The reciprocal of the inverse square root gives the
// distance, which c9 turns into a clamped linear falloff.
const char s_lightsVs[] = R"(vs_3_0
defi i0, 4, 0, 1, 0
def c200, 0, 1, 0.5, 0
dcl_position v0
dcl_normal v1
dcl_texcoord v2
dcl_position o0
dcl_color o1
dcl_texcoord o2.xy
dcl_texcoord1 o3.xyz
m4x4 o0, v0, c0
m4x3 r0.xyz, v0, c4
m3x3 r1.xyz, v1, c4
nrm r2.xyz, r1
mov r3, c8
loop aL, i0
add r4.xyz, c[aL + 10], -r0
dp3 r4.w, r4, r4
rsq r5.w, r4.w
mul r4.xyz, r4, r5.w
dp3 r5.x, r2, r4
max r5.x, r5.x, c200.x
rcp r5.y, r5.w
mad_sat r5.z, r5.y, c9.x, c9.y
mul r5.x, r5.x, r5.z
mad r3.xyz, c[aL + 20], r5.x, r3
endloop
mov o1, r3
mov o2.xy, v2
mov o3.xyz, r2
)";

// Four samples, at one to four steps of c10 from the starting coordinate, are each weighted by
// 0.25. The kill, loop and derivative instructions bring in token forms that the other three
// programs do not use.
const char s_blurPs[] = R"(ps_3_0
defi i0, 4, 0, 1, 0
def c100, 0, 1, 0.25, 0
dcl_texcoord v0.xy
dcl_color v1
dcl_2d s0
texld r0, v0, s0
texkill r0
mov r1, c100.x
mov r2.xy, v0
loop aL, i0
add r2.xy, r2, c10
texld r3, r2, s0
mad r1, r3, c100.z, r1
endloop
dsx r4.xy, v0
dsy r5.xy, v0
dp2add r6.x, r4, r4, c100.x
dp2add r6.y, r5, r5, c100.x
max r6.x, r6.x, r6.y
rsq r6.x, r6.x
mul r1, r1, v1
cmp r1.w, r6.x, r1.w, c100.y
mov oC0, r1
)";

// One shader in two forms: assembly text that Tokens turns into Direct3D tokens, and SPIR-V words
// that are validated as they stand.
struct Program {
    const char* assembly;
    const uint32_t* spirv;
    // Counted in 32-bit words, not bytes, as the SPIRV-Tools binary structure expects.
    size_t spirvWords;
};

// The position in this table is the benchmark argument, so equal arguments in the two benchmarks
// mean the same shader. The sizeof divisions need real arrays; on a pointer they would give the
// pointer's size.
const Program s_programs[] = {
    {s_skinVs, SPIRV_SKIN_VERT, sizeof(SPIRV_SKIN_VERT) / 4},
    {s_bumpPs, SPIRV_BUMP_FRAG, sizeof(SPIRV_BUMP_FRAG) / 4},
    {s_lightsVs, SPIRV_LIGHTS_VERT, sizeof(SPIRV_LIGHTS_VERT) / 4},
    {s_blurPs, SPIRV_BLUR_FRAG, sizeof(SPIRV_BLUR_FRAG) / 4},
};
constexpr int PROGRAM_COUNT = int(sizeof(s_programs) / sizeof(s_programs[0]));

const std::vector<uint32_t>& Tokens(int index) {
    // Each program is assembled on first request and kept for the life of the process. An empty
    // vector marks one not yet assembled, and the returned reference stays valid because the array
    // itself never changes size.
    static std::vector<uint32_t> s_tokens[PROGRAM_COUNT];
    std::vector<uint32_t>& words = s_tokens[index];
    if (words.empty()) {
        std::string error;
        // A listing that does not assemble leaves nothing to measure, so the whole run stops with
        // the assembler's message.
        if (!ShaderTokenAssemble(s_programs[index].assembly, &words, &error)) {
            fprintf(stderr, "bench shader %d: %s\n", index, error.c_str());
            abort();
        }
    }
    return words;
}

// range(0): one program, or PROGRAM_COUNT for the whole set in turn.
void BM_ShaderTokenDecodeValidate(benchmark::State& state) {
    // With four programs, argument 2 gives the range 2 to 3, a single program, while argument 4
    // gives 0 to 4, the whole set.
    int first = state.range(0) == PROGRAM_COUNT ? 0 : int(state.range(0));
    int last = state.range(0) == PROGRAM_COUNT ? PROGRAM_COUNT : first + 1;
    ShaderProgram program;
    std::string error;
    int64_t words = 0;
    for (auto _ : state) {
        for (int i = first; i < last; ++i) {
            const std::vector<uint32_t>& tokens = Tokens(i);
            bool ok = ShaderTokenCheck(tokens.data(), tokens.size(), &program, &error);
            benchmark::DoNotOptimize(ok);
            // Counts Direct3D token words, whereas the SPIR-V benchmark counts SPIR-V words. The
            // two rates therefore describe different encodings of the same shader, whose lengths
            // need not match.
            words += int64_t(tokens.size());
        }
    }
    state.SetItemsProcessed(words);
}

void BM_SpirvValidate(benchmark::State& state) {
    int first = state.range(0) == PROGRAM_COUNT ? 0 : int(state.range(0));
    int last = state.range(0) == PROGRAM_COUNT ? PROGRAM_COUNT : first + 1;
    // Created once, outside the timed loop, so only validation is measured. The environment
    // selects the Vulkan 1.0 rules.
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_0);
    int64_t words = 0;
    for (auto _ : state) {
        for (int i = first; i < last; ++i) {
            spv_const_binary_t binary = {s_programs[i].spirv, s_programs[i].spirvWords};
            // Starts null for every program and is destroyed after each call, so messages from the
            // validator do not pile up over the iterations.
            spv_diagnostic diagnostic = nullptr;
            spv_result_t result = spvValidate(context, &binary, &diagnostic);
            benchmark::DoNotOptimize(result);
            spvDiagnosticDestroy(diagnostic);
            words += int64_t(s_programs[i].spirvWords);
        }
    }
    spvContextDestroy(context);
    state.SetItemsProcessed(words);
}

} // namespace

// DenseRange includes both ends, so arguments 0 to 3 run single programs and the last one,
// PROGRAM_COUNT, runs the whole set.
BENCHMARK(BM_ShaderTokenDecodeValidate)->DenseRange(0, PROGRAM_COUNT);
BENCHMARK(BM_SpirvValidate)->DenseRange(0, PROGRAM_COUNT);
