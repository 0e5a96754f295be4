// The pixel generator of the DXT tests.
#pragma once

#include "Core/Basics/Types.h"

namespace {

// A linear congruential step; returns the new seed.
u32 Lcg(u32& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

}  // namespace
