// Font colour ramps: for one destination format, text colour and the four coverage
// levels of a font, the finished destination pixel of every coverage value 0 - 255, so
// that glyph converters never compute a colour per pixel.
//
// A ramp is 17 tables of 256 packed pixels (FONT_RAMP_TABLES x FONT_RAMP_SIZE u32):
//   table 0      FONT_RAMP_NORMAL: the text alone;
//   table 1 + j  the text over black of the alpha of coverage 16 j (j = 0 ... 15);
//                table 1 equals table 0.
// Each entry holds the pixel as the pixel callback packed it; a converter writes its low
// pixel-size bytes. Entry (t x 256 + coverage) is table t's pixel for that coverage.
//
// Ramps are built on first request and shared through one table keyed by (format,
// colour, levels); an entry unused for more than FONT_RAMP_PURGE_FRAMES ageing purges is
// freed. Graphics thread only; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 FONT_RAMP_SIZE = 256;           // entries per table, one per coverage value
constexpr u32 FONT_RAMP_TABLES = 17;          // the normal table and 16 blended-black ones
constexpr u32 FONT_RAMP_NORMAL = 0;           // offset of the normal table
constexpr u32 FONT_RAMP_BLENDED_BLACK = 256;  // offset of the first blended-black table
constexpr u32 FONT_RAMP_ENTRIES = FONT_RAMP_TABLES * FONT_RAMP_SIZE;
constexpr u32 FONT_RAMP_PURGE_FRAMES = 6000;  // ageing purges an unused ramp survives

// (GR_FORMAT_... id, ARGB 8888 value) -> the pixel packed in that format.
using FntColorPixelCallback = u32 (*)(u32 format, u32 argb);

// Creates the ramp table and pushes the exit action that frees it with every ramp.
// Once, from the start-up list; later calls do nothing.
void FntColorStartup();

// Sets the callback every later ramp is built with (the engine's, set by the font
// start-up, is ImgFmtConvertPixel from GR_FORMAT_ARGB_8888).
void FntColorSetPixelCallback(FntColorPixelCallback callback);

// The ramp of (format, *color as ARGB 8888, levels01[0 .. 1], levels23[0 .. 1]), built
// with the current callback when it is not in the table yet; FONT_RAMP_ENTRIES values,
// valid until a purge frees them. Marks the ramp as used. Levels: 0 alpha starts, 1
// alpha is full, 2 the colour is reached, 3 the highlight (a brightened colour) is
// reached; a level 2 of 0 is taken as 1 for the dark colour. Null, after an assertion,
// before start-up or without a callback.
const u32* FntColorGetRamp(u32 format, const u32* color, const u8* levels01, const u8* levels23);

// freeAll 0: ages every ramp and frees those unused for more than
// FONT_RAMP_PURGE_FRAMES calls (once per frame). freeAll 1: frees every ramp.
void FntColorPurge(u32 freeAll);

// The number of ramps in the table (0 before start-up).
u32 FntColorGetRampCount();
