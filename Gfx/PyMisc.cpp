/*
 * Collects script functions for fonts, the desktop and mouse, the profiler, sleeping, cube maps
 * and RGBE files. A typical call parses its arguments, refuses bad values or a missing display,
 * device or profiler with an exception, and passes the work to an engine or platform function.
 * Pixels come back as ImgBits and leave as an image object, while a rendered cube leaves as a
 * texture. Saving or starting a profile and encoding RGBE files report failure as False instead of
 * raising.
 */
#include "Gfx/PyMisc.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <cmath>
#include <string>
#include <vector>

#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrTexCube.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Gfx/Misc/MiscCube.h"
#include "Gfx/Misc/MiscDesktop.h"
#include "Gfx/Misc/MiscFont.h"
#include "Gfx/Misc/MiscRgbe.h"
#include "Platform/User/UserText.h"
#include "Services/PerfProfile/PerfProfile.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

namespace {

// Faces and texts are Python strings (UTF-8) and reach the font and text-mesh calls as
// UTF-16 whole: there is no 8-bit code page to narrow them to.
std::u16string Widen(const char* utf8) {
    // Measuring with strlen loses nothing: the "s" parse that supplies these strings refuses one
    // with a null character inside.
    return Platform::UserTextFromUtf8(reinterpret_cast<const unsigned char*>(utf8), strlen(utf8));
}

// Returns nullptr_t so that a function returning PyObject* can raise and leave in a single return
// statement.
std::nullptr_t NoDisplay(const char* function) {
    return PyRaise(PyExc_RuntimeError, function, "no display to use");
}

// ---- Fonts ---------------------------------------------------------------------------------

PyObject* CreateFontImage(PyObject*, PyObject* args) {
    // Returns (image, rects), with rects[i] belonging to the i-th character of the list. Sizes,
    // scale and characters are all checked before anything is drawn.
    static const char* const FUNCTION = "createFontImage";
    const char* face;
    unsigned pointSize, flags, width, height;
    float scale;
    PyObject* list;
    if (!PyArg_ParseTuple(args, "sIIfIIO:createFontImage", &face, &pointSize, &flags, &scale, &width, &height, &list))
        return nullptr;
    if (!PyList_Check(list))
        return PyRaise(PyExc_TypeError, FUNCTION, "characters must be a list of integers");
    if (!width || !height)
        return PyRaise(PyExc_ValueError, FUNCTION, "the image size %u x %u is empty", width, height);
    if (!PyImageCheckSize(GR_FORMAT_ARGB_8888, {width, height}, 1, FUNCTION))
        return nullptr;
    // A height of 0 (point size 0) asks for the default font size and a negative one (a
    // negative scale) for a cell height, as font requests always read them; only a scale
    // whose pixel count has no integer value is refused.
    if (!(std::fabs(scale) * float(MISC_FONT_DPI) < 2147483648.0f))
        return PyRaise(PyExc_ValueError, FUNCTION, "the scale %g is not finite or too large for a font", double(scale));
    // An item's __index__ may change the list: its items are read from a copy.
    CPyItems items(list);
    if (!items.Ok())
        return nullptr;
    const Py_ssize_t count = items.Count();
    std::vector<u16> characters(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Null has two meanings here. With an exception pending, the item's own __index__ raised
        // and that error is passed on; without one, the item is no integer and the TypeError below
        // is raised.
        PyObject* item = PyArgIndex(items[i]);
        if (!item && PyErr_Occurred())
            return nullptr;
        if (!item)
            return PyRaise(PyExc_TypeError, FUNCTION, "character %zd is not an integer", i);
        const long code = PyLong_AsLong(item);
        Py_DECREF(item);
        // A code above 0xFFFF would be cut to another character: refused instead.
        if (code < 0 || code > 0xFFFF) {
            // An integer too large for a long comes back as -1 with an OverflowError pending.
            // Clearing it gives the script the same ValueError for such a number as for 65536 or
            // -5.
            PyErr_Clear();
            return PyRaise(PyExc_ValueError, FUNCTION, "character %zd is not a 16-bit code", i);
        }
        characters[size_t(i)] = u16(code);
    }
    std::vector<Coord4f> rects(static_cast<size_t>(count));
    // Receives the name of whatever could not be made, which completes the error message below.
    MiscFontFailure failure = nullptr;
    ImgBits bits = MiscFontRasterize(Widen(face), pointSize, flags, scale, width, height, characters.data(),
                                     u32(count), rects.data(), &failure);
    if (!bits)
        return PyRaise(PyExc_RuntimeError, FUNCTION, "the %s could not be made", failure);
    PyObject* image = PyImageWrap(bits, GR_FORMAT_ARGB_8888, {width, height}, 1);
    // Stays null when the image could not be wrapped, so the loop is skipped and both failures
    // meet in the cleanup after it.
    PyObject* result = image ? PyList_New(count) : nullptr;
    for (Py_ssize_t i = 0; result && i < count; ++i) {
        const Coord4f& r = rects[size_t(i)];
        PyObject* rect = PyFloat4Create(r.x, r.y, r.z, r.w);
        // Clearing the list releases the rects stored so far, since its unfilled slots are still
        // null, and also ends the loop, whose condition tests result.
        if (!rect)
            Py_CLEAR(result);
        else
            PyList_SET_ITEM(result, i, rect);
    }
    if (!result) {
        Py_XDECREF(image);
        return nullptr;
    }
    // "N" hands both references over to the tuple. With "O" each object would keep an extra
    // reference and never be freed.
    return Py_BuildValue("(NN)", image, result);
}

// Deviation and extrusion go to MiscFontMesh as parsed, without a range check here.
PyObject* CreateFontMesh(PyObject*, PyObject* args) {
    const char *face, *text;
    unsigned pointSize, flags;
    float deviation, extrusion;
    if (!PyArg_ParseTuple(args, "sIIsff:createFontMesh", &face, &pointSize, &flags, &text, &deviation, &extrusion))
        return nullptr;
    MiscFontFailure failure = nullptr;
    MeshData* mesh = MiscFontMesh(Widen(face), pointSize, flags, Widen(text), deviation, extrusion, &failure);
    if (!mesh)
        return PyRaise(PyExc_RuntimeError, "createFontMesh", "the %s could not be made", failure);
    return PyMeshWrap(mesh);
}

// ---- Desktop and mouse -----------------------------------------------------------------------

PyObject* GetDesktopDims(PyObject*, PyObject*) {
    Coord2u dims;
    if (!MiscDesktopDims(&dims))
        return NoDisplay("getDesktopDims");
    return Py_BuildValue("(ii)", int(dims.x), int(dims.y));
}

// Width and height are the size of the image to make and are not compared with the screen's.
PyObject* GetDesktopImage(PyObject*, PyObject* args) {
    unsigned width, height;
    if (!PyArg_ParseTuple(args, "II:getDesktopImage", &width, &height))
        return nullptr;
    if (!width || !height)
        return PyRaise(PyExc_ValueError, "getDesktopImage", "the image size %u x %u is empty", width, height);
    if (!PyImageCheckSize(GR_FORMAT_ARGB_8888, {width, height}, 1, "getDesktopImage"))
        return nullptr;
    // The dimensions themselves are not used. The query only separates a missing display from a
    // capture that fails, so each gets its own message.
    Coord2u screen;
    if (!MiscDesktopDims(&screen))
        return NoDisplay("getDesktopImage");
    ImgBits bits = MiscDesktopCapture(width, height);
    if (!bits)
        return PyRaise(PyExc_RuntimeError, "getDesktopImage", "the desktop could not be read");
    return PyImageWrap(bits, GR_FORMAT_ARGB_8888, {width, height}, 1);
}

PyObject* GetPixel(PyObject*, PyObject* args) {
    int x, y;
    if (!PyArg_ParseTuple(args, "ii:getPixel", &x, &y))
        return nullptr;
    Coord2u screen;
    if (!MiscDesktopDims(&screen))
        return NoDisplay("getPixel");
    u32 rgb;
    // On a screen 1920 wide x runs from 0 to 1919, so -1 and 1920 both raise. The pixel is read
    // last in the chain, hence only for a position on the screen, and rgb is used only after that
    // read succeeded.
    if (x < 0 || y < 0 || u32(x) >= screen.x || u32(y) >= screen.y || !MiscDesktopPixel(x, y, &rgb))
        return PyRaise(PyExc_ValueError, "getPixel", "(%d, %d) is not a pixel of the screen", x, y);
    return PyLong_FromUnsignedLong(rgb);
}

// Common body of the three mouse functions, which differ in their flag. The function name comes
// twice: inside format for parse errors and on its own for the missing display. Coordinates are
// passed on without a range check.
PyObject* Mouse(PyObject* args, const char* format, const char* function, u32 flags) {
    int x, y;
    if (!PyArg_ParseTuple(args, format, &x, &y))
        return nullptr;
    if (!MiscMouseSend(x, y, flags))
        return NoDisplay(function);
    Py_RETURN_NONE;
}

PyObject* MouseDown(PyObject*, PyObject* args) { return Mouse(args, "ii:mouseDown", "mouseDown", MISC_MOUSE_DOWN); }
PyObject* MouseMove(PyObject*, PyObject* args) { return Mouse(args, "ii:mouseMove", "mouseMove", MISC_MOUSE_MOVE); }
PyObject* MouseUp(PyObject*, PyObject* args) { return Mouse(args, "ii:mouseUp", "mouseUp", MISC_MOUSE_UP); }

// ---- Profiler and sleep ----------------------------------------------------------------------

PyObject* ProfileEvent(PyObject*, PyObject* args) {
    unsigned value;
    if (!PyArg_ParseTuple(args, "I:profileEvent", &value))
        return nullptr;
    // An event outside a run raises, whereas profileStop makes no such test.
    if (!PerfProfileActive())
        return PyRaise(PyExc_RuntimeError, "profileEvent", "the profiler is not running");
    PerfProfileEvent(value);
    Py_RETURN_NONE;
}

PyObject* ProfileSave(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:profileSave", PyArgPath, path))
        return nullptr;
    // A profile that cannot be saved gives False; only a bad path argument raises.
    return PyBool_FromLong(PerfProfileSave(path) != 0);
}

PyObject* ProfileStart(PyObject*, PyObject* args) {
    unsigned interval, bytes;
    if (!PyArg_ParseTuple(args, "II:profileStart", &interval, &bytes))
        return nullptr;
    // Starting twice is the script's mistake and raises, while a start that the profiler itself
    // declines returns False.
    if (PerfProfileActive())
        return PyRaise(PyExc_RuntimeError, "profileStart", "the profiler is already running");
    return PyBool_FromLong(PerfProfileStart(interval, bytes) != 0);
}

PyObject* ProfileStop(PyObject*, PyObject*) {
    PerfProfileStop();
    Py_RETURN_NONE;
}

// The longest stretch a sleep goes without looking for a quit signal: a signal wakes the
// sleep at once, but one that came just before the sleep began is seen at the next look.
constexpr auto MISC_SLEEP_LOOK = std::chrono::milliseconds(200);

// A quit signal ends the sleep with the script's exception for it (SystemExit for
// SIGTERM), as it ends the interpreter's own sleep.
PyObject* Sleep(PyObject*, PyObject* args) {
    // Parsed as a signed 64-bit value so that negative and oversized times can be recognised and
    // refused; an "I" parse would silently wrap them into some other time.
    long long milliseconds;
    if (!PyArg_ParseTuple(args, "L:sleep", &milliseconds))
        return nullptr;
    if (milliseconds < 0)
        return PyRaise(PyExc_ValueError, "sleep", "the time %lld ms is below 0", milliseconds);
    // 4294967295 ms is the longest time accepted; 4294967296 raises.
    if (milliseconds > UINT_MAX)
        return PyRaise(PyExc_OverflowError, "sleep", "the time %lld ms is past %u ms", milliseconds, UINT_MAX);
    using Clock = std::chrono::steady_clock;
    // The end is fixed once, so a wait cut short by a signal neither shortens nor lengthens the
    // whole sleep. The steady clock also keeps it independent of changes to the system time.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    // For 0 ms the end has already been reached, so the loop body never runs: the interpreter lock
    // is kept and signals are not looked at.
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        // Waits for the rest of the time or one look, whichever is shorter: 500 ms becomes waits
        // of 200, 200 and about 100 ms.
        const auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<Clock::duration>(end - now, MISC_SLEEP_LOOK));
        // nanosleep needs whole seconds and a remainder below one second, so 200 ms is 0 s and
        // 200000000 ns. The split keeps the span valid even if MISC_SLEEP_LOOK is raised past a
        // second.
        const timespec span = {time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        // nanosleep, unlike the standard library's sleeps, returns when a signal interrupts it.
        Py_BEGIN_ALLOW_THREADS
        nanosleep(&span, nullptr);
        // The lock has to be held again before PyErr_CheckSignals, which may run Python signal
        // handlers. A handler that returns normally lets the loop go on with the time left.
        Py_END_ALLOW_THREADS
        if (PyErr_CheckSignals() < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

// ---- Cube maps and RGBE ----------------------------------------------------------------------

PyObject* RenderCubemap(PyObject*, PyObject* args) {
    // Draws the cube's faces from the position with the camera, then makes a cube texture of them.
    // Format, device and size are all settled before the first face is drawn, because the faces
    // take memory for two cubes.
    static const char* const FUNCTION = "renderCubemap";
    PyObject *cameraObj, *positionObj;
    unsigned formatArg, size, flags = 0;
    Coord3f position;
    if (!PyArg_ParseTuple(args, "OOII|I:renderCubemap", &cameraObj, &positionObj, &formatArg, &size, &flags))
        return nullptr;
    auto* camera = PyArgExact<PyGrCamera>(cameraObj, g_pyGrCamera, FUNCTION);
    if (!camera || !PyArgFloat3(positionObj, "renderCubemap", "the position", &position))
        return nullptr;
    // Compared while still unsigned, so that 4294967295 cannot turn into -1. Every number out of
    // range becomes GR_FORMATS, and the message still shows the number the script gave.
    const int format = formatArg < u32(GR_FORMATS) ? int(formatArg) : GR_FORMATS;
    if (!MiscCubeFormatValid(format))
        return PyRaise(PyExc_ValueError, FUNCTION, "format %u cannot hold a cube map", formatArg);
    // Has to precede the size check, which asks the device for its largest side.
    if (!GrDeviceHasActive())
        return PyRaise(PyExc_RuntimeError, FUNCTION, "there is no device");
    // The faces are read back: no larger than a read-back either.
    const u32 limit = std::min(GrDeviceGetLargestSide(nullptr), GR_READ_BACK_MAX_SIDE);
    if (!size || size > limit)
        return PyRaise(PyExc_ValueError, FUNCTION, "size %u is not in 1 ... %u", size, limit);
    // The faces are drawn in ARGB 8888 and then converted: both cubes are held at once.
    if (!PyImageCheckSize(GR_FORMAT_ARGB_8888, {size, size}, 1, FUNCTION, true) ||
        !PyImageCheckSize(format, {size, size}, 1, FUNCTION, true))
        return nullptr;
    // Receives the format the faces were really made in; the texture is created with this one and
    // not with the format asked for.
    int made;
    ImgBits* cube = MiscRenderCubeFaces(position, camera->camera, format, size, &made);
    if (!cube)
        return PyRaise(PyExc_RuntimeError, FUNCTION, "the cube image could not be made");
    // Set up before the texture call, whose failure it turns into the ValueError below.
    CPyErrorLine error;
    HGrTextureCube texture = GrTextureCubeCreate(reinterpret_cast<GrCubeBits>(cube), made, {size, size}, 1, flags);
    // With the ownership flag the texture keeps these very faces, and freeing them here would
    // leave it with released memory. Without it they are freed whether or not the texture was
    // made, hence before the test.
    if (!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP))
        GrImageCubeFree(cube);  // the texture holds its own copy
    if (!texture)
        return error.Raise(PyExc_ValueError, FUNCTION);
    // The cube handle is passed as a plain texture handle, so the script receives the same
    // gr.Texture type as for a flat texture.
    return PyGrTextureWrap(reinterpret_cast<HGrTexture>(texture), {size, size}, 0);
}

// format: "O&O&:<function>", the two file names.
PyObject* RgbeEncode(PyObject* args, const char* format, bool (*encode)(const wchar*, const wchar*)) {
    // Each "O&" takes two arguments, the converter and the buffer it fills, so the format must
    // hold exactly two of them, in the order source, destination. A failed encode returns False.
    wchar sourcePath[MAX_PATH_CHARS], destinationPath[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, format, PyArgPath, sourcePath, PyArgPath, destinationPath))
        return nullptr;
    return PyBool_FromLong(encode(sourcePath, destinationPath));
}

PyObject* RgbeEncodeCubemap(PyObject*, PyObject* args) {
    return RgbeEncode(args, "O&O&:rgbeEncodeCubemap", MiscRgbeEncodeCubemap);
}
PyObject* RgbeEncodeTexture(PyObject*, PyObject* args) {
    return RgbeEncode(args, "O&O&:rgbeEncodeTexture", MiscRgbeEncodeTexture);
}

// getDesktopDims and profileStop are listed with METH_VARARGS but ignore the tuple, so arguments
// passed to them raise no error.
PyMethodDef s_miscMethods[] = {
    {"createFontImage", CreateFontImage, METH_VARARGS, nullptr},
    {"createFontMesh", CreateFontMesh, METH_VARARGS, nullptr},
    {"getDesktopDims", GetDesktopDims, METH_VARARGS, nullptr},
    {"getDesktopImage", GetDesktopImage, METH_VARARGS, nullptr},
    {"getPixel", GetPixel, METH_VARARGS, nullptr},
    {"mouseDown", MouseDown, METH_VARARGS, nullptr},
    {"mouseMove", MouseMove, METH_VARARGS, nullptr},
    {"mouseUp", MouseUp, METH_VARARGS, nullptr},
    {"profileEvent", ProfileEvent, METH_VARARGS, nullptr},
    {"profileSave", ProfileSave, METH_VARARGS, nullptr},
    {"profileStart", ProfileStart, METH_VARARGS, nullptr},
    {"profileStop", ProfileStop, METH_VARARGS, nullptr},
    {"renderCubemap", RenderCubemap, METH_VARARGS, nullptr},
    {"rgbeEncodeCubemap", RgbeEncodeCubemap, METH_VARARGS, nullptr},
    {"rgbeEncodeTexture", RgbeEncodeTexture, METH_VARARGS, nullptr},
    {"sleep", Sleep, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyIntConstant PY_MISC_CONSTANTS[] = {
    {"FONT_FLAG_BOLD", MISC_FONT_FLAG_BOLD},
    {"FONT_FLAG_ITALIC", MISC_FONT_FLAG_ITALIC},
};

PyModuleDef s_miscModule = {PyModuleDef_HEAD_INIT, "misc", nullptr, -1, s_miscMethods};

}  // namespace

PyObject* PyMiscInit() {
    PyObject* module = PyModule_Create(&s_miscModule);
    // PyModuleDrop is reached with a null module as well as with one whose constants could not be
    // added.
    if (!module || !PyModuleAddConstants(module, PY_MISC_CONSTANTS))
        return PyModuleDrop(module);
    return module;
}

// Absent from the method table, so the folder is set from C++ and not by a script.
void PyMiscSetCubemapFolder(const wchar* folder) { MiscCubeSetFolder(folder); }
