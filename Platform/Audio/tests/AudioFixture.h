// Writes test music with libsndfile: PCM the tests know sample by sample.
#pragma once

#include <sndfile.h>

#include "Platform/Kernel/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace AudioFixture {

// Frame f, channel c of the test signal: distinct values per channel and frame.
inline int16_t TestSample(uint64_t f, uint32_t c) {
    return int16_t(int32_t((f * 37 + c * 1001) % 60000) - 30000);
}

inline std::vector<int16_t> TestPcm(uint64_t frames, uint32_t chans) {
    std::vector<int16_t> pcm(frames * chans);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < chans; ++c)
            pcm[f * chans + c] = TestSample(f, c);
    return pcm;
}

// A full-scale sine on the centre of FFT bin `bin` (of 1024 frames), on every channel.
inline std::vector<int16_t> SinePcm(uint64_t frames, uint32_t chans, uint32_t bin) {
    std::vector<int16_t> pcm(frames * chans);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < chans; ++c)
            pcm[f * chans + c] = int16_t(std::lround(32767.0 * std::sin(2.0 * M_PI * bin * double(f) / 1024.0)));
    return pcm;
}

// Writes `pcm` to `path` in `format` (SF_FORMAT_*); false if libsndfile cannot.
inline bool WriteFile(const std::string& path, int format, uint32_t rate, uint32_t chans,
                      const std::vector<int16_t>& pcm) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(chans);
    info.format = format;
    if (!sf_format_check(&info))
        return false;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // In blocks: the Vorbis encoder takes a whole write's buffer at once.
    sf_count_t frames = sf_count_t(pcm.size() / chans);
    bool ok = true;
    for (sf_count_t at = 0; ok && at < frames; at += 4096) {
        sf_count_t n = std::min<sf_count_t>(4096, frames - at);
        ok = sf_writef_short(file, pcm.data() + at * chans, n) == n;
    }
    return sf_close(file) == 0 && ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("corvane_audio_" + std::to_string(::getpid()) + "_" + name)).string();
}

// A 16-bit WAV file of `frames` silent frames, sparse: made at once whatever its length.
// False when it cannot be made.
inline bool WriteSilentWav(const std::string& path, uint32_t frames, uint32_t chans = 2, uint32_t rate = 44100) {
    const uint32_t block = chans * 2, dataBytes = frames * block;
    std::string header = "RIFF";
    auto put32 = [&header](uint32_t value) {
        for (int b = 0; b < 4; ++b)
            header += char(value >> (8 * b));
    };
    put32(dataBytes + 36);
    header += "WAVEfmt ";
    put32(16);                // the format chunk's size
    put32(1 | chans << 16);   // PCM, channels
    put32(rate);
    put32(rate * block);      // bytes per second
    put32(block | 16 << 16);  // block align, bits per sample
    header += "data";
    put32(dataBytes);
    std::ofstream(path, std::ios::binary) << header;
    return header.size() == 44 && ::truncate(path.c_str(), off_t(header.size()) + dataBytes) == 0;
}

// The bytes of `pcm` written in `format`; empty if libsndfile cannot write them.
inline std::vector<uint8_t> FileBytes(int format, uint32_t rate, uint32_t chans, const std::vector<int16_t>& pcm) {
    const std::string path = TempPath("bytes");
    std::vector<uint8_t> bytes;
    if (WriteFile(path, format, rate, chans, pcm))
        bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Sets the frame count a FLAC file's STREAMINFO states (0: unknown): "fLaC", the block
// header, then STREAMINFO, whose bytes 10 to 17 end with the 36-bit count. False when the
// bytes do not start so.
inline bool SetFlacFrames(std::vector<uint8_t>* bytes, uint64_t frames) {
    if (bytes->size() < 26 || std::string(bytes->begin(), bytes->begin() + 4) != "fLaC" || ((*bytes)[4] & 0x7F) != 0)
        return false;
    uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = field << 8 | (*bytes)[18 + i];
    field = (field & ~0xFFFFFFFFFull) | (frames & 0xFFFFFFFFFull);
    for (int i = 7; i >= 0; --i, field >>= 8)
        (*bytes)[18 + i] = uint8_t(field);
    return true;
}

constexpr int WAV16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The monotonic clock under the test's control: install TEST_CLOCK, then step it.
inline uint64_t s_testCounter = 0;
inline uint64_t TestCounter() { return s_testCounter; }
inline const Platform::ClockSource TEST_CLOCK = {nullptr, nullptr, TestCounter};
inline void StepSeconds(double seconds) {
    s_testCounter += uint64_t(seconds * double(Platform::ClockPerfFrequency()));
}

}  // namespace AudioFixture
