// The vertex-shader generator without a device: streams are decoded and validated by the
// token toolkit, compared with hand-written disassembly goldens, and run on the toolkit's
// interpreter against a CPU transform of the vertex.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Engine/Gr/Dx9/tests/Dx9ShaderGenFixture.h"
#include "Engine/Gr/Dx9/tests/Dx9TestWide.h"

namespace {

using namespace dx9gen;

// ---- Goldens ----

struct GoldenCase {
    const char* file;
    // Turned into a key without lights, texture entries or generator flags, so only the
    // declarations and the position section are generated.
    u32 vertexFlags;
    // Expected requests in order. The bone palette starts at c65 with three registers per bone, so
    // twelve registers are four bones, while the clip matrix takes c0-c3.
    std::vector<std::pair<u32, u32>> list;
};

// Covers the ways a vertex reaches clip space. A plain vertex uses one combined matrix; skinned
// and instanced ones first go to world space through their own rows and then use the
// view-projection matrix, so no world matrix appears in their lists.
TEST(Dx9ShaderGenTest, PositionSectionsMatchTheirDisassemblyAndConstantList) {
    const GoldenCase cases[] = {
        {"vs_position.txt", XYZ, {Entry(DX_CONST_WORLD_VIEW_PROJECTION, 0, 4)}},
        {"vs_one_bone.txt", SKINNED, {Entry(DX_CONST_BONES, 65, 12), Entry(DX_CONST_VIEW_PROJECTION, 0, 4)}},
        {"vs_four_bones.txt", SKINNED | WEIGHTS,
         {Entry(DX_CONST_BONES, 65, 12), Entry(DX_CONST_VIEW_PROJECTION, 0, 4)}},
        {"vs_instanced.txt", XYZ | TEX(2) | INSTANCED, {Entry(DX_CONST_VIEW_PROJECTION, 0, 4)}},
        // The three unpacked vectors are written and never read: r1 lives after r0 and
        // takes its register.
        {"vs_tangent_frame.txt", XYZ | FRAME, {Entry(DX_CONST_WORLD_VIEW_PROJECTION, 0, 4)}},
    };
    for (const GoldenCase& c : cases) {
        Generated g;
        GenerateKey(&g, Key(c.vertexFlags));
        ASSERT_TRUE(g.ok) << c.file;
        EXPECT_EQ(g.Text(), Golden(c.file)) << c.file;
        EXPECT_EQ(g.List(), c.list) << c.file;
        // The first word is the version token of vs_2_0, which the Direct3D 9 runtime needs at the
        // start of the stream.
        EXPECT_EQ(g.output[0], 0xFFFE0200u);
    }
}

// oPos cannot be read back in a vertex shader, so an entry that needs the clip position later must
// have it built in a temporary first. The generator has to decide this from the entries before it
// writes the position.
TEST(Dx9ShaderGenTest, AClipSpaceOrLastModeEntryKeepsTheClipPositionInATemporary) {
    struct Case {
        // The entry is stored in slot 0 even when the count is 0, so the last case shows that
        // entries past the count are not looked at.
        u32 texGenCount, entry;
        bool inTemp;
    };
    const Case cases[] = {
        {1, 12 | 4 << 5, true},    // position in clip space
        {1, 31, true},             // the last special mode
        {1, 0xFFFFFFFF, true},     // the zero output counts as mode 31
        {1, 12 | 3 << 5, false},   // position in world space
        {0, 12 | 4 << 5, false},   // an entry past the count
    };
    for (const Case& c : cases) {
        DxVertexShaderKey key = Key(XYZ);
        // Set by hand, because the count and the stored entry have to disagree in one case.
        key.texGenCount = c.texGenCount;
        key.texGen[0] = c.entry;
        Generated g;
        GenerateKey(&g, key, 4,
                    [&](DxVsGenerator& gen) { EXPECT_EQ(!gen.m_temp[IDx9::DX_TEMP_OPOS].IsNone(), c.inTemp); });
        ASSERT_TRUE(g.ok);
        std::string text = g.Text();
        // With a temporary the last row is written to r0.w and r0 is then copied to oPos. Without
        // one the pair is absent, and the comparison with inTemp covers both directions.
        EXPECT_EQ(text.find("dp4 r0.w, v0, c3\nmov oPos, r0\n") != std::string::npos, c.inTemp) << std::hex << c.entry;
    }
}

// The palette entry must stay at the front of the list with its size taken from the bone count,
// here 20 x 3 = 60 registers from c65. The normal and the token constant add requests of their
// own, which must not push it back.
TEST(Dx9ShaderGenTest, TheBonePaletteEntryFollowsTheBoneCountWhateverElseIsAsked) {
    Generated g;
    GenerateKey(&g, Key(SKINNED | NORMAL), 20, [](DxVsGenerator& gen) {
        gen.NormalView();
        gen.TokenConstant(0x12345678);
    });
    ASSERT_TRUE(g.ok);
    ASSERT_GE(g.constants.Count(), 1u);
    EXPECT_EQ(g.List()[0], Entry(DX_CONST_BONES, 65, 60));
}

// Derived values are built on demand and then kept, so the order of first use decides the
// registers. A second request must return the same temporary and add nothing to the list.
TEST(Dx9ShaderGenTest, DerivedValuesAskForTheirConstantsInOrderOnFirstUseOnly) {
    struct Case {
        u32 vertexFlags;
        bool view;
        std::vector<std::pair<u32, u32>> list;
    };
    const Case cases[] = {
        // A world-space normal of a plain vertex uses the world matrix after the clip matrix.
        {XYZ | NORMAL, false, {Entry(DX_CONST_WORLD_VIEW_PROJECTION, 0, 4), Entry(DX_CONST_WORLD, 4, 3)}},
        {XYZ | NORMAL, true, {Entry(DX_CONST_WORLD_VIEW_PROJECTION, 0, 4), Entry(DX_CONST_WORLD_VIEW, 4, 3)}},
        // Instanced: the view normal comes from the world normal (instance rows) and the view matrix.
        {XYZ | NORMAL | INSTANCED, true, {Entry(DX_CONST_VIEW_PROJECTION, 0, 4), Entry(DX_CONST_VIEW, 4, 3)}},
    };
    for (const Case& c : cases) {
        Generated g;
        GenerateKey(&g, Key(c.vertexFlags), 4, [&](DxVsGenerator& gen) {
            DxVsOperand first = c.view ? gen.NormalView() : gen.NormalWorld();
            // Reads the value between the two requests, so the first result is really used by the
            // shader.
            gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(0), first);
            DxVsOperand again = c.view ? gen.NormalView() : gen.NormalWorld();
            // The same register number means the value was not computed a second time.
            EXPECT_EQ(again.number, first.number);
        });
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.List(), c.list);
        g.Text();  // validates
    }
}

// Literals are packed into the components of shared def registers. The frame needs the pair 2 and
// -1 to unpack bytes as x * 2 - 1, and the value 1 for two w components. The clip matrix takes
// c0-c3 and the world rows c4-c6, so a single def at c7 holds them.
TEST(Dx9ShaderGenTest, LiteralsShareRegistersPairsFirstAndEqualValuesOnce) {
    Generated g;
    GenerateKey(&g, Key(XYZ | FRAME), 4, [](DxVsGenerator& gen) {
        gen.TangentWorld();   // mov .w, 1 (and the world matrix in c4-c6)
        gen.BinormalWorld();  // the same 1
    });
    ASSERT_TRUE(g.ok);
    std::string text = g.Text();
    EXPECT_NE(text.find("def c7, -1, 2, 1, 0\n"), std::string::npos) << text;
    // Searches again from just behind the first def; a hit would mean a second literal register.
    EXPECT_EQ(text.find("def", text.find("def") + 1), std::string::npos) << text;
    size_t ones = 0;
    // Counts the writes of .w from c7.z, one from the tangent and one from the binormal. Both must
    // read the same component for the value to be shared.
    for (size_t at = text.find(".w, c7.z\n"); at != std::string::npos; at = text.find(".w, c7.z\n", at + 1))
        ++ones;
    EXPECT_EQ(ones, 2u) << text;
}

TEST(Dx9ShaderGenTest, CompactionMergesATemporaryThatStartsAfterAnotherEnds) {
    Generated g;
    GenerateKey(&g, Key(XYZ), 4, [](DxVsGenerator& gen) {
        // Both temporaries are taken before either is used, so they start with different numbers.
        // The last read of a comes before the first write of b, which lets compaction put b into
        // r0 as well.
        DxVsOperand a = gen.TakeTemp(), b = gen.TakeTemp();
        gen.Op(SHADER_OP_MOV, a, IDx9::DxVsInput(0));
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(0), a);
        gen.Op(SHADER_OP_MOV, b, IDx9::DxVsInput(0));
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(1), b);
    });
    ASSERT_TRUE(g.ok);
    std::string text = g.Text();
    EXPECT_NE(text.find("mov r0, v0\nmov oT0, r0\nmov r0, v0\nmov oT1, r0\n"), std::string::npos) << text;
}

// ---- Declarations ----

std::vector<std::u16string> s_debugLines;
// Keeps debug lines only, so messages of other severities cannot change the count of one that the
// test expects.
void CaptureDebug(int severity, const wchar* text) {
    if (severity == LOG_TYPE_DEBUG)
        s_debugLines.push_back(text);
}

// A wind key on a vertex without colour is not refused. The flag is dropped, one debug line says
// so and the shader is generated without the animation. With both flags set the vegetation line is
// the one logged.
TEST(Dx9ShaderGenTest, AnimationWithoutVertexColourIsLoggedOnceAndLeftOut) {
    struct Case {
        // Printed in lower-case hex at the front of the line; 0 leaves the prefix out. The lines
        // are compared exactly, including the blank before the colon in the ground-cover text.
        u32 genKey, fileId;
        const char* line;
    };
    const Case cases[] = {
        {IDx9::DX_GEN_VEGETATION, 0, "Material expected vertex color for vegetation animation but it's missing"},
        {IDx9::DX_GEN_VEGETATION | IDx9::DX_GEN_GROUND_COVER, 0x1a2b,
         "FileId '1a2b': Material expected vertex color for vegetation animation but it's missing"},
        {IDx9::DX_GEN_GROUND_COVER, 0x1a2b,
         "FileId '1a2b' : Material expected vertex color for ground cover but it's missing"},
        {IDx9::DX_GEN_GROUND_COVER, 0, "Material expected vertex color for ground cover but it's missing"},
    };
    LogAddCallback(CaptureDebug);
    for (const Case& c : cases) {
        // Emptied per case so that the count below belongs to this key alone.
        s_debugLines.clear();
        Generated g;
        GenerateKey(&g, Key(XYZ, c.genKey), 4, [](DxVsGenerator& gen) {
            // Checked during generation, since by then the flags must be cleared for the later
            // sections to leave the wind out.
            EXPECT_FALSE(gen.m_vegetation);
            EXPECT_FALSE(gen.m_groundCover);
        }, c.fileId);
        EXPECT_TRUE(g.ok);
        ASSERT_EQ(s_debugLines.size(), 1u) << c.line;
        EXPECT_EQ(s_debugLines[0], Wide(c.line));
    }
    // With the colour the flags stay and v6 is declared.
    s_debugLines.clear();
    Generated g;
    // The counterpart: with a colour in the vertex there is nothing to log and the animation stays
    // on.
    GenerateKey(&g, Key(XYZ | DIFFUSE, IDx9::DX_GEN_VEGETATION), 4,
        [](DxVsGenerator& gen) { EXPECT_TRUE(gen.m_vegetation); });
    EXPECT_TRUE(s_debugLines.empty());
    EXPECT_NE(g.Text().find("dcl_color v6\n"), std::string::npos);
    LogRemoveCallback(CaptureDebug);
}

// Input registers are fixed by meaning and not handed out in sequence. The texture sets start at
// v8, and v7 stays unused between the colour and them. The search is for one connected block, so
// the order of the declarations is tested too.
TEST(Dx9ShaderGenTest, TheInputSetDeclaresEachRegisterItsFlagsAsk) {
    Generated g;
    GenerateKey(&g, Key(SKINNED | WEIGHTS | NORMAL | DxVsGenerator::D3DFVF_TANGENT | DxVsGenerator::D3DFVF_BITANGENT |
                DIFFUSE | TEX(3)));
    ASSERT_TRUE(g.ok);
    EXPECT_NE(g.Text().find("dcl_position v0\ndcl_blendindices v1\ndcl_blendweight v2\ndcl_normal v3\n"
                            "dcl_tangent v4\ndcl_binormal v5\ndcl_color v6\ndcl_texcoord v8\ndcl_texcoord1 v9\n"
                            "dcl_texcoord2 v10\n"),
              std::string::npos)
        << g.Text();
}

// ---- What a key cannot have ----

TEST(Dx9ShaderGenTest, KeysBeyondTheShaderModelFailInsteadOfAsserting) {
    struct Case {
        const char* what;
        // Instance rows follow the texture sets, at v10-v12 after two sets, and take three of the
        // eight places from v8 to v15. Five sets fill them exactly and a sixth has no room.
        u32 vertexFlags;
        // With 60 requests c4-c63 are taken and the literal gets c64, the last one allowed; one
        // more pushes it to c65.
        u32 tokenConstants;  // c4 onwards, after the clip matrix
        // Number of temporaries kept alive at once. vs_2_0 has twelve, r0-r11.
        u32 liveTemps;
        // Three-word instructions at the end of the stream, used to reach a limit exactly. With
        // the four dp4, 252 of them make 256 instructions.
        u32 movs;
        bool ok;
        // With mov alone the 256 slots run out long before the buffer does, at 776 words.
        // Seven-word instructions reach the word limit with 150 instructions, so the two limits
        // are tested apart.
        u32 wide = 0;  // seven-word instructions before the movs
    };
    const Case cases[] = {
        {"eight texture sets", XYZ | TEX(8), 0, 0, 0, true},
        {"nine texture sets", XYZ | TEX(9), 0, 0, 0, false},
        {"five instanced sets", XYZ | TEX(5) | INSTANCED, 0, 0, 0, true},
        {"six instanced sets", XYZ | TEX(6) | INSTANCED, 0, 0, 0, false},
        {"literal in c64", XYZ, 60, 0, 0, true},
        {"literal in c65", XYZ, 61, 0, 0, false},
        {"twelve live temporaries", XYZ, 0, 12, 0, true},
        {"thirteen live temporaries", XYZ, 0, 13, 0, false},
        {"twenty-five temporaries taken", XYZ, 0, 25, 0, false},
        // 20 words come before; 141 instructions of 7 words and 5 movs of 3 fill word 1022
        // and the end token the 1023rd, the last below the 1024-word buffer.
        {"stream at its limit", XYZ, 0, 0, 5, true, 141},
        {"stream past its limit", XYZ, 0, 0, 6, false, 141},
        // The four dp4 of the clip position and the movs fill the 256 slots of vs_2_0.
        {"every instruction slot", XYZ, 0, 0, 252, true},
        {"one instruction slot too many", XYZ, 0, 0, 253, false},
    };
    for (const Case& c : cases) {
        Generated g;
        GenerateKey(&g, Key(c.vertexFlags), 4, [&](DxVsGenerator& gen) {
            for (u32 i = 0; i < c.tokenConstants; ++i)
                gen.TokenConstant(0x1000 + i);
            // The literal is placed after the requested constants, so it is the one that crosses
            // the limit.
            if (c.tokenConstants)
                gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(0), gen.Literal(0.5f));
            // First all temporaries are written, then all are read. This keeps their lifetimes
            // overlapping, so compaction cannot merge them and the count stays as asked.
            std::vector<DxVsOperand> temps;
            for (u32 i = 0; i < c.liveTemps; ++i) {
                temps.push_back(gen.TakeTemp());
                gen.Op(SHADER_OP_MOV, temps.back(), IDx9::DxVsInput(0));
            }
            for (const DxVsOperand& t : temps)
                gen.Op(SHADER_OP_ADD, IDx9::DxVsOutTexture(0), t, t);
            // A relative source takes two words, its register and the address register. A mad with
            // two of them is 1 + 1 + 1 + 2 + 2 = 7 words.
            DxVsOperand relative = IDx9::DxVsConstRelative(0, 0);
            for (u32 i = 0; i < c.wide; ++i)
                gen.Op(SHADER_OP_MAD, IDx9::DxVsOutTexture(0), IDx9::DxVsInput(0), relative, relative);
            for (u32 i = 0; i < c.movs; ++i)
                gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(0), IDx9::DxVsInput(0));
        });
        EXPECT_EQ(g.ok, c.ok) << c.what;
        // Holds for refused keys as well: the generator must stop before the end of the buffer.
        EXPECT_LE(g.output.Count(), IDx9::DX_VS_OUTPUT_WORDS) << c.what;
        if (c.ok && !c.wide)  // relative reads without mova are no shader
            g.Text();
    }
}

// ---- Interpreter ----

// Row-vector rows: dst[r] = dot(x, row r).
float Dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Repeatable values between -2 and 2 without symmetry, so a transposed matrix or a swapped row
// gives a different result.
void Fill(float* values, u32 count, float seed) {
    for (u32 i = 0; i < count; ++i)
        values[i] = std::sin(seed + float(i) * 1.7f) * 2.0f;
}

// Runs the generated shader and repeats its transform on the CPU, from the same constants and
// inputs. A golden shows that the text is unchanged; this shows that the text computes the right
// position.
TEST(Dx9ShaderGenTest, TheClipPositionIsTheCpuTransformOfTheVertex) {
    struct Case {
        const char* what;
        u32 vertexFlags;
    };
    const Case cases[] = {
        {"world-view-projection", XYZ},
        {"one bone", SKINNED},
        {"four bones", SKINNED | WEIGHTS},
        {"instance rows", XYZ | TEX(2) | INSTANCED},
    };
    const u32 bones = 4;
    for (const Case& c : cases) {
        Generated g;
        GenerateKey(&g, Key(c.vertexFlags), bones);
        ASSERT_TRUE(g.ok) << c.what;
        ShaderInterpreter interpreter;
        std::string error;
        ASSERT_TRUE(interpreter.Load(g.output.Ptr(), g.output.Count(), &error)) << error;
        ShaderConstants& constants = interpreter.Constants();
        // Each of these keys has its clip matrix in c0-c3, whether it is the combined matrix or
        // the view-projection one, so one fill serves them.
        Fill(&constants.f[0][0], 4 * 4, 0.3f);              // clip matrix, c0-c3
        Fill(&constants.f[65][0], 4 * 3 * bones, 1.1f);     // bone palette
        ShaderLane lane;
        const float position[4] = {0.5f, -1.25f, 2.0f, 1.0f};
        std::copy(position, position + 4, lane.input[0]);
        // Four different bones, so a weight paired with the wrong index shows up. A one-bone
        // vertex uses the first, bone 2, whose rows start at 65 + 6 = c71.
        const float indices[4] = {2, 0, 3, 1};
        std::copy(indices, indices + 4, lane.input[1]);
        // The weights add up to 1, as a blend of bone matrices needs.
        const float weights[4] = {0.5f, 0.25f, 0.125f, 0.125f};
        std::copy(weights, weights + 4, lane.input[2]);
        Fill(lane.input[10], 12, 2.3f);  // instance rows v10-v12
        ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;

        // The object-to-world rows of this vertex.
        float rows[3][4] = {};
        // Tests for instance rows and weights come first, because the last branch compares for a
        // skinned vertex without further flags. A plain vertex matches none and leaves the rows at
        // zero, unused.
        if (c.vertexFlags & INSTANCED) {
            memcpy(rows, lane.input[10], sizeof(rows));
        } else if (c.vertexFlags & WEIGHTS) {
            // Weight x pairs with index z, y with y, z with x, w with w.
            const u32 index[4] = {2, 1, 0, 3};
            // Weight 0.5 goes with indices[2] = 3 and reads from c74, 0.25 with bone 0 at c65,
            // 0.125 with bone 2 at c71 and the last with bone 1 at c68. The rows are blended first
            // and applied to the position once.
            for (u32 k = 0; k < 4; ++k)
                for (u32 r = 0; r < 3; ++r)
                    for (u32 i = 0; i < 4; ++i)
                        rows[r][i] += weights[k] * constants.f[65 + 3 * u32(indices[index[k]]) + r][i];
        } else if (c.vertexFlags == SKINNED) {
            memcpy(rows, constants.f[65 + 3 * u32(indices[0])], sizeof(rows));
        }
        // The rows give x, y and z only, so w starts at 1 and stays there for the clip matrix.
        float world[4] = {0, 0, 0, 1};
        for (u32 r = 0; r < 3; ++r)
            world[r] = Dot4(position, rows[r]);
        // The combined matrix already contains the world transform, so a plain vertex goes in as
        // it is.
        const float* clipSource = c.vertexFlags == XYZ ? position : world;
        for (u32 r = 0; r < 4; ++r)
            EXPECT_NEAR(lane.rastOut[0][r], Dot4(clipSource, constants.f[r]), 1e-4f) << c.what << " row " << r;
    }
}

// Each derived value goes to a texture output of its own, where the interpreter's result can be
// compared with a CPU formula. The order of the calls matters: it fixes the world rows at c4-c6
// and the world-view rows at c7-c9, which the formulas below read by number.
TEST(Dx9ShaderGenTest, DerivedNormalsAndTheUnpackedFrameComputeWhatTheyName) {
    // A packed frame (bytes over 255, as the declaration delivers them) through the world
    // matrix: the world normal is the unpacked normal times the rows, normalised.
    Generated g;
    GenerateKey(&g, Key(XYZ | FRAME), 4, [](DxVsGenerator& gen) {
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(0), gen.NormalWorld());
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(1), gen.TangentWorld());
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(2), gen.NormalTangent());
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(3), gen.PositionView());
        // Uses v5 as a raw direction and not as a packed binormal, so the input reaches the world
        // rows without unpacking.
        DxVsOperand world = gen.ToWorldSpace(IDx9::DxVsInput(5));
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(4), world);
        // Passes a negated operand, to show that the sign survives the way through the conversion.
        gen.Op(SHADER_OP_MOV, IDx9::DxVsOutTexture(5), gen.ToObjectSpace(-world));
    });
    ASSERT_TRUE(g.ok);
    ShaderInterpreter interpreter;
    std::string error;
    ASSERT_TRUE(interpreter.Load(g.output.Ptr(), g.output.Count(), &error)) << error;
    ShaderConstants& constants = interpreter.Constants();
    // c0-c3 clip, c4-c6 world (first asked by the normal), c7-c9 world-view.
    ASSERT_EQ(g.List()[1], Entry(DX_CONST_WORLD, 4, 3));
    // The register numbers are written out below, so a changed request order must stop the test
    // here.
    ASSERT_EQ(g.List()[2], Entry(DX_CONST_WORLD_VIEW, 7, 3));
    Fill(&constants.f[0][0], 4 * 10, 0.7f);
    ShaderLane lane;
    const float position[4] = {1.5f, 0.25f, -2.0f, 1.0f};
    std::copy(position, position + 4, lane.input[0]);
    // Unpacking maps 0..1 to -1..1, so this normal becomes (-0.6, 0.8, -0.2).
    const float packedNormal[4] = {0.2f, 0.9f, 0.4f, 0};
    const float packedTangent[4] = {0.7f, 0.1f, 0.5f, 0};
    std::copy(packedNormal, packedNormal + 4, lane.input[3]);
    std::copy(packedTangent, packedTangent + 4, lane.input[4]);
    const float direction[4] = {0.3f, -0.6f, 0.8f, 0};
    std::copy(direction, direction + 4, lane.input[5]);
    ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;

    float normal[3], tangent[3];
    for (u32 i = 0; i < 3; ++i) {
        normal[i] = packedNormal[i] * 2 - 1;
        tangent[i] = packedTangent[i] * 2 - 1;
    }
    float worldNormal[3], worldTangent[3];
    for (u32 r = 0; r < 3; ++r) {
        const float* row = constants.f[4 + r];
        worldNormal[r] = normal[0] * row[0] + normal[1] * row[1] + normal[2] * row[2];
        worldTangent[r] = tangent[0] * row[0] + tangent[1] * row[1] + tangent[2] * row[2];
    }
    // Only the world normal is normalised; the tangent is compared with the length the world rows
    // give it.
    float length = std::sqrt(worldNormal[0] * worldNormal[0] + worldNormal[1] * worldNormal[1] +
                             worldNormal[2] * worldNormal[2]);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_NEAR(lane.texOut[0][i], worldNormal[i] / length, 1e-4f) << i;
        EXPECT_NEAR(lane.texOut[1][i], worldTangent[i], 1e-4f) << i;
        EXPECT_NEAR(lane.texOut[3][i], Dot4(position, constants.f[7 + i]), 1e-4f) << i;
    }
    // A direction to world space and, negated, back through the rows (row-weighted sum).
    float toWorld[3];
    for (u32 r = 0; r < 3; ++r) {
        const float* row = constants.f[4 + r];
        toWorld[r] = direction[0] * row[0] + direction[1] * row[1] + direction[2] * row[2];
        EXPECT_NEAR(lane.texOut[4][r], toWorld[r], 1e-4f) << r;
    }
    // Multiplies by the columns of the world rows, which undoes a rotation but not a scale. The
    // loop covers four components because the fourth column takes part in the sum as well.
    for (u32 i = 0; i < 4; ++i) {
        float back = -toWorld[0] * constants.f[4][i] - toWorld[1] * constants.f[5][i] - toWorld[2] * constants.f[6][i];
        EXPECT_NEAR(lane.texOut[5][i], back, 1e-4f) << i;
    }
    // The w components are moved literals, so they are compared exactly.
    EXPECT_EQ(lane.texOut[1][3], 1.0f);
    EXPECT_EQ(lane.texOut[3][3], 1.0f);
    // In tangent space the normal is the z axis by definition, whatever the vertex holds.
    const float up[4] = {0, 0, 1, 1};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(lane.texOut[2][i], up[i]) << i;
}

}  // namespace
