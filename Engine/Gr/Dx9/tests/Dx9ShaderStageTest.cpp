/*
 * Checks how fixed-function materials are turned into encoded passes, and what such a pass does
 * when applied. A test stores a TestMaterial, Make builds the shader through the fixture's GetPass
 * callback, and the result is read as raw words or through Decode, which unpacks the state blocks.
 * The room of each GetPass call lands in s_source.offers, which shows how a refused list of
 * records is asked for again. States equal to the defaults are left out of a block and read back
 * as NODEF. Adapter limits and metrics have to be changed before Make, because the encoding
 * happens there.
 */
#include <cstring>

#include "Engine/Gr/Dx9/tests/Dx9ShaderMaterialFixture.h"

namespace {

// Marks a word that names nothing, such as the coordinate word of an untextured record or all
// three words of the closing record.
constexpr u32 NONE = ~0u;
// Colour operation 13 matches the default COLOROP, so only COLORARG2 and ALPHAOP get encoded.
// Alpha operation 16 takes alpha from the second argument alone.
constexpr GrDdiStage TEXTURE_TIMES_DIFFUSE = {0x1 | 0x400, 13, 16, 0, 0, 0};

// The blocks of an encoded pass, read back.
struct Decoded {
    // Index i belongs to record i, and the closing record has an entry too, so a one-layer
    // material gives two.
    std::vector<TDxStateBlock<1>> stages, samplers;
    TDxStateBlock<2> render;
    // The raw form of a block is its mask, then one value per set bit in ascending state order:
    // states 3 and 4 with values 0 and 3 read {0x18, 0, 3}.
    std::vector<std::vector<u32>> stageWords, samplerWords;
    std::vector<u32> renderWords;
};

// Walks the layout in order: header, three words per record, a stage block and a sampler block for
// each record, then one render block. Blocks vary in length, so each is found only by stepping
// over those before it.
Decoded Decode(const IDx9::CDxShaderStage& shader, u32 pass) {
    Decoded d;
    u32 n = shader.PassRecords(pass);
    // With two records the blocks start at word 3 + 3 * 2 = 9.
    const u32* state = shader.PassWords(pass) + SHADER_PASS_HEADER + 3 * n;
    for (u32 i = 0; i < n; ++i) {
        for (auto [blocks, words] : {std::pair{&d.stages, &d.stageWords}, std::pair{&d.samplers, &d.samplerWords}}) {
            // The length follows from the block itself: an empty one takes 1 word, one with two
            // states takes 3.
            u32 count = Dx9ShaderBlockWords(state, 1);
            blocks->emplace_back();
            blocks->back().Read(state);
            words->emplace_back(state, state + count);
            state += count;
        }
    }
    d.render.Read(state);
    d.renderWords.assign(state, state + Dx9ShaderBlockWords(state, 2));
    return d;
}

class Dx9ShaderStageTest : public Dx9ShaderMaterialTest {
protected:
    // The material has to be in s_source before the create call, which fetches its passes through
    // GetPass. Callers do not free the result; TearDown calls Dx9ShaderReleaseAll. Tests that
    // build several materials give each its own id.
    IDx9::CDxShaderStage* Make(const TestMaterial& material, i32 id = 1) {
        s_source.materials[id] = material;
        return static_cast<IDx9::CDxShaderStage*>(Dx9ShaderStageCreate(context, id));
    }
};

TEST_F(Dx9ShaderStageTest, AOneLayerMaterialEncodesOnlyTheStatesThatDifferFromTheDefaults) {
    IDx9::CDxShaderStage* shader = Make({{TEXTURE_TIMES_DIFFUSE}});
    ASSERT_EQ(shader->GetPassCount(), 1u);
    EXPECT_TRUE(shader->IsValid());
    EXPECT_EQ(s_source.created, std::vector<i32>{1});
    const u32* header = shader->PassWords(0);
    // Three header words of 0 come first, then three words per record: coordinate 0, NONE and
    // layer 0 for the real one, and NONE throughout for the closing one.
    EXPECT_EQ(std::vector<u32>(header, header + SHADER_PASS_HEADER + 6),
              (std::vector<u32>{0, 0, 0, 0, NONE, 0, NONE, NONE, NONE}));
    Decoded d = Decode(*shader, 0);
    EXPECT_EQ(d.stageWords[0], (std::vector<u32>{1u << D3DTSS_COLORARG2 | 1u << D3DTSS_ALPHAOP, D3DTA_DIFFUSE,
                                                 D3DTOP_SELECTARG2}));
    EXPECT_EQ(d.samplerWords[0], (std::vector<u32>{1u << 5 | 1u << 6 | 1u << 7, 2, 2, 1}));
    // The closing record sets no states, yet its two blocks still take a mask word of 0 each.
    EXPECT_EQ(d.stageWords[1], std::vector<u32>{0});
    EXPECT_EQ(d.samplerWords[1], std::vector<u32>{0});
    // A render block has two mask words: state 22 is in the first, and state 55 is bit 23 of the
    // second.
    EXPECT_EQ(d.renderWords, (std::vector<u32>{1u << 22, 1u << (55 - 32), D3DCULL_NONE, D3DSTENCILOP_REPLACE}));

    // Replayed through the shadow: the states reach the device once.
    IDx9::DxPassOutputs out{};
    u32 last = 0;
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 0, 0, &out, &last), 1u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(out.samplerCount, 1u);
    EXPECT_EQ(out.samplerMap[0], 0u);
    EXPECT_EQ(out.texCoordCount, 1u);
    EXPECT_EQ(out.texCoords[0], 0u);
    EXPECT_EQ(out.psConstants, nullptr);
    EXPECT_EQ(context->stageStateValues[0][D3DTSS_COLORARG2], u32(D3DTA_DIFFUSE));
    EXPECT_EQ(context->samplerStateValues[0][D3DSAMP_MINFILTER], u32(D3DTEXF_LINEAR));
    // The log has been collecting since SetUp, so exactly 7 calls also means that Make sent no Set
    // call and that applying bound no texture or shader.
    EXPECT_EQ(s_setCalls.size(), 7u);  // 2 stage, 3 sampler, 2 render states
    s_setCalls.clear();
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 0, 0, &out, &last), 1u);
    EXPECT_TRUE(s_setCalls.empty());
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 1, 0, &out, &last), 0u);  // past the passes
}

// An offer counts the closing record. After a refusal the next offer is one less than the records
// returned, not one less than the room: 4 records returned for a room of 8 lead to an offer of 3.
TEST_F(Dx9ShaderStageTest, AStageTheDeviceCannotTakeIsAskedForAgainWithOneRecordFewer) {
    GrDdiStage disable = TEXTURE_TIMES_DIFFUSE;
    disable.colorOp = 1;  // no texture operation
    IDx9::CDxShaderStage* shader = Make({{TEXTURE_TIMES_DIFFUSE, disable, TEXTURE_TIMES_DIFFUSE}});
    // Pass 0: 4 records refused, 3 refused, 2 taken; pass 1 starts at the bad layer and
    // fails down to 2 records: the shader has no pass and validation answers 7.
    EXPECT_EQ(s_source.offers, (std::vector<u32>{8, 3, 2, 8, 2}));
    EXPECT_FALSE(shader->IsValid());
    EXPECT_EQ(shader->GetPassCount(), 0u);
    GrDdiValidateShader validate{};
    validate.shaderId = 1;
    EXPECT_EQ(Buffer().Add(validate).Run(1), DDI_ERR_NOT_SUPPORTED);

    // The same when the adapter has bump mapping switched off and a stage asks for it.
    context->adapter.compatFlags = 0x400;
    GrDdiStage bump = TEXTURE_TIMES_DIFFUSE;
    bump.alphaOp = 23;
    s_source.offers.clear();
    EXPECT_FALSE(Make({{bump}}, 2)->IsValid());
    // The bump layer and the closing record already make the smallest list of 2 records, so there
    // is no second call.
    EXPECT_EQ(s_source.offers, (std::vector<u32>{8}));
}

// A single texture stage still gives an offer of 2, one layer plus its closing record, so each
// layer becomes a pass of its own.
TEST_F(Dx9ShaderStageTest, MorePassesTheAdapterCannotMergeFollowOneAnother) {
    context->adapter.maxTextureStages = 1;
    IDx9::CDxShaderStage* shader = Make({{TEXTURE_TIMES_DIFFUSE, {0x3, 13, 13, 0, 1, 1}, {0x3, 13, 13, 0, 2, 1}}});
    ASSERT_EQ(shader->GetPassCount(), 3u);
    EXPECT_EQ(s_source.offers, (std::vector<u32>{2, 2, 2}));
    for (u32 pass = 0; pass < 3; ++pass)
        EXPECT_EQ(shader->PassWords(pass)[SHADER_PASS_HEADER + 2], pass) << pass;  // the layer word
    IDx9::DxPassInfo info{};
    shader->GetPassInfo(2, 0, &info);
    EXPECT_EQ(info.vertexShaderId, -1);
    // Pass 2 draws layer 2 with coordinate set 1, so the entry has to be the coordinate source and
    // not the layer number.
    EXPECT_EQ(info.texGenCount, 1u);
    EXPECT_EQ(info.texGen[0], 1u);
}

TEST_F(Dx9ShaderStageTest, BlendOperationsSetBlendingAndTheAlphaTest) {
    struct Case {
        u32 blend;
        bool raise;  // texture flag 0x40000 on the last real stage
        u32 src, dest, test, func, ref;
    } cases[] = {
        {7, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 1, D3DCMP_GREATEREQUAL, 192},
        {7, false, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 1, D3DCMP_GREATEREQUAL, 1},
        {2, false, NODEF, NODEF, 1, D3DCMP_LESSEQUAL, 127},  // one, zero: the defaults
        {1, false, NODEF, NODEF, 1, D3DCMP_GREATEREQUAL, 128},
        {8, true, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 1, D3DCMP_LESSEQUAL, 63},
        {5, true, NODEF, D3DBLEND_SRCALPHA, 1, D3DCMP_GREATEREQUAL, NODEF},  // reference 0, the default
        {3, false, NODEF, D3DBLEND_ONE, NODEF, NODEF, NODEF},
        {13, false, D3DBLEND_DESTCOLOR, NODEF, NODEF, NODEF, NODEF},  // zero: the default
        {0, false, NODEF, NODEF, NODEF, NODEF, NODEF},
    };
    i32 id = 1;
    for (const Case& c : cases) {
        TestMaterial m;
        // The first stage carries 0x40000 in every case, so only the second can make a difference:
        // blend 7 gives reference 192 with the flag there and 1 without it.
        GrDdiStage first{0x1 | 0x2, 13, 13, 0x40000, 0, 0}, second{0x1 | 0x2, 13, 13, c.raise ? 0x40000u : 0, 1, 0};
        m.layers = {first, second};
        m.closing.colorOp = c.blend;
        IDx9::CDxShaderStage* shader = Make(m, id++);
        ASSERT_TRUE(shader->IsValid()) << c.blend;
        const TDxStateBlock<2> r = Decode(*shader, 0).render;
        EXPECT_EQ(shader->PassWords(0)[SHADER_PASS_BLEND], c.blend);
        EXPECT_EQ(r.values[D3DRS_SRCBLEND], c.src) << c.blend;
        EXPECT_EQ(r.values[D3DRS_DESTBLEND], c.dest) << c.blend;
        // Blending is switched on for each nonzero operation, even for 2, whose factors equal the
        // defaults and leave nothing in the block.
        EXPECT_EQ(r.values[D3DRS_ALPHABLENDENABLE], c.blend ? 1u : NODEF) << c.blend;
        EXPECT_EQ(r.values[D3DRS_ALPHATESTENABLE], c.test) << c.blend;
        EXPECT_EQ(r.values[D3DRS_ALPHAFUNC], c.func) << c.blend;
        EXPECT_EQ(r.values[D3DRS_ALPHAREF], c.ref) << c.blend;
    }
    TestMaterial unknown;  // a blend operation past the table cannot be encoded
    unknown.layers = {TEXTURE_TIMES_DIFFUSE};
    unknown.closing.colorOp = 14;
    EXPECT_FALSE(Make(unknown, id)->IsValid());
}

// Two flags can compete: the first case has both 0x200000 and 0x400000, which give INCRSAT and
// DECRSAT in later cases, and the increment wins. In the last case 0x400000 is a texture flag of
// the closing record, so it selects no stencil operation.
TEST_F(Dx9ShaderStageTest, ShaderFlagsGivePassFlagsCullingStencilAndFill) {
    struct Case {
        u32 shaderFlags, closingFlags;
        u32 passFlags, cull, stencilPass, stencilFunc, fill;
    } cases[] = {
        {0x600020, 0, 0x4, D3DCULL_NONE, D3DSTENCILOP_INCRSAT, NODEF, NODEF},
        {0x20, 0, 0x4, D3DCULL_NONE, D3DSTENCILOP_REPLACE, NODEF, NODEF},
        {0x40 | 0x4, 0, 0x8, NODEF, D3DSTENCILOP_REPLACE, NODEF, NODEF},  // counter-clockwise: the default
        {0x8 | 0x200000, 0, 0x4, D3DCULL_CW, D3DSTENCILOP_INCRSAT, NODEF, NODEF},
        {0x400000, 0, 0x4, D3DCULL_NONE, D3DSTENCILOP_DECRSAT, NODEF, NODEF},
        {0x800000, 0x400000, 0, D3DCULL_NONE, NODEF, D3DCMP_LESS, D3DFILL_WIREFRAME},
    };
    i32 id = 1;
    for (const Case& c : cases) {
        TestMaterial m;
        m.layers = {TEXTURE_TIMES_DIFFUSE};
        m.shaderFlags = c.shaderFlags;
        m.closing.texFlags = c.closingFlags;
        IDx9::CDxShaderStage* shader = Make(m, id++);
        ASSERT_TRUE(shader->IsValid());
        EXPECT_EQ(shader->PassWords(0)[SHADER_PASS_FLAGS], c.passFlags) << std::hex << c.shaderFlags;
        const TDxStateBlock<2> r = Decode(*shader, 0).render;
        EXPECT_EQ(r.values[D3DRS_CULLMODE], c.cull) << std::hex << c.shaderFlags;
        EXPECT_EQ(r.values[D3DRS_STENCILPASS], c.stencilPass) << std::hex << c.shaderFlags;
        EXPECT_EQ(r.values[D3DRS_STENCILFUNC], c.stencilFunc) << std::hex << c.shaderFlags;
        EXPECT_EQ(r.values[D3DRS_FILLMODE], c.fill) << std::hex << c.shaderFlags;
    }

    // Later passes keep the depth function unless a textured stage of theirs asks not to.
    context->adapter.maxTextureStages = 1;
    TestMaterial m;
    m.shaderFlags = 0x1000000;
    // Each layer is a pass here. Pass 0 does not get the keep flag, pass 1 does, and 0x80000 on
    // the third layer takes it away from pass 2.
    m.layers = {TEXTURE_TIMES_DIFFUSE, {0x3, 13, 13, 0, 1, 0}, {0x3, 13, 13, 0x80000, 2, 0}};
    IDx9::CDxShaderStage* shader = Make(m, id);
    ASSERT_EQ(shader->GetPassCount(), 3u);
    EXPECT_EQ(shader->PassWords(0)[SHADER_PASS_FLAGS], 0u);
    EXPECT_EQ(shader->PassWords(1)[SHADER_PASS_FLAGS], SHADER_PASS_FLAG_KEEP_DEPTH_FUNC);
    EXPECT_EQ(shader->PassWords(2)[SHADER_PASS_FLAGS], 0u);
}

TEST_F(Dx9ShaderStageTest, StageRecordsGiveArgumentsSamplersAndTextureCoordinates) {
    // Sampler state 8, the mip LOD bias, is a float handed over in a DWORD, so the expected value
    // is its bit pattern.
    const u32 biasUp = 0x3F000000, biasDown = 0xBF000000;  // +0.5 and -0.5
    struct Case {
        const char* what;
        GrDdiStage stage;
        u32 texCoord, genFlags;
        // The keys are raw D3DTSS and D3DSAMP numbers: stage state {4, 3} is ALPHAOP with
        // SELECTARG2, and sampler states {5, 2}, {6, 2}, {7, 1} are linear magnification and
        // minification with point mips.
        std::vector<std::pair<u32, u32>> stageStates, samplerStates;  // states other than the defaults
    } cases[] = {
        {"texture times diffuse", TEXTURE_TIMES_DIFFUSE, 0, 0, {{3, 0}, {4, 3}}, {{5, 2}, {6, 2}, {7, 1}}},
        {"diffuse selected, complemented",
         {0x10 | 0x40, 0, 16, 0, -1, 0x7FFFFFFF},
         NONE,
         1,
         {{1, D3DTOP_SELECTARG1}, {2, D3DTA_DIFFUSE | D3DTA_COMPLEMENT}, {4, 3}},
         {{5, 2}, {6, 2}, {7, 1}}},
        {"complement column, factor, swapped alpha",
         {0x1 | 0x8 | 0x200 | 0x2000, 15, 19, 0, 0, 2},
         2,
         0,
         {{2, D3DTA_TEXTURE | D3DTA_COMPLEMENT},
          {4, D3DTOP_MODULATEALPHA_ADDCOLOR},
          {5, D3DTA_TFACTOR | D3DTA_COMPLEMENT},
          {6, D3DTA_TFACTOR}},
         {{5, 2}, {6, 2}, {7, 1}}},
        {"vertex colour coordinates, clamped, anisotropic, linear mips, bias up",
         {0x1 | 0x2, 13, 13, 0x60 | 0x80 | 0x100 | 0x2000 | 0x20000 | 0x4000, 0, u32(-2)},
         75 + 0x200,
         1,
         {{4, D3DTOP_MODULATE}},
         {{1, 3}, {2, 3}, {5, 2}, {6, 3}, {7, 2}, {8, biasUp}, {10, 4}}},
        {"procedural 3D texture, point mips over linear, bias down",
         {0x1 | 0x2, 13, 13, 0x1000 | 0x1000000 | 0x10000 | 0x20000 | 0x8000 | 0x4000, 0, u32(-1)},
         76 + 0x100,
         0,
         {{4, D3DTOP_MODULATE}, {24, D3DTTFF_PROJECTED}},
         {{5, 2}, {6, 2}, {7, 1}, {8, biasDown}}},
        {"generated source -3", {0x1 | 0x2, 13, 13, 0, 0, u32(-3)}, 8264 + 0x200, 0, {{4, 4}}, {{5, 2}, {6, 2}, {7, 1}}},
    };
    i32 id = 1;
    for (const Case& c : cases) {
        IDx9::CDxShaderStage* shader = Make({{c.stage}}, id++);
        ASSERT_TRUE(shader->IsValid()) << c.what;
        const u32* header = shader->PassWords(0);
        EXPECT_EQ(header[SHADER_PASS_HEADER], c.texCoord) << c.what;
        EXPECT_EQ(header[SHADER_PASS_GEN_FLAGS], c.genFlags) << c.what;
        Decoded d = Decode(*shader, 0);
        for (auto [expected, block] : {std::pair{&c.stageStates, &d.stages[0]}, std::pair{&c.samplerStates, &d.samplers[0]}}) {
            // A fresh block filled with just the listed states is compared over all 32, so a state
            // encoded without need fails the case as much as a missing or wrong one.
            TDxStateBlock<1> want;
            for (auto [state, value] : *expected)
                want.Set(state, value);
            for (u32 i = 0; i < 32; ++i)
                EXPECT_EQ(block->values[i], want.values[i]) << c.what << " state " << i;
        }
    }

    // The anisotropic metric asks every stage for anisotropic filtering and linear mips.
    SetMetric(GR_METRIC_ANISOTROPIC, 1);
    // The filters are already part of the encoded words, so each change of metric or capability is
    // tested on a newly built shader with its own id.
    Decoded d = Decode(*Make({{TEXTURE_TIMES_DIFFUSE}}, id++), 0);
    EXPECT_EQ(d.samplers[0].values[D3DSAMP_MINFILTER], u32(D3DTEXF_ANISOTROPIC));
    EXPECT_EQ(d.samplers[0].values[D3DSAMP_MAXANISOTROPY], 4u);
    EXPECT_EQ(d.samplers[0].values[D3DSAMP_MIPFILTER], u32(D3DTEXF_LINEAR));
    context->adapter.devCaps = 0;  // without the capability: linear
    EXPECT_EQ(Decode(*Make({{TEXTURE_TIMES_DIFFUSE}}, id++), 0).samplers[0].values[D3DSAMP_MINFILTER],
              u32(D3DTEXF_LINEAR));
}

// Some rows sit just past a valid record: source -3 encodes in the test above while -4 does not,
// and source -1 encodes there with 0x1000000 beside 0x1000 but not here without it.
TEST_F(Dx9ShaderStageTest, RecordsThatNameNothingMakeThePassUnencodable) {
    struct Case {
        const char* what;
        GrDdiStage stage;
    } cases[] = {
        {"source below -3", {0x1, 13, 16, 0, 0, u32(-4)}},
        {"procedural without its 3D flag", {0x1, 13, 16, 0x1000, 0, u32(-1)}},
        {"procedural on a vertex set", {0x1, 13, 16, 0x1000 | 0x1000000, 0, 0}},
        {"current colour on the first stage", {0x400, 13, 16, 0, 0, 0}},
        {"operation past the table", {0x1, 40, 16, 0, 0, 0}},
        {"alpha operation without a texture operation", {0x1, 13, 2, 0, 0, 0}},
    };
    i32 id = 1;
    // One layer plus the closing record cannot be shortened and asked for again, so an invalid
    // shader means that this very record was refused.
    for (const Case& c : cases)
        EXPECT_FALSE(Make({{c.stage}}, id++)->IsValid()) << c.what;
}

}  // namespace
