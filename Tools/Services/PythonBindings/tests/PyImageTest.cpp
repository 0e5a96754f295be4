#include "Tools/Services/PythonBindings/PyImage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Gfx/Package/Package.h"
#include "Tools/Services/PythonBindings/tests/PyScriptFolderTest.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

// img(format, w, h, pixels): an image made pixel by pixel; err(call): the name of the
// exception a call raises; a: a 3 x 2 ARGB image of distinct pixels.
constexpr const char* PRELUDE =
    "def img(fmt, w, h, pixels):\n"
    "    m = image.create(fmt, w, h)\n"
    "    for i, c in enumerate(pixels): m.setPixel(i % w, i // w, c)\n"
    "    return m\n"
    "def err(call):\n"
    "    try: call()\n"
    "    except Exception as e: return type(e).__name__\n"
    "    return 'accepted'\n"
    "def pixels(m): return [hex(m.getPixel(x, y)) for y in range(m.getHeight()) for x in range(m.getWidth())]\n"
    "a = img(2, 3, 2, [0x01020304, 0x11121314, 0x21222324, 0x31323334, 0x41424344, 0x51525354])\n";

class PyImageCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyImageCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(PRELUDE + std::string(GetParam().code)), GetParam().expected) << GetParam().code;
}

const PyScriptCase IMAGE_CASES[] = {
    // Reads clamp as unsigned: -1 is the last column or row.
    {"r = hex(a.getPixel(-1, -1)), hex(a.getPixel(3, 0)), hex(a.getPixel(1, 9)), hex(a.getPixel(0, 0))",
     "('0x51525354', '0x21222324', '0x41424344', '0x1020304')"},
    // Writes outside the image are refused and change nothing.
    {"before = pixels(a)\n"
     "r = err(lambda: a.setPixel(3, 0, 5)), err(lambda: a.setPixel(-1, 0, 5)), err(lambda: a.setPixel(0, 2, 5)), "
     "pixels(a) == before",
     "('TypeError', 'TypeError', 'TypeError', True)"},
    // Bilinear sampling: the centre of a 2 x 2 image is pixel (1, 1) with its clamped
    // neighbours; u = 1 wraps to 0; a quarter in, every channel is the hand-computed blend.
    {"b = img(2, 2, 2, [0x00000000, 0x10203040, 0x80808080, 0xFF00FF00])\n"
     "r = hex(b.sample(0.5, 0.5)), b.sample(1.0, 0) == b.sample(0, 0), hex(b.sample(0.25, 0.25)), "
     "hex(b.sample(-0.75, 2.25))",
     "('0xff00ff00', True, '0x63286b30', '0x63286b30')"},
    // RGB 888 keeps blue, green, red; reads without alpha; samples with alpha 255.
    {"c = img(6, 2, 1, [0x00112233, 0xFF445566])\n"
     "r = pixels(c), hex(c.sample(0, 0)), hex(c.sample(0.5, 0))",
     "(['0x112233', '0x445566'], '0xff112233', '0xff445566')"},
    // XRGB reads and samples but is not written; other formats neither.
    {"x = image.create(3, 2, 2)\n"
     "l = image.create(14, 2, 2)\n"
     "r = x.getPixel(1, 1), x.sample(0, 0), err(lambda: x.setPixel(0, 0, 1)), err(lambda: l.getPixel(0, 0)), "
     "err(lambda: l.setPixel(0, 0, 1)), err(lambda: l.sample(0, 0))",
     "(0, 0, 'TypeError', 'TypeError', 'TypeError', 'TypeError')"},
    // An image with no pixels.
    {"e = image.Image()\n"
     "r = (e.getWidth(), e.getHeight(), image.Image.__doc__, err(lambda: e.getPixel(0, 0)),\n"
     "     err(lambda: e.setPixel(0, 0, 1)), err(lambda: e.sample(0, 0)), err(lambda: e.save('x.bmp')),\n"
     "     err(lambda: e.scale(2, 2)), err(e.vsmCompress), err(lambda: e.vsmDecompress(0, 1)),\n"
     "     err(lambda: image.Image(1)), err(lambda: a.alphaMip()))",
     "(0, 0, 'Image object', 'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError', 'TypeError', "
     "'TypeError', 'TypeError', 'TypeError')"},
    // create refuses before allocating; a new image is zero-filled.
    {"r = [err(lambda: image.create(*c)) for c in ((-1, 1, 1), (28, 1, 1), (16, 1, 1), (2, 0, 1), (2, 1, -1),\n"
     "     (2, 65536, 65536), (0, 0x7fffffff, 0x7fffffff))], set(pixels(image.create(2, 8, 8))), "
     "image.create(27, 2, 2).getWidth()",
     "(['ValueError', 'ValueError', 'ValueError', 'ValueError', 'ValueError', 'ValueError', 'ValueError'], "
     "{'0x0'}, 2)"},
    // A size refused names its side.
    {"def text(call):\n    try: call()\n    except ValueError as e: return str(e)\n"
     "r = [text(lambda: image.create(2, 0, 1)), text(lambda: image.create(2, 16384, -1))]",
     "['create: the width 0 is not 1 to 2147483647', 'create: the height -1 is not 1 to 2147483647']"},
    // Positions that are not finite, or whose product with the size is not, are refused.
    {"r = [err(lambda: a.sample(*p)) for p in ((float('nan'), 0), (0, float('inf')), (3e38, 0), (0, -3e38))]",
     "['ValueError', 'ValueError', 'ValueError', 'ValueError']"},
    // scale: a refused size leaves the image as it was; a constant image stays constant.
    {"before = pixels(a)\n"
     "s = img(2, 2, 2, [0xff808080] * 4)\n"
     "s.scale(5, 3)\n"
     "r = err(lambda: a.scale(0, 2)), err(lambda: a.scale(2, 0)), err(lambda: a.scale(1 << 20, 1 << 20)), "
     "pixels(a) == before, s.getWidth(), s.getHeight(), set(pixels(s))",
     "('ValueError', 'ValueError', 'ValueError', True, 5, 3, {'0xff808080'})"},
    // Shadow-map packing refuses other formats and a range that is not finite.
    {"l = image.create(14, 2, 2)\n"
     "r = (err(a.vsmCompress), err(l.vsmCompress), err(lambda: a.vsmDecompress(0, 1)),\n"
     "    err(lambda: l.vsmDecompress(float('nan'), 1)), err(lambda: l.vsmDecompress(0, float('inf'))), "
     "l.vsmDecompress(0, 1), err(lambda: l.vsmDecompress(0, 1)))",
     "('TypeError', 'TypeError', 'TypeError', 'ValueError', 'ValueError', None, 'TypeError')"},
};

INSTANTIATE_TEST_SUITE_P(Image, PyImageCases, testing::ValuesIn(IMAGE_CASES));

// The image named name in a fresh namespace after running code; the namespace is kept in
// globals for the caller to release.
PyImageObject* RunAndGet(const std::string& code, const char* name, PyObject** globals) {
    PyTestStart();
    *globals = PyDict_New();
    PyDict_SetItemString(*globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(("import image\n" + code).c_str(), Py_file_input, *globals, *globals);
    if (!done) {
        ADD_FAILURE() << PyTestTakeError();
        return nullptr;
    }
    Py_DECREF(done);
    return PyImageGet(PyDict_GetItemString(*globals, name), "test");
}

TEST(PyImageVsm, DecompressSplitsDepthAndCompressPacksItBack) {
    PyObject* globals;
    PyImageObject* v = RunAndGet("v = image.create(14, 2, 1)\n", "v", &globals);
    ASSERT_NE(v, nullptr);
    static_cast<u8*>(v->bits[0])[1] = 255;
    PyObject* done = PyRun_String("v.vsmDecompress(0, 1)\n", Py_file_input, globals, globals);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    Py_DECREF(done);
    ASSERT_EQ(v->format, GR_FORMAT_ARGB_16161616);
    EXPECT_EQ(v->levels, 1u);
    // Coarse depth in red, its square in green, the fine parts in blue and alpha (memory
    // order fz, cz2, cz, fz2): depth 1 is all coarse, depth 0 all zero.
    const u16* words = static_cast<const u16*>(v->bits[0]);
    EXPECT_EQ(std::vector<u16>(words, words + 8), (std::vector<u16>{0, 0, 0, 0, 0, 65535, 65535, 0}));
    // Back to 8 bits over (0, 1): both ends survive.
    done = PyRun_String("r = v.vsmCompress()\n", Py_file_input, globals, globals);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    Py_DECREF(done);
    ASSERT_EQ(v->format, GR_FORMAT_L_8);
    const u8* bytes = static_cast<const u8*>(v->bits[0]);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 255);
    PyObject* range = PyDict_GetItemString(globals, "r");
    EXPECT_EQ(PyFloat_AsDouble(PyTuple_GetItem(range, 0)), 0.0);
    EXPECT_EQ(PyFloat_AsDouble(PyTuple_GetItem(range, 1)), 1.0);
    Py_DECREF(globals);
}

TEST(PyImageVsm, ConstantDepthCompressesToARangeOfOneHundredthAndZeros) {
    // Depth 0.25: 16z is whole, so the fine parts are 0 and the coarse depth is 16383/65535.
    PyObject* globals;
    PyImageObject* v = RunAndGet("v = image.create(14, 3, 2)\nv.vsmDecompress(0.25, 0.75)\n"
                                 "r = v.vsmCompress()\n",
                                 "v", &globals);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->format, GR_FORMAT_L_8);
    const u8* bytes = static_cast<const u8*>(v->bits[0]);
    EXPECT_EQ(std::string(bytes, bytes + 6), std::string(6, '\0'));
    PyObject* range = PyDict_GetItemString(globals, "r");
    float z = 16383.0f / 65535.0f;
    EXPECT_EQ(PyFloat_AsDouble(PyTuple_GetItem(range, 0)), double(z));
    EXPECT_EQ(PyFloat_AsDouble(PyTuple_GetItem(range, 1)), double(z + 0.01f));
    Py_DECREF(globals);
}

// A 2 x 1 GIF with a four-colour table: indices 0 and 1, LZW codes clear, 0, 1, end
// in three bits each.
const unsigned char TINY_GIF[] = {
    'G',  'I',  'F',  '8',  '9',  'a',  2,    0,    1,    0,    0x81, 0,    0,     // screen, 4-entry table
    0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0,    0,    0,    0,    0,    0,           // colours
    0x2C, 0,    0,    0,    0,    2,    0,    1,    0,    0,                       // image descriptor
    2,    2,    0x44, 0x0A, 0,    0x3B,                                            // data, trailer
};

class PyImageFileTest : public PyScriptFolderTest {
protected:
    std::string Run(const std::string& code) { return RunIn(PRELUDE, code); }
};

TEST_F(PyImageFileTest, PalettedFilesLoadAsArgbFromDiskAndPackage) {
    Make("p.gif", std::string(reinterpret_cast<const char*>(TINY_GIF), sizeof(TINY_GIF)));
    Make("bad.gif", "GIF89a but nothing else");
    EXPECT_EQ(Run("g = image.load(d + 'p.gif')\n"
                  "r = pixels(g), image.load(d + 'bad.gif'), image.load(d + 'missing.gif')"),
              "(['0xff123456', '0xffabcdef'], None, None)");
    EXPECT_EQ(Run("r = (package.create(d + 'p.pkg'), package.addFile(d + 'p.gif'), package.addFile(d + 'bad.gif'),\n"
                  "    package.close())"),
              "(True, True, True, True)");
    PyTestLogCapture log;
    EXPECT_EQ(Run("package.open(d + 'p.pkg')\n"
                  "r = pixels(package.loadImage('p.gif')), package.loadImage('bad.gif'), "
                  "package.loadImage('missing.gif')"),
              "(['0xff123456', '0xffabcdef'], None, None)");
    std::u16string logged = log.Take();
    EXPECT_NE(logged.find(u"loadImage - 'bad.gif' is not an image file: the GIF data is damaged"), std::u16string::npos)
        << std::string(logged.begin(), logged.end());
}

// image.load reads PNG files (made here by python3-pil) through the texture path's
// decoder, and says why it refuses any other file it cannot read.
TEST_F(PyImageFileTest, LoadReadsPngAndNamesWhyItRefuses) {
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\n"
                             "m = Image.new('RGBA', (3, 2))\n"
                             "m.putdata([(1, 2, 3, 4), (5, 6, 7, 255), (8, 9, 10, 0), (11, 12, 13, 128), "
                             "(14, 15, 16, 255), (255, 0, 0, 255)])\n"
                             "m.save('" + m_system + "/p.png')\n"
                             "m.convert('RGB').save('" + m_system + "/p.jpg', progressive=True)\n\"";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Make("junk.bin", "not an image at all");
    PyTestLogCapture log;
    EXPECT_EQ(Run("m = image.load(d + 'p.png')\n"
                  "r = m.getWidth(), pixels(m), image.load(d + 'p.jpg'), image.load(d + 'junk.bin'), "
                  "image.load(d + 'none.tga')"),
              "(3, ['0x4010203', '0xff050607', '0x8090a', '0x800b0c0d', '0xff0e0f10', '0xffff0000'], None, None, None)");
    const std::u16string logged = log.Take();
    for (const char16_t* line : {u"p.jpg': progressive JPEG is not read", u"junk.bin': not an image file the library reads",
                                 u"none.tga' could not be opened"})
        EXPECT_NE(logged.find(line), std::u16string::npos) << std::string(logged.begin(), logged.end());
    EXPECT_EQ(logged.find(u"p.png"), std::u16string::npos);
}

// A file that a save is writing in place (held for the save alone, with the lock the
// program's readers take) is not read: the load says the file was being written, not what
// the file holds, which by the time the reason is looked for may be the new content whole.
TEST_F(PyImageFileTest, ALoadOfAFileBeingWrittenSaysSo) {
    ASSERT_EQ(Run("r = a.save(d + 'held.tga')"), "True");
    const int writer = open((m_system + "/held.tga").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    PyTestLogCapture log;
    EXPECT_EQ(Run("r = image.load(d + 'held.tga')"), "None");
    const std::u16string logged = log.Take();
    EXPECT_NE(logged.find(u"held.tga': the file was being written"), std::u16string::npos)
        << std::string(logged.begin(), logged.end());
    close(writer);
    EXPECT_EQ(Run("r = pixels(image.load(d + 'held.tga')) == pixels(a)"), "True");
}

// A name that is not UTF-8, as os.listdir gives it (surrogate escapes), names that file in
// every call that takes a file name, as Python's own file functions take it; a lone
// surrogate that no encoding takes raises the encoding's own error, named as such.
TEST_F(PyImageFileTest, NamesThatAreNotUtf8AreTakenAsPythonTakesThem) {
    EXPECT_EQ(Run("import os\n"
                  "n = os.fsdecode(b'caf\\xe9-\\xff')\n"
                  "os.mkdir(d + n)\n"
                  "p = d + n + '/' + n\n"
                  "a.save(p + '.tga')\n"
                  "xml.XmlNode('r').save(p + '.xml')\n"
                  "voxel.Voxel(2, 2, 2).save(p + '.voxel')\n"
                  "c = pointCloud.PointCloud()\n"
                  "c.addPoint((0, 0, 0), (0, 0, 1), 1, 0)\n"
                  "c.save(p + '.pc')\n"
                  "made = package.create(p + '.pak'), package.addFile(p + '.tga'), package.close()\n"
                  "listed = sorted(os.listdir(os.fsencode(d + n)))\n"
                  "r = (pixels(image.load(p + '.tga')) == pixels(a), xml.load(p + '.xml') is not None,\n"
                  "     voxel.load(p + '.voxel') is not None, pointCloud.PointCloud().load(p + '.pc'), made,\n"
                  "     package.open(p + '.pak'), package.close(),\n"
                  "     core.fileNewer(p + '.tga', p + '.xml') in (True, False),\n"
                  "     listed, err(lambda: image.load(d + '\\ud800.tga')))"),
              "(True, True, True, True, (True, True, True), True, True, True, "
              "[b'caf\\xe9-\\xff.pak', b'caf\\xe9-\\xff.pc', b'caf\\xe9-\\xff.tga', b'caf\\xe9-\\xff.voxel', "
              "b'caf\\xe9-\\xff.xml'], 'UnicodeEncodeError')");
}

// A directory in an image file's place is a file that does not open.
TEST_F(PyImageFileTest, LoadOfADirectorySaysItCouldNotBeOpened) {
    std::filesystem::create_directory(m_system + "/folder.png");
    PyTestLogCapture log;
    EXPECT_EQ(Run("r = image.load(d + 'folder.png')"), "None");
    const std::u16string logged = log.Take();
    EXPECT_NE(logged.find(u"folder.png' could not be opened"), std::u16string::npos)
        << std::string(logged.begin(), logged.end());
}

// JPEG holds no alpha: an ARGB image is refused with the formats it takes, and saved
// once converted to one of them.
TEST_F(PyImageFileTest, JpegSaveNamesTheFormatsItTakes) {
    PyTestLogCapture log;
    EXPECT_EQ(Run("m = image.create(2, 8, 8)\n"
                  "r = m.save(d + 'a.jpg'), m.save(d + 'b.JPG', 14), m.save(d + 'x.jpg', 3), m.save(d + 'y.jpg', 6)"),
              "(False, False, True, True)");
    const std::u16string logged = log.Take();
    for (const char16_t* line : {u"a.jpg': JPEG is not written from ARGB 8888 (format 2); it takes XRGB 8888 (format 3) "
                                 u"or RGB 888 (format 6), as in save(name, 3)",
                                 u"b.JPG': JPEG is not written from L 8 (format 14)"})
        EXPECT_NE(logged.find(line), std::u16string::npos) << std::string(logged.begin(), logged.end());
    EXPECT_EQ(logged.find(u"could not be encoded"), std::u16string::npos);
    EXPECT_EQ(Run("r = image.load(d + 'x.jpg').getWidth(), image.load(d + 'y.jpg').getWidth()"), "(8, 8)");
}

// BMP, PCX, GIF and TGA are written from some formats only: another is refused with
// the formats the type takes, as JPEG's is.
TEST_F(PyImageFileTest, SavesNameTheFormatsEachTypeTakes) {
    PyTestLogCapture log;
    EXPECT_EQ(Run("m = image.create(2, 8, 8)\n"
                  "r = m.save(d + 'a.bmp'), m.save(d + 'a.pcx'), m.save(d + 'a.gif'), m.save(d + 'b.bmp', 7), "
                  "m.save(d + 'b.pcx', 14), m.save(d + 'a.tga', 3), m.save(d + 'b.tga', 5)"),
              "(False, False, False, True, True, False, True)");
    const std::u16string logged = log.Take();
    for (const char16_t* line :
         {u"a.bmp': BMP is not written from ARGB 8888 (format 2); it takes XRGB 8888 (format 3), RGB 888 (format 6), "
          u"RGB 565 (format 7) or RGB 555 (format 8), as in save(name, 3)",
          u"a.pcx': PCX is not written from ARGB 8888 (format 2); it takes RGB 888 (format 6) or L 8 (format 14), as "
          u"in save(name, 6)",
          u"a.gif': GIF is not written from ARGB 8888 (format 2); it takes paletted images only, which scripts' images "
          u"are not",
          u"a.tga': TGA is not written from XRGB 8888 (format 3); it takes ARGB 8888 (format 2), ARGB 1555 (format 5), "
          u"RGB 888 (format 6), RGB 555 (format 8), L 8 (format 14) or A 8 (format 15), as in save(name, 2)"})
        EXPECT_NE(logged.find(line), std::u16string::npos) << std::string(logged.begin(), logged.end());
    EXPECT_EQ(logged.find(u"could not be encoded"), std::u16string::npos);
}

// A refused save says why in one line: a type the library does not write names the types
// it writes, a type that takes other formats names them, and a file that could not be
// written has the writer's line alone.
TEST_F(PyImageFileTest, ARefusedSaveSaysWhyInOneLine) {
    const std::u16string d(m_system.begin(), m_system.end());
    const std::u16string written = u"; it writes ctex, cttx, bmp, dcx, dds, jpg, gif, pcx, psd, raw, rle and tga";
    const struct {
        const char* name;
        std::u16string line;
    } cases[] = {
        {"a.png", u"save - '" + d + u"/a.png': the image library writes no 'png' files" + written},
        {"a.hdr", u"save - '" + d + u"/a.hdr': the image library writes no 'hdr' files" + written},
        {"a.tif", u"save - '" + d + u"/a.tif': the image library writes no 'tif' files" + written},
        {"a.ctex", u"save - '" + d + u"/a.ctex': CTEX is not written from ARGB 8888 (format 2); it takes DXT1 (format "
                   u"18), DXT2 (format 19), DXT3 (format 20), DXT4 (format 21), DXT5 (format 22), DXTA (format 23), DXTL "
                   u"(format 24), DXTN (format 25) or 3DC (format 26), as in save(name, 18)"},
        {"none/a.tga", u"Unable to write \"" + d + u"/none/a.tga\" (No such file or directory); the previous file is "
                       u"unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PyTestLogCapture log;
        EXPECT_EQ(Run(std::string("r = image.create(2, 8, 8).save(d + '") + c.name + "')"), "False");
        EXPECT_EQ(log.Take(), c.line);
    }
    EXPECT_EQ(Run("r = image.create(2, 8, 8).save(d + 'b.ctex', 18), image.load(d + 'b.ctex').getWidth()"), "(True, 8)");
}

// A BMP whose bit-field masks match no format the library reads is refused as such, not
// as damaged (the file is made here, byte by byte).
TEST_F(PyImageFileTest, LoadNamesBitFieldMasksItDoesNotRead) {
    const std::string make = "/usr/bin/python3 -c \"import struct\n"
                             "info = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 32, 3, 16, 0, 0, 0, 0)\n"
                             "masks = struct.pack('<III', 1, 2, 4)\n"
                             "head = b'BM' + struct.pack('<IHHI', 14 + 40 + 12 + 16, 0, 0, 14 + 40 + 12)\n"
                             "open('" + m_system + "/masks.bmp', 'wb').write(head + info + masks + bytes(16))\n\"";
    ASSERT_EQ(std::system(make.c_str()), 0);
    PyTestLogCapture log;
    EXPECT_EQ(Run("r = image.load(d + 'masks.bmp')"), "None");
    const std::u16string logged = log.Take();
    EXPECT_NE(logged.find(u"masks.bmp': BMP bit-field masks red 00000001, green 00000002, blue 00000004, alpha "
                          u"00000000 are not read"),
              std::u16string::npos)
        << std::string(logged.begin(), logged.end());
}

// A JPEG whose header asks for 65535 x 65535 pixels (made by python3-pil, its frame
// header patched) is refused in one line that names the file and the size, from disk
// and from a package: no second line calls it damaged.
TEST_F(PyImageFileTest, AnImageTooLargeToHoldIsRefusedInOneLine) {
    const std::string make = "/usr/bin/python3 -c \"from PIL import Image\n"
                             "import io\n"
                             "b = io.BytesIO()\n"
                             "Image.new('RGB', (8, 8)).save(b, 'JPEG')\n"
                             "j = bytearray(b.getvalue())\n"
                             "sof = j.index(b'\\xff\\xc0')\n"
                             "j[sof + 5:sof + 9] = b'\\xff' * 4\n"
                             "open('" + m_system + "/huge.jpg', 'wb').write(j)\n\"";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_EQ(Run("r = package.create(d + 'h.pkg'), package.addFile(d + 'huge.jpg'), package.close()"),
              "(True, True, True)");
    const struct {
        const char* load;
        const char16_t* line;
    } cases[] = {
        {"image.load(d + 'huge.jpg')", u"huge.jpg': the image of 65535 x 65535 pixels is too large"},
        {"package.loadImage('huge.jpg')", u"loadImage - 'huge.jpg' is not an image file: the image of 65535 x 65535 "
                                          u"pixels is too large"},
    };
    ASSERT_EQ(Run("r = package.open(d + 'h.pkg')"), "True");
    for (const auto& c : cases) {
        PyTestLogCapture log;
        EXPECT_EQ(Run(std::string("r = ") + c.load), "None") << c.load;
        const std::u16string logged = log.Take();
        EXPECT_NE(logged.find(c.line), std::u16string::npos) << std::string(logged.begin(), logged.end());
        EXPECT_EQ(logged.find(u"too large"), logged.rfind(u"too large")) << std::string(logged.begin(), logged.end());
        EXPECT_EQ(logged.find(u"damaged"), std::u16string::npos) << std::string(logged.begin(), logged.end());
    }
}

TEST_F(PyImageFileTest, DdsSaveAndLoadKeepEveryLevel) {
    Coord2u dims{4, 4};
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, 3, nullptr);
    u64 bytes = GrImageCalcSize(GR_FORMAT_ARGB_8888, dims, 3);
    u8* data = static_cast<u8*>(bits[2]);  // the smallest level comes first
    for (u64 i = 0; i < bytes; ++i)
        data[i] = u8(i * 7 + 1);
    PyTestStart();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "m", PyImageWrap(bits, GR_FORMAT_ARGB_8888, dims, 3));
    Py_DECREF(PyDict_GetItemString(globals, "m"));
    std::string code = "import image\nd = '" + m_system + "/'\n"
                       "saved = m.save(d + 'm.dds'), m.save(d + 'm6.dds', 6), m.save(d + 'm.xyz'), "
                       "m.save(d + 'm.dds', 99), m.save(d + 'm.dds', 16), m.save(d + 'none/m.dds')\n"
                       "n = image.load(d + 'm.dds')\n"
                       "l = image.load(d + 'm6.dds')\n"
                       "r = [hex(l.getPixel(x, 0)) for x in range(4)] == [hex(m.getPixel(x, 0) & 0xffffff) for x in range(4)]\n";
    PyTestLogCapture log;
    PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    ASSERT_NE(done, nullptr) << PyTestTakeError();
    Py_DECREF(done);
    PyObject* saved = PyObject_Repr(PyDict_GetItemString(globals, "saved"));
    EXPECT_STREQ(PyUnicode_AsUTF8(saved), "(True, True, False, False, False, False)");
    Py_DECREF(saved);
    std::u16string logged = log.Take();
    for (const char16_t* line : {u"m.xyz': the image library writes no 'xyz' files", u"format 99 cannot be written",
                                 u"format 16 cannot be written", u"none/m.dds\" (No such file or directory)"})
        EXPECT_NE(logged.find(line), std::u16string::npos) << std::string(line, line + 20);
    // Converted on the way out: RGB 888 with every level and the colours of the source.
    PyImageObject* l = PyImageGet(PyDict_GetItemString(globals, "l"), "test");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->format, GR_FORMAT_RGB_888);
    EXPECT_EQ(l->levels, 3u);
    EXPECT_EQ(PyDict_GetItemString(globals, "r"), Py_True);
    PyImageObject* m = PyImageGet(PyDict_GetItemString(globals, "m"), "test");
    PyImageObject* n = PyImageGet(PyDict_GetItemString(globals, "n"), "test");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->format, GR_FORMAT_ARGB_8888);
    EXPECT_EQ(n->levels, 3u);
    for (unsigned level = 0; level < 3; ++level) {
        u64 size = GrImageCalcSize(GR_FORMAT_ARGB_8888, {4u >> level, 4u >> level}, 1);
        EXPECT_EQ(std::memcmp(n->bits[level], m->bits[level], size_t(size)), 0) << level;
    }
    Py_DECREF(globals);
}

}  // namespace
