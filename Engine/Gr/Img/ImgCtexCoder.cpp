#include "Engine/Gr/Img/ImgCtexCoder.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/Img/ImgDxt.h"

namespace {

constexpr u32 CTEX_RUN_MAX = 18;
constexpr u32 CTEX_SAVED_BITS = 64;  // two words per covered block
constexpr u32 CTEX_TRANSPARENT_ENDPOINTS = 0xFFFFFFFE;
constexpr u32 CTEX_ALL_INDEX_3 = 0xFFFFFFFF;
// The code words (bytes 4..7 of an interpolated half) of the eight uniform code fields.
constexpr u32 CTEX_UNIFORM_CODES[8] = {0x00000000, 0x24924924, 0x49249249, 0x6DB6DB6D,
                                       0x92492492, 0xB6DB6DB6, 0xDB6DB6DB, 0xFFFFFFFF};
constexpr u32 CTEX_STORED_COLOR_TRIES = 16;

unsigned RunCodeBits(u32 length) { return length == 1 ? 1 : length == CTEX_RUN_MAX ? 2 : 6; }

void WriteRunCode(CmpBitWriter* out, u32 length) {
    if (length == 1)
        out->Write(1, 1);
    else if (length == CTEX_RUN_MAX)
        out->Write(2, 1);
    else
        out->Write(6, 17 - length);
}

u32 ReadRunCode(CtexBitReader* in) {
    u32 bits = in->Peek(6);
    if (bits & 0x20) {
        in->Skip(1);
        return 1;
    }
    if (bits & 0x10) {
        in->Skip(2);
        return CTEX_RUN_MAX;
    }
    in->Skip(6);
    return 17 - (bits & 15);
}

// Two-class codes: "1" covered, "0" raw. Three-class: "0", "10", "11".
unsigned ClassCodeBits(u32 cls, bool three) { return three && cls ? 2 : 1; }

void WriteClassCode(CmpBitWriter* out, u32 cls, bool three) {
    if (three && cls)
        out->Write(2, cls + 1);
    else
        out->Write(1, cls);
}

u32 ReadClassCode(CtexBitReader* in, bool three) {
    u32 cls = in->Read(1);
    if (three && cls)
        cls += in->Read(1);
    return cls;
}

// The run scheme over the eligible blocks (bit clear in set). Without a writer it returns
// the bits the runs cost and the covered (non-zero class) count; with one it writes them
// and calls mark(n) for each covered block.
template <class Classify, class Mark>
u64 CodeRuns(const u32* set, u32 count, bool three, Classify classOf, CmpBitWriter* out, Mark mark, u32* covered) {
    u64 bits = 0;
    u32 runClass = 0, runLength = 0;
    *covered = 0;
    auto close = [&]() {
        bits += RunCodeBits(runLength) + ClassCodeBits(runClass, three);
        if (out) {
            WriteRunCode(out, runLength);
            WriteClassCode(out, runClass, three);
        }
    };
    for (u32 n = 0; n < count; ++n) {
        if (ImgCtexBitGet(set, n))
            continue;
        u32 cls = classOf(n);
        if (runLength && (cls != runClass || runLength == CTEX_RUN_MAX)) {
            close();
            runLength = 0;
        }
        runClass = cls;
        ++runLength;
        if (cls) {
            ++*covered;
            if (out)
                mark(n);
        }
    }
    if (runLength)
        close();
    return bits;
}

// Costs the runs, and when they save words sets the flag, writes the header and the runs
// and marks the covered blocks.
template <class Classify, class Mark>
void ApplyCoder(u32* flags, u32 flag, const u32* set, u32 count, bool three, unsigned headerBits, u32 header,
                Classify classOf, Mark mark, CmpBitWriter* out) {
    u32 covered = 0;
    u64 cost = headerBits + CodeRuns(set, count, three, classOf, nullptr, mark, &covered);
    if (cost >= u64(CTEX_SAVED_BITS) * covered)
        return;
    *flags |= flag;
    if (headerBits)
        out->Write(headerBits, header);
    CodeRuns(set, count, three, classOf, out, mark, &covered);
}

// The clear bits of set word w that stand for blocks below count.
u32 ClearBits(const u32* set, u32 w, u32 count) {
    u32 bits = ~set[w];
    u32 left = count - w * 32;
    return left < 32 ? bits & ((1u << left) - 1) : bits;
}

// The first eligible block at or after n, or count.
u32 NextEligible(const u32* set, u32 n, u32 count) {
    while (n < count) {
        u32 w = n >> 5;
        u32 clear = ClearBits(set, w, count) >> (n & 31);
        if (clear)
            return n + u32(__builtin_ctz(clear));
        n = (w + 1) * 32;
    }
    return count;
}

// The block after the length-th eligible block from n (count when fewer are left).
u32 SkipEligible(const u32* set, u32 n, u32 count, u32 length) {
    while (n < count) {
        u32 w = n >> 5;
        u32 clear = ClearBits(set, w, count) >> (n & 31);
        u32 first = length < 32 ? (1u << length) - 1 : ~0u;
        if ((clear & first) == first)  // the usual case: no marked block in the way
            return n + length;
        u32 available = u32(__builtin_popcount(clear));
        if (available >= length) {
            while (--length)
                clear &= clear - 1;
            return n + u32(__builtin_ctz(clear)) + 1;
        }
        length -= available;
        n = (w + 1) * 32;
    }
    return count;
}

// Sets the bits of blocks begin .. end - 1.
void SetRange(u32* set, u32 begin, u32 end) {
    for (; begin < end && (begin & 31); ++begin)
        ImgCtexBitSet(set, begin);
    for (; begin + 32 <= end; begin += 32)
        set[begin >> 5] = ~0u;
    for (; begin < end; ++begin)
        ImgCtexBitSet(set, begin);
}

// Reads runs until no eligible block is left; rebuild(n, cls) is called for each block of
// a non-zero class, which is then marked. A run never reaches past the level. Hot: runs
// of raw blocks are skipped a set word at a time.
template <class Rebuild>
void DecodeRuns(u32* set, u32 count, bool three, CtexBitReader* in, Rebuild rebuild) {
    u32 n = NextEligible(set, 0, count);
    while (n < count) {
        u32 length = ReadRunCode(in);
        u32 cls = ReadClassCode(in, three);
        u32 end = SkipEligible(set, n, count, length);
        if (cls && end - n == length) {  // no marked block inside the run
            for (u32 k = n; k < end; ++k)
                rebuild(k, cls);
            SetRange(set, n, end);
        } else if (cls) {
            for (; n < end; ++n) {
                if (ImgCtexBitGet(set, n))
                    continue;
                rebuild(n, cls);
                ImgCtexBitSet(set, n);
            }
        }
        n = NextEligible(set, end, count);
    }
}

// The most frequent non-zero value in walk order: the one whose count first exceeds the
// running maximum. counts has one entry per possible value.
struct CtexMostFrequent {
    u32 counts[256] = {};
    u32 best = 0, max = 0;
    void Add(u32 value) {
        if (!value)
            return;
        if (++counts[value] > max) {
            max = counts[value];
            best = value;
        }
    }
};

bool ExplicitSolid(const u32* half, u32* value) {
    *value = half[0] & 15;
    return half[0] == half[1] && half[0] == *value * 0x11111111u;
}

bool InterpolatedSolid(const u32* half, u32* value) {
    if ((half[0] >> 16) != ((half[1] >> 8) & 0xFFFF))
        return false;
    bool uniform = false;
    for (u32 code : CTEX_UNIFORM_CODES)
        uniform |= half[1] == code;
    if (!uniform)
        return false;
    u32 palette[8];
    ImgDxtAlphaPalette(palette, half[0] & 0xFF, (half[0] >> 8) & 0xFF);
    *value = palette[(half[0] >> 16) & 7];
    return true;
}

bool ColorSolid(const u32* half, u32* color) {
    u32 indices = half[1];
    if (indices != 0 && indices != 0x55555555 && indices != 0xAAAAAAAA && indices != CTEX_ALL_INDEX_3)
        return false;
    *color = ImgCtexSolidColorOf(half);
    return (*color >> 24) != 0;
}

// The three-class alpha coders share everything but the solid test and the header width.
template <class Solid>
void EncodeSolidAlpha(u32* flags, u32 flag, u32* alphaSet, const u32* part, u32 count, u32 stride,
                      unsigned headerBits, Solid solid, CmpBitWriter* out) {
    CtexMostFrequent frequent;
    u32 value = 0;
    for (u32 n = 0; n < count; ++n)
        if (!ImgCtexBitGet(alphaSet, n) && solid(part + n * stride, &value))
            frequent.Add(value);
    u32 best = frequent.best;
    auto classOf = [&](u32 n) -> u32 {
        u32 v = 0;
        if (!solid(part + n * stride, &v))
            return 0;
        return v == 0 ? 1 : v == best ? 2 : 0;
    };
    auto mark = [&](u32 n) { ImgCtexBitSet(alphaSet, n); };
    ApplyCoder(flags, flag, alphaSet, count, true, headerBits, best, classOf, mark, out);
}

}  // namespace

// ---- Terrain borders --------------------------------------------------------------------------

namespace {

bool TerrainBorder(u32 coord) { return (TERRAIN_BORDERS >> (coord & 31)) & 1; }

// Reverses the four values of each row of a word of bits-wide pixel values (4: an
// explicit alpha word of two 16-bit rows; 2: an index word of four byte rows).
u32 MirrorRows(u32 word, unsigned bits) {
    u32 out = 0, mask = (1u << bits) - 1;
    for (unsigned i = 0; i < 32 / bits; ++i) {
        unsigned row = i / 4, column = i % 4;
        out |= ((word >> (bits * i)) & mask) << (bits * (row * 4 + 3 - column));
    }
    return out;
}

u32 SwapHalves(u32 word) { return word << 16 | word >> 16; }

u32 ReverseBytes(u32 word) { return __builtin_bswap32(word); }

}  // namespace

void ImgCtexMarkBorders(u32* flags, u32* alphaSet, u32* colorSet, u32 blockCount) {
    if (!ASSERT(blockCount))
        return;
    if (flags)
        *flags |= CTEX_LEVEL_TERRAIN;
    for (u32 n = 0; n < blockCount; ++n) {
        if (TerrainBorder(n % CTEX_TERRAIN_BLOCKS_X) || TerrainBorder(n / CTEX_TERRAIN_BLOCKS_X)) {
            ImgCtexBitSet(alphaSet, n);
            ImgCtexBitSet(colorSet, n);
        }
    }
}

void ImgCtexMirrorBorders(u32* blocks, u32 blockCount) {
    for (u32 n = 0; n < blockCount; ++n) {
        u32 x = n % CTEX_TERRAIN_BLOCKS_X, y = n / CTEX_TERRAIN_BLOCKS_X;
        bool horizontal = TerrainBorder(x), vertical = TerrainBorder(y);
        if (!horizontal && !vertical)
            continue;
        u32 xSource = horizontal ? x ^ 3 : x, ySource = vertical ? y ^ 3 : y;
        ASSERT(!(1 << (xSource & 31) & TERRAIN_BORDERS));
        ASSERT(!(1 << (ySource & 31) & TERRAIN_BORDERS));
        u32 source = ySource * CTEX_TERRAIN_BLOCKS_X + xSource;
        if (source >= blockCount)
            continue;
        const u32* from = blocks + source * 4;
        u32 w[4] = {from[0], from[1], from[2], from[3]};
        if (horizontal) {
            w[0] = MirrorRows(w[0], 4);
            w[1] = MirrorRows(w[1], 4);
            w[3] = MirrorRows(w[3], 2);
        }
        if (vertical) {
            u32 first = w[0];
            w[0] = SwapHalves(w[1]);
            w[1] = SwapHalves(first);
            w[3] = ReverseBytes(w[3]);
        }
        u32* to = blocks + n * 4;
        for (unsigned i = 0; i < 4; ++i)
            to[i] = w[i];
    }
}

// ---- Transparent DXT1 halves ----------------------------------------------------------------

void ImgCtexEncodeTransparent(u32* flags, u32* alphaSet, u32* colorSet, const u32* part, u32 count, u32 stride,
                              CmpBitWriter* out) {
    auto classOf = [&](u32 n) -> u32 {
        const u32* half = part + n * stride;
        return half[1] == CTEX_ALL_INDEX_3 && (half[0] & 0xFFFF) <= (half[0] >> 16);
    };
    auto mark = [&](u32 n) {
        ImgCtexBitSet(alphaSet, n);
        ImgCtexBitSet(colorSet, n);
    };
    ApplyCoder(flags, CTEX_LEVEL_TRANSPARENT, colorSet, count, false, 0, 0, classOf, mark, out);
}

void ImgCtexDecodeTransparent(u32* part, u32* alphaSet, u32* colorSet, u32 count, u32 stride, CtexBitReader* in) {
    DecodeRuns(colorSet, count, false, in, [&](u32 n, u32) {
        part[n * stride] = CTEX_TRANSPARENT_ENDPOINTS;
        part[n * stride + 1] = CTEX_ALL_INDEX_3;
        ImgCtexBitSet(alphaSet, n);
    });
}

// ---- Alpha halves ----------------------------------------------------------------------------

void ImgCtexEncodeAlphaExplicit(u32* flags, u32* alphaSet, const u32* part, u32 count, u32 stride,
                                CmpBitWriter* out) {
    EncodeSolidAlpha(flags, CTEX_LEVEL_ALPHA_EXPLICIT, alphaSet, part, count, stride, 4, ExplicitSolid, out);
}

void ImgCtexDecodeAlphaExplicit(u32* part, u32* alphaSet, u32 count, u32 stride, CtexBitReader* in) {
    u32 best = in->Read(4);
    DecodeRuns(alphaSet, count, true, in, [&](u32 n, u32 cls) {
        u32 word = (cls == 1 ? 0 : best) * 0x11111111u;
        part[n * stride] = word;
        part[n * stride + 1] = word;
    });
}

void ImgCtexEncodeAlpha(u32* flags, u32* alphaSet, const u32* part, u32 count, u32 stride, CmpBitWriter* out) {
    EncodeSolidAlpha(flags, CTEX_LEVEL_ALPHA_INTERPOLATED, alphaSet, part, count, stride, 8, InterpolatedSolid, out);
}

void ImgCtexDecodeAlpha(u32* part, u32* alphaSet, u32 count, u32 stride, CtexBitReader* in) {
    u32 best = in->Read(8);
    DecodeRuns(alphaSet, count, true, in, [&](u32 n, u32 cls) {
        u32 value = cls == 1 ? 0 : best;
        part[n * stride] = value | value << 8;
        part[n * stride + 1] = 0;
    });
}

// ---- Colour halves ---------------------------------------------------------------------------

u32 ImgCtexSolidColorOf(const u32* part) {
    u32 palette[4];
    bool four = ImgDxtColorPalette(palette, part[0]);
    u32 index = part[1] & 3;
    u32 alpha = index == 3 && !four ? 0 : 0xFF000000u;
    return (palette[index] & 0x00FFFFFF) | alpha;
}

void ImgCtexRadixSort(u32 count, u32* values, u32* scratch, unsigned bits) {
    u32* from = values;
    u32* to = scratch;
    for (unsigned shift = 0; shift < bits; shift += 8) {
        u32 offsets[256] = {};
        for (u32 i = 0; i < count; ++i)
            ++offsets[(from[i] >> shift) & 0xFF];
        u32 sum = 0;
        for (u32& offset : offsets) {
            u32 c = offset;
            offset = sum;
            sum += c;
        }
        for (u32 i = 0; i < count; ++i)
            to[offsets[(from[i] >> shift) & 0xFF]++] = from[i];
        u32* t = from;
        from = to;
        to = t;
    }
    if (from != values)
        for (u32 i = 0; i < count; ++i)
            values[i] = from[i];
}

void ImgCtexEncodeColor(u32* flags, u32* colorSet, const u32* part, u32 count, u32 stride, bool allowThree,
                        CmpBitWriter* out) {
    TFArray<u32> list(2 * count);  // the solid colours, then the sort's scratch
    u32 solid = 0, color = 0;
    for (u32 n = 0; n < count; ++n)
        if (!ImgCtexBitGet(colorSet, n) && ColorSolid(part + n * stride, &color))
            list[solid++] = color;
    u32* values = list.Ptr();
    ImgCtexRadixSort(solid, values, values + solid, 24);
    u32 best = 0, bestLength = 0;
    for (u32 i = 0; i < solid;) {
        u32 j = i;
        while (j < solid && values[j] == values[i])
            ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            best = values[i];
        }
        i = j;
    }
    // The colour whose rebuilt block decodes to itself, starting from the most frequent.
    u32 stored = best, block[2];
    for (u32 tries = 0; tries < CTEX_STORED_COLOR_TRIES; ++tries) {
        ImgDxtEncodeSolidColor(block, stored | 0xFF000000u, allowThree);
        u32 next = ImgCtexSolidColorOf(block);
        if (next == stored)
            break;
        stored = next;
    }
    auto classOf = [&](u32 n) -> u32 { return ColorSolid(part + n * stride, &color) && color == best; };
    auto mark = [&](u32 n) { ImgCtexBitSet(colorSet, n); };
    ApplyCoder(flags, CTEX_LEVEL_COLOR, colorSet, count, false, 24, stored & 0x00FFFFFF, classOf, mark, out);
}

void ImgCtexDecodeColor(u32* part, u32* colorSet, u32 count, u32 stride, bool allowThree, CtexBitReader* in) {
    u32 block[2];
    ImgDxtEncodeSolidColor(block, in->Read(24) | 0xFF000000u, allowThree);
    DecodeRuns(colorSet, count, false, in, [&](u32 n, u32) {
        part[n * stride] = block[0];
        part[n * stride + 1] = block[1];
    });
}
