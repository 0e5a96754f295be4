/*
 * Checks how lists of texture layers or effect passes become interned shaders, and which stage
 * records the back end then receives for a pass. Normal and Effect build the shader, the tests
 * read its derived fields directly, and GetPass fetches a pass through the device callback table
 * for comparison record by record. Equal requests share one shader, so Held gives its reference
 * back at the end of its scope; the reference-count tests rely on no earlier test having left a
 * matching shader alive. The later tests cover flag validation, the logged fallback pass and the
 * asserts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Fvf/tests/GrFvfTestLog.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/tests/GrTestStageOps.h"

using grtest::U;

namespace {

constexpr i32 NO_TEX = GR_STAGE_NO_TEXTURE;

// Holds the caller's reference on an interned shader for one test.
template <class T>
struct Held {
    // A null shader is stored without taking a reference, and the destructor tests the same
    // pointer, so taking and releasing stay paired.
    explicit Held(T* s) : shader(s) {
        if (shader)
            shader->AddRef();
    }
    ~Held() {
        if (shader)
            shader->Release();
    }
    // A copy would release the same reference twice. Normal and Effect can still return a Held by
    // value, because C++17 builds the returned temporary directly in the caller's variable.
    Held(const Held&) = delete;
    T* operator->() const { return shader; }
    T* shader;
};

// An empty flags or sets list is passed as null. A list that is given needs one entry per op,
// since the op count is the one length passed along.
Held<CIGrShaderNormal> Normal(const std::vector<u32>& ops, const std::vector<u32>& flags = {},
                              const std::vector<i32>& sets = {}, u32 shaderFlags = 0) {
    return Held<CIGrShaderNormal>(IGrShaderNormalIntern(u32(ops.size()), ops.data(),
                                                        flags.empty() ? nullptr : flags.data(),
                                                        sets.empty() ? nullptr : sets.data(), shaderFlags));
}

// An effect of passes given as stage lists; stage: {colorOp, alphaOp, argFlags, set}.
struct EffectStage {
    u32 colorOp, alphaOp, argFlags;
    i32 set;
    u32 texFlags = 0;
};
// Flattens the passes into parallel arrays with one entry per stage; counts tells the callee where
// one pass ends and the next begins. bufferOps needs one entry per pass, as its own length is not
// passed.
Held<CIGrShaderEffect> Effect(const std::vector<std::vector<EffectStage>>& passes, const std::vector<u32>& bufferOps,
                              u32 shaderFlags = 0) {
    std::vector<u32> counts, colorOps, alphaOps, argFlags, texFlags;
    std::vector<i32> layers, sets;
    for (const auto& pass : passes) {
        counts.push_back(u32(pass.size()));
        for (const EffectStage& s : pass) {
            colorOps.push_back(s.colorOp);
            alphaOps.push_back(s.alphaOp);
            argFlags.push_back(s.argFlags);
            texFlags.push_back(s.texFlags);
            sets.push_back(s.set);
            // Layers are numbered through the whole effect, not per pass: passes of three and two
            // stages give layers 0 to 4.
            layers.push_back(i32(layers.size()));
        }
    }
    return Held<CIGrShaderEffect>(IGrShaderEffectIntern(u32(passes.size()), bufferOps.data(), counts.data(),
                                                        u32(colorOps.size()), layers.data(), argFlags.data(),
                                                        colorOps.data(), alphaOps.data(), texFlags.data(),
                                                        sets.data(), shaderFlags));
}

// A pass as the back end receives it through the callback table.
struct Got {
    i32 result;
    u32 count;
    i32 last;
    u32 shaderFlags;
    std::vector<GrDdiStage> stages;
};
// counts[pass] goes in as the room offered, in records, and comes back as the number in the pass.
// The list therefore needs at least pass + 1 entries: pass 1 is requested with {4, 3}. It is taken
// by value, so the caller's list does not change.
Got GetPass(i32 shaderId, u32 pass, std::vector<u32> counts) {
    GrDdiStage stages[GR_STAGE_MAX_RECORDS];
    Got got{};
    // The tests expect 0 or 1 here, so -1 exposes a callback that leaves the value unwritten.
    got.last = -1;
    got.result = IGrDeviceCallbacks().DdiShaderGetPass(shaderId, pass, counts.data(), stages, &got.shaderFlags,
                                                       &got.last);
    got.count = counts[pass];
    // The local array is uninitialised beyond what the callback wrote, so just the reported
    // records are copied.
    got.stages.assign(stages, stages + got.count);
    return got;
}

// Comparing bytes covers the whole record in one check, but it would also compare padding if the
// record type ever gained any.
bool Same(const GrDdiStage& a, const GrDdiStage& b) { return !memcmp(&a, &b, sizeof(a)); }

// The blend tests mask with these three bits, so other derived shader flags cannot disturb their
// expectations.
constexpr u32 SHARED_FLAGS = GR_SHADER_FLAG_TRANSLUCENT | GR_SHADER_FLAG_ORDER_DEPENDENT |
                             GR_SHADER_FLAG_BLEND_FIRST_PASS;

// ---- Normal shaders --------------------------------------------------------------------

TEST(GrMatShaderTest, OneLoadLayer) {
    auto shader = Normal({GR_TEXOP_LOAD});
    EXPECT_EQ(shader->m_shaderFlags & SHARED_FLAGS, 0u);
    EXPECT_EQ(shader->m_texArrayRange, 1u);
    Got got = GetPass(shader->GetId(), 0, {8});
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.last, 1);
    // One layer gives two records: its own stage and a closing record, recognisable by GR_TEXOPS
    // in the place of the alpha op.
    ASSERT_EQ(got.count, 2u);
    EXPECT_TRUE(Same(got.stages[0], GrDdiStage{0x1, GR_TEXOP_LOAD, U, 0, 0, 0}));
    EXPECT_TRUE(Same(got.stages[1], GrDdiStage{0, GR_TEXOP_LOAD, GR_TEXOPS, 0, -1, u32(NO_TEX)}));
}

struct BlendCase {
    const char* name;
    std::vector<u32> ops;
    std::vector<u32> flags;
    u32 expected;  // under SHARED_FLAGS
};

// The bottom layer decides whether the first pass blends: op 0 there clears all three bits even
// with op 7 above it. A lone op 7 is translucent unless it keeps its alpha-test bit 0x40000. Two
// Adds give the same sum in either order, so they are not order dependent, whereas Add followed by
// op 13 is. Op 1 on top of an Add removes translucency and order dependence but leaves the
// first-pass bit.
const BlendCase BLEND_CASES[] = {
    {"BlendAlphaAlphaTested", {7}, {0x40000}, GR_SHADER_FLAG_BLEND_FIRST_PASS},
    {"BlendAlpha", {7}, {0}, SHARED_FLAGS},
    // Add keeps no alpha-test bit, so it makes the stack translucent.
    {"BlendAlphaUnderAdd", {7, 3}, {0x40000, 0x40000}, SHARED_FLAGS},
    {"AddOnly", {3, 3}, {0, 0}, GR_SHADER_FLAG_TRANSLUCENT | GR_SHADER_FLAG_BLEND_FIRST_PASS},
    {"AddThenModulate", {3, 13}, {0, 0}, SHARED_FLAGS},
    {"LoadAlphaOnTop", {3, 1}, {0, 0}, GR_SHADER_FLAG_BLEND_FIRST_PASS},
    {"LoadAtTheBottom", {0, 7}, {0, 0}, 0},
};

class GrMatShaderBlendTest : public testing::TestWithParam<BlendCase> {};

TEST_P(GrMatShaderBlendTest, TranslucencyAndOrder) {
    auto shader = Normal(GetParam().ops, GetParam().flags);
    EXPECT_EQ(shader->m_shaderFlags & SHARED_FLAGS, GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique and consist of characters
// GoogleTest accepts there, which rules out spaces.
INSTANTIATE_TEST_SUITE_P(Stacks, GrMatShaderBlendTest, testing::ValuesIn(BLEND_CASES),
                         [](const testing::TestParamInfo<BlendCase>& info) { return info.param.name; });

TEST(GrMatShaderTest, LayerFlagsAndDerivedShaderFlags) {
    // Layer 0: alpha-test bit on Add (dropped), procedural bit with a vertex set (dropped).
    // Layer 1: constant colour argument, set -2. Layer 2: diffuse argument, pass break, set 2.
    auto shader = Normal({0, 3, 13}, {0x40000 | 0x1000, 0x1 | 0x8, 0x2 | 0x20 | 0x400000}, {0, -2, 2},
                         0x4 | 0x1000 | 0x200000);
    EXPECT_EQ(shader->m_texFlags[0], 0u);
    EXPECT_EQ(shader->m_texFlags[1], 0x9u | GR_TEXFLAG_NO_VERTEX_COORDS);
    // The range is the highest set plus one, here 2 + 1 = 3, although no layer uses set 1. A
    // normal shader accepts that gap; the effect creator asserts on it.
    EXPECT_EQ(shader->m_texArrayRange, 3u);
    // The whole word is compared, so both a requested bit that should have been dropped and a
    // missing derived bit fail here.
    EXPECT_EQ(shader->m_shaderFlags, 0x4u | 0x200000 | GR_SHADER_FLAG_CONSTANT | GR_SHADER_FLAG_DIFFUSE |
                                         GR_SHADER_FLAG_NORMALS | GR_SHADER_FLAG_PASS_BREAK);
    auto dxtl = Normal({0, 7}, {0, GR_TEXFLAG_DXTL});
    EXPECT_EQ(dxtl->m_shaderFlags & (GR_SHADER_FLAG_DXTL | GR_SHADER_FLAG_CONSTANT), u32(GR_SHADER_FLAG_DXTL));
}

TEST(GrMatShaderTest, ArgumentSources) {
    // Load alpha with a modulating constant colour and alpha: the first stage combines
    // the texture with the constant in both channels.
    auto constant = Normal({GR_TEXOP_LOAD_ALPHA}, {0x2 | 0x8 | 0x10});
    Got got = GetPass(constant->GetId(), 0, {8});
    ASSERT_EQ(got.count, 2u);
    // The layer's flags 0x2 | 0x8 | 0x10 arrive in the stage as 0x1A, and both channel operations
    // become 13 in place of the load.
    EXPECT_TRUE(Same(got.stages[0], GrDdiStage{0x303, 13, 13, 0x1A, 0, 0}));
    // A diffuse identity layer above a load: its stage reads the diffuse colour in the
    // texture's place and has no coordinate set.
    auto identity = Normal({0, 3}, {0, 0x200000 | 0x1 | 0x20}, {0, 1});
    got = GetPass(identity->GetId(), 0, {8});
    ASSERT_EQ(got.count, 3u);
    EXPECT_TRUE(Same(got.stages[1], GrDdiStage{0x10, 3, U, 0x200021, -1, u32(NO_TEX)}));
    // Set 1 still counts towards the range, although the identity layer's stage record reads no
    // coordinates from it.
    EXPECT_EQ(identity->m_texArrayRange, 2u);
}

// ---- Effect shaders --------------------------------------------------------------------

TEST(GrMatShaderTest, EffectPassesAndTheFallback) {
    auto effect = Effect({{{0, U, 0x1, 0}, {13, U, 0x1, 0}, {13, U, 0x4, -1}}, {{0, U, 0x1, 0}, {3, U, 0x10, -1}}},
                         {0, 3});
    // Each pass stores its stages plus a closing record: 3 + 1 = 4 and 2 + 1 = 3.
    EXPECT_EQ(effect->m_passStageCount[0], 4u);
    EXPECT_EQ(effect->m_passStageCount[1], 3u);
    EXPECT_EQ(effect->m_shaderFlags & (GR_SHADER_FLAG_CONSTANT | GR_SHADER_FLAG_DIFFUSE | SHARED_FLAGS),
              u32(GR_SHADER_FLAG_CONSTANT | GR_SHADER_FLAG_DIFFUSE));

    // Pass 0 needs four records and is offered three, so the callback returns 0 with the
    // two-record fallback. It reports the fallback as the last pass even though the effect has a
    // second one.
    Got got = GetPass(effect->GetId(), 0, {3});
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.last, 1);
    ASSERT_EQ(got.count, 2u);
    EXPECT_TRUE(Same(got.stages[0], GrDdiStage{0x10, 0, U, 0, -1, 0xFFFFFFFF}));
    EXPECT_TRUE(Same(got.stages[1], GrDdiStage{0, 0, GR_TEXOPS, 0, -1, 0xFFFFFFFF}));

    got = GetPass(effect->GetId(), 0, {8});
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.last, 0);
    ASSERT_EQ(got.count, 4u);
    EXPECT_TRUE(Same(got.stages[2], GrDdiStage{0x4, 13, U, GR_TEXFLAG_NO_VERTEX_COORDS, 2, 0xFFFFFFFF}));
    EXPECT_TRUE(Same(got.stages[3], GrDdiStage{0x7FFFFFFF, 0, GR_TEXOPS, 0, -1, 0x7FFFFFFF}));
    // Room for exactly the three records needed is enough; the pass fails just when the room is
    // smaller.
    got = GetPass(effect->GetId(), 1, {4, 3});
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.last, 1);
    EXPECT_EQ(got.count, 3u);
}

TEST(GrMatShaderTest, EffectClosingRecords) {
    // Buffer op 20 (reversed Add alpha) is stored as Add alpha; carried bits reach the
    // closing record of their own pass only.
    auto effect = Effect({{{0, U, 0x1, 0, 0x80000}}, {{0, U, 0x1, 0}}}, {20, 3});
    // Records of all passes lie in one array: indices 0 and 1 belong to pass 0, 2 and 3 to pass 1,
    // so 1 and 3 are the closing ones.
    EXPECT_EQ(effect->m_stages[1].colorOp, u32(GR_TEXOP_ADD_ALPHA_INVERSE));
    EXPECT_EQ(effect->m_stages[1].texFlags, 0x80000u);
    EXPECT_EQ(effect->m_stages[3].texFlags, 0u);
    EXPECT_EQ(effect->m_shaderFlags & SHARED_FLAGS, SHARED_FLAGS);
    // Any pass that loads the buffer makes the effect opaque.
    auto opaque = Effect({{{0, U, 0x1, 0}}, {{0, U, 0x1, 0}}}, {3, 0});
    EXPECT_EQ(opaque->m_shaderFlags & SHARED_FLAGS, 0u);
}

// Dense means that the non-negative sets cover 0 up to the highest without a gap, in any order.
// Negative sets are ignored, so {1, 0, -3} is dense with range 2, while {0, 2} lacks set 1.
TEST(GrMatShaderTest, TextureCoordinateSetsMustBeDense) {
    struct Case {
        std::vector<i32> sets;
        bool dense;
        u32 range;
    };
    const Case cases[] = {{{}, true, 0}, {{-1, -2}, true, 0}, {{1, 0, -3}, true, 2}, {{0, 2}, false, 3},
                          {{31}, false, 32}};
    for (const Case& c : cases) {
        // Starting from 99 shows that the range is written even for an empty list, where 0 is
        // expected.
        u32 range = 99;
        EXPECT_EQ(GrTexArrayIsDense(u32(c.sets.size()), c.sets.data(), &range), c.dense);
        EXPECT_EQ(range, c.range);
    }
    EXPECT_ASSERT(Effect({{{0, U, 0x1, 0}, {3, U, 0x1, 2}}}, {0}), "m_texArrayRange\\) - 1 == texArrayBits");
}

// ---- Interning -------------------------------------------------------------------------

TEST(GrMatShaderTest, EqualRequestsShareOneShaderAndId) {
    auto a = Normal({0, 3}, {0, 0x9}, {0, 1}, 0x4);
    auto b = Normal({0, 3}, {0, 0x9}, {0, 1}, 0x4 | 0x1);  // a bit outside the material mask
    auto c = Normal({0, 3}, {0, 0x9}, {0, 1}, 0x8);
    EXPECT_EQ(a.shader, b.shader);
    EXPECT_NE(a.shader, c.shader);
    EXPECT_NE(a->GetId(), c->GetId());
    EXPECT_EQ(IGrIdDeref(DDI_ID_SHADER, a->GetId()), a.shader);
    // The two references are those of a and b. The intern table adds none of its own, and looking
    // the shader up by id took none either.
    EXPECT_EQ(a->m_refCount, 2);

    auto e1 = Effect({{{0, U, 0x1, 0}}}, {0});
    auto e2 = Effect({{{0, U, 0x1, 0}}}, {0});
    auto e3 = Effect({{{0, U, 0x1, 0}}}, {3});
    EXPECT_EQ(e1.shader, e2.shader);
    EXPECT_NE(e1.shader, e3.shader);
    EXPECT_EQ(IGrDeviceCallbacks().DdiShaderIsBinary(e1->GetId()), 0);
    EXPECT_EQ(IGrDeviceCallbacks().DdiShaderIsBinary(a->GetId()), 0);
}

TEST(GrMatShaderTest, ReleasedShaderLeavesItsHash) {
    i32 id;
    {
        auto a = Normal({0, 13});
        // The id is copied out because the shader is gone once the inner scope releases its last
        // reference.
        id = a->GetId();
    }
    EXPECT_FALSE(IGrIdExists(DDI_ID_SHADER, id));
    auto again = Normal({0, 13});  // finds nothing stale
    EXPECT_EQ(again->m_refCount, 1);
}

// ---- Validation and refusals -----------------------------------------------------------

class GrMatShaderLogTest : public GrFvfLogTest {};

TEST_F(GrMatShaderLogTest, TexFlagsValidate) {
    const std::vector<u32> refused[] = {
        {0x200000},        // identity without argument op
        {0x1},             // argument op without a source
        {0x8},             // source without argument op
        {0x1 | 0x8 | 0x20},  // two colour sources
        {0x2 | 0x10 | 0x40},  // two alpha sources
        {0x100000 | 0x1 | 0x8},  // DXTL with an argument op
        {0x100000, 0x2 | 0x8},   // DXTL and a constant source in one stack
    };
    // One error line is expected per entry, not a growing total, so each entry needs its own
    // NextWindow call first.
    for (const auto& flags : refused) {
        NextWindow();
        EXPECT_FALSE(GrTexFlagsValidate(u32(flags.size()), flags.data())) << flags[0];
        EXPECT_EQ(LinesOf(LOG_TYPE_ERROR).size(), 1u) << flags[0];
    }
    // The first four are checked as one stack and the fifth alone: it has a constant source (0x8),
    // which may not share a stack with the DXTL layer (0x100000).
    const u32 valid[] = {0, 0x1 | 0x20, 0x200000 | 0x4 | 0x40, 0x100000, 0x2 | 0x8 | 0x10};
    EXPECT_TRUE(GrTexFlagsValidate(4, valid));
    EXPECT_TRUE(GrTexFlagsValidate(1, valid + 4));
}

// Two layers need three records but one is offered. Both requests get the fallback, while the
// error line appears just once for the two.
TEST_F(GrMatShaderLogTest, UnbuildablePassLogsOnceAndFallsBack) {
    auto shader = Normal({0, 3});
    for (int i = 0; i < 2; ++i) {
        Got got = GetPass(shader->GetId(), 0, {1});
        EXPECT_EQ(got.result, 0);
        // The fallback reports two records although room for one was offered, so a caller's array
        // must hold two whatever count it passes.
        EXPECT_EQ(got.count, 2u);
        EXPECT_EQ(got.last, 1);
    }
    const std::string text =
        "Shader " + std::to_string(shader->GetId()) + ": pass 0 cannot be built; the fallback pass is drawn";
    EXPECT_EQ(LinesOf(LOG_TYPE_ERROR), std::vector<std::u16string>{std::u16string(text.begin(), text.end())});
}

TEST(GrMatShaderDeathTest, InternalCreatorsAssert) {
    const u32 op = 0, flags = 0x200000;
    // The creators assert on input that they expect their callers to have validated: an identity
    // flag without an argument op, zero layers, and a colour op outside the table.
    EXPECT_ASSERT(IGrShaderNormalIntern(1, &op, &flags, nullptr, 0), "GrTexFlagsValidate");
    EXPECT_ASSERT(IGrShaderNormalIntern(0, &op, nullptr, nullptr, 0), "layerCount");
    EXPECT_ASSERT(Effect({{{24, U, 0x1, 0}}}, {0}), "texColorOp\\[stage\\] < GR_TEXOPS");
}

}  // namespace
