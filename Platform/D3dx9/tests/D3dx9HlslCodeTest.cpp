// Shaders as effect authors write them, compiled for every profile and run on the
// shader-token interpreter against the result computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Platform/D3dx9/tests/D3dx9HlslRun.h"

namespace Platform {
namespace {

// Tests read these names by position: character 0 tells pixel from vertex shaders, and character 3
// is the shader model, so "ps_3_0" gives 'p' and '3'.
const char* const PROFILES[] = {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"};

// "main" returning float4 for the profile: COLOR for pixel shaders, POSITION for vertex.
std::string Entry(const char* profile, const std::string& params, const std::string& body) {
    // The body is pasted in as it stands and must hold its own return statement.
    return std::string("float4 main(") + params + ") : " + (profile[0] == 'p' ? "COLOR" : "POSITION") + " {\n" + body +
           "\n}\n";
}

using Vec = std::array<float, 4>;

// Runs each expression in all four profiles with three sets of inputs. Results are compared
// exactly, so the expected functions must do the same float operations as the shader.
TEST(D3dx9HlslCode, ExpressionsOfUniformsAndInputsComputeWhatTheyMean) {
    // expect gives component i of the result. Its arguments a, b and uv are Color, K and the
    // texture coordinate of the current input set; Fog is fixed at 0.5, so it is written there as
    // a number.
    struct Case {
        const char* globals;
        const char* body;
        std::function<float(const Vec& a, const Vec& b, const Vec& uv, int i)> expect;
    };
    auto trunc = [](float x) { return std::trunc(x); };
    const Case cases[] = {
        // A mul fused into the add of a third uniform (once a heap overflow in ps_2_0).
        {"float4 Fog, Color, K;", "return Fog + Color * K;",
         [](const Vec& a, const Vec& b, const Vec&, int i) { return 0.5f + a[i] * b[i]; }},
        {"float4 Fog, Color, K;", "return Color * K - Fog;",
         [](const Vec& a, const Vec& b, const Vec&, int i) { return a[i] * b[i] - 0.5f; }},
        // Conversions to int truncate toward zero.
        {"float4 Color;", "int i = Color.x; return i;", [=](const Vec& a, const Vec&, const Vec&, int) { return trunc(a[0]); }},
        {"float4 Color;", "return (float4)(int4)Color;", [=](const Vec& a, const Vec&, const Vec&, int i) { return trunc(a[i]); }},
        {"float4 Color;", "int2 k = Color.zw; return float4(k, k * 0.5);",
         [=](const Vec& a, const Vec&, const Vec&, int i) { return i < 2 ? trunc(a[2 + i]) : trunc(a[i]) * 0.5f; }},
        // Found by the differential test: int in, float out, given back to an int.
        {"float4 Color;", "int k = Color.x; int s = sin(k); return s + 0.5;",  // k is 2 or 0: sin within (-1, 1)
         [](const Vec&, const Vec&, const Vec&, int) { return 0.5f; }},
        {"float4 Color;", "int2 k = int2(Color.x, Color.y); return float4(k, k);",
         [=](const Vec& a, const Vec&, const Vec&, int i) { return trunc(a[i % 2]); }},
        {"float4 Color;", "int i = Color.x; int j = Color.y > 0 ? i : Color.z; return j;",
         [=](const Vec& a, const Vec&, const Vec&, int) { return trunc(a[1] > 0 ? trunc(a[0]) : a[2]); }},
        {"", "return (int)(uv.x * 8) % 2;",
         [=](const Vec&, const Vec&, const Vec& uv, int) { return std::fmod(trunc(uv[0] * 8), 2.0f); }},
    };
    // Each set is Color, K, uv. The second has a negative zero and numbers beyond 2^23, where
    // floats have no fraction left, and 3e9, which is past the 32-bit int range. The expected
    // (int) of 3e9 is 3e9 itself: it must not wrap or saturate.
    const Vec inputs[][3] = {
        {{{2.7f, -2.7f, 0.5f, -0.5f}}, {{1.5f, -2, 0.25f, 4}}, {{0.3f, 0, 0, 0}}},
        {{{-0.0f, 1e7f + 1, -8388608.5f, 3e9f}}, {{-1, 1, 2, -0.5f}}, {{0.2f, 0, 0, 0}}},
        {{{0.999f, -0.999f, 1, -1}}, {{0, 3, -3, 1}}, {{0.99f, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        for (const char* profile : PROFILES) {
            std::string source = std::string(c.globals) + "\n" + Entry(profile, "float2 uv : TEXCOORD0", c.body);
            HlslCompiled compiled = HlslCompile(source, profile);
            ASSERT_EQ(compiled.hr, S_OK) << profile << ": " << c.body << "\n" << compiled.errors;
            for (const auto& in : inputs) {
                // The same three uniforms are passed for every case, although a case declares just
                // those it uses and the last one declares none.
                HlslUniforms uniforms{{"Fog", {0.5f, 0.5f, 0.5f, 0.5f}},
                                      {"Color", {in[0].begin(), in[0].end()}},
                                      {"K", {in[1].begin(), in[1].end()}}};
                // A new lane for each run, so no register value is left over from the run before.
                ShaderLane lane;
                // The coordinate goes into both the input and the texture coordinate registers, so
                // one setup serves vertex and pixel profiles.
                memcpy(lane.input[0], in[2].data(), sizeof(lane.input[0]));
                memcpy(lane.texCoord[0], in[2].data(), sizeof(lane.texCoord[0]));
                std::string error;
                ASSERT_TRUE(HlslRun(compiled.words, uniforms, &lane, &error)) << error;
                // Where the first output lies depends on the shader type and on the model, hence
                // the two flags.
                const float* out = HlslFirstOutput(lane, profile[0] == 'p', profile[3] == '3');
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(out[i], c.expect(in[0], in[1], in[2], i))
                        << profile << ": " << c.body << " component " << i << " Color=" << in[0][i];
            }
        }
    }
}

// Uniform arrays indexed by values computed per vertex: several addresses in one
// instruction, an address reused, the element of a matrix array.
TEST(D3dx9HlslCode, UniformArraysIndexedAtRunTime) {
    // expect computes the result from the index vector alone, because register r holds r * 10 +
    // component. For idx.x = 6 the first row reads L[6], so component 2 is 62.
    const struct {
        const char* expression;
        std::function<float(const float* idx, int i)> expect;
    } cases[] = {
        {"L[(int)idx.x]", [](const float* idx, int i) { return float(int(idx[0]) * 10 + i); }},
        {"L[(int)idx.y] * L[(int)idx.z] + L[(int)idx.y]",
         [](const float* idx, int i) {
             // L[idx.y] is used twice in the expression, so one computed address has to serve two
             // operands.
             float a = float(int(idx[1]) * 10 + i), b = float(int(idx[2]) * 10 + i);
             return a * b + a;
         }},
        {"L[idx.x + 1] - L[7 - (int)idx.x]",  // a float index truncates
         [](const float* idx, int i) { return float(int(idx[0] + 1) * 10 + i) - float((7 - int(idx[0])) * 10 + i); }},
        // Row 1 of a column-major float2x4: component y of the element's four registers.
        {"M[(int)idx.w][1] + L[3]", [](const float* idx, int i) { return float((4 * int(idx[3]) + i) * 10 + 1) + float(30 + i); }},
    };
    // Fractions show the truncation, and the largest values reach the last elements: 6.75 + 1
    // truncates to L[7], and w = 2 is the last of M's three elements. In the third row of cases,
    // 6.75 gives L[7] - L[1], which is 70 - 10 = 60 in x.
    const float indices[][4] = {{0, 1, 2, 0}, {6.75f, 7, 0, 1}, {3.5f, 2, 2, 2}};
    // Twelve registers are enough for M, whose three elements take four each; L uses the first
    // eight. Both arrays get the same numbers. With w = 1, M[1][1] in component 2 is register 6,
    // component y, which is 61.
    std::vector<float> l;
    for (int r = 0; r < 12; ++r) {  // register r holds r * 10 + component
        for (int i = 0; i < 4; ++i)
            l.push_back(float(r * 10 + i));
    }
    for (const auto& c : cases) {
        // Vertex profiles only, because pixel shaders of these models have no address register to
        // index constants with.
        for (const char* profile : {"vs_2_0", "vs_3_0"}) {
            // L fills c0 to c7, so register(c8) puts M directly after it.
            std::string source = std::string("float4 L[8]; float2x4 M[3] : register(c8);\n") +
                                 Entry(profile, "float4 idx : TEXCOORD0", std::string("return ") + c.expression + ";");
            HlslCompiled compiled = HlslCompile(source, profile);
            ASSERT_EQ(compiled.hr, S_OK) << profile << ": " << c.expression << "\n" << compiled.errors;
            for (const auto& idx : indices) {
                ShaderLane lane;
                memcpy(lane.input[0], idx, sizeof(lane.input[0]));
                std::string error;
                ASSERT_TRUE(HlslRun(compiled.words, {{"L", l}, {"M", l}}, &lane, &error)) << error;
                const float* out = HlslFirstOutput(lane, false, profile[3] == '3');
                for (int i = 0; i < 4; ++i)
                    EXPECT_EQ(out[i], c.expect(idx, i)) << profile << ": " << c.expression << " idx.x=" << idx[0];
            }
        }
    }
}

// Skinning with 24 bones indexed per vertex: c[a0.x + n] in both vertex profiles, against
// the same blend computed here.
TEST(D3dx9HlslCode, SkinnedVertexReadsItsBonesAtRunTimeIndices) {
    // A float4x3 in column-major order takes three registers of four components, so the 24 bones
    // fill 72 registers and ViewProj takes 4 more. The bone index is a float in the vertex and is
    // cast to int in the shader.
    const char* source =
        "float4x4 ViewProj;\n"
        "float4x3 Bones[24] : BONES;\n"
        "struct VsIn { float4 pos : POSITION; float4 weights : BLENDWEIGHT; float4 indices : BLENDINDICES;\n"
        "              float3 normal : NORMAL; };\n"
        "struct VsOut { float4 pos : POSITION; float4 color : COLOR0; };\n"
        "VsOut main(VsIn i) {\n"
        "    float3 p = 0, n = 0;\n"
        "    for (int k = 0; k < 4; k++) {\n"
        "        float4x3 bone = Bones[(int)i.indices[k]];\n"
        "        p += mul(i.pos, bone) * i.weights[k];\n"
        "        n += mul(i.normal, (float3x3)bone) * i.weights[k];\n"
        "    }\n"
        "    VsOut o;\n"
        "    o.pos = mul(float4(p, 1), ViewProj);\n"
        "    o.color = float4(n, 1);\n"
        "    return o;\n"
        "}\n";
    // Bone b, column c, row r; the matrix of column-major registers, three per bone.
    auto bone = [](int b, int r, int c) { return float((b * 7 + r * 3 + c * 5) % 11) * 0.25f - 1; };
    std::vector<float> bones, viewProj;
    // The loops go bone, column, row, because a register holds one column: entry (r, c) of bone b
    // is component r of register 3 * b + c. Swapping the two inner loops would mix up the matrix.
    for (int b = 0; b < 24; ++b) {
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 4; ++r)
                bones.push_back(bone(b, r, c));
        }
    }
    // A scale of 2 with an offset of 0.5 in x, y and z. Entry (3, 3) is on the diagonal and is 2
    // as well, which makes the clip position's w equal to 2.
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r)
            viewProj.push_back(r == c ? 2.0f : r == 3 ? 0.5f : 0.0f);
    }
    const float pos[4] = {1.5f, -2, 0.25f, 1}, normal[4] = {0.5f, 1, -1, 0};
    // Each row holds four weights that sum to 1, then four bone indices. The indices include the
    // first bone, 0, and the last, 23, and the second row puts all the weight on bone 17.
    const float vertices[][2][4] = {
        {{0.5f, 0.25f, 0.125f, 0.125f}, {0, 23, 7, 12}},
        {{1, 0, 0, 0}, {17, 3, 3, 3}},
        {{0.25f, 0.25f, 0.25f, 0.25f}, {23.0f, 22, 1, 0}},
    };
    for (const char* profile : {"vs_2_0", "vs_3_0"}) {
        HlslCompiled compiled = HlslCompile(source, profile);
        ASSERT_EQ(compiled.hr, S_OK) << profile << "\n" << compiled.errors;
        for (const auto& v : vertices) {
            ShaderLane lane;
            const std::pair<uint32_t, const float*> inputs[] = {{SHADER_USAGE_POSITION, pos},
                                                                {SHADER_USAGE_BLENDWEIGHT, v[0]},
                                                                {SHADER_USAGE_BLENDINDICES, v[1]},
                                                                {SHADER_USAGE_NORMAL, normal}};
            for (const auto& [usage, values] : inputs) {
                // The compiler chooses the input registers, so each one is looked up by its usage
                // in the compiled code. A negative result means the shader doesn't declare that
                // input.
                int reg = HlslInputRegister(compiled.words, usage, 0);
                ASSERT_GE(reg, 0) << profile << " usage " << usage;
                memcpy(lane.input[reg], values, sizeof(lane.input[reg]));
            }
            std::string error;
            ASSERT_TRUE(HlslRun(compiled.words, {{"Bones", bones}, {"ViewProj", viewProj}}, &lane, &error)) << error;
            // The reference blend is summed in double, so its own rounding stays far below the
            // tolerance of 1e-4.
            double p[3] = {}, n[3] = {};
            for (int k = 0; k < 4; ++k) {
                int b = int(v[1][k]);
                for (int c = 0; c < 3; ++c) {
                    double dp = 0, dn = 0;
                    for (int r = 0; r < 4; ++r)
                        dp += double(pos[r]) * bone(b, r, c);
                    // Three rows only: the shader casts the bone to float3x3 for the normal, which
                    // leaves out the offset in row 3.
                    for (int r = 0; r < 3; ++r)
                        dn += double(normal[r]) * bone(b, r, c);
                    p[c] += dp * v[0][k];
                    n[c] += dn * v[0][k];
                }
            }
            // This is float4(p, 1) times ViewProj written out, with the scale and offset from
            // above.
            const double clip[4] = {2 * p[0] + 0.5, 2 * p[1] + 0.5, 2 * p[2] + 0.5, 2};
            bool three = profile[3] == '3';
            // Model 3.0 writes its outputs to one numbered set, position first and colour second.
            // Model 2.0 has a separate position register and colour registers.
            const float* outPos = three ? lane.texOut[0] : lane.rastOut[0];
            const float* outColor = three ? lane.texOut[1] : lane.attrOut[0];
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(outPos[c], clip[c], 1e-4) << profile << " position " << c << " bones " << v[1][0];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(outColor[c], n[c], 1e-4) << profile << " normal " << c << " bones " << v[1][0];
        }
    }
}

// Loops counted by an int uniform run as loop code (not unrolled) for each count: variables
// carried from pass to pass, the counter read as a number, arrays read at the counter (aL) or
// at values computed from it (a0), against the same loop run here.
TEST(D3dx9HlslCode, LoopsOfUniformCountRunAsLoopCode) {
    using State = std::array<Vec, 2>;  // the case's two variables
    // Holds a loop twice: as shader text in body, and as pass and result in C++. pass does the
    // work of one iteration, and result gives component c of what the shader returns.
    struct Case {
        const char* body;
        const char* code;  // in the disassembly
        bool vertexOnly;
        bool fromK;  // the first variable starts as K (else 0), the second is 1
        // Called for every i below N, even after a break. Cases with a break therefore clear
        // s[1][0], which starts at 1, and do nothing once it is 0.
        std::function<void(State& s, int i, const Vec& uv)> pass;
        std::function<float(const State& s, int c)> result;
    };
    // Register r of U holds (r + 1) / 4 + component; K is (0.5, -1, 2, 0.25).
    auto u = [](int r, int c) { return float(r + 1) * 0.25f + float(c); };
    const Vec k = {0.5f, -1, 2, 0.25f};
    // The cases with code "mul" or "rep i0" run in pixel profiles too; those that index an array
    // at run time are marked vertexOnly.
    const Case cases[] = {
        {"float4 r = 0; for (int i = 0; i < N; i++) r += U[i]; return r;", "loop aL, i0", true, false,
         [&](State& s, int i, const Vec&) { for (int c = 0; c < 4; ++c) s[0][c] += u(i, c); },
         [](const State& s, int c) { return s[0][c]; }},
        {"float4 r = K; for (int i = 0; i < N; i++) r = r * 0.5 + i; return r;", "rep i0", false, true,
         [](State& s, int i, const Vec&) { for (int c = 0; c < 4; ++c) s[0][c] = s[0][c] * 0.5f + float(i); },
         [](const State& s, int c) { return s[0][c]; }},
        // Two variables that take each other's values: each write sees the last pass's values.
        {"float4 a = K, b = 1;\nfor (int i = 0; i < N; i++) { float4 t = a; a = b.yxwz; b = t + i; }\nreturn a + b * 2;",
         "rep i0", false, true,
         [](State& s, int i, const Vec&) {
             // t keeps the old a, since b needs it after a has been overwritten. With N = 1, a
             // becomes all ones and b becomes K, so the result is 1 + 2 * K = (2, -1, 5, 1.5).
             Vec t = s[0];
             s[0] = {s[1][1], s[1][0], s[1][3], s[1][2]};
             for (int c = 0; c < 4; ++c) s[1][c] = t[c] + float(i);
         },
         [](const State& s, int c) { return s[0][c] + s[1][c] * 2; }},
        // Elements of three registers and a computed index: a0 loaded inside the loop.
        {"float3 r = 0;\nfor (int i = 0; i < N; i++) r += mul(float4(1, 2, 3, 1), B[i]) + U[23 - i].xyz;\n"
         "return float4(r, uv.x);",
         "mova", true, false,
         [&](State& s, int i, const Vec&) {
             // Column c of B[i] is register 3 * i + c. B and U are filled from the same array, so
             // u() gives the values of both. At i = 5 and c = 1, B is read at register 16 and U at
             // register 18.
             for (int c = 0; c < 3; ++c) {
                 float m = 0;
                 const float row[4] = {1, 2, 3, 1};
                 for (int r = 0; r < 4; ++r) m += row[r] * u(3 * i + c, r);
                 s[0][c] += m + u(23 - i, c);
             }
         },
         [](const State& s, int c) { return c < 3 ? s[0][c] : 0.3f; }},
        // A loop whose work nothing reads leaves no code.
        {"float4 r = K; for (int i = 0; i < N; i++) r += K * i; return K * 2;", "mul", false, true,
         [](State&, int, const Vec&) {}, [](const State& s, int c) { return s[0][c] * 2; }},
        // A pixel shader's loop over an input, with an if on a computed condition inside.
        {"float4 r = K;\nfor (int i = 0; i < N; i++) { r.xy += uv.x * i; if (r.x > 1) r.z -= 1; }\nreturn r;", "rep i0",
         false, true,
         [](State& s, int i, const Vec& uv) {
             // With uv.x = 0.3 and N = 5, r.x goes 0.5, 0.8, 1.4, 2.3, 3.5. It is above 1 in the
             // last three passes, so r.z falls from 2 to -1.
             s[0][0] += uv[0] * float(i);
             s[0][1] += uv[0] * float(i);
             if (s[0][0] > 1) s[0][2] -= 1;
         },
         [](const State& s, int c) { return s[0][c]; }},
        // break first, between and last in the body, on the counter or on a computed value, and
        // continue: the test's second variable says whether the loop still runs.
        {"float4 r = K; for (int i = 0; i < N; i++) { if (i == 2) break; r = r * 0.5 + i; } return r;", "rep i0", false,
         true,
         [](State& s, int i, const Vec&) {
             // The break comes before any work, so pass 2 changes nothing and just two passes
             // count, however large N is.
             if (s[1][0] == 0 || i == 2) {
                 s[1][0] = 0;
                 return;
             }
             for (int c = 0; c < 4; ++c) s[0][c] = s[0][c] * 0.5f + float(i);
         },
         [](const State& s, int c) { return s[0][c]; }},
        {"float4 r = K; for (int i = 0; i < N; i++) { r = r * 0.5 + i; if (r.x > 2) break; } return r;", "rep i0", false, true,
         [](State& s, int i, const Vec&) {
             if (s[1][0] == 0)
                 return;
             for (int c = 0; c < 4; ++c) s[0][c] = s[0][c] * 0.5f + float(i);
             // Tested after the update, so the value that ends the loop is kept: r.x goes 0.25,
             // 1.125, 2.5625 and stops there.
             if (s[0][0] > 2) s[1][0] = 0;
         },
         [](const State& s, int c) { return s[0][c]; }},
        {"float4 r = K;\nfor (int i = 0; i < N; i++) { r.x += uv.x * i; if (r.x > 1) break; r.yzw += 1; }\nreturn r;",
         "rep i0", false, true,
         [](State& s, int i, const Vec& uv) {
             if (s[1][0] == 0)
                 return;
             // The break sits between two updates. In pass 2 r.x reaches 1.4 and stays changed,
             // while r.yzw miss their step and end only 2 higher.
             s[0][0] += uv[0] * float(i);
             if (s[0][0] > 1) {
                 s[1][0] = 0;
                 return;
             }
             for (int c = 1; c < 4; ++c) s[0][c] += 1;
         },
         [](const State& s, int c) { return s[0][c]; }},
        {"float4 r = K;\nfor (int i = 0; i < N; i++) { r.y += 1; if (r.x > 1) continue; r.x += i; if (i == 3) continue; r.z -= i; }\n"
         "return r;",
         "rep i0", false, true,
         [](State& s, int i, const Vec&) {
             // A continue is a plain return here: it skips the rest of this pass and leaves the
             // flag alone. For N = 5, r.x exceeds 1 after pass 1, so later passes add to r.y only
             // and the result is (1.5, 4, 1, 0.25).
             s[0][1] += 1;
             if (s[0][0] > 1) return;
             s[0][0] += float(i);
             if (i == 3) return;
             s[0][2] -= float(i);
         },
         [](const State& s, int c) { return s[0][c]; }},
        // A break taken in every pixel: the flag is a constant within the pass.
        {"float4 r = K; for (int i = 0; i < N; i++) { r += i + 1; break; } return r;", "rep i0", false, true,
         [](State& s, int i, const Vec&) {
             if (s[1][0] == 0)
                 return;
             // Runs once at most, so any N above 0 gives K + 1.
             for (int c = 0; c < 4; ++c) s[0][c] += float(i + 1);
             s[1][0] = 0;
         },
         [](const State& s, int c) { return s[0][c]; }},
        // Both in one body, inside a nested if.
        {"float4 r = K;\nfor (int i = 0; i < N; i++) { if (r.w < 2) { r.w += 1; if (i == 0) continue; } else { break; } r.x += 1; }\n"
         "return r;",
         "rep i0", false, true,
         [](State& s, int i, const Vec&) {
             if (s[1][0] == 0)
                 return;
             // r.w starts at 0.25. Pass 0 raises it to 1.25 and continues, pass 1 raises it to
             // 2.25 and adds 1 to r.x, and pass 2 takes the else branch and breaks.
             if (s[0][3] < 2) {
                 s[0][3] += 1;
                 if (i == 0) return;
             } else {
                 s[1][0] = 0;
                 return;
             }
             s[0][0] += 1;
         },
         [](const State& s, int c) { return s[0][c]; }},
    };
    // B needs 24 elements of three registers, which makes 72; U reads the first 24 of the same
    // numbers.
    std::vector<float> array;
    for (int r = 0; r < 72; ++r) {
        for (int c = 0; c < 4; ++c)
            array.push_back(u(r, c));
    }
    const Vec uv = {0.3f, 0, 0, 0};
    for (const Case& c : cases) {
        // ps_2_0 is left out because that profile has no loop instructions.
        for (const char* profile : {"vs_2_0", "vs_3_0", "ps_3_0"}) {
            if (c.vertexOnly && profile[0] == 'p')
                continue;
            std::string source = "int N; float4 U[24]; float4x3 B[24]; float4 K;\n" +
                                 Entry(profile, "float2 uv : TEXCOORD0", c.body);
            HlslCompiled compiled = HlslCompile(source, profile);
            ASSERT_EQ(compiled.hr, S_OK) << profile << ": " << c.body << "\n" << compiled.errors;
            ShaderProgram program;
            std::string error;
            ASSERT_TRUE(ShaderTokenCheck(compiled.words.data(), compiled.words.size(), &program, &error)) << error;
            std::string text = ShaderTokenDisassemble(program);
            EXPECT_NE(text.find(c.code), std::string::npos) << profile << ": " << c.body << "\n" << text;
            // Loop code must be present in every case but the one marked "mul", whose loop has no
            // effect on the result and must vanish.
            EXPECT_EQ(text.find("loop") == std::string::npos && text.find("rep") == std::string::npos,
                      std::string(c.code) == "mul")
                << profile << ": " << c.body << "\n" << text;
            // A break leaves the loop where the model has breakc; 2.0 runs the masked passes out.
            EXPECT_EQ(text.find("break_ne") != std::string::npos,
                      strstr(c.body, "break;") != nullptr && profile[3] == '3')
                << profile << ": " << c.body << "\n" << text;
            // No pass at all, one pass, a middle count, and 24, which makes i run over the whole
            // of U, both forwards and as 23 - i.
            for (int n : {0, 1, 5, 24}) {
                ShaderLane lane;
                memcpy(lane.input[0], uv.data(), sizeof(lane.input[0]));
                memcpy(lane.texCoord[0], uv.data(), sizeof(lane.texCoord[0]));
                ASSERT_TRUE(HlslRun(compiled.words, {{"N", {float(n)}}, {"U", array}, {"B", array}, {"K", {k.begin(), k.end()}}},
                                    &lane, &error))
                    << error;
                // The state starts as the shader's variables do: K or zeros first, then ones. The
                // ones also serve as the "still running" flag.
                State s = {c.fromK ? k : Vec{}, Vec{1, 1, 1, 1}};
                for (int i = 0; i < n; ++i)
                    c.pass(s, i, uv);
                const float* out = HlslFirstOutput(lane, profile[0] == 'p', profile[3] == '3');
                for (int i = 0; i < 4; ++i)
                    EXPECT_NEAR(out[i], c.result(s, i), 1e-4f * (1 + std::fabs(c.result(s, i))))
                        << profile << ": " << c.body << " N=" << n << " component " << i << "\n" << text;
            }
        }
    }
    // Each count takes one of the model's 16 integer registers.
    std::string globals, body = "float4 r = 0;\n";
    // Seventeen loops with a count each, one more than the registers allow. All of them add to r,
    // which is returned, so none can be dropped as unused and save a register.
    for (int k = 0; k < 17; ++k) {
        globals += "int N" + std::to_string(k) + ";\n";
        body += "for (int i = 0; i < N" + std::to_string(k) + "; i++) r += i;\n";
    }
    HlslCompiled many = HlslCompile(globals + Entry("ps_3_0", "", body + "return r;"), "ps_3_0");
    EXPECT_NE(many.hr, S_OK);
    // Searches for the message inside the text, so its position in the source is left open.
    EXPECT_NE(many.errors.find("error X3501: too many loop counts for ps_3_0 (limit 16 integer registers)"),
              std::string::npos)
        << many.errors;
}

}  // namespace
}  // namespace Platform
