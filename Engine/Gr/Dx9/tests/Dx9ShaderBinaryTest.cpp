/*
 * Builds DX9S chunks in memory, attaches them to test materials and checks which technique the
 * back end picks, what its passes set on the context and which lines are logged. CChunk gathers
 * shaders, samplers and techniques, and its Get() ties them into one CmatDx9Material. The test
 * class puts that beside a fixed-function layer and asks Dx9ShaderGet for the object, so a chosen
 * technique of -1 means the layer description took over. One test sends the chunk through a saved
 * pack image instead, and the same image builder writes seeds when CORVANE_SEED_WRITER is defined.
 */
#include <algorithm>
#include <deque>
#include <memory>

#include "Core/Standalone/TestMain/SeedWriter.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/tests/Dx9ShaderMaterialFixture.h"

namespace {

// Same form as the low half of a shader's version token, with the major number in bits 8 to 15:
// 2.0 is 0x200, as in the token 0xFFFF0200 used below.
constexpr u32 PS_20 = 0x200, PS_30 = 0x300;

// A DX9S chunk in host layout, as the material's lock hands it out.
class CChunk {
public:
    // A pixel shader writing colour (value, 0, 0, 1); its index.
    u32 PixelShader(float value, const char* model = "ps_2_0") {
        char text[128];
        // %g keeps the constant short: PixelShader(0.5f) assembles "def c0, 0.5, 0, 0, 1". Another
        // value gives another token stream, the same value and model the same one.
        snprintf(text, sizeof(text), "%s\ndef c0, %g, 0, 0, 1\nmov oC0, c0\n", model, value);
        return Shader(Assemble(text));
    }
    u32 Shader(std::vector<u32> tokens, std::vector<u32> registers = {}, std::vector<u32> names = {}) {
        // The record stores counts and raw pointers; Words keeps the arrays alive. An empty list
        // becomes count 0 with a null pointer.
        m_shaders.push_back({u32(tokens.size()), Words(tokens), u32(registers.size()), Words(registers),
                             u32(names.size()), Words(names)});
        return u32(m_shaders.size() - 1);
    }
    // A copy of shader index with other constant lists.
    u32 WithConstants(u32 index, std::vector<u32> registers, std::vector<u32> names) {
        // The reference is good only until Shader appends to m_shaders, which may move the
        // records. The tokens are copied into a vector of their own before that happens.
        const CmatDx9Shader& shader = m_shaders[index];
        return Shader(std::vector<u32>(shader.shader, shader.shader + shader.tokenCount), registers, names);
    }
    u32 Sampler(u32 textureIndex, std::vector<u32> block) {
        // A block is one mask word followed by a value for each set bit, lowest bit first: {1u <<
        // 1 | 1u << 7, 3, 1} gives state 1 the value 3 and state 7 the value 1.
        m_samplers.push_back({textureIndex, u32(block.size()), Words(block)});
        return u32(m_samplers.size() - 1);
    }
    // The effect is incomplete as returned: it counts two render-state words but points at none.
    // With supplies them, or Technique does so for an effect still without them.
    static CmatDx9Effect Effect(u32 pixelShader) {
        return {2, nullptr, 0, nullptr, pixelShader, CMAT_NO_VERTEX_SHADER, 0, nullptr, 0, nullptr, 0x2, 0};
    }
    // Render states, samplers and texture-generation words of an effect.
    CmatDx9Effect& With(CmatDx9Effect& e, std::vector<u32> render, std::vector<u32> samplers = {},
                        std::vector<u32> texGen = {}) {
        // Replaces all three lists, so an omitted argument empties its list. The render words are
        // two masks, for states 0 to 31 and 32 to 63, then the values in ascending state order:
        // {1u << 19, 0, 5} sets state 19 to 5.
        e.renderStateCount = u32(render.size());
        e.renderStates = Words(render);
        e.samplerIndexCount = u32(samplers.size());
        e.samplerIndex = Words(samplers);
        e.texGenCount = u32(texGen.size());
        e.texGen = Words(texGen);
        return e;
    }
    // A technique whose passes use one effect in all eight slots.
    void Technique(const char* name, u32 maxPs, std::vector<CmatDx9Effect> passes) {
        // The records live in m_passes, so the pointer stored in the technique stays good as more
        // techniques are added. An empty list of passes gives a technique with a pass count of 0.
        std::vector<CmatDx9Pass>& records = m_passes.emplace_back(passes.size());
        for (size_t p = 0; p < passes.size(); ++p) {
            // Two zero masks mean no render states. An effect that already went through With is
            // left alone, since a second call would wipe its samplers and texture-generation
            // words.
            if (!passes[p].renderStates)
                With(passes[p], {0, 0});
            // The eight slots are copies that share the same word arrays. A test may overwrite one
            // slot afterwards through m_techniques without changing the other seven.
            for (CmatDx9Effect& e : records[p].effects)
                e = passes[p];
        }
        m_techniques.push_back({m_names.emplace_back(name).c_str(), u32(records.size()), records.data(), u16(maxPs), 0});
    }
    CmatDx9Material* Get() {
        // The pointers lead into the three vectors as they are now. Adding a shader, sampler or
        // technique later may move them, so finish the chunk first or call Get again, which
        // refills the same m_material.
        m_material = {u32(m_samplers.size()), m_samplers.data(), u32(m_shaders.size()), m_shaders.data(),
                      u32(m_techniques.size()), m_techniques.data()};
        return &m_material;
    }
    // Null for an empty list; otherwise a pointer to a stored copy that lasts as long as the
    // CChunk.
    u32* Words(const std::vector<u32>& words) { return words.empty() ? nullptr : m_words.emplace_back(words).data(); }

    // Public because tests count the shaders and edit techniques already added. Vectors are enough
    // here, as their addresses are taken only in Get.
    std::vector<CmatDx9Shader> m_shaders;
    std::vector<CmatDx9Sampler> m_samplers;
    std::vector<CmatDx9Technique> m_techniques;

private:
    // Deques, because appending to one leaves its existing elements in place. With a vector,
    // growth would move the strings, and the c_str() of a short name kept inside its string object
    // would dangle.
    std::deque<std::vector<u32>> m_words;
    std::deque<std::vector<CmatDx9Pass>> m_passes;
    std::deque<std::string> m_names;
    CmatDx9Material m_material{};
};

// Each test uses Get to place a chunk in the source's material table and fetch the object made
// from it, then Chosen to tell the two kinds of object apart. Log checks go through s_lines,
// either by exact content or by Lines.
class Dx9ShaderBinaryTest : public Dx9ShaderMaterialTest {
protected:
    // The context's object for a material with the chunk and a one-layer fixed-function
    // description beside it.
    IDx9::CDxShader* Get(CChunk& chunk, i32 id = 1, u32 shaderFlags = 0) {
        // The layer gives the fallback something to draw with, so an unusable chunk still yields
        // an object. The material holds a raw pointer to the chunk's m_material, which ties it to
        // the caller's CChunk.
        TestMaterial& m = s_source.materials[id];
        m.layers = {{0x3, 13, 13, 0, 0, 0}};
        m.binary = chunk.Get();
        m.shaderFlags = shaderFlags;
        return Dx9ShaderGet(context, id);
    }
    // The chosen technique, or -1 when the fixed-function kind took over.
    int Chosen(IDx9::CDxShader* shader) {
        auto* binary = dynamic_cast<IDx9::CDxShaderBinary*>(shader);
        // An object of neither kind, or a null pointer, also returns -1 but fails this
        // expectation, so a missing object cannot pass for the fallback.
        if (!binary) {
            EXPECT_NE(dynamic_cast<IDx9::CDxShaderStage*>(shader), nullptr);
        }
        return binary ? int(binary->Technique()) : -1;
    }
    size_t Lines(const std::string& part) {
        // Counts lines that contain the text, not occurrences within a line.
        return size_t(std::count_if(s_lines.begin(), s_lines.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
};

// The names carry the quality level: metric 3 takes "high", 2 "medium" and 1 "low", while 0 takes
// none. PS_30 is beyond the test device. In the third row metric 1 asks for "low", but "low" and
// "medium" need 3.0, so the last one that fits, "high" at index 0, is expected.
TEST_F(Dx9ShaderBinaryTest, TheTechniqueFollowsTheDeviceAndTheShaderQuality) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> techniques;  // name, maxPsVersion
        u32 metric;
        int chosen;
    } cases[] = {
        {"medium level skips high", {{"high", PS_20}, {"medium", PS_20}, {"low", PS_20}}, 2, 1},
        {"no shaders at level 0", {{"high", PS_20}, {"medium", PS_20}, {"low", PS_20}}, 0, -1},
        {"the last fitting one", {{"high", PS_20}, {"medium", PS_30}, {"low", PS_30}}, 1, 0},
        {"high level", {{"high", PS_20}, {"medium", PS_20}, {"low", PS_20}}, 3, 0},
        {"low level", {{"high", PS_20}, {"medium", PS_20}, {"low", PS_20}}, 1, 2},
        {"another letter at once", {{"medium", PS_20}, {"xeno", PS_20}, {"low", PS_20}}, 1, 1},
        {"nothing fits", {{"high", PS_30}, {"medium", PS_30}}, 3, -1},
    };
    i32 id = 1;
    for (const Case& c : cases) {
        CChunk chunk;
        // The value grows with the number of shaders already added, 0, 0.25, 0.5, so no two
        // techniques of a row share a token stream.
        for (auto [name, ps] : c.techniques)
            chunk.Technique(name, ps, {CChunk::Effect(chunk.PixelShader(0.25f * float(chunk.m_shaders.size())))});
        // Set ahead of Get, so that the object is made under this row's quality level.
        context->shaderMetric = c.metric;
        s_lines.clear();
        IDx9::CDxShader* shader = Get(chunk, id++);
        EXPECT_EQ(Chosen(shader), c.chosen) << c.what;
        EXPECT_TRUE(shader->IsValid()) << c.what;
        // Only the "xeno" row has both chosen 1 and metric 1, so the condition picks it out: one
        // line about the unknown name there, none in the other rows.
        EXPECT_EQ(Lines("Invalid shader technique name 'xeno'."), c.chosen == 1 && c.metric == 1 ? 1u : 0u) << c.what;
    }
}

TEST_F(Dx9ShaderBinaryTest, AnUnfitTechniqueGivesWayToTheNextThenToFixedFunction) {
    auto make = [](CChunk& chunk) {
        // A valid 2.0 version token and end token around a word that is no instruction, so the
        // stream is refused for its content and not for its framing.
        u32 broken = chunk.Shader({0xFFFF0200, 0x12345678, 0xFFFF});  // an unknown opcode
        chunk.Technique("high", PS_20, {CChunk::Effect(broken)});
        u32 medium = chunk.PixelShader(0.5f);
        chunk.Technique("medium", PS_20, {CChunk::Effect(medium), CChunk::Effect(medium)});
        chunk.Technique("low", PS_20, {CChunk::Effect(chunk.PixelShader(0.75f))});
    };
    CChunk chunk;
    make(chunk);
    IDx9::CDxShader* shader = Get(chunk);
    EXPECT_EQ(Chosen(shader), 1);
    EXPECT_EQ(shader->GetPassCount(), 2u);
    ASSERT_EQ(s_lines.size(), 1u);
    // rfind with position 0 matches only at the start of the line, so this compares a prefix and
    // leaves the reason for the refusal open.
    EXPECT_EQ(s_lines[0].rfind("Shader 1: technique 'high' cannot be used (shader 0 refused: ", 0), 0u) << s_lines[0];
    EXPECT_EQ(s_source.created, std::vector<i32>{1});
    // Two passes of eight effects hold one reference each.
    EXPECT_EQ(s_cache.refs, (std::vector<int>{16}));

    // A device that refuses every pixel shader leaves only the fixed-function description.
    CChunk refused;
    make(refused);
    // Now "medium" and "low" fail as well, each with the device's refusal. Together with the line
    // for the broken "high" stream that makes the three lines expected below.
    D3d9InjectFault("CreatePixelShader", 0, D3DERR_INVALIDCALL);
    s_lines.clear();
    EXPECT_EQ(Chosen(Get(refused, 2)), -1);
    EXPECT_EQ(Lines("the device refuses the pixel shader"), 2u);
    EXPECT_EQ(s_lines.size(), 3u);
}

// A technique without passes, chosen at once or as the last that fits, leaves the
// fixed-function description rather than another technique.
TEST_F(Dx9ShaderBinaryTest, AChosenTechniqueWithoutPassesFallsBackToFixedFunction) {
    // Having no passes does not make a technique unfit, so the search does not move on. In the
    // second row "medium" is the last that fits and is empty: the result is -1, not "high" at 0.
    // In the last row the empty "high" lies above level 2 and does no harm.
    struct Case {
        const char* what;
        std::vector<const char*> techniques;  // those named in empty have no passes
        std::vector<const char*> empty;
        u32 metric;
        int chosen;
    } cases[] = {
        {"high at once", {"high", "medium", "low"}, {"high"}, 3, -1},
        {"the last fitting one", {"high", "medium"}, {"medium"}, 1, -1},
        {"another letter at once", {"medium", "xeno", "low"}, {"xeno"}, 1, -1},
        {"one not chosen is passed by", {"high", "medium", "low"}, {"high"}, 2, 1},
    };
    i32 id = 1;
    for (const Case& c : cases) {
        CChunk chunk;
        for (const char* name : c.techniques) {
            // Searching with a std::string compares the text of the names; searching with the
            // const char* itself would compare addresses.
            const bool empty = std::find(c.empty.begin(), c.empty.end(), std::string(name)) != c.empty.end();
            chunk.Technique(name, PS_20, empty ? std::vector<CmatDx9Effect>{}
                                               : std::vector<CmatDx9Effect>{CChunk::Effect(chunk.PixelShader(0.5f))});
        }
        context->shaderMetric = c.metric;
        EXPECT_EQ(Chosen(Get(chunk, id++)), c.chosen) << c.what;
    }
}

// Each row breaks one thing in an otherwise usable effect and expects a single line containing the
// row's text. The rows also fix the order of checks: the 17 sampler indexes name sampler 0, which
// that chunk does not have, yet the line must speak of too many samplers.
TEST_F(Dx9ShaderBinaryTest, MistakesInTheChunkMakeTheTechniqueUnfit) {
    // Numbers that are no Direct3D 9 state: render state 10, sampler state 14.
    const u32 RENDER_10 = 1u << 10, SAMPLER_14 = 1u << 14;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture. They may still read RENDER_10
        // and SAMPLER_14, since both are const integers with constant initialisers and only their
        // values are used.
        void (*edit)(CChunk& chunk, CmatDx9Effect& effect);
    } cases[] = {
        {"pixel shader index out of range", [](CChunk&, CmatDx9Effect& e) { e.pixelShader = 9; }},
        {"render states do not match their masks", [](CChunk& c, CmatDx9Effect& e) { c.With(e, {1, 0}); }},
        {"render state 10 = 0x1 is not a Direct3D 9 state",
         [](CChunk& c, CmatDx9Effect& e) { c.With(e, {RENDER_10, 0, 1}); }},
        {"sampler index out of range", [](CChunk& c, CmatDx9Effect& e) { c.With(e, {0, 0}, {3}); }},
        {"sampler states do not match their mask",
         [](CChunk& c, CmatDx9Effect& e) { c.With(e, {0, 0}, {c.Sampler(0, {0x20, 2, 2})}); }},
        {"sampler state 14 = 0x3 is not a Direct3D 9 state",
         [](CChunk& c, CmatDx9Effect& e) { c.With(e, {0, 0}, {c.Sampler(0, {SAMPLER_14, 3})}); }},
        {"too many samplers", [](CChunk& c, CmatDx9Effect& e) { c.With(e, {0, 0}, std::vector<u32>(17, 0)); }},
        {"too many texture-generation words",
         [](CChunk& c, CmatDx9Effect& e) { c.With(e, {0, 0}, {}, std::vector<u32>(15, 0)); }},
        {"is not a vertex shader", [](CChunk&, CmatDx9Effect& e) { e.vertexShader = 0; }},
        {"is not a pixel shader",
         [](CChunk& c, CmatDx9Effect& e) { e.pixelShader = c.Shader(Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0")); }},
        {"shader model beyond the device",
         [](CChunk& c, CmatDx9Effect& e) { e.pixelShader = c.PixelShader(1, "ps_3_0"); }},
        {"a constant of more than four registers",
         [](CChunk& c, CmatDx9Effect& e) { e.pixelShader = c.WithConstants(0, {5u << 16}, {0x41000000}); }},
        {"a constant past the device's registers",
         [](CChunk& c, CmatDx9Effect& e) {
             // A register word holds the register count in its upper half and the first register
             // in its lower half. Register 31 is the last of the 32 float constants in pixel
             // shader 2.0, so the first entry fits and the second is the one refused.
             e.pixelShader = c.WithConstants(0, {1u << 16 | 31, 1u << 16 | 32}, {0x41000000, 0x41000001});
         }},
        {"a loop count past the integer registers",
         [](CChunk& c, CmatDx9Effect& e) {
             // The same boundary for integer registers: there are 16, so 15 fits and 16 does not.
             e.pixelShader = c.WithConstants(0, {1u << 16 | CMAT_INT_REGISTER | 15, 1u << 16 | CMAT_INT_REGISTER | 16},
                                             {0x41000000, 0x41000001});
         }},
        {"constant lists of different lengths",
         [](CChunk& c, CmatDx9Effect& e) { e.pixelShader = c.WithConstants(0, {1u << 16}, {}); }},
    };
    i32 id = 1;
    for (const Case& c : cases) {
        CChunk chunk;
        CmatDx9Effect effect = CChunk::Effect(chunk.PixelShader(1));
        chunk.With(effect, {0, 0});
        // Runs before Technique, which copies the effect into the pass; an edit made to this local
        // afterwards would not reach the chunk.
        c.edit(chunk, effect);
        chunk.Technique("medium", PS_20, {effect});
        s_lines.clear();
        EXPECT_EQ(Chosen(Get(chunk, id++)), -1) << c.what;
        ASSERT_EQ(s_lines.size(), 1u) << c.what;
        EXPECT_NE(s_lines[0].find(c.what), std::string::npos) << s_lines[0];
    }
}

TEST_F(Dx9ShaderBinaryTest, APassAppliesTheEffectsStatesSamplersAndPixelShader) {
    CChunk chunk;
    u32 vs = chunk.Shader(Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0"));
    u32 ps = chunk.PixelShader(1);
    u32 minLinear = chunk.Sampler(4, {1u << 6, 2});                    // MINFILTER linear
    u32 clampU = chunk.Sampler(7, {1u << 1 | 1u << 7, 3, 1});           // ADDRESSU clamp, MIPFILTER point
    CmatDx9Effect base = CChunk::Effect(ps), other = CChunk::Effect(ps);
    // Values follow the mask bits upwards: SRCBLEND (19) is 5, DESTBLEND (20) is 6 and
    // ALPHABLENDENABLE (27) is 1. The second mask word is 0.
    chunk.With(base, {1u << 19 | 1u << 20 | 1u << 27, 0, 5, 6, 1}, {minLinear, clampU}, {0x35, 0x13});
    base.passFlags = 0x2 | 0x4;
    base.vertexShader = vs;
    base.vsGenFlags = 0x42;
    chunk.With(other, {0, 0}, {clampU});
    chunk.Technique("high", PS_20, {base});
    // Only slot 3 differs from the rest, so the checks below can tell whether the effect index is
    // honoured and whether states of slot 0 are undone.
    chunk.m_techniques[0].passes[0].effects[3] = other;

    auto* shader = static_cast<IDx9::CDxShaderBinary*>(Get(chunk));
    ASSERT_EQ(Chosen(shader), 0);
    IDx9::DxPassInfo info{};
    shader->GetPassInfo(0, 0, &info);
    EXPECT_EQ(info.vertexShaderId, 1);  // the cache's id of the vertex shader
    EXPECT_EQ(info.genFlags, 0x42u);
    ASSERT_EQ(info.texGenCount, 2u);
    EXPECT_EQ(info.texGen[1], 0x13u);
    shader->GetPassInfo(0, 3, &info);
    EXPECT_EQ(info.vertexShaderId, -1);

    IDx9::DxPassOutputs out{};
    u32 last = 0;
    // The result is the technique's pass count, 1 here, and 0 for a pass past the end, as the call
    // with pass 1 checks. last becomes 1 on the final pass.
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 0, 0, &out, &last), 1u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(out.samplerCount, 2u);
    // Entry i is the texture index of the sampler bound at stage i, so the effect's own order
    // decides the stages: texture 4 at stage 0, texture 7 at stage 1.
    EXPECT_EQ(std::vector<u32>(out.samplerMap, out.samplerMap + 2), (std::vector<u32>{4, 7}));
    EXPECT_EQ(out.texCoordCount, 2u);
    EXPECT_EQ(out.passFlags, 0x6u);
    EXPECT_EQ(context->renderStateValues[D3DRS_SRCBLEND], u32(D3DBLEND_SRCALPHA));
    EXPECT_EQ(context->renderStateValues[D3DRS_CULLMODE], u32(D3DCULL_CW));  // from the pass flags
    EXPECT_EQ(context->samplerStateValues[0][D3DSAMP_MINFILTER], u32(D3DTEXF_LINEAR));
    EXPECT_EQ(context->samplerStateValues[1][D3DSAMP_ADDRESSU], u32(D3DTADDRESS_CLAMP));
    EXPECT_EQ(context->drawState.currPixelShader, s_cache.shaders[0]);
    // Effect 3 returns blending to its defaults and keeps only the second sampler's block.
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 0, 3, &out, &last), 1u);
    EXPECT_EQ(context->renderStateMask[0], 1u << D3DRS_CULLMODE);
    // The block that sat at stage 1 for effect 0 is this effect's first, so it moves to stage 0
    // and the linear MINFILTER set there before must be gone.
    EXPECT_EQ(context->samplerStateMask[0], (1u << 1 | 1u << 7));
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 1, 0, &out, &last), 0u);

    // The cull mode: the material's flags first, then the effect's pass flags.
    struct Case {
        u32 shaderFlags, passFlags, cull;
    } cases[] = {{0x4, 0x2, D3DCULL_CCW}, {0x8, 0x1, D3DCULL_CW}, {0x10, 0x1, D3DCULL_NONE},
                 {0, 0x1, D3DCULL_CCW},   {0, 0x2, D3DCULL_CW},   {0, 0, D3DCULL_NONE}};
    i32 id = 2;
    for (const Case& c : cases) {
        // Edits the chunk's pass record in place. Each row then takes a new material id, so its
        // object is made from the edited flags. The first row shows the precedence: 0x4 gives CCW
        // although pass flag 0x2 alone gives CW.
        chunk.m_techniques[0].passes[0].effects[0].passFlags = c.passFlags;
        auto* s = static_cast<IDx9::CDxShaderBinary*>(Get(chunk, id++, c.shaderFlags));
        EXPECT_EQ(s->Effect(0, 0).cullMode, c.cull) << c.shaderFlags << " " << c.passFlags;
    }
}

// A chunk that holds render-state values the device refuses (an older or damaged file)
// still gives its technique: each value is named once per pass, whichever of the eight
// effects holds it, and the pass draws without it.
TEST_F(Dx9ShaderBinaryTest, RenderStateValuesTheDeviceRefusesAreDroppedWithALine) {
    CChunk chunk;
    const u32 ps = chunk.PixelShader(1);
    CmatDx9Effect first = CChunk::Effect(ps), second = CChunk::Effect(ps);
    // SRCBLEND 5 is taken; ZFUNC 9, ALPHAREF 300 and ALPHAFUNC 9 are not.
    chunk.With(first, {1u << D3DRS_SRCBLEND | 1u << D3DRS_ZFUNC | 1u << D3DRS_ALPHAREF | 1u << D3DRS_ALPHAFUNC, 0,
                       5, 9, 300, 9});
    // SHADEMODE Phong; FOGTABLEMODE 4 and STENCILFUNC 0 in the second mask word.
    chunk.With(second, {1u << D3DRS_SHADEMODE, 1u << (D3DRS_FOGTABLEMODE - 32) | 1u << (D3DRS_STENCILFUNC - 32), 3,
                        4, 0});
    // Technique copies each effect into eight slots, so every refused value occurs eight times in
    // its pass while the list below names it once.
    chunk.Technique("high", PS_20, {first, second});

    s_lines.clear();
    auto* shader = static_cast<IDx9::CDxShaderBinary*>(Get(chunk));
    ASSERT_EQ(Chosen(shader), 0);
    EXPECT_EQ(shader->Effect(0, 0).zFunc, 0u) << "no depth function of its own";
    const std::vector<std::string> expected = {
        "Shader 1: technique 'high' pass 0: the device refuses render state 23 = 0x9; the pass draws without it.",
        "Shader 1: technique 'high' pass 0: the device refuses render state 24 = 0x12c; the pass draws without it.",
        "Shader 1: technique 'high' pass 0: the device refuses render state 25 = 0x9; the pass draws without it.",
        "Shader 1: technique 'high' pass 1: the device refuses render state 9 = 0x3; the pass draws without it.",
        "Shader 1: technique 'high' pass 1: the device refuses render state 35 = 0x4; the pass draws without it.",
        "Shader 1: technique 'high' pass 1: the device refuses render state 56 = 0x0; the pass draws without it.",
    };
    // Whole-list comparison: it fixes the order, by pass and then by state number, as well as the
    // count. SRCBLEND 5 must not appear.
    EXPECT_EQ(s_lines, expected);

    s_lines.clear();
    IDx9::DxPassOutputs out{};
    u32 last = 0;
    // The refusals were reported when the object was made; applying the passes must add no further
    // lines, whichever effect is used.
    for (u32 pass = 0; pass < 2; ++pass)
        for (u32 effect = 0; effect < CMAT_SHADER_EFFECTS; ++effect)
            EXPECT_GT(Dx9ShaderApplyPass(context, 1, pass, effect, &out, &last), 0u);
    // The streamed s_lines[0] is evaluated only if the check fails, so the empty list is not
    // indexed.
    EXPECT_TRUE(s_lines.empty()) << s_lines[0];
    // The loop ended on pass 1, so pass 0 is applied again before its states are examined.
    EXPECT_GT(Dx9ShaderApplyPass(context, 1, 0, 0, &out, &last), 0u);
    EXPECT_EQ(context->renderStateValues[D3DRS_SRCBLEND], u32(D3DBLEND_SRCALPHA));
    EXPECT_EQ(context->renderStateMask[0] & (1u << D3DRS_ZFUNC | 1u << D3DRS_ALPHAREF | 1u << D3DRS_ALPHAFUNC), 0u);
    EXPECT_EQ(out.zFunc, 0u);
}

TEST_F(Dx9ShaderBinaryTest, TheAnisotropicMetricWidensEverySamplerBlock) {
    CChunk chunk;
    CmatDx9Effect effect = CChunk::Effect(chunk.PixelShader(1));
    u32 sampler = chunk.Sampler(0, {1u << 1 | 1u << 6, 3, 2});  // ADDRESSU clamp, MINFILTER linear
    chunk.With(effect, {0, 0}, {sampler});
    chunk.Technique("low", PS_20, {effect});
    // Set before Get, so the object is made with the metric on.
    SetMetric(GR_METRIC_ANISOTROPIC, 1);
    auto* shader = static_cast<IDx9::CDxShaderBinary*>(Get(chunk));
    ASSERT_EQ(Chosen(shader), 0);
    u32 count = 0;
    const u32* block = shader->SamplerBlock(shader->Effect(0, 0), 0, &count);
    // ADDRESSU keeps its 3 and MINFILTER goes from linear to anisotropic. Bits 7 and 10 are new: a
    // linear MIPFILTER and a MAXANISOTROPY of 4. The values must stay in ascending bit order, so
    // the additions follow the two original ones.
    EXPECT_EQ(std::vector<u32>(block, block + count),
              (std::vector<u32>{1u << 1 | 1u << 6 | 1u << 7 | 1u << 10, 3, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 4}));
}

// A compiled material image holding the chunk, as the material compiler writes it.
std::vector<u8> FileImage(CChunk& chunk) {
    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    // DX9S is the only chunk stored, so the fixed-function layer for the fallback has to come from
    // the test material, not from the image.
    pack->SetChunk(CMAT_CHUNK_DX9S, CMAT_DX9S_VERSION, CmatDx9MaterialType, chunk.Get());
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
}

// Two techniques: "high" with a broken stream, "medium" with two passes, samplers, a
// vertex shader, texture generation and render states.
void SampleChunk(CChunk* chunk) {
    // Takes shader index 0; the pixel shader and vertex shader added next become 1 and 2.
    chunk->Technique("high", PS_20, {CChunk::Effect(chunk->Shader({0xFFFF0200, 0x12345678, 0xFFFF}))});
    u32 ps = chunk->PixelShader(0.5f), vs = chunk->Shader(Assemble("vs_2_0\ndcl_position v0\nmov oPos, v0"));
    CmatDx9Effect first = CChunk::Effect(ps), second = CChunk::Effect(ps);
    chunk->With(first, {1u << 19 | 1u << 20, 0, 2, 2}, {chunk->Sampler(0, {1u << 1 | 1u << 6, 3, 2})}, {0x35});
    first.vertexShader = vs;
    first.passFlags = 0x1;
    // Sampler returns 1 here, so the list is {1, 0}: texture 1 at stage 0 and texture 0 at stage
    // 1. The swapped order shows up if a reader mixes up sampler indexes and stages.
    chunk->With(second, {1u << 27, 0, 1}, {chunk->Sampler(1, {1u << 5, 2}), 0}, {0x13, 0x35});
    chunk->Technique("medium", PS_20, {first, second});
}

TEST_F(Dx9ShaderBinaryTest, AChunkReadFromAMaterialFileIsDrawnByItsFittingTechnique) {
    Dx9ShaderHooksGet() = m_hooks;  // the back end's own shader cache
    auto* cache = static_cast<IDx9::IDxShaderCache*>(context->shaderCache);
    ASSERT_NE(cache, nullptr);
    CChunk written;
    SampleChunk(&written);
    std::vector<u8> image = FileImage(written);
    IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
    CmatFileUpgrade(pack, u"test.cmat2");
    const auto* chunk = static_cast<const CmatDx9Material*>(CmatLockChunk(pack, u"test.cmat2", CMAT_CHUNK_DX9S));
    ASSERT_NE(chunk, nullptr);
    TestMaterial& m = s_source.materials[1];
    m.layers = {{0x3, 13, 13, 0, 0, 0}};
    m.binary = chunk;
    auto* shader = dynamic_cast<IDx9::CDxShaderBinary*>(Dx9ShaderGet(context, 1));
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->Technique(), 1u);
    EXPECT_EQ(shader->GetPassCount(), 2u);
    IDx9::DxPassOutputs out{};
    u32 last = 0;
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 0, 5, &out, &last), 2u);
    EXPECT_EQ(context->renderStateValues[D3DRS_SRCBLEND], u32(D3DBLEND_ONE));
    // Pass flag 0x1 asks for CCW culling, which is Direct3D's default, so no CULLMODE bit is set.
    // The second pass keeps flag 0x2, CW, and does get the bit.
    EXPECT_EQ(context->renderStateMask[0], 1u << D3DRS_SRCBLEND | 1u << D3DRS_DESTBLEND);  // culling: the default
    EXPECT_EQ(context->samplerStateValues[0][D3DSAMP_ADDRESSU], u32(D3DTADDRESS_CLAMP));
    EXPECT_EQ(out.texCoordCount, 1u);
    EXPECT_EQ(Dx9ShaderApplyPass(context, 1, 1, 5, &out, &last), 2u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(std::vector<u32>(out.samplerMap, out.samplerMap + out.samplerCount), (std::vector<u32>{1, 0}));
    EXPECT_EQ(context->renderStateMask[0], 1u << D3DRS_ALPHABLENDENABLE | 1u << D3DRS_CULLMODE);
    EXPECT_NE(context->drawState.currPixelShader, nullptr);
    Dx9ShaderRelease(context, 1);
    // Both passes of eight effects held references; after the release each slot must be empty,
    // though the table itself keeps its length.
    for (u32 id = 0; id < cache->m_shaderData.Count(); ++id)
        EXPECT_EQ(cache->m_shaderData[id], nullptr) << "data id " << id;

    // A device that refuses the pixel shader leaves the fixed-function description.
    D3d9InjectFault("CreatePixelShader", 0, D3DERR_INVALIDCALL);
    // The material was released above, so this call makes a new object, and "medium" meets the
    // device's refusal for the first time.
    EXPECT_NE(dynamic_cast<IDx9::CDxShaderStage*>(Dx9ShaderGet(context, 1)), nullptr);
    EXPECT_EQ(Lines("technique 'medium' cannot be used (the device refuses the pixel shader)"), 1u);
    // m.binary points into the locked chunk, so the lock is held until the last Dx9ShaderGet is
    // done.
    pack->UnlockChunk(CMAT_CHUNK_DX9S);
    pack->Release();
}

}  // namespace

#ifdef CORVANE_SEED_WRITER
// The fuzz target's seeds: the two-technique sample, and a pixel shader with constants
// and limits.
void WriteSeeds() {
    auto write = [](const char* name, CChunk& chunk) {
        std::vector<u8> image = FileImage(chunk);
        SeedWrite(name, image.data(), image.size());
    };
    CChunk sample, widths;
    SampleChunk(&sample);
    write("two-techniques.cmat2", sample);
    // Four registers from c2 is the widest constant accepted, as five are refused above; the
    // second constant takes the single register c8.
    u32 ps = widths.WithConstants(widths.PixelShader(1, "ps_3_0"), {4u << 16 | 2, 1u << 16 | 8}, {0x41000000, 0x41000002});
    CmatDx9Effect effect = CChunk::Effect(ps);
    // Sets ALPHAREF to 128, ALPHAFUNC to 7 and MAXANISOTROPY to 8. Fourteen texture-generation
    // words is one fewer than the count refused above.
    widths.With(effect, {1u << 24 | 1u << 25, 0, 128, 7}, {widths.Sampler(0, {1u << 10, 8})}, std::vector<u32>(14, 0x35));
    widths.Technique("xeno", PS_30, {effect, effect, effect});
    write("constants-and-limits.cmat2", widths);
}
#endif
