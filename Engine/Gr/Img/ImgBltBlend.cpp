// The row blend of the linear blending blitters.
#include "Engine/Gr/Img/ImgBltBlend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Each pixel is read before it is written, so out may be dest. BlendAvx2 passes its leftover
// pixels here, so the two must agree exactly or the end of a row would differ from the rest.
void BlendScalar(u32* out, const u32* source, const u32* dest, u32 count) {
    for (u32 x = 0; x < count; ++x)
        out[x] = ImgBltBlendPixel(source[x], dest[x]);
}

#if defined(__x86_64__) || defined(__i386__)
// One channel of eight pixels: T[w][s] + T[15 - w][d], the rows given as offsets (row * 256)
// into the flat table.
[[gnu::always_inline]] IMG_BLT_AVX2 inline __m256i Channel(const int* table, __m256i sourceRow, __m256i destRow,
                                                          __m256i s, __m256i d) {
    // The caller only shifts the wanted channel down, so higher channels still sit above it;
    // unmasked, they would push the gather index outside the table.
    const __m256i byte = _mm256_set1_epi32(0xFF);
    return _mm256_add_epi32(_mm256_i32gather_epi32(table, _mm256_add_epi32(sourceRow, _mm256_and_si256(s, byte)), 4),
                            _mm256_i32gather_epi32(table, _mm256_add_epi32(destRow, _mm256_and_si256(d, byte)), 4));
}

// Eight pixels at a time: the weight by multiply and shift, each channel's two table
// entries by gathers from the flat table (row * 256 + value).
IMG_BLT_AVX2 void BlendAvx2(u32* out, const u32* source, const u32* dest, u32 count) {
    const int* table = reinterpret_cast<const int*>(&g_alphaBlendTable[0][0]);
    const __m256i fifteen = _mm256_set1_epi32(15);
    u32 x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dest + x));
        __m256i sa = _mm256_srli_epi32(s, 24), da = _mm256_srli_epi32(d, 24);
        // alpha * 15 + 128, the product formed as 16a - a. Alpha 128 gives 2048, and 2048 * 0x8081
        // >> 23 is weight 8; even alpha 255 keeps the product below 2^31, so no lane overflows.
        __m256i scaled = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(sa, 4), sa), _mm256_set1_epi32(128));
        __m256i weight = _mm256_srli_epi32(_mm256_mullo_epi32(scaled, _mm256_set1_epi32(0x8081)), 23);
        __m256i sourceRow = _mm256_slli_epi32(weight, 8);
        __m256i destRow = _mm256_slli_epi32(_mm256_sub_epi32(fifteen, weight), 8);
        // Complementary rows keep each channel sum within 255, so the shifted sums can be ORed
        // without spilling into a neighbour.
        __m256i rgb = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(Channel(table, sourceRow, destRow, _mm256_srli_epi32(s, 16), _mm256_srli_epi32(d, 16)), 16),
                            _mm256_slli_epi32(Channel(table, sourceRow, destRow, _mm256_srli_epi32(s, 8), _mm256_srli_epi32(d, 8)), 8)),
            Channel(table, sourceRow, destRow, s, d));
        __m256i alpha = _mm256_slli_epi32(_mm256_max_epu32(sa, da), 24);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(alpha, rgb));
    }
    // The last 0 to 7 pixels: a count of 20 takes two passes above and leaves 4.
    BlendScalar(out + x, source + x, dest + x, count - x);
}
#endif

}  // namespace

void ImgBltBlendPixels(u32* out, const u32* source, const u32* dest, u32 count) {
#if defined(__x86_64__) || defined(__i386__)
    // Tested at run time because AVX2 instructions fault on a processor that lacks them.
    if (ImgBltHasAvx2()) {
        BlendAvx2(out, source, dest, count);
        return;
    }
#endif
    BlendScalar(out, source, dest, count);
}
