// Image flipping: every level of an image mirrored in place, left to right, top to bottom
// or both (ImgFlipImage). Linear formats move texels; DXT formats move whole blocks and
// permute the index and code fields inside them, so a compressed level keeps its bits
// apart from the permutation. Levels that are neither whole blocks nor a single block are
// decoded to ARGB 8888, flipped there and encoded again.
#pragma once

#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgConvInterfaces.h"

// Flips levels levelCount of the image whose level pointers are levels (level 0 of dims
// dims, tight rows), horizontally and/or vertically (each 0 or 1). Both flags 0 is a
// success that touches nothing. Returns false, after one Error line and with the image
// untouched, for an unknown format, one without a flipper (64-bit texels, DXTN, 3DC,
// paletted data is flipped as 8-bit texels), a flag other than 0 or 1, empty dims, or a
// level count of 0 or beyond MAX_LEVEL_COUNT. These are refusals, not assertions, because
// a texture flip (GrImageFlip) reaches this call with whatever format, dims and level
// count a loaded file or a script gave the texture.
bool ImgFlipImage(void* const* levels, int format, Coord2u dims, u32 levelCount, u32 horizontal, u32 vertical);

// The flipper of a key, or null.
const CFlipInterface* ImgFlipFind(u32 kind, u32 horizontal, u32 vertical);

// One level that fits in one block (dims 1 to 4 on each axis): each texel (x, y) inside
// dims moves to its mirrored place; fields of texels outside dims and the endpoints stay.
void ImgFlipBlockDxt1(void* block, const Coord2u& dims, u32 horizontal, u32 vertical);
void ImgFlipBlockDxt23(void* block, const Coord2u& dims, u32 horizontal, u32 vertical);
void ImgFlipBlockDxt45(void* block, const Coord2u& dims, u32 horizontal, u32 vertical);
void ImgFlipBlockDxta(void* block, const Coord2u& dims, u32 horizontal, u32 vertical);

// ---- Block flippers --------------------------------------------------------------------------
// Texels across and down one DXT block.
constexpr u32 DXT_BLOCK_CX = 4, DXT_BLOCK_CY = 4;

namespace IImgFlip {

// The fields of one 4 x 4 block, mirrored: H reverses each texel row, V the order of the
// rows, both together all 16 texels.
template <bool H, bool V>
inline u32 MirrorIndices(u32 x) {  // 2-bit fields, row y in byte y
    if constexpr (H) {
        x = (x & 0x33333333u) << 2 | (x >> 2 & 0x33333333u);
        x = (x & 0x0F0F0F0Fu) << 4 | (x >> 4 & 0x0F0F0F0Fu);
    }
    if constexpr (V)
        x = __builtin_bswap32(x);
    return x;
}
template <bool H, bool V>
inline u64 MirrorExplicit(u64 x) {  // 4-bit fields, row y in bits 16y .. 16y + 15
    if constexpr (H) {
        x = (x & 0x0F0F0F0F0F0F0F0Full) << 4 | (x >> 4 & 0x0F0F0F0F0F0F0F0Full);
        x = (x & 0x00FF00FF00FF00FFull) << 8 | (x >> 8 & 0x00FF00FF00FF00FFull);
    }
    if constexpr (V) {
        x = (x & 0x0000FFFF0000FFFFull) << 16 | (x >> 16 & 0x0000FFFF0000FFFFull);
        x = x << 32 | x >> 32;
    }
    return x;
}
template <bool H, bool V>
inline u64 MirrorCodes(u64 x) {  // 3-bit fields in 48 bits, row y in bits 12y .. 12y + 11
    if constexpr (H) {
        constexpr u64 M0 = 0x007007007007ull, M1 = 0x038038038038ull;
        x = (x & M0) << 9 | (x & M1) << 3 | (x >> 3 & M1) | (x >> 9 & M0);
    }
    if constexpr (V) {
        constexpr u64 ROW = 0xFFF;
        x = (x & ROW) << 36 | (x & ROW << 12) << 12 | (x >> 12 & ROW << 12) | (x >> 36 & ROW);
    }
    return x;
}

inline u64 Load64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store64(u8* p, u64 v) { std::memcpy(p, &v, 8); }

// The block kinds: SIZE bytes, Mirror rewrites one block in place.
struct KindDxt1 {
    static constexpr u32 SIZE = 8;
    template <bool H, bool V>
    static u64 Mirror(u64 b) {
        return (b & 0xFFFFFFFFull) | u64(MirrorIndices<H, V>(u32(b >> 32))) << 32;
    }
};
struct KindDxta {
    static constexpr u32 SIZE = 8;
    template <bool H, bool V>
    static u64 Mirror(u64 b) {
        return (b & 0xFFFF) | MirrorCodes<H, V>(b >> 16) << 16;
    }
};
struct KindDxt23 {
    static constexpr u32 SIZE = 16;
    template <bool H, bool V>
    static u64 MirrorAlpha(u64 a) { return MirrorExplicit<H, V>(a); }
};
struct KindDxt45 {
    static constexpr u32 SIZE = 16;
    template <bool H, bool V>
    static u64 MirrorAlpha(u64 a) { return KindDxta::Mirror<H, V>(a); }
};

// Block a takes block b's mirrored contents and b takes a's (a == b mirrors in place).
template <class K, bool H, bool V>
inline void SwapMirrored(u8* a, u8* b) {
    if constexpr (K::SIZE == 8) {
        u64 va = Load64(a), vb = Load64(b);
        Store64(a, K::template Mirror<H, V>(vb));
        Store64(b, K::template Mirror<H, V>(va));
    } else {
        u64 aa = Load64(a), ac = Load64(a + 8), ba = Load64(b), bc = Load64(b + 8);
        Store64(a, K::template MirrorAlpha<H, V>(ba));
        Store64(a + 8, KindDxt1::Mirror<H, V>(bc));
        Store64(b, K::template MirrorAlpha<H, V>(aa));
        Store64(b + 8, KindDxt1::Mirror<H, V>(ac));
    }
}

}  // namespace IImgFlip

// Horizontal: each row of blocks (n = pitch / block size blocks, ceil(dims.y / 4) rows)
// reversed and every block's rows mirrored.
template <class K>
class CFlipBlockHorz : public CFlipInterface {
public:
    CFlipBlockHorz(u32 kind, u32 horizontal, u32 vertical) : CFlipInterface(kind, horizontal, vertical) {}
    void Flip(void* level, const Coord2u* dims, u32 pitch) const override {
        u32 n = pitch / K::SIZE;
        u32 rows = (dims->y + 3) / 4;
        for (u32 i = 0; i < rows; ++i) {
            u8* row = static_cast<u8*>(level) + size_t(i) * pitch;
            for (u32 j = 0; j < (n + 1) / 2; ++j)
                IImgFlip::SwapMirrored<K, true, false>(row + j * K::SIZE, row + (n - 1 - j) * K::SIZE);
        }
    }
};

// Vertical (V) or both ways: the level must be whole blocks on both axes. Block (i, j)
// exchanges with block (m - 1 - i, j), or (m - 1 - i, n - 1 - j) both ways.
template <class K, bool H>
class CFlipBlockVert : public CFlipInterface {
public:
    CFlipBlockVert(u32 kind, u32 horizontal, u32 vertical) : CFlipInterface(kind, horizontal, vertical) {}
    void Flip(void* level, const Coord2u* size, u32 pitch) const override {
        const Coord2u& dims = *size;
        if (!ASSERT(!(dims.x % DXT_BLOCK_CX)) || !ASSERT(!(dims.y % DXT_BLOCK_CY)))
            return;
        u32 n = dims.x / DXT_BLOCK_CX, m = dims.y / DXT_BLOCK_CY;
        u8* base = static_cast<u8*>(level);
        for (u32 i = 0; i < (m + 1) / 2; ++i) {
            u8* top = base + size_t(i) * pitch;
            u8* bottom = base + size_t(m - 1 - i) * pitch;
            // The middle row of an odd count pairs with itself: only its first half of
            // blocks (and a middle block) are taken, so nothing is exchanged twice.
            u32 count = (top == bottom && H) ? (n + 1) / 2 : n;
            for (u32 j = 0; j < count; ++j)
                IImgFlip::SwapMirrored<K, H, true>(top + j * K::SIZE, bottom + (H ? n - 1 - j : j) * K::SIZE);
        }
    }
};

using CFlipDxt1Horz = CFlipBlockHorz<IImgFlip::KindDxt1>;
using CFlipDxt23Horz = CFlipBlockHorz<IImgFlip::KindDxt23>;
using CFlipDxt45Horz = CFlipBlockHorz<IImgFlip::KindDxt45>;
using CFlipDxtaHorz = CFlipBlockHorz<IImgFlip::KindDxta>;
using CFlipDxt1Vert = CFlipBlockVert<IImgFlip::KindDxt1, false>;
using CFlipDxt23Vert = CFlipBlockVert<IImgFlip::KindDxt23, false>;
using CFlipDxt45Vert = CFlipBlockVert<IImgFlip::KindDxt45, false>;
using CFlipDxtaVert = CFlipBlockVert<IImgFlip::KindDxta, false>;
using CFlipDxt1Both = CFlipBlockVert<IImgFlip::KindDxt1, true>;
using CFlipDxt23Both = CFlipBlockVert<IImgFlip::KindDxt23, true>;
using CFlipDxt45Both = CFlipBlockVert<IImgFlip::KindDxt45, true>;
using CFlipDxtaBoth = CFlipBlockVert<IImgFlip::KindDxta, true>;

// ---- Linear flippers (N bytes per texel) -----------------------------------------------------
namespace IImgFlip {

template <unsigned N>
inline void SwapTexels(u8* a, u8* b) {
    u8 t[N];
    std::memcpy(t, a, N);
    std::memcpy(a, b, N);
    std::memcpy(b, t, N);
}

// Row a reversed into row b and row b reversed into a (a == b reverses in place).
template <unsigned N>
inline void SwapReversed(u8* a, u8* b, u32 width) {
    if (a == b) {
        for (u32 x = 0; x < width / 2; ++x)
            SwapTexels<N>(a + x * N, a + (width - 1 - x) * N);
        return;
    }
    for (u32 x = 0; x < width; ++x)
        SwapTexels<N>(a + x * N, b + (width - 1 - x) * N);
}

void SwapRows(u8* a, u8* b, size_t bytes);

}  // namespace IImgFlip

template <unsigned N>
class CFlipLinearHorz : public CFlipInterface {
public:
    CFlipLinearHorz(u32 kind, u32 horizontal, u32 vertical) : CFlipInterface(kind, horizontal, vertical) {}
    void Flip(void* level, const Coord2u* dims, u32 pitch) const override {
        for (u32 y = 0; y < dims->y; ++y) {
            u8* row = static_cast<u8*>(level) + size_t(y) * pitch;
            IImgFlip::SwapReversed<N>(row, row, dims->x);
        }
    }
};

template <unsigned N>
class CFlipLinearVert : public CFlipInterface {
public:
    CFlipLinearVert(u32 kind, u32 horizontal, u32 vertical) : CFlipInterface(kind, horizontal, vertical) {}
    void Flip(void* level, const Coord2u* dims, u32 pitch) const override {
        u8* base = static_cast<u8*>(level);
        for (u32 y = 0; y < dims->y / 2; ++y)
            IImgFlip::SwapRows(base + size_t(y) * pitch, base + size_t(dims->y - 1 - y) * pitch,
                                    size_t(dims->x) * N);
    }
};

template <unsigned N>
class CFlipLinearBoth : public CFlipInterface {
public:
    CFlipLinearBoth(u32 kind, u32 horizontal, u32 vertical) : CFlipInterface(kind, horizontal, vertical) {}
    void Flip(void* level, const Coord2u* dims, u32 pitch) const override {
        u8* base = static_cast<u8*>(level);
        for (u32 y = 0; y < (dims->y + 1) / 2; ++y)
            IImgFlip::SwapReversed<N>(base + size_t(y) * pitch, base + size_t(dims->y - 1 - y) * pitch,
                                           dims->x);
    }
};
