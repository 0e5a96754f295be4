/*
 * Connects scripts to the program's one webcam capture, which the module's functions share without
 * any object of their own. A script calls start, polls isFrameReady, passes an image to getFrame
 * and ends with stop. An exit hook makes the same stop call if the script does not.
 */
#include "Gfx/PyWebcam.h"

#include "Engine/Gr/Img/ImgFmt.h"
#include "Gfx/Webcam/Webcam.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// Frames whose 24-bit pixels fit a 31-bit byte count.
constexpr u64 WEBCAM_MAX_FRAME_BYTES = 0x7FFFFFFF;

PyObject* Start(PyObject*, PyObject* args) {
    unsigned width, height;
    if (!PyArg_ParseTuple(args, "II:start", &width, &height))
        return nullptr;
    // Widened first because a 32-bit product could wrap: 65536 x 65536 would give 0 and pass. A
    // capture of 32768 x 32768 needs 3221225472 bytes and is refused.
    if (u64(width) * height * 3 > WEBCAM_MAX_FRAME_BYTES)
        return PyRaise(PyExc_ValueError, "start", "a %u x %u capture is too large", width, height);
    return PyBool_FromLong(WebcamStart({width, height}));
}

PyObject* Stop(PyObject*, PyObject*) {
    WebcamStop();
    Py_RETURN_NONE;
}

PyObject* WebcamGetFrame(PyObject*, PyObject* args) {
    PyObject* arg;
    if (!PyArg_ParseTuple(args, "O:getFrame", &arg))
        return nullptr;
    PyImageObject* image = PyImageGet(arg, "getFrame");
    if (!image)
        return nullptr;
    // Decides the pixel size passed on below: 3 bytes for this format, 4 for the two others
    // accepted.
    const bool rgb = image->format == GR_FORMAT_RGB_888;
    if (!rgb && image->format != GR_FORMAT_ARGB_8888 && image->format != GR_FORMAT_XRGB_8888)
        return PyRaise(PyExc_ValueError, "getFrame", "the image is not 24- or 32-bit RGB");
    const Coord2u size = WebcamGetSize();
    const Coord2u dims = {u32(image->width), u32(image->height)};
    // Both axes must hold the capture, so a 1280x400 image is refused for a 640x480 one. A larger
    // image is accepted, and its own dims go along so that rows land at the image's width.
    if (dims.x < size.x || dims.y < size.y)
        return PyRaise(PyExc_ValueError, "getFrame", "the %ux%u image is smaller than the %ux%u capture", dims.x,
                       dims.y, size.x, size.y);
    // The argument types select the capture's function of this name, not this binding.
    WebcamGetFrame(dims, rgb ? 3 : 4, static_cast<u8*>(image->bits[0]));
    Py_RETURN_NONE;
}

PyObject* IsFrameReady(PyObject*, PyObject*) { return PyBool_FromLong(WebcamIsFrameReady()); }

PyMethodDef s_webcamMethods[] = {
    {"getFrame", WebcamGetFrame, METH_VARARGS, nullptr},
    {"isFrameReady", IsFrameReady, METH_VARARGS, nullptr},
    {"start", Start, METH_VARARGS, nullptr},
    {"stop", Stop, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_webcamModule = {PyModuleDef_HEAD_INIT, "webcam", nullptr, -1, s_webcamMethods};

// Run at the interpreter's exit: capture stops before the program's state goes.
PyMethodDef s_stopMethod = {"_stop", Stop, METH_NOARGS, nullptr};

}  // namespace

PyObject* PyWebcamInit() {
    PyObject* module = PyModule_Create2(&s_webcamModule, 1013);
    // The exit hook is part of a successful init, so a module that loads has its stop call
    // registered.
    if (!module || !PyModuleAddExit(s_stopMethod))
        return PyModuleDrop(module);
    return module;
}
