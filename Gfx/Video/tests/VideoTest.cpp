// The video reader on files ffmpeg makes: which frame a time shows, and what a file that
// cannot be read gives.

#include <gtest/gtest.h>

#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Gfx/Video/Video.h"

namespace {

class VideoTest : public TempDirTest {
protected:
    // An uncompressed 4 x 2 AVI of `frames` frames at rate / scale per second, every byte
    // of frame i holding i.
    std::string MakeCountingVideo(const std::string& name, u32 frames, u32 rate, u32 scale) {
        std::string raw;
        for (u32 i = 0; i < frames; ++i)
            raw.append(4 * 2 * 3, char(i));
        Make(name + ".raw", raw);
        const std::string path = m_system + "/" + name + ".avi";
        const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 4x2 -r " +
                                    std::to_string(rate) + "/" + std::to_string(scale) + " -i '" + m_system +
                                    "/" + name + ".raw' -c:v rawvideo -pix_fmt bgr24 '" + path + "'";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        return path;
    }
    Handle Open(const std::string& name) {
        const char* damage = nullptr;
        Handle video = VideoCreate(At(std::u16string(name.begin(), name.end()).c_str()).c_str(), &damage);
        EXPECT_NE(video, nullptr) << name << ": " << (damage ? damage : "");
        return video;
    }
};

// A script asks for frame i at i / rate seconds, which reaches the reader as a float:
// every frame of two seconds comes back at its own time, none early.
TEST_F(VideoTest, EachFrameIsShownAtItsOwnTime) {
    const struct { u32 rate, scale; } cases[] = {{24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {60, 1}};
    for (const auto& c : cases) {
        const std::string name = "at" + std::to_string(c.rate) + "_" + std::to_string(c.scale);
        const u32 frames = 2 * c.rate / c.scale;
        MakeCountingVideo(name, frames, c.rate, c.scale);
        Handle video = Open(name + ".avi");
        if (!video)
            continue;
        std::string wrong;
        for (u32 i = 0; i < frames; ++i) {
            const u8* pixels = VideoGetFrame(video, float(double(i) * c.scale / c.rate));
            if (!pixels || pixels[0] != u8(i))
                wrong += " " + std::to_string(i) + "->" + (pixels ? std::to_string(pixels[0]) : "none");
        }
        EXPECT_EQ(wrong, "") << name;
        // Just before the next frame's time still the frame before; the length shows none.
        EXPECT_EQ(VideoGetFrame(video, float((1.0 * c.scale / c.rate) - 0.002))[0], 0) << name;
        EXPECT_EQ(VideoGetFrame(video, VideoGetLength(video)), nullptr) << name;
        HandleClose(video);
    }
}

}  // namespace
