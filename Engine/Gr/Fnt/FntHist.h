// Coverage histograms of glyph data and their percentiles, from which fonts pick their
// automatic coverage levels.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"

constexpr u32 FONT_HIST_BINS = 256;

// Adds the coverage of every pixel of the records in data (record after record, span
// value x span length) to bins. Stops at the first record that does not fit the bytes
// or has an unknown type; false then.
bool FontHistAddRecords(u32* bins, const u8* data, size_t bytes);

// Percentile p (0 - 100) of bins a ... b: the first bin at which the running count
// passes sum x p / 100; a for an empty histogram, b when the walk ends.
u32 FontHistPercentile(const u32* bins, u32 a, u32 b, u32 p);
// The first bin of a ... b with the largest count.
u32 FontHistMode(const u32* bins, u32 a, u32 b);
