/*
 * Sizes one coverage block for a clipped line of text, cuts the line into overlapping windows and
 * draws decoded glyphs into them. An Init call comes first, since it allocates the block. For each
 * window, Window gives the dims, Begin lays out and clears the band, glyphs and filled rows go
 * into level 0, and MipStep runs last because the smaller levels are computed from it.
 */
#include "Engine/Gr/Fnt/FntBand.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Engine/Gr/Fnt/FntRle.h"

namespace {

// The sum is done in 64 bits, so an inverted clip goes negative and gets the minimum side instead
// of wrapping.
u32 Side(i64 from, i64 to, u32 extra) {
    i64 side = to - from + extra;
    return side < FONT_BAND_MIN_SIDE ? FONT_BAND_MIN_SIDE : static_cast<u32>(side);
}

}  // namespace

u32 FontBandPow2(u32 value) { return std::bit_ceil(std::max<u32>(value, FONT_BAND_MIN_SIDE)); }

Coord2u CFontBand::LevelDims(u32 n) const { return {std::max<u32>(m_dims.x >> n, 1), std::max<u32>(m_dims.y >> n, 1)}; }

void CFontBand::Allocate(Coord2u dims, u32 levels) {
    m_blockDims = dims;
    m_levelCount = levels;
    // LevelDims reads m_dims, so it must hold the full dims before the sizes are added up.
    m_dims = dims;
    size_t data = 0;
    for (u32 n = 0; n < levels; ++n)
        data += size_t(LevelDims(n).x) * LevelDims(n).y;
    m_block.SetCount(static_cast<unsigned>(levels * sizeof(u8*) + data));
    m_levelPtrs = reinterpret_cast<u8**>(m_block.Ptr());
    Begin(dims);
}

void CFontBand::InitPlain(const FontRect& clip) {
    m_clip = clip;
    Allocate({Side(clip.left, clip.right, 2), Side(clip.top, clip.bottom, 1)}, 1);
}

void CFontBand::InitPaged(const FontRect& clip) {
    m_clip = clip;
    Coord2u dims = {FontBandPow2(std::min<u32>(Side(clip.left, clip.right, 2), FONT_MAX_CY)),
                    FontBandPow2(std::min<u32>(Side(clip.top, clip.bottom, 1), FONT_MAX_CY))};
    Allocate(dims, std::max<u32>(std::bit_width(dims.x), std::bit_width(dims.y)));
}

// With a clip from 0 to 600 and a block 256 wide, index 0 covers -1 to 255, index 1 covers 254 to
// 510, index 2 is cut to 509 to 601 and narrowed to 128, and index 3 is refused.
bool CFontBand::Window(u32 index, FontBandWindow* window) const {
    i64 step = i64(index) * (i64(m_blockDims.x) - 1);
    if (i64(m_clip.right) - step - m_clip.left < 0)
        return false;
    i64 left = m_clip.left + step - 1;
    i64 right = left + m_blockDims.x;
    window->dims = m_blockDims;
    if (right > i64(m_clip.right) + 1) {
        right = i64(m_clip.right) + 1;
        window->dims.x = FontBandPow2(static_cast<u32>(right - left));
    }
    window->left = static_cast<i32>(left);
    window->right = static_cast<i32>(right);
    return true;
}

void CFontBand::Begin(Coord2u dims) {
    m_dims = {std::min<u32>(dims.x, m_blockDims.x), std::min<u32>(dims.y, m_blockDims.y)};
    u8* at = m_block.Ptr() + m_levelCount * sizeof(u8*);
    for (u32 n = 0; n < m_levelCount; ++n) {
        m_levelPtrs[n] = at;
        at += size_t(LevelDims(n).x) * LevelDims(n).y;
    }
    // The smaller levels keep their old bytes until MipStep overwrites them.
    memset(m_levelPtrs[0], 0, size_t(m_dims.x) * m_dims.y);
}

void CFontBand::DrawGlyph(const u8* record, size_t bytes, u32 bandX, u32 skipColumns, u32 columnEnd, u32 firstRow,
                          u32 rowEnd) {
    CFontRle rle;
    if (!rle.Init(record, bytes))
        return;
    columnEnd = std::min<u32>(columnEnd, m_dims.x);
    u32 columns = 0;  // glyph columns skipColumns .. skipColumns + columns - 1 are drawn
    // A glyph 10 wide at bandX 5, with 2 columns skipped and columnEnd 12, draws min(8, 7) = 7
    // columns and leaves 1 to skip after each row.
    if (bandX < columnEnd && skipColumns < rle.m_width)
        columns = std::min<u32>(rle.m_width - skipColumns, columnEnd - bandX);
    rowEnd = std::min<u32>(rowEnd, firstRow + m_dims.y);
    for (u32 row = 0; row < rle.m_height && rle.Remaining(); ++row) {
        u32 y = rle.m_top + row;
        // The decoder's position carries over from row to row, so rows that aren't drawn must
        // still be consumed in full.
        if (y < firstRow || y >= rowEnd || !columns) {
            rle.Skip(rle.m_width);
            continue;
        }
        rle.Skip(skipColumns);
        u8* dest = m_levelPtrs[0] + size_t(y - firstRow) * m_dims.x + bandX;
        for (u32 i = 0; i < columns; ++i) {
            u8 value = 0;
            rle.ReadPixel(&value);
            dest[i] = dest[i] > value ? dest[i] : value;
        }
        rle.Skip(rle.m_width - skipColumns - columns);
    }
}

void CFontBand::FillRow(u32 row, u32 x, u32 count) {
    if (row >= m_dims.y || x >= m_dims.x)
        return;
    memset(m_levelPtrs[0] + size_t(row) * m_dims.x + x, 255, std::min<u32>(count, m_dims.x - x));
}

void CFontBand::MipStep() {
    for (u32 n = 0; n + 1 < m_levelCount; ++n) {
        Coord2u from = LevelDims(n), to = LevelDims(n + 1);
        const u8* source = m_levelPtrs[n];
        u8* dest = m_levelPtrs[n + 1];
        // A side already at 1 steps by 1, so 8 x 1 becomes 4 x 1 from pairs; 255 and 0 average to
        // 127.
        u32 stepX = from.x > to.x ? 2 : 1, stepY = from.y > to.y ? 2 : 1;
        for (u32 y = 0; y < to.y; ++y)
            for (u32 x = 0; x < to.x; ++x) {
                const u8* at = source + size_t(y * stepY) * from.x + x * stepX;
                u32 sum = 0;
                for (u32 dy = 0; dy < stepY; ++dy)
                    for (u32 dx = 0; dx < stepX; ++dx)
                        sum += at[size_t(dy) * from.x + dx];
                dest[size_t(y) * to.x + x] = static_cast<u8>(sum / (stepX * stepY));
            }
    }
}
