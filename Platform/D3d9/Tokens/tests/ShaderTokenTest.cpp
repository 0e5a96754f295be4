/*
 * Runs short shader programs through the Direct3D 9 token code in both directions and pins down
 * what comes out. ShaderTokenAssemble turns text into 32-bit words, ShaderTokenCheck decodes words
 * into a ShaderProgram, and the disassembler and encoder turn that program back into text or
 * words. The tests are mostly tables of cases with a loop over them; they share no mutable state,
 * so they can run in any order. Error messages are part of what is tested: a binary stream reports
 * a word offset, source text reports a line and column. One separate test covers turning a float
 * loop count into an integer register.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Platform/D3d9/Tokens/ShaderToken.h"

namespace {

// Assembles text that is expected to be valid. A failure is recorded together with the message and
// the source, but the test goes on: this function returns a value, and gtest's ASSERT macros work
// only in functions returning void. Callers that index into the result therefore have to check its
// size first.
std::vector<uint32_t> Assemble(const std::string& text) {
    std::vector<uint32_t> words;
    std::string error;
    EXPECT_TRUE(ShaderTokenAssemble(text, &words, &error)) << error << "\n" << text;
    return words;
}

// Goes through ShaderTokenCheck because the disassembler takes a decoded ShaderProgram, not raw
// words. The words must pass the model's rules as well as decode, so this helper suits valid
// streams only.
std::string Disassemble(const std::vector<uint32_t>& words) {
    ShaderProgram program;
    std::string error;
    EXPECT_TRUE(ShaderTokenCheck(words.data(), words.size(), &program, &error)) << error;
    return ShaderTokenDisassemble(program);
}

// Each text is written the way the disassembler writes it, so text -> tokens -> text must
// give it back unchanged, and the second assembly the same words.
const char* const s_roundTrips[] = {
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_normal v3\n"
    "def c5, 1, 0, -0.5, 2.75\n"
    "mov a0.x, v3.x\n"
    "mov r0, c[a0.x + 65]\n"
    "dp4 oPos.x, v0, c0\n"
    "mul r1.xyz, -v3, c4.w\n"
    "expp r2, r0.w\n"
    "frc r3.xy, r0\n"
    "mov oD0, r1.xyxy\n"
    "mov oT7.zw, r1.wzyx\n"
    "m4x4 oPos, v0, c8\n",

    "vs_2_0\n"
    "def c5, 1, 0, 0.333333343, -1e-05\n"
    "defi i0, 4, 0, 1, 0\n"
    "defb b0, true\n"
    "dcl_position v0\n"
    "dcl_texcoord1 v9\n"
    "dcl_blendindices v1\n"
    "mova a0.xy, v1\n"
    "mov r0, c[a0.y + 66]\n"
    "mad r1, r0, c5.x, -r0\n"
    "if !b0\n"
    "lrp r2, r0.x, v0, r1\n"
    "else\n"
    "rcp r2.x, r0.w\n"
    "endif\n"
    "loop aL, i0\n"
    "add r1, r1, c[aL + 3]\n"
    "endloop\n"
    "rep i0\n"
    "rsq r3.w, -r1.z\n"
    "endrep\n"
    "sincos r4.xy, r0.x, c6, c7\n"
    "call l0\n"
    "callnz l1, b1\n"
    "ret\n"
    "label l0\n"
    "sge r5, r0.yzwx, c[a0.x]\n"
    "ret\n"
    "label l1\n"
    "ret\n",

    "vs_3_0\n"
    "dcl_position v0\n"
    "dcl_texcoord o0.xy\n"
    "dcl_position o1\n"
    "dcl_2d s0\n"
    "setp_gt p0.x, v0.x, c0.x\n"
    "(p0.x) add r0, v0, c[a0.x + 2]\n"
    "(!p0.y) mov_sat r1, -r0_abs\n"
    "if_lt r0.x, c1.x\n"
    "rep i0\n"
    "breakp !p0.x\n"
    "break_ge r0.y, c2.y\n"
    "endrep\n"
    "endif\n"
    "loop aL, i1\n"
    "mov o[aL + 1], r0\n"
    "endloop\n"
    "texldl r2, r0, s0\n"
    "sincos r3.xy, r0.w\n"
    "nrm r4.xyz, r0_abs\n"
    "mov o1, r2\n",

    "ps_1_1\n"
    "def c0, 0.5, 0.5, 0.5, 1\n"
    "tex t0\n"
    "texcoord t1\n"
    "texkill t2\n"
    "mul r0.xyz, t0, v0\n"
    "+add_sat r0.w, t1_bias.z, c0.w\n"
    "mad_x2 r1, 1-t0, v1_bx2, -c0\n"
    "dp3_sat r1.xyz, t0_bx2, -v0_bx2\n"
    "cnd r0, r0.w, r1, t0\n"
    "mul_d2 r0.xyz, r0, -v1_bias\n",

    "ps_1_3\n"
    "tex t0\n"
    "texm3x3pad t1, t0_bx2\n"
    "texm3x3pad t2, t0_bx2\n"
    "texm3x3spec t3, t0_bx2, c0\n"
    "cmp r0, t0, t3, v0\n",

    "ps_1_4\n"
    "def c0, 1, 2, 3, 4\n"
    "texcrd r0.xyz, t0\n"
    "texld r1, t1_dz.xyz\n"
    "texcrd r5.xyz, t2\n"
    "bem r2.xy, r0, r1\n"
    "phase\n"
    "texld r3, r0\n"
    "texdepth r5\n"
    "add_x4 r0, r1_x2, -c0\n",

    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_centroid t1\n"
    "dcl v0\n"
    "dcl_2d s0\n"
    "dcl_cube s1\n"
    "texld r0, t0, s0\n"
    "texldp_pp r1, t1, s1\n"
    "texldb r2, t0, s0\n"
    "texkill r0\n"
    "dp2add r3.x, r0, c0, c1.x\n"
    "cmp r4, -r0, c2, r1\n"
    "mov oC0, r4\n"
    "mov oDepth, r0.x\n",

    "ps_3_0\n"
    "dcl_texcoord v0.xy\n"
    "dcl_color v1\n"
    "dcl vFace\n"
    "dcl vPos.xy\n"
    "dcl_volume s2\n"
    "dsx r0, v0\n"
    "dsy_pp r1.xy, v0.yxyx\n"
    "texldd r2, v0, s2, r0, r1\n"
    "texldl r3, v0, s2\n"
    "if_ne vFace, c0.x\n"
    "loop aL, i0\n"
    "add r4, r3, v[aL + 1]\n"
    "endloop\n"
    "endif\n"
    "texkill v1.xyz\n"
    "mov oC0, r4\n",
};

} // namespace

// Covers both directions for the shader models in the table. The texts must already be in
// canonical spelling, down to the final newline, or the first comparison fails; other accepted
// spellings belong in AssemblerAcceptsOtherSpellings.
TEST(ShaderToken, TextRoundTripsThroughTokens) {
    for (const char* text : s_roundTrips) {
        std::vector<uint32_t> words = Assemble(text);
        std::string back = Disassemble(words);
        EXPECT_EQ(back, text);
        // The comparison above does not end the test when it fails, so this one still runs and
        // tells the two kinds of failure apart: if only the text differs, the spelling changed; if
        // the words differ too, the meaning did.
        EXPECT_EQ(Assemble(back), words) << text;
    }
}

// A round trip cannot notice an encoding mistake that the assembler and the decoder share, so
// these cases compare against literal token words.
TEST(ShaderToken, ExactWords) {
    struct Case {
        const char* text;
        std::vector<uint32_t> words;    // of the last instruction
    };
    // In 0x03000001 the low 16 bits are the opcode (mov) and bits 24-27 count the operand words:
    // destination, source and address token. The source 0xA0E42041 holds register number 0x41,
    // which is 65, and bit 13 marks it as relative. The vs_1_1 form of the same line has length 0
    // and no address token, since 1.x shaders store neither. A register type is split over bits
    // 28-30 and 11-12, so s0 in 0xA00F0800 is 2 + 8 = 10. The last case lists both halves of a
    // co-issued pair, the second flagged by bit 30.
    const Case cases[] = {
        {"vs_2_0\ndef c5, 1, 0, 0, 0", {0x05000051, 0xA00F0005, 0x3F800000, 0, 0, 0}},
        {"vs_2_0\ndcl_position v0\ndp4 oPos.x, v0, c0", {0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000}},
        {"vs_2_0\nmov r0, c[a0.x + 65]", {0x03000001, 0x800F0000, 0xA0E42041, 0xB0000000}},
        {"vs_2_0\nmov r0, c[a0.w + 65]", {0x03000001, 0x800F0000, 0xA0E42041, 0xB0FF0000}},
        {"vs_1_1\nmov r0, c[a0.x + 65]", {0x00000001, 0x800F0000, 0xA0E42041}},
        {"vs_2_0\ndcl_position v0", {0x0200001F, 0x80000000, 0x900F0000}},
        {"vs_2_0\ndcl_texcoord1 v9", {0x0200001F, 0x80010005, 0x900F0009}},
        {"ps_2_0\ndcl_2d s0", {0x0200001F, 0x90000000, 0xA00F0800}},
        {"ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0", {0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800}},
        {"ps_2_0\nmov_sat r0, -c1.x", {0x02000001, 0x801F0000, 0xA1000001}},
        {"vs_2_x\ndcl_position v0\n(p0.x) mov r0, v0", {0x13000001, 0x800F0000, 0xB0001000, 0x90E40000}},
        {"ps_1_1\ntex t0\nmov r0.rgb, t0\n+mul_x2 r0.w, t0, v0_bx2",
         {0x00000001, 0x80070000, 0xB0E40000, 0x40000005, 0x81080000, 0xB0E40000, 0x94E40000}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = Assemble(c.text);
        // Assemble does not stop the test on failure, and back() on an empty vector is undefined,
        // so the size has to be asserted before the next line.
        ASSERT_GE(words.size(), 2u);
        EXPECT_EQ(words.back(), 0x0000FFFFu);
        // Besides the expected words there must be room for the version token in front and the end
        // token behind; otherwise the iterator arithmetic below would step outside the vector.
        ASSERT_GE(words.size(), c.words.size() + 2);
        // Takes the words just before the end token. For the def case that is the last six of
        // eight words, which leaves out the version token; in longer programs it also leaves out
        // the declarations.
        std::vector<uint32_t> tail(words.end() - 1 - c.words.size(), words.end() - 1);
        EXPECT_EQ(tail, c.words) << c.text;
    }
    // The high half of the version token tells vertex (0xFFFE) from pixel (0xFFFF) shaders, and
    // the low half is major and minor version. The 2_x models are stored as minor version 1, hence
    // 0x0201.
    EXPECT_EQ(Assemble("vs_2_0").front(), 0xFFFE0200u);
    EXPECT_EQ(Assemble("ps_1_4").front(), 0xFFFF0104u);
    EXPECT_EQ(Assemble("ps_2_x").front(), 0xFFFF0201u);
}

// The comment token 0x0002FFFE carries its length, 2, in the high half, so the two words after it
// must not be decoded as instructions. It is absent from the disassembled text but must survive
// encoding, which makes encode the lossless way back and text the lossy one.
TEST(ShaderToken, CommentsAreKeptAndSkipped) {
    std::vector<uint32_t> words = {0xFFFE0200, 0x0002FFFE, 0x12345678, 0x9ABCDEF0,
                                   0x02000001, 0x800F0000, 0xA0E40000, 0x0000FFFF, 0xDEADBEEF};
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(ShaderTokenCheck(words.data(), words.size(), &program, &error)) << error;
    // One version word, three comment words, three for the mov and the end token make 8. The word
    // after the end token is not counted, so a caller can hand over a buffer longer than the
    // shader.
    EXPECT_EQ(program.wordCount, 8u);
    EXPECT_EQ(ShaderTokenDisassemble(program), "vs_2_0\nmov r0, c0\n");
    std::vector<uint32_t> encoded;
    ShaderTokenEncode(program, &encoded);
    EXPECT_EQ(encoded, std::vector<uint32_t>(words.begin(), words.begin() + 8));
}

// The offset in a message is an index into the words, with the version token as word 0. An error
// about something absent points to where it would have been: four words without an end token give
// token 4.
TEST(ShaderToken, MalformedStreamsAreRefusedWithTheirOffset) {
    struct Case {
        std::vector<uint32_t> words;
        const char* error;
    };
    // With 0x01000001 the mov claims one operand word, so the destination at word 2 is read and
    // the error falls on word 3, where the source should be. With 0x03000001 both operands decode
    // but a claimed third is left over, and the error falls on the instruction itself. Register
    // type 24 comes from 0x800F1800: 0 in bits 28-30 plus 3 * 8 from bits 11-12. For an unclosed
    // block the offset is that of the rep that opened it, not of the end token.
    const Case cases[] = {
        {{}, "token 0: stream is empty"},
        {{0xFFFE0400, 0xFFFF}, "token 0: unsupported version token 0xFFFE0400"},
        {{0xFFFE0200, 0x02000001, 0x800F0000, 0x90E40000}, "token 4: stream has no end token"},
        {{0xFFFE0200, 0x05000001, 0x800F0000, 0xFFFF}, "token 1: instruction length 5 runs past the end of the stream"},
        {{0xFFFE0200, 0x01000001, 0x800F0000, 0x90E40000, 0xFFFF}, "token 3: instruction length too short for its operands"},
        {{0xFFFE0200, 0x03000001, 0x800F0000, 0x90E40000, 0x90E40000, 0xFFFF},
         "token 1: instruction length 3 does not match its 2 operand words"},
        {{0xFFFE0200, 0x00000031, 0xFFFF}, "token 1: unknown opcode 49"},
        {{0xFFFE0200, 0x02000001, 0x800F1800, 0x90E40000, 0xFFFF}, "token 2: unknown register type 24"},
        {{0xFFFE0200, 0x02000001, 0x000F0000, 0x90E40000, 0xFFFF}, "token 2: expected a parameter token, found 0x000F0000"},
        {{0xFFFE0200, 0x0005FFFE, 1, 2, 0xFFFF}, "token 1: comment of 5 words is longer than the rest of the stream"},
        {{0xFFFF0101, 0x00000001, 0x800F0000}, "token 3: stream ends inside an instruction"},
        {{0xFFFE0200, 0x03000001, 0x800F0000, 0xA0E42000, 0x80E40000, 0xFFFF},
         "token 4: bad relative address token 0x80E40000"},
        {{0xFFFE0200, 0x0100FFFF}, "token 1: malformed end token 0x0100FFFF"},
        // Decodes, but the model refuses it.
        {{0xFFFE0200, 0x02000001, 0x80000000, 0x90E40000, 0xFFFF}, "token 2: empty write mask"},
        {{0xFFFE0200, 0x02000001, 0x800F0000, 0xA0E4012C, 0xFFFF}, "token 3: register c300 beyond vs_2_0 limit 256"},
        {{0xFFFF0200, 0x03000001, 0x800F0000, 0xA0E42000, 0xB0000000, 0xFFFF}, "token 4: bad relative address token 0xB0000000"},
        {{0xFFFF0200, 0x03000001, 0x800F0000, 0xA0E42000, 0xB0000800 | 0x70000000, 0xFFFF},
         "token 3: relative address of c0 not allowed in ps_2_0"},
        {{0xFFFE0101, 0x00000001, 0x800F0000, 0x90E42000, 0xFFFF}, "token 3: relative address of v0 not allowed in vs_1_1"},
        {{0xFFFE0200, 0x02000030, 0x800F0000, 0xFFFF}, "token 4: instruction length too short for its operands"},
        {{0xFFFE0200, 0x01000041, 0x800F0000, 0xFFFF}, "token 1: instruction texkill not allowed in vs_2_0"},
        {{0xFFFE0200, 0x0100002B, 0x800F0000, 0xFFFF}, "token 1: instruction length 1 does not match its 0 operand words"},
        {{0xFFFE0200, 0x0000002B, 0xFFFF}, "token 1: endif without its opening instruction"},
        {{0xFFFE0200, 0x01000026, 0xF0E40000, 0xFFFF}, "token 1: block not closed at the end of the shader"},
        {{0xFFFE0200, 0x02000001, 0x800F0000, 0x9EE40000, 0xFFFF}, "token 3: unknown source modifier 14"},
        {{0xFFFF0200, 0x02000001, 0x800F0000, 0x82E40000, 0xFFFF}, "token 3: source modifier not allowed on r0 in ps_2_0"},
        {{0xFFFE0200, 0x03000002, 0x800F0000, 0xA0E40000, 0xA0E40001, 0xFFFF},
         "token 4: more than one constant register read by one instruction in vs_2_0"},
    };
    for (const Case& c : cases) {
        ShaderProgram program;
        std::string error;
        EXPECT_FALSE(ShaderTokenCheck(c.words.data(), c.words.size(), &program, &error)) << c.error;
        // The whole message is compared, so a change to the wording or to the reported offset
        // shows up here.
        EXPECT_EQ(error, c.error);
    }
}

// Tests both sides of each register limit, so a limit that is off by one in either direction
// fails. Here `limit` is the first number refused: with 12, r11 is accepted and r12 is not.
TEST(ShaderToken, RegisterLimitsAtAndOverEachModel) {
    struct Case {
        const char* model;
        const char* line;   // %d is the register number (twice where declared)
        int limit;
    };
    // Lines that need a declaration use the same number in it and in the instruction, so that the
    // accepted case is not refused for an undeclared register.
    const Case cases[] = {
        {"vs_1_1", "mov r%d, c0", 12},
        {"vs_1_1", "mov r0, c%d", 256},
        {"vs_2_0", "mov r%d, c0", 12},
        {"vs_2_0", "mov r0, c%d", 256},
        {"vs_2_0", "dcl_texcoord v%d\nmov r0, v%d", 16},
        {"vs_2_0", "mov oT%d, c0", 8},
        {"vs_2_0", "mov oD%d, c0", 2},
        {"vs_2_0", "rep i%d\nendrep", 16},
        {"vs_2_0", "if b%d\nendif", 16},
        {"vs_2_x", "mov r%d, c0", 32},
        {"vs_3_0", "mov r%d, c0", 32},
        {"vs_3_0", "dcl_texcoord o%d\nmov o%d, c0", 12},
        {"vs_3_0", "dcl_2d s%d\ntexldl r0, c0, s%d", 4},
        {"ps_1_1", "mov r%d, v0", 2},
        {"ps_1_1", "mov r0, c%d", 8},
        {"ps_1_1", "tex t%d", 4},
        {"ps_1_1", "mov r0, v%d", 2},
        {"ps_1_4", "mov r%d, v0", 6},
        {"ps_1_4", "texcrd r0, t%d", 6},
        {"ps_2_0", "mov r%d, c0", 12},
        {"ps_2_0", "mov r0, c%d", 32},
        {"ps_2_0", "dcl t%d\nmov r0, t%d", 8},
        {"ps_2_0", "dcl v%d\nmov r0, v%d", 2},
        {"ps_2_0", "dcl t0\ndcl_2d s%d\ntexld r0, t0, s%d", 16},
        {"ps_2_0", "mov oC%d, c0", 4},
        {"ps_3_0", "mov r0, c%d", 224},
        {"ps_3_0", "dcl_texcoord v%d\nmov r0, v%d", 10},
        {"ps_3_0", "mov r%d, c0", 32},
    };
    for (const Case& c : cases) {
        for (int n : {c.limit - 1, c.limit}) {
            char line[64];
            // The number is passed twice for the lines with two %d; with one %d the surplus
            // argument is ignored, as the C standard allows. The longest line is well under the 64
            // bytes of the buffer.
            snprintf(line, sizeof(line), c.line, n, n);
            std::string text = std::string(c.model) + "\n" + line + "\n";
            std::vector<uint32_t> words;
            std::string error;
            bool ok = ShaderTokenAssemble(text, &words, &error);
            EXPECT_EQ(ok, n < c.limit) << text << error;
            if (!ok) {
                // Checks that the refusal is about the limit and quotes its number, so that a
                // program refused for some other reason does not pass as a limit test.
                EXPECT_NE(error.find("limit " + std::to_string(c.limit)), std::string::npos) << error;
            }
        }
    }
}

// Builds a program with exactly the largest accepted count of a line and one with a single line
// more. Unlike in the register test, `limit` itself is still accepted here.
TEST(ShaderToken, SlotAndNestingLimits) {
    struct Case {
        const char* model;
        const char* head;       // written once
        const char* repeated;   // written `count` times
        const char* tail;
        int limit;              // the largest count accepted
        const char* error;
    };
    // Slots are not the same as instructions: m4x4 costs four, so 64 of them fill the 256 slots of
    // vs_2_0 and the 65th goes over. Declarations cost nothing, as dcl_position plus 256 adds is
    // accepted. In ps_1_4 the count starts again at phase: 8 adds before it and one after are
    // taken, though that makes 9 in the whole shader.
    const Case cases[] = {
        {"vs_1_1", "dcl_position v0\n", "add r0, v0, v0\n", "", 128, "more than 128 instruction slots"},
        {"vs_2_0", "dcl_position v0\n", "add r0, v0, v0\n", "", 256, "more than 256 instruction slots"},
        {"vs_2_0", "dcl_position v0\n", "m4x4 r0, v0, c0\n", "", 64, "more than 256 instruction slots"},
        {"ps_2_0", "dcl v0\n", "add r0, v0, v0\n", "", 64, "more than 64 instruction slots"},
        {"ps_2_0", "dcl t0\ndcl_2d s0\n", "texld r0, t0, s0\n", "", 32, "more than 32 texture instruction slots"},
        {"ps_1_1", "", "add r0, v0, v0\n", "", 8, "more than 8 instruction slots"},
        {"ps_1_1", "", "tex t0\n", "", 4, "more than 4 texture instruction slots"},
        {"ps_1_4", "", "texld r0, t0\n", "", 6, "more than 6 texture instruction slots"},
        {"ps_1_4", "", "add r0, v0, v0\n", "phase\nadd r0, v0, v0\n", 8, "more than 8 instruction slots"},
        {"vs_2_0", "", "rep i0\n", "", 4, "loops nested deeper than 4"},
    };
    for (const Case& c : cases) {
        for (int n : {c.limit, c.limit + 1}) {
            std::string text = std::string(c.model) + "\n" + c.head;
            for (int i = 0; i < n; ++i)
                text += c.repeated;
            text += c.tail;
            // The rep blocks are nested rather than placed one after another, so their closing
            // lines come after all the opening ones, one for each. Without them the accepted count
            // of 4 would be refused for an unclosed block.
            if (std::string(c.repeated) == "rep i0\n") {
                for (int i = 0; i < n; ++i)
                    text += "endrep\n";
            }
            std::vector<uint32_t> words;
            std::string error;
            bool ok = ShaderTokenAssemble(text, &words, &error);
            EXPECT_EQ(ok, n == c.limit) << c.model << " " << c.repeated << " x" << n << ": " << error;
            if (!ok) {
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            }
        }
    }
}

// Each text uses something its model does not have or does not allow in that place. Only the
// refusal is checked; messages are covered by the neighbouring tests. The aL cases show that rep
// is not enough: aL is the counter of a loop block, and rep does not provide one.
TEST(ShaderToken, ModelRulesRefuseWhatTheModelLacks) {
    const char* const refused[] = {
        "vs_2_0\nmov_sat r0, c0",           // saturate arrives in vs_3_0
        "vs_2_0\nmov r0, c0_abs",           // abs modifier arrives in 3.0
        "vs_2_0\nmov a0.x, c0",             // a0 is written by mova from 2.0 on
        "vs_1_1\nmova a0.x, c0",
        "vs_1_1\nmov a0.xy, c0",            // vs_1_1 has a0.x only
        "vs_2_0\nsetp_gt p0, r0, c0",       // no predicate in vs_2_0
        "vs_2_0\nmov r0, v0",               // inputs need a declaration
        "vs_3_0\nmov o0, c0",               // so do vs_3_0 outputs
        "ps_2_0\ndcl t0\ntexld r0, t0, s0",  // and samplers
        "ps_2_0\ndcl_2d s0\ntexkill t1",
        "vs_2_0\nrcp r0, c0",               // scalar operands name one component
        "vs_2_0\nsincos r0.xyz, c0.x, c1, c2",
        "vs_2_0\nbreak",                    // break outside a loop (and before 2_x)
        "vs_2_x\nbreak",
        "vs_2_0\nmov r0, c[aL + 1]",        // aL outside a loop
        "vs_2_0\nrep i0\nmov r0, c[aL + 1]\nendrep",
        "vs_2_0\ndcl_position v0\nmov r0, v[aL + 1]",   // inputs are indexed from 3.0 on
        "ps_2_0\nmov_x2 r0, c0",            // shifts are ps 1.x only
        "ps_1_1\nmov r0, r1_dz",            // _dz is texld/texcrd of ps_1_4
        "ps_1_1\ntexld r0, t0",
        "ps_1_4\nphase\nphase",
        "vs_2_0\nmov r0, b0",               // booleans only in flow control
        "vs_2_0\nrep b0\nendrep",
        "vs_2_0\nelse",
        "vs_3_0\ndcl_unknownusage v0",
        "ps_2_0\nmov oDepth.x, r0\nmov r0, vPos",
        "vs_2_0\n+mov r0, c0",
    };
    for (const char* text : refused) {
        std::vector<uint32_t> words;
        std::string error;
        EXPECT_FALSE(ShaderTokenAssemble(text, &words, &error)) << text;
        // A refused program must leave no partial words behind, so an output that is not empty can
        // never be half a shader.
        EXPECT_TRUE(words.empty());
    }
}

// What a Direct3D 9 driver refuses beyond register limits: each program is refused with its
// message, and the same program mended (the second text) is taken.
TEST(ShaderToken, DriverRulesRefuseWithAMessage) {
    // `mended` differs from `refused` in what the rule is about, which shows that this rule caused
    // the refusal and not something else in the program.
    struct Case {
        const char* refused;
        const char* error;
        const char* mended;
    };
    // Read ports count different registers, not operands: mad with c0, c1, c2 is refused in
    // ps_1_1, while c0, c1, c1 is taken because c1 counts once. The texture register case is
    // mended by changing the model instead, as ps_1_2 lets one instruction read three. The rule on
    // reading before writing follows program order, so the mended texts put a mov or texcrd to the
    // register in front.
    const Case cases[] = {
        // Co-issued pairs split the colour and the alpha writes.
        {"ps_1_1\nadd r0, v0, v1\n+mov r0.a, v1", "co-issued pair must write colour (.rgb) and alpha (.a) apart",
         "ps_1_1\nadd r0.rgb, v0, v1\n+mov r0.a, v1"},
        {"ps_1_4\nmov r0.a, v0\n+mul r1.ra, v0, v1", "co-issued pair must write colour (.rgb) and alpha (.a) apart",
         "ps_1_4\nmov r0.a, v0\n+mul r1.rg, v0, v1"},
        {"ps_1_1\ntex t0\n+mov r0.a, t0", "co-issue needs an arithmetic instruction before it",
         "ps_1_1\ntex t0\nmov r0.rgb, t0\n+mov r0.a, t0"},
        {"ps_1_1\nmov r0.rgb, v0\n+mov r0.a, v0\n+mov r1.a, v0", "co-issue needs an arithmetic instruction before it",
         "ps_1_1\nmov r0.rgb, v0\n+mov r0.a, v0\nmov r1.a, v0"},
        // Temporaries are written before they are read.
        {"vs_2_0\nadd r0, r1, c0", "register r1 read before it is written", "vs_2_0\nmov r1, c1\nadd r0, r1, c0"},
        {"ps_1_1\ncnd r0, r0.a, v0, v1", "register r0 read before it is written",
         "ps_1_1\nmov r0, v0\ncnd r0, r0.a, v0, v1"},
        {"ps_1_4\ntexkill r1", "register r1 read before it is written", "ps_1_4\ntexcrd r1.rgb, t0\ntexkill r1"},
        // Write masks an opcode requires.
        {"vs_2_0\nm3x3 r0, r0, c4", "m3x3 writes .xyz", "vs_2_0\nmov r0, c0\nm3x3 r0.xyz, r0, c4"},
        {"vs_2_0\nm3x2 r0.xyz, r0, c4", "m3x2 writes .xy", "vs_2_0\nmov r0, c0\nm3x2 r0.xy, r0, c4"},
        {"vs_2_0\nm4x4 r0.xy, r0, c4", "m4x4 writes .xyzw", "vs_2_0\nmov r0, c0\nm4x4 r0, r0, c4"},
        {"vs_2_0\nmov r1, c1\ncrs r0, r1, c0", "crs writes x, y or z", "vs_2_0\nmov r1, c1\ncrs r0.xz, r1, c0"},
        {"ps_1_1\nmov r0.rg, v0", "write mask .xy not allowed in ps_1_1", "ps_1_1\nmov r0.rgb, v0"},
        {"ps_1_1\ntex t0.rgb", "write mask .xyz not allowed on tex in ps_1_1", "ps_1_1\ntex t0"},
        {"ps_1_4\ntexld r0.rgb, t0", "write mask .xyz not allowed on texld in ps_1_4", "ps_1_4\ntexld r0, t0"},
        {"ps_1_4\ntexcrd r0.rg, t0", "write mask .xy not allowed on texcrd in ps_1_4", "ps_1_4\ntexcrd r0.rgb, t0"},
        {"ps_1_4\ntexcrd r0.rgb, t0\ntexld r1, t1\nbem r2, r0, r1", "write mask .xyzw not allowed on bem in ps_1_4",
         "ps_1_4\ntexcrd r0.rgb, t0\ntexld r1, t1\nbem r2.rg, r0, r1"},
        {"ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0.xy, t0, s0", "write mask .xy not allowed on texld in ps_2_0",
         "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0"},
        // ps 1.x: texture instructions come first (in each phase of ps_1_4) ...
        {"ps_1_1\nmov r0, v0\ntex t0", "texture instruction after an arithmetic one in ps_1_1",
         "ps_1_1\ntex t0\nmov r0, v0"},
        {"ps_1_4\ntexld r0, t0\nmov r1, r0\ntexld r2, t1\nphase\ntexld r3, t2",
         "texture instruction after an arithmetic one in ps_1_4",
         "ps_1_4\ntexld r0, t0\ntexld r2, t1\nmov r1, r0\nphase\ntexld r3, t2"},
        // ... read lower texture registers than they write, and write t# (r# in ps_1_4) ...
        {"ps_1_1\ntex t1\ntexbem t1, t1", "texbem reads t1, not below its destination t1",
         "ps_1_1\ntex t0\ntexbem t1, t0"},
        {"ps_1_1\ntex r0", "tex writes a texture register in ps_1_1", "ps_1_1\ntex t0"},
        {"ps_1_4\ntexld t0, t1", "texld writes a temporary register in ps_1_4", "ps_1_4\ntexld r0, t1"},
        // ... and arithmetic of ps_1_4 does not read t#.
        {"ps_1_4\nmov r0, t0", "t0 is read by texld and texcrd only in ps_1_4", "ps_1_4\ntexcrd r0.rgb, t0"},
        // Read ports of ps 1.x.
        {"ps_1_1\nmad r0, c0, c1, c2", "more than 2 constant registers read by one instruction in ps_1_1",
         "ps_1_1\nmad r0, c0, c1, c1"},
        {"ps_1_1\ntex t0\ntex t1\ntex t2\nmad r0, t0, t1, t2",
         "more than 2 texture registers read by one instruction in ps_1_1",
         "ps_1_2\ntex t0\ntex t1\ntex t2\nmad r0, t0, t1, t2"},
        // Declarations come before the first instruction.
        {"vs_2_0\nmov r0, c0\ndcl_position v0\nadd r0, r0, v0", "dcl after the first instruction",
         "vs_2_0\ndcl_position v0\nmov r0, c0\nadd r0, r0, v0"},
        {"ps_2_0\ndcl t0\nmov r0, t0\ndcl_2d s0", "dcl after the first instruction",
         "ps_2_0\ndcl t0\ndcl_2d s0\nmov r0, t0"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words;
        std::string error;
        EXPECT_FALSE(ShaderTokenAssemble(c.refused, &words, &error)) << c.refused;
        // Searches for the rule's text inside the message, because the assembler puts the line and
        // column before it.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.refused << "\n" << error;
        if (c.mended) {
            // The same vector and error string are passed again, so this also checks that a
            // successful assembly works after a failed one into the same outputs.
            EXPECT_TRUE(ShaderTokenAssemble(c.mended, &words, &error)) << c.mended << "\n" << error;
        }
    }
}

// Fractions are cut off, not rounded, so 2.7 gives 2 and 0.5 gives no iterations. Negative counts
// give 0, and anything above 255 gives 255, infinity included. NaN compares false with every
// number and must still end as 0; converting it or an infinity straight to an integer is undefined
// in C++, so these values need handling before the cast.
TEST(ShaderToken, LoopCountRegistersTruncateIntoTheCountsALoopRuns) {
    const struct {
        float count;
        int32_t expect;
    } cases[] = {{5, 5}, {2.7f, 2}, {0.5f, 0}, {-3, 0}, {-0.0f, 0}, {255, 255}, {300, 255}, {INFINITY, 255}, {NAN, 0}};
    for (const auto& c : cases) {
        // Filled with 9, a value no case expects, so that a component the function fails to write
        // is noticed.
        int32_t out[4] = {9, 9, 9, 9};
        ShaderLoopCountRegister(c.count, out);
        EXPECT_EQ(out[0], c.expect) << c.count;
        // The remaining components are the start value 0 and the step 1 of an integer loop
        // register, so aL counts 0, 1, 2 and so on; the last one is unused by loops and set to 0.
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 1);
        EXPECT_EQ(out[3], 0);
    }
}

// Lines and columns count from 1, and comments and blank lines count as lines. The column is that
// of the offending piece, not of its operand: in "mov r0, v0_foo" the operand starts at 9 but the
// error points to the underscore at 11.
TEST(ShaderToken, AssemblerReportsLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Some texts hold two errors, and the expected message shows which is reported first. In "mov
    // r0, v0 v1" v0 has no declaration either, yet the trailing text is what gets named, so syntax
    // is settled before the model's rules. The long one-line case shows that the column keeps
    // counting across instructions sharing a line.
    const Case cases[] = {
        {"", "line 1, column 1: no shader version"},
        {"// nothing\n  vx_2_0", "line 2, column 3: expected a shader version such as vs_2_0, found 'vx_2_0'"},
        {"vs_2_0\nmov r0, q0", "line 2, column 9: unknown register 'q0'"},
        {"vs_2_0\nmove r0, v0", "line 2, column 1: unknown instruction 'move'"},
        {"vs_2_0\nmov r0 v0", "line 2, column 8: expected ','"},
        {"vs_2_0\nmov r0.yx, v0", "line 2, column 8: write mask components out of order"},
        {"vs_2_0 ; comment\n\nmov r0, c300", "line 3, column 9: register c300 beyond vs_2_0 limit 256"},
        {"vs_2_0\ndcl_position v0\nmov r0, v0\nmov r12, v0", "line 4, column 5: register r12 beyond vs_2_0 limit 12"},
        {"vs_2_0\nmov r0, c0\nadd r1, r0, v3", "line 3, column 13: register v3 used without a declaration"},
        {"vs_2_0\nmov r0, v0_foo", "line 2, column 11: unknown source modifier '_foo'"},
        {"vs_2_0\ndef c0, 1, 2, x, 4", "line 2, column 15: bad number 'x'"},
        {"vs_2_0\nmov r0, v0 v1", "line 2, column 12: unexpected text after the instruction"},
        {"vs_2_0 dcl_position v0 mov r0, v0 mov r1, q0", "line 1, column 43: unknown register 'q0'"},
        {"ps_2_0\nmov r0, c[a0.x]", "line 2, column 11: unknown register 'a0'"},
        {"vs_2_0\nmov_foo r0, v0", "line 2, column 1: unknown modifier '_foo' of mov"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words;
        std::string error;
        EXPECT_FALSE(ShaderTokenAssemble(c.text, &words, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Different spellings must give the one form the disassembler writes. Letter case and spacing are
// dropped, rgba becomes xyzw, and a source modifier moves in front of the swizzle.
TEST(ShaderToken, AssemblerAcceptsOtherSpellings) {
    struct Case {
        const char* written;
        const char* canonical;
    };
    // 0x7fc00000 is the bit pattern of a NaN, which has no decimal form, so it is written back in
    // hex. An index offset may stand before the bracket, or on either side of the plus sign. Where
    // several instructions share a line, a new one begins at the next mnemonic, which is why "v0
    // mov" is split here while "v0 v1" is an error in the test above.
    const Case cases[] = {
        {"vs_2_0\nmov r0, c65[a0.x]", "vs_2_0\nmov r0, c[a0.x + 65]\n"},
        {"vs_2_0\nmov r0, c[65 + a0.x]", "vs_2_0\nmov r0, c[a0.x + 65]\n"},
        {"ps_2_0\nmov r0.rgb, -c1.bgra", "ps_2_0\nmov r0.xyz, -c1.zyxw\n"},
        {"VS_2_0\nDCL_POSITION V0\n  MOV  R0 ,  V0.XyZ  // tail", "vs_2_0\ndcl_position v0\nmov r0, v0.xyz\n"},
        {"ps_1_4\ntexld r0, t0_dz.xyw", "ps_1_4\ntexld r0, t0_dz.xyw\n"},
        {"ps_1_4\ntexld r0, t0.xyw_dw", "ps_1_4\ntexld r0, t0_dw.xyw\n"},
        {"vs_2_0\ndcl_texcoord0 v0", "vs_2_0\ndcl_texcoord v0\n"},
        {"vs_2_0\ndef c0, 0x7fc00000, -0, 1e10, 0.1", "vs_2_0\ndef c0, 0x7fc00000, -0, 1e+10, 0.1\n"},
        {"vs_2_0\ndefb b0, 0", "vs_2_0\ndefb b0, false\n"},
        // Instructions on one line, told apart by their mnemonics.
        {"vs_2_0 dcl_position v0 mov oPos, v0", "vs_2_0\ndcl_position v0\nmov oPos, v0\n"},
        {"ps_2_0 def c0, 1, 2, 3, 4 mov r0, c0 mov_sat oC0, r0 // tail",
         "ps_2_0\ndef c0, 1, 2, 3, 4\nmov r0, c0\nmov_sat oC0, r0\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Disassemble(Assemble(c.written)), c.canonical);
}
