// The built-in pass materials' shaders run in the CPU interpreter against their formulas
// computed here directly: each case runs the vertex stage on one model vertex and the
// pixel stage on that vertex's outputs, with constants set by role and textures that are
// a uniform colour or an affine function of the coordinate (which bilinear filtering
// reproduces exactly, so tap positions show in the result).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>

#include "Engine/Gr/GrShadow.h"
#include "Engine/PostProc/PostProcRoles.h"
#include "Engine/PostProc/tests/PostProcMaterialShaders.h"

namespace {

using posttest::F4;
using posttest::CMaterialRun;

F4 All(float v) { return {v, v, v, v}; }

// The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 4 with the
// default 2e-5 passes within 8e-5. EXPECT rather than ASSERT keeps going after a miss, so one
// failure reports each wrong channel along with the label.
void ExpectNear(const F4& actual, const F4& expected, float tolerance = 2e-5f, const char* what = "") {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::fabs(expected[i])))
            << what << " channel " << i;
}

F4 Map(const F4& a, const std::function<float(float)>& f) { return {f(a[0]), f(a[1]), f(a[2]), f(a[3])}; }
// Works channel by channel with alpha treated like the colours, so formulas that fix alpha
// overwrite channel 3 afterwards.
F4 Map(const F4& a, const F4& b, const std::function<float(float, float)>& f) {
    return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}
// The weights add up to 1, so a grey colour has its own value as luminance; alpha plays no part.
// ApplyFunction is checked against different weights, written out in its own test.
float Luminance(const F4& c) { return 0.2125f * c[0] + 0.7154f * c[1] + 0.0721f * c[2]; }
// With q = 0 this returns p, and inputs in 0..1 give a result in 0..1. The combine tests rely on
// both properties.
float Screen(float p, float q) { return 1 - (1 - p) * (1 - q); }
float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
float Dot(const F4& a, const F4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Off the centre on both axes, because the radial and swirl directions are normalised from (2x -
// 1, 2y - 1) and would divide by zero at (0.5, 0.5). Here that vector is (-0.5, 0.5).
constexpr float X = 0.25f, Y = 0.75f;               // the model vertex of most cases
// The two sizes differ so that a shader mixing up the axes gives a different result, and both are
// powers of two, hence exact in floating point.
constexpr F4 TEXEL = {1.0f / 64, 1.0f / 32, 0, 0};  // texel size of a 64 x 32 source

}  // namespace

// A token identifies a role by value, so two roles sharing one could not be told apart. The set's
// insert reports a repeat through its second member, and the message names the role that collided.
TEST(PostProcRoles, NamesPackToDistinctTokens) {
    std::set<u32> tokens;
    for (u32 role = 0; role < POST_ROLES; ++role) {
        u32 token = PostProcRoleToken(EPostRole(role));
        EXPECT_NE(token, 0u);
        EXPECT_TRUE(tokens.insert(token).second) << POST_ROLE_TABLE[role].name;
    }
    // The value one past the last role yields 0, which is why the loop above demands a nonzero
    // token from each real role.
    EXPECT_EQ(PostProcRoleToken(POST_ROLES), 0u);
    // The variance-shadow pass reads the rows scripts hand over with gr.setShadowProjection.
    const EPostRole rows[4] = {POST_ROLE_SHADOW_ROW_0, POST_ROLE_SHADOW_ROW_1, POST_ROLE_SHADOW_ROW_2,
                               POST_ROLE_SHADOW_ROW_3};
    // The position in the table matters as well as the value: row r must carry the token at index
    // r, or the matrix rows would arrive in the wrong order.
    for (u32 r = 0; r < 4; ++r)
        EXPECT_EQ(PostProcRoleToken(rows[r]), GR_SHADOW_PROJECTION_TOKENS[r]) << r;
}

// Every quad material but the blurs, the debug and blend-scaled ones places the vertex at
// (2x - 1, 1 - 2y) and samples the first source half a texel in; combines read the second
// a quarter of that in, down-samples at 1 and 3 texels.
TEST(PostProcMaterialFormula, QuadVertexStages) {
    // The name prefixes choose the checks below: "DownSample" selects the packed tap coordinates,
    // "Combine" adds the check of the second coordinate set. A new entry has to follow that
    // naming.
    const char* halfTexel[] = {"Add", "AddSmooth", "Mod", "Mod2x", "Contrast", "Invert", "DepthTint",
                               "ApplyFunction", "CopyPoint", "CopyBilinear", "Posterize", "DepthOfField",
                               "DepthOfFieldPacked", "DepthUnproject", "DepthUnprojectPacked", "VsmProject",
                               "CombineAddMod2", "CombineAddMod2Alt", "CombineSaturation", "CombineTint",
                               "CombineHdr", "DownSample", "DownSampleHdr", "DownSampleIntensity"};
    for (const char* name : halfTexel) {
        CMaterialRun run(name);
        ASSERT_TRUE(run.Loaded()) << name;
        run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
        ShaderLane vertex = run.Vertex(X, Y);
        // For the vertex (0.25, 0.75) the expected position is (-0.5, -0.5, 0, 1); y is flipped
        // because the model's y runs downwards and clip space runs upwards.
        ExpectNear(F4{vertex.rastOut[0][0], vertex.rastOut[0][1], vertex.rastOut[0][2], vertex.rastOut[0][3]},
                   {2 * X - 1, 1 - 2 * Y, 0, 1}, 1e-6f, name);
        const float* t0 = vertex.texOut[0];
        // One four-component output carries both tap distances for both axes. With these sizes it
        // holds (0.265625, 0.78125, 0.84375, 0.296875), the y values sitting in the middle two
        // components.
        if (std::string(name).starts_with("DownSample")) {
            // (x + t.x, y + t.y, y + 3 t.y, x + 3 t.x): the four taps combine these.
            ExpectNear({t0[0], t0[1], t0[2], t0[3]}, {X + TEXEL[0], Y + TEXEL[1], Y + 3 * TEXEL[1], X + 3 * TEXEL[0]},
                       1e-6f, name);
            // The half-texel checks below do not apply here, since the nearest tap is already a
            // full texel in.
            continue;
        }
        // 0.25 + 0.5 / 64 = 0.2578125, and for y 0.75 + 0.5 / 32 = 0.765625.
        EXPECT_NEAR(t0[0], X + 0.5f * TEXEL[0], 1e-6f) << name;
        EXPECT_NEAR(t0[1], Y + 0.5f * TEXEL[1], 1e-6f) << name;
        // An eighth of the first source's texel is half a texel of an image four times as wide and
        // high; x becomes 0.251953125.
        if (std::string(name).starts_with("Combine")) {
            EXPECT_NEAR(vertex.texOut[1][0], X + 0.125f * TEXEL[0], 1e-6f) << name;
            EXPECT_NEAR(vertex.texOut[1][1], Y + 0.125f * TEXEL[1], 1e-6f) << name;
        }
    }
}

// Single-source materials whose output is a function of the sample c and the scale v.
TEST(PostProcMaterialFormula, ScaleFamilyAndCopies) {
    // The formula receives the same c and v that the shader is given, so a row holds its inputs
    // and its expected result together.
    struct Case {
        const char* name;
        const char* technique;
        F4 c, v;
        std::function<F4(const F4&, const F4&)> formula;
    };
    auto times = [](const F4& c, const F4& v) { return Map(c, v, [](float a, float b) { return a * b; }); };
    // Ignores v. The Posterize row uses it too: in the low_base technique the colour is expected
    // unrounded although v asks for four levels, whereas PosterizeRoundsToLevels covers the
    // rounding with the default technique.
    auto copy = [](const F4& c, const F4&) { return c; };
    const F4 c = {0.2f, 0.5f, 0.9f, 0.6f};
    const Case cases[] = {
        {"Add", "medium_base", c, {0.5f, 2, 1, 0.25f}, times},
        {"AddSmooth", "medium_base", c, {0.5f, 2, 1, 0.25f}, times},
        {"Mod2x", "medium_base", c, All(1.5f), times},
        {"Mod", "medium_base", c, All(0.4f), [](const F4& c, const F4& v) {
             // Blends from white towards the sample: b = 0 gives 1 and b = 1 gives a. For a = 0.2
             // and b = 0.4 the result is 1 - 0.4 * 0.8 = 0.68.
             return Map(c, v, [](float a, float b) { return 1 + b * (a - 1); });
         }},
        {"Contrast", "medium_base", c, All(0.8f), [](const F4& c, const F4& v) {
             // The added term vanishes at 0, 0.5 and 1, so those values stay put while the others
             // move away from the middle: with b = 0.8, 0.2 drops to 0.1616 and 0.9 rises to
             // 0.9288. Alpha is then forced to 1.
             F4 out = Map(c, v, [](float a, float b) { return a + b * a * (1 - a) * (a - 0.5f); });
             out[3] = 1;
             return out;
         }},
        {"Invert", "medium_base", c, All(0.7f), [](const F4& c, const F4& v) {
             // A blend between the colour and its negative, alpha included: with b = 0.7, 0.2
             // becomes 0.2 + 0.7 * 0.6 = 0.62. The next row takes full strength, where this
             // reduces to 1 - a.
             return Map(c, v, [](float a, float b) { return a + b * (1 - 2 * a); });
         }},
        {"Invert", "medium_base", c, All(1), [](const F4& c, const F4&) {
             return Map(c, [](float a) { return 1 - a; });
         }},
        {"CopyPoint", "medium_base", c, {}, copy},
        {"CopyBilinear", "medium_base", c, {}, copy},
        {"Posterize", "low_base", c, {4, 0.25f, 0, 0}, copy},
    };
    for (const Case& k : cases) {
        CMaterialRun run(k.name, k.technique);
        ASSERT_TRUE(run.Loaded()) << k.name;
        run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
        run.Set(POST_ROLE_SCALE, k.v);
        // The same v goes to both roles, so one table column serves Posterize as well as the
        // scaled materials.
        run.Set(POST_ROLE_LEVELS, k.v);
        run.Uniform(0, k.c);
        ExpectNear(run.Pixel(X, Y), k.formula(k.c, k.v), 2e-5f, k.name);
    }
}

TEST(PostProcMaterialFormula, PosterizeRoundsToLevels) {
    CMaterialRun run("Posterize");
    ASSERT_TRUE(run.Loaded());
    // The constant holds the level count and its reciprocal. Rounding is to the nearest level: 0.3
    // * 4 = 1.2 goes to 1 and gives 0.25, 0.4 * 4 = 1.6 goes to 2 and gives 0.5. Truncation would
    // give 0.25 for both.
    run.Set(POST_ROLE_LEVELS, {4, 0.25f, 0, 0});
    run.Uniform(0, {0.3f, 0.4f, 0, 1});
    ExpectNear(run.Pixel(X, Y), {0.25f, 0.5f, 0, 1}, 1e-6f);
}

// Four bilinear taps at u + k a t d weighted to 1, times 1 + b.
TEST(PostProcMaterialFormula, Blurs) {
    struct Case {
        const char* name;
        std::function<std::array<float, 2>(float, float)> direction;
    };
    // Unit vector from the screen centre to the vertex, about (-0.707, 0.707) here. It is
    // undefined at the centre itself, where the length is 0.
    auto unit = [](float x, float y) {
        float dx = 2 * x - 1, dy = 2 * y - 1, length = std::sqrt(dx * dx + dy * dy);
        return std::array<float, 2>{dx / length, dy / length};
    };
    const Case cases[] = {
        {"BlurHorizontal", [](float, float) { return std::array<float, 2>{1, 0}; }},
        {"BlurVertical", [](float, float) { return std::array<float, 2>{0, 1}; }},
        {"BlurRadial", unit},
        {"BlurSwirl", [&](float x, float y) {
             // The radial direction turned by a quarter, so the taps run along a circle around the
             // centre; here it is about (0.707, 0.707).
             auto d = unit(x, y);
             return std::array<float, 2>{d[1], -d[0]};
         }},
    };
    // Offsets in texels before the stretch a. They are uneven, but their weighted mean is 0 within
    // rounding, so the blur does not shift the image.
    const float k[4] = {-2.24766f, -0.444672f, 1.33924f, 3};
    const float w[4] = {0.147914f, 0.487427f, 0.328026f, 0.0366328f};
    const F4 color = {0.1f, 0.4f, 0.8f, 1};
    for (const Case& c : cases) {
        for (float b : {0.0f, 1.0f}) {
            CMaterialRun run(c.name);
            ASSERT_TRUE(run.Loaded()) << c.name;
            const float a = 1.5f;
            // The last component is the finished gain 1 + b, not b, which is why b = 0 is passed
            // as 1.
            run.Set(POST_ROLE_BLUR, {TEXEL[0], TEXEL[1], a, 1 + b});
            // One colour: unchanged with b = 0, doubled with b = 1.
            run.Uniform(0, color);
            ExpectNear(run.Pixel(X, Y), Map(color, [&](float v) { return v * (1 + b); }), 2e-6f, c.name);

            // A ramp shows where the taps are.
            posttest::STexture ramp{{0.1f, 0.2f, 0.3f, 0.4f}, {2, -1, 0.5f, 0}, {-0.5f, 3, 1, 0}};
            // Replaces the uniform colour on the same sampler; the constants set above stay in
            // force for the second pixel.
            run.Texture(0, ramp);
            auto d = c.direction(X, Y);
            F4 sum = {};
            for (int i = 0; i < 4; ++i) {
                // The taps are laid out around the half-texel position, not the bare vertex. For
                // the horizontal blur the last tap lies at 0.2578125 + 3 * 1.5 / 64 = 0.328125,
                // with v left at 0.765625.
                float u = X + 0.5f * TEXEL[0] + k[i] * a * TEXEL[0] * d[0];
                float v = Y + 0.5f * TEXEL[1] + k[i] * a * TEXEL[1] * d[1];
                F4 s = ramp.At(u, v);
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += w[i] * s[ch] * (1 + b);
            }
            ExpectNear(run.Pixel(X, Y), sum, 2e-5f, c.name);
        }
    }
}

TEST(PostProcMaterialFormula, BlendScaledZoomsAboutTheCentreWithItsAlpha) {
    CMaterialRun run("BlendScaled");
    ASSERT_TRUE(run.Loaded());
    // x is the margin cut from each side and 1 - 2x the part of the source left. For b = 1.5 that
    // is 0.25 and 0.5, so coordinates 0..1 map to 0.25..0.75 and the middle half fills the quad.
    // Both constants must be set from the same x, or the centre would drift.
    const float b = 1.5f, x = (b - 1) * 0.5f, a = 0.3f;
    run.Set(POST_ROLE_BLEND, {x, 1 - 2 * x, 0, a});
    run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
    ShaderLane vertex = run.Vertex(X, Y);
    EXPECT_NEAR(vertex.texOut[0][0], (X + 0.5f * TEXEL[0]) * (1 - 2 * x) + x, 1e-6f);
    EXPECT_NEAR(vertex.texOut[0][1], (Y + 0.5f * TEXEL[1]) * (1 - 2 * x) + x, 1e-6f);
    // The centre stays where it is.
    EXPECT_NEAR(run.Vertex(0.5f - 0.5f * TEXEL[0], 0.5f - 0.5f * TEXEL[1]).texOut[0][0], 0.5f, 1e-6f);
    // The source alpha of 0.9 must not reach the output; alpha comes from the blend constant.
    run.Uniform(0, {0.2f, 0.4f, 0.6f, 0.9f});
    ExpectNear(run.Pixel(X, Y), {0.2f, 0.4f, 0.6f, a}, 1e-6f);
}

TEST(PostProcMaterialFormula, DebugDrawsIntoTheRectangle) {
    CMaterialRun run("Debug");
    ASSERT_TRUE(run.Loaded());
    run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
    // Holds left, top, width and height in 0..1 screen units. Corner (0, 0) lands at clip (0, 0.5)
    // and corner (1, 1) at (0.5, -0.5), while the texture coordinate does not depend on the
    // rectangle, so the whole source is shown in it.
    run.Set(POST_ROLE_RECTANGLE, {0.5f, 0.25f, 0.25f, 0.5f});
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 1.0f}, {X, Y}}) {
        ShaderLane vertex = run.Vertex(x, y);
        EXPECT_NEAR(vertex.rastOut[0][0], 2 * (0.5f + x * 0.25f) - 1, 1e-6f);
        EXPECT_NEAR(vertex.rastOut[0][1], 1 - 2 * (0.25f + y * 0.5f), 1e-6f);
        EXPECT_NEAR(vertex.texOut[0][0], x + 0.5f * TEXEL[0], 1e-6f);
    }
    run.Uniform(0, {0.2f, 0.4f, 0.6f, 0.9f});
    ExpectNear(run.Pixel(X, Y), {0.2f, 0.4f, 0.6f, 0.9f}, 1e-6f);
}

// c from the first source, b from the second; the combine colour scales b.
TEST(PostProcMaterialFormula, Combines) {
    const F4 colour = {0.5f, 0.25f, 0.4f, 0.5f};  // 2 colour b stays in 0..1
    // The second source's contribution, shared by the combine formulas. The factor 2 makes a
    // combine colour of 0.5 neutral, and a white second source gives (1, 0.5, 0.8, 1).
    auto q = [&](const F4& b) { return Map(b, colour, [](float v, float k) { return 2 * k * v; }); };
    const float g = 0.6f;
    const F4 tint = {0.9f, 0.5f, 0.2f, 0.7f};
    // Scales each channel's distance from the luminance: gain 0 gives grey, 1 the colour itself.
    // Alpha is pulled towards the luminance too: for the second sample, l = 0.46509 and alpha 0.6
    // becomes 0.546 at gain 0.6.
    auto saturate = [](const F4& c, float gain) {
        float l = Luminance(c);
        return Map(c, [&](float v) { return l + gain * (v - l); });
    };
    struct Case {
        const char* name;
        std::function<F4(const F4& c, const F4& b)> formula;
    };
    const Case cases[] = {
        {"CombineAddMod2", [&](const F4& c, const F4& b) { return Map(c, q(b), [](float p, float v) { return p + v; }); }},
        {"CombineAddMod2Alt", [&](const F4& c, const F4& b) { return Map(c, q(b), Screen); }},
        {"CombineSaturation", [&](const F4& c, const F4& b) { return Map(saturate(c, g), q(b), Screen); }},
        {"CombineTint", [&](const F4& c, const F4& b) {
             F4 s = saturate(c, g);
             float l = Luminance(c);
             F4 r;
             // Multiplies in the shadows and screens in the highlights, with the squared luminance
             // as the weight; tint[3] then sets how much of the result replaces the saturated
             // colour. Black and white come through unchanged: at s = 1 and l = 1, m is 1 for any
             // tint.
             for (int i = 0; i < 4; ++i) {
                 float st = s[i] * tint[i];
                 float m = st + l * l * (Screen(s[i], tint[i]) - st);
                 r[i] = s[i] + tint[3] * (m - s[i]);
             }
             F4 out = Map(r, q(b), Screen);
             out[3] = 1;
             return out;
         }},
        {"CombineHdr", [&](const F4& c, const F4& b) {
             // These values have to match POST_ROLE_SECOND_COLOR set below. The 1.0001 keeps the
             // divisor above 0 even for k = 1. A k of 0.9 multiplies by about 8.99, so results
             // pass 1 and the tolerance scales with them; k = 0 in alpha leaves the second
             // source's part alone.
             const F4 k = {0.5f, 0.25f, 0.9f, 0};
             F4 out;
             for (int i = 0; i < 4; ++i)
                 out[i] = c[i] * k[i] / (1.0001f - k[i]) + q(b)[i];
             return out;
         }},
    };
    // Black and white are the end points where the blends must hold exactly, the other two have
    // unequal channels; the loops try each one as first source against each as second.
    const F4 samples[] = {{0, 0, 0, 0}, {0.2f, 0.5f, 0.9f, 0.6f}, {1, 1, 1, 1}, {0.7f, 0.1f, 0.4f, 0.3f}};
    for (const Case& c : cases) {
        CMaterialRun run(c.name);
        ASSERT_TRUE(run.Loaded()) << c.name;
        run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
        run.Set(POST_ROLE_COMBINE_COLOR, colour);
        run.Set(POST_ROLE_SATURATION, All(g));
        run.Set(POST_ROLE_TINT, tint);
        // Colour channels are inverted but the fourth component repeats the tint strength
        // unchanged. It has to be kept in step with POST_ROLE_TINT.
        run.Set(POST_ROLE_INVERSE_TINT, {1 - tint[0], 1 - tint[1], 1 - tint[2], tint[3]});
        run.Set(POST_ROLE_SECOND_COLOR, {0.5f, 0.25f, 0.9f, 0});
        for (const F4& first : samples) {
            for (const F4& second : samples) {
                run.Uniform(0, first);
                run.Uniform(1, second);
                F4 out = run.Pixel(X, Y);
                ExpectNear(out, c.formula(first, second), 5e-5f, c.name);
                // The std::string makes this compare the text; two const char pointers would
                // compare addresses. The bound takes no tolerance, as screening values in 0..1
                // cannot exceed 1.
                if (c.name == std::string("CombineAddMod2Alt")) {
                    for (float v : out)
                        EXPECT_LE(v, 1.0f);
                }
            }
        }
    }
    // A black second source leaves the first as it is.
    CMaterialRun run("CombineAddMod2");
    run.Set(POST_ROLE_COMBINE_COLOR, colour);
    run.Uniform(0, samples[1]);
    run.Uniform(1, {});
    ExpectNear(run.Pixel(X, Y), samples[1], 1e-7f);
}

TEST(PostProcMaterialFormula, SaturationClampsItsGain) {
    CMaterialRun run("CombineSaturation");
    ASSERT_TRUE(run.Loaded());
    const F4 c = {0.2f, 0.5f, 0.9f, 0.6f};
    run.Uniform(0, c);
    // A black second source makes the screen step pass the saturated colour through, so the
    // results below show the gain alone. Without the clamp, a gain of 3 would turn 0.2 into about
    // -0.33.
    run.Uniform(1, {});
    run.Set(POST_ROLE_COMBINE_COLOR, All(1));
    run.Set(POST_ROLE_SATURATION, All(3));  // acts as 1: the source unchanged
    ExpectNear(run.Pixel(X, Y), c);
    run.Set(POST_ROLE_SATURATION, All(-2));  // acts as 0: grey
    ExpectNear(run.Pixel(X, Y), All(Luminance(c)));
}

TEST(PostProcMaterialFormula, WaveMovesGridVerticesButNotTheScreenEdges) {
    CMaterialRun run("CombineWave");
    ASSERT_TRUE(run.Loaded());
    // As used below: amplitude, phase, then the offsets of the sine over x and the sine over y.
    const F4 wave = {0.02f, 0.7f, 0.3f, -0.2f};
    run.Set(POST_ROLE_WAVE, wave);
    run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
    const float p = wave[0], q = wave[1];
    const float pi = 3.14159265358979f;
    for (int j = 0; j < 40; j += 3) {
        // The columns crowd the two sides, where the damping acts, with a few from the interior.
        // The rows step by 3 and still end on 39, so both horizontal edges are covered.
        for (int i : {0, 1, 2, 7, 19, 20, 33, 38, 39}) {
            float x = i / 39.0f, y = j / 39.0f;
            // Each axis is displaced by a sine of the other one, which bends straight grid lines;
            // the displacement repeats twice across the screen.
            float dx = p * std::sin(2 * pi * (2 * y + wave[3] - 1) + q);
            float dy = p * std::sin(2 * pi * (2 * x + wave[2] - 1) + q);
            float ex = std::min(x, 1 - x), ey = std::min(y, 1 - y);
            // Full movement starts a tenth of the screen in from the edges. Column 2 lies at x =
            // 0.0513 and gets a factor of 0.513, and near a corner the factors of both axes
            // multiply.
            float e = std::min(10 * ex, 1.0f) * std::min(10 * ey, 1.0f);
            if (e < 0.001f)
                e = 0;
            ShaderLane vertex = run.Vertex(x, y);
            EXPECT_NEAR(vertex.rastOut[0][0], 2 * (x + e * dx) - 1, 2e-5f) << i << "," << j;
            EXPECT_NEAR(vertex.rastOut[0][1], 1 - 2 * (y + e * dy), 2e-5f) << i << "," << j;
            // Compared exactly, not within a tolerance: a border vertex that moved even slightly
            // could uncover a strip at the screen edge. Both components are checked, so vertices
            // do not slide along the edge either.
            if (i == 0 || i == 39 || j == 0 || j == 39) {
                EXPECT_EQ(vertex.rastOut[0][0], 2 * x - 1);
                EXPECT_EQ(vertex.rastOut[0][1], 1 - 2 * y);
            }
            // Coordinates come from the vertex before it moved.
            EXPECT_NEAR(vertex.texOut[0][0], x + 0.5f * TEXEL[0], 1e-6f);
            EXPECT_NEAR(vertex.texOut[1][1], y + 0.125f * TEXEL[1], 1e-6f);
        }
    }
}

// Sources: depth, sharp, blurred; f = clamp(|D - a| / b, 0, 1) moves sharp to blurred.
TEST(PostProcMaterialFormula, DepthOfField) {
    const F4 sharp = {0.9f, 0.1f, 0.4f, 1}, blurred = {0.3f, 0.6f, 0.2f, 0.5f};
    const float a = 0.4f, b = 0.2f;
    struct Case {
        float depth;
        F4 expected;
    };
    auto mix = [&](float f) { return Map(sharp, blurred, [&](float s, float bl) { return s + f * (bl - s); }); };
    // Covers both sides of the focus depth and the clamp: depth 0.6 gives f = 1, depth 0 gives 2
    // and is clamped to 1, 0.45 gives 0.25 and 0.3 gives 0.5.
    const Case cases[] = {
        {a, sharp}, {a + b, blurred}, {a - 2 * b, blurred}, {a + 0.25f * b, mix(0.25f)}, {a - 0.5f * b, mix(0.5f)},
    };
    for (const char* name : {"DepthOfField", "DepthOfFieldPacked"}) {
        CMaterialRun run(name);
        ASSERT_TRUE(run.Loaded()) << name;
        run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
        run.Set(POST_ROLE_DEPTH_OF_FIELD, {a, b, 1, 2});
        bool packed = name == std::string("DepthOfFieldPacked");
        for (const Case& c : cases) {
            // The packed variant takes the depth spread over the channels, the plain one from red.
            // An error in the decoded depth reaches f divided by b = 0.2, five times larger, so
            // the tolerance below is wider than elsewhere.
            run.Uniform(0, packed ? posttest::PackDepth(c.depth) : F4{c.depth, 0, 0, 0});
            run.Uniform(1, sharp);
            run.Uniform(2, blurred);
            ExpectNear(run.Pixel(X, Y), c.expected, 2e-4f, name);
            // Equal sources give that image whatever the depth.
            run.Uniform(2, sharp);
            ExpectNear(run.Pixel(X, Y), sharp, 1e-6f, name);
        }
    }
}

TEST(PostProcMaterialFormula, DepthTintAndApplyFunction) {
    const F4 c = {0.2f, 0.7f, 0.5f, 0.3f};
    {
        CMaterialRun run("DepthTint");
        ASSERT_TRUE(run.Loaded());
        const float v = 0.6f, d = 0.35f;
        run.Set(POST_ROLE_SCALE, All(v));
        run.Uniform(0, {d, 0, 0, 0});
        run.Uniform(1, c);
        // The ramp is read at (d, d): its colour is an affine function of the coordinate.
        posttest::STexture ramp{{0.1f, 0.2f, 0.3f, 0}, {1, 0.5f, 0, 0}, {0, 0.5f, 1, 0}};
        run.Texture(2, ramp);
        F4 r = ramp.At(d, d);
        F4 expected;
        for (int i = 0; i < 3; ++i) {
            // Darkens below one half and lightens from there on: 0.2 gives 0.4 r, 0.7 gives 1 -
            // 0.6 (1 - r). At exactly 0.5 both branches give r, so the switch leaves no step.
            float o = c[i] >= 0.5f ? 1 - 2 * (1 - c[i]) * (1 - r[i]) : 2 * c[i] * r[i];
            expected[i] = c[i] + v * (o - c[i]);
        }
        expected[3] = 1;
        ExpectNear(run.Pixel(X, Y), expected);
    }
    // One strength inside 0..1 and one beyond each end: 1.5 acts as 1 and gives the function's
    // colour, -1 acts as 0 and leaves the source colour.
    for (float v : {0.4f, 1.5f, -1.0f}) {
        CMaterialRun run("ApplyFunction");
        ASSERT_TRUE(run.Loaded());
        run.Set(POST_ROLE_SCALE, All(v));
        run.Uniform(0, c);
        posttest::STexture function{{0.9f, 0.1f, 0.0f, 0}, {-0.5f, 1, 0.25f, 0}, {0, 0, 0.5f, 0}};
        run.Texture(1, function);
        // For this colour m = 0.06 + 0.413 + 0.055 = 0.528, and it serves as both coordinates of
        // the function texture. Luminance() would give about 0.579 and read another place.
        float m = 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
        F4 f = function.At(m, m);
        float k = Clamp01(v);
        ExpectNear(run.Pixel(X, Y), {c[0] + k * (f[0] - c[0]), c[1] + k * (f[1] - c[1]), c[2] + k * (f[2] - c[2]), 0});
    }
}

// P = (X d, Y d, d, 1) of the pixel's clip position; out = (P . m2) / (P . m3) / p.
TEST(PostProcMaterialFormula, DepthUnprojectDecodesWithTheCapabilityFlag) {
    const F4 m2 = {0.1f, -0.2f, 1.5f, 0.3f}, m3 = {0.05f, 0.1f, 0.5f, 1.2f};
    const float p = 4;
    for (const char* name : {"DepthUnproject", "DepthUnprojectPacked"}) {
        bool packed = name == std::string("DepthUnprojectPacked");
        for (float d : {0.0f, 0.3f, 0.8125f, 0.99f}) {
            CMaterialRun run(name);
            ASSERT_TRUE(run.Loaded()) << name;
            // The shader gets the reciprocal 1 / p in the third component, while the expected
            // value divides by p.
            run.Set(POST_ROLE_TEXEL_SIZE, {TEXEL[0], TEXEL[1], 1 / p, 0});
            run.Set(POST_ROLE_MATRIX_ROW_2, m2);
            run.Set(POST_ROLE_MATRIX_ROW_3, m3);
            // The plain variant has 0.5 in the other channels, so a shader that read more than red
            // would miss the expected value.
            run.Uniform(0, packed ? posttest::PackDepth(d) : F4{d, 0.5f, 0.5f, 0.5f});
            // The vertex gives clip (-0.5, -0.5), both scaled by d while the last component stays
            // 1. At d = 0 just the fourth matrix entries remain: 0.3 / 1.2 / 4 = 0.0625.
            F4 point = {(2 * X - 1) * d, (1 - 2 * Y) * d, d, 1};
            ExpectNear(run.Pixel(X, Y), All(Dot(point, m2) / Dot(point, m3) / p), 1e-4f, name);
        }
    }
}

// Four taps at 1 and 3 texels from the vertex, averaged; then per material.
TEST(PostProcMaterialFormula, DownSamples) {
    posttest::STexture ramp{{0.2f, 0.3f, 0.5f, 0.6f}, {1, -2, 0.5f, 0.25f}, {-1, 0.5f, 2, -0.25f}};
    F4 a = {};
    for (float dx : {1.0f, 3.0f})
        for (float dy : {1.0f, 3.0f})
            for (int i = 0; i < 4; ++i)
                a[i] += 0.25f * ramp.At(X + dx * TEXEL[0], Y + dy * TEXEL[1])[i];
    const F4 threshold = {0.1f, 0.2f, 0.3f, 0.05f};
    F4 hdr;
    // Rescales so that the threshold maps to 0 and 1 stays 1, cutting off anything darker: with t
    // = 0.3, 0.65 gives 0.5. A threshold of 1 would divide by zero.
    for (int i = 0; i < 3; ++i)
        hdr[i] = std::max((a[i] - threshold[i]) / (1 - threshold[i]), 0.0f);
    hdr[3] = 0;
    struct Case {
        const char* name;
        F4 expected;
    };
    // The first two subtract the threshold in all four channels and may go below 0, unlike the HDR
    // one. The intensity variant weights by the averaged colour's luminance before subtracting,
    // not each tap by its own.
    const Case cases[] = {
        {"DownSample", Map(a, threshold, [](float v, float t) { return v - t; })},
        {"DownSampleIntensity", Map(a, threshold, [&](float v, float t) { return v * Luminance(a) - t; })},
        {"DownSampleHdr", hdr},
    };
    for (const Case& c : cases) {
        CMaterialRun run(c.name);
        ASSERT_TRUE(run.Loaded()) << c.name;
        run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
        run.Set(POST_ROLE_THRESHOLD, threshold);
        run.Texture(0, ramp);
        ExpectNear(run.Pixel(X, Y), c.expected, 2e-5f, c.name);
    }
}

// The shadow map holds moments split over two channels each: m1 = r + b / 16, m2 = g + a / 16.
TEST(PostProcMaterialFormula, VarianceShadowProjection) {
    // Shadow rows: the map coordinate is (0.5 Px, -0.5 Py) / Pw + 0.5, z = Pz / Pw.
    const F4 s0 = {1, 0, 0, 0}, s1 = {0, 1, 0, 0}, s2 = {0, 0, 1, 0}, s3 = {0, 0, 0, 1};
    const F4 m2 = {0, 0, 1, 0}, m3 = {0, 0, 0, 1};  // view depth Z = d
    struct Case {
        const char* what;
        float d;
        F4 moments;  // the map sample
        F4 fade;
    };
    const F4 noFade = {0, 1, 0, 0};  // f = clamp(Z * 0 - 0, 0, 1) = 0
    // In the second case the variance is 0.26 - 0.25 = 0.01 and the squared distance 0.1 * 0.1 =
    // 0.01, so about half the light remains. In the fourth, m1 = 0.25 + 8 / 16 = 0.75 lies beyond
    // z = 0.6, so the point is lit. The last two give f = 0.4 and 1.2, the latter clamped to 1.
    const Case cases[] = {
        {"in front of the occluder: lit", 0.3f, {0.5f, 0.3f, 0, 0}, noFade},
        {"behind: Chebyshev bound", 0.6f, {0.5f, 0.26f, 0, 0}, noFade},
        {"behind with no variance: the floor", 0.6f, {0.25f, 0.0625f, 0, 0}, noFade},
        {"moments over two channels", 0.6f, {0.25f, 0.0625f, 8, 1}, noFade},
        {"half faded", 0.6f, {0.25f, 0.0625f, 0, 0}, {0.2f, 1.2f, 1, 0}},
        {"fully faded", 0.6f, {0.25f, 0.0625f, 0, 0}, {0, 0.5f, 1, 0}},
    };
    for (const Case& c : cases) {
        CMaterialRun run("VsmProject");
        ASSERT_TRUE(run.Loaded());
        run.Set(POST_ROLE_TEXEL_SIZE, TEXEL);
        run.Set(POST_ROLE_SHADOW_ROW_0, s0);
        run.Set(POST_ROLE_SHADOW_ROW_1, s1);
        run.Set(POST_ROLE_SHADOW_ROW_2, s2);
        run.Set(POST_ROLE_SHADOW_ROW_3, s3);
        run.Set(POST_ROLE_MATRIX_ROW_2, m2);
        run.Set(POST_ROLE_MATRIX_ROW_3, m3);
        run.Set(POST_ROLE_SHADOW_FADE, c.fade);
        run.Uniform(0, {c.d, 0, 0, 0});
        run.Uniform(1, c.moments);

        F4 point = {(2 * X - 1) * c.d, (1 - 2 * Y) * c.d, c.d, 1};
        float w = Dot(point, s3), z = Dot(point, s2) / w;
        float m1 = c.moments[0] + c.moments[2] / 16, mm = c.moments[1] + c.moments[3] / 16;
        float lit = z < m1 ? 1.0f : 0.0f;
        // The inner max matters in the fourth case, where 0.125 - 0.5625 is negative. The small
        // term added after it keeps the division below from becoming 0 / 0 when z equals m1.
        float variance = Clamp01(std::max(mm - m1 * m1, 0.0f) + 0.000005f);
        float shadow = std::max(lit, variance / (variance + (m1 - z) * (m1 - z)));
        float viewZ = Dot(point, m2) / Dot(point, m3);
        // fade holds start, end and the scale applied to the view depth; start and end must
        // differ. f then moves the result towards 1, so a fully faded pixel is lit whatever the
        // map says.
        float f = Clamp01((viewZ * c.fade[2] - c.fade[0]) / (c.fade[1] - c.fade[0]));
        ExpectNear(run.Pixel(X, Y), All(shadow + f * (1 - shadow)), 1e-4f, c.what);
        // The map is read where the point projects.
        EXPECT_NEAR(run.LastCoord(1)[0], 0.5f * Dot(point, s0) / w + 0.5f, 1e-6f) << c.what;
        // y changes sign because texture rows run downwards. LastCoord reports the read made by
        // the Pixel call above, so these checks have to come after it.
        EXPECT_NEAR(run.LastCoord(1)[1], -0.5f * Dot(point, s1) / w + 0.5f, 1e-6f) << c.what;
    }
}
