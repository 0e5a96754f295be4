#include "Platform/Audio/Audio.h"

#include <gtest/gtest.h>

#include "Platform/Audio/tests/AudioFixture.h"
#include "Platform/Kernel/Clock.h"

using namespace Platform;
using namespace AudioFixture;

namespace {

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClockSetTestSource(&TEST_CLOCK);
        ASSERT_TRUE(AudioInit(AUDIO_DEVICE_SILENT, 44100));
    }
    void TearDown() override {
        AudioFree();
        ClockSetTestSource(nullptr);
    }
    // A memory stream over WAV bytes the test keeps alive.
    uint32_t Open(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t chans, uint32_t flags = 0) {
        std::string path = TempPath("mem.wav");
        EXPECT_TRUE(WriteFile(path, WAV16, rate, chans, pcm));
        m_bytes = ReadBytes(path);
        std::remove(path.c_str());
        return AudioStreamCreateMemory(m_bytes.data(), m_bytes.size(), flags);
    }
    std::vector<uint8_t> m_bytes;
};

// Every sample a decode stream delivers, to its end.
std::vector<int16_t> DecodeAll(uint32_t s) {
    std::vector<int16_t> got;
    int16_t buffer[20000];
    while (AudioChannelIsActive(s)) {
        uint32_t n = AudioChannelGetData(s, buffer, sizeof(buffer));
        if (n == UINT32_MAX) {
            ADD_FAILURE() << "error " << AudioErrorGetCode();
            break;
        }
        got.insert(got.end(), buffer, buffer + n / 2);
    }
    return got;
}

TEST_F(AudioTest, MemoryStreamReportsInfoLengthAndConversions) {
    uint32_t s = Open(TestPcm(44100, 2), 44100, 2);
    ASSERT_NE(s, 0u);
    AudioChannelInfo info{};
    ASSERT_TRUE(AudioChannelGetInfo(s, &info));
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(AudioChannelGetLength(s), 44100u * 4);
    EXPECT_DOUBLE_EQ(AudioChannelBytes2Seconds(s, 44100u * 4), 1.0);
    EXPECT_EQ(AudioChannelSeconds2Bytes(s, 0.5), 22050u * 4);
    EXPECT_EQ(AudioChannelSeconds2Bytes(s, std::nan("")), UINT64_MAX);
    EXPECT_EQ(AudioChannelSeconds2Bytes(s, INFINITY), UINT64_MAX);
    EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_ILLPARAM);
    EXPECT_TRUE(AudioStreamFree(s));
    EXPECT_FALSE(AudioStreamFree(s));
    EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_HANDLE);
    EXPECT_EQ(AudioChannelGetPosition(0), UINT64_MAX);
}

TEST_F(AudioTest, UndecodableBytesAreRefused) {
    const std::vector<uint8_t> cases[] = {
        {},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
        std::vector<uint8_t>(1000, 0x55),
    };
    for (const auto& bytes : cases) {
        EXPECT_EQ(AudioStreamCreateMemory(bytes.data(), bytes.size(), 0), 0u);
        EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_FORMAT);
    }
    EXPECT_EQ(AudioStreamCreateFile("/nonexistent/corvane.wav", AUDIO_STREAM_DECODE), 0u);
    EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_FILEOPEN);
}

// A played stream holds its whole decoded file, by bytes of 16-bit samples. A header
// stating more than the limit is refused before decoding; a FLAC file stating no length
// is refused as its decode passes the limit; a file that fits exactly still plays.
TEST_F(AudioTest, APlayedFileThatDecodesPastTheLimitIsRefused) {
    const std::vector<int16_t> pcm = TestPcm(10000, 2);
    const uint64_t bytes = pcm.size() * 2;
    const std::vector<uint8_t> wav = FileBytes(WAV16, 44100, 2, pcm);
    std::vector<uint8_t> unstated = FileBytes(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, pcm);
    std::vector<uint8_t> overstated = unstated;
    ASSERT_TRUE(SetFlacFrames(&unstated, 0));
    ASSERT_TRUE(SetFlacFrames(&overstated, uint64_t(1) << 30));
    const struct {
        const char* name;
        const std::vector<uint8_t>* file;
        uint64_t limit;
        bool plays;
    } CASES[] = {
        {"stated", &wav, bytes, true},
        {"stated", &wav, bytes - 1, false},
        {"stated", &wav, 2, false},
        {"unstated", &unstated, bytes, true},
        {"unstated", &unstated, bytes - 1, false},
        {"stated past 2 GiB", &overstated, 0, false},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
        AudioSetPlayLimit(c.limit);
        uint32_t s = AudioStreamCreateMemory(c.file->data(), c.file->size(), 0);
        EXPECT_EQ(s != 0, c.plays);
        if (s) {
            EXPECT_EQ(AudioChannelGetLength(s), bytes);
            AudioStreamFree(s);
        } else {
            EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_MEM);
        }
    }
    AudioSetPlayLimit(0);
}

// The decoded samples are held in blocks of 2^20: a file across several plays, seeks and
// measures as one run of samples, also across a block's end.
TEST_F(AudioTest, ALongPlayedFileReadsAcrossItsBlocks) {
    const uint64_t FRAMES = 1200000;
    const std::vector<int16_t> pcm = TestPcm(FRAMES, 2);
    const uint32_t s = Open(pcm, 44100, 2);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(AudioChannelGetLength(s), FRAMES * 4);
    // 256 frames end at each position: the first ends past the first block's end (sample
    // 2^20, frame 2^19), the second past the second's, the last at the end of the file.
    for (uint64_t end : {(uint64_t(1) << 19) + 100, (uint64_t(1) << 20) + 7, FRAMES}) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(AudioChannelSetPosition(s, end * 4));
        float samples[512];
        ASSERT_EQ(AudioChannelGetData(s, samples, AUDIO_DATA_SAMPLES), 2048u);
        for (uint32_t i = 0; i < 512; ++i)
            ASSERT_EQ(samples[i], pcm[(end - 256) * 2 + i] / 32768.0f) << i;
    }
    AudioStreamFree(s);
}

TEST_F(AudioTest, SilentOutputMovesWithTheClockOnlyWhileStarted) {
    uint32_t s = Open(TestPcm(44100, 2), 44100, 2);
    ASSERT_TRUE(AudioChannelPlay(s));
    StepSeconds(0.25);  // output not started: no move
    EXPECT_EQ(AudioChannelGetPosition(s), 0u);
    ASSERT_TRUE(AudioStart());
    StepSeconds(0.5);
    EXPECT_EQ(AudioChannelGetPosition(s), 22050u * 4);
    ASSERT_TRUE(AudioPause());
    StepSeconds(0.25);
    EXPECT_EQ(AudioChannelGetPosition(s), 22050u * 4);
    // Half speed: a quarter second of the file in half a second.
    ASSERT_TRUE(AudioChannelSetFrequency(s, 22050));
    ASSERT_TRUE(AudioStart());
    StepSeconds(0.5);
    EXPECT_EQ(AudioChannelGetPosition(s), (22050u + 11025u) * 4);
    // Past the end a plain stream stops at its length.
    StepSeconds(10);
    EXPECT_EQ(AudioChannelGetPosition(s), AudioChannelGetLength(s));
    EXPECT_FALSE(AudioChannelIsActive(s));
}

// A clock given to the output paces it in place of the monotonic counter: a replayed
// run's clock gives the same positions at the same times.
uint64_t s_given = 0;
uint64_t GivenClock() { return s_given; }

TEST_F(AudioTest, SilentOutputFollowsAGivenClock) {
    s_given = 1000000000;
    AudioSetClock(GivenClock);
    uint32_t s = Open(TestPcm(44100, 2), 44100, 2);
    ASSERT_TRUE(AudioChannelPlay(s));
    ASSERT_TRUE(AudioStart());
    StepSeconds(0.75);  // the counter no longer counts
    EXPECT_EQ(AudioChannelGetPosition(s), 0u);
    s_given += 5000000;  // half a second in 100-ns units
    EXPECT_EQ(AudioChannelGetPosition(s), 22050u * 4);
    s_given -= 2500000;  // a clock that steps back moves nothing back, and counts on from there
    EXPECT_EQ(AudioChannelGetPosition(s), 22050u * 4);
    s_given += 2500000;
    EXPECT_EQ(AudioChannelGetPosition(s), (22050u + 11025u) * 4);
    AudioSetClock(nullptr);
    StepSeconds(0.25);
    EXPECT_EQ(AudioChannelGetPosition(s), (22050u + 22050u) * 4);
}

TEST_F(AudioTest, LoopingStreamWrapsAndSeeksHold) {
    uint32_t s = Open(TestPcm(1000, 1), 1000, 1, AUDIO_STREAM_LOOP);
    ASSERT_TRUE(AudioChannelPlay(s));
    ASSERT_TRUE(AudioStart());
    StepSeconds(2.25);
    EXPECT_EQ(AudioChannelGetPosition(s), 250u * 2);
    EXPECT_TRUE(AudioChannelIsActive(s));
    ASSERT_TRUE(AudioChannelSetPosition(s, 100 * 2));
    EXPECT_EQ(AudioChannelGetPosition(s), 100u * 2);
    EXPECT_FALSE(AudioChannelSetPosition(s, 1001 * 2));
}

TEST_F(AudioTest, FrequencyOutsideItsRangeKeepsTheOldRate) {
    uint32_t s = Open(TestPcm(100, 2), 44100, 2);
    const struct { uint32_t freq; bool ok; } cases[] = {
        {99, false}, {100, true}, {22050, true}, {44100 * 8, true}, {44100 * 8 + 1, false}, {0, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(AudioChannelSetFrequency(s, 30000));
        EXPECT_EQ(AudioChannelSetFrequency(s, c.freq), c.ok) << c.freq;
        EXPECT_EQ(AudioChannelGetFrequency(s), c.ok ? c.freq : 30000u) << c.freq;
    }
}

TEST_F(AudioTest, SamplesAndLevelAreWhatWasJustPlayed) {
    auto pcm = TestPcm(44100, 2);
    uint32_t s = Open(pcm, 44100, 2);
    ASSERT_TRUE(AudioChannelSetPosition(s, 1000 * 4));
    float samples[512];
    ASSERT_EQ(AudioChannelGetData(s, samples, AUDIO_DATA_SAMPLES), 2048u);
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(samples[i], pcm[(1000 - 256) * 2 + i] / 32768.0f) << i;
    // Level: peaks of the 882 frames before the position, per channel.
    uint32_t left = 0, right = 0;
    for (uint32_t f = 1000 - 882; f < 1000; ++f) {
        left = std::max<uint32_t>(left, std::abs(int(pcm[f * 2])));
        right = std::max<uint32_t>(right, std::abs(int(pcm[f * 2 + 1])));
    }
    EXPECT_EQ(AudioChannelGetLevel(s), left | right << 16);
    // At the start nothing has been played: zeros.
    ASSERT_TRUE(AudioChannelSetPosition(s, 0));
    EXPECT_EQ(AudioChannelGetLevel(s), 0u);
    ASSERT_EQ(AudioChannelGetData(s, samples, AUDIO_DATA_SAMPLES), 2048u);
    for (float v : samples)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(AudioTest, FullScaleSineOnABinCentreReadsOne) {
    uint32_t s = Open(SinePcm(2048, 2, 32), 44100, 2);
    ASSERT_TRUE(AudioChannelSetPosition(s, 2048 * 4));
    float bins[512];
    ASSERT_EQ(AudioChannelGetData(s, bins, AUDIO_DATA_FFT1024), 2048u);
    EXPECT_NEAR(bins[32], 1.0f, 0.01f);
    EXPECT_NEAR(bins[31], 0.5f, 0.01f);
    EXPECT_NEAR(bins[33], 0.5f, 0.01f);
    EXPECT_NEAR(bins[20], 0.0f, 0.01f);
    EXPECT_NEAR(bins[0], 0.0f, 0.01f);
}

// Every format the decoder reads gives back the samples written (lossy ones: the length).
TEST_F(AudioTest, DecodeStreamDeliversTheFileInEveryFormat) {
    const struct { const char* name; int format; bool exact; } cases[] = {
        {"a.wav", WAV16, true},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
    };
    auto pcm = SinePcm(44100, 2, 10);
    for (const auto& c : cases) {
        std::string path = TempPath(c.name);
        if (!WriteFile(path, c.format, 44100, 2, pcm)) {
            ADD_FAILURE() << "libsndfile cannot write " << c.name;
            continue;
        }
        uint32_t s = AudioStreamCreateFile(path.c_str(), AUDIO_STREAM_DECODE);
        ASSERT_NE(s, 0u) << c.name;
        const std::vector<int16_t> got = DecodeAll(s);
        if (c.exact) {
            EXPECT_EQ(got, pcm) << c.name;
        } else {
            EXPECT_NEAR(double(got.size()), double(pcm.size()), 2 * 1152 * 2) << c.name;
        }
        EXPECT_EQ(AudioChannelGetPosition(s), got.size() * 2) << c.name;
        int16_t buffer[16];
        EXPECT_EQ(AudioChannelGetData(s, buffer, sizeof(buffer)), UINT32_MAX);
        EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_ENDED);
        AudioStreamFree(s);
        std::remove(path.c_str());
    }
}

// Header sizes that mean "to the end of the file" play what is there, in played and
// decode streams: a CAF data chunk of size -1, as a streaming writer leaves it, and an
// AU data size past the file's end (0xFFFFFFFF is AU's own "unknown"; from 0x7FFFFFE1 on,
// the offset and size passed 32 bits and gave no frames).
TEST_F(AudioTest, SizesToTheEndOfTheFilePlayWhatIsThere) {
    const std::vector<int16_t> pcm = TestPcm(3000, 2);
    const uint32_t CAF = SF_FORMAT_CAF | SF_FORMAT_PCM_16, AU = SF_FORMAT_AU | SF_FORMAT_PCM_16;
    const struct {
        const char* name;
        uint32_t format;
        uint64_t size;  // written over the data size; 0: as written
    } CASES[] = {
        {"caf", CAF, 0},
        {"streamed caf", CAF, UINT64_MAX},
        {"au", AU, 0},
        {"au 0x10000000", AU, 0x10000000},
        {"au 0x7FFFFFF0", AU, 0x7FFFFFF0},
        {"au 0x80000000", AU, 0x80000000},
        {"au 0xFFFFFFF0", AU, 0xFFFFFFF0},
        {"au 0xFFFFFFFF", AU, 0xFFFFFFFF},
        {"little-endian au 0x7FFFFFF0", AU | SF_ENDIAN_LITTLE, 0x7FFFFFF0},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = FileBytes(int(c.format), 44100, 2, pcm);
        ASSERT_FALSE(bytes.empty());
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF) {
            // The chunks follow the 8 bytes of the file's header: a type, a 64-bit size.
            size_t at = 8;
            while (at + 12 <= bytes.size() && std::string(bytes.begin() + at, bytes.begin() + at + 4) != "data") {
                uint64_t size = 0;
                for (int i = 0; i < 8; ++i)
                    size = size << 8 | bytes[at + 4 + i];
                at += 12 + size;
            }
            ASSERT_LE(at + 12, bytes.size());
            for (int i = 0; c.size && i < 8; ++i)
                bytes[at + 4 + i] = uint8_t(c.size >> (56 - 8 * i));
        } else {
            const bool little = (c.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_LITTLE;
            ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), little ? "dns." : ".snd");
            for (int i = 0; c.size && i < 4; ++i)
                bytes[8 + i] = uint8_t(c.size >> (little ? 8 * i : 24 - 8 * i));
        }
        const uint32_t played = AudioStreamCreateMemory(bytes.data(), bytes.size(), 0);
        ASSERT_NE(played, 0u) << AudioErrorGetCode();
        EXPECT_EQ(AudioChannelGetLength(played), pcm.size() * 2);
        AudioStreamFree(played);
        const std::string path = TempPath("sized");
        WriteBytes(path, bytes);
        const uint32_t decode = AudioStreamCreateFile(path.c_str(), AUDIO_STREAM_DECODE);
        ASSERT_NE(decode, 0u) << AudioErrorGetCode();
        EXPECT_EQ(AudioChannelGetLength(decode), pcm.size() * 2);
        EXPECT_EQ(DecodeAll(decode), pcm);
        AudioStreamFree(decode);
        std::remove(path.c_str());
    }
}

// Float renders (made by ffmpeg from a 16-bit file: 32- and 64-bit, and 5.1 in
// WAVE_FORMAT_EXTENSIBLE) play, measure and decode as the 16-bit file does.
TEST_F(AudioTest, FloatFilesSoundLikeTheir16BitVersions) {
    const struct { const char* codec; uint32_t chans; } cases[] = {
        {"pcm_f32le", 2}, {"pcm_f64le", 2}, {"pcm_f32le", 6},
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.codec) + "_" + std::to_string(c.chans);
        std::string source = TempPath(name + "_16.wav"), path = TempPath(name + ".wav");
        auto pcm = TestPcm(4000, c.chans);
        ASSERT_TRUE(WriteFile(source, WAV16, 44100, c.chans, pcm));
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + source + "' -c:a " + c.codec + " '" +
                               path + "'").c_str()), 0) << name;
        uint32_t played = AudioStreamCreateFile(path.c_str(), 0);
        ASSERT_NE(played, 0u) << name;
        ASSERT_TRUE(AudioChannelSetPosition(played, 1000 * c.chans * 2));
        uint32_t peaks[2] = {};
        for (uint32_t f = 1000 - 882; f < 1000; ++f)
            for (uint32_t ch = 0; ch < c.chans; ++ch) {  // channels past the first count as right
                uint32_t& peak = peaks[std::min<uint32_t>(ch, 1)];
                peak = std::max<uint32_t>(peak, std::abs(int(pcm[f * c.chans + ch])));
            }
        EXPECT_EQ(AudioChannelGetLevel(played), peaks[0] | peaks[1] << 16) << name;
        float samples[512];
        uint32_t frames = 512 / c.chans;
        ASSERT_EQ(AudioChannelGetData(played, samples, AUDIO_DATA_SAMPLES), frames * c.chans * 4) << name;
        for (uint32_t i = 0; i < frames * c.chans; ++i)
            ASSERT_EQ(samples[i], pcm[(1000 - frames) * c.chans + i] / 32768.0f) << name << " " << i;
        AudioStreamFree(played);

        uint32_t decode = AudioStreamCreateFile(path.c_str(), AUDIO_STREAM_DECODE);
        std::vector<int16_t> got(pcm.size() + 6);
        ASSERT_EQ(AudioChannelGetData(decode, got.data(), uint32_t(got.size() * 2)), pcm.size() * 2);
        got.resize(pcm.size());
        EXPECT_EQ(got, pcm) << name;
        AudioStreamFree(decode);
        std::remove(source.c_str());
        std::remove(path.c_str());
    }
}

TEST_F(AudioTest, DecodeStreamSpectrumConsumesOneBlock) {
    std::string path = TempPath("fft.wav");
    ASSERT_TRUE(WriteFile(path, WAV16, 44100, 2, SinePcm(2048 + 100, 2, 32)));
    uint32_t s = AudioStreamCreateFile(path.c_str(), AUDIO_STREAM_DECODE);
    float bins[512];
    int blocks = 0;
    while (AudioChannelIsActive(s)) {
        ASSERT_EQ(AudioChannelGetData(s, bins, AUDIO_DATA_FFT1024), 2048u);
        if (++blocks == 1) {
            EXPECT_NEAR(bins[32], 1.0f, 0.01f);
        }
    }
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(AudioChannelGetPosition(s), (2048u + 100) * 4);
    AudioStreamFree(s);
    std::remove(path.c_str());
}

TEST(AudioOutputTest, DeviceFailureLeavesTheSilentOutput) {
    ASSERT_FALSE(AudioStart());
    EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_INIT);
    if (!AudioInit(AUDIO_DEVICE_DEFAULT, 44100)) {
        EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_DEVICE);
        EXPECT_TRUE(AudioIsSilent());
        EXPECT_TRUE(AudioStart());
    }
    AudioFree();
    EXPECT_FALSE(AudioIsSilent());
}

}  // namespace
