// The block coder of CTEX levels: finds trivially rebuilt blocks (fully transparent DXT1
// blocks, single-valued alpha halves, single-colour colour halves) and describes them as
// runs in a bit stream, so that the level's raw section leaves them out. The terrain
// step codes nothing: it marks the tile borders of a 256 x 256 level, which the reader
// rebuilds by mirroring their neighbours.
//
// Block sets: one bit per block (bit n % 32 of word n / 32). A coder works on the blocks
// whose bit is clear in its set (its eligible blocks) and sets the bits of those it
// covers. Block words are those of ImgDxt.h as native u32: `part` points at the first
// word of the half examined (alpha half, or colour endpoint word then index word), and
// consecutive blocks are `stride` words apart.
//
// Bit stream: CmpBitWriter / CmpBitReader words.
//   run code    length 1 "1" | 2..17 "00" + (17 - length) in 4 bits | 18 "01"
//   two classes  "1" covered, "0" raw (transparent, colour)
//   three        "0" raw, "10" solid of value 0, "11" solid of the header's value (alpha)
// Headers: none (transparent), 4 bits (explicit alpha), 8 bits (interpolated alpha),
// 24 bits of red, green, blue (colour). An encoder writes only when its bits cost fewer
// than the 64 bits per covered block they save, and then sets its flag in *flags.
// Decoders never leave the level: every run stops at the eligible blocks left.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Compress/CmpIo.h"

// Level flags: which coders a level's coded section holds, in their order.
constexpr u32 CTEX_LEVEL_TRANSPARENT = 0x01;         // DXT1
constexpr u32 CTEX_LEVEL_ALPHA_EXPLICIT = 0x02;      // DXT2, DXT3
constexpr u32 CTEX_LEVEL_ALPHA_INTERPOLATED = 0x04;  // DXT4, DXT5, DXTA, DXTL
constexpr u32 CTEX_LEVEL_COLOR = 0x08;               // formats with a colour half except 3DC
constexpr u32 CTEX_LEVEL_TERRAIN = 0x10;             // DXT2, DXT3 at 256 x 256: borders omitted
constexpr u32 CTEX_LEVEL_FLAGS = 0x20;               // flags are below this

// Tile-border rows and columns of a terrain level, as coordinates modulo 32.
constexpr u32 TERRAIN_BORDERS = 0xC0000003;
// Blocks per row of the one terrain level (256 x 256 pixels).
constexpr u32 CTEX_TERRAIN_BLOCKS_X = 64;

// A CmpBitReader that counts what it consumed, so the reader knows where the words
// after the coded bits begin.
class CtexBitReader {
public:
    CtexBitReader(const void* data, unsigned bytes) : m_reader(data, bytes) {}
    u32 Peek(unsigned n) const { return m_reader.RackData0() >> (32 - n); }
    void Skip(unsigned n) {
        m_reader.Skip(n);
        m_bitsRead += n;
    }
    u32 Read(unsigned n) {
        m_bitsRead += n;
        return m_reader.Read(n);
    }
    // Whole words the consumed bits occupy.
    u64 WordsRead() const { return (m_bitsRead + 31) / 32; }

private:
    CmpBitReader m_reader;
    u64 m_bitsRead = 0;
};

inline bool ImgCtexBitGet(const u32* set, u32 n) { return (set[n >> 5] >> (n & 31)) & 1; }
inline void ImgCtexBitSet(u32* set, u32 n) { set[n >> 5] |= u32(1) << (n & 31); }

// ---- Terrain borders (64 x 64 blocks of four words) ------------------------------------
// Marks every border block in both sets; flags (may be null) receives CTEX_LEVEL_TERRAIN.
void ImgCtexMarkBorders(u32* flags, u32* alphaSet, u32* colorSet, u32 blockCount);
// Rebuilds each border block from its mirror source (coordinate XOR 3 on a border axis),
// reversing pixels horizontally and / or vertically.
void ImgCtexMirrorBorders(u32* blocks, u32 blockCount);

// ---- Coders ------------------------------------------------------------------------------
// Transparent DXT1 halves: index word 0xFFFFFFFF with color0 <= color1. Eligible by the
// colour set; covered blocks are marked in both sets and rebuilt as 0xFFFE, 0xFFFF,
// 0xFFFFFFFF.
void ImgCtexEncodeTransparent(u32* flags, u32* alphaSet, u32* colorSet, const u32* part, u32 count, u32 stride,
                              CmpBitWriter* out);
void ImgCtexDecodeTransparent(u32* part, u32* alphaSet, u32* colorSet, u32 count, u32 stride, CtexBitReader* in);
// Explicit alpha halves whose 16 values are equal; rebuilt as v x 0x11111111 twice.
void ImgCtexEncodeAlphaExplicit(u32* flags, u32* alphaSet, const u32* part, u32 count, u32 stride,
                                CmpBitWriter* out);
void ImgCtexDecodeAlphaExplicit(u32* part, u32* alphaSet, u32 count, u32 stride, CtexBitReader* in);
// Interpolated alpha halves whose 16 codes are equal; rebuilt as alpha0 = alpha1 = v,
// codes 0.
void ImgCtexEncodeAlpha(u32* flags, u32* alphaSet, const u32* part, u32 count, u32 stride, CmpBitWriter* out);
void ImgCtexDecodeAlpha(u32* part, u32* alphaSet, u32 count, u32 stride, CtexBitReader* in);
// Colour halves whose pixels all use one index of a colour with non-zero alpha, of the
// most frequent such colour; rebuilt by ImgDxtEncodeSolidColor of the stored colour.
void ImgCtexEncodeColor(u32* flags, u32* colorSet, const u32* part, u32 count, u32 stride, bool allowThree,
                        CmpBitWriter* out);
void ImgCtexDecodeColor(u32* part, u32* colorSet, u32 count, u32 stride, bool allowThree, CtexBitReader* in);

// ---- Helpers -------------------------------------------------------------------------------
// The ARGB colour pixel 0 of a colour half decodes to (alpha 0 only for entry 3 of a
// three-colour half, else 255).
u32 ImgCtexSolidColorOf(const u32* part);
// Ascending sort of values by their low `bits` bits (least-significant digit first, 8 bits
// per pass); scratch holds count values.
void ImgCtexRadixSort(u32 count, u32* values, u32* scratch, unsigned bits);
