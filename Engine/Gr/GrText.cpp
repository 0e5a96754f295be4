/*
 * Turns a line of text into a model of textured quads, in one of two ways. The cached-glyph way
 * lays the line out, takes a use of each glyph it places from the font cache, sorts the glyphs by
 * texture and builds one geometry with one material per group; the geometry's destructor gives the
 * uses back. The page way renders the visible part of the line into page images band by band,
 * copies these into the font sheets and draws one quad per band. A pair of call counters watches
 * how often page builds are asked for and logs a performance warning.
 */
#include "Engine/Gr/GrFontInternal.h"
#include "Engine/Gr/GrText.h"

#include <algorithm>
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrFont.h"
#include "Engine/Gr/GrFontCache.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrStage.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/Fnt/FntBand.h"
#include "Engine/Gr/Fnt/FntConv.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "Core/Platform/Common/Log.h"

namespace {

// Half of one texel of a sheet 256 texels wide (1/256 / 2), so it has to change together with
// SHEET_SIDE.
constexpr float HALF_TEXEL = 1.0f / 512.0f;
constexpr float SHEET_SIDE = 256.0f;
// Indices are 16-bit: a group closes before its vertices would pass this.
constexpr u32 MAX_GROUP_VERTICES = 65536;

// Call-rate watch of page-based builds.
constexpr u32 BUSY_FRAME_CALLS = 50;
// Compared with s_buildScore, which gathers calls over many frames, and not with the calls of one
// frame.
constexpr u32 WARNING_SCORE = 800;
constexpr u32 PAUSE_MS = 100;
u32 s_buildCalls;
u32 s_busyFrames;
u32 s_buildScore;

// Moves the buffer without copying elements. The count is read first because Detach gives the
// buffer up, and the source must be empty afterwards: the text model builder goes on filling the
// same group arrays for its next group.
template <class T>
void TakeArray(TFArray<T>* dest, TFArray<T>& source) {
    const u32 count = source.Count();
    dest->Attach(source.Detach(), count);
}

// A material of one texture layer. The parameter and the local stand in for arrays of one element,
// hence the addresses. The caller keeps its own texture reference and still has to release it.
CIGrMaterial* LayerMaterial(CIGrTexture* texture, u32 layerFlags) {
    const u32 op = GR_TEXOP_BLEND_ALPHA;
    return IGrMaterialCreate(1, &texture, &op, &layerFlags, nullptr, GR_TEXT_MATERIAL_FLAGS, 0);
}

// The two-stage variant: the texture goes to the first stage and the second gets none. The result
// may be null or refused by the device, which IGrFontTextMaterial checks for.
CIGrMaterial* EffectMaterial(CIGrTexture* texture) {
    static const u32 BUFFER_OP[1] = {GR_TEXOP_BLEND_ALPHA};
    static const u32 STAGE_COUNT[1] = {2};
    static const u32 ARG_FLAGS[2] = {0x303, 0x30};
    static const u32 OPS[2] = {13, 13};
    static const u32 STAGE_FLAGS[2] = {0x180, 0x180};
    GrMaterialEffectDesc desc{1, BUFFER_OP, STAGE_COUNT, 2, ARG_FLAGS, OPS, OPS, STAGE_FLAGS, nullptr,
                              GR_TEXT_MATERIAL_FLAGS, 0};
    CIGrTexture* textures[2] = {texture, nullptr};
    return IGrMaterialCreateEffect(desc, textures);
}

// The model's finishing steps: category, world transform, and the creation references
// of what it now holds given back.
CIGrModel* FinishModel(u32 count, CIGrGeometry* const* geometries, CIGrMaterial* const* materials) {
    // The creation references are given back whether or not the model was made, so a caller must
    // own one reference per array entry and must not touch the entries afterwards. A material
    // listed twice needs two references.
    CIGrModel* model = IGrModelCreate(count, geometries, materials, nullptr, nullptr);
    for (u32 i = 0; i < count; ++i) {
        geometries[i]->Release();
        materials[i]->Release();
    }
    if (!model)
        return nullptr;
    model->SetCategory(GR_TEXT_MODEL_CATEGORY);
    IGrModelResetTransform(model, 0);
    return model;
}

// A group of glyph quads on one sheet texture.
struct GlyphGroup {
    CIGrTexture* texture = nullptr;
    // One entry per cache use held by this group, including glyphs clipped away completely, so it
    // can be longer than the number of quads.
    TFArray<u16> characters;
    TFArray<GrTextGlyphVertex> vertices;
    TFArray<u16> indices;
};

}  // namespace

// ---- Text geometry ---------------------------------------------------------------------

CIGrFontGeometry::CIGrFontGeometry(u32 effects, u32 fontId, TFArray<u16>& characters,
                                   TFArray<GrTextGlyphVertex>& vertices, TFArray<u16>& indices)
    : CIGrDynaset(0), m_effects(effects), m_fontId(fontId) {
    // Takes over the caller's three arrays and leaves them empty. Each character stands for one
    // use of its cached glyph, which must already have been counted, as the destructor gives back
    // one use per entry.
    TakeArray(&m_characters, characters);
    TakeArray(&m_vertex, vertices);
    TakeArray(&m_index, indices);
    m_vertexCount = m_vertex.Count();
    Box3f box{{-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}};
    for (u32 i = 0; i < m_vertex.Count(); ++i)
        box.Extend({m_vertex[i].x, m_vertex[i].y, m_vertex[i].z});
    if (m_vertex.Count())
        SetBound(box.min, box.max);
}

CIGrFontGeometry::~CIGrFontGeometry() {
    // Without the cache its entries are gone already; there is nothing to give back.
    if (g_fontCache) {
        // Glyphs are looked up again by character, font id and effects, the same three values they
        // were cached under, and a character that is no longer found is passed over. A character
        // that occurs five times in the group gives back five uses.
        for (u32 i = 0; i < m_characters.Count(); ++i)
            if (GrFontCachedGlyph* glyph = g_fontCache->GetCachedGlyph(m_characters[i], m_fontId, m_effects))
                CIGrFontCache::ReleaseUse(glyph);
    }
    m_characters.Free();
    m_index.Free();
    m_vertex.Free();
}

void CIGrFontGeometry::OutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount,
                                      u16* destIndices, const GrMatrix*, const GrMatrix*, i32* groupTransformed,
                                      u32) {
    *groupTransformed = 0;
    // The copies below take their sizes from the stored arrays and not from the arguments, so a
    // request with other counts or another vertex format is refused before anything is written.
    // The transform flag is set first and is valid even then.
    if (!ASSERT(vertexFvf == m_vertexFormat) || !ASSERT(indexCount == m_index.Count()) ||
        !ASSERT(vertexCount == m_vertexCount))
        return;
    MemCopy(destIndices, m_index.Ptr(), m_index.Bytes());
    MemCopy(destVertices, m_vertex.Ptr(), m_vertex.Bytes());
}

// ---- Materials -------------------------------------------------------------------------

CIGrMaterial* IGrFontTextMaterial(CIGrFont* font, CIGrTexture* texture) {
    // A nonzero state asks for the effect material. Bit 0x1 means it has not been tried on the
    // device yet: the first call clears that bit and sets 0x2 on success. On failure 0x2 is
    // cleared too, and with no other bits set the state is then 0, so later calls go straight to
    // the plain layer material.
    if (font->m_materialState) {
        CIGrMaterial* material = EffectMaterial(texture);
        if (font->m_materialState & 0x1) {
            font->m_materialState &= ~0x1u;
            if (material && IGrDeviceValidateMaterial(material)) {
                font->m_materialState |= 0x2;
            } else {
                font->m_materialState &= ~0x2u;
                if (material)
                    material->Release();
                material = nullptr;
            }
        }
        // Once the check is over, a null effect material also falls through to the plain one, but
        // leaves the state alone, so the next call tries the effect again.
        if (material)
            return material;
    }
    return LayerMaterial(texture, GR_TEXT_PLAIN_LAYER_FLAGS);
}

// ---- Cached-glyph models ---------------------------------------------------------------

// Each glyph is placed by the profile the metrics update gives it once its range has
// loaded, as MeasureText places it: placed by the profile it had before that update (none
// yet, for a range loading now), the first line to touch a range would lay out wider than
// the same text measures, and than it lays out the next time.
u32 CIGrFont::LayoutCachedGlyphs(const wchar* text, const wchar* end, u32 flags, u32 effects,
                                 TFArray<GrFontPlacedGlyph>* placed) {
    // Metrics must be current before the first glyph is laid out, since all positions and the
    // returned width come from them.
    if (m_dirty)
        UpdateMetrics();
    GrFontLineState state;
    state.Reset(text, 0);
    // Stops at end or at the terminating zero, whichever comes first; a null end therefore means
    // the whole string.
    while (state.text != end && *state.text) {
        // Read before LayoutNext, which moves state.text on; the cache is asked for this
        // character, not for the glyph of the layout item.
        const u32 ch = *state.text;
        LayoutItem item;
        LayoutNext(&state, flags, &item);
        if (!item.glyph)
            continue;
        GrFontCachedGlyph* cached = CacheGlyph(ch, effects);
        if (!cached)
            continue;
        // The use taken here is owed back by whoever consumes the placed list: through a
        // CIGrFontGeometry that lists the character, or directly when no geometry is made. Glyphs
        // skipped above took none.
        CIGrFontCache::AddUse(cached);
        placed->Add({cached, item.x, item.mnemonic});
    }
    // In font pixels, the same unit as the item positions; the caller scales both to model units.
    return state.width;
}

// A hidden model of one triangle whose corners all lie at the origin. It lets a line with nothing
// to show still answer a valid model, so that null is left to mean failure.
CIGrModel* IGrFontCreateEmptyModel() {
    static const GrTextGlyphVertex VERTICES[3] = {};
    static const u16 INDICES[3] = {0, 1, 2};
    if (!ASSERT(g_fontCache))
        return nullptr;
    CIGrMaterial* material = g_fontCache->GetEmptyMaterial();
    CIGrGeometry* geoset = IGrGeosetCreate(3, GR_TEXT_GLYPH_FVF, VERTICES, 3, INDICES, 0);
    if (!geoset || !material) {
        if (geoset)
            geoset->Release();
        return nullptr;
    }
    // The cache keeps its material; this extra reference is the one FinishModel gives back.
    material->AddRef();
    CIGrModel* model = FinishModel(1, &geoset, &material);
    if (model)
        IGrModelSetVisible(model, false);
    return model;
}

CIGrModel* IGrFontCreateTextModel(CIGrFont* font, const wchar* text, const wchar* end, float height,
                                  const Coord3f& position, const Coord4f& clip, const u32* color, u32 flags) {
    const u32 effects = flags & GR_TEXT_GLYPH_EFFECTS;
    TFArray<GrFontPlacedGlyph> placed;
    const u32 textWidth = font->LayoutCachedGlyphs(text, end, flags, effects, &placed);
    // Brings glyphs on the same texture together so that each texture needs few groups, and being
    // stable keeps the line's order within a texture. Drawing order across textures follows the
    // pointer values and not the text.
    std::stable_sort(placed.Ptr(), placed.Ptr() + placed.Count(),
                     [](const GrFontPlacedGlyph& a, const GrFontPlacedGlyph& b) {
                         return a.glyph->texture < b.glyph->texture;
                     });

    // Model units per font pixel: a height of 8 with cells 32 pixels high gives 0.25, so a glyph
    // 12 pixels wide becomes 3 units wide.
    const float scale = height / static_cast<float>(font->m_cellDims.y);
    const float clipLeft = clip.x, clipBottom = clip.y, clipRight = clip.z, clipTop = clip.w;
    // Mnemonic characters change colour but keep the alpha of the text, so they fade along with
    // it.
    const u32 mnemonicColor = (*color & 0xFF000000u) | GR_TEXT_MNEMONIC_RGB;
    TFArray<CIGrGeometry*> geosets;
    TFArray<CIGrTexture*> textures;
    GlyphGroup group;
    auto closeGroup = [&]() {
        // A new geometry starts without a reference; the AddRef supplies the one FinishModel
        // releases. Its constructor empties the group's arrays, which starts the next group, and
        // geosets and textures grow together so that equal indices belong together.
        auto* geometry = new CIGrFontGeometry(effects, font->m_id, group.characters, group.vertices, group.indices);
        geometry->AddRef();
        geosets.Add(geometry);
        textures.Add(group.texture);
    };
    for (u32 i = 0; i < placed.Count(); ++i) {
        const GrFontPlacedGlyph& glyph = placed[i];
        const GrFontCachedGlyph& cached = *glyph.glyph;
        // Only a group with quads is closed. One that holds just clipped characters carries them
        // over to the next texture, which is harmless because uses are given back by character and
        // not by texture.
        if (group.vertices.Count() &&
            (cached.texture != group.texture || group.vertices.Count() + 4 > MAX_GROUP_VERTICES))
            closeGroup();
        group.texture = cached.texture;
        if (!group.characters.Count())
            group.characters.Realloc(placed.Count() - i, 0);
        // Recorded before the clip test, because the layout took a use for this glyph whether or
        // not it ends up visible.
        group.characters.Add(cached.character);
        const float gx = position.x + static_cast<float>(glyph.x) * scale;
        const float gw = static_cast<float>(cached.cellDims.x) * scale;
        const float top = position.y + height;
        // Rows as well as columns: a line wholly above or below the clip would otherwise
        // get a quad turned upside down, drawn outside the clip.
        if (!(gx < clipRight && gx + gw > clipLeft) || !(position.y < clipTop && top > clipBottom))
            continue;
        const float xl = std::max(gx, clipLeft), xr = std::min(gx + gw, clipRight);
        const float yb = std::max(position.y, clipBottom), yt = std::min(top, clipTop);
        float u0 = static_cast<float>(cached.position.x) / SHEET_SIDE + HALF_TEXEL;
        float u1 = static_cast<float>(cached.position.x + cached.cellDims.x) / SHEET_SIDE + HALF_TEXEL;
        float vt = static_cast<float>(cached.position.y) / SHEET_SIDE + HALF_TEXEL;
        float vb = static_cast<float>(cached.position.y + cached.cellDims.y) / SHEET_SIDE - HALF_TEXEL;
        // Texture coordinates move in proportion to the part clipped away on each side.
        const float du = u1 - u0, dv = vb - vt;
        // For example, a glyph at gx 10 with gw 8 and clipLeft 12 has xl 12, so 2/8 of its width
        // is cut and the left coordinate moves a quarter of du to the right. An unclipped side has
        // a difference of 0 and stays put.
        const float left = u0 + du * (xl - gx) / gw, right = u1 - du * (gx + gw - xr) / gw;
        const float upper = vt + dv * (top - yt) / height, lower = vb - dv * (yb - position.y) / height;
        u0 = left, u1 = right, vt = upper, vb = lower;
        const u32 c = glyph.mnemonic ? mnemonicColor : *color;
        const u32 b = group.vertices.Count();
        if (!b) {
            // Room for the rest of the line at once: a group usually takes it all.
            const u32 quads = std::min(placed.Count() - i, MAX_GROUP_VERTICES / 4);
            group.vertices.Realloc(quads * 4, 0);
            group.indices.Realloc(quads * 6, 0);
        }
        GrTextGlyphVertex* v = group.vertices.Extend(4);
        v[0] = {xl, yt, position.z, c, u0, vt};
        v[1] = {xr, yt, position.z, c, u1, vt};
        v[2] = {xl, yb, position.z, c, u0, vb};
        v[3] = {xr, yb, position.z, c, u1, vb};
        u16* quad = group.indices.Extend(6);
        // Corners are top left, top right, bottom left, bottom right; both triangles run clockwise
        // as seen with y pointing up.
        quad[0] = u16(b), quad[1] = u16(b + 3), quad[2] = u16(b + 2);
        quad[3] = u16(b), quad[4] = u16(b + 1), quad[5] = u16(b + 3);
    }
    if (group.vertices.Count()) {
        closeGroup();
    } else {
        // Reached with characters but no quads, when the last glyphs were all clipped away. No
        // geometry will own their uses, so they are given back here.
        for (u32 i = 0; i < group.characters.Count(); ++i)
            if (GrFontCachedGlyph* cached = g_fontCache->GetCachedGlyph(group.characters[i], font->m_id, effects))
                CIGrFontCache::ReleaseUse(cached);
    }
    ASSERT(geosets.Count() == textures.Count());
    // Tested before any material is made, so nothing needs releasing on this path.
    if (!geosets.Count())
        return IGrFontCreateEmptyModel();

    TFArray<CIGrMaterial*> materials;
    for (u32 i = 0; i < textures.Count(); ++i)
        materials.Add(IGrFontTextMaterial(font, textures[i]));

    if (flags & (GR_FONT_TEXT_STRIKE | GR_FONT_TEXT_UNDERLINE)) {
        // The full laid-out width, not the extent of the visible glyphs, so the line also runs
        // under gaps; clipping happens on the next line.
        const float lineWidth = static_cast<float>(textWidth) * scale;
        const float x0 = std::max(position.x, clipLeft), x1 = std::min(position.x + lineWidth, clipRight);
        CIGrTexture* colorTexture = IGrBuildColorTexture(*color, 0);
        CIGrMaterial* lineMaterial = colorTexture ? LayerMaterial(colorTexture, GR_TEXT_LAYER_FLAGS) : nullptr;
        if (colorTexture)
            colorTexture->Release();
        // NAN marks a line that was not asked for: comparisons with it are false, so the range
        // test in the loop skips it without a separate flag check.
        const float lines[2] = {flags & GR_FONT_TEXT_STRIKE ? position.y + height * 0.5f : NAN,
                                flags & GR_FONT_TEXT_UNDERLINE ? position.y : NAN};
        for (float y : lines) {
            if (!lineMaterial || !(y >= clipBottom && y < clipTop))
                continue;
            // The line is one font pixel thick, which is scale in model units. Texture coordinates
            // can all be 0 because the colour texture looks the same everywhere.
            const GrTextGlyphVertex quad[4] = {{x0, y + scale, position.z, *color, 0, 0},
                                               {x1, y + scale, position.z, *color, 0, 0},
                                               {x0, y, position.z, *color, 0, 0},
                                               {x1, y, position.z, *color, 0, 0}};
            static const u16 INDICES[6] = {0, 3, 2, 0, 1, 3};
            if (CIGrGeoset* geoset = IGrGeosetCreate(4, GR_TEXT_GLYPH_FVF, quad, 6, INDICES, 0)) {
                // Strike and underline share one material, and FinishModel releases it once per
                // entry, so each entry needs its own reference. The creation reference is released
                // after the loop.
                lineMaterial->AddRef();
                geosets.Add(geoset);
                materials.Add(lineMaterial);
            }
        }
        if (lineMaterial)
            lineMaterial->Release();
    }
    ASSERT(materials.Count() == geosets.Count());
    return FinishModel(geosets.Count(), geosets.Ptr(), materials.Ptr());
}

// ---- Call rate of page-based builds -------------------------------------------------------

void IGrFontCountBuild() { ++s_buildCalls; }

// Adds the calls since the last run to a score that drops by 1 per run. At 100 calls per run, the
// first counts as 0 and the later ones add 99 net each, so the tenth run reaches 892 and warns,
// provided no pause resets the score. One call per run never builds up.
void IGrFontWatchBuildRate(u32 now) {
    u32 calls = s_buildCalls;
    if (calls > BUSY_FRAME_CALLS) {
        // The first busy frame may be a one-off burst.
        if (!s_busyFrames)
            calls = 0;
        ++s_busyFrames;
    } else if (s_busyFrames) {
        // Quiet frames wear the busy count down one at a time, so a burst soon after a longer busy
        // spell is counted at once and not excused as a first one.
        --s_busyFrames;
    }
    s_buildScore += calls;
    s_buildCalls = 0;
    if (s_buildScore >= WARNING_SCORE) {
        GR_PERF_WARNING(u"GrFontBuildModel(): Extremely frequent calls. %u pages allocated.",
                        g_fontCache ? g_fontCache->GetSheetCount() : 0u);
        // Starting again from 0 keeps a steady flood from logging on every call.
        s_buildScore = 0;
    } else if (g_fontFrameTime && now - g_fontFrameTime > PAUSE_MS) {
        s_buildScore = 0;
    } else if (s_buildScore) {
        --s_buildScore;
    }
}

// ---- Page-based models ---------------------------------------------------------------------

namespace {

constexpr u32 PAGE_SIDE = FONT_MAX_CY;
// Columns a band adds after the one it shares with the band before.
constexpr u32 BAND_STEP = PAGE_SIDE - 1;
// ARGB 4444 takes 16 bits per pixel; the format passed to ImgMemAlloc and the size cleared there
// depend on this.
constexpr u32 PAGE_PIXEL_BYTES = 2;

// Carries no colour, unlike the glyph vertex: in page models the colour is already in the pixels
// through the ramp. The layout goes to the geoset as raw memory, so it must match GR_TEXT_PAGE_FVF
// and have no padding.
struct PageVertex {
    float x, y, z, u, v;
};
static_assert(sizeof(PageVertex) == 20);

// The visible part of a W x H line (pixels) drawn height units high at position and cut
// by clip, as a rectangle of line pixels; empty when nothing shows.
FontRect VisibleRect(Coord2u size, float height, const Coord3f& position, const Coord4f& clip) {
    // Pixel rows count down from the top while y grows upwards, so the clip's bottom limits
    // r.bottom and its top limits r.top. Rounding goes outwards to keep partly visible pixels. A
    // 100 x 20 line drawn 10 high at the origin is 50 wide; the clip from (10, 2) to (30, 8) gives
    // columns 20 to 60 and rows 4 to 16.
    const double w = size.x, h = size.y;
    const double d = w * height / h;
    // Pixel positions beyond the line are held to its edges.
    auto column = [&](double value) { return static_cast<i32>(std::clamp(value, 0.0, w)); };
    auto row = [&](double value) { return static_cast<i32>(std::clamp(value, 0.0, h)); };
    FontRect r{0, 0, static_cast<i32>(size.x), static_cast<i32>(size.y)};
    // A line without width makes d zero, and the column formulas divide by it.
    if (size.x) {
        if (position.x < clip.x)
            r.left = column(std::floor((double(clip.x) - position.x) * w / d));
        if (clip.z < position.x + d)
            r.right = column(std::ceil(w * std::max(double(clip.z) - position.x, 0.0) / d));
    }
    if (position.y < clip.y)
        r.bottom = row(h - std::floor((double(clip.y) - position.y) * h / height));
    if (clip.w < position.y + height)
        r.top = row(std::floor((double(position.y) + height - clip.w) * h / height));
    // Every empty outcome becomes the same zero rectangle, so callers never see a negative width
    // or height.
    if (r.left >= r.right || r.top >= r.bottom)
        r = {0, 0, 0, 0};
    return r;
}

}  // namespace

// Splits the columns into bands and stacks the bands on pages. If PAGE_SIDE were 256, 300 columns
// would need 300 / 255 + 1 = 2 bands, the last one 302 - 255 = 47 wide. Zero columns still give
// one band and one page.
GrTextPageLayout IGrFontLayoutPages(u32 columns, u32 bandHeight) {
    GrTextPageLayout layout;
    layout.bandsPerPage = PAGE_SIDE / bandHeight;
    ASSERT(layout.bandsPerPage * bandHeight == PAGE_SIDE);
    layout.bandCount = columns / BAND_STEP + 1;
    const u32 lastWidth = columns + 2 > PAGE_SIDE ? columns + 2 - (layout.bandCount - 1) * BAND_STEP : columns + 2;
    layout.pageCount = (layout.bandCount + layout.bandsPerPage - 1) / layout.bandsPerPage;
    // Runs from 1 to bandsPerPage: with 4 bands per page, 5 bands fill one page and leave 1 on the
    // second, while 8 leave a full 4 and not 0.
    const u32 lastBands = (layout.bandCount - 1) % layout.bandsPerPage + 1;
    if (lastBands >= 2)
        layout.lastPage = {PAGE_SIDE, FontBandPow2(lastBands * bandHeight)};
    else
        layout.lastPage = {std::max(FontBandPow2(lastWidth), bandHeight), bandHeight};
    // Keeps the last page less than 16 times as wide as it is high: 256 x 16 becomes 256 x 32.
    while (layout.lastPage.x >= 16 * layout.lastPage.y)
        layout.lastPage.y *= 2;
    return layout;
}

// Answers null when the ramp is missing, when some page finds no room, or when no page gets both a
// material and a geoset. Text colour goes into the pixels, so another colour needs another build.
CIGrModel* IGrFontBuildPageModel(CIGrFont* font, const wchar* text, const wchar* end, float height,
                                 const Coord3f& position, const Coord4f& clip, u32 color, u32 flags) {
    const Coord2u size = font->MeasureText(text, end, ~0u, flags, nullptr);
    const float scale = height / static_cast<float>(size.y);
    CFontBand band;
    band.InitPaged(VisibleRect(size, height, position, clip));
    const FontRect& rect = band.m_clip;
    // The first band's height is taken for all bands, and the page layout depends on it, so this
    // window is fetched before the layout is made.
    FontBandWindow first;
    band.Window(0, &first);
    const u32 bandHeight = first.dims.y;
    const GrTextPageLayout layout = IGrFontLayoutPages(static_cast<u32>(rect.right - rect.left), bandHeight);
    auto pageDims = [&](u32 page) {
        return page + 1 == layout.pageCount ? layout.lastPage : Coord2u{PAGE_SIDE, PAGE_SIDE};
    };
    // Fetched before the page images exist, so a failure here has nothing to free.
    const u32* ramp = font->Ramp(GR_FORMAT_ARGB_4444, &color);
    if (!ramp)
        return nullptr;

    TFArray<ImgBits> pages;
    for (u32 page = 0; page < layout.pageCount; ++page) {
        const Coord2u dims = pageDims(page);
        ImgBits image = ImgMemAlloc(GR_FORMAT_ARGB_4444, dims, 1, nullptr);
        if (image)
            MemZero(image[0], size_t(dims.x) * dims.y * PAGE_PIXEL_BYTES);
        // A failed image is added as null as well, to keep list positions equal to page numbers;
        // the placing loop then fails the whole build.
        pages.Add(image);
    }
    GrFontLineState state;
    state.Reset(text, 0);
    // Starts inverted, with the smallest row above the largest, so the first rendered row sets
    // both.
    u32 minRow = PAGE_SIDE, maxRow = 0, rendered = 0;
    TFArray<FontBandWindow> windows;
    for (u32 i = 0; i < layout.bandCount; ++i) {
        Coord2u bandDims;
        FontBandWindow window;
        // The line state runs on from one band to the next, so bands must be rendered in order and
        // none can be skipped. The first failure ends the line, and only the windows recorded so
        // far get quads.
        if (!band.Window(i, &window) ||
            !font->RenderLine(band, i, &bandDims, end, &state, flags, &minRow, &maxRow))
            break;
        windows.Add(window);
        ++rendered;
        const u32 page = i / layout.bandsPerPage;
        if (pages[page]) {
            void* const* dest = pages[page];
            // Bands stack downwards on their page: with 4 bands per page, band 5 goes to page 1,
            // starting at row bandHeight.
            FontConvert(dest, {0, (i % layout.bandsPerPage) * bandHeight}, pageDims(page).x, band.Levels(),
                        bandDims, 1, flags, ramp, PAGE_PIXEL_BYTES);
        }
    }

    // Each page into the font sheets.
    TFArray<CIGrTexture*> textures;
    TFArray<ImgRect> sheetRects;
    bool placed = true;
    for (u32 page = 0; page < layout.pageCount; ++page) {
        const Coord2u dims = pageDims(page);
        u32 used = dims.y;
        if (rendered == 1) {
            // Rounds the row count up to a multiple of 4: rows 0 to 9 are 10 rows, (9 - 0 + 4) &
            // ~3 = 12. Signed arithmetic matters because a band that drew nothing gives a negative
            // number, which the clamp raises to 4.
            const i64 rows = (i64(maxRow) - i64(minRow) + 4) & ~i64(3);
            used = static_cast<u32>(std::clamp<i64>(rows, 4, dims.y));
        }
        ImgRect sheetRect{};
        CIGrTexture* texture = nullptr;
        // After one failure no further page is placed, but the loop goes on so that the remaining
        // images are still freed.
        if (pages[page] && placed && g_fontCache)
            texture = g_fontCache->AllocatePage({dims.x, used}, pages[page], GR_FORMAT_ARGB_4444, dims, 1, &sheetRect);
        if (pages[page])
            ImgMemFree(pages[page]);
        if (!texture)
            placed = false;
        textures.Add(texture);
        sheetRects.Add(sheetRect);
    }
    if (!placed) {
        LogWrite(LOG_TYPE_ERROR, "GrFontBuildModel: no room for %u text pages in the font sheets", layout.pageCount);
        // A line is placed completely or not at all; pages already in the sheets are released
        // again.
        for (u32 page = 0; page < textures.Count(); ++page)
            if (textures[page])
                textures[page]->Release();
        return nullptr;
    }

    // One quad per band, its page's texture coordinates moved into the sheet rectangle.
    TFArray<CIGrGeometry*> geosets;
    TFArray<CIGrMaterial*> materials;
    // Not const on purpose: it moves on by one band per quad, across page boundaries too.
    float x0 = std::max(position.x, clip.x);
    const float y0 = std::max(position.y, clip.y);
    const float h = static_cast<float>(rect.bottom - rect.top);
    for (u32 page = 0; page < layout.pageCount; ++page) {
        const ImgRect& sheet = sheetRects[page];
        TFArray<PageVertex> vertices;
        TFArray<u16> indices;
        const u32 firstBand = page * layout.bandsPerPage;
        for (u32 i = firstBand; i < windows.Count() && i < firstBand + layout.bandsPerPage; ++i) {
            const float w = static_cast<float>(windows[i].right - windows[i].left);
            const float r = static_cast<float>((i % layout.bandsPerPage) * bandHeight);
            // Neighbouring bands share a column, so a quad is w - 1 columns wide and its texture
            // runs from the centre of the first column to the centre of the last. At scale 0.5 a
            // band of 41 columns covers 20 units, and the next quad starts exactly there.
            const float x1 = x0 + (w - 1) * scale, yt = y0 + h * scale;
            auto u = [&](float col) { return (float(sheet.x0) + col) / SHEET_SIDE; };
            auto v = [&](float row) { return (float(sheet.y0) + row) / SHEET_SIDE + HALF_TEXEL; };
            const u32 b = vertices.Count();
            vertices.Add({x0, yt, position.z, u(0) + HALF_TEXEL, v(r)});
            vertices.Add({x1, yt, position.z, u(w) - HALF_TEXEL, v(r)});
            vertices.Add({x0, y0, position.z, u(0) + HALF_TEXEL, v(r + h)});
            vertices.Add({x1, y0, position.z, u(w) - HALF_TEXEL, v(r + h)});
            const u16 quad[6] = {u16(b), u16(b + 1), u16(b + 2), u16(b + 2), u16(b + 1), u16(b + 3)};
            indices.Append(quad, 6);
            x0 = x1;
        }
        CIGrMaterial* material = LayerMaterial(textures[page], GR_TEXT_LAYER_FLAGS);
        // Released after the material is made, which from then on is what holds the texture.
        textures[page]->Release();
        CIGrGeoset* geoset = IGrGeosetCreate(vertices.Count(), GR_TEXT_PAGE_FVF, vertices.Ptr(), indices.Count(),
                                             indices.Ptr(), 0);
        // A page that fails here is left out alone; x0 has already passed its bands, so the pages
        // after it keep their places.
        if (!material || !geoset) {
            if (material)
                material->Release();
            if (geoset)
                geoset->Release();
            continue;
        }
        geosets.Add(geoset);
        materials.Add(material);
    }
    if (!geosets.Count())
        return nullptr;
    return FinishModel(geosets.Count(), geosets.Ptr(), materials.Ptr());
}
