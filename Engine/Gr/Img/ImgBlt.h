// Pixel conversion between image formats: whole images level by level (ImgBlt) and the
// lookup of the converters, called blitters, that do the work (ImgBltLookup).
//
// Every blitter is a global object registered before main under the key (destination
// format, source format, blit flags). A pair that no blitter serves directly is
// converted in two passes that meet in GR_FORMAT_ARGB_8888; a flag value never falls back
// to a smaller one. The registry is read only while the program runs, so any number of
// threads may convert at once; each call uses its own buffers.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgConverter.h"

// ---- Blit flags (a u32 set, part of the registry key) ----------------------------------
constexpr u32 GR_BLT_BLEND = 0x1;                // blend the source over the destination
constexpr u32 GR_BLT_PRESERVE_DEST_ALPHA = 0x2;  // write colour only (destination has alpha)
constexpr u32 GR_BLT_PRESERVE_DEST_RGB = 0x4;    // write alpha only (destination has colour)

// Per-level pitch arrays hold this many entries: a full chain of any 32-bit dims fits.
constexpr unsigned MAX_LEVEL_COUNT = 32;

// ---- Registry ----------------------------------------------------------------------------
class CBltHashKey {
public:
    CBltHashKey(u32 destFormat, u32 sourceFormat, u32 flags)
        : m_destFormat(destFormat), m_sourceFormat(sourceFormat), m_flags(flags) {}

    // The fields overlap once the destination reaches 8; the value only selects a slot.
    u32 GetHash() const { return ((m_sourceFormat << 3) | m_destFormat) << 3 | m_flags; }
    bool operator==(const CBltHashKey& other) const {
        return m_destFormat == other.m_destFormat && m_sourceFormat == other.m_sourceFormat &&
               m_flags == other.m_flags;
    }

    u32 m_destFormat;
    u32 m_sourceFormat;
    u32 m_flags;
};

class CBltInterface : public TImgConverter<CBltInterface, CBltHashKey> {
public:
    // Converts the region dims (texels; compressed formats convert whole 4x4 blocks) in one
    // call, keeping no state. Pitches are bytes from one row of pixels (or of blocks) to the
    // next. Palettes are 256 ARGB entries, given only for paletted formats; destInverse is
    // the destination palette's inverse table (ImgPalInverseCreate). Nothing is checked:
    // both buffers must cover dims at their pitches.
    virtual void Blt(u8* destBits, const u32* destPalette, const u8* destInverse, u32 destPitch,
                     const u8* sourceBits, const u32* sourcePalette, u32 sourcePitch,
                     const Coord2u* dims) const = 0;

    // The blitter registry (8 slots, doubling up to 1024), set up on first use.
    static Registry& GetRegistry();

protected:
    // Enters the object under (destFormat, sourceFormat, flags) when add is set.
    CBltInterface(u32 destFormat, u32 sourceFormat, u32 flags, bool add);
    ~CBltInterface() = default;
};

// ---- Entry points ------------------------------------------------------------------------
// The blitters of a conversion: passOne alone (passTwo null) when one serves it, else
// passOne into ARGB 8888 and passTwo out of it. GR_BLT_BLEND forces a direct blitter, as
// does forceDirect for equal formats. False, with both null, when there is no route
// (including unknown format ids).
bool ImgBltLookup(int destFormat, int sourceFormat, u32 bltFlags, bool forceDirect,
                  const CBltInterface** passOne, const CBltInterface** passTwo);

// Converts levels levels of the source image into the destination image of the same
// dims (level 0's). destBits and sourceBits are level pointer arrays (ImgBits); pitches are
// per-level arrays, or null for tight rows (GR_FORMAT_3DC always uses tight ones). Palettes
// are read only for paletted formats; equal palettes (or none) let equal formats copy,
// different ones re-index through ARGB 8888. levels runs up to the full chain of dims.
// Returns false, after one Error line and with the destination untouched, for a pair with
// no route, an unknown format or flag, or a level count beyond the chain; *passCount
// (optional) receives 1 or 2, or 0 on failure. These are refusals, not assertions,
// because scripts and image files choose the formats, flags and level counts.
// Pitch arrays hold MAX_LEVEL_COUNT entries, so a 4096 chain's 13 levels convert too.
bool ImgBlt(void* const* destBits, const u32* destPalette, int destFormat, const u32* destPitches,
            const void* const* sourceBits, const u32* sourcePalette, int sourceFormat,
            const u32* sourcePitches, const Coord2u& dims, unsigned levels, u32 bltFlags,
            unsigned* passCount);

// Tight pitches of levels levels: the width rounded up to the block width, times the block
// height and the bits per pixel / 8, the width halving (at least 1) from level to level.
void ImgBltCalcPitches(int format, unsigned width, unsigned levels, u32* pitches);

// True when the processor executes SSE2. Decided once (at start-up) and cached; the
// environment variable CORVANE_IMG_NO_SSE2=1 answers false, so the registry can be run
// without the blitters that need it.
bool ImgBltHasSse2();
