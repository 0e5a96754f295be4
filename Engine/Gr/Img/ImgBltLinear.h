// The linear blitters: CBltNonConverting copies rows of pixels or of 4x4 blocks
// unchanged; CBltLinear converts pixel by pixel through a source policy into ARGB 8888
// and a destination policy out of it (ImgBltPolicy.h). Every blitter class takes its
// destination and source format (and whether to register, for the one registration that
// depends on the processor) and registers with its class's FLAGS.
#pragma once

#include <cstring>

#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBltPolicy.h"

// Whether the conversion loops may use their AVX2 build; decided once, like ImgBltHasSse2.
bool ImgBltHasAvx2();
#if defined(__x86_64__) || defined(__i386__)
#define IMG_BLT_AVX2 [[gnu::target("avx2")]]
#else
#define IMG_BLT_AVX2
#endif

// ---- Pixel access (little-endian; 3-byte pixels are blue, green, red) --------------------
template <unsigned BYTES>
struct ImgBltPixel {
    using Type = u32;
};
template <>
struct ImgBltPixel<8> {
    using Type = u64;
};

template <unsigned BYTES>
inline typename ImgBltPixel<BYTES>::Type ImgBltLoad(const u8* p) {
    if constexpr (BYTES == 1) {
        return p[0];
    } else if constexpr (BYTES == 2) {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (BYTES == 3) {
        return p[0] | u32(p[1]) << 8 | u32(p[2]) << 16;
    } else {
        typename ImgBltPixel<BYTES>::Type v;
        std::memcpy(&v, p, BYTES);
        return v;
    }
}

template <unsigned BYTES>
inline void ImgBltStore(u8* p, typename ImgBltPixel<BYTES>::Type v) {
    if constexpr (BYTES == 1) {
        p[0] = static_cast<u8>(v);
    } else if constexpr (BYTES == 2) {
        u16 w = static_cast<u16>(v);
        std::memcpy(p, &w, 2);
    } else if constexpr (BYTES == 3) {
        p[0] = static_cast<u8>(v);
        p[1] = static_cast<u8>(v >> 8);
        p[2] = static_cast<u8>(v >> 16);
    } else {
        // 8 bytes: only the shrinker of ARGB 16161616 writes them.
        static_assert(BYTES == 4 || BYTES == 8);
        std::memcpy(p, &v, BYTES);
    }
}

// ---- Copies --------------------------------------------------------------------------------
// BITS per pixel (per texel of a block for compressed formats), blocks of BW x BH texels,
// registered under FLAGS_ (0, or GR_BLT_BLEND where a blending blit is the plain copy).
// Palettes are not touched.
template <unsigned BITS, unsigned BW, unsigned BH, u32 FLAGS_>
class CBltNonConverting final : public CBltInterface {
public:
    static constexpr u32 FLAGS = FLAGS_;

    CBltNonConverting(int destFormat, int sourceFormat, bool add = true)
        : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8*, u32 destPitch, const u8* sourceBits, const u32*,
             u32 sourcePitch, const Coord2u* dims) const override {
        u32 rowBytes = (dims->x + BW - 1) / BW * BW * BITS * BH / 8;
        u32 rows = (dims->y + BH - 1) / BH;
        if (!rowBytes || !rows)
            return;
        if (destPitch == rowBytes && sourcePitch == rowBytes) {
            MemCopy(destBits, sourceBits, size_t(rows) * rowBytes);
            return;
        }
        for (u32 y = 0; y < rows; ++y)
            MemCopy(destBits + size_t(y) * destPitch, sourceBits + size_t(y) * sourcePitch, rowBytes);
    }
};

// ---- Conversions ---------------------------------------------------------------------------
// DEST_BYTES and SOURCE_BYTES are the pixel sizes. ToPal reads the destination's inverse
// table; no instance reads a palette. Hot: one flat loop per row, policies inlined.
template <class DestPolicy, class SourcePolicy, unsigned DEST_BYTES, unsigned SOURCE_BYTES>
class CBltLinear final : public CBltInterface {
public:
    static constexpr u32 FLAGS = 0;

    CBltLinear(int destFormat, int sourceFormat, bool add = true)
        : CBltInterface(destFormat, sourceFormat, FLAGS, add) {}

    void Blt(u8* destBits, const u32*, const u8* destInverse, u32 destPitch, const u8* sourceBits, const u32*,
             u32 sourcePitch, const Coord2u* dims) const override {
        if (ImgBltHasAvx2())
            Rows<true>(destBits, destInverse, destPitch, sourceBits, sourcePitch, dims);
        else
            Rows<false>(destBits, destInverse, destPitch, sourceBits, sourcePitch, dims);
    }

private:
    template <bool AVX2>
    static void Rows(u8* destBits, const u8* destInverse, u32 destPitch, const u8* sourceBits, u32 sourcePitch,
                     const Coord2u* dims) {
        for (u32 y = 0; y < dims->y; ++y) {
            u8* dest = destBits + size_t(y) * destPitch;
            const u8* source = sourceBits + size_t(y) * sourcePitch;
            if constexpr (AVX2)
                RowAvx2(dest, destInverse, source, dims->x);
            else
                Row(dest, destInverse, source, dims->x);
        }
    }
    // The same loop compiled for 256-bit vectors, chosen at run time.
    IMG_BLT_AVX2 static void RowAvx2(u8* __restrict dest, const u8* inverse, const u8* __restrict source,
                                     u32 width) {
        Row(dest, inverse, source, width);
    }
    [[gnu::always_inline]] static inline void Row(u8* __restrict dest, const u8* inverse,
                                                   const u8* __restrict source, u32 width) {
        for (u32 x = 0; x < width; ++x) {
            u32 argb = SourcePolicy::Convert(ImgBltLoad<SOURCE_BYTES>(source + size_t(x) * SOURCE_BYTES));
            u32 out;
            if constexpr (requires { DestPolicy::Convert(argb, inverse); })
                out = DestPolicy::Convert(argb, inverse);
            else
                out = DestPolicy::Convert(argb);
            ImgBltStore<DEST_BYTES>(dest + size_t(x) * DEST_BYTES, out);
        }
    }
};
