/*
 * Mirrors the levels of an image in place. ImgFlipImage checks its arguments, turns the format
 * into a flipper key and walks the level chain in three stages: whole levels through a registered
 * CFlipInterface, levels inside one DXT block through the ImgFlipBlock functions, and the rest
 * through an ARGB 8888 buffer. The block functions split a block into its halves and let
 * MoveFields permute the index, alpha or code fields. The format, pointer and route checks all
 * come before the first write to a level.
 */
#include "Engine/Gr/Img/ImgFlip.h"

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

using IImgFlip::Load64;
using IImgFlip::Store64;

// The W-bit fields of texels inside dims moved to their mirrored places; the others stay.
template <unsigned W>
u64 MoveFields(u64 fields, const Coord2u& dims, u32 horizontal, u32 vertical) {
    constexpr u64 MASK = (u64(1) << W) - 1;
    // Starting from a copy keeps the fields outside dims. Reads come from fields and writes go to
    // out, so no texel is read after being overwritten. With dims 3 x 1 flipped horizontally, x =
    // 0 and x = 2 trade places, 1 stays, and column 3 is untouched.
    u64 out = fields;
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = 0; x < dims.x; ++x) {
            u32 toX = horizontal ? dims.x - 1 - x : x;
            u32 toY = vertical ? dims.y - 1 - y : y;
            // The row stride is 4 whatever dims is: with W = 3, texel (1, 2) is field 9, at bit
            // 27.
            u64 value = fields >> (W * (4 * y + x)) & MASK;
            unsigned to = W * (4 * toY + toX);
            out = (out & ~(MASK << to)) | value << to;
        }
    return out;
}

// Whether a single-block level has anything to move; asserts its dims.
bool BlockNeedsWork(const Coord2u& dims, u32 horizontal, u32 vertical) {
    // Sides above 4 would make MoveFields address fields beyond the 16 of a block.
    if (!ASSERT(dims.x) || !ASSERT(dims.y) || !ASSERT(dims.x <= 4 && dims.y <= 4))
        return false;
    // An axis one texel long mirrors onto itself, so a 1 x 4 level flipped horizontally is left
    // alone.
    return (horizontal && dims.x > 1) || (vertical && dims.y > 1);
}

void FlipColorHalf(u8* half, const Coord2u& dims, u32 horizontal, u32 vertical) {
    // The endpoints are the low 32 bits and the indices the high 32. The endpoints go back
    // unaltered, as their order also selects the colour mode.
    u64 b = Load64(half);
    u64 indices = MoveFields<2>(b >> 32, dims, horizontal, vertical);
    Store64(half, (b & 0xFFFFFFFFull) | indices << 32);
}
void FlipCodeHalf(u8* half, const Coord2u& dims, u32 horizontal, u32 vertical) {
    // The two alpha endpoints fill the low 16 bits; the 48 code bits lie above them.
    u64 b = Load64(half);
    u64 codes = MoveFields<3>(b >> 16, dims, horizontal, vertical);
    Store64(half, (b & 0xFFFF) | (codes & 0xFFFFFFFFFFFFull) << 16);
}

}  // namespace

void IImgFlip::SwapRows(u8* a, u8* b, size_t bytes) {
    // Longer rows go through in pieces: 1300 bytes take 512, 512 and 276. The rows must not
    // overlap; CFlipLinearVert stops at dims.y / 2, so a middle row is not paired with itself.
    u8 buffer[512];
    while (bytes) {
        size_t chunk = bytes < sizeof(buffer) ? bytes : sizeof(buffer);
        std::memcpy(buffer, a, chunk);
        std::memcpy(a, b, chunk);
        std::memcpy(b, buffer, chunk);
        a += chunk;
        b += chunk;
        bytes -= chunk;
    }
}

void ImgFlipBlockDxt1(void* block, const Coord2u& dims, u32 horizontal, u32 vertical) {
    if (BlockNeedsWork(dims, horizontal, vertical))
        FlipColorHalf(static_cast<u8*>(block), dims, horizontal, vertical);
}

void ImgFlipBlockDxt23(void* block, const Coord2u& dims, u32 horizontal, u32 vertical) {
    if (!BlockNeedsWork(dims, horizontal, vertical))
        return;
    u8* bytes = static_cast<u8*>(block);
    // Explicit alpha has no endpoints, so all 64 bits are fields to move.
    Store64(bytes, MoveFields<4>(Load64(bytes), dims, horizontal, vertical));
    FlipColorHalf(bytes + 8, dims, horizontal, vertical);
}

void ImgFlipBlockDxt45(void* block, const Coord2u& dims, u32 horizontal, u32 vertical) {
    if (!BlockNeedsWork(dims, horizontal, vertical))
        return;
    FlipCodeHalf(static_cast<u8*>(block), dims, horizontal, vertical);
    FlipColorHalf(static_cast<u8*>(block) + 8, dims, horizontal, vertical);
}

void ImgFlipBlockDxta(void* block, const Coord2u& dims, u32 horizontal, u32 vertical) {
    if (BlockNeedsWork(dims, horizontal, vertical))
        FlipCodeHalf(static_cast<u8*>(block), dims, horizontal, vertical);
}

const CFlipInterface* ImgFlipFind(u32 kind, u32 horizontal, u32 vertical) {
    return CFlipInterface::GetRegistry().Find(CFlipHashKey(kind, horizontal, vertical));
}

bool ImgFlipImage(void* const* levels, int format, Coord2u dims, u32 levelCount, u32 horizontal, u32 vertical) {
    if (horizontal > 1 || vertical > 1) {
        LogWrite(LOG_TYPE_ERROR, "ImgFlipImage(): flags %u, %u are not 0 or 1", horizontal, vertical);
        return false;
    }
    // This returns before the checks below, so with both flags 0 the format, dims and level count
    // are not examined.
    if (!horizontal && !vertical)
        return true;
    if (!levelCount || levelCount > MAX_LEVEL_COUNT || !dims.x || !dims.y) {
        LogWrite(LOG_TYPE_ERROR, "ImgFlipImage(): %u levels of %u x %u cannot be flipped", levelCount, dims.x,
                 dims.y);
        return false;
    }
    // The cast makes a negative format a large number, so one comparison refuses both ends of the
    // range.
    if (static_cast<unsigned>(format) >= GR_FORMATS) {
        LogWrite(LOG_TYPE_ERROR, "ImgFlipImage(): unknown format %d", format);
        return false;
    }
    // The kind: the block family for the DXT formats, the bit count for linear ones.
    u32 kind = ImgFmtGetBitCount(format);
    void (*flipBlock)(void*, const Coord2u&, u32, u32) = nullptr;
    bool compressed = (ImgFmtClassify(format) & IMG_FMT_COMPRESSED) != 0;
    if (compressed) {
        // The block families use keys 0 to 3, which no linear bit count (8 to 64) can equal.
        switch (format) {
        case GR_FORMAT_DXT1: kind = 0, flipBlock = ImgFlipBlockDxt1; break;
        case GR_FORMAT_DXT2:
        case GR_FORMAT_DXT3: kind = 1, flipBlock = ImgFlipBlockDxt23; break;
        case GR_FORMAT_DXT4:
        case GR_FORMAT_DXT5:
        case GR_FORMAT_DXTL: kind = 2, flipBlock = ImgFlipBlockDxt45; break;
        case GR_FORMAT_DXTA: kind = 3, flipBlock = ImgFlipBlockDxta; break;
        // DXTN and 3DC end here; ~0 skips the lookup and leads to the refusal below.
        default: kind = ~0u; break;
        }
    }
    const CFlipInterface* fullFlip = kind == ~0u ? nullptr : ImgFlipFind(kind, horizontal, vertical);
    if (!fullFlip) {
        LogWrite(LOG_TYPE_ERROR, "ImgFlipImage(): %S cannot be flipped", ImgFmtGetName(format));
        return false;
    }
    for (u32 level = 0; level < levelCount; ++level)
        if (!ASSERT(levels[level]))
            return false;
    // Block levels that are neither whole blocks nor one block go through ARGB 8888; the
    // routes are checked before anything changes.
    const CFlipInterface* bufferedFlip = ImgFlipFind(32, horizontal, vertical);
    const CBltInterface *one, *two;
    if (compressed && (!ASSERT(bufferedFlip) || !ImgBltLookup(GR_FORMAT_ARGB_8888, format, 0, false, &one, &two) ||
                       !ImgBltLookup(format, GR_FORMAT_ARGB_8888, 0, false, &one, &two))) {
        LogWrite(LOG_TYPE_ERROR, "ImgFlipImage(): %S cannot be converted for flipping", ImgFmtGetName(format));
        return false;
    }

    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    u32 bits = ImgFmtGetBitCount(format);
    auto suitsFull = [&](const Coord2u& d) {
        // A horizontal flip mirrors each row of blocks by itself, so only the width must be whole
        // blocks: 8 x 6 passes. Vertical flips need both sides whole, as CFlipBlockVert asserts.
        // Linear formats have 1 x 1 blocks and always pass.
        if (horizontal && d.x % block.x)
            return false;
        return !vertical || (!(d.x % block.x) && !(d.y % block.y));
    };

    // The stages: whole levels in place, then single blocks, then the rest through ARGB.
    u32 level = 0;
    for (; level < levelCount && suitsFull(dims); ++level, dims = ImgConvHalfDims(dims)) {
        // The bytes of one row of blocks: 8 texels of DXT1 give 8 * 4 * 4 / 8 = 16, two blocks.
        u32 pitch = (dims.x + block.x - 1) / block.x * block.x * bits * block.y / 8;
        fullFlip->Flip(levels[level], &dims, pitch);
    }
    // The stages never go back. In a 12 x 12 DXT image the 6 x 6 level suits neither of the first
    // two, so the smaller levels after it also go through ARGB.
    for (; level < levelCount && flipBlock && dims.x <= 4 && dims.y <= 4; ++level, dims = ImgConvHalfDims(dims))
        flipBlock(levels[level], dims, horizontal, vertical);
    if (level == levelCount)
        return true;

    // Sized for the first level left; the smaller ones after it reuse the buffer.
    void* buffer = MemAlloc(size_t(dims.x) * dims.y * 4, false, __FILE__, __LINE__);
    bool ok = true;
    for (; ok && level < levelCount; ++level, dims = ImgConvHalfDims(dims)) {
        void* const source[] = {levels[level]};
        ok = ImgBlt(&buffer, nullptr, GR_FORMAT_ARGB_8888, nullptr, source, nullptr, format, nullptr, dims, 1, 0,
                    nullptr);
        if (ok) {
            bufferedFlip->Flip(buffer, &dims, dims.x * 4);
            ok = ImgBlt(source, nullptr, format, nullptr, &buffer, nullptr, GR_FORMAT_ARGB_8888, nullptr, dims, 1, 0,
                        nullptr);
        }
    }
    MemFree(buffer);
    return ok;
}
