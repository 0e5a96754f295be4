// Text models: the page layout of paged bands, page-based models in the font sheets,
// cached-glyph models (clipping, mnemonic colour, glyph uses), the text material's
// validation and the end-of-frame watch of page-based builds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/Fnt/tools/FntEncode.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontCache.h"
#include "Engine/Gr/GrFontInternal.h"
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
        EXPECT_EQ(g_fontCache, nullptr) << "the last font leaves the cache alive";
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
        return g_fontCache->GetCachedGlyph(ch, font->m_id, effects);
    }
    static u64 UsedTexels() {
        u64 used = 0;
        for (u32 i = 0; i < g_fontCache->GetSheetCount(); ++i)
            used += u64(GR_FONT_SHEET_SIDE) * GR_FONT_SHEET_SIDE - g_fontCache->GetSheet(i)->GetFreeTexels();
        return used;
    }
    // Texel (col, row) of the first page of a page-based model, read from its sheet
    // through the texture coordinates of its first vertex.
    static u16 PageTexel(HGrModel handle, u32 col, u32 row) {
        auto* geoset = dynamic_cast<CIGrGeoset*>(IGrModelGetGeometry(IGrModelFromHandle(handle), 0));
        const float* vertex = reinterpret_cast<const float*>(geoset->m_vertex->data.Ptr());
        const u32 x = u32(std::lround((vertex[3] - 1 / 512.0f) * 256)), y = u32(std::lround((vertex[4] - 1 / 512.0f) * 256));
        auto* data = static_cast<CIGrTexture2dData*>(IGrTextureGetData(g_fontCache->GetSheet(0)->GetTexture()));
        return static_cast<const u16*>(data->GetBits()[0])[(y + row) * GR_FONT_SHEET_SIDE + x + col];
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

TEST_F(GrTextTest, APageModelPlacesItsLineInOneSheetRectangle) {
    // 'A' fills the cell's height; its width is chosen so that the line measures 100.
    CIGrFont* font = MakeFont(21, {{0, 99, 21}});
    ASSERT_EQ(font->MeasureText(u"A", nullptr, ~0u, 0, nullptr).x, 100u);
    const u32 color = 0xFF204060;
    const u64 before = g_fontCache->GetSheetCount() ? UsedTexels() : 0;
    HGrModel handle = Keep(GrFontBuildModel(m_fonts.back(), u"A", -1, 21.0f, {0, 0, 0}, NO_CLIP, &color, 0));
    ASSERT_TRUE(handle);
    CIGrModel* model = IGrModelFromHandle(handle);
    EXPECT_EQ(model->m_category, GR_TEXT_MODEL_CATEGORY);
    ASSERT_EQ(IGrModelGetSubmodelCount(model), 1u);
    // A band of 128 x 32 in a page of 128 x 32, of which 24 rows are kept.
    EXPECT_EQ(UsedTexels() - before, 128u * 24u);
    auto* geoset = dynamic_cast<CIGrGeoset*>(IGrModelGetGeometry(model, 0));
    ASSERT_NE(geoset, nullptr);
    EXPECT_EQ(geoset->GetVertexFvf(), GR_TEXT_PAGE_FVF);
    EXPECT_EQ(geoset->m_vertexCount, 4u);
    // The band's window spans text columns -1 .. 100 (102 columns) and rows 0 .. 20: a
    // quad 101 units wide (one unit a pixel) and 21 high, its texture coordinates moved
    // into the sheet rectangle and half a texel inwards across, half a texel down.
    const float* v = reinterpret_cast<const float*>(geoset->m_vertex->data.Ptr());
    const float sx = std::lround((v[3] - 1 / 512.0f) * 256) / 256.0f;
    const float sy = std::lround((v[4] - 1 / 512.0f) * 256) / 256.0f;
    const float expected[4][5] = {{0, 21, 0, sx + 1 / 512.0f, sy + 1 / 512.0f},
                                  {101, 21, 0, sx + 102 / 256.0f - 1 / 512.0f, sy + 1 / 512.0f},
                                  {0, 0, 0, sx + 1 / 512.0f, sy + 21 / 256.0f + 1 / 512.0f},
                                  {101, 0, 0, sx + 102 / 256.0f - 1 / 512.0f, sy + 21 / 256.0f + 1 / 512.0f}};
    for (u32 i = 0; i < 4; ++i)
        for (u32 k = 0; k < 5; ++k)
            EXPECT_FLOAT_EQ(v[i * 5 + k], expected[i][k]) << "vertex " << i << " value " << k;
    ASSERT_EQ(geoset->m_index.Count(), 6u);
    EXPECT_EQ(std::vector<u16>(geoset->m_index.Ptr(), geoset->m_index.Ptr() + 6), (std::vector<u16>{0, 1, 2, 2, 1, 3}));
    // The text starts at page column 1, in the colour as ARGB 4444.
    EXPECT_EQ(PageTexel(handle, 1, 0), 0xF246);
    EXPECT_EQ(PageTexel(handle, 99, 20), 0xF246);
    EXPECT_EQ(PageTexel(handle, 0, 0) >> 12, 0) << "transparent";
    EXPECT_EQ(PageTexel(handle, 101, 0) >> 12, 0);
}

TEST_F(GrTextTest, PageModelsRefuseBadInputAndShowTheMnemonicUnderline) {
    CIGrFont* font = MakeFont(21, {{0, 8, 5}});
    (void)font;
    HGrFont handle = m_fonts.back();
    const u32 color = WHITE;
    EXPECT_FALSE(GrFontBuildModel(handle, nullptr, -1, 1.0f, {0, 0, 0}, NO_CLIP, &color, 0));
    EXPECT_TRUE(ErrorSaid(u"GrFontBuildModel: text"));
    for (float height : {0.0f, -1.0f, NAN, INFINITY}) {
        s_errors.clear();
        EXPECT_FALSE(GrFontBuildModel(handle, u"A", -1, height, {0, 0, 0}, NO_CLIP, &color, 0));
        EXPECT_TRUE(ErrorSaid(u"GrFontBuildModel: height > 0")) << height;
    }
    EXPECT_FALSE(GrFontBuildModel(reinterpret_cast<HGrFont>(m_devices.back()), u"A", -1, 1.0f, {0, 0, 0}, NO_CLIP,
                                  &color, 0));
    EXPECT_TRUE(ErrorSaid(u"GrFontBuildModel: fontPtr"));

    // 'A' inks rows 0 - 4 only; a mnemonic underline lies on the last row of the cell.
    HGrModel plain = Keep(GrFontBuildModel(handle, u"A", -1, 1.0f, {0, 0, 0}, NO_CLIP, &color, GR_FONT_TEXT_MNEMONIC));
    HGrModel marked = Keep(GrFontBuildModel(handle, u"_A", -1, 1.0f, {0, 0, 0}, NO_CLIP, &color, GR_FONT_TEXT_MNEMONIC));
    ASSERT_TRUE(plain && marked);
    EXPECT_EQ(PageTexel(plain, 1, 0), 0xFFFF);
    EXPECT_EQ(PageTexel(marked, 1, 0), 0xFFFF);
    EXPECT_EQ(PageTexel(plain, 1, 20) >> 12, 0) << "transparent";
    EXPECT_EQ(PageTexel(marked, 1, 20), 0xFFFF);
}

TEST_F(GrTextTest, CachedModelsGroupQuadsColourMnemonicsAndGiveTheirUsesBack) {
    CIGrFont* font = MakeFont(20, {{0, 6, 20}, {0, 4, 20}});
    CIGrModel* model = Cached(font, u"A\x01" u"BA", NO_CLIP, 0, 0x80102030);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->m_category, GR_TEXT_MODEL_CATEGORY);
    EXPECT_EQ(Entry(font, 'A')->useCount, 2u);
    EXPECT_EQ(Entry(font, 'B')->useCount, 1u);
    ASSERT_EQ(IGrModelGetSubmodelCount(model), 1u);
    auto* geometry = dynamic_cast<CIGrFontGeometry*>(IGrModelGetGeometry(model, 0));
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->GetVertexCount(), 12u);
    EXPECT_EQ(geometry->GetIndexCount(), 18u);
    for (u32 i = 0; i < 12; ++i)
        EXPECT_EQ(geometry->m_vertex[i].color, 0x80102030u);
    // Height 10 for a line of 20: half a unit per pixel; 'A' is 6 + 3 texels wide.
    EXPECT_FLOAT_EQ(geometry->m_vertex[1].x - geometry->m_vertex[0].x, 4.5f);
    EXPECT_FLOAT_EQ(geometry->m_vertex[0].y, 10.0f);
    EXPECT_FLOAT_EQ(geometry->m_vertex[2].y, 0.0f);
    // The back end's copy: indices and vertices as they stand, never transformed.
    EXPECT_EQ(geometry->GetVertexFvf(), GR_TEXT_GLYPH_FVF);
    std::vector<GrTextGlyphVertex> vertices(12);
    std::vector<u16> indices(18);
    i32 transformed = 1;
    geometry->OutputVertices(12, vertices.data(), GR_TEXT_GLYPH_FVF, 18, indices.data(), nullptr, nullptr,
                             &transformed, 0);
    EXPECT_EQ(transformed, 0);
    EXPECT_EQ(memcmp(vertices.data(), geometry->m_vertex.Ptr(), 12 * sizeof(GrTextGlyphVertex)), 0);
    EXPECT_EQ(std::vector<u16>(geometry->m_index.Ptr(), geometry->m_index.Ptr() + 18), indices);
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 3u);
    EXPECT_EQ(indices[5], 3u);
    HandleClose(m_models.back());
    m_models.pop_back();
    EXPECT_EQ(Entry(font, 'A')->useCount, 0u);
    EXPECT_EQ(Entry(font, 'B')->useCount, 0u);

    // A mnemonic glyph turns orange with the text's alpha.
    model = Cached(font, u"_AB", NO_CLIP, GR_FONT_TEXT_MNEMONIC, 0x80102030);
    ASSERT_NE(model, nullptr);
    geometry = dynamic_cast<CIGrFontGeometry*>(IGrModelGetGeometry(model, 0));
    ASSERT_NE(geometry, nullptr);
    u32 orange = 0, plain = 0;
    for (u32 i = 0; i < geometry->GetVertexCount(); ++i)
        (geometry->m_vertex[i].color == 0x80FF6C00u ? orange : plain) += geometry->m_vertex[i].color == 0x80102030u ||
                                                                           geometry->m_vertex[i].color == 0x80FF6C00u;
    EXPECT_EQ(orange, 4u);
    EXPECT_EQ(plain, 4u);
}

TEST_F(GrTextTest, AGlyphWhoseRangeLoadsDuringTheLineIsPlacedByItsProfileAsMeasured) {
    // 'A' (6 wide) and 'B' (4 wide) fill the cell; their range is read from a file by
    // the first line that uses them.
    TFArray<u8> records;
    std::vector<u8> pixels(6 * 20, 255);
    FontEncodeRecord(0, 6, 20, pixels.data(), &records);
    FontEncodeRecord(0, 4, 20, pixels.data(), &records);
    const std::string system = testing::TempDir() + "cached-range-" + std::to_string(getpid()) + ".fnt";
    FILE* file = fopen(system.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(records.Ptr(), 1, records.Count(), file), records.Count());
    fclose(file);
    wchar path[MAX_PATH_CHARS];
    PlatformPathFromSystem(system.c_str(), path, MAX_PATH_CHARS);
    HGrFont font = GrFontCreate(0, {6, 20});
    m_fonts.push_back(font);
    ASSERT_EQ(GrFontAddRange(font, 'A', 'C', path), 0);
    CIGrFont* fontPtr = IGrFontFromHandle(font);

    // A at 0 advances to 1 (spacing 1) with its ink to 7; B kerns to 7 + 1: pixel 8,
    // 4 units at half a unit per pixel, the first time as every time after.
    for (int pass = 0; pass < 2; ++pass) {
        CIGrModel* model = Cached(fontPtr, u"AB");
        ASSERT_NE(model, nullptr);
        auto* geometry = dynamic_cast<CIGrFontGeometry*>(IGrModelGetGeometry(model, 0));
        ASSERT_NE(geometry, nullptr);
        ASSERT_EQ(geometry->GetVertexCount(), 8u);
        EXPECT_FLOAT_EQ(geometry->m_vertex[4].x, 4.0f) << "pass " << pass;
    }
    EXPECT_EQ(fontPtr->MeasureText(u"AB", nullptr, ~0u, 0, nullptr).x, 13u);
    remove(system.c_str());
}

TEST_F(GrTextTest, CachedModelsClipTheirQuadsAndShowNothingOutsideTheClip) {
    CIGrFont* font = MakeFont(20, {{0, 5, 20}});
    // 'A' is 8 texels (4 units) wide from x = 0; the clip keeps x 1 - 3 and y 2 - 10.
    CIGrModel* model = Cached(font, u"A", {1, 2, 3, 100});
    ASSERT_NE(model, nullptr);
    auto* geometry = dynamic_cast<CIGrFontGeometry*>(IGrModelGetGeometry(model, 0));
    ASSERT_NE(geometry, nullptr);
    const GrTextGlyphVertex* v = geometry->m_vertex.Ptr();
    EXPECT_FLOAT_EQ(v[0].x, 1.0f);
    EXPECT_FLOAT_EQ(v[1].x, 3.0f);
    EXPECT_FLOAT_EQ(v[2].y, 2.0f);
    const GrFontCachedGlyph* entry = Entry(font, 'A');
    const float u0 = entry->position.x / 256.0f + 1 / 512.0f, u1 = (entry->position.x + 8) / 256.0f + 1 / 512.0f;
    const float vt = entry->position.y / 256.0f + 1 / 512.0f, vb = (entry->position.y + 21) / 256.0f - 1 / 512.0f;
    EXPECT_FLOAT_EQ(v[0].u, u0 + (u1 - u0) / 4);
    EXPECT_FLOAT_EQ(v[1].u, u1 - (u1 - u0) / 4);
    EXPECT_FLOAT_EQ(v[0].v, vt);
    EXPECT_FLOAT_EQ(v[2].v, vb - (vb - vt) / 5);

    // Entirely outside: the invisible empty model, and no use left on the glyph.
    model = Cached(font, u"AA", {100, 0, 200, 10});
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(IGrModelGetSubmodelCount(model), 1u);
    EXPECT_EQ(model->m_submodel[0].flags & GrSubmodel::FLAG_VISIBLE, 0u);
    EXPECT_EQ(Entry(font, 'A')->useCount, 1u) << "only the first model's use";

    // Wholly above, below or just touching the clip (the line spans y 0 - 10): no quad
    // either, although the columns are inside.
    for (const Coord4f& clip : {Coord4f{-100, 20, 100, 30}, Coord4f{-100, -30, 100, -5}, Coord4f{-100, 10, 100, 30},
                                Coord4f{-100, -30, 100, 0}}) {
        model = Cached(font, u"AA", clip);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(IGrModelGetSubmodelCount(model), 1u) << clip.y;
        EXPECT_EQ(model->m_submodel[0].flags & GrSubmodel::FLAG_VISIBLE, 0u) << clip.y;
        EXPECT_EQ(Entry(font, 'A')->useCount, 1u) << clip.y;
    }
}

TEST_F(GrTextTest, CachedModelsAddUnderlineAndStrikeThroughQuads) {
    CIGrFont* font = MakeFont(20, {{0, 5, 20}});
    CIGrModel* model = Cached(font, u"AA", NO_CLIP, GR_FONT_TEXT_UNDERLINE | GR_FONT_TEXT_STRIKE, 0xFF00FF00);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(IGrModelGetSubmodelCount(model), 3u);
    // The underline only, when the clip cuts the middle of the line away.
    model = Cached(font, u"AA", {-100, 0, 100, 4}, GR_FONT_TEXT_UNDERLINE | GR_FONT_TEXT_STRIKE, 0xFF00FF00);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(IGrModelGetSubmodelCount(model), 2u);
}

TEST_F(GrTextTest, LongLinesSplitBeforeTheirIndicesWrap) {
    CIGrFont* font = MakeFont(20, {{0, 2, 20}});
    // 16385 glyphs make 65540 vertices: one more geometry than 16-bit indices allow.
    std::u16string text(16385, u'A');
    CIGrModel* model = Cached(font, text);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(IGrModelGetSubmodelCount(model), 2u);
    auto* first = dynamic_cast<CIGrFontGeometry*>(IGrModelGetGeometry(model, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetVertexCount(), 65536u);
    EXPECT_EQ(first->m_index[first->GetIndexCount() - 1], 65535u);
}

TEST_F(GrTextTest, TheEffectMaterialIsKeptOnlyWhenTheDeviceValidatesIt) {
    auto validations = [] {
        std::string dump = Lines();
        size_t count = 0;
        for (size_t at = dump.find("VALIDATE_SHADER"); at != std::string::npos; at = dump.find("VALIDATE_SHADER", at + 1))
            ++count;
        return count;
    };
    CIGrFont* good = MakeFont(20, {{0, 5, 20}});
    ASSERT_NE(Cached(good, u"A"), nullptr);
    EXPECT_EQ(good->m_materialState, 2u);
    EXPECT_EQ(validations(), 1u);
    ASSERT_NE(Cached(good, u"AA"), nullptr);
    EXPECT_EQ(validations(), 0u) << "validated once per font";

    DdiRecorderSetResult(DDI_CMD_VALIDATE_SHADER, DDI_ERR_NOT_SUPPORTED);
    CIGrFont* bad = MakeFont(20, {{0, 5, 20}});
    ASSERT_NE(Cached(bad, u"A"), nullptr);
    EXPECT_EQ(bad->m_materialState, 0u);
    EXPECT_EQ(validations(), 1u);
    CIGrModel* model = Cached(bad, u"AA");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(validations(), 0u) << "the effect is never tried again";
    EXPECT_EQ(IGrModelGetSubmodelMaterialFlags(model, 0), GR_TEXT_MATERIAL_FLAGS);
}

TEST_F(GrTextTest, FrequentPageBuildsWarnAfterSustainedBusyFrames) {
    MakeFont(20, {{0, 5, 20}});
    Settle();
    auto busyFrame = [](u32 ms) {
        for (int i = 0; i < 60; ++i)
            IGrFontCountBuild();
        s_now += ms * 10000ull;
        IGrFontEndFrame();
    };
    const std::u16string warning = u"GrFontBuildModel(): Extremely frequent calls. 0 pages allocated.";
    for (int frame = 1; frame <= 14; ++frame)
        busyFrame(16);
    EXPECT_TRUE(s_perfLines.empty()) << "the first busy frame counts nothing";
    busyFrame(16);
    ASSERT_EQ(s_perfLines.size(), 1u);
    EXPECT_EQ(s_perfLines[0], warning);

    // The score restarted; a pause of over 100 ms restarts it again.
    Settle();
    s_perfLines.clear();
    for (int frame = 1; frame <= 10; ++frame)
        busyFrame(16);
    busyFrame(150);
    for (int frame = 1; frame <= 4; ++frame)
        busyFrame(16);
    EXPECT_TRUE(s_perfLines.empty());
}

TEST_F(GrTextTest, GeometryOutlivingTheGlyphCacheGivesNothingBack) {
    CIGrFont* font = MakeFont(20, {{0, 5, 20}});
    CIGrModel* model = IGrFontCreateTextModel(font, u"A", nullptr, 1.0f, {0, 0, 0}, NO_CLIP, &WHITE, 0);
    ASSERT_NE(model, nullptr);
    HandleClose(m_fonts.back());
    m_fonts.pop_back();
    ASSERT_EQ(g_fontCache, nullptr);
    model->Release();
}

}  // namespace
}  // namespace grtest
