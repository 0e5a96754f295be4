// Vertices per second of the heaviest lit shader the generator accepts (seven directional
// and seven omni lights, lit colour to oD0) on Mesa's software rasteriser, through the
// device's GLSL translation, beside hand-written GLSL of the same lighting. 64K vertices
// per draw as points into a 64 x 64 target, so the vertex stage dominates.
// Goal: the generated shader reaches at least 0.7 x the hand-written one's rate.
#include <cmath>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "D3d9BenchGlsl.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

using namespace Platform;

namespace {

// Sets both the size of the vertex buffer and the items counted per draw, so the reported rate is
// in vertices.
constexpr int VERTICES = 65536;
// Fills each of the two three-bit light counts in the generator key. The hand-written GLSL spells
// out 7 in its array sizes and loops, so a change here has to be made there too.
constexpr u32 LIGHTS = 7;

// Both programs use this pixel shader, which leaves the vertex stage as the difference between
// them.
const char* const s_pixel = "ps_2_0\ndcl v0\nmov oC0, v0\n";

// Locations 0 and 3 match the attributes set up in BM_LitVertices, and the uniform names are the
// ones HandProgram looks up.
const char* const s_handVertex = R"(#version 330 core
layout(location = 0) in vec4 d3d_v0;
layout(location = 3) in vec4 d3d_v3;
uniform vec4 wvp[4];
uniform vec4 world[3];
uniform vec4 ambient;
uniform vec4 dirDirection[7];
uniform vec4 dirColour[7];
uniform vec4 omniPosition[7];
uniform vec4 omniColour[7];
out vec4 d3d_color0;
void main() {
    gl_Position = vec4(dot(d3d_v0, wvp[0]), dot(d3d_v0, wvp[1]), dot(d3d_v0, wvp[2]), dot(d3d_v0, wvp[3]));
    vec3 n = normalize(vec3(dot(d3d_v3.xyz, world[0].xyz), dot(d3d_v3.xyz, world[1].xyz), dot(d3d_v3.xyz, world[2].xyz)));
    vec3 p = vec3(dot(d3d_v0, world[0]), dot(d3d_v0, world[1]), dot(d3d_v0, world[2]));
    vec4 light = ambient;
    for (int i = 0; i < 7; ++i)
        light += max(dot(n, -dirDirection[i].xyz), 0.0) * dirColour[i];
    for (int i = 0; i < 7; ++i) {
        vec3 toLight = omniPosition[i].xyz - p;
        float distance = length(toLight);
        float d = max(dot(n, toLight / distance), 0.0);
        float attenuation = clamp((omniPosition[i].w - distance) * omniColour[i].w, 0.0, 1.0);
        light += d * attenuation * omniColour[i];
    }
    d3d_color0 = vec4(light.xyz, 1.0);
}
)";

// The constants of both programs: row `row` of built-in id `id`. Identity world, a clip
// matrix that keeps the points inside the target, lights spread round the vertices.
void Constant(u32 id, u32 row, float out[4]) {
    for (u32 i = 0; i < 4; ++i)
        out[i] = 0;
    if (id == DX_CONST_WORLD_VIEW_PROJECTION) {
        // The rows are (0.9, 0, 0, 0), (0, 0.9, 0, 0), (0, 0, 0.25, 0.5) and (0, 0, 0, 0.9). With
        // w = 0.9, x and y from -1 to 1 land on -1 to 1 after the divide, and z on about 0.28 to
        // 0.83.
        out[row] = row == 2 ? 0.25f : 0.9f;
        if (row == 2)
            out[3] = 0.5f;
    } else if (id == DX_CONST_WORLD) {
        out[row] = 1;
    } else if (id == DX_CONST_AMBIENT) {
        out[0] = out[1] = out[2] = 0.1f;
    } else if (id >= DX_CONST_DIR_LIGHT_DIRECTION && id < DX_CONST_DIR_LIGHT_DIRECTION + LIGHTS) {
        // Consecutive ids are 0.7 radians apart, so each of the seven lights gets its own
        // direction.
        float a = float(id) * 0.7f;
        out[0] = std::cos(a), out[1] = std::sin(a), out[2] = -0.5f;
    } else if ((id >= DX_CONST_DIR_LIGHT_COLOR && id < DX_CONST_DIR_LIGHT_COLOR + LIGHTS) ||
               (id >= DX_CONST_OMNI_LIGHT_COLOR && id < DX_CONST_OMNI_LIGHT_COLOR + LIGHTS)) {
        // For omni lights w scales the falloff against the range of 3 in the position's w: at
        // distance 2, (3 - 2) * 0.4 = 0.4; at 0.5 the result clamps to 1; from 3 on it is 0.
        out[0] = 0.1f, out[1] = 0.08f, out[2] = 0.06f, out[3] = 0.4f;
    } else if (id >= DX_CONST_OMNI_LIGHT_POSITION && id < DX_CONST_OMNI_LIGHT_POSITION + LIGHTS) {
        float a = float(id) * 1.3f;
        out[0] = 1.5f * std::cos(a), out[1] = 1.5f * std::sin(a), out[2] = 0.5f, out[3] = 3;
    }
}

// A uniform array: the rows of one matrix id, or one register each of consecutive ids.
void SetArray(GLuint program, const char* name, u32 firstId, u32 count, bool rows = false) {
    // The program must be current, because glUniform4fv writes to the program in use. For "world"
    // the id stays fixed and the row runs 0 to 2; for "dirColour" the row stays 0 and the id runs
    // over seven values.
    std::vector<float> values(count * 4);
    for (u32 i = 0; i < count; ++i)
        Constant(rows ? firstId : firstId + i, rows ? i : 0, &values[i * 4]);
    glUniform4fv(glGetUniformLocation(program, name), GLsizei(count), values.data());
}

// Returns 0 with the reason in failure when the key is refused or the token check fails; otherwise
// the linked program is left current with its constants loaded.
GLuint GeneratedProgram(std::string* failure) {
    IDx9::DxVertexShaderKey key{};
    key.genKey = IDx9::DX_GEN_LIT_COLOUR | LIGHTS | LIGHTS << 3;
    key.vertexFlags = 0x2 | IDx9::DxVsGenerator::D3DFVF_NORMAL;
    key.vertexShaderId = -1;
    TFArray<u32> words;
    DxConstantList constants;
    if (!Dx9ShaderGenGenerate(&words, &constants, key, 0, 0)) {
        *failure = "the generator refused the key";
        return 0;
    }
    ShaderProgram vertex;
    std::string error;
    if (!ShaderTokenCheck(words.Ptr(), words.Count(), &vertex, &error)) {
        *failure = error;
        return 0;
    }
    ShaderGlsl vs, ps;
    ShaderTranslate(vertex, &vs, &error);
    ShaderTranslate(BenchShaderProgram(s_pixel), &ps, &error);
    // The vertex text is built with the pixel shader's varyings, so the pixel shader has to be
    // translated first.
    GLuint program = BenchLinkGlsl(ShaderGlslVertexText(vs, ps.varyings), ps.text);
    glUseProgram(program);
    // The constant list says where each id went; the literals are the program's own defs.
    std::vector<float> registers(256 * 4, 0.0f);
    for (u32 i = 0; i < constants.Count(); ++i) {
        // The low half of registerWord is the first register, the high half the number of
        // registers: 0x00040008 means four rows, in c8 to c11.
        u32 id = constants[i].name, first = constants[i].registerWord & 0xFFFF,
            count = constants[i].registerWord >> 16;
        for (u32 r = 0; r < count; ++r)
            Constant(id, r, &registers[(first + r) * 4]);
    }
    glUniform4fv(glGetUniformLocation(program, "d3d_vsC"), 256, registers.data());
    glUniform2f(glGetUniformLocation(program, "d3d_posFixup"), 0, 0);
    return program;
}

// Takes its values from the same Constant function as the generated program, so both compute the
// same lighting.
GLuint HandProgram() {
    ShaderGlsl ps;
    std::string error;
    ShaderTranslate(BenchShaderProgram(s_pixel), &ps, &error);
    GLuint program = BenchLinkGlsl(s_handVertex, ps.text);
    glUseProgram(program);
    SetArray(program, "wvp", DX_CONST_WORLD_VIEW_PROJECTION, 4, true);
    SetArray(program, "world", DX_CONST_WORLD, 3, true);
    SetArray(program, "ambient", DX_CONST_AMBIENT, 1);
    SetArray(program, "dirDirection", DX_CONST_DIR_LIGHT_DIRECTION, LIGHTS);
    SetArray(program, "dirColour", DX_CONST_DIR_LIGHT_COLOR, LIGHTS);
    SetArray(program, "omniPosition", DX_CONST_OMNI_LIGHT_POSITION, LIGHTS);
    SetArray(program, "omniColour", DX_CONST_OMNI_LIGHT_COLOR, LIGHTS);
    return program;
}

// arg 0: the generated shader; 1: the hand-written GLSL.
void BM_LitVertices(benchmark::State& state) {
    BenchD3d9Device d(64);
    if (!d.device) {
        state.SkipWithError("no Direct3D 9 device");
        return;
    }
    std::string failure;
    GLuint program = state.range(0) == 0 ? GeneratedProgram(&failure) : HandProgram();
    if (!program) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // Positions inside the unit cube, unit normals.
    std::vector<float> vertices;
    vertices.reserve(VERTICES * 6);
    for (int i = 0; i < VERTICES; ++i) {
        float a = float(i) * 0.618f, b = float(i) * 0.377f;
        // The normal has length 1 because cos²b (cos²a + sin²a) + sin²b = 1. Vertex 0, for
        // example, has position (0, 1, 0) and normal (1, 0, 0).
        float nx = std::cos(a) * std::cos(b), ny = std::sin(a) * std::cos(b), nz = std::sin(b);
        vertices.insert(vertices.end(), {std::sin(a * 3.1f), std::cos(b * 2.3f), std::sin(a + b), nx, ny, nz});
    }
    GLuint texture, framebuffer, vao, buffer;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, 64, 64);
    // Scissor and depth tests are switched off so that state set earlier on this context cannot
    // discard points.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Only three floats are supplied; GL fills in w = 1, which the translation terms of the matrix
    // rows rely on.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
    for (auto _ : state) {
        glDrawArrays(GL_POINTS, 0, VERTICES);
        // Waits until the draw is done; without it the loop would mostly time the queueing of
        // commands.
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    // A program still in use would only be marked for deletion, so it is unbound first.
    glUseProgram(0);
    glDeleteProgram(program);
}
// Wall time also counts work the rasteriser does on other threads. UseRealTime adds the
// "/real_time" suffix that the names in main must carry.
BENCHMARK(BM_LitVertices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_LitVertices/0/real_time", "BM_LitVertices/1/real_time"}});
}
