// Fonts and text: fontconfig picks the file, FreeType renders each glyph once per realised
// font into its coverage store, and the text calls blend those coverages.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "Platform/Gdi/GdiInternal.h"
#include "Platform/Gdi/GdiOutline.h"
#include "Platform/User/UserText.h"

namespace Platform {

namespace {

constexpr int GDI_FACE_NAME_CHARS = 31;      // a face name's limit, as in a LOGFONT
constexpr int GDI_DEFAULT_CELL_HEIGHT = 16;  // height 0 and the stock font
constexpr int GDI_MAX_HEIGHT = 16384;        // larger requests are refused
constexpr FT_Fixed GDI_ITALIC_SHEAR = 0x3333;  // 0.2 in 16.16: x grows by a fifth of y
constexpr int GDI_BOLD_DIVISOR = 24;          // synthesised bold widens by em / 24, at least 1 px
constexpr size_t GDI_FONT_CACHE_SIZE = 16;    // realised fonts kept open without an HFONT

// Windows face names the engine asks for, and the Debian family that stands in for each.
struct GdiFaceAlias {
    const char* name;  // lower case
    const char* family;
};
constexpr GdiFaceAlias GDI_FACE_ALIASES[] = {
    {"courier new", "Liberation Mono"},
    {"verdana", "DejaVu Sans"},
};

// FreeType's library, fontconfig's configuration and the caches below are shared by every
// font; opening and closing faces, matching and the caches go through this lock.
std::mutex s_fontLock;

struct GdiMatch {
    std::string path;
    int index;
};

// Leaked on purpose, like the registry: fonts may be deleted from exit actions.
// fontconfig's answers by family, weight and italic.
std::unordered_map<std::string, GdiMatch>& GdiMatchCache() {
    static auto* cache = new std::unordered_map<std::string, GdiMatch>;
    return *cache;
}
// Realised fonts, most recently asked for first.
std::vector<std::shared_ptr<GdiRealFont>>& GdiFontCache() {
    static auto* cache = new std::vector<std::shared_ptr<GdiRealFont>>;
    return *cache;
}

FT_Library GdiFreeType() {
    static FT_Library library = [] {
        FT_Library made = nullptr;
        return FT_Init_FreeType(&made) ? nullptr : made;
    }();
    return library;
}

std::string GdiFamilyFor(const char16_t* faceName) {
    char16_t name[GDI_FACE_NAME_CHARS + 1] = {};
    for (int i = 0; faceName && i < GDI_FACE_NAME_CHARS && faceName[i]; ++i)
        name[i] = faceName[i];
    std::string family = UserTextToUtf8(name);
    std::string lower = family;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    for (const GdiFaceAlias& alias : GDI_FACE_ALIASES)
        if (lower == alias.name)
            return alias.family;
    return family;
}

// fontconfig's best file for the family and style, and when character is not 0 one that
// has that character (fontconfig's fallback); false when it has none. Under s_fontLock.
bool GdiMatchFile(const std::string& family, int weight, bool italic, std::string* path, int* index,
                  uint32_t character = 0) {
    std::string key = family + '\n' + std::to_string(weight) + (italic ? "i" : "") + '\n' + std::to_string(character);
    auto cached = GdiMatchCache().find(key);
    if (cached != GdiMatchCache().end()) {
        *path = cached->second.path;
        *index = cached->second.index;
        return true;
    }
    // fontconfig's state goes at exit, so that a leak check sees a clean process.
    static const bool ready = FcInit() && std::atexit(FcFini) == 0;
    if (!ready)
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    if (!family.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (character) {
        FcCharSet* wanted = FcCharSetCreate();
        if (wanted) {
            FcCharSetAddChar(wanted, character);
            FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
            FcCharSetDestroy(wanted);
        }
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8* file = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    FcCharSet* has = nullptr;
    if (character && (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) != FcResultMatch || !has ||
                      !FcCharSetHasChar(has, character)))
        found = false;  // the nearest font lacks it too
    if (found) {
        *path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch)
            *index = 0;
        GdiMatchCache()[key] = {*path, *index};
    }
    FcPatternDestroy(match);
    return found;
}

// Sizes the face for a GDI height and records its ascent and descent; answers the em
// height in pixels, 0 on failure. The OS/2 table's Windows metrics, when the face has
// them, are what GDI itself measures with.
int GdiSizeFace(GdiRealFont* font, int height) {
    FT_Face face = font->face;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    bool windowsMetrics = os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0;
    int em = -height;
    if (height > 0) {
        int cellUnits = windowsMetrics ? os2->usWinAscent + os2->usWinDescent : face->ascender - face->descender;
        em = cellUnits > 0 ? std::max(1, MulDiv(height, face->units_per_EM, cellUnits)) : height;
    }
    if (em > GDI_MAX_HEIGHT)
        return 0;  // a cell height over a face whose cell is tiny
    if (FT_IS_SCALABLE(face)) {
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(em)))
            return 0;
    } else {
        if (face->num_fixed_sizes <= 0)
            return 0;
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i)
            if (std::abs(face->available_sizes[i].height - em) < std::abs(face->available_sizes[best].height - em))
                best = i;
        if (FT_Select_Size(face, best))
            return 0;
        windowsMetrics = false;
    }
    if (windowsMetrics && face->units_per_EM) {
        font->ascent = MulDiv(os2->usWinAscent, em, face->units_per_EM);
        font->descent = MulDiv(os2->usWinDescent, em, face->units_per_EM);
    } else {
        font->ascent = int32_t((face->size->metrics.ascender + 63) >> 6);
        font->descent = int32_t((-face->size->metrics.descender + 63) >> 6);
    }
    return em;
}

// Opens and sizes a face; null when FreeType cannot. Under s_fontLock.
std::shared_ptr<GdiRealFont> GdiRealize(const char* path, int faceIndex, int height, bool bold, bool italic,
                                        bool mono) {
    auto font = std::make_shared<GdiRealFont>();
    font->path = path;
    font->faceIndex = faceIndex;
    font->height = height;
    font->bold = bold;
    font->italic = italic;
    font->mono = mono;
    FT_Library library = GdiFreeType();
    if (!library || FT_New_Face(library, path, faceIndex, &font->face)) {
        font->face = nullptr;
        return nullptr;
    }
    int em = GdiSizeFace(font.get(), height);
    if (!em) {
        FT_Done_Face(std::exchange(font->face, nullptr));  // the destructor would take the lock
        return nullptr;
    }
    // Styles the file lacks are made from its outlines; whole pixels keep advances whole.
    bool outline = FT_IS_SCALABLE(font->face);
    if (outline && bold && !(font->face->style_flags & FT_STYLE_FLAG_BOLD))
        font->emboldenX = std::max(64, (em * 64 / GDI_BOLD_DIVISOR + 32) & ~63);
    font->slant = outline && italic && !(font->face->style_flags & FT_STYLE_FLAG_ITALIC);
    return font;
}

HFONT GdiOpenFont(const char* path, int faceIndex, int height, int weight, bool italic, uint32_t quality) {
    if (height == 0)
        height = GDI_DEFAULT_CELL_HEIGHT;
    if (height < -GDI_MAX_HEIGHT || height > GDI_MAX_HEIGHT)
        return nullptr;
    bool bold = weight >= FW_SEMIBOLD, mono = quality == NONANTIALIASED_QUALITY;
    auto* font = new (std::nothrow) GdiFont;
    if (!font)
        return nullptr;
    font->kind = GDI_KIND_FONT;
    std::shared_ptr<GdiRealFont> evicted;  // closed after the lock is let go
    {
        std::lock_guard lock(s_fontLock);
        auto& cache = GdiFontCache();
        auto same = std::find_if(cache.begin(), cache.end(), [&](const std::shared_ptr<GdiRealFont>& f) {
            return f->path == path && f->faceIndex == faceIndex && f->height == height && f->bold == bold &&
                   f->italic == italic && f->mono == mono;
        });
        if (same != cache.end()) {
            font->real = *same;
            std::rotate(cache.begin(), same, same + 1);
        } else if ((font->real = GdiRealize(path, faceIndex, height, bold, italic, mono))) {
            cache.insert(cache.begin(), font->real);
            if (cache.size() > GDI_FONT_CACHE_SIZE) {
                evicted = std::move(cache.back());
                cache.pop_back();
            }
        }
    }
    if (!font->real) {
        delete font;
        return nullptr;
    }
    GdiRegister(font);
    return font;
}

// Copies the slot's rendered bitmap into the font's store as 0 ... 255 coverage.
void GdiStoreCoverage(GdiRealFont* font, const FT_Bitmap& rendered, GdiGlyph* glyph) {
    glyph->width = int32_t(rendered.width);
    glyph->rows = int32_t(rendered.rows);
    glyph->offset = font->coverage.size();
    if (!rendered.width || !rendered.rows)
        return;
    FT_Bitmap gray;
    FT_Bitmap_Init(&gray);
    const FT_Bitmap* source = &rendered;
    int levels = 256;
    if (rendered.pixel_mode != FT_PIXEL_MODE_GRAY || rendered.pitch < 0) {
        if (FT_Bitmap_Convert(GdiFreeType(), &rendered, &gray, 1)) {
            FT_Bitmap_Done(GdiFreeType(), &gray);
            glyph->width = glyph->rows = 0;
            return;
        }
        source = &gray;
        levels = std::max<int>(2, gray.num_grays);
    }
    font->coverage.resize(glyph->offset + size_t(glyph->width) * size_t(glyph->rows));
    uint8_t* out = font->coverage.data() + glyph->offset;
    for (int32_t y = 0; y < glyph->rows; ++y) {
        const uint8_t* row = source->buffer + ptrdiff_t(y) * source->pitch;
        for (int32_t x = 0; x < glyph->width; ++x)
            *out++ = levels == 256 ? row[x] : uint8_t(row[x] * 255 / (levels - 1));
    }
    FT_Bitmap_Done(GdiFreeType(), &gray);
}

// The next character of counted UTF-16 text; a surrogate pair is one character and an
// unpaired surrogate stays as it is (the face has no glyph for it).
uint32_t GdiNextChar(const char16_t* text, int count, int* i) {
    uint32_t c = text[(*i)++];
    if (c >= 0xD800 && c <= 0xDBFF && *i < count && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
    return c;
}

// The sum of the text's advances; false for bad arguments. The caller holds font->lock.
bool GdiMeasure(GdiRealFont* font, const char16_t* text, int count, int64_t* width) {
    if (count < 0 || (count > 0 && !text))
        return false;
    *width = 0;
    for (int i = 0; i < count;)
        if (const GdiGlyph* glyph = GdiFontGlyph(font, GdiNextChar(text, count, &i)))
            *width += glyph->advance;
    return true;
}

// Blends the coverage over the target towards pixel, clipped.
void GdiBlendGlyph(const GdiTarget& t, int64_t x0, int64_t y0, const GdiGlyph& glyph, const uint8_t* coverage,
                   uint32_t pixel) {
    const GdiBitmap* bitmap = t.bitmap;
    int64_t xa = std::max<int64_t>(x0, t.x0), xb = std::min<int64_t>(x0 + glyph.width, t.x1);
    int64_t ya = std::max<int64_t>(y0, t.y0), yb = std::min<int64_t>(y0 + glyph.rows, t.y1);
    for (int64_t y = ya; y < yb; ++y) {
        const uint8_t* cov = coverage + size_t(y - y0) * size_t(glyph.width);
        uint32_t* row = bitmap->Row(int32_t(y));
        for (int64_t x = xa; x < xb; ++x) {
            uint32_t a = cov[x - x0];
            if (!a)
                continue;
            uint32_t d = row[x], out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                uint32_t dc = d >> shift & 0xFF, tc = pixel >> shift & 0xFF;
                out |= ((dc * (255 - a) + tc * a + 127) / 255) << shift;
            }
            row[x] = out;
        }
    }
}

}  // namespace

// ---- Fonts ---------------------------------------------------------------------------------

HFONT CreateFontW(int height, int, int, int, int weight, uint32_t italic, uint32_t, uint32_t, uint32_t, uint32_t,
                  uint32_t, uint32_t quality, uint32_t, const char16_t* faceName) {
    weight = weight == FW_DONTCARE ? FW_NORMAL : std::clamp(weight, 1, 1000);
    std::string path;
    int index = 0;
    {
        std::lock_guard lock(s_fontLock);
        if (!GdiMatchFile(GdiFamilyFor(faceName), weight, italic != 0, &path, &index))
            return nullptr;
    }
    return GdiOpenFont(path.c_str(), index, height, weight, italic != 0, quality);
}

HFONT GdiCreateFontFromFile(const char* path, int faceIndex, int height, int weight, bool italic, uint32_t quality) {
    return GdiOpenFont(path, faceIndex, height, weight, italic, quality);
}

GdiFont* GdiStockFont() {
    static GdiFont* stock = [] {
        HFONT font = CreateFontW(0, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"");
        if (font)
            font->stock = true;
        return font;
    }();
    return stock;
}

GdiRealFont::~GdiRealFont() {
    if (face) {
        std::lock_guard guard(s_fontLock);
        FT_Done_Face(face);
    }
}

namespace {

// The face that draws a character the font's own face lacks, sized to the same em; null
// when no font of the machine has it. Under font->lock.
FT_Face GdiFallbackFace(GdiRealFont* font, uint32_t character) {
    auto known = font->fallbackFaces.find(character);
    if (known != font->fallbackFaces.end())
        return known->second;
    FT_Face chosen = nullptr;
    {
        std::lock_guard guard(s_fontLock);
        std::string path;
        int index = 0;
        if (GdiMatchFile("", font->bold ? FW_BOLD : FW_NORMAL, font->italic, &path, &index, character) &&
            (path != font->path || index != font->faceIndex)) {
            auto same = std::find_if(font->fallbacks.begin(), font->fallbacks.end(),
                                     [&](const std::shared_ptr<GdiRealFont>& f) {
                                         return f->path == path && f->faceIndex == index;
                                     });
            if (same != font->fallbacks.end()) {
                chosen = (*same)->face;
            } else {
                int em = font->face->size ? int(font->face->size->metrics.y_ppem) : 0;
                if (auto made = GdiRealize(path.c_str(), index, em > 0 ? -em : font->height, font->bold,
                                           font->italic, font->mono)) {
                    chosen = made->face;
                    font->fallbacks.push_back(std::move(made));
                }
            }
        }
    }
    font->fallbackFaces[character] = chosen;
    return chosen;
}

}  // namespace

const GdiGlyph* GdiFontGlyph(GdiRealFont* font, uint32_t character) {
    auto found = font->glyphs.find(character);
    if (found != font->glyphs.end())
        return &found->second;
    FT_Face face = font->face;
    FT_Int32 load = font->mono ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT;
    // Glyph 0 is the face's missing-glyph box: a character the face lacks comes from a face
    // that has it, at the same size, when the machine has one.
    FT_UInt glyphIndex = FT_Get_Char_Index(face, character);
    if (!glyphIndex && character > 0x20)
        if (FT_Face other = GdiFallbackFace(font, character)) {
            face = other;
            glyphIndex = FT_Get_Char_Index(face, character);
        }
    if (FT_Load_Glyph(face, glyphIndex, load))
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (font->emboldenX)
            FT_Outline_EmboldenXY(&slot->outline, font->emboldenX, 0);
        if (font->slant) {
            FT_Matrix shear = {0x10000, GDI_ITALIC_SHEAR, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
    }
    if (FT_Render_Glyph(slot, font->mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL))
        return nullptr;
    GdiGlyph glyph = {};
    glyph.advance = int32_t((slot->advance.x + 32) >> 6) + (font->emboldenX >> 6);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    GdiStoreCoverage(font, slot->bitmap, &glyph);
    return &font->glyphs.emplace(character, glyph).first->second;
}

// ---- Text ----------------------------------------------------------------------------------

BOOL GetTextExtentPoint32W(HDC handle, const char16_t* text, int count, SIZE* size) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || !dc->font || !size)
        return 0;
    GdiRealFont* font = dc->font->real.get();
    std::lock_guard lock(font->lock);
    int64_t width = 0;
    if (!GdiMeasure(font, text, count, &width))
        return 0;
    size->cx = int32_t(std::min<int64_t>(width, INT32_MAX));
    size->cy = font->ascent + font->descent;
    return 1;
}

BOOL TextOutW(HDC handle, int x, int y, const char16_t* text, int count) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || !dc->font)
        return 0;
    GdiRealFont* font = dc->font->real.get();
    std::lock_guard lock(font->lock);
    int64_t width = 0;
    if (!GdiMeasure(font, text, count, &width))
        return 0;
    GdiTarget target = GdiTargetOf(dc);
    int64_t left = x + target.ox, top = y + target.oy;
    if (dc->bkMode == OPAQUE)
        GdiFillRect(target, left, top, left + width, top + font->ascent + font->descent,
                    GdiPixelFromColor(dc->bkColor));
    // Every glyph is in the store now, so the coverage no longer moves.
    uint32_t ink = GdiPixelFromColor(dc->textColor);
    int64_t pen = left, baseline = top + font->ascent;
    for (int i = 0; i < count;) {
        const GdiGlyph* glyph = GdiFontGlyph(font, GdiNextChar(text, count, &i));
        if (!glyph)
            continue;
        GdiBlendGlyph(target, pen + glyph->left, baseline - glyph->top, *glyph,
                      font->coverage.data() + glyph->offset, ink);
        pen += glyph->advance;
    }
    return 1;
}

// ---- Outlines ------------------------------------------------------------------------------

BOOL GdiGetGlyphOutline(HDC handle, uint32_t character, GdiGlyphOutline* outline) {
    GdiDc* dc = GdiLookupDc(handle);
    if (!dc || !dc->font || !outline)
        return 0;
    GdiRealFont* font = dc->font->real.get();
    std::lock_guard lock(font->lock);
    FT_Face face = font->face;
    if (!FT_IS_SCALABLE(face) ||
        FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP))
        return 0;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return 0;
    // The synthesised bold of the drawn text, from 26.6 pixels of the sized face into design units.
    const FT_UShort em = face->units_per_EM ? face->units_per_EM : 1;
    const FT_UShort ppem = face->size && face->size->metrics.y_ppem ? face->size->metrics.y_ppem : em;
    FT_Pos embolden = FT_Pos(int64_t(font->emboldenX) * em / (int64_t(ppem) * 64));
    if (font->emboldenX)
        FT_Outline_EmboldenXY(&slot->outline, embolden, 0);
    if (font->slant) {
        FT_Matrix shear = {0x10000, GDI_ITALIC_SHEAR, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    const FT_Outline& source = slot->outline;
    outline->points.clear();
    outline->contourEnds.clear();
    outline->points.reserve(size_t(source.n_points));
    for (int i = 0; i < source.n_points; ++i) {
        const char tag = FT_CURVE_TAG(source.tags[i]);
        outline->points.push_back({float(source.points[i].x), float(source.points[i].y),
                                   tag == FT_CURVE_TAG_ON      ? GDI_OUTLINE_ON
                                   : tag == FT_CURVE_TAG_CONIC ? GDI_OUTLINE_CONIC
                                                               : GDI_OUTLINE_CUBIC});
    }
    for (int c = 0; c < source.n_contours; ++c)
        outline->contourEnds.push_back(uint32_t(source.contours[c]) + 1);
    outline->advance = float(slot->advance.x + (font->emboldenX ? embolden : 0));
    outline->unitsPerEm = float(em);
    outline->evenOdd = source.flags & FT_OUTLINE_EVEN_ODD_FILL;
    return 1;
}

}  // namespace Platform
