// Glyph converters: turn 8-bit glyph coverage (0 transparent, 255 full ink) into
// destination pixels through a colour ramp (FntColor.h), applying one text effect.
//
// Every converter is a global object of the template family below, registered before
// main under (pixel bytes, effects) in the converter registry of ImgConverter.h and
// unlinked at exit; the registry is read only in between, from any thread. Registered,
// in this order:
//   basic                  1, 2, 4 (tbyte), 4 (u32) byte pixels
//   bold                   2
//   inverse                1, 2, 4 (tbyte), 4 (u32)
//   outline                2
//   drop shadow            1, 2, 4 (tbyte), 4 (u32)
//   inverse shadow         2
//   soft shadow (r 2, /12) 2
// The two 4-byte twins behave alike and share a key; lookups find the tbyte one.
//
// In the rules below c(x, y) is the coverage at column x, row y of the band (0 outside
// it) and R[t][v] entry v of ramp table t; integer divisions truncate.
//   basic           R[0][c]
//   bold            R[0][max(c(x - 1, y), c)]
//   inverse         R[0][255 - c]
//   drop shadow     s = c(x - 1, y - 1): R[0][c] for s 0, else R[s / 16 + 1][c]
//   inverse shadow  the same with s = c(x + 1, y + 1)
//   outline         S = sum of the 3 x 3 block: R[16][c] for S >= 512, R[S / 32 + 1][c]
//                   for 1 < S < 512, else R[0][c]
//   soft shadow     q = (sum of the 5 x 5 block inside the band) / 12: R[16][c] for
//                   q >= 256, R[q / 16 + 1][c] for q >= 1, else R[0][c]
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgConverter.h"

// Effect bits of the text calls' effects word.
constexpr u32 FONT_EFFECT_BOLD = 0x1;
constexpr u32 FONT_EFFECT_MNEMONICS = 0x2;  // a layout option; never reaches a converter
constexpr u32 FONT_EFFECT_INVERSE = 0x4;
constexpr u32 FONT_EFFECT_OUTLINE = 0x8;
constexpr u32 FONT_EFFECT_SHADOW = 0x10;
constexpr u32 FONT_EFFECT_SHADOW_INV = 0x20;
constexpr u32 FONT_EFFECT_SHADOW_SOFT = 0x40;
constexpr u32 FONT_EFFECT_CONVERTER_MASK = 0x7D;  // the bits FontConvert looks at

// A 4-byte destination pixel handled byte-wise; behaves as u32.
struct tbyte {
    u8 bytes[4];
};
static_assert(sizeof(tbyte) == 4);

// ---- Registry ----------------------------------------------------------------------------
class CFontConvHashKey {
public:
    CFontConvHashKey(u32 pixelBytes, u32 effects) : m_pixelBytes(pixelBytes), m_effects(effects) {}

    u32 GetHash() const { return m_effects * 4 ^ m_pixelBytes; }
    bool operator==(const CFontConvHashKey& other) const {
        return m_pixelBytes == other.m_pixelBytes && m_effects == other.m_effects;
    }

    u32 m_pixelBytes;  // destination pixel size
    u32 m_effects;     // FONT_EFFECT_... bits
};

class CFontConvInterface : public TImgConverter<CFontConvInterface, CFontConvHashKey> {
public:
    // Converts a band of dims coverage values (tight rows) into dest, whose rows are
    // destPitch pixels apart (destPitch >= dims.x). ramp: FONT_RAMP_ENTRIES packed
    // pixels. Writes every pixel of the rectangle; keeps no state.
    virtual void Convert(void* dest, u32 destPitch, const u8* source, Coord2u dims, const u32* ramp) const = 0;

    // The converter registry (8 slots, doubling up to 1024), set up on first use.
    static Registry& GetRegistry();
    // The first converter registered under (pixelBytes, effects), or null.
    static const CFontConvInterface* Find(u32 pixelBytes, u32 effects);

protected:
    CFontConvInterface(u32 pixelBytes, u32 effects);
    ~CFontConvInterface() = default;
};

// ---- Entry point -------------------------------------------------------------------------
// Converts levelCount mip levels of a coverage band: source level n (tight, the band dims
// halved n times, each at least 1) into destination level n at (destOffset.x >> n,
// destOffset.y >> n) of an image max(destWidth >> n, 1) pixels wide, i.e. at
// destLevels[n] + pixelBytes x ((y >> n) x max(destWidth >> n, 1) + (x >> n)).
// destWidth must be at least bandDims.x (asserted). Effects outside
// FONT_EFFECT_CONVERTER_MASK are ignored; a combination without a converter logs
// "FontConvert(): No converter available for effects 0x%x" and converts without
// effects. A pixel size without any converter (3 or 8 bytes, say) logs that line too and
// then fails the assertion "conv": only engine code chooses the size.
void FontConvert(void* const* destLevels, Coord2u destOffset, u32 destWidth, const u8* const* sourceLevels,
                 Coord2u bandDims, u32 levelCount, u32 effects, const u32* ramp, u32 pixelBytes);
