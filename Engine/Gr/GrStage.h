// GrStage: the texture-stage combiner. Turns a stack of texture layers (lowest first,
// each with a texture op saying how it combines with the layers below, and layer flags
// that may give it a constant or diffuse argument) into passes of fixed-function stage
// records. A back end offers a limited number of records per pass; the combiner packs
// as many layers into a pass as the ops allow, reorders commutative layers, reverses
// the op of a load layer when another layer must come first, and ends every pass with a
// closing record whose colorOp says how the pass is blended over the frame buffer.
//
// Layers are grouped: an optional load layer, then any one layer, then further layers
// sharing that layer's chainable op (order-free when there is no load layer), with at
// most one argument that does not commute with the group; a group holds at most 32
// layers.
//
// Pure: no state between calls. A caller builds pass 0, then pass 1 with the same
// stageCount array, and so on until outLast is 1; each call walks the earlier passes
// again from the layers and their stored counts. Any thread.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Types.h"

// ---- Texture ops -----------------------------------------------------------------------
// A layer uses ops below GR_TEXOP_FIRST_EFFECT. 17 to 22 exist only as the reversed
// ops of table rows (the operands swapped); in a stage record 16 means "channel left
// unchanged" and GR_TEXOPS "no op".
enum : u32 {
    GR_TEXOP_LOAD = 0,
    GR_TEXOP_LOAD_ALPHA = 1,
    GR_TEXOP_LOAD_ALPHA_INVERSE = 2,
    GR_TEXOP_ADD = 3,
    GR_TEXOP_ADD_ALPHA = 4,
    GR_TEXOP_ADD_ALPHA_INVERSE = 5,
    GR_TEXOP_ADD_SMOOTH = 6,
    GR_TEXOP_BLEND_ALPHA = 7,
    GR_TEXOP_BLEND_ALPHA_INVERSE = 8,
    GR_TEXOP_BLEND_COLOR = 9,
    GR_TEXOP_BLEND_COLOR_INVERSE = 10,
    GR_TEXOP_PREMULT_ALPHA = 11,
    GR_TEXOP_PREMULT_ALPHA_INVERSE = 12,
    GR_TEXOP_MODULATE = 13,
    GR_TEXOP_MODULATE_2X = 14,
    GR_TEXOP_MODULATE_COMPLEMENT = 15,
    GR_TEXOP_FIRST_EFFECT = 16,
    GR_TEXOPS = 24,
};

// One row per layer op.
struct GrTexOpInfo {
    const char* toolName;  // as the authoring tool shows it
    u32 reversedOp;        // GR_TEXOPS: none
    bool chainable;        // may follow itself in a group after a load layer
    bool orderFree;        // may also form a group without a load layer
    bool readsAlpha;       // GrStageOpReadsAlpha
};

// clang-format off
constexpr GrTexOpInfo GR_TEXOP_INFO[GR_TEXOP_FIRST_EFFECT] = {
    {"Load",                  0,         false, false, false},
    {"Load alpha",            18,        false, false, true},
    {"Load alpha inverse",    17,        false, false, true},
    {"Add",                   3,         true,  true,  false},
    {"Add alpha",             20,        true,  false, true},
    {"Add alpha inverse",     19,        false, false, true},
    {"Add smooth",            6,         true,  false, false},
    {"Blend alpha",           22,        false, false, true},
    {"Blend alpha inverse",   21,        false, false, true},
    {"Blend color",           10,        false, false, false},
    {"Blend color inverse",   9,         false, false, false},
    {"Premult alpha",         12,        false, false, true},
    {"Premult alpha inverse", 11,        false, false, true},
    {"Modulate",              13,        true,  true,  false},
    {"Modulate 2x",           14,        false, false, false},
    {"Modulate complement",   GR_TEXOPS, false, false, true},
};
// clang-format on

// Load ops (0 to 2).
constexpr bool CheckLoadOp(u32 op) { return op <= GR_TEXOP_LOAD_ALPHA_INVERSE; }
// Effect ops and the channel markers (16 and above).
constexpr bool GrStageIsEffectOp(u32 op) { return op >= GR_TEXOP_FIRST_EFFECT; }
// Whether the op reads alpha: 16 or above, a reversed op of 16 or above (none
// included), or a premultiplied-alpha op.
constexpr bool GrStageOpReadsAlpha(u32 op) {
    return op >= GR_TEXOP_FIRST_EFFECT || GR_TEXOP_INFO[op].reversedOp >= GR_TEXOP_FIRST_EFFECT ||
           op == GR_TEXOP_PREMULT_ALPHA || op == GR_TEXOP_PREMULT_ALPHA_INVERSE;
}

namespace NGrStage {
// The table's reads-alpha column is the rule applied to ops 0 to 15.
constexpr bool ReadsAlphaColumnMatches() {
    for (u32 op = 0; op < GR_TEXOP_FIRST_EFFECT; ++op) {
        const GrTexOpInfo& row = GR_TEXOP_INFO[op];
        bool rule = row.reversedOp >= GR_TEXOP_FIRST_EFFECT || op == GR_TEXOP_PREMULT_ALPHA ||
                    op == GR_TEXOP_PREMULT_ALPHA_INVERSE;
        if (row.readsAlpha != rule || (row.orderFree && !row.chainable))
            return false;
    }
    return true;
}
}  // namespace NGrStage
static_assert(NGrStage::ReadsAlphaColumnMatches());

// ---- Layer flags -----------------------------------------------------------------------
//   bit 0-2     argument op: 0x1 Add, 0x2 Modulate, 0x4 Modulate 2x
//   bit 3, 5    colour source of the argument: 0x8 constant, 0x20 diffuse
//   bit 4, 6    alpha source of the argument: 0x10 constant, 0x40 diffuse
//   bit 12      procedural 3D texture
//   bit 18      raises the back end's alpha-test reference (kept on alpha-blend ops only)
//   bit 19      carried: every later record of the call gets it too
//   bit 20      DXTL: argument op Blend alpha
//   bit 21      the layer has no texture; its argument stands in its place
//   bit 22      the layer starts its own group, and the pass ends after the cycle that
//               emits it (the closing record carries it: wireframe to the back end)
//   bit 23      the stage uses op 23 (effect stages)
//   bit 24      the texture coordinates are not a vertex set (set negative)
enum : u32 {
    GR_TEXFLAG_ADD_ARG = 0x1,
    GR_TEXFLAG_MODULATE_ARG = 0x2,
    GR_TEXFLAG_MODULATE_2X_ARG = 0x4,
    GR_TEXFLAG_OP_ARG_MASK = 0x7,
    GR_TEXFLAG_ARG_CONSTANT_COLOR = 0x8,
    GR_TEXFLAG_ARG_CONSTANT_ALPHA = 0x10,
    GR_TEXFLAG_ARG_DIFFUSE_COLOR = 0x20,
    GR_TEXFLAG_ARG_DIFFUSE_ALPHA = 0x40,
    GR_TEXFLAG_ARG_COLOR_MASK = 0x28,
    GR_TEXFLAG_ARG_ALPHA_MASK = 0x50,
    GR_TEXFLAG_ARG_CONSTANT_MASK = 0x18,
    GR_TEXFLAG_ARG_DIFFUSE_MASK = 0x60,
    GR_TEXFLAG_PROCEDURAL_3D = 0x1000,
    GR_TEXFLAG_ALPHA_REF_HIGH = 0x40000,
    GR_TEXFLAG_CARRY = 0x80000,
    GR_TEXFLAG_DXTL = 0x100000,
    GR_TEXFLAG_TEXTURE_IDENTITY = 0x200000,
    GR_TEXFLAG_PASS_BREAK = 0x400000,
    GR_TEXFLAG_OP_23 = 0x800000,
    GR_TEXFLAG_NO_VERTEX_COORDS = 0x1000000,
};

// The argument op of a layer: 0x1 Add, else DXTL Blend alpha, else 0x2 Modulate, else
// 0x4 Modulate 2x, else none (GR_TEXOPS).
constexpr u32 GrStageArgOp(u32 layerFlags) {
    if (layerFlags & GR_TEXFLAG_ADD_ARG)
        return GR_TEXOP_ADD;
    if (layerFlags & GR_TEXFLAG_DXTL)
        return GR_TEXOP_BLEND_ALPHA;
    if (layerFlags & GR_TEXFLAG_MODULATE_ARG)
        return GR_TEXOP_MODULATE;
    if (layerFlags & GR_TEXFLAG_MODULATE_2X_ARG)
        return GR_TEXOP_MODULATE_2X;
    return GR_TEXOPS;
}

// ---- Stage records ---------------------------------------------------------------------
// One stage of a pass, or the pass's closing record (colorOp: the buffer op, alphaOp
// GR_TEXOPS, texFlags: only the carried 0x400000 and 0x80000, texLayer -1). The combiner
// fills colorOp, alphaOp, texFlags and texLayer; the shader fills argFlags and texture.
struct GrStageDef {
    u32 argFlags;  // where colour and alpha arguments come from (shader's part)
    u32 colorOp;   // GR_TEXOP_*, 16 unchanged; closing record: the buffer op
    u32 alphaOp;   // GR_TEXOP_*, 16 unchanged; GR_TEXOPS in the closing record
    u32 texFlags;  // the layer's flags plus the carried bits
    i32 texLayer;  // layer index, -1 for none
    i32 texture;   // texture-coordinate set (shader's part)
};
static_assert(sizeof(GrStageDef) == 24 && std::is_trivially_copyable_v<GrStageDef>);
static_assert(offsetof(GrStageDef, colorOp) == 4 && offsetof(GrStageDef, texFlags) == 12 &&
              offsetof(GrStageDef, texture) == 20);

// Records a pass may use at most (the back end's texture stages plus the closing one).
constexpr u32 GR_STAGE_MAX_RECORDS = 8;
// Layers one group may hold (one bit per layer in the walk's sets).
constexpr u32 GR_STAGE_MAX_GROUP = 32;

// ---- Building a pass -------------------------------------------------------------------
// texOp and texFlags hold layerCount entries. On entry stageCount[p] holds, for every
// p < pass, the count an earlier call returned, and stageCount[pass] the limit of this
// pass (at least 2: one stage and the closing record). On success stageCount[pass]
// holds the records used, stages[0 ..] the records and outLast is 1 when this pass uses
// the last layer. Asking beyond the last pass writes no record, sets stageCount[pass]
// to 0 (callers read that many records back) and outLast to 1.
//
// Layer stacks come from material files, which are outside data, so what would be an
// assertion of the walk is a refusal instead: a bad file must not end the program.
// Answers false (outLast 0, stageCount untouched, stages undefined) for a stack the walk
// cannot build: no layers, a layer op of 16 or more, a texture-identity layer without an
// argument op, a limit below 2, earlier counts that do not match the walk, or a pass
// that would close without a stage.
bool GrStageBuildPass(u32 layerCount, const u32* texOp, const u32* texFlags, u32 pass, u32* stageCount,
                      GrStageDef* stages, u32* outLast);
