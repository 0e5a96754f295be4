#include "Gfx/Audio/AudioPlayer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Platform/Audio/tests/AudioFixture.h"
#include "Platform/Kernel/Clock.h"

using namespace AudioFixture;

namespace {

// A path in the engine's form for a temporary file.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No sound card: a configuration whose devices all fail gives the silent output.
        m_config = TempPath("asound.conf");
        std::ofstream(m_config) << "pcm.!default { type hw card 97 }\n";
        setenv("ALSA_CONFIG_PATH", m_config.c_str(), 1);
        Platform::ClockSetTestSource(&TEST_CLOCK);
    }
    void TearDown() override {
        for (const auto& path : m_files)
            std::remove(path.c_str());
        std::remove(m_config.c_str());
        Platform::ClockSetTestSource(nullptr);
    }
    std::u16string Write(const std::string& name, uint32_t rate, uint32_t chans, const std::vector<int16_t>& pcm) {
        std::string path = TempPath(name);
        EXPECT_TRUE(WriteFile(path, WAV16, rate, chans, pcm));
        m_files.push_back(path);
        return Wide(path);
    }
    CAudioPlayer m_player;
    std::string m_config;
    std::vector<std::string> m_files;
};

std::u16string s_logged;
std::vector<int> s_severities;
void Record(int severity, const wchar* text) {
    s_logged += text;
    s_severities.push_back(severity);
}

// Without a sound card the player says once, not as an error, that the music plays
// without sound; time and length work on the silent output.
TEST_F(AudioPlayerTest, WithoutASoundCardTheMusicPlaysSilently) {
    s_logged.clear();
    s_severities.clear();
    LogAddCallback(Record);
    m_player.Load(Write("Silent.wav", 44100, 2, TestPcm(44100, 2)).c_str());
    LogRemoveCallback(Record);
    EXPECT_EQ(s_severities, std::vector<int>{LOG_TYPE_DEBUG});
    EXPECT_EQ(s_logged.rfind(u"No sound device (", 0), 0u) << std::string(s_logged.begin(), s_logged.end());
    EXPECT_NE(s_logged.find(u"): the music plays without sound"), std::u16string::npos);
    EXPECT_NEAR(m_player.GetLength(), 1.0f, 1e-3f);
}

TEST_F(AudioPlayerTest, ClockModeKeepsTime) {
    m_player.Load(nullptr);
    const struct { float speed; bool paused; float dt; float expect; } cases[] = {
        {2.0f, false, 0.5f, 1.0f},
        {2.0f, true, 0.5f, 0.0f},
        {1.0f, false, -0.25f, -0.25f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_player.SetTime(0.0f));
        m_player.SetSpeed(c.speed);
        m_player.SetPaused(c.paused);
        m_player.Advance(c.dt);
        EXPECT_FLOAT_EQ(m_player.GetTime(), c.expect);
    }
    m_player.SetTime(-3.0f);
    EXPECT_EQ(m_player.GetTime(), 0.0f);
    EXPECT_EQ(m_player.GetLength(), 0.0f);
    EXPECT_EQ(m_player.GetLevel(), 0.0f);
    for (const float* buffer : {m_player.GetSamples(), m_player.GetSpectrum()})
        for (unsigned i = 0; i < AUDIO_PLAYER_BUFFER_FLOATS; ++i)
            ASSERT_EQ(buffer[i], 0.0f);
    // Non-finite values are refused and change nothing.
    m_player.SetTime(2.0f);
    EXPECT_FALSE(m_player.SetTime(NAN));
    EXPECT_FALSE(m_player.Advance(INFINITY));
    EXPECT_FALSE(m_player.SetSpeed(NAN));
    EXPECT_EQ(m_player.GetTime(), 2.0f);
    EXPECT_EQ(m_player.GetSpeed(), 1.0f);
}

// While the engine's clocks are hooked (event contexts, recording and playback), music on
// the silent output follows the engine's clock, not the wall clock: a replayed run reaches
// the same music time at the same frame.
u64 s_engineTime = 0;
u32 EngineMs() { return u32(s_engineTime / 10000); }
u64 EngineTime() { return s_engineTime; }

TEST_F(AudioPlayerTest, SilentMusicFollowsTheHookedEngineClock) {
    s_engineTime = 130000000000000000ull;
    TimeSetCallbacks(EngineMs, EngineTime);
    auto pcm = TestPcm(44100 * 2, 2);
    m_player.Load(Write("Hooked.wav", 44100, 2, pcm).c_str());
    m_player.SetPaused(false);
    StepSeconds(0.75);  // the wall clock moves, the engine's does not
    EXPECT_EQ(m_player.GetTime(), 0.0f);
    s_engineTime += 5000000;  // half a second
    EXPECT_FLOAT_EQ(m_player.GetTime(), 0.5f);
    TimeClearCallbacks(EngineMs, EngineTime);
    m_player.Load(nullptr);  // unhooked: back on the monotonic clock
}

TEST_F(AudioPlayerTest, LoadedMusicStartsPausedAndFollowsTheOutput) {
    auto pcm = TestPcm(44100 * 2, 2);
    std::u16string path = Write("Song.wav", 44100, 2, pcm);
    m_player.Load(path.c_str());
    EXPECT_EQ(m_player.GetTime(), 0.0f);
    EXPECT_TRUE(m_player.GetPaused());
    EXPECT_FLOAT_EQ(m_player.GetLength(), 2.0f);
    StepSeconds(0.5);
    EXPECT_EQ(m_player.GetTime(), 0.0f);  // music never starts by itself
    m_player.SetPaused(false);
    StepSeconds(0.5);
    EXPECT_NEAR(m_player.GetTime(), 0.5f, 0.1f);
    // The same path in another case: no reload, rewind or pause.
    std::u16string upper = path;
    for (auto& ch : upper)
        ch = ch >= u'a' && ch <= u'z' ? char16_t(ch - 32) : ch;
    m_player.Load(upper.c_str());
    EXPECT_FALSE(m_player.GetPaused());
    EXPECT_NEAR(m_player.GetTime(), 0.5f, 0.1f);
    // Half speed: half a second of music in a second.
    m_player.SetSpeed(0.5f);
    StepSeconds(1.0);
    EXPECT_NEAR(m_player.GetTime(), 1.0f, 0.1f);
    // A paused seek stays paused; the samples just played are the file's.
    m_player.SetPaused(true);
    ASSERT_TRUE(m_player.SetTime(1.0f));
    StepSeconds(1.0);
    EXPECT_FLOAT_EQ(m_player.GetTime(), 1.0f);
    const float* samples = m_player.GetSamples();
    for (unsigned i = 0; i < AUDIO_PLAYER_BUFFER_FLOATS; ++i)
        ASSERT_EQ(samples[i], pcm[(44100 - 256) * 2 + i] / 32768.0f) << i;
    float level = m_player.GetLevel();
    EXPECT_GT(level, 0.0f);
    EXPECT_LE(level, 1.0f);
}

// Names that differ only in case are two files here: the second is loaded, not kept.
TEST_F(AudioPlayerTest, ANameDifferingOnlyInCaseIsAnotherFile) {
    std::u16string lower = Write("twocase.wav", 44100, 2, TestPcm(44100, 2));
    std::u16string upper = Write("TWOCASE.wav", 44100, 2, TestPcm(44100 * 2, 2));
    m_player.Load(lower.c_str());
    EXPECT_FLOAT_EQ(m_player.GetLength(), 1.0f);
    m_player.SetPaused(false);
    m_player.Load(upper.c_str());
    EXPECT_FLOAT_EQ(m_player.GetLength(), 2.0f);
    EXPECT_TRUE(m_player.GetPaused());
}

TEST_F(AudioPlayerTest, FailedLoadsLeaveClockMode) {
    std::string garbage = TempPath("garbage.wav");
    std::ofstream(garbage) << "not music at all";
    m_files.push_back(garbage);
    const std::u16string paths[] = {Wide(TempPath("missing.wav")), Wide(garbage)};
    for (const auto& path : paths) {
        m_player.Load(nullptr);
        m_player.SetPaused(false);
        m_player.Advance(0.25f);
        m_player.Load(path.c_str());
        EXPECT_FALSE(m_player.GetPaused()) << "unreadable: state unchanged";
        EXPECT_FLOAT_EQ(m_player.GetTime(), 0.25f);
        EXPECT_EQ(m_player.GetLength(), 0.0f);
    }
}

std::u16string s_errors;
void CaptureErrors(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors += text;
}

// The error lines name the whole path, not its first letter.
TEST_F(AudioPlayerTest, ErrorLinesNameTheWholePath) {
    std::string garbage = TempPath("garbage.wav");
    std::ofstream(garbage) << "not music at all";
    m_files.push_back(garbage);
    const std::u16string missing = Wide(TempPath("missing.wav"));
    struct Case {
        const char* what;
        std::u16string path;
        bool cache;
    };
    const Case cases[] = {{"Error loading audio '", missing, false},
                          {"loading audio '", Wide(garbage), false},
                          {"caching audio '", missing, true}};
    LogAddCallback(CaptureErrors);
    for (const Case& c : cases) {
        s_errors.clear();
        if (c.cache)
            EXPECT_EQ(AudioCacheSamples(c.path.c_str()), AUDIO_FILE_UNREADABLE);
        else
            m_player.Load(c.path.c_str());
        const std::string what(c.what);
        EXPECT_NE(s_errors.find(std::u16string(what.begin(), what.end()) + c.path + u"'"), std::u16string::npos)
            << std::string(s_errors.begin(), s_errors.end());
    }
    LogRemoveCallback(CaptureErrors);
}

TEST_F(AudioPlayerTest, SpeedOutsideTheRateRangeKeepsTheRate) {
    std::u16string path = Write("a.wav", 44100, 2, TestPcm(44100, 2));
    m_player.Load(path.c_str());
    m_player.SetSpeed(9.0f);  // above 8x the native rate
    EXPECT_EQ(m_player.GetSpeed(), 9.0f);
    m_player.SetPaused(false);
    StepSeconds(0.5);
    EXPECT_NEAR(m_player.GetTime(), 0.5f, 0.1f);
}

TEST_F(AudioPlayerTest, SpectrumOfASineOnABinCentre) {
    std::u16string path = Write("sine.wav", 44100, 2, SinePcm(4096, 2, 32));
    m_player.Load(path.c_str());
    m_player.SetTime(2048.0f / 44100.0f);
    const float* bins = m_player.GetSpectrum();
    EXPECT_NEAR(bins[32], 1.0f, 0.01f);
    EXPECT_NEAR(bins[31], 0.5f, 0.01f);
    EXPECT_NEAR(bins[33], 0.5f, 0.01f);
}

// Samples 1, 2, 3, ... so the peak of a window from 0 is its length in samples.
TEST_F(AudioPlayerTest, SamplePeakReadsAWindowOfTheCache) {
    EXPECT_EQ(AudioGetSamplePeak(0.0f, 1.0f), 0.0f);  // empty cache
    std::vector<int16_t> ramp(44100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i % 30000 + 1);
    std::u16string path = Write("ramp.wav", 44100, 1, ramp);
    ASSERT_EQ(AudioCacheSamples(path.c_str()), AUDIO_FILE_OK);
    EXPECT_FLOAT_EQ(AudioSampleCacheLength(), 1.0f);
    const struct { float t, w, expect; } cases[] = {
        {-0.001f, 1.0f, 0.0f},
        {1.001f, 1.0f, 0.0f},
        {0.0f, 1e-7f, 1.0f},           // under one sample: still one
        {0.0f, 100.5f / 44100, 100.0f},
        {0.0f, 1.0f, 1024.0f},         // over 1024 samples: 1024
        {0.0f, -1.0f, 1024.0f},        // negative: the largest window
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(AudioGetSamplePeak(c.t, c.w), c.expect / 32768.0f) << c.t << " " << c.w;
}

// The cache lives for the whole run and only grows: counted from what earlier tests left.
TEST_F(AudioPlayerTest, CachingAppendsAndAnUnreadableFileChangesNothing) {
    const unsigned count = AudioSampleCacheCount();
    const float length = AudioSampleCacheLength();
    std::u16string path = Write("stereo.wav", 22050, 2, TestPcm(22050, 2));
    ASSERT_EQ(AudioCacheSamples(path.c_str()), AUDIO_FILE_OK);
    EXPECT_EQ(AudioSampleCacheCount(), count + 44100u);
    ASSERT_EQ(AudioCacheSamples(path.c_str()), AUDIO_FILE_OK);
    EXPECT_EQ(AudioSampleCacheCount(), count + 88200u);
    EXPECT_FLOAT_EQ(AudioSampleCacheLength(), length + 2.0f);
    EXPECT_EQ(AudioCacheSamples(Wide(TempPath("missing.wav")).c_str()), AUDIO_FILE_UNREADABLE);
    EXPECT_EQ(AudioSampleCacheCount(), count + 88200u);
    EXPECT_FLOAT_EQ(AudioSampleCacheLength(), length + 2.0f);
}

TEST_F(AudioPlayerTest, SpectrumImageRowsAndRefusals) {
    // Three blocks of 1024 frames: silence, a sine, silence.
    std::vector<int16_t> pcm(3 * 1024 * 2, 0);
    std::vector<int16_t> sine = SinePcm(1024, 2, 32);
    std::copy(sine.begin(), sine.end(), pcm.begin() + 1024 * 2);
    std::u16string path = Write("image.wav", 44100, 2, pcm);
    TFArray<u32> pixels;
    unsigned height = 0;
    ASSERT_EQ(AudioRenderImage(path.c_str(), &pixels, &height), AUDIO_FILE_OK);
    ASSERT_EQ(height, 4u);
    ASSERT_EQ(pixels.Count(), 4u * AUDIO_IMAGE_WIDTH);
    for (unsigned row : {0u, 2u, 3u})
        for (unsigned i = 0; i < AUDIO_IMAGE_WIDTH; ++i)
            ASSERT_EQ(pixels[row * AUDIO_IMAGE_WIDTH + i], 0u) << row << " " << i;
    const u32* sineRow = pixels.Ptr() + AUDIO_IMAGE_WIDTH;
    // Loudness of bins 31, 32, 33 = 0.5, 1, 0.5 (the Hann window's spread).
    u32 loud = u32(std::floor(std::min(16.0 * std::sqrt(1.5 / 512), 1.0) * 255));
    EXPECT_EQ(sineRow[0] >> 24, loud);
    EXPECT_EQ(sineRow[32], loud << 24 | 0xFFFFFFu);
    EXPECT_EQ(sineRow[2 * loud] >> 24, 0u);

    std::u16string mono = Write("mono.wav", 44100, 1, TestPcm(2048, 1));
    EXPECT_EQ(AudioRenderImage(mono.c_str(), &pixels, &height), AUDIO_FILE_NOT_STEREO);
    EXPECT_EQ(AudioRenderImage(Wide(TempPath("missing.wav")).c_str(), &pixels, &height), AUDIO_FILE_UNREADABLE);
}

// A file that decodes past the limit given is refused whole: the samples keep what they had.
TEST_F(AudioPlayerTest, DecodingPastTheLimitChangesNothing) {
    // 8192 samples; 4 whole blocks of 1024 frames and the empty one after them.
    std::u16string path = Write("long.wav", 44100, 2, TestPcm(4096, 2));
    TFArray<float> samples;
    samples.Add(0.5f);
    u32 freq = 0, chans = 0;
    EXPECT_EQ(AudioDecodeMagnitudes(path.c_str(), &samples, 8192, &freq, &chans), AUDIO_FILE_TOO_LONG);
    EXPECT_EQ(samples.Count(), 1u);
    EXPECT_EQ(AudioDecodeMagnitudes(path.c_str(), &samples, 8193, &freq, &chans), AUDIO_FILE_OK);
    EXPECT_EQ(samples.Count(), 8193u);
    EXPECT_EQ(freq * 10 + chans, 441002u);
    TFArray<u32> pixels;
    unsigned height = 0;
    EXPECT_EQ(AudioRenderImage(path.c_str(), &pixels, &height, 4), AUDIO_FILE_TOO_LONG);
    EXPECT_EQ(pixels.Count(), 0u);
    EXPECT_EQ(AudioRenderImage(path.c_str(), &pixels, &height, 5), AUDIO_FILE_OK);
    EXPECT_EQ(height, 5u);
    EXPECT_EQ(pixels.Count(), 5u * AUDIO_IMAGE_WIDTH);
}

// A float file holds any float: NaN, infinities and values past full scale are silence
// and full scale in its picture, as in its 16-bit samples.
TEST_F(AudioPlayerTest, FloatSamplesOfAnyValueMakeAPicture) {
    const std::string path = TempPath("odd.wav");
    m_files.push_back(path);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -3.0f, 0.5f};
    std::vector<float> samples(2048 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = odd[i % 6];
    ASSERT_EQ(sf_writef_float(file, samples.data(), 2048), 2048);
    ASSERT_EQ(sf_close(file), 0);
    TFArray<u32> pixels;
    unsigned height = 0;
    ASSERT_EQ(AudioRenderImage(Wide(path).c_str(), &pixels, &height), AUDIO_FILE_OK);
    EXPECT_EQ(height, 3u);
}

}  // namespace
