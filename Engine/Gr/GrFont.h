// Fonts: pre-rasterised glyphs in character ranges, never scaled, only copied into
// coverage bands. A range is either backed by a font range file, read the first time
// one of its characters is looked up, or given as a block of glyph records in memory.
// Glyph records are described in Engine/Gr/Fnt/FntRle.h; a range file is those records
// back to back, one per character from the range's first character, with no header.
//
// Beside its glyphs a font holds its metrics: the cell given at creation, four coverage
// levels for its colour ramps, the extra spacing between letters, the width of a space
// and a kerning profile per letter; each of these can be computed from the glyph data
// (the automatic bits below).
//
// A font is reference counted; its handle ("HGrFont", key "grfo") holds one reference.
// Graphics thread only; nothing is locked. Range files are outside data: a file that
// cannot be opened or holds malformed records leaves its range without glyphs and logs
// "Failed to load font range 0x%x - 0x%x" once.
#pragma once

#include <cstddef>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/Fnt/FntBand.h"
#include "Engine/Gr/Fnt/FntHash.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "Engine/Gr/GrModelBase.h"
#include "Services/Handle/Handle.h"

struct GrFontCachedGlyph;

HANDLE_DECLARE(HGrFont);
constexpr u32 GR_FONT_KEY = HandleKey("grfo");

// m_autoFlags: a set bit means the value is computed by UpdateMetrics.
enum GrFontAuto : u32 {
    GR_FONT_AUTO_ALPHA_START = 0x1,   // level 0 = 0
    GR_FONT_AUTO_ALPHA_FULL = 0x2,    // level 1 from the coverage histograms
    GR_FONT_AUTO_COLOR = 0x4,         // level 2 from the coverage histograms
    GR_FONT_AUTO_HIGHLIGHT = 0x8,     // level 3 from the coverage histograms
    GR_FONT_AUTO_SPACING = 0x10,      // m_spacing = ceil(line height / 24)
    GR_FONT_AUTO_SPACE_WIDTH = 0x20,  // m_spaceWidth = ceil(line height / 4)
    GR_FONT_AUTO_LEVELS = 0xF,
};

enum GrFontRangeState : u32 {
    FONT_RANGE_LOADED = 0,    // glyph data read from the file
    FONT_RANGE_FAILED = 1,    // the file could not be read; never tried again
    FONT_RANGE_UNLOADED = 2,  // file-backed, not read yet
    FONT_RANGE_RESIDENT = 3,  // glyph data given in memory
};

// Coverage level indices.
enum GrFontLevel : u32 {
    GR_FONT_LEVEL_ALPHA_START = 0,
    GR_FONT_LEVEL_ALPHA_FULL = 1,
    GR_FONT_LEVEL_COLOR = 2,
    GR_FONT_LEVEL_HIGHLIGHT = 3,
    GR_FONT_LEVELS = 4,
};

// The font parameters as given at creation (20 bytes).
struct GrFontParams {
    u32 m_autoFlags;
    u8 m_coverageLevels[GR_FONT_LEVELS];  // alpha start, full alpha, full colour, highlight
    u32 m_spacing;                        // extra pixels between two profiled glyphs
    u32 m_spaceWidth;                     // advance of a space or of a character without glyph
    u32 m_profileThreshold;               // 8-bit coverage; computed, never given
};
static_assert(sizeof(GrFontParams) == 20);

struct GrFontRange {
    u32 state = FONT_RANGE_UNLOADED;
    TFArray<wchar> path;  // with its terminator; empty for a memory-resident range
    u16 firstChar = 0;    // the character of the first record
    u32 lastUsed = 0;     // g_fontFrameTime at the last lookup; bookkeeping only
    u16 termChar = 0;     // the range covers firstChar <= ch < termChar
    TFArray<u8> data;     // the whole file or block
    CFontGlyphHash glyphs;

    bool Covers(u32 ch) const { return ch >= firstChar && ch < termChar; }
};

// Text flags, one word shared with the converters' effect bits (FntConv.h).
enum GrFontTextFlag : u32 {
    GR_FONT_TEXT_BOLD = 0x1,       // spacing + 1 between profiled glyphs, unprofiled ones 1 wider
    GR_FONT_TEXT_MNEMONIC = 0x2,   // "_" marks the next character, "__" is a literal "_"
    GR_FONT_TEXT_STRIKE = 0x80,    // a full row through the middle of the line
    GR_FONT_TEXT_UNDERLINE = 0x100, // the last cell row, full width (replaces the mnemonic one)
};

// The widest image a line is rendered into, in pixels (either side). Scripts pass text
// of any length; a longer line is refused with an Error line rather than asking for a
// band and an image of that size.
constexpr u32 GR_FONT_IMAGE_MAX_SIDE = 16384;

// The layout pen. All arithmetic wraps as unsigned 32-bit; maxima compare unsigned.
// edge[z] is the rightmost ink column so far in profile zone z.
class CFontPen {
public:
    void Reset(u32 start);
    // A fixed blank of n pixels after everything so far; answers the blank's start.
    u32 BlankAdvance(u32 n);
    // Moves x to the left edge of the next glyph: by its profile when it is valid or
    // force is set (kerned against the edges, never more than a third of its ink width
    // into them), else after the ink of every zone; plus spacing. Answers x.
    u32 Place(const GrFontProfile& profile, u32 spacing, u32 force);
    // Moves past the glyph just placed; answers the rightmost column reached.
    u32 Advance(const GrFontProfile& profile, u32 extra);

    u32 x = 0;
    u32 edge[4] = {};
};

// Where a line's layout stands: the next character, the pen and the state carried
// from one glyph to the next. RenderLine resumes the next window from it.
struct GrFontLineState {
    const wchar* text;    // the next character to lay out
    CFontPen pen;
    u32 width;            // the line's width so far
    u32 prevUnprofiled;   // the last item was a blank or an unprofiled glyph
    u32 mnemonicPending;  // an "_" marked the next character

    void Reset(const wchar* start, u32 penStart) {
        text = start;
        pen.Reset(penStart);
        width = 0;
        prevUnprofiled = 1;
        mnemonicPending = 0;
    }
};

// A glyph of a line laid out from the glyph cache.
struct GrFontPlacedGlyph {
    GrFontCachedGlyph* glyph;  // one use taken for the caller
    u32 x;                     // the pen position, pixels
    u32 mnemonic;              // the glyph followed a mnemonic "_"
};

class CIGrFont : public CRefObject {
public:
    // Links the font at the front of s_fontList (GrFontStartup must have run) and takes
    // a reference on the glyph cache, creating it for the first font. The cell must not
    // be empty.
    CIGrFont(const GrFontParams& params, Coord2u cellDims);
    // Frees every colour ramp as well and releases the glyph cache.
    ~CIGrFont() override;

    // The glyph of ch, loading its range on first use; null for the space, characters
    // outside every range and characters without a record.
    GrFontGlyph* FindGlyph(u32 ch);
    // The cached glyph of (ch, effects) for this font, made on the first request: the
    // glyph's coverage in a cell, converted through the white ARGB 4444 ramp with the
    // effects and placed in a font sheet. ch must have a glyph (asserts "fontGlyph").
    // Null, with one Error line per font, when the cell does not fit a font sheet (a
    // line height of 256 or more).
    GrFontCachedGlyph* CacheGlyph(u32 ch, u32 effects);
    // Recomputes the automatic levels (from the coverage of every range that holds
    // data), the kerning profiles, spacing and space width.
    void UpdateMetrics();

    // Appends a file-backed range (the checked form is GrFontAddRange).
    void AddRange(u16 firstChar, u16 termChar, const wchar* path);
    // Appends a memory-resident range of a copy of the records (the checked form is
    // GrFontAddRangeData); its end follows from the number of records.
    void AddRangeData(u16 firstChar, u32 bytes, const void* data);
    // Reads the file of a range that is not loaded yet; false when it fails.
    bool LoadRange(GrFontRange& range);
    // Takes a copy of a range's records and indexes them; false, with the range
    // marked failed and the Error line, for malformed data.
    bool LoadRangeData(GrFontRange& range, const void* data, u32 bytes);

    // Lays text .. end (or up to a zero character) out without limit when maxWidth is
    // ~0u. Answers (width, line height); *count gets the characters that fit, each
    // character counted, also the mnemonic "_" and the control characters (below 32),
    // which are skipped and take no room.
    Coord2u MeasureText(const wchar* text, const wchar* end, u32 maxWidth, u32 flags, u32* count);
    // Lays text .. end (or up to a zero character) out as MeasureText does, without
    // limit, appending each glyph that the glyph cache holds for (character, effects) to
    // *placed with one use taken; a glyph the cache cannot place keeps its advance and
    // is left out. Answers the line's width in pixels.
    u32 LayoutCachedGlyphs(const wchar* text, const wchar* end, u32 flags, u32 effects,
                           TFArray<GrFontPlacedGlyph>* placed);
    // This font's colour ramp of *color (ARGB 8888) in format (GR_FORMAT_...); null when
    // the ramps are not set up.
    const u32* Ramp(u32 format, const u32* color);
    // Renders the window bandIndex of band (set up over its clip) from *state, which
    // advances to the resume point for the next window: the last item that ends left of
    // this window's last column. *bandDims gets the window's dims; *minRow / *maxRow
    // (optional) take the minimum / maximum with the rows drawn. 0 when the index lies
    // beyond the text, else 1.
    u32 RenderLine(CFontBand& band, u32 bandIndex, Coord2u* bandDims, const wchar* end, GrFontLineState* state,
                   u32 flags, u32* minRow, u32* maxRow);
    // The whole line in an image of format (a packed format) of (W + 2) x (H + 1)
    // pixels (each at least 4), one level, the text starting at column 1, converted
    // through the ramp of *color (ARGB 8888) with the flags as effects. Null with an
    // Error line for a format without a converter, or a line wider than
    // GR_FONT_IMAGE_MAX_SIDE. The caller frees the image (ImgMemFree).
    ImgBits RenderImage(const wchar* text, const wchar* end, const u32* color, u32 flags, int format,
                        Coord2u* imageDims);

    u32 m_dirty = 1;  // the metrics must be recomputed before the next use
    u32 m_id;         // from s_nextFontId; keys the glyph cache's entries
    GrFontRange* m_lastRange = nullptr;  // the two most recently used ranges; null after
    GrFontRange* m_prevRange = nullptr;  // the range array changes
    u32 m_materialState = 1;  // 0x1: text-page effect still to try; 0x2: it proved usable
    Coord2u m_cellDims;       // widest glyph, line height
    GrFontParams m_params;
    TFArray<GrFontRange> m_ranges;  // growth step 4
    TLink<CIGrFont> m_link;         // in s_fontList
    u32 m_cacheErrorLogged = 0;     // a glyph cell failed to fit a font sheet

private:
    // The record of a glyph of this font and the bytes available to it.
    const u8* GlyphRecord(const GrFontGlyph& glyph, size_t* bytes) const;
    // Copies the records into range.data and indexes them; *records gets their
    // number. A record that does not fit, has an unknown type or lies at or past
    // termChar fails the range (FailRange) and gives false.
    bool IndexRange(GrFontRange& range, const void* data, u32 bytes, u32* records);
    void FailRange(GrFontRange& range);
    // Loads the range when it is not in memory yet and stamps lastUsed.
    void TouchRange(GrFontRange& range);
    GrFontRange& AppendRange(u16 firstChar);
    void ComputeLevels();
    void ComputeProfiles();
    // One item of a line: the glyph or blank at state->text, placed and advanced.
    struct LayoutItem {
        const GrFontGlyph* glyph;  // null for a blank or a skipped character
        u32 x;                     // left edge (a blank's start)
        u32 end;                   // the width of the line after the item
        u32 mnemonic;              // the glyph was marked by "_"
        u32 skipped;               // a control character or a mnemonic "_": no room taken
    };
    void LayoutNext(GrFontLineState* state, u32 flags, LayoutItem* item);
};

// Every live font, newest first.
extern TList<CIGrFont> s_fontList;
extern u32 s_nextFontId;

// Sets up the font list and the colour ramps (their table, pixel callback and the
// device's end-of-frame and last-device purges). Once, before the first font.
void GrFontStartup();

// A font with every automatic bit set (allAutomatic non-zero), or with levels 0, 255,
// 255, 255 and only spacing and space width automatic. An empty cell gives an Error
// line and null.
HGrFont GrFontCreate(u32 allAutomatic, Coord2u cellDims);
// Levels as byte pairs: level 0 in the low byte of levels01, level 1 in its high byte,
// likewise levels 2 and 3. Every value given as 0 is automatic.
HGrFont GrFontCreateEx(u16 levels01, u16 levels23, u32 spacing, u32 spaceWidth, Coord2u cellDims);
// The built-in font: cell 18 x 21, levels 0, 255, 255, 255, spacing and space width
// automatic, one memory-resident range of the default glyph set (characters 33 - 126).
HGrFont GrFontCreateDefault();
// Appends a range firstChar <= ch < termChar read from path on first use; 0. A
// character 0, an empty or reversed range, a range past 0xFFFF or a missing path give
// an Error line, no range and -1.
int GrFontAddRange(HGrFont font, u32 firstChar, u32 termChar, const wchar* path);
// Appends a memory-resident range of a copy of data to the font of that index in
// s_fontList (0 is the newest). A missing font is an assertion failure; a character 0
// or past 0xFFFF gives an Error line and no range.
void GrFontAddRangeData(u32 fontIndex, u32 firstChar, u32 bytes, const void* data);
Coord2u GrFontGetCellSize(HGrFont font);
// Measures text (length characters, or up to its zero when length is negative) drawn
// with its line height scaled to height world units. width: the available width in the
// same units (2^32 - 1 pixels or more is no limit). *chars gets the characters that fit,
// *widthOut their width in world units; at least one must be given. A bad handle, null
// text, a height that is not a positive finite number or a negative or NaN width are
// refused ("GrFontMeasureText: fontPtr", "chars || width", "height > 0", "text",
// "width >= 0", GrCheck.h) and give zeros.
void GrFontMeasureText(HGrFont font, const wchar* text, int length, float width, float height, u32 flags,
                       u32* chars, float* widthOut);
// The line text (length characters, or up to its zero when -1) in an image of format, as
// CIGrFont::RenderImage. A bad handle, null text or colour and a length below -1 are
// refused ("GrFontRenderImage: fontPtr", "text", "color", "textTerm >= text") and give
// null.
ImgBits GrFontRenderImage(HGrFont font, const wchar* text, int length, const u32* color, u32 flags, int format,
                          Coord2u* imageDims);
// The font behind a handle; asserts "fontPtr" for a bad handle.
CIGrFont* IGrFontFromHandle(HGrFont font);
// A page-based text model (tag "grmd") of text (length characters, or up to its zero
// when negative) whose line height is height world units, its lower left corner at
// position and cut by clip (left, bottom, right, top), rendered in *color (ARGB) with
// the text flags. Counted for the end-of-frame rate watch. A bad handle, null text or a
// height that is not a positive finite number log an Error line and give null.
HGrModel GrFontBuildModel(HGrFont font, const wchar* text, int length, float height, const Coord3f& position,
                          const Coord4f& clip, const u32* color, u32 flags);
