// The differential check of the HLSL compiler (tests/D3dx9HlslDiff.h) on seeds drawn from
// the input bytes: the random function of a seed must compile for every profile (or exceed
// a limit it names) and compute its own evaluation on the interpreter.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/D3dx9/tests/D3dx9HlslDiff.h"

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t seed = 2166136261u;  // FNV-1a of the bytes
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    HlslDiffCounts counts;
    std::string failure = HlslDiffOne(seed, &counts);
    if (!failure.empty()) {
        fprintf(stderr, "%s\n", failure.c_str());
        abort();
    }
    return 0;
}
