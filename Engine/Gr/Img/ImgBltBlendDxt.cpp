// The shared steps of the blending blitters into DXT formats and the DXT5 colour blend.
#include "Engine/Gr/Img/ImgBltBlendDxt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

u32 ImgBltBlendEncode(u8* dest, u32* texels, unsigned alphaEnc, unsigned colorMode) {
    u32 block[4];
    u32 resultCount;
    ImgDxtEncode(block, &resultCount, texels, alphaEnc, colorMode);
    if (resultCount > 4)
        resultCount = 4;
    std::memcpy(dest, block, size_t(resultCount) * 4);
    return resultCount;
}

void ImgBltBlendOpaqueToDxt1(u8* dest, const u8* colorHalf) {
    u32 block[2];
    ImgDxtColorToOpaque(block, colorHalf);
    std::memcpy(dest, block, 8);
}

// ---- DXT5 colour blend -------------------------------------------------------------------------------
void ImgBltBlendDxt5Colours(u32* out, const u32* source, const u32* dest) {
    for (unsigned i = 0; i < 16; ++i) {
        u32 a = source[i] >> 24, result = 0xFF000000u;
        for (unsigned shift = 0; shift < 24; shift += 8)
            result |= ((source[i] >> shift & 0xFF) * a + (dest[i] >> shift & 0xFF) * (255 - a)) / 255 << shift;
        out[i] = result;
    }
}

#if defined(__SSE2__)
namespace {

// All ones (255 - A of every alpha byte by one XOR) and the rounding term 128 in every
// 16-bit lane.
alignas(16) constexpr u16 BLEND_LANES_FF[8] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
alignas(16) constexpr u16 BLEND_LANES_80[8] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// x * y / 255 rounded, in 16-bit lanes.
inline __m128i MulDiv255(__m128i x, __m128i y, __m128i round) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), round);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Two pixels (the low or high half of four, widened to 16-bit lanes); inverse is 255 - a.
inline __m128i BlendHalf(__m128i s, __m128i d, __m128i a, __m128i inverse, __m128i round) {
    return _mm_add_epi16(MulDiv255(s, a, round), MulDiv255(d, inverse, round));
}

}  // namespace

void ImgBltBlendDxt5ColoursSse2(u32* out, const u32* source, const u32* dest) {
    const __m128i ones = _mm_load_si128(reinterpret_cast<const __m128i*>(BLEND_LANES_FF));
    const __m128i round = _mm_load_si128(reinterpret_cast<const __m128i*>(BLEND_LANES_80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (unsigned i = 0; i < 16; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
        // Each pixel's alpha in all four of its bytes.
        __m128i a = _mm_srli_epi32(s, 24);
        a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
        a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
        __m128i inverse = _mm_xor_si128(a, ones);
        __m128i low = BlendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(a, zero),
                                _mm_unpacklo_epi8(inverse, zero), round);
        __m128i high = BlendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(a, zero),
                                 _mm_unpackhi_epi8(inverse, zero), round);
        // The pack caps each channel at 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(low, high), opaque));
    }
}
#else
// The same rounding without SSE2 (never registered: the processor test fails there).
void ImgBltBlendDxt5ColoursSse2(u32* out, const u32* source, const u32* dest) {
    auto mulDiv255 = [](u32 x, u32 y) {
        u32 t = x * y + 128;
        return (t + (t >> 8)) >> 8;
    };
    for (unsigned i = 0; i < 16; ++i) {
        u32 a = source[i] >> 24, result = 0xFF000000u;
        for (unsigned shift = 0; shift < 24; shift += 8) {
            u32 c = mulDiv255(source[i] >> shift & 0xFF, a) + mulDiv255(dest[i] >> shift & 0xFF, 255 - a);
            result |= (c > 255 ? 255 : c) << shift;
        }
        out[i] = result;
    }
}
#endif

namespace {

template <void (*COLOURS)(u32*, const u32*, const u32*)>
void BlendDxt5Colour(u8* dest, const u8* source) {
    ImgBltBlockAlpha kind = ImgBltInterpolatedBlockAlpha(source);
    if (kind == IMG_BLT_BLOCK_TRANSPARENT)
        return;
    if (kind == IMG_BLT_BLOCK_OPAQUE) {
        std::memcpy(dest + 8, source + 8, 8);
        return;
    }
    u32 s[16], d[16], blended[16];
    ImgDxtDecode(s, source, 3, 0);
    ImgDxtDecode(d, dest, 3, 0);
    COLOURS(blended, s, d);
    u32 block[2];
    ImgDxtEncodeColorFast(block, blended);
    std::memcpy(dest + 8, block, 8);
}

}  // namespace

void ImgBltBlendDxt5Block(u8* dest, const u8* source) { BlendDxt5Colour<ImgBltBlendDxt5Colours>(dest, source); }
void ImgBltBlendDxt5Sse2Block(u8* dest, const u8* source) { BlendDxt5Colour<ImgBltBlendDxt5ColoursSse2>(dest, source); }
