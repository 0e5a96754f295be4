/*
 * Runs short Python snippets against the script functions of the core module and compares the
 * printed form of their result r, or the error they raise, with an expected text. The pure
 * functions are covered by one table, in which a row is a snippet and its text. Functions that
 * touch the file system run in a temporary directory through a fixture that also restores the
 * working directory, because that directory belongs to the whole process. The C++ text formatter
 * is called directly, since its contract is about how long the returned pointers stay valid.
 */
#include "Tools/Services/PythonBindings/PyCore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyCoreCases : public testing::TestWithParam<PyScriptCase> {};

// The snippet is added to the failure message because gtest names these tests by row number, which
// alone does not tell which expression broke.
TEST_P(PyCoreCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(GetParam().code), GetParam().expected) << GetParam().code;
}

// Plain floats print as 1.0, vectors in the short form (1, 0, 0). A raising call replaces the
// whole result: the lerp row with a float4 expects just the TypeError, though its first two calls
// are fine. Packed colours hold alpha in the top byte: 0x80 gives 128 / 255 = 0.501961. Packing
// cuts the fraction: 0.5 x 255 = 127.5 becomes 127, and 127 / 255 = 0.498039. After randSeed(1)
// the second draw is 18467, so randFloat11 gives 2 x 18467 / 32767 - 1 = 0.127171. Rows that
// expect exact draws seed first, so they do not depend on the order of the rows.
const PyScriptCase CORE_CASES[] = {
    // Curves.
    {"r = clamp(1.5), clamp(-2, -1, 1), remap(5, 0, 10), remap(15, 0, 10)", "(1.0, -1.0, 0.5, 1.5)"},
    {"r = scurve(0.5), scurve2(0.5), period(0.5), period(0.25), round(period(0.1), 2)",
     "(0.5, 0.5, 1.0, 1.0, 0.38)"},
    {"r = peak(0.5, 0.5), peak(0.25, 0.5), peak(1.0, 0.5), peak(0.0, 0.5)", "(1.0, 0.25, 0.0, 0.0)"},
    {"r = snap(0.3, 0.5, 1, 2), snap(0.7, 0.5, 1, 2)", "(1.0, 2.0)"},
    {"r = clamp('x')", "TypeError: clamp: must be real number, not str"},
    // Vector arguments name the call and the argument.
    {"r = cross((1, 0, 0), 'b')", "TypeError: cross: the second vector must be a float3, a tuple or a number, not str"},
    {"r = hsvToRgb((0, 1))",
     "TypeError: hsvToRgb: the colour must be a float3, a tuple of 3 numbers or a number, not a tuple of 2"},
    {"r = randDir('up')", "TypeError: randDir: the normal must be a float3, a tuple or a number, not str"},
    {"r = peak(1)", "TypeError: peak() takes at least 2 arguments (1 given)"},
    // Powers of two; above 2^31 the next power is 2^32, not a shifted-out 0.
    {"r = nextPow2(5), nextPow2(8), nextPow2(0), isPow2(0), isPow2(6)", "(8, 8, 0, True, False)"},
    {"r = nextPow2(2**31 + 1), nextPow2(0xFFFFFFFF)", "(4294967296, 4294967296)"},
    // Colours.
    {"r = hsvToRgb((0, 1, 1)), hsvToRgb((0.5, 0, 0.25)), rgbToHsv((0, 0, 1))", "((1, 0, 0), (0.25, 0.25, 0.25), (0.666667, 1, 1))"},
    {"r = colorUnpack(0x80FF0000), colorUnpack((1.0, 0.5, 0.0, 1.0))", "((1, 0, 0, 0.501961), (1, 0.498039, 0, 1))"},
    // Splines.
    {"r = catmull([0, 1, 2, 3], 0.5), catmull([0, 1, 2, 3], 0.5, 1)", "(1.5, (1.5, 1.0))"},
    {"r = catmull([float2(0, 0)], 0.3), catmull([float3(0, 0, 0), float3(3, 0, 0)], 2.0)", "((0, 0), (3, 0, 0))"},
    {"r = catmull((0, 1), 0.5)", "SystemError: catmull: expected a list of points, not tuple"},
    {"r = catmull([], 0.5)", "SystemError: catmull: points is an empty list"},
    {"r = catmull([float3(0, 0, 0), 'x'], 0.5)",
     "TypeError: catmull: points item 1 must be a float3, a tuple or a number, not str"},
    // Vector math.
    {"r = cross((1, 0, 0), (0, 1, 0)), dot(float2(1, 2), float4(1, 1, 1, 100)), distance((1, 1, 1), 1)",
     "((0, 0, 1), 3.0, 0.0)"},
    {"r = length(float3(3, 4, 0)), lengthSqr(float2(3, 4)), normalize(float2(0, 0)), normalize(float3(0, 0, 2))",
     "(5.0, 25.0, (0, 0), (0, 0, 1))"},
    {"r = length((3, 4))", "SystemError: length: expected a core.float3 or core.float2, not tuple"},
    {"r = lengthSqr(float4(1, 2, 3, 4))", "SystemError: lengthSqr: expected a core.float3 or core.float2, not core.float4"},
    {"r = normalize(3)", "SystemError: normalize: expected a core.float3 or core.float2, not int"},
    {"r = normal((0, 0, 0), (1, 0, 0), (0, 1, 0)), normal((0, 0, 0), (1, 0, 0), (2, 0, 0)) == float3(0, 0, 0)",
     "((0, 0, 1), True)"},
    {"r = lerp(float3(0, 0, 0), float3(2, 4, 6), 0.5), lerp(0, 10, 0.25), lerp(float4(0, 0, 0, 0), 4, 0.5)",
     "TypeError: lerp: a must be a number, not core.float4"},
    {"r = lerp(float3(0, 0, 0), float3(2, 4, 6), 0.5), lerp(0, 10, 0.25)", "((1, 2, 3), 2.5)"},
    {"r = distFromPlane((1, 2, 3), (0, 0, 1, -1)), intersectPlane((0, 0, 5), (0, 0, -1), (0, 0, 1, 0)),"
     " intersectPlane((0, 0, 5), (1, 0, 0), (0, 0, 1, 0))",
     "(2.0, 5.0, -1.0)"},
    // Matrices.
    {"m = float4x3(); m.setOrigin((10, 0, 0)); r = mul(float3(1, 2, 3), m)", "(11, 2, 3)"},
    {"a = float4x3(); a.setOrigin((1, 0, 0)); b = float4x3(); b.scaling(2); r = mul(a, b).getOrigin()",
     "(2, 0, 0)"},
    {"m = float4x4(); m._41 = 5; r = mul(float3(1, 2, 3), m), mul(float4(1, 2, 3, 0), m), str(mul(m, m))",
     "((6, 2, 3, 1), (1, 2, 3, 0), '((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (10, 0, 0, 1))')"},
    {"r = mul(1, 2)", "TypeError: Unexpected type combination 'int', 'int'."},
    {"r = inverse(float3(1, 1, 1))", "TypeError: Unexpected type 'core.float3' for matrix inverse."},
    {"r = transpose(5)", "TypeError: Unexpected type 'int' for matrix transpose."},
    {"m = float4x3(); m.setOrigin((1, 2, 3)); m.scaling(0); r = str(inverse(m))",
     "'((0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0))'"},
    {"m = float4x3(); m.setOrigin((1, 2, 3)); r = inverse(m).getOrigin(), str(transpose(float4x4()))",
     "((-1, -2, -3), '((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1))')"},
    // Random values.
    {"randSeed(1); r = randInt(), randInt()", "(41, 18467)"},
    {"randSeed(1); r = round(randFloat(), 7) == round(41 / 32767, 7), round(randFloat11(), 6)", "(True, 0.127171)"},
    {"r = Random(1).getInt(), Random(0).getInt() == Random(0x075BD924).getInt()", "(48271, True)"},
    {"r = Random()", "TypeError: Random() takes exactly 1 argument (0 given)"},
    {"g = Random(7); r = all(0 <= g.getFloat() < 1 and 2 <= g.getRange(2, 3) < 3 for i in range(100))", "True"},
    // The seed whose first state is 2^31 - 64, the lowest that rounds to 1: a value below 1
    // must not be 1, so it is the largest float below; a range near the float's precision
    // stays below its end.
    {"r = Random(570515015).getFloat(), Random(570515015).getFloat01(), Random(570515015).getRange(0, 3) < 3, "
     "Random(570515015).getRange(16777216, 16777218), Random(570515015).getRange(3, 0) > 0",
     "(0.9999999403953552, 0.9999999403953552, True, 16777216.0, True)"},
    // Every other state gives the generator's value exactly: state x 2^-31 rounded to float,
    // and a + (b - a) x that in float arithmetic. A model of the generator's step and
    // draws, by seed.
    {"import struct\n"
     "f32 = lambda x: struct.unpack('f', struct.pack('f', x))[0]\n"
     "down = lambda x: struct.unpack('f', struct.pack('I', struct.unpack('I', struct.pack('f', x))[0] - 1))[0]\n"
     "def model(seed, n, a, b):\n"
     "    s, floats, ranges = seed, [], []\n"
     "    for i in range(n):\n"
     "        s = (s * 48271 - s // 44488 * 2147483647) % 2**32\n"
     "        s = ((s + 2**31) % 2**32 if s > 0x7FFFFFFF else s) or 0x075BD924\n"
     "        f = f32(s / 2**31)\n"
     "        top = f == 1\n"
     "        f = f32(1 - 2**-24) if top else f\n"
     "        v = f32(a + f32(f32(b - a) * f))\n"
     "        floats.append(f)\n"
     "        ranges.append(down(v) if top and v == b else v)\n"
     "    return floats, ranges\n"
     "def drawn(seed, n, a, b):\n"
     "    g, k = Random(seed), Random(seed)\n"
     "    return [g.getFloat01() if i % 2 else g.getFloat() for i in range(n)], [k.getRange(a, b) for i in range(n)]\n"
     "r = (Random(12345).getFloat(), Random(12345).getRange(10, 20),\n"
     "     [drawn(*c) == model(*c) for c in ((12345, 500, 10, 20), (1, 500, -3, 5), (7, 500, 0, 1),\n"
     "                                       (570515015, 3, 10, 20), (570515015, 3, -3, 5))])",
     "(0.27749010920524597, 12.774901390075684, [True, True, True, True, True])"},
    {"r = all(abs(length(d) - 1) < 1e-5 and d.z >= 0 for d in (randDir((0, 0, 1)) for i in range(200)))",
     "True"},
    {"g = Random(3); r = all(dot(d, (1, 0, 0)) >= 0 for d in (g.getDir(float3(1, 0, 0)) for i in range(200)))",
     "True"},
    // Environment.
    {"r = getEnvironmentVariable('CORVANE_TEST_SURELY_UNSET'), getEnvironmentVariable('CORVANE_TEST')",
     "(None, '1')"},
    {"r = type(getTickCount()), getTime() > 0", "(<class 'int'>, True)"},
};

// Makes one test per row, named by its index; a row put in the middle renumbers those after it,
// which matters to saved test filters.
INSTANTIATE_TEST_SUITE_P(Core, PyCoreCases, testing::ValuesIn(CORE_CASES));

// Gives a test its own directory and undoes changes of the working directory, which would
// otherwise carry over into later tests of the same process.
class PyCoreFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/pycoreXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // Taken before the test body runs, because setCurrentDirectory moves the whole process and
        // the way back must be known by then.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_cwd = cwd;
    }
    void TearDown() override {
        // Leaves the directory before deleting it; the process would otherwise stand in a
        // directory that no longer exists.
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        // The single quotes keep the path one shell word. The removal is recursive because the
        // tests create subdirectories and files below m_dir.
        std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string m_dir, m_cwd;
};

TEST_F(PyCoreFiles, FileNewerComparesWriteTimes) {
    // Fixed write times, 1000000000 and 1500000000, make the outcome independent of the clock and
    // of the order in which the files are written. The accent in the directory name also sends a
    // non-ASCII path through fileNewer.
    std::string code = "import os\nd = '" + m_dir + "/é'\nos.mkdir(d)\n"
        "for name, t in (('old', 1000000000), ('new', 1500000000)):\n"
        "    open(d + '/' + name, 'w').write(name)\n"
        "    os.utime(d + '/' + name, (t, t))\n"
        "r = (fileNewer(d + '/new', d + '/old'), fileNewer(d + '/old', d + '/new'),\n"
        "     fileNewer(d + '/new', d + '/new'), fileNewer(d + '/missing', d + '/old'),\n"
        "     fileNewer(d + '/old', d + '/missing'))";
    // The comparison is strict, so a file is not newer than itself. A missing first file is never
    // newer, while an existing file is newer than a missing second one, which lets a script treat
    // a missing output as out of date.
    EXPECT_EQ(PyTestRun(code), "(True, False, False, False, True)");
}

TEST_F(PyCoreFiles, SetCurrentDirectoryTakesUtf8AndRefusesWhatItCannotName) {
    // The good path holds a space and an accent. The refused ones are a missing directory and a
    // single name of 300 characters, longer than the 255 bytes Linux file systems commonly allow.
    std::string code = "import os\nd = '" + m_dir + "/dossier é'\nos.mkdir(d)\n"
        "r = (setCurrentDirectory(d), os.getcwd() == d, setCurrentDirectory(d + '/missing'),\n"
        "     setCurrentDirectory('/' + 'a' * 300), os.getcwd() == d)";
    // A refusal is a False result and not an exception, and the last value shows that the failed
    // calls left the working directory where the first call had put it.
    EXPECT_EQ(PyTestRun(code), "(True, True, False, False, True)");
}

// A returned pointer stays good through the next seven calls and is overwritten by the eighth. A
// caller that keeps the text longer must copy it.
TEST(PyStrFormat, RotatesEightBuffersAndCutsLongText) {
    const char* first = PyStrFormat("%d-%s", 1, "a");
    EXPECT_STREQ(first, "1-a");
    for (int i = 0; i < 7; ++i)
        PyStrFormat("x");
    EXPECT_STREQ(first, "1-a");  // still valid after 7 more
    PyStrFormat("y");
    EXPECT_STREQ(first, "y");  // the ninth call reuses it
    // Of 5000 characters 4095 are kept, which with the terminating zero makes 4096. Long text is
    // cut without an error, so a caller cannot tell from the call that something is missing.
    std::string big(5000, 'q');
    EXPECT_EQ(std::char_traits<char>::length(PyStrFormat("%s", big.c_str())), 4095u);
    // In the wide format %S takes a narrow string, so the char text abc is widened on its way into
    // the UTF-16 result.
    const wchar* wide = PyStrFormatW(u"%S!", "abc");
    EXPECT_EQ(std::u16string(wide), u"abc!");
}

}  // namespace
