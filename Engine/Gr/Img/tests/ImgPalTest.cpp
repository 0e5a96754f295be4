// Palettes: the colour cube against the coverage rule, the inverse palette against a
// brute-force search of each colour's home cell, and the quantiser's stages against a
// brute-force greedy selection and hand-built merge fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/ImgPalCube.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

constexpr u32 BLACK = 0xFF000000;

u32 Rgb(unsigned r, unsigned g, unsigned b, unsigned a = 255) { return a << 24 | r << 16 | g << 8 | b; }
unsigned Chan(u32 color, unsigned shift) { return (color >> shift) & 0xFF; }

u32 Dist(u32 a, u32 b) {
    u32 sum = 0;
    for (unsigned shift : {0u, 8u, 16u}) {
        int d = int(Chan(a, shift)) - int(Chan(b, shift));
        sum += u32(d * d);
    }
    return sum;
}

// A 6-bit-per-channel colour at 8 bits, as the histogram gives it back.
u32 Rgb6(unsigned r6, unsigned g6, unsigned b6) { return Rgb(EQ_UP(8, 6, r6), EQ_UP(8, 6, g6), EQ_UP(8, 6, b6)); }

// Cell (i, j, k) covers 16i ... 16i + 31 in red, and likewise.
bool Covers(unsigned cell, u32 color) {
    unsigned index[3] = {cell / 225, cell / 15 % 15, cell % 15};
    unsigned value[3] = {Chan(color, 16), Chan(color, 8), Chan(color, 0)};
    for (unsigned c = 0; c < 3; ++c) {
        if (value[c] < 16 * index[c] || value[c] > 16 * index[c] + 31)
            return false;
    }
    return true;
}

struct Lcg {
    u32 state;
    u32 Next() { return state = state * 1664525u + 1013904223u; }
};

TEST(ImgPal, HasAlpha) {
    struct Case {
        unsigned index;
        u32 alpha;
        bool expected;
    } cases[] = {{0, 255, false}, {0, 254, true}, {255, 254, true}, {128, 0, true}};
    for (const Case& c : cases) {
        u32 palette[IMG_PAL_ENTRIES];
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
            palette[i] = Rgb(i, 255 - i, i / 2);
        palette[c.index] = (palette[c.index] & 0xFFFFFF) | c.alpha << 24;
        EXPECT_EQ(ImgPalHasAlpha(palette), c.expected) << c.index << " " << c.alpha;
    }
}

// Every cell holds exactly the colours it covers, newest first, and the home cell is the
// covering cell most nearly centred on the colour.
TEST(ImgPalCube, CellsHoldTheColoursTheyCoverNewestFirst) {
    struct Case {
        u32 color;
        unsigned home[3];  // red, green, blue cell
    } cases[] = {{Rgb(0, 7, 8), {0, 0, 0}},         {Rgb(23, 24, 31), {0, 1, 1}},
                 {Rgb(32, 40, 47), {1, 2, 2}},      {Rgb(231, 232, 255), {13, 14, 14}},
                 {Rgb(128, 128, 128), {7, 7, 7}},   {Rgb(255, 0, 16), {14, 0, 0}}};
    CPalCube cube(arrsize(cases));
    EXPECT_EQ(cube.NodeCapacity(), PAL_CUBE_CELLS + 8 * arrsize(cases));
    u32 colors[arrsize(cases)];
    for (unsigned n = 0; n < arrsize(cases); ++n) {
        colors[n] = cases[n].color;
        unsigned home = ImgPalHomeCell(&cube, &colors[n]);
        EXPECT_EQ(home, CPalCube::CellIndex(cases[n].home[0], cases[n].home[1], cases[n].home[2])) << n;
        EXPECT_EQ(CPalCube::HomeCell(colors[n]), home);
        EXPECT_TRUE(Covers(home, colors[n])) << n;
    }
    for (unsigned cell = 0; cell < PAL_CUBE_CELLS; ++cell) {
        std::vector<const u32*> expected, actual;
        for (unsigned n = arrsize(cases); n-- > 0;) {
            if (Covers(cell, colors[n]))
                expected.push_back(&colors[n]);
        }
        for (const PalNode* node = cube.Head(cell); node; node = node->next)
            actual.push_back(node->color);
        ASSERT_EQ(actual, expected) << "cell " << cell;
    }
}

// ---- Inverse palette ---------------------------------------------------------------------

struct InverseDeleter {
    void operator()(u8* inverse) const { ImgPalInverseFree(inverse); }
};
using Inverse = std::unique_ptr<u8, InverseDeleter>;

unsigned Rgb565Index(unsigned r5, unsigned g6, unsigned b5) { return r5 << 11 | g6 << 5 | b5; }
u32 Expand565(unsigned index) {
    return Rgb(EQ_UP(8, 5, index >> 11), EQ_UP(8, 6, (index >> 5) & 63), EQ_UP(8, 5, index & 31));
}

TEST(ImgPalInverse, OneSolidEntryTakesEveryColour) {
    u32 palette[IMG_PAL_ENTRIES] = {};
    palette[0] = Rgb(10, 20, 30, 50);
    palette[2] = Rgb(200, 200, 200, 127);  // below the solid alpha: never chosen
    palette[9] = Rgb(90, 160, 250);
    Inverse inverse(ImgPalInverseCreate(palette));
    for (unsigned i = 0; i < IMG_PAL_INVERSE_TRANSPARENT; ++i)
        ASSERT_EQ(inverse.get()[i], 9) << i;
    EXPECT_EQ(inverse.get()[IMG_PAL_INVERSE_TRANSPARENT], 1);
}

TEST(ImgPalInverse, WithoutSolidEntriesTheColourPartIsZero) {
    u32 palette[IMG_PAL_ENTRIES];
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
        palette[i] = Rgb(i, i, i, 127 - i / 4);
    palette[100] = palette[200] = Rgb(1, 2, 3, 3);
    Inverse inverse(ImgPalInverseCreate(palette));
    for (unsigned i = 0; i < IMG_PAL_INVERSE_TRANSPARENT; ++i)
        ASSERT_EQ(inverse.get()[i], 0) << i;
    EXPECT_EQ(inverse.get()[IMG_PAL_INVERSE_TRANSPARENT], 100);
}

// Entries 3 and 7 hold one colour. Wherever it is searched in a home cell, 3 wins;
// only a cell covering no entry, filled with the entry nearest its centre, takes 7
// (the highest index of equals).
TEST(ImgPalInverse, EqualEntriesGiveTheLowestIndexInTheirCells) {
    u32 palette[IMG_PAL_ENTRIES] = {};
    palette[0] = Rgb(0, 0, 0);
    palette[1] = Rgb(255, 255, 255);
    palette[3] = palette[7] = Expand565(Rgb565Index(10, 20, 12));
    palette[5] = Rgb(120, 60, 70);
    Inverse inverse(ImgPalInverseCreate(palette));
    EXPECT_EQ(inverse.get()[Rgb565Index(10, 20, 12)], 3);
    unsigned threes = 0, sevens = 0;
    for (unsigned q = 0; q < IMG_PAL_INVERSE_TRANSPARENT; ++q) {
        unsigned home = CPalCube::HomeCell(Expand565(q));
        bool covered = Covers(home, palette[0]) || Covers(home, palette[1]) || Covers(home, palette[3]) ||
                       Covers(home, palette[5]);
        if (covered) {
            ASSERT_NE(inverse.get()[q], 7) << q;
        }
        threes += Covers(home, palette[3]) && inverse.get()[q] == 3;
        sevens += inverse.get()[q] == 7;
    }
    EXPECT_GT(threes, 0u);
    EXPECT_GT(sevens, 0u);
}

// The search stays in the colour's home cell: (41, 0, 0) lies in the cell of red
// 32 ... 63, which holds (63, 0, 0), so the nearer (30, 0, 0) outside it is not chosen.
TEST(ImgPalInverse, TheNearestEntryOutsideTheHomeCellIsNotSeen) {
    u32 palette[IMG_PAL_ENTRIES] = {};
    palette[0] = Rgb(30, 0, 0);
    palette[1] = Rgb(63, 0, 0);
    unsigned query = Rgb565Index(5, 0, 0);
    ASSERT_EQ(Expand565(query), Rgb(41, 0, 0));
    ASSERT_LT(Dist(palette[0], Expand565(query)), Dist(palette[1], Expand565(query)));
    Inverse inverse(ImgPalInverseCreate(palette));
    EXPECT_EQ(inverse.get()[query], 1);
    EXPECT_EQ(inverse.get()[Rgb565Index(3, 0, 0)], 0);  // (24, 0, 0): both in its cell
}

// A random palette: each colour gets the nearest solid entry its home cell covers
// (lowest index of equals) or, when the cell covers none, the solid entry nearest the
// cell's centre (highest index of equals).
TEST(ImgPalInverse, EveryColourMatchesABruteForceSearchOfItsHomeCell) {
    Lcg lcg{12345};
    u32 palette[IMG_PAL_ENTRIES];
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
        palette[i] = (lcg.Next() & 0xFFFFFF) | (i % 4 == 0 ? 0xFF000000 : i % 8 == 1 ? 0 : 0x80000000);
    palette[40] = palette[8];  // a duplicate, seen through the lower index
    for (unsigned i = 100; i < IMG_PAL_ENTRIES; ++i)
        palette[i] &= 0x7FFFFFFF;  // leaves some cells empty
    Inverse inverse(ImgPalInverseCreate(palette));

    for (unsigned q = 0; q < IMG_PAL_INVERSE_TRANSPARENT; ++q) {
        u32 color = Expand565(q);
        unsigned home = CPalCube::HomeCell(color);
        int best = -1;
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
            if (palette[i] >> 24 >= 128 && Covers(home, palette[i]) &&
                (best < 0 || Dist(palette[i], color) < Dist(palette[best], color)))
                best = int(i);
        }
        if (best < 0) {
            u32 centre = Rgb(home / 225 * 16 + 16, home / 15 % 15 * 16 + 16, home % 15 * 16 + 16);
            for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i) {
                if (palette[i] >> 24 >= 128 && (best < 0 || Dist(palette[i], centre) <= Dist(palette[best], centre)))
                    best = int(i);
            }
        }
        ASSERT_EQ(inverse.get()[q], best) << "colour " << q;
    }
    EXPECT_EQ(inverse.get()[IMG_PAL_INVERSE_TRANSPARENT], 1);
}

// ---- Quantiser -----------------------------------------------------------------------------

TEST(ImgPalQuantize, HistogramCountsSolidWeightedPixelsAtSixBits) {
    // (14, 30, 46) and (17, 33, 49) round to one 6-bit colour (truncating would part them).
    const u32 colors[] = {Rgb(14, 30, 46), Rgb(17, 33, 49, 128), Rgb(16, 32, 48, 127), Rgb(255, 255, 255),
                          Rgb(0, 0, 0), Rgb(1, 1, 1)};
    const u32 weights[] = {3, 4, 100, 0, 7, 1};
    PalColorArray records;
    ImgPalHistogram(&records, arrsize(colors), colors, weights);
    ASSERT_EQ(records.Count(), 2u);
    EXPECT_EQ(records[0].color, BLACK);
    EXPECT_EQ(records[0].count, 8u);
    EXPECT_EQ(records[1].color, Rgb6(4, 8, 12));
    EXPECT_EQ(records[1].count, 7u);
    for (const PalColor* r = records.Ptr(); r != records.Ptr() + records.Count(); ++r) {
        EXPECT_EQ(r->nearest, PAL_NEAREST_UNSET);
        EXPECT_EQ(r->error, PAL_ERROR_UNSET);
    }

    records.SetCount(0);
    ImgPalHistogram(&records, arrsize(colors), colors, nullptr);  // every weight 1
    ASSERT_EQ(records.Count(), 3u);
    EXPECT_EQ(records[0].count, 2u);
    EXPECT_EQ(records[1].count, 2u);
    EXPECT_EQ(records[2].count, 1u);
}

TEST(ImgPalQuantize, NoCountingPixelGivesOpaqueBlack) {
    const u32 translucent[] = {Rgb(200, 10, 10, 127), Rgb(10, 200, 10, 0)};
    const u32 opaque[] = {Rgb(200, 10, 10), Rgb(10, 200, 10)};
    const u32 zero[] = {0, 0};
    struct Case {
        u32 count;
        const u32* colors;
        const u32* weights;
    } cases[] = {{2, translucent, nullptr}, {2, opaque, zero}, {0, nullptr, nullptr}};
    for (const Case& c : cases) {
        u32 result[3] = {1, 2, 3};
        ImgPalQuantize({c.count, c.colors, c.weights, 0, nullptr, 3, result, 0.5f});
        for (u32 color : result)
            EXPECT_EQ(color, BLACK) << c.count;
    }
}

// The selection as the greedy rule states it, over all records: the first choice (with
// nothing existing) is the most frequent colour; each later one lowers the summed
// count x squared distance most; once nothing can be gained, the most frequent again.
std::vector<u32> BruteForceGreedy(const std::vector<std::pair<u32, u32>>& records, std::vector<u32> chosen,
                                  unsigned resultCount) {
    auto total = [&](const std::vector<u32>& set) {
        u64 sum = 0;
        for (auto [color, count] : records) {
            u32 nearest = UINT32_MAX;
            for (u32 c : set)
                nearest = std::min(nearest, Dist(c, color));
            sum += u64(count) * nearest;
        }
        return sum;
    };
    auto mostFrequent = std::max_element(records.begin(), records.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; })->first;
    std::vector<u32> result;
    for (unsigned slot = 0; slot < resultCount; ++slot) {
        u32 pick = mostFrequent;
        if (!chosen.empty()) {
            u64 now = total(chosen), bestTotal = now;
            unsigned ties = 0;
            for (auto [color, count] : records) {
                std::vector<u32> with = chosen;
                with.push_back(color);
                u64 t = total(with);
                ties += t == bestTotal && t < now;
                if (t < bestTotal) {
                    bestTotal = t;
                    pick = color;
                    ties = 0;
                }
            }
            EXPECT_EQ(ties, 0u) << "the fixture must not tie";
        }
        result.push_back(pick);
        chosen.push_back(pick);
    }
    return result;
}

TEST(ImgPalQuantize, EachPickLowersTheWeightedErrorMost) {
    const std::vector<std::pair<u32, u32>> records = {
        {Rgb6(10, 10, 10), 50}, {Rgb6(12, 10, 10), 31}, {Rgb6(50, 8, 3), 44}, {Rgb6(52, 9, 3), 17},
        {Rgb6(3, 60, 20), 29},  {Rgb6(5, 55, 22), 12},  {Rgb6(40, 40, 60), 9}, {Rgb6(30, 30, 30), 23},
        {Rgb6(62, 62, 62), 6},  {Rgb6(20, 45, 35), 14}};
    // One pixel per colour weighted by its count, and two that do not count.
    std::vector<u32> source = {Rgb(255, 0, 0, 127), Rgb(0, 0, 255)};
    std::vector<u32> weights = {1000, 0};
    for (auto [color, count] : records) {
        source.push_back(color);
        weights.push_back(count);
    }

    struct Case {
        unsigned resultCount;
        std::vector<u32> existing;
    } cases[] = {{4, {}}, {12, {}}, {4, {Rgb6(10, 10, 11), Rgb6(63, 0, 63)}}};
    for (const Case& c : cases) {
        std::vector<u32> expected = BruteForceGreedy(records, c.existing, c.resultCount);
        std::vector<u32> result(c.resultCount);
        ImgPalQuantize({u32(source.size()), source.data(), weights.data(), u32(c.existing.size()),
                        c.existing.empty() ? nullptr : c.existing.data(), c.resultCount, result.data(), 0.0f});
        EXPECT_EQ(result, expected) << c.resultCount << " results, " << c.existing.size() << " existing";
    }
    // With all 10 chosen, the last two slots repeat the most frequent colour.
    EXPECT_EQ(BruteForceGreedy(records, {}, 12)[11], Rgb6(10, 10, 10));
}

// The gain is weighed on the records of largest error only: 16 at quality 0. After the
// dominant colour, 16 records of large error form a ring near it and 60 rare colours of
// smaller error a cluster far away; the cluster gains most, but only when weighed.
TEST(ImgPalQuantize, QualityDecidesWhichRecordsAreWeighed) {
    PalColorArray records;
    records.Add({Rgb6(32, 32, 32), 0, 100000, PAL_NEAREST_UNSET, PAL_ERROR_UNSET, 0});
    for (unsigned i = 0; i < 16; ++i)
        records.Add({Rgb6(26 + i % 4 * 4, 26 + i / 4 * 4, 20), 0, 100, PAL_NEAREST_UNSET, PAL_ERROR_UNSET, 0});
    for (unsigned i = 0; i < 60; ++i)
        records.Add({Rgb6(58 + i % 6, 0, i / 6), 0, 3, PAL_NEAREST_UNSET, PAL_ERROR_UNSET, 0});
    CPalSqrTable table;
    struct Case {
        float quality;
        bool pickInCluster;
    } cases[] = {{0.0f, false}, {1.0f, true}};
    for (const Case& c : cases) {
        PalColorArray work = records;
        ASSERT_EQ(ImgPalPick(&work, table, c.quality), Rgb6(32, 32, 32));
        ImgPalAddColor(&work, table, Rgb6(32, 32, 32));
        u32 pick = ImgPalPick(&work, table, c.quality);
        EXPECT_EQ(Chan(pick, 16) >= EQ_UP(8, 6, 58), c.pickInCluster) << c.quality << " " << std::hex << pick;
    }
}

// 5000 records: 2500 anchors (counts 2 ... 98) on a lattice 12 apart, each with a rare
// satellite 4 above it in red (distance 16) or 4 above in red and 1 in green (17).
// Far from them, rare colours with two partners 4 away in red: the more frequent one
// 4 below takes them, the rival 4 above (8 from that partner) keeps its own count.
struct MergeTriple {
    u32 partner, rare, rival;
};

struct MergeFixture {
    PalColorArray records;
    std::map<u32, u32> anchorOf;  // satellite -> anchor
    std::vector<MergeTriple> triples;
    u64 total = 0;

    MergeFixture() {
        unsigned n = 0;
        for (unsigned r = 0; r < 21 && n < 2500; ++r) {
            for (unsigned g = 0; g < 21 && n < 2500; ++g) {
                for (unsigned b = 0; b < 21 && n < 2500; ++b, ++n) {
                    u32 anchor = Rgb(r * 12, g * 12 + 1, b * 12);
                    u32 satellite = Rgb(r * 12 + 4, g * 12 + 1 + n % 2, b * 12);
                    Add(anchor, 2 + n % 97);
                    Add(satellite, 1);
                    anchorOf[satellite] = anchor;
                }
            }
        }
        for (unsigned t = 0; t < 5; ++t) {
            triples.push_back({Rgb(200, 40 * t, 100), Rgb(204, 40 * t, 100), Rgb(208, 40 * t, 100)});
            Add(triples.back().partner, 500);
            Add(triples.back().rare, 1);
            Add(triples.back().rival, 50);
        }
    }
    void Add(u32 color, u32 count) {
        records.Add({color, 0, count, PAL_NEAREST_UNSET, PAL_ERROR_UNSET, 0});
        total += count;
    }
    std::map<u32, u32> Counts() const {
        std::map<u32, u32> counts;
        for (unsigned i = 0; i < records.Count(); ++i)
            counts[records[i].color] = records[i].count;
        return counts;
    }
};

TEST(ImgPalQuantize, MergeAtQualityOneRunsOnePassAtSixteen) {
    MergeFixture f;
    std::map<u32, u32> before = f.Counts();
    ImgPalReduce(&f.records, CPalSqrTable(), 1.0f);
    std::map<u32, u32> after = f.Counts();
    ASSERT_EQ(f.records.Count(), 3750u + 2 * 5);
    for (auto [satellite, anchor] : f.anchorOf) {
        bool near = Dist(satellite, anchor) == 16;
        EXPECT_EQ(after.count(satellite), near ? 0u : 1u);
        EXPECT_EQ(after[anchor], before[anchor] + (near ? 1 : 0));
    }
    for (const MergeTriple& t : f.triples) {
        EXPECT_EQ(after.count(t.rare), 0u);
        EXPECT_EQ(after[t.partner], 501u);
        EXPECT_EQ(after[t.rival], 50u);
    }
}

TEST(ImgPalQuantize, MergeAtQualityZeroStopsAtTheTargetKeepingTheMostFrequent) {
    MergeFixture f;
    std::vector<PalColor> sorted(f.records.Ptr(), f.records.Ptr() + f.records.Count());
    ImgPalSort(sorted.data(), u32(sorted.size()));
    ImgPalReduce(&f.records, CPalSqrTable(), 0.0f);
    std::map<u32, u32> after = f.Counts();
    EXPECT_LE(f.records.Count(), 1024u);
    u64 total = 0;
    for (auto [color, count] : after) {
        EXPECT_GT(count, 0u);
        total += count;
    }
    EXPECT_EQ(total, f.total);
    for (unsigned i = 0; i < 512; ++i)
        EXPECT_EQ(after.count(sorted[i].color), 1u) << i;
}

// The values 0, 32, 56, ..., 224 never share a home cell along a channel (a value's cell
// reaches below it at most to the previous multiple of 16 and ends 8 to 23 above it),
// and no such cell reaches red 240. 600 colours of that lattice, each with a rare
// neighbour 5 above in blue for some, and the 512 most frequent at red 240 and more:
// once the neighbours are merged (second pass, threshold 25) no processed colour has a
// partner and the merge stops above the target.
TEST(ImgPalQuantize, MergeStopsWhenNoPartnerIsLeftInAHomeCell) {
    const unsigned lattice[10] = {0, 32, 56, 80, 104, 128, 152, 176, 200, 224};
    PalColorArray records;
    std::map<u32, u32> expected;  // colour -> count after the merge
    auto add = [&](u32 color, u32 count) { records.Add({color, 0, count, PAL_NEAREST_UNSET, PAL_ERROR_UNSET, 0}); };
    for (unsigned n = 0; n < 512; ++n) {
        add(Rgb(240 + n % 16, n / 16 * 8, 0), 100000 + n);
        expected[Rgb(240 + n % 16, n / 16 * 8, 0)] = 100000 + n;
    }
    for (unsigned n = 0; n < 600; ++n) {
        u32 anchor = Rgb(lattice[n / 100], lattice[n / 10 % 10], lattice[n % 10]);
        add(anchor, 1000 + n);
        expected[anchor] = 1000 + n;
        if (n % 7 == 0) {
            add(anchor + 5, 1 + n % 5);
            expected[anchor] += 1 + n % 5;
        }
    }
    ImgPalReduce(&records, CPalSqrTable(), 0.0f);
    std::map<u32, u32> after;
    for (unsigned i = 0; i < records.Count(); ++i)
        after[records[i].color] = records[i].count;
    EXPECT_EQ(after, expected);
}

}  // namespace
