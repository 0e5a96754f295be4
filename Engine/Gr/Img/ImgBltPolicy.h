// Pixel policies of the blitters: stateless classes whose static Convert turns one pixel
// value into the intermediate ARGB 8888 value (alpha 31..24, red 23..16, green 15..8,
// blue 7..0), the intermediate value into a destination pixel, or one ARGB value into
// another. A blitter template reads through one policy and writes through another, so a
// conversion is a step into ARGB and a step out of it.
//
// Channel widths are template arguments in the order blue, green, red, alpha; packed
// fields lie from bit 0 upward in that order. Conversions between 4, 5, 6 and 8 bits are
// EQ_UP / EQ_DN written as arithmetic (they equal g_imgPrecTable entry for entry) so that
// the row loops vectorise. Hot: every Convert runs once per pixel.
#pragma once

#include <bit>
#include <cstring>

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/ImgPrec.h"

static_assert(std::endian::native == std::endian::little, "pixels are stored little-endian");

// One channel field of width in as a field of width out:
//   out 0: dropped; in 0: all ones (missing alpha is opaque, A 8 reads as white);
//   equal widths: copied; 1-bit alpha: 0 or all ones, and narrowed to the top bit;
//   4, 5, 6 and 8 bits: EQ_UP when widening, EQ_DN when narrowing;
//   2, 10 and 16 bits (ARGB 2101010, ARGB 16161616) to 8: round(v * 255 / (2^in - 1)).
template <unsigned OUT, unsigned IN>
constexpr u32 ImgBltChannel(u32 field) {
    if constexpr (OUT == 0) {
        return 0;
    } else if constexpr (IN == 0) {
        return (1u << OUT) - 1;
    } else if constexpr (IN == OUT) {
        return field;
    } else if constexpr (IN == 1) {
        return (0u - field) & ((1u << OUT) - 1);
    } else if constexpr (OUT == 1) {
        return field >> (IN - 1);
    } else if constexpr (IN == 2 || IN > 8) {
        static_assert(OUT == 8, "2-, 10- and 16-bit channels are only read into 8 bits");
        constexpr u32 MAX = (1u << IN) - 1;
        return (field * 510 + MAX) / (2 * MAX);
    } else if constexpr (OUT > IN) {
        return EQ_UP(OUT, IN, field);
    } else {
        return EQ_DN(OUT, IN, field);
    }
}

template <unsigned W, class T>
constexpr u32 ImgBltField(T value, unsigned shift) {
    if constexpr (W == 0)
        return 0;
    else
        return static_cast<u32>((value >> shift) & ((T(1) << W) - 1));
}

// The ARGB 8888 side.
struct Null {
    template <class T>
    static constexpr u32 Convert(T value) { return static_cast<u32>(value); }
};

// EQ_DN(W, 8, byte) for all four bytes of argb at once, left in the top W bits of each
// byte: a - (a >> W) + 2^(7 - W) stays below 256, so no byte borrows or carries.
template <unsigned W>
constexpr u32 ImgBltNarrowBytes(u32 argb) {
    return argb - ((argb >> W) & 0x01010101u * (0xFFu >> W)) + 0x01010101u * (1u << (7 - W));
}

// Byte BYTE of argb narrowed to W bits (the channel rule for an 8-bit input).
template <unsigned W, unsigned BYTE>
constexpr u32 ImgBltNarrowByte(u32 argb) {
    if constexpr (W == 0)
        return 0;
    else if constexpr (W == 8 || W == 1)
        return argb >> (8 * BYTE + 8 - W) & ((1u << W) - 1);
    else
        return ImgBltNarrowBytes<W>(argb) >> (8 * BYTE + 8 - W) & ((1u << W) - 1);
}

// A packed pixel repacked channel by channel (T is u64 for 64-bit pixels). Narrowing
// ARGB 8888 works on the whole word.
template <unsigned OB, unsigned OG, unsigned OR, unsigned OA, unsigned IB, unsigned IG, unsigned IR, unsigned IA>
struct Repack {
    template <class T>
    static constexpr u32 Convert(T value) {
        if constexpr (IB == 8 && IG == 8 && IR == 8 && IA == 8) {
            u32 argb = static_cast<u32>(value);
            return ImgBltNarrowByte<OB, 0>(argb) | ImgBltNarrowByte<OG, 1>(argb) << OB |
                   ImgBltNarrowByte<OR, 2>(argb) << (OB + OG) | ImgBltNarrowByte<OA, 3>(argb) << (OB + OG + OR);
        }
        u32 b = ImgBltChannel<OB, IB>(ImgBltField<IB>(value, 0));
        u32 g = ImgBltChannel<OG, IG>(ImgBltField<IG>(value, IB));
        u32 r = ImgBltChannel<OR, IR>(ImgBltField<IR>(value, IB + IG));
        u32 a = ImgBltChannel<OA, IA>(ImgBltField<IA>(value, IB + IG + IR));
        return b | g << OB | r << (OB + OG) | a << (OB + OG + OR);
    }
};

// A luminance pixel (luminance width L at bit 0, alpha field of width F above it) to
// ARGB: grey from the luminance; alpha from its field, else from the luminance itself
// when A is not 0 (AL 8), else opaque.
template <unsigned OB, unsigned OG, unsigned OR, unsigned OA, unsigned L, unsigned F, unsigned A>
struct FromLum {
    static_assert(OB == 8 && OG == 8 && OR == 8 && OA == 8, "luminance is read into ARGB 8888");
    template <class T>
    static constexpr u32 Convert(T value) {
        u32 lum = ImgBltChannel<8, L>(ImgBltField<L>(value, 0));
        u32 alpha;
        if constexpr (F != 0)
            alpha = ImgBltChannel<8, F>(ImgBltField<F>(value, L));
        else if constexpr (A != 0)
            alpha = lum;
        else
            alpha = 255;
        return alpha << 24 | lum * 0x010101u;
    }
};

// ARGB to a luminance pixel. The weights sum to 65793 so that white stays 255; with F 0
// the alpha is dropped (AL 8 destinations receive the luminance).
template <unsigned L, unsigned F, unsigned IB, unsigned IG, unsigned IR, unsigned IA>
struct ToLum {
    static_assert(IB == 8 && IG == 8 && IR == 8 && IA == 8, "luminance is written from ARGB 8888");
    static constexpr u32 Convert(u32 argb) {
        u32 lum = ((argb >> 16 & 0xFF) * 14443 + (argb >> 8 & 0xFF) * 46649 + (argb & 0xFF) * 4701) >> 16;
        u32 out = ImgBltChannel<L, 8>(lum);
        if constexpr (F != 0)
            out |= ImgBltChannel<F, 8>(argb >> 24) << L;
        return out;
    }
};

// A 32-bit float to opaque grey floor(f * 255), f clamped to [0, 1] first (NaN reads 0).
// Clamped, not wrapped to the low 8 bits: wrapped, an over-bright 1.5 would read a dark 126
// and a small negative value near white, turning an HDR or depth image's extremes to noise.
struct FromFloat32 {
    static constexpr u32 FromFloat(float f) {
        if (!(f > 0.0f))  // also NaN
            f = 0.0f;
        if (f > 1.0f)
            f = 1.0f;
        u32 grey = static_cast<u32>(f * 255.0f);
        return 0xFF000000u | grey * 0x010101u;
    }
    static constexpr u32 Convert(u32 bits) { return FromFloat(std::bit_cast<float>(bits)); }
};

// A 16-bit float (1 sign, 5 exponent, 10 mantissa bits) to float, then the FromFloat32
// rule: NaN reads 0, infinities clamp.
struct FromFloat16 {
    static constexpr float ToFloat(u32 half) {
        const float value = ImgFmtHalfToFloat(half);
        return value != value ? 0.0f : value;
    }
    static constexpr u32 Convert(u32 half) { return FromFloat32::FromFloat(ToFloat(half & 0xFFFF)); }
};

// ARGB to a palette index through the destination's inverse table: colours by their
// RGB 565 value, alpha below 128 to the transparent entry.
struct ToPal {
    static u32 Convert(u32 argb, const u8* inverse) {
        u32 color = EQ_DN(5, 8, argb >> 16 & 0xFF) << 11 | EQ_DN(6, 8, argb >> 8 & 0xFF) << 5 | EQ_DN(5, 8, argb & 0xFF);
        // A select rather than a branch: alpha varies from pixel to pixel.
        u32 opaque = 0u - (argb >> 31);
        return inverse[(color & opaque) | (IMG_PAL_INVERSE_TRANSPARENT & ~opaque)];
    }
};

// A palette index to its ARGB entry.
struct FromPal {
    static u32 Convert(u32 index, const u32* palette) { return palette[index & 0xFF]; }
};

// Colour times alpha, rounded; the result is opaque.
struct AlphaMult {
    static constexpr u32 Convert(u32 argb) {
        u32 a = argb >> 24;
        u32 r = ((argb >> 16 & 0xFF) * a + 128) / 255;
        u32 g = ((argb >> 8 & 0xFF) * a + 128) / 255;
        u32 b = ((argb & 0xFF) * a + 128) / 255;
        return 0xFF000000u | r << 16 | g << 8 | b;
    }
};

// Colour divided by alpha, rounded and capped at 255; alpha 0 leaves the value as stored.
struct AlphaUnmult {
    static constexpr u32 Unmult(u32 c, u32 a) {
        u32 v = (c * 255 + a / 2) / a;
        return v > 255 ? 255 : v;
    }
    static constexpr u32 Convert(u32 argb) {
        u32 a = argb >> 24;
        if (!a)
            return argb;
        return (argb & 0xFF000000u) | Unmult(argb >> 16 & 0xFF, a) << 16 | Unmult(argb >> 8 & 0xFF, a) << 8 |
               Unmult(argb & 0xFF, a);
    }
};
