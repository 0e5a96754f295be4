/*
 * Turns a rectangle of glyph coverage into one run-length record of the kind CFontRle reads.
 * FontEncodeRecord writes the same header for three record types in turn, lets EncodeBinary or
 * EncodeLevels add the body, and keeps the shortest attempt that fits. Attempts are built as
 * nibbles in CNibbles and packed into bytes only at the end, so a failed one never reaches the
 * output array.
 */
#include "Engine/Gr/Fnt/tools/FntEncode.h"

#include <initializer_list>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Fnt/FntRle.h"

namespace {

// Nibbles of one record before they are packed into bytes.
class CNibbles {
public:
    void Put(u32 nibble) { m_nibbles.Add(static_cast<u8>(nibble & 0xF)); }
    void PutSmall(u32 value) {
        ASSERT(value < 128);
        if (value < 8) {
            Put(value);
            return;
        }
        // Bit 3 announces a second nibble: 14 gives 0xE, 0x1, and the largest value, 127, gives
        // 0xF, 0xF.
        Put(8 | (value & 7));
        Put(value >> 3);
    }
    void PutRunCount(u32 count) {
        ASSERT(count >= 1);
        if (count <= 15) {
            Put(count - 1);
            return;
        }
        // A 15 means that more follows and a smaller nibble ends the count: 16 gives 15, 0 and 31
        // gives 15, 15, 0.
        Put(15);
        for (count -= 16; count >= 15; count -= 15)
            Put(15);
        Put(count);
    }
    u32 Count() const { return m_nibbles.Count(); }
    void Pack(TFArray<u8>* out) const {
        for (u32 i = 0; i < m_nibbles.Count(); i += 2) {
            // An odd count is padded with a zero high nibble, so the next record starts on a whole
            // byte.
            u8 high = i + 1 < m_nibbles.Count() ? m_nibbles[i + 1] : 0;
            out->Add(static_cast<u8>(m_nibbles[i] | high << 4));
        }
    }

private:
    TFArray<u8> m_nibbles;
};

// The run of equal pixels starting at i.
u32 RunAt(const u8* pixels, u32 count, u32 i) {
    u32 end = i + 1;
    while (end < count && pixels[end] == pixels[i])
        ++end;
    return end - i;
}

// A binary type fits when every pixel is 0 or 255 and the first one is the type's start.
bool EncodeBinary(u32 type, const u8* pixels, u32 count, CNibbles* nibbles) {
    u8 expected = type == FONT_RLE_BINARY ? 0 : 255;
    for (u32 i = 0; i < count;) {
        if (pixels[i] != expected)
            return false;
        u32 run = RunAt(pixels, count, i);
        // Only lengths are stored, since the values must alternate: {0, 255, 255, 255} has runs 1
        // and 3, nibbles 0 and 2.
        nibbles->PutRunCount(run);
        i += run;
        expected = static_cast<u8>(~expected);
    }
    return true;
}

bool EncodeLevels(const u8* pixels, u32 count, CNibbles* nibbles) {
    for (u32 i = 0; i < count;) {
        u32 level = FontEncodeNearestLevel(pixels[i]);
        if (FONT_LEVELS[level] != pixels[i])
            return false;
        nibbles->Put(level);
        // Only the two end levels carry a run count: {102, 0, 0} gives level 1, then level 0 with
        // run nibble 1.
        if (level == 0 || level == 15) {
            u32 run = RunAt(pixels, count, i);
            nibbles->PutRunCount(run);
            i += run;
        } else {
            ++i;
        }
    }
    return true;
}

}  // namespace

u32 FontEncodeNearestLevel(u8 coverage) {
    u32 best = 0;
    for (u32 level = 1; level < 16; ++level) {
        int distance = coverage - FONT_LEVELS[level];
        int bestDistance = coverage - FONT_LEVELS[best];
        // Strictly less, so a tie keeps the lower level.
        if (distance * distance < bestDistance * bestDistance)
            best = level;
    }
    return best;
}

u32 FontEncodeRecord(u32 top, u32 width, u32 height, const u8* pixels, TFArray<u8>* out) {
    if (!ASSERT(width >= 1 && width <= FONT_RLE_MAX_SIDE && height >= 1 && height <= FONT_RLE_MAX_SIDE && top < 128))
        return FONT_RLE_LEVELS;
    u32 count = width * height;
    u32 bestType = FONT_RLE_LEVELS;
    CNibbles best;
    for (u32 type : {u32(FONT_RLE_BINARY), u32(FONT_RLE_BINARY_INK), u32(FONT_RLE_LEVELS)}) {
        CNibbles nibbles;
        nibbles.PutSmall(top);
        nibbles.PutSmall(width - 1);
        nibbles.PutSmall(height - 1);
        nibbles.Put(type);
        bool fits = type == FONT_RLE_LEVELS ? EncodeLevels(pixels, count, &nibbles)
                                            : EncodeBinary(type, pixels, count, &nibbles);
        // The header alone is at least four nibbles, so an empty best means nothing has fitted
        // yet. Equal lengths keep the earlier type.
        if (fits && (!best.Count() || nibbles.Count() < best.Count())) {
            best = nibbles;
            bestType = type;
        }
    }
    // Fails when a coverage is not exactly one of FONT_LEVELS; callers must map pixels to levels
    // first.
    ASSERT(best.Count());
    best.Pack(out);
    return bestType;
}
