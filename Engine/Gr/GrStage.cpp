#include "Engine/Gr/GrStage.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Basics/MathInline.h"

namespace {

constexpr u32 GR_TEXOP_UNCHANGED = GR_TEXOP_FIRST_EFFECT;  // in a record: channel left as is

// The group being walked; bit i stands for layer layerBase + i.
struct GrStageBits {
    u32 texture;              // layers whose texture still needs a stage
    u32 identity;             // texture-identity layers not yet emitted
    u32 argument;             // layers whose argument still needs applying
    u32 nonCommutativeColor;  // the one layer whose argument must be applied first
    u32 count;                // layers in the group
    bool forcedBreak;         // the group ended before a GR_TEXFLAG_PASS_BREAK layer

    bool Any() const { return texture | identity | argument | nonCommutativeColor; }
    // What keeps a pass open: a pending identity layer counts, so that it is never
    // closed out of the pass without a stage.
    u32 Remaining() const { return texture | identity | argument; }
};

struct GrStageState {
    u32 pass;            // the pass asked for
    u32 currentPass;     // the pass being walked
    u32 currentStage;    // records emitted so far in the current pass
    u32 layerBase;       // first layer of the current group
    u32 bufferOp;        // how the current pass is blended over the frame buffer
    u32 loadReversedOp;  // op the group's load layer is applied with, 0: none
    bool carry;          // a record of this call carried GR_TEXFLAG_CARRY
    bool passBreak;      // a record of this pass carried GR_TEXFLAG_PASS_BREAK
};

// One call's walk over the passes up to the one asked for.
class CGrStageWalk {
public:
    CGrStageWalk(u32 layerCount, const u32* texOp, const u32* texFlags, u32 pass, u32* stageCount,
                 GrStageDef* stages)
        : m_layerCount(layerCount), m_texOp(texOp), m_texFlags(texFlags), m_stageCount(stageCount),
          m_stages(stages), m_state{pass, 0, 0, 0, 0, 0, false, false} {}

    bool Run(u32* outLast);

private:
    enum class Closed { DONE, FAILED, GO_ON };

    void GrStageScanGroup();
    bool GrStageEmitArgumentLayer();
    bool GrStageEmitTextureLayer();
    bool GrStageEmitArgument();
    void GrStageEmit(u32 colorOp, u32 alphaOp, i32 texLayer, u32 layerFlags);
    Closed Close(u32* outLast);

    u32 Limit() const { return m_stageCount[m_state.currentPass]; }
    bool OnlyClosingSlotLeft() const { return m_state.currentStage + 1 >= Limit(); }
    u32 Layer(u32 bit) const { return m_state.layerBase + BitMathLowBitIndex(bit); }
    bool ShouldClose(bool emitted) const;

    const u32 m_layerCount;
    const u32* const m_texOp;
    const u32* const m_texFlags;
    u32* const m_stageCount;
    GrStageDef* const m_stages;
    GrStageState m_state;
    GrStageBits m_bits{};
    bool m_failed = false;  // an impossible state was met (after its assertion)
};

// Finds the group starting at layerBase.
void CGrStageWalk::GrStageScanGroup() {
    const u32 base = m_state.layerBase;
    const u32 left = m_layerCount - base;
    const u32 size = left < GR_STAGE_MAX_GROUP ? left : GR_STAGE_MAX_GROUP;
    // The layer the others must match: layer 1 after a load layer, else layer 0.
    const u32 ref = CheckLoadOp(m_texOp[base]) ? 1 : 0;
    const bool refExists = ref < left;
    const u32 refOp = refExists ? m_texOp[base + ref] : GR_TEXOPS;
    const bool refChainable = refExists && GR_TEXOP_INFO[refOp].chainable;

    m_bits = GrStageBits{};
    bool foundNonCommutative = false;
    for (u32 i = 0; i < size; ++i) {
        const u32 flags = m_texFlags[base + i];
        const u32 op = m_texOp[base + i];
        if (i > 0 && (flags & GR_TEXFLAG_PASS_BREAK)) {
            m_bits.forcedBreak = true;
            break;
        }
        const u32 argOp = GrStageArgOp(flags);
        bool nonCommutative = false;
        if (argOp != GR_TEXOPS && !(refChainable && refOp == argOp)) {
            nonCommutative = true;
            if (foundNonCommutative || (i > 0 && GR_TEXOP_INFO[op].reversedOp == GR_TEXOPS))
                break;
            foundNonCommutative = true;
        }
        if (i > ref && !(op == refOp && refChainable && (ref != 0 || GR_TEXOP_INFO[refOp].orderFree)))
            break;
        const u32 bit = 1u << i;
        if (flags & GR_TEXFLAG_TEXTURE_IDENTITY) {
            m_bits.identity |= bit;  // its argument op was checked before the walk
        } else {
            m_bits.texture |= bit;
            if (argOp != GR_TEXOPS)
                m_bits.argument |= bit;
            if (nonCommutative)
                m_bits.nonCommutativeColor |= bit;
        }
        ++m_bits.count;
    }
}

void CGrStageWalk::GrStageEmit(u32 colorOp, u32 alphaOp, i32 texLayer, u32 layerFlags) {
    u32 texFlags = layerFlags;
    if (m_state.passBreak)
        texFlags |= GR_TEXFLAG_PASS_BREAK;
    if (m_state.carry)
        texFlags |= GR_TEXFLAG_CARRY;
    if (m_state.currentPass == m_state.pass)
        m_stages[m_state.currentStage] = GrStageDef{0, colorOp, alphaOp, texFlags, texLayer, 0};
    ++m_state.currentStage;
    m_state.passBreak |= (texFlags & GR_TEXFLAG_PASS_BREAK) != 0;
    m_state.carry |= (texFlags & GR_TEXFLAG_CARRY) != 0;
}

// The first stage of a pass: a layer's texture combined with its own argument. When
// that layer is above the group's load layer, the load layer follows with the layer's
// reversed op.
bool CGrStageWalk::GrStageEmitArgumentLayer() {
    const u32 both = m_bits.texture & m_bits.argument;
    if (m_state.currentStage != 0 || !both)
        return false;
    u32 pick = BitMathLowBit(both);
    if (m_bits.nonCommutativeColor) {
        pick = m_bits.nonCommutativeColor;
        if (!ASSERT(m_bits.nonCommutativeColor == BitMathLowBit(m_bits.nonCommutativeColor)) ||
            !ASSERT(m_bits.nonCommutativeColor & m_bits.texture)) {
            m_failed = true;
            return false;
        }
    }
    const u32 layer = Layer(pick);
    bool reversedJustSet = false;
    if (layer != m_state.layerBase && CheckLoadOp(m_texOp[m_state.layerBase])) {
        const u32 loadReversedOp = GR_TEXOP_INFO[m_texOp[layer]].reversedOp;
        if (!ASSERT(loadReversedOp != GR_TEXOPS)) {
            m_failed = true;
            return false;
        }
        m_state.loadReversedOp = loadReversedOp;
        reversedJustSet = true;
    }
    const u32 argOp = GrStageArgOp(m_texFlags[layer]);
    const bool writeAlpha = (reversedJustSet && GrStageOpReadsAlpha(m_state.loadReversedOp)) ||
                            GrStageOpReadsAlpha(m_state.bufferOp);
    GrStageEmit(argOp, writeAlpha ? argOp : GR_TEXOP_UNCHANGED, i32(layer), m_texFlags[layer]);
    m_bits.texture &= ~pick;
    m_bits.argument &= ~pick;
    m_bits.nonCommutativeColor &= ~pick;
    return true;
}

// The lowest layer whose texture (or, for an identity layer, whose argument source)
// still needs a stage.
bool CGrStageWalk::GrStageEmitTextureLayer() {
    const u32 candidates = (m_bits.texture | m_bits.identity) & ~m_bits.nonCommutativeColor;
    if (OnlyClosingSlotLeft() || !candidates)
        return false;
    const u32 pick = BitMathLowBit(candidates);
    const u32 layer = Layer(pick);
    u32 colorOp = GR_TEXOP_LOAD;
    u32 alphaOp = GR_TEXOP_UNCHANGED;
    if (m_state.currentStage == 0) {
        if (GrStageOpReadsAlpha(m_state.bufferOp))
            alphaOp = colorOp;
    } else {
        colorOp = m_texOp[layer] == GR_TEXOP_LOAD ? m_state.loadReversedOp : m_texOp[layer];
    }
    const bool textured = (m_bits.texture & pick) != 0;
    GrStageEmit(colorOp, alphaOp, textured ? i32(layer) : -1, m_texFlags[layer]);
    if (textured)
        m_bits.texture &= ~pick;
    else
        m_bits.identity &= ~pick;
    return true;
}

// An argument whose texture was already combined; as a pass's first stage it is loaded
// and the pass is blended with the argument op.
bool CGrStageWalk::GrStageEmitArgument() {
    const u32 nonCommutative = m_bits.nonCommutativeColor;
    const u32 candidates = m_bits.argument & ~nonCommutative;
    if (OnlyClosingSlotLeft() || (m_bits.texture & ~nonCommutative) || !candidates ||
        (m_state.loadReversedOp && m_state.currentStage == 1))
        return false;
    const u32 pick = BitMathLowBit(candidates);
    const u32 layer = Layer(pick);
    const u32 argOp = GrStageArgOp(m_texFlags[layer]);
    u32 colorOp = argOp;
    u32 alphaOp = GR_TEXOP_UNCHANGED;
    if (m_state.currentStage == 0) {
        colorOp = GR_TEXOP_LOAD;
        m_state.bufferOp = argOp;
        if (GrStageOpReadsAlpha(argOp))
            alphaOp = colorOp;
    }
    GrStageEmit(colorOp, alphaOp, -1, m_texFlags[layer]);
    m_bits.identity &= ~pick;
    m_bits.argument &= ~pick;
    m_bits.nonCommutativeColor &= ~pick;
    return true;
}

bool CGrStageWalk::ShouldClose(bool emitted) const {
    const u32 op = m_state.bufferOp;
    const bool orderFree = GR_TEXOP_INFO[op].orderFree;
    if (OnlyClosingSlotLeft() || m_state.passBreak || (!CheckLoadOp(op) && !orderFree))
        return true;
    const u32 remaining = m_bits.Remaining();
    if (!remaining)
        return orderFree || m_bits.forcedBreak || m_state.layerBase + m_bits.count == m_layerCount;
    // A cycle that made no progress would repeat for ever: the pass ends here.
    return !emitted || (m_bits.nonCommutativeColor && !(remaining & ~m_bits.nonCommutativeColor));
}

CGrStageWalk::Closed CGrStageWalk::Close(u32* outLast) {
    GrStageState& s = m_state;
    const bool asked = s.currentPass == s.pass;
    if (asked) {
        const u32 carried = (s.passBreak ? u32(GR_TEXFLAG_PASS_BREAK) : 0u) | (s.carry ? u32(GR_TEXFLAG_CARRY) : 0u);
        m_stages[s.currentStage] = GrStageDef{0, s.bufferOp, GR_TEXOPS, carried, -1, 0};
        m_stageCount[s.pass] = s.currentStage + 1;
    } else if (s.currentStage + 1 != m_stageCount[s.currentPass]) {
        return Closed::FAILED;  // the stored count is not what this walk builds
    }
    const bool last = !m_bits.Remaining() && s.layerBase + m_bits.count == m_layerCount;
    s.bufferOp = m_texOp[s.layerBase + m_bits.count - 1];  // the next pass goes on with the group's op
    s.currentStage = 0;
    s.loadReversedOp = 0;
    s.passBreak = false;
    m_bits.forcedBreak = false;
    ++s.currentPass;
    *outLast = last;
    if (last && !asked)
        m_stageCount[s.pass] = 0;  // the pass asked for does not exist
    return asked || last ? Closed::DONE : Closed::GO_ON;
}

bool CGrStageWalk::Run(u32* outLast) {
    for (;;) {
        if (!ASSERT(m_state.layerBase < m_layerCount))
            return false;
        GrStageScanGroup();
        if (m_state.currentStage == 0)
            m_state.bufferOp = m_texOp[m_state.layerBase];
        m_state.loadReversedOp = 0;
        while (m_bits.Any()) {
            if (m_state.currentStage == 0 && Limit() < 2)
                return false;
            bool emitted = GrStageEmitArgumentLayer();
            emitted |= GrStageEmitTextureLayer();
            emitted |= GrStageEmitArgument();
            if (m_failed)
                return false;
            if (!ShouldClose(emitted))
                continue;
            if (m_state.currentStage == 0)
                return false;  // a pass without a stage
            Closed closed = Close(outLast);
            if (closed != Closed::GO_ON)
                return closed == Closed::DONE;
        }
        m_state.layerBase += m_bits.count;
    }
}

}  // namespace

bool GrStageBuildPass(u32 layerCount, const u32* texOp, const u32* texFlags, u32 pass, u32* stageCount,
                      GrStageDef* stages, u32* outLast) {
    *outLast = 0;
    if (!layerCount)
        return false;
    // Layer ops of the table only, and no identity layer without an argument op.
    bool bad = false;
    for (u32 layer = 0; layer < layerCount; ++layer) {
        const u32 flags = texFlags[layer];
        bad |= texOp[layer] >= GR_TEXOP_FIRST_EFFECT;
        bad |= (flags & GR_TEXFLAG_TEXTURE_IDENTITY) && !(flags & (GR_TEXFLAG_OP_ARG_MASK | GR_TEXFLAG_DXTL));
    }
    if (bad)
        return false;
    CGrStageWalk walk(layerCount, texOp, texFlags, pass, stageCount, stages);
    u32 last = 0;
    if (!walk.Run(&last))
        return false;
    *outLast = last;
    return true;
}
