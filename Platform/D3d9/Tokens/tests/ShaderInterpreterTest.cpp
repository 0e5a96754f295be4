/*
 * Runs short shaders written as text through ShaderInterpreter and compares the output registers
 * with results worked out by hand. Load assembles the text to words and hands them to the
 * interpreter; a test then fills constants and lane inputs, runs one ShaderLane with RunVertex or
 * a quad of four with RunQuad, and reads the results out of the same lanes. The texture tests also
 * install RecordingTexture as the fetch callback before the run and inspect the requests it
 * gathered. The scalar table compares bit patterns, so signed zeros and the last mantissa bit
 * count there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/Tokens/tests/ShaderRecordingTexture.h"

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Comparing through the bit pattern tells -0 from +0, which float equality treats as the same.
// memcpy does the conversion without breaking the aliasing rules.
uint32_t Bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// Lets an expected value be given as an exact pattern: 0x40B50400 is 2^2.5 (0x40B504F3) with its
// low eight mantissa bits cleared.
float FromBits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the caller
// carries on with the test already marked as failed.
void Load(ShaderInterpreter* interpreter, const std::string& text) {
    std::vector<uint32_t> words;
    std::string error;
    ASSERT_TRUE(ShaderTokenAssemble(text, &words, &error)) << error << "\n" << text;
    ASSERT_TRUE(interpreter->Load(words.data(), words.size(), &error)) << error;
}

// Runs "<model>\n<body>" with c0 set, on one vertex or a quad, and returns oPos or the
// first pixel's oC0.
std::vector<float> RunWithC0(const char* model, const char* body, const float c0[4]) {
    ShaderInterpreter interpreter;
    Load(&interpreter, std::string(model) + "\n" + body + "\n");
    // Written after Load, and only c0: a body that needs other constants brings them in with def.
    memcpy(interpreter.Constants().f[0], c0, 4 * sizeof(float));
    // RunQuad needs four lanes; RunVertex gets the same array and its result is read from the
    // first.
    ShaderLane quad[4];
    std::string error;
    // The first letter of the model picks the run, "ps_2_0" a quad and "vs_2_0" a single vertex.
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    if (model[0] == 'p') {
        EXPECT_TRUE(interpreter.RunQuad(quad, &error)) << error;
        return std::vector<float>(quad[0].colorOut[0], quad[0].colorOut[0] + 4);
    }
    EXPECT_TRUE(interpreter.RunVertex(quad, &error)) << error;
    return std::vector<float>(quad[0].rastOut[0], quad[0].rastOut[0] + 4);
}

} // namespace

// Each row is run on a fresh interpreter, so no register or constant carries over from one row to
// the next.
TEST(ShaderInterpreter, DefinedResultsOfScalarOperations) {
    struct Case {
        const char* model;
        const char* body;
        float c0[4];
        float expected[4];
    };
    // Computed with std::exp2 rather than typed as a decimal, since the row that uses it must
    // match to the last bit.
    const float sqrt2 = std::exp2(0.5f);
    // Vertex bodies copy a second constant into a temporary first because ordinary vs_2_0
    // arithmetic may read only one constant register per instruction. Worked rows: logp 1.1 of -12
    // takes 12 = 1.5 * 2^3 and gives exponent 3 and mantissa 1.5; lit raises 0.25 to the power 2
    // for 0.0625; dp3 is 0.5 * 1 + 1 * 2 + 2 * 3 = 8.5, and dp4 adds 3 * 4 for 20.5. In the sincos
    // row z and w keep the 7 put there beforehand, which shows that the write mask holds.
    const Case cases[] = {
        // expp: 2.0 is a plain 2^x; 1.1 splits the exponent and shortens the mantissa.
        {"vs_2_0", "expp r0, c0.x\nmov oPos, r0", {3, 0, 0, 0}, {8, 8, 8, 8}},
        {"vs_2_0", "expp r0, c0.y\nmov oPos, r0", {0, 0.5f, 0, 0}, {sqrt2, sqrt2, sqrt2, sqrt2}},
        {"vs_1_1", "expp r0, c0.w\nmov oPos, r0", {0, 0, 0, 2.5f}, {4, 0.5f, FromBits(0x40B50400), 1}},
        {"vs_1_1", "expp r0, c0.w\nmov oPos, r0", {0, 0, 0, -0.25f}, {0.5f, 0.75f, FromBits(Bits(std::exp2(-0.25f)) & 0xFFFFFF00), 1}},
        // frc of negatives is x - floor(x).
        {"vs_2_0", "frc r0, c0\nmov oPos, r0", {-0.25f, -1.5f, -2, 1.75f}, {0.75f, 0.5f, 0, 0.75f}},
        // rsq and rcp: 0 gives +inf whatever its sign, negatives use the magnitude for rsq.
        {"vs_2_0", "rsq r0.x, c0.x\nrsq r0.y, c0.y\nrsq r0.z, c0.z\nrsq r0.w, c0.w\nmov oPos, r0", {0, -4, -0.0f, 1}, {INF, 0.5f, INF, 1}},
        {"vs_2_0", "rcp r0.x, c0.x\nrcp r0.y, c0.y\nrcp r0.z, c0.z\nrcp r0.w, c0.w\nmov oPos, r0", {0, -2, -0.0f, 3}, {INF, -0.5f, INF, 1.0f / 3.0f}},
        {"vs_2_0", "log r0.x, c0.x\nlog r0.y, c0.y\nexp r0.z, c0.z\nlogp r0.w, c0.w\nmov oPos, r0", {0, -8, -1, 0.25f}, {-INF, 3, 0.5f, -2}},
        {"vs_1_1", "logp r0, c0.w\nmov oPos, r0", {0, 0, 0, -12}, {3, 1.5f, std::log2(12.0f), 1}},
        // lrp is src2 + src0 * (src1 - src2).
        {"vs_2_0", "def c1, 8, 1, -3, 1e+30\ndef c2, 4, -1, 5, -1e+30\nmov r1, c1\nmov r2, c2\nlrp r0, c0, r1, r2\nmov oPos, r0",
         {0.25f, 0.5f, 1, 0.5f}, {5, 0, -3, 0}},
        {"vs_2_0", "pow r0, c0.x, c0.y\nmov oPos, r0", {-2, 3, 0, 0}, {8, 8, 8, 8}},
        {"vs_2_0", "mov r0, c0.w\nsincos r0.xy, c0.x, c1, c2\nmov oPos, r0", {0, 0, 0, 7}, {1, 0, 7, 7}},
        {"vs_2_0", "sgn r0, c0, r1, r2\nmov oPos, r0", {-3, 0, 2, -0.0f}, {-1, 0, 1, 0}},
        {"vs_2_0", "nrm r0.xyz, c0\nmov r0.w, c0.w\nmov oPos, r0", {3, 0, 4, 7}, {0.6f, 0, 0.8f, 7}},
        {"vs_2_0", "crs r0.xyz, c0, c0.yzxw\nmov r0.w, c0.x\nmov oPos, r0", {1, 2, 3, 0}, {2 * 1 - 3 * 3, 3 * 2 - 1 * 1, 1 * 3 - 2 * 2, 1}},
        {"vs_2_0", "lit r0, c0\nmov oPos, r0", {0.5f, 0.25f, 0, 2}, {1, 0.5f, 0.0625f, 1}},
        {"vs_2_0", "lit r0, c0\nmov oPos, r0", {-0.5f, 0.25f, 0, 2}, {1, 0, 0, 1}},
        {"vs_2_0", "def c1, 2, 3, 4, 5\nmov r1, c1\ndst r0, c0, r1\nmov oPos, r0", {9, 10, 11, 12}, {1, 30, 11, 5}},
        {"vs_2_0", "slt r0.xy, c0.xyyy, c0.yxxx\nsge r0.zw, c0.zzzw, c0.zzzz\nmov oPos, r0", {1, 2, 3, 2}, {1, 0, 1, 0}},
        {"vs_2_0", "min r0.xy, c0, -c0\nmax r0.zw, c0, -c0\nmov oPos, r0", {1, -2, 3, -4}, {-1, -2, 3, 4}},
        {"vs_2_0", "def c1, 1, 2, 3, 4\nmov r1, c1\ndp3 r0.x, c0, r1\ndp4 r0.y, c0, r1\nmul r0.z, c0.x, r1.y\nmad r0.w, c0.y, r1.z, c0.z\nmov oPos, r0",
         {0.5f, 1, 2, 3}, {8.5f, 20.5f, 1, 5}},
        {"vs_2_0", "mov r0, c0\nmul r0.x, r0.x, r0.x\nmov oPos, r0", {1e30f, 0, 0, 0}, {INF, 0, 0, 0}},
        // Pixel arithmetic: cmp takes src1 where src0 >= 0 (so at -0 too); dp2add adds the
        // replicated third operand; _sat clamps.
        {"ps_2_0", "def c1, 10, 20, 30, 40\ncmp r0, c0, c1, -c1\nmov oC0, r0", {1, -0.0f, -1, 0}, {10, 20, -30, 40}},
        {"ps_2_0", "def c1, 2, 3, 0.5, 0\ndp2add r0, c0, c1, c1.z\nmov oC0, r0", {1, 2, 100, 100}, {8.5f, 8.5f, 8.5f, 8.5f}},
        {"ps_2_0", "mov_sat r0, c0\nmov oC0, r0", {-1, 0.5f, 2, INF}, {0, 0.5f, 1, 1}},
        {"ps_3_0", "mov r0, c0_abs\nmov oC0, -r0", {-1, 2, -0.0f, 0}, {-1, -2, -0.0f, -0.0f}},
    };
    for (const Case& c : cases) {
        std::vector<float> got = RunWithC0(c.model, c.body, c.c0);
        // Guards the indexing below.
        ASSERT_EQ(got.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Bits(got[i]), Bits(c.expected[i])) << c.body << " [" << i << "] " << got[i] << " vs " << c.expected[i];
    }
}

TEST(ShaderInterpreter, AddressRegisterRounding) {
    // c10 + k holds k in x, so the fetched value shows the address.
    struct Case {
        const char* model;
        const char* load;
        float value;
        float address;
    };
    // mova rounds to nearest with halves going away from zero, so -0.5 gives -1 and 1.5 gives 2.
    // In vs_1_1 a plain mov to a0 takes the floor instead: 1.7 gives 1 and -1.5 gives -2, which
    // truncation would turn into -1.
    const Case cases[] = {
        {"vs_2_0", "mova a0.x, c0.x", 1.5f, 2},   {"vs_2_0", "mova a0.x, c0.x", -1.5f, -2},
        {"vs_2_0", "mova a0.x, c0.x", 2.49f, 2},  {"vs_2_0", "mova a0.x, c0.x", -0.5f, -1},
        {"vs_2_0", "mova a0.x, c0.x", 0.4f, 0},   {"vs_1_1", "mov a0.x, c0.x", 1.7f, 1},
        {"vs_1_1", "mov a0.x, c0.x", 2.0f, 2},    {"vs_1_1", "mov a0.x, c0.x", -1.5f, -2},
    };
    for (const Case& c : cases) {
        ShaderInterpreter interpreter;
        Load(&interpreter, std::string(c.model) + "\n" + c.load + "\nmov oPos, c[a0.x + 10]\n");
        // Fills c6 to c14, wider than the expected addresses of -2 to 2, so that a result rounded
        // the wrong way still fetches a number naming the register it hit. c0 lies outside this
        // range and stays free for the input value.
        for (int k = -4; k <= 4; ++k)
            interpreter.Constants().f[10 + k][0] = float(k);
        interpreter.Constants().f[0][0] = c.value;
        ShaderLane lane;
        ASSERT_TRUE(interpreter.RunVertex(&lane));
        EXPECT_EQ(lane.rastOut[0][0], c.address) << c.model << " " << c.value;
    }
}

TEST(ShaderInterpreter, VertexTransformWithInputsAndOutputs) {
    ShaderInterpreter vs;
    // Inputs are found by register number, not by declared usage: v6 is read from lane.input[6]
    // although only two inputs are declared. m4x4 takes its rows from c0 to c3, so c4 is free for
    // the offset.
    Load(&vs,
         "vs_2_0\n"
         "dcl_position v0\n"
         "dcl_color v6\n"
         "m4x4 oPos, v0, c0\n"
         "mov oD0, v6.zyxw\n"
         "add oT3.xy, v0, -c4\n");
    // Each row is dotted with the position (1, 2, 3, 1): 2 + 1 = 3, 6 + 2 = 8, 12 + 3 = 15, and 1.
    float matrix[4][4] = {{2, 0, 0, 1}, {0, 3, 0, 2}, {0, 0, 4, 3}, {0, 0, 0, 1}};
    memcpy(vs.Constants().f, matrix, sizeof(matrix));
    vs.Constants().f[4][0] = 0.5f;
    vs.Constants().f[4][1] = 0.25f;
    ShaderLane lane;
    const float position[4] = {1, 2, 3, 1};
    const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    memcpy(lane.input[0], position, sizeof(position));
    memcpy(lane.input[6], color, sizeof(color));
    lane.texOut[3][2] = 9;  // untouched by the .xy write
    ASSERT_TRUE(vs.RunVertex(&lane));
    EXPECT_EQ(std::vector<float>(lane.rastOut[0], lane.rastOut[0] + 4), (std::vector<float>{3, 8, 15, 1}));
    EXPECT_EQ(std::vector<float>(lane.attrOut[0], lane.attrOut[0] + 4), (std::vector<float>{0.3f, 0.2f, 0.1f, 0.4f}));
    // x and y are 1 - 0.5 and 2 - 0.25. The 9 must survive the masked write, and the 0 in w
    // depends on a new ShaderLane starting out zeroed.
    EXPECT_EQ(std::vector<float>(lane.texOut[3], lane.texOut[3] + 4), (std::vector<float>{0.5f, 1.75f, 9, 0}));
}

TEST(ShaderInterpreter, StaticFlowControl) {
    // loop aL from 2 step 3, four times: c2 + c5 + c8 + c11 through c[aL]; rep twice with
    // an if on a boolean; a subroutine called from inside the loop.
    ShaderInterpreter interpreter;
    // i0 holds count 4, start 2 and step 3, so aL runs through 2, 5, 8, 11. b0 is never set and is
    // expected to read as false, which makes the !b0 branch run. The subroutine counts its calls
    // in r1.w, which is copied to r0.w only after both loops.
    Load(&interpreter,
         "vs_2_0\n"
         "defi i0, 4, 2, 3, 0\n"
         "defi i1, 2, 0, 0, 0\n"
         "defb b1, true\n"
         "mov r0, c0\n"
         "mov r1, c0\n"
         "loop aL, i0\n"
         "add r0.x, r0.x, c[aL].x\n"
         "call l3\n"
         "endloop\n"
         "rep i1\n"
         "if b1\n"
         "add r0.y, r0.y, c1.x\n"
         "else\n"
         "add r0.y, r0.y, c1.y\n"
         "endif\n"
         "if !b0\n"
         "add r0.z, r0.z, c1.z\n"
         "endif\n"
         "endrep\n"
         "mov r0.w, r1.w\n"
         "mov oPos, r0\n"
         "ret\n"
         "label l3\n"
         "add r1.w, r1.w, c1.w\n"
         "ret\n");
    // Powers of two make the sum show which registers were read: c2, c5, c8 and c11 give 4 + 32 +
    // 256 + 2048, and a wrong index would set a different bit.
    for (int k = 0; k < 16; ++k)
        interpreter.Constants().f[k][0] = float(1 << k);
    // r0 starts as a copy of c0, so the 1 the loop left here would be added to the sum.
    interpreter.Constants().f[0][0] = 0;
    // y gains 2 in each of the two rep passes, giving 4; the 100 would show up if the else branch
    // ran. z gains 10 twice for 20, and w gains 1 per call for 4.
    const float c1[4] = {2, 100, 10, 1};
    memcpy(interpreter.Constants().f[1], c1, sizeof(c1));
    ShaderLane lane;
    std::string error;
    ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;
    EXPECT_EQ(lane.rastOut[0][0], float(4 + 32 + 256 + 2048));
    EXPECT_EQ(lane.rastOut[0][1], 4.0f);
    EXPECT_EQ(lane.rastOut[0][2], 20.0f);
    EXPECT_EQ(lane.rastOut[0][3], 4.0f);
}

TEST(ShaderInterpreter, PerPixelFlowAndPredicationInAQuad) {
    // Each pixel counts up to its own limit (v0.x) and leaves by break_ge; the predicate
    // then adds 100 only where the count is odd; an if/else splits the quad by v0.y.
    ShaderInterpreter interpreter;
    // The break is tested before the add, so a limit of 0 leaves with a count of 0. Odd counts are
    // found by halving and taking the fraction: 3 gives 0.5 and sets the predicate, 4 gives 0 and
    // clears it.
    Load(&interpreter,
         "ps_3_0\n"
         "defi i0, 10, 0, 1, 0\n"
         "def c0, 1, 100, 0.5, 0\n"
         "dcl_texcoord v0\n"
         "mov r0, c0.w\n"
         "rep i0\n"
         "break_ge r0.x, v0.x\n"
         "add r0.x, r0.x, c0.x\n"
         "endrep\n"
         "mul r1.x, r0.x, c0.z\n"
         "frc r1.x, r1.x\n"
         "setp_ne p0.x, r1.x, c0.w\n"
         "(p0.x) add r0.x, r0.x, c0.y\n"
         "if_lt v0.y, c0.z\n"
         "mov r0.y, c0.x\n"
         "else\n"
         "mov r0.y, -c0.x\n"
         "endif\n"
         "mov oC0, r0\n");
    ShaderLane quad[4];
    // The last limit is above the rep count of 10, so that pixel ends by running out of passes.
    // The counts are 0, 3, 4 and 10, and only 3 is odd, hence 103.
    const float limits[4] = {0, 3, 4, 20};
    for (int lane = 0; lane < 4; ++lane) {
        quad[lane].input[0][0] = limits[lane];
        // Gives 0, 0.3, 0.6 and 0.9, so the test against 0.5 sends the first two pixels into the
        // if and the others into the else.
        quad[lane].input[0][1] = float(lane) * 0.3f;
    }
    std::string error;
    ASSERT_TRUE(interpreter.RunQuad(quad, &error)) << error;
    const float expectedX[4] = {0, 103, 4, 10};
    const float expectedY[4] = {1, 1, -1, -1};
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(quad[lane].colorOut[0][0], expectedX[lane]) << lane;
        EXPECT_EQ(quad[lane].colorOut[0][1], expectedY[lane]) << lane;
    }
}

TEST(ShaderInterpreter, TextureFetchesAndDerivatives) {
    ShaderInterpreter interpreter;
    // The four fetching instructions stand in the order in which the requests are checked below.
    // texkill comes after them, so the pixel it kills still makes its requests.
    Load(&interpreter,
         "ps_2_x\n"
         "dcl t0\n"
         "dcl_2d s3\n"
         "texld r0, t0, s3\n"
         "texldb r1, t0, s3\n"
         "texldp r2, t0, s3\n"
         "dsx r3, t0\n"
         "dsy r4, t0\n"
         "texldd r5, t0, s3, r3, r4\n"
         "texkill t0.z\n"
         "add oC0, r2, r3\n"
         "mov oC1, r4\n");
    RecordingTexture texture;
    // The callback gets the address of texture, which therefore has to outlive the run.
    interpreter.SetTextureFetch(&RecordingTexture::Fetch, &texture);
    ShaderLane quad[4];
    for (int lane = 0; lane < 4; ++lane) {
        // Bit 0 of the lane number is the column and bit 1 the row, so lanes 0 and 1 are
        // horizontal neighbours and lanes 0 and 2 vertical ones.
        float x = float(lane & 1), y = float(lane >> 1);
        // w = 2 serves twice, as the bias for texldb and as the divisor for texldp. z is negative
        // in lane 3 alone, so texkill must hit just that pixel.
        const float coord[4] = {0.25f + 0.5f * x, 0.5f + 0.125f * y, lane == 3 ? -1.0f : 1.0f, 2};
        memcpy(quad[lane].texCoord[0], coord, sizeof(coord));
    }
    std::string error;
    ASSERT_TRUE(interpreter.RunQuad(quad, &error)) << error;
    // Four fetches by four pixels, recorded one instruction at a time: 0-3 texld, 4-7 texldb, 8-11
    // texldp, 12-15 texldd. It is an ASSERT because the loop below indexes up to 15.
    ASSERT_EQ(texture.requests.size(), 16u);
    for (int lane = 0; lane < 4; ++lane) {
        const ShaderTextureRequest& plain = texture.requests[lane];
        EXPECT_EQ(plain.sampler, 3);
        EXPECT_EQ(plain.mode, SHADER_FETCH_IMPLICIT);
        EXPECT_EQ(plain.ddx[0], 0.5f);
        EXPECT_EQ(plain.ddx[1], 0.0f);
        EXPECT_EQ(plain.ddy[1], 0.125f);
        // Vertical differences are taken per column: lanes 1 and 3 go from 1 to -1 in z, giving
        // -2, while lanes 0 and 2 both hold 1.
        EXPECT_EQ(plain.ddy[2], lane & 1 ? -2.0f : 0.0f);
        EXPECT_EQ(texture.requests[4 + lane].mode, SHADER_FETCH_BIAS);
        EXPECT_EQ(texture.requests[4 + lane].lodBias, 2.0f);
        EXPECT_EQ(texture.requests[8 + lane].coord[0], quad[lane].texCoord[0][0] / 2);
        EXPECT_EQ(texture.requests[12 + lane].mode, SHADER_FETCH_GRAD);
        EXPECT_EQ(texture.requests[12 + lane].ddx[0], 0.5f);
        EXPECT_EQ(texture.requests[12 + lane].ddy[1], 0.125f);
        // A killed pixel is only flagged; its colour outputs are still written, and the checks
        // below cover lane 3 as well.
        EXPECT_EQ(quad[lane].killed, lane == 3);
        // texldp's texel is the projected coordinate; dsx of x is 0.5.
        EXPECT_EQ(quad[lane].colorOut[0][0], quad[lane].texCoord[0][0] / 2 + 0.5f);
        EXPECT_EQ(quad[lane].colorOut[1][1], 0.125f);
    }
}

TEST(ShaderInterpreter, PixelShader1xModifiersAndCoissue) {
    // The co-issued half reads r0 as it was before the first half wrote it.
    ShaderInterpreter interpreter;
    // ps_1_1 has no colour output register: what r0 holds at the end is the result, read back
    // through colorOut[0].
    Load(&interpreter,
         "ps_1_1\n"
         "def c0, 0.75, 0.25, 0.5, 0.8\n"
         "def c1, 0.1, 0.2, 0.3, 0.4\n"
         "mov r0, c1\n"
         "mul_x2 r0.xyz, c0, v0_bx2\n"
         "+add r0.w, r0.x, c0.w\n"
         "mad_sat r1, 1-c0, v1_bias, -c1\n"
         "cnd r1.xyz, r0.w, r1, c1\n"
         "mul_d2 r0.xyz, r0, r1\n");
    ShaderLane quad[4];
    const float v0[4] = {1, 0.5f, 0.25f, 0};
    const float v1[4] = {1, 1, 0.5f, 1};
    for (ShaderLane& lane : quad) {
        memcpy(lane.input[0], v0, sizeof(v0));
        memcpy(lane.input[1], v1, sizeof(v1));
    }
    ASSERT_TRUE(interpreter.RunQuad(quad));
    // mul_x2: 2 * c0 * (2v0 - 1) = (1.5, 0, -0.5); add: 0.1 + 0.8 = 0.9.
    // mad_sat: (1 - c0) * (v1 - 0.5) - c1 = (0.025, 0.175, -0.3, -0.3) saturated.
    // cnd: r0.w = 0.9 > 0.5 keeps r1; mul_d2: r0 * r1 / 2.
    const float r1x = 0.25f * 0.5f - 0.1f;
    // r1.x is 0.125 - 0.1 = 0.025. y is 0 because r0.y is 0, z because r1.z was saturated to 0,
    // and w keeps 0.9 since the last instruction writes xyz only.
    const float expected[4] = {1.5f * r1x / 2, 0, 0, 0.9f};
    // The tolerance allows for the shader and this C++ expression rounding their intermediate
    // steps differently.
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(quad[2].colorOut[0][i], expected[i]) << i;
    // A single addition can be matched exactly. Had the co-issued add seen the new r0.x of 1.5, w
    // would be 2.3.
    EXPECT_EQ(Bits(quad[2].colorOut[0][3]), Bits(0.1f + 0.8f));
}

TEST(ShaderInterpreter, PixelShader1xTextureAddressing) {
    // Texture coordinate sets 0-3 of every pixel; the texel is the request's coordinate.
    const float sets[4][4] = {{0.5f, 0.25f, 1, 1}, {0.1f, 0.2f, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 0}};
    // Returns nothing so that ASSERT_TRUE can be used inside; the texel of the first pixel comes
    // back through out.
    auto run = [&](const char* text, RecordingTexture* texture, float out[4]) {
        ShaderInterpreter interpreter;
        Load(&interpreter, text);
        interpreter.SetTextureFetch(&RecordingTexture::Fetch, texture);
        // Set for stage 1, the one texbem t1 uses, with m00 = 2 and m11 = 3. The other two entries
        // are 0, so each coordinate is moved by one component of t0 only.
        interpreter.BumpEnv(1) = {{2, 0, 0, 3}, 0, 0};
        ShaderLane quad[4];
        for (ShaderLane& lane : quad)
            memcpy(lane.texCoord, sets, sizeof(sets));
        ASSERT_TRUE(interpreter.RunQuad(quad));
        memcpy(out, quad[0].colorOut[0], 4 * sizeof(float));
    };
    RecordingTexture bem;
    float out[4];
    run("ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n", &bem, out);
    ASSERT_EQ(bem.requests.size(), 8u);     // tex and texbem, four pixels each
    // Requests 0-3 belong to tex, so 4 is the first pixel of texbem.
    EXPECT_EQ(bem.requests[4].sampler, 1);
    // u = 0.1 + m00 * 0.5 + m10 * 0.25, v = 0.2 + m01 * 0.5 + m11 * 0.25.
    EXPECT_EQ(out[0], 0.1f + 2 * 0.5f);
    // The texel of t0 is its own coordinate (0.5, 0.25), which gives 0.1 + 1 = 1.1 for u and 0.2 +
    // 0.75 = 0.95 for v.
    EXPECT_EQ(out[1], 0.2f + 3 * 0.25f);

    // texm3x3: the dot products of sets 1-3 with t0, and w = 1; no texture read after tex.
    RecordingTexture matrix;
    // With t0 = (0.5, 0.25, 1), set 2 is (1, 0, 0) and picks out 0.5, while set 3 is (1, 1, 1) and
    // sums to 1.75.
    run("ps_1_2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3\n", &matrix, out);
    EXPECT_EQ(matrix.requests.size(), 4u);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.1f * 0.5f + 0.2f * 0.25f, 0.5f, 1.75f, 1}));
}

// A refused run returns false and puts its reason in error; having no program is reported
// differently from having one of the wrong kind.
TEST(ShaderInterpreter, RefusesMismatchedRuns) {
    ShaderInterpreter interpreter;
    ShaderLane lane;
    std::string error;
    EXPECT_FALSE(interpreter.RunVertex(&lane, &error));
    EXPECT_EQ(error, "no shader loaded");
    Load(&interpreter, "ps_2_0\nmov oC0, c0\n");
    EXPECT_FALSE(interpreter.RunVertex(&lane, &error));
    EXPECT_EQ(error, "not a vertex shader");
    // After a rejected Load the interpreter must not run as a vertex shader, so the run that
    // follows is expected to fail too.
    const uint32_t bad[] = {0xFFFE0200, 0x02000001};
    EXPECT_FALSE(interpreter.Load(bad, 2, &error));
    EXPECT_FALSE(interpreter.RunVertex(&lane, &error));
}
