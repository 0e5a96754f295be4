// Opens arbitrary bytes as a memory stream, reads its info, all its data and random seeks.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Audio/Audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Platform;
    static bool s_init = AudioInit(AUDIO_DEVICE_SILENT, 44100);
    (void)s_init;
    // The last 8 bytes pick the seeks; the rest is the file.
    uint64_t seeds = 0;
    if (size >= 8) {
        std::memcpy(&seeds, data + size - 8, 8);
        size -= 8;
    }
    uint32_t s = AudioStreamCreateMemory(data, size, 0);
    if (!s)
        return 0;
    AudioChannelInfo info{};
    AudioChannelGetInfo(s, &info);
    uint64_t length = AudioChannelGetLength(s);
    float buffer[512];
    for (int i = 0; i < 4; ++i, seeds >>= 16) {
        uint64_t at = length ? (seeds & 0xFFFF) * length / 0xFFFF : 0;
        AudioChannelSetPosition(s, at);
        AudioChannelGetData(s, buffer, AUDIO_DATA_SAMPLES);
        AudioChannelGetData(s, buffer, AUDIO_DATA_FFT1024);
        AudioChannelGetLevel(s);
    }
    AudioStreamFree(s);
    return 0;
}
