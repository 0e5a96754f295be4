// The D3DX stand-in's HLSL compiler on 20 material-sized shaders (10 lit vertex shaders of
// 1-5 lights with and without fog, 10 textured pixel shaders with detail maps, specular,
// clip and fog blends), against glslang compiling GLSL equivalents of the same 20 to SPIR-V
// in process. Goal: ours at most the anchor's time.
//
// Also the instructions our compiler writes for a lit vertex, a tinted texture and a skinned
// vertex against hand-written assembly of the same computations (kept here): goal at most
// 1.25x (1.2x with the skinned vertex). And a skinned material of four techniques created as an
// effect, against glslang on its eight GLSL twins: goal at most 0.2x.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchD3dx.h"
#include "BenchGlslang.h"
#include "BenchLitShaders.h"
#include "BenchRatio.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3dx9/D3dx9.h"

using namespace Platform;

namespace {

// Sets the HLSL compiler against its anchors in three ways: compile time over a set of materials,
// creation time of a skinned effect, and the number of instructions written. The two timed
// comparisons prepare their sources before the loop, so that only compiling is measured, and
// glslang is initialized and finalized around each of its loops. The instruction comparison sends
// compiled and assembled words through the same decoder and counter, and publishes the sum as a
// benchmark counter. A source that fails to compile or assemble aborts the run, so no figure is
// reported for partial work.
struct Material {
    std::string hlsl, glsl;
    bool pixel;
};

// Shader i of the set, in both languages.
Material MakeMaterial(int i) {
    Material m;
    m.pixel = i >= 10;
    if (!m.pixel) {
        // Shaders 0 to 4 have 1 to 5 lights without fog, and 5 to 9 repeat those counts with fog:
        // i = 7 gives 3 lights and fog. The count must not exceed 5, the size of the light arrays
        // in both sources.
        int lights = 1 + i % 5;
        bool fog = i >= 5;
        std::string n = std::to_string(lights);
        // The light count goes into the loop as a literal, so the compiler sees a fixed bound,
        // while the arrays keep five entries whatever the count. The fog line reads o.pos.z and
        // therefore has to follow the write of o.pos. With FogParams.x = 0.02 and FogParams.y =
        // 100, a z of 75 gives a fog of 0.5.
        m.hlsl = "float4x4 WorldViewProj; float4x4 World; float4 LightDir[5]; float4 LightColor[5];\n"
                 "float4 Ambient; float4 FogParams;\n"
                 "struct VsIn { float4 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };\n"
                 "struct VsOut { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; float fog : FOG; };\n"
                 "VsOut main(VsIn i) {\n"
                 "    VsOut o;\n"
                 "    o.pos = mul(i.pos, WorldViewProj);\n"
                 "    float3 n = normalize(mul(i.normal, (float3x3)World));\n"
                 "    float4 c = Ambient;\n"
                 "    for (int k = 0; k < " + n + "; k++)\n"
                 "        c += LightColor[k] * saturate(dot(n, -LightDir[k].xyz));\n"
                 "    o.color = c;\n"
                 "    o.uv = i.uv;\n" +
                 std::string(fog ? "    o.fog = saturate((FogParams.y - o.pos.z) * FogParams.x);\n" : "    o.fog = 1;\n") +
                 "    return o;\n}\n";
        // HLSL multiplies a row vector by the matrix where this multiplies the matrix by a column
        // vector, which is the same transform in each language's usual convention. clamp to 0 and
        // 1 stands for saturate. A change to the computation above has to be made here as well, or
        // the two compilers no longer get equal work.
        m.glsl = "#version 450\n"
                 "layout(location = 0) in vec4 position;\nlayout(location = 1) in vec3 normal;\n"
                 "layout(location = 2) in vec2 uv;\n"
                 "layout(set = 0, binding = 0) uniform Constants { mat4 WorldViewProj; mat4 World; vec4 LightDir[5];\n"
                 "    vec4 LightColor[5]; vec4 Ambient; vec4 FogParams; };\n"
                 "layout(location = 0) out vec4 color;\nlayout(location = 1) out vec2 texcoord;\n"
                 "layout(location = 2) out float fog;\n"
                 "void main() {\n"
                 "    gl_Position = WorldViewProj * position;\n"
                 "    vec3 n = normalize(mat3(World) * normal);\n"
                 "    vec4 c = Ambient;\n"
                 "    for (int k = 0; k < " + n + "; k++)\n"
                 "        c += LightColor[k] * clamp(dot(n, -LightDir[k].xyz), 0.0, 1.0);\n"
                 "    color = c;\n    texcoord = uv;\n" +
                 std::string(fog ? "    fog = clamp((FogParams.y - gl_Position.z) * FogParams.x, 0.0, 1.0);\n"
                                 : "    fog = 1.0;\n") +
                 "}\n";
        return m;
    }
    int v = i - 10;
    // The low three bits of v switch the features on independently, so v from 0 to 7 covers every
    // combination of detail, specular and clip without fog. v = 8 is fog alone and v = 9 is fog
    // with detail. For example i = 17 gives v = 7, which has all three features but no fog.
    bool detail = v & 1, specular = v & 2, clip = v & 4, fog = v >= 8;
    // The optional lines all change c in place, so their order matters: clip tests the alpha after
    // the detail texture has scaled it, and fog blends last, over the specular term. The detail
    // factor of 2 makes a texel of 0.5 neutral. Each conditional is wrapped in std::string because
    // two plain character pointers cannot be joined with +.
    m.hlsl = "sampler2D Diffuse; sampler2D Detail; float4 Tint; float4 Specular; float4 FogColor;\n"
             "float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR {\n"
             "    float4 c = tex2D(Diffuse, uv) * color * Tint;\n" +
             std::string(detail ? "    c *= tex2D(Detail, uv * 4) * 2;\n" : "") +
             std::string(specular ? "    c.rgb += Specular.rgb * pow(saturate(color.a), Specular.w);\n" : "") +
             std::string(clip ? "    clip(c.a - 0.5);\n" : "") +
             std::string(fog ? "    c.rgb = lerp(FogColor.rgb, c.rgb, color.a);\n" : "") +
             "    return c;\n}\n";
    // clip drops a pixel when its argument is below zero, hence the strict comparison in the
    // discard line: an alpha of exactly 0.5 is kept in both languages.
    m.glsl = "#version 450\n"
             "layout(location = 0) in vec4 color;\nlayout(location = 1) in vec2 uv;\n"
             "layout(set = 0, binding = 1) uniform sampler2D Diffuse;\n"
             "layout(set = 0, binding = 2) uniform sampler2D Detail;\n"
             "layout(set = 0, binding = 3) uniform Pixel { vec4 Tint; vec4 Specular; vec4 FogColor; };\n"
             "layout(location = 0) out vec4 result;\n"
             "void main() {\n"
             "    vec4 c = texture(Diffuse, uv) * color * Tint;\n" +
             std::string(detail ? "    c *= texture(Detail, uv * 4.0) * 2.0;\n" : "") +
             std::string(specular ? "    c.rgb += Specular.rgb * pow(clamp(color.a, 0.0, 1.0), Specular.w);\n" : "") +
             std::string(clip ? "    if (c.a - 0.5 < 0.0) discard;\n" : "") +
             std::string(fog ? "    c.rgb = mix(FogColor.rgb, c.rgb, color.a);\n" : "") +
             "    result = c;\n}\n";
    return m;
}

const std::vector<Material>& Materials() {
    // Built on the first call and shared by both material benchmarks, which fetch it ahead of
    // their loops so that joining strings is not timed.
    static const std::vector<Material> s_materials = [] {
        std::vector<Material> all;
        for (int i = 0; i < 20; ++i)
            all.push_back(MakeMaterial(i));
        return all;
    }();
    return s_materials;
}

// Compiles the function called main in the source for the given profile and returns the shader's
// words. On failure it prints the source along with the messages, since generated text cannot be
// looked up in a file, and aborts, so callers need no error path.
std::vector<DWORD> CompileHlsl(const std::string& source, const char* profile) {
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    if (FAILED(D3DXCompileShader(source.data(), UINT(source.size()), nullptr, nullptr, "main", profile, 0, &shader,
                                 &errors, nullptr))) {
        fprintf(stderr, "%s\n%s\n", source.c_str(), errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        abort();
    }
    // A successful compile can also hand back a message buffer, for warnings, and it has to be
    // released too.
    if (errors)
        errors->Release();
    const DWORD* words = static_cast<const DWORD*>(shader->GetBufferPointer());
    // The words belong to the buffer, so they are copied out before the release. GetBufferSize
    // counts bytes, hence the division.
    std::vector<DWORD> out(words, words + shader->GetBufferSize() / sizeof(DWORD));
    shader->Release();
    return out;
}

// One iteration compiles the whole set, so the time is for 20 shaders, not for one. It includes
// the copy and the buffer release in CompileHlsl. The returned vector is a temporary that lives
// until the end of the statement, so its pointer is still valid inside DoNotOptimize.
void BM_HlslCompileMaterials(benchmark::State& state) {
    const std::vector<Material>& materials = Materials();
    for (auto _ : state) {
        for (const Material& m : materials)
            benchmark::DoNotOptimize(CompileHlsl(m.hlsl, m.pixel ? "ps_2_0" : "vs_2_0").data());
    }
}
BENCHMARK(BM_HlslCompileMaterials)->Unit(benchmark::kMillisecond);

void BM_GlslangCompileMaterials(benchmark::State& state) {
    glslang::InitializeProcess();
    const std::vector<Material>& materials = Materials();
    std::vector<unsigned> spirv;
    for (auto _ : state) {
        for (const Material& m : materials) {
            // Emptying the vector before each shader starts every compile from the same state and
            // lets its storage be used again.
            spirv.clear();
            if (!BenchCompileGlsl(m.pixel ? EShLangFragment : EShLangVertex, m.glsl.c_str(), &spirv))
                abort();
            benchmark::DoNotOptimize(spirv.data());
        }
    }
    glslang::FinalizeProcess();
}
BENCHMARK(BM_GlslangCompileMaterials)->Unit(benchmark::kMillisecond);

// The same computations in HLSL as the hand-written shaders of BenchLitShaders.h.
const char s_vertexHlsl[] = R"(float4x4 WorldViewProj; float4x4 World; float4 LightDir; float4 LightColor; float4 Ambient;
struct VsIn { float4 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct VsOut { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VsOut main(VsIn i) {
    VsOut o;
    o.pos = mul(i.pos, WorldViewProj);
    float3 n = normalize(mul(i.normal, (float3x3)World));
    o.color = LightColor * max(dot(n, -LightDir.xyz), 0) + Ambient;
    o.uv = i.uv;
    return o;
}
)";

const char s_pixelHlsl[] = R"(sampler2D Diffuse; float4 Tint;
float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR { return tex2D(Diffuse, uv) * color * Tint; }
)";

// Decodes the words and counts what the shader executes. Declarations, constant definitions and
// comments are left out because they do no work per vertex or pixel, and their number depends on
// how a shader is written down. An instruction counts as one however many slots it takes.
int Instructions(const std::vector<DWORD>& words) {
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenDecode(words.data(), words.size(), &program, &error))
        abort();
    int count = 0;
    for (const ShaderInstruction& ins : program.code)
        count += ins.opcode != SHADER_OP_DCL && ins.opcode != SHADER_OP_DEF && ins.opcode != SHADER_OP_COMMENT;
    return count;
}

// A skinned material as an author writes it: four techniques, lit and depth, each static and
// skinned with 24 bones indexed per vertex. Goal: ours at most 0.2x glslang compiling the
// GLSL twins of its eight shaders.
const char s_materialEffect[] = R"(float4x4 ViewProj; float4x4 World; float4x3 Bones[24] : BONES;
float4 LightDir; float4 LightColor; float4 Ambient; float4 Tint; float4 DepthScale;
sampler2D Diffuse;
struct VsOut { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
struct Skinned { float4 pos; float3 normal; };
Skinned Skin(float4 pos, float3 normal, float4 w, int4 idx) {
    Skinned s;
    s.pos = float4(0, 0, 0, 1);
    s.normal = 0;
    for (int k = 0; k < 4; k++) {
        s.pos.xyz += mul(pos, Bones[idx[k]]) * w[k];
        s.normal += mul(normal, (float3x3)Bones[idx[k]]) * w[k];
    }
    return s;
}
VsOut Lit(float4 pos, float3 normal, float2 uv) {
    VsOut o;
    o.pos = mul(pos, ViewProj);
    float3 n = normalize(normal);
    o.color = LightColor * max(dot(n, -LightDir.xyz), 0) + Ambient;
    o.uv = uv;
    return o;
}
VsOut VsLit(float4 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
    return Lit(mul(pos, World), mul(normal, (float3x3)World), uv);
}
VsOut VsLitSkinned(float4 pos : POSITION, float4 w : BLENDWEIGHT, int4 idx : BLENDINDICES, float3 normal : NORMAL,
                   float2 uv : TEXCOORD0) {
    Skinned s = Skin(pos, normal, w, idx);
    return Lit(s.pos, s.normal, uv);
}
float4 PsLit(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR { return tex2D(Diffuse, uv) * color * Tint; }
void VsDepth(float4 pos : POSITION, out float4 oPos : POSITION, out float depth : TEXCOORD0) {
    oPos = mul(mul(pos, World), ViewProj);
    depth = oPos.z * DepthScale.x;
}
void VsDepthSkinned(float4 pos : POSITION, float4 w : BLENDWEIGHT, int4 idx : BLENDINDICES,
                    out float4 oPos : POSITION, out float depth : TEXCOORD0) {
    Skinned s = Skin(pos, float3(0, 0, 1), w, idx);
    oPos = mul(s.pos, ViewProj);
    depth = oPos.z * DepthScale.x;
}
float4 PsDepth(float depth : TEXCOORD0) : COLOR { return float4(depth, depth * depth, 0, 1); }
technique Lit { pass P { VertexShader = compile vs_2_0 VsLit(); PixelShader = compile ps_2_0 PsLit(); } }
technique LitSkinned { pass P { VertexShader = compile vs_2_0 VsLitSkinned(); PixelShader = compile ps_2_0 PsLit(); } }
technique Depth { pass P { VertexShader = compile vs_2_0 VsDepth(); PixelShader = compile ps_2_0 PsDepth(); } }
technique DepthSkinned { pass P { VertexShader = compile vs_2_0 VsDepthSkinned(); PixelShader = compile ps_2_0 PsDepth(); } }
)";

// One block serves both stages, so every shader pays for parsing all the constants, much as the
// effect declares its parameters once for all its functions. A mat4x3 has four columns of three
// rows, so multiplying it by a vec4 position gives the three transformed coordinates.
const char s_glslConstants[] = R"(layout(set = 0, binding = 0) uniform Constants {
    mat4 ViewProj; mat4 World; mat4x3 Bones[24]; vec4 LightDir; vec4 LightColor; vec4 Ambient; vec4 Tint; vec4 DepthScale;
};
)";

// The eight shaders of the material in GLSL: (skinned, depth) for the vertex stage, then
// the two pixel shaders.
std::vector<std::pair<EShLanguage, std::string>> MaterialGlsl() {
    // Each turn of the inner loop adds a vertex shader followed by its pixel shader, giving static
    // then skinned for lit, and the same for depth. The pixel texts therefore appear twice, lit at
    // indices 1 and 3 and depth at 5 and 7, just as the effect names PsLit and PsDepth in two
    // techniques each.
    std::vector<std::pair<EShLanguage, std::string>> shaders;
    for (int depth = 0; depth < 2; ++depth) {
        for (int skinned = 0; skinned < 2; ++skinned) {
            std::string v = "#version 450\nlayout(location = 0) in vec4 position;\nlayout(location = 1) in vec3 normal;\n"
                            "layout(location = 2) in vec2 uv;\nlayout(location = 3) in vec4 weights;\n"
                            "layout(location = 4) in ivec4 indices;\n" + std::string(s_glslConstants) +
                            "layout(location = 0) out vec4 color;\nlayout(location = 1) out vec2 texcoord;\n"
                            "layout(location = 2) out float depthOut;\n"
                            "void main() {\n    vec4 p; vec3 n;\n";
            if (skinned) {
                // Only xyz is summed, so w keeps the 1 it starts with and ViewProj can apply its
                // translation. World is not used in this branch, so the bone matrices themselves
                // must lead to the space ViewProj starts from. Taking mat3 of a bone drops its
                // translation, which must not move a normal.
                v += "    p = vec4(0, 0, 0, 1); n = vec3(0);\n"
                     "    for (int k = 0; k < 4; k++) {\n"
                     "        p.xyz += (Bones[indices[k]] * position) * weights[k];\n"
                     "        n += (mat3(Bones[indices[k]]) * normal) * weights[k];\n"
                     "    }\n";
            } else {
                v += "    p = World * position; n = mat3(World) * normal;\n";
            }
            // Has to precede the depth branch, which reads gl_Position.z back.
            v += "    gl_Position = ViewProj * p;\n";
            if (depth) {
                v += "    depthOut = gl_Position.z * DepthScale.x;\n";
            } else {
                v += "    n = normalize(n);\n"
                     "    color = LightColor * max(dot(n, -LightDir.xyz), 0.0) + Ambient;\n"
                     "    texcoord = uv;\n";
            }
            shaders.push_back({EShLangVertex, v + "}\n"});
            shaders.push_back({EShLangFragment,
                               "#version 450\nlayout(location = 0) in vec4 color;\nlayout(location = 1) in vec2 texcoord;\n"
                               "layout(location = 2) in float depthIn;\n"
                               "layout(set = 0, binding = 1) uniform sampler2D Diffuse;\n" +
                                   std::string(s_glslConstants) + "layout(location = 0) out vec4 result;\n" +
                                   (depth ? "void main() { result = vec4(depthIn, depthIn * depthIn, 0, 1); }\n"
                                          : "void main() { result = texture(Diffuse, texcoord) * color * Tint; }\n")});
        }
    }
    return shaders;
}

// An iteration covers reading the effect text as well as its eight compile statements, whereas the
// anchor only compiles finished shader sources.
void BM_HlslCompileSkinnedMaterial(benchmark::State& state) {
    BenchCreateEffectEachIteration(state, s_materialEffect);
}
BENCHMARK(BM_HlslCompileSkinnedMaterial)->Unit(benchmark::kMillisecond);

void BM_GlslangCompileSkinnedMaterial(benchmark::State& state) {
    glslang::InitializeProcess();
    // The sources are joined here, ahead of the loop, to keep that cost out of the anchor's time.
    const auto shaders = MaterialGlsl();
    std::vector<unsigned> spirv;
    for (auto _ : state) {
        for (const auto& [stage, text] : shaders) {
            spirv.clear();
            if (!BenchCompileGlsl(stage, text.c_str(), &spirv))
                abort();
            benchmark::DoNotOptimize(spirv.data());
        }
    }
    glslang::FinalizeProcess();
}
BENCHMARK(BM_GlslangCompileSkinnedMaterial)->Unit(benchmark::kMillisecond);

// Skinning of a position and a normal by four bones, in HLSL and by hand. Goal: ours at
// most 1.2x the hand-written instructions.
const char s_skinHlsl[] = R"(float4x3 Bones[24] : BONES; float4x4 ViewProj;
struct VsOut { float4 pos : POSITION; float3 normal : TEXCOORD0; };
VsOut main(float4 pos : POSITION, float4 w : BLENDWEIGHT, int4 idx : BLENDINDICES, float3 normal : NORMAL) {
    float3 p = 0, n = 0;
    for (int k = 0; k < 4; k++) {
        p += mul(pos, Bones[idx[k]]) * w[k];
        n += mul(normal, (float3x3)Bones[idx[k]]) * w[k];
    }
    VsOut o;
    o.pos = mul(float4(p, 1), ViewProj);
    o.normal = n;
    return o;
}
)";

// The hand-written skinning: the four addresses in one mul, then per bone a mova, the three
// columns against the position and the normal, and the weighted sums.
std::string SkinAsm() {
    // c95.x is 3 because a bone fills three registers: index 5 becomes address 15 and reads c15 to
    // c17. The 24 bones thus take c0 to c71, and ViewProj follows at c72. Without the def and the
    // declarations the text comes to 42 instructions: the mul here, nine for each of the four
    // bones, one mov and four dp4.
    std::string text = "vs_2_0\ndef c95, 3, 1, 0, 0\ndcl_position v0\ndcl_blendweight v1\ndcl_blendindices v2\n"
                       "dcl_normal v3\nmul r0, v2, c95.x\n";
    for (int k = 0; k < 4; ++k) {
        std::string w = std::string("v1.") + "xyzw"[k];
        // There is one address register component in use, so it is reloaded for each bone, and
        // everything that reads this bone's columns must come before the next mova.
        text += std::string("mova a0.x, r0.") + "xyzw"[k] + "\n";
        for (int c = 0; c < 3; ++c) {
            std::string column = "c[a0.x + " + std::to_string(c) + "]\n";
            // The position uses dp4 to take in the translation held in the fourth component of
            // each column, and the normal uses dp3 to leave it out. column ends in a newline and
            // so closes both instructions.
            text += std::string("dp4 r1.") + "xyz"[c] + ", v0, " + column + "dp3 r2." + "xyz"[c] + ", v3, " + column;
        }
        // The first bone uses mul, which saves clearing r3 and r4 beforehand. The last one writes
        // the normal straight to oT0, which saves a final mov. Earlier sums must stay in r4
        // because an output register cannot be read back.
        text += k == 0 ? "mul r3.xyz, r1, " + w + "\nmul r4.xyz, r2, " + w + "\n"
                       : "mad r3.xyz, r1, " + w + ", r3\nmad " + (k == 3 ? "oT0" : "r4") + ".xyz, r2, " + w + ", r4\n";
    }
    // The sums fill only xyz, so w is set to the 1 in c95.y before the dp4 lines use all of r3.
    text += "mov r3.w, c95.y\n";
    for (int c = 0; c < 4; ++c)
        text += std::string("dp4 oPos.") + "xyzw"[c] + ", r3, c" + std::to_string(72 + c) + "\n";
    return text;
}

void BM_HlslInstructions(benchmark::State& state) {
    int count = 0;
    for (auto _ : state)
        count = Instructions(CompileHlsl(s_vertexHlsl, "vs_2_0")) + Instructions(CompileHlsl(s_pixelHlsl, "ps_2_0")) +
                Instructions(CompileHlsl(s_skinHlsl, "vs_2_0"));
    // Every iteration finds the same count, so the last one is kept. A plain counter is reported
    // as it stands, without division by time or iterations.
    state.counters["instructions"] = count;
}
BENCHMARK(BM_HlslInstructions)->Unit(benchmark::kMicrosecond);

void BM_AsmInstructions(benchmark::State& state) {
    int count = 0;
    for (auto _ : state) {
        // Reset in each iteration because the three texts add to it. Otherwise the result would
        // grow with the number of iterations.
        count = 0;
        for (const std::string& text : {std::string(BENCH_LIT_VERTEX_ASM), std::string(BENCH_TINT_PIXEL_ASM), SkinAsm()}) {
            std::vector<uint32_t> words;
            std::string error;
            if (!ShaderTokenAssemble(text, &words, &error)) {
                fprintf(stderr, "%s\n", error.c_str());
                abort();
            }
            count += Instructions(std::vector<DWORD>(words.begin(), words.end()));
        }
    }
    state.counters["instructions"] = count;
}
BENCHMARK(BM_AsmInstructions)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Each entry names our benchmark first and its anchor second. The last one also names the
    // counter to compare, since what matters there is the instructions written and not the time
    // taken. That string must match the key both benchmarks set in state.counters.
    return BenchRatioMain(argc, argv,
                          {{"BM_HlslCompileMaterials", "BM_GlslangCompileMaterials"},
                           {"BM_HlslCompileSkinnedMaterial", "BM_GlslangCompileSkinnedMaterial"},
                           {"BM_HlslInstructions", "BM_AsmInstructions", "instructions"}});
}
