// The state shadow: defaults, blocks, the reset after device creation and the presets.
#include <array>
#include <bit>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"

using IDx9::DxContext;
using namespace Platform;

namespace {

// Shadows the device's render, sampler and texture-stage states, so that a caller names only the
// states it wants away from their defaults. A block is one or two mask words followed by one value
// per set bit; Shadow::Apply returns dropped states to their defaults, sends the changed ones and
// keeps the block's mask in the context. Defaults come from constexpr tables, completed by the
// values a new device holds. Dx9ShaderResetStates must run on a fresh device before any block is
// applied, because it clears the masks and writes only the tables' values. The presets are fixed
// blocks combined with two small shaders.
constexpr u32 ENGINE_SAMPLER_FIRST = 13;  // samplers 13-15 carry the engine's own textures
constexpr u32 STAGE_TEXCOORDINDEX = 11;

// NODEF marks an entry this table leaves open: the reset skips it, and RenderRestore fills in the
// ones that are real states.
constexpr std::array<u32, SHADER_RS_COUNT> RENDER_DEFAULTS = [] {
    std::array<u32, SHADER_RS_COUNT> t{};
    t.fill(NODEF);
    t[D3DRS_FILLMODE] = D3DFILL_SOLID;
    t[D3DRS_ALPHATESTENABLE] = 0;
    t[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    t[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    t[D3DRS_CULLMODE] = D3DCULL_CCW;
    t[D3DRS_ALPHAREF] = 0;
    t[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    t[D3DRS_ALPHABLENDENABLE] = 0;
    t[D3DRS_FOGCOLOR] = 0;
    t[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    t[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    return t;
}();

constexpr std::array<u32, SHADER_SAMPLER_STATE_COUNT> SAMPLER_DEFAULTS = [] {
    std::array<u32, SHADER_SAMPLER_STATE_COUNT> t{};
    t.fill(NODEF);
    t[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    t[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    t[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    t[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    t[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    t[D3DSAMP_MIPMAPLODBIAS] = 0;
    t[D3DSAMP_MAXANISOTROPY] = 1;
    return t;
}();

// Column 0: stage 0; column 1: stages 1-7 (TEXCOORDINDEX there is the stage's number).
constexpr std::array<std::array<u32, SHADER_TSS_COUNT>, 2> STAGE_DEFAULTS = [] {
    // Value-initialised because a constexpr lambda in older standards may not leave it open; fill
    // then turns every entry into NODEF, so a 0 in the table is a deliberate default.
    std::array<std::array<u32, SHADER_TSS_COUNT>, 2> t{};
    for (u32 c = 0; c < 2; ++c) {
        t[c].fill(NODEF);
        t[c][D3DTSS_COLOROP] = c ? D3DTOP_DISABLE : D3DTOP_MODULATE;
        t[c][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[c][D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[c][D3DTSS_ALPHAOP] = c ? D3DTOP_DISABLE : D3DTOP_SELECTARG1;
        t[c][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[c][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // The four matrix states have consecutive numbers, 7 to 10, so the loop stops just before
        // TEXCOORDINDEX at 11.
        for (u32 i = D3DTSS_BUMPENVMAT00; i <= D3DTSS_BUMPENVMAT11; ++i)
            t[c][i] = 0;
        t[c][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    }
    // Only column 0 can hold a fixed number here. Column 1 serves several stages and keeps NODEF,
    // which StageDefault turns into the stage's own number.
    t[0][STAGE_TEXCOORDINDEX] = 0;
    return t;
}();

// Hands the condition back after asserting, so callers can leave early and still behave when the
// assertion does not stop the program.
bool Check(bool ok, const char* text) {
    if (!ok)
        ASSERT_TEXT(text);
    return ok;
}

// What a state returns to when a block no longer names it: the tables' default, and for a
// state the tables leave open, the value a newly created device holds (all bits set is such
// a value, for the stencil masks and the texture factor: `known` marks the states that have
// one). Only numbers that are no Direct3D 9 state have none.
template <size_t N>
struct TRestore {
    // An entry without its `known` bit still holds NODEF, so ask Has before using a value.
    std::array<u32, N> value;
    // One bit per state, which limits N to 64.
    u64 known;

    explicit TRestore(const std::array<u32, N>& defaults) : value(defaults), known(0) {
        for (u32 i = 0; i < N; ++i)
            if (defaults[i] != NODEF)
                known |= u64(1) << i;
    }
    // Overwrites whatever the table gave, so it is meant for states the table leaves open; opening
    // one the table defines would make blocks restore a different value from the one the reset
    // writes.
    void Open(u32 state, u32 deviceValue) {
        value[state] = deviceValue;
        known |= u64(1) << state;
    }
    // The shift is defined only for state below 64; callers with an unchecked number must test its
    // range first.
    bool Has(u32 state) const { return (known >> state) & 1; }
};

// Built on the first call and shared afterwards. It depends on no context, so one table serves
// every device.
const TRestore<SHADER_RS_COUNT>& RenderRestore() {
    static const TRestore<SHADER_RS_COUNT> table = [] {
        TRestore<SHADER_RS_COUNT> t(RENDER_DEFAULTS);
        DWORD device[D3D9_RENDER_STATE_COUNT];
        D3d9DefaultRenderStates(device, true);  // the engine's devices have a depth buffer
        // None of these has an entry in RENDER_DEFAULTS. The reset does not write them either: it
        // relies on the new device already holding the values copied here.
        for (u32 state : {D3DRS_ZENABLE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE, D3DRS_LASTPIXEL, D3DRS_ZFUNC,
                          D3DRS_DITHERENABLE, D3DRS_FOGENABLE, D3DRS_SPECULARENABLE, D3DRS_FOGTABLEMODE,
                          D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_STENCILENABLE,
                          D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILREF, D3DRS_STENCILMASK,
                          D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR})
            t.Open(state, device[state]);
        return t;
    }();
    return table;
}

constexpr u32 SAMPLER_ELEMENTINDEX = 12, SAMPLER_DMAPOFFSET = 13;

const TRestore<SHADER_SAMPLER_STATE_COUNT>& SamplerRestore() {
    static const TRestore<SHADER_SAMPLER_STATE_COUNT> table = [] {
        TRestore<SHADER_SAMPLER_STATE_COUNT> t(SAMPLER_DEFAULTS);
        DWORD device[D3D9_SAMPLER_STATE_COUNT];
        D3d9DefaultSamplerStates(device);
        // As with the render states, these are the ones SAMPLER_DEFAULTS leaves open and the reset
        // does not write.
        for (u32 state : {D3DSAMP_ADDRESSW, D3DSAMP_BORDERCOLOR, D3DSAMP_MAXMIPLEVEL, D3DSAMP_SRGBTEXTURE})
            t.Open(state, device[state]);
        t.Open(SAMPLER_ELEMENTINDEX, 0);
        t.Open(SAMPLER_DMAPOFFSET, 0);
        return t;
    }();
    return table;
}

// The restore value of a render or sampler state; false, after the "index %u" line and
// the assertion, for a number that is no state.
bool RenderDefault(u32 index, u32* value) {
    // The range test comes first because Has shifts by the index. On failure *value stays
    // unwritten, so callers may read it only after true.
    if (!Check(index < SHADER_RS_COUNT, "index < SHADER_RS_COUNT"))
        return false;
    if (!RenderRestore().Has(index)) {
        LogWrite(LOG_TYPE_ERROR, "index %u", index);
        Check(false, "result != NODEF");
        return false;
    }
    *value = RenderRestore().value[index];
    return true;
}

// The || stops at a number out of range before SamplerRestore shifts by it; *value is written only
// on success.
bool SamplerDefault(u32 index, u32* value) {
    if (!Check(index < SHADER_SAMPLER_STATE_COUNT, "index < SHADER_SAMPLER_STATE_COUNT") ||
        !Check(SamplerRestore().Has(index), "result != NODEF"))
        return false;
    *value = SamplerRestore().value[index];
    return true;
}

// Stage states: the table's column, TEXCOORDINDEX resolved to the stage, the open ones at
// a new device's values.
u32 StageDefault(u32 index, u32 stage) {
    // Stage 3 asking for TEXCOORDINDEX finds NODEF in column 1 and falls through to the switch,
    // which answers 3; stage 0 gets its 0 straight from the table.
    u32 value = STAGE_DEFAULTS[stage ? 1 : 0][index];
    if (value != NODEF)
        return value;
    switch (index) {
        case STAGE_TEXCOORDINDEX:
            return stage;
        case D3DTSS_BUMPENVLSCALE:
        case D3DTSS_BUMPENVLOFFSET:
            return 0;
        case D3DTSS_COLORARG0:
        case D3DTSS_ALPHAARG0:
        case D3DTSS_RESULTARG:
            return D3DTA_CURRENT;
        default:
            return NODEF;
    }
}

// A state set on the device. The draw path keeps the depth states and the texture factor
// in fields of its own and sets them only where they differ: those fields follow every
// value set here. A value the device refuses is named once in a while.
void SetDeviceRenderState(DxContext* context, u32 state, u32 value) {
    // After a refusal the device still has its old value, so the draw path's fields must keep
    // theirs too.
    if (!Dx9DeviceSetRenderState(context, state, value))
        return;
    auto& draw = context->drawState;
    switch (state) {
        case D3DRS_ZENABLE:
            draw.zEnable = value;
            break;
        case D3DRS_ZWRITEENABLE:
            draw.zWriteEnable = value;
            break;
        case D3DRS_ZFUNC:
            draw.zFunc = value;
            break;
        case D3DRS_TEXTUREFACTOR:
            draw.textureFactor = value;
            break;
        default:
            break;
    }
}

// The number of values that must follow the mask words of a well-formed block.
u32 MaskBits(u32 words, const u32* block) {
    u32 bits = 0;
    for (u32 w = 0; w < words; ++w)
        bits += u32(std::popcount(block[w]));
    return bits;
}

// Calls visit(state) for every bit of mask word w, lowest first.
template <class Visit>
void ForEachBit(u32 word, u32 w, Visit visit) {
    // word & (word - 1) clears the lowest set bit, so the loop runs once per set bit. For word
    // 0b10100 and w = 1 it visits 34, then 36. Apply depends on this ascending order to pair
    // values with states.
    for (; word; word &= word - 1)
        visit(w * 32 + u32(std::countr_zero(word)));
}

// One shadowed table of words x 32 states: the context's mask and values, and how a state
// reaches the device and finds its default.
template <class Default, class Set>
struct Shadow {
    // Render states take 2 mask words, a sampler or a stage takes 1.
    u32 words;
    // Points into the context, as does values: a Shadow is a short-lived view, and Apply changes
    // the context itself.
    u32* mask;
    u32* values;
    Default defaultOf;
    Set set;

    // Makes the block the complete set of named states. If the mask holds states 19 and 22 and the
    // block names 22 and 27, state 19 returns to its default, 22 is sent only if its value
    // changed, and 27 is sent in any case.
    void Apply(u32 count, const u32* block, const char* countMin, const char* countBits) const {
        // The || matters: with fewer than `words` entries the masks themselves are missing, and
        // MaskBits would read past the block. A malformed block changes nothing.
        if (!Check(count >= words, countMin) || !Check(count == words + MaskBits(words, block), countBits))
            return;
        // First pass: states named before and not now. Their bits are still needed below, so the
        // mask is not changed yet.
        for (u32 w = 0; w < words; ++w)
            ForEachBit(mask[w] & ~block[w], w, [&](u32 i) {
                u32 value;
                if (defaultOf(i, &value))  // else logged and asserted: the device keeps its value
                    set(i, value);
            });
        // Values are packed without gaps, so the cursor moves once per set bit and is never
        // indexed by state number.
        const u32* state = block + words;
        const u32* term = block + count;
        for (u32 w = 0; w < words; ++w)
            ForEachBit(block[w], w, [&](u32 i) {
                u32 value = *state++;
                // values[i] counts only while the state's mask bit is set. For an unmarked state
                // it may be left from an earlier block, so the value is sent without comparing.
                if (!(mask[w] & (1u << (i & 31))) || values[i] != value)
                    set(i, value);
                // Stored even when nothing was sent, so each bit about to be set in the mask has a
                // matching value.
                values[i] = value;
            });
        Check(state == term, "state == term");
        // Replaced last, since both passes above compare against the old mask.
        for (u32 w = 0; w < words; ++w)
            mask[w] = block[w];
    }
};

// Deduces the two callable types from the lambdas passed to Shadow{...}, whose types have no name
// to write out.
template <class Default, class Set>
Shadow(u32, u32*, u32*, Default, Set) -> Shadow<Default, Set>;

// Sending goes through SetDeviceRenderState rather than the device, so that the draw path's depth
// and texture-factor fields follow a block as well.
auto RenderShadow(DxContext* context) {
    return Shadow{2, context->renderStateMask, context->renderStateValues,
                  [](u32 i, u32* value) { return RenderDefault(i, value); },
                  [context](u32 i, u32 value) { SetDeviceRenderState(context, i, value); }};
}

// entry: into the context's sampler tables, the vertex samplers after the pixel samplers.
auto SamplerShadow(DxContext* context, u32 entry) {
    // Direct3D numbers vertex samplers from 257. With 16 pixel samplers, entry 17 is vertex
    // sampler 1 and becomes 258.
    const DWORD sampler = entry < SHADER_SAMPLER_COUNT ? entry : D3DVERTEXTEXTURESAMPLER0 + (entry - SHADER_SAMPLER_COUNT);
    return Shadow{1, &context->samplerStateMask[entry], context->samplerStateValues[entry],
                  [](u32 i, u32* value) { return SamplerDefault(i, value); },
                  [context, sampler](u32 i, u32 value) {
                      if (FAILED(context->device->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(i), value)))
                          LOG_WRITE_ONCE(LOG_TYPE_ERROR, "The device cannot set sampler state %u to 0x%x.", i, value);
                  }};
}

// The stage is captured for the default as well as for the call, because TEXCOORDINDEX has a
// different default in each stage.
auto StageShadow(DxContext* context, u32 stage) {
    return Shadow{1, &context->stageStateMask[stage], context->stageStateValues[stage],
                  [stage](u32 i, u32* value) {
                      *value = Dx9ShaderGetDefaultStageState(i, stage);
                      // Dx9ShaderGetDefaultStageState has already asserted in this case; false
                      // makes Apply leave the device's value alone.
                      return *value != NODEF;
                  },
                  [context, stage](u32 i, u32 value) {
                      if (FAILED(context->device->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(i), value)))
                          LOG_WRITE_ONCE(LOG_TYPE_ERROR, "The device cannot set texture-stage state %u to 0x%x.", i,
                                         value);
                  }};
}

// What Apply would assert about a script's block, as Error lines; hasDefault tells without
// asserting whether a state has a default.
template <class HasDefault>
bool BlockAccepted(u32 words, const u32* mask, u32 count, const u32* block, const char* what, HasDefault hasDefault) {
    // A null block or one too short for its masks is turned away before MaskBits reads it.
    if (!block || count < words) {
        LogWrite(LOG_TYPE_ERROR, "%s block of %u words has no room for its masks.", what, count);
        return false;
    }
    u32 bits = MaskBits(words, block);
    if (count != words + bits) {
        LogWrite(LOG_TYPE_ERROR, "%s block of %u words does not match its masks (%u states).", what, count, bits);
        return false;
    }
    for (u32 w = 0; w < words; ++w) {
        // Looks only at states the new block drops, since these are the ones Apply needs a default
        // for; a state the block names brings its own value.
        for (u32 drop = mask[w] & ~block[w]; drop; drop &= drop - 1) {
            u32 i = w * 32 + u32(std::countr_zero(drop));
            if (!hasDefault(i)) {
                LogWrite(LOG_TYPE_ERROR, "index %u", i);
                return false;
            }
        }
    }
    return true;
}

// Calls `set` only on a change. The cached field is the sole record of what the device holds, so
// code that sets the same state by another route has to update it too.
template <class T>
void SetCached(u32& cached, u32 value, T set) {
    if (cached == value)
        return;
    cached = value;
    set();
}

// Goes past the shadow: no mask bit changes here. The two depth fields are the ones
// SetDeviceRenderState keeps in step; the colour write mask has a state number above 63, beyond
// the shadow's two mask words.
void SetDepthAndColor(DxContext* context, u32 zEnable, u32 zWriteEnable, u32 colorWriteEnable) {
    IDirect3DDevice9* device = context->device;
    auto& draw = context->drawState;
    SetCached(draw.zEnable, zEnable, [&] { device->SetRenderState(D3DRS_ZENABLE, zEnable); });
    SetCached(draw.zWriteEnable, zWriteEnable, [&] { device->SetRenderState(D3DRS_ZWRITEENABLE, zWriteEnable); });
    SetCached(draw.colorWriteEnable, colorWriteEnable,
              [&] { device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWriteEnable); });
}

// Creates only what is missing, so it can be called before each use at the cost of two pointer
// tests.
void CreatePresets(DxContext* context) {
    if (!context->presetPixelShader)
        DX9_CHECK(context->device->CreatePixelShader(DX9_PRESET_PIXEL_SHADER, &context->presetPixelShader));
    if (!context->presetVertexShader)
        DX9_CHECK(context->device->CreateVertexShader(DX9_PRESET_VERTEX_SHADER, &context->presetVertexShader));
}

void SetPresetShaders(DxContext* context) {
    CreatePresets(context);
    Dx9ShaderSetPixelShader(context, context->presetPixelShader);
    Dx9ShaderSetVertexShader(context, context->presetVertexShader);
}

}  // namespace

// ---- Defaults ----

u32 Dx9ShaderGetDefaultRenderState(u32 index) {
    // Left uninitialised on purpose: it is read only when RenderDefault returned true and wrote
    // it.
    u32 value;
    // A real default can have all bits set, like the stencil masks', so this result alone does not
    // prove that a default is missing; the `known` bits do.
    return RenderDefault(index, &value) ? value : NODEF;
}

u32 Dx9ShaderGetDefaultSamplerState(u32 index) {
    u32 value;
    return SamplerDefault(index, &value) ? value : NODEF;
}

u32 Dx9ShaderGetDefaultStageState(u32 index, u32 stage) {
    if (!Check(index < SHADER_TSS_COUNT, "index < SHADER_TSS_COUNT"))
        return NODEF;
    u32 result = StageDefault(index, stage);
    // Asserts but still returns NODEF, which StageShadow tests to skip the state.
    Check(result != NODEF, "result != NODEF");
    return result;
}

// ---- Setting states ----

bool Dx9DeviceSetRenderState(DxContext* context, u32 state, u32 value) {
    if (SUCCEEDED(context->device->SetRenderState(D3DRENDERSTATETYPE(state), value)))
        return true;
    LOG_WRITE_ONCE(LOG_TYPE_ERROR, "The device cannot set render state %u to 0x%x.", state, value);
    return false;
}

// Changes one state and leaves the others as they are, unlike a block. Setting D3DRS_CULLMODE to
// D3DCULL_NONE marks it; setting it back to D3DCULL_CCW, its default, clears the mark again.
void Dx9ShaderSetRenderState(DxContext* context, u32 state, u32 value) {
    if (!Check(state < SHADER_RS_COUNT, "renderState < SHADER_RS_COUNT"))
        return;
    // The upper bits of the number pick the word and the low five the bit: state 60 is bit 28 of
    // word 1.
    u32& mask = context->renderStateMask[state >> 5];
    u32 bit = 1u << (state & 31);
    // A number that is no state is always marked: it never returns to a default.
    u32 defaultValue = RenderRestore().Has(state) ? RenderRestore().value[state] : NODEF;
    // An unmarked state counts as being at its default, and its stored value is ignored as stale.
    u32 current = (mask & bit) ? context->renderStateValues[state] : defaultValue;
    if (value == current)
        return;
    SetDeviceRenderState(context, state, value);
    if (value == defaultValue) {
        // At its default the state needs no restoring, so the next block does not have to send it.
        mask &= ~bit;
    } else {
        mask |= bit;
        context->renderStateValues[state] = value;
    }
}

void Dx9ShaderSetRenderStates(DxContext* context, u32 count, const u32* block) {
    RenderShadow(context).Apply(count, block, "count >= 2", "count == 2 + bits");
}

void Dx9ShaderSetSamplerStates(DxContext* context, u32 sampler, u32 count, const u32* block) {
    if (Check(sampler < SHADER_SAMPLER_COUNT, "sampler < SHADER_SAMPLER_COUNT"))
        SamplerShadow(context, sampler).Apply(count, block, "count >= 1", "count == 1 + bits");
}

void Dx9ShaderSetVertexSamplerStates(DxContext* context, u32 sampler, u32 count, const u32* block) {
    // The check must stay ahead of the offset: it is made on the vertex sampler's own number,
    // before the pixel samplers' entries are added.
    if (Check(sampler < SHADER_VERTEX_SAMPLER_COUNT, "sampler < SHADER_VERTEX_SAMPLER_COUNT"))
        SamplerShadow(context, SHADER_SAMPLER_COUNT + sampler)
            .Apply(count, block, "count >= 1", "count == 1 + bits");
}

void Dx9ShaderSetStageStates(DxContext* context, u32 stage, u32 count, const u32* block) {
    if (Check(stage < SHADER_STAGE_COUNT, "stage < SHADER_STAGE_COUNT"))
        StageShadow(context, stage).Apply(count, block, "count >= 1", "count == 1 + bits");
}

bool Dx9ShaderScriptSetRenderStates(DxContext* context, u32 count, const u32* block) {
    // Tested against the current mask before anything is set, so a refused block leaves both the
    // device and the shadow as they were. The script gets false and an error line where the
    // engine's own call would assert.
    if (!BlockAccepted(2, context->renderStateMask, count, block, "Render-state",
                       [](u32 i) { return RenderRestore().Has(i); }))
        return false;
    Dx9ShaderSetRenderStates(context, count, block);
    return true;
}

bool Dx9ShaderScriptSetSamplerStates(DxContext* context, u32 sampler, u32 count, const u32* block) {
    // Has to come before BlockAccepted, whose mask argument is already indexed by the sampler.
    if (sampler >= SHADER_SAMPLER_COUNT) {
        LogWrite(LOG_TYPE_ERROR, "index %u", sampler);
        return false;
    }
    if (!BlockAccepted(1, &context->samplerStateMask[sampler], count, block, "Sampler-state",
                       [](u32 i) { return SamplerRestore().Has(i); }))
        return false;
    Dx9ShaderSetSamplerStates(context, sampler, count, block);
    return true;
}

bool Dx9ShaderScriptSetStageStates(DxContext* context, u32 stage, u32 count, const u32* block) {
    // Guards the index into stageStateMask below.
    if (stage >= SHADER_STAGE_COUNT) {
        LogWrite(LOG_TYPE_ERROR, "index %u", stage);
        return false;
    }
    if (!BlockAccepted(1, &context->stageStateMask[stage], count, block, "Stage-state",
                       [stage](u32 i) { return StageDefault(i, stage) != NODEF; }))
        return false;
    Dx9ShaderSetStageStates(context, stage, count, block);
    return true;
}

// ---- Reset ----

void Dx9ShaderResetStates(DxContext* context) {
    IDirect3DDevice9* device = context->device;
    if (!ASSERT(device))
        return;
    // With the masks empty the shadow claims that each state is at its default; the loops below
    // make that true for the states in the tables, and a new device already holds the rest.
    memset(context->renderStateMask, 0, sizeof(context->renderStateMask));
    memset(context->stageStateMask, 0, sizeof(context->stageStateMask));
    memset(context->samplerStateMask, 0, sizeof(context->samplerStateMask));
    Dx9ShaderCacheEnsure(context);
    memset(context->renderStateValues, 0, sizeof(context->renderStateValues));
    for (u32 i = 0; i < SHADER_RS_COUNT; ++i)
        if (RENDER_DEFAULTS[i] != NODEF)
            device->SetRenderState(D3DRENDERSTATETYPE(i), RENDER_DEFAULTS[i]);
    // Shared by the pixel and the vertex samplers, whose Direct3D numbers lie in separate ranges.
    auto samplerDefaults = [device](DWORD sampler) {
        for (u32 i = 0; i < SHADER_SAMPLER_STATE_COUNT; ++i)
            if (SAMPLER_DEFAULTS[i] != NODEF)
                device->SetSamplerState(sampler, D3DSAMPLERSTATETYPE(i), SAMPLER_DEFAULTS[i]);
    };
    // One loop serves both the stages and the samplers of the same numbers. The samplers between
    // the last stage and sampler 13 are not written: the table's values equal those of a new
    // Direct3D 9 device.
    for (u32 unit = 0; unit < SHADER_STAGE_COUNT; ++unit) {
        samplerDefaults(unit);
        // The column itself: TEXCOORDINDEX of stages 1-7 is left as Direct3D has it.
        const auto& column = STAGE_DEFAULTS[unit ? 1 : 0];
        for (u32 i = 0; i < SHADER_TSS_COUNT; ++i)
            if (column[i] != NODEF)
                device->SetTextureStageState(unit, D3DTEXTURESTAGESTATETYPE(i), column[i]);
    }
    for (u32 n = 0; n < SHADER_VERTEX_SAMPLER_COUNT; ++n)
        samplerDefaults(D3DVERTEXTEXTURESAMPLER0 + n);
    // Written straight to the device, so the shadow does not know these values. A later block that
    // names and then drops such a state on one of these samplers returns it to the table's
    // default, not to clamping or linear filtering.
    for (u32 sampler = ENGINE_SAMPLER_FIRST; sampler < SHADER_SAMPLER_COUNT; ++sampler) {
        device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        // The last sampler alone picks the nearest mip level; the others blend between levels.
        device->SetSamplerState(sampler, D3DSAMP_MIPFILTER,
                                sampler == SHADER_SAMPLER_COUNT - 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR);
    }
    // Uploads the context's copies of the constants, counted in registers of four floats, so that
    // the device agrees with them from the start.
    device->SetPixelShaderConstantF(0, &context->psConstants[0][0], 32);
    device->SetVertexShaderConstantF(0, &context->vsConstants[0][0], 65);
    CreatePresets(context);
}

void Dx9ShaderReleaseAll(DxContext* context) {
    // Nothing may stay current that is about to go (the result does not matter here: the
    // device may be lost).
    auto& draw = context->drawState;
    // The null test is needed because both pointers may be null, which would compare equal with no
    // preset bound.
    if (context->device && draw.currPixelShader && draw.currPixelShader == context->presetPixelShader)
        context->device->SetPixelShader(nullptr);
    if (context->device && draw.currVertexShader && draw.currVertexShader == context->presetVertexShader)
        context->device->SetVertexShader(nullptr);
    // Done even without a device. A pointer left here could equal the address of a shader created
    // later, and Dx9ShaderSetPixelShader would then skip binding it.
    if (draw.currPixelShader == context->presetPixelShader)
        draw.currPixelShader = nullptr;
    if (draw.currVertexShader == context->presetVertexShader)
        draw.currVertexShader = nullptr;
    Dx9DdiReleasePresets(context);
    Dx9ShaderReleaseObjects(context);
}

// ---- Presets ----

void Dx9ShaderSetPixelShader(DxContext* context, IDirect3DPixelShader9* shader) {
    if (context->drawState.currPixelShader == shader)
        return;
    context->drawState.currPixelShader = shader;
    DX9_CHECK(context->device->SetPixelShader(shader));
}

void Dx9ShaderSetVertexShader(DxContext* context, IDirect3DVertexShader9* shader) {
    if (context->drawState.currVertexShader == shader)
        return;
    context->drawState.currVertexShader = shader;
    DX9_CHECK(context->device->SetVertexShader(shader));
}

void Dx9ShaderSetLineStates(DxContext* context) {
    // Depth test and depth writes on, with all four colour channels written (0xF is one bit each
    // for red, green, blue and alpha).
    SetDepthAndColor(context, 1, 1, 0xF);
    SetPresetShaders(context);
    // Lighting's state number, 137, is beyond the 64 states two mask words can name, so it cannot
    // be part of the block.
    context->device->SetRenderState(D3DRS_LIGHTING, 0);
    // Two empty masks and no values: each state named by the previous block goes back to its
    // default.
    const u32 block[] = {0, 0};
    Dx9ShaderSetRenderStates(context, 2, block);
}

void Dx9ShaderSetOcclusionStates(DxContext* context) {
    // Tests depth but writes neither depth nor colour, so the geometry leaves no trace in the
    // target.
    SetDepthAndColor(context, 1, 0, 0);
    SetPresetShaders(context);
    // State 22 lies in word 0, so word 1 is 0. The count of 3 is two masks and one value; with
    // culling off, faces turned either way are drawn.
    const u32 block[] = {1u << D3DRS_CULLMODE, 0, D3DCULL_NONE};
    Dx9ShaderSetRenderStates(context, 3, block);
}

void Dx9ShaderSetOverlayStates(DxContext* context) {
    // Without a pixel shader the fixed-function stages produce the colour, which is what gives the
    // stage block below its effect.
    Dx9ShaderSetPixelShader(context, nullptr);
    // The values follow ascending state numbers, 19, 20 and 27, not the order in which the mask is
    // written; here the two agree. The count is 2 + 3 = 5.
    const u32 render[] = {(1u << D3DRS_SRCBLEND) | (1u << D3DRS_DESTBLEND) | (1u << D3DRS_ALPHABLENDENABLE), 0,
                          D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 1};
    Dx9ShaderSetRenderStates(context, 5, render);
    // Both values equal the defaults. Sampler 0 still needs the call, because it drops whatever
    // other states an earlier block named there.
    const u32 sampler[] = {(1u << D3DSAMP_MAGFILTER) | (1u << D3DSAMP_MINFILTER), D3DTEXF_POINT, D3DTEXF_POINT};
    Dx9ShaderSetSamplerStates(context, 0, 3, sampler);
    // ALPHAARG2 is not named and so rests at its default, D3DTA_CURRENT, which at stage 0 means
    // the diffuse colour: alpha becomes texture times diffuse, like the colour.
    const u32 stage[] = {(1u << D3DTSS_COLOROP) | (1u << D3DTSS_COLORARG1) | (1u << D3DTSS_COLORARG2) |
                             (1u << D3DTSS_ALPHAOP) | (1u << D3DTSS_ALPHAARG1),
                         D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE};
    Dx9ShaderSetStageStates(context, 0, 6, stage);
}

// ---- Precompiled shaders ----

// vs_2_0: dcl_position v0; dp4 oPos.x, v0, c0; dp4 oPos.y, v0, c1; dp4 oPos.z, v0, c2;
// dp4 oPos.w, v0, c3. Constant table: float4x4 WorldViewProjection in c0-c3.
const u32 DX9_PRESET_VERTEX_SHADER[] = {
    0xFFFE0200,
    // constant table
    0x001DFFFE, 0x42415443, 0x0000001C, 0x00000040, 0xFFFE0200, 0x00000001, 0x0000001C, 0x00000000, 0x00000068,
    0x00000054, 0x00000002, 0x00000004, 0x00000030, 0x00000000, 0x00030003, 0x00040004, 0x00000001, 0x00000000,
    0x76726F43, 0x20656E61, 0x64616873, 0x6B207265, 0x00007469, 0x6C726F57, 0x65695664, 0x6F725077, 0x7463656A,
    0x006E6F69, 0x325F7376, 0x0000305F,
    // code
    0x0200001F, 0x80000000, 0x900F0000, 0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000, 0x03000009, 0xC0020000,
    0x90E40000, 0xA0E40001, 0x03000009, 0xC0040000, 0x90E40000, 0xA0E40002, 0x03000009, 0xC0080000, 0x90E40000,
    0xA0E40003, 0x0000FFFF};
const u32 DX9_PRESET_VERTEX_SHADER_WORDS = u32(std::size(DX9_PRESET_VERTEX_SHADER));

// ps_2_0: def c0, 0, 0, 0, 0; mov oC0, c0. Constant table without constants.
const u32 DX9_PRESET_PIXEL_SHADER[] = {
    0xFFFF0200,
    // constant table
    0x000FFFFE, 0x42415443, 0x0000001C, 0x0000001C, 0xFFFF0200, 0x00000000, 0x00000000, 0x00000000, 0x00000030,
    0x76726F43, 0x20656E61, 0x64616873, 0x6B207265, 0x00007469, 0x325F7370, 0x0000305F,
    // code
    0x05000051, 0xA00F0000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x02000001, 0x800F0800, 0xA0E40000,
    0x0000FFFF};
const u32 DX9_PRESET_PIXEL_SHADER_WORDS = u32(std::size(DX9_PRESET_PIXEL_SHADER));

// ---- States without defaults ----

namespace {

// ForEachBit cannot be stopped early, so `ok` makes later visits do nothing and *without receives
// the lowest offending state.
template <size_t N>
bool NamesOnlyDefaulted(u32 words, const u32* mask, const TRestore<N>& defaults, u32* without) {
    bool ok = true;
    for (u32 w = 0; w < words; ++w)
        ForEachBit(mask[w], w, [&](u32 i) {
            if (ok && !defaults.Has(i)) {
                ok = false;
                // The pointer may be null when only the answer matters; when all states have
                // defaults, *without is left unwritten.
                if (without)
                    *without = i;
            }
        });
    return ok;
}

}  // namespace

// Lets a mask be judged in advance, without the log line and assertion that RenderDefault
// produces. An empty mask gives true.
bool Dx9ShaderRenderStatesHaveDefaults(const u32 mask[2], u32* without) {
    return NamesOnlyDefaulted(2, mask, RenderRestore(), without);
}

bool Dx9ShaderSamplerStatesHaveDefaults(u32 mask, u32* without) {
    // The parameter itself serves as the one-word array, valid for the length of the call.
    return NamesOnlyDefaulted(1, &mask, SamplerRestore(), without);
}
