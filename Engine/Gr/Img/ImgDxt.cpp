// The DXT block codec. Results are fixed to the bit: the two line fits run in double, the
// power iteration in float, everything else in integers rounding down, each sum in pixel
// order. Hot: one call per 4x4 block.
#include "Engine/Gr/Img/ImgDxt.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Img/ImgAlpha.h"
#include "Engine/Gr/Img/ImgBltPolicy.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

constexpr unsigned DXT_PIXELS = 16;
// The alphaEnc value for a half of two alphas and 3-bit codes; 2 is the half of 4-bit alphas, and
// 1 has no alpha half.
constexpr u32 DXT_ALPHA_INTERPOLATED = 3;

// Copies the bytes because a block arrives as a byte pointer, which need not be aligned for a u32.
u32 Load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- 5:6:5 ----------------------------------------------------------------------------------
u32 Expand565(u32 c) {
    // Red is shifted down without a mask, so c must have nothing above bit 15. The alpha byte of
    // the result is 0.
    return EQ_UP(8, 5, c >> 11) << 16 | EQ_UP(8, 6, c >> 5 & 0x3F) << 8 | EQ_UP(8, 5, c & 0x1F);
}

u32 Reduce565(u32 argb) {
    return EQ_DN(5, 8, argb >> 16 & 0xFF) << 11 | EQ_DN(6, 8, argb >> 8 & 0xFF) << 5 | EQ_DN(5, 8, argb & 0xFF);
}

u32 Channel(u32 argb, unsigned shift) { return argb >> shift & 0xFF; }

// ---- YCbCr ------------------------------------------------------------------------------------
struct Ycc {
    u32 c[3];  // Y, Cb, Cr, each 0..0xFFFFFF for 8-bit input
};

// The weights of Y add up to 65793, and 65793 * 255 is 0xFFFFFF. The 0x7FFF80 bias lifts the
// lowest chroma to exactly 0: yellow gives Cb 0 and pure blue gives Cb 0xFFFFFF, so the casts to
// u32 never see a negative number.
inline Ycc ToYcc(u32 argb) {
    i32 r = static_cast<i32>(Channel(argb, 16)), g = static_cast<i32>(Channel(argb, 8)),
        b = static_cast<i32>(Channel(argb, 0));
    Ycc out;
    out.c[0] = static_cast<u32>(13992 * r + 47053 * g + 4748 * b);
    out.c[1] = static_cast<u32>(32897 * b - 7540 * r - 25356 * g + 0x7FFF80);
    out.c[2] = static_cast<u32>(32897 * r - 3015 * b - 29881 * g + 0x7FFF80);
    return out;
}

// Takes a value with 32 fraction bits. The shift rounds down and keeps the sign, so anything below
// zero ends as 0.
u32 ClampByte(i64 v) {
    v >>= 32;
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<u32>(v);
}

// R, G, B as an ARGB value with alpha 0.
u32 FromYcc(const Ycc& ycc) {
    // 64 bits are needed because the products pass 2^32. Red of grey 128 comes to about 128.5,
    // which ClampByte cuts to 128; red of white comes to just over 256 and is clamped to 255.
    i64 y = ycc.c[0], cb = ycc.c[1], cr = ycc.c[2];
    u32 r = ClampByte((y - 13209184) * 65536 + 103197 * cr);
    u32 g = ClampByte((y + 5498944) * 65536 - 12272 * cb - 30688 * cr);
    u32 b = ClampByte((y - 15566416) * 65536 + 121613 * cb);
    return r << 16 | g << 8 | b;
}

// ---- Colour palette -----------------------------------------------------------------------------
u32 Mix(u32 c0, u32 c1, u32 w0, u32 w1, u32 round, u32 div) {
    u32 out = 0;
    // The division binds before the shift, so each channel is rounded by itself. Callers pass
    // weights that add up to div, which keeps a channel within 255: 255 and 0 at 2:1 give (510 +
    // 1) / 3 = 170. Alpha stays 0.
    for (unsigned shift = 0; shift < 24; shift += 8)
        out |= (w0 * Channel(c0, shift) + w1 * Channel(c1, shift) + round) / div << shift;
    return out;
}

// The mode is the caller's choice and is not read from the endpoint order here. With three colours
// entry 3 repeats the midpoint, so a texel that ImgDxtDecode makes transparent still carries that
// colour. Equal endpoints give four equal entries in both modes.
void BuildPalette(u32* palette, u32 color0, u32 color1, bool fourColour) {
    palette[0] = Expand565(color0);
    palette[1] = Expand565(color1);
    if (fourColour) {
        palette[2] = Mix(palette[0], palette[1], 2, 1, 1, 3);
        palette[3] = Mix(palette[0], palette[1], 1, 2, 1, 3);
    } else {
        palette[2] = palette[3] = Mix(palette[0], palette[1], 1, 1, 1, 2);
    }
}

// ---- Full colour encoder --------------------------------------------------------------------------
// other = q + k * axis over the used pixels; k 0 and q the mean for a flat or steep line.
void FitLine(const Ycc* ycc, u16 used, unsigned n, unsigned axis, unsigned other, double* q, double* k) {
    // n must be the number of bits set in used, and not 0, because both means divide by it.
    double sumX = 0.0, sumY = 0.0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        if (used >> i & 1) {
            sumX += ycc[i].c[axis];
            sumY += ycc[i].c[other];
        }
    }
    double meanX = sumX / n;
    double num = 0.0, den = 0.0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        if (used >> i & 1) {
            double dx = ycc[i].c[axis] - meanX;
            // The other component needs no mean subtracted: the dx values add up to zero, so its
            // mean would cancel out.
            num += dx * ycc[i].c[other];
            den += dx * dx;
        }
    }
    *k = den < 1.0 ? 0.0 : num / den;
    // den below 1 means the axis values are all but equal, where a slope would be noise or a
    // division by zero.
    if (den < 1.0 || std::fabs(*k) > 100.0) {
        *k = 0.0;
        *q = sumY / n;
        return;
    }
    *q = (sumY - *k * sumX) / n;
}

// Casting a double outside the u32 range is undefined, so it is clamped first; the negated test
// also sends NaN to 0. Results above 0xFFFFFF can still pass, and FromYcc brings them into range
// through ClampByte.
u32 ClampU32(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<u32>(v);
}

// Four-colour blocks need color0 > color1, three-colour blocks color0 < color1.
void Order(u32* endpoints, bool transparent) {
    // Equal endpoints are left alone, as no swap can change their mode. The swap reverses what the
    // indices mean, so it has to happen before Evaluate picks them. For an opaque block 0x001F,
    // 0xF800 becomes 0xF800, 0x001F.
    bool four = endpoints[0] > endpoints[1];
    if (endpoints[0] != endpoints[1] && four == transparent) {
        u32 t = endpoints[0];
        endpoints[0] = endpoints[1];
        endpoints[1] = t;
    }
}

// The result of trying one endpoint pair. The error covers the used pixels only and cannot
// overflow: a Distance is at most 4 * 0xFFFFFF, and sixteen of them stay below 2^30.
struct Fit {
    u32 error;
    u32 indices;
    i32 vector[3];  // blue, green, red: sum of pixel - entry
};

// The used pixels of a block, one array per component so the distance loops vectorise.
struct Points {
    i32 ycc[3][DXT_PIXELS];  // Y, Cb, Cr
    i32 rgb[3][DXT_PIXELS];  // blue, green, red
    // Bit i is set when pixel i takes part in the fit; the arrays hold 0 for the others.
    u16 used;
};

// A difference in Y weighs twice as much as one in Cb or Cr, the same weighting ImgDxtEncodeColor
// uses to choose its axis.
i32 Distance(const Points& points, unsigned i, const Ycc& entry) {
    auto delta = [](i32 a, u32 b) {
        i32 d = a - static_cast<i32>(b);
        return d < 0 ? -d : d;
    };
    return 2 * delta(points.ycc[0][i], entry.c[0]) + delta(points.ycc[1][i], entry.c[1]) +
           delta(points.ycc[2][i], entry.c[2]);
}

// Scores a pair by building the palette a decoder would see and giving each used pixel its nearest
// entry. The pair must already have been through Order. An equal pair is allowed: its entries are
// all the same, so the used pixels keep index 0.
Fit Evaluate(const u32* endpoints, const Points& points, bool transparent) {
    if (endpoints[0] != endpoints[1])
        ASSERT((endpoints[0] > endpoints[1]) == (!transparent));
    u32 palette[4];
    BuildPalette(palette, endpoints[0], endpoints[1], !transparent);
    Ycc entries[4];
    for (unsigned e = 0; e < 4; ++e)
        entries[e] = ToYcc(palette[e]);
    // With transparency, index 3 is kept for the unused pixels, so no used pixel may choose it.
    unsigned count = transparent ? 3 : 4;
    // The nearest entry per pixel, the lowest index on ties.
    i32 best[DXT_PIXELS];
    u32 nearest[DXT_PIXELS];
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        best[i] = Distance(points, i, entries[0]);
        nearest[i] = 0;
    }
    for (unsigned e = 1; e < count; ++e) {
        for (unsigned i = 0; i < DXT_PIXELS; ++i) {
            i32 d = Distance(points, i, entries[e]);
            bool closer = d < best[i];
            best[i] = closer ? d : best[i];
            nearest[i] = closer ? e : nearest[i];
        }
    }
    Fit fit{0, 0, {0, 0, 0}};
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        // An unused pixel gets index 3 and adds nothing to the error or the vector, so its colour
        // cannot pull the endpoints.
        if (!(points.used >> i & 1)) {
            fit.indices |= 3u << (2 * i);
            continue;
        }
        fit.error += static_cast<u32>(best[i]);
        fit.indices |= nearest[i] << (2 * i);
        for (unsigned ch = 0; ch < 3; ++ch)
            fit.vector[ch] += points.rgb[ch][i] - static_cast<i32>(Channel(palette[nearest[i]], 8 * ch));
    }
    return fit;
}

// Both tables run blue, green, red, the order of Fit::vector, so one channel number indexes all
// three.
constexpr u32 DXT_FIELD_MASK[3] = {0x001F, 0x07E0, 0xF800};
constexpr u32 DXT_FIELD_UNIT[3] = {0x0001, 0x0020, 0x0800};

// ---- Interpolated alpha ------------------------------------------------------------------------------
constexpr u32 DXT_REMAP8[8] = {1, 7, 6, 5, 4, 3, 2, 0};
// Both tables turn a step counted up from the low alpha into the block's code. Here steps 0 and 5
// are the endpoints (codes 0 and 1), steps 1 to 4 the blends (codes 2 to 5), and 6 and 7 the fixed
// 0 and 255. DXT_REMAP8 starts at code 1 because there the low alpha is stored second.
constexpr u32 DXT_REMAP6[8] = {0, 2, 3, 4, 5, 1, 6, 7};

// True when every texel passes the DXT1 alpha test and all share one colour.
bool OneOpaqueColour(const u32* pixels) {
    // Alpha may differ from texel to texel as long as it stays at 128 or above; only the low 24
    // bits are compared with the first pixel.
    for (unsigned i = 0; i < DXT_PIXELS; ++i)
        if (pixels[i] >> 24 < 128 || (pixels[i] & 0xFFFFFFu) != (pixels[0] & 0xFFFFFFu))
            return false;
    return true;
}

// The 48 code bits follow the two alpha bytes: the lowest 16 fill the top of the first word and
// the other 32 the second.
void StoreAlphaHalf(u32* block, u32 alpha0, u32 alpha1, u64 codes) {
    block[0] = alpha0 | alpha1 << 8 | static_cast<u32>(codes & 0xFFFF) << 16;
    block[1] = static_cast<u32>(codes >> 16);
}

}  // namespace

// ---- Palettes -----------------------------------------------------------------------------------------
bool ImgDxtColorPalette(u32* palette, u32 endpoints) {
    u32 color0 = endpoints & 0xFFFF, color1 = endpoints >> 16;
    // Equal endpoints count as three-colour, so index 3 is transparent for them too.
    bool four = color0 > color1;
    BuildPalette(palette, color0, color1, four);
    return four;
}

// For colour halves that follow an alpha half, where the endpoint order selects nothing and index
// 3 is a colour.
void ImgDxtColorPaletteFour(u32* palette, u32 endpoints) {
    BuildPalette(palette, endpoints & 0xFFFF, endpoints >> 16, true);
}

void ImgDxtAlphaPalette(u32* palette, u32 alpha0, u32 alpha1) {
    palette[0] = alpha0;
    palette[1] = alpha1;
    // The order of the alphas picks the mode: first larger gives six blends, otherwise four blends
    // plus fixed 0 and 255. For 255 and 0, entry 2 is (6 * 255 + 3) / 7 = 219. Equal alphas fall
    // in the second mode, and entry 0 is still that alpha.
    if (alpha0 > alpha1) {
        for (u32 k = 2; k < 8; ++k)
            palette[k] = ((8 - k) * alpha0 + (k - 1) * alpha1 + 3) / 7;
        return;
    }
    for (u32 k = 2; k < 6; ++k)
        palette[k] = ((6 - k) * alpha0 + (k - 1) * alpha1 + 2) / 5;
    palette[6] = 0;
    palette[7] = 255;
}

// Joins bytes 2 to 7 one at a time, lowest first, so the result does not depend on the byte order
// of the machine.
u64 ImgDxtAlphaCodes(const u8* block) {
    u64 codes = 0;
    for (unsigned b = 0; b < 6; ++b)
        codes |= static_cast<u64>(block[2 + b]) << (8 * b);
    return codes;
}

// ---- Alpha halves -----------------------------------------------------------------------------------
void ImgDxtEncodeAlpha(u32* block, const u32* pixels) {
    // The inner range leaves out 0 and 255, which the six-value mode has as fixed entries; the
    // full range is what the eight-value mode must span.
    u32 innerMin = 255, innerMax = 0, min = 255, max = 0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        u32 a = pixels[i] >> 24;
        if (a > 0 && a < 255) {
            if (a < innerMin)
                innerMin = a;
            if (a > innerMax)
                innerMax = a;
        }
        if (a < min)
            min = a;
        if (a > max)
            max = a;
    }
    u64 codes = 0;
    // Compares the step sizes, range / 7 against inner range / 5, without dividing. Alphas of 0
    // and 100 to 200 give 5 * 200 > 7 * 100, so the fixed 0 is used and the steps cover 100 to 200
    // only. The first test stops the unsigned subtraction from wrapping when no inner alpha
    // exists, and makes r at least 1.
    if (innerMin < innerMax && 5 * (max - min) <= 7 * (innerMax - innerMin)) {
        u32 r = max - min;
        for (unsigned i = 0; i < DXT_PIXELS; ++i) {
            // r / 14 is half a step, so this rounds to the nearest of seven steps. With min 10 and
            // max 80, alpha 40 gives (30 + 5) * 7 / 70 = 3, code 5, which decodes to 40.
            u32 t = ((pixels[i] >> 24) - min + r / 14) * 7 / r;
            if (!ASSERT(t < arrsize(DXT_REMAP8)))
                t = 7;
            codes |= static_cast<u64>(DXT_REMAP8[t]) << (3 * i);
        }
        // The larger alpha goes first, which is what selects the eight-value mode.
        StoreAlphaHalf(block, max, min, codes);
        return;
    }
    // lo < hi must hold, both to select the six-value mode and to keep r from being 0. A block of
    // only 0 and 255 ends up with 254 and 255, and a single inner alpha of 100 with 100 and 101.
    u32 lo = innerMin < 254 ? innerMin : 254;
    u32 hi = innerMax > lo + 1 ? innerMax : lo + 1;
    u32 r = hi - lo;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        u32 a = pixels[i] >> 24;
        u32 t;
        // 0 and 255 are taken out first: they may lie outside lo to hi, where a - lo would wrap.
        if (a == 0) {
            t = 6;
        } else if (a == 255) {
            t = 7;
        } else {
            // Rounds by half a step again: with lo 100 and hi 200, alpha 145 gives (45 + 10) * 5 /
            // 100 = 2, code 3, which decodes to 140.
            t = (a - lo + r / 10) * 5 / r;
            if (!ASSERT(t <= 5))
                t = 5;
        }
        codes |= static_cast<u64>(DXT_REMAP6[t]) << (3 * i);
    }
    StoreAlphaHalf(block, lo, hi, codes);
}

// Replaces only the alpha byte, so the colours must already be in pixels when this runs.
void ImgDxtDecodeAlpha(u32* pixels, const void* block) {
    const u8* bytes = static_cast<const u8*>(block);
    u32 palette[8];
    ImgDxtAlphaPalette(palette, bytes[0], bytes[1]);
    u64 codes = ImgDxtAlphaCodes(bytes);
    for (unsigned i = 0; i < DXT_PIXELS; ++i)
        pixels[i] = (pixels[i] & 0x00FFFFFFu) | palette[codes >> (3 * i) & 7] << 24;
}

void ImgDxtEncodeAlphaExplicit(u32* block, const u32* pixels) {
    // Cleared first because the loop ORs eight 4-bit alphas into each word. They are rounded to
    // nearest: 128 gives (1920 + 128) / 255 = 8.
    block[0] = block[1] = 0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i)
        block[i / 8] |= ((pixels[i] >> 24) * 15 + 128) / 255 << (4 * (i % 8));
}

void ImgDxtDecodeAlphaExplicit(u32* pixels, const void* block) {
    const u8* bytes = static_cast<const u8*>(block);
    u32 words[2] = {Load32(bytes), Load32(bytes + 4)};
    // The table entry is ORed in whole, so it has to hold the expanded alpha in its top byte and
    // zeros below.
    for (unsigned i = 0; i < DXT_PIXELS; ++i)
        pixels[i] = (pixels[i] & 0x00FFFFFFu) | g_alphaExpandTable[words[i / 8] >> (4 * (i % 8)) & 0xF];
}

void ImgDxtEncodeSolidAlpha(u32* block, u32 alpha) {
    ASSERT(alpha <= 0xff);
    alpha &= 0xFF;
    // Two equal alphas with every code 0 decode to exactly this alpha, because entry 0 is the
    // first alpha in either mode.
    block[0] = alpha | alpha << 8;
    block[1] = 0;
}

// ---- Colour halves ---------------------------------------------------------------------------------
void ImgDxtEncodeColor(u32 threshold, u32* endpoints, u32* indices, const u32* pixels) {
    u16 used = 0;
    unsigned n = 0, first = 0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        // Compares the whole pixel, which amounts to alpha >= threshold; a threshold of 0 uses all
        // sixteen.
        if (pixels[i] >= threshold << 24) {
            if (!n)
                first = i;
            used |= static_cast<u16>(1u << i);
            ++n;
        }
    }
    if (!n) {
        // No pixel is used: any pair with color0 < color1 gives the three-colour mode, in which
        // index 3 is transparent. The pair stays close to the first pixel's colour, and colour 0
        // becomes 0 and 1 so that the subtraction cannot wrap.
        u32 c = Reduce565(pixels[0]);
        endpoints[0] = c ? c - 1 : 0;
        endpoints[1] = c ? c : 1;
        *indices = 0xFFFFFFFFu;
        return;
    }

    Ycc ycc[DXT_PIXELS] = {};
    Points points = {};
    points.used = used;
    // Seeded from the first used pixel, so that the zeros left for unused ones never enter the
    // range.
    Ycc min = ToYcc(pixels[first]), max = min;
    for (unsigned i = first; i < DXT_PIXELS; ++i) {
        if (!(used >> i & 1))
            continue;
        ycc[i] = ToYcc(pixels[i]);
        for (unsigned ch = 0; ch < 3; ++ch) {
            points.ycc[ch][i] = static_cast<i32>(ycc[i].c[ch]);
            points.rgb[ch][i] = static_cast<i32>(Channel(pixels[i], 8 * ch));
            if (ycc[i].c[ch] < min.c[ch])
                min.c[ch] = ycc[i].c[ch];
            else if (ycc[i].c[ch] > max.c[ch])
                max.c[ch] = ycc[i].c[ch];
        }
    }

    // The axis of the largest spread, Y counting double; earlier components win ties.
    u32 spread[3] = {2 * (max.c[0] - min.c[0]), max.c[1] - min.c[1], max.c[2] - min.c[2]};
    unsigned axis = 0;
    for (unsigned ch = 1; ch < 3; ++ch)
        if (spread[ch] > spread[axis])
            axis = ch;
    Ycc low, high;
    // The line's ends are the extremes on the chosen axis; the other two components are read off
    // the fitted lines at those two positions.
    low.c[axis] = min.c[axis];
    high.c[axis] = max.c[axis];
    for (unsigned other = 0; other < 3; ++other) {
        if (other == axis)
            continue;
        double q, k;
        FitLine(ycc, used, n, axis, other, &q, &k);
        low.c[other] = ClampU32(q + k * min.c[axis]);
        high.c[other] = ClampU32(q + k * max.c[axis]);
    }
    u32 lowRgb = FromYcc(low), highRgb = FromYcc(high);
    u32 lowR = Channel(lowRgb, 16), lowG = Channel(lowRgb, 8), lowB = Channel(lowRgb, 0);
    u32 highR = Channel(highRgb, 16), highG = Channel(highRgb, 8), highB = Channel(highRgb, 0);
    // The low end rounds down and the high end up, so the pair encloses the fitted line: a channel
    // of 100 gives 3100 / 255 = 12 for the low end and 13 for the high.
    u32 pair[2] = {lowR * 31 / 255 << 11 | lowG * 63 / 255 << 5 | lowB * 31 / 255,
                   (highR * 31 + 254) / 255 << 11 | (highG * 63 + 254) / 255 << 5 | (highB * 31 + 254) / 255};
    // An equal pair would offer a single colour, so blue is spread by one. Choosing which endpoint
    // moves keeps the change inside the five blue bits, with no carry into green.
    if (pair[0] == pair[1]) {
        if ((pair[1] & 0x1F) == 31)
            --pair[0];
        else
            ++pair[1];
    }
    // One pixel below the threshold is enough to need the three-colour mode, and every later
    // candidate keeps that mode.
    bool transparent = n < DXT_PIXELS;
    Order(pair, transparent);

    // Refinement: nudge one field of one endpoint at a time towards the error vector,
    // repeating a step while it helps.
    u32 bestError = 0xFFFFFFFFu;
    i32 bestVector[3] = {0, 0, 0};
    u32 best[2] = {pair[0], pair[1]};
    u32 bestIndices = 0;
    unsigned step = 0;
    u32 candidate[2] = {pair[0], pair[1]};
    for (;;) {
        Fit fit = Evaluate(candidate, points, transparent);
        // Move m (2 * channel + endpoint) is scored with step = m + 1. A failure therefore goes on
        // to move m + 1 and a success repeats m. Each pass either lowers the best error or
        // advances, so the loop ends after move 5.
        unsigned next = step;
        if (fit.error < bestError) {
            best[0] = candidate[0];
            best[1] = candidate[1];
            bestIndices = fit.indices;
            for (unsigned ch = 0; ch < 3; ++ch)
                bestVector[ch] = fit.vector[ch];
            bestError = fit.error;
            // Good enough at an average below 2^19 a pixel; one grey level costs about 2 * 65793,
            // so that is roughly four levels.
            if (fit.error < n << 19)
                break;
            next = step > 0 ? step - 1 : 0;
        }
        if (next >= 6)
            break;
        unsigned ch = next / 2, e = next % 2;
        // The sign of the summed difference says whether the block wants more or less of this
        // channel. Moves start from the best pair, not from the last one tried.
        u32 moved = bestVector[ch] > 0 ? best[e] + DXT_FIELD_UNIT[ch] : best[e] - DXT_FIELD_UNIT[ch];
        // The mask keeps a carry or borrow out of the neighbouring fields. A full field wraps to
        // 0, which stays only if Evaluate finds a lower error.
        candidate[e] = (best[e] & ~DXT_FIELD_MASK[ch]) | (moved & DXT_FIELD_MASK[ch]);
        // Restored on each pass, because a failed move or a swap in Order may have changed it.
        candidate[1 - e] = best[1 - e];
        Order(candidate, transparent);
        step = next + 1;
    }
    endpoints[0] = best[0];
    endpoints[1] = best[1];
    *indices = bestIndices;
}

// A cheaper encoder without refinement: it finds the main direction of the colours, takes the two
// pixels furthest apart along it as endpoints, and sets each index by projection. Alpha is
// ignored, and the result is four-colour or a single colour with index 0.
void ImgDxtEncodeColorFast(u32* block, const u32* pixels) {
    i32 min[3] = {255, 255, 255}, max[3] = {0, 0, 0}, sum[3] = {0, 0, 0};  // R, G, B
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        for (unsigned ch = 0; ch < 3; ++ch) {
            i32 v = static_cast<i32>(Channel(pixels[i], 16 - 8 * ch));
            min[ch] = v < min[ch] ? v : min[ch];
            max[ch] = v > max[ch] ? v : max[ch];
            sum[ch] += v;
        }
    }
    i32 mean[3];
    for (unsigned ch = 0; ch < 3; ++ch)
        mean[ch] = (sum[ch] + 8) >> 4;
    i32 rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        i32 r = static_cast<i32>(Channel(pixels[i], 16)) - mean[0];
        i32 g = static_cast<i32>(Channel(pixels[i], 8)) - mean[1];
        i32 b = static_cast<i32>(Channel(pixels[i], 0)) - mean[2];
        rr += r * r;
        rg += r * g;
        rb += r * b;
        gg += g * g;
        gb += g * b;
        bb += b * b;
    }
    const float scale = 1.0f / 255.0f;
    float cRR = static_cast<float>(rr) * scale, cRG = static_cast<float>(rg) * scale,
          cRB = static_cast<float>(rb) * scale, cGG = static_cast<float>(gg) * scale,
          cGB = static_cast<float>(gb) * scale, cBB = static_cast<float>(bb) * scale;
    // The power iteration starts from the extent of the colours in each channel; in a one-colour
    // block this is zero and stays so.
    float v[3] = {static_cast<float>(max[0] - min[0]), static_cast<float>(max[1] - min[1]),
                  static_cast<float>(max[2] - min[2])};
    // Needs no normalising between rounds: a matrix entry is at most 16 * 255 * 255 / 255 = 4080,
    // so four rounds stay below 6e18, well within a float.
    for (unsigned it = 0; it < 4; ++it) {
        float r = cRR * v[0] + cRG * v[1] + cRB * v[2];
        float g = cRG * v[0] + cGG * v[1] + cGB * v[2];
        float b = cRB * v[0] + cGB * v[1] + cBB * v[2];
        v[0] = r;
        v[1] = g;
        v[2] = b;
    }
    float magnitude = 0.0f;
    for (float c : v)
        magnitude = std::fabs(c) > magnitude ? std::fabs(c) : magnitude;
    // These weights stand when the iteration gives too short a vector to name a direction.
    // Otherwise the vector is scaled to a largest part of 512, which keeps the projections small
    // enough for an i32.
    i32 w[3] = {148, 300, 58};
    if (magnitude > 4.0f)
        for (unsigned ch = 0; ch < 3; ++ch)
            w[ch] = static_cast<i32>(std::lrintf(v[ch] * 512.0f / magnitude));

    i32 lowest = 0, highest = 0;
    unsigned lowIndex = 0, highIndex = 0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        i32 p = static_cast<i32>(Channel(pixels[i], 16)) * w[0] + static_cast<i32>(Channel(pixels[i], 8)) * w[1] +
                static_cast<i32>(Channel(pixels[i], 0)) * w[2];
        // The first pixel seeds both extremes, and the strict comparisons keep the earliest pixel
        // on a tie.
        if (!i || p < lowest) {
            lowest = p;
            lowIndex = i;
        }
        if (!i || p > highest) {
            highest = p;
            highIndex = i;
        }
    }
    u32 a = Reduce565(pixels[lowIndex]), b = Reduce565(pixels[highIndex]);
    // Both ends reduced to one 5:6:5 colour: index 0 everywhere gives it in either mode.
    if (a == b) {
        block[0] = a | a << 16;
        block[1] = 0;
        return;
    }
    // Larger first, so that a block without an alpha half is also read as four-colour.
    u32 color0 = a > b ? a : b, color1 = a > b ? b : a;
    u32 palette[4];
    BuildPalette(palette, color0, color1, true);
    // Runs blue, green, red, unlike the arrays above; dot reads its channels in the same order.
    i32 d[3];
    for (unsigned ch = 0; ch < 3; ++ch)
        d[ch] = static_cast<i32>(Channel(palette[0], 8 * ch)) - static_cast<i32>(Channel(palette[1], 8 * ch));
    auto dot = [&d](u32 argb) {
        return static_cast<i32>(Channel(argb, 0)) * d[0] + static_cast<i32>(Channel(argb, 8)) * d[1] +
               static_cast<i32>(Channel(argb, 16)) * d[2];
    };
    i32 s[4];
    for (unsigned e = 0; e < 4; ++e)
        s[e] = dot(palette[e]);
    // Along d the entries lie in the order 1, 3, 2, 0, so the cuts are the midpoints between
    // neighbours. c0Point is the cut next to entry 1 and c3Point the one next to entry 0.
    i32 c0Point = (s[1] + s[3]) >> 1, halfPoint = (s[3] + s[2]) >> 1, c3Point = (s[2] + s[0]) >> 1;
    u32 indices = 0;
    for (unsigned i = 0; i < DXT_PIXELS; ++i) {
        i32 p = dot(pixels[i]);
        u32 index = p < halfPoint ? (p < c0Point ? 1 : 3) : (p < c3Point ? 2 : 0);
        indices |= index << (2 * i);
    }
    block[0] = color0 | color1 << 16;
    block[1] = indices;
}

// Brackets each channel between two neighbouring 5:6:5 levels and chooses endpoints whose blend
// comes closest to the colour. allowThree permits the midpoint of the three-colour mode, so it
// suits only blocks whose endpoint order selects the mode.
void ImgDxtEncodeSolidColor(u32* block, u32 argb, int allowThree) {
    u32 first = 0, second = 0, sum = 0, differing = 0;
    constexpr unsigned SHIFT8[3] = {16, 8, 0};    // red, green, blue bytes
    constexpr unsigned SHIFT565[3] = {11, 5, 0};  // their 5:6:5 fields
    constexpr unsigned BITS[3] = {5, 6, 5};
    for (unsigned ch = 0; ch < 3; ++ch) {
        u32 c = Channel(argb, SHIFT8[ch]);
        unsigned bits = BITS[ch];
        u32 k = (c - (c >> bits)) >> (8 - bits);
        u32 lo = EQ_UP(8, bits, k), hi = EQ_UP(8, bits, k + 1);
        // The position of c between the two levels, in twelfths, a unit that holds thirds (4, 8)
        // and the half (6) exactly.
        u32 t = (c - lo) * 12 / (hi - lo);
        // The first endpoint takes the nearer level, and the second takes the other one unless c
        // is within about two twelfths of a level. For t = 5 that is k and k + 1, for t = 7 k + 1
        // and k, for t = 11 k + 1 twice.
        u32 f = t < 6 ? k : k + 1;
        u32 s = (t < 2 || (t >= 6 && t < 10)) ? k : k + 1;
        first |= f << SHIFT565[ch];
        second |= s << SHIFT565[ch];
        if (f != s) {
            ++differing;
            // Measured from the first endpoint, whichever level it took: t = 7 counts as 5.
            sum += f == k ? t : 12 - t;
        }
    }
    // The rounded mean over the channels that differ, as one index has to serve all three.
    u32 K = differing ? (sum + differing / 2) / differing : sum;
    bool three = allowThree && (K == 5 || K == 6 || !differing);
    u32 E = first, V = second;
    // Four-colour mode needs unequal endpoints, so the unused one is moved by one and K points at
    // the one left alone. 0xFFFF cannot be raised, so there the first endpoint is lowered instead.
    if (!differing && !three) {
        if (V == 0xFFFF) {
            --E;
            K = 12;
        } else {
            ++V;
            K = 0;
        }
    }
    // Three colours need V >= E and four need E > V. Swapping the ends turns the position round,
    // so K is mirrored with them.
    if (three != (V >= E)) {
        u32 t = E;
        E = V;
        V = t;
        K = 12 - K;
    }
    // The entries 0, 2, 3 and 1 sit at 0, 4, 8 and 12 twelfths, and the limits 2, 6 and 10 lie
    // halfway between them.
    u32 index = three ? 2 : K < 2 ? 0 : K < 6 ? 2 : K < 10 ? 3 : 1;
    block[0] = E | V << 16;
    // The multiplication repeats the 2-bit index for all sixteen pixels.
    block[1] = index * 0x55555555u;
}

// Turns a colour half that is read as four-colour whatever its order into a block that stands
// alone, where color0 <= color1 would select three colours and make index 3 transparent.
void ImgDxtColorToOpaque(u32* block, const void* colorHalf) {
    const u8* bytes = static_cast<const u8*>(colorHalf);
    u32 endpoints = Load32(bytes), indices = Load32(bytes + 4);
    u32 color0 = endpoints & 0xFFFF, color1 = endpoints >> 16;
    block[0] = endpoints;
    if (color0 > color1) {
        block[1] = indices;
        return;
    }
    if (color0 == color1) {
        // All entries are the same colour here, so clearing the indices loses nothing and removes
        // any transparent index 3.
        block[1] = 0;
        return;
    }
    u32 palette[4];
    BuildPalette(palette, color0, color1, true);
    u32 pixels[DXT_PIXELS];
    // Decoded as four-colour and made opaque, so that the new encoding has no transparent texels.
    for (unsigned i = 0; i < DXT_PIXELS; ++i)
        pixels[i] = 0xFF000000u | palette[indices >> (2 * i) & 3];
    u32 dwords;
    ImgDxtEncode(block, &dwords, pixels, 1, 0);
}

// ---- Whole blocks ------------------------------------------------------------------------------------
void ImgDxtEncode(u32* block, u32* dwords, u32* pixels, unsigned alphaEnc, unsigned colorMode) {
    *dwords = 0;
    // Mode 2 keeps the largest channel in alpha and, further down, the colour divided by it. Modes
    // 1 and 2 overwrite the caller's pixels.
    if (colorMode == 2) {
        for (unsigned i = 0; i < DXT_PIXELS; ++i) {
            u32 r = Channel(pixels[i], 16), g = Channel(pixels[i], 8), b = Channel(pixels[i], 0);
            u32 m = r > g ? r : g;
            m = m > b ? m : b;
            pixels[i] = (pixels[i] & 0x00FFFFFFu) | m << 24;
        }
    }
    if (alphaEnc == 2) {
        ImgDxtEncodeAlphaExplicit(block, pixels);
        *dwords = 2;
    } else if (alphaEnc == DXT_ALPHA_INTERPOLATED) {
        ImgDxtEncodeAlpha(block, pixels);
        *dwords = 2;
    }
    // Mode 3 writes no colour half, so with alphaEnc 1 the block gets no words at all.
    if (colorMode == 3)
        return;
    // Reads back the alpha just stored, so that the colour is scaled by the value a decoder will
    // see and not by the one before rounding.
    if ((colorMode == 1 || colorMode == 2) && *dwords) {
        if (alphaEnc == 2)
            ImgDxtDecodeAlphaExplicit(pixels, block);
        else
            ImgDxtDecodeAlpha(pixels, block);
    }
    if (colorMode == 1) {
        for (unsigned i = 0; i < DXT_PIXELS; ++i) {
            u32 a = pixels[i] >> 24, out = pixels[i] & 0xFF000000u;
            for (unsigned shift = 0; shift < 24; shift += 8)
                out |= (Channel(pixels[i], shift) * a + 128) / 255 << shift;
            pixels[i] = out;
        }
    } else if (colorMode == 2) {
        for (unsigned i = 0; i < DXT_PIXELS; ++i) {
            u32 a = pixels[i] >> 24;
            // Nothing can be divided by an alpha of 0, and the colour is black after decoding
            // whatever is stored.
            if (!a) {
                pixels[i] = 0;
                continue;
            }
            u32 out = pixels[i] & 0xFF000000u;
            for (unsigned shift = 0; shift < 24; shift += 8) {
                // The stored alpha can be lower than the channel, hence the clamp: 200 over an
                // alpha of 190 gives 268.
                u32 c = (Channel(pixels[i], shift) * 255 + a / 2) / a;
                out |= (c > 255 ? 255 : c) << shift;
            }
            pixels[i] = out;
        }
    }
    // Sixteen opaque texels of one colour take the constant-block encoder: the full
    // encoder's fitted pair can put their palette entry further off than the 5:6:5
    // rounding, and solid colour textures (their mip-maps too) show that colour.
    if (alphaEnc == 1 && OneOpaqueColour(pixels)) {
        // The three-colour midpoint is allowed because without an alpha half the endpoint order
        // selects the mode.
        ImgDxtEncodeSolidColor(block, pixels[0], 1);
        *dwords = 2;
        return;
    }
    u32 endpoints[2];
    // Only a block without an alpha half cuts texels out, at alpha 128; otherwise threshold 0 uses
    // all sixteen and the result is four-colour. The indices go one word after the endpoints.
    ImgDxtEncodeColor(alphaEnc == 1 ? 128 : 0, endpoints, block + *dwords + 1, pixels);
    block[*dwords] = (endpoints[0] & 0xFFFF) | endpoints[1] << 16;
    *dwords += 2;
}

// Reverses ImgDxtEncode in a fixed order: colours first, since the alpha decoders keep the low 24
// bits, then alpha, then the colour conversion that needs the final alpha.
void ImgDxtDecode(u32* pixels, const void* block, unsigned alphaEnc, unsigned colorMode) {
    const u8* bytes = static_cast<const u8*>(block);
    if (alphaEnc < 1 || alphaEnc > 3) {
        ASSERT_SWITCH(alphaEnc);
        alphaEnc = DXT_ALPHA_INTERPOLATED;
    }
    const u8* color = alphaEnc == 1 ? bytes : bytes + 8;
    u32 palette[4] = {0, 0, 0, 0};
    u32 indices = 0;
    // Mode 3 never reads a colour half; the zeroed palette and indices leave the colour black.
    if (colorMode != 3) {
        bool four = true;
        if (alphaEnc == 1)
            four = ImgDxtColorPalette(palette, Load32(color));
        else
            ImgDxtColorPaletteFour(palette, Load32(color));
        indices = Load32(color + 4);
        // Without an alpha half the palette itself carries alpha: opaque, but for entry 3 of a
        // three-colour block.
        if (alphaEnc == 1) {
            for (unsigned e = 0; e < 4; ++e)
                palette[e] |= 0xFF000000u;
            if (!four)
                palette[3] &= 0x00FFFFFFu;
        }
    }
    for (unsigned i = 0; i < DXT_PIXELS; ++i)
        pixels[i] = palette[indices >> (2 * i) & 3];
    if (alphaEnc == 2)
        ImgDxtDecodeAlphaExplicit(pixels, bytes);
    else if (alphaEnc == DXT_ALPHA_INTERPOLATED)
        ImgDxtDecodeAlpha(pixels, bytes);
    if (colorMode == 1) {
        for (unsigned i = 0; i < DXT_PIXELS; ++i)
            pixels[i] = AlphaUnmult::Convert(pixels[i]);
    } else if (colorMode == 2) {
        for (unsigned i = 0; i < DXT_PIXELS; ++i)
            pixels[i] = AlphaMult::Convert(pixels[i]);
    }
}
