// The video reader on files ffmpeg makes: which frame a time shows, and what a file that
// cannot be read gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Core/Platform/Common/Log.h"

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
        return VideoCreate(At(std::u16string(name.begin(), name.end()).c_str()).c_str());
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

std::u16string s_errorLines;

void LogErrorLines(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errorLines += text + std::u16string(u"\n");
}

// A script scanning a folder gets a reader without frames for every file it cannot read,
// and one Error line naming the file, the code and the reason.
TEST_F(VideoTest, AnUnreadableFileGivesAReaderWithoutFrames) {
    const std::string good = MakeCountingVideo("good", 3, 25, 1);
    const std::string bytes = Read(good);
    ASSERT_GT(bytes.size(), 300u);
    Make("empty.avi", "");
    Make("cut.avi", bytes.substr(0, 300));
    Make("text.avi", "not a video at all\n");
    ASSERT_EQ(system(("mkdir '" + m_system + "/folder.avi'").c_str()), 0);
    ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.1 '" + m_system + "/sound.avi'").c_str()),
              0);
    const struct { const char* name; const char16_t* logged; } cases[] = {
        {"missing.avi", u"0x00000002: No such file or directory"},
        {"empty.avi", u"0x80044066: not an AVI file"},
        {"cut.avi", u"0x80044066: the file is truncated"},
        {"text.avi", u"0x80044066: not an AVI file"},
        {"folder.avi", u"0x80044066: not a file"},
        {"sound.avi", u"0x8004406f: "},
    };
    LogAddCallback(LogErrorLines);
    for (const auto& c : cases) {
        s_errorLines.clear();
        Handle video = Open(c.name);
        ASSERT_NE(video, nullptr) << c.name;
        EXPECT_EQ(VideoGetDims(video).x, 0u) << c.name;
        EXPECT_EQ(VideoGetLength(video), 0.0f) << c.name;
        EXPECT_EQ(VideoGetFrame(video, 0.0f), nullptr) << c.name;
        const std::string path = m_system + "/" + c.name;
        const std::u16string line = u"Failed to load video '" + std::u16string(path.begin(), path.end()) + u"' " + c.logged;
        EXPECT_EQ(s_errorLines.rfind(line, 0), 0u)
            << c.name << ": " << std::string(s_errorLines.begin(), s_errorLines.end());
        EXPECT_EQ(std::count(s_errorLines.begin(), s_errorLines.end(), u'\n'), 1) << c.name;
        HandleClose(video);
    }
    LogRemoveCallback(LogErrorLines);
}

}  // namespace
