#pragma once
// Direct3D 9 shader token streams: decode to an instruction list, validate against the
// limits of the shader model, disassemble to the usual assembly text, assemble that text
// back, and encode an instruction list to words. The format itself is ShaderTokenFormat.h.
//
// Streams come from outside (material files, compiled effects, scripts): every function
// here reads only the words it is given, and refuses bad input with a false result and one
// line in *error naming the word offset ("token 37: register c300 beyond vs_2_0 limit 256")
// or, for the assembler, the line and column ("line 3, column 9: unknown register 'q0'").
// No function asserts on its input. The validator refuses what a Direct3D 9 driver refuses;
// it never repairs a stream. All functions are pure and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderTokenFormat.h"

// One decoded parameter: a destination, a source, or the predicate of an instruction.
struct ShaderParam {
    uint32_t offset = 0;        // word offset of the parameter token in the stream
    uint16_t index = 0;         // register number (c2048 and up are folded in, 0-8191)
    uint8_t type = 0;           // SHADER_REG_*
    uint8_t swizzle = SHADER_SWIZZLE_XYZW;  // sources: two bits per component
    uint8_t writeMask = 0xF;    // destinations: bit 0 = x
    uint8_t modifier = 0;       // sources: SHADER_SRCMOD_*
    uint8_t result = 0;         // destinations: SHADER_RESULT_* bits
    int8_t shift = 0;           // destinations: -8..7, 1 = _x2, -1 = _d2 (ps 1.x)
    bool relative = false;      // indexed by an address register
    uint8_t relType = 0;        // SHADER_REG_ADDR (a0) or SHADER_REG_LOOP (aL)
    uint8_t relIndex = 0;
    uint8_t relComponent = 0;   // 0-3: the address component (x in vs_1_1)
};

struct ShaderInstruction {
    uint32_t offset = 0;        // word offset of the instruction token
    uint16_t opcode = 0;        // SHADER_OP_*; SHADER_OP_COMMENT and SHADER_OP_PHASE too
    uint8_t control = 0;        // comparison of ifc/breakc/setp, texld variant
    bool predicated = false;    // pred holds the predicate source
    bool coissue = false;       // ps 1.x "+" prefix
    bool hasDst = false;
    uint8_t srcCount = 0;
    ShaderParam dst;
    ShaderParam pred;
    ShaderParam src[4];
    uint32_t usage = 0;         // dcl: the usage token as stored
    uint32_t values[4] = {};    // def: float bits; defi: integers; defb: values[0]
    uint32_t commentFirst = 0;  // comment: its words in ShaderProgram::comments
    uint32_t commentCount = 0;
};

struct ShaderProgram {
    bool pixel = false;
    uint8_t major = 0;
    uint8_t minor = 0;          // 1 for the 2_x models
    uint32_t wordCount = 0;     // words of the stream up to and with the end token
    std::vector<ShaderInstruction> code;
    std::vector<uint32_t> comments;
    uint16_t Version() const { return uint16_t(major << 8 | minor); }
};

// Decodes a stream of `count` words that starts with the version token and ends with the
// end token (later words are ignored). Checks structure only: lengths, known opcodes and
// register types, parameter bits. Model limits are ShaderTokenValidate's.
bool ShaderTokenDecode(const uint32_t* words, size_t count, ShaderProgram* program, std::string* error);

// Checks a decoded program against its model: which opcodes, registers, modifiers and
// addressing the model allows, register limits, instruction slots and block nesting.
bool ShaderTokenValidate(const ShaderProgram& program, std::string* error);

// Decode and validate in one call.
bool ShaderTokenCheck(const uint32_t* words, size_t count, ShaderProgram* program, std::string* error);

// Writes a program as words (length fields set for models 2 and 3), end token included.
void ShaderTokenEncode(const ShaderProgram& program, std::vector<uint32_t>* words);

// Assembly text of a program: the version line, then one instruction per line.
std::string ShaderTokenDisassemble(const ShaderProgram& program);

// Assembles text ("vs_2_0", "dcl_position v0", "dp4 oPos.x, v0, c0" ...) to a validated
// stream. Comments run from "//" or ";" to the end of the line. Instructions may share a
// line: each ends where its last parameter does.
bool ShaderTokenAssemble(std::string_view text, std::vector<uint32_t>* words, std::string* error);

// The integer register of a loop that counts from 0 by 1 (`loop aL, i#` / `rep i#`):
// (count, 0, 1, 0), the count truncated into 0-255, the most a loop runs (NaN: 0).
void ShaderLoopCountRegister(float count, int32_t out[4]);

// "vs_2_0", "ps_1_4", "ps_2_x"; "unknown" for a version outside the supported models.
std::string ShaderModelName(bool pixel, uint8_t major, uint8_t minor);
