// Text models: text placed in a scene or on the screen as a model of textured quads in
// world units, the text's lower left corner at a position (y grows upward) and cut by a
// clip rectangle (left, bottom, right, top in x, y, z, w). One pixel of the font's line
// height is height / line height units.
//
// Cached-glyph models take every glyph from the glyph cache and give one quad per
// glyph, grouped per sheet texture into CIGrFontGeometry dynasets; the colour is a
// vertex colour. Text models use model category 7 and their materials disable depth
// test and write, culling, haze and multisampling.
//
// Graphics thread only; nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrModel.h"

class CIGrFont;
class CIGrMaterial;
class CIGrTexture;
struct GrFontCachedGlyph;

constexpr u32 GR_TEXT_MODEL_CATEGORY = 7;
// Glyph vertex: x, y, z, colour (ARGB), u, v.
constexpr u32 GR_TEXT_GLYPH_FVF = 0x111;
// Page vertex: x, y, z, u, v.
constexpr u32 GR_TEXT_PAGE_FVF = 0x101;
// The effect bits of text flags that change a glyph's texels.
constexpr u32 GR_TEXT_GLYPH_EFFECTS = 0x79;
// Text materials: no depth test or write, no culling, haze or multisampling.
constexpr u32 GR_TEXT_MATERIAL_FLAGS = 0x10005E00;
constexpr u32 GR_TEXT_LAYER_FLAGS = 0x19A;
constexpr u32 GR_TEXT_PLAIN_LAYER_FLAGS = 0x1B2;
// The colour of a glyph marked by a mnemonic underscore (its alpha is the text's).
constexpr u32 GR_TEXT_MNEMONIC_RGB = 0xFF6C00;

struct GrTextGlyphVertex {
    float x, y, z;
    u32 color;
    float u, v;
};
static_assert(sizeof(GrTextGlyphVertex) == 24);

// Dynamic geometry of the cached path: the quads of the glyphs of one sheet texture.
// It holds one use of the cached glyph of each of its characters (visible or clipped)
// and gives them back when destroyed.
class CIGrFontGeometry : public CIGrDynaset {
public:
    // Takes over the arrays, leaving them empty.
    CIGrFontGeometry(u32 effects, u32 fontId, TFArray<u16>& characters, TFArray<GrTextGlyphVertex>& vertices,
                     TFArray<u16>& indices);
    ~CIGrFontGeometry() override;

    u32 GetVertexFvf() const override { return m_vertexFormat; }
    void OutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount, u16* destIndices,
                        const GrMatrix* combinedTransform, const GrMatrix* viewMatrix, i32* groupTransformed,
                        u32 itemWord) override;
    u32 GetIndexCount() const override { return m_index.Count(); }
    u32 GetVertexCount() const override { return m_vertexCount; }

    u32 m_effects;
    u32 m_fontId;
    TFArray<u16> m_characters;
    TFArray<u16> m_index;
    TFArray<GrTextGlyphVertex> m_vertex;
    u32 m_vertexCount;
    u32 m_vertexFormat = GR_TEXT_GLYPH_FVF;
};

// The material of text on a sheet texture, one reference for the caller: the font's
// effect material while the device has not refused it (validated on its first use),
// else the plain layer material.
CIGrMaterial* IGrFontTextMaterial(CIGrFont* font, CIGrTexture* texture);

// A cached-glyph model of text .. end (or up to a zero character), one reference for
// the caller. flags: text flags (effects, mnemonic, strike-through, underline). Text
// entirely clipped gives the invisible empty model.
CIGrModel* IGrFontCreateTextModel(CIGrFont* font, const wchar* text, const wchar* end, float height,
                                  const Coord3f& position, const Coord4f& clip, const u32* color, u32 flags);

// A page-based model (GrFontBuildModel without the checks), one reference for the caller;
// null when no page finds room in the font sheets.
CIGrModel* IGrFontBuildPageModel(CIGrFont* font, const wchar* text, const wchar* end, float height,
                                 const Coord3f& position, const Coord4f& clip, u32 color, u32 flags);

// The layout of the pages of a paged band: bandsPerPage bands of height bandHeight per
// full page of 256 x 256 texels; the last page's dims.
struct GrTextPageLayout {
    u32 bandCount;
    u32 bandsPerPage;
    u32 pageCount;
    Coord2u lastPage;
};
// columns: the text columns of the band clip; bandHeight: a power of two dividing 256.
GrTextPageLayout IGrFontLayoutPages(u32 columns, u32 bandHeight);

// The invisible model of no text (one degenerate triangle), one reference for the caller.
CIGrModel* IGrFontCreateEmptyModel();

// Counts one page-based text build for the end-of-frame rate watch.
void IGrFontCountBuild();
// The rate watch of the end of frame; now in milliseconds.
void IGrFontWatchBuildRate(u32 now);
