// Feeds arbitrary bytes to the decoder as a plain or a delta stream. The first byte picks
// the output size and whether old data is passed; the rest is the stream.

#include <cstdint>
#include <cstring>

#include "Services/Compress/CmpApi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 20))
        return 0;
    // Output sizes up to 64 KiB, from the first two bytes.
    unsigned outputBytes = (unsigned(data[0]) | unsigned(data[1] & 0x7F) << 8) + 1;
    bool withOld = data[1] & 0x80;
    const uint8_t* stream = data + 2;
    unsigned streamBytes = static_cast<unsigned>(size - 2);
    if (streamBytes >= outputBytes)
        streamBytes = outputBytes - 1;

    static uint8_t s_old[4096];
    static bool s_oldReady = false;
    if (!s_oldReady) {
        for (unsigned i = 0; i < sizeof(s_old); ++i)
            s_old[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
        s_oldReady = true;
    }
    // An exact-size heap block so that AddressSanitizer sees any write past the end.
    uint8_t* output = new uint8_t[outputBytes];
    CmpDecompress(output, outputBytes, stream, streamBytes, withOld ? s_old : nullptr, withOld ? sizeof(s_old) : 0);
    delete[] output;
    return 0;
}
