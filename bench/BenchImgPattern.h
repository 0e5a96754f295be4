// The texels of the image codec benchmarks: short runs and gradients, so that run-length
// coding has something to find.
#pragma once

#include "Core/Basics/Types.h"

inline void BenchImgPattern(u8* data, u64 bytes) {
    u32 seed = 1;
    for (u64 i = 0; i < bytes; ++i) {
        if (i % 64 == 0)
            seed = seed * 1103515245 + 12345;
        data[i] = u8((seed >> 16) + (i % 4 == 3 ? 0 : i / 4096));
    }
}
