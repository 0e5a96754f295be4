/*
 * Tests the Direct3D 9 render, sampler and texture-stage state blocks, the table of built-in
 * shader constants, and the choice and use of shader objects. The state tests run on a headless
 * device whose calls are logged as text in s_calls, and they compare the lines that begin with
 * "Set" with literal expectations. The base fixture builds context 1 and its device, resets the
 * states and empties the log; tests clear the log again just before a step they measure. A derived
 * fixture swaps the global shader hooks for test factories and puts the old ones back afterwards.
 * Values and marks live in the context, so what a block calls depends on the blocks set before it
 * in the same test.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Services/Token/Token.h"

namespace {

using namespace Platform;

// The logged calls of the Set methods that change device state, without their results.
std::vector<std::string> StateCalls() {
    std::vector<std::string> calls;
    for (const std::string& line : s_calls) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that does not scan the line.
        if (line.rfind("Set", 0) != 0)
            continue;
        // A line without " = " gives npos as the length, and substr then keeps the whole line.
        calls.push_back(line.substr(0, line.find(" = ")));
    }
    return calls;
}

// The opening parenthesis is part of the prefix, so SetVertexShaderConstantF and its relatives are
// not counted.
size_t CountSetVertexShader() {
    std::vector<std::string> calls = StateCalls();
    return size_t(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& c) { return c.rfind("SetVertexShader(", 0) == 0; }));
}

// Builds the log line expected for one render state: the state in decimal, the value in lowercase
// hex. Rs(24, 128) gives "SetRenderState(24, 0x80)". The text must match the logged call character
// for character, because the tests compare whole strings.
std::string Rs(u32 state, u32 value) {
    char text[64];
    snprintf(text, sizeof(text), "SetRenderState(%u, 0x%x)", state, value);
    return text;
}

// Context 1 with a headless device whose states were reset, the call log collected.
class Dx9StateTest : public Dx9Test {
protected:
    // The order matters: the device must be in place before the reset, which sends the defaults to
    // it. The log is emptied last, so a test starts without the calls of its own preparation.
    void SetUp() override {
        Dx9Test::SetUp();
        ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
        context->device = D3d9TestDevice(Dx9D3dGet(), 16);
        ASSERT_NE(context->device, nullptr);
        Dx9ShaderResetStates(context);
        D3d9SetCallLog(CollectCall, nullptr);
        s_calls.clear();
    }

    // The release works through the context, so it has to run before the base class tears down.
    void TearDown() override {
        Dx9ShaderReleaseAll(context);
        Dx9Test::TearDown();
    }

    // Looked up by id in SetUp and only borrowed; the fixture never deletes it.
    IDx9::DxContext* context = nullptr;
};

// ---- Constant names and tokens ----

TEST(Dx9ConstantTest, TheTableHoldsEveryIdOnceSortedByTheTokensOfTheChosenNames) {
    std::vector<bool> seen(DX_CONST_COUNT);
    for (u32 i = 0; i < DX_CONST_COUNT; ++i) {
        const DxConstantToken& entry = DX_CONST_TOKENS[i];
        ASSERT_LT(entry.id, DX_CONST_COUNT);
        EXPECT_FALSE(seen[entry.id]) << entry.id;
        seen[entry.id] = true;
        // The comparison is strict, so it rules out equal tokens as well as a wrong order. The
        // first entry has no predecessor to compare with.
        if (i) {
            EXPECT_LT(DX_CONST_TOKENS[i - 1].token, entry.token) << i;
        }
        // An id without a name belongs to the id just before it and takes that name's token plus
        // 1. A named id uses its own token, since the comparison added below is then 0.
        u32 first = DX_CONST_NAMES[entry.id] ? entry.id : entry.id - 1;
        ASSERT_NE(DX_CONST_NAMES[first], nullptr) << entry.id;
        u32 expected = TokenFromString(DX_CONST_NAMES[first]) + (first != entry.id);
        EXPECT_EQ(entry.token, expected) << entry.id;
        EXPECT_EQ(Dx9ConstantGetToken(entry.id), entry.token);
    }
    // Only the second rows of the eight texture transforms go without a name of their own.
    for (u32 id = 0; id < DX_CONST_COUNT; ++id) {
        // Odd offsets from the first transform are second rows. The upper bound of 54 is needed
        // because the ids after it have names again, whatever their offset.
        bool secondRow = id >= DX_CONST_TEX_TRANSFORM + 1 && id <= 54 && (id - DX_CONST_TEX_TRANSFORM) % 2;
        EXPECT_EQ(DX_CONST_NAMES[id] == nullptr, secondRow) << id;
    }
    // The full order is pinned here, so renaming a constant, which changes its token, shows up as
    // a moved id. Pairs such as 39, 40 and 41, 42 stand side by side because the second token is
    // the first plus 1.
    const u32 order[DX_CONST_COUNT] = {5,  7,  23, 61, 15, 59, 57, 58, 31, 64, 39, 40, 1,  8,  24, 62, 16,
                                       6,  32, 41, 42, 9,  25, 17, 63, 33, 43, 44, 10, 26, 18, 3,  34, 45,
                                       46, 11, 27, 19, 0,  35, 47, 48, 12, 28, 20, 36, 49, 50, 13, 29, 21,
                                       60, 37, 51, 52, 14, 30, 22, 38, 53, 54, 2,  55, 56, 65, 4};
    for (u32 i = 0; i < DX_CONST_COUNT; ++i)
        EXPECT_EQ(DX_CONST_TOKENS[i].id, order[i]) << i;
    // An id just past the table and the largest possible id both answer 0.
    EXPECT_EQ(Dx9ConstantGetToken(DX_CONST_COUNT), 0u);
    EXPECT_EQ(Dx9ConstantGetToken(0xFFFFFFFF), 0u);
}

TEST(Dx9ConstantTest, TokensOfBuiltInNamesBecomeIdsAndEverythingElseStaysAToken) {
    for (const DxConstantToken& entry : DX_CONST_TOKENS) {
        // A second row has a token in the table but does not turn into an id: the lookup hands its
        // token back unchanged.
        bool secondRow = !DX_CONST_NAMES[entry.id];
        EXPECT_EQ(Dx9ConstantFromToken(entry.token), secondRow ? entry.token : entry.id) << entry.id;
        // Plus 1 fails the pre-test: a second row is never an id, nor is anything past it.
        EXPECT_EQ(Dx9ConstantFromToken(entry.token + 1), entry.token + 1) << entry.id;
    }
    // The generator's material names are tokens of their own, distinct from each other.
    std::vector<u32> material;
    for (const char* name : DX_CONST_RAMP_NAMES)
        material.push_back(TokenFromString(name));
    for (const char* name : DX_CONST_PROJECTION_ROWS)
        material.push_back(TokenFromString(name));
    material.push_back(TokenFromString(DX_CONST_RAMP_COEFFICIENTS));
    material.push_back(TokenFromString(DX_CONST_PROJECTION_FADE));
    // A material token that came back changed would have been taken for a built-in constant.
    for (u32 token : material)
        EXPECT_EQ(Dx9ConstantFromToken(token), token);
    // Sorting brings equal tokens together, so a search for equal neighbours that reaches the end
    // proves that all of them differ.
    std::sort(material.begin(), material.end());
    EXPECT_EQ(std::adjacent_find(material.begin(), material.end()), material.end());
    EXPECT_EQ(Dx9ConstantFromToken(TokenFromString("fog")), TokenFromString("fog"));
}

TEST(Dx9ConstantTest, FindSearchesTheItemThenTheMaterialAndFallsBackToZeros) {
    const u32 a = TokenFromString("alpha"), b = TokenFromString("beta"), c = TokenFromString("gamma");
    // "beta" is in both lists with different values, so the 5 expected below shows that the item's
    // value wins over the material's 9.
    GrDdiConstant item[2] = {{a, {1, 2, 3, 4}}, {b, {5, 6, 7, 8}}};
    // The lists are passed in ascending token order. Which name has the smaller token is not
    // evident from the names, so the test orders the pair at run time.
    if (item[0].token > item[1].token)
        std::swap(item[0], item[1]);
    GrDdiConstant material[2] = {{b, {9, 9, 9, 9}}, {c, {-1, -2, -3, -4}}};
    if (material[0].token > material[1].token)
        std::swap(material[0], material[1]);
    EXPECT_EQ(Dx9ConstantFind(b, 2, item, 2, material)[0], 5.0f);
    EXPECT_EQ(Dx9ConstantFind(c, 2, item, 2, material)[3], -4.0f);
    EXPECT_EQ(Dx9ConstantFind(a, 2, item, 0, nullptr)[1], 2.0f);
    // Both misses must return the same address, which means one shared vector of zeros, and the
    // second call shows that empty null lists are accepted too.
    const float* missing = Dx9ConstantFind(TokenFromString("delta"), 2, item, 2, material);
    EXPECT_EQ(missing, Dx9ConstantFind(TokenFromString("omega"), 0, nullptr, 0, nullptr));
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(missing[i], 0.0f);
}

// The precompiled shaders are the assembler's output of their text plus a constant table.
TEST(Dx9ConstantTest, PresetShadersAreTheAssembledTextWithAConstantTable) {
    struct Case {
        const u32* words;
        u32 count;
        const char* text;
    } cases[] = {
        {DX9_PRESET_VERTEX_SHADER, DX9_PRESET_VERTEX_SHADER_WORDS,
         "vs_2_0\ndcl_position v0\ndp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n"},
        {DX9_PRESET_PIXEL_SHADER, DX9_PRESET_PIXEL_SHADER_WORDS, "ps_2_0\ndef c0, 0, 0, 0, 0\nmov oC0, c0\n"},
    };
    for (const Case& c : cases) {
        ShaderProgram program;
        std::string error;
        ASSERT_TRUE(ShaderTokenCheck(c.words, c.count, &program, &error)) << error;
        std::vector<uint32_t> assembled;
        ASSERT_TRUE(ShaderTokenAssemble(c.text, &assembled, &error)) << error;
        // In Direct3D shader code a comment token has 0xFFFE in its low half and its length in
        // words in bits 16 to 30. The mask leaves out the top bit.
        u32 comment = (c.words[1] >> 16) & 0x7FFF;
        ASSERT_EQ(c.words[1] & 0xFFFF, 0xFFFEu);
        EXPECT_EQ(c.words[2], 0x42415443u);  // "CTAB"
        // The assembled text has no constant table, so the comment is cut out before comparing.
        // The version word is kept, then the copy resumes after the comment token and its body: a
        // comment of 10 words would resume at word 12.
        std::vector<uint32_t> code(c.words, c.words + 1);
        code.insert(code.end(), c.words + 2 + comment, c.words + c.count);
        EXPECT_EQ(code, assembled) << c.text;
    }
    // The vertex shader's table names its one matrix.
    const char* bytes = reinterpret_cast<const char*>(DX9_PRESET_VERTEX_SHADER + 3);
    EXPECT_NE(std::search(bytes, bytes + 4 * 28, "WorldViewProjection", "WorldViewProjection" + 19), bytes + 4 * 28);
}

// ---- Blocks ----

TEST_F(Dx9StateTest, AnEmptyBlockReturnsExactlyTheStatesThePreviousOneSet) {
    // A render state block is two mask words followed by one value for each set bit, lowest state
    // first. Bit n of the first word is state n, bit n of the second is state 32 + n. Here states
    // 19, 20 and 27 take 5, 6 and 1, so the count is 2 + 3 = 5.
    const u32 blend[] = {(1u << D3DRS_SRCBLEND) | (1u << D3DRS_DESTBLEND) | (1u << D3DRS_ALPHABLENDENABLE), 0,
                         D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 1};
    Dx9ShaderSetRenderStates(context, 5, blend);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(19, 5), Rs(20, 6), Rs(27, 1)}));
    s_calls.clear();
    const u32 empty[] = {0, 0};
    // An empty block is not a no-op. It names no state, so the three marked ones go back to their
    // defaults: blend factors one (2) and zero (1), blending off.
    Dx9ShaderSetRenderStates(context, 2, empty);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(19, 2), Rs(20, 1), Rs(27, 0)}));
    // Once a state is back at its default its mark is gone, so a second empty block would have
    // nothing to return.
    EXPECT_EQ(context->renderStateMask[0] | context->renderStateMask[1], 0u);
}

TEST_F(Dx9StateTest, RepeatedBlocksCallNothingAndADefaultValueStaysMarked) {
    // States in both words: STENCILPASS lies in the second.
    const u32 block[] = {1u << D3DRS_CULLMODE, 1u << (D3DRS_STENCILPASS - 32), D3DCULL_NONE, D3DSTENCILOP_REPLACE};
    Dx9ShaderSetRenderStates(context, 4, block);
    EXPECT_EQ(StateCalls().size(), 2u);
    s_calls.clear();
    // The states are marked and hold these very values, so nothing needs to reach the device.
    Dx9ShaderSetRenderStates(context, 4, block);
    EXPECT_TRUE(StateCalls().empty());

    // SRCBLEND set to its own default: called (the mark was clear), and kept marked.
    const u32 atDefault[] = {1u << D3DRS_SRCBLEND, 0, D3DBLEND_ONE};
    // This block does two things. The states it no longer names go back first (22 to 3, 55 to 1),
    // and only then is its own state 19 set.
    Dx9ShaderSetRenderStates(context, 3, atDefault);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(22, 3), Rs(55, 1), Rs(19, 2)}));
    EXPECT_EQ(context->renderStateMask[0], 1u << D3DRS_SRCBLEND);
    s_calls.clear();
    const u32 empty[] = {0, 0};
    // Because the mark was kept, the default 2 is sent once more although the device already holds
    // it.
    Dx9ShaderSetRenderStates(context, 2, empty);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(19, 2)}));
}

TEST_F(Dx9StateTest, TheSingleSetterCallsOnChangeAndForgetsDefaults) {
    Dx9ShaderSetRenderState(context, D3DRS_ALPHAREF, 0);  // the default: nothing
    Dx9ShaderSetRenderState(context, D3DRS_ALPHAREF, 128);
    // The value equals the one just set, so no second call appears in the expected list.
    Dx9ShaderSetRenderState(context, D3DRS_ALPHAREF, 128);
    Dx9ShaderSetRenderState(context, D3DRS_ZENABLE, 0);  // a new device's value is 1
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(24, 128), Rs(7, 0)}));
    EXPECT_EQ(context->renderStateMask[0], (1u << D3DRS_ALPHAREF) | (1u << D3DRS_ZENABLE));
    // Unlike a block, the single setter clears the mark when the value is the default. A later
    // block therefore has no reason to touch this state.
    Dx9ShaderSetRenderState(context, D3DRS_ALPHAREF, 0);
    EXPECT_EQ(context->renderStateMask[0], 1u << D3DRS_ZENABLE);
}

TEST_F(Dx9StateTest, SamplerAndStageBlocksResetToTheirColumnsDefaults) {
    // Sampler and stage blocks have one mask word, not two, so two set bits need a count of 1 + 2
    // = 3. The values again follow the bits upwards: address mode first, then anisotropy.
    const u32 sampler[] = {(1u << D3DSAMP_ADDRESSU) | (1u << D3DSAMP_MAXANISOTROPY), D3DTADDRESS_CLAMP, 4};
    Dx9ShaderSetSamplerStates(context, 3, 3, sampler);
    const u32 stage[] = {(1u << D3DTSS_COLOROP) | (1u << D3DTSS_TEXCOORDINDEX), D3DTOP_ADD, 0};
    Dx9ShaderSetStageStates(context, 0, 3, stage);
    // The same block goes to stages 0 and 2, so a difference in what they return to can come only
    // from the stage number.
    Dx9ShaderSetStageStates(context, 2, 3, stage);
    s_calls.clear();
    const u32 empty[] = {0};
    Dx9ShaderSetSamplerStates(context, 3, 1, empty);
    Dx9ShaderSetStageStates(context, 0, 1, empty);
    Dx9ShaderSetStageStates(context, 2, 1, empty);
    // The defaults depend on the stage. COLOROP goes back to modulate (4) on stage 0 but to
    // disable (1) on stage 2, and TEXCOORDINDEX goes back to the stage's own number, 0 or 2.
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{
                                "SetSamplerState(3, 1, 0x1)", "SetSamplerState(3, 10, 0x1)",
                                "SetTextureStageState(0, 1, 0x4)", "SetTextureStageState(0, 11, 0x0)",
                                "SetTextureStageState(2, 1, 0x1)", "SetTextureStageState(2, 11, 0x2)"}));
}

TEST_F(Dx9StateTest, ResetSetsEveryDefaultAndTheEngineSamplersAndClearsTheMarks) {
    // One state is marked beforehand; without it the check for a cleared mask would prove nothing.
    const u32 block[] = {1u << D3DRS_CULLMODE, 0, D3DCULL_NONE};
    Dx9ShaderSetRenderStates(context, 3, block);
    s_calls.clear();
    Dx9ShaderResetStates(context);
    EXPECT_EQ(context->renderStateMask[0], 0u);
    std::vector<std::string> calls = StateCalls();
    // Counts by prefix, so one helper serves both for a whole family of calls, such as
    // "SetSamplerState(", and for a single call written out to its closing parenthesis.
    auto count = [&](const char* prefix) {
        return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("SetRenderState("), 11);
    EXPECT_EQ(count("SetSamplerState("), 8 * 7 + 4 * 7 + 3 * 5);
    // Direct3D numbers vertex samplers from 257, which makes 260 vertex sampler 3.
    EXPECT_EQ(count("SetSamplerState(260, 6, 0x1)"), 1);  // the last vertex sampler, MINFILTER point
    EXPECT_EQ(count("SetTextureStageState(0,"), 12);
    EXPECT_EQ(count("SetTextureStageState(7,"), 11);
    EXPECT_EQ(count("SetPixelShaderConstantF(0, "), 1);
    EXPECT_EQ(count("SetVertexShaderConstantF(0, "), 1);
    for (const char* call : {"SetSamplerState(14, 7, 0x2)", "SetSamplerState(15, 7, 0x1)", "SetSamplerState(13, 1, 0x3)"})
        EXPECT_EQ(count(call), 1) << call;
    // A reset also leaves the context with both preset shaders created.
    EXPECT_NE(context->presetPixelShader, nullptr);
    EXPECT_NE(context->presetVertexShader, nullptr);
}

// States the engine keeps no default for return, when a later block does not name them, to
// what a newly created device holds; the device itself reads that value back, and the draw
// path's cached depth states follow every value the blocks set.
std::vector<std::string> s_errors;
// Keeps errors only and narrows each wide character to a char, which is enough for plain ASCII
// messages.
void CollectError(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.emplace_back(text, text + std::char_traits<wchar>::length(text));
}

TEST_F(Dx9StateTest, StatesWithoutAnEngineDefaultReturnToANewDevicesValues) {
    const float one = 1.0f;
    const struct {
        u32 state, value, restored;
    } render[] = {
        {D3DRS_ZFUNC, D3DCMP_ALWAYS, D3DCMP_LESSEQUAL},
        {D3DRS_STENCILENABLE, 1, 0},
        {D3DRS_STENCILREF, 5, 0},
        {D3DRS_STENCILMASK, 0x0F, 0xFFFFFFFF},
        {D3DRS_STENCILFAIL, D3DSTENCILOP_ZERO, D3DSTENCILOP_KEEP},
        {D3DRS_FOGEND, 0x40000000, std::bit_cast<u32>(one)},
        {D3DRS_ZWRITEENABLE, 0, 1},
        {D3DRS_TEXTUREFACTOR, 0xFF102030, 0xFFFFFFFF},
    };
    for (const auto& c : render) {
        // The state picks the mask word: ZFUNC is below 32 and uses the first, while STENCILREF,
        // state 57, becomes bit 25 of the second. The conditions also keep a 32-bit value from
        // being shifted by 32 or more, which is undefined in C++.
        const u32 block[] = {c.state < 32 ? 1u << c.state : 0, c.state < 32 ? 0 : 1u << (c.state - 32), c.value};
        Dx9ShaderSetRenderStates(context, 3, block);
        DWORD value = 0;
        // The value is asked of the device itself, so a context that recorded a value without
        // sending it would fail here.
        EXPECT_EQ(context->device->GetRenderState(D3DRENDERSTATETYPE(c.state), &value), D3D_OK) << c.state;
        EXPECT_EQ(value, c.value) << c.state;
        s_calls.clear();
        const u32 empty[] = {0, 0};
        // Besides being the step under test, the empty block leaves no mark behind, so the next
        // case expects exactly one restoring call again.
        Dx9ShaderSetRenderStates(context, 2, empty);
        EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(c.state, c.restored)})) << c.state;
        EXPECT_EQ(context->device->GetRenderState(D3DRENDERSTATETYPE(c.state), &value), D3D_OK) << c.state;
        EXPECT_EQ(value, c.restored) << c.state;
    }
    // The draw path's own fields hold what the device holds.
    const u32 zFunc[] = {1u << D3DRS_ZFUNC, 0, D3DCMP_GREATER};
    Dx9ShaderSetRenderStates(context, 3, zFunc);
    // The cached field has to follow both ways a state changes: being named by a block, as here,
    // and being returned by a later block, as checked after the empty one.
    EXPECT_EQ(context->drawState.zFunc, u32(D3DCMP_GREATER));
    const u32 empty[] = {0, 0};
    Dx9ShaderSetRenderStates(context, 2, empty);
    EXPECT_EQ(context->drawState.zFunc, u32(D3DCMP_LESSEQUAL));
    EXPECT_EQ(context->drawState.textureFactor, 0xFFFFFFFFu);

    // A border colour, and a stage's result register.
    const u32 border[] = {(1u << D3DSAMP_ADDRESSU) | (1u << D3DSAMP_BORDERCOLOR), D3DTADDRESS_BORDER, 0xFF00FF80};
    Dx9ShaderSetSamplerStates(context, 2, 3, border);
    const u32 temp[] = {1u << D3DTSS_RESULTARG, D3DTA_TEMP};
    Dx9ShaderSetStageStates(context, 1, 2, temp);
    // Vertex sampler 2 is a sampler of its own: pixel sampler 2's values do not stand for it.
    s_calls.clear();
    // Vertex sampler 2 is device sampler 257 + 2 = 259. It gets both calls although pixel sampler
    // 2 was given the same values just before.
    Dx9ShaderSetVertexSamplerStates(context, 2, 3, border);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{"SetSamplerState(259, 1, 0x4)", "SetSamplerState(259, 4, 0xff00ff80)"}));
    s_calls.clear();
    const u32 none[] = {0};
    Dx9ShaderSetSamplerStates(context, 2, 1, none);
    Dx9ShaderSetStageStates(context, 1, 1, none);
    Dx9ShaderSetVertexSamplerStates(context, 2, 1, none);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{"SetSamplerState(2, 1, 0x1)", "SetSamplerState(2, 4, 0x0)",
                                                     "SetTextureStageState(1, 28, 0x1)", "SetSamplerState(259, 1, 0x1)",
                                                     "SetSamplerState(259, 4, 0x0)"}));

    // What the device cannot do is named with its value, and the block goes on.
    LogAddCallback(CollectError);
    s_errors.clear();
    // State 9 comes before state 22 in the block, so the refused shading mode is met first and the
    // culling mode after it shows that the rest is still applied.
    const u32 phong[] = {(1u << D3DRS_SHADEMODE) | (1u << D3DRS_CULLMODE), 0, D3DSHADE_PHONG, D3DCULL_NONE};
    Dx9ShaderSetRenderStates(context, 4, phong);
    const u32 element[] = {1u << 12, 3};  // ELEMENTINDEX
    Dx9ShaderSetSamplerStates(context, 0, 2, element);
    // The callback is removed before the checks, so the list holds what was reported up to here
    // and nothing later.
    LogRemoveCallback(CollectError);
    EXPECT_EQ(s_errors, (std::vector<std::string>{"The device cannot set render state 9 to 0x3.",
                                                 "The device cannot set sampler state 12 to 0x3."}));
    DWORD cull = 0;
    context->device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, u32(D3DCULL_NONE));
    s_calls.clear();
    // A refused state is marked all the same: the empty block sends Gouraud shading for state 9
    // along with the culling default.
    Dx9ShaderSetRenderStates(context, 2, empty);
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD), Rs(22, 3)}));
    Dx9ShaderSetSamplerStates(context, 0, 1, none);
}

// ---- Presets ----

TEST_F(Dx9StateTest, PresetsSetOnlyWhatChanged) {
    // The first call brings the states to the preset from wherever they were and is not checked.
    // The second one shows what a repeat costs.
    Dx9ShaderSetLineStates(context);
    s_calls.clear();
    Dx9ShaderSetLineStates(context);
    // Lighting is sent even when nothing changed; the other states of the preset are not.
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(D3DRS_LIGHTING, 0)}));
    s_calls.clear();
    Dx9ShaderSetOcclusionStates(context);
    // Coming from the line preset, just three states differ: depth writes (14) and colour writes
    // (168) go to 0, and culling (22) goes to none (1).
    EXPECT_EQ(StateCalls(), (std::vector<std::string>{Rs(14, 0), Rs(168, 0), Rs(22, 1)}));
    s_calls.clear();
    Dx9ShaderSetOverlayStates(context);
    std::vector<std::string> calls = StateCalls();
    // The pixel shader is the first change, ahead of the states that return to their defaults.
    EXPECT_EQ(calls.front().rfind("SetPixelShader(", 0), 0u);
    EXPECT_EQ(calls[1], Rs(22, 3));  // the occlusion's culling back at its default
    // 0x3E is bits 1 to 5, the colour operation with its two arguments and the alpha operation
    // with its first. The sampler mask 0x60 below is bits 5 and 6, the magnification and
    // minification filters.
    EXPECT_EQ(context->stageStateMask[0], 0x3Eu);
    EXPECT_EQ(context->samplerStateMask[0], 0x60u);
}

// ---- Blocks from scripts ----

TEST_F(Dx9StateTest, ScriptBlocksThatWouldAssertAreRefusedBeforeAnyCall) {
    // Render state 10 is no Direct3D 9 state: the device refuses it, and it has no default.
    const u32 zWrite[] = {(1u << 10) | (1u << D3DRS_ZWRITEENABLE), 0, 1, 0};
    // The block is well formed, so it is accepted and state 10 becomes marked. That mark is what
    // makes the empty block further down unacceptable.
    ASSERT_TRUE(Dx9ShaderScriptSetRenderStates(context, 4, zWrite));
    s_calls.clear();
    // Two set bits need 2 + 2 = 4 words. The call below passes a count of 3, so the value for the
    // second state is lacking.
    const u32 twoStates[] = {(1u << D3DRS_SRCBLEND) | (1u << D3DRS_DESTBLEND), 0, 5};
    const u32 empty[] = {0, 0};
    const u32 samplerBlock[] = {1u << D3DSAMP_ADDRESSU, 3};
    EXPECT_FALSE(Dx9ShaderScriptSetRenderStates(context, 3, twoStates));   // one value short
    EXPECT_FALSE(Dx9ShaderScriptSetRenderStates(context, 1, empty));       // no room for the masks
    EXPECT_FALSE(Dx9ShaderScriptSetRenderStates(context, 2, empty));       // drops state 10: no default
    // Here the sampler index 16 is the reason for refusal, as the block itself is well formed. The
    // next line does the same with stage 8.
    EXPECT_FALSE(Dx9ShaderScriptSetSamplerStates(context, 16, 2, samplerBlock));
    EXPECT_FALSE(Dx9ShaderScriptSetStageStates(context, 8, 1, empty));
    // One set bit needs two words, so a count of 3 is one too many: the count must match exactly,
    // not merely suffice.
    EXPECT_FALSE(Dx9ShaderScriptSetSamplerStates(context, 0, 3, samplerBlock));
    EXPECT_TRUE(StateCalls().empty());
    // A refusal leaves the marks as they were, so the context still describes the last accepted
    // block.
    EXPECT_EQ(context->renderStateMask[0], (1u << 10) | (1u << D3DRS_ZWRITEENABLE));
    // Named again, the state may go on; stage 1's TEXCOORDINDEX has a default (the stage).
    const u32 stage[] = {1u << D3DTSS_TEXCOORDINDEX, 0};
    EXPECT_TRUE(Dx9ShaderScriptSetStageStates(context, 1, 2, stage));
    EXPECT_TRUE(Dx9ShaderScriptSetStageStates(context, 1, 1, empty));
    // Since the block names state 10 again, no default is needed for it and the call succeeds
    // where the empty block failed.
    EXPECT_TRUE(Dx9ShaderScriptSetRenderStates(context, 4, zWrite));
}

TEST(Dx9StateDeathTest, MiscountedBlocksFromOurOwnCallersAssert) {
    Platform::D3d9TestHeadless();
    // One set bit calls for a count of 3, but the block is passed with 4.
    const u32 block[] = {1u << D3DRS_CULLMODE, 0, 1, 2};
    // The statement runs in a child process, so the error handler and the exit do not reach the
    // other tests. The context is never given a device, so the count must be checked before any
    // call on one. The plus sign is escaped because the expected message is a regular expression.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            IDx9::DxContext context{};
            Dx9ShaderSetRenderStates(&context, 4, block);
        },
        testing::ExitedWithCode(1), "report count == 2 \\+ bits");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Dx9ShaderGetDefaultRenderState(10);  // no Direct3D 9 state
        },
        testing::ExitedWithCode(1), "report result != NODEF");
}

}  // namespace

namespace {

// ---- Shader objects ----

// A shader kind of the test: pass count and validity as the test sets them.
u32 s_binaryPasses;
// The answer IsBinary gives for every shader id, so a test switches all later look-ups at once.
i32 s_isBinary;
// Counts passes applied across all test shaders; the fixture sets it back to 0.
u32 s_applied;

// Does no device work. The pass count and the validity are fixed at construction, and a test tells
// from them which factory made an object.
class CTestShader final : public IDx9::CDxShader {
public:
    CTestShader(IDx9::DxContext* context, i32 id, u32 passes, bool binary)
        : CDxShader(context, id), m_passes(passes), m_binary(binary) {}
    u32 ApplyPass(u32, u32, IDx9::DxPassOutputs* outputs) override {
        ++s_applied;
        outputs->passFlags = m_binary;
        return 1;
    }
    u32 GetPassCount() const override { return m_passes; }
    void GetPassInfo(u32, u32, IDx9::DxPassInfo* info) override { *info = {-1, 0, 0, nullptr}; }
    bool IsValid() const override { return m_binary; }
    u32 m_passes;
    bool m_binary;
};

// The pass count is read when the object is made, so changing s_binaryPasses later affects new
// shaders only.
IDx9::CDxShader* MakeBinary(IDx9::DxContext* context, i32 id) { return new CTestShader(context, id, s_binaryPasses, true); }
// Always two passes and never valid, which sets the fallback apart from a binary shader with one
// pass.
IDx9::CDxShader* MakeStage(IDx9::DxContext* context, i32 id) { return new CTestShader(context, id, 2, false); }
i32 IsBinary(i32) { return s_isBinary; }

class Dx9ShaderObjectTest : public Dx9StateTest {
protected:
    void SetUp() override {
        Dx9StateTest::SetUp();
        // The hooks are one global table reached by reference, so the old contents are copied here
        // and written back in TearDown.
        m_saved = Dx9ShaderHooksGet();
        // The base SetUp has already reset the states with the old hooks, which may have made a
        // cache. It must be destroyed by the hook that belongs to it, before the table is
        // overwritten.
        if (context->shaderCache && m_saved.cacheDestroy)
            m_saved.cacheDestroy(context);  // the test's own hooks take over
        Dx9ShaderHooksGet() = {MakeBinary, MakeStage};
        m_callbacks.DdiShaderIsBinary = IsBinary;
        GrDdiCreateContext create = CreateContext();
        create.callbacks.Set(&m_callbacks);
        // The callbacks arrive with the creation of a second context, while the tests go on
        // working with context 1.
        ASSERT_EQ(Buffer().Add(create).Run(2), DDI_OK);  // makes the callbacks the table
        s_isBinary = 1;
        s_binaryPasses = 1;
        s_applied = 0;
    }
    // The base teardown releases the shader objects while the test's hooks are still in place;
    // only then do the saved hooks return.
    void TearDown() override {
        Dx9StateTest::TearDown();
        Dx9ShaderHooksGet() = m_saved;
    }
    Dx9ShaderHooks m_saved{};
    // A member and not a local of SetUp, because its address is handed to the create command and
    // the tests rely on it afterwards.
    GrDdiCallbacks m_callbacks{};
};

TEST_F(Dx9ShaderObjectTest, ABinaryShaderThatCannotRunFallsBackToFixedFunction) {
    // A binary shader with no passes counts as one that cannot run, so the look-up takes the
    // object of the other factory, known by its two passes.
    s_binaryPasses = 0;
    IDx9::CDxShader* fallback = Dx9ShaderGet(context, 5);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetPassCount(), 2u);
    // The array grows to the highest id asked for plus one: id 5 gives 6 entries.
    EXPECT_EQ(context->shaderArray.Count(), 6u);
    EXPECT_EQ(Dx9ShaderGet(context, 5), fallback);  // made once
    s_binaryPasses = 1;
    IDx9::CDxShader* binary = Dx9ShaderGet(context, 2);
    EXPECT_EQ(binary->GetPassCount(), 1u);

    // Validation answers by the object; release leaves the others.
    GrDdiValidateShader validate{};
    validate.shaderId = 2;
    EXPECT_EQ(Buffer().Add(validate).Run(1), DDI_OK);
    // Id 5 holds the fallback, whose IsValid is false, so validation answers that the shader is
    // not supported although an object exists.
    validate.shaderId = 5;
    EXPECT_EQ(Buffer().Add(validate).Run(1), DDI_ERR_NOT_SUPPORTED);
    GrDdiReleaseId release{};
    release.idType = DDI_ID_SHADER;
    release.id = 5;
    EXPECT_EQ(Buffer().Add(release).Run(1), DDI_OK);
    EXPECT_EQ(context->shaderArray[5], nullptr);
    // With shader 5 gone, the list must start at the one object left.
    EXPECT_EQ(context->shaderList, binary);
    release.id = 40;  // past the array: nothing
    EXPECT_EQ(Buffer().Add(release).Run(1), DDI_OK);
    // The cache comes with the state reset and goes with the objects.
    static int cache;
    // The hooks are plain function pointers, so the lambda cannot capture anything. It can name
    // the cache only because that variable is static.
    Dx9ShaderHooksGet().cacheCreate = [](IDx9::DxContext* c) { c->shaderCache = &cache; };
    Dx9ShaderHooksGet().cacheDestroy = [](IDx9::DxContext* c) { c->shaderCache = nullptr; };
    Dx9ShaderResetStates(context);
    EXPECT_EQ(context->shaderCache, &cache);
    Dx9ShaderReleaseAll(context);
    EXPECT_EQ(context->shaderList, nullptr);
    EXPECT_EQ(context->shaderArray[2], nullptr);
    EXPECT_EQ(context->shaderCache, nullptr);
}

TEST_F(Dx9ShaderObjectTest, ApplyingAPassAnswersThePassCountAndMarksTheLast) {
    // With no binary shader the other factory is used, so shader 1 has two passes.
    s_isBinary = 0;
    IDx9::DxPassOutputs outputs{};
    // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote it.
    u32 last = 7;
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 0, 0, &outputs, &last), 2u);
    EXPECT_EQ(last, 0u);
    // Pass 1 is the second of two, so it is marked as the last. The answer is still the shader's
    // pass count, not the 1 that ApplyPass returns.
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 1, 0, &outputs, &last), 2u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(s_applied, 2u);
}

TEST(Dx9ShaderKeyTest, ItemFlagsSwitchesHazeAndCappedLightCountsMakeTheKey) {
    IDx9::DxContext context{};
    context.hazeMode = 2;
    // The key is (flags * 4 + haze) * 64 + omni * 8 + directional. The first case has no flags,
    // haze 2, two omni lights and one directional: 2 * 64 + 2 * 8 + 1 = 145. Each light count has
    // three bits, so it is capped at 7; an uncapped 9 would spill into the next field.
    struct Case {
        u32 shaderSwitch, genFlags, itemFlags, directional, omni, key;
    } cases[] = {
        {0, 0, 0, 1, 2, (0 * 4 + 2) * 64 + 2 * 8 + 1},
        {0, 0x1, 0x20000 | 0x8 | 0x10000000, 0, 0, ((0x1 | 0x8 | 0x40 | 0x2) * 4 + 2) * 64},
        {0, 0, 0x4 | 0x2, 0, 0, 2 * 64},                 // switches off: neither bit
        {1, 0, 0x4 | 0x2, 0, 0, (0x100 * 4 + 2) * 64},  // bit 2 wins over bit 1
        {1, 0, 0x2, 0, 0, (0x80 * 4 + 2) * 64},
        {0, 0, 0x1000, 3, 0, 3},                         // no haze for this item
        {0, 0, 0x1000, 9, 8, 7 * 8 + 7},                 // more lights than a field holds
        {0, 0, 0x1000, 7, 7, 7 * 8 + 7},
    };
    for (const Case& c : cases) {
        // The switch is read from the context, not passed as an argument, so it has to be set
        // before each call.
        context.shaderSwitch = c.shaderSwitch;
        EXPECT_EQ(Dx9ShaderVertexKey(&context, c.genFlags, c.itemFlags, c.directional, c.omni), c.key)
            << c.itemFlags << " " << c.directional;
    }
}

}  // namespace

namespace {

TEST_F(Dx9StateTest, TokenConstantsReachTheDeviceWhenTheyDifferAsFloats) {
    const u32 ramp = TokenFromString(DX_CONST_RAMP_NAMES[0]), fade = TokenFromString(DX_CONST_PROJECTION_FADE);
    GrDdiConstant item[2] = {{ramp, {1, 2, 3, 4}}, {fade, {NAN, 0, 0, 0}}};
    if (item[0].token > item[1].token)
        std::swap(item[0], item[1]);
    // Each entry pairs a built-in id or a name's token with a register. The built-in one is only
    // noted in the table for the caller, while the tokens are looked up and uploaded at once.
    const DxShaderConstant list[] = {{DX_CONST_WORLD_VIEW_PROJECTION, 0x40000}, {ramp, 10}, {fade, 11},
                                     {TokenFromString("absent"), 12}};
    u32 table[DX_CONST_COUNT];
    Dx9ShaderUploadConstants(context, 4, list, 2, item, table);
    EXPECT_EQ(table[DX_CONST_WORLD_VIEW_PROJECTION], 0x40000u);
    // A built-in constant the list does not name is marked with all ones, which cannot be confused
    // with register 0.
    EXPECT_EQ(table[DX_CONST_VIEW], 0xFFFFFFFFu);
    EXPECT_EQ(context->vsConstants[10][3], 4.0f);
    // Register 12 already holds zeros: the missing constant's zeros are not sent.
    EXPECT_EQ(StateCalls().size(), 2u);
    s_calls.clear();
    // Again: only the NaN differs; -0 equals 0.
    context->vsConstants[12][0] = -0.0f;
    // Values are compared as floats, not as bits. NaN differs even from itself and is sent each
    // time, while -0 and 0 have different bits but count as equal.
    Dx9ShaderUploadConstants(context, 4, list, 2, item, table);
    ASSERT_EQ(StateCalls().size(), 1u);
    EXPECT_EQ(StateCalls()[0].rfind("SetVertexShaderConstantF(11,", 0), 0u);
}

// A constant counting a shader loop goes to its integer register, not a float one.
TEST_F(Dx9StateTest, ALoopCountGoesToItsIntegerRegister) {
    const u32 count = TokenFromString("count");
    GrDdiConstant item[1] = {{count, {5, 0, 0, 0}}};
    // The flag selects the integer registers and the low part is the register number, here 2, as
    // the expected call shows.
    const DxShaderConstant list[] = {{count, 1u << 16 | CMAT_INT_REGISTER | 2u}};
    u32 table[DX_CONST_COUNT];
    Dx9ShaderUploadConstants(context, 1, list, 1, item, table);
    ASSERT_EQ(StateCalls().size(), 1u);
    EXPECT_EQ(StateCalls()[0].rfind("SetVertexShaderConstantI(2,", 0), 0u);
}

}  // namespace

namespace {

// The cache and declarations of the test: the preset vertex shader for every key but 0.
u32 s_lastKey, s_declarations;
// Static storage, because CacheLookup hands out a pointer to it that is used after the function
// has returned.
const DxShaderConstant s_list[] = {{DX_CONST_EYE_POSITION, 4}};
Platform::IDirect3DVertexShader9* CacheLookup(IDx9::DxContext* context, const DxShaderConstant** list, u32* count,
                                              i32, u32 key, u32, u32, const u32*, u32, u32) {
    s_lastKey = key;
    *list = s_list;
    *count = 1;
    // The list and count are filled in even for key 0; the null result alone tells the caller that
    // there is no shader.
    return key ? context->presetVertexShader : nullptr;
}
void SetDeclaration(IDx9::DxContext*, u32) { ++s_declarations; }

TEST_F(Dx9ShaderObjectTest, SelectionSetsShaderAndDeclarationOnChangeAndSkipsAnItemWithoutShader) {
    Dx9ShaderHooksGet().vertexShader = CacheLookup;
    Dx9ShaderHooksGet().setDeclaration = SetDeclaration;
    s_isBinary = 0;
    s_declarations = 0;
    u32 table[DX_CONST_COUNT];
    EXPECT_TRUE(Dx9ShaderSelectVertexShader(context, 0, 3, 0, 0, 0x12, 9, 1, nullptr, 0, table, 0));
    // Nine directional lights are capped at 7 and the single omni light adds 8, so the key is 15.
    EXPECT_EQ(s_lastKey, 1u * 8 + 7);
    EXPECT_EQ(table[DX_CONST_EYE_POSITION], 4u);
    EXPECT_EQ(context->drawState.currVertexShader, context->presetVertexShader);
    // The same shader and declaration again: neither is set a second time, which the two counts
    // below confirm.
    EXPECT_TRUE(Dx9ShaderSelectVertexShader(context, 0, 3, 0, 0, 0x12, 9, 1, nullptr, 0, table, 0));
    EXPECT_EQ(s_declarations, 1u);
    EXPECT_EQ(CountSetVertexShader(), 1u);
    // No lights, no flags, no haze: the cache has nothing and the item is skipped.
    EXPECT_FALSE(Dx9ShaderSelectVertexShader(context, 0, 3, 0x1000, 0, 0x14, 0, 0, nullptr, 0, table, 0));
    // The declaration asked for was a different one, 0x14 and not 0x12, yet it was not set: a
    // skipped item leaves the device's declaration alone.
    EXPECT_EQ(s_declarations, 1u);
}

}  // namespace
