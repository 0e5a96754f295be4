// Precompiled material shaders: the technique of a DX9S chunk that suits the device,
// its shaders through the shader cache, its sampler blocks, and a pass per effect.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/Dx9ShaderMaterial.h"
#include "Engine/Gr/GrDdi.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

using IDx9::CDxShaderBinary;
using IDx9::DxBinaryEffect;
using IDx9::DxContext;
using namespace Platform;

namespace {

// passFlags of an effect: its cull mode when the material's flags name none.
constexpr u32 PASS_CULL_CCW = 0x1, PASS_CULL_CW = 0x2;

// What the checks found of a shader index, once per index.
enum : u8 { SHADER_UNCHECKED = 0, SHADER_PIXEL = 1, SHADER_VERTEX = 2, SHADER_REFUSED = 3 };

// The material's flags win over the pass's, and CCW wins over CW on either side. With no cull flag
// in shaderFlags, passFlags 0x3 gives D3DCULL_CCW and passFlags 0 gives D3DCULL_NONE.
u32 CullMode(u32 shaderFlags, u32 passFlags) {
    if (shaderFlags & SHADER_CULL_CCW)
        return D3DCULL_CCW;
    if (shaderFlags & SHADER_CULL_CW)
        return D3DCULL_CW;
    // Needed although the fallback can also end in no culling: here the material switches off a
    // cull mode that the pass flags ask for.
    if (shaderFlags & SHADER_CULL_NONE)
        return D3DCULL_NONE;
    return (passFlags & PASS_CULL_CCW) ? D3DCULL_CCW : (passFlags & PASS_CULL_CW) ? D3DCULL_CW : D3DCULL_NONE;
}

// Whether a technique is chosen as soon as it fits: its first letter names the quality
// level it needs.
bool ChosenAtOnce(const char* name, u32 shaderMetric, bool* known) {
    *known = true;
    switch (name[0]) {
        case 'h':
            return shaderMetric >= 3;
        case 'm':
            return shaderMetric >= 2;
        case 'l':
            return shaderMetric >= 1;
        // An unknown first letter counts as a fit, so such a technique is tried at its place in
        // file order instead of waiting as a candidate. A missing name arrives as "" and ends here
        // too.
        default:
            *known = false;
            return true;
    }
}

// Constant registers a pixel shader model has.
u32 PixelConstants(u8 major) { return major < 2 ? 8 : major == 2 ? 32 : 224; }

// The masks built below are bounded by the material format's limit but index the state layer's
// vertex samplers, so the two limits have to stay equal.
static_assert(CMAT_VERTEX_SAMPLERS == SHADER_VERTEX_SAMPLER_COUNT);

// The sampler registers a vertex shader declares (dcl_2d sN and the like), one bit each;
// a vertex shader reads s0 to s3 only.
u32 VertexSamplers(const CmatDx9Shader& shader) {
    // Parses the token stream again instead of keeping the program from CheckShader. Declarations
    // of s0 and s2 give 0x5; a pixel program or a stream that fails the check gives 0.
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenCheck(shader.shader, shader.tokenCount, &program, &error) || program.pixel)
        return 0;
    u32 mask = 0;
    for (const ShaderInstruction& instruction : program.code)
        if (instruction.opcode == SHADER_OP_DCL && instruction.dst.type == SHADER_REG_SAMPLER &&
            instruction.dst.index < CMAT_VERTEX_SAMPLERS)
            mask |= 1u << instruction.dst.index;
    return mask;
}

// Answers false every time, so that a check can store its reason and leave in one statement.
bool Fail(std::string* reason, const std::string& text) {
    *reason = text;
    return false;
}

// "render state 10 = 0x1 is not a Direct3D 9 state"
std::string StateWithoutDefault(const char* kind, u32 state, const u32* block, u32 maskWords) {
    char text[96];
    snprintf(text, sizeof(text), "%s state %u = 0x%x is not a Direct3D 9 state", kind, state,
             Dx9ShaderBlockValue(block, maskWords, state));
    return text;
}

}  // namespace

namespace IDx9 {

// Picks one technique and builds its tables. A constructor cannot answer failure, so an object
// without a usable technique is left with m_data null and no passes, and ApplyPass then answers 0.
CDxShaderBinary::CDxShaderBinary(DxContext* context, i32 shaderId) : CDxShader(context, shaderId) {
    m_words.SetGrowStep(64);
    const GrDdiCallbacks& callbacks = Dx9Callbacks();
    if (!callbacks.DdiShaderGetBinaryData)
        return;
    u32 shaderFlags = 0;
    m_data = static_cast<const CmatDx9Material*>(
        callbacks.DdiShaderGetBinaryData(shaderId, CMAT_CHUNK_DX9S, CMAT_DX9S_VERSION, &shaderFlags));
    // A quality level of 0 skips the choice altogether, whatever the techniques are called.
    if (m_data && context->shaderMetric && m_data->techniqueCount) {
        // One verdict per shader index, kept across all techniques tried, so a shader that several
        // of them share is checked once.
        m_checked.GrowCount(m_data->shaderCount, true);
        // Techniques that fit but wait for a better one, in order: the last is taken when
        // no technique is chosen at once, the one before it when that is unfit, and so on.
        // A chosen technique without passes ends the choice: the material then draws with
        // its fixed-function description, not with a technique of another quality.
        TFArray<u32> candidates;
        // The low word of a Direct3D shader version is major and minor: 0xFFFF0300 becomes 0x0300,
        // which compares as a plain number.
        u32 ps = context->adapter.pixelShaderVersion & 0xFFFF, vs = context->adapter.vertexShaderVersion & 0xFFFF;
        bool settled = false;
        // Build logs and undoes its own failure, so an unsettled result just lets the loops go on
        // to the next technique.
        auto choose = [&](u32 t) { settled = Build(t, shaderFlags) || !m_data->techniques[t].passCount; };
        for (u32 t = 0; t < m_data->techniqueCount && !settled; ++t) {
            const CmatDx9Technique& technique = m_data->techniques[t];
            if (ps < technique.maxPsVersion || vs < technique.maxVsVersion)
                continue;
            const char* name = technique.name ? technique.name : "";
            bool known;
            if (!ChosenAtOnce(name, context->shaderMetric, &known)) {
                candidates.Add(t);
                continue;
            }
            if (!known)
                LogWrite(LOG_TYPE_PERF, "Invalid shader technique name '%s'.", name);
            choose(t);
        }
        // The test decrements i after comparing it, so the unsigned index runs from the last
        // candidate to 0 without wrapping. At quality level 1 with techniques h, m, l in file
        // order, h and m wait and l is built at once; when l is unfit, m is tried next, then h.
        for (u32 i = candidates.Count(); i-- > 0 && !settled;)
            choose(candidates[i]);
    }
    if (m_technique == ~0u) {
        m_data = nullptr;
        return;
    }
    // Reached only with a built technique; an object that found none is not reported as created.
    if (callbacks.GrIdMarkCreated)
        callbacks.GrIdMarkCreated(context->contextIndex, DDI_ID_SHADER, shaderId);
}

// Gives back the cache references taken in Build, so the context must still exist here.
CDxShaderBinary::~CDxShaderBinary() { ReleaseShaders(); }

// Fills m_passes and m_words for technique t. On failure it returns the shader references and
// empties both arrays, so the next attempt starts from nothing; m_technique is set on success
// only.
bool CDxShaderBinary::Build(u32 t, u32 shaderFlags) {
    const CmatDx9Technique& technique = m_data->techniques[t];
    u32 metric12 = 0;
    Dx9MetricGet(m_context, GR_METRIC_ANISOTROPIC, &metric12);
    std::string reason;
    bool built = technique.passCount != 0;
    if (!built)
        reason = "no passes";
    m_passes.SetCount(technique.passCount);
    // Every effect gets the ids -1 before any is built. When building stops early, ReleaseShaders
    // still walks all passes, and effects never reached must not hold an id that looks taken.
    for (u32 p = 0; p < technique.passCount; ++p)
        for (DxBinaryEffect& effect : m_passes[p].effects)
            effect = {D3DCULL_NONE, -1, -1, 0, 0, 0, 0, 0, nullptr, 0, 0};
    // KeepTakenRenderStates needs the technique's name for its log line while m_technique is not
    // yet set.
    m_building = t;
    // The keys hold no technique number, so entries of an earlier attempt would silence the
    // messages of this one.
    m_refused.SetCount(0);
    // Both loops stop at the first failure, so reason describes that one.
    for (u32 p = 0; p < technique.passCount && built; ++p)
        for (u32 e = 0; e < CMAT_SHADER_EFFECTS && built; ++e)
            built = BuildEffect(&m_passes[p].effects[e], technique.passes[p].effects[e], p, shaderFlags, metric12,
                                &reason);
    if (built) {
        m_technique = t;
        return true;
    }
    LogWrite(LOG_TYPE_ERROR, "Shader %d: technique '%s' cannot be used (%s).", m_shaderId,
             technique.name ? technique.name : "", reason.c_str());
    // Must come before the passes are emptied, since the ids to give back are stored in them.
    ReleaseShaders();
    m_passes.SetCount(0);
    m_words.SetCount(0);
    return false;
}

// Copies an effect's render-state block into m_words without the values the device would refuse.
// BuildEffect has already matched the count to the masks, so the walk stays inside the block.
void CDxShaderBinary::KeepTakenRenderStates(DxBinaryEffect* out, const CmatDx9Effect& effect, u32 pass) {
    // The compiler refuses such values; an older or damaged file may still hold one, which
    // the device would refuse at every draw.
    out->renderStates = m_words.Count();
    // Both masks are copied whole and lose a bit for each dropped value. With states 7 and 27
    // named and the value of 27 refused, mask 0x08000080 becomes 0x00000080 and one value follows
    // the masks. The block is kept as an index, because m_words may move as it grows.
    m_words.Append(effect.renderStates, 2);
    const u32* value = effect.renderStates + 2;
    // The value pointer runs on across both mask words and advances for dropped states too;
    // otherwise later states would take their neighbour's value.
    for (u32 w = 0; w < 2; ++w)
        for (u32 bits = effect.renderStates[w]; bits; bits &= bits - 1, ++value) {
            const u32 state = w * 32 + u32(std::countr_zero(bits));
            const D3d9StateRule* rule = D3d9RenderStateRule(state);
            if (rule && D3d9StateValueFits(*rule, *value)) {
                m_words.Add(*value);
                continue;
            }
            m_words[out->renderStates + w] &= ~(1u << (state & 31));
            // Pass from bit 48, state from bit 32, value below: pass 1, state 7, value 5 is
            // 0x0001000700000005. The effect is left out, so effects of one pass with the same
            // refused value share one log line.
            const u64 key = u64(pass) << 48 | u64(state) << 32 | *value;
            const u64* named = m_refused.Ptr();
            if (std::find(named, named + m_refused.Count(), key) != named + m_refused.Count())
                continue;
            m_refused.Add(key);
            const CmatDx9Technique& technique = m_data->techniques[m_building];
            LogWrite(LOG_TYPE_ERROR,
                     "Shader %d: technique '%s' pass %u: the device refuses render state %u = 0x%x; the pass draws "
                     "without it.",
                     m_shaderId, technique.name ? technique.name : "", pass, state, *value);
        }
}

// Checks one effect of the material and turns it into indices and cache ids. On failure, ids
// already taken stay in out, where Build's ReleaseShaders finds them. The stored data pointer
// refers to the material's own memory, which must outlive this object.
bool CDxShaderBinary::BuildEffect(DxBinaryEffect* out, const CmatDx9Effect& effect, u32 pass, u32 shaderFlags,
                                  u32 metric12, std::string* reason) {
    out->data = &effect;
    out->cullMode = CullMode(shaderFlags, effect.passFlags);
    out->genFlags = effect.vsGenFlags;
    // The minimum of two is tested first, because counting the block's words reads both masks.
    // Masks 0x80 and 0x1 name two states, so the count must be 4.
    if (effect.renderStateCount < 2 || effect.renderStateCount != Dx9ShaderBlockWords(effect.renderStates, 2))
        return Fail(reason, "render states do not match their masks");
    u32 without;
    if (!Dx9ShaderRenderStatesHaveDefaults(effect.renderStates, &without))
        return Fail(reason, StateWithoutDefault("render", without, effect.renderStates, 2));
    KeepTakenRenderStates(out, effect, pass);
    // The draw path sets the depth function of every pass from this value and the pass flags.
    u32 zFunc = Dx9ShaderBlockValue(m_words.Ptr() + out->renderStates, 2, D3DRS_ZFUNC);
    // Read from the kept copy, so a depth function dropped as refused counts as not named.
    out->zFunc = zFunc == NODEF ? 0 : zFunc;
    if (effect.texGenCount > IDx9::DX_TEXGEN_MAX)
        return Fail(reason, "too many texture-generation words");
    if (effect.samplerIndexCount > SHADER_SAMPLER_COUNT)
        return Fail(reason, "too many samplers");

    u32 count = effect.samplerIndexCount;
    out->samplerCount = count;
    out->samplerMap = m_words.Count();
    for (u32 i = 0; i < count; ++i) {
        // This check also covers the second loop, which uses the same indices without testing them
        // again.
        if (effect.samplerIndex[i] >= m_data->samplerCount)
            return Fail(reason, "sampler index out of range");
        m_words.Add(m_data->samplers[effect.samplerIndex[i]].textureIndex);
    }
    // The sampler words: the count, one offset per sampler (from the count), the blocks.
    out->samplerBlocks = m_words.Count();
    m_words.Add(count);
    // The offsets get their room before any block is added, since a block's final length is known
    // only once it is written. Two samplers with blocks of 3 and 2 words give 2, 3, 6, then the
    // first block at offset 3 and the second at 6.
    m_words.GrowCount(m_words.Count() + count, true);
    for (u32 i = 0; i < count; ++i) {
        const CmatDx9Sampler& sampler = m_data->samplers[effect.samplerIndex[i]];
        if (!sampler.stateCount || sampler.stateCount != Dx9ShaderBlockWords(sampler.state, 1))
            return Fail(reason, "sampler states do not match their mask");
        if (!Dx9ShaderSamplerStatesHaveDefaults(sampler.state[0], &without))
            return Fail(reason, StateWithoutDefault("sampler", without, sampler.state, 1));
        m_words[out->samplerBlocks + 1 + i] = m_words.Count() - out->samplerBlocks;
        if (metric12 != 1) {
            m_words.Append(sampler.state, sampler.stateCount);
            continue;
        }
        // With the anisotropic metric at 1, these three states are set whether or not the source
        // names them, so the stored block may differ in length from sampler.stateCount.
        TDxStateBlock<1> block;
        block.Read(sampler.state);
        block.Set(D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        block.Set(D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        block.Set(D3DSAMP_MAXANISOTROPY, SHADER_ANISOTROPY);
        block.Append(&m_words, [](u32) { return NODEF; });
    }

    out->pixelShader = AddShader(effect.pixelShader, true, reason);
    if (out->pixelShader < 0)
        return false;
    const DxShaderConstant* list;
    u32 listCount;
    // Makes the device's shader now, while a refusal can still lead to another technique, instead
    // of at the first draw.
    if (!Dx9ShaderHooksGet().pixelShader(m_context, out->pixelShader, &list, &listCount))
        return Fail(reason, "the device refuses the pixel shader");
    // An index past the table means that the effect has no precompiled vertex shader: the id stays
    // -1 and the generator flags are used. For the pixel shader the same index is a failure.
    if (effect.vertexShader < m_data->shaderCount) {
        out->vertexShader = AddShader(effect.vertexShader, false, reason);
        if (out->vertexShader < 0)
            return false;
        out->vertexSamplers = VertexSamplers(m_data->shaders[effect.vertexShader]);
    }
    return true;
}

// Answers a cache id holding one reference, which ReleaseShaders gives back, or -1 with a reason.
// Effects that share a shader each take their own reference.
i32 CDxShaderBinary::AddShader(u32 index, bool pixel, std::string* reason) {
    const Dx9ShaderHooks& hooks = Dx9ShaderHooksGet();
    // All three hooks are required here, because BuildEffect and ApplyPass call pixelShader
    // without testing it.
    if (!hooks.addShader || !hooks.releaseShader || !hooks.pixelShader) {
        *reason = "no shader cache";
        return -1;
    }
    if (index >= m_data->shaderCount) {
        *reason = "pixel shader index out of range";
        return -1;
    }
    u8& state = m_checked[index];
    if (state == SHADER_UNCHECKED)
        state = CheckShader(m_data->shaders[index], reason);
    // The detail is present only when the check ran just now; a later technique that meets the
    // same index reports the bare refusal.
    if (state == SHADER_REFUSED) {
        *reason = "shader " + std::to_string(index) + " refused" + (reason->empty() ? "" : ": " + *reason);
        return -1;
    }
    // The state can only be pixel or vertex by now, so one comparison catches both kinds of
    // mix-up.
    if ((state == SHADER_PIXEL) != pixel) {
        *reason = "shader " + std::to_string(index) + " is not a " + (pixel ? "pixel" : "vertex") + " shader";
        return -1;
    }
    i32 id = hooks.addShader(m_context, &m_data->shaders[index]);
    if (id < 0)
        *reason = "the shader cache refuses shader " + std::to_string(index);
    return id;
}

u8 CDxShaderBinary::CheckShader(const CmatDx9Shader& shader, std::string* reason) const {
    auto refuse = [reason](const char* text) {
        *reason = text;
        return SHADER_REFUSED;
    };
    // The token check comes first because the kind, the version and the register limit below are
    // all taken from the parsed program.
    ShaderProgram program;
    if (!ShaderTokenCheck(shader.shader, shader.tokenCount, &program, reason))
        return SHADER_REFUSED;
    const DxAdapter& adapter = m_context->adapter;
    u32 deviceVersion = (program.pixel ? adapter.pixelShaderVersion : adapter.vertexShaderVersion) & 0xFFFF;
    if (program.Version() > deviceVersion)
        return refuse("shader model beyond the device");
    // The lists are parallel: entry i of one names the constant whose registers are in entry i of
    // the other.
    if (shader.constRegisterCount != shader.constTokenCount)
        return refuse("constant lists of different lengths");
    // The cache and the draw path take these lists as they are: every constant within the
    // registers the shader can have, four at most except the bone palette.
    u32 registers = program.pixel ? PixelConstants(program.major) : adapter.maxVertexShaderConst;
    for (u32 i = 0; i < shader.constRegisterCount; ++i) {
        // Low half the first register, high half the count: 0x0004001E is four registers from 30,
        // which ends at 34 and is refused where the shader has 32. Both halves are below 65536, so
        // their sum cannot overflow.
        u32 word = shader.constRegisters[i], first = word & 0xFFFF, count = word >> 16;
        bool bones = Dx9ConstantFromToken(shader.constTokens[i]) == DX_CONST_BONES;
        // Tested before the float limits, because with the flag bit set first is not a float
        // register number.
        if (first & CMAT_INT_REGISTER) {  // a loop's count: one of the 16 integer registers
            if (count != 1 || (first & ~CMAT_INT_REGISTER) >= 16)
                return refuse("a loop count past the integer registers");
            continue;
        }
        if ((!count || count > 4) && !bones)
            return refuse("a constant of more than four registers");
        if (first + count > registers)
            return refuse("a constant past the device's registers");
    }
    return program.pixel ? SHADER_PIXEL : SHADER_VERTEX;
}

// Each id becomes -1 once given back, so a second call releases nothing twice.
void CDxShaderBinary::ReleaseShaders() {
    const Dx9ShaderHooks& hooks = Dx9ShaderHooksGet();
    for (u32 p = 0; p < m_passes.Count(); ++p) {
        for (DxBinaryEffect& effect : m_passes[p].effects) {
            for (i32* id : {&effect.pixelShader, &effect.vertexShader}) {
                if (*id >= 0 && hooks.releaseShader)
                    hooks.releaseShader(m_context, *id);
                *id = -1;
            }
        }
    }
}

// The offset counts from the start of the sampler words, not of m_words. The length is worked out
// from the mask, as it is not stored.
const u32* CDxShaderBinary::SamplerBlock(const DxBinaryEffect& effect, u32 sampler, u32* count) const {
    const u32* words = m_words.Ptr() + effect.samplerBlocks;
    const u32* block = words + words[1 + sampler];
    *count = Dx9ShaderBlockWords(block, 1);
    return block;
}

u32 CDxShaderBinary::ApplyPass(u32 pass, u32 effectIndex, DxPassOutputs* outputs) {
    // Comes before the assertions, so an object without a technique, which has no passes, quietly
    // answers 0.
    if (pass >= m_passes.Count())
        return 0;
    if (!ASSERT(m_data) || !ASSERT(m_technique != ~0u) || !ASSERT(effectIndex < CMAT_SHADER_EFFECTS))
        return 0;
    const DxBinaryEffect& effect = m_passes[pass].effects[effectIndex];
    const CmatDx9Effect& data = *effect.data;
    const Dx9ShaderHooks& hooks = Dx9ShaderHooksGet();
    *outputs = {};
    IDirect3DPixelShader9* pixelShader =
        hooks.pixelShader(m_context, effect.pixelShader, &outputs->psConstants, &outputs->psConstantCount);
    outputs->samplerCount = effect.samplerCount;
    // This pointer and the texture-generation one are borrowed from the object and the material's
    // data; the draw path may use them only while both exist.
    outputs->samplerMap = m_words.Ptr() + effect.samplerMap;
    outputs->texCoordCount = data.texGenCount;
    outputs->texCoords = data.texGen;
    outputs->passFlags = data.passFlags;
    outputs->zFunc = effect.zFunc;
    outputs->vertexSamplers = effect.vertexSamplers;
    const u32* renderStates = m_words.Ptr() + effect.renderStates;
    // The word count comes from the kept masks; the material's own count would be too large after
    // a dropped state.
    Dx9ShaderSetRenderStates(m_context, Dx9ShaderBlockWords(renderStates, 2), renderStates);
    // Has to follow the block, which may name a cull mode itself or return it to the default; the
    // mode worked out in CullMode prevails.
    Dx9ShaderSetRenderState(m_context, D3DRS_CULLMODE, effect.cullMode);
    for (u32 i = 0; i < effect.samplerCount; ++i) {
        u32 count;
        const u32* block = SamplerBlock(effect, i, &count);
        Dx9ShaderSetSamplerStates(m_context, i, count, block);
        // A vertex shader reading register i samples with the pass's states for it too.
        if (effect.vertexSamplers >> i & 1)
            Dx9ShaderSetVertexSamplerStates(m_context, i, count, block);
    }
    Dx9ShaderSetPixelShader(m_context, pixelShader);
    return 1;
}

// The neutral answer is written first, so a failed assertion leaves the caller with a generated
// shader without flags.
void CDxShaderBinary::GetPassInfo(u32 pass, u32 effectIndex, DxPassInfo* info) {
    *info = {-1, 0, 0, nullptr};
    if (!ASSERT(pass < m_passes.Count()) || !ASSERT(m_technique != ~0u) || !ASSERT(effectIndex < CMAT_SHADER_EFFECTS))
        return;
    const DxBinaryEffect& effect = m_passes[pass].effects[effectIndex];
    *info = {effect.vertexShader, effect.genFlags, effect.data->texGenCount, effect.data->texGen};
}

}  // namespace IDx9

// The object comes back even when its constructor found no technique, and the base class has
// already entered it in the context.
IDx9::CDxShader* Dx9ShaderBinaryCreate(DxContext* context, i32 shaderId) {
    return new CDxShaderBinary(context, shaderId);
}

// ---- The context's shader cache ----

i32 Dx9ShaderBinaryCacheAdd(DxContext* context, const CmatDx9Shader* shader) {
    // Without a cache the answer is -1, which AddShader turns into a refusal of the technique.
    auto* cache = static_cast<IDx9::IDxShaderCache*>(context->shaderCache);
    if (!cache)
        return -1;
    // The key only points at the material's arrays; nothing is copied into it here.
    IDx9::IDxShaderCache::DxShaderDataKey key;
    key.tokenCount = shader->tokenCount;
    key.tokens = shader->shader;
    key.constRegisterCount = shader->constRegisterCount;
    key.constRegisters = shader->constRegisters;
    key.constTokenCount = shader->constTokenCount;
    key.constTokens = shader->constTokens;
    return Dx9ShaderCacheAddShader(cache, &key);
}

void Dx9ShaderBinaryCacheRelease(DxContext* context, i32 dataId) {
    // A cache that is already gone makes this a no-op, so shader objects may be destroyed after
    // it.
    if (auto* cache = static_cast<IDx9::IDxShaderCache*>(context->shaderCache))
        Dx9ShaderCacheReleaseShader(cache, dataId);
}

IDirect3DPixelShader9* Dx9ShaderBinaryCachePixelShader(DxContext* context, i32 dataId, const DxShaderConstant** list,
                                                       u32* listCount) {
    *list = nullptr;
    *listCount = 0;
    auto* cache = static_cast<IDx9::IDxShaderCache*>(context->shaderCache);
    if (!cache)
        return nullptr;
    // The list handed out is the cache's own array, not a copy. It can be missing although there
    // is a shader, and the caller then sees null and 0.
    const DxConstantList* constants = nullptr;
    IDirect3DPixelShader9* shader = Dx9ShaderCacheGetPixelShader(cache, &constants, dataId);
    if (constants) {
        *list = constants->Ptr();
        *listCount = constants->Count();
    }
    return shader;
}
