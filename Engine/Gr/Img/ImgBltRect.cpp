/*
 * Converts a block-aligned rectangle between two images level by level, and patches the smaller
 * destination levels where a direct conversion does not line up. ImgBltRect makes all its checks
 * first, then runs WalkLevels twice over the same pair of axes: once with PlanVisitor, to learn
 * whether any block must be rebuilt, and once with BltVisitor, which writes. The axes are passed
 * by value, so both walks take identical decisions. The order of levels matters, because a rebuilt
 * block reads the destination level above, which must already be finished. ImgBltRegenerateRect
 * does that rebuilding and can also be called on its own.
 */
#include "Engine/Gr/Img/ImgBltRect.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/MathInline.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "Engine/Gr/Img/ImgPal.h"

namespace {

// The cast turns a negative format into a huge value, so one comparison rejects both ends of the
// range.
bool IsFormat(int format) { return static_cast<unsigned>(format) < GR_FORMATS; }

// Needs a nonzero power of two, since counting the trailing zeros of 0 is undefined. A block size
// of 4 gives 2.
unsigned Log2(unsigned pow2) { return static_cast<unsigned>(__builtin_ctz(pow2)); }

// One axis of the level walk, in blocks of the current level: the destination start
// d + fd / dd (fd < dd, dd a power of two), its outer end E (rounded up) and inner end e
// (rounded down); the source start s + fs / ds; the base-2 logarithms of the block sizes.
struct Axis {
    // The end needs no fraction: E and e enclose the exact end, and blocks between them are only
    // partly covered. The fractions share no denominator, so comparisons across the two sides are
    // made in units of 1 / (ds * dd).
    u64 d, fd, dd, E, e;
    u64 s, fs, ds;
    unsigned bd, bs;

    // The first whole destination block and the source block it maps onto; false when the
    // source would start before the source start.
    bool Inner(u64* di, u64* si) const {
        *di = d + (fd ? 1 : 0);
        *si = s + (fs ? 1 : 0);
        // Distances from the exact starts up to the next whole block, as numerators over dd and
        // ds. Both are 0 when the start is already whole.
        i64 rd = fd ? i64(dd - fd) : 0;
        i64 rs = fs ? i64(ds - fs) : 0;
        i64 m = i64(ds * dd);
        // Destination blocks are larger: the source moves on by however many of its blocks fit
        // into the skipped part. With 4-texel destination blocks, 1-texel source blocks, fd / dd =
        // 1/2 and fs = 0, rd is 1, m is 2 and step is 4, so the source advances 2 texels, which is
        // half a destination block.
        if (bs < bd) {
            i64 step = rd * i64(ds) * (i64(1) << (bd - bs)) - rs * i64(dd);
            if (step < 0)
                return false;
            *si += u64(step / m);
        } else if (bs > bd) {
            // Source blocks are larger: here the destination moves on until it reaches the
            // rounded-up source block. Once SamePhase has held, step is a multiple of m in both
            // branches, so the division loses nothing.
            i64 step = rs * i64(dd) * (i64(1) << (bs - bd)) - rd * i64(ds);
            if (step < 0)
                return false;
            *di += u64(step / m);
        }
        return true;
    }

    // To the next level, keeping the starts' fractions exact.
    void Halve() {
        // The outer end rounds up and the inner end down, so a partly covered block stays inside E
        // but outside e: an end of 7 becomes 4 and 3.
        HalveStart(&d, &fd, &dd);
        HalveStart(&s, &fs, &ds);
        E = (E + 1) >> 1;
        e >>= 1;
    }
    static void HalveStart(u64* n, u64* f, u64* den) {
        // An odd start leaves half a block behind, which goes into the fraction: 5 becomes 2 +
        // 1/2, and the next call makes that 1 + 1/4. An even start with no fraction keeps its
        // denominator, so aligned starts stay at denominator 1.
        if (*n & 1) {
            *f += *den;
            *den *= 2;
        } else if (*f) {
            *den *= 2;
        }
        *n >>= 1;
    }

    // Whether source and destination start at the same place relative to texels and to
    // blocks, so that the level can be converted directly.
    bool SamePhase() const {
        // First compares the fractional texel offsets, both scaled by m. Destination start 5 and
        // source start 4 with 1-texel blocks become 2 + 1/2 and 2, giving 1 against 0 modulo 2, so
        // the level cannot be copied across directly.
        u64 m = ds * dd;
        if ((fs * (u64(1) << bs) * dd) % m != (fd * (u64(1) << bd) * ds) % m)
            return false;
        // Then compares the offsets in units of the smaller block. Equal texel fractions are not
        // enough here, since a start may be a whole number of texels and still fall inside a
        // block. With 1-texel blocks on both sides the first test already covers this.
        if (bs || bd) {
            u64 sourceSide = fs * dd * (u64(1) << (bs > bd ? bs - bd : 0));
            u64 destSide = fd * ds * (u64(1) << (bd > bs ? bd - bs : 0));
            if (sourceSide % m != destSide % m)
                return false;
        }
        return true;
    }
};

// Walks levels 0 ... levels - 1 of the clipped rectangle, calling
//   visitor.Convert(level, ImgRect inner destination blocks, source block x, y)
//   visitor.Rebuild(level, ImgRect destination blocks)
// for the direct conversions and for the blocks rebuilt from the level above.
template <class Visitor>
void WalkLevels(Axis ax, Axis ay, unsigned levels, unsigned sourceLevels, Visitor& visitor) {
    // At level 0 all fractions are 0 and E equals e, so a nonempty rectangle is converted whole
    // and Rebuild is never called for level 0, which has no level above.
    unsigned level = 0;
    for (; level < sourceLevels;) {
        u64 dix, six, diy, siy;
        if (!ax.Inner(&dix, &six) || !ay.Inner(&diy, &siy))
            break;
        // No whole block is left between the rounded-up start and the inner end, so this level and
        // those below it go to the loop at the end.
        if (dix >= ax.e || diy >= ay.e)
            break;
        visitor.Convert(level, ImgRect{u32(dix), u32(diy), u32(ax.e), u32(ay.e)}, u32(six), u32(siy));
        // The blocks around the converted area also cover texels outside the rectangle, so they
        // are rebuilt from the level above. The top and bottom strips take the full width; the
        // left and right ones fill only the rows between, so no block is rebuilt twice.
        if (diy > ay.d)
            visitor.Rebuild(level, ImgRect{u32(ax.d), u32(ay.d), u32(ax.E), u32(diy)});
        if (ay.E > ay.e)
            visitor.Rebuild(level, ImgRect{u32(ax.d), u32(ay.e), u32(ax.E), u32(ay.E)});
        // Example with 4-texel destination blocks, a 1-texel source starting at 0 and destination
        // texels 4 to 20: level 0 is blocks 1 to 5. At level 1 the start is 0 + 1/2, E is 3 and e
        // is 2, so block 1 is converted from source texel 2 while blocks 0 and 2 are rebuilt.
        if (dix > ax.d && ay.e > diy)
            visitor.Rebuild(level, ImgRect{u32(ax.d), u32(diy), u32(dix), u32(ay.e)});
        if (ax.E > ax.e && ay.e > diy)
            visitor.Rebuild(level, ImgRect{u32(ax.e), u32(diy), u32(ax.E), u32(ay.e)});
        if (++level == levels)
            return;
        ax.Halve();
        ay.Halve();
        // Level and axes have both moved on by now, so leaving here starts the rebuilding at the
        // right level with matching bounds.
        if (ax.e <= ax.d || ay.e <= ay.d || !ax.SamePhase() || !ay.SamePhase())
            break;
    }
    // Everything from here down is rebuilt whole from the level above.
    u64 x0 = ax.d, y0 = ay.d, x1 = ax.E, y1 = ay.E;
    // Rounding the start down and the end up keeps at least one block in the rectangle, however
    // many levels follow: 0 to 1 stays 0 to 1.
    for (; level < levels; ++level) {
        visitor.Rebuild(level, ImgRect{u32(x0), u32(y0), u32(x1), u32(y1)});
        x0 >>= 1;
        y0 >>= 1;
        x1 = (x1 + 1) >> 1;
        y1 = (y1 + 1) >> 1;
    }
}

// Counts the rebuilds without touching any level.
struct PlanVisitor {
    // Only whether this is 0 matters: it decides if the destination format needs a shrinker.
    unsigned rebuilds = 0;
    void Convert(unsigned, const ImgRect&, u32, u32) {}
    void Rebuild(unsigned, const ImgRect&) { ++rebuilds; }
};

// One image's layout. A pitch is the byte step between rows of blocks, not rows of texels, and
// only the levels that side takes part in are filled in.
struct Side {
    int format;
    Coord2u blockDims;
    u32 blockBytes;
    u32 pitches[MAX_LEVEL_COUNT];
};

// Does the writing. It borrows every pointer and owns nothing; ImgBltRect keeps the buffer and
// inverse table alive during the walk. A null passTwo means a single pass, and buffer is then not
// used.
struct BltVisitor {
    void* const* destBits;
    const u32* destPalette;
    const u8* inverse;
    const Side* dest;
    const Coord2u* destDims;
    const void* const* sourceBits;
    const u32* sourcePalette;
    const Side* source;
    const CBltInterface* passOne;
    const CBltInterface* passTwo;
    u8* buffer;

    void Convert(unsigned level, const ImgRect& inner, u32 sx, u32 sy) {
        // Widened to size_t before multiplying, so offsets into large images do not wrap at 32
        // bits.
        u8* to = static_cast<u8*>(destBits[level]) + size_t(inner.x0) * dest->blockBytes +
                 size_t(dest->pitches[level]) * inner.y0;
        const u8* from = static_cast<const u8*>(sourceBits[level]) + size_t(sx) * source->blockBytes +
                         size_t(source->pitches[level]) * sy;
        // The blitters take their region in texels, so the block counts are scaled by the
        // destination's block dims.
        Coord2u region{(inner.x1 - inner.x0) * dest->blockDims.x, (inner.y1 - inner.y0) * dest->blockDims.y};
        if (!passTwo) {
            passOne->Blt(to, destPalette, inverse, dest->pitches[level], from, sourcePalette, source->pitches[level],
                         &region);
            return;
        }
        // The intermediate image is tightly packed for the current region. The buffer is sized for
        // level 0, and the converted area only shrinks from there. The source palette belongs to
        // the first pass, the destination palette and its inverse to the second.
        u32 tempPitch = region.x * 4;
        passOne->Blt(buffer, nullptr, nullptr, tempPitch, from, sourcePalette, source->pitches[level], &region);
        passTwo->Blt(to, destPalette, inverse, dest->pitches[level], buffer, nullptr, tempPitch, &region);
    }
    void Rebuild(unsigned level, const ImgRect& rect) {
        ImgBltRegenerateRect(level, rect, destBits, dest->format, *destDims, dest->pitches, dest->blockDims,
                             dest->blockBytes);
    }
};

void SetUpSide(Side* side, int format, const u32* pitches, unsigned width, unsigned levels) {
    side->format = format;
    ImgFmtGetBlockDims(&side->blockDims, format);
    // Bytes of one whole block: 4 bits per texel in a 4 x 4 block make 8.
    side->blockBytes = ImgFmtGetBitCount(format) * side->blockDims.x * side->blockDims.y / 8;
    // Pitches passed in for GR_FORMAT_3DC are ignored and calculated instead, as they are when
    // none are given.
    if (pitches && format != GR_FORMAT_3DC)
        for (unsigned level = 0; level < levels; ++level)
            side->pitches[level] = pitches[level];
    else
        ImgBltCalcPitches(format, width, levels, side->pitches);
}

bool Refuse(const char* what) {
    LogWrite(LOG_TYPE_ERROR, "ImgBltRect(): %s", what);
    return false;
}

bool WholeBlocks(const Coord2u& dims, const Coord2u& block) { return !(dims.x % block.x) && !(dims.y % block.y); }

bool Aligned(const ImgRect& rect, const Coord2u& block) {
    return !(rect.x0 % block.x) && !(rect.y0 % block.y) && !(rect.x1 % block.x) && !(rect.y1 % block.y);
}

constexpr u32 KNOWN_FLAGS = GR_BLT_BLEND | GR_BLT_PRESERVE_DEST_ALPHA | GR_BLT_PRESERVE_DEST_RGB;
// The two-pass buffer holds the rectangle in ARGB 8888, indexed in 32 bits.
constexpr u64 MAX_TWO_PASS_PIXELS = 0x3FFFFFFF;

}  // namespace

bool ImgBltRect(void* const* destBits, const u32* destPalette, int destFormat, const Coord2u& destPos,
                const Coord2u& destDims, const u32* destPitches, const void* const* sourceBits,
                const u32* sourcePalette, int sourceFormat, const ImgRect& sourceRect, const Coord2u& sourceDims,
                const u32* sourcePitches, unsigned levels, u32 bltFlags, unsigned* passCount) {
    if (passCount)
        *passCount = 0;
    if (!IsFormat(destFormat) || !IsFormat(sourceFormat))
        return Refuse("unknown format");
    u32 destClass = ImgFmtClassify(destFormat);
    u32 sourceClass = ImgFmtClassify(sourceFormat);
    // A palette given for a format without one is dropped, so the palette comparison handed to
    // ImgBltLookup sees null on both sides when neither format is paletted.
    if (!(destClass & IMG_FMT_PALETTED))
        destPalette = nullptr;
    else if (!destPalette)
        return Refuse("the paletted destination has no palette");
    if (!(sourceClass & IMG_FMT_PALETTED))
        sourcePalette = nullptr;
    else if (!sourcePalette)
        return Refuse("the paletted source has no palette");
    if (!MathIsPow2(destDims.x) || !MathIsPow2(destDims.y) || !MathIsPow2(sourceDims.x) ||
        !MathIsPow2(sourceDims.y)) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRect(): %u x %u to %u x %u: dims must be powers of two", sourceDims.x,
                 sourceDims.y, destDims.x, destDims.y);
        return false;
    }
    // Keeps the subtraction in the clipping below from wrapping. A position exactly on the far
    // edge passes here and is refused later as an empty rectangle.
    if (destPos.x > destDims.x || destPos.y > destDims.y)
        return Refuse("the destination position lies outside the destination");
    if (sourceRect.x1 < sourceRect.x0 || sourceRect.y1 < sourceRect.y0 || sourceRect.x1 > sourceDims.x ||
        sourceRect.y1 > sourceDims.y) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRect(): rectangle {%u, %u, %u, %u} is not inside the %u x %u source",
                 sourceRect.x0, sourceRect.y0, sourceRect.x1, sourceRect.y1, sourceDims.x, sourceDims.y);
        return false;
    }
    if (bltFlags & ~KNOWN_FLAGS)
        return Refuse("unknown blit flags");
    if ((bltFlags & GR_BLT_PRESERVE_DEST_RGB) && (bltFlags & GR_BLT_PRESERVE_DEST_ALPHA))
        return Refuse("colour and alpha cannot both be preserved");
    if ((bltFlags & GR_BLT_PRESERVE_DEST_RGB) && !(destClass & IMG_FMT_COLOR))
        return Refuse("the destination has no colour to preserve");
    if ((bltFlags & GR_BLT_PRESERVE_DEST_ALPHA) && !(destClass & IMG_FMT_ALPHA))
        return Refuse("the destination has no alpha to preserve");
    unsigned chain = ImgCalcLevelCount(destDims);
    // The MAX_LEVEL_COUNT bound keeps the levels within the pitch arrays in Side.
    if (!levels || levels > chain || levels >= MAX_LEVEL_COUNT) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRect(): %u levels, the destination has %u", levels, chain);
        return false;
    }
    // Levels past the source's chain are rebuilt from the destination's level above.
    unsigned sourceLevels = ImgCalcLevelCount(sourceDims);
    if (sourceLevels > levels)
        sourceLevels = levels;

    Side dest, source;
    SetUpSide(&dest, destFormat, destPitches, destDims.x, levels);
    SetUpSide(&source, sourceFormat, sourcePitches, sourceDims.x, sourceLevels);
    if (!WholeBlocks(destDims, dest.blockDims) || !WholeBlocks(sourceDims, source.blockDims))
        return Refuse("dims are not whole blocks");
    // The smaller of the room left in the destination and the source's extent: position 48 in a
    // 64-wide destination leaves 16 of a 32-wide source.
    u32 w = destDims.x - destPos.x < sourceRect.x1 - sourceRect.x0 ? destDims.x - destPos.x : sourceRect.x1 - sourceRect.x0;
    u32 h = destDims.y - destPos.y < sourceRect.y1 - sourceRect.y0 ? destDims.y - destPos.y : sourceRect.y1 - sourceRect.y0;
    if (!w || !h)
        return Refuse("the clipped rectangle is empty");
    ImgRect destRect{destPos.x, destPos.y, destPos.x + w, destPos.y + h};
    if (!Aligned(destRect, dest.blockDims) || !Aligned(sourceRect, source.blockDims))
        return Refuse("the rectangle does not lie on block boundaries");

    const CBltInterface* passOne;
    const CBltInterface* passTwo;
    if (!ImgBltLookup(destFormat, sourceFormat, bltFlags, destPalette == sourcePalette, &passOne, &passTwo)) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRect(): no conversion from %S to %S", ImgFmtGetName(sourceFormat),
                 ImgFmtGetName(destFormat));
        return false;
    }
    // Must precede the buffer's allocation, where w * h is computed in 32 bits.
    if (passTwo && u64(w) * h > MAX_TWO_PASS_PIXELS)
        return Refuse("the rectangle is too large to convert through ARGB 8888");

    // Only the start comes from the source; both ends are the clipped destination's, so clipping
    // needs no second rectangle.
    Axis ax{destRect.x0 / dest.blockDims.x, 0, 1, destRect.x1 / dest.blockDims.x, destRect.x1 / dest.blockDims.x,
            sourceRect.x0 / source.blockDims.x, 0, 1, Log2(dest.blockDims.x), Log2(source.blockDims.x)};
    Axis ay{destRect.y0 / dest.blockDims.y, 0, 1, destRect.y1 / dest.blockDims.y, destRect.y1 / dest.blockDims.y,
            sourceRect.y0 / source.blockDims.y, 0, 1, Log2(dest.blockDims.y), Log2(source.blockDims.y)};
    PlanVisitor plan;
    WalkLevels(ax, ay, levels, sourceLevels, plan);
    // Tested before the first write, because a missing shrinker found during the real walk would
    // leave the levels half updated.
    if (plan.rebuilds && !ImgMipFindShrinker(destFormat)) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRect(): the smaller levels of %S cannot be rebuilt",
                 ImgFmtGetName(destFormat));
        return false;
    }
    for (unsigned level = 0; level < levels; ++level)
        if (!ASSERT(destBits[level]) || (level < sourceLevels && !ASSERT(sourceBits[level])))
            return false;

    // Allocated after the last refusal, so no early return has to free the inverse table. One
    // buffer serves all levels.
    TFArray<u32> buffer(passTwo ? w * h : 0);
    u8* inverse = destPalette ? ImgPalInverseCreate(destPalette) : nullptr;
    BltVisitor visitor{destBits, destPalette, inverse, &dest, &destDims, sourceBits, sourcePalette, &source,
                       passOne, passTwo, reinterpret_cast<u8*>(buffer.Ptr())};
    WalkLevels(ax, ay, levels, sourceLevels, visitor);
    if (inverse)
        ImgPalInverseFree(inverse);
    if (passCount)
        *passCount = passTwo ? 2 : 1;
    return true;
}

bool ImgBltRegenerateRect(unsigned level, const ImgRect& rect, void* const* destBits, int destFormat,
                          const Coord2u& destDims, const u32* destPitches, const Coord2u& blockDims,
                          u32 blockBytes) {
    // Level 0 is refused because level - 1 is read below.
    if (!level || rect.x1 <= rect.x0 || rect.y1 <= rect.y0 || !MathIsPow2(destDims.x) ||
        !MathIsPow2(destDims.y) || level >= MAX_LEVEL_COUNT) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRegenerateRect(): no block rectangle {%u, %u, %u, %u} at level %u", rect.x0,
                 rect.y0, rect.x1, rect.y1, level);
        return false;
    }
    // The level's dims in blocks bound the rectangle.
    unsigned shift = level;
    // A side that shifts down to nothing counts as 1 texel, and partial blocks round up: 8 texels
    // at level 2 are 2 texels, which is still one 4-texel block.
    u64 levelX = destDims.x >> shift ? destDims.x >> shift : 1;
    u64 levelY = destDims.y >> shift ? destDims.y >> shift : 1;
    if (rect.x1 > (levelX + blockDims.x - 1) / blockDims.x || rect.y1 > (levelY + blockDims.y - 1) / blockDims.y) {
        LogWrite(LOG_TYPE_ERROR, "ImgBltRegenerateRect(): block rectangle {%u, %u, %u, %u} is outside level %u",
                 rect.x0, rect.y0, rect.x1, rect.y1, level);
        return false;
    }
    u32 upperPitch = destPitches[level - 1];
    u32 lowerPitch = destPitches[level];
    // Block (x0, y0) is made from the upper level's block (2 * x0, 2 * y0), hence the doubled
    // offset.
    void* sub[2] = {
        static_cast<u8*>(destBits[level - 1]) + (size_t(upperPitch) * rect.y0 + size_t(rect.x0) * blockBytes) * 2,
        static_cast<u8*>(destBits[level]) + size_t(lowerPitch) * rect.y0 + size_t(rect.x0) * blockBytes};
    // The upper rectangle, cut to the upper level where blocks outgrow it.
    u64 upperX = u64(rect.x1 - rect.x0) * blockDims.x * 2;
    u64 upperY = u64(rect.y1 - rect.y0) * blockDims.y * 2;
    // Applies where the level is narrower than a block or already held at 1 texel. For an 8-wide
    // image with 4-texel blocks at level 2, one block asks for 8 upper texels, but level 1 has
    // only 4.
    if ((upperX << (level - 1)) > destDims.x)
        upperX = destDims.x >> (level - 1) ? destDims.x >> (level - 1) : 1;
    if ((upperY << (level - 1)) > destDims.y)
        upperY = destDims.y >> (level - 1) ? destDims.y >> (level - 1) : 1;
    const u32 pitches[2] = {upperPitch, lowerPitch};
    // The two rectangles are passed as a two-level chain of their own, with the upper one as its
    // first level and its size as the chain's dims.
    return ImgMipGenerate(sub, destFormat, Coord2u{u32(upperX), u32(upperY)}, pitches, 1, 2);
}
