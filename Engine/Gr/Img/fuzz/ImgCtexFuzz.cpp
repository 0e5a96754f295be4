// Identifies arbitrary bytes as a CTEX file and reads it as the loader does, then converts
// an accepted file's byte order twice, which must restore it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImgFuzzLoad(data, size, ImgCtexIdentify, ImgCtexDecode);
    if (size > IMG_FUZZ_MAX_INPUT)
        return 0;
    std::vector<u8> file(data, data + size);
    if (!ImgCtexSwapBytes(u32(size), file.data(), 32))
        return 0;
    if (!ImgCtexSwapBytes(u32(size), file.data(), 32) || memcmp(file.data(), data, size) != 0)
        abort();
    return 0;
}
