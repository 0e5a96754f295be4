// Opcode and model tables of the shader token format.

#include "Platform/D3d9/Tokens/ShaderTokenInternal.h"

#include <algorithm>

namespace {

// Answers two questions from constant tables: what an opcode takes, and what a shader model
// allows. Both use the packed major << 8 | minor number, so plain integer comparison puts the
// models in order; N, 0xFFFF, lies above all of them, so a lower bound of N rules a shader kind
// out. Opcode queries index s_ops directly, and ShaderOpSources then overrides the source counts
// that depend on the model. ShaderModelFind decides which versions exist, and ShaderModelName
// relies on its answer. The tables are static and immutable, so pointers into them can be kept.
constexpr uint16_t N = SHADER_VNONE;
constexpr uint16_t V11 = SHADER_V11, V12 = SHADER_V12, V13 = SHADER_V13, V14 = SHADER_V14;
constexpr uint16_t V20 = SHADER_V20, V2X = SHADER_V2X, V30 = SHADER_V30;
constexpr uint8_t TEX = SHADER_OPF_TEX, FLOW = SHADER_OPF_FLOW, CMPF = SHADER_OPF_COMPARE;
constexpr uint8_t DECL = SHADER_OPF_DECL;

// Indexed by opcode. Version ranges are inclusive; N in vsMin/psMin: not in that kind.
constexpr ShaderOpInfo s_ops[SHADER_OP_LAST + 1] = {
    /* 0 */ {"nop", 0, 0, V11, V30, V11, V30, 1, 0},
    {"mov", 1, 1, V11, V30, V11, V30, 1, 0},
    {"add", 1, 2, V11, V30, V11, V30, 1, 0},
    {"sub", 1, 2, V11, V30, V11, V30, 1, 0},
    {"mad", 1, 3, V11, V30, V11, V30, 1, 0},
    {"mul", 1, 2, V11, V30, V11, V30, 1, 0},
    {"rcp", 1, 1, V11, V30, V20, V30, 1, 0},
    {"rsq", 1, 1, V11, V30, V20, V30, 1, 0},
    {"dp3", 1, 2, V11, V30, V11, V30, 1, 0},
    {"dp4", 1, 2, V11, V30, V12, V30, 1, 0},
    /* 10 */ {"min", 1, 2, V11, V30, V20, V30, 1, 0},
    {"max", 1, 2, V11, V30, V20, V30, 1, 0},
    {"slt", 1, 2, V11, V30, N, N, 1, 0},
    {"sge", 1, 2, V11, V30, N, N, 1, 0},
    {"exp", 1, 1, V11, V30, V20, V30, 1, 0},
    {"log", 1, 1, V11, V30, V20, V30, 1, 0},
    {"lit", 1, 1, V11, V30, N, N, 3, 0},
    {"dst", 1, 2, V11, V30, N, N, 1, 0},
    {"lrp", 1, 3, V20, V30, V11, V30, 2, 0},
    {"frc", 1, 1, V11, V30, V20, V30, 1, 0},
    /* 20 */ {"m4x4", 1, 2, V11, V30, V20, V30, 4, 0},
    {"m4x3", 1, 2, V11, V30, V20, V30, 3, 0},
    {"m3x4", 1, 2, V11, V30, V20, V30, 4, 0},
    {"m3x3", 1, 2, V11, V30, V20, V30, 3, 0},
    {"m3x2", 1, 2, V11, V30, V20, V30, 2, 0},
    {"call", 0, 1, V20, V30, V2X, V30, 2, FLOW},
    {"callnz", 0, 2, V20, V30, V2X, V30, 3, FLOW},
    {"loop", 0, 2, V20, V30, V30, V30, 3, FLOW},
    {"ret", 0, 0, V20, V30, V2X, V30, 1, FLOW},
    {"endloop", 0, 0, V20, V30, V30, V30, 2, FLOW},
    /* 30 */ {"label", 0, 1, V20, V30, V2X, V30, 0, FLOW},
    {"dcl", 1, 0, V11, V30, V20, V30, 0, DECL},
    {"pow", 1, 2, V20, V30, V20, V30, 3, 0},
    {"crs", 1, 2, V20, V30, V20, V30, 2, 0},
    {"sgn", 1, 3, V20, V30, N, N, 3, 0},
    {"abs", 1, 1, V20, V30, V20, V30, 1, 0},
    {"nrm", 1, 1, V20, V30, V20, V30, 3, 0},
    {"sincos", 1, 1, V20, V30, V20, V30, 8, 0},
    {"rep", 0, 1, V20, V30, V2X, V30, 3, FLOW},
    {"endrep", 0, 0, V20, V30, V2X, V30, 2, FLOW},
    /* 40 */ {"if", 0, 1, V20, V30, V2X, V30, 3, FLOW},
    {"if", 0, 2, V2X, V30, V2X, V30, 3, FLOW | CMPF},
    {"else", 0, 0, V20, V30, V2X, V30, 1, FLOW},
    {"endif", 0, 0, V20, V30, V2X, V30, 1, FLOW},
    {"break", 0, 0, V2X, V30, V2X, V30, 1, FLOW},
    {"break", 0, 2, V2X, V30, V2X, V30, 3, FLOW | CMPF},
    {"mova", 1, 1, V20, V30, N, N, 1, 0},
    {"defb", 1, 0, V20, V30, V2X, V30, 0, DECL},
    {"defi", 1, 0, V20, V30, V2X, V30, 0, DECL},
    {}, /* 49 */
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, /* 50-59 */
    {}, {}, {}, {},                         /* 60-63 */
    /* 64 */ {"texcoord", 1, 0, N, N, V11, V14, 1, TEX},
    {"texkill", 1, 0, N, N, V11, V30, 1, TEX},
    {"tex", 1, 0, N, N, V11, V30, 1, TEX},
    {"texbem", 1, 1, N, N, V11, V13, 1, TEX},
    {"texbeml", 1, 1, N, N, V11, V13, 1, TEX},
    {"texreg2ar", 1, 1, N, N, V11, V13, 1, TEX},
    /* 70 */ {"texreg2gb", 1, 1, N, N, V11, V13, 1, TEX},
    {"texm3x2pad", 1, 1, N, N, V11, V13, 1, TEX},
    {"texm3x2tex", 1, 1, N, N, V11, V13, 1, TEX},
    {"texm3x3pad", 1, 1, N, N, V11, V13, 1, TEX},
    {"texm3x3tex", 1, 1, N, N, V11, V13, 1, TEX},
    {},
    {"texm3x3spec", 1, 2, N, N, V11, V13, 1, TEX},
    {"texm3x3vspec", 1, 1, N, N, V11, V13, 1, TEX},
    {"expp", 1, 1, V11, V30, N, N, 1, 0},
    {"logp", 1, 1, V11, V30, N, N, 1, 0},
    /* 80 */ {"cnd", 1, 3, N, N, V11, V14, 1, 0},
    {"def", 1, 0, V11, V30, V11, V30, 0, DECL},
    {"texreg2rgb", 1, 1, N, N, V12, V13, 1, TEX},
    {"texdp3tex", 1, 1, N, N, V12, V13, 1, TEX},
    {"texm3x2depth", 1, 1, N, N, V13, V13, 1, TEX},
    {"texdp3", 1, 1, N, N, V12, V13, 1, TEX},
    {"texm3x3", 1, 1, N, N, V12, V13, 1, TEX},
    {"texdepth", 1, 0, N, N, V14, V14, 1, TEX},
    {"cmp", 1, 3, N, N, V12, V30, 1, 0},
    {"bem", 1, 2, N, N, V14, V14, 2, 0},
    /* 90 */ {"dp2add", 1, 3, N, N, V20, V30, 2, 0},
    {"dsx", 1, 1, N, N, V2X, V30, 2, 0},
    {"dsy", 1, 1, N, N, V2X, V30, 2, 0},
    {"texldd", 1, 4, N, N, V2X, V30, 3, TEX},
    {"setp", 1, 2, V2X, V30, V2X, V30, 1, CMPF},
    {"texldl", 1, 2, V30, V30, V30, V30, 2, TEX},
    {"breakp", 0, 1, V2X, V30, V2X, V30, 3, FLOW},
};

//                         r   v    c    i   b  a  t   s   oC oT  oD l    slots tex  aL     p      misc   oDepth
constexpr ShaderModelLimits s_vs11 = {12, 16, 256, 0, 0, 1, 0, 0, 0, 8, 2, 0, 128, 0, false, false, false, false};
// The integer and boolean constants, aL and the labels appear together here because call, loop,
// rep and if start at V20 for vertex shaders in s_ops.
constexpr ShaderModelLimits s_vs20 = {12, 16, 256, 16, 16, 1, 0, 0, 0, 8, 2, 16, 256, 0, true, false, false, false};
// The p column turns true in step with setp and breakp, whose ranges start at V2X.
constexpr ShaderModelLimits s_vs2x = {32, 16, 256, 16, 16, 1, 0, 0, 0, 8, 2, 16, 256, 0, true, true, false, false};
// The 12 outputs are o# registers, which take the place of both oT# and oD#, hence the 0 in the oD
// column.
constexpr ShaderModelLimits s_vs30 = {32, 16, 256, 16, 16, 1, 0, 4, 0, 12, 0, 2048, 512, 0, true, true, false, false};
// Shared by ps_1_1, ps_1_2 and ps_1_3. What separates those three is the version range in s_ops:
// cmp starts at V12, for instance, and texm3x2depth exists in V13 alone.
constexpr ShaderModelLimits s_ps11 = {2, 2, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8, 4, false, false, false, false};
constexpr ShaderModelLimits s_ps14 = {6, 2, 8, 0, 0, 0, 6, 0, 0, 0, 0, 0, 8, 6, false, false, false, false};
constexpr ShaderModelLimits s_ps20 = {12, 2, 32, 0, 0, 0, 8, 16, 4, 0, 0, 0, 64, 32, false, false, false, true};
// A tex column of 0 makes texture and arithmetic instructions share the 512 slots, where ps_2_0
// counts 64 and 32 apart. aL stays false because loop starts at V30 for pixel shaders, although
// rep is there from V2X.
constexpr ShaderModelLimits s_ps2x = {32, 2, 32, 16, 16, 0, 8, 16, 4, 0, 0, 16, 512, 0, false, true, false, true};
constexpr ShaderModelLimits s_ps30 = {32, 10, 224, 16, 16, 0, 0, 16, 4, 0, 0, 2048, 512, 0, true, true, true, true};

} // namespace

// The bound check must come first, since phase, comment and end have numbers far beyond the table.
// Gaps such as 49 to 63 are zero-initialised entries, recognised by their null name.
const ShaderOpInfo* ShaderOpFind(uint16_t opcode) {
    if (opcode > SHADER_OP_LAST || !s_ops[opcode].name)
        return nullptr;
    return &s_ops[opcode];
}

// Callers should use this rather than the src field, which holds one number per opcode. An opcode
// without a table entry, such as phase, yields 0.
int ShaderOpSources(uint16_t opcode, bool pixel, uint16_t version) {
    switch (opcode) {
    case SHADER_OP_TEX:
        // A vertex shader or a model from 2.0 on names coordinates and sampler, ps_1_4 names the
        // coordinates only, and earlier pixel models name nothing but the destination.
        return !pixel || version >= SHADER_V20 ? 2 : version == SHADER_V14 ? 1 : 0;
    case SHADER_OP_TEXCOORD:
        return version == SHADER_V14 ? 1 : 0;
    case SHADER_OP_SINCOS:
        // Before 3.0 sincos also takes two constant registers after its angle.
        return version < SHADER_V30 ? 3 : 1;
    default: {
        const ShaderOpInfo* info = ShaderOpFind(opcode);
        return info ? info->src : 0;
    }
    }
}

int ShaderOpLiterals(uint16_t opcode) {
    switch (opcode) {
    case SHADER_OP_DEF:
    case SHADER_OP_DEFI:
        return 4;
    case SHADER_OP_DEFB:
        return 1;
    default:
        return 0;
    }
}

const ShaderModelLimits* ShaderModelFind(bool pixel, uint16_t version) {
    switch (version) {
    case SHADER_V11:
        return pixel ? &s_ps11 : &s_vs11;
    // These versions exist for pixel shaders only, so a vertex request gets nullptr, as an unknown
    // version does.
    case SHADER_V12:
    case SHADER_V13:
        return pixel ? &s_ps11 : nullptr;
    case SHADER_V14:
        return pixel ? &s_ps14 : nullptr;
    case SHADER_V20:
        return pixel ? &s_ps20 : &s_vs20;
    case SHADER_V2X:
        return pixel ? &s_ps2x : &s_vs2x;
    case SHADER_V30:
        return pixel ? &s_ps30 : &s_vs30;
    default:
        return nullptr;
    }
}

std::string ShaderModelName(bool pixel, uint8_t major, uint8_t minor) {
    // Asking ShaderModelFind first also guarantees single-digit numbers, which the character
    // arithmetic below depends on. Version 0x0201 becomes "ps_2_x" or "vs_2_x".
    if (!ShaderModelFind(pixel, uint16_t(major << 8 | minor)))
        return "unknown";
    std::string name = pixel ? "ps_" : "vs_";
    name += char('0' + major);
    name += '_';
    name += major == 2 && minor == 1 ? 'x' : char('0' + minor);
    return name;
}

// Builds an integer register for loop or rep: iteration count, start value of aL, step of aL, and
// an unused fourth word. The count is cut to 0 to 255 and truncated, so 3.9 gives 3, 300 gives 255
// and -2 gives 0.
void ShaderLoopCountRegister(float count, int32_t out[4]) {
    out[0] = int32_t(count >= 0 ? std::min(count, 255.0f) : 0.0f);  // NaN compares false
    out[1] = 0;
    out[2] = 1;
    out[3] = 0;
}
