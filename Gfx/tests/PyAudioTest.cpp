#include "Gfx/PyAudio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Gfx/Audio/AudioPlayer.h"
#include "Platform/Audio/tests/AudioFixture.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

using namespace AudioFixture;

namespace {

class PyAudioTest : public testing::TestWithParam<PyScriptCase> {
public:
    static void SetUpTestSuite() {
        // No sound card: every device fails and the silent output keeps time.
        static std::string s_config = TempPath("asound.conf");
        s_configPath = &s_config;
        std::ofstream(s_config) << "pcm.!default { type hw card 97 }\n";
        setenv("ALSA_CONFIG_PATH", s_config.c_str(), 1);
        static bool s_started = [] {
            AudioStartup();
            return true;
        }();
        (void)s_started;
    }
    static void TearDownTestSuite() { std::remove(s_configPath->c_str()); }
    static inline const std::string* s_configPath;
};

std::string RunAudio(const std::string& code) { return PyTestRun("import audio\n" + code); }

// The bytes of a stereo tone of one second at 44.1 kHz made by ffmpeg with `codec`, in the
// format of the extension `ext`; empty when ffmpeg fails.
std::vector<uint8_t> ToneBytes(const std::string& ext, const std::string& codec) {
    const std::string path = TempPath("tone." + ext);
    const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:"
                                "duration=1' -ac 2 -c:a " + codec + " '" + path + "'";
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0)
        bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// The height a TGA file's header gives; 0 when there is no such file.
unsigned TgaHeight(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    return bytes.size() >= 18 ? unsigned(bytes[14] | bytes[15] << 8) : 0u;
}

TEST_P(PyAudioTest, Script) { EXPECT_EQ(RunAudio(GetParam().code), GetParam().expected) << GetParam().code; }

INSTANTIATE_TEST_SUITE_P(
    NoStream, PyAudioTest,
    testing::Values(
        PyScriptCase{"audio.setTime(-3)\nr = audio.getTime()", "0.0"},
        PyScriptCase{"audio.setTime(0)\naudio.setSpeed(2)\naudio.setPaused(False)\naudio.advance(0.5)\n"
                     "r = audio.getTime()",
                     "1.0"},
        PyScriptCase{"audio.setTime(0)\naudio.setPaused(True)\naudio.advance(0.5)\nr = audio.getTime()", "0.0"},
        PyScriptCase{"audio.setPaused(1)\nr = audio.getPaused()", "False"},
        PyScriptCase{"audio.setLooping(1)\nr = audio.getLooping()", "False"},
        PyScriptCase{"audio.setLooping(True)\nr = audio.getLooping()", "True"},
        PyScriptCase{"r = (audio.getLength(), audio.getLevel())", "(0.0, 0.0)"},
        PyScriptCase{"r = (audio.getSamples() + audio.getSpectrum()) == [0.0] * 1024", "True"},
        PyScriptCase{"r = (audio.IMAGE_MODE_AMPLITUDE, audio.IMAGE_MODE_FREQUENCY)", "(0, 1)"},
        PyScriptCase{"audio.setTime(2)\ntry:\n    audio.setTime(math.nan)\nexcept ValueError:\n    pass\n"
                     "r = audio.getTime()",
                     "2.0"},
        PyScriptCase{"audio.setSpeed(math.inf)", "ValueError: setSpeed: inf is not a finite number"},
        PyScriptCase{"audio.setSpeed(1.5)\ntry:\n    audio.setSpeed(-1)\nexcept ValueError as e:\n"
                     "    r = (str(e), audio.getSpeed())",
                     "('setSpeed: the speed -1 is below 0', 1.5)"},
        PyScriptCase{"audio.advance(math.nan)", "ValueError: advance: nan is not a finite number"},
        PyScriptCase{"audio.setTime('a')", "TypeError: setTime: must be real number, not str"}));

// The offline tools on files written here.
TEST(PyAudioFilesTest, OfflineToolsRefuseBadSourcesAndCacheGrows) {
    PyAudioTest::SetUpTestSuite();
    std::string stereo = TempPath("stereo.wav"), mono = TempPath("mono.wav");
    ASSERT_TRUE(WriteFile(stereo, WAV16, 44100, 2, TestPcm(2048, 2)));
    ASSERT_TRUE(WriteFile(mono, WAV16, 44100, 1, TestPcm(2048, 1)));
    std::string missing = TempPath("missing.wav"), png = TempPath("out.png");
    auto call = [](const std::string& f, const std::string& a, const std::string& b = "") {
        return RunAudio("r = audio." + f + "('" + a + "'" + (b.empty() ? "" : ", '" + b + "', 0") + ")");
    };
    EXPECT_EQ(call("saveImage", mono, png), "ValueError: saveImage: '" + mono + "' does not have 2 channels");
    EXPECT_EQ(call("saveImage", missing, png), "RuntimeError: saveImage: cannot decode '" + missing + "'");
    // ".png" and no extension have no writer: one line, nothing written, and the script
    // goes on. A ".tga" holds 512 x (2048 / 1024 + 1).
    for (const std::string& name : {png, TempPath("out")}) {
        PyTestLogCapture log;
        EXPECT_EQ(call("saveImage", stereo, name), "None");
        const std::string line = "saveImage - cannot write '" + name + "': no image format is written for its extension";
        EXPECT_EQ(log.Take(), std::u16string(line.begin(), line.end()));
        EXPECT_FALSE(std::ifstream(name).good());
    }
    std::string tga = TempPath("out.tga");
    EXPECT_EQ(call("saveImage", stereo, tga), "None");
    std::ifstream image(tga, std::ios::binary);
    unsigned char header[18] = {};
    ASSERT_TRUE(image.read(reinterpret_cast<char*>(header), sizeof(header)));
    EXPECT_EQ(header[12] | header[13] << 8, 512);
    EXPECT_EQ(header[14] | header[15] << 8, 3);
    std::remove(tga.c_str());
    // A picture that cannot be written costs one line, and the script goes on.
    const std::string folder = TempPath("folder.tga");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    {
        PyTestLogCapture log;
        EXPECT_EQ(RunAudio("r = (audio.saveImage('" + stereo + "', '" + folder + "', 0), 'on')"), "(None, 'on')");
        const std::string line =
            "saveImage - couldn't replace '" + folder + "' (Is a directory); the previous file is unchanged";
        EXPECT_EQ(log.Take(), std::u16string(line.begin(), line.end()));
    }
    rmdir(folder.c_str());

    EXPECT_EQ(call("cacheSamples", stereo), "None");
    EXPECT_EQ(AudioSampleCacheCount(), 4096u);
    {
        PyTestLogCapture log;
        EXPECT_EQ(call("cacheSamples", missing), "None");
        EXPECT_NE(log.Take().find(u"Error"), std::u16string::npos);
    }
    EXPECT_EQ(AudioSampleCacheCount(), 4096u);
    EXPECT_EQ(call("cacheSamples", stereo), "None");
    EXPECT_EQ(AudioSampleCacheCount(), 8192u);
    std::remove(stereo.c_str());
    std::remove(mono.c_str());
    PyAudioTest::TearDownTestSuite();
}

// A FLAC file's STREAMINFO states its frame count. A file of one second that states more
// is sized by what decodes while the stated length is within the limits; one stated past
// them is refused before decoding, as a file that long would be: past TGA's 65535 rows
// with a line, past the picture's rows with ValueError, past the cache's room with a line
// and nothing cached. A file that states none decodes.
TEST(PyAudioFilesTest, AHeaderStatingMoreFramesIsSizedByWhatDecodesWithinTheLimits) {
    PyAudioTest::SetUpTestSuite();
    const std::string flac = TempPath("lying.flac"), tga = TempPath("lying.tga");
    const std::vector<uint8_t> honest = ToneBytes("flac", "flac");
    const std::string tooTall = "saveImage - cannot write '" + tga +
                                "': the 'tga' writer refuses a 512 x 65537 picture, larger than its file type holds";
    const std::string tooLong = "ValueError: saveImage: '" + flac + "' needs more than 262143 rows";
    const std::string cacheFull = "Error caching audio '" + flac + "': the cache holds 268435455 samples at most";
    const struct {
        uint64_t frames;
        std::string answer, line;
        unsigned height;  // 0: no file
        unsigned cached;
    } cases[] = {
        {0, "None", "", 44, 88200},
        {60000 * 1024, "None", "", 44, 88200},
        {65536 * 1024, "None", tooTall, 0, 88200},
        {uint64_t(1) << 29, tooLong, "", 0, 0},
        {uint64_t(1) << 33, tooLong, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<uint8_t> bytes = honest;
        ASSERT_TRUE(SetFlacFrames(&bytes, c.frames));
        WriteBytes(flac, bytes);
        std::remove(tga.c_str());
        {
            PyTestLogCapture log;
            EXPECT_EQ(RunAudio("r = audio.saveImage('" + flac + "', '" + tga + "', 0)"), c.answer);
            EXPECT_EQ(log.Take(), std::u16string(c.line.begin(), c.line.end()));
        }
        // 44100 frames decode: 43 whole blocks of 1024 and a partial one.
        EXPECT_EQ(TgaHeight(tga), c.height);
        const unsigned count = AudioSampleCacheCount();
        PyTestLogCapture log;
        EXPECT_EQ(RunAudio("r = audio.cacheSamples('" + flac + "')"), "None");
        EXPECT_EQ(AudioSampleCacheCount(), count + c.cached);
        EXPECT_EQ(log.Take(), c.cached ? u"" : std::u16string(cacheFull.begin(), cacheFull.end()));
    }
    std::remove(flac.c_str());
    std::remove(tga.c_str());
}

// One damaged byte of an Ogg file may leave its length unknown or its pages unreadable:
// each call answers (None, or an exception naming the call), and the script goes on.
TEST(PyAudioFilesTest, OneDamagedByteOfAnOggFileEndsNothing) {
    PyAudioTest::SetUpTestSuite();
    const std::string ogg = TempPath("damaged.ogg"), tga = TempPath("damaged.tga");
    const std::vector<uint8_t> honest = ToneBytes("ogg", "libvorbis");
    ASSERT_GT(honest.size(), 1000u);
    // 200 mutants, each of one byte of the whole file (headers and audio pages alike)
    // changed, both picked by a fixed sequence.
    constexpr unsigned MUTANTS = 200;
    uint32_t state = 12345;
    for (unsigned i = 0; i < MUTANTS; ++i) {
        std::vector<uint8_t> bytes = honest;
        state = state * 1103515245u + 12345u;
        const size_t at = size_t(state >> 8) % bytes.size();
        bytes[at] = uint8_t(bytes[at] ^ (1 + (state >> 3) % 255));
        WriteBytes(ogg, bytes);
        PyTestLogCapture log;
        const std::string answer = RunAudio(
            "out = []\n"
            "for call in (lambda: audio.saveImage('" + ogg + "', '" + tga + "', 0), lambda: audio.cacheSamples('" +
            ogg + "')):\n"
            "    try:\n"
            "        out.append(repr(call()))\n"
            "    except (RuntimeError, ValueError) as e:\n"
            "        out.append(type(e).__name__ + ': ' + str(e).split(':')[0])\n"
            "r = out");
        EXPECT_TRUE(answer == "['None', 'None']" || answer == "['RuntimeError: saveImage', 'None']" ||
                    answer == "['ValueError: saveImage', 'None']")
            << "byte " << at << ": " << answer;
        // A height from a claim would not be what decoded: one second is 44 rows at most.
        const unsigned height = TgaHeight(tga);
        EXPECT_LE(height, 44u) << "byte " << at;
        std::remove(tga.c_str());
    }
    std::remove(ogg.c_str());
}

// A FIFO that nobody writes is refused at once: the decoder's open would wait for a writer
// with the output's lock held, deaf to a quit. Should a call wait, the writer that comes
// after a long while releases it, and the case fails.
TEST(PyAudioFilesTest, AFifoWithoutAWriterIsRefusedAtOnce) {
    PyAudioTest::SetUpTestSuite();
    const std::string fifo = TempPath("fifo.wav"), tga = TempPath("fifo.tga");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string code, answer;
    };
    const Case cases[] = {
        {"r = audio.cacheSamples('" + fifo + "')", "None"},
        {"r = audio.saveImage('" + fifo + "', '" + tga + "', 0)",
         "RuntimeError: saveImage: cannot decode '" + fifo + "'"},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false, waited = false;
        std::thread watch([&] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!returned.wait_for(lock, waited ? std::chrono::milliseconds(100) : std::chrono::seconds(30),
                                      [&] { return done; })) {
                waited = true;
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    close(fd);
            }
        });
        PyTestLogCapture log;
        const std::string answer = RunAudio(c.code);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        returned.notify_all();
        watch.join();
        EXPECT_FALSE(waited) << c.code;
        EXPECT_EQ(answer, c.answer);
        if (c.answer == "None") {
            EXPECT_EQ(log.Take(), u"Error 2 caching audio '" + std::u16string(fifo.begin(), fifo.end()) + u"'");
        }
    }
    std::remove(fifo.c_str());
}

// A picture that cannot be made names its cause before anything decodes: no writer for the
// extension, a file type not written from 32-bit pixels, a picture taller than the type
// holds (a stereo WAV of 65536 x 1024 frames gives 65537 rows, past TGA's 65535). A name
// in an exception text has its control characters escaped, as in the log.
TEST(PyAudioFilesTest, SaveImageNamesWhyAPictureIsNotMade) {
    PyAudioTest::SetUpTestSuite();
    const std::string stereo = TempPath("cause.wav"), tall = TempPath("tall.wav");
    ASSERT_TRUE(WriteFile(stereo, WAV16, 44100, 2, TestPcm(2048, 2)));
    ASSERT_TRUE(WriteSilentWav(tall, 65536 * 1024));
    const struct {
        const std::string* source;
        std::string target;
        std::string why;
    } cases[] = {
        {&stereo, TempPath("out.png"), "no image format is written for its extension"},
        {&stereo, TempPath("out.bmp"), "BMP is not written from ARGB 8888 (format 2)"},
        {&stereo, TempPath("out.gif"), "GIF is not written from ARGB 8888 (format 2)"},
        {&tall, TempPath("tall.tga"), "the 'tga' writer refuses a 512 x 65537 picture, larger than its file type holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        PyTestLogCapture log;
        // Refused before decoding: the decode of 256 MiB of samples would look for a quit 255
        // times.
        CQuitAtLook counted(0);
        EXPECT_EQ(RunAudio("r = audio.saveImage('" + *c.source + "', '" + c.target + "', 0)"), "None");
        EXPECT_EQ(counted.Looks(), 0u);
        const std::string line = "saveImage - cannot write '" + c.target + "': " + c.why;
        EXPECT_EQ(log.Take(), std::u16string(line.begin(), line.end()));
        EXPECT_FALSE(std::ifstream(c.target).good());
    }
    EXPECT_EQ(RunAudio("r = audio.saveImage('x\\nError: FORGED\\rmissing.ogg', 'o.tga', 0)"),
              "RuntimeError: saveImage: cannot decode 'x\\nError: FORGED\\rmissing.ogg'");
    EXPECT_EQ(RunAudio("try:\n    audio.saveImage('a\\u2028LS\\u202Egpj.missing', 'o.tga', 0)\n"
                       "except RuntimeError as e:\n    r = (str(e), len(str(e).splitlines()))"),
              "(\"saveImage: cannot decode 'a\\\\u2028LS\\\\u202Egpj.missing'\", 1)");
    std::remove(stereo.c_str());
    std::remove(tall.c_str());
    PyAudioTest::TearDownTestSuite();
}

// Decoding looks for a quit once per mebibyte of samples, from the second on: a quit stops
// a long file's cache or picture there (or the picture's write, at the last look), with
// nothing cached or written, and the call raises. A file of less than a mebibyte is never stopped, so the DESTROY handlers' small
// work after a quit is still done.
TEST(PyAudioFilesTest, LongSoundWorkStopsAtAQuit) {
    PyAudioTest::SetUpTestSuite();
    const std::string wav = TempPath("quit.wav"), small = TempPath("small.wav"), dds = TempPath("quit.dds");
    ASSERT_TRUE(WriteSilentWav(wav, 4 << 20));  // 16 MiB of samples
    ASSERT_TRUE(WriteSilentWav(small, 200000));
    const std::string calls[] = {"cacheSamples('" + wav + "')", "saveImage('" + wav + "', '" + dds + "', 0)"};
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        unsigned looks = 0;
        {
            CQuitAtLook counted(0);
            EXPECT_EQ(RunAudio("r = audio." + call), "None");
            looks = counted.Looks();
        }
        EXPECT_GE(looks, 15u);  // the picture's write looks besides
        std::remove(dds.c_str());
        for (unsigned at : {1u, 2u, looks}) {
            const unsigned count = AudioSampleCacheCount();
            CQuitAtLook quit(at);
            const std::string name = call.substr(0, call.find('('));
            EXPECT_EQ(RunAudio("r = audio." + call), "RuntimeError: " + name + ": stopped by a quit signal");
            EXPECT_EQ(quit.Looks(), at);
            EXPECT_EQ(AudioSampleCacheCount(), count);
            EXPECT_FALSE(std::filesystem::exists(dds));
        }
    }
    CQuitAtLook counted(0);
    QuitSignalSet(SIGTERM);
    EXPECT_EQ(RunAudio("r = (audio.cacheSamples('" + small + "'), audio.saveImage('" + small + "', '" + dds + "', 0))"),
              "(None, None)");
    EXPECT_EQ(counted.Looks(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dds));
    for (const std::string& path : {wav, small, dds})
        std::remove(path.c_str());
}

}  // namespace
