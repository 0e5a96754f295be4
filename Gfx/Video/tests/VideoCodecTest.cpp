// Recording with codecs and reading compressed files, checked against ffmpeg: files ffmpeg
// writes decode through the video reader to the pictures ffmpeg decodes from them, and our
// recordings carry the codes and headers ffmpeg's own files carry and decode in ffmpeg to
// the frames written, within each codec's loss.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Gfx/Video/AviWriter.h"
#include "Gfx/Video/Video.h"
#include "Gfx/Video/tests/VideoTestLog.h"
#include "Platform/AviFile/AviCodec.h"
#include "Platform/AviFile/tests/ShellOutput.h"

namespace {

using Bytes = std::vector<u8>;
using Platform::AviSaveOptionsAnswer;
using Platform::AVI_SAVE_OPTIONS_CANCELLED;
using Platform::AVI_SAVE_OPTIONS_CONFIRMED;

bool HasEncoder(const char* name) {
    return ShellOutput("ffmpeg -hide_banner -encoders 2>/dev/null").find(std::string(" ") + name + " ") !=
           std::string::npos;
}

// The mean difference of two pictures of the same size, per byte; a large value for sizes
// that differ.
double MeanDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

class VideoCodecTest : public TempDirTest {
protected:
    void TearDown() override {
        unsetenv("CORVANE_AVI_CODEC");
        TempDirTest::TearDown();
    }
    std::u16string Engine(const std::string& name) { return At(std::u16string(name.begin(), name.end()).c_str()); }
    // The pictures ffmpeg decodes from a file, converted as the reader converts them: bottom
    // row first, blue-green-red, unpadded.
    std::vector<Bytes> FfmpegFrames(const std::string& name, u32 width, u32 height) {
        const std::string all = ShellOutput("ffmpeg -nostdin -v error -i '" + m_system + "/" + name +
                                            "' -map 0:v -fps_mode passthrough -vf vflip -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt bgr24 -");
        const size_t bytes = size_t(width) * height * 3;
        std::vector<Bytes> frames;
        for (size_t at = 0; at + bytes <= all.size(); at += bytes)
            frames.emplace_back(all.begin() + at, all.begin() + at + bytes);
        return frames;
    }
    // Frame index of a reader at rate, without the rows' padding; empty when it gives none.
    static Bytes ReaderFrame(Handle video, u32 index, double rate) {
        const Coord2u dims = VideoGetDims(video);
        const u8* pixels = VideoGetFrame(video, float((index + 0.5) / rate));
        if (!pixels)
            return {};
        Bytes frame;
        for (u32 y = 0; y < dims.y; ++y)
            frame.insert(frame.end(), pixels + size_t(y) * VideoGetStride(video),
                         pixels + size_t(y) * VideoGetStride(video) + dims.x * 3);
        return frame;
    }
    std::string Probe(const std::string& name, const std::string& entries) {
        return ShellOutput("ffprobe -v error -count_frames -select_streams v -show_entries stream=" + entries +
                           " -of csv=p=0 '" + m_system + "/" + name + "'");
    }
};

// Files ffmpeg writes in each codec, of odd and even sizes, with the audio stream before
// or after the video one: the reader gives every frame as ffmpeg decodes it, in any order
// (jumps back and forward across key frames).
TEST_F(VideoCodecTest, ReadsWhatFfmpegWritesInEveryCodec) {
    struct Case {
        const char* encoder;
        const char* options;
        u32 width, height;
        bool audioFirst;
    };
    const Case cases[] = {
        {"mjpeg", "-c:v mjpeg -q:v 3", 33, 17, false},
        {"mpeg4", "-c:v mpeg4 -q:v 3 -g 4", 34, 18, true},
        {"mpeg4", "-c:v mpeg4 -q:v 3 -g 4 -bf 2", 48, 32, false},
        {"libx264", "-c:v libx264 -g 4 -pix_fmt yuv420p", 34, 18, true},
        {"libx264", "-c:v libx264 -g 5 -bf 3 -pix_fmt yuv444p", 33, 17, false},
        {"ffv1", "-c:v ffv1", 33, 17, true},
        {"rawvideo", "-c:v rawvideo -pix_fmt bgr24", 33, 17, false},
        {"rawvideo", "-c:v rawvideo -pix_fmt yuv420p", 34, 18, true},
        {"rawvideo", "-c:v rawvideo -pix_fmt rgb555le", 33, 17, false},
    };
    const u32 count = 12;
    const double rate = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        if (!HasEncoder(c.encoder)) {
            printf("no %s encoder: skipped\n", c.encoder);
            continue;
        }
        const std::string name = std::string(c.encoder) + std::to_string(c.width) + (c.audioFirst ? "a" : "v") + ".avi";
        const std::string video = "-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + ":rate=10:duration=1.2 ";
        const std::string audio = "-f lavfi -i sine=sample_rate=8000:duration=2 ";
        ShellOutput("ffmpeg -nostdin -v error " + (c.audioFirst ? audio + video + "-map 0:a -map 1:v " : video + audio + "-map 0:v -map 1:a ") +
                    "-frames:v " + std::to_string(count) + " -c:a pcm_s16le " + c.options + " '" + m_system + "/" +
                    name + "'");
        const std::vector<Bytes> expected = FfmpegFrames(name, c.width, c.height);
        ASSERT_EQ(expected.size(), count);
        Handle video_ = VideoCreate(Engine(name).c_str());
        ASSERT_NE(video_, nullptr);
        EXPECT_EQ(VideoGetDims(video_).x, c.width);
        EXPECT_EQ(VideoGetDims(video_).y, c.height);
        EXPECT_NEAR(VideoGetLength(video_), count / rate, 1e-4);
        for (u32 index : {0u, 7u, 8u, 2u, 11u, 3u, 4u, 5u, 1u, 10u, 9u, 6u, 6u})
            EXPECT_LT(MeanDifference(ReaderFrame(video_, index, rate), expected[index]), 1.5) << "frame " << index;
        HandleClose(video_);
    }
}

// ffmpeg goes on past 1 GB in OpenDML sections: every frame of them is read.
TEST_F(VideoCodecTest, ReadsTheSectionsOfFilesPastAGigabyte) {
    const std::string name = "big.avi";
    ShellOutput("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 400 -c:v rawvideo "
                "-pix_fmt bgr24 '" + m_system + "/" + name + "'");
    ASSERT_EQ(Probe(name, "nb_read_frames"), "400\n");
    Handle video = VideoCreate(Engine(name).c_str());
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(VideoGetLength(video), 16.0, 1e-4);
    for (u32 index : {399u, 0u, 390u}) {
        const std::string frame = ShellOutput("ffmpeg -nostdin -v error -i '" + m_system + "/" + name +
                                              "' -vf \"select=eq(n\\," + std::to_string(index) +
                                              "),vflip\" -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
        EXPECT_EQ(MeanDifference(ReaderFrame(video, index, 25), Bytes(frame.begin(), frame.end())), 0) << index;
    }
    HandleClose(video);
}

// A recording in each codec offered: ffprobe sees the codec and the code ffmpeg's own
// files of it carry, every frame is there, and ffmpeg and our reader decode the frames
// written within the codec's loss (none for the lossless ones).
TEST_F(VideoCodecTest, RecordsInEveryCodecOffered) {
    // A lossy codec may lose what ffmpeg's own encoder of it loses at the quality ours
    // takes for 100, and a little more.
    struct Case {
        const char* name;
        const char* probed;   // codec name and tag as ffprobe gives them
        const char* ffmpeg;   // ffmpeg's options for the same codec and quality; null: lossless
    };
    const Case cases[] = {
        {"rawvideo", "rawvideo,[0][0][0][0]", nullptr},
        {"mjpeg", "mjpeg,MJPG", "-c:v mjpeg -q:v 2"},
        {"ffv1", "ffv1,FFV1", nullptr},
        {"mpeg4", "mpeg4,FMP4", "-c:v mpeg4 -q:v 2"},
        {"h264", "h264,H264", "-c:v libx264 -crf 12 -preset veryfast"},
    };
    for (const Case& c : cases) {
        for (u32 width : {34u, 33u}) {
            const u32 height = width - 16;
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(height));
            if (!Platform::AviCodecFind(c.name)) {
                printf("no %s encoder: skipped\n", c.name);
                continue;
            }
            setenv("CORVANE_AVI_CODEC", c.name, 1);
            const std::string base = std::string(c.name) + std::to_string(width);
            CAviWriter writer;
            // x264 takes 4:2:0 pictures of even sizes only, and says so.
            const bool refused = std::string(c.name) == "h264" && width % 2;
            ASSERT_EQ(writer.Begin((m_system + "/" + base + ".avi").c_str(), 25, AVI_WRITER_ASK, 100, i32(width),
                                   i32(height)),
                      !refused);
            if (refused)
                continue;
            std::vector<Bytes> frames;
            for (u32 f = 0; f < 30; ++f) {
                Bytes frame;  // smooth colour ramps moving with f, bottom row first
                for (u32 y = 0; y < height; ++y)
                    for (u32 x = 0; x < width; ++x)
                        frame.insert(frame.end(), {u8(x * 255 / width), u8(y * 180 / height + f * 2),
                                                   u8(128 + 100 * std::sin((x + y + f) * 0.2))});
                ASSERT_TRUE(writer.WriteFrame(frame.data()));
                frames.push_back(frame);
            }
            writer.Close();
            const std::string name = base + ".01.avi";
            double loss = 0;
            if (c.ffmpeg) {
                std::string raw;
                for (const Bytes& frame : frames)
                    raw.append(frame.begin(), frame.end());
                Make(base + ".raw", raw);
                ShellOutput("ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgr24 -s " + std::to_string(width) + "x" +
                            std::to_string(height) + " -r 25 -i '" + m_system + "/" + base + ".raw' -vf vflip " +
                            c.ffmpeg + " '" + m_system + "/" + base + ".ffmpeg.avi'");
                const std::vector<Bytes> theirs = FfmpegFrames(base + ".ffmpeg.avi", width, height);
                ASSERT_EQ(theirs.size(), frames.size());
                for (size_t f = 0; f < frames.size(); ++f)
                    loss = std::max(loss, MeanDifference(theirs[f], frames[f]));
                loss = loss * 1.25 + 0.5;
            }
            EXPECT_EQ(Probe(name, "codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames"),
                      std::string(c.probed) + "," + std::to_string(width) + "," + std::to_string(height) +
                          ",25/1,30\n");
            const std::vector<Bytes> decoded = FfmpegFrames(name, width, height);
            ASSERT_EQ(decoded.size(), frames.size());
            Handle video = VideoCreate(Engine(name).c_str());
            ASSERT_NE(video, nullptr);
            for (u32 f : {0u, 29u, 13u, 14u, 1u}) {
                EXPECT_LE(MeanDifference(decoded[f], frames[f]), loss) << "ffmpeg, frame " << f;
                EXPECT_LE(MeanDifference(ReaderFrame(video, f, 25), frames[f]), loss) << "reader, frame " << f;
            }
            HandleClose(video);
        }
    }
}

using VideoTestLog::LogErrors;
using VideoTestLog::s_logged;

// A setting naming no codec fails the recording with a line naming the codecs there are;
// headless, with none named, frames are stored uncompressed.
TEST_F(VideoCodecTest, TheSettingNamesACodecOrNone) {
    s_logged.clear();
    LogAddCallback(LogErrors);
    setenv("CORVANE_AVI_CODEC", "cinepak", 1);
    CAviWriter writer;
    EXPECT_FALSE(writer.Begin((m_system + "/x.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
    unsetenv("CORVANE_AVI_CODEC");
    ASSERT_TRUE(writer.Begin((m_system + "/y.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
    ASSERT_TRUE(writer.WriteFrame(Bytes(24, 9).data()));
    writer.Close();
    LogRemoveCallback(LogErrors);
    const std::string names = Platform::AviCodecNames();
    EXPECT_NE(s_logged.find(u"CORVANE_AVI_CODEC names 'cinepak', not a codec to record with (there are " +
                            std::u16string(names.begin(), names.end()) + u")"),
              std::u16string::npos);
    EXPECT_EQ(names.rfind("rawvideo, mjpeg, ffv1, mpeg4", 0), 0u) << names;
    EXPECT_EQ(Probe("y.01.avi", "codec_name,nb_read_frames"), "rawvideo,1\n");
}

// The compression options are asked once per recording: the choice confirmed records
// every part, and a cancelled dialog fails Begin with nothing written.
int s_asked = 0;
AviSaveOptionsAnswer s_answer = AVI_SAVE_OPTIONS_CONFIRMED;

AviSaveOptionsAnswer ChooseMjpeg(uint32_t* fourcc, int* quality) {
    ++s_asked;
    EXPECT_EQ(*fourcc, Platform::AVI_HANDLER_DIB);  // shown first: uncompressed, quality 100
    EXPECT_EQ(*quality, 100);
    *fourcc = Platform::AviFourcc("MJPG");
    *quality = 40;
    return s_answer;
}

TEST_F(VideoCodecTest, TheDialogsChoiceRecordsEveryPart) {
    Platform::AviSetSaveOptionsPainter(ChooseMjpeg);
    CAviWriter writer;
    s_answer = AVI_SAVE_OPTIONS_CANCELLED;
    EXPECT_FALSE(writer.Begin((m_system + "/no.avi").c_str(), 25, AVI_WRITER_ASK, 100, 64, 32));
    s_answer = AVI_SAVE_OPTIONS_CONFIRMED;
    ASSERT_TRUE(writer.Begin((m_system + "/yes.avi").c_str(), 25, AVI_WRITER_ASK, 100, 64, 32));
    AviWriterTestSetPartLimit(1);  // every frame starts a part
    for (u32 f = 0; f < 20; ++f)
        ASSERT_TRUE(writer.WriteFrame(Bytes(64 * 32 * 3, u8(f * 10)).data()));
    writer.Close();
    AviWriterTestSetPartLimit(AVI_WRITER_PART_LIMIT);
    Platform::AviSetSaveOptionsPainter(nullptr);
    EXPECT_EQ(s_asked, 2);
    // A codec may hand a frame's packet out a frame later: a part may end a frame late.
    int parts = 0, frames = 0;
    for (; parts < 20; ++parts) {
        char part[24];  // room for any int
        snprintf(part, sizeof(part), "yes.%02d.avi", parts + 1);
        if (access((m_system + "/" + part).c_str(), F_OK) != 0)
            break;
        const std::string probed = Probe(part, "codec_name,nb_read_frames");
        EXPECT_EQ(probed.rfind("mjpeg,", 0), 0u) << part;
        frames += atoi(probed.c_str() + 6);
    }
    EXPECT_GE(parts, 2);
    EXPECT_EQ(frames, 20);
    EXPECT_NE(access((m_system + "/no.01.avi").c_str(), F_OK), 0);
}

}  // namespace
