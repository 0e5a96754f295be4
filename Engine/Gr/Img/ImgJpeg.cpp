// The baseline JPEG decoder: marker and segment rules, canonical Huffman tables with a
// 9-bit direct lookup (and an 11-bit one by which short AC codes decode with their value
// in one read), a bit reader that reads plain bytes ahead eight at a time, DC prediction,
// restart intervals, an integer inverse transform with 12-bit constants, the chroma
// resamplers and a 16.16 colour conversion. The transform, the resamplers of factor 2
// and the colour conversion have SSE2 builds (and AVX2 ones chosen at run time, like the
// blitters') that give the same bytes as the plain loops.
#include "Engine/Gr/Img/ImgJpeg.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Img/ImgBltLinear.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

constexpr u8 JPEG_MARKER_NONE = 0xFF;
constexpr u8 JPEG_SOI = 0xD8;
constexpr u8 JPEG_EOI = 0xD9;
constexpr u8 JPEG_SOF0 = 0xC0;
constexpr u8 JPEG_SOF1 = 0xC1;
constexpr u8 JPEG_DHT = 0xC4;
constexpr u8 JPEG_DQT = 0xDB;
constexpr u8 JPEG_DRI = 0xDD;
constexpr u8 JPEG_SOS = 0xDA;
constexpr u8 JPEG_RST0 = 0xD0;
constexpr u8 JPEG_RST7 = 0xD7;
constexpr u8 JPEG_APP0 = 0xE0;
constexpr u8 JPEG_APP14 = 0xEE;
constexpr u8 JPEG_APP15 = 0xEF;
constexpr u8 JPEG_COM = 0xFE;

constexpr int JPEG_MAX_COMPONENTS = 4;
constexpr int JPEG_TABLES = 4;
constexpr u8 JPEG_FAST_NONE = 255;
constexpr int JPEG_FAST_BITS = 9;
constexpr int JPEG_FAST_AC_BITS = 11;  // bits ahead that decode an AC code with its value
constexpr int JPEG_FAST_AC_END = 255;  // the run of a fused code that ends the block
constexpr int JPEG_NO_RESTART = 0x7FFFFFFF;
constexpr int JPEG_MAX_PIXELS = 1 << 30;

// The colour space of three components, as the files' writers mark it: a JFIF segment
// means YCbCr; else an Adobe segment's transform byte (0: RGB, else YCbCr); else the
// component ids 'R', 'G', 'B' mean RGB (as "cjpeg -rgb" writes them), any others YCbCr.
constexpr u8 JPEG_RGB_IDS[3] = {'R', 'G', 'B'};
constexpr u32 JPEG_ADOBE_BYTES = 12;           // "Adobe", version, two flag words, transform
constexpr u32 JPEG_ADOBE_TRANSFORM_AT = 11;    // of the segment's data
constexpr u8 JPEG_ADOBE_TRANSFORM_NONE = 0;

constexpr char JPEG_ERROR[] = "Error decoding JPEG data!";

constexpr u32 BIT_MASK[17] = {0,     1,     3,     7,      15,     31,     63,     127,  255,
                              511,   1023,  2047,  4095,   8191,   16383,  32767,  65535};

// Zig-zag position -> natural position; the 15 entries after the 64 catch a run that
// overshoots the block.
constexpr u8 JPEG_DEZIGZAG[64 + 15] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

struct JpegHuffman {
    u8 fast[1 << JPEG_FAST_BITS];
    u16 code[256];
    u8 values[256];
    u8 size[257];
    u32 maxcode[18];
    int delta[17];
};

struct JpegComponent {
    int id;
    int h, v;
    int tq;
    int hd, ha;
    int dcPred;
    int x, y;       // component width and height
    int w2, h2;     // buffer width and height
    u8* data;       // 16-byte aligned start inside raw
    void* raw;
    u8* linebuf;
};

inline u8 JpegClamp(int x) { return x < 0 ? 0 : x > 255 ? 255 : u8(x); }

// Appends to buffer (bufferBits held) the plain bytes among the 8 at pos, up to the
// first 0xFF, that fit; returns their count.
inline int JpegReadAhead(u64& buffer, int bufferBits, const u8* pos) {
    u64 raw;
    memcpy(&raw, pos, 8);
    u64 inverse = ~raw;  // a zero byte where raw holds 0xFF
    u64 ff = (inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull;
    int plain = ff ? __builtin_ctzll(ff) >> 3 : 8;
    int room = (63 - bufferBits) >> 3;
    int n = plain < room ? plain : room;
    if (n > 0)
        buffer = buffer << (8 * n) | __builtin_bswap64(raw) >> (64 - 8 * n);
    return n > 0 ? n : 0;
}

// The bits a reader of one byte at a time holds after its refill from codeBits: whole
// bytes until more than 24.
inline int JpegRefilled(int codeBits) { return codeBits + ((32 - codeBits) & ~7); }

// Receive-and-extend: the n-bit field k as a signed coefficient.
inline int JpegExtend(int k, int n) { return k < (1 << (n - 1)) ? k + (-1 << n) + 1 : k; }

// A fused AC entry: value (signed) | run | bits of code and value together.
//   31            16 15      8 7       0
//   [    value     ] [  run  ] [ bits  ]
inline i32 JpegFastAc(int value, int run, int bits) { return i32(u32(value) << 16 | u32(run) << 8 | u32(bits)); }

// For each JPEG_FAST_AC_BITS bits ahead, the AC code they start with and its value when
// both fit in them, else 0. A code that ends the block has the run JPEG_FAST_AC_END; the
// run of 16 zeros is left to the slow path.
void JpegBuildFastAc(const JpegHuffman& h, i32* fastAc) {
    memset(fastAc, 0, sizeof(i32) << JPEG_FAST_AC_BITS);
    for (int k = 0; h.size[k]; ++k) {
        int length = h.size[k];
        int run = h.values[k] >> 4;
        int s = h.values[k] & 15;
        if (length + s > JPEG_FAST_AC_BITS || h.values[k] == 0xF0)
            continue;
        if (s == 0)
            run = JPEG_FAST_AC_END;
        int first = h.code[k] << (JPEG_FAST_AC_BITS - length);
        for (int i = first; i < first + (1 << (JPEG_FAST_AC_BITS - length)); ++i) {
            int field = (i >> (JPEG_FAST_AC_BITS - length - s)) & int(BIT_MASK[s]);
            fastAc[i] = JpegFastAc(s ? JpegExtend(field, s) : 0, run, length + s);
        }
    }
}

// A block with only its DC term: the transform gives one sample everywhere, the value
// JpegIdctBlock computes for a column and a row whose other terms are all zero.
void JpegDcBlock(u8* out, int stride, int dc, int q) {
    i64 column = i64(i32(u32(dc * q) << 2));
    u8 sample = JpegClamp(int(((column * 4096 + 65536) >> 17) + 128));
    for (int r = 0; r < 8; ++r, out += stride)
        memset(out, sample, 8);
}

// The butterfly of both transform passes. 64-bit so that hostile coefficients wrap
// nowhere; valid data stays within the 32 bits the passes keep.
struct JpegIdct {
    i64 t0, t1, t2, t3, p1, p2, p3, p4, p5, x0, x1, x2, x3;
    JpegIdct(i64 s0, i64 s1, i64 s2, i64 s3, i64 s4, i64 s5, i64 s6, i64 s7) {
        p2 = s2;
        p3 = s6;
        p1 = (p2 + p3) * 2217;
        t2 = p1 + p3 * -7567;
        t3 = p1 + p2 * 3135;
        p2 = s0;
        p3 = s4;
        t0 = (p2 + p3) * 4096;
        t1 = (p2 - p3) * 4096;
        x0 = t0 + t3;
        x3 = t0 - t3;
        x1 = t1 + t2;
        x2 = t1 - t2;
        t0 = s7;
        t1 = s5;
        t2 = s3;
        t3 = s1;
        p3 = t0 + t2;
        p4 = t1 + t3;
        p1 = t0 + t3;
        p2 = t1 + t2;
        p5 = (p3 + p4) * 4816;
        t0 = t0 * 1223;
        t1 = t1 * 8410;
        t2 = t2 * 12586;
        t3 = t3 * 6149;
        p1 = p5 + p1 * -3685;
        p2 = p5 + p2 * -10497;
        p3 = p3 * -8034;
        p4 = p4 * -1597;
        t3 += p1 + p4;
        t2 += p2 + p3;
        t1 += p2 + p4;
        t0 += p1 + p3;
    }
};

// Dequantises and transforms one block into out (row stride `stride`).
void JpegIdctBlock(u8* out, int stride, const i16* data, const u8* dq) {
    int val[64];
    for (int i = 0; i < 8; ++i) {
        const i16* d = data + i;
        const u8* q = dq + i;
        int* v = val + i;
        if (d[8] == 0 && d[16] == 0 && d[24] == 0 && d[32] == 0 && d[40] == 0 && d[48] == 0 && d[56] == 0) {
            int dc = int(u32(i32(d[0]) * q[0]) << 2);
            for (int k = 0; k < 8; ++k)
                v[k * 8] = dc;
            continue;
        }
        JpegIdct t(i64(d[0]) * q[0], i64(d[8]) * q[8], i64(d[16]) * q[16], i64(d[24]) * q[24], i64(d[32]) * q[32],
                   i64(d[40]) * q[40], i64(d[48]) * q[48], i64(d[56]) * q[56]);
        v[0] = i32((t.x0 + t.t3 + 512) >> 10);
        v[56] = i32((t.x0 - t.t3 + 512) >> 10);
        v[8] = i32((t.x1 + t.t2 + 512) >> 10);
        v[48] = i32((t.x1 - t.t2 + 512) >> 10);
        v[16] = i32((t.x2 + t.t1 + 512) >> 10);
        v[40] = i32((t.x2 - t.t1 + 512) >> 10);
        v[24] = i32((t.x3 + t.t0 + 512) >> 10);
        v[32] = i32((t.x3 - t.t0 + 512) >> 10);
    }
    const int* v = val;
    for (int i = 0; i < 8; ++i, v += 8, out += stride) {
        JpegIdct t(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        out[0] = JpegClamp(int(((t.x0 + t.t3 + 65536) >> 17) + 128));
        out[7] = JpegClamp(int(((t.x0 - t.t3 + 65536) >> 17) + 128));
        out[1] = JpegClamp(int(((t.x1 + t.t2 + 65536) >> 17) + 128));
        out[6] = JpegClamp(int(((t.x1 - t.t2 + 65536) >> 17) + 128));
        out[2] = JpegClamp(int(((t.x2 + t.t1 + 65536) >> 17) + 128));
        out[5] = JpegClamp(int(((t.x2 - t.t1 + 65536) >> 17) + 128));
        out[3] = JpegClamp(int(((t.x3 + t.t0 + 65536) >> 17) + 128));
        out[4] = JpegClamp(int(((t.x3 - t.t0 + 65536) >> 17) + 128));
    }
}

// ---- The transform in 16-bit lanes --------------------------------------------------
// Both passes as pairs of 16-bit products summed into 32 bits (pmaddwd): every output is
// a linear form of at most 8 inputs whose coefficients sum, in magnitude, to under 31 000,
// so 16-bit inputs keep every sum exactly within 32 bits and the results equal the
// 64-bit passes'. A block whose dequantised coefficients or first-pass values leave 16
// bits goes through JpegIdctBlock instead.

// A pmaddwd operand: a for the first of each pair, b for the second.
inline __m128i JpegPair(int a, int b) { return _mm_set1_epi32(int(u32(u16(i16(b))) << 16 | u16(i16(a)))); }

// The butterfly of one pass, as statements over vectors of either width (P is _mm or
// _mm256, PAIR its pmaddwd operand): the interleaved input pairs p04, p26, p13, p57 give
// the 32-bit outputs out[0..7] = (x + bias) >> SHIFT. A macro because the 256-bit
// intrinsics inline only into functions built for AVX2.
#define JPEG_IDCT_BUTTERFLY(V, P, PAIR, p04, p26, p13, p57, bias, SHIFT, out)                                \
    do {                                                                                                     \
        V even0 = P##_add_epi32(P##_madd_epi16(p04, PAIR(4096, 4096)), bias);                                \
        V even1 = P##_add_epi32(P##_madd_epi16(p04, PAIR(4096, -4096)), bias);                               \
        V e3 = P##_madd_epi16(p26, PAIR(5352, 2217));                                                        \
        V e2 = P##_madd_epi16(p26, PAIR(2217, -5350));                                                       \
        V x0 = P##_add_epi32(even0, e3), x3 = P##_sub_epi32(even0, e3);                                      \
        V x1 = P##_add_epi32(even1, e2), x2 = P##_sub_epi32(even1, e2);                                      \
        V t3 = P##_add_epi32(P##_madd_epi16(p13, PAIR(5683, 4816)), P##_madd_epi16(p57, PAIR(3219, 1131)));  \
        V t2 = P##_add_epi32(P##_madd_epi16(p13, PAIR(4816, -1129)),                                         \
                             P##_madd_epi16(p57, PAIR(-5681, -3218)));                                       \
        V t1 = P##_add_epi32(P##_madd_epi16(p13, PAIR(3219, -5681)), P##_madd_epi16(p57, PAIR(1132, 4816))); \
        V t0 = P##_add_epi32(P##_madd_epi16(p13, PAIR(1131, -3218)),                                         \
                             P##_madd_epi16(p57, PAIR(4816, -5680)));                                        \
        out[0] = P##_srai_epi32(P##_add_epi32(x0, t3), SHIFT);                                               \
        out[7] = P##_srai_epi32(P##_sub_epi32(x0, t3), SHIFT);                                               \
        out[1] = P##_srai_epi32(P##_add_epi32(x1, t2), SHIFT);                                               \
        out[6] = P##_srai_epi32(P##_sub_epi32(x1, t2), SHIFT);                                               \
        out[2] = P##_srai_epi32(P##_add_epi32(x2, t1), SHIFT);                                               \
        out[5] = P##_srai_epi32(P##_sub_epi32(x2, t1), SHIFT);                                               \
        out[3] = P##_srai_epi32(P##_add_epi32(x3, t0), SHIFT);                                               \
        out[4] = P##_srai_epi32(P##_sub_epi32(x3, t0), SHIFT);                                               \
    } while (0)

// One 1-D pass over 8 lanes: rows in[0..7] of 16-bit values give 32-bit outputs
// (x + bias) >> SHIFT in lo (lanes 0-3) and hi (lanes 4-7), in output order.
template <int SHIFT>
[[gnu::always_inline]] inline void JpegIdctPass(const __m128i* in, __m128i bias, __m128i* lo, __m128i* hi) {
    const __m128i p04[2] = {_mm_unpacklo_epi16(in[0], in[4]), _mm_unpackhi_epi16(in[0], in[4])};
    const __m128i p26[2] = {_mm_unpacklo_epi16(in[2], in[6]), _mm_unpackhi_epi16(in[2], in[6])};
    const __m128i p13[2] = {_mm_unpacklo_epi16(in[1], in[3]), _mm_unpackhi_epi16(in[1], in[3])};
    const __m128i p57[2] = {_mm_unpacklo_epi16(in[5], in[7]), _mm_unpackhi_epi16(in[5], in[7])};
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h)
        JPEG_IDCT_BUTTERFLY(__m128i, _mm, JpegPair, p04[h], p26[h], p13[h], p57[h], bias, SHIFT, (h ? hi : lo));
}

// Rows r[0..7] of 8 16-bit values become columns.
[[gnu::always_inline]] inline void JpegTranspose(__m128i* r) {
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Whether no v + 32768 in range (one for each 32-bit v, or-ed) leaves 16 bits.
[[gnu::always_inline]] inline bool JpegIdctInRange(__m128i range) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi32(range, 16), zero)) == 0xFFFF;
}

// One pass, 8 lanes wide: the rows s[r] of 16-bit values become the transposed 16-bit
// outputs. With RANGE, false when an output leaves 16 bits (s is then spoilt).
struct JpegIdctPasses128 {
    template <int SHIFT, bool RANGE>
    [[gnu::always_inline]] static bool Pass(__m128i* s, int bias) {
        __m128i lo[8], hi[8];
        JpegIdctPass<SHIFT>(s, _mm_set1_epi32(bias), lo, hi);
        const __m128i half = _mm_set1_epi32(32768);
        __m128i range = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            if (RANGE)
                range = _mm_or_si128(range, _mm_or_si128(_mm_add_epi32(lo[r], half), _mm_add_epi32(hi[r], half)));
            s[r] = _mm_packs_epi32(lo[r], hi[r]);
        }
        JpegTranspose(s);
        return !RANGE || JpegIdctInRange(range);
    }
};

// The same passes with the two halves of each row in one 256-bit register.
IMG_BLT_AVX2 [[gnu::always_inline]] inline __m256i JpegPair256(int a, int b) {
    return _mm256_set1_epi32(int(u32(u16(i16(b))) << 16 | u16(i16(a))));
}
IMG_BLT_AVX2 [[gnu::always_inline]] inline __m256i JpegInterleave256(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

struct JpegIdctPasses256 {
    template <int SHIFT, bool RANGE>
    IMG_BLT_AVX2 [[gnu::always_inline]] static bool Pass(__m128i* s, int bias) {
        const __m256i p04 = JpegInterleave256(s[0], s[4]);
        const __m256i p26 = JpegInterleave256(s[2], s[6]);
        const __m256i p13 = JpegInterleave256(s[1], s[3]);
        const __m256i p57 = JpegInterleave256(s[5], s[7]);
        const __m256i b = _mm256_set1_epi32(bias);
        __m256i out[8];
        JPEG_IDCT_BUTTERFLY(__m256i, _mm256, JpegPair256, p04, p26, p13, p57, b, SHIFT, out);
        __m256i wide = _mm256_setzero_si256();
        const __m256i half = _mm256_set1_epi32(32768);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            if (RANGE)
                wide = _mm256_or_si256(wide, _mm256_add_epi32(out[r], half));
            s[r] = _mm_packs_epi32(_mm256_castsi256_si128(out[r]), _mm256_extracti128_si256(out[r], 1));
        }
        JpegTranspose(s);
        return !RANGE || JpegIdctInRange(_mm_or_si128(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
    }
};
#undef JPEG_IDCT_BUTTERFLY

// The dequantised coefficients into s; false when one leaves 16 bits.
[[gnu::always_inline]] inline bool JpegIdctLoad(__m128i* s, const i16* data, const u8* dq) {
    const __m128i zero = _mm_setzero_si128();
    __m128i wide = zero;  // nonzero where a dequantised coefficient needs more than 16 bits
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(data + r * 8));
        __m128i q = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dq + r * 8)), zero);
        s[r] = _mm_mullo_epi16(d, q);
        wide = _mm_or_si128(wide, _mm_xor_si128(_mm_mulhi_epi16(d, q), _mm_srai_epi16(s[r], 15)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(wide, zero)) == 0xFFFF;
}

// The rows of samples, clamped to 0-255 by the saturating pack.
[[gnu::always_inline]] inline void JpegIdctStore(u8* out, int stride, const __m128i* s) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; r += 2, out += 2 * stride) {
        __m128i bytes = _mm_packus_epi16(s[r], s[r + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + stride), _mm_unpackhi_epi64(bytes, bytes));
    }
}

// Each build falls back on JpegIdctBlock where 16 bits do not hold its values.
void JpegIdctBlockSse2(u8* out, int stride, const i16* data, const u8* dq) {
    __m128i s[8];
    if (!JpegIdctLoad(s, data, dq) || !JpegIdctPasses128::Pass<10, true>(s, 512))
        return JpegIdctBlock(out, stride, data, dq);
    JpegIdctPasses128::Pass<17, false>(s, 65536 + (128 << 17));
    JpegIdctStore(out, stride, s);
}
IMG_BLT_AVX2 void JpegIdctBlockAvx2(u8* out, int stride, const i16* data, const u8* dq) {
    __m128i s[8];
    if (!JpegIdctLoad(s, data, dq) || !JpegIdctPasses256::Pass<10, true>(s, 512))
        return JpegIdctBlock(out, stride, data, dq);
    JpegIdctPasses256::Pass<17, false>(s, 65536 + (128 << 17));
    JpegIdctStore(out, stride, s);
}

using JpegIdctFunction = void (*)(u8* out, int stride, const i16* data, const u8* dq);

JpegIdctFunction JpegChooseIdct() {
    return ImgBltHasAvx2() ? JpegIdctBlockAvx2 : ImgBltHasSse2() ? JpegIdctBlockSse2 : JpegIdctBlock;
}

// ---- Resamplers: out receives w * hs samples from the near and far rows -------------
using JpegResample = u8* (*)(u8* out, u8* near, u8* far, int w, int hs);

u8* JpegResampleRow1(u8*, u8* near, u8*, int, int) { return near; }

// The resamplers' inner samples 8 or 16 at a time, in 16-bit lanes that the sums (at most
// 4 * 1020 + 8) never leave. Each returns the first sample it left to the plain loop.

// Vertical: out[i] = (3 near[i] + far[i] + 2) >> 2 for i from 0.
[[gnu::always_inline]] inline int JpegResampleV2SimdBody(u8* out, const u8* near, const u8* far, int w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    int i = 0;
    for (; i + 16 <= w; i += 16) {
        __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i));
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            __m128i n16 = h ? _mm_unpackhi_epi8(n, zero) : _mm_unpacklo_epi8(n, zero);
            __m128i f16 = h ? _mm_unpackhi_epi8(f, zero) : _mm_unpacklo_epi8(f, zero);
            __m128i sum = _mm_add_epi16(_mm_add_epi16(n16, _mm_add_epi16(n16, n16)), _mm_add_epi16(f16, two));
            half[h] = _mm_srli_epi16(sum, 2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(half[0], half[1]));
    }
    return i;
}

// Horizontal doubling of the values t_i (the samples, or 3 near + far with VERTICAL) for
// i from 1 up to w - 2: out[2i] = (3 t_i + t_(i-1) + r) >> s, out[2i + 1] = (3 t_i +
// t_(i+1) + r) >> s, with r, s = 2, 2 or, with VERTICAL, 8, 4.
template <bool VERTICAL>
[[gnu::always_inline]] inline int JpegResamplePairsSimdBody(u8* out, const u8* near, const u8* far, int w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(VERTICAL ? 8 : 2);
    auto load = [&](int i) {
        __m128i n = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(near + i)), zero);
        if (!VERTICAL)
            return n;
        __m128i f = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(far + i)), zero);
        return _mm_add_epi16(_mm_add_epi16(n, _mm_add_epi16(n, n)), f);
    };
    int i = 1;
    for (; i + 8 < w; i += 8) {
        __m128i previous = load(i - 1), current = load(i), next = load(i + 1);
        __m128i c3 = _mm_add_epi16(_mm_add_epi16(current, _mm_add_epi16(current, current)), round);
        __m128i even = _mm_srli_epi16(_mm_add_epi16(c3, previous), VERTICAL ? 4 : 2);
        __m128i odd = _mm_srli_epi16(_mm_add_epi16(c3, next), VERTICAL ? 4 : 2);
        // Each 16-bit lane holds one pair of output bytes, even first.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
    }
    return i;
}

int JpegResampleV2Sse2(u8* out, const u8* near, const u8* far, int w) {
    return JpegResampleV2SimdBody(out, near, far, w);
}
IMG_BLT_AVX2 int JpegResampleV2Avx2(u8* out, const u8* near, const u8* far, int w) {
    return JpegResampleV2SimdBody(out, near, far, w);
}
template <bool VERTICAL>
int JpegResamplePairsSse2(u8* out, const u8* near, const u8* far, int w) {
    return JpegResamplePairsSimdBody<VERTICAL>(out, near, far, w);
}

// The values t_i of JpegResamplePairsSimdBody for i from `at`, 16 in a 256-bit register.
template <bool VERTICAL>
IMG_BLT_AVX2 [[gnu::always_inline]] inline __m256i JpegResampleLoad256(const u8* near, const u8* far, int at) {
    __m256i n = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near + at)));
    if (!VERTICAL)
        return n;
    __m256i f = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far + at)));
    return _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), f);
}

// JpegResamplePairsSimdBody 16 values at a time.
template <bool VERTICAL>
IMG_BLT_AVX2 int JpegResamplePairsAvx2(u8* out, const u8* near, const u8* far, int w) {
    const __m256i round = _mm256_set1_epi16(VERTICAL ? 8 : 2);
    int i = 1;
    for (; i + 16 < w; i += 16) {
        __m256i current = JpegResampleLoad256<VERTICAL>(near, far, i);
        __m256i c3 = _mm256_add_epi16(_mm256_add_epi16(current, _mm256_add_epi16(current, current)), round);
        __m256i even = _mm256_add_epi16(c3, JpegResampleLoad256<VERTICAL>(near, far, i - 1));
        __m256i odd = _mm256_add_epi16(c3, JpegResampleLoad256<VERTICAL>(near, far, i + 1));
        even = _mm256_srli_epi16(even, VERTICAL ? 4 : 2);
        odd = _mm256_srli_epi16(odd, VERTICAL ? 4 : 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    }
    return JpegResamplePairsSimdBody<VERTICAL>(out + 2 * (i - 1), near + i - 1, far + i - 1, w - (i - 1)) + i - 1;
}

// The SIMD build of a resampler's inner samples when there is one, else start.
int JpegResampleSimd(int (*sse2)(u8*, const u8*, const u8*, int), int (*avx2)(u8*, const u8*, const u8*, int),
                     u8* out, const u8* near, const u8* far, int w, int start) {
    return ImgBltHasAvx2() ? avx2(out, near, far, w) : ImgBltHasSse2() ? sse2(out, near, far, w) : start;
}

u8* JpegResampleV2(u8* out, u8* near, u8* far, int w, int) {
    int i = JpegResampleSimd(JpegResampleV2Sse2, JpegResampleV2Avx2, out, near, far, w, 0);
    for (; i < w; ++i)
        out[i] = u8((3 * near[i] + far[i] + 2) >> 2);
    return out;
}

u8* JpegResampleH2(u8* out, u8* near, u8*, int w, int) {
    const u8* in = near;
    if (w == 1) {
        out[0] = out[1] = in[0];
        return out;
    }
    out[0] = in[0];
    out[1] = u8((in[0] * 3 + in[1] + 2) >> 2);
    int i = JpegResampleSimd(JpegResamplePairsSse2<false>, JpegResamplePairsAvx2<false>, out, near, near, w, 1);
    for (; i < w - 1; ++i) {
        int n = 3 * in[i] + 2;
        out[i * 2] = u8((n + in[i - 1]) >> 2);
        out[i * 2 + 1] = u8((n + in[i + 1]) >> 2);
    }
    out[i * 2] = u8((in[w - 1] * 3 + in[w - 2] + 2) >> 2);
    out[i * 2 + 1] = in[w - 1];
    return out;
}

u8* JpegResampleHv2(u8* out, u8* near, u8* far, int w, int) {
    auto t = [&](int i) { return 3 * near[i] + far[i]; };
    if (w == 1) {
        out[0] = out[1] = u8((t(0) + 2) >> 2);
        return out;
    }
    out[0] = u8((t(0) + 2) >> 2);
    out[1] = u8((3 * t(0) + t(1) + 8) >> 4);
    int i = JpegResampleSimd(JpegResamplePairsSse2<true>, JpegResamplePairsAvx2<true>, out, near, far, w, 1);
    for (; i < w - 1; ++i) {
        int c3 = 3 * t(i) + 8;
        out[i * 2] = u8((c3 + t(i - 1)) >> 4);
        out[i * 2 + 1] = u8((c3 + t(i + 1)) >> 4);
    }
    out[w * 2 - 2] = u8((3 * t(w - 1) + t(w - 2) + 8) >> 4);
    out[w * 2 - 1] = u8((t(w - 1) + 2) >> 2);
    return out;
}

u8* JpegResampleGeneric(u8* out, u8* near, u8*, int w, int hs) {
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < hs; ++j)
            out[i * hs + j] = near[i];
    return out;
}


// The same conversion 16 pixels at a time. Each factor is split into a multiple of 65536
// and a 16-bit rest: (y << 16) + 32768 + f * c, shifted down by 16, is y + m * c plus
// (32768 + rest * c) >> 16, exactly, and the rest fits pmaddwd. As statements over
// vectors of either width (P is _mm or _mm256, PAIR its pmaddwd operand): 16-bit yy, cb
// and cr (cb and cr less 128) give 16-bit b, g and r, not yet clamped.
#define JPEG_YCBCR_TO_BGR(V, P, PAIR, yy, cb, cr, b, g, r)                                                   \
    do {                                                                                                     \
        const V two = P##_set1_epi16(2); /* two times 16384 makes the rounding 32768 */                      \
        const V round = P##_set1_epi32(32768);                                                               \
        /* 116130 = 2 * 65536 - 14942 */                                                                     \
        const V bFactor = PAIR(-14942, 16384);                                                               \
        b = P##_packs_epi32(P##_srai_epi32(P##_madd_epi16(P##_unpacklo_epi16(cb, two), bFactor), 16),        \
                            P##_srai_epi32(P##_madd_epi16(P##_unpackhi_epi16(cb, two), bFactor), 16));       \
        b = P##_add_epi16(b, P##_add_epi16(yy, P##_add_epi16(cb, cb)));                                      \
        /* -22554 cb - 46802 cr, with -46802 = -65536 + 18734 */                                             \
        const V gFactor = PAIR(-22554, 18734);                                                               \
        V gLo = P##_add_epi32(P##_madd_epi16(P##_unpacklo_epi16(cb, cr), gFactor), round);                   \
        V gHi = P##_add_epi32(P##_madd_epi16(P##_unpackhi_epi16(cb, cr), gFactor), round);                   \
        g = P##_packs_epi32(P##_srai_epi32(gLo, 16), P##_srai_epi32(gHi, 16));                               \
        g = P##_add_epi16(g, P##_sub_epi16(yy, cr));                                                         \
        /* 91881 = 65536 + 26345 */                                                                          \
        const V rFactor = PAIR(26345, 16384);                                                                \
        r = P##_packs_epi32(P##_srai_epi32(P##_madd_epi16(P##_unpacklo_epi16(cr, two), rFactor), 16),        \
                            P##_srai_epi32(P##_madd_epi16(P##_unpackhi_epi16(cr, two), rFactor), 16));       \
        r = P##_add_epi16(r, P##_add_epi16(yy, cr));                                                         \
    } while (0)

int JpegYcbcrToBgrxSse2(u8* out, const u8* y, const u8* pcb, const u8* pcr, int count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i alpha = _mm_set1_epi16(i16(0xFF00));
    int i = 0;
    for (; i + 16 <= count; i += 16, out += 64) {
        __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        __m128i cb8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcb + i));
        __m128i cr8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcr + i));
        __m128i bgra[4];
        for (int h = 0; h < 2; ++h) {
            __m128i yy = h ? _mm_unpackhi_epi8(y8, zero) : _mm_unpacklo_epi8(y8, zero);
            __m128i cb = _mm_sub_epi16(h ? _mm_unpackhi_epi8(cb8, zero) : _mm_unpacklo_epi8(cb8, zero), bias);
            __m128i cr = _mm_sub_epi16(h ? _mm_unpackhi_epi8(cr8, zero) : _mm_unpacklo_epi8(cr8, zero), bias);
            __m128i b, g, r;
            JPEG_YCBCR_TO_BGR(__m128i, _mm, JpegPair, yy, cb, cr, b, g, r);
            // Clamped to 0..255 by the saturating pack, then B | G << 8 and R | 255 << 8.
            __m128i bg = _mm_packus_epi16(b, g);
            __m128i ra = _mm_or_si128(_mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero), alpha);
            bg = _mm_unpacklo_epi8(bg, _mm_unpackhi_epi64(bg, bg));
            bgra[2 * h] = _mm_unpacklo_epi16(bg, ra);
            bgra[2 * h + 1] = _mm_unpackhi_epi16(bg, ra);
        }
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, bgra[k]);
    }
    return i;
}

// 16 pixels in 256-bit registers; packs and unpacks work within each 128-bit half, and
// the stores put the halves back in pixel order.
IMG_BLT_AVX2 int JpegYcbcrToBgrxAvx2(u8* out, const u8* y, const u8* pcb, const u8* pcr, int count) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i opaque = _mm256_set1_epi16(255);
    int i = 0;
    for (; i + 16 <= count; i += 16, out += 64) {
        __m256i yy = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)));
        __m256i cb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pcb + i)));
        __m256i cr = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pcr + i)));
        cb = _mm256_sub_epi16(cb, bias);
        cr = _mm256_sub_epi16(cr, bias);
        __m256i b, g, r;
        JPEG_YCBCR_TO_BGR(__m256i, _mm256, JpegPair256, yy, cb, cr, b, g, r);
        // Per half: 8 bytes of B then 8 of G, zipped to B | G << 8; the same for R and 255.
        __m256i bg = _mm256_packus_epi16(b, g);
        __m256i ra = _mm256_packus_epi16(r, opaque);
        bg = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
        ra = _mm256_unpacklo_epi8(ra, _mm256_srli_si256(ra, 8));
        __m256i lo = _mm256_unpacklo_epi16(bg, ra);  // pixels 0-3 and 8-11
        __m256i hi = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 and 12-15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}
#undef JPEG_YCBCR_TO_BGR

// Bytes B, G, R, 255 per pixel from one row of each of red, green and blue. Hot.
void JpegRgbToBgrx(u8* out, const u8* r, const u8* g, const u8* b, int count) {
    for (int i = 0; i < count; ++i, out += 4) {
        out[0] = b[i];
        out[1] = g[i];
        out[2] = r[i];
        out[3] = 255;
    }
}

// Bytes B, G, R, 255 per pixel from one row of Y, Cb and Cr.
void JpegYcbcrToBgrx(u8* out, const u8* y, const u8* pcb, const u8* pcr, int count, int step) {
    ASSERT(step == 4);
    int done = ImgBltHasAvx2()   ? JpegYcbcrToBgrxAvx2(out, y, pcb, pcr, count)
               : ImgBltHasSse2() ? JpegYcbcrToBgrxSse2(out, y, pcb, pcr, count)
                                 : 0;
    out += done * step;
    for (int i = done; i < count; ++i, out += step) {
        int base = (y[i] << 16) + 32768;
        int cr = pcr[i] - 128;
        int cb = pcb[i] - 128;
        out[0] = JpegClamp((base + 116130 * cb) >> 16);
        out[1] = JpegClamp((base - 22554 * cb - 46802 * cr) >> 16);
        out[2] = JpegClamp((base + 91881 * cr) >> 16);
        out[3] = 255;
    }
}

}  // namespace

// One decoding, on the stack of the codec function; only the component buffers are
// heap blocks, and the destructor frees them whatever the outcome.
class CJpegDecoder {
public:
    CJpegDecoder(const void* data, u32 bytes) {
        memset(static_cast<void*>(this), 0, sizeof(*this));
        m_pos = static_cast<const u8*>(data);
        m_end = m_pos + bytes;
        m_marker = JPEG_MARKER_NONE;
        m_adobeTransform = -1;
    }
    ~CJpegDecoder() { Free(); }
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;

    // Up to and including the frame header; allocates the component buffers when asked.
    bool ReadHeaders(bool allocate);
    // Every scan until EOI.
    bool DecodeImage();
    // Writes the rows of the decoded image, top-down and tightly packed.
    void Output(u8* dest);
    void Free();

    int Components() const { return m_componentCount; }
    // Three components of red, green and blue rather than Y, Cb and Cr.
    bool IsRgb() const {
        if (m_componentCount != 3 || m_jfif)
            return false;
        if (m_adobeTransform >= 0)
            return m_adobeTransform == JPEG_ADOBE_TRANSFORM_NONE;
        return m_comp[0].id == JPEG_RGB_IDS[0] && m_comp[1].id == JPEG_RGB_IDS[1] && m_comp[2].id == JPEG_RGB_IDS[2];
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    u8 Get8() { return m_pos < m_end ? *m_pos++ : 0; }
    u32 Get16() {
        u32 hi = Get8();
        return hi << 8 | Get8();
    }
    bool AtEnd() const { return m_pos >= m_end; }
    void Skip(u32 count) { m_pos += count < u32(m_end - m_pos) ? count : u32(m_end - m_pos); }

    u8 GetMarker();
    bool ProcessMarker(u8 marker);
    bool ReadFrame(bool allocate);
    bool ReadScanHeader();
    bool DecodeScan();
    bool DecodeScanBlocks();
    void ResetScan();
    int DecodeBlock(i16* data, JpegComponent& comp);
    bool BuildHuffman(JpegHuffman& h, const int* count);
    void Refill();
    [[gnu::noinline]] void RefillSlow();
    void ReadAhead();
    void DropAhead();
    u32 Peek(int n) const;
    void Consume(int n) {
        m_codeBits -= n;
        m_bufferBits -= n;
    }
    int DecodeHeld(const JpegHuffman& h);

    const u8* m_pos;
    const u8* m_end;
    int m_componentCount;
    JpegComponent m_comp[JPEG_MAX_COMPONENTS];
    bool m_jfif;               // a JFIF segment was read
    int m_adobeTransform;      // of an Adobe segment, or -1 when none was read
    int m_width, m_height;
    int m_hmax, m_vmax;
    int m_mcusX, m_mcusY;
    int m_mcuWidth, m_mcuHeight;
    JpegHuffman m_dcTables[JPEG_TABLES];
    JpegHuffman m_acTables[JPEG_TABLES];
    i32 m_fastAc[JPEG_TABLES][1 << JPEG_FAST_AC_BITS];  // by AC table, see JpegBuildFastAc
    u8 m_quant[JPEG_TABLES][64];
    // The bit reader works as if it read one byte at a time: m_codeBits is what such a
    // reader would hold, and bytes it has not reached yet may already sit below them in
    // m_codeBuffer (m_bufferBits in all), when they are plain data (no 0xFF). So the
    // bytes read, the marker found and when it is found stay the byte reader's.
    u64 m_codeBuffer;  // newest bits lowest
    int m_codeBits;
    int m_bufferBits;  // m_codeBits plus the bytes read ahead
    u8 m_marker;
    int m_markerSeen;
    int m_scanCount;
    int m_scanOrder[JPEG_MAX_COMPONENTS];
    int m_restartInterval;
    int m_todo;
};

bool CJpegDecoder::BuildHuffman(JpegHuffman& h, const int* count) {
    int k = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < count[i]; ++j)
            h.size[k++] = u8(i + 1);
    h.size[k] = 0;
    u32 code = 0;
    k = 0;
    for (int j = 1; j <= 16; ++j) {
        h.delta[j] = k - int(code);
        if (h.size[k] == j) {
            while (h.size[k] == j)
                h.code[k++] = u16(code++);
            if (code - 1 >= (1u << j))
                return false;  // the lengths over-subscribe the code space
        }
        h.maxcode[j] = code << (16 - j);
        code <<= 1;
    }
    h.maxcode[17] = 0xFFFFFFFF;
    memset(h.fast, JPEG_FAST_NONE, sizeof(h.fast));
    for (int i = 0; i < k; ++i) {
        int s = h.size[i];
        if (s <= JPEG_FAST_BITS) {
            int c = h.code[i] << (JPEG_FAST_BITS - s);
            int m = 1 << (JPEG_FAST_BITS - s);
            for (int j = 0; j < m; ++j)
                h.fast[c + j] = u8(i);
        }
    }
    return true;
}

// Hot: the byte reader's refill, from bytes read ahead when they reach that far.
inline void CJpegDecoder::Refill() {
    int want = JpegRefilled(m_codeBits);
    if (want <= m_bufferBits) {
        m_codeBits = want;
        return;
    }
    RefillSlow();
}

void CJpegDecoder::RefillSlow() {
    ReadAhead();
    int want = JpegRefilled(m_codeBits);
    if (want <= m_bufferBits) {
        m_codeBits = want;
        return;
    }
    // Near a 0xFF or the end of the data: one byte at a time, after the bytes read ahead.
    m_codeBits = m_bufferBits;
    while (m_codeBits <= 24) {
        u32 c = m_markerSeen ? 0 : Get8();
        if (c == 0xFF && !AtEnd()) {
            u8 next = Get8();
            if (next != 0) {
                m_marker = next;
                m_markerSeen = 1;
                return;
            }
        }
        m_codeBuffer = m_codeBuffer << 8 | c;
        m_codeBits += 8;
        m_bufferBits += 8;
    }
}

// Appends the plain bytes among the next 8 (up to the first 0xFF) that fit in the buffer.
void CJpegDecoder::ReadAhead() {
    if (m_markerSeen || m_end - m_pos < 8)
        return;
    int n = JpegReadAhead(m_codeBuffer, m_bufferBits, m_pos);
    m_pos += n;
    m_bufferBits += 8 * n;
}

// Gives back the bytes read ahead, so the position is the byte reader's.
void CJpegDecoder::DropAhead() {
    int ahead = m_bufferBits - m_codeBits;
    m_pos -= ahead >> 3;
    m_codeBuffer = ahead < 64 ? m_codeBuffer >> ahead : 0;
    m_bufferBits = m_codeBits;
}

// The next n bits (n at most 16), zeros past the held ones.
inline u32 CJpegDecoder::Peek(int n) const {
    u64 bits = m_bufferBits >= n ? m_codeBuffer >> (m_bufferBits - n) : m_codeBuffer << (n - m_bufferBits);
    return u32(bits) & BIT_MASK[n];
}

// The symbol from the bits held, without a refill.
int CJpegDecoder::DecodeHeld(const JpegHuffman& h) {
    int k = h.fast[Peek(JPEG_FAST_BITS)];
    if (k < JPEG_FAST_NONE) {
        if (h.size[k] > m_codeBits)
            return -1;
        Consume(h.size[k]);
        return h.values[k];
    }
    u32 temp = Peek(16);
    int length = JPEG_FAST_BITS + 1;
    while (temp >= h.maxcode[length])
        ++length;
    if (length == 17 || length > m_codeBits)
        return -1;
    int c = int(Peek(length)) + h.delta[length];
    // A table of 256 symbols leaves the last one to this path; refuse what is not a code.
    if (c < 0 || c > 255 || h.size[c] != length || Peek(length) != h.code[c])
        return -1;
    Consume(length);
    return h.values[c];
}

// Hot. -1 when the data is bad, else 1 when an AC term was stored and 0 when only the DC.
// The reader's state lives in locals here and goes back to the members around the calls
// that need them: the refill near a 0xFF or the end, and codes longer than 9 bits.
int CJpegDecoder::DecodeBlock(i16* data, JpegComponent& comp) {
    u64 buffer = m_codeBuffer;
    int codeBits = m_codeBits;
    int bufferBits = m_bufferBits;
    auto store = [&] {
        m_codeBuffer = buffer;
        m_codeBits = codeBits;
        m_bufferBits = bufferBits;
    };
    auto load = [&] {
        buffer = m_codeBuffer;
        codeBits = m_codeBits;
        bufferBits = m_bufferBits;
    };
    auto refill = [&] {
        int want = JpegRefilled(codeBits);
        if (want > bufferBits && !m_markerSeen && m_end - m_pos >= 8) {
            int n = JpegReadAhead(buffer, bufferBits, m_pos);
            m_pos += n;
            bufferBits += 8 * n;
        }
        if (want <= bufferBits) {
            codeBits = want;
            return;
        }
        store();
        RefillSlow();
        load();
    };
    auto peek = [&](int n) { return int(buffer >> (bufferBits - n)) & int(BIT_MASK[n]); };
    auto consume = [&](int n) {
        codeBits -= n;
        bufferBits -= n;
    };
    // A symbol from the bits held: codes of up to 9 bits here, the rest (and everything
    // once a marker has cut the data short) by DecodeHeld.
    auto held = [&](const JpegHuffman& h) __attribute__((always_inline)) {
        if (codeBits >= 16) {
            int k = h.fast[peek(JPEG_FAST_BITS)];
            if (k < JPEG_FAST_NONE) {
                consume(h.size[k]);
                return int(h.values[k]);
            }
        }
        store();
        int rs = DecodeHeld(h);
        load();
        return rs;
    };
    auto receive = [&](int n) {
        while (codeBits < n)
            refill();
        int k = peek(n);
        consume(n);
        return JpegExtend(k, n);
    };

    if (codeBits < 16)
        refill();
    int t = held(m_dcTables[comp.hd]);
    if (t < 0 || t > 16) {
        store();
        return -1;
    }
    memset(data, 0, 64 * sizeof(i16));
    comp.dcPred = int(u32(comp.dcPred) + u32(t ? receive(t) : 0));
    data[0] = i16(comp.dcPred);
    const JpegHuffman& ac = m_acTables[comp.ha];
    const i32* fastAc = m_fastAc[comp.ha];
    int stored = 0;
    int k = 1;
    while (k < 64) {
        if (codeBits < 16)
            refill();
        // After a refill at least 16 bits are held, so a fused code needs no more.
        i32 fused = codeBits >= 16 ? fastAc[peek(JPEG_FAST_AC_BITS)] : 0;
        if (fused) {
            consume(fused & 255);
            int run = (fused >> 8) & 255;
            if (run == JPEG_FAST_AC_END)
                break;
            k += run;
            data[JPEG_DEZIGZAG[k++]] = i16(fused >> 16);
            stored = 1;
            continue;
        }
        int rs = held(ac);
        if (rs < 0) {
            store();
            return -1;
        }
        int s = rs & 15;
        int r = rs >> 4;
        if (s == 0) {
            if (rs != 0xF0)
                break;
            k += 16;
        } else {
            k += r;
            data[JPEG_DEZIGZAG[k++]] = i16(receive(s));
            stored = 1;
        }
    }
    store();
    return stored;
}

u8 CJpegDecoder::GetMarker() {
    if (m_marker != JPEG_MARKER_NONE) {
        u8 x = m_marker;
        m_marker = JPEG_MARKER_NONE;
        return x;
    }
    if (Get8() != 0xFF)
        return JPEG_MARKER_NONE;
    u8 x = 0xFF;
    while (x == 0xFF && !AtEnd())
        x = Get8();
    return x == 0xFF ? 0 : x;
}

void CJpegDecoder::ResetScan() {
    DropAhead();
    m_codeBits = 0;
    m_bufferBits = 0;
    m_codeBuffer = 0;
    m_markerSeen = 0;
    m_marker = JPEG_MARKER_NONE;
    m_comp[0].dcPred = m_comp[1].dcPred = m_comp[2].dcPred = 0;
    m_todo = m_restartInterval ? m_restartInterval : JPEG_NO_RESTART;
}

// The scan ends with the position where the byte reader would leave it.
bool CJpegDecoder::DecodeScan() {
    ResetScan();
    bool ok = DecodeScanBlocks();
    DropAhead();
    return ok;
}

bool CJpegDecoder::DecodeScanBlocks() {
    alignas(16) i16 data[64];
    const JpegIdctFunction idct = JpegChooseIdct();
    // Restart bookkeeping after each MCU: false ends the scan.
    auto nextMcu = [this]() {
        if (--m_todo > 0)
            return true;
        if (m_codeBits < 24)
            Refill();
        if (m_marker < JPEG_RST0 || m_marker > JPEG_RST7)
            return false;
        ResetScan();
        return true;
    };
    // Decodes one block and transforms it to out; false when the data is bad.
    auto block = [&](JpegComponent& comp, u8* out) {
        int stored = DecodeBlock(data, comp);
        if (stored < 0)
            return false;
        const u8* dq = m_quant[comp.tq];
        if (stored)
            idct(out, comp.w2, data, dq);
        else
            JpegDcBlock(out, comp.w2, data[0], dq[0]);
        return true;
    };
    if (m_scanCount == 1) {
        JpegComponent& comp = m_comp[m_scanOrder[0]];
        int w = (comp.x + 7) >> 3;
        int h = (comp.y + 7) >> 3;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                if (!block(comp, comp.data + comp.w2 * j * 8 + i * 8))
                    return false;
                if (!nextMcu())
                    return true;
            }
        return true;
    }
    for (int j = 0; j < m_mcusY; ++j)
        for (int i = 0; i < m_mcusX; ++i) {
            for (int k = 0; k < m_scanCount; ++k) {
                JpegComponent& comp = m_comp[m_scanOrder[k]];
                for (int y = 0; y < comp.v; ++y)
                    for (int x = 0; x < comp.h; ++x) {
                        int x2 = (i * comp.h + x) * 8;
                        int y2 = (j * comp.v + y) * 8;
                        if (!block(comp, comp.data + comp.w2 * y2 + x2))
                            return false;
                    }
            }
            if (!nextMcu())
                return true;
        }
    return true;
}

bool CJpegDecoder::ProcessMarker(u8 marker) {
    if (marker == JPEG_DRI) {
        if (Get16() != 4)
            return false;
        m_restartInterval = int(Get16());
        return true;
    }
    if (marker == JPEG_DQT) {
        int length = int(Get16()) - 2;
        while (length > 0) {
            int q = Get8();
            int precision = q >> 4;
            int id = q & 15;
            if (precision != 0 || id > 3)
                return false;
            for (int i = 0; i < 64; ++i)
                m_quant[id][JPEG_DEZIGZAG[i]] = Get8();
            length -= 65;
        }
        return length == 0;
    }
    if (marker == JPEG_DHT) {
        int length = int(Get16()) - 2;
        while (length > 0) {
            int q = Get8();
            int tc = q >> 4;
            int id = q & 15;
            if (tc > 1 || id > 3)
                return false;
            int count[16];
            int n = 0;
            for (int i = 0; i < 16; ++i) {
                count[i] = Get8();
                n += count[i];
            }
            if (n > 256)
                return false;
            JpegHuffman& h = tc == 0 ? m_dcTables[id] : m_acTables[id];
            if (!BuildHuffman(h, count))
                return false;
            for (int i = 0; i < n; ++i)
                h.values[i] = Get8();
            if (tc == 1)
                JpegBuildFastAc(h, m_fastAc[id]);
            length -= 17 + n;
        }
        return length == 0;
    }
    if ((marker >= JPEG_APP0 && marker <= JPEG_APP15) || marker == JPEG_COM) {
        u32 length = Get16();
        if (length < 2)
            return false;
        const u8* segment = m_pos;
        const u32 available = u32(m_end - m_pos) < length - 2 ? u32(m_end - m_pos) : length - 2;
        if (marker == JPEG_APP0 && available >= 5 && !memcmp(segment, "JFIF", 5))
            m_jfif = true;
        if (marker == JPEG_APP14 && available >= JPEG_ADOBE_BYTES && !memcmp(segment, "Adobe", 5))
            m_adobeTransform = segment[JPEG_ADOBE_TRANSFORM_AT];
        Skip(length - 2);
        return true;
    }
    return false;
}

bool CJpegDecoder::ReadFrame(bool allocate) {
    u32 length = Get16();
    if (length < 11 || Get8() != 8)
        return false;
    m_height = int(Get16());
    m_width = int(Get16());
    m_componentCount = Get8();
    if (!m_height || !m_width || (m_componentCount != 1 && m_componentCount != 3))
        return false;
    if (length != u32(8 + 3 * m_componentCount))
        return false;
    m_hmax = m_vmax = 1;
    for (int i = 0; i < m_componentCount; ++i) {
        JpegComponent& c = m_comp[i];
        c.id = Get8();
        if (c.id != i && c.id != i + 1 && !(m_componentCount == 3 && c.id == JPEG_RGB_IDS[i]))
            return false;
        int q = Get8();
        c.h = q >> 4;
        c.v = q & 15;
        c.tq = Get8();
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
            return false;
        m_hmax = c.h > m_hmax ? c.h : m_hmax;
        m_vmax = c.v > m_vmax ? c.v : m_vmax;
    }
    // Ratios that are not whole would misplace chroma samples and read outside them.
    for (int i = 0; i < m_componentCount; ++i)
        if (m_hmax % m_comp[i].h || m_vmax % m_comp[i].v)
            return false;
    if (!allocate)
        return true;
    if (m_height > (JPEG_MAX_PIXELS / m_width) / m_componentCount)
        return false;
    m_mcuWidth = m_hmax * 8;
    m_mcuHeight = m_vmax * 8;
    m_mcusX = (m_width + m_mcuWidth - 1) / m_mcuWidth;
    m_mcusY = (m_height + m_mcuHeight - 1) / m_mcuHeight;
    for (int i = 0; i < m_componentCount; ++i) {
        JpegComponent& c = m_comp[i];
        c.x = (m_width * c.h + m_hmax - 1) / m_hmax;
        c.y = (m_height * c.v + m_vmax - 1) / m_vmax;
        c.w2 = m_mcusX * c.h * 8;
        c.h2 = m_mcusY * c.v * 8;
        size_t bytes = size_t(c.w2) * size_t(c.h2);
        c.raw = MEM_ALLOC(bytes + 15);
        c.data = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(c.raw) + 15) & ~uintptr_t(15));
        // Blocks that no scan reaches read as all-zero coefficients: mid-grey.
        memset(c.data, 128, bytes);
        c.linebuf = static_cast<u8*>(MEM_ALLOC(size_t(m_width) + 3));
    }
    return true;
}

bool CJpegDecoder::ReadHeaders(bool allocate) {
    if (GetMarker() != JPEG_SOI)
        return false;
    for (;;) {
        // Bytes between segments that do not start a marker are skipped.
        u8 m = GetMarker();
        while (m == JPEG_MARKER_NONE) {
            if (AtEnd())
                return false;
            m = GetMarker();
        }
        if (m == JPEG_SOF0 || m == JPEG_SOF1)
            return ReadFrame(allocate);
        if (!ProcessMarker(m))
            return false;
    }
}

bool CJpegDecoder::ReadScanHeader() {
    u32 length = Get16();
    m_scanCount = Get8();
    if (m_scanCount < 1 || m_scanCount > 4 || m_scanCount > m_componentCount ||
        length != u32(6 + 2 * m_scanCount))
        return false;
    for (int i = 0; i < m_scanCount; ++i) {
        int id = Get8();
        int q = Get8();
        int which = 0;
        while (which < m_componentCount && m_comp[which].id != id)
            ++which;
        if (which == m_componentCount)
            return false;
        m_comp[which].hd = q >> 4;
        m_comp[which].ha = q & 15;
        if (m_comp[which].hd > 3 || m_comp[which].ha > 3)
            return false;
        m_scanOrder[i] = which;
    }
    if (Get8() != 0)
        return false;  // spectral start
    Get8();            // spectral end
    if (Get8() != 0)
        return false;  // successive approximation
    return true;
}

bool CJpegDecoder::DecodeImage() {
    m_restartInterval = 0;
    if (!ReadHeaders(true))
        return false;
    u8 m = GetMarker();
    while (m != JPEG_EOI) {
        if (m == JPEG_SOS) {
            if (!ReadScanHeader() || !DecodeScan())
                return false;
        } else if (!ProcessMarker(m)) {
            return false;
        }
        m = GetMarker();
    }
    return true;
}

void CJpegDecoder::Output(u8* dest) {
    struct Resampler {
        JpegResample resample;
        u8* line0;
        u8* line1;
        int hs, vs;
        int w;
        int ystep;
        int ypos;
    } res[3];
    int outputComponents = m_componentCount == 3 ? 4 : 1;
    int n = m_componentCount == 3 ? 3 : 1;
    const bool rgb = IsRgb();
    for (int k = 0; k < n; ++k) {
        Resampler& r = res[k];
        r.hs = m_hmax / m_comp[k].h;
        r.vs = m_vmax / m_comp[k].v;
        r.ystep = r.vs >> 1;
        r.w = (m_width + r.hs - 1) / r.hs;
        r.ypos = 0;
        r.line0 = r.line1 = m_comp[k].data;
        if (r.hs == 1 && r.vs == 1)
            r.resample = JpegResampleRow1;
        else if (r.hs == 1 && r.vs == 2)
            r.resample = JpegResampleV2;
        else if (r.hs == 2 && r.vs == 1)
            r.resample = JpegResampleH2;
        else if (r.hs == 2 && r.vs == 2)
            r.resample = JpegResampleHv2;
        else
            r.resample = JpegResampleGeneric;
    }
    u8* rows[3];
    for (int j = 0; j < m_height; ++j) {
        u8* out = dest + size_t(m_width) * outputComponents * j;
        for (int k = 0; k < n; ++k) {
            Resampler& r = res[k];
            bool bottom = r.ystep >= (r.vs >> 1);
            rows[k] = r.resample(m_comp[k].linebuf, bottom ? r.line1 : r.line0, bottom ? r.line0 : r.line1, r.w,
                                 r.hs);
            if (++r.ystep >= r.vs) {
                r.ystep = 0;
                r.line0 = r.line1;
                if (++r.ypos < m_comp[k].y)
                    r.line1 += m_comp[k].w2;
            }
        }
        if (n == 3 && rgb) {
            JpegRgbToBgrx(out, rows[0], rows[1], rows[2], m_width);
        } else if (n == 3) {
            JpegYcbcrToBgrx(out, rows[0], rows[1], rows[2], m_width, outputComponents);
        } else {
            ASSERT(outputComponents == 1);
            memcpy(out, rows[0], size_t(m_width));
        }
    }
}

void CJpegDecoder::Free() {
    for (JpegComponent& c : m_comp) {
        MemFree(c.raw);
        MemFree(c.linebuf);
        c.raw = nullptr;
        c.data = nullptr;
        c.linebuf = nullptr;
    }
}

u32 ImgJpegIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    CJpegDecoder decoder(data, bytes);
    if (!decoder.ReadHeaders(false))
        return 0;
    *format = decoder.Components() == 3 ? GR_FORMAT_XRGB_8888 : GR_FORMAT_L_8;
    *dims = {u32(decoder.Width()), u32(decoder.Height())};
    *levels = 1;
    return ImgCodecCheckDims("ImgJpegIdentify", *format, *dims, false) ? 1 : 0;
}

bool ImgJpegDecode(const void* data, u32 bytes, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                   u32*) {
    if (!ASSERT(levels == 1) || !ASSERT(format == GR_FORMAT_XRGB_8888 || format == GR_FORMAT_L_8) || !ASSERT(bits))
        return false;
    CJpegDecoder decoder(data, bytes);
    if (!decoder.DecodeImage() ||
        !ImgCodecSameImage(format, dims, decoder.Components() == 3 ? GR_FORMAT_XRGB_8888 : GR_FORMAT_L_8,
                           {u32(decoder.Width()), u32(decoder.Height())})) {
        LogWrite(LOG_TYPE_ERROR, JPEG_ERROR);
        return false;
    }
    decoder.Output(static_cast<u8*>(bits[0]));
    return true;
}
