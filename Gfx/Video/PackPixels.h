// Packing 32-bit pixels into 24-bit ones: each pixel's fourth byte (alpha or padding) is
// dropped, the other three keep their order. Hot: runs over every recorded frame.
#pragma once

#include "Core/Basics/Types.h"

// count pixels of 4 bytes from source into 3 bytes each at dest; the two do not overlap.
void PackPixels32To24(u8* dest, const u8* source, u32 count);
