// The texture half of the `gr` module: gr.Texture (files, ".png" files decoded here,
// images), its methods, render and depth targets, cube files, and the loaders from
// memory the package module calls.
//
// A texture the graphics core refuses raises ValueError with the core's own Error line;
// ".png" files are outside data, so one that cannot be read, decoded or used gives the
// 4 x 4 magenta texture and one Error line naming the file. Scripting thread only.
#include <algorithm>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3dx9/D3dx9Tex.h"
#include "Services/File/File.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyPng.h"

PyObject* PyGrTextureWrap(HGrTexture handle, const Coord2u& dims, u32 renderTarget) {
    auto* self = PyObjectNew<PyGrTexture>(g_pyGrTexture);
    if (!self) {
        if (handle)
            HandleClose(handle);
        return nullptr;
    }
    self->width = i32(dims.x);
    self->height = i32(dims.y);
    self->texture = handle;
    self->renderTarget = renderTarget;
    return reinterpret_cast<PyObject*>(self);
}

HGrTexture PyGrTextureHandle(PyObject* texture, const char* function) {
    HGrTexture handle = reinterpret_cast<PyGrTexture*>(texture)->texture;
    if (!handle)
        PyRaise(PyExc_RuntimeError, function, "the texture has no handle");
    return handle;
}

namespace {

// The temporary source of blitImage: one level (TEXTURE_DISABLE_MIP_MAPPING) that keeps
// its pixels for the blit (GR_TEXTURE_BLIT_SOURCE).
constexpr u32 BLIT_SOURCE_FLAGS = GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_BLIT_SOURCE;
static_assert(BLIT_SOURCE_FLAGS == 34);

// ---- Making script objects ----------------------------------------------------------------

PyGrTexture* Tex(PyObject* self) { return reinterpret_cast<PyGrTexture*>(self); }

// The texture of a method's object; null with RuntimeError for one without a handle.
PyGrTexture* LiveTex(PyObject* self, const char* function) {
    return PyGrTextureHandle(self, function) ? Tex(self) : nullptr;
}

// ---- ".png" files ---------------------------------------------------------------------------

bool IsPngName(const wchar* path) { return StrCmpI(PathGetExtension(path), u".png", 0xFFFFFFFF) == 0; }

// A scratch texture of a ".png" file: read whole, decoded by D3DX, the file let go
// before the caller allocates anything more. Null when it cannot be read or decoded.
Platform::IDirect3DTexture9* DecodePngFile(const wchar* path, Coord2u* dims) {
    Platform::IDirect3DTexture9* decoded = nullptr;
    FileUseData(path, FILE_OPEN_READ, [&](const void* data, u32 bytes) {
        decoded = PyPngDecode(data, bytes, dims);
        return true;
    });
    return decoded;
}

// A texture of a ".png" file: decoded here, handed over to the core with
// GR_TEXTURE_TRANSFER_OWNERSHIP. A file that cannot be read, decoded or locked, or whose
// image the core refuses, gives the 4 x 4 magenta texture and one Error line naming it.
// Null only when the core refuses the flags.
HGrTexture LoadPng(const wchar* path, u32 flags) {
    HGrTexture texture = nullptr;
    Coord2u dims{0, 0};
    const wchar* problem = u"gr.Texture - '%s' could not be loaded as a PNG texture";
    if (Platform::IDirect3DTexture9* decoded = DecodePngFile(path, &dims)) {
        // Sizes the core refuses are told here, with the file's name.
        if (const wchar* dimsError = CIGrTexture2dData::CheckDimsError(dims)) {
            decoded->Release();
            problem = dimsError;
        } else if (ImgBits bits = PyPngTakePixels(decoded, dims, GrImageCalcLevelCount(dims))) {
            texture = GrTextureCreate(const_cast<const void* const*>(bits), GR_FORMAT_ARGB_8888, dims, 1,
                                      flags | GR_TEXTURE_TRANSFER_OWNERSHIP);
        }
    }
    if (texture)
        return texture;
    LogWrite(LOG_TYPE_ERROR, problem, path);
    return GrBuildColorTexture(PY_GR_MAGENTA, flags);
}

// ---- gr.Texture -------------------------------------------------------------------------------

// An empty image (no block) is refused by the core too, with its own text.
PyObject* TextureFromImage(PyImageObject* image, u32 flags) {
    const Coord2u dims{u32(image->width), u32(image->height)};
    CPyErrorLine error;
    HGrTexture handle = GrTextureCreate(const_cast<const void* const*>(image->bits), image->format, dims,
                                        image->levels, flags);
    if (!handle && image->bits && CIGrTexture2dData::CheckDimsError(dims)) {
        // The core's line names the image, not the side it refuses.
        const bool small = dims.x < 4 || dims.y < 4;
        const bool width = small ? dims.x < 4 : (dims.x & (dims.x - 1)) != 0;
        return PyRaise(PyExc_ValueError, "Texture", "the image's %s %u is %s", width ? "width" : "height",
                       width ? dims.x : dims.y, small ? "below 4" : "not a power of two");
    }
    if (!handle)
        return error.Raise(PyExc_ValueError, "Texture");
    return PyGrTextureWrap(handle, dims, 0);
}

}  // namespace

PyObject* PyGrTextureNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* source;
    unsigned flags = 0;
    if (!PyArgNoKeywords(kwargs, "Texture") || !PyArg_ParseTuple(args, "O|I:Texture", &source, &flags))
        return nullptr;
    // Handing over would give the core a block the script still owns.
    if (flags & GR_TEXTURE_TRANSFER_OWNERSHIP)
        return PyRaise(PyExc_ValueError, "Texture", "flags 0x%x hand the pixels over", flags);
    if (PyUnicode_Check(source)) {
        wchar path[MAX_PATH_CHARS];
        if (!PyArgPath(source, path))
            return nullptr;
        CPyErrorLine error;
        HGrTexture handle = IsPngName(path) ? LoadPng(path, flags) : GrTextureCreateFromFile(path, flags);
        if (!handle)
            return error.Raise(PyExc_ValueError, "Texture");
        return PyGrTextureWrap(handle, {0, 0}, 0);
    }
    if (PyImageObject* image = PyImageGet(source, "Texture"))
        return TextureFromImage(image, flags);
    PyErr_Clear();
    return PyRaise(PyExc_TypeError, "Texture", "the source is neither a file name nor an image.Image");
}

namespace {

PyObject* TextureBlitImage(PyObject* self, PyObject* args) {
    PyObject* imageObj;
    if (!PyArg_ParseTuple(args, "O:blitImage", &imageObj))
        return nullptr;
    PyImageObject* image = PyImageGet(imageObj, "blitImage");
    if (!image)
        return nullptr;
    PyGrTexture* t = LiveTex(self, "blitImage");
    if (!t)
        return nullptr;
    // The whole image replaces the whole texture: no smaller image is placed in a corner.
    if (image->width != t->width || image->height != t->height)
        return PyRaise(PyExc_TypeError, "blitImage", "the image is %dx%d and the texture %dx%d: the sizes must be equal",
                       image->width, image->height, t->width, t->height);
    if (!image->bits)
        return PyRaise(PyExc_TypeError, "blitImage", "the image has no pixels");
    CIGrTexture* dest = IGrTextureFromHandle(t->texture, "blitImage");
    if (!dest || !(dest->m_data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION))
        return PyRaise(PyExc_RuntimeError, "blitImage", "the texture was not made with TEXTURE_ENABLE_MODIFICATION");
    const Coord2u dims{u32(image->width), u32(image->height)};
    CPyErrorLine error;
    HGrTexture source = GrTextureCreate(const_cast<const void* const*>(image->bits), image->format, dims, 1,
                                        BLIT_SOURCE_FLAGS);
    if (!source)
        return error.Raise(PyExc_ValueError, "blitImage");
    GrTextureBlt(t->texture, {0, 0}, source, ImgRect{0, 0, dims.x, dims.y}, 0, 0);
    HandleClose(source);
    if (error.Caught())
        return error.Raise(PyExc_RuntimeError, "blitImage");
    Py_RETURN_NONE;
}

// A render target's pixels, read back in RGB 888 and converted to format, written to
// path by its extension. Flushes first, so it also runs right after drawing, and leaves
// the device drawing into the target it had. False, with an Error line, on failure.
bool SaveRenderTarget(PyGrTexture* t, const wchar* path, int format) {
    const Coord2u dims{u32(t->width), u32(t->height)};
    CIGrDevice* device = IGrDeviceGetActive();
    if (!device || !GrDeviceFlush(nullptr)) {
        LogWrite(LOG_TYPE_ERROR, u"Texture.save - no device to read '%s' back from", path);
        return false;
    }
    HGrTexture previous = device->m_renderTexture ? IGrTextureCreateHandle(device->m_renderTexture) : nullptr;
    ImgBits rgb = GrImageAlloc(GR_FORMAT_RGB_888, dims, 1, nullptr);
    bool read = GrDeviceSetRenderTarget(nullptr, t->texture, false) &&
                GrDeviceReadColorBuffer(nullptr, GR_FORMAT_RGB_888, dims, rgb[0]);
    GrDeviceSetRenderTarget(nullptr, previous, true);
    GrDeviceFlush(nullptr);
    if (previous)
        HandleClose(previous);
    bool saved = false;
    if (read) {
        ImgBits out = GrImageAlloc(format, dims, 1, nullptr);
        saved = GrImageBlt(out, nullptr, format, {0, 0}, dims, rgb, nullptr, GR_FORMAT_RGB_888,
                           ImgRect{0, 0, dims.x, dims.y}, dims, 1, 0) &&
                GrImageSaveFile(path, out, nullptr, format, dims, 1);
        GrImageFree(out);
    }
    GrImageFree(rgb);
    if (!saved)
        LogWrite(LOG_TYPE_ERROR, u"Texture.save - could not write the render target to '%s'", path);
    return saved;
}

PyObject* TextureSave(PyObject* self, PyObject* args) {
    unsigned format = GR_FORMAT_ARGB_8888;
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&|I:save", PyArgPath, path, &format))
        return nullptr;
    PyGrTexture* t = LiveTex(self, "save");
    if (!t)
        return nullptr;
    if (!t->renderTarget) {
        // A texture saves itself in its own format (a DXT texture stays DXT in a DDS file,
        // an ARGB one keeps its alpha); the format is the read-back's, for render targets.
        CPyErrorLine error;
        const bool saved = GrTextureSave(t->texture, path);
        // Writers that refuse an image (a format or level count the file type cannot hold)
        // say nothing of their own.
        if (!saved && !error.Caught())
            LogWrite(LOG_TYPE_ERROR, u"Texture.save - could not write the texture to '%s'", path);
        return PyBool_FromLong(saved);
    }
    if (format >= GR_FORMATS || (ImgFmtClassify(int(format)) & IMG_FMT_PALETTED) || format == GR_FORMAT_DEPTH_24)
        return PyRaise(PyExc_ValueError, "save", "format %u is not an image format", format);
    // A post surface handed out by post.getSurface records no size: there is nothing to
    // read back into.
    if (t->width <= 0 || t->height <= 0)
        return PyRaise(PyExc_ValueError, "save", "the render target records a size of %dx%d; nothing to read back",
                       t->width, t->height);
    const Coord2u dims{u32(t->width), u32(t->height)};
    if (!PyImageCheckSize(GR_FORMAT_RGB_888, dims, 1, "save") || !PyImageCheckSize(int(format), dims, 1, "save"))
        return nullptr;
    return PyBool_FromLong(SaveRenderTarget(t, path, int(format)));
}

// A render-target size and format: sides 1 ... GR_READ_BACK_MAX_SIDE, a format that can
// be drawn into (no palette, no blocks, no depth). False with ValueError.
bool TargetArgs(long long width, long long height, unsigned format, const char* function) {
    if (!PyArgSides(width, height, GR_READ_BACK_MAX_SIDE, function))
        return false;
    if (format >= GR_FORMATS || format == GR_FORMAT_DEPTH_24 ||
        (ImgFmtClassify(int(format)) & (IMG_FMT_PALETTED | IMG_FMT_COMPRESSED)))
        return PyRaise(PyExc_ValueError, function, "format %u cannot be rendered to", format) != nullptr;
    return true;
}

PyObject* TextureUpdate(PyObject* self, PyObject* args) {
    unsigned width, height, format;
    if (!PyArg_ParseTuple(args, "III:update", &width, &height, &format))
        return nullptr;
    PyGrTexture* t = LiveTex(self, "update");
    if (!t)
        return nullptr;
    if (!t->renderTarget)
        return PyRaise(PyExc_RuntimeError, "update", "the texture is not a render target");
    if (!TargetArgs(width, height, format, "update"))
        return nullptr;
    CPyErrorLine error;
    GrTextureResizeRenderTarget(t->texture, {width, height}, int(format));
    if (error.Caught())
        return error.Raise(PyExc_RuntimeError, "update");
    t->width = i32(width);
    t->height = i32(height);
    Py_RETURN_NONE;
}

}  // namespace

PyMethodDef g_pyGrTextureMethods[] = {
    {"blitImage", TextureBlitImage, METH_VARARGS, nullptr},
    {"save", TextureSave, METH_VARARGS, nullptr},
    {"update", TextureUpdate, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Module functions ---------------------------------------------------------------------------

PyObject* PyGrCreateRenderTarget(PyObject*, PyObject* args) {
    int width, height;
    unsigned format, flags = 0;
    if (!PyArg_ParseTuple(args, "iiI|I:createRenderTarget", &width, &height, &format, &flags) ||
        !TargetArgs(width, height, format, "createRenderTarget"))
        return nullptr;
    const Coord2u dims{u32(width), u32(height)};
    CPyErrorLine error;
    HGrTexture handle = GrTextureCreateRenderTarget(dims, int(format), flags, 0);
    if (!handle)
        return error.Raise(PyExc_ValueError, "createRenderTarget");
    return PyGrTextureWrap(handle, dims, 1);
}

PyObject* PyGrCreateDepthTexture(PyObject*, PyObject* args) {
    int width, height;
    if (!PyArg_ParseTuple(args, "ii:createDepthTexture", &width, &height) ||
        !TargetArgs(width, height, GR_FORMAT_ARGB_8888, "createDepthTexture"))
        return nullptr;
    const Coord2u dims{u32(width), u32(height)};
    CPyErrorLine error;
    HGrTexture handle = GrTextureCreateDepth(dims);
    if (!handle)
        return error.Raise(PyExc_ValueError, "createDepthTexture");
    return PyGrTextureWrap(handle, dims, 0);
}

PyObject* PyGrLoadTextureCube(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:loadTextureCube", PyArgPath, path))
        return nullptr;
    CPyErrorLine error;
    HGrTextureCube cube = GrTextureCubeCreateFromFile(path, 0);
    if (!cube)
        return error.Raise(PyExc_ValueError, "loadTextureCube");
    // Cube textures share the kind of 2D ones ("grtx"); the script object holds either.
    return PyGrTextureWrap(reinterpret_cast<HGrTexture>(cube), {0, 0}, 0);
}

// ---- Loaders from memory ------------------------------------------------------------------------

PyObject* PyGrTextureFromMemory(unsigned bytes, const void* data) {
    ImgBits bits;
    int format;
    Coord2u dims;
    u32 levels;
    if (!GrImageLoad(bytes, data, &bits, nullptr, &format, &dims, &levels))
        return nullptr;
    HGrTexture handle = GrTextureCreate(const_cast<const void* const*>(bits), format, dims, levels,
                                        GR_TEXTURE_TRANSFER_OWNERSHIP);
    if (!handle)
        return nullptr;  // the core took the block and logged why
    return PyGrTextureWrap(handle, dims, 0);
}

PyObject* PyGrTextureCubeFromMemory(unsigned bytes, const void* data) {
    ImgBits* cube;
    int format;
    Coord2u dims;
    u32 levels;
    if (!GrImageLoadCube(bytes, data, &cube, &format, &dims, &levels))
        return nullptr;
    HGrTextureCube handle = GrTextureCubeCreate(reinterpret_cast<GrCubeBits>(cube), format, dims, levels,
                                                GR_TEXTURE_TRANSFER_OWNERSHIP);
    if (!handle)
        return nullptr;
    return PyGrTextureWrap(reinterpret_cast<HGrTexture>(handle), dims, 0);
}
