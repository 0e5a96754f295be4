// Palettes of GR_FORMAT_P_8 (256 ARGB 8888 entries): the transparency test, the inverse
// palette that maps any colour to an index with one lookup, and colour quantisation.
// Distances are squared differences of red, green and blue, weighted equally; alpha
// never enters one. Any thread; calls share nothing.
#pragma once

#include "Core/Basics/Types.h"

constexpr unsigned IMG_PAL_ENTRIES = 256;

// ---- Transparency ----------------------------------------------------------------------
// True when any of the 256 entries has an alpha other than 255.
bool ImgPalHasAlpha(const u32* palette);

// ---- Inverse palette -------------------------------------------------------------------
// Byte (r5 << 11) | (g6 << 5) | b5, the RGB 565 value of a colour, is the index of the
// entry chosen for it among the entries of alpha 128 or more: the nearest within the
// colour's cell of the colour cube (about 32 values per channel around it), which is
// not always the nearest of the whole palette; equally near entries give the lowest
// index. Byte IMG_PAL_INVERSE_TRANSPARENT is the index of the entry with the lowest
// alpha (lowest index on ties), for texels of alpha below 128. When no entry has alpha
// 128 or more, the colour part is all 0.
constexpr unsigned IMG_PAL_INVERSE_TRANSPARENT = 65536;
constexpr unsigned IMG_PAL_INVERSE_BYTES = 65537;

// A new table from the engine heap; the caller frees it with ImgPalInverseFree.
u8* ImgPalInverseCreate(const u32* palette);
// Asserts "inverse" (not null).
void ImgPalInverseFree(u8* inverse);

// ---- Quantisation ----------------------------------------------------------------------
struct ImgPalQuantizeParams {
    u32 sourceCount;
    const u32* sourceColor;   // sourceCount ARGB values; alpha below 128 does not count
    const u32* sourceWeight;  // sourceCount weights (0: the pixel does not count), or null for 1 each
    u32 existingCount;        // colours already in the palette, chosen around
    const u32* existingColor; // existingCount ARGB values; may be null when existingCount is 0
    u32 resultCount;
    u32* result;              // receives resultCount opaque colours, the new ones only
    float quality;            // 0 ... 1: how many rare colours survive and how many are weighed
};

// Chooses resultCount colours, one at a time, each the one that lowers the weighted
// squared error of the source (its colours at 6 bits per channel) most, given the
// existing colours and those chosen before it. With no counting pixel every result is
// opaque black; once every source colour is chosen, further slots repeat the most
// frequent one. The histogram and the search structures are bounded by the 2^18
// colours of 6 bits per channel, whatever the source count.
void ImgPalQuantize(const ImgPalQuantizeParams& params);
