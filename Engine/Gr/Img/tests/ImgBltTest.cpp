// Blits: every registered row against its table entry and against a padded-pitch canary,
// exhaustive round trips through ARGB 8888, the two shortcut rows against the two-pass
// route, the pixel policies against hand-computed values, and the entry points' routes
// and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBltLinear.h"
#include "Engine/Gr/Img/ImgBltTable.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/tests/ImgBltTestUtil.h"

namespace {

// Drives the blitters at three levels: registry rows called through Blt, the pixel policies
// through their static Convert functions, and ImgBlt with its routing. Expected values come from
// the row table, the precision table, literals worked out by hand, or a second route to the same
// pixels. The helpers feed these tests: FindOrNull and ImgBltRowObject supply a blitter, OneRow
// and BltRow run it on one row, and PaletteFixture supplies a palette with its inverse. Refusals
// are checked through s_errors, a list shared by the tests, so an ErrorCapture must be alive
// around the call whose errors are counted.
class ErrorCapture {
public:
    // Clearing comes first, so the list holds only what is logged during this object's lifetime
    // and a count of 1 means one error from the calls under test.
    ErrorCapture() {
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    ~ErrorCapture() { LogRemoveCallback(CaptureLog); }
};

// Unlike Find in the utility header, this records no test failure when the key is absent, so
// callers can compare against null or skip a format.
const CBltInterface* FindOrNull(int dest, int source, u32 flags = 0) {
    return CBltInterface::GetRegistry().Find(CBltHashKey(dest, source, flags));
}

// Decides whether a row should be in the registry in this run: it must be compiled, and an
// SSE2-only row also needs ImgBltHasSse2(). The registry tests derive their expectations from
// this, not from the registry itself.
bool Added(const ImgBltRow& row) { return row.compiled && !(row.sse2Only && !ImgBltHasSse2()); }

// A palette with a transparent entry 7 and opaque greys elsewhere, and its inverse.
struct PaletteFixture {
    // Entry i is the opaque grey i, so 0x40 becomes 0xFF404040 and an index can be read as its
    // brightness. Entry 7 is overwritten before the inverse is built, because the inverse has to
    // see its alpha of 0.
    PaletteFixture() {
        for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
            palette[i] = 0xFF000000u | i * 0x010101u;
        palette[7] = 0x00FF00FF;
        inverse = ImgPalInverseCreate(palette);
    }
    // The fixture owns the inverse table; the tests only borrow the pointer while the fixture is
    // in scope.
    ~PaletteFixture() { ImgPalInverseFree(inverse); }
    u32 palette[IMG_PAL_ENTRIES];
    u8* inverse;
};

// Deterministic bytes (a 32-bit LCG).
void Fill(std::vector<u8>& bytes, u32 seed) {
    // Takes the top byte of each state because the low bits of such a generator repeat after short
    // periods. The seed is passed by value, so equal seeds give equal bytes.
    for (u8& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<u8>(seed >> 24);
    }
}

u32 TightPitch(int format, unsigned width) {
    u32 pitch;
    // One level is requested, so exactly one u32 is written and a single variable is enough.
    ImgBltCalcPitches(format, width, 1, &pitch);
    return pitch;
}

unsigned RowCount(int format, unsigned height) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    // Rounds up to whole blocks: with blocks 4 high, 5 lines give (5 + 3) / 4 = 2 rows, and 0
    // lines give 0.
    return (height + block.y - 1) / block.y;
}

// ---- The registry, row by row -----------------------------------------------------------
class ImgBltRegistry : public testing::TestWithParam<ImgBltRow> {};

// Keeps compiled SSE2-only rows even when they are not registered in this run: the lookup test
// then checks that they are absent, and the pitch test skips them.
std::vector<ImgBltRow> CompiledRows() {
    std::vector<ImgBltRow> rows;
    for (const ImgBltRow& row : IMG_BLT_ROWS)
        if (row.compiled)
            rows.push_back(row);
    return rows;
}

TEST(ImgBltRegistryTotals, HoldsEveryAddedRowOnceAndTheProcessorTestIsStable) {
    unsigned expected = 0;
    // Added() counts as 0 or 1 here, so the sum is the number of entries the list walk below must
    // meet. A row linked twice or left out changes the count.
    for (const ImgBltRow& row : IMG_BLT_ROWS)
        expected += Added(row);
    unsigned entries = 0;
    for (CBltInterface* e = CBltInterface::GetRegistry().Head(); e; e = CBltInterface::GetRegistry().Next(e))
        ++entries;
    EXPECT_EQ(entries, expected);
    // The expected answer comes from the environment override alone, so without the override this
    // requires the processor test to report SSE2.
    EXPECT_EQ(ImgBltHasSse2(), !SseRowsOff());
    EXPECT_EQ(ImgBltHasSse2(), ImgBltHasSse2());
}

TEST_P(ImgBltRegistry, LookupFindsTheEarliestAddedRowOfItsKey) {
    const ImgBltRow& row = GetParam();
    const CBltInterface* object = ImgBltRowObject(row.no);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->m_destFormat, u32(row.destFormat));
    EXPECT_EQ(object->m_sourceFormat, u32(row.sourceFormat));
    EXPECT_EQ(object->m_flags, row.flags);
    // A compiled row has an object even if it was not added, so the object's existence and its
    // registration are checked separately.
    EXPECT_EQ(object->IsRegistered(), Added(row));

    // Several rows can share one key of formats and flags. The first added one in table order must
    // win, and expected stays null when none was added, in which case the lookup must return null
    // as well.
    const CBltInterface* expected = nullptr;
    for (const ImgBltRow& other : IMG_BLT_ROWS) {
        if (!expected && Added(other) && other.destFormat == row.destFormat &&
            other.sourceFormat == row.sourceFormat && other.flags == row.flags)
            expected = ImgBltRowObject(other.no);
    }
    EXPECT_EQ(FindOrNull(row.destFormat, row.sourceFormat, row.flags), expected);
}

// Runs the same pixels twice, once with tight pitches and once with 5 spare bytes per row, and
// requires equal pixels plus an untouched gap. Any error in stepping from row to row shows up as a
// mismatch from the second row on.
TEST_P(ImgBltRegistry, PaddedPitchesLeaveTheGapAndMatchTightRows) {
    const ImgBltRow& row = GetParam();
    if (!Added(row))
        GTEST_SKIP() << "not registered in this run";
    const CBltInterface* blt = ImgBltRowObject(row.no);
    PaletteFixture pal;
    constexpr u8 CANARY = 0xCD;
    constexpr u32 PAD = 5;
    // The sizes cover an empty image, a single pixel, odd dimensions that end inside a 4 x 4
    // block, and whole blocks. In DXT1, for instance, a width of 5 takes two blocks, a pitch of
    // 16.
    for (Coord2u dims : {Coord2u{0, 0}, Coord2u{1, 1}, Coord2u{5, 3}, Coord2u{8, 8}}) {
        SCOPED_TRACE(testing::Message() << dims.x << " x " << dims.y);
        u32 sourceTight = TightPitch(row.sourceFormat, dims.x);
        u32 destTight = TightPitch(row.destFormat, dims.x);
        unsigned sourceRows = RowCount(row.sourceFormat, dims.y);
        unsigned destRows = RowCount(row.destFormat, dims.y);

        std::vector<u8> source(sourceTight * sourceRows);
        Fill(source, row.no * 97 + dims.x);
        std::vector<u8> padded((sourceTight + PAD) * sourceRows);
        // The gaps hold bytes unrelated to the pixels, so a blitter that reads past a row's end
        // gives a result different from the tight run.
        Fill(padded, 12345);
        for (unsigned y = 0; y < sourceRows; ++y)
            std::memcpy(&padded[y * (sourceTight + PAD)], &source[y * sourceTight], sourceTight);

        // Both destinations start alike: the partial rewrites read what they keep.
        std::vector<u8> tight(destTight * destRows, CANARY);
        blt->Blt(tight.data(), pal.palette, pal.inverse, destTight, source.data(), pal.palette, sourceTight, &dims);
        // The extra PAD bytes at the end keep the buffer non-empty when there are no rows, which
        // is what allows dest[0] to be checked for the 0 x 0 case.
        std::vector<u8> dest((destTight + PAD) * destRows + PAD, CANARY);
        blt->Blt(dest.data(), pal.palette, pal.inverse, destTight + PAD, padded.data(), pal.palette,
                 sourceTight + PAD, &dims);
        for (unsigned y = 0; y < destRows; ++y) {
            // For a 5-pixel ARGB 8888 row the tight pitch is 20 and the step 25, so row 1 starts
            // at byte 25 and the gap of row 0 is bytes 20 to 24.
            const u8* line = &dest[y * (destTight + PAD)];
            ASSERT_EQ(0, std::memcmp(line, &tight[y * destTight], destTight)) << "row " << y;
            for (u32 i = 0; i < PAD; ++i)
                ASSERT_EQ(line[destTight + i], CANARY) << "gap of row " << y;
        }
        if (!destRows) {
            EXPECT_EQ(dest[0], CANARY);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ImgBltRegistry, testing::ValuesIn(CompiledRows()),
                         [](const testing::TestParamInfo<ImgBltRow>& info) {
                             // The name is built from the row number, so numbers must be unique in
                             // the table: gtest does not accept two parameters with the same name
                             // in one suite.
                             return "Row" + std::to_string(info.param.no);
                         });

// ---- Round trips and shortcuts ------------------------------------------------------------
// Every source value of width bits, as one row of pixels.
std::vector<u8> Domain(unsigned bits) {
    // Works for widths of whole bytes below 32 bits: 8 gives 256 bytes, 16 gives 65536 * 2 =
    // 131072. The copy takes the first bits / 8 bytes of v, which are its low bytes on a
    // little-endian machine.
    std::vector<u8> bytes((size_t(1) << bits) * bits / 8);
    for (u32 v = 0; v < (1u << bits); ++v)
        std::memcpy(&bytes[size_t(v) * bits / 8], &v, bits / 8);
    return bytes;
}

// A one-row conversion of count pixels through one blitter.
std::vector<u8> OneRow(const CBltInterface* blt, int destFormat, const std::vector<u8>& source, int sourceFormat,
                    unsigned count) {
    // The blitter is dereferenced without a check, so callers must pass a registered conversion.
    // Palettes are passed as null, which limits this helper to formats that need none.
    Coord2u dims{count, 1};
    std::vector<u8> dest(TightPitch(destFormat, count));
    blt->Blt(dest.data(), nullptr, nullptr, u32(dest.size()), source.data(), nullptr,
             TightPitch(sourceFormat, count), &dims);
    return dest;
}

// Reads all values of a format into ARGB 8888 and writes them back; equality shows that widening a
// channel and narrowing it again loses nothing.
TEST(ImgBltRoundTrip, EveryValueSurvivesThroughArgb) {
    unsigned tested = 0;
    for (int format = 0; format < GR_FORMATS; ++format) {
        u32 bits = ImgFmtGetBitCount(format);
        const CBltInterface* in = FindOrNull(GR_FORMAT_ARGB_8888, format);
        const CBltInterface* out = FindOrNull(format, GR_FORMAT_ARGB_8888);
        // Leaves out what the one-row helper cannot test: paletted pixels need a palette,
        // compressed ones are not single values, and widths other than 8 or 16 do not fit
        // Domain(). Formats lacking a blitter in either direction are skipped too, which is why
        // the total is checked at the end.
        if (format == GR_FORMAT_P_8 || format == GR_FORMAT_ARGB_8888 || (bits != 8 && bits != 16) ||
            (ImgFmtClassify(format) & IMG_FMT_COMPRESSED) || !in || !out)
            continue;
        SCOPED_TRACE(testing::Message() << "format " << format);
        std::vector<u8> values = Domain(bits);
        unsigned count = 1u << bits;
        std::vector<u8> argb = OneRow(in, GR_FORMAT_ARGB_8888, values, format, count);
        std::vector<u8> back = OneRow(out, format, argb, GR_FORMAT_ARGB_8888, count);
        // Bit 15 of RGB 555 carries no data and is written as 0, so 0x8000 comes back as 0x0000.
        // For 8-bit formats the wide mask changes nothing.
        u32 mask = format == GR_FORMAT_RGB_555 ? 0x7FFF : 0xFFFF;
        for (u32 v = 0; v < count; ++v) {
            // Zeroed first because an 8-bit format fills only one of the four bytes.
            u32 got = 0;
            std::memcpy(&got, &back[size_t(v) * bits / 8], bits / 8);
            ASSERT_EQ(got, v & mask) << "format " << format << " value " << v;
        }
        ++tested;
    }
    // Guards against passing with nothing tested, since a missing blitter only skips its format.
    EXPECT_GE(tested, 9u);  // 4444, 1555, 565, 555, AL 88, AL 44, AL 8, L 8, A 8
}

TEST(ImgBltRoundTrip, ShortcutRowsEqualTheTwoPassRoute) {
    const std::vector<u8> values = Domain(8);
    // A direct row must give the bytes of the route it replaces. A 8 value 0x40 reads as
    // 0x40FFFFFF and becomes 0x4FFF in ARGB 4444; L 8 value 0x80 reads as 0xFF808080 and becomes
    // 0x8410 in RGB 565.
    for (auto [dest, source] : {std::pair{GR_FORMAT_ARGB_4444, GR_FORMAT_A_8}, std::pair{GR_FORMAT_RGB_565, GR_FORMAT_L_8}}) {
        std::vector<u8> direct = OneRow(FindOrNull(dest, source), dest, values, source, 256);
        std::vector<u8> argb = OneRow(FindOrNull(GR_FORMAT_ARGB_8888, source), GR_FORMAT_ARGB_8888, values, source, 256);
        EXPECT_EQ(direct, OneRow(FindOrNull(dest, GR_FORMAT_ARGB_8888), dest, argb, GR_FORMAT_ARGB_8888, 256)) << dest;
    }
}

// The 8-bit value v at w bits by the precision table (1 bit: the top bit).
u32 TableNarrow(unsigned w, u32 v) {
    switch (w) {
    case 0: return 0;
    // The same threshold as the 1555 write: 127 gives 0 and 128 gives 1.
    case 1: return v >> 7;
    case 4: return g_imgPrecTable[IMG_PREC_8_TO_4 + v];
    case 5: return g_imgPrecTable[IMG_PREC_8_TO_5 + v];
    case 6: return g_imgPrecTable[IMG_PREC_8_TO_6 + v];
    // Meant for width 8, where the value passes through unchanged.
    default: return v;
    }
}

TEST(ImgBltRoundTrip, PackedChannelsEqualThePrecisionTable) {
    // Reading: every RGB 565 value.
    std::vector<u8> argb = OneRow(FindOrNull(GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565), GR_FORMAT_ARGB_8888, Domain(16),
                                  GR_FORMAT_RGB_565, 65536);
    for (u32 v = 0; v < 65536; ++v) {
        u32 got;
        std::memcpy(&got, &argb[v * 4], 4);
        // Red is the top 5 bits, green the middle 6 and blue the low 5, each looked up in the
        // table section for its width. 0xF800 therefore uses entry 31 for red and entry 0 for
        // green and blue; alpha is opaque because the format has none.
        u32 want = 0xFF000000u | g_imgPrecTable[IMG_PREC_5_TO_8 + (v >> 11)] << 16 |
                   g_imgPrecTable[IMG_PREC_6_TO_8 + (v >> 5 & 63)] << 8 | g_imgPrecTable[IMG_PREC_5_TO_8 + (v & 31)];
        ASSERT_EQ(got, want) << v;
    }

    // Writing: every 8-bit value in each channel, the channels differing from each other.
    std::vector<u8> words(256 * 4);
    for (u32 v = 0; v < 256; ++v) {
        // Each channel runs through all 256 values, alpha too because 7 is odd and the
        // multiplication modulo 256 has no collisions. For v = 1 the word is 0x075BFE01, so a
        // swapped channel is noticed.
        u32 word = v | (255 - v) << 8 | (v ^ 0x5A) << 16 | ((v * 7) & 0xFF) << 24;
        std::memcpy(&words[v * 4], &word, 4);
    }
    struct Writer {
        int format;
        unsigned widths[4];  // blue, green, red, alpha
    };
    for (const Writer& w : {Writer{GR_FORMAT_RGB_565, {5, 6, 5, 0}}, Writer{GR_FORMAT_RGB_555, {5, 5, 5, 0}},
                            Writer{GR_FORMAT_ARGB_4444, {4, 4, 4, 4}}, Writer{GR_FORMAT_ARGB_1555, {5, 5, 5, 1}},
                            Writer{GR_FORMAT_A_8, {0, 0, 0, 8}}, Writer{GR_FORMAT_RGB_888, {8, 8, 8, 0}}}) {
        unsigned bytes = ImgFmtGetBitCount(w.format) / 8;
        std::vector<u8> out = OneRow(FindOrNull(w.format, GR_FORMAT_ARGB_8888), w.format, words, GR_FORMAT_ARGB_8888, 256);
        for (u32 v = 0; v < 256; ++v) {
            u32 word, got = 0;
            std::memcpy(&word, &words[v * 4], 4);
            std::memcpy(&got, &out[v * bytes], bytes);
            u32 want = 0;
            // Packs from the low bits up: the shift grows by the current width before c advances,
            // giving 0, 5 and 11 for blue, green and red of RGB 565. A width of 0 contributes
            // nothing, which puts the alpha of A 8 at bit 0.
            for (unsigned c = 0, shift = 0; c < 4; shift += w.widths[c], ++c)
                want |= TableNarrow(w.widths[c], word >> (8 * c) & 0xFF) << shift;
            ASSERT_EQ(got, want) << "format " << w.format << " value " << v;
        }
    }
}

// ---- Policies -----------------------------------------------------------------------------
struct PolicyCase {
    const char* what;
    // A plain function pointer, so lambdas without captures can put policies of different template
    // types in one table.
    u32 (*convert)(u32);
    u32 in;
    u32 out;
};

u32 Half(float f) {
    if (std::isnan(f))
        return 0x7E00;
    if (std::isinf(f))
        return f > 0 ? 0x7C00 : 0xFC00;
    // The values used here are exact in 16 bits.
    u32 bits = std::bit_cast<u32>(f);
    u32 sign = bits >> 16 & 0x8000;
    // Rebases the exponent from a bias of 127 to 15. For 0.5 the stored 126 becomes 14, and 14 <<
    // 10 is 0x3800.
    int exponent = int(bits >> 23 & 0xFF) - 127 + 15;
    // Values too small for a normal half become a zero with their sign, and excess mantissa bits
    // are cut off. Nothing handles exponents above 30, so finite inputs must stay below 65536.
    return exponent <= 0 ? sign : sign | u32(exponent) << 10 | (bits >> 13 & 0x3FF);
}

TEST(ImgBltPolicy, ValuesOfEachRule) {
    using Read1555 = Repack<8, 8, 8, 8, 5, 5, 5, 1>;
    using Write1555 = Repack<5, 5, 5, 1, 8, 8, 8, 8>;
    using Read555 = Repack<8, 8, 8, 8, 5, 5, 5, 0>;
    using Write565 = Repack<5, 6, 5, 0, 8, 8, 8, 8>;
    using Read2101010 = Repack<8, 8, 8, 8, 10, 10, 10, 2>;
    // The first four Repack arguments are the destination widths from the low field up, alpha
    // last, and the next four are the source widths. Widening scales to the full range: 5-bit 16
    // is 16 * 255 / 31 = 131.6, so 132, and 2-bit alpha 1 is 255 / 3 = 0x55. The luminance results
    // for red, green and blue, 56 + 181 + 18, add up to 255. Unpremultiplying 0x40 at alpha 0x80
    // gives 64 * 255 / 128 = 127.5, so 0x80, while alpha 0 returns the pixel unchanged instead of
    // dividing by zero.
    const PolicyCase cases[] = {
        {"1555 alpha bit only", [](u32 v) { return Read1555::Convert(v); }, 0x8000, 0xFF000000},
        {"1555 all but alpha", [](u32 v) { return Read1555::Convert(v); }, 0x7FFF, 0x00FFFFFF},
        {"1555 write alpha 127", [](u32 v) { return Write1555::Convert(v); }, 0x7F000000, 0x0000},
        {"1555 write alpha 128", [](u32 v) { return Write1555::Convert(v); }, 0x80000000, 0x8000},
        {"555 ignores bit 15", [](u32 v) { return Read555::Convert(v); }, 0x8000, 0xFF000000},
        {"555 5-bit 16 reads 132", [](u32 v) { return Read555::Convert(v); }, 16, 0xFF000084},
        {"555 writes bit 15 clear", [](u32 v) { return Repack<5, 5, 5, 0, 8, 8, 8, 8>::Convert(v); }, 0xFFFFFFFF, 0x7FFF},
        {"565 white", [](u32 v) { return Repack<8, 8, 8, 8, 5, 6, 5, 0>::Convert(v); }, 0xFFFF, 0xFFFFFFFF},
        {"565 write 128", [](u32 v) { return Write565::Convert(v); }, 0xFF808080, 16u << 11 | 32u << 5 | 16u},
        {"A 8 reads white", [](u32 v) { return Repack<8, 8, 8, 8, 0, 0, 0, 8>::Convert(v); }, 64, 0x40FFFFFF},
        {"A 8 writes alpha", [](u32 v) { return Repack<0, 0, 0, 8, 8, 8, 8, 8>::Convert(v); }, 0x40123456, 0x40},
        {"4444 from A 8 value", [](u32 v) { return Repack<4, 4, 4, 4, 8, 8, 8, 8>::Convert(v); }, 0x40FFFFFF, 0x4FFF},
        {"2101010 two-bit alpha", [](u32 v) { return Read2101010::Convert(v); }, 0x40000000, 0x55000000},
        {"2101010 10-bit 512", [](u32 v) { return Read2101010::Convert(v); }, 512u << 20 | 1023u << 10, 0x0080FF00},
        {"AL 44 0xF0", [](u32 v) { return FromLum<8, 8, 8, 8, 4, 4, 4>::Convert(v); }, 0xF0, 0xFF000000},
        {"AL 88", [](u32 v) { return FromLum<8, 8, 8, 8, 8, 8, 8>::Convert(v); }, 0x80FF, 0x80FFFFFF},
        {"AL 8 read", [](u32 v) { return FromLum<8, 8, 8, 8, 8, 0, 8>::Convert(v); }, 0x5A, 0x5A5A5A5A},
        {"L 8 read", [](u32 v) { return FromLum<8, 8, 8, 8, 8, 0, 0>::Convert(v); }, 0x5A, 0xFF5A5A5A},
        {"AL 88 of white, alpha 18", [](u32 v) { return ToLum<8, 8, 8, 8, 8, 8>::Convert(v); }, 0x12FFFFFF, 0x12FF},
        {"AL 44 of grey", [](u32 v) { return ToLum<4, 4, 8, 8, 8, 8>::Convert(v); }, 0xFF808080, 0xF8},
        {"L 8 of red", [](u32 v) { return ToLum<8, 0, 8, 8, 8, 8>::Convert(v); }, 0xFFFF0000, 56},
        {"L 8 of green", [](u32 v) { return ToLum<8, 0, 8, 8, 8, 8>::Convert(v); }, 0xFF00FF00, 181},
        {"L 8 of blue", [](u32 v) { return ToLum<8, 0, 8, 8, 8, 8>::Convert(v); }, 0xFF0000FF, 18},
        {"AL 8 ignores alpha", [](u32 v) { return ToLum<8, 0, 8, 8, 8, 8>::Convert(v); }, 0x00808080, 128},
        {"premultiply", [](u32 v) { return AlphaMult::Convert(v); }, 0x80FF8000, 0xFF804000},
        {"premultiply alpha 0", [](u32 v) { return AlphaMult::Convert(v); }, 0x00123456, 0xFF000000},
        {"unpremultiply", [](u32 v) { return AlphaUnmult::Convert(v); }, 0x80402010, 0x80804020},
        {"unpremultiply caps", [](u32 v) { return AlphaUnmult::Convert(v); }, 0x40FF0000, 0x40FF0000},
        {"unpremultiply alpha 0", [](u32 v) { return AlphaUnmult::Convert(v); }, 0x00123456, 0x00123456},
    };
    for (const PolicyCase& c : cases)
        EXPECT_EQ(c.convert(c.in), c.out) << c.what;

    using Read16161616 = Repack<8, 8, 8, 8, 16, 16, 16, 16>;
    // Tested apart from the table because the source word has 64 bits. From the top the fields are
    // alpha, red, green and blue, and 0x0101 reads as 1.
    EXPECT_EQ(Read16161616::Convert(u64(0xFFFF) << 48 | u64(0x8000) << 32 | u64(0x0101) << 16 | 0), 0xFF800100u);
}

// Clamped, not wrapped to 8 bits: wrapped, 1.5 would read a dark 126 and -0.004 white.
TEST(ImgBltPolicy, FloatsClampToTheUnitRange) {
    const float values[] = {0.5f, 1.0f, 1.5f, 0.0f, -1.0f, 1e9f, -0.0f, NAN, INFINITY, -INFINITY, 0.25f};
    // Scaling truncates: 0.5 * 255 = 127.5 gives 127 and 0.25 * 255 = 63.75 gives 63. NaN reads as
    // 0.
    const u32 greys[] = {127, 255, 255, 0, 0, 255, 0, 0, 255, 0, 63};
    for (size_t i = 0; i < std::size(values); ++i) {
        u32 expected = 0xFF000000u | greys[i] * 0x010101u;
        EXPECT_EQ(FromFloat32::Convert(std::bit_cast<u32>(values[i])), expected) << values[i];
        // 1e9 is beyond the half range, so 60000 stands in for it; it is exact in 16 bits and
        // still far above 1.
        EXPECT_EQ(FromFloat16::Convert(Half(values[i] == 1e9f ? 60000.0f : values[i])), expected) << values[i];
    }
    // Half() flushes such values to zero, so the bit pattern is given directly.
    EXPECT_EQ(FromFloat16::ToFloat(0x0001), 1.0f / 16777216.0f);  // smallest subnormal
}

TEST(ImgBltPolicy, ToPalSendsLowAlphaToTheTransparentEntry) {
    PaletteFixture pal;
    // Alpha 0x7F is the last value sent to the transparent entry, whatever the color; at 0x80 the
    // color decides, so white finds grey 255 and black grey 0.
    EXPECT_EQ(ToPal::Convert(0x7FFFFFFF, pal.inverse), 7u);
    EXPECT_EQ(ToPal::Convert(0x7F000000, pal.inverse), 7u);
    EXPECT_EQ(ToPal::Convert(0x80FFFFFF, pal.inverse), 0xFFu);
    EXPECT_EQ(ToPal::Convert(0xFF000000, pal.inverse), 0u);
    // The palette word is returned whole, including its alpha of 0.
    EXPECT_EQ(FromPal::Convert(7, pal.palette), 0x00FF00FFu);
}

// ---- Entry points -------------------------------------------------------------------------
// One-level ImgBlt of a single row of pixels, pitches tight.
bool BltRow(std::vector<u8>& dest, int destFormat, const std::vector<u8>& source, int sourceFormat, unsigned width,
            u32 flags = 0, unsigned* passes = nullptr, const u32* destPalette = nullptr,
            const u32* sourcePalette = nullptr) {
    // ImgBlt takes one pointer per level, so a single-level call needs arrays of one element. The
    // null pitches make it work with tight ones.
    void* destLevels[] = {dest.data()};
    const void* sourceLevels[] = {source.data()};
    return ImgBlt(destLevels, destPalette, destFormat, nullptr, sourceLevels, sourcePalette, sourceFormat, nullptr,
                  Coord2u{width, 1}, 1, flags, passes);
}

TEST(ImgBltEntry, RoutesAndPassCounts) {
    std::vector<u8> argb = {1, 2, 3, 4, 5, 6, 7, 0};
    std::vector<u8> dest(8);
    // Starts at a value no route here produces, so the checks show that the call really wrote the
    // count.
    unsigned passes = 9;
    EXPECT_TRUE(BltRow(dest, GR_FORMAT_ARGB_8888, argb, GR_FORMAT_ARGB_8888, 2, 0, &passes));
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(dest, argb);

    // XRGB keeps the source alpha byte, 0 included.
    EXPECT_TRUE(BltRow(dest, GR_FORMAT_XRGB_8888, argb, GR_FORMAT_ARGB_8888, 2, 0, &passes));
    EXPECT_EQ(dest, argb);

    // No direct blitter: through ARGB 8888.
    std::vector<u8> a8 = {0x40, 0xFF};
    // A 8 reads as white with varying alpha and L 8 drops alpha, so both pixels must end as 255.
    std::vector<u8> l8(2);
    EXPECT_TRUE(BltRow(l8, GR_FORMAT_L_8, a8, GR_FORMAT_A_8, 2, 0, &passes));
    EXPECT_EQ(passes, 2u);
    EXPECT_EQ(l8, (std::vector<u8>{255, 255}));

    // Paletted copies: one palette copies the indices.
    PaletteFixture one;
    std::vector<u8> indices = {7, 0x40};
    std::vector<u8> out(2);
    EXPECT_TRUE(BltRow(out, GR_FORMAT_P_8, indices, GR_FORMAT_P_8, 2, 0, &passes, one.palette, one.palette));
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(out, indices);

    // Into a palette through ARGB 8888: the inverse table is built for the second pass.
    std::vector<u8> greys = {0xFF, 0x00};  // greys exact in RGB 565
    EXPECT_TRUE(BltRow(out, GR_FORMAT_P_8, greys, GR_FORMAT_L_8, 2, 0, &passes, one.palette));
    EXPECT_EQ(passes, 2u);
    EXPECT_EQ(out, greys);
    // In memory order blue, green, red, alpha, these are 0x7FFFFFFF and 0x80000000. The first
    // falls below the alpha threshold and takes entry 7; the second is opaque enough and takes
    // black, entry 0. ARGB 8888 has a direct row into the palette, hence one pass.
    std::vector<u8> clear = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80};
    EXPECT_TRUE(BltRow(out, GR_FORMAT_P_8, clear, GR_FORMAT_ARGB_8888, 2, 0, &passes, one.palette));
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(out, (std::vector<u8>{7, 0}));
}

TEST(ImgBltEntry, DifferentPalettesReindexThroughArgb) {
    ASSERT_TRUE(FindOrNull(GR_FORMAT_ARGB_8888, GR_FORMAT_P_8)) << "the paletted reader is not built";
    PaletteFixture source;
    // The same colors in reverse order, so copying the indices would give wrong pixels. The
    // transparent entry moves from 7 to 248.
    u32 reversed[IMG_PAL_ENTRIES];
    for (unsigned i = 0; i < IMG_PAL_ENTRIES; ++i)
        reversed[i] = source.palette[255 - i];
    std::vector<u8> indices = {7, 0x40};
    std::vector<u8> out(2);
    unsigned passes = 0;
    EXPECT_TRUE(BltRow(out, GR_FORMAT_P_8, indices, GR_FORMAT_P_8, 2, 0, &passes, reversed, source.palette));
    EXPECT_EQ(passes, 2u);
    EXPECT_EQ(out[0], 255 - 7);
    // Neighbouring greys share an RGB 565 cell: the new index is a grey of the same cell.
    auto cell = [](u32 argb) { return Repack<5, 6, 5, 0, 8, 8, 8, 8>::Convert(argb); };
    EXPECT_EQ(cell(reversed[out[1]]), cell(source.palette[0x40]));
}

TEST(ImgBltEntry, RefusesPairsWithoutARouteAndLeavesTheDestination) {
    struct Case {
        int dest, source;
        u32 flags;
        const char16_t* error;
    };
    // Covers formats that can be read but not written, depth even onto itself, format numbers just
    // outside the range on either side, and flags that no row of the pair carries. A null error
    // means that only the number of messages is checked.
    const Case cases[] = {
        {GR_FORMAT_ARGB_16161616, GR_FORMAT_ARGB_8888, 0, u"ImgBlt(): no conversion from ARGB 8888 to ARGB 16161616"},
        {GR_FORMAT_ARGB_2101010, GR_FORMAT_RGB_565, 0, nullptr},
        {GR_FORMAT_R_16F, GR_FORMAT_ARGB_8888, 0, nullptr},
        {GR_FORMAT_R_32F, GR_FORMAT_L_8, 0, nullptr},
        {GR_FORMAT_DEPTH_24, GR_FORMAT_ARGB_8888, 0, nullptr},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_DEPTH_24, 0, nullptr},
        {GR_FORMAT_DEPTH_24, GR_FORMAT_DEPTH_24, 0, nullptr},
        {-1, GR_FORMAT_ARGB_8888, 0, u"ImgBlt(): no conversion from ARGB 8888 to (unknown format)"},
        {GR_FORMAT_ARGB_8888, GR_FORMATS, 0, nullptr},
        {GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, GR_BLT_PRESERVE_DEST_ALPHA, nullptr},
        {GR_FORMAT_A_8, GR_FORMAT_ARGB_8888, GR_BLT_PRESERVE_DEST_RGB, nullptr},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, 8, nullptr},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so the count below belongs to this call alone.
        ErrorCapture errors;
        std::vector<u8> source(16, 0x11);
        std::vector<u8> dest(16, 0xCD);
        unsigned passes = 9;
        EXPECT_FALSE(BltRow(dest, c.dest, source, c.source, 1, c.flags, &passes)) << c.dest << " " << c.source;
        EXPECT_EQ(passes, 0u);
        EXPECT_EQ(dest, std::vector<u8>(16, 0xCD));
        // Must stop the test on failure, because the next check indexes the first message.
        ASSERT_EQ(s_errors.size(), 1u);
        if (c.error) {
            EXPECT_EQ(s_errors[0], c.error);
        }
    }
}

TEST(ImgBltEntry, AcceptsTheFullChainAndNoMore) {
    // 4096 x 1 has 13 levels: 4096, 2048, ..., 1.
    const Coord2u dims{4096, 1};
    std::vector<std::vector<u8>> source, dest;
    std::vector<void*> destLevels;
    std::vector<const void*> sourceLevels;
    // Fourteen levels are allocated, one more than the chain has, so the refused call below still
    // receives valid pointers. The width stays at 1 once reached, as at levels 12 and 13.
    for (unsigned level = 0, w = 4096; level < 14; ++level, w = w > 1 ? w / 2 : 1) {
        source.emplace_back(w * 4);
        Fill(source.back(), level);
        dest.emplace_back(w * 2, 0xCD);
    }
    for (unsigned level = 0; level < 14; ++level) {
        destLevels.push_back(dest[level].data());
        sourceLevels.push_back(source[level].data());
    }
    unsigned passes = 0;
    ASSERT_TRUE(ImgBlt(destLevels.data(), nullptr, GR_FORMAT_RGB_565, nullptr, sourceLevels.data(), nullptr,
                       GR_FORMAT_ARGB_8888, nullptr, dims, 13, 0, &passes));
    const CBltInterface* row = FindOrNull(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888);
    // Each level must equal a separate one-row blit of its own source; the different fill seeds
    // reveal a mix-up between levels.
    for (unsigned level = 0, w = 4096; level < 13; ++level, w = w > 1 ? w / 2 : 1)
        EXPECT_EQ(dest[level], OneRow(row, GR_FORMAT_RGB_565, source[level], GR_FORMAT_ARGB_8888, w)) << level;

    ErrorCapture errors;
    EXPECT_FALSE(ImgBlt(destLevels.data(), nullptr, GR_FORMAT_RGB_565, nullptr, sourceLevels.data(), nullptr,
                        GR_FORMAT_ARGB_8888, nullptr, dims, 14, 0, &passes));
    EXPECT_EQ(s_errors.size(), 1u);
}

TEST(ImgBltEntry, PitchesOfOddRowsAndOf3Dc) {
    // RGB 888 rows 10 bytes apart (3 pixels + 1 spare byte), both ways.
    std::vector<u8> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE};
    std::vector<u8> argb(24);
    const u32 rgbPitch[] = {10};
    const u32 argbPitch[] = {12};
    void* argbLevel[] = {argb.data()};
    const void* rgbLevel[] = {rgb.data()};
    ASSERT_TRUE(ImgBlt(argbLevel, nullptr, GR_FORMAT_ARGB_8888, argbPitch, rgbLevel, nullptr, GR_FORMAT_RGB_888,
                       rgbPitch, Coord2u{3, 2}, 1, 0, nullptr));
    // Row 1 starts at source byte 10, after the spare 0xEE. Had the pitch been taken as 9, the
    // spare byte would show up here as blue.
    EXPECT_EQ(argb[12], 11);
    EXPECT_EQ(argb[13], 12);
    EXPECT_EQ(argb[14], 13);
    EXPECT_EQ(argb[15], 0xFF);
    // Filled with the value of the spare bytes, so comparing whole buffers also proves that the
    // gaps were left alone.
    std::vector<u8> back(20, 0xEE);
    void* backLevel[] = {back.data()};
    const void* argbSource[] = {argb.data()};
    ASSERT_TRUE(ImgBlt(backLevel, nullptr, GR_FORMAT_RGB_888, rgbPitch, argbSource, nullptr, GR_FORMAT_ARGB_8888,
                       argbPitch, Coord2u{3, 2}, 1, 0, nullptr));
    EXPECT_EQ(back, rgb);

    // 3DC: the caller's pitches are ignored; 8 x 8 is two rows of two 16-byte blocks.
    std::vector<u8> blocks(64);
    Fill(blocks, 3);
    std::vector<u8> copy(64);
    // If this pitch were used, the second block row would start at byte 1000, far beyond the
    // 64-byte buffers.
    const u32 wrong[] = {1000};
    void* copyLevel[] = {copy.data()};
    const void* blockLevel[] = {blocks.data()};
    ASSERT_TRUE(ImgBlt(copyLevel, nullptr, GR_FORMAT_3DC, wrong, blockLevel, nullptr, GR_FORMAT_3DC, wrong,
                       Coord2u{8, 8}, 1, 0, nullptr));
    EXPECT_EQ(copy, blocks);
}

TEST(ImgBltEntry, HalfFloatsStepTwoBytes) {
    std::vector<u8> half = {0x00, 0x38, 0x00, 0x3C, 0x00, 0x7E};  // 0.5, 1.0, NaN
    std::vector<u8> argb(12, 0xCD);
    ASSERT_TRUE(BltRow(argb, GR_FORMAT_ARGB_8888, half, GR_FORMAT_R_16F, 3));
    // A step of four bytes would read the NaN as the second pixel and give 0 there instead of 255.
    EXPECT_EQ(argb, (std::vector<u8>{127, 127, 127, 255, 255, 255, 255, 255, 0, 0, 0, 255}));
}

TEST(ImgBltEntry, CalcPitchesHalvesTheWidth) {
    u32 pitches[4];
    // Level widths are 5, 2, 1 and 1, at 3 bytes per pixel.
    ImgBltCalcPitches(GR_FORMAT_RGB_888, 5, 4, pitches);
    EXPECT_EQ(std::vector<u32>(pitches, pitches + 4), (std::vector<u32>{15, 6, 3, 3}));
    // Widths 5, 2 and 1 take 2, 1 and 1 blocks of 8 bytes; a level narrower than a block still
    // occupies a whole one.
    ImgBltCalcPitches(GR_FORMAT_DXT1, 5, 3, pitches);
    EXPECT_EQ(std::vector<u32>(pitches, pitches + 3), (std::vector<u32>{16, 8, 8}));
}

}  // namespace
