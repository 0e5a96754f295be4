#include "Engine/Gr/GrFont.h"

#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Fnt/FntColor.h"
#include "Engine/Gr/Fnt/FntDefault.h"
#include "Engine/Gr/Fnt/FntHist.h"
#include "Engine/Gr/Fnt/FntRle.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Services/File/File.h"

TList<CIGrFont> s_fontList;
u32 s_nextFontId;
u32 s_frameTime;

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
    IGrDeviceSetHook(GR_DEVICE_HOOK_COLOR_RAMPS, [] { FntColorPurge(0); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_LAST_DEVICE, [] { FntColorPurge(1); });
}

CIGrFont::CIGrFont(const GrFontParams& params, Coord2u cellDims)
    : m_id(s_nextFontId++), m_cellDims(cellDims), m_params(params) {
    ASSERT(cellDims.x && cellDims.y);
    m_ranges.SetGrowStep(4);
    s_fontList.Link(this, LIST_LINK_AFTER, nullptr);
}

CIGrFont::~CIGrFont() {
    FntColorPurge(1);
    s_fontList.Unlink(this);
    m_ranges.Clear();
}

// ---- Ranges --------------------------------------------------------------------------

GrFontRange& CIGrFont::AppendRange(u16 firstChar) {
    m_lastRange = m_prevRange = nullptr;
    GrFontRange* range = new (m_ranges.Extend(1)) GrFontRange;
    range->firstChar = firstChar;
    range->lastUsed = s_frameTime;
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
    HFile file = FileOpen(range.path.Ptr(), FILE_OPEN_READ);
    if (!file) {
        FailRange(range);
        return false;
    }
    u32 bytes = 0;
    const void* data = FileLockData(file, &bytes);
    bool loaded = data ? LoadRangeData(range, data, bytes) : (FailRange(range), false);
    if (data)
        FileUnlockData(file, data);
    HandleClose(file);
    return loaded;
}

// ---- Lookup --------------------------------------------------------------------------

void CIGrFont::TouchRange(GrFontRange& range) {
    if (range.state != FONT_RANGE_LOADED && range.state != FONT_RANGE_RESIDENT)
        LoadRange(range);
    range.lastUsed = s_frameTime;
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

Coord2u GrFontGetCellSize(HGrFont font) {
    CIGrFont* fontPtr = IGrFontFromHandle(font);
    return fontPtr ? fontPtr->m_cellDims : Coord2u{0, 0};
}
