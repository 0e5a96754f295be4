// Both checks run eight bytes per step through eight tables ("slice by 8"): table k
// advances a byte's contribution by k further bytes, so one step costs eight lookups
// and no loop-carried shifts per byte. The tables are built at compile time.
#include "Services/Crc/Crc.h"

#include <cstring>

#include <immintrin.h>

#include "Core/Basics/Assert.h"

namespace {

struct Crc32Tables {
    u32 t[8][256];
};

struct Crc64Tables {
    u64 t[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables tables{};
    for (u32 i = 0; i < 256; ++i) {
        u32 r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        tables.t[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (u32 i = 0; i < 256; ++i) {
            u32 prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
        }
    return tables;
}

constexpr Crc64Tables MakeCrc64Tables() {
    Crc64Tables tables{};
    for (u64 i = 0; i < 256; ++i) {
        u64 r = i << 56;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & (u64(1) << 63)) ? (r << 1) ^ 0x42F0E1EBA9EA3693ull : r << 1;
        tables.t[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (u32 i = 0; i < 256; ++i) {
            u64 prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev << 8) ^ tables.t[0][prev >> 56];
        }
    return tables;
}

constexpr Crc32Tables s_crc32 = MakeCrc32Tables();
constexpr Crc64Tables s_crc64 = MakeCrc64Tables();
static_assert(s_crc32.t[0][1] == 0x77073096);
static_assert(s_crc64.t[0][1] == 0x42F0E1EBA9EA3693ull);

inline u32 LoadLe32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;  // x86-64 is little-endian
}

inline u64 LoadBe64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Advances the register r over bytes with the eight tables (bytes a multiple of 8 or not).
u32 Crc32Tables8(u32 r, const u8* p, u32 bytes) {
    const auto& t = s_crc32.t;
    for (u32 blocks = bytes / 8; blocks; --blocks, p += 8) {
        u32 lo = LoadLe32(p) ^ r;
        u32 hi = LoadLe32(p + 4);
        r = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (u32 rest = bytes % 8; rest; --rest, ++p)
        r = (r >> 8) ^ t[0][(r ^ *p) & 0xFF];
    return r;
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i Load(const u8* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Long buffers on processors with carry-less multiplication: four 128-bit lanes fold 64
// bytes per step, then fold into one lane. Folding keeps the value modulo the
// polynomial, so the final 16 bytes, run through the tables from a zero register, give
// the register of the whole folded prefix. Returns the bytes consumed (a multiple of 16).
[[gnu::target("pclmul,sse4.1")]] u32 Crc32Fold(u32* r, const u8* p, u32 bytes) {
    const __m128i k1k2 = _mm_set_epi64x(0x1C6E41596ll, 0x154442BD4ll);  // fold by 512 bits
    const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009Ell, 0x1751997D0ll);  // fold by 128 bits
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(*r)));
    __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
    u32 done = 64;
    for (; bytes - done >= 64; done += 64) {
        x0 = Fold(x0, k1k2, Load(p + done));
        x1 = Fold(x1, k1k2, Load(p + done + 16));
        x2 = Fold(x2, k1k2, Load(p + done + 32));
        x3 = Fold(x3, k1k2, Load(p + done + 48));
    }
    x0 = Fold(x0, k3k4, x1);
    x0 = Fold(x0, k3k4, x2);
    x0 = Fold(x0, k3k4, x3);
    for (; bytes - done >= 16; done += 16)
        x0 = Fold(x0, k3k4, Load(p + done));
    alignas(16) u8 last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x0);
    *r = Crc32Tables8(0, last, 16);
    return done;
}

const bool s_hasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

}  // namespace

u32 CrcCompute32(u32 crc, const void* data, u32 bytes) {
    if (!ASSERT(data || !bytes))
        return 0;
    const u8* p = static_cast<const u8*>(data);
    u32 r = ~crc;
    if (bytes >= 256 && s_hasClmul) {
        u32 done = Crc32Fold(&r, p, bytes);
        p += done;
        bytes -= done;
    }
    return ~Crc32Tables8(r, p, bytes);
}

u64 CrcCompute64(u64 crc, const void* data, u32 bytes) {
    if (!ASSERT(data || !bytes))
        return 0;
    const u8* p = static_cast<const u8*>(data);
    const auto& t = s_crc64.t;
    u64 r = ~crc;
    for (u32 blocks = bytes / 8; blocks; --blocks, p += 8) {
        u64 x = LoadBe64(p) ^ r;
        r = t[7][x >> 56] ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^ t[4][(x >> 32) & 0xFF] ^
            t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
    }
    for (u32 rest = bytes % 8; rest; --rest, ++p)
        r = (r << 8) ^ t[0][((r >> 56) ^ *p) & 0xFF];
    return ~r;
}
