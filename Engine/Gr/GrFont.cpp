#include "Engine/Gr/GrFont.h"

#include <cmath>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Fnt/FntConv.h"
#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/Fnt/FntHist.h"
#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrFontCache.h"
#include "Engine/Gr/GrFontInternal.h"
#include "Engine/Gr/GrText.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Services/File/File.h"

TList<CIGrFont> s_fontList;
u32 s_nextFontId;
u32 g_fontFrameTime;

namespace {

// Ranges hold 16-bit characters: the last one a range can cover is 0xFFFE.
constexpr u32 FONT_CHAR_LIMIT = 0xFFFF;
constexpr u32 FONT_PROFILE_ZONES = 4;

bool IsLetter(u32 ch) { return (ch >= 65 && ch <= 90) || (ch >= 97 && ch <= 122) || (ch >= 192 && ch <= 383); }

void DefaultProfile(GrFontProfile* profile, u32 width) {
    for (u32 zone = 0; zone < FONT_PROFILE_ZONES; ++zone) {
        profile->left[zone] = 0;
        profile->width[zone] = width;
    }
    profile->valid = 0;
}

// The ink of each zone: columns whose coverage reaches threshold. Rows at or below the
// cell's bottom (top + row >= lineHeight) belong to no zone and stay out.
void ComputeProfile(CFontRle& rle, u32 lineHeight, u32 threshold, GrFontProfile* profile) {
    u32 first[FONT_PROFILE_ZONES], last[FONT_PROFILE_ZONES];
    for (u32 zone = 0; zone < FONT_PROFILE_ZONES; ++zone) {
        first[zone] = ~0u;
        last[zone] = 0;
    }
    for (u32 row = 0; row < rle.m_height; ++row) {
        u32 y = rle.m_top + row;
        if (y >= lineHeight) {
            rle.Skip(rle.m_width);
            continue;
        }
        u32 zone = y * FONT_PROFILE_ZONES / lineHeight;
        for (u32 column = 0; column < rle.m_width; ++column) {
            u8 value;
            if (!rle.ReadPixel(&value) || value < threshold)
                continue;
            if (column < first[zone])
                first[zone] = column;
            if (column > last[zone])
                last[zone] = column;
        }
    }
    for (u32 zone = 0; zone < FONT_PROFILE_ZONES; ++zone) {
        bool ink = first[zone] != ~0u;
        profile->left[zone] = ink ? first[zone] : 0;
        profile->width[zone] = ink ? last[zone] - first[zone] + 1 : 0;
    }
    profile->valid = 1;
}

u8 MaxLevel(u8 a, u32 b) { return static_cast<u8>(a > b ? a : b); }

// The pixel callback of the colour ramps.
u32 RampPixel(u32 format, u32 argb) { return ImgFmtConvertPixel(static_cast<int>(format), GR_FORMAT_ARGB_8888, argb); }

// The font's ramp of colour in format, built with the engine's pixel conversion.
const u32* FontRamp(u32 format, const u32* color, const GrFontParams& params) {
    FntColorSetPixelCallback(RampPixel);
    return FntColorGetRamp(format, color, &params.m_coverageLevels[0], &params.m_coverageLevels[2]);
}

HGrFont CreateHandle(const GrFontParams& params, Coord2u cellDims, const char* function) {
    // The profile zones divide by the line height.
    if (!cellDims.x || !cellDims.y) {
        LogWrite(LOG_TYPE_ERROR, "%s: empty cell %u x %u", function, cellDims.x, cellDims.y);
        return nullptr;
    }
    return static_cast<HGrFont>(HandleCreate(new CIGrFont(params, cellDims), "HGrFont", GR_FONT_KEY));
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------

void GrFontStartup() {
    if (s_fontList.LinkOffset() == LINK_OFFSET_UNINIT)
        s_fontList.SetLinkOffset(static_cast<int>(offsetof(CIGrFont, m_link)));
    // Colour ramps age once per frame and all go with the last device.
    FntColorStartup();
    FntColorSetPixelCallback(RampPixel);
    IGrDeviceSetHook(GR_DEVICE_HOOK_FONTS, IGrFontEndFrame);
    IGrDeviceSetHook(GR_DEVICE_HOOK_COLOR_RAMPS, [] { FntColorPurge(0); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_LAST_DEVICE, [] { FntColorPurge(1); });
}

CIGrFont::CIGrFont(const GrFontParams& params, Coord2u cellDims)
    : m_id(s_nextFontId++), m_cellDims(cellDims), m_params(params) {
    ASSERT(cellDims.x && cellDims.y);
    m_ranges.SetGrowStep(4);
    s_fontList.Link(this, LIST_LINK_AFTER, nullptr);
    if (!g_fontCache)
        g_fontCache = new CIGrFontCache;
    g_fontCache->AddRef();
}

CIGrFont::~CIGrFont() {
    FntColorPurge(1);
    s_fontList.Unlink(this);
    m_ranges.Clear();
    if (ASSERT(g_fontCache))
        g_fontCache->Release();
}

// ---- Ranges --------------------------------------------------------------------------

GrFontRange& CIGrFont::AppendRange(u16 firstChar) {
    m_lastRange = m_prevRange = nullptr;
    GrFontRange* range = new (m_ranges.Extend(1)) GrFontRange;
    range->firstChar = firstChar;
    range->lastUsed = g_fontFrameTime;
    return *range;
}

void CIGrFont::AddRange(u16 firstChar, u16 termChar, const wchar* path) {
    GrFontRange& range = AppendRange(firstChar);
    range.termChar = termChar;
    range.path.Copy(path, StrLen(path) + 1);
    range.glyphs.SetSlotCount(FontHashSlotsFor(u32(termChar) - firstChar + 1));
}

void CIGrFont::AddRangeData(u16 firstChar, u32 bytes, const void* data) {
    GrFontRange& range = AppendRange(firstChar);
    range.state = FONT_RANGE_RESIDENT;
    // The records decide where the range ends; they may use every character left.
    range.termChar = static_cast<u16>(FONT_CHAR_LIMIT);
    u32 records = 0;
    range.termChar = IndexRange(range, data, bytes, &records) ? static_cast<u16>(firstChar + records) : firstChar;
    m_dirty = 1;
}

bool CIGrFont::IndexRange(GrFontRange& range, const void* data, u32 bytes, u32* records) {
    range.glyphs.Clear();
    range.data.Copy(static_cast<const u8*>(data), bytes);
    TFArray<u32> offsets;
    if (!FontRleListRecords(range.data.Ptr(), bytes, &offsets) ||
        offsets.Count() > u32(range.termChar) - range.firstChar) {
        FailRange(range);
        return false;
    }
    u32 index = static_cast<u32>(&range - m_ranges.Ptr());
    for (u32 i = 0; i < offsets.Count(); ++i) {
        CFontRle rle;
        rle.Init(range.data.Ptr() + offsets[i], bytes - offsets[i]);
        GrFontGlyph glyph = {};
        glyph.offset = offsets[i];
        glyph.range = index;
        DefaultProfile(&glyph.profile, rle.m_width);
        range.glyphs.Insert(static_cast<u16>(range.firstChar + i), glyph);
    }
    *records = offsets.Count();
    return true;
}

void CIGrFont::FailRange(GrFontRange& range) {
    LogWrite(LOG_TYPE_ERROR, "Failed to load font range 0x%x - 0x%x", range.firstChar, range.termChar);
    range.state = FONT_RANGE_FAILED;
    range.glyphs.Clear();
    range.data.Free();
}

bool CIGrFont::LoadRangeData(GrFontRange& range, const void* data, u32 bytes) {
    u32 records;
    if (!IndexRange(range, data, bytes, &records))
        return false;
    range.state = FONT_RANGE_LOADED;
    m_dirty = 1;
    return true;
}

bool CIGrFont::LoadRange(GrFontRange& range) {
    if (range.state == FONT_RANGE_FAILED)
        return false;
    bool read = false;
    const bool loaded = FileUseData(range.path.Ptr(), FILE_OPEN_READ, [&](const void* data, u32 bytes) {
        read = true;
        return LoadRangeData(range, data, bytes);
    });
    if (!read)
        FailRange(range);  // the file did not open or could not be read
    return loaded;
}

// ---- Lookup --------------------------------------------------------------------------

void CIGrFont::TouchRange(GrFontRange& range) {
    if (range.state != FONT_RANGE_LOADED && range.state != FONT_RANGE_RESIDENT)
        LoadRange(range);
    range.lastUsed = g_fontFrameTime;
}

GrFontGlyph* CIGrFont::FindGlyph(u32 ch) {
    if (ch == ' ')
        return nullptr;
    if (m_lastRange && m_lastRange->Covers(ch)) {
        TouchRange(*m_lastRange);
        return m_lastRange->glyphs.Find(static_cast<u16>(ch));
    }
    if (m_prevRange && m_prevRange->Covers(ch)) {
        TouchRange(*m_prevRange);
        GrFontRange* swap = m_lastRange;
        m_lastRange = m_prevRange;
        m_prevRange = swap;
        return m_lastRange->glyphs.Find(static_cast<u16>(ch));
    }
    for (u32 i = 0; i < m_ranges.Count(); ++i) {
        GrFontRange& range = m_ranges[i];
        if (!range.Covers(ch))
            continue;
        m_prevRange = m_lastRange;
        m_lastRange = &range;
        TouchRange(range);
        return range.glyphs.Find(static_cast<u16>(ch));
    }
    return nullptr;
}

const u8* CIGrFont::GlyphRecord(const GrFontGlyph& glyph, size_t* bytes) const {
    const GrFontRange& range = m_ranges[glyph.range];
    *bytes = range.data.Count() - glyph.offset;
    return range.data.Ptr() + glyph.offset;
}

// ---- Metrics -------------------------------------------------------------------------

void CIGrFont::ComputeLevels() {
    u32 flags = m_params.m_autoFlags;
    u8* level = m_params.m_coverageLevels;
    if (flags & GR_FONT_AUTO_COLOR)
        level[GR_FONT_LEVEL_COLOR] = 255;
    if (flags & GR_FONT_AUTO_ALPHA_FULL)
        level[GR_FONT_LEVEL_ALPHA_FULL] = 0;
    if (flags & GR_FONT_AUTO_HIGHLIGHT)
        level[GR_FONT_LEVEL_HIGHLIGHT] = 0;
    for (u32 i = 0; i < m_ranges.Count(); ++i) {
        const GrFontRange& range = m_ranges[i];
        u32 bins[FONT_HIST_BINS] = {};
        FontHistAddRecords(bins, range.data.Ptr(), range.data.Count());
        // A range without data (not read yet, failed or empty) has no coverage to
        // learn from; its empty histogram would pull level 2 down to 1.
        u32 pixels = 0;
        for (u32 bin : bins)
            pixels += bin;
        if (!pixels)
            continue;
        if (flags & GR_FONT_AUTO_COLOR) {
            u32 median = FontHistPercentile(bins, 1, 254, 50);
            u32 mode = FontHistMode(bins, median, 254);
            if (mode < level[GR_FONT_LEVEL_COLOR])
                level[GR_FONT_LEVEL_COLOR] = static_cast<u8>(mode);
        }
        u32 color = level[GR_FONT_LEVEL_COLOR];
        u32 lo = color >= 2 ? color - 1 : color;
        u32 hi = color < 255 ? color + 1 : 255;
        if (flags & GR_FONT_AUTO_ALPHA_START)
            level[GR_FONT_LEVEL_ALPHA_START] = 0;
        if (flags & GR_FONT_AUTO_ALPHA_FULL)
            level[GR_FONT_LEVEL_ALPHA_FULL] =
                MaxLevel(level[GR_FONT_LEVEL_ALPHA_FULL], FontHistPercentile(bins, 1, lo, 90));
        if (flags & GR_FONT_AUTO_HIGHLIGHT)
            level[GR_FONT_LEVEL_HIGHLIGHT] =
                MaxLevel(level[GR_FONT_LEVEL_HIGHLIGHT], FontHistPercentile(bins, hi, 255, 95));
    }
}

void CIGrFont::ComputeProfiles() {
    u32 lineHeight = m_cellDims.y;
    for (u32 i = 0; i < m_ranges.Count(); ++i) {
        GrFontRange& range = m_ranges[i];
        for (u32 e = 0; e < range.glyphs.EntryCount(); ++e) {
            FontGlyphEntry& entry = range.glyphs.Entry(e);
            if (!entry.character)
                continue;
            u32 offset = entry.glyph.offset;
            CFontRle rle;
            rle.Init(range.data.Ptr() + offset, range.data.Count() - offset);
            if (IsLetter(entry.character))
                ComputeProfile(rle, lineHeight, m_params.m_profileThreshold, &entry.glyph.profile);
            else
                DefaultProfile(&entry.glyph.profile, rle.m_width);
        }
    }
}

void CIGrFont::UpdateMetrics() {
    m_dirty = 0;
    u8* level = m_params.m_coverageLevels;
    if (m_params.m_autoFlags & GR_FONT_AUTO_LEVELS)
        ComputeLevels();
    m_params.m_profileThreshold = (u32(level[GR_FONT_LEVEL_ALPHA_START]) + level[GR_FONT_LEVEL_ALPHA_FULL]) / 2;
    level[GR_FONT_LEVEL_ALPHA_FULL] = MaxLevel(level[GR_FONT_LEVEL_ALPHA_FULL], level[GR_FONT_LEVEL_ALPHA_START]);
    level[GR_FONT_LEVEL_HIGHLIGHT] = MaxLevel(level[GR_FONT_LEVEL_HIGHLIGHT], level[GR_FONT_LEVEL_COLOR]);
    ComputeProfiles();
    u64 lineHeight = m_cellDims.y;
    if (m_params.m_autoFlags & GR_FONT_AUTO_SPACING)
        m_params.m_spacing = static_cast<u32>((lineHeight + 23) / 24);
    if (m_params.m_autoFlags & GR_FONT_AUTO_SPACE_WIDTH)
        m_params.m_spaceWidth = static_cast<u32>((lineHeight + 3) / 4);
}

// ---- Layout --------------------------------------------------------------------------

namespace {

u32 Max(u32 a, u32 b) { return a > b ? a : b; }
u32 Min(u32 a, u32 b) { return a < b ? a : b; }

}  // namespace

void CFontPen::Reset(u32 start) {
    x = start;
    for (u32& e : edge)
        e = start;
}

u32 CFontPen::BlankAdvance(u32 n) {
    for (u32 e : edge)
        x = Max(x, e);
    u32 start = x;
    x += n;
    for (u32& e : edge)
        e = x;
    return start;
}

u32 CFontPen::Place(const GrFontProfile& profile, u32 spacing, u32 force) {
    if (!profile.valid && !force) {
        // After the ink of every zone: a letter without ink in the top zone (an "a")
        // leaves edge[0] at its left, and a digit there would cover it.
        for (u32 e : edge)
            x = Max(x, e);
        x += spacing;
        return x;
    }
    u32 ink = 0;
    for (u32 z = 0; z < FONT_PROFILE_ZONES; ++z) {
        if (!profile.width[z])
            continue;
        u32 d = profile.left[z] <= edge[z] ? edge[z] - profile.left[z] : edge[z];
        x = Max(x, d);
        ink = Max(ink, profile.left[z] + profile.width[z]);
    }
    x += spacing;
    // However the profiles interlock, the glyph stays within a third of its ink width
    // of the ink before it.
    u32 third = ink / 3;
    for (u32 e : edge)
        if (e >= third)
            x = Max(x, e - third);
    return x;
}

u32 CFontPen::Advance(const GrFontProfile& profile, u32 extra) {
    x += extra;
    if (!profile.valid) {
        u32 right = Max(x + profile.width[0], edge[0] + extra);
        for (u32& e : edge)
            e = right;
        return right;
    }
    u32 right = x;
    for (u32 z = 0; z < FONT_PROFILE_ZONES; ++z) {
        u32 r = x + (profile.width[z] ? profile.left[z] + profile.width[z] : 0);
        edge[z] = Max(r, edge[z] + extra);
        right = Max(right, edge[z]);
    }
    return right;
}

void CIGrFont::LayoutNext(GrFontLineState* state, u32 flags, LayoutItem* item) {
    u32 ch = *state->text++;
    *item = {nullptr, state->pen.x, state->width, 0, 1};
    // Control characters come from scripts; they take no room.
    if (ch < 32)
        return;
    if ((flags & GR_FONT_TEXT_MNEMONIC) && ch == '_' && !state->mnemonicPending) {
        state->mnemonicPending = 1;
        return;
    }
    item->skipped = 0;
    item->mnemonic = state->mnemonicPending && ch != '_';
    state->mnemonicPending = 0;
    const GrFontGlyph* glyph = FindGlyph(ch);
    if (m_dirty)
        UpdateMetrics();
    if (!glyph) {
        item->x = state->pen.BlankAdvance(m_params.m_spaceWidth);
        state->width = item->x + m_params.m_spaceWidth;
        state->prevUnprofiled = 1;
        item->end = state->width;
        return;
    }
    u32 bold = flags & GR_FONT_TEXT_BOLD ? 1 : 0;
    u32 spacing = m_params.m_spacing + bold;
    const GrFontProfile& profile = glyph->profile;
    item->glyph = glyph;
    item->x = state->pen.Place(profile, profile.valid && !state->prevUnprofiled ? spacing : 0,
                               state->prevUnprofiled);
    state->width = state->pen.Advance(profile, profile.valid ? spacing : bold);
    state->prevUnprofiled = !profile.valid;
    item->end = state->width;
}

Coord2u CIGrFont::MeasureText(const wchar* text, const wchar* end, u32 maxWidth, u32 flags, u32* count) {
    if (m_dirty)
        UpdateMetrics();
    GrFontLineState state;
    state.Reset(text, 0);
    u32 fitting = 0;
    while (state.text != end && *state.text) {
        u32 before = state.width;
        LayoutItem item;
        LayoutNext(&state, flags, &item);
        if (state.width > maxWidth) {
            state.width = before;
            break;
        }
        ++fitting;
    }
    if (count)
        *count = fitting;
    return {state.width, m_cellDims.y};
}

u32 CIGrFont::RenderLine(CFontBand& band, u32 bandIndex, Coord2u* bandDims, const wchar* end,
                         GrFontLineState* state, u32 flags, u32* minRow, u32* maxRow) {
    FontBandWindow window;
    if (!band.Window(bandIndex, &window))
        return 0;
    band.Begin(window.dims);
    *bandDims = band.m_dims;
    if (m_dirty)
        UpdateMetrics();
    const FontRect& clip = band.m_clip;
    i64 left = window.left, right = window.right;
    u32 columns = static_cast<u32>(right - left);
    u32 top = static_cast<u32>(clip.top > 0 ? clip.top : 0);
    u32 rowEnd = Min(m_cellDims.y, static_cast<u32>(clip.bottom > 0 ? clip.bottom : 0));
    u32 underlineColumn = 0, underlineLength = 0, underlined = 0;
    // The rightmost column any item so far reached: the resume point may only move past
    // items that lie wholly left of the next window.
    i64 reached = 0;
    GrFontLineState at = *state;
    while (at.text != end && *at.text) {
        LayoutItem item;
        LayoutNext(&at, flags, &item);
        if (item.skipped)
            continue;
        if (item.x >= right)
            break;
        i64 x = item.x;
        reached = reached > item.end ? reached : item.end;
        if (item.glyph) {
            size_t bytes;
            const u8* record = GlyphRecord(*item.glyph, &bytes);
            CFontRle rle;
            rle.Init(record, bytes);
            reached = reached > x + rle.m_width ? reached : x + rle.m_width;
            if (x + m_cellDims.x - left >= 1) {
                u32 bandX = static_cast<u32>(x > left ? x - left : 0);
                u32 skip = static_cast<u32>(x < left ? left - x : 0);
                band.DrawGlyph(record, bytes, bandX, skip, columns, top, rowEnd);
                if (item.mnemonic && !underlined) {
                    underlined = 1;
                    underlineColumn = bandX;
                    underlineLength = rle.m_width;
                }
            }
        }
        if (reached <= right - 1)
            *state = at;
    }
    // Cell rows from the band's top row; the last cell row carries the underlines.
    if (rowEnd > top) {
        u32 lastRow = rowEnd - 1 - top;
        if (flags & GR_FONT_TEXT_UNDERLINE)
            band.FillRow(lastRow, 0, columns);
        else if (underlined && underlineColumn < columns)
            band.FillRow(lastRow, underlineColumn, Min(underlineLength, columns - underlineColumn));
        if (flags & GR_FONT_TEXT_STRIKE)
            band.FillRow((rowEnd - top) / 2, 0, columns);
    }
    if (minRow)
        *minRow = Min(*minRow, top);
    if (maxRow)
        *maxRow = Max(*maxRow, rowEnd);
    return 1;
}

namespace {

// The bytes per pixel of a format a line can be rendered into; 0 when none.
u32 RenderPixelBytes(int format) {
    if (format < 0 || format >= GR_FORMATS)
        return 0;
    u32 classes = ImgFmtClassify(format);
    if ((classes & IMG_FMT_COMPRESSED) || !(classes & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)))
        return 0;
    u32 bytes = (ImgFmtGetBitCount(format) + 7) / 8;
    return CFontConvInterface::Find(bytes, 0) ? bytes : 0;
}

}  // namespace

ImgBits CIGrFont::RenderImage(const wchar* text, const wchar* end, const u32* color, u32 flags, int format,
                              Coord2u* imageDims) {
    if (imageDims)
        *imageDims = {0, 0};
    u32 pixelBytes = RenderPixelBytes(format);
    if (!pixelBytes) {
        LogWrite(LOG_TYPE_ERROR, "Text cannot be rendered into pixel format %d", format);
        return nullptr;
    }
    Coord2u size = MeasureText(text, end, ~0u, flags, nullptr);
    if (u64(size.x) + 2 > GR_FONT_IMAGE_MAX_SIDE || u64(size.y) + 1 > GR_FONT_IMAGE_MAX_SIDE) {
        LogWrite(LOG_TYPE_ERROR, "Text of %u x %u pixels is too large for an image", size.x, size.y);
        return nullptr;
    }
    const u32* ramp = FontRamp(static_cast<u32>(format), color, m_params);
    if (!ramp)
        return nullptr;
    CFontBand band;
    band.InitPlain({0, 0, static_cast<i32>(size.x), static_cast<i32>(size.y)});
    ImgBits image = ImgMemAlloc(format, band.m_dims, 1, nullptr);
    if (!image)
        return nullptr;
    GrFontLineState state;
    state.Reset(text, 0);
    Coord2u bandDims;
    RenderLine(band, 0, &bandDims, end, &state, flags, nullptr, nullptr);
    band.MipStep();
    FontConvert(image, {0, 0}, band.m_dims.x, band.Levels(), bandDims, 1, flags, ramp, pixelBytes);
    if (imageDims)
        *imageDims = band.m_dims;
    return image;
}

// ---- Glyph cache ---------------------------------------------------------------------

namespace {

constexpr u32 FONT_CACHE_WHITE = 0xFFFFFFFF;
constexpr u32 FONT_CACHE_PIXEL_BYTES = 2;  // ARGB 4444

GrFontCachedGlyph* CacheFailed(CIGrFont& font, Coord2u cellDims) {
    if (!font.m_cacheErrorLogged)
        LogWrite(LOG_TYPE_ERROR, "Font %u: a glyph cell of %u x %u texels does not fit a font sheet of %u x %u",
                 font.m_id, cellDims.x, cellDims.y, GR_FONT_SHEET_SIDE, GR_FONT_SHEET_SIDE);
    font.m_cacheErrorLogged = 1;
    return nullptr;
}

}  // namespace

GrFontCachedGlyph* CIGrFont::CacheGlyph(u32 ch, u32 effects) {
    if (!ASSERT(g_fontCache))
        return nullptr;
    if (GrFontCachedGlyph* cached = g_fontCache->GetCachedGlyph(ch, m_id, effects))
        return cached;
    const GrFontGlyph* fontGlyph = FindGlyph(ch);
    if (!ASSERT(fontGlyph))
        return nullptr;
    if (m_dirty)
        UpdateMetrics();
    size_t bytes;
    const u8* record = GlyphRecord(*fontGlyph, &bytes);
    CFontRle rle;
    rle.Init(record, bytes);
    // Fits refuses a height that wrapped to 0 as well.
    Coord2u cellDims = {rle.m_width + GR_FONT_CELL_EXTRA_COLUMNS, m_cellDims.y + GR_FONT_CELL_EXTRA_ROWS};
    if (!CIGrFontCache::Fits(cellDims))
        return CacheFailed(*this, cellDims);
    // The coverage cell: the glyph at column 0 and at its own top row.
    CFontBand cell;
    cell.InitPlain({0, 0, static_cast<i32>(cellDims.x) - 2, static_cast<i32>(cellDims.y) - 1});
    cell.DrawGlyph(record, bytes, 0, 0, cellDims.x, 0, cellDims.y);
    const u32* ramp = FontRamp(GR_FORMAT_ARGB_4444, &FONT_CACHE_WHITE, m_params);
    if (!ramp)
        return nullptr;
    Coord2u imageDims = {FontBandPow2(cellDims.x), FontBandPow2(cellDims.y)};
    ImgBits image = ImgMemAlloc(GR_FORMAT_ARGB_4444, imageDims, 1, nullptr);
    FontConvert(image, {0, 0}, imageDims.x, cell.Levels(), cellDims, 1, effects, ramp, FONT_CACHE_PIXEL_BYTES);
    GrFontCachedGlyph* glyph =
        g_fontCache->AddGlyph({static_cast<u16>(ch), effects, m_id}, cellDims, image, imageDims);
    ImgMemFree(image);
    if (!glyph)
        return CacheFailed(*this, cellDims);
    ASSERT(g_fontCache->GetCachedGlyph(glyph->character, m_id, effects));
    return glyph;
}

// ---- Handle functions ----------------------------------------------------------------

CIGrFont* IGrFontFromHandle(HGrFont font) {
    CIGrFont* fontPtr = static_cast<CIGrFont*>(HandleGetObject(font, GR_FONT_KEY));
    ASSERT(fontPtr);
    return fontPtr;
}

HGrFont GrFontCreate(u32 allAutomatic, Coord2u cellDims) {
    GrFontParams params = {};
    if (allAutomatic) {
        params.m_autoFlags = ~0u;
    } else {
        params.m_autoFlags = GR_FONT_AUTO_SPACING | GR_FONT_AUTO_SPACE_WIDTH;
        params.m_coverageLevels[GR_FONT_LEVEL_ALPHA_FULL] = 255;
        params.m_coverageLevels[GR_FONT_LEVEL_COLOR] = 255;
        params.m_coverageLevels[GR_FONT_LEVEL_HIGHLIGHT] = 255;
    }
    return CreateHandle(params, cellDims, "GrFontCreate");
}

HGrFont GrFontCreateEx(u16 levels01, u16 levels23, u32 spacing, u32 spaceWidth, Coord2u cellDims) {
    GrFontParams params = {};
    const u8 given[GR_FONT_LEVELS] = {static_cast<u8>(levels01), static_cast<u8>(levels01 >> 8),
                                      static_cast<u8>(levels23), static_cast<u8>(levels23 >> 8)};
    for (u32 i = 0; i < GR_FONT_LEVELS; ++i) {
        params.m_coverageLevels[i] = given[i];
        if (!given[i])
            params.m_autoFlags |= GR_FONT_AUTO_ALPHA_START << i;
    }
    params.m_spacing = spacing;
    params.m_spaceWidth = spaceWidth;
    if (!spacing)
        params.m_autoFlags |= GR_FONT_AUTO_SPACING;
    if (!spaceWidth)
        params.m_autoFlags |= GR_FONT_AUTO_SPACE_WIDTH;
    return CreateHandle(params, cellDims, "GrFontCreateEx");
}

HGrFont GrFontCreateDefault() {
    HGrFont font = GrFontCreate(0, {FONT_DEFAULT_CELL_WIDTH, FONT_DEFAULT_CELL_HEIGHT});
    IGrFontFromHandle(font)->AddRangeData(FONT_DEFAULT_FIRST_CHAR, FONT_DEFAULT_BYTES, FONT_DEFAULT_DATA);
    return font;
}

int GrFontAddRange(HGrFont font, u32 firstChar, u32 termChar, const wchar* path) {
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    if (!fontPtr)
        return -1;
    if (!firstChar || termChar <= firstChar || termChar > FONT_CHAR_LIMIT) {
        LogWrite(LOG_TYPE_ERROR, "GrFontAddRange: invalid character range 0x%x - 0x%x", firstChar, termChar);
        return -1;
    }
    if (!path || !path[0]) {
        LogWrite(LOG_TYPE_ERROR, "GrFontAddRange: no path for the range 0x%x - 0x%x", firstChar, termChar);
        return -1;
    }
    fontPtr->AddRange(static_cast<u16>(firstChar), static_cast<u16>(termChar), path);
    return 0;
}

void GrFontAddRangeData(u32 fontIndex, u32 firstChar, u32 bytes, const void* data) {
    CIGrFont* font = s_fontList.Head();
    for (u32 i = 0; i < fontIndex && font; ++i)
        font = s_fontList.Next(font);
    if (!ASSERT(font))
        return;
    if (!firstChar || firstChar >= FONT_CHAR_LIMIT || (bytes && !data)) {
        LogWrite(LOG_TYPE_ERROR, "GrFontAddRangeData: invalid range at 0x%x of %u bytes", firstChar, bytes);
        return;
    }
    font->AddRangeData(static_cast<u16>(firstChar), bytes, data);
}

namespace {

// The font of a handle that a caller supplied; the refusal "<function>: fontPtr" when it
// is not one.
CIGrFont* FindFont(HGrFont font, const char* function) {
    auto* fontPtr = static_cast<CIGrFont*>(HandleFindObject(font, GR_FONT_KEY));
    GrCheck(fontPtr != nullptr, function, "fontPtr");
    return fontPtr;
}

// Pixels as an unsigned limit: 2^32 - 1 and more is no limit, negative values are 0.
u32 PixelLimit(double pixels) {
    if (pixels >= 4294967295.0)
        return ~0u;
    return pixels > 0 ? static_cast<u32>(pixels) : 0;
}

}  // namespace

void GrFontMeasureText(HGrFont font, const wchar* text, int length, float width, float height, u32 flags,
                       u32* chars, float* widthOut) {
    if (chars)
        *chars = 0;
    if (widthOut)
        *widthOut = 0;
    const char* function = "GrFontMeasureText";
    // A negative or NaN width has no pixel limit to stand for: refused as well.
    CIGrFont* fontPtr = nullptr;
    if (!GrCheck(chars || widthOut, function, "chars || width") || !(fontPtr = FindFont(font, function)) ||
        !GrCheck(height > 0 && std::isfinite(height), function, "height > 0") ||
        !GrCheck(text != nullptr, function, "text") || !GrCheck(width >= 0, function, "width >= 0"))
        return;
    double lineHeight = fontPtr->m_cellDims.y;
    u32 maxPixels = PixelLimit(std::floor(lineHeight * width / height + 0.5));
    Coord2u size = fontPtr->MeasureText(text, length < 0 ? nullptr : text + length, maxPixels, flags, chars);
    if (widthOut)
        *widthOut = static_cast<float>(size.x * double(height) / lineHeight);
}

ImgBits GrFontRenderImage(HGrFont font, const wchar* text, int length, const u32* color, u32 flags, int format,
                          Coord2u* imageDims) {
    if (imageDims)
        *imageDims = {0, 0};
    const char* function = "GrFontRenderImage";
    CIGrFont* fontPtr = FindFont(font, function);
    // Only -1 stands for zero-terminated text: a more negative length would end the text
    // before it starts.
    if (!fontPtr || !GrCheck(text != nullptr, function, "text") ||
        !GrCheck(length >= -1, function, "textTerm >= text") || !GrCheck(color != nullptr, function, "color"))
        return nullptr;
    return fontPtr->RenderImage(text, length < 0 ? nullptr : text + length, color, flags, format, imageDims);
}

Coord2u GrFontGetCellSize(HGrFont font) {
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    return fontPtr ? fontPtr->m_cellDims : Coord2u{0, 0};
}

const u32* CIGrFont::Ramp(u32 format, const u32* color) { return FontRamp(format, color, m_params); }

HGrModel GrFontBuildModel(HGrFont font, const wchar* text, int length, float height, const Coord3f& position,
                          const Coord4f& clip, const u32* color, u32 flags) {
    IGrFontCountBuild();
    CIGrFont* fontPtr = FindFont(font, "GrFontBuildModel");
    if (!fontPtr || !GrCheck(text != nullptr, "GrFontBuildModel", "text") ||
        !GrCheck(height > 0 && std::isfinite(height), "GrFontBuildModel", "height > 0") ||
        !GrCheck(color != nullptr, "GrFontBuildModel", "color"))
        return nullptr;
    CIGrModel* model = IGrFontBuildPageModel(fontPtr, text, length < 0 ? nullptr : text + length, height, position,
                                             clip, *color, flags);
    return model ? IGrModelWrap(model) : nullptr;
}
