// The device path on alsa-lib's "null" and "file" plugins, from a configuration written
// here: no sound card involved.

#include "Platform/Audio/Audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Platform/Audio/tests/AudioFixture.h"

using namespace Platform;
using namespace AudioFixture;

namespace {

class AudioDeviceTest : public ::testing::Test {
protected:
    void TearDown() override {
        AudioFree();
        std::remove(m_config.c_str());
        std::remove(m_capture.c_str());
        unsetenv("ALSA_CONFIG_PATH");
    }
    // Points alsa-lib at a configuration whose "default" is `pcm` (a definition body). Each
    // test names its own file: alsa-lib keeps the configuration it read for as long as the
    // file's name, inode and modification second stay the same, and a file written again
    // within the second by the next test in the same process would look unchanged.
    AudioDeviceTest()
        : m_config(TempPath(TestName() + "_asound.conf")), m_capture(TempPath("capture.raw")) {}
    static std::string TestName() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void UseConfig(const std::string& pcm) {
        std::ofstream(m_config) << "pcm.!default { " << pcm << " }\npcm.sink { type null }\n";
        setenv("ALSA_CONFIG_PATH", m_config.c_str(), 1);
    }
    std::string FilePlugin() const {
        return "type file slave.pcm \"sink\" format \"raw\" file \"" + m_capture + "\"";
    }
    // Plays `pcm` to its end on the default device and returns the captured frames.
    std::vector<int16_t> PlayToEnd(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t chans) {
        std::string path = TempPath("play.wav");
        EXPECT_TRUE(WriteFile(path, WAV16, rate, chans, pcm));
        std::vector<uint8_t> bytes = ReadBytes(path);
        std::remove(path.c_str());
        uint32_t s = AudioStreamCreateMemory(bytes.data(), bytes.size(), 0);
        EXPECT_NE(s, 0u);
        EXPECT_TRUE(AudioChannelPlay(s));
        EXPECT_TRUE(AudioStart());
        // Wait for the mixer to reach the end (a condition, not a time).
        while (AudioChannelIsActive(s))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        AudioFree();  // closes the device: the capture is complete
        std::vector<uint8_t> raw = ReadBytes(m_capture);
        std::vector<int16_t> frames(raw.size() / 2);
        std::memcpy(frames.data(), raw.data(), frames.size() * 2);
        return frames;
    }
    std::string m_config, m_capture;
};

TEST_F(AudioDeviceTest, FileCaptureEqualsTheDecodedPcm) {
    UseConfig(FilePlugin());
    ASSERT_TRUE(AudioInit(AUDIO_DEVICE_DEFAULT, 44100));
    EXPECT_FALSE(AudioIsSilent());
    auto pcm = TestPcm(13000, 2);
    std::vector<int16_t> got = PlayToEnd(pcm, 44100, 2);
    ASSERT_GE(got.size(), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
    for (size_t i = pcm.size(); i < got.size(); ++i)
        ASSERT_EQ(got[i], 0) << i;  // silence after the end
}

// A mono stream at half the device rate: each source frame on both channels, and linear
// midpoints between them.
TEST_F(AudioDeviceTest, SlowerStreamIsResampledLinearly) {
    UseConfig(FilePlugin());
    ASSERT_TRUE(AudioInit(AUDIO_DEVICE_DEFAULT, 44100));
    auto pcm = TestPcm(2000, 1);
    std::vector<int16_t> got = PlayToEnd(pcm, 22050, 1);
    ASSERT_GE(got.size(), 2 * 2 * pcm.size());
    for (size_t k = 0; k + 1 < pcm.size(); ++k) {
        int16_t mid = int16_t(pcm[k] + (pcm[k + 1] - pcm[k]) * 0.5);
        ASSERT_EQ(got[4 * k], pcm[k]) << k;
        ASSERT_EQ(got[4 * k + 1], pcm[k]) << k;
        ASSERT_EQ(got[4 * k + 2], mid) << k;
        ASSERT_EQ(got[4 * k + 3], mid) << k;
    }
}

TEST_F(AudioDeviceTest, NoDeviceLeavesTheSilentOutput) {
    UseConfig("type hw card 97");
    for (int device : {AUDIO_DEVICE_DEFAULT, AUDIO_DEVICE_FIRST}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(AudioInit(device, 44100));
        // The sound library's complaint is kept for the caller's one line, never printed.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(AudioErrorGetDeviceMessage(), "");
        EXPECT_EQ(AudioErrorGetCode(), AUDIO_ERROR_DEVICE);
        EXPECT_TRUE(AudioIsSilent());
        EXPECT_TRUE(AudioStart());
    }
}

}  // namespace
