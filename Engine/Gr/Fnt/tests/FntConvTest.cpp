// Glyph converters: each effect on small bands, the fallbacks, the pixel sizes and the
// placement of mip levels. The ramp is synthetic, R[t][v] = t << 8 | v, so every written
// pixel names the table and coverage it came from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Fnt/FntConv.h"

namespace {

// File-scope because the log callback has no fixture to write to; it outlives each test, so SetUp
// empties it.
std::vector<std::u16string> s_errors;

// Keeps error lines only, so a test can demand an empty list without warnings or notes upsetting
// it.
void CaptureErrors(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

// Fills a destination before conversion. Read as a ramp value it would be table 222, far above
// table 16, the highest one expected here, so a pixel still holding it was not written.
constexpr u16 UNTOUCHED = 0xDEAD;

// Table in the high byte, coverage in the low one: R(16, 255) is 0x10FF, which fits the 2-byte
// pixels that most tests convert to.
constexpr u32 R(u32 table, u32 coverage) { return table << 8 | coverage; }

// Source coverage, one byte per pixel, rows packed without gaps, so (x, y) is at y * width + x.
struct Band {
    Coord2u dims;
    std::vector<u8> coverage;

    Band(u32 width, u32 height, u8 fill = 0) : dims{width, height}, coverage(width * height, fill) {}
    // Returns the band itself so that a case can set pixels within one expression; storing or
    // returning the result as a Band copies it out of the temporary.
    Band& Set(u32 x, u32 y, u8 value) {
        coverage[y * dims.x + x] = value;
        return *this;
    }
};

class FntConvTest : public testing::Test {
protected:
    void SetUp() override {
        for (u32 i = 0; i < FONT_RAMP_ENTRIES; ++i)
            m_ramp[i] = R(i / FONT_RAMP_SIZE, i % FONT_RAMP_SIZE);
        // Emptied before the callback is added, so that errors left by an earlier test do not
        // count in this one.
        s_errors.clear();
        LogAddCallback(CaptureErrors);
    }
    // Without this the callback would stay registered and go on collecting errors from later
    // tests.
    void TearDown() override { LogRemoveCallback(CaptureErrors); }

    // One level of band converted into a 2-byte image of the band's size.
    std::vector<u16> Convert(const Band& band, u32 effects) {
        // Every pixel starts as UNTOUCHED, which lets the caller tell a written zero from a pixel
        // that was skipped.
        std::vector<u16> dest(band.dims.x * band.dims.y, UNTOUCHED);
        void* destLevel = dest.data();
        const u8* sourceLevel = band.coverage.data();
        // FontConvert takes arrays of level pointers; with one level the address of a single
        // pointer serves as the array. The image width equals the band width, so destination rows
        // are packed too.
        FontConvert(&destLevel, {0, 0}, band.dims.x, &sourceLevel, band.dims, 1, effects, m_ramp, 2);
        return dest;
    }

    // Belongs to the fixture object, which gtest creates anew for each test, so a test may
    // overwrite it freely.
    u32 m_ramp[FONT_RAMP_ENTRIES];
};

// One pixel checked after converting the whole band with the given effects; several cases share a
// band to probe different positions.
struct EffectCase {
    const char* name;
    u32 effects;
    Band band;
    u32 x, y;
    u32 expected;
};

// A 4 x 4 band with one full pixel at (1, 1), and one at (2, 2).
Band Lone11() { return Band(4, 4).Set(1, 1, 255); }
Band Lone22() { return Band(4, 4).Set(2, 2, 255); }

// The coverage half of an expected value is the pixel's own, after bold or inverse; the table half
// comes from the neighbours that cast a shadow or outline. R(16, 0) is thus an empty pixel under
// full shadow. The soft shadow values fit table 1 + s / 16 for a scaled sum s: 191 gives 12, 255
// gives 16, 21 gives 2, while a sum of 0 stays in table 0.
const EffectCase EFFECT_CASES[] = {
    {"basic", 0, Lone11(), 1, 1, R(0, 255)},
    {"basic", 0, Lone11(), 0, 0, R(0, 0)},
    {"mnemonics are no effect", FONT_EFFECT_MNEMONICS, Lone11(), 1, 1, R(0, 255)},
    {"bold: own column", FONT_EFFECT_BOLD, Lone11(), 1, 1, R(0, 255)},
    {"bold: next column", FONT_EFFECT_BOLD, Lone11(), 2, 1, R(0, 255)},
    {"bold: not the one before", FONT_EFFECT_BOLD, Lone11(), 0, 1, R(0, 0)},
    {"bold: not the one after next", FONT_EFFECT_BOLD, Lone11(), 3, 1, R(0, 0)},
    {"inverse: ink", FONT_EFFECT_INVERSE, Lone11(), 1, 1, R(0, 0)},
    {"inverse: paper", FONT_EFFECT_INVERSE, Lone11(), 3, 0, R(0, 255)},
    {"shadow: right and down", FONT_EFFECT_SHADOW, Lone11(), 2, 2, R(16, 0)},
    {"shadow: the pixel itself", FONT_EFFECT_SHADOW, Lone11(), 1, 1, R(0, 255)},
    {"shadow: not left and up", FONT_EFFECT_SHADOW, Lone11(), 0, 0, R(0, 0)},
    {"inverse shadow: left and up", FONT_EFFECT_SHADOW_INV, Lone22(), 1, 1, R(16, 0)},
    {"inverse shadow: not right and down", FONT_EFFECT_SHADOW_INV, Lone22(), 3, 3, R(0, 0)},
    {"outline: corner neighbour", FONT_EFFECT_OUTLINE, Lone11(), 0, 0, R(8, 0)},
    {"outline: side neighbour", FONT_EFFECT_OUTLINE, Lone11(), 2, 1, R(8, 0)},
    {"outline: far corner neighbour", FONT_EFFECT_OUTLINE, Lone11(), 2, 2, R(8, 0)},
    {"outline: the pixel itself", FONT_EFFECT_OUTLINE, Lone11(), 1, 1, R(8, 255)},
    {"outline: out of reach", FONT_EFFECT_OUTLINE, Lone11(), 3, 3, R(0, 0)},
    {"outline: a full block", FONT_EFFECT_OUTLINE, Band(3, 3, 255), 1, 1, R(16, 255)},
    // A full 6 x 6 band: the corner sees 3 x 3 pixels (2295 / 12 = 191, table 12), the
    // next column 4 x 3 (255, table 16).
    {"soft shadow: corner", FONT_EFFECT_SHADOW_SOFT, Band(6, 6, 255), 0, 0, R(12, 255)},
    {"soft shadow: next to the corner", FONT_EFFECT_SHADOW_SOFT, Band(6, 6, 255), 1, 0, R(16, 255)},
    // A lone pixel at the end of row 0 (255 / 12 = 21, table 2) reaches two columns
    // left and two rows down, and never the start of the next row.
    {"soft shadow: within reach", FONT_EFFECT_SHADOW_SOFT, Band(6, 4).Set(5, 0, 255), 3, 2, R(2, 0)},
    {"soft shadow: out of reach", FONT_EFFECT_SHADOW_SOFT, Band(6, 4).Set(5, 0, 255), 2, 2, R(0, 0)},
    {"soft shadow: no wrap", FONT_EFFECT_SHADOW_SOFT, Band(6, 4).Set(5, 0, 255), 0, 1, R(0, 0)},
    // Below the divisor nothing shows.
    {"soft shadow: faint", FONT_EFFECT_SHADOW_SOFT, Band(6, 4).Set(5, 0, 11), 4, 1, R(0, 0)},
};

}  // namespace

TEST_F(FntConvTest, EachEffectFollowsItsRule) {
    for (const EffectCase& c : EFFECT_CASES) {
        std::vector<u16> dest = Convert(c.band, c.effects);
        EXPECT_EQ(dest[c.y * c.band.dims.x + c.x], c.expected) << c.name << " at " << c.x << ", " << c.y;
        // Empty pixels must be written as well, since a converter fills the whole rectangle and
        // not just the ink.
        for (u16 pixel : dest)
            EXPECT_NE(pixel, UNTOUCHED) << c.name << ": every pixel is written";
    }
    // The list is not cleared between cases, so this covers them all: no effect here fell back to
    // the plain converter.
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(FntConvTest, AnUnregisteredCombinationLogsOnceAndConvertsPlainly) {
    Band band = Lone11();
    std::vector<u16> plain = Convert(band, 0);
    std::vector<u16> dest(16, UNTOUCHED);
    // Both levels share one buffer on purpose. Level 1 is 2 x 2 and rewrites the first four pixels
    // from the first four coverage bytes, all 0 in this band, which is what row 0 held already.
    // The result can therefore still be compared with the plain one.
    void* destLevels[2] = {dest.data(), dest.data()};
    const u8* sourceLevels[2] = {band.coverage.data(), band.coverage.data()};
    FontConvert(destLevels, {0, 0}, 4, sourceLevels, band.dims, 2, FONT_EFFECT_BOLD | FONT_EFFECT_SHADOW | 0x80,
                m_ramp, 2);
    // Two levels but one line: the error is logged per call, not per level. The message shows
    // 0x11, without the 0x80 bit passed in.
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_EQ(s_errors[0], u"FontConvert(): No converter available for effects 0x11");
    EXPECT_EQ(dest, plain);
}

TEST_F(FntConvTest, PixelSizesWriteTheirLowBytes) {
    // Four distinct bytes per entry show which ones are stored. The table number is left out, so a
    // shadow that picks another table still gives the same bytes.
    for (u32 i = 0; i < FONT_RAMP_ENTRIES; ++i)
        m_ramp[i] = 0xA1B2C300 | (i & 0xFF);
    const u8 coverage[2] = {0x11, 0x22};
    struct SizeCase {
        u32 pixelBytes;
        u32 effects;
        std::vector<u8> expected;  // two pixels and the byte after them
    };
    // Coverage 0x11 looks up 0xA1B2C311: one byte stores 11, two store 11 C3, four store 11 C3 B2
    // A1, low byte first. Inverse looks up 255 - 0x11 = 0xEE. The closing 0x5A must survive, which
    // catches a write past the second pixel.
    const SizeCase cases[] = {
        {1, 0, {0x11, 0x22, 0x5A}},
        {1, FONT_EFFECT_INVERSE, {0xEE, 0xDD, 0x5A}},
        {2, 0, {0x11, 0xC3, 0x22, 0xC3, 0x5A}},
        {4, 0, {0x11, 0xC3, 0xB2, 0xA1, 0x22, 0xC3, 0xB2, 0xA1, 0x5A}},
        {4, FONT_EFFECT_SHADOW, {0x11, 0xC3, 0xB2, 0xA1, 0x22, 0xC3, 0xB2, 0xA1, 0x5A}},
    };
    for (const SizeCase& c : cases) {
        s_errors.clear();
        std::vector<u8> dest(c.expected.size(), 0x5A);
        void* destLevel = dest.data();
        const u8* sourceLevel = coverage;
        FontConvert(&destLevel, {0, 0}, 2, &sourceLevel, {2, 1}, 1, c.effects, m_ramp, c.pixelBytes);
        EXPECT_EQ(dest, c.expected) << c.pixelBytes << " bytes, effects " << c.effects;
        EXPECT_TRUE(s_errors.empty()) << c.pixelBytes << " bytes";
    }
}

// Only engine code picks the pixel size: one without even the basic converter is an
// assertion, after the line for the missing effect converter.
TEST(FntConvDeathTest, APixelSizeWithoutConvertersIsAnAssertion) {
    u32 ramp[FONT_RAMP_ENTRIES] = {};
    const u8 coverage[2] = {0x11, 0x22};
    for (u32 pixelBytes : {3u, 8u}) {
        SCOPED_TRACE(pixelBytes);
        // Room for two pixels even at 8 bytes each.
        u8 dest[16] = {};
        void* destLevel = dest;
        const u8* sourceLevel = coverage;
        EXPECT_ASSERT(FontConvert(&destLevel, {0, 0}, 2, &sourceLevel, {2, 1}, 1, 0, ramp, pixelBytes),
                      "report 0: conv[|]");
    }
}

TEST_F(FntConvTest, LevelsAreShiftedByTheirIndex) {
    // Three levels of a 256-wide image; the band is 8 x 8 at (64, 32), halving per level.
    constexpr u32 WIDTH = 256, HEIGHT = 64;
    std::vector<u16> levels[3];
    std::vector<u8> bands[3];
    void* destLevels[3];
    const u8* sourceLevels[3];
    for (u32 n = 0; n < 3; ++n) {
        levels[n].assign((WIDTH >> n) * (HEIGHT >> n), UNTOUCHED);
        // Each level has its own coverage, 10, 11 or 12, so a pixel taken from the wrong level's
        // band shows up.
        bands[n].assign((8 >> n) * (8 >> n), u8(10 + n));
        destLevels[n] = levels[n].data();
        sourceLevels[n] = bands[n].data();
    }
    // Position, image width and band size are given for level 0 only; FontConvert has to halve
    // them for each further level.
    FontConvert(destLevels, {64, 32}, WIDTH, sourceLevels, {8, 8}, 3, 0, m_ramp, 2);

    for (u32 n = 0; n < 3; ++n) {
        // Level 1, for example, is 128 wide with a 4 x 4 band at (32, 16).
        u32 width = WIDTH >> n, size = 8 >> n, x0 = 64 >> n, y0 = 32 >> n;
        u32 written = 0;
        for (u32 y = 0; y < (HEIGHT >> n); ++y) {
            for (u32 x = 0; x < width; ++x) {
                bool inside = x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
                u16 pixel = levels[n][y * width + x];
                // Counted over the whole level, inside or not: with the inside pixels checked one
                // by one, a total of size * size leaves no room for a stray write.
                written += pixel != UNTOUCHED;
                if (inside) {
                    EXPECT_EQ(pixel, R(0, 10 + n)) << "level " << n << " at " << x << ", " << y;
                }
            }
        }
        EXPECT_EQ(written, size * size) << "level " << n;
    }
    // Level 2 starts at (16, 8).
    EXPECT_EQ(levels[2][8 * 64 + 16], R(0, 12));
    EXPECT_EQ(levels[2][8 * 64 + 15], UNTOUCHED);
}

TEST(FntConvRegistry, HoldsTheSixteenConvertersUnderTheirKeys) {
    struct Key {
        u32 pixelBytes, effects, hash;
    };
    // The hash is effects * 4 + pixel bytes: 0x10 with 2 bytes gives 66, 0x40 with 2 bytes gives
    // 258.
    const Key keys[] = {
        {1, 0, 1},     {2, 0, 2},     {4, 0, 4},      {2, 0x1, 6},     {1, 0x4, 17},   {2, 0x4, 18},
        {4, 0x4, 20},  {2, 0x8, 34},  {1, 0x10, 65},  {2, 0x10, 66},   {4, 0x10, 68},  {2, 0x20, 130},
        {2, 0x40, 258},
    };
    for (const Key& key : keys) {
        const CFontConvInterface* conv = CFontConvInterface::Find(key.pixelBytes, key.effects);
        ASSERT_NE(conv, nullptr) << key.pixelBytes << " bytes, effects " << key.effects;
        EXPECT_EQ(conv->GetKey().GetHash(), key.hash);
    }
    u32 count = 0, fourByteBasic = 0;
    auto& registry = CFontConvInterface::GetRegistry();
    // Find returns a single converter, so two under the same key only show by walking the list.
    for (CFontConvInterface* conv = registry.Head(); conv; conv = registry.Next(conv)) {
        ++count;
        fourByteBasic += conv->GetKey() == CFontConvHashKey(4, 0);
    }
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(fourByteBasic, 2u);
    // The absent combination that the fallback test above relies on; registering it would break
    // that test.
    EXPECT_EQ(CFontConvInterface::Find(2, FONT_EFFECT_BOLD | FONT_EFFECT_SHADOW), nullptr);
    EXPECT_EQ(CFontConvInterface::Find(4, FONT_EFFECT_OUTLINE), nullptr);
}
