/*
 * Drops the fourth byte of each pixel through a routine picked once for the running processor: an
 * SSSE3 loop that hands its tail to the plain byte loop, or that loop alone.
 */
#include "Gfx/Video/PackPixels.h"

#include <immintrin.h>

#include <cstring>

namespace {

void PackPixelsPlain(u8* dest, const u8* source, u32 count) {
    for (u32 i = 0; i < count; ++i, dest += 3, source += 4) {
        dest[0] = source[0];
        dest[1] = source[1];
        dest[2] = source[2];
    }
}

// Sixteen pixels per step: each 16-byte load gives 12 bytes after the shuffle, and three
// 16-byte stores take the four results joined by byte shifts.
[[gnu::target("ssse3")]] void PackPixelsSsse3(u8* dest, const u8* source, u32 count) {
    // An index of -1 makes the shuffle write zero, so the top four bytes cannot disturb the ORs
    // below.
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (; count >= 16; count -= 16, source += 64, dest += 48) {
        const __m128i* in = reinterpret_cast<const __m128i*>(source);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in), pick);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), pick);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), pick);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), pick);
        __m128i* out = reinterpret_cast<__m128i*>(dest);
        _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        // Bytes 4 to 11 of b, then bytes 0 to 7 of c.
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    // The 0 to 15 pixels left: a count of 33 takes two steps and leaves one.
    PackPixelsPlain(dest, source, count);
}

using PackFunction = void (*)(u8*, const u8*, u32);

PackFunction ChoosePack() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? PackPixelsSsse3 : PackPixelsPlain;
}

}  // namespace

void PackPixels32To24(u8* dest, const u8* source, u32 count) {
    // Chosen on the first call; C++ makes this initialization safe between threads.
    static const PackFunction s_pack = ChoosePack();
    s_pack(dest, source, count);
}
