// RGBE encoding of half-float HDR images: each texel's red, green and blue share one
// exponent, stored in the alpha byte of an ordinary 32-bit ARGB texel. The sources are
// DDS files of 64-bit half-float ABGR texels (format number 113), read by a small reader
// of this file's own; the results are DDS files of 32-bit ARGB (format number 21).
//
// HDR files are outside data: a file that does not open, is cut short or holds another
// format is answered with false and one Error line, and nothing is written. Any thread,
// once MiscRgbeTableInit has run.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// The Direct3D format numbers the messages report.
constexpr u32 MISC_HDR_FORMAT_A16B16G16R16F = 113;
constexpr u32 MISC_HDR_FORMAT_A8R8G8B8 = 21;

// The power table T[i] = 2^(i - 128), i = 0 ... 256 (T[0] is a denormal, T[256] is
// +infinity). Filled once at start-up, before any script runs.
void MiscRgbeTableInit();
float MiscRgbeTable(unsigned i);

// The smallest e in -127 ... 128 with 2^e >= x, by binary search of the power table:
// -127 for every x <= 2^-128 (and negative x), 128 for x above 2^127 and for NaN.
int MiscRgbeExponent(float x);

// One texel: four half floats red, green, blue, alpha (alpha ignored) into the bytes
// blue, green, red and exponent + 128 (mod 256), as a 32-bit ARGB value. The exponent is
// that of the largest channel that is a number (128 when all three are NaN); a NaN
// channel stores 0.
u32 MiscRgbeEncode(const u16 source[4]);
// count texels of source (8 bytes each: four little-endian halves) into dest.
void MiscRgbeEncodeRow(const u8* source, u32* dest, size_t count);

// A DDS file read as half-float images: the level-0 surface of each face (one for a 2D
// file, six for a cube map), width x height texels of four halves, tightly packed.
struct MiscHdrImage {
    Coord2u dims = {0, 0};
    unsigned faces = 0;
    const u8* texels[6] = {};  // into the file's bytes; 8 bytes a texel
};
enum MiscHdrRead : u32 {
    MISC_HDR_READ_OK = 0,
    MISC_HDR_READ_FAILED = 1,   // not a DDS file we can read, or cut short
    MISC_HDR_READ_FORMAT = 2,   // another texel format (*format holds its number)
};
// Reads the file's header and finds its surfaces; wantCube asks for a cube map (a 2D file
// then fails to load), else the first face of any file. Never reads past bytes.
MiscHdrRead MiscHdrDdsRead(const void* data, size_t bytes, bool wantCube, MiscHdrImage* image, u32* format);

// The script calls: the source DDS encoded into a DDS at destination. False (an Error
// line, nothing written) for a source that does not load ("Error loading cubemap "%s"",
// "Error loading texture "%s""), another format ("Unsupported HDR cubemap format %u",
// "Unsupported HDR texture format %u") or a destination that cannot be written.
bool MiscRgbeEncodeCubemap(const wchar* source, const wchar* destination);
bool MiscRgbeEncodeTexture(const wchar* source, const wchar* destination);
