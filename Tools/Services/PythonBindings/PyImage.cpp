#include "Tools/Services/PythonBindings/PyImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/ImgRefusal.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyPng.h"

namespace {

extern PyScriptType s_imageType;

PyImageObject* ImageOf(PyObject* self) { return reinterpret_cast<PyImageObject*>(self); }

Coord2u DimsOf(const PyImageObject* image) { return Coord2u{u32(image->width), u32(image->height)}; }

// Gives the image a new block, freeing the old one.
void Replace(PyImageObject* image, ImgBits bits, int format, const Coord2u& dims, unsigned levels) {
    GrImageFree(image->bits);
    image->bits = bits;
    image->format = format;
    image->width = i32(dims.x);
    image->height = i32(dims.y);
    image->levels = levels;
}

// True when a block of format and dims with levels (six faces of them for a cube) stays
// within the image library's cap (so allocating it can never exhaust the heap).
bool WithinCap(int format, const Coord2u& dims, unsigned levels, bool cube = false) {
    return (cube ? ImgMemCalcCubeBytes(format, dims, levels) : ImgMemCalcBytes(format, dims, levels)) <=
           IMG_MAX_IMAGE_BYTES;
}

PyObject* ImageNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 0)
        return PyRaise(PyExc_TypeError, "Image", "takes no arguments");
    if (!PyArgNoKeywords(kwargs, "Image"))
        return nullptr;
    auto* image = reinterpret_cast<PyImageObject*>(type->tp_alloc(type, 0));
    if (image)
        image->format = GR_FORMATS;
    return reinterpret_cast<PyObject*>(image);
}

void ImageDealloc(PyObject* self) {
    GrImageFree(ImageOf(self)->bits);
    Py_TYPE(self)->tp_free(self);
}

// A decoded block as a script image: a paletted one becomes ARGB 8888 with all its
// levels. The block is taken over (freed on failure). Null without an exception when the
// converted block would pass the cap or the conversion fails.
PyObject* FromDecoded(ImgBits bits, const u32* palette, int format, const Coord2u& dims, unsigned levels) {
    if (palette) {
        ImgBits converted = nullptr;
        if (WithinCap(GR_FORMAT_ARGB_8888, dims, levels)) {
            converted = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, levels, nullptr);
            if (!GrImageBlt(converted, nullptr, GR_FORMAT_ARGB_8888, bits, palette, format, dims, levels, 0)) {
                GrImageFree(converted);
                converted = nullptr;
            }
        }
        GrImageFree(bits);
        if (!converted)
            return nullptr;
        bits = converted;
        format = GR_FORMAT_ARGB_8888;
    }
    return PyImageWrap(bits, format, dims, levels);
}

// ---- Module functions ------------------------------------------------------------------

PyObject* Create(PyObject*, PyObject* args) {
    int format, width, height;
    if (!PyArg_ParseTuple(args, "iii:create", &format, &width, &height))
        return nullptr;
    if (format < 0 || format >= GR_FORMATS)
        return PyRaise(PyExc_ValueError, "create", "format %d is not a pixel format", format);
    if (format == GR_FORMAT_P_8)
        return PyRaise(PyExc_ValueError, "create", "paletted images are not available to scripts");
    if (!PyArgSides(width, height, INT_MAX, "create"))
        return nullptr;
    Coord2u dims{u32(width), u32(height)};
    if (!PyImageCheckSize(format, dims, 1, "create"))
        return nullptr;
    ImgBits bits = GrImageAlloc(format, dims, 1, nullptr);
    // The heap hands back whatever was there: a new image starts black and transparent.
    std::memset(bits[0], 0, size_t(GrImageCalcSize(format, dims, 1)));
    return PyImageWrap(bits, format, dims, 1);
}

// A new image of PNG bytes, which the image library leaves to the D3DX stand-in: ARGB
// 8888, one level. Null when they do not decode.
PyObject* FromPng(const void* data, u32 bytes) {
    Coord2u dims;
    Platform::IDirect3DTexture9* decoded = PyPngDecode(data, bytes, &dims);
    if (!decoded)
        return nullptr;
    ImgBits bits = PyPngTakePixels(decoded, dims, 1);
    return bits ? PyImageWrap(bits, GR_FORMAT_ARGB_8888, dims, 1) : nullptr;
}

// A file the image library did not read: a PNG file is decoded here; anything else
// gives None and one Error line naming the file and why. openError is why the library's
// open failed, if it did: a file a save was writing in place then is not read again for a
// reason, as the save may have ended by then and the reason would be the new file's.
PyObject* LoadRefused(const wchar* path, u32 openError) {
    PyObject* image = nullptr;
    char reason[128] = "the file could not be read";
    bool opened = false;
    if (openError != FILE_ERROR_SHARING)
        FileUseData(
            path, FILE_OPEN_READ,
            [&](const void* data, u32 bytes) {
                if (PyPngIs(data, bytes)) {
                    image = FromPng(data, bytes);
                    StrPrintf(reason, arrsize(reason), "the PNG data is damaged or cut short");
                } else {
                    ImgRefusalReason(data, bytes, reason, arrsize(reason));
                }
                return true;
            },
            &opened, &openError);
    if (openError == FILE_ERROR_SHARING) {
        LogWrite(LOG_TYPE_ERROR, "load - '%S': the file was being written", path);
        Py_RETURN_NONE;
    }
    if (!opened) {
        LogWrite(LOG_TYPE_ERROR, "load - '%S' could not be opened", path);
        Py_RETURN_NONE;
    }
    if (image || PyErr_Occurred())
        return image;
    LogWrite(LOG_TYPE_ERROR, "load - '%S': %s", path, reason);
    Py_RETURN_NONE;
}

PyObject* Load(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:load", PyArgPath, path))
        return nullptr;
    ImgBits bits;
    u32* palette;
    int format;
    Coord2u dims;
    u32 levels;
    u32 openError;
    QuitStopForget();
    const CImgOwnRefusal ownRefusal;  // the refusal's one line names the file
    if (!GrImageLoadFile(path, &bits, &palette, &format, &dims, &levels, &openError))
        return QuitStopped() ? PyRaiseQuitStopped("load") : LoadRefused(path, openError);
    PyObject* image = FromDecoded(bits, palette, format, dims, levels);
    if (image || PyErr_Occurred())
        return image;
    Py_RETURN_NONE;
}

// ---- Pixels ------------------------------------------------------------------------------

bool IsPacked32(int format) { return format == GR_FORMAT_ARGB_8888 || format == GR_FORMAT_XRGB_8888; }

// True for the formats whose pixels scripts read and sample; otherwise false with
// TypeError.
bool CheckReadable(const PyImageObject* image, const char* function) {
    if (IsPacked32(image->format) || image->format == GR_FORMAT_RGB_888)
        return true;
    PyRaise(PyExc_TypeError, function, "format %d has no readable pixels", image->format);
    return false;
}

// The level-0 pixel at (x, y), packed ARGB; RGB 888 reads with alpha 255. Only for the
// formats IsPacked32 and RGB 888.
u32 PixelAt(const PyImageObject* image, u32 x, u32 y) {
    size_t index = size_t(x) + size_t(y) * u32(image->width);
    if (IsPacked32(image->format))
        return static_cast<const u32*>(image->bits[0])[index];
    const u8* p = static_cast<const u8*>(image->bits[0]) + index * 3;
    return 0xFF000000u | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
}

PyObject* GetPixel(PyObject* self, PyObject* args) {
    PyImageObject* image = ImageOf(self);
    int xArg, yArg;
    if (!PyArg_ParseTuple(args, "ii:getPixel", &xArg, &yArg) || !CheckReadable(image, "getPixel"))
        return nullptr;
    // Taken as unsigned, so a negative coordinate reads the last column or row.
    u32 x = u32(xArg) < u32(image->width) ? u32(xArg) : u32(image->width) - 1;
    u32 y = u32(yArg) < u32(image->height) ? u32(yArg) : u32(image->height) - 1;
    u32 pixel = PixelAt(image, x, y);
    // RGB 888 reads without alpha.
    return PyLong_FromUnsignedLong(image->format == GR_FORMAT_RGB_888 ? pixel & 0xFFFFFFu : pixel);
}

PyObject* SetPixel(PyObject* self, PyObject* args) {
    PyImageObject* image = ImageOf(self);
    int x, y;
    PyObject* colourArg;
    if (!PyArg_ParseTuple(args, "iiO:setPixel", &x, &y, &colourArg))
        return nullptr;
    if (image->format != GR_FORMAT_ARGB_8888 && image->format != GR_FORMAT_RGB_888)
        return PyRaise(PyExc_TypeError, "setPixel", "format %d has no writable pixels", image->format);
    if (u32(x) >= u32(image->width) || u32(y) >= u32(image->height))
        return PyRaise(PyExc_TypeError, "setPixel", "(%d, %d) is outside the %dx%d image", x, y, image->width,
                       image->height);
    u32 colour;
    if (!PyArgColor(colourArg, "setPixel", "the colour", &colour))
        return nullptr;
    size_t index = size_t(u32(x)) + size_t(u32(y)) * u32(image->width);
    if (image->format == GR_FORMAT_ARGB_8888) {
        static_cast<u32*>(image->bits[0])[index] = colour;
    } else {
        u8* p = static_cast<u8*>(image->bits[0]) + index * 3;
        p[0] = u8(colour);
        p[1] = u8(colour >> 8);
        p[2] = u8(colour >> 16);
    }
    Py_RETURN_NONE;
}

// c wrapped into [0, period); false when c is not finite.
bool Wrap(float c, float period, float* out) {
    if (!std::isfinite(c))
        return false;
    c = std::fmod(c, period);
    if (c < 0)
        c += period;
    // A tiny negative remainder rounds up to the period itself: keep it just below.
    *out = c < period ? c : std::nextafter(period, 0.0f);
    return true;
}

PyObject* Sample(PyObject* self, PyObject* args) {
    PyImageObject* image = ImageOf(self);
    float u, v;
    if (!PyArg_ParseTuple(args, "ff:sample", &u, &v) || !CheckReadable(image, "sample"))
        return nullptr;
    float width = float(image->width), height = float(image->height);
    float x, y;
    if (!Wrap(u * width, width, &x) || !Wrap(v * height, height, &y))
        return PyRaise(PyExc_ValueError, "sample", "(%g, %g) is not a finite position", double(u), double(v));
    // Above 2^24 pixels a float size may round up past the last pixel.
    u32 x0 = std::min(u32(x), u32(image->width) - 1), y0 = std::min(u32(y), u32(image->height) - 1);
    u32 x1 = x0 + 1 < u32(image->width) ? x0 + 1 : u32(image->width) - 1;
    u32 y1 = y0 + 1 < u32(image->height) ? y0 + 1 : u32(image->height) - 1;
    float fx = x - float(x0), fy = y - float(y0);
    u32 p00 = PixelAt(image, x0, y0), p10 = PixelAt(image, x1, y0);
    u32 p01 = PixelAt(image, x0, y1), p11 = PixelAt(image, x1, y1);
    u32 result = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        auto c = [shift](u32 p) { return float((p >> shift) & 0xFF); };
        float top = c(p00) + (c(p10) - c(p00)) * fx;
        float bottom = c(p01) + (c(p11) - c(p01)) * fx;
        float value = std::floor(top + (bottom - top) * fy);
        result |= u32(value < 0 ? 0 : value > 255 ? 255 : value) << shift;
    }
    return PyLong_FromUnsignedLong(result);
}

// ---- Whole images -----------------------------------------------------------------------

PyObject* GetWidth(PyObject* self, PyObject*) { return PyLong_FromLong(ImageOf(self)->width); }
PyObject* GetHeight(PyObject* self, PyObject*) { return PyLong_FromLong(ImageOf(self)->height); }

// The file types written from some formats only, by their extension.
struct SaveType {
    const wchar* extension;
    const char* name;
    bool (*writable)(int format);
};
// CTEX and CTTX hold block-compressed levels only.
bool CtexWritable(int format) { return ImgFmtClassify(format) & IMG_FMT_COMPRESSED; }

constexpr SaveType SAVE_TYPES[] = {
    {u"jpg", "JPEG", ImgJpegWritable}, {u"bmp", "BMP", ImgBmpWritable}, {u"rle", "BMP", ImgBmpWritable},
    {u"pcx", "PCX", ImgPcxWritable},   {u"dcx", "DCX", ImgPcxWritable},  {u"gif", "GIF", ImgGifWritable},
    {u"tga", "TGA", ImgTgaWritable},   {u"ctex", "CTEX", CtexWritable},  {u"cttx", "CTTX", CtexWritable},
};

// The type of path's extension when its writer does not write format.
const SaveType* SaveTypeRefusing(const wchar* path, int format) {
    for (const SaveType& type : SAVE_TYPES)
        if (!StrCmpI(NormalizeExtension(path), type.extension, 4) && !type.writable(format))
            return &type;
    return nullptr;
}

// False, with a line naming the formats the type takes (those a script's image can have,
// so not P 8), when path's file type is not written from format.
bool SaveTypeTakes(const wchar* path, int format) {
    const SaveType* type = SaveTypeRefusing(path, format);
    if (!type)
        return true;
    TFArray<int> taken;
    for (int other = 0; other < GR_FORMATS; ++other)
        if (other != GR_FORMAT_P_8 && type->writable(other))
            taken.Add(other);
    TFArray<char, CArrayGrowLocal> list;
    for (unsigned i = 0; i < taken.Count(); ++i)
        StrPrintfAppend(&list, "%s%S (format %d)", !i ? "" : i + 1 < taken.Count() ? ", " : " or ",
                        ImgFmtGetName(taken[i]), taken[i]);
    if (taken.Count())
        LogWrite(LOG_TYPE_ERROR, "save - '%S': %s is not written from %S (format %d); it takes %s, as in save(name, %d)",
                 path, type->name, ImgFmtGetName(format), format, list.Ptr(), taken[0]);
    else
        LogWrite(LOG_TYPE_ERROR, "save - '%S': %s is not written from %S (format %d); it takes paletted images only, "
                 "which scripts' images are not", path, type->name, ImgFmtGetName(format), format);
    return false;
}

PyObject* Save(PyObject* self, PyObject* args) {
    PyImageObject* image = ImageOf(self);
    unsigned format = unsigned(image->format);
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&|I:save", PyArgPath, path, &format))
        return nullptr;
    if (!image->bits)
        return PyRaise(PyExc_TypeError, "save", "the image has no pixels");
    Coord2u dims = DimsOf(image);
    if (format >= unsigned(GR_FORMATS) || format == GR_FORMAT_P_8) {
        LogWrite(LOG_TYPE_ERROR, "save - '%S': format %u cannot be written", path, format);
        Py_RETURN_FALSE;
    }
    TFArray<char, CArrayGrowLocal> written;
    if (!GrImageWrites(path, &written)) {
        LogWrite(LOG_TYPE_ERROR, "save - '%S': the image library writes no '%S' files; it writes %s", path,
                 NormalizeExtension(path), written.Ptr());
        Py_RETURN_FALSE;
    }
    if (!SaveTypeTakes(path, int(format)))
        Py_RETURN_FALSE;
    ImgBits bits = image->bits;
    if (int(format) != image->format) {
        if (!WithinCap(int(format), dims, image->levels)) {
            LogWrite(LOG_TYPE_ERROR, "save - '%S': the image is too large for format %u", path, format);
            Py_RETURN_FALSE;
        }
        bits = GrImageAlloc(int(format), dims, image->levels, nullptr);
        if (!GrImageBlt(bits, nullptr, int(format), image->bits, nullptr, image->format, dims, image->levels, 0)) {
            GrImageFree(bits);
            LogWrite(LOG_TYPE_ERROR, "save - '%S': format %d cannot be converted to format %u", path, image->format,
                     format);
            Py_RETURN_FALSE;
        }
    }
    QuitStopForget();
    // A file that could not be written has the writer's line saying why; the encoders
    // refuse without one.
    CPyErrorLine line;
    bool saved = GrImageSaveFile(path, bits, nullptr, int(format), dims, image->levels);
    if (bits != image->bits)
        GrImageFree(bits);
    if (!saved && QuitStopped())
        return PyRaiseQuitStopped("save");
    if (!saved && !line.Caught())
        LogWrite(LOG_TYPE_ERROR, "save - '%S': the '%S' writer refuses a %ux%u image of format %u with %u levels", path,
                 NormalizeExtension(path), dims.x, dims.y, format, image->levels);
    return PyBool_FromLong(saved);
}

PyObject* Scale(PyObject* self, PyObject* args) {
    PyImageObject* image = ImageOf(self);
    unsigned width, height;
    if (!PyArg_ParseTuple(args, "II:scale", &width, &height))
        return nullptr;
    if (!image->bits)
        return PyRaise(PyExc_TypeError, "scale", "the image has no pixels");
    Coord2u dims{width, height};
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return PyRaise(PyExc_ValueError, "scale", "%ux%u is not an image size", width, height);
    if (!PyImageCheckSize(image->format, dims, 1, "scale"))
        return nullptr;
    ImgBits bits = GrImageAlloc(image->format, dims, 1, nullptr);
    if (!GrImageScale(bits[0], nullptr, image->format, dims, image->bits[0], nullptr, image->format, DimsOf(image),
                      1.0f)) {
        GrImageFree(bits);
        return PyRaise(PyExc_RuntimeError, "scale", "format %d cannot be resampled", image->format);
    }
    Replace(image, bits, image->format, dims, 1);
    Py_RETURN_NONE;
}

// ---- Variance shadow maps ----------------------------------------------------------------

// The channels the shadow shaders read the four parts from: coarse depth in red, coarse
// squared depth in green, their fine parts in blue and alpha. An ARGB 16161616 pixel
// keeps blue in its first word and red in its third; on the device and in a DDS file
// (A16B16G16R16) the words then come in the order cz, cz2, fz, fz2.
constexpr size_t VSM_COARSE = 2, VSM_COARSE_SQUARED = 1, VSM_FINE = 0, VSM_FINE_SQUARED = 3;

// v * 65535 limited to 0 ... 65535 and rounded down; NaN gives 0.
u16 ToWord(float v) {
    float w = v * 65535.0f;
    return w > 0 ? (w < 65535.0f ? u16(w) : u16(65535)) : u16(0);
}

PyObject* VsmDecompress(PyObject* self, PyObject* args) {
    PyImageObject* image = ImageOf(self);
    float minimum, maximum;
    if (!PyArg_ParseTuple(args, "ff:vsmDecompress", &minimum, &maximum))
        return nullptr;
    if (image->format != GR_FORMAT_L_8)
        return PyRaise(PyExc_TypeError, "vsmDecompress", "format %d is not L 8", image->format);
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        return PyRaise(PyExc_ValueError, "vsmDecompress", "the depth range (%g, %g) is not finite", double(minimum),
                       double(maximum));
    Coord2u dims = DimsOf(image);
    if (!WithinCap(GR_FORMAT_ARGB_16161616, dims, 1))
        return PyRaise(PyExc_ValueError, "vsmDecompress", "the image is too large");
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_16161616, dims, 1, nullptr);
    const u8* source = static_cast<const u8*>(image->bits[0]);
    u16* dest = static_cast<u16*>(bits[0]);
    size_t count = size_t(dims.x) * dims.y;
    for (size_t i = 0; i < count; ++i) {
        float z = minimum + (float(source[i]) / 255.0f) * (maximum - minimum);
        float z2 = z * z;
        float fz = std::fmod(16.0f * z, 1.0f);
        float fz2 = std::fmod(16.0f * z2, 1.0f);
        dest[4 * i + VSM_COARSE] = ToWord(z - fz / 16.0f);
        dest[4 * i + VSM_COARSE_SQUARED] = ToWord(z2 - fz2 / 16.0f);
        dest[4 * i + VSM_FINE] = ToWord(fz);
        dest[4 * i + VSM_FINE_SQUARED] = ToWord(fz2);
    }
    Replace(image, bits, GR_FORMAT_ARGB_16161616, dims, 1);
    Py_RETURN_NONE;
}

PyObject* VsmCompress(PyObject* self, PyObject*) {
    PyImageObject* image = ImageOf(self);
    if (image->format != GR_FORMAT_ARGB_16161616)
        return PyRaise(PyExc_TypeError, "vsmCompress", "format %d is not ARGB 16161616", image->format);
    Coord2u dims = DimsOf(image);
    const u16* source = static_cast<const u16*>(image->bits[0]);
    size_t count = size_t(dims.x) * dims.y;
    // The depths once, then the extremes and the bytes over them: contiguous loops that
    // vectorise.
    TFArray<float> depths;
    depths.SetCount(unsigned(count));
    float* depth = depths.Ptr();
    for (size_t i = 0; i < count; ++i)
        depth[i] =
            float(source[4 * i + VSM_COARSE]) / 65535.0f + (float(source[4 * i + VSM_FINE]) / 65535.0f) * 0.0625f;
    // Depths are finite and never -0, so the order of the comparisons does not matter:
    // eight running extremes let the loop vectorise.
    constexpr size_t LANES = 8;
    float lowest[LANES], highest[LANES];
    std::fill_n(lowest, LANES, INFINITY);
    std::fill_n(highest, LANES, -INFINITY);
    size_t i = 0;
    for (; i + LANES <= count; i += LANES)
        for (size_t lane = 0; lane < LANES; ++lane) {
            lowest[lane] = std::min(lowest[lane], depth[i + lane]);
            highest[lane] = std::max(highest[lane], depth[i + lane]);
        }
    for (; i < count; ++i) {
        lowest[0] = std::min(lowest[0], depth[i]);
        highest[0] = std::max(highest[0], depth[i]);
    }
    float minimum = *std::min_element(lowest, lowest + LANES);
    float maximum = *std::max_element(highest, highest + LANES);
    if (maximum == minimum)
        maximum += 0.01f;
    ImgBits bits = GrImageAlloc(GR_FORMAT_L_8, dims, 1, nullptr);
    u8* dest = static_cast<u8*>(bits[0]);
    float range = maximum - minimum;
    for (i = 0; i < count; ++i) {
        float b = (depth[i] - minimum) / range * 255.0f;
        dest[i] = b > 0 ? (b < 255.0f ? u8(b) : u8(255)) : u8(0);
    }
    Replace(image, bits, GR_FORMAT_L_8, dims, 1);
    return Py_BuildValue("(dd)", double(minimum), double(maximum));
}

// Not provided: mip levels of an alpha image are not built here.
PyObject* AlphaMip(PyObject*, PyObject*, PyObject*) {
    return PyRaise(PyExc_TypeError, "alphaMip", "not available");
}

PyMethodDef s_imageMethods[] = {
    {"alphaMip", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(AlphaMip)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"getWidth", GetWidth, METH_NOARGS, nullptr},
    {"getHeight", GetHeight, METH_NOARGS, nullptr},
    {"getPixel", GetPixel, METH_VARARGS, nullptr},
    {"setPixel", SetPixel, METH_VARARGS, nullptr},
    {"sample", Sample, METH_VARARGS, nullptr},
    {"save", Save, METH_VARARGS, nullptr},
    {"scale", Scale, METH_VARARGS, nullptr},
    {"vsmCompress", VsmCompress, METH_NOARGS, nullptr},
    {"vsmDecompress", VsmDecompress, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_imageType = {
    "image.Image", sizeof(PyImageObject), ImageDealloc, ImageNew, s_imageMethods, nullptr, "Image object", {},
};

PyMethodDef s_imageFunctions[] = {
    {"create", Create, METH_VARARGS, nullptr},
    {"load", Load, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_imageModule = {PyModuleDef_HEAD_INIT, "image", nullptr, -1, s_imageFunctions};

}  // namespace

PyObject* PyImageInit() {
    PyObject* module = PyModule_Create(&s_imageModule);
    if (!module || !PyModuleAddType(module, "Image", s_imageType))
        return PyModuleDrop(module);
    return module;
}

PyObject* PyImageWrap(ImgBits bits, int format, const Coord2u& dims, unsigned levels) {
    auto* image = PyObjectNew<PyImageObject>(s_imageType);
    if (!image) {
        GrImageFree(bits);
        return nullptr;
    }
    image->width = i32(dims.x);
    image->height = i32(dims.y);
    image->format = format;
    image->bits = bits;
    image->levels = levels;
    return reinterpret_cast<PyObject*>(image);
}

const char* PyImageTypeRefusing(const wchar* path, int format) {
    const SaveType* type = SaveTypeRefusing(path, format);
    return type ? type->name : nullptr;
}

bool PyImageCheckSize(int format, const Coord2u& dims, unsigned levels, const char* function, bool cube) {
    if (WithinCap(format, dims, levels, cube))
        return true;
    PyRaise(PyExc_ValueError, function, "a %ux%u %s is too large", dims.x, dims.y, cube ? "cube map" : "image");
    return false;
}

PyImageObject* PyImageGet(PyObject* obj, const char* function) {
    return PyArgExact<PyImageObject>(obj, s_imageType, function);
}

PyObject* PyImageFromMemory(unsigned bytes, const void* data) {
    ImgBits bits;
    u32* palette;
    int format;
    Coord2u dims;
    u32 levels;
    if (!GrImageLoad(bytes, data, &bits, &palette, &format, &dims, &levels))
        return PyPngIs(data, bytes) ? FromPng(data, bytes) : nullptr;
    return FromDecoded(bits, palette, format, dims, levels);
}
