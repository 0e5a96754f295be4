/*
 * Checks how a stack of texture layers, given as one op and one flag word per layer, is turned
 * into stage records pass by pass. BuildAll walks the passes in order through GrStageBuildPass,
 * and two tables drive parameterized tests: one compares complete walks with expected records, the
 * other lists requests that must be refused. The counts array carries state between calls: its
 * entry for the requested pass goes in as a limit and comes out as the record count, and later
 * passes need the earlier counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Gr/GrStage.h"
#include "Engine/Gr/tests/GrTestStageOps.h"

using grtest::U;

namespace {

// What the combiner writes of a record.
struct Rec {
    u32 colorOp;
    u32 alphaOp;
    u32 texFlags;
    // Layer whose texture the stage uses, or -1 for none. Closing records have -1, but so do some
    // stages before them, so a closing record is told by its alphaOp C.
    i32 texLayer;
    bool operator==(const Rec&) const = default;
};
using Pass = std::vector<Rec>;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Rec.
// The std::dec matters: hex is sticky on a stream and would print layer -1 as ffffffff.
void PrintTo(const Rec& r, std::ostream* os) {
    *os << "{" << r.colorOp << "," << r.alphaOp << ",0x" << std::hex << r.texFlags << std::dec << "," << r.texLayer
        << "}";
}

constexpr u32 C = GR_TEXOPS;  // alphaOp of a closing record

// Every pass of a stack at one limit, built the way a back end asks for them.
std::vector<Pass> BuildAll(const std::vector<u32>& ops, const std::vector<u32>& flags, u32 limit) {
    std::vector<Pass> passes;
    std::vector<u32> counts;
    for (u32 pass = 0;; ++pass) {
        // Only the new last entry is a limit; the entries before it already hold the record counts
        // that the earlier calls wrote back.
        counts.push_back(limit);
        GrStageDef stages[GR_STAGE_MAX_RECORDS + 1];
        // Neither 0 nor 1, so a call that succeeds without writing last fails the check at the end
        // of the loop.
        u32 last = 7;
        if (!GrStageBuildPass(u32(ops.size()), ops.data(), flags.data(), pass, counts.data(), stages, &last)) {
            ADD_FAILURE() << "pass " << pass << " refused";
            return passes;
        }
        EXPECT_LE(counts[pass], limit);
        Pass records;
        for (u32 i = 0; i < counts[pass]; ++i)
            records.push_back({stages[i].colorOp, stages[i].alphaOp, stages[i].texFlags, stages[i].texLayer});
        passes.push_back(records);
        // The second condition ends a walk that never reports its last pass: with 4 layers it
        // stops after pass 9, and the surplus passes then fail the comparison.
        if (last == 1 || pass > 2 * ops.size())
            return passes;
        EXPECT_EQ(last, 0u);
    }
}

struct CombinerCase {
    const char* name;
    std::vector<u32> ops;
    std::vector<u32> flags;
    // Highest record count of a pass, closing record included. With 4 layers and limit 3, each
    // pass takes two layers and its closing record, which makes two passes; limit 8 fits all four
    // layers and the closing record into one.
    u32 limit;
    std::vector<Pass> passes;
};

// In these tables the closing record's colorOp is the op of the first layer the pass takes. Two
// Add layers without a load thus start with a stage of op 0 and close with 3.
const CombinerCase COMBINER_CASES[] = {
    {"Load", {0}, {0}, 8, {{{0, U, 0, 0}, {0, C, 0, -1}}}},
    {"LoadWithModulateArgument", {0}, {0x2}, 8, {{{13, U, 0x2, 0}, {0, C, 0, -1}}}},
    {"LoadAddAddAddLimit3",
     {0, 3, 3, 3},
     {0, 0, 0, 0},
     3,
     {{{0, U, 0, 0}, {3, U, 0, 1}, {0, C, 0, -1}}, {{0, U, 0, 2}, {3, U, 0, 3}, {3, C, 0, -1}}}},
    {"LoadAddAddAddLimit8",
     {0, 3, 3, 3},
     {0, 0, 0, 0},
     8,
     {{{0, U, 0, 0}, {3, U, 0, 1}, {3, U, 0, 2}, {3, U, 0, 3}, {0, C, 0, -1}}}},
    {"PassBreakOnLayer2",
     {0, 3, 3, 3},
     {0, 0, 0x400000, 0},
     8,
     {{{0, U, 0, 0}, {3, U, 0, 1}, {0, C, 0, -1}},
      {{0, U, 0x400000, 2}, {3, C, 0x400000, -1}},
      {{0, U, 0, 3}, {3, C, 0, -1}}}},
    {"CarriedFlagOnLayer1",
     {0, 3, 3, 3},
     {0, 0x80000, 0, 0},
     3,
     {{{0, U, 0, 0}, {3, U, 0x80000, 1}, {0, C, 0x80000, -1}},
      {{0, U, 0x80000, 2}, {3, U, 0x80000, 3}, {3, C, 0x80000, -1}}}},
    {"AddAddWithoutLoad", {3, 3}, {0, 0}, 8, {{{0, U, 0, 0}, {3, U, 0, 1}, {3, C, 0, -1}}}},
    {"LoadThenModulateWithAddArgument", {0, 13}, {0, 0x1}, 8, {{{3, U, 0x1, 1}, {13, U, 0, 0}, {0, C, 0, -1}}}},
    {"LoadWithModulateArgumentThenAdd", {0, 3}, {0x2, 0}, 8, {{{13, U, 0x2, 0}, {3, U, 0, 1}, {0, C, 0, -1}}}},
    {"LoadThenModulateComplementWithAddArgument",
     {0, 15},
     {0, 0x1},
     8,
     {{{0, U, 0, 0}, {0, C, 0, -1}}, {{3, 3, 0x1, 1}, {15, C, 0, -1}}}},
    // Add alpha's reversed op reads alpha, so the first stage writes alpha too.
    {"LoadThenAddAlphaWithAddArgument", {0, 4}, {0, 0x1}, 8, {{{3, 3, 0x1, 1}, {20, U, 0, 0}, {0, C, 0, -1}}}},
    // The identity layer on top still gets its stage before the pass closes.
    {"IdentityOnSingleLoad", {0, 3}, {0, 0x200009}, 8, {{{0, U, 0, 0}, {3, U, 0x200009, -1}, {0, C, 0, -1}}}},
    // Pass 1 holds back layer 2's argument behind the reversed load op and can emit
    // nothing more: it closes, and the argument is added in a pass of its own.
    {"HeldBackArgumentClosesThePass",
     {0, 3, 3, 3},
     {0, 0x9, 0x9, 0x9},
     4,
     {{{3, U, 0x9, 1}, {3, U, 0, 0}, {3, U, 0x9, 2}, {0, C, 0, -1}},
      {{3, U, 0x9, 3}, {3, C, 0, -1}},
      {{0, U, 0x9, -1}, {3, C, 0, -1}}}},
};

class GrStageCombinerTest : public testing::TestWithParam<CombinerCase> {};

TEST_P(GrStageCombinerTest, BuildsThePassesOfTheStack) {
    const CombinerCase& c = GetParam();
    EXPECT_EQ(BuildAll(c.ops, c.flags, c.limit), c.passes);
}

// GoogleTest accepts only unique alphanumeric names here, so the name of a new case may hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Stacks, GrStageCombinerTest, testing::ValuesIn(COMBINER_CASES),
                         [](const testing::TestParamInfo<CombinerCase>& info) { return info.param.name; });

TEST(GrStageTest, OpTests) {
    EXPECT_TRUE(CheckLoadOp(GR_TEXOP_LOAD_ALPHA_INVERSE));
    EXPECT_FALSE(CheckLoadOp(GR_TEXOP_ADD));
    const u32 readsAlpha[] = {1, 2, 4, 5, 7, 8, 11, 12, 15};
    u32 expected = 0;
    for (u32 op : readsAlpha)
        expected |= 1u << op;
    // The mask covers the ops below 16, for example bit 4 for op 4; from 16 on, where the effect
    // ops begin, the answer must be true throughout.
    for (u32 op = 0; op <= GR_TEXOPS; ++op)
        EXPECT_EQ(GrStageOpReadsAlpha(op), ((expected >> op) & 1) || (op >= 16)) << op;
    EXPECT_FALSE(GrStageIsEffectOp(15));
    EXPECT_TRUE(GrStageIsEffectOp(16));
}

// A group holds at most 32 layers: a longer run of Add layers goes on in a new group,
// and every layer still gets exactly one stage.
TEST(GrStageTest, LongStackUsesEveryLayerOnce) {
    std::vector<u32> ops(40, GR_TEXOP_ADD), flags(40, 0);
    std::vector<int> uses(40, 0);
    for (const Pass& pass : BuildAll(ops, flags, 8))
        for (const Rec& r : pass)
            if (r.texLayer >= 0)
                ++uses[size_t(r.texLayer)];
    // Closing records carry layer -1 and are skipped by the count, so a layer lost or repeated
    // where a new group begins shows up as 0 or 2.
    EXPECT_EQ(uses, std::vector<int>(40, 1));
}

TEST(GrStageTest, AskingBeyondTheLastPassWritesNothing) {
    const u32 op = 0, flags = 0;
    // A single Load layer makes two records in pass 0, so 2 is the true earlier count and 8 the
    // limit for pass 1, which does not exist.
    u32 counts[] = {2, 8};
    GrStageDef stages[2] = {};
    u32 last = 0;
    ASSERT_TRUE(GrStageBuildPass(1, &op, &flags, 1, counts, stages, &last));
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(stages[0].colorOp, 0u);
    // A stage would have U here and a closing record C, so the zero from the initializer shows
    // that no record was written.
    EXPECT_EQ(stages[0].alphaOp, 0u);
}

struct RefusedCase {
    const char* name;
    std::vector<u32> ops;
    std::vector<u32> flags;
    std::vector<u32> counts;  // the last entry is the limit of the pass asked for
};

// Each entry breaks one rule. One Load needs a stage and a closing record, so a limit of 1 cannot
// hold it. Flags 0x200008 lack the bit 0x1 that the accepted identity case 0x200009 has. In the
// last entry pass 0 really makes 3 records, not 5.
const RefusedCase REFUSED_CASES[] = {
    {"NoLayers", {}, {}, {8}},
    {"EffectOpInALayer", {0, 16}, {0, 0}, {8}},
    {"IdentityWithoutArgumentOp", {0, 3}, {0, 0x200000 | 0x8}, {8}},
    {"LimitOfOne", {0}, {0}, {1}},
    {"LimitOfOneForAnArgumentLayer", {0}, {0x2}, {1}},
    {"EarlierCountNotTheWalks", {0, 3, 3, 3}, {0, 0, 0x400000, 0}, {5, 8}},
};

class GrStageRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(GrStageRefusedTest, AnswersFalse) {
    const RefusedCase& c = GetParam();
    std::vector<u32> counts = c.counts;
    const u32 pass = u32(counts.size() - 1);
    GrStageDef stages[GR_STAGE_MAX_RECORDS];
    // Starts at 1 so that the refusal has to write the 0; the counts, in contrast, must come back
    // unchanged.
    u32 last = 1;
    EXPECT_FALSE(GrStageBuildPass(u32(c.ops.size()), c.ops.data(), c.flags.data(), pass, counts.data(), stages, &last));
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(counts, c.counts);
}

INSTANTIATE_TEST_SUITE_P(Stacks, GrStageRefusedTest, testing::ValuesIn(REFUSED_CASES),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
