// Fonts: creation, ranges loaded on demand, glyph lookup and the automatic metrics.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/Fnt/tools/FntEncode.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontInternal.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

// Byte offsets of the default set's records, and its end.
TFArray<u32> DefaultRecordOffsets() {
    TFArray<u32> offsets;
    EXPECT_TRUE(FontRleListRecords(FONT_DEFAULT_DATA, FONT_DEFAULT_BYTES, &offsets));
    offsets.Add(FONT_DEFAULT_BYTES);
    return offsets;
}

// The engine path of a file of the fuzz corpus.
std::u16string CorpusPath(const char* name) {
    std::string system = std::string(FONT_TEST_CORPUS) + "/" + name;
    wchar wide[MAX_PATH_CHARS];
    PlatformPathFromSystem(system.c_str(), wide, MAX_PATH_CHARS);
    return wide;
}

class GrFontTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        GrFontStartup();
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    void TearDown() override {
        LogRemoveCallback(CaptureLog);
        for (HGrFont font : m_fonts)
            HandleClose(font);
        TempDirTest::TearDown();
    }
    HGrFont Keep(HGrFont font) {
        if (font)
            m_fonts.push_back(font);
        return font;
    }
    // A resident range of the default set's records first ... first + count - 1 added
    // to the newest font.
    static void AddDefaultSlice(u32 first, u32 count) {
        TFArray<u32> offsets = DefaultRecordOffsets();
        u32 index = first - FONT_DEFAULT_FIRST_CHAR;
        GrFontAddRangeData(0, first, offsets[index + count] - offsets[index], FONT_DEFAULT_DATA + offsets[index]);
    }

    std::vector<HGrFont> m_fonts;
};

}  // namespace

TEST_F(GrFontTest, TheDefaultFontHoldsOneResidentRangeOf94Glyphs) {
    HGrFont font = Keep(GrFontCreateDefault());
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    Coord2u cell = GrFontGetCellSize(font);
    EXPECT_EQ(cell.x, 18u);
    EXPECT_EQ(cell.y, 21u);
    EXPECT_EQ(fontPtr->m_params.m_autoFlags, 0x30u);
    ASSERT_EQ(fontPtr->m_ranges.Count(), 1u);
    const GrFontRange& range = fontPtr->m_ranges[0];
    EXPECT_EQ(range.state, u32(FONT_RANGE_RESIDENT));
    EXPECT_EQ(range.firstChar, 33u);
    EXPECT_EQ(range.termChar, 127u);
    EXPECT_EQ(range.glyphs.SlotCount(), 2048u);
    EXPECT_EQ(fontPtr->m_dirty, 1u);
    TFArray<u32> offsets = DefaultRecordOffsets();
    for (u32 ch = 33; ch < 127; ++ch) {
        GrFontGlyph* glyph = fontPtr->FindGlyph(ch);
        ASSERT_NE(glyph, nullptr) << ch;
        EXPECT_EQ(glyph->offset, offsets[ch - 33]);
        EXPECT_EQ(glyph->range, 0u);
    }
    for (u32 ch : {0u, 32u, 127u, 0x41u + 0x10000u})
        EXPECT_EQ(fontPtr->FindGlyph(ch), nullptr) << ch;
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrFontTest, FixedLevelsStayAndSpacingFollowsTheLineHeight) {
    // Zero all-automatic flag: levels 0, 255, 255, 255 whatever the glyph data.
    struct Case {
        u32 lineHeight, spacing, spaceWidth;
    } cases[] = {{21, 1, 6}, {1, 1, 1}, {24, 1, 6}, {25, 2, 7}, {48, 2, 12}};
    for (const Case& c : cases) {
        CIGrFont* fontPtr = IGrFontFromHandle(Keep(GrFontCreate(0, {18, c.lineHeight})));
        AddDefaultSlice(33, 94);
        fontPtr->UpdateMetrics();
        EXPECT_EQ(fontPtr->m_dirty, 0u);
        const u8* level = fontPtr->m_params.m_coverageLevels;
        EXPECT_EQ(std::vector<u8>(level, level + 4), (std::vector<u8>{0, 255, 255, 255}));
        EXPECT_EQ(fontPtr->m_params.m_profileThreshold, 127u);
        EXPECT_EQ(fontPtr->m_params.m_spacing, c.spacing) << c.lineHeight;
        EXPECT_EQ(fontPtr->m_params.m_spaceWidth, c.spaceWidth) << c.lineHeight;
    }
}

TEST_F(GrFontTest, GivenValuesStayAndZerosBecomeAutomatic) {
    // Levels 0 and 3 and the space width are given as 0.
    CIGrFont* fontPtr = IGrFontFromHandle(Keep(GrFontCreateEx(0x8000, 0x00F0, 3, 0, {10, 8})));
    EXPECT_EQ(fontPtr->m_params.m_autoFlags,
              u32(GR_FONT_AUTO_ALPHA_START | GR_FONT_AUTO_HIGHLIGHT | GR_FONT_AUTO_SPACE_WIDTH));
    fontPtr->UpdateMetrics();
    const u8* level = fontPtr->m_params.m_coverageLevels;
    // No ranges: level 3 starts at 0 and is raised to level 2.
    EXPECT_EQ(std::vector<u8>(level, level + 4), (std::vector<u8>{0, 0x80, 0xF0, 0xF0}));
    EXPECT_EQ(fontPtr->m_params.m_profileThreshold, 0x40u);
    EXPECT_EQ(fontPtr->m_params.m_spacing, 3u);
    EXPECT_EQ(fontPtr->m_params.m_spaceWidth, 2u);
}

TEST_F(GrFontTest, AutomaticLevelsComeFromTheCoverageHistogram) {
    // Coverage 0 x 6, 102 x 2, 151 x 1, 206 x 3, 255 x 4 in one 4 x 4 glyph.
    // Bins 1-254: 102:2, 151:1, 206:3; the median (t = 3) is 206, the mode from there
    // 206, so level 2 = 206. Level 1: 90th percentile of bins 1-205 (t = 2) is 151.
    // Level 3: 95th percentile of bins 207-255 is 255. Threshold (0 + 151) / 2 = 75.
    const u8 pixels[16] = {0, 0, 102, 102, 151, 206, 206, 206, 255, 255, 255, 255, 0, 0, 0, 0};
    TFArray<u8> record;
    FontEncodeRecord(0, 4, 4, pixels, &record);
    CIGrFont* fontPtr = IGrFontFromHandle(Keep(GrFontCreate(1, {4, 4})));
    GrFontAddRangeData(0, '#', record.Count(), record.Ptr());
    fontPtr->UpdateMetrics();
    const u8* level = fontPtr->m_params.m_coverageLevels;
    EXPECT_EQ(std::vector<u8>(level, level + 4), (std::vector<u8>{0, 151, 206, 255}));
    EXPECT_EQ(fontPtr->m_params.m_profileThreshold, 75u);
    // A range not read yet has no coverage and changes nothing.
    ASSERT_EQ(GrFontAddRange(m_fonts.back(), 'a', 'z', u"not-read-yet"), 0);
    fontPtr->UpdateMetrics();
    EXPECT_EQ(std::vector<u8>(level, level + 4), (std::vector<u8>{0, 151, 206, 255}));
    EXPECT_EQ(fontPtr->m_ranges[1].state, u32(FONT_RANGE_UNLOADED));
}

TEST_F(GrFontTest, LetterProfilesTakeInkPerZoneAndRowsBelowTheCellStayOut) {
    // Line height 8: zone = y / 2. The glyph starts at row 1 and is 9 rows high, so its
    // last two rows (y 8 and 9) lie below the cell. Threshold 127 (levels 0, 255).
    const u8 X = 255, h = 141, l = 121;
    const u8 pixels[9][4] = {
        {0, 0, X, 0},  // y 1, zone 0
        {0, X, h, X},  // y 2, zone 1
        {l, 0, 0, 0},  // y 3, zone 1: 121 is below the threshold
        {0, 0, 0, 0},  // y 4, zone 2
        {0, 0, 0, 0},  // y 5, zone 2
        {0, 0, 0, X},  // y 6, zone 3
        {0, 0, 0, 0},  // y 7, zone 3
        {X, 0, 0, 0},  // y 8: below the cell
        {X, X, 0, 0},  // y 9: below the cell
    };
    TFArray<u8> data;
    FontEncodeRecord(1, 4, 9, &pixels[0][0], &data);
    FontEncodeRecord(1, 4, 9, &pixels[0][0], &data);
    CIGrFont* fontPtr = IGrFontFromHandle(Keep(GrFontCreate(0, {4, 8})));
    GrFontAddRangeData(0, '@', data.Count(), data.Ptr());  // '@' is no letter, 'A' is
    fontPtr->UpdateMetrics();
    const GrFontProfile& letter = fontPtr->FindGlyph('A')->profile;
    EXPECT_EQ(letter.valid, 1u);
    EXPECT_EQ(std::vector<u32>(letter.width, letter.width + 4), (std::vector<u32>{1, 3, 0, 1}));
    EXPECT_EQ(letter.left[0], 2u);
    EXPECT_EQ(letter.left[1], 1u);
    EXPECT_EQ(letter.left[3], 3u);
    const GrFontProfile& other = fontPtr->FindGlyph('@')->profile;
    EXPECT_EQ(other.valid, 0u);
    EXPECT_EQ(std::vector<u32>(other.left, other.left + 4), (std::vector<u32>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<u32>(other.width, other.width + 4), (std::vector<u32>{4, 4, 4, 4}));
}

TEST_F(GrFontTest, FileRangesLoadOnFirstUseAndSpaceNeverTouchesThem) {
    HGrFont font = Keep(GrFontCreate(0, {18, 21}));
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    fontPtr->UpdateMetrics();
    std::u16string path = CorpusPath("default.bin");
    // The range covers the space too; adding it reads nothing and leaves the metrics.
    ASSERT_EQ(GrFontAddRange(font, 32, 127, path.c_str()), 0);
    const GrFontRange& range = fontPtr->m_ranges[0];
    EXPECT_EQ(range.state, u32(FONT_RANGE_UNLOADED));
    EXPECT_EQ(range.glyphs.SlotCount(), 128u);
    EXPECT_EQ(fontPtr->m_dirty, 0u);
    EXPECT_EQ(fontPtr->FindGlyph(' '), nullptr);
    EXPECT_EQ(range.state, u32(FONT_RANGE_UNLOADED));
    EXPECT_EQ(fontPtr->m_lastRange, nullptr);
    // The file's first record is "!", but the range starts at the space: every record
    // lands one character early and the last one ("~") is missing.
    g_fontFrameTime = 1234;
    GrFontGlyph* glyph = fontPtr->FindGlyph('!');
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(range.state, u32(FONT_RANGE_LOADED));
    EXPECT_EQ(range.lastUsed, 1234u);
    EXPECT_EQ(range.data.Count(), FONT_DEFAULT_BYTES);
    EXPECT_EQ(fontPtr->m_dirty, 1u);
    EXPECT_EQ(glyph->offset, DefaultRecordOffsets()[1]);
    EXPECT_EQ(fontPtr->FindGlyph('~'), nullptr);
    EXPECT_TRUE(s_errors.empty());
    g_fontFrameTime = 0;
}

// A directory in a range file's place fails as a missing file does.
TEST_F(GrFontTest, ADirectoryInTheRangeFilesPlaceFailsTheRangeOnce) {
    std::filesystem::create_directory(m_system + "/folder.fnt");
    HGrFont font = Keep(GrFontCreate(0, {18, 21}));
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    ASSERT_EQ(GrFontAddRange(font, 0x41, 0x5B, At(u"folder.fnt").c_str()), 0);
    for (u32 ch : {'A', 'B'})
        EXPECT_EQ(fontPtr->FindGlyph(ch), nullptr);
    EXPECT_EQ(fontPtr->m_ranges[0].state, u32(FONT_RANGE_FAILED));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"Failed to load font range 0x41 - 0x5b"});
}

TEST_F(GrFontTest, AMissingFileLogsOnceAndLaterLookupsStayQuiet) {
    HGrFont font = Keep(GrFontCreate(0, {18, 21}));
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    ASSERT_EQ(GrFontAddRange(font, 0x41, 0x5B, At(u"missing.fnt").c_str()), 0);
    EXPECT_EQ(fontPtr->FindGlyph('A'), nullptr);
    EXPECT_EQ(fontPtr->m_ranges[0].state, u32(FONT_RANGE_FAILED));
    for (u32 ch : {'A', 'B', 'Z', 'A'})
        EXPECT_EQ(fontPtr->FindGlyph(ch), nullptr);
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_EQ(s_errors[0], u"Failed to load font range 0x41 - 0x5b");
}

TEST_F(GrFontTest, MalformedRangeFilesLeaveTheRangeWithoutGlyphs) {
    struct Case {
        const char* file;
        u32 glyphs;
    } cases[] = {{"default.bin", 94}, {"truncated.bin", 0}, {"overlong.bin", 0}, {"badtype.bin", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        s_errors.clear();
        HGrFont font = Keep(GrFontCreate(1, {18, 21}));
        CIGrFont* fontPtr = IGrFontFromHandle(font);
        ASSERT_EQ(GrFontAddRange(font, 33, 127, CorpusPath(c.file).c_str()), 0);
        u32 found = 0;
        for (u32 ch = 33; ch < 127; ++ch)
            found += fontPtr->FindGlyph(ch) != nullptr;
        EXPECT_EQ(found, c.glyphs);
        EXPECT_EQ(fontPtr->m_ranges[0].state, u32(c.glyphs ? FONT_RANGE_LOADED : FONT_RANGE_FAILED));
        EXPECT_EQ(s_errors.size(), c.glyphs ? 0u : 1u);
        // Metrics of a failed range see no data.
        fontPtr->UpdateMetrics();
    }
}

TEST_F(GrFontTest, TwoRangesUsedAlternatelyAreServedWithoutWalkingTheArray) {
    HGrFont font = Keep(GrFontCreate(0, {18, 21}));
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    AddDefaultSlice('!', 15);  // range 0: '!' ... '/'
    AddDefaultSlice('0', 10);  // range 1: digits
    AddDefaultSlice('A', 26);  // range 2: capitals
    ASSERT_EQ(fontPtr->m_ranges[1].termChar, ':');
    EXPECT_EQ(fontPtr->FindGlyph('0')->range, 1u);
    EXPECT_EQ(fontPtr->FindGlyph('A')->range, 2u);
    EXPECT_EQ(fontPtr->m_lastRange, &fontPtr->m_ranges[2]);
    EXPECT_EQ(fontPtr->m_prevRange, &fontPtr->m_ranges[1]);
    // Widen range 0 over everything behind the font's back: a walk of the array would
    // now answer from it, the two recent pointers do not.
    fontPtr->m_ranges[0].termChar = 127;
    for (u32 ch : {'5', 'B', '7', 'C', 'Z', '9'}) {
        GrFontGlyph* glyph = fontPtr->FindGlyph(ch);
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->range, ch >= 'A' ? 2u : 1u) << char(ch);
    }
    EXPECT_EQ(fontPtr->m_lastRange, &fontPtr->m_ranges[1]);
    EXPECT_EQ(fontPtr->m_prevRange, &fontPtr->m_ranges[2]);
    // Adding a range clears both pointers.
    ASSERT_EQ(GrFontAddRange(font, 0x100, 0x180, u"unused"), 0);
    EXPECT_EQ(fontPtr->m_lastRange, nullptr);
    EXPECT_EQ(fontPtr->m_prevRange, nullptr);
    // The walk now stops at the widened range, which has no record for '5'.
    EXPECT_EQ(fontPtr->FindGlyph('5'), nullptr);
    EXPECT_EQ(fontPtr->m_lastRange, &fontPtr->m_ranges[0]);
}

TEST_F(GrFontTest, FontsListNewestFirstWithRisingIds) {
    CIGrFont* first = IGrFontFromHandle(Keep(GrFontCreate(0, {8, 8})));
    CIGrFont* second = IGrFontFromHandle(Keep(GrFontCreate(0, {8, 8})));
    EXPECT_EQ(second->m_id, first->m_id + 1);
    EXPECT_EQ(s_fontList.Head(), second);
    EXPECT_EQ(s_fontList.Next(second), first);
    AddDefaultSlice('A', 1);  // index 0: the newest
    GrFontAddRangeData(1, 'B', 0, nullptr);
    EXPECT_EQ(second->m_ranges.Count(), 1u);
    ASSERT_EQ(first->m_ranges.Count(), 1u);
    EXPECT_EQ(first->m_ranges[0].termChar, 'B');  // no records: an empty range
    HandleClose(m_fonts.back());
    m_fonts.pop_back();
    EXPECT_EQ(s_fontList.Head(), first);
}

TEST_F(GrFontTest, BadArgumentsGiveAnErrorAndNoRange) {
    EXPECT_EQ(GrFontCreate(0, {0, 21}), nullptr);
    EXPECT_EQ(GrFontCreate(1, {18, 0}), nullptr);
    EXPECT_EQ(GrFontCreateEx(0, 0, 0, 0, {0, 0}), nullptr);
    EXPECT_EQ(s_errors.size(), 3u);
    HGrFont font = Keep(GrFontCreate(0, {18, 21}));
    struct Case {
        u32 first, term;
        const wchar* path;
    } cases[] = {
        {0, 10, u"a"},          // character 0
        {10, 10, u"a"},         // empty
        {20, 10, u"a"},         // reversed
        {0xFF00, 0x10001, u"a"},  // past 0xFFFF
        {10, 20, nullptr},      // no path
        {10, 20, u""},
    };
    s_errors.clear();
    for (const Case& c : cases)
        EXPECT_EQ(GrFontAddRange(font, c.first, c.term, c.path), -1) << c.first << "-" << c.term;
    GrFontAddRangeData(0, 0, FONT_DEFAULT_BYTES, FONT_DEFAULT_DATA);
    GrFontAddRangeData(0, 0x10000, FONT_DEFAULT_BYTES, FONT_DEFAULT_DATA);
    EXPECT_EQ(s_errors.size(), std::size(cases) + 2);
    EXPECT_EQ(IGrFontFromHandle(font)->m_ranges.Count(), 0u);
    // Resident data with a malformed record: the range is failed and empty.
    GrFontAddRangeData(0, 33, FONT_DEFAULT_BYTES - 1, FONT_DEFAULT_DATA);
    const GrFontRange& range = IGrFontFromHandle(font)->m_ranges[0];
    EXPECT_EQ(range.state, u32(FONT_RANGE_FAILED));
    EXPECT_EQ(range.termChar, 33u);
    EXPECT_EQ(IGrFontFromHandle(font)->FindGlyph('!'), nullptr);
    EXPECT_EQ(s_errors.back(), u"Failed to load font range 0x21 - 0xffff");
}

TEST(GrFontDeathTest, BadHandlesAndMissingFontsAssert) {
    GrFontStartup();
    EXPECT_ASSERT(GrFontGetCellSize(nullptr), "fontPtr");
    EXPECT_ASSERT(GrFontAddRangeData(1000, 33, 0, nullptr), "report 0: font\\|");
}

TEST_F(GrFontTest, ColourRampsArePackedByTheImageFormatsAndGoWithAnyFont) {
    HGrFont font = GrFontCreateDefault();
    const u32 white = 0xFFFFFFFF;
    const u8 levels[GR_FONT_LEVELS] = {0, 255, 255, 255};
    const u32* ramp = FntColorGetRamp(GR_FORMAT_ARGB_4444, &white, levels, levels + 2);
    ASSERT_NE(ramp, nullptr);
    EXPECT_EQ(ramp[0], 0x0FFFu);
    EXPECT_EQ(ramp[255], 0xFFFFu);
    EXPECT_EQ(FntColorGetRampCount(), 1u);
    HandleClose(font);
    EXPECT_EQ(FntColorGetRampCount(), 0u);
}
