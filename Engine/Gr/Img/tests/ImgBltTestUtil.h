// Helpers of the blit tests: the process log's Error lines (TestErrorLog.h), the registry's
// entry for a conversion, the processor override and little-endian words as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Core/Basics/Types.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Engine/Gr/Img/ImgBlt.h"

inline const CBltInterface* Find(int dest, int source, u32 flags = 0) {
    const CBltInterface* blt = CBltInterface::GetRegistry().Find(CBltHashKey(dest, source, flags));
    EXPECT_TRUE(blt) << dest << " from " << source << " flags " << flags;
    return blt;
}

inline bool SseRowsOff() {
    const char* off = std::getenv("CORVANE_IMG_NO_SSE2");
    return off && !std::strcmp(off, "1");
}

inline std::vector<u8> Words(std::initializer_list<u32> words) {
    std::vector<u8> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.begin(), bytes.size());
    return bytes;
}
