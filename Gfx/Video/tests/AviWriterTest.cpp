// The AVI writer's parts, names and failures, read back through the video reader, and the
// 32-to-24-bit packing against a byte loop.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Gfx/Video/AviWriter.h"
#include "Gfx/Video/PackPixels.h"
#include "Gfx/Video/Video.h"
#include "Gfx/Video/tests/VideoTestLog.h"
#include "Platform/AviFile/tests/ShellOutput.h"

namespace {

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(PackPixels, DropsTheFourthByteOfEveryPixel) {
    std::vector<u8> source(4 * 70);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = u8(i * 7 + 3);
    // Counts round the 16-pixel steps, from unaligned starts.
    for (u32 count : {0u, 1u, 15u, 16u, 17u, 33u, 64u}) {
        for (u32 start : {0u, 1u, 3u}) {
            std::vector<u8> packed(3 * count + 8, 0xEE), expected(3 * count + 8, 0xEE);
            for (u32 i = 0; i < count; ++i)
                for (u32 c = 0; c < 3; ++c)
                    expected[3 * i + c] = source[4 * (start + i) + c];
            PackPixels32To24(packed.data(), source.data() + 4 * start, count);
            EXPECT_EQ(packed, expected) << count << " from " << start;
        }
    }
}

class AviWriterTest : public TempDirTest {
protected:
    void TearDown() override {
        AviWriterTestSetPartLimit(AVI_WRITER_PART_LIMIT);
        Platform::AviFileTestSetDiskLimit(UINT64_MAX);
        TempDirTest::TearDown();
    }
    // A 4 x 2 ARGB image whose pixels all hold value.
    static std::vector<u32> Image(u32 value) { return std::vector<u32>(8, value); }
    // Dims and length of a part file.
    std::string Describe(const char* name) {
        std::u16string path = At(std::u16string(name, name + strlen(name)).c_str());
        Handle video = VideoCreate(path.c_str());
        Coord2u dims = VideoGetDims(video);
        std::string text = std::to_string(dims.x) + "x" + std::to_string(dims.y) + " " +
                           std::to_string(VideoGetLength(video));
        HandleClose(video);
        return text;
    }
};

TEST_F(AviWriterTest, RollsOverToTheNextPartAtTheLimit) {
    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/take.avi").c_str(), 10, AVI_WRITER_ASK, 100, 4, 2));
    AviWriterTestSetPartLimit(2 * (8 + 24));  // two frames of 24 bytes per part
    for (u32 i = 0; i < 5; ++i)
        EXPECT_TRUE(writer.WriteImage32(Image(i).data(), 16, 4, 2));
    writer.Close();
    EXPECT_EQ(Describe("take.01.avi"), "4x2 0.200000");
    EXPECT_EQ(Describe("take.02.avi"), "4x2 0.200000");
    EXPECT_EQ(Describe("take.03.avi"), "4x2 0.100000");
    EXPECT_FALSE(writer.WriteImage32(Image(0).data(), 16, 4, 2));  // after the end
}

// Audio written beside the frames; a new part gets its audio stream again.
TEST_F(AviWriterTest, KeepsTheAudioStreamAcrossParts) {
    CAviWriter writer;
    writer.StoreAudioFormat({1, 1, 8000, 16000, 2, 16, 0});
    ASSERT_TRUE(writer.Begin((m_system + "/sound.avi").c_str(), 10, AVI_WRITER_ASK, 100, 4, 2));
    AviWriterTestSetPartLimit(2 * (8 + 24) + 2 * (8 + 1600));
    const std::vector<u8> samples(1600);
    EXPECT_FALSE(writer.WriteAudio(samples.data(), 0));
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_TRUE(writer.WriteImage32(Image(i).data(), 16, 4, 2));
        EXPECT_TRUE(writer.WriteAudio(samples.data(), 800));
    }
    writer.Close();
    for (const char* part : {"/sound.01.avi", "/sound.02.avi"})
        EXPECT_EQ(ShellOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" + m_system + part +
                        "'"),
                  "rawvideo\npcm_s16le,8000\n")
            << part;
}

TEST_F(AviWriterTest, NamesThePartsAfterTheLastPathElement) {
    ASSERT_EQ(system(("mkdir '" + m_system + "/a.b'").c_str()), 0);
    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/a.b/clip").c_str(), 25, 0, 100, 4, 2));
    ASSERT_TRUE(writer.WriteImage24(std::vector<u8>(24).data(), 12, 4, 2));
    writer.Close();
    EXPECT_EQ(Describe("a.b/clip.01.avi"), "4x2 0.040000");
    // No codec but uncompressed frames is offered.
    EXPECT_FALSE(writer.Begin((m_system + "/c.avi").c_str(), 25, 0x64697678, 100, 4, 2));
}

// Names count characters, as every engine path does (at most MAX_PATH_CHARS - 1): a name,
// or the part's name made from it, that is longer is refused with nothing written, never
// cut to another file's name.
TEST_F(AviWriterTest, RefusesANameItCannotMakeWhole) {
    const std::string folder = m_system + "/" + std::string(120, 'f');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const auto named = [&](size_t chars) {  // a name of that many characters in folder
        return folder + "/" + std::string(chars - folder.size() - 5, 'n') + ".avi";
    };
    const struct {
        size_t chars;
        bool begun;
    } cases[] = {{256, true}, {257, false}, {260, false}};  // parts of 259, 260 and 263
    for (const auto& c : cases) {
        CAviWriter writer;
        EXPECT_EQ(writer.Begin(named(c.chars).c_str(), 25, 0, 100, 4, 2), c.begun) << c.chars;
    }
    EXPECT_EQ(ShellOutput("ls -A '" + folder + "'"), std::string(256 - folder.size() - 5, 'n') + ".01.avi\n");
}

TEST_F(AviWriterTest, RefusesImagesSmallerThanTheRecording) {
    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/s.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
    EXPECT_FALSE(writer.WriteImage32(Image(0).data(), 12, 3, 2));
    EXPECT_FALSE(writer.WriteImage24(std::vector<u8>(12).data(), 12, 4, 1));
    writer.Close();
    EXPECT_EQ(Describe("s.01.avi"), "4x2 0.000000");  // the size given describes no frame
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A part is written beside its name: an older file of that name stays until the part
// closes, and the part, while it grows, reads (in ffprobe and our reader) as holding the
// frames written so far. A file left beside the name by a process that no longer runs
// goes when the next recording of that name starts.
TEST_F(AviWriterTest, APartGrowsBesideItsNameAndReadsAsItGrows) {
    const std::string target = m_system + "/grow.01.avi";
    // Held by a writer that still runs (this test holds its lock), left by a killed one,
    // and a name the program does not make.
    const std::string running = target + ".corvane-1.tmp";
    const std::string stale = target + ".corvane-2.tmp";
    const std::string others = target + ".2.tmp";
    for (const std::string* file : {&target, &stale, &running, &others})
        std::ofstream(*file) << "old";
    const int held = open(running.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    const std::string temp = stale;  // the first name no one holds

    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/grow.avi").c_str(), 10, AVI_WRITER_ASK, 100, 4, 2));
    EXPECT_EQ(Contents(running), "old");  // its writer may still be writing it
    EXPECT_EQ(Contents(others), "old");
    for (u32 frames = 1; frames <= 3; ++frames) {
        ASSERT_TRUE(writer.WriteImage32(Image(frames).data(), 16, 4, 2));
        EXPECT_EQ(Contents(target), "old");
        EXPECT_EQ(ShellOutput("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                              temp + "'"),
                  std::to_string(frames) + "\n");
        const std::string name = "grow.01.avi.corvane-2.tmp";
        EXPECT_EQ(Describe(name.c_str()), "4x2 " + std::to_string(frames / 10.0));
    }
    writer.Close();
    close(held);
    EXPECT_FALSE(FileExists(temp));
    EXPECT_EQ(Describe("grow.01.avi"), "4x2 0.300000");
}

using VideoTestLog::LogErrors;
using VideoTestLog::s_logged;

TEST_F(AviWriterTest, AFailedWriteEndsThePartWithAnErrorLine) {
    s_logged.clear();
    LogAddCallback(LogErrors);
    std::ofstream(m_system + "/full.02.avi") << "old";
    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/full.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
    AviWriterTestSetPartLimit(2 * (8 + 24));
    for (u32 i = 0; i < 3; ++i)  // the third opens part 2
        EXPECT_TRUE(writer.WriteImage32(Image(i).data(), 16, 4, 2));
    Platform::AviFileTestSetDiskLimit(2048 + 40);
    EXPECT_FALSE(writer.WriteImage32(Image(3).data(), 16, 4, 2));
    Platform::AviFileTestSetDiskLimit(UINT64_MAX);
    EXPECT_FALSE(writer.WriteImage32(Image(4).data(), 16, 4, 2));  // the writer stays closed
    LogRemoveCallback(LogErrors);
    EXPECT_NE(s_logged.find(u"Error: cannot write a frame to the video file '" +
                                std::u16string(m_system.begin(), m_system.end()) + u"/full.02.avi'"),
              std::u16string::npos);
    EXPECT_EQ(Describe("full.01.avi"), "4x2 0.080000");
    // The part whose index could not be written does not take its name (an older file of
    // that name would stay); it stays beside the name for inspection, and says so.
    const std::string kept = "full.02.avi.corvane-1.tmp";
    EXPECT_EQ(Contents(m_system + "/full.02.avi"), "old");
    EXPECT_EQ(Describe(kept.c_str()), "4x2 0.040000");
    EXPECT_NE(s_logged.find(u"Error: cannot finish the video file '" + std::u16string(m_system.begin(), m_system.end()) +
                            u"/full.02.avi'; what it holds stays in '" +
                            std::u16string(m_system.begin(), m_system.end()) + u"/" +
                            std::u16string(kept.begin(), kept.end()) + u"' and an older file of that name is unchanged"),
              std::u16string::npos);
}

// On a full disk every frame fails while the part still closes: the part holds no frame
// that was asked for, so it does not replace an older recording of that name.
TEST_F(AviWriterTest, APartWhoseFramesFailedLeavesTheOlderFile) {
    s_logged.clear();
    LogAddCallback(LogErrors);
    std::ofstream(m_system + "/take.01.avi") << "old take";
    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/take.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
    Platform::AviFileTestSetDiskLimit(2048 + 20);  // the headers and an index fit, a frame does not
    EXPECT_FALSE(writer.WriteImage32(Image(0).data(), 16, 4, 2));
    writer.Close();
    Platform::AviFileTestSetDiskLimit(UINT64_MAX);
    LogRemoveCallback(LogErrors);
    EXPECT_EQ(Contents(m_system + "/take.01.avi"), "old take");
    const std::string kept = "take.01.avi.corvane-1.tmp";
    EXPECT_EQ(Describe(kept.c_str()), "4x2 0.000000");
    EXPECT_NE(s_logged.find(u"Error: cannot finish the video file"), std::u16string::npos);
}

// A recording that fills its volume (a 600 KB tmpfs) ends with a part that plays cleanly,
// for every codec: what its headers count, ffprobe's packets and the frames the writer
// accepted agree, and ffmpeg decodes it without an error (no index cut short read as
// frames, no frame accepted and then held back by the codec).
TEST_F(AviWriterTest, APartCutByAFullDiskPlaysCleanly) {
    const std::string volume = m_system + "/volume";
    ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    if (geteuid() != 0 || system(("mount -t tmpfs -o size=600k tmpfs '" + volume + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "a volume of its own takes root";
    struct Unmount {
        std::string folder;
        ~Unmount() { EXPECT_EQ(system(("umount '" + folder + "'").c_str()), 0); }
    } unmount{volume};
    // Noise, so that each frame's packet has its own size.
    std::vector<u32> noise(64 * 48 * 8);
    u32 seed = 1;
    for (u32& pixel : noise)
        pixel = seed = seed * 1664525u + 1013904223u;
    for (const char* codec : {"rawvideo", "mjpeg", "ffv1", "mpeg4", "h264"}) {
        const Platform::AviCodecInfo* info = Platform::AviCodecFind(codec);
        if (!info)
            continue;
        SCOPED_TRACE(codec);
        ASSERT_EQ(system(("rm -f '" + volume + "'/*").c_str()), 0);
        CAviWriter writer;
        ASSERT_TRUE(writer.Begin((volume + "/cut.avi").c_str(), 25, info->fourcc, 100, 64, 48));
        u32 accepted = 0;
        while (accepted < 2000 && writer.WriteImage32(noise.data() + (accepted % 8) * 64 * 48, 64 * 4, 64, 48))
            ++accepted;
        writer.Close();
        ASSERT_LT(accepted, 2000u);
        const std::string part = volume + "/cut.01.avi.corvane-1.tmp";
        ASSERT_TRUE(FileExists(part));
        EXPECT_EQ(ShellOutput("ffprobe -v error -count_packets -show_entries stream=nb_frames,nb_read_packets -of "
                              "csv=p=0 '" + part + "'"),
                  std::to_string(accepted) + "," + std::to_string(accepted) + "\n");
        EXPECT_EQ(ShellOutput("ffmpeg -nostdin -v error -i '" + part + "' -f null - 2>&1"), "");
    }
}

// A part that cannot take its name (a folder stands there) keeps its frames beside the
// name, and a line says where.
TEST_F(AviWriterTest, APartThatCannotTakeItsNameKeepsItsFrames) {
    s_logged.clear();
    LogAddCallback(LogErrors);
    ASSERT_EQ(mkdir((m_system + "/take.01.avi").c_str(), 0755), 0);
    CAviWriter writer;
    ASSERT_TRUE(writer.Begin((m_system + "/take.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
    EXPECT_TRUE(writer.WriteImage32(Image(1).data(), 16, 4, 2));
    writer.Close();
    LogRemoveCallback(LogErrors);
    const std::string kept = "take.01.avi.corvane-1.tmp";
    EXPECT_EQ(Describe(kept.c_str()), "4x2 0.040000");
    const std::u16string system(m_system.begin(), m_system.end());
    EXPECT_NE(s_logged.find(u"Error: cannot name the video file '" + system + u"/take.01.avi' (Is a directory); what "
                            u"it holds stays in '" + system + u"/" + std::u16string(kept.begin(), kept.end()) +
                            u"' and an older file of that name is unchanged"),
              std::u16string::npos)
        << std::string(s_logged.begin(), s_logged.end());
}

// A part that replaces an older file takes its mode; a recording into a folder the user
// may not write fails at Begin with one line (run as an ordinary user in a child, since
// root may write anywhere).
TEST_F(AviWriterTest, APartKeepsTheModeOfTheFileItReplacesAndAReadOnlyFolderIsNamed) {
    std::ofstream(m_system + "/kept.01.avi") << "old";
    ASSERT_EQ(chmod((m_system + "/kept.01.avi").c_str(), 0640), 0);
    {
        CAviWriter writer;
        ASSERT_TRUE(writer.Begin((m_system + "/kept.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2));
        EXPECT_TRUE(writer.WriteImage32(Image(1).data(), 16, 4, 2));
        // Beside its name, the part has that mode from the start.
        struct stat growing;
        ASSERT_EQ(stat((m_system + "/kept.01.avi.corvane-1.tmp").c_str(), &growing), 0);
        EXPECT_EQ(growing.st_mode & 07777, 0640u);
        writer.Close();
    }
    EXPECT_EQ(Describe("kept.01.avi"), "4x2 0.040000");
    struct stat status;
    ASSERT_EQ(stat((m_system + "/kept.01.avi").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    const std::string locked = m_system + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    // The death test's child runs the test anew and checks what it logged itself.
    auto record = [&] {
        chmod(m_system.c_str(), 0755);
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        s_logged.clear();
        LogAddCallback(LogErrors);
        CAviWriter writer;
        const bool begun = writer.Begin((locked + "/take.avi").c_str(), 25, AVI_WRITER_ASK, 100, 4, 2);
        LogRemoveCallback(LogErrors);
        const std::string line = "Error: cannot record '" + locked + "/take.01.avi': Permission denied";
        _exit(!begun && s_logged == std::u16string(line.begin(), line.end()) ? 0 : 4);
    };
    EXPECT_EXIT(record(), testing::ExitedWithCode(0), "");
}

}  // namespace
