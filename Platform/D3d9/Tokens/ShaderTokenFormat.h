#pragma once
// The Direct3D 9 shader token format (vs_1_1 to vs_3_0, ps_1_1 to ps_3_0), written out as
// it is published: a stream of little-endian 32-bit words.
//
//   version   [ 0xFFFE (vertex) or 0xFFFF (pixel) : 16 | major : 8 | minor : 8 ]
//   then instructions, comments and phase markers, then the end token 0x0000FFFF.
//
// Instruction token (bit 31 clear):
//   31 | 30 coissue | 29 | 28 predicated | 27..24 length | 23..16 control | 15..0 opcode
//   "length" counts the words that follow; it is set for models 2 and 3 and zero in 1.x,
//   where the opcode alone tells the operand count.
// Comment token: opcode 0xFFFE, bits 30..16 the number of comment words that follow.
//
// Parameter token (bit 31 set):
//   31 | 30..28 type bits 0-2 | 27..24 | 23..16 | 15..14 | 13 relative | 12..11 type bits 3-4 | 10..0 number
//   destination: 27..24 shift (signed, 1 = _x2, 15 = _d2), 23..20 result modifier,
//                19..16 write mask (x = bit 16)
//   source:      27..24 source modifier, 23..16 swizzle (two bits per component, x lowest)
// A relative address in models 2 and 3 is one more source token right after the parameter
// (a0 or aL with the component in its swizzle); in vs_1_1 it is implied as a0.x.
//
// dcl: instruction, a usage token (bit 31 set; usage 4..0 and index 19..16 for inputs and
// outputs, texture type 30..27 for samplers), then the destination register.
// def: destination and four float words; defi: four integers; defb: one word (0 or 1).

#include <cstdint>

// Opcodes.
enum : uint16_t {
    SHADER_OP_NOP = 0,
    SHADER_OP_MOV = 1,
    SHADER_OP_ADD = 2,
    SHADER_OP_SUB = 3,
    SHADER_OP_MAD = 4,
    SHADER_OP_MUL = 5,
    SHADER_OP_RCP = 6,
    SHADER_OP_RSQ = 7,
    SHADER_OP_DP3 = 8,
    SHADER_OP_DP4 = 9,
    SHADER_OP_MIN = 10,
    SHADER_OP_MAX = 11,
    SHADER_OP_SLT = 12,
    SHADER_OP_SGE = 13,
    SHADER_OP_EXP = 14,
    SHADER_OP_LOG = 15,
    SHADER_OP_LIT = 16,
    SHADER_OP_DST = 17,
    SHADER_OP_LRP = 18,
    SHADER_OP_FRC = 19,
    SHADER_OP_M4X4 = 20,
    SHADER_OP_M4X3 = 21,
    SHADER_OP_M3X4 = 22,
    SHADER_OP_M3X3 = 23,
    SHADER_OP_M3X2 = 24,
    SHADER_OP_CALL = 25,
    SHADER_OP_CALLNZ = 26,
    SHADER_OP_LOOP = 27,
    SHADER_OP_RET = 28,
    SHADER_OP_ENDLOOP = 29,
    SHADER_OP_LABEL = 30,
    SHADER_OP_DCL = 31,
    SHADER_OP_POW = 32,
    SHADER_OP_CRS = 33,
    SHADER_OP_SGN = 34,
    SHADER_OP_ABS = 35,
    SHADER_OP_NRM = 36,
    SHADER_OP_SINCOS = 37,
    SHADER_OP_REP = 38,
    SHADER_OP_ENDREP = 39,
    SHADER_OP_IF = 40,
    SHADER_OP_IFC = 41,
    SHADER_OP_ELSE = 42,
    SHADER_OP_ENDIF = 43,
    SHADER_OP_BREAK = 44,
    SHADER_OP_BREAKC = 45,
    SHADER_OP_MOVA = 46,
    SHADER_OP_DEFB = 47,
    SHADER_OP_DEFI = 48,
    SHADER_OP_TEXCOORD = 64,
    SHADER_OP_TEXKILL = 65,
    SHADER_OP_TEX = 66,
    SHADER_OP_TEXBEM = 67,
    SHADER_OP_TEXBEML = 68,
    SHADER_OP_TEXREG2AR = 69,
    SHADER_OP_TEXREG2GB = 70,
    SHADER_OP_TEXM3X2PAD = 71,
    SHADER_OP_TEXM3X2TEX = 72,
    SHADER_OP_TEXM3X3PAD = 73,
    SHADER_OP_TEXM3X3TEX = 74,
    SHADER_OP_TEXM3X3SPEC = 76,
    SHADER_OP_TEXM3X3VSPEC = 77,
    SHADER_OP_EXPP = 78,
    SHADER_OP_LOGP = 79,
    SHADER_OP_CND = 80,
    SHADER_OP_DEF = 81,
    SHADER_OP_TEXREG2RGB = 82,
    SHADER_OP_TEXDP3TEX = 83,
    SHADER_OP_TEXM3X2DEPTH = 84,
    SHADER_OP_TEXDP3 = 85,
    SHADER_OP_TEXM3X3 = 86,
    SHADER_OP_TEXDEPTH = 87,
    SHADER_OP_CMP = 88,
    SHADER_OP_BEM = 89,
    SHADER_OP_DP2ADD = 90,
    SHADER_OP_DSX = 91,
    SHADER_OP_DSY = 92,
    SHADER_OP_TEXLDD = 93,
    SHADER_OP_SETP = 94,
    SHADER_OP_TEXLDL = 95,
    SHADER_OP_BREAKP = 96,
    SHADER_OP_LAST = 96,         // highest ordinary opcode
    SHADER_OP_PHASE = 0xFFFD,
    SHADER_OP_COMMENT = 0xFFFE,
    SHADER_OP_END = 0xFFFF,
};

// Words and fields of the stream.
enum : uint32_t {
    SHADER_VERSION_VS = 0xFFFE0000,
    SHADER_VERSION_PS = 0xFFFF0000,
    SHADER_END_TOKEN = 0x0000FFFF,

    SHADER_OPCODE_MASK = 0x0000FFFF,
    SHADER_CONTROL_SHIFT = 16,
    SHADER_CONTROL_MASK = 0x00FF0000,
    SHADER_LENGTH_SHIFT = 24,
    SHADER_LENGTH_MASK = 0x0F000000,
    SHADER_PREDICATED = 0x10000000,
    SHADER_COISSUE = 0x40000000,
    SHADER_COMMENT_SHIFT = 16,
    SHADER_COMMENT_MASK = 0x7FFF0000,

    SHADER_PARAM_BIT = 0x80000000,
    SHADER_REGNUM_MASK = 0x000007FF,
    SHADER_REGTYPE_SHIFT = 28,      // type bits 0-2
    SHADER_REGTYPE_MASK = 0x70000000,
    SHADER_REGTYPE_SHIFT2 = 8,      // type bits 3-4 sit in bits 11-12
    SHADER_REGTYPE_MASK2 = 0x00001800,
    SHADER_RELATIVE = 0x00002000,
    SHADER_WRITEMASK_SHIFT = 16,
    SHADER_WRITEMASK_ALL = 0x000F0000,
    SHADER_RESULT_SHIFT = 20,
    SHADER_RESULT_MASK = 0x00F00000,
    SHADER_DSTSHIFT_SHIFT = 24,
    SHADER_DSTSHIFT_MASK = 0x0F000000,
    SHADER_SWIZZLE_SHIFT = 16,
    SHADER_SWIZZLE_MASK = 0x00FF0000,
    SHADER_SRCMOD_SHIFT = 24,
    SHADER_SRCMOD_MASK = 0x0F000000,

    SHADER_DCL_USAGE_MASK = 0x0000001F,
    SHADER_DCL_INDEX_SHIFT = 16,
    SHADER_DCL_INDEX_MASK = 0x000F0000,
    SHADER_DCL_TEXTYPE_SHIFT = 27,
    SHADER_DCL_TEXTYPE_MASK = 0x78000000,
};

// Swizzle byte values (two bits per component, x in the low bits).
enum : uint8_t {
    SHADER_SWIZZLE_XYZW = 0xE4,
    SHADER_SWIZZLE_XXXX = 0x00,
    SHADER_SWIZZLE_YYYY = 0x55,
    SHADER_SWIZZLE_ZZZZ = 0xAA,
    SHADER_SWIZZLE_WWWW = 0xFF,
};

// Register types (five bits, split over the parameter token).
enum : uint8_t {
    SHADER_REG_TEMP = 0,        // r#
    SHADER_REG_INPUT = 1,       // v#
    SHADER_REG_CONST = 2,       // c#
    SHADER_REG_ADDR = 3,        // a0 in vertex shaders
    SHADER_REG_TEXTURE = 3,     // t# in pixel shaders
    SHADER_REG_RASTOUT = 4,     // oPos, oFog, oPts
    SHADER_REG_ATTROUT = 5,     // oD#
    SHADER_REG_TEXCRDOUT = 6,   // oT# (before vs_3_0)
    SHADER_REG_OUTPUT = 6,      // o# (vs_3_0)
    SHADER_REG_CONSTINT = 7,    // i#
    SHADER_REG_COLOROUT = 8,    // oC#
    SHADER_REG_DEPTHOUT = 9,    // oDepth
    SHADER_REG_SAMPLER = 10,    // s#
    SHADER_REG_CONST2 = 11,     // c2048 to c4095
    SHADER_REG_CONST3 = 12,
    SHADER_REG_CONST4 = 13,
    SHADER_REG_CONSTBOOL = 14,  // b#
    SHADER_REG_LOOP = 15,       // aL
    SHADER_REG_TEMPFLOAT16 = 16,
    SHADER_REG_MISCTYPE = 17,   // vPos, vFace
    SHADER_REG_LABEL = 18,      // l#
    SHADER_REG_PREDICATE = 19,  // p0
    SHADER_REG_COUNT = 20,
};

// Numbers of the rasteriser outputs and the miscellaneous inputs.
enum : uint8_t {
    SHADER_RASTOUT_POSITION = 0,
    SHADER_RASTOUT_FOG = 1,
    SHADER_RASTOUT_POINT_SIZE = 2,
    SHADER_MISC_POSITION = 0,
    SHADER_MISC_FACE = 1,
};

// Source modifiers (bits 27..24 of a source token).
enum : uint8_t {
    SHADER_SRCMOD_NONE = 0,
    SHADER_SRCMOD_NEG = 1,
    SHADER_SRCMOD_BIAS = 2,     // x - 0.5
    SHADER_SRCMOD_BIASNEG = 3,
    SHADER_SRCMOD_SIGN = 4,     // _bx2: 2x - 1
    SHADER_SRCMOD_SIGNNEG = 5,
    SHADER_SRCMOD_COMP = 6,     // 1 - x
    SHADER_SRCMOD_X2 = 7,
    SHADER_SRCMOD_X2NEG = 8,
    SHADER_SRCMOD_DZ = 9,       // divide by z (ps_1_4 texld)
    SHADER_SRCMOD_DW = 10,      // divide by w
    SHADER_SRCMOD_ABS = 11,
    SHADER_SRCMOD_ABSNEG = 12,
    SHADER_SRCMOD_NOT = 13,     // !b#, !p0
    SHADER_SRCMOD_COUNT = 14,
};

// Result modifiers (bits 23..20 of a destination token).
enum : uint8_t {
    SHADER_RESULT_SATURATE = 1,
    SHADER_RESULT_PARTIAL = 2,
    SHADER_RESULT_CENTROID = 4,
};

// Comparisons in the control field of ifc, breakc and setp.
enum : uint8_t {
    SHADER_COMPARE_GT = 1,
    SHADER_COMPARE_EQ = 2,
    SHADER_COMPARE_GE = 3,
    SHADER_COMPARE_LT = 4,
    SHADER_COMPARE_NE = 5,
    SHADER_COMPARE_LE = 6,
};

// Control bits of tex (texld): projective and biased variants.
enum : uint8_t {
    SHADER_TEXLD_PROJECT = 1,
    SHADER_TEXLD_BIAS = 2,
};

// Declaration usages.
enum : uint8_t {
    SHADER_USAGE_POSITION = 0,
    SHADER_USAGE_BLENDWEIGHT = 1,
    SHADER_USAGE_BLENDINDICES = 2,
    SHADER_USAGE_NORMAL = 3,
    SHADER_USAGE_PSIZE = 4,
    SHADER_USAGE_TEXCOORD = 5,
    SHADER_USAGE_TANGENT = 6,
    SHADER_USAGE_BINORMAL = 7,
    SHADER_USAGE_TESSFACTOR = 8,
    SHADER_USAGE_POSITIONT = 9,
    SHADER_USAGE_COLOR = 10,
    SHADER_USAGE_FOG = 11,
    SHADER_USAGE_DEPTH = 12,
    SHADER_USAGE_SAMPLE = 13,
    SHADER_USAGE_COUNT = 14,
};

// Sampler texture types of a sampler declaration.
enum : uint8_t {
    SHADER_TEXTYPE_UNKNOWN = 0,
    SHADER_TEXTYPE_2D = 2,
    SHADER_TEXTYPE_CUBE = 3,
    SHADER_TEXTYPE_VOLUME = 4,
};

inline constexpr uint32_t ShaderVersionToken(bool pixel, uint32_t major, uint32_t minor) {
    return (pixel ? SHADER_VERSION_PS : SHADER_VERSION_VS) | (major << 8) | minor;
}

inline constexpr uint32_t ShaderParamType(uint32_t token) {
    return ((token & SHADER_REGTYPE_MASK) >> SHADER_REGTYPE_SHIFT) |
           ((token & SHADER_REGTYPE_MASK2) >> SHADER_REGTYPE_SHIFT2);
}

inline constexpr uint32_t ShaderParamTypeBits(uint32_t type) {
    return ((type << SHADER_REGTYPE_SHIFT) & SHADER_REGTYPE_MASK) |
           ((type << SHADER_REGTYPE_SHIFT2) & SHADER_REGTYPE_MASK2);
}

static_assert(ShaderParamType(0xA0000000u) == SHADER_REG_CONST);
static_assert(ShaderParamType(ShaderParamTypeBits(SHADER_REG_PREDICATE) | SHADER_PARAM_BIT) == SHADER_REG_PREDICATE);
static_assert(ShaderVersionToken(false, 2, 0) == 0xFFFE0200u);
