/*
 * Gives scripts an AVI recorder and an AVI reader as two Python types. The recorder keeps its
 * CAviWriter inside the Python object: begin opens it, writeFrame hands it the pixels of an image,
 * and end closes it. The reader holds a handle that loadVideo creates and tracks, and that the
 * object's deallocation closes. getFrame copies decoded rows into a fresh image, so the image a
 * script holds does not depend on the video's own buffer.
 */
#include "Gfx/PyVideo.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Core/Basics/Str.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Gfx/Video/AviWriter.h"
#include "Gfx/Video/Video.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

// ---- video.AviWriter ----------------------------------------------------------------------

struct PyAviWriterObject {
    PyObject_HEAD
    CAviWriter writer;  // constructed in place with the object
};

// Declared ahead because AviWriterNew needs the type, while the type's table needs AviWriterNew.
extern PyScriptType s_aviWriterType;

CAviWriter& WriterOf(PyObject* self) { return reinterpret_cast<PyAviWriterObject*>(self)->writer; }

PyObject* AviWriterNew(PyTypeObject*, PyObject*, PyObject*) {
    auto* self = PyObjectNew<PyAviWriterObject>(s_aviWriterType);
    // Python hands out raw memory and runs no C++ constructor, so the writer is constructed in
    // place here. AviWriterDealloc has the matching destructor call.
    if (self)
        new (&self->writer) CAviWriter;
    return reinterpret_cast<PyObject*>(self);
}

void AviWriterDealloc(PyObject* self) {
    // The writer lives inside the object's memory, so it must be destroyed before tp_free gives
    // that memory back.
    WriterOf(self).~CAviWriter();
    Py_TYPE(self)->tp_free(self);
}

PyObject* Begin(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    float rate;
    unsigned width, height;
    if (!PyArg_ParseTuple(args, "O&fII:begin", PyArgPath, path, &rate, &width, &height))
        return nullptr;
    // The writer takes the name's system bytes (the parts' names are made from them). A
    // rate or size no stream holds makes begin answer False, as a file that cannot be made.
    char name[3 * MAX_PATH_CHARS];
    // Three bytes for each 16-bit unit are enough for UTF-8: one unit takes at most 3 bytes, and a
    // surrogate pair takes 4 for its two units.
    StrUtf16ToSystemName(name, path, sizeof(name));
    return PyBool_FromLong(WriterOf(self).Begin(name, rate, AVI_WRITER_ASK, 100, i32(width), i32(height)));
}

PyObject* End(PyObject* self, PyObject*) {
    WriterOf(self).Close();
    Py_RETURN_NONE;
}

PyObject* WriteFrame(PyObject* self, PyObject* args) {
    PyObject* arg;
    if (!PyArg_ParseTuple(args, "O:writeFrame", &arg))
        return nullptr;
    PyImageObject* image = PyImageGet(arg, "writeFrame");
    if (!image)
        return nullptr;
    const bool packed32 = image->format == GR_FORMAT_ARGB_8888 || image->format == GR_FORMAT_XRGB_8888;
    if (!packed32 && image->format != GR_FORMAT_RGB_888)
        Py_RETURN_NONE;  // other formats are not recorded
    CAviWriter& writer = WriterOf(self);
    // A larger image passes. Its full width and height go to the writer along with the row size,
    // because the rows must be stepped over at the image's width, not the recording's.
    if (image->width < writer.Width() || image->height < writer.Height())
        return PyRaise(PyExc_ValueError, "writeFrame", "the %dx%d image is smaller than the %dx%d recording",
                       image->width, image->height, writer.Width(), writer.Height());
    const u32 width = u32(image->width), height = u32(image->height);
    // Image rows have no padding, so the row size is just pixel size times width: 640 pixels give
    // 2560 bytes at 32 bits and 1920 at 24.
    const bool written = packed32 ? writer.WriteImage32(image->bits[0], 4 * width, width, height)
                                  : writer.WriteImage24(image->bits[0], 3 * width, width, height);
    return PyBool_FromLong(written);
}

// end is listed as METH_VARARGS and ignores its tuple, so arguments given to it are accepted
// without effect.
PyMethodDef s_aviWriterMethods[] = {
    {"begin", Begin, METH_VARARGS, nullptr},
    {"end", End, METH_VARARGS, nullptr},
    {"writeFrame", WriteFrame, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_aviWriterType = {
    "video.AviWriter", sizeof(PyAviWriterObject), AviWriterDealloc, AviWriterNew, s_aviWriterMethods, nullptr, "", {},
};

// ---- video.Video --------------------------------------------------------------------------

struct PyVideoObject {
    PyObject_HEAD
    Handle video;  // owned; null only while the object is made
};

extern PyScriptType s_videoType;

Handle VideoOf(PyObject* self) { return reinterpret_cast<PyVideoObject*>(self)->video; }

void VideoDealloc(PyObject* self) {
    // The tracker entry goes before the handle is closed, so the tracker does not list a closed
    // handle. This undoes LoadVideo's steps in reverse.
    if (Handle video = VideoOf(self)) {
        PyTrackHandleRemove(video);
        HandleClose(video);
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* GetDims(PyObject* self, PyObject*) {
    const Coord2u dims = VideoGetDims(VideoOf(self));
    return Py_BuildValue("(II)", dims.x, dims.y);
}

PyObject* GetFrame(PyObject* self, PyObject* args) {
    float seconds;
    if (!PyArg_ParseTuple(args, "f:getFrame", &seconds))
        return nullptr;
    const u8* frame = VideoGetFrame(VideoOf(self), seconds);
    if (!frame)
        Py_RETURN_NONE;
    const Coord2u dims = VideoGetDims(VideoOf(self));
    ImgBits bits = GrImageAlloc(GR_FORMAT_RGB_888, dims, 1, nullptr);
    if (!bits)
        return PyRaise(PyExc_RuntimeError, "getFrame", "cannot hold a %u x %u image", dims.x, dims.y);
    // The decoded rows are padded to 4 bytes; the image's are not. Rows keep their order.
    const size_t rowBytes = size_t(dims.x) * 3;
    // A row 5 pixels wide has 15 bytes of pixels and a stride of 16, so row 2 is read at offset 32
    // and written at offset 30. One memcpy of the whole frame would shift each row after the
    // first.
    const u32 stride = VideoGetStride(VideoOf(self));
    for (u32 y = 0; y < dims.y; ++y)
        memcpy(static_cast<u8*>(bits[0]) + y * rowBytes, frame + size_t(y) * stride, rowBytes);
    return PyImageWrap(bits, GR_FORMAT_RGB_888, dims, 1);
}

PyObject* GetLength(PyObject* self, PyObject*) { return PyFloat_FromDouble(VideoGetLength(VideoOf(self))); }

PyMethodDef s_videoMethods[] = {
    {"getDims", GetDims, METH_VARARGS, nullptr},
    {"getFrame", GetFrame, METH_VARARGS, nullptr},
    {"getLength", GetLength, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The creation slot is null, as objects of this type are made by loadVideo, which also gives them
// their handle.
PyScriptType s_videoType = {
    "video.Video", sizeof(PyVideoObject), VideoDealloc, nullptr, s_videoMethods, nullptr, nullptr, {},
};

PyObject* LoadVideo(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:loadVideo", PyArgPath, path))
        return nullptr;
    // The object is made before the video is opened, so a failed allocation leaves no handle to
    // close.
    auto* self = PyObjectNew<PyVideoObject>(s_videoType);
    if (!self)
        return nullptr;
    self->video = VideoCreate(path);
    PyTrackHandleAdd(self->video);
    return reinterpret_cast<PyObject*>(self);
}

PyMethodDef s_videoModuleMethods[] = {
    {"loadVideo", LoadVideo, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_videoModule = {PyModuleDef_HEAD_INIT, "video", nullptr, -1, s_videoModuleMethods};

}  // namespace

PyObject* PyVideoInit() {
    PyObject* module = PyModule_Create2(&s_videoModule, 1013);
    // The tests stop at the first failure, so no type is added to a null module. PyModuleDrop is
    // therefore also reached with null when the creation itself failed.
    if (!module || !PyModuleAddType(module, "AviWriter", s_aviWriterType) ||
        !PyModuleAddType(module, "Video", s_videoType))
        return PyModuleDrop(module);
    return module;
}
