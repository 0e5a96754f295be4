// Shader tokens to GLSL: translation time per shader, translate + compile + link on
// llvmpipe with Mesa's shader cache off (cold), the device's program-cache hit, and the
// fill rate of a translated ps_2_0 lighting shader beside hand-written GLSL of the same
// computation. Goals: translation at most 5 % of the driver's compile time, the translated
// shader at least 0.8 x the hand-written fill rate.
#include "bench/D3d9BenchGlsl.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace Platform;

namespace {

const char* const s_shaders[] = {
    // Skinned transform with lighting (vs_2_0).
    "vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_blendindices v2\ndcl_texcoord0 v3\nmul r0, v2, c0.x\nmova a0, r0\n"
    "m4x3 r1.xyz, v0, c[a0.x + 16]\nmov r1.w, c1.y\nm4x4 oPos, r1, c4\nm3x3 r2.xyz, v1, c[a0.x + 16]\nnrm r3, r2\n"
    "dp3 r4.x, r3, c8\nmax r4.x, r4.x, c1.x\nmul r5, r4.x, c9\nadd oD0, r5, c10\nmov oT0, v3\n",
    // Per-pixel lighting (ps_2_0), the fill-rate shader.
    "ps_2_0\ndcl t0\ndcl t1\ndcl t2\nnrm r0, t0\nnrm r1, t1\ndp3_sat r2.x, r0, r1\nnrm r3, t2\ndp3_sat r2.y, r0, r3\n"
    "pow r2.z, r2.y, c2.x\nmad r4, c0, r2.x, c3\nmad r4, c1, r2.z, r4\nmov oC0, r4\n",
    // Lights in a loop (vs_3_0).
    "vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_position o0\ndcl_color0 o1\ndefi i0, 4, 0, 1, 0\nm4x4 o0, v0, c0\n"
    "mov r0, c4.x\nloop aL, i0\ndp3 r1.x, v1, c[aL + 8]\nmax r1.x, r1.x, c4.x\nmad r0, r1.x, c[aL + 16], r0\nendloop\n"
    "mov o1, r0\n",
};

void BM_Translate(benchmark::State& state) {
    ShaderProgram program = BenchShaderProgram(s_shaders[state.range(0)]);
    ShaderGlsl glsl;
    std::string error;
    for (auto _ : state) {
        ShaderTranslate(program, &glsl, &error);
        benchmark::DoNotOptimize(glsl.text.data());
    }
}
BENCHMARK(BM_Translate)->DenseRange(0, 2);

// Translate both stages, compile and link: what the first draw of a new pair costs.
void BM_TranslateCompileLink(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    ShaderProgram vertex = BenchShaderProgram(s_shaders[0]), pixel = BenchShaderProgram(s_shaders[1]);
    std::string error;
    for (auto _ : state) {
        ShaderGlsl vs, ps;
        ShaderTranslate(vertex, &vs, &error);
        ShaderTranslate(pixel, &ps, &error);
        GLuint program = BenchLinkGlsl(ShaderGlslVertexText(vs, ps.varyings), ps.text);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        benchmark::DoNotOptimize(ok);
        glDeleteProgram(program);
    }
}
BENCHMARK(BM_TranslateCompileLink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-draw look-up of an already linked pair, with unchanged constants.
void BM_ProgramCacheHit(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    std::vector<uint32_t> vw, pw;
    std::string error;
    ShaderTokenAssemble(s_shaders[0], &vw, &error);
    ShaderTokenAssemble(s_shaders[1], &pw, &error);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    d.device->CreateVertexShader(vw.data(), &vs);
    d.device->CreatePixelShader(pw.data(), &ps);
    d.device->SetVertexShader(vs);
    d.device->SetPixelShader(ps);
    D3d9BindForDrawing(d.device);
    CD3d9Device* own = dynamic_cast<CD3d9Device*>(d.device);
    D3d9ShaderState& shaders = D3d9Shaders(own);
    for (auto _ : state)
        benchmark::DoNotOptimize(shaders.Prepare(own, D3d9FixedKey{}, 0));
    d.device->SetVertexShader(nullptr);
    d.device->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}
BENCHMARK(BM_ProgramCacheHit);

const char* const s_fillVertex = R"(#version 330 core
out vec4 d3d_texcoord0;
out vec4 d3d_texcoord1;
out vec4 d3d_texcoord2;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    d3d_texcoord0 = vec4(p, 1.0, 0.0);
    d3d_texcoord1 = vec4(0.3, p.y, 0.8, 0.0);
    d3d_texcoord2 = vec4(p.x, 0.5, 1.0, 0.0);
    gl_Position = vec4(p, 0.5, 1.0);
}
)";

const char* const s_fillHand = R"(#version 330 core
uniform vec4 d3d_psC[4];
in vec4 d3d_texcoord0;
in vec4 d3d_texcoord1;
in vec4 d3d_texcoord2;
layout(location = 0) out vec4 color;
void main() {
    vec3 n = normalize(d3d_texcoord0.xyz);
    float diffuse = clamp(dot(n, normalize(d3d_texcoord1.xyz)), 0.0, 1.0);
    float specular = pow(clamp(dot(n, normalize(d3d_texcoord2.xyz)), 0.0, 1.0), d3d_psC[2].x);
    color = d3d_psC[1] * specular + (d3d_psC[0] * diffuse + d3d_psC[3]);
}
)";

// Pixels per second of full-screen draws into a 512 x 512 RGBA8 image: arg 0 the
// translated lighting shader, 1 the hand-written one.
void BM_FillRate(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    GLuint program = BenchFillProgram(s_fillVertex, state.range(0) == 0 ? s_shaders[1] : nullptr, s_fillHand);
    const float constants[4][4] = {{0.8f, 0.7f, 0.6f, 1}, {0.5f, 0.5f, 0.5f, 0}, {16, 0, 0, 0}, {0.1f, 0.1f, 0.1f, 0}};
    glUniform4fv(glGetUniformLocation(program, "d3d_psC"), 4, &constants[0][0]);
    BenchFillRate(state);
    glDeleteProgram(program);
}
BENCHMARK(BM_FillRate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
