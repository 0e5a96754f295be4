#pragma once
// Tables shared by the decoder, validator, text forms and interpreter of shader tokens.

#include <cstdint>

#include "Platform/D3d9/Tokens/ShaderToken.h"

// Versions as (major << 8 | minor); 2_x models are minor 1.
enum : uint16_t {
    SHADER_V11 = 0x0101,
    SHADER_V12 = 0x0102,
    SHADER_V13 = 0x0103,
    SHADER_V14 = 0x0104,
    SHADER_V20 = 0x0200,
    SHADER_V2X = 0x0201,
    SHADER_V30 = 0x0300,
    SHADER_VNONE = 0xFFFF,      // in a table: not in this kind of shader
};

// Opcode flags.
enum : uint8_t {
    SHADER_OPF_TEX = 1,         // counts as a texture instruction in ps 1.x and ps_2_0
    SHADER_OPF_FLOW = 2,        // flow control
    SHADER_OPF_COMPARE = 4,     // control field holds a comparison
    SHADER_OPF_DECL = 8,        // declaration or constant definition: no slot
};

struct ShaderOpInfo {
    const char* name;           // assembly mnemonic, nullptr for unused numbers
    uint8_t dst;                // destination parameters (0 or 1)
    uint8_t src;                // source parameters (models where it differs: ShaderOpSources)
    uint16_t vsMin, vsMax;      // vertex models that have it (SHADER_VNONE: none)
    uint16_t psMin, psMax;      // pixel models that have it
    uint8_t slots;              // instruction slots it takes
    uint8_t flags;              // SHADER_OPF_*
};

// The entry of an ordinary opcode (0 to SHADER_OP_LAST), nullptr for unknown ones.
const ShaderOpInfo* ShaderOpFind(uint16_t opcode);

// Source count of an opcode in a model (tex, texcoord and sincos change between models).
int ShaderOpSources(uint16_t opcode, bool pixel, uint16_t version);
// Raw literal words after the destination: def 4, defi 4, defb 1, else 0.
int ShaderOpLiterals(uint16_t opcode);

// Register limits of one model; 0 = the model has no such register.
struct ShaderModelLimits {
    uint16_t temps, inputs, consts, constInts, constBools;
    uint16_t addr;              // a0
    uint16_t textures;          // t# of pixel shaders before 3.0
    uint16_t samplers;
    uint16_t colorOut;          // oC# of pixel shaders
    uint16_t texCoordOut;       // oT# of vertex shaders before 3.0, o# of vs_3_0
    uint16_t attrOut;           // oD#
    uint16_t labels;
    uint16_t slots;             // arithmetic (or all) instruction slots
    uint16_t texSlots;          // texture instruction slots (ps 1.x, ps_2_0), 0 = shared
    bool loop;                  // aL
    bool predicate;             // p0
    bool misc;                  // vPos, vFace
    bool depthOut;              // oDepth
};

// Limits of a supported model, nullptr for an unsupported version.
const ShaderModelLimits* ShaderModelFind(bool pixel, uint16_t version);

// Component selected by a swizzle for output component i.
inline int ShaderSwizzleComponent(uint8_t swizzle, int i) { return (swizzle >> (2 * i)) & 3; }

// Assembly name of a register: "r3", "c[a0.x + 65]" is built by the caller; here "c65",
// "oPos", "oT2", "vFace", "t1" (pixel) or "a0" (vertex).
std::string ShaderRegisterName(uint8_t type, uint16_t index, bool pixel, uint16_t version);

// Formats one "token N: ..." error; always returns false.
bool ShaderTokenFail(std::string* error, size_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The validator with its failure split into the word offset and the reason.
bool ShaderTokenValidateAt(const ShaderProgram& program, std::string* reason, uint32_t* offset);
