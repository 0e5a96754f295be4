// Fill rate of a translated ps_1_4 bump-mapping shader (bem perturbs the coordinates of
// an environment texture in phase 1; phase 2 samples it and lights it with a normal map)
// beside hand-written GLSL of the same computation. Goal: the translated shader at least
// 0.8 x the hand-written fill rate.
#include "bench/D3d9BenchGlsl.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Platform;

namespace {

const char* const s_bumpShader = "ps_1_4\ntexld r0, t0\ntexcrd r1.rgb, t1\nbem r1.rg, r1, r0\nphase\ntexld r1, r1\n"
                                 "texld r2, t2\ntexcrd r3.rgb, t3\ndp3_sat r4, r2_bx2, r3_bx2\nmul r0, r1, r4\n";

const char* const s_fillVertex = R"(#version 330 core
out vec4 d3d_texcoord0;
out vec4 d3d_texcoord1;
out vec4 d3d_texcoord2;
out vec4 d3d_texcoord3;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    d3d_texcoord0 = vec4(p * 4.0, 0.0, 1.0);
    d3d_texcoord1 = vec4(p, 0.0, 1.0);
    d3d_texcoord2 = vec4(p * 2.0, 0.0, 1.0);
    d3d_texcoord3 = vec4(0.8, p.y, 0.6, 1.0);
    gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)";

const char* const s_fillHand = R"(#version 330 core
uniform sampler2D d3d_psS0;
uniform sampler2D d3d_psS1;
uniform sampler2D d3d_psS2;
uniform vec4 d3d_psBumpEnv[8];
in vec4 d3d_texcoord0;
in vec4 d3d_texcoord1;
in vec4 d3d_texcoord2;
in vec4 d3d_texcoord3;
layout(location = 0) out vec4 color;
void main() {
    vec4 bump = texture(d3d_psS0, d3d_texcoord0.xy);
    vec4 environment = texture(d3d_psS1, d3d_texcoord1.xy + mat2(d3d_psBumpEnv[1]) * bump.xy);
    vec3 normal = texture(d3d_psS2, d3d_texcoord2.xy).xyz * 2.0 - 1.0;
    color = environment * clamp(dot(normal, d3d_texcoord3.xyz * 2.0 - 1.0), 0.0, 1.0);
}
)";

// Pixels per second of full-screen draws into a 512 x 512 RGBA8 image: arg 0 the
// translated ps_1_4 shader, 1 the hand-written one. Three 256 x 256 textures, bilinear.
void BM_Ps14BumpFillRate(benchmark::State& state) {
    BenchD3d9Device d;
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    GLuint program = BenchFillProgram(s_fillVertex, state.range(0) == 0 ? s_bumpShader : nullptr, s_fillHand);
    const float bumpEnv[8][4] = {{0}, {0.05f, 0.0f, 0.0f, 0.05f}};
    glUniform4fv(glGetUniformLocation(program, "d3d_psBumpEnv"), 8, &bumpEnv[0][0]);
    std::vector<uint8_t> texels(256 * 256 * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(i * 7 + (i >> 10) * 13);
    GLuint textures[3];
    glGenTextures(3, textures);
    for (int unit = 0; unit < 3; ++unit) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glUniform1i(glGetUniformLocation(program, ("d3d_psS" + std::to_string(unit)).c_str()), unit);
    }
    glActiveTexture(GL_TEXTURE3);
    BenchFillRate(state);
    glDeleteTextures(3, textures);
    glDeleteProgram(program);
}
BENCHMARK(BM_Ps14BumpFillRate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
