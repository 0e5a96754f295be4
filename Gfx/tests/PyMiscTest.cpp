// The misc module's script side headless: constants, the refusals of every function
// and the profiler's states, fonts and meshes reaching scripts as image.Image and
// mesh.Mesh. The desktop on a real X server is MiscX11Test, cube maps MiscCubeTest.
#include "Gfx/PyMisc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "Gfx/Misc/MiscRgbe.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Services/File/File.h"
#include "Platform/User/User.h"
#include "Services/PerfProfile/PerfProfile.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyMiscCases : public testing::TestWithParam<PyScriptCase> {
protected:
    // Runs once before the first case rather than before each. The headless back end is what makes
    // the desktop functions answer that there is no display.
    static void SetUpTestSuite() {
        MiscRgbeTableInit();
        Platform::UserSetBackEnd(Platform::USER_BACK_END_HEADLESS, nullptr);
    }
    static void TearDownTestSuite() { Platform::UserShutdown(); }
};

TEST_P(PyMiscCases, GivesTheExpectedResult) {
    // A script that raises gives "Type: message" in place of the repr of r, so refusals and
    // results share one table.
    EXPECT_EQ(PyTestRun(GetParam().code), GetParam().expected) << GetParam().code;
}

// Limits are tried at their edge: 2**32 ms is one past the largest 32-bit count, and 0x10000 one
// past a 16-bit character code. numpy integers pass as characters, but 65.0 does not. Glyph
// rectangles are fractions of the sheet, so a 16-pixel cell in a 32-high image spans 0.5, and the
// script multiplies by 32 to get 16 back. Empty text gives an empty mesh, while a lone space is an
// error. getDesktopImage checks its size before the display, so 0 x 4 gives ValueError even
// headless.
const PyScriptCase MISC_CASES[] = {
    {"r = misc.FONT_FLAG_BOLD, misc.FONT_FLAG_ITALIC", "(1, 2)"},
    {"r = misc.sleep(1)", "None"},
    {"r = misc.sleep(-1)", "ValueError: sleep: the time -1 ms is below 0"},
    {"r = misc.sleep(2**32)", "OverflowError: sleep: the time 4294967296 ms is past 4294967295 ms"},
    // Glyph sheets: an image of the size and one float4 per character.
    {"im, rects = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, [])\n"
     "r = type(im).__name__, im.getPixel(5, 5), rects",
     "('Image', 16777215, [])"},
    {"im, rects = misc.createFontImage('DejaVu Sans', 12, misc.FONT_FLAG_BOLD, 1.0, 64, 32, [65, 0x263A])\n"
     "r = len(rects), type(rects[0]).__name__, rects[0].z > rects[0].x, rects[1].x >= rects[0].z",
     "(2, 'float4', True, True)"},
    {"import numpy as np\nim, rects = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, [np.uint16(65), np.int64(66)])\n"
     "r = len(rects)",
     "2"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, [65.0])",
     "TypeError: createFontImage: character 0 is not an integer"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, (65,))",
     "TypeError: createFontImage: characters must be a list of integers"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, [65, 'B'])",
     "TypeError: createFontImage: character 1 is not an integer"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, [65, 0x10000])",
     "ValueError: createFontImage: character 1 is not a 16-bit code"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64, 32, [-1])",
     "ValueError: createFontImage: character 0 is not a 16-bit code"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 0, 32, [65])",
     "ValueError: createFontImage: the image size 0 x 32 is empty"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 24000, 24000, [65])",
     "ValueError: createFontImage: a 24000x24000 image is too large"},
    // Height 0 is the default font (a 16-pixel cell); 12 points at scale -1 is a height of
    // -16, a 16-pixel cell too. A scale with no pixel count is refused.
    {"r = [round((r[3] - r[1]) * 32) for p, s in ((0, 1.0), (12, -1.0))\n"
     "     for r in misc.createFontImage('DejaVu Sans', p, 0, s, 64, 32, [65])[1]]\n"
     "r.append(misc.createFontMesh('DejaVu Sans', 0, 0, 'A', 0.01, 0.5).getVertexCount() > 0)",
     "[16, 16, True]"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, math.nan, 64, 32, [65])",
     "ValueError: createFontImage: the scale nan is not finite or too large for a font"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1e30, 64, 32, [65])",
     "ValueError: createFontImage: the scale 1e+30 is not finite or too large for a font"},
    {"r = misc.createFontImage('DejaVu Sans', 12, 0, 1.0, 64)",
     "TypeError: createFontImage() takes exactly 7 arguments (5 given)"},
    // Text meshes.
    {"m = misc.createFontMesh('DejaVu Sans', 12, 0, '', 0.0, 1.0)\nr = type(m).__name__, m.getVertexCount()",
     "('Mesh', 0)"},
    {"m = misc.createFontMesh('DejaVu Sans', 12, 3, 'Ab', 0.01, 0.5)\nr = m.getVertexCount() > 0",
     "True"},
    {"r = misc.createFontMesh('DejaVu Sans', 12, 0, ' ', 0.0, 1.0)",
     "RuntimeError: createFontMesh: the text mesh could not be made"},
    {"r = misc.createFontMesh('DejaVu Sans', 12, 0, 'A', 0.0, -1.0)",
     "RuntimeError: createFontMesh: the text mesh could not be made"},
    // Headless there is no desktop.
    {"r = misc.getDesktopDims(1, 2, 3)", "RuntimeError: getDesktopDims: no display to use"},
    {"r = misc.getPixel(0, 0)", "RuntimeError: getPixel: no display to use"},
    {"r = misc.mouseMove(1, 2)", "RuntimeError: mouseMove: no display to use"},
    {"r = misc.getDesktopImage(4, 4)", "RuntimeError: getDesktopImage: no display to use"},
    {"r = misc.getDesktopImage(0, 4)", "ValueError: getDesktopImage: the image size 0 x 4 is empty"},
    {"r = misc.getDesktopImage(24000, 24000)", "ValueError: getDesktopImage: a 24000x24000 image is too large"},
    // Cube maps: the camera first, then the format, then the device.
    {"r = misc.renderCubemap(1, (0, 0, 0), gr.FORMAT_ARGB_8888, 16)",
     "TypeError: renderCubemap expected a gr.Camera."},
    {"r = misc.renderCubemap(gr.Camera(), (0, 0, 0), 99, 16)",
     "ValueError: renderCubemap: format 99 cannot hold a cube map"},
    {"r = misc.renderCubemap(gr.Camera(), (0, 0, 0), gr.FORMAT_P_8, 16)",
     "ValueError: renderCubemap: format 16 cannot hold a cube map"},
    {"r = misc.renderCubemap(gr.Camera(), (0, 0, 0), gr.FORMAT_ARGB_8888, 16)",
     "RuntimeError: renderCubemap: there is no device"},
    {"r = misc.rgbeEncodeTexture('/nonexistent/a.dds', '/nonexistent/b.dds')", "False"},
    {"r = misc.rgbeEncodeCubemap('a.dds')", "TypeError: rgbeEncodeCubemap() takes exactly 2 arguments (1 given)"},
};
INSTANTIATE_TEST_SUITE_P(Misc, PyMiscCases, testing::ValuesIn(MISC_CASES));

// The profiler's state outlives each PyTestRun, so these steps form one sequence and cannot be
// reordered: refused while idle, started, refused while running, stopped, saved.
TEST(PyMisc, TheProfilerRefusesCallsInTheWrongState) {
    EXPECT_EQ(PyTestRun("r = misc.profileEvent(1)"), "RuntimeError: profileEvent: the profiler is not running");
    // A sample record takes 36 bytes, as the stride in the next test shows, so 10 bytes cannot
    // hold one. The answer is False, not an exception, and the profiler stays idle, or the next
    // start would be refused.
    EXPECT_EQ(PyTestRun("r = misc.profileStart(1, 10)"), "False") << "rings of no record";
    EXPECT_EQ(PyTestRun("r = misc.profileStart(1, 4096), misc.profileEvent(7)"), "(True, None)");
    EXPECT_EQ(PyTestRun("r = misc.profileStart(1, 4096)"), "RuntimeError: profileStart: the profiler is already running");
    // A second stop on an idle profiler is accepted, unlike a second start.
    EXPECT_EQ(PyTestRun("r = misc.profileStop(1, 2), misc.profileStop()"), "(None, None)");
    EXPECT_FALSE(PerfProfileActive());
    // A path that cannot be written gives False and does not use up the profile: the save further
    // down still succeeds.
    EXPECT_EQ(PyTestRun("r = misc.profileSave('/nonexistent/folder/x.perf')"), "False");
    // The file is whole once the call answers; it is read back through the file service.
    char folder[] = "/tmp/corvane-test-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so folder has to be a writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/run.perf";
    EXPECT_EQ(PyTestRun("r = misc.profileSave('" + path + "')"), "True");
    // FileOpen takes a wide platform path, while mkdtemp gave a narrow system one, so the path is
    // converted first.
    wchar wide[MAX_PATH_CHARS];
    PlatformPathFromSystem(path.c_str(), wide, MAX_PATH_CHARS);
    HFile file = FileOpen(wide, FILE_OPEN_READ);
    ASSERT_TRUE(file);
    u32 bytes = 0;
    const void* data = FileLockData(file, &bytes);
    // Guards the four-character read below, which does not look for a terminator.
    ASSERT_GE(bytes, 4u);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 4), "PERF");
    // The data is unlocked before its file handle is closed, and the file is removed before the
    // folder because rmdir takes only an empty one.
    FileUnlockData(file, data);
    HandleClose(file);
    unlink(path.c_str());
    rmdir(folder);
}

// A sample taken in a script's loop walks through the interpreter's frames, which keep no
// frame pointer, by the unwind tables: each holds seven return addresses.
TEST(PyMisc, ASampleInAScriptLoopHoldsSevenReturnAddresses) {
    char folder[] = "/tmp/corvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/loop.perf";
    // The script works until the profile holds 20 samples (the SAMP chunk follows the
    // header and the EVNT chunk).
    EXPECT_EQ(PyTestRun("import struct\n"
                        "def taken():\n"
                        "    misc.profileSave('" + path + "')\n"
                        "    data = open('" + path + "', 'rb').read()\n"
                        "    at = 12 + struct.unpack_from('<I', data, 16)[0]\n"
                        "    count = struct.unpack_from('<I', data, at + 8)[0]\n"
                        "    return sum(1 for i in range(count) if struct.unpack_from('<I', data, at + 12 + 36 * i)[0])\n"
                        "misc.profileStart(1, 36 * 256)\n"
                        "rounds = 0\n"
                        "while rounds < 2000 and taken() < 20:\n"
                        "    total = 0\n"
                        "    for i in range(20000):\n"
                        "        total += i * i\n"
                        "    rounds += 1\n"
                        "misc.profileStop()\n"
                        "r = rounds < 2000\n"),
              "True");
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    // 1 MiB is the most that is read; the vector is then cut to the bytes that fread returned.
    std::vector<u8> data(1 << 20);
    data.resize(fread(data.data(), 1, data.size(), file));
    fclose(file);
    // Puts the bytes together lowest first, matching the '<I' reads in the script.
    auto u32At = [&](size_t at) { return u32(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | data[at + 3] << 24); };
    // Skips the 12-byte file header, the EVNT chunk and the 12 bytes before the first record, so
    // the sample count is the word at samples - 4.
    const size_t samples = 12 + u32At(16) + 12;
    unsigned taken = 0, shallow = 0;
    for (u32 i = 0; i < u32At(samples - 4); ++i) {
        const size_t at = samples + 36 * i;
        // A record is 8 bytes followed by seven 4-byte return addresses, 36 in all, so 8 + 4 * 6 =
        // 32 is the offset of the seventh. A zero there means that the walk stopped early. ++taken
        // sits in the condition so that it counts every used record; it is never zero after the
        // increment, so the last test still runs.
        if (u32At(at) && ++taken && !u32At(at + 8 + 4 * 6))
            ++shallow;
    }
    // Without this floor the shallow check would also pass on a file holding no samples.
    EXPECT_GE(taken, 20u);
    EXPECT_EQ(shallow, 0u) << "samples with fewer than seven return addresses, of " << taken;
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
