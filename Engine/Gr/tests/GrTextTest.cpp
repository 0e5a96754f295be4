// Text models: the page layout of paged bands, page-based models in the font sheets,
// cached-glyph models (clipping, mnemonic colour, glyph uses), the text material's
// validation and the end-of-frame watch of page-based builds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Gr/Fnt/tools/FntEncode.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontCache.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrText.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"

namespace grtest {
namespace {

std::vector<std::u16string> s_perfLines;
void CapturePerf(int severity, const wchar* text) {
    if (severity == LOG_TYPE_PERF)
        s_perfLines.push_back(text);
}

struct GlyphShape {
    u32 top, width, height;
};

constexpr Coord4f NO_CLIP = {-1e6f, -1e6f, 1e6f, 1e6f};
constexpr u32 WHITE = 0xFFFFFFFF;

// One device on the recorder, the texture and font code started.
class GrTextTest : public GrDeviceTest {
protected:
    void SetUp() override {
        GrDeviceTest::SetUp();
        s_perfLines.clear();
        LogAddCallback(CapturePerf);
        GrTextureStartup();
        GrFontStartup();
        ASSERT_TRUE(Create());
        Lines();
    }
    void TearDown() override {
        for (HGrModel model : m_models)
            HandleClose(model);
        for (HGrFont font : m_fonts)
            HandleClose(font);
        EXPECT_EQ(s_fontCache, nullptr) << "the last font leaves the cache alive";
        LogRemoveCallback(CapturePerf);
        GrDeviceTest::TearDown();
        EXPECT_EQ(IGrTexture2dGetCount(), 0u) << "texture data left alive";
    }

    // A font of the line height with levels 0, 255, 255, 255 and one fully covered glyph
    // per shape from 'A' on.
    CIGrFont* MakeFont(u32 lineHeight, const std::vector<GlyphShape>& shapes) {
        TFArray<u8> records;
        u32 widest = 1;
        for (const GlyphShape& shape : shapes) {
            std::vector<u8> pixels(shape.width * shape.height, 255);
            FontEncodeRecord(shape.top, shape.width, shape.height, pixels.data(), &records);
            widest = std::max(widest, shape.width);
        }
        HGrFont font = GrFontCreate(0, {widest, lineHeight});
        m_fonts.push_back(font);
        GrFontAddRangeData(0, 'A', records.Count(), records.Ptr());
        return IGrFontFromHandle(font);
    }
    HGrModel Keep(HGrModel model) {
        if (model)
            m_models.push_back(model);
        return model;
    }
    CIGrModel* Cached(CIGrFont* font, const std::u16string& text, const Coord4f& clip = NO_CLIP, u32 flags = 0,
                      u32 color = WHITE) {
        CIGrModel* model = IGrFontCreateTextModel(font, text.c_str(), nullptr, 10.0f, {0, 0, 0}, clip, &color, flags);
        if (model)
            Keep(IGrModelWrap(model));
        return model;
    }
    static GrFontCachedGlyph* Entry(CIGrFont* font, u16 ch, u32 effects = 0) {
        return s_fontCache->GetCachedGlyph(ch, font->m_id, effects);
    }
    static u64 UsedTexels() {
        u64 used = 0;
        for (u32 i = 0; i < s_fontCache->GetSheetCount(); ++i)
            used += u64(GR_FONT_SHEET_SIDE) * GR_FONT_SHEET_SIDE - s_fontCache->GetSheet(i)->GetFreeTexels();
        return used;
    }
    // Idle frames far apart: the build rate watch forgets everything.
    static void Settle() {
        for (int i = 0; i < 64; ++i) {
            s_now += 200 * 10000ull;
            IGrFontEndFrame();
        }
    }

    std::vector<HGrFont> m_fonts;
    std::vector<HGrModel> m_models;
};

TEST(GrTextPageLayout, BandsAndPagesFollowTheColumnsAndBandHeight) {
    struct Case {
        u32 columns, bandHeight, bands, pages;
        Coord2u lastPage;
    };
    const Case cases[] = {
        {300, 32, 2, 1, {256, 64}},     // two bands stacked in one page
        {100, 32, 1, 1, {128, 32}},     // one band: as wide as its power of two
        {0, 4, 1, 1, {4, 4}},           // nothing visible: the smallest page
        {255 * 9, 32, 10, 2, {256, 64}}, // a full page, then two bands
        {255 * 8 + 10, 32, 9, 2, {32, 32}}, // a lone narrow band: at least the band height wide
        {298, 4, 2, 1, {256, 32}},      // height doubled until the width is below 16 times it
    };
    for (const Case& c : cases) {
        GrTextPageLayout layout = IGrFontLayoutPages(c.columns, c.bandHeight);
        EXPECT_EQ(layout.bandCount, c.bands) << c.columns;
        EXPECT_EQ(layout.bandsPerPage, 256 / c.bandHeight) << c.columns;
        EXPECT_EQ(layout.pageCount, c.pages) << c.columns;
        EXPECT_EQ(layout.lastPage.x, c.lastPage.x) << c.columns;
        EXPECT_EQ(layout.lastPage.y, c.lastPage.y) << c.columns;
    }
}
}  // namespace
}  // namespace grtest
