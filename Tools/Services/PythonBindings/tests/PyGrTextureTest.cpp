// gr.Texture on the recording back end: ".png" files written here with libpng, images,
// blits, render targets read back through the recorder's pattern, the refusals, and the
// package's texture loaders.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex.h"
#include "Engine/Gr/GrTex2d.h"
#include "Platform/D3d9/D3d9.h"
#include "Platform/D3dx9/tests/D3dx9PngWrite.h"
#include "Platform/Kernel/DebugOutput.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

namespace {

// texels(texture): level 0 of a 2D texture's pixels converted to ARGB 8888, row by row,
// read from the texture's own copy after everything pending has run.
PyObject* Texels(PyObject*, PyObject* arg) {
    if (!Py_IS_TYPE(arg, &g_pyGrTexture.object)) {
        PyErr_SetString(PyExc_TypeError, "texels expected a gr.Texture");
        return nullptr;
    }
    CIGrTexture* texture = IGrTextureFromHandle(reinterpret_cast<PyGrTexture*>(arg)->texture, "texels");
    if (!texture || texture->m_data->GetType() != DDI_TEXTURE_2D)
        return PyErr_Format(PyExc_TypeError, "texels expected a 2D texture");
    auto* data = static_cast<CIGrTexture2dData*>(texture->m_data);
    data->Flush();
    const void* level;
    int format;
    Coord2u dims;
    data->GetLevel(0, &level, &format, &dims);
    std::vector<u32> argb(size_t(dims.x) * dims.y);
    void* dest[1] = {argb.data()};
    const void* const source[1] = {level};
    if (!level || !GrImageBlt(dest, nullptr, GR_FORMAT_ARGB_8888, source, nullptr, format, dims, 1, 0))
        return PyErr_Format(PyExc_RuntimeError, "texels: no pixels");
    PyObject* list = PyList_New(0);
    for (u32 pixel : argb) {
        PyObject* item = PyLong_FromUnsignedLong(pixel);
        PyList_Append(list, item);
        Py_DECREF(item);
    }
    return list;
}
PyMethodDef s_texels = {"texels", Texels, METH_O, nullptr};

// pixels(texture): every pixel of a one-level texture through save to a TGA file and
// image.load; size(name): the width and height of an image file.
const char* const PRELUDE =
    "import gr, image, package\n"
    "def pixels(texture):\n"
    "    assert texture.save(d + 'pixels.tga') is True\n"
    "    im = image.load(d + 'pixels.tga')\n"
    "    return [im.getPixel(x, y) for y in range(im.getHeight()) for x in range(im.getWidth())]\n"
    "def size(name):\n"
    "    im = image.load(d + name)\n"
    "    return (im.getWidth(), im.getHeight())\n";

std::string Hex(const std::vector<uint32_t>& pixels) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < pixels.size(); ++i)
        out << (i ? ", " : "") << pixels[i];
    out << "]";
    return out.str();
}

class PyGrTextureTest : public TempDirTest, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Eval;
    using CPyGrRecorder::Run;

    void SetUp() override {
        TempDirTest::SetUp();
        Start({&s_texels});
        ASSERT_EQ(Run("d = '" + m_system + "/'\n" + PRELUDE), "");
    }
    void TearDown() override {
        EXPECT_EQ(Run("package.close()\n"), "");
        Stop();
        TempDirTest::TearDown();
    }

    // The 32-bit little-endian value at byte at of a file the script wrote.
    u32 FileHeader(const std::string& name, size_t at) {
        std::ifstream in(m_system + "/" + name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < at + 4)
            return ~0u;
        return u32(u8(bytes[at])) | u32(u8(bytes[at + 1])) << 8 | u32(u8(bytes[at + 2])) << 16 |
               u32(u8(bytes[at + 3])) << 24;
    }

    // The Error lines naming text among the lines logged while code ran.
    int ErrorLinesNaming(const std::string& code, const std::u16string& text, std::string* error) {
        PyTestLogCapture capture;
        *error = Run(code);
        std::u16string log = capture.Take();
        int count = 0;
        for (size_t at = log.find(text); at != std::u16string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
};

TEST_F(PyGrTextureTest, PngFilesOfEveryKindDecodeToTheirPixels) {
    for (const D3dx9PngCase& c : D3dx9PngCases()) {
        SCOPED_TRACE(c.name);
        Make(std::string(c.name) + ".png", D3dx9PngEncode(c.file));
        const std::string load = std::string("gr.Texture(d + '") + c.name + ".png'";
        EXPECT_EQ(Eval("r = pixels(" + load + ", gr.TEXTURE_DISABLE_MIP_MAPPING))\n"), Hex(c.argb));
        EXPECT_EQ(Eval("r = texels(" + load + "))\n"), Hex(c.argb));
    }
    // The extension is matched without regard to case.
    const D3dx9PngCase rgba = D3dx9PngCases()[0];
    Make("A.PNG", D3dx9PngEncode(rgba.file));
    EXPECT_EQ(Eval("r = texels(gr.Texture(d + 'A.PNG'))\n"), Hex(rgba.argb));
}

TEST_F(PyGrTextureTest, UnusablePngsGiveMagentaAndOneErrorLineNamingTheFile) {
    D3dx9PngFile wide = D3dx9PngCases()[0].file;  // 6 x 4: refused by the texture layer
    wide.width = 6;
    wide.rows.resize(6 * 4 * 4, 0x80);
    std::string noise(200, '\0');
    std::mt19937 random(3);
    for (char& c : noise)
        c = char(random());
    const std::pair<const char*, std::string> files[] = {
        {"wide.png", D3dx9PngEncode(wide)}, {"noise.png", noise}, {"empty.png", ""}, {"missing.png", ""}};
    const std::string magenta = Hex(std::vector<uint32_t>(16, 0xFFFF00FF));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        if (std::string(name) != "missing.png")
            Make(name, bytes);
        std::string error;
        std::u16string wideName(name, name + std::char_traits<char>::length(name));
        EXPECT_EQ(ErrorLinesNaming(std::string("t = gr.Texture(d + '") + name + "')\n", wideName, &error), 1);
        EXPECT_EQ(error, "");
        EXPECT_EQ(Eval("r = texels(t)\n"), magenta);
    }
    {
        // The size the core refuses is told with the file's name, not as memory's.
        PyTestLogCapture capture;
        EXPECT_EQ(Run("t = gr.Texture(d + 'wide.png')\n"), "");
        std::u16string log = capture.Take();
        EXPECT_NE(log.find(u"wide.png' dimensions not a power of two"), std::u16string::npos);
        EXPECT_EQ(log.find(u"(memory)"), std::u16string::npos);
    }
    // A decoded file whose texture will not lock for reading (the decoder's own lock for
    // writing is the first): magenta too, not an assertion.
    Make("locked.png", D3dx9PngEncode(D3dx9PngCases()[0].file));
    Platform::D3d9InjectFault("LockRect", 2, Platform::D3DERR_INVALIDCALL);
    std::string error;
    EXPECT_EQ(ErrorLinesNaming("t = gr.Texture(d + 'locked.png')\n", u"locked.png", &error), 1);
    Platform::D3d9ClearFaults();
    EXPECT_EQ(Eval("r = texels(t)\n"), magenta);
}

TEST_F(PyGrTextureTest, ImageTexturesCopyThePixelsAndBlitImageCopiesChanges) {
    EXPECT_EQ(Eval("im = image.create(gr.FORMAT_ARGB_8888, 4, 4)\n"
                   "im.setPixel(1, 2, 0xFF112233)\n"
                   "t = gr.Texture(im, gr.TEXTURE_ENABLE_MODIFICATION | gr.TEXTURE_DISABLE_MIP_MAPPING)\n"
                   "im.setPixel(1, 2, 0xFF445566)\n"
                   "a = pixels(t)[9]\n"
                   "t.blitImage(im)\n"
                   "r = (hex(a), hex(pixels(t)[9]), hex(pixels(t)[0]))\n"),
              "('0xff112233', '0xff445566', '0x0')");
    // A TGA file holds one level: a texture with its mip chain writes level 0 there; a DDS
    // file holds the chain. A texture saves in its own format whatever format is given (that
    // one is for reading render targets back), so an ARGB texture keeps its alpha.
    EXPECT_EQ(Eval("im.setPixel(1, 2, 0x80445566)\n"
                   "t = gr.Texture(im)\n"
                   "r = (t.save(d + 'chain.tga', gr.FORMAT_RGB_888), size('chain.tga'),\n"
                   "     hex(image.load(d + 'chain.tga').getPixel(1, 2)), t.save(d + 'chain.dds'),\n"
                   "     t.save(d + 'rgb.tga', gr.FORMAT_RGB_555), size('rgb.tga'), t.save(d + 'any.tga', 99))\n"),
              "(True, (4, 4), '0x80445566', True, True, (4, 4), True)");
    EXPECT_EQ(FileHeader("chain.dds", 28), 3u) << "mip count";
    for (const char* name : {"chain.tga", "rgb.tga"})
        EXPECT_EQ(FileHeader(name, 16) & 0xFF, 32u) << name << ": bits per pixel";
}

TEST_F(PyGrTextureTest, RefusedArgumentsRaiseAndNameWhatWasWrong) {
    Make("file.tga", "");
    ASSERT_EQ(Run("im4 = image.create(gr.FORMAT_ARGB_8888, 4, 4)\n"
                  "im8 = image.create(gr.FORMAT_ARGB_8888, 8, 8)\n"
                  "fixed = gr.Texture(im4)\n"
                  "modifiable = gr.Texture(im4, gr.TEXTURE_ENABLE_MODIFICATION)\n"
                  "target = gr.createRenderTarget(4, 4, gr.FORMAT_ARGB_8888)\n"
                  "big = gr.createRenderTarget(16384, 16384, gr.FORMAT_ARGB_8888)\n"
                  "loaded = gr.Texture(d + 'file.tga', gr.TEXTURE_ENABLE_MODIFICATION)\n"),
              "");
    const PyScriptCase cases[] = {
        // Images the core refuses: its own Error line is the message.
        {"gr.Texture(image.Image())", "ValueError: GrTextureCreate(): No pixels given"},
        // Sizes it refuses are named by side.
        {"gr.Texture(image.create(gr.FORMAT_ARGB_8888, 6, 4))", "ValueError: Texture: the image's width 6 is not a power of two"},
        {"gr.Texture(image.create(gr.FORMAT_ARGB_8888, 8, 12))", "ValueError: Texture: the image's height 12 is not a power of two"},
        {"gr.Texture(image.create(gr.FORMAT_ARGB_8888, 2, 2))", "ValueError: Texture: the image's width 2 is below 4"},
        {"gr.Texture(image.create(gr.FORMAT_ARGB_8888, 16384, 1))", "ValueError: Texture: the image's height 1 is below 4"},
        {"gr.Texture(im4, 0x10000)", "ValueError: GrTextureCreate(): Flags 0x10000 are not the caller's"},
        {"gr.Texture(im4, 0x2000)", "ValueError: Texture: flags 0x2000 hand the pixels over"},
        {"gr.Texture(3)", "TypeError: Texture: the source is neither a file name nor an image.Image"},
        {"gr.createRenderTarget(0, 4, gr.FORMAT_ARGB_8888)", "ValueError: createRenderTarget: the width 0 is not 1 to 16384"},
        {"gr.createRenderTarget(4, -1, gr.FORMAT_ARGB_8888)", "ValueError: createRenderTarget: the height -1 is not 1 to 16384"},
        {"gr.createRenderTarget(4, 4, gr.FORMAT_DXT1)", "ValueError: createRenderTarget: format 18 cannot be rendered to"},
        {"gr.createRenderTarget(4, 4, gr.FORMAT_P_8)", "ValueError: createRenderTarget: format 16 cannot be rendered to"},
        {"gr.createRenderTarget(4, 4, gr.FORMAT_ARGB_8888, 2)", "ValueError: GrTextureCreateRenderTarget(): Flags 0x2 outside 0x1411"},
        {"gr.createDepthTexture(4, 0)", "ValueError: createDepthTexture: the height 0 is not 1 to 16384"},
        {"target.update(2**31, 16, gr.FORMAT_ARGB_8888)", "ValueError: update: the width 2147483648 is not 1 to 16384"},
        {"target.update(16, 16385, gr.FORMAT_ARGB_8888)", "ValueError: update: the height 16385 is not 1 to 16384"},
        {"target.update(-1, 16, gr.FORMAT_ARGB_8888)", "ValueError: update: the width -1 is not 1 to 16384"},
        {"target.update(2**32 - 1, 16, gr.FORMAT_ARGB_8888)",
         "ValueError: update: the width 4294967295 is not 1 to 16384"},
        // Blits: the size must match the recorded one, which a file texture leaves at 0 x 0.
        // Neither a larger image nor a smaller one (no corner is filled).
        {"modifiable.blitImage(im8)", "TypeError: blitImage: the image is 8x8 and the texture 4x4: the sizes must be equal"},
        {"gr.Texture(im8, gr.TEXTURE_ENABLE_MODIFICATION).blitImage(im4)",
         "TypeError: blitImage: the image is 4x4 and the texture 8x8: the sizes must be equal"},
        {"loaded.blitImage(im4)", "TypeError: blitImage: the image is 4x4 and the texture 0x0: the sizes must be equal"},
        {"modifiable.blitImage(3)", "TypeError: blitImage expected a image.Image."},
        {"fixed.blitImage(im4)", "RuntimeError: blitImage: the texture was not made with TEXTURE_ENABLE_MODIFICATION"},
        {"fixed.update(8, 8, gr.FORMAT_ARGB_8888)", "RuntimeError: update: the texture is not a render target"},
        {"target.save(d + 'x.tga', gr.FORMAT_P_8)", "ValueError: save: format 16 is not an image format"},
        // A read-back in a format whose image would pass the image cap (2 GiB here).
        {"big.save(d + 'x.dds', gr.FORMAT_ARGB_16161616)", "ValueError: save: a 16384x16384 image is too large"},
    };
    for (const PyScriptCase& c : cases)
        EXPECT_EQ(Run(std::string(c.code) + "\n"), c.expected) << c.code;
}

TEST_F(PyGrTextureTest, RenderTargetsSaveTheirRecordedSizeAndFollowOnlyASuccessfulUpdate) {
    // The recorder reads back opaque, red x, green y, blue x xor y.
    auto pattern = [](u32 x, u32 y) { return std::to_string(DdiRecorderPixel(x, y)); };
    EXPECT_EQ(Eval("t = gr.createRenderTarget(64, 32, gr.FORMAT_ARGB_8888)\n"
                   "dev = gr.Device()\n"
                   "ok = t.save(d + 'a.tga')\n"
                   "im = image.load(d + 'a.tga')\n"
                   "r = (ok, size('a.tga'), im.getPixel(63, 31), im.getPixel(5, 9))\n"),
              "(True, (64, 32), " + pattern(63, 31) + ", " + pattern(5, 9) + ")");
    EXPECT_EQ(Eval("t.update(16, 8, gr.FORMAT_XRGB_8888)\n"
                   "t.save(d + 'b.tga')\n"
                   "try:\n"
                   "    t.update(0, 8, gr.FORMAT_ARGB_8888)\n"
                   "except ValueError as e:\n"
                   "    refused = str(e)\n"
                   "t.save(d + 'c.tga', gr.FORMAT_RGB_555)\n"
                   "r = (size('b.tga'), refused, size('c.tga'))\n"),
              "((16, 8), 'update: the width 0 is not 1 to 16384', (16, 8))");
    std::string error;
    EXPECT_EQ(ErrorLinesNaming("r = t.save(d + 'd.xyz')\n", u"d.xyz", &error), 1);
    EXPECT_EQ(Eval(""), "False");
    EXPECT_EQ(Run("del dev, t, im\n"), "");
}

TEST_F(PyGrTextureTest, SavingATargetFlushesFirstAndKeepsTheScriptsTarget) {
    ASSERT_EQ(Run("dev = gr.Device()\n"
                  "t = gr.createRenderTarget(8, 8, gr.FORMAT_ARGB_8888)\n"
                  "other = gr.createRenderTarget(4, 4, gr.FORMAT_ARGB_8888)\n"),
              "");
    PyObject* other = PyDict_GetItemString(m_globals, "other");
    ASSERT_TRUE(GrDeviceSetRenderTarget(nullptr, reinterpret_cast<PyGrTexture*>(other)->texture, true));
    CIGrTexture* before = IGrDeviceGetActive()->m_renderTexture;
    ASSERT_NE(before, nullptr);
    // A clear leaves a sub-frame open, inside which targets cannot change.
    EXPECT_EQ(Eval("dev.clear(gr.CLEAR_COLOR, 0)\nr = t.save(d + 't.tga')\n"), "True");
    EXPECT_EQ(IGrDeviceGetActive()->m_renderTexture, before);
    EXPECT_EQ(Eval("r = size('t.tga')\n"), "(8, 8)");
    ASSERT_TRUE(GrDeviceSetRenderTarget(nullptr, nullptr, true));
    // Without a device there is nothing to read back.
    ASSERT_EQ(Run("del dev\n"), "");
    std::string error;
    EXPECT_EQ(ErrorLinesNaming("r = t.save(d + 'u.tga')\n", u"u.tga", &error), 1);
    EXPECT_EQ(Eval(""), "False");
}

TEST_F(PyGrTextureTest, PackageLoadersMatchTheLooseFileOrGiveNoneWithAnErrorLine) {
    ASSERT_EQ(Run("im = image.create(gr.FORMAT_ARGB_8888, 8, 4)\n"
                  "for i in range(32):\n"
                  "    im.setPixel(i % 8, i // 8, 0xFF000000 | i * 0x070503)\n"
                  "im.save(d + 'a.tga')\n"),
              "");
    Make("junk.tga", "not an image");
    // A DDS cube map for the cube loader, written by the image library.
    ImgBits* cube = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, {4, 4}, 1);
    for (u32 face = 0; face < 6; ++face)
        std::fill_n(static_cast<u32*>(cube[face][0]), 16, 0xFF000000u | face);
    ASSERT_TRUE(GrImageSaveCubeFile((m_root + u"\\cube.dds").c_str(), cube, GR_FORMAT_ARGB_8888, {4, 4}, 1));
    GrImageCubeFree(cube);

    EXPECT_EQ(Eval("loose = [im.getPixel(x, y) for y in range(4) for x in range(8)]\n"
                   "package.create(d + 'p.pak')\n"
                   "for n in ('a.tga', 'junk.tga', 'cube.dds'):\n"
                   "    package.addFile(d + n)\n"
                   "package.close()\n"
                   "package.open(d + 'p.pak')\n"
                   "t = package.loadTexture('a.tga')\n"
                   "c = package.loadTextureCube('cube.dds')\n"
                   "r = (texels(t) == loose, type(c).__name__, package.loadTexture('absent.tga'))\n"),
              "(True, 'Texture', None)");
    std::string error;
    EXPECT_EQ(ErrorLinesNaming("r = (package.loadTexture('junk.tga'), package.loadTextureCube('a.tga'))\n",
                               u"is not a", &error),
              2);
    EXPECT_EQ(Eval(""), "(None, None)");
    EXPECT_EQ(Eval("r = type(gr.loadTextureCube(d + 'cube.dds')).__name__\n"), "'Texture'");
}

}  // namespace
