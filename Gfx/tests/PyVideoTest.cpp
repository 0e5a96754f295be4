#include "Gfx/PyVideo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Gfx/Video/AviWriter.h"
#include "Platform/AviFile/tests/ShellOutput.h"
#include "Tools/Services/PythonBindings/tests/PyScriptFolderTest.h"

namespace {

// frame(f): a 6 x 4 ARGB image whose pixel (x, y) is f << 16 | y << 8 | 10 x; err(call):
// the exception a call raises.
constexpr const char* VIDEO_PRELUDE =
    "import os\n"
    "def frame(f, format=2):\n"
    "    im = image.create(format, 6, 4)\n"
    "    for y in range(4):\n"
    "        for x in range(6): im.setPixel(x, y, 0xFF000000 | f << 16 | y << 8 | 10 * x)\n"
    "    return im\n"
    PY_TEST_ERR;

class PyVideoTest : public PyScriptFolderTest {
protected:
    void TearDown() override {
        AviWriterTestSetPartLimit(AVI_WRITER_PART_LIMIT);
        PyScriptFolderTest::TearDown();
    }
};

// Three frames recorded and read back: ffprobe sees what we wrote, and frames come back
// upside down (rows of 18 bytes, padded to 20 in the decoded frame).
TEST_F(PyVideoTest, RecordsFramesThatReadBackUpsideDown) {
    EXPECT_EQ(RunIn(VIDEO_PRELUDE,
                    "os.makedirs(d + 'out')\n"
                    "w = video.AviWriter()\n"
                    "ok = w.begin(d + 'out/take.avi', 29.97, 6, 4)\n"
                    "written = [w.writeFrame(frame(f, 2 if f < 2 else 6)) for f in range(3)]\n"
                    "w.end()\n"
                    "v = video.loadVideo(d + 'out/take.01.avi')\n"
                    "im = v.getFrame(0.04)\n"
                    "rows = [[im.getPixel(x, y) for x in range(6)] for y in range(4)]\n"
                    "r = (ok, written, sorted(os.listdir(d + 'out')), v.getDims(), round(v.getLength(), 4),\n"
                    "     rows == [[1 << 16 | (3 - y) << 8 | 10 * x for x in range(6)] for y in range(4)],\n"
                    "     v.getFrame(0.099).getPixel(0, 3), v.getFrame(0.1), v.getFrame(-0.5), v.getFrame(5000.0))"),
              "(True, [True, True, True], ['take.01.avi'], (6, 4), 0.1, True, 131072, None, None, None)");
    EXPECT_EQ(ShellOutput("ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames "
                    "-of csv=p=0 '" + m_system + "/out/take.01.avi'"),
              "6,4,2997/100,3\n");
    // ffmpeg decodes the frames to the pictures written: blue 10 x, green y, red f.
    std::string expected;
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                expected += {char(10 * x), char(y), char(f)};
    EXPECT_EQ(ShellOutput("ffmpeg -v error -i '" + m_system + "/out/take.01.avi' -f rawvideo -pix_fmt bgr24 -"), expected);
}

TEST_F(PyVideoTest, RollsOverToTheNextPart) {
    AviWriterTestSetPartLimit(2 * (8 + 72));  // two frames per part
    EXPECT_EQ(RunIn(VIDEO_PRELUDE,
                    "w = video.AviWriter()\n"
                    "w.begin(d + 'take.avi', 25, 6, 4)\n"
                    "for f in range(3): w.writeFrame(frame(f))\n"
                    "w.end()\n"
                    "r = [round(video.loadVideo(d + n).getLength(), 4) for n in sorted(os.listdir(d))]"),
              "[0.08, 0.04]");
}

TEST_F(PyVideoTest, RefusesBadInput) {
    Make("damaged.avi", std::string("RIFF\x40\0\0\0AVI ", 12));
    EXPECT_EQ(RunIn(VIDEO_PRELUDE,
                    "os.makedirs(d + 'sub')\n"
                    "w = video.AviWriter()\n"
                    "before = w.writeFrame(frame(0))\n"
                    "w.begin(d + 'r.avi', 25, 6, 4)\n"
                    "missing = video.loadVideo(d + 'missing.avi')\n"
                    "r = (before, w.writeFrame(image.create(7, 6, 4)), err(lambda: w.writeFrame(image.create(2, 5, 4))),\n"
                    "     err(lambda: w.writeFrame(3)), w.begin(d + 'x.avi', 0, 6, 4),\n"
                    "     w.begin(d + 'x.avi', 25, 40000, 4), missing.getLength(), missing.getDims(),\n"
                    "     missing.getFrame(0), [(v.getLength(), v.getDims(), v.getFrame(0)) for v in\n"
                    "                           (video.loadVideo(d + n) for n in ('damaged.avi', 'sub'))],\n"
                    "     sorted(n for n in dir(video) if not n.startswith('_')))"),
              "(False, None, ('ValueError', 'writeFrame: the 5x4 image is smaller than the 6x4 recording'), "
              "('TypeError', 'writeFrame expected a image.Image.'), "
              "False, False, 0.0, (0, 0), None, "
              "[(0.0, (0, 0), None), (0.0, (0, 0), None)], "
              "['AviWriter', 'Video', 'loadVideo'])");
}

// Parts are named from the bytes of the name given, as every saver takes a name that is
// not UTF-8 (os.fsdecode): another file whose name holds the replacement character stays
// as it was. A part name the file system cannot hold (more than 255 bytes) is refused
// before anything is written; one that just fits is written whole.
TEST_F(PyVideoTest, RecordsPartsUnderTheNameGiven) {
    Make("v\xef\xbf\xbd.01.avi", "other");
    EXPECT_EQ(RunIn(VIDEO_PRELUDE,
                    "def record(name):\n"
                    "    w = video.AviWriter()\n"
                    "    ok = w.begin(d + name + '.avi', 25, 6, 4)\n"
                    "    w.writeFrame(frame(0))\n"
                    "    w.end()\n"
                    "    return ok\n"
                    "n = os.fsdecode(b'v\\xfc')\n"
                    "r = ([record(name) for name in (n, '\\xe9' * 124, '\\xe9' * 125)],\n"
                    "     round(video.loadVideo(d + n + '.01.avi').getLength(), 2),\n"
                    "     round(video.loadVideo(d + '\\xe9' * 124 + '.01.avi').getLength(), 2),\n"
                    "     sorted(len(name) for name in os.listdir(os.fsencode(d))),\n"
                    "     os.fsencode(n + '.01.avi') in os.listdir(os.fsencode(d)))"),
              "([True, True, False], 0.04, 0.04, [9, 11, 255], True)");
    EXPECT_TRUE(Read(m_system + "/v\xef\xbf\xbd.01.avi") == "other");  // not printed: a whole AVI file
}

// A rate or frame size that no stream holds (no frame could ever be written at a size
// without pixels) makes begin answer False with nothing written, and one line whose
// refused value never reads as within the range it states; the edges of the ranges record.
TEST_F(PyVideoTest, AnswersFalseForARateOrSizeNoStreamHolds) {
    const struct {
        const char* args;
        const char* why;
    } cases[] = {
        {"0, 6, 4", "0 frames a second is not a rate from 0.0001 to 429496"},
        {"-25, 6, 4", "-25 frames a second is not a rate from 0.0001 to 429496"},
        {"float('nan'), 6, 4", "nan frames a second is not a rate from 0.0001 to 429496"},
        {"1e-5, 6, 4", "9.99999975e-06 frames a second is not a rate from 0.0001 to 429496"},
        {"429496.1, 6, 4", "429496.094 frames a second is not a rate from 0.0001 to 429496"},
        {"25, 0, 0", "a 0 x 0 frame is not 1 to 32767 pixels a side"},
        {"25, 6, 0", "a 6 x 0 frame is not 1 to 32767 pixels a side"},
        {"25, 40000, 4", "a 40000 x 4 frame is not 1 to 32767 pixels a side"},
    };
    for (const auto& c : cases) {
        PyTestLogCapture log;
        EXPECT_EQ(RunIn(VIDEO_PRELUDE, std::string("r = (video.AviWriter().begin(d + 'z.avi', ") + c.args +
                                           "), os.listdir(d))"),
                  "(False, [])")
            << c.args;
        const std::u16string logged = log.Take();
        EXPECT_EQ(std::string(logged.begin(), logged.end()),
                  "Error: cannot record '" + m_system + "/z.avi': " + c.why)
            << c.args;
    }
    EXPECT_EQ(RunIn(VIDEO_PRELUDE,
                    "r = [video.AviWriter().begin(d + 'ok.avi', *a)\n"
                    "     for a in ((0.0001, 1, 1), (429496, 32767, 32767))]"),
              "[True, True]");
}

}  // namespace
