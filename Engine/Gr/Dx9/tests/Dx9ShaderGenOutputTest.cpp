// The generator's lighting, texture-generation outputs, special outputs and wind: goldens
// of the disassembly, the constants each section asks for, keys that are refused, and the
// interpreter against CPU formulas of the lit colour and the ground-cover sway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/Dx9/tests/Dx9ShaderGenFixture.h"
#include "Engine/Gr/Dx9/tests/Dx9TestWide.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Services/Token/Token.h"

namespace {

using namespace dx9gen;

// These flags share one word with the light counts and the haze mode, so a case builds its
// generator key by OR-ing them with small numbers. LIT | OMNI(1) | 1 asks for the lit colour with
// one omni and one directional light.
constexpr u32 LIT = IDx9::DX_GEN_LIT_COLOUR, WRAP = IDx9::DX_GEN_WRAP, GROUND = IDx9::DX_GEN_GROUND_COVER,
              VEGETATION = IDx9::DX_GEN_VEGETATION;
// The directional count is the plain number in bits 0-2 and the omni count sits above it in bits
// 3-5. OMNI(7) | 7 is therefore 56 + 7 = 63, seven of each, and a larger n would run into the haze
// mode.
constexpr u32 OMNI(u32 n) { return n << 3; }
// The haze mode starts at bit 6, just above the two light counts. The cases use modes 0 to 3, and
// HAZE(3) is 0xC0.
constexpr u32 HAZE(u32 mode) { return mode << 6; }
// Entries: mode | space << 5 | flags.
constexpr u32 WORLD = 3 << 5, CLIP = 4 << 5;

// ---- Goldens ----

struct KeyGoldenCase {
    const char* file;
    DxVertexShaderKey key;
    // Expected constant requests as id and packed word, in the order the generator makes them. The
    // comparison is exact, so a request that moves, repeats or lands in another register fails the
    // case.
    std::vector<std::pair<u32, u32>> list;
};

// The text and the constant list are checked together because they depend on each other: the
// instructions name registers that only the list ties to a constant. A clip matrix asked for first
// takes c0-c3 and later requests continue at c4. The two wind cases move the position before
// projecting it, so their clip matrix comes last, at c6 and c7.
TEST(Dx9ShaderGenOutputTest, SectionsMatchTheirDisassemblyAndConstantList) {
    const auto wvp = Entry(DX_CONST_WORLD_VIEW_PROJECTION, 0, 4);
    // An entry reads as mode, space and flags. 0x6B is mode 11 in space 3 (11 + 96), the world
    // normal, and 0x48C is mode 12 in space 4 with flag 0x400, the clip position mapped to the
    // screen.
    const KeyGoldenCase cases[] = {
        // Ambient only: mov r, c(6); mov oD0.xyz, r; mov oD0.w, 1.
        {"vs_lit_ambient.txt", Key(XYZ | NORMAL, LIT), {wvp, Entry(DX_CONST_AMBIENT, 4, 1)}},
        {"vs_lit_directional.txt", Key(XYZ | NORMAL, LIT | 1),
         {wvp, Entry(DX_CONST_AMBIENT, 4, 1), Entry(DX_CONST_WORLD, 5, 3), Entry(15, 8, 1), Entry(7, 9, 1)}},
        // Wrapped: (0.5 d + 0.5)^2 and no max.
        {"vs_lit_wrapped.txt", Key(XYZ | NORMAL, LIT | WRAP | 1),
         {wvp, Entry(DX_CONST_AMBIENT, 4, 1), Entry(DX_CONST_WORLD, 5, 3), Entry(15, 8, 1), Entry(7, 9, 1)}},
        // One of each kind: the constants in the order the instructions need them.
        {"vs_lit_omni.txt", Key(XYZ | NORMAL, LIT | OMNI(1) | 1),
         {wvp, Entry(DX_CONST_AMBIENT, 4, 1), Entry(DX_CONST_WORLD, 5, 3), Entry(15, 8, 1), Entry(7, 9, 1),
          Entry(31, 10, 1), Entry(23, 11, 1)}},
        // Two packed sets in oT0, then the world normal in oT1.xyz.
        {"vs_texture_sets.txt", WithEntries(Key(XYZ | NORMAL | TEX(2)), {0, 0x20000001, 0x6B}),
         {wvp, Entry(DX_CONST_WORLD, 4, 3)}},
        // The clip position kept in a temporary and mapped to the screen.
        {"vs_screen_mapping.txt", WithEntries(Key(XYZ), {0x48C}), {wvp}},
        {"vs_ground_cover.txt", Key(XYZ | NORMAL | DIFFUSE, GROUND),
         {Entry(59, 0, 1), Entry(60, 1, 1), Entry(57, 2, 1), Entry(DX_CONST_WORLD, 3, 3), Entry(5, 6, 4)}},
        {"vs_vegetation.txt", Key(XYZ | NORMAL | DIFFUSE, VEGETATION),
         {Entry(59, 0, 1), Entry(60, 1, 1), Entry(57, 2, 1), Entry(58, 3, 1), Entry(DX_CONST_WORLD, 4, 3),
          Entry(5, 7, 4)}},
        {"vs_haze_exponential.txt", WithEntries(Key(XYZ, HAZE(1)), {26}),
         {wvp, Entry(DX_CONST_WORLD, 4, 3), Entry(55, 7, 1), Entry(63, 8, 1), Entry(64, 9, 1), Entry(61, 10, 1),
          Entry(62, 11, 1)}},
        // Back-lit: the negated object normal stands for the world normal.
        {"vs_back_lit.txt", WithEntries(Key(XYZ | NORMAL | DIFFUSE, 1), {27}),
         {wvp, Entry(DX_CONST_AMBIENT, 4, 1), Entry(15, 5, 1), Entry(7, 6, 1)}},
    };
    for (const KeyGoldenCase& c : cases) {
        Generated g;
        GenerateAll(&g, c.key);
        // A refused key has no finished stream to decode, so the test stops here and names the
        // golden.
        ASSERT_TRUE(g.ok) << c.file;
        EXPECT_EQ(g.Text(), Golden(c.file)) << c.file;
        EXPECT_EQ(g.List(), c.list) << c.file;
    }
}

// ---- Pieces of the stream ----

struct TextCase {
    const char* what;
    DxVertexShaderKey key;
    // Pieces that must occur in the disassembly. A piece of several lines also pins that its
    // instructions follow one another directly.
    std::vector<const char*> present;
    // Pieces that may not occur anywhere in the disassembly, which is how a case shows that an
    // instruction, input or constant was left out.
    std::vector<const char*> absent;
};

// Full goldens would be heavy for single bits of an entry, so these cases look for short pieces of
// the stream. Register numbers in the pieces follow from the request order: with the clip matrix
// in c0-c3, a literal or matrix asked for next is found from c4 on.
TEST(Dx9ShaderGenOutputTest, EntriesWriteWhatTheirBitsSay) {
    // Flag 0x100 widens the write to .xyzw, so 0x16B is the world normal 0x6B with a w. Flag
    // 0x20000 sends an entry to a colour output, so 0x20019 is mode 25, the vertex colour, in oD0
    // or oD1. In the linear haze case the line break in "c4\n" makes the search match a last
    // operand, so the first two matrix rows must not be used in a dp4.
    const TextCase cases[] = {
        {"lit colour without normal or colour", Key(XYZ, LIT), {"def c4, 1, 0, 0, 0\n", "mov oD0, c4.x\n"}, {}},
        {"lit colour from the vertex colour", Key(XYZ | DIFFUSE, LIT), {"mov oD0, v6\n"}, {"def"}},
        {"sets without packing", WithEntries(Key(XYZ | TEX(2), IDx9::DX_GEN_NO_PACKING), {0, 0x20000001}),
         {"mov oT0.xy, v8\nmov oT1.xy, v9\n"}, {}},
        {"the normal with .xyzw", WithEntries(Key(XYZ | NORMAL), {0x16B}),
         {"mul r0.xyz, r0, r0.w\nmov oT0, r0\n"}, {}},
        {"colour entries take oD0, then oD1", WithEntries(Key(XYZ | DIFFUSE), {0x20019, 0x20019}),
         {"mov oD0, v6\nmov oD1, v6\n"}, {}},
        {"a colour entry after the lit colour writes oD0 again",
         WithEntries(Key(XYZ | NORMAL | DIFFUSE, LIT), {0x20019}), {"mov oD0.w, c5.x\nmov oD0, v6\n"}, {}},
        {"a set the vertex does not have is zero", WithEntries(Key(XYZ | TEX(1), IDx9::DX_GEN_NO_PACKING), {0, 1}),
         {"mov oT0.xy, v8\nmov r0, c4.x\nmov oT1.xy, r0\n", "def c4, 0, 0, 0, 0\n"}, {}},
        {"set 1 through its texture matrix",
         WithEntries(Key(XYZ | TEX(2), IDx9::DX_GEN_TEX_TRANSFORM | IDx9::DX_GEN_NO_PACKING), {1}),
         {"mov r0.xy, v9\nmov r0.zw, c6.x\ndp4 r1.x, r0, c4\ndp4 r1.y, r0, c5\nmov oT0.xy, r1\n"}, {}},
        {"the projected coordinate writes .xyzw", WithEntries(Key(XYZ), {30}),
         {"max r2.w, r2.w, c14.y\nmin r2.w, r2.w, c14.x\nmov oT0, r2\n"}, {}},
        {"depth from the kept clip position", WithEntries(Key(XYZ), {31 | 0x300}),
         {"mov oPos, r0\nrcp r1.y, r0.w\nmul r1.x, r0.z, r1.y\nmov oT0.xy, r1\n"}, {}},
        {"the down direction in world space", WithEntries(Key(XYZ), {0xF | WORLD}),
         {"mov r0.xy, c4.x\nmov r0.z, -c4.y\nmov oT0.xyz, r0\n"}, {}},
        {"reflection of a set about the object normal reads one input", WithEntries(Key(XYZ | NORMAL | TEX(1),
             IDx9::DX_GEN_NO_PACKING), {0x2000}),
         {"mov r0, v8\ndp3 r1, -r0, v3\nadd r1, r1, r1\nmad r1.xyz, -r1, v3, -r0\nmov oT0.xy, r1\n"}, {}},
        {"haze mode 0 is zero", WithEntries(Key(XYZ, HAZE(0)), {26}), {"mov r0, c4.x\nmov oT0.xy, r0\n"}, {}},
        // Only the view-depth row of the world-view matrix.
        {"linear haze", WithEntries(Key(XYZ, HAZE(2)), {26}),
         {"dp4 r0.z, v0, c6\nmad r1.w, r0.z, c7.x, c7.y\nmul r1.xyz, c8, r1.w\n"}, {"c4\n", "c5\n"}},
        {"ground cover wins over vegetation", Key(XYZ | NORMAL | DIFFUSE, GROUND | VEGETATION), {}, {"c13"}},
        {"skinned vertices get no wind", Key(SKINNED | DIFFUSE, VEGETATION | GROUND), {}, {"frc"}},
        {"vegetation without a normal leaves the leaf edge out", Key(XYZ | DIFFUSE, VEGETATION), {"frc"}, {"v3"}},
    };
    for (const TextCase& c : cases) {
        Generated g;
        GenerateAll(&g, c.key);
        ASSERT_TRUE(g.ok) << c.what;
        // Kept in a variable because the searches below use it repeatedly and a failure prints the
        // whole stream.
        std::string text = g.Text();
        for (const char* piece : c.present)
            EXPECT_NE(text.find(piece), std::string::npos) << c.what << ": " << piece << "\n" << text;
        for (const char* piece : c.absent)
            EXPECT_EQ(text.find(piece), std::string::npos) << c.what << ": " << piece << "\n" << text;
    }
    // A set's texture matrix is the pair of ids 39 + 2 x set and the one after it.
    Generated matrix;
    // For set 1 the ids are 39 + 2 = 41 and 42, one register each, at c4 and c5. These are the
    // registers the dp4 pair of the texture matrix case above reads.
    GenerateAll(&matrix, WithEntries(Key(XYZ | TEX(2), IDx9::DX_GEN_TEX_TRANSFORM | IDx9::DX_GEN_NO_PACKING), {1}));
    EXPECT_EQ(matrix.List(), (std::vector<std::pair<u32, u32>>{Entry(DX_CONST_WORLD_VIEW_PROJECTION, 0, 4),
                                                               Entry(41, 4, 1), Entry(42, 5, 1)}));
    // Both wind flags give exactly the ground-cover shader.
    Generated both, ground;
    // The case above shows only that c13 is absent. Comparing whole streams also covers the
    // instructions, the literals and the register numbers.
    GenerateAll(&both, Key(XYZ | NORMAL | DIFFUSE, GROUND | VEGETATION));
    GenerateAll(&ground, Key(XYZ | NORMAL | DIFFUSE, GROUND));
    EXPECT_EQ(both.Text(), ground.Text());
}

// Seven is the largest count a three-bit field can hold, so this is the fullest lighting key. It
// must still fit the shader's limits, pass validation and ask for the right id of each light.
TEST(Dx9ShaderGenOutputTest, SevenLightsOfEachKindUseTheirIdsAndNeverTheEighth) {
    Generated g;
    GenerateAll(&g, Key(XYZ | NORMAL, LIT | OMNI(7) | 7));
    ASSERT_TRUE(g.ok);
    g.Text();  // validates
    // A set drops order and repeats, since this test is about which ids occur and the goldens
    // already pin the order.
    std::set<u32> ids;
    for (const auto& entry : g.List())
        ids.insert(entry.first);
    std::set<u32> expected = {DX_CONST_WORLD_VIEW_PROJECTION, DX_CONST_AMBIENT, DX_CONST_WORLD};
    // Directional light i uses ids 15 + i and 7 + i, omni light i uses 31 + i and 23 + i, as in
    // SetLights below. The last pass, i = 6, adds 21, 13, 37 and 29.
    for (u32 i = 0; i < 7; ++i)
        expected.insert({15 + i, 7 + i, 31 + i, 23 + i});
    EXPECT_EQ(ids, expected);
    // The ids an index of 7 would give: 7 + 7, 15 + 7, 23 + 7 and 31 + 7. The set comparison
    // already rules them out, but this names the id that slipped in.
    for (u32 eighth : {14u, 22u, 30u, 38u})
        EXPECT_EQ(ids.count(eighth), 0u) << eighth;
}

// Two ramp entries do not share their material constants: the second asks for the same seven
// tokens again and gets seven new registers. A loader that fills constants from the list must
// therefore expect the same token more than once.
TEST(Dx9ShaderGenOutputTest, EachRampAsksForItsSevenMaterialConstantsAgain) {
    Generated g;
    GenerateAll(&g, WithEntries(Key(XYZ), {24, 24}));
    ASSERT_TRUE(g.ok);
    g.Text();
    std::vector<u32> tokens, registers;
    for (const auto& [name, word] : g.List()) {
        // Values below DX_CONST_COUNT are the engine's own ids and larger ones are tokens of
        // material constant names. The filter drops the clip and world matrices and the eye
        // position and keeps the fourteen tokens.
        if (name >= DX_CONST_COUNT) {
            tokens.push_back(name);
            registers.push_back(word);
        }
    }
    // The expected order within one ramp is the colour names first, then the coefficients.
    std::vector<u32> once;
    for (const char* name : DX_CONST_RAMP_NAMES)
        once.push_back(TokenFromString(name));
    once.push_back(TokenFromString(DX_CONST_RAMP_COEFFICIENTS));
    std::vector<u32> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(tokens, twice);
    // std::unique only finds equal neighbours, so the words are sorted first. This breaks their
    // pairing with the tokens, which were compared before.
    std::sort(registers.begin(), registers.end());
    EXPECT_EQ(std::unique(registers.begin(), registers.end()), registers.end());
    // The upper half of a list word holds the register count, one for a material constant. With
    // equal counts, different words mean different registers.
    for (u32 word : registers)
        EXPECT_EQ(word >> 16, 1u);
}

// ---- Refused keys ----

std::vector<std::u16string> s_refusalLines;
// Severity that Capture keeps. It is a file variable because the log callback receives no context
// of its own, and a test sets it before it generates.
int s_severity;
// Matches one severity exactly instead of taking a minimum, so lines of other levels do not
// disturb the expected counts. The text is copied into the vector and the pointer is not kept.
void Capture(int severity, const wchar* text) {
    if (severity == s_severity)
        s_refusalLines.push_back(text);
}

// A key the sections cannot serve must end with ok false and a bounded stream, not stop the
// program. The test then checks which bound a refusal names, and last the milder outcome, where an
// unhandled combination logs an error and still yields a valid shader.
TEST(Dx9ShaderGenOutputTest, KeysTheSectionsCannotServeAreRefusedNotAsserted) {
    struct Case {
        const char* what;
        DxVertexShaderKey key;
    };
    // Several refusals depend on what came before. Entry 27 alone passes as the back-lit golden,
    // but after the lit colour has written oD0, or after 0x6B has made a world normal, it is
    // refused. The ninth output fails even when it is the zero entry 0xFFFFFFFF, because that
    // takes a texture output too.
    const Case cases[] = {
        {"back-lit colour after the lit oD0", WithEntries(Key(XYZ | NORMAL | DIFFUSE, LIT | 1), {27})},
        {"back-lit colour after a world normal", WithEntries(Key(XYZ | NORMAL | DIFFUSE), {0x6B, 27})},
        {"modes 16-23", WithEntries(Key(XYZ), {19})},
        {"a tangent in view space", WithEntries(Key(XYZ | FRAME), {13 | 2 << 5})},
        {"a binormal in clip space", WithEntries(Key(XYZ | FRAME), {14 | CLIP})},
        {"reflection in clip space", WithEntries(Key(XYZ | NORMAL), {0x200B | CLIP})},
        {"haze mode 3", WithEntries(Key(XYZ, HAZE(3)), {26})},
        {"the vertex colour of a vertex without one", WithEntries(Key(XYZ), {25})},
        {"a tangent-space vector without a tangent", WithEntries(Key(XYZ | NORMAL), {8 | 1 << 5})},
        {"a third colour output", WithEntries(Key(XYZ | DIFFUSE), {0x20019, 0x20019, 0x20019})},
        {"a ninth texture output", WithEntries(Key(XYZ), {0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC})},
        {"a ninth zero output", WithEntries(Key(XYZ), {0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xFFFFFFFF})},
        // Fourteen heavy entries pass the model's constants or the token buffer.
        {"fourteen ramps", WithEntries(Key(XYZ), {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24})},
    };
    // The callback stays registered until the last key is generated. The checks up to there are
    // EXPECTs, because an ASSERT would leave the test with Capture still attached to the log.
    LogAddCallback(Capture);
    s_severity = LOG_TYPE_PERF;
    for (const Case& c : cases) {
        Generated g;
        GenerateAll(&g, c.key);
        EXPECT_FALSE(g.ok) << c.what;
        // A refusal must also stop the writing, so the stream may not have grown past the output
        // buffer.
        EXPECT_LE(g.output.Count(), IDx9::DX_VS_OUTPUT_WORDS) << c.what;
    }
    // A projection whose four material registers would pass c64 names the bound it breaks:
    // c0-c3 clip, 52 constants of other sections, c56-c58 world, c59-c61 view, c62-c65.
    s_refusalLines.clear();
    Generated projection;
    GenerateKey(&projection, WithEntries(Key(XYZ), {30}), 4, [](DxVsGenerator& gen) {
        // Fifty-two requests fill c4-c55, which leaves nine registers up to c64. The projection
        // needs ten: three for the world rows, three for the view rows and four from the material.
        for (u32 i = 0; i < 52; ++i)
            gen.TokenConstant(0x1000 + i);
        gen.TexGenOutputs();
    });
    EXPECT_FALSE(projection.ok);
    // Comparing the whole vector also demands a single line, so one broken bound is reported once.
    EXPECT_EQ(s_refusalLines, std::vector<std::u16string>{Wide("lmvpd <= SHADER_MAX_VS_CONST")});
    // An unhandled vector and space is an error line and a zero, not a refusal.
    s_severity = LOG_TYPE_ERROR;
    s_refusalLines.clear();
    Generated g;
    GenerateAll(&g, WithEntries(Key(XYZ), {8}));
    // Removed before the ASSERTs below, so that a failure there cannot leave the callback behind
    // for later tests.
    LogRemoveCallback(Capture);
    ASSERT_TRUE(g.ok);
    // c4 is the first register after the clip matrix and holds the literal zero. The output is
    // still written, so a pixel shader reading oT0 gets zeros.
    EXPECT_NE(g.Text().find("mov r0, c4.x\nmov oT0.xyz, r0\n"), std::string::npos) << g.Text();
    // Guards the index below: with no captured line, element 0 would not exist.
    ASSERT_EQ(s_refusalLines.size(), 1u);
    EXPECT_EQ(s_refusalLines[0], Wide("Unhandled vector / space combination 8, 0."));
}

// ---- Interpreter against CPU formulas ----

struct Vec3 {
    float x, y, z;
};
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Saturate(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// One directional and one omni light with different values in each colour channel, so that swapped
// lights or channels change the result.
struct Lights {
    float ambient[3] = {0.1f, 0.15f, 0.2f};
    Vec3 direction{0.3f, -0.8f, -0.5f};  // the way the light shines
    float dirColour[3] = {0.7f, 0.5f, 0.25f};
    Vec3 omni{1.5f, 2.0f, 0.5f};
    // The omni light fades as (rangeEnd - distance) x scale, clamped to 0..1. With 4 and 0.5 it is
    // at full strength up to distance 2, at half strength at 3 and gone from 4 on.
    float rangeEnd = 4.0f, scale = 0.5f;
    float omniColour[3] = {0.2f, 0.6f, 0.9f};
};

// The world matrix: a rotation about z, a scale and a translation.
const float s_world[3][4] = {{0, -2, 0, 0.5f}, {2, 0, 0, -0.25f}, {0, 0, 2, 1}};

// Finds registers by id through the generated list, so the values land correctly whatever order
// the sections asked in. The key must have the lit colour and one light of each kind, since those
// ids are looked up here. The ambient w of 0.5 is a decoy: the test expects an output alpha of
// exactly 1.
void SetLights(ShaderConstants& c, const Generated& g, const Lights& l) {
    auto set = [&](u32 id, float x, float y, float z, float w) {
        float* f = c.f[Register(g, id)];
        f[0] = x, f[1] = y, f[2] = z, f[3] = w;
    };
    set(DX_CONST_AMBIENT, l.ambient[0], l.ambient[1], l.ambient[2], 0.5f);
    // Copies twelve floats, so the three rows fill three consecutive registers.
    memcpy(c.f[Register(g, DX_CONST_WORLD)], s_world, sizeof(s_world));
    set(15, l.direction.x, l.direction.y, l.direction.z, 0);
    set(7, l.dirColour[0], l.dirColour[1], l.dirColour[2], 1);
    set(31, l.omni.x, l.omni.y, l.omni.z, l.rangeEnd);
    set(23, l.omniColour[0], l.omniColour[1], l.omniColour[2], l.scale);
}

// With w = 1 the translation is added, for positions; with w = 0 it drops out, for directions. The
// position (0.5, -0.4, 0.1) becomes (0.8 + 0.5, 1 - 0.25, 0.2 + 1) = (1.3, 0.75, 1.2).
Vec3 ToWorld(Vec3 v, float w) {
    return {s_world[0][0] * v.x + s_world[0][1] * v.y + s_world[0][2] * v.z + s_world[0][3] * w,
            s_world[1][0] * v.x + s_world[1][1] * v.y + s_world[1][2] * v.z + s_world[1][3] * w,
            s_world[2][0] * v.x + s_world[2][1] * v.y + s_world[2][2] * v.z + s_world[2][3] * w};
}

// The lit colour of one directional and one omni light.
void CpuLit(const Lights& l, bool wrap, Vec3 position, Vec3 normal, float out[3]) {
    Vec3 n = ToWorld(normal, 0);
    // The world matrix scales by 2, so the rotated normal must be brought back to unit length. The
    // scale is the same on each axis, so the plain rows keep its direction right.
    n = Scale(n, 1 / std::sqrt(Dot(n, n)));
    Vec3 p = ToWorld(position, 1);
    // Negated because the direction points away from the light, while the lighting needs the angle
    // towards it.
    float d = -Dot(n, l.direction);
    // Wrapping maps -1, 0 and 1 to 0, 0.25 and 1, so it needs no clamp. For the facing-away normal
    // d is about -0.6, which gives about 0.04 when wrapped and 0 when not.
    d = wrap ? (0.5f * d + 0.5f) * (0.5f * d + 0.5f) : std::max(d, 0.0f);
    Vec3 toLight = Sub(l.omni, p);
    float distance = std::sqrt(Dot(toLight, toLight));
    // The unclamped cosine can be negative and the range term can leave 0..1, so both are limited
    // before they are multiplied. From rangeEnd on the second factor is 0 whatever the normal
    // says.
    float o = std::max(Dot(n, Scale(toLight, 1 / distance)), 0.0f) * Saturate((l.rangeEnd - distance) * l.scale);
    for (u32 i = 0; i < 3; ++i)
        out[i] = l.ambient[i] + d * l.dirColour[i] + o * l.omniColour[i];
}

TEST(Dx9ShaderGenOutputTest, TheLitColourIsTheCpuLightingOfTheVertex) {
    struct Case {
        const char* what;
        u32 genKey;
        Vec3 position, normal;
    };
    const Case cases[] = {
        {"facing both lights", LIT | OMNI(1) | 1, {0.5f, -0.4f, 0.1f}, {0.2f, 0.9f, 0.3f}},
        {"inside the full-strength range", LIT | OMNI(1) | 1, {-0.6f, -0.2f, 0.2f}, {-0.3f, 0.6f, 0.5f}},
        {"past the range end", LIT | OMNI(1) | 1, {-2.0f, 1.5f, -1.0f}, {0.5f, 0.5f, 0.7f}},
        {"facing away", LIT | OMNI(1) | 1, {0.5f, -0.4f, 0.1f}, {-0.2f, -0.9f, -0.3f}},
        {"wrapped, facing away", LIT | WRAP | OMNI(1) | 1, {0.5f, -0.4f, 0.1f}, {-0.2f, -0.9f, -0.3f}},
    };
    Lights lights;
    for (const Case& c : cases) {
        Generated g;
        GenerateAll(&g, Key(XYZ | NORMAL, c.genKey));
        ASSERT_TRUE(g.ok) << c.what;
        ShaderInterpreter interpreter;
        std::string error;
        ASSERT_TRUE(interpreter.Load(g.output.Ptr(), g.output.Count(), &error)) << error;
        SetLights(interpreter.Constants(), g, lights);
        ShaderLane lane;
        // Position takes w = 1 and goes to v0, the normal takes w = 0 and goes to v3.
        const float position[4] = {c.position.x, c.position.y, c.position.z, 1};
        const float normal[4] = {c.normal.x, c.normal.y, c.normal.z, 0};
        std::copy(position, position + 4, lane.input[0]);
        std::copy(normal, normal + 4, lane.input[3]);
        ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;
        float expected[3];
        CpuLit(lights, c.genKey & WRAP, c.position, c.normal, expected);
        for (u32 i = 0; i < 3; ++i)
            EXPECT_NEAR(lane.attrOut[0][i], expected[i], 1e-4f) << c.what << " " << i;
        // Compared exactly because the alpha is a moved literal and not a computed value.
        EXPECT_EQ(lane.attrOut[0][3], 1.0f) << c.what;
    }
}

// The distance ramp and exponential haze of a world position, by their formulas.
TEST(Dx9ShaderGenOutputTest, TheRampAndHazeAreTheirCpuFormulas) {
    // From the eye these lie at about 1.9, 35 and 109 in the horizontal plane, so they reach the
    // first ramp band, the middle and the stretch past the last start distance of 90.
    const Vec3 positions[] = {{0.5f, -0.4f, 0.1f}, {9.0f, 14.0f, -3.0f}, {-30.0f, 45.0f, 6.0f}};
    const float eye[4] = {2.0f, -1.0f, 3.0f, 0};
    // Ramp entries: colour, start distance; then the coefficient pair.
    const float ramp[6][4] = {{0.9f, 0.1f, 0.1f, 0}, {0.1f, 0.8f, 0.2f, 10}, {0.2f, 0.3f, 0.9f, 25},
                              {0.7f, 0.7f, 0.1f, 40}, {0.4f, 0.1f, 0.6f, 60}, {0.0f, 0.5f, 0.5f, 90}};
    // The ramp's alpha is distance x 0.02 + 0.25. It is not clamped: the farthest position gives
    // about 2.43.
    const float coefficients[4] = {0.02f, 0.25f, 0, 0};
    // The w of a fog colour is the largest opacity that fog may reach, 0.9 for the distance fog
    // and 0.6 for the height fog.
    const float fog1[4] = {0.6f, 0.7f, 0.8f, 0.9f}, fog2[4] = {0.3f, 0.2f, 0.1f, 0.6f};
    // The x and y of the scales shape the distance fog, z and w the height fog. The height fog
    // fades in with distance x 0.05, reaching its full share at distance 20, and vanishes above
    // world z = 1.5, where its exponent changes sign.
    const float fogValue[4] = {0.05f, 0, 0, 0}, fogScales[4] = {0.04f, -0.1f, -0.2f, 0.3f};
    for (u32 mode : {24u, 26u}) {
        Generated g;
        // Flag 0x100 makes the entry write .xyzw, which the comparison of the fourth component
        // needs. The haze mode in the key matters to mode 26 alone.
        GenerateAll(&g, WithEntries(Key(XYZ, HAZE(1)), {mode | 0x100}));
        ASSERT_TRUE(g.ok) << mode;
        ShaderInterpreter interpreter;
        std::string error;
        ASSERT_TRUE(interpreter.Load(g.output.Ptr(), g.output.Count(), &error)) << error;
        ShaderConstants& k = interpreter.Constants();
        memcpy(k.f[Register(g, DX_CONST_WORLD)], s_world, sizeof(s_world));
        memcpy(k.f[Register(g, DX_CONST_EYE_POSITION)], eye, sizeof(eye));
        // The two shaders ask for different constants, so only those in this shader's list are
        // looked up. The ramp's are found by the token of their name, the fog's by engine id.
        if (mode == 24) {
            for (u32 i = 0; i < 6; ++i)
                memcpy(k.f[Register(g, TokenFromString(DX_CONST_RAMP_NAMES[i]))], ramp[i], sizeof(ramp[i]));
            memcpy(k.f[Register(g, TokenFromString(DX_CONST_RAMP_COEFFICIENTS))], coefficients, sizeof(coefficients));
        } else {
            memcpy(k.f[Register(g, DX_CONST_FOG_COLOR_1)], fog1, sizeof(fog1));
            memcpy(k.f[Register(g, DX_CONST_FOG_COLOR_2)], fog2, sizeof(fog2));
            memcpy(k.f[Register(g, DX_CONST_FOG_VALUE)], fogValue, sizeof(fogValue));
            memcpy(k.f[Register(g, DX_CONST_FOG_SCALES)], fogScales, sizeof(fogScales));
        }
        for (const Vec3& position : positions) {
            ShaderLane lane;
            const float input[4] = {position.x, position.y, position.z, 1};
            std::copy(input, input + 4, lane.input[0]);
            ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;
            Vec3 p = ToWorld(position, 1);
            float expected[4];
            if (mode == 24) {
                // The ramp measures distance in x and y only, while the haze below uses three
                // axes.
                float d = std::sqrt((eye[0] - p.x) * (eye[0] - p.x) + (eye[1] - p.y) * (eye[1] - p.y));
                expected[0] = expected[1] = expected[2] = 0.5f;
                // Blends from the farthest colour to the nearest, starting at grey 0.5. At
                // distance 1.9 the upper five factors are 0, so the result is ramp[1] before the
                // last step, which then mixes in about 5 percent of it with ramp[0]. The decrement
                // in the condition lets the unsigned index stop after 0.
                for (u32 e = 6; e-- > 0;) {
                    float f = Saturate((d - ramp[e][3]) / 36);
                    for (u32 i = 0; i < 3; ++i)
                        expected[i] = f * expected[i] + (1 - f) * ramp[e][i];
                }
                expected[3] = d * coefficients[0] + coefficients[1];
            } else {
                Vec3 fromEye = Sub(p, {eye[0], eye[1], eye[2]});
                float d = std::sqrt(Dot(fromEye, fromEye));
                // Below distance 2.5 the exponent is positive and the term negative, so the clamp
                // turns it into no fog.
                float distanceFog = Saturate(1 - std::exp2(-(d * fogScales[0] + fogScales[1])));
                float heightFog = Saturate(1 - std::exp2(-(p.z * fogScales[2] + fogScales[3]))) *
                                  std::min(d * fogValue[0], 1.0f);
                // The caps are applied after the fog amounts are computed. At the farthest
                // position the distance fog is about 0.95 and is held at 0.9.
                float a1 = std::min(distanceFog, fog1[3]), a2 = std::min(heightFog, fog2[3]);
                for (u32 i = 0; i < 3; ++i)
                    expected[i] = fog2[i] * a2 * (1 - distanceFog) + fog1[i] * a1;
                expected[3] = a2 * (1 - distanceFog) + a1;
            }
            for (u32 i = 0; i < 4; ++i)
                EXPECT_NEAR(lane.texOut[0][i], expected[i], 1e-4f) << mode << " " << position.x << " " << i;
        }
    }
}

// Rounds towards minus infinity, so negative input still gives 0..1: -0.25 becomes 0.75.
float Frac(float x) { return x - std::floor(x); }
// A smoothed triangle wave of period 1 that stays within 0..1: 0 at x = 0, 0.5 at 0.25 and 1 at
// 0.5.
float Wave(float x) {
    float s = std::fabs(2 * Frac(x + 0.5f) - 1);
    return s * s * (3 - 2 * s);
}

// Moving vertices are compared with a CPU version of the ground-cover sway. The other two cases
// have the weighting colours at zero and must leave the position where it was. The green value
// stays at 0.6 in them, because it shifts the phase and must not move a vertex by itself.
TEST(Dx9ShaderGenOutputTest, TheWindMovesThePositionAsTheCpuSwayDoes) {
    struct Case {
        const char* what;
        u32 genKey;
        float colour[4];  // red, green, blue, alpha
        bool unchanged;
    };
    const Case cases[] = {
        {"ground cover swaying", GROUND, {0.3f, 0.6f, 0.2f, 0.8f}, false},
        {"ground cover with alpha 0", GROUND, {0.3f, 0.6f, 0.2f, 0}, true},
        {"vegetation with alpha, red and blue 0", VEGETATION, {0, 0.6f, 0, 0}, true},
    };
    const float steady[4] = {0.4f, -0.3f, 0.1f, 0.5f}, sway[4] = {0.6f, 0.2f, -0.1f, 0.7f};
    const float time = 13.7f, item[4] = {0.2f, 0.3f, 1.5f, 0.8f};
    const Vec3 position{1.25f, -0.5f, 2.0f};
    for (const Case& c : cases) {
        // The animated object position goes out through oT0.
        Generated g;
        // 0x10C is mode 12 in space 0 with the .xyzw flag, so the position can be read after the
        // wind and before any matrix.
        GenerateAll(&g, WithEntries(Key(XYZ | NORMAL | DIFFUSE, c.genKey), {0x10C}));
        ASSERT_TRUE(g.ok) << c.what;
        ShaderInterpreter interpreter;
        std::string error;
        ASSERT_TRUE(interpreter.Load(g.output.Ptr(), g.output.Count(), &error)) << error;
        ShaderConstants& k = interpreter.Constants();
        memcpy(k.f[Register(g, DX_CONST_DIRECTION)], steady, sizeof(steady));
        memcpy(k.f[Register(g, DX_CONST_DIRECTION_SCALED)], sway, sizeof(sway));
        k.f[Register(g, DX_CONST_TIME)][0] = time;
        // Ground cover does not ask for this constant, so there is no register to look up in its
        // list.
        if (c.genKey & VEGETATION)
            memcpy(k.f[Register(g, DX_CONST_ITEM_VALUE)], item, sizeof(item));
        memcpy(k.f[Register(g, DX_CONST_WORLD)], s_world, sizeof(s_world));
        ShaderLane lane;
        const float input[4] = {position.x, position.y, position.z, 1};
        std::copy(input, input + 4, lane.input[0]);
        const float normal[4] = {0.6f, 0.0f, 0.8f, 0};
        std::copy(normal, normal + 4, lane.input[3]);
        std::copy(c.colour, c.colour + 4, lane.input[6]);
        ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;

        Vec3 expected = position;
        if (!c.unchanged) {
            // The phase comes from the object's translation, so neighbours sway out of step. Here
            // the sum is 1.25, and 100 x Frac(0.0125) gives 1.25 back, plus green 0.6 makes 1.85.
            float phase = 100 * Frac(0.01f * (s_world[0][3] + s_world[1][3] + s_world[2][3])) + c.colour[1];
            // The wave only varies the strength between 0.9 and 1. With 13.7 x 0.25 + 1.85 = 5.275
            // it is about 0.57, so b is about 0.957.
            float b = 0.9f + 0.1f * Wave(time * 0.25f + phase);
            Vec3 wind{steady[0] + b * sway[0], steady[1] + b * sway[1], steady[2] + b * sway[2]};
            // Alpha weights the bend steeply: 0.8 gives q of about 0.59 and a bend of about 0.93,
            // while 0 gives no movement at all.
            float q = (b * c.colour[3]) * (b * c.colour[3]);
            float bend = q * q + q;
            float length = std::sqrt(Dot(position, position));
            // The wind through the rows: a row-weighted sum, x and y only.
            expected.x += bend * (wind.x * s_world[0][0] + wind.y * s_world[1][0] + wind.z * s_world[2][0]);
            expected.y += bend * (wind.x * s_world[0][1] + wind.y * s_world[1][1] + wind.z * s_world[2][1]);
            // Scales back to the old distance from the object's origin, so the vertex swings on an
            // arc and the plant does not stretch. This is also how z changes, although the wind
            // adds nothing to it.
            expected = Scale(expected, length / std::sqrt(Dot(expected, expected)));
            // Without a visible movement a shader that ignores the wind would pass as well.
            ASSERT_GT(std::fabs(expected.x - position.x), 0.01f) << "the case must move the vertex";
        }
        EXPECT_NEAR(lane.texOut[0][0], expected.x, 1e-4f) << c.what;
        EXPECT_NEAR(lane.texOut[0][1], expected.y, 1e-4f) << c.what;
        EXPECT_NEAR(lane.texOut[0][2], expected.z, 1e-4f) << c.what;
    }
}

}  // namespace
