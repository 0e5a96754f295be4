// Vertex-format layout and the per-vertex helpers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "GrFvfTestLog.h"

namespace {

// Checks the layout rules of vertex formats and the helpers that work on vertices in place, using
// small structs whose members match a format's fields. The layout tests compare stride, offsets,
// text and masks with values written out independently. The helper tests run depths, texture
// transforms and interleaving on a few vertices with hand-worked results, and check that fields
// outside the request keep their bytes. Log lines are read through the fixture, while broken
// preconditions are run in child processes.
class GrFvfTest : public GrFvfLogTest {};

std::string Text(u32 fvf) {
    char buffer[GR_FVF_MAX_TEXT];
    GrFvfGetText(buffer, GR_FVF_MAX_TEXT, fvf);
    return buffer;
}

// ---- Layout ------------------------------------------------------------------------

TEST_F(GrFvfTest, StrideOfEveryFormatIsTheSumOfItsFieldSizes) {
    // Field sizes in bit order, written out independently of the header's table.
    const u32 sizes[16] = {12, 4, 4, 12, 4, 12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8};
    // Covers the full 16-bit range, legal combinations or not, since the stride is a plain sum for
    // any mask.
    for (u32 fvf = 0; fvf <= 0xFFFF; ++fvf) {
        u32 sum = 0;
        for (u32 bit = 0; bit < 16; ++bit)
            sum += (fvf >> bit & 1) * sizes[bit];
        ASSERT_EQ(GrFvfGetStride(fvf), sum) << std::hex << fvf;
    }
    EXPECT_EQ(GrFvfGetStride(0), 0u);
    // The eight fields below the texture sets take 72 bytes and the eight sets 64.
    EXPECT_EQ(GrFvfGetStride(0xFFFF), 136u);
    // Bits 16-31 are never part of a format.
    EXPECT_EQ(GrFvfGetStride(0xFFFF0109), 32u);
}

// The letters follow the bits, and a single digit gives the number of the highest texture set, not
// how many there are. 0x4101 has only sets 0 and 6 and reads p7, while its stride counts just the
// two: 12 + 8 + 8 = 28.
TEST_F(GrFvfTest, TextNamesFieldsInBitOrderAndTheHighestTextureSet) {
    const struct {
        u32 fvf;
        const char* text;
        u32 stride;
    } cases[] = {
        {0x0, "", 0},         {0x1, "p", 12},        {0x181, "pf1", 32},   {0x8000, "8", 8},
        {0x76D, "pintb3", 76}, {0x109, "pn1", 32},   {0x10D, "pin1", 36},  {0x111, "pc1", 24},
        {0x169, "pntb1", 56}, {0xFFFF, "pwinctbf8", 136}, {0x4101, "p7", 28},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.fvf), c.text) << std::hex << c.fvf;
        EXPECT_EQ(GrFvfGetStride(c.fvf), c.stride) << std::hex << c.fvf;
    }
}

TEST_F(GrFvfTest, FieldOffsetsAndTextureCounts) {
    // Position (12) and group (4) come before the normal.
    EXPECT_EQ(GrFvfGetFieldOffset(0x10D, GR_FVF_NORMAL), 16u);
    EXPECT_EQ(GrFvfGetFieldOffset(0x169, GR_FVF_TEXCOORD_0), 48u);
    // The last set starts 8 bytes before the end of the 136-byte vertex.
    EXPECT_EQ(GrFvfGetFieldOffset(0xFFFF, GR_FVF_TEXCOORD_0 << 7), 128u);
    EXPECT_EQ(GrFvfGetFieldOffset(0x1, GR_FVF_POSITION), 0u);
    EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(0x9), 0u);
    EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(0x309), 2u);
    // The count is the highest set plus one: 0x8000 holds a single set but gives 8, as in the text
    // form.
    EXPECT_EQ(GR_FVF_TEXCOORD_COUNT(0x8000), 8u);
}

TEST_F(GrFvfTest, ScriptConstantsCarryTheBitValues) {
    const std::pair<std::string, u32> expected[] = {
        {"FVF_POSITION", 1},       {"FVF_WEIGHTS", 2},        {"FVF_GROUP", 4},          {"FVF_NORMAL", 8},
        {"FVF_DIFFUSE", 0x10},     {"FVF_TANGENT", 0x20},     {"FVF_BITANGENT", 0x40},   {"FVF_TEXCOORD_0", 0x100},
        {"FVF_TEXCOORD_1", 0x200}, {"FVF_TEXCOORD_2", 0x400}, {"FVF_TEXCOORD_3", 0x800},
    };
    // The sizes must agree before the loop, which indexes both tables with the same counter.
    ASSERT_EQ(std::size(GR_FVF_SCRIPT_CONSTANTS), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(GR_FVF_SCRIPT_CONSTANTS[i].name, expected[i].first);
        EXPECT_EQ(GR_FVF_SCRIPT_CONSTANTS[i].value, expected[i].second);
    }
}

// x goes to bits 16-23, y to 8-15 and z to 0-7, and the top byte stays zero. The scale is slightly
// short of a full half, so positive values fall just under the round number: 0.5 gives 0xBF rather
// than 0xC0 and 0.25 gives 0x9F, whereas -0.5 gives 0x40.
TEST_F(GrFvfTest, PackVectorKeepsTheTopMantissaByteOfEachComponent) {
    const struct {
        Coord3f v;
        u32 word;
    } cases[] = {
        {{1, 0, -1}, 0x00FF8000},
        {{-1, -1, -1}, 0x00000000},
        {{1, 1, 1}, 0x00FFFFFF},
        {{0, 0, 0}, 0x00808080},
        {{0.5f, -0.5f, 0.25f}, 0x00BF409F},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrFvfPackVector(c.v), c.word) << c.v.x << " " << c.v.y << " " << c.v.z;
}

// A group field is added only for more than one group: 1 group gives 0x109 without it, 3 groups
// give 0x315 with bit 4 set. The largest case adds up to 12 + 4 + 12 + 4 + 8 * 8 = 96 bytes.
TEST_F(GrFvfTest, MakeBuildsPositionSetsNormalColourAndGroup) {
    const struct {
        bool normal, diffuse;
        u32 sets, groups, fvf, stride;
    } cases[] = {
        {true, false, 1, 1, 0x109, 32},
        {false, true, 2, 3, 0x315, 36},
        {false, false, 0, 0, 0x1, 12},
        {true, true, 8, 2, 0xFF1D, 96},
    };
    for (const auto& c : cases) {
        u32 fvf = 0, stride = 0;
        GrFvfMake(c.normal, c.diffuse, c.sets, c.groups, &fvf, &stride);
        EXPECT_EQ(fvf, c.fvf);
        EXPECT_EQ(stride, c.stride);
    }
}

// ---- Depths ------------------------------------------------------------------------

TEST_F(GrFvfTest, DepthsUseEachVertexsGroupPlaneAndPlaneZeroForABadGroup) {
    struct Vertex {
        float p[3];
        u32 group;
    };
    // The last index has all bits set, so it would pass for a small one if it were compared as a
    // signed number.
    const Vertex vertices[] = {{{1, 2, 3}, 0}, {{1, 2, 3}, 1}, {{4, 5, 6}, 9}, {{4, 5, 6}, 0xFFFFFFFF}};
    // Plane 0 gives x + 10 and plane 1 gives 2y - 1, so the first two vertices get 1 + 10 = 11 and
    // 2 * 2 - 1 = 3. The two bad groups fall back to plane 0 and give 4 + 10 = 14.
    const Coord4f planes[] = {{1, 0, 0, 10}, {0, 2, 0, -1}};
    float depths[4];
    GrFvfCalcDepths(depths, vertices, GR_FVF_POSITION | GR_FVF_GROUP, 4, planes, 2);
    EXPECT_EQ(depths[0], 11.0f);
    EXPECT_EQ(depths[1], 3.0f);
    EXPECT_EQ(depths[2], 14.0f);
    EXPECT_EQ(depths[3], 14.0f);
    const std::vector<std::u16string> errors = LinesOf(LOG_TYPE_ERROR);
    // Two vertices have a bad group, but one call reports only the first.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], u"GrFvfCalcDepths(): group index 9 beyond 2 planes");

    // Without a group field every vertex takes plane 0.
    const float positions[] = {1, 1, 1, 2, 2, 2};
    // Passing the address of the second plane makes it plane 0 of this call, so the depths are 2 *
    // 1 - 1 and 2 * 2 - 1.
    GrFvfCalcDepths(depths, positions, GR_FVF_POSITION, 2, &planes[1], 1);
    EXPECT_EQ(depths[0], 1.0f);
    EXPECT_EQ(depths[1], 3.0f);
}

// ---- Texture transforms ------------------------------------------------------------

// Two pn2 vertices; set 1 of each is transformed and set 0 must stay as it is.
struct Pn2 {
    float p[3], n[3], uv0[2], uv1[2];
};

// The matrix flags, not its elements, select how much of the matrix is applied: translation only,
// scale and translation, or the full 2x2 part. A caller that sets elements without the matching
// flags gets the reduced form.
TEST_F(GrFvfTest, TextureTransformTakesTheFormThatTheFlagsAllow) {
    GrMatrix translate;
    translate.Identity();
    translate.At(0, 3) = 0.5f;
    translate.At(1, 3) = -1.0f;
    GrMatrix scale = translate;
    scale.At(0, 0) = 2.0f;
    scale.At(1, 1) = 3.0f;
    scale.At(0, 1) = 100.0f;  // ignored: the flags say scale only
    scale.m_flags = GR_MATRIX_SCALE;
    // Starts from the scale matrix and replaces the off-diagonal elements, so the 100 that was
    // ignored before does not carry over.
    GrMatrix full = scale;
    full.At(0, 1) = -1.0f;
    full.At(1, 0) = 1.0f;
    full.m_flags = GR_MATRIX_ROTATE | GR_MATRIX_SCALE;

    const struct {
        const GrMatrix* matrix;
        float u, v;
    } cases[] = {
        {&translate, 2.5f, 4.0f},                    // (2, 5) + (0.5, -1)
        {&scale, 4.5f, 14.0f},                       // (2 * 2 + 0.5, 5 * 3 - 1)
        {&full, 2 * 2 - 5 + 0.5f, 2 + 3 * 5 - 1.0f},  // full 2x2 part
    };
    for (const auto& c : cases) {
        Pn2 vertices[3] = {};
        for (Pn2& v : vertices) {
            v.uv0[0] = 7;
            v.uv1[0] = 2;
            v.uv1[1] = 5;
        }
        // Starts at vertex 1 and transforms set 1 of two vertices, leaving vertex 0 as a guard.
        GrFvfTransformTexCoords(vertices, 1, 0x309, 1, 2, *c.matrix);
        EXPECT_EQ(vertices[0].uv1[0], 2.0f);  // before firstVertex
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(vertices[i].uv1[0], c.u);
            EXPECT_EQ(vertices[i].uv1[1], c.v);
            EXPECT_EQ(vertices[i].uv0[0], 7.0f);
        }
    }
}

TEST_F(GrFvfTest, IdentityTextureTransformWritesNothing) {
    GrMatrix identity;
    identity.Identity();
    Pn2 vertex = {};
    vertex.uv1[0] = -0.0f;  // adding 0 would turn it into +0
    GrFvfTransformTexCoords(&vertex, 0, 0x309, 1, 1, identity);
    // The sign bit is tested because -0 and +0 compare equal.
    EXPECT_TRUE(std::signbit(vertex.uv1[0]));
}

// ---- Streams -----------------------------------------------------------------------

TEST_F(GrFvfTest, InterleaveFillsStreamsAndGroupRunsAndLeavesOtherFields) {
    // p i n c 2: 12 + 4 + 12 + 4 + 16 = 48 bytes.
    struct Vertex {
        float p[3];
        u32 group;
        float n[3];
        u32 colour;
        float uv[2][2];
    };
    const u32 fvf = 0x31D;
    // The checks below read the output through the struct, so its layout must match the format
    // first.
    ASSERT_EQ(GrFvfGetStride(fvf), sizeof(Vertex));
    Coord3f positions[5], normals[5];
    Coord2f uv0[5], uv1[5];
    for (int i = 0; i < 5; ++i) {
        positions[i] = {float(i), float(i + 1), float(i + 2)};
        normals[i] = {float(-i), 0, 1};
        uv0[i] = {float(i) / 2, 0};
        uv1[i] = {0, float(i) * 3};
    }
    // One stream for each texture set in the format, lowest set first.
    const Coord2f* sets[] = {uv0, uv1};
    // Vertices 0 and 1 form group 0, and the remaining three become group 1.
    const u32 runs[] = {2, 10};  // the second run is cut to the 3 vertices left
    Vertex vertices[5];
    memset(vertices, 0xAB, sizeof(vertices));
    GrFvfInterleave(vertices, fvf, sizeof(Vertex), 5, {positions, normals, sets, 2, runs});
    const u32 groups[] = {0, 0, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(memcmp(vertices[i].p, &positions[i], 12), 0);
        EXPECT_EQ(memcmp(vertices[i].n, &normals[i], 12), 0);
        EXPECT_EQ(memcmp(vertices[i].uv[0], &uv0[i], 8), 0);
        EXPECT_EQ(memcmp(vertices[i].uv[1], &uv1[i], 8), 0);
        EXPECT_EQ(vertices[i].group, groups[i]);
        // No stream supplies the colour, so its bytes keep the fill.
        EXPECT_EQ(vertices[i].colour, 0xABABABABu);
    }
}


// ---- Preconditions -------------------------------------------------------------------

int PrintReport(const IErrorReportInfo& report) {
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

// Each helper's caller error ends in the assertion report that names the broken rule.
TEST(GrFvfDeathTest, CallerErrorsReportTheirRule) {
    // Static storage lets the lambdas use these arrays without capturing them; a lambda with
    // captures would not convert to the plain function pointer in the table.
    static float s_words[16], s_depths[2];
    // The text case passes room for 4 characters, which pn1 and its terminator would fit. It still
    // asserts, because the rule asks for room for the longest text whatever the format.
    const struct {
        void (*call)();
        const char* report;
    } cases[] = {
        {[] { GrFvfGetText(reinterpret_cast<char*>(s_words), 4, 0x109); }, "report count >= 10"},
        {[] { GrFvfCalcDepths(s_depths, s_words, 0x7, 1, nullptr, 0); },
         "report !\\(sourceFvf & GR_FVF_WEIGHTS\\)"},
        {[] {
             // An identity matrix leaves nothing to transform, yet the set number is still
             // checked: 0x109 has only set 0.
             GrMatrix identity;
             identity.Identity();
             GrFvfTransformTexCoords(s_words, 0, 0x109, 1, 1, identity);
         },
         "report texCoord < GR_FVF_TEXCOORD_COUNT\\(destFvf\\)"},
        {[] { GrFvfCopyField(s_words, 0, 12, 1, s_depths, 6); }, "report !\\(sourceSize % sizeof\\(dword\\)\\)"},
        {[] {
             // The format has a group field, but the streams bring no runs to fill it from.
             const Coord3f positions[1] = {};
             GrFvfInterleave(s_words, GR_FVF_POSITION | GR_FVF_GROUP, 16, 1, {positions, nullptr, nullptr, 0, nullptr});
         },
         "report groupCount && groupVertexCount"},
    };
    // Each call gets its own child process, so the handler and the failed assertion leave the
    // following cases untouched.
    for (const auto& c : cases)
        EXPECT_EXIT(
            {
                ErrorSetHandler(PrintReport, 0, 0);
                c.call();
            },
            testing::ExitedWithCode(1), c.report);
}

}  // namespace
