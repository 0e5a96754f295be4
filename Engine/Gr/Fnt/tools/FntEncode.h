// The encoder of glyph records (the form is described in Engine/Gr/Fnt/FntRle.h), used
// only by the glyph tool that builds the default glyph set; the engine never encodes.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// The index of the FONT_LEVELS entry nearest to coverage (the lower one on a tie).
u32 FontEncodeNearestLevel(u8 coverage);

// Appends the record of a bitmap whose pixels (width x height, row-major) are already
// FONT_LEVELS values, choosing whichever type gives the fewest nibbles; the record
// starts at a byte boundary and a trailing high nibble is padding. Sides 1 - 128,
// top 0 - 127. Returns the type chosen.
u32 FontEncodeRecord(u32 top, u32 width, u32 height, const u8* pixels, TFArray<u8>* out);
