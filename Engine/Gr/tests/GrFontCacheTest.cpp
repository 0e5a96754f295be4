// The glyph cache: entries shared by key, use counts and the end-of-frame collection,
// font sheets and the pages counter, the texels of a cell, and cells too large for a
// sheet.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/Fnt/FntConv.h"
#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/Fnt/tools/FntEncode.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontCache.h"
#include "Engine/Gr/GrFontInternal.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::s_errors;

constexpr u16 FIRST_CHAR = 'A';

struct GlyphShape {
    u32 top, width, height;
};

// Coverage of glyph pixel (x, y): 0, 102 or 255, each a FONT_LEVELS value.
u8 Coverage(u32 x, u32 y) {
    constexpr u8 VALUES[3] = {0, 102, 255};
    return VALUES[(x + 2 * y) % 3];
}

// The expected ARGB 4444 texel of coverage v through the white ramp of levels 0, 255,
// 255, 255: white, alpha v (102 and 255 are multiples of 17, so any rounding agrees).
u16 WhiteTexel(u8 v) { return static_cast<u16>((v / 17) << 12 | 0x0FFF); }

class GrFontCacheTest : public textest::GrTexTest {
protected:
    void SetUp() override {
        GrTexTest::SetUp();
        GrFontStartup();
    }
    void TearDown() override {
        for (HGrFont font : m_fonts)
            HandleClose(font);
        EXPECT_EQ(g_fontCache, nullptr) << "the last font leaves the cache alive";
        GrTexTest::TearDown();
    }

    // A font of the line height with levels 0, 255, 255, 255 and one glyph per shape
    // from FIRST_CHAR on, each filled with Coverage.
    CIGrFont* MakeFont(u32 lineHeight, const std::vector<GlyphShape>& shapes) {
        TFArray<u8> records;
        u32 widest = 1;
        for (const GlyphShape& shape : shapes) {
            std::vector<u8> pixels(shape.width * shape.height);
            for (u32 y = 0; y < shape.height; ++y)
                for (u32 x = 0; x < shape.width; ++x)
                    pixels[y * shape.width + x] = Coverage(x, y);
            FontEncodeRecord(shape.top, shape.width, shape.height, pixels.data(), &records);
            widest = std::max(widest, shape.width);
        }
        HGrFont font = GrFontCreate(0, {widest, lineHeight});
        m_fonts.push_back(font);
        GrFontAddRangeData(0, FIRST_CHAR, records.Count(), records.Ptr());
        return IGrFontFromHandle(font);
    }

    static u32 PagesLastFrame() {
        IGrFontEndFrame();
        IGrPerfEndFrame();
        return GrPerfGetCounter(GR_COUNTER_FONT_PAGES, GR_PERIOD_LAST_FRAME);
    }
    static u64 FreeTexels(u32 sheet = 0) { return g_fontCache->GetSheet(sheet)->GetFreeTexels(); }

    std::vector<HGrFont> m_fonts;
};

constexpr u64 SHEET_TEXELS = u64(GR_FONT_SHEET_SIDE) * GR_FONT_SHEET_SIDE;

}  // namespace

TEST_F(GrFontCacheTest, OneEntryPerCharacterEffectsAndFont) {
    CIGrFont* font = MakeFont(21, {{3, 12, 10}});
    CIGrFont* twin = MakeFont(21, {{3, 12, 10}});
    GrFontCachedGlyph* plain = font->CacheGlyph('A', 0);
    ASSERT_NE(plain, nullptr);
    u64 freeAfterOne = FreeTexels();
    EXPECT_EQ(font->CacheGlyph('A', 0), plain);
    EXPECT_EQ(FreeTexels(), freeAfterOne) << "a hit takes no sheet space";
    EXPECT_EQ(g_fontCache->GetCachedGlyph('A', font->m_id, 0), plain);

    GrFontCachedGlyph* bold = font->CacheGlyph('A', FONT_EFFECT_BOLD);
    GrFontCachedGlyph* other = twin->CacheGlyph('A', 0);
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(bold, plain);
    EXPECT_NE(other, plain);
    EXPECT_NE(other, bold);
    EXPECT_EQ(FreeTexels(), SHEET_TEXELS - 3 * 15 * 22);
    // One sheet: every entry answers the same texture object, at its own place.
    EXPECT_EQ(g_fontCache->GetSheetCount(), 1u);
    EXPECT_EQ(bold->texture, plain->texture);
    EXPECT_EQ(other->texture, plain->texture);
    EXPECT_FALSE(bold->position.x == plain->position.x && bold->position.y == plain->position.y);
    EXPECT_EQ(plain->useCount, 0u);

    // Effect bits no converter reads still make their own key; this one lands in the
    // same slot of the lookup front as the plain entry.
    GrFontCachedGlyph* underlined = font->CacheGlyph('A', GR_FONT_TEXT_UNDERLINE);
    ASSERT_NE(underlined, nullptr);
    EXPECT_NE(underlined, plain);
    EXPECT_EQ(font->CacheGlyph('A', 0), plain);
    EXPECT_EQ(font->CacheGlyph('A', GR_FONT_TEXT_UNDERLINE), underlined);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrFontCacheTest, AnUnusedEntryLivesToTheEndOfItsFrame) {
    CIGrFont* font = MakeFont(21, {{3, 12, 10}});
    GrFontCachedGlyph* glyph = font->CacheGlyph('A', 0);
    ASSERT_NE(glyph, nullptr);
    CIGrFontCache::AddUse(glyph);
    CIGrFontCache::AddUse(glyph);
    CIGrFontCache::ReleaseUse(glyph);
    EXPECT_EQ(g_unusedGlyphs.Head(), nullptr) << "one use left";
    CIGrFontCache::ReleaseUse(glyph);
    EXPECT_EQ(g_unusedGlyphs.Head(), glyph);

    // Taken again within the frame: the end of frame only unlists it.
    EXPECT_EQ(font->CacheGlyph('A', 0), glyph);
    CIGrFontCache::AddUse(glyph);
    IGrFontEndFrame();
    EXPECT_EQ(g_unusedGlyphs.Head(), nullptr);
    EXPECT_EQ(g_fontCache->GetCachedGlyph('A', font->m_id, 0), glyph);
    EXPECT_EQ(FreeTexels(), SHEET_TEXELS - 15 * 22);

    // Released twice within one frame it is listed once.
    CIGrFontCache::ReleaseUse(glyph);
    CIGrFontCache::AddUse(glyph);
    CIGrFontCache::ReleaseUse(glyph);
    EXPECT_EQ(g_unusedGlyphs.Head(), glyph);
    EXPECT_EQ(g_unusedGlyphs.Next(glyph), nullptr);
    IGrFontEndFrame();
    EXPECT_EQ(g_fontCache->GetCachedGlyph('A', font->m_id, 0), nullptr);
    EXPECT_EQ(FreeTexels(), SHEET_TEXELS) << "the rectangle went back to the sheet";
    EXPECT_EQ(g_fontCache->GetSheetCount(), 1u) << "an empty sheet stays";
}

TEST_F(GrFontCacheTest, AFullSheetOpensASecondAndThePagesCounterFollows) {
    // Cells of 128 x 256: two fill a sheet.
    CIGrFont* font = MakeFont(255, {{0, 125, 1}, {0, 125, 1}, {0, 125, 1}});
    EXPECT_EQ(PagesLastFrame(), 0u);
    GrFontCachedGlyph* a = font->CacheGlyph('A', 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cellDims.x, 128u);
    EXPECT_EQ(a->cellDims.y, 256u);
    EXPECT_EQ(PagesLastFrame(), 1u);
    GrFontCachedGlyph* b = font->CacheGlyph('B', 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(FreeTexels(), 0u);
    EXPECT_EQ(PagesLastFrame(), 1u);
    GrFontCachedGlyph* c = font->CacheGlyph('C', 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(g_fontCache->GetSheetCount(), 2u);
    EXPECT_EQ(b->texture, a->texture);
    EXPECT_NE(c->texture, a->texture);
    EXPECT_EQ(c->position.x, 0u);
    EXPECT_EQ(c->position.y, 0u);
    EXPECT_EQ(PagesLastFrame(), 2u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrFontCacheTest, ACellHoldsTheGlyphConvertedThroughTheWhiteRamp) {
    // 12 pixels wide, rows 3 - 12 of a line of 21: a cell of 15 x 22.
    const GlyphShape shape = {3, 12, 10};
    CIGrFont* font = MakeFont(21, {shape});
    GrFontCachedGlyph* plain = font->CacheGlyph('A', 0);
    GrFontCachedGlyph* bold = font->CacheGlyph('A', FONT_EFFECT_BOLD);
    ASSERT_TRUE(plain && bold);
    EXPECT_EQ(plain->cellDims.x, 15u);
    EXPECT_EQ(plain->cellDims.y, 22u);

    std::vector<u16> sheet(SHEET_TEXELS);
    DdiTextureBlt(IGrTextureGetId(plain->texture), sheet.data(), GR_FORMAT_ARGB_4444, GR_FONT_SHEET_SIDE * 2, 0);
    auto texel = [&](const GrFontCachedGlyph* glyph, u32 x, u32 y) {
        return sheet[(glyph->position.y + y) * GR_FONT_SHEET_SIDE + glyph->position.x + x];
    };
    // The oracle: the glyph's coverage at (x, y) of the cell, 0 outside its bitmap; bold
    // takes the maximum with the column on the left.
    auto coverage = [&](u32 x, u32 y) -> u8 {
        if (x >= shape.width || y < shape.top || y >= shape.top + shape.height)
            return 0;
        return Coverage(x, y - shape.top);
    };
    for (u32 y = 0; y < 22; ++y)
        for (u32 x = 0; x < 15; ++x) {
            SCOPED_TRACE(testing::Message() << "texel " << x << ", " << y);
            EXPECT_EQ(texel(plain, x, y), WhiteTexel(coverage(x, y)));
            u8 left = x ? coverage(x - 1, y) : 0;
            EXPECT_EQ(texel(bold, x, y), WhiteTexel(std::max(left, coverage(x, y))));
        }
}

TEST_F(GrFontCacheTest, ACellTallerThanASheetCachesNothingAndLogsOncePerFont) {
    for (u32 lineHeight : {256u, 300u}) {
        SCOPED_TRACE(lineHeight);
        s_errors.clear();
        CIGrFont* font = MakeFont(lineHeight, {{0, 10, 10}, {0, 10, 10}});
        EXPECT_EQ(font->CacheGlyph('A', 0), nullptr);
        EXPECT_EQ(font->CacheGlyph('B', 0), nullptr);
        EXPECT_EQ(font->CacheGlyph('A', 0), nullptr);
        EXPECT_EQ(s_errors.size(), 1u);
        EXPECT_EQ(g_fontCache->GetSheetCount(), 0u) << "no sheet is opened for a cell that cannot fit";
    }
}

TEST_F(GrFontCacheTest, APageGetsItsOwnTextureAndItsAreaReturnsWithIt) {
    MakeFont(21, {{3, 12, 10}});
    ImgBits image = ImgMemAlloc(GR_FORMAT_ARGB_4444, {256, 64}, 1, nullptr);
    ImgRect rect;
    CIGrTexture* page = g_fontCache->AllocatePage({256, 60}, image, GR_FORMAT_ARGB_4444, {256, 64}, 1, &rect);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(rect.x1 - rect.x0, 256u);
    EXPECT_EQ(rect.y1 - rect.y0, 60u);
    ASSERT_EQ(g_fontCache->GetSheetCount(), 1u);
    EXPECT_NE(page, g_fontCache->GetSheet(0)->GetTexture());
    EXPECT_EQ(IGrTextureGetData(page), IGrTextureGetData(g_fontCache->GetSheet(0)->GetTexture()));
    EXPECT_EQ(FreeTexels(), SHEET_TEXELS - 256 * 60);
    // Too high for any sheet: refused without a new sheet.
    EXPECT_EQ(g_fontCache->AllocatePage({4, 257}, image, GR_FORMAT_ARGB_4444, {256, 64}, 1, &rect), nullptr);
    EXPECT_EQ(g_fontCache->GetSheetCount(), 1u);
    page->Release();
    EXPECT_EQ(FreeTexels(), SHEET_TEXELS);
    ImgMemFree(image);
}

TEST_F(GrFontCacheTest, TheLastFontFreesEveryEntryAndSheet) {
    CIGrFont* font = MakeFont(21, {{3, 12, 10}, {3, 12, 10}});
    GrFontCachedGlyph* inUse = font->CacheGlyph('A', 0);
    GrFontCachedGlyph* unused = font->CacheGlyph('B', 0);
    ASSERT_TRUE(inUse && unused);
    CIGrFontCache::AddUse(inUse);
    CIGrFontCache::AddUse(unused);
    CIGrFontCache::ReleaseUse(unused);
    ASSERT_NE(g_fontCache->GetEmptyTexture(), nullptr);
    HandleClose(m_fonts.back());
    m_fonts.clear();
    EXPECT_EQ(g_fontCache, nullptr);
    EXPECT_EQ(g_unusedGlyphs.Head(), nullptr);
    EXPECT_EQ(IGrTexture2dGetCount(), 0u);
    IGrFontEndFrame();  // without a cache: nothing to do
}

TEST_F(GrFontCacheTest, TheEmptyTextureIsOneTransparentDxt1Block) {
    MakeFont(21, {{3, 12, 10}});
    CIGrTexture* empty = g_fontCache->GetEmptyTexture();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(g_fontCache->GetEmptyTexture(), empty);
    Coord2u dims;
    u32 levels, flags;
    IGrTextureGetData(empty)->GetInfo(&dims, &levels, &flags);
    EXPECT_EQ(dims.x, 4u);
    EXPECT_EQ(dims.y, 4u);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(IGrTextureGetData(empty)->GetFormat(), GR_FORMAT_DXT1);
    u32 texels[16];
    DdiTextureBlt(IGrTextureGetId(empty), texels, GR_FORMAT_ARGB_8888, 16, 0);
    for (u32 texel : texels)
        EXPECT_EQ(texel >> 24, 0u) << "alpha";
}

// ---- The device's end of frame ------------------------------------------------------

namespace {

class GrFontCacheDeviceTest : public grtest::GrDeviceTest {
protected:
    void SetUp() override {
        GrDeviceTest::SetUp();
        GrTextureStartup();
        GrFontStartup();
    }
    void TearDown() override {
        if (m_font)
            HandleClose(m_font);
        GrDeviceTest::TearDown();
    }
    // The default font's glyph of ch, cached, used once and given back.
    GrFontCachedGlyph* CacheUnused(u32 ch) {
        if (!m_font)
            m_font = GrFontCreateDefault();
        GrFontCachedGlyph* glyph = IGrFontFromHandle(m_font)->CacheGlyph(ch, 0);
        CIGrFontCache::AddUse(glyph);
        CIGrFontCache::ReleaseUse(glyph);
        return glyph;
    }
    bool Cached(u32 ch) const { return g_fontCache->GetCachedGlyph(ch, IGrFontFromHandle(m_font)->m_id, 0); }

    HGrFont m_font = nullptr;
};

}  // namespace

TEST_F(GrFontCacheDeviceTest, PresentAndDeviceDeathCollectUnusedGlyphs) {
    HGrDevice device = Create();
    ASSERT_TRUE(device);
    CacheUnused('A');
    ASSERT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    ASSERT_TRUE(GrDevicePresent(device));
    EXPECT_FALSE(Cached('A'));
    // The fonts' step runs before the frame is recorded: the sheet counts in this frame.
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_FONT_PAGES, GR_PERIOD_LAST_FRAME), 1u);
    CacheUnused('B');
    Close(device);
    EXPECT_FALSE(Cached('B'));
}

// ---- Engine errors -------------------------------------------------------------------

namespace {

void ReleaseAnUnusedGlyph() {
    ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    GrFontCachedGlyph glyph = {};
    CIGrFontCache::ReleaseUse(&glyph);
}

void CacheACharacterWithoutGlyph() {
    ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    GrFontStartup();
    IGrFontFromHandle(GrFontCreateDefault())->CacheGlyph(' ', 0);
}

}  // namespace

TEST(GrFontCacheDeathTest, EngineMisuseAsserts) {
    EXPECT_EXIT(ReleaseAnUnusedGlyph(), testing::ExitedWithCode(1), "report 0: refCount");
    EXPECT_EXIT(CacheACharacterWithoutGlyph(), testing::ExitedWithCode(1), "report 0: fontGlyph");
}
