// Glyph sheets against the GDI stand-in's own raster of the same glyphs, and text
// meshes in the mesh record.
#include "Gfx/Misc/MiscFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrImage.h"
#include "Platform/Gdi/Gdi.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

using namespace Platform;

namespace {

// Heights come out as points * 96 / 72 * scale: 72 points give 96, 12 give 16, 12 at scale 2 give
// 32 and 10 at scale 1.5 give 20. Bit 0 of the flags asks for bold and bit 1 for italic, so 3 asks
// for both.
TEST(MiscFont, RequestsFollowPointSizeScaleAndFlags) {
    struct Case {
        u32 points, flags;
        float scale;
        MiscFontRequest expected;
    };
    for (const Case& c : {Case{72, 0, 1.0f, {96, FW_NORMAL, false}}, Case{12, 3, 1.0f, {16, FW_BOLD, true}},
                          Case{12, 2, 2.0f, {32, FW_NORMAL, true}}, Case{10, 1, 1.5f, {20, FW_BOLD, false}}}) {
        MiscFontRequest r = MiscFontRequestOf(c.points, c.flags, c.scale);
        EXPECT_EQ(r.height, c.expected.height) << c.points;
        EXPECT_EQ(r.weight, c.expected.weight);
        EXPECT_EQ(r.italic, c.expected.italic);
    }
}

// Owns the image in bits and frees it on destruction, even when a test stops early at a failed
// ASSERT. A copy would free the same image twice, so pass a Sheet by pointer as Draw does. The
// rectangles hold left, top, right and bottom in x, y, z and w, as fractions of the sheet.
struct Sheet {
    ImgBits bits = nullptr;
    std::vector<Coord4f> rects;
    ~Sheet() { GrImageFree(bits); }
    u32 Pixel(u32 width, u32 x, u32 y) const { return static_cast<u32*>(bits[0])[y * width + x]; }
};

// Expects a fresh Sheet: a second call on the same one would lose the first image without freeing
// it. The rectangles are sized beforehand, since MiscFontRasterize gets only a bare pointer and a
// count.
void Draw(Sheet* sheet, u32 width, u32 height, std::vector<u16> characters, u32 points = 32) {
    MiscFontFailure failure = nullptr;
    sheet->rects.resize(characters.size());
    sheet->bits = MiscFontRasterize(u"DejaVu Sans", points, 0, 1.0f, width, height, characters.data(),
                                    u32(characters.size()), sheet->rects.data(), &failure);
    ASSERT_NE(sheet->bits, nullptr) << failure;
}

TEST(MiscFont, AnEmptyListGivesATransparentWhiteSheet) {
    Sheet sheet;
    Draw(&sheet, 16, 8, {});
    for (u32 i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(static_cast<u32*>(sheet.bits[0])[i], 0x00FFFFFFu) << i;
}

// The coverage of each glyph is what GDI's TextOutW draws for it at the same place.
TEST(MiscFont, GlyphCoverageIsTheFontLayersRaster) {
    const u32 width = 128, height = 64;
    Sheet sheet;
    Draw(&sheet, width, height, {'A', 'g', '@'});
    GdiDcScope scope;
    BITMAPINFO info = {};
    // The negative height makes the bitmap top-down, so pixel p here and pixel p of the sheet are
    // the same place.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), i32(width), -i32(height), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* pixels = nullptr;
    scope.bitmap = CreateDIBSection(scope.dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    scope.oldBitmap = SelectObject(scope.dc, scope.bitmap);
    // MulDiv rounds 32 * 96 / 72 = 42.67 to 43, the size Draw's default of 32 points leads to. The
    // minus sign asks GDI for a character height rather than a cell height.
    scope.font = CreateFontW(-MulDiv(32, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, u"DejaVu Sans");
    scope.oldFont = SelectObject(scope.dc, scope.font);
    SetTextColor(scope.dc, RGB(255, 255, 255));
    SetBkMode(scope.dc, TRANSPARENT);
    const char16_t text[] = {'A', 'g', '@'};
    int inked = 0;
    // Multiplying the fractions by the sheet's size and rounding gives back the whole pixel at
    // which each glyph was placed. One call per character keeps advance widths out of the
    // comparison.
    for (int i = 0; i < 3; ++i)
        TextOutW(scope.dc, int(std::lround(sheet.rects[i].x * width)), int(std::lround(sheet.rects[i].y * height)),
                 &text[i], 1);
    int wrong = 0;
    for (u32 p = 0; p < width * height; ++p) {
        // The text is white, so the red byte alone carries the coverage. The sheet must hold the
        // same number as alpha over white: coverage 0x80 becomes 0x80FFFFFF.
        const u32 coverage = static_cast<u32*>(pixels)[p] >> 16 & 0xFF;
        inked += coverage != 0;
        wrong += static_cast<u32*>(sheet.bits[0])[p] != (coverage << 24 | 0xFFFFFF);
    }
    EXPECT_EQ(wrong, 0);
    // Two blank images would also agree, so some ink is required.
    EXPECT_GT(inked, 100);
}

TEST(MiscFont, CharactersFillRowsAndWideOnesTakeARowEach) {
    Sheet sheet;
    Draw(&sheet, 256, 256, {'i', 'i', 'W', 'W'});
    // The space of DejaVu Sans at 43 px is 14 px wide: spacing ceil(0.3 * 14) = 5.
    const float spacing = 5.0f / 256;
    EXPECT_FLOAT_EQ(sheet.rects[0].x, spacing);
    EXPECT_FLOAT_EQ(sheet.rects[1].x, sheet.rects[0].z + spacing) << "the same row";
    EXPECT_EQ(sheet.rects[1].y, 0.0f);
    // A W is wider than a sheet less two spacings: every W, the first too, starts a new
    // row, cy + 4 below the last.
    const float w = sheet.rects[2].z - sheet.rects[2].x, h = sheet.rects[2].w - sheet.rects[2].y;
    // One pixel too narrow for a W with a spacing on either side: a W of 40 pixels would get a
    // sheet of 49, leaving 39 between the spacings.
    const u32 narrow = u32(std::lround(w * 256)) + 2 * 5 - 1;
    Sheet rows;
    Draw(&rows, narrow, 512, {'W', 'W', 'W'});
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(rows.rects[i].x, 5.0f / narrow) << i;
        // The factor i + 1 shows that even the first W leaves row 0 empty behind it.
        EXPECT_FLOAT_EQ(rows.rects[i].y * 512, float(i + 1) * (h * 256 + 4)) << i;
    }
    // Rows past the bottom are clipped but keep their rectangles.
    Sheet clipped;
    Draw(&clipped, narrow, 8, {'W', 'W'});
    EXPECT_GT(clipped.rects[1].y, 1.0f);
}

TEST(MiscFont, RefusalsNameWhatCouldNotBeMade) {
    MiscFontFailure failure = nullptr;
    u16 c = 'A';
    Coord4f rect;
    // 65536 * 65536 is 2^32 pixels, one more than a u32 can count.
    EXPECT_EQ(MiscFontRasterize(u"DejaVu Sans", 12, 0, 1, 0x10000, 0x10000, &c, 1, &rect, &failure), nullptr);
    EXPECT_STREQ(failure, "bitmap");
    failure = nullptr;
    // Blanks alone are refused, unlike the empty string, for which the next test expects a mesh
    // without vertices.
    EXPECT_EQ(MiscFontMesh(u"DejaVu Sans", 12, 0, u"   ", 0, 1, &failure), nullptr);
    EXPECT_STREQ(failure, "text mesh");
}

TEST(MiscFont, TextMeshesArePositionsAndNormalsWithTheirIndices) {
    MiscFontFailure failure = nullptr;
    MeshData* empty = MiscFontMesh(u"DejaVu Sans", 12, 0, u"", 0, 1, &failure);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->fvf, u32(GR_FVF_POSITION | GR_FVF_NORMAL));
    EXPECT_EQ(empty->VertexCount(), 0u);
    EXPECT_EQ(empty->index.Count(), 0u);
    delete empty;
    MeshData* mesh = MiscFontMesh(u"DejaVu Sans", 12, MISC_FONT_FLAG_BOLD, u"Hi", 0.01f, 0.25f, &failure);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->normal.Count(), mesh->VertexCount());
    ASSERT_GT(mesh->index.Count(), 0u);
    EXPECT_EQ(mesh->index.Count() % 3, 0u);
    u32 highest = 0;
    // The start values lie outside the expected range on the wrong sides, so a mesh without
    // vertices could not pass the depth checks.
    float zMin = 1, zMax = -1;
    for (unsigned i = 0; i < mesh->index.Count(); ++i)
        highest = std::max<u32>(highest, mesh->index[i]);
    for (unsigned v = 0; v < mesh->VertexCount(); ++v)
        zMin = std::min(zMin, mesh->position[v].z), zMax = std::max(zMax, mesh->position[v].z);
    EXPECT_LT(highest, mesh->VertexCount());
    // The 0.25 passed in is the depth, which runs from z = 0 backwards. Both ends are exact in a
    // float, so no tolerance is needed.
    EXPECT_EQ(zMin, -0.25f);
    EXPECT_EQ(zMax, 0.0f);
    delete mesh;
}

}  // namespace
