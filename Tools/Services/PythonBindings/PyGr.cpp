/*
 * Exposes the graphics core to Python as the module `gr`: the device methods, the transform stack
 * functions, the script type objects and the constant table. A typical call parses its arguments,
 * checks types and ranges while the values are still signed or untruncated, clears the core's
 * refusal text, calls the core and turns a false answer into an exception. The refusal text is
 * state shared by these calls, so the clear has to come directly before the work it judges. A
 * device owns its handle and, from the first quad on, a small private scene that draws quads.
 * PyGrInit ties the tables together and has to succeed before a script can reach the types.
 */
#include "Tools/Services/PythonBindings/PyGr.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "Platform/User/User.h"
#include "Services/Handle/Handle.h"
#include "Services/Math/Matrix.h"
#include "Services/Token/Token.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

// ---- Refusals ------------------------------------------------------------------------

constexpr u32 DEBUG_MODES = 6;  // DEBUG_NONE .. DEBUG_CATEGORIES

// For core calls whose false may also mean a failure of the back end: raises only when
// the core refused (left a refusal text), answering whether it raised.
bool RaisedOnRefusal(PyObject* exception, const char* function) {
    // An empty text means the core did not refuse, so the false came from the back end. This works
    // when the caller cleared the text before its core call; otherwise the text of an earlier
    // refusal would be raised for this one.
    if (!*GrLastRefusal())
        return false;
    // Sets the exception; its null result is dropped because callers here need the yes or no
    // answer.
    PyGrRaiseRefusal(exception, function);
    return true;
}

// A stack number scripts gave: IndexError unless it names one of the three stacks.
bool StackArg(int stack, const char* function) {
    // Tested as a signed int, before the callers cast to unsigned: -1 is reported as "stack -1"
    // instead of reaching the core as 4294967295.
    if (stack >= 0 && stack < int(GR_TRANSFORMS))
        return true;
    // The exception is set here, so callers can chain this test with || after the parse and just
    // return null.
    PyRaise(PyExc_IndexError, function, "stack %d is not 0, 1 or 2", stack);
    return false;
}

// Null handles are skipped, so cleanup code can pass whatever it has, including objects that were
// not created.
void CloseHandle(Handle handle) {
    if (handle)
        HandleClose(handle);
}

// A tracked handle (see PyTracker.h): a device a thread still running at the end keeps
// alive is closed after the interpreter.
void CloseTracked(Handle handle) {
    if (!handle)
        return;
    // Leaves the tracker before the close, so that the tracker does not hold a handle that has
    // already been closed.
    PyTrackHandleRemove(handle);
    HandleClose(handle);
}

// ---- Types -----------------------------------------------------------------------------

void DeallocDebugModel(PyObject* self) {
    // The model is a reference-counted interface and not a handle, so it has its own tracker entry
    // and is released instead of closed. A null model is skipped.
    if (IRefCount* model = reinterpret_cast<PyGrDebugModel*>(self)->model) {
        // Untracked while this object's reference still keeps the interface alive; after Release
        // the pointer may no longer be valid.
        PyTrackInterfaceRemove(model);
        model->Release();
    }
    Py_TYPE(self)->tp_free(self);
}

// Drops the object's reference on the interface. Unlike the debug model, this one has no tracker
// entry to remove.
void DeallocRender2d(PyObject* self) {
    if (IRefCount* render = reinterpret_cast<PyGrRender2d*>(self)->render)
        render->Release();
    Py_TYPE(self)->tp_free(self);
}

// Closes the quad objects before the device, in the order in which QuadObjects tracked them:
// model, dynaset, camera, scene, device. For a device that drew no quad the four quad fields are
// null and CloseTracked passes over them. Keep the two orders the same when adding an object.
void DeallocDevice(PyObject* self) {
    auto* d = reinterpret_cast<PyGrDevice*>(self);
    CloseTracked(d->quadModel);
    CloseTracked(d->quadDynaset);
    CloseTracked(d->quadCamera);
    CloseTracked(d->quadScene);
    CloseTracked(d->device);
    Py_TYPE(self)->tp_free(self);
}

// Handles are opaque pointers of distinct types; the closers see them as Handle.
template <class T, class H, H T::*field>
void DeallocTyped(PyObject* self) {
    // The member pointer is a template argument, so each instance is a plain function that fits
    // the type's deallocation slot and reads its own handle field.
    CloseHandle(reinterpret_cast<T*>(self)->*field);
    Py_TYPE(self)->tp_free(self);
}

// ---- gr.Device -------------------------------------------------------------------------

PyObject* DeviceNew(PyTypeObject*, PyObject*, PyObject*) {
    // The core device is made before the Python object, so a failure here has nothing to undo. If
    // the object cannot be made afterwards, the handle has no owner yet and is closed by hand.
    HGrDevice device = GrDeviceCreate(0, 0, nullptr);
    if (!device)
        return PyRaise(PyExc_RuntimeError, "gr.Device", "the graphics device could not be created");
    auto* self = PyObjectNew<PyGrDevice>(g_pyGrDevice);
    if (!self) {
        HandleClose(device);
        return nullptr;
    }
    // The quad fields are left alone here. QuadObjects reads a null quadModel as "not made yet",
    // so the memory PyObjectNew hands out has to be zeroed.
    self->device = device;
    // Paired with the removal in DeallocDevice. The first quad moves this entry behind those of
    // the quad objects.
    PyTrackHandleAdd(device);
    return reinterpret_cast<PyObject*>(self);
}

// An unchecked cast: the functions using it are in the method table of gr.Device, and Python
// checks the type of self before it calls such a method.
PyGrDevice* Dev(PyObject* self) { return reinterpret_cast<PyGrDevice*>(self); }

// A gr.Texture argument or None (handle 0); false with TypeError message otherwise, or
// RuntimeError for a texture without a handle.
bool TextureOrNone(PyObject* obj, const char* message, const char* function, HGrTexture* out) {
    // None is a valid answer with a null handle, so callers must go by the returned bool and not
    // by the handle.
    if (obj == Py_None) {
        *out = nullptr;
        return true;
    }
    if (PyIsExact(obj, g_pyGrTexture)) {
        *out = PyGrTextureHandle(obj, function);
        // A null handle means that PyGrTextureHandle has set its exception, so false is returned
        // without raising a second one.
        return *out != nullptr;
    }
    PyErr_SetString(PyExc_TypeError, message);
    return false;
}

// The texture is checked before the slot, so a call with both wrong raises TypeError. Passing None
// binds a null handle to the slot.
PyObject* DeviceBindTexture(PyObject* self, PyObject* args) {
    PyObject* texture;
    unsigned slot;
    if (!PyArg_ParseTuple(args, "OI:bindTexture", &texture, &slot))
        return nullptr;
    HGrTexture handle;
    if (!TextureOrNone(texture, "Expected gr.Texture.", "bindTexture", &handle))
        return nullptr;
    // The "I" format does no overflow check: a script's -1 arrives as 4294967295 and is caught
    // here as an IndexError.
    if (slot >= GR_BIND_SLOTS)
        return PyRaise(PyExc_IndexError, "bindTexture", "slot %u is not 0, 1 or 2", slot);
    GrRefusalClear();
    if (!GrDeviceBindTexture(Dev(self)->device, handle, slot))
        return PyGrRaiseRefusal(PyExc_ValueError, "bindTexture");
    Py_RETURN_NONE;
}

// flags is a sum of CLEAR_* values: 3 is CLEAR_COLOR (1) plus CLEAR_DEPTH (2). The colour
// converter runs after a successful parse, as colorObj is not set before that.
PyObject* DeviceClear(PyObject* self, PyObject* args) {
    int flags;
    PyObject* colorObj;
    u32 color;
    if (!PyArg_ParseTuple(args, "iO:clear", &flags, &colorObj) || !PyArgColor(colorObj, "clear", "the colour", &color))
        return nullptr;
    GrRefusalClear();
    // A false without a refusal text is a failure of the back end; the script gets None for it and
    // goes on.
    if (!GrDeviceClear(Dev(self)->device, u32(flags), color) && RaisedOnRefusal(PyExc_ValueError, "clear"))
        return nullptr;
    Py_RETURN_NONE;
}

// Creates the quad's scene, camera, dynaset and model on the first quad; later quads
// only change the model's material. False with the error set.
bool QuadObjects(PyGrDevice* d, HGrMaterial material) {
    // quadModel doubles as the mark that the set is complete, since the four fields are filled
    // together once nothing can fail any more.
    if (d->quadModel) {
        GrRefusalClear();
        if (GrModelSetMaterial(d->quadModel, material))
            return true;
        PyGrRaiseRefusal(PyExc_ValueError, "drawQuad");
        return false;
    }
    GrRefusalClear();
    // Each creation runs if the one before it succeeded, so the first failure leaves the rest null
    // and one test of model covers the chain. The vertex format given to the dynaset must describe
    // QuadVertex, whose bytes are copied straight into it.
    HGrScene scene = GrSceneCreate();
    HGrCamera camera = scene ? GrCameraCreate() : nullptr;
    HGrDynaset dynaset = camera ? GrDynasetCreate(GR_FVF_POSITION | GR_FVF_TEXCOORD_0, 0) : nullptr;
    Handle geometry = dynaset;
    HGrModel model = dynaset ? GrModelCreate(1, &geometry, &material, nullptr, nullptr) : nullptr;
    if (!model || !GrCameraSetArea(camera, scene) || !GrModelSetScene(model, scene)) {
        // Undone in reverse order of creation. The fields of d are still untouched, so the next
        // drawQuad starts again from the beginning.
        CloseHandle(model);
        CloseHandle(dynaset);
        CloseHandle(camera);
        CloseHandle(scene);
        PyGrRaiseRefusal(PyExc_RuntimeError, "drawQuad");
        return false;
    }
    d->quadScene = scene;
    d->quadCamera = camera;
    d->quadDynaset = dynaset;
    d->quadModel = model;
    // Tracked in the order the device's deallocation closes them, the device last.
    PyTrackHandleRemove(d->device);
    // The handles are pointers of distinct types; the casts give the list one element type. The
    // device was taken out just above, so adding it again puts it at the end.
    for (Handle handle : {Handle(model), Handle(dynaset), Handle(camera), Handle(scene), Handle(d->device)})
        PyTrackHandleAdd(handle);
    return true;
}

// One vertex as the quad's dynaset stores it: the position, then the first texture coordinate. The
// order of the fields is part of the format.
struct QuadVertex {
    float x, y, z, u, v;
};
// Five floats of 4 bytes. Padding would shift the vertices after the first when the array is
// copied into the locked buffer.
static_assert(sizeof(QuadVertex) == 20);

}  // namespace

// Draws a rectangle centred on (x, y) through the device's private scene, and answers false with
// the exception set. w and h are half sizes, as the corners lie at -w..w and -h..h: x = 0.5, w =
// 0.25 without a turn covers 0.25 to 0.75 across, on a screen that runs from -1 to 1. The shared
// transform stacks are borrowed for the work and are back at their old levels on return.
bool PyGrQuadDraw(PyGrDevice* d, float x, float y, float w, float h, float angle, HGrMaterial material) {
    // PyRaise returns null, so comparing its result with null yields the false this function
    // needs. The test comes before QuadObjects, so refused numbers create no objects.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(angle))
        return PyRaise(PyExc_ValueError, "drawQuad", "arguments are not finite") != nullptr;
    if (!QuadObjects(d, material))
        return false;

    // Every stack is pushed before anything changes, so a refused push changes nothing.
    GrRefusalClear();
    if (!GrTransformPush(GR_TRANSFORM_WORLD))
        return PyGrRaiseRefusal(PyExc_IndexError, "drawQuad") != nullptr;
    // From here a failed push first pops what was already pushed, latest first, so the script's
    // stacks keep their depth.
    if (!GrTransformPush(GR_TRANSFORM_VIEW)) {
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
        return PyGrRaiseRefusal(PyExc_IndexError, "drawQuad") != nullptr;
    }
    if (!GrTransformPush(GR_TRANSFORM_PROJECTION)) {
        GrTransformPop(GR_TRANSFORM_VIEW, 1);
        GrTransformPop(GR_TRANSFORM_WORLD, 1);
        return PyGrRaiseRefusal(PyExc_IndexError, "drawQuad") != nullptr;
    }

    // A null result is remembered and not acted on yet: the pushes above still have to be undone,
    // so the error is raised after the pops.
    auto* v = static_cast<QuadVertex*>(GrDynasetLockVertices(d->quadDynaset, 6));
    if (v) {
        // Two triangles wound the same way, sharing the diagonal from lower left to upper right.
        // The texture's v runs downwards: 0 along the top edge (y = h) and 1 along the bottom (y =
        // -h).
        const QuadVertex quad[6] = {{-w, h, 0, 0, 0},  {w, h, 0, 1, 0}, {-w, -h, 0, 0, 1},
                                    {-w, -h, 0, 0, 1}, {w, h, 0, 1, 0}, {w, -h, 0, 1, 1}};
        std::memcpy(v, quad, sizeof(quad));
        // Hands over the lower left and upper right corners of the unturned quad, in the same
        // space as the vertices; the turn and the move are in the world matrix.
        GrDynasetUnlockVertices(d->quadDynaset, Coord3f{-w, -h, 0}, Coord3f{w, h, 0});
    }
    // The stack multiplies each new matrix on the side nearest the vertex: the last one
    // given acts first. Turned first and moved second, the quad turns about its own
    // centre, which lands on (x, y); given as rotate then translate, the centre itself
    // would be swung about the middle of the screen.
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    // For a corner at (w, h) the rotation given next acts first, and this offset is then added to
    // the turned corner.
    GrTransformTranslate(GR_TRANSFORM_WORLD, Coord3f{x, y, 0});
    GrTransformRotate(GR_TRANSFORM_WORLD, angle, Coord3f{0, 0, 1});
    // No matrix is passed, so the model takes its transform from the world stack. It has to run
    // after the world matrix is built and before the pop.
    GrModelSetTransform(d->quadModel, 0);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    // The eye stands 100 units in front of the quad's plane z = 0, well inside the depth of 1000
    // given to the projection below.
    GrTransformLookAt(GR_TRANSFORM_VIEW, Coord3f{0, 0, -100}, Coord3f{0, 0, 0}, Coord3f{0, 1, 0});
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    // The rectangle (-1, -1) to (1, 1) is what makes drawQuad's coordinates run from -1 to 1 in
    // both directions, whatever the shape of the window.
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, Coord4f{-1, -1, 1, 1}, 1000.0f);
    // Like the model's transform, the frustum comes from the stacks, so the view and the
    // projection must both be in place and not yet popped.
    GrCameraSetFrustum(d->quadCamera);
    GrTransformPop(GR_TRANSFORM_PROJECTION, 1);
    GrTransformPop(GR_TRANSFORM_VIEW, 1);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    // The stacks are balanced again at this point, so returning early leaves nothing behind.
    if (!v)
        return PyGrRaiseRefusal(PyExc_RuntimeError, "drawQuad") != nullptr;
    // A failure of the back end without a refusal still counts as drawn: the function answers true
    // and no exception is set.
    if (!GrDeviceRenderFromCamera(d->device, d->quadCamera, 0) && RaisedOnRefusal(PyExc_ValueError, "drawQuad"))
        return false;
    return true;
}

namespace {

// Checks the types and leaves the values to PyGrQuadDraw, which sets the exception when it answers
// false. The material's handle is borrowed; the argument tuple keeps its owner alive during the
// call.
PyObject* DeviceDrawQuad(PyObject* self, PyObject* args) {
    float x, y, w, h, angle;
    PyObject* materialObj;
    if (!PyArg_ParseTuple(args, "fffffO:drawQuad", &x, &y, &w, &h, &angle, &materialObj))
        return nullptr;
    // The exact type is required because the object is cast to PyGrMaterial right after.
    if (!PyIsExact(materialObj, g_pyGrMaterial)) {
        PyErr_SetString(PyExc_TypeError, "drawQuad expected gr.Material.");
        return nullptr;
    }
    if (!PyGrQuadDraw(Dev(self), x, y, w, h, angle, reinterpret_cast<PyGrMaterial*>(materialObj)->material))
        return nullptr;
    Py_RETURN_NONE;
}

// Raises for a refusal alone; a back end failure returns None, as in clear and present.
PyObject* DeviceFlush(PyObject* self, PyObject*) {
    GrRefusalClear();
    if (!GrDeviceFlush(Dev(self)->device) && RaisedOnRefusal(PyExc_ValueError, "flush"))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* DeviceGetDebugMode(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(GrDeviceGetDebugMode(Dev(self)->device));
}

PyObject* DeviceSetDebugMode(PyObject* self, PyObject* args) {
    int mode;
    if (!PyArg_ParseTuple(args, "i:setDebugMode", &mode))
        return nullptr;
    // Checked on the signed value, so -1 is reported as such. The accepted modes are 0 to 5,
    // matching the DEBUG_* constants in the table below.
    if (mode < 0 || mode >= int(DEBUG_MODES))
        return PyRaise(PyExc_ValueError, "setDebugMode", "mode %d is not a DEBUG_* mode", mode);
    GrRefusalClear();
    if (!GrDeviceSetDebugMode(Dev(self)->device, u32(mode)))
        return PyGrRaiseRefusal(PyExc_ValueError, "setDebugMode");
    Py_RETURN_NONE;
}

PyObject* DeviceGetMetric(PyObject* self, PyObject* args) {
    int metric;
    if (!PyArg_ParseTuple(args, "i:getMetric", &metric))
        return nullptr;
    if (metric < 0 || metric >= int(GR_METRICS))
        return PyRaise(PyExc_ValueError, "getMetric", "metric %d is out of range", metric);
    GrRefusalClear();
    // The result is a plain number that cannot signal a failure, so the refusal text is the sign
    // of one. Without the clear above, an old text would turn a good value into an exception.
    i32 value = GrDeviceGetMetric(Dev(self)->device, u32(metric));
    if (RaisedOnRefusal(PyExc_ValueError, "getMetric"))
        return nullptr;
    return PyLong_FromLong(value);
}

// Writes the value for windowed and for full-screen mode, so it holds whichever mode the device is
// in. The metric number is passed on as given, and a false from either call raises ValueError.
PyObject* DeviceSetMetric(PyObject* self, PyObject* args) {
    unsigned metric, value;
    if (!PyArg_ParseTuple(args, "II:setMetric", &metric, &value))
        return nullptr;
    GrRefusalClear();
    // The unsigned parse followed by the cast lets negative values through: -5 arrives as
    // 4294967291 and becomes -5 again as an i32. The second call is skipped if the first answers
    // false.
    if (!GrDeviceSetMetric(Dev(self)->device, GR_MODE_WINDOWED, metric, i32(value)) ||
        !GrDeviceSetMetric(Dev(self)->device, GR_MODE_FULL_SCREEN, metric, i32(value)))
        return PyGrRaiseRefusal(PyExc_ValueError, "setMetric");
    Py_RETURN_NONE;
}

// Takes a MODE_* constant, 0 for full screen or 2 for windowed. The number is not checked here; a
// false from the core becomes a ValueError.
PyObject* DeviceSetMode(PyObject* self, PyObject* args) {
    unsigned mode;
    if (!PyArg_ParseTuple(args, "I:setMode", &mode))
        return nullptr;
    GrRefusalClear();
    if (!GrDeviceSetMode(Dev(self)->device, mode))
        return PyGrRaiseRefusal(PyExc_ValueError, "setMode");
    Py_RETURN_NONE;
}

// The colour buffer as a new image of the asked format and size, one level: the top-left
// part of the buffer. A size past the buffer is refused, as the image would hold pixels
// nothing drew.
PyObject* DeviceReadColorBuffer(PyObject* self, PyObject* args) {
    unsigned format, width, height;
    if (!PyArg_ParseTuple(args, "III:readColorBuffer", &format, &width, &height))
        return nullptr;
    if (format >= GR_FORMATS || format == GR_FORMAT_P_8)
        return PyRaise(PyExc_ValueError, "readColorBuffer", "format %u is not a colour format", format);
    // Bounds the sides before a size in bytes is worked out from them. A negative argument arrives
    // as a huge unsigned number and is refused here too.
    if (!width || !height || width > GR_READ_BACK_MAX_SIDE || height > GR_READ_BACK_MAX_SIDE)
        return PyRaise(PyExc_ValueError, "readColorBuffer", "%ux%u is not a read-back size", width, height);
    const Coord2u dims{width, height};
    // Has to come before the allocation, which takes the format and size as given; on failure the
    // exception is already set.
    if (!PyImageCheckSize(int(format), dims, 1, "readColorBuffer"))
        return nullptr;
    ImgBits bits = GrImageAlloc(int(format), dims, 1, nullptr);
    // Cleared so that bytes the read does not write are zero instead of leftover memory.
    std::memset(bits[0], 0, size_t(GrImageCalcSize(int(format), dims, 1)));
    GrRefusalClear();
    Coord2u read{};
    // Both failure paths first free the image. A refusal is a ValueError; a back end failure is a
    // RuntimeError here, not a silent None, because there are no pixels to return.
    if (!GrDeviceReadColorBuffer(Dev(self)->device, int(format), dims, bits[0], &read)) {
        GrImageFree(bits);
        if (RaisedOnRefusal(PyExc_ValueError, "readColorBuffer"))
            return nullptr;
        return PyRaise(PyExc_RuntimeError, "readColorBuffer", "the colour buffer could not be read");
    }
    // read is the size the buffer really has. Asking for 800x600 from a 640x480 buffer gives read
    // = (640, 480), and 800 > 640 refuses the call.
    if (width > read.x || height > read.y) {
        GrImageFree(bits);
        return PyRaise(PyExc_ValueError, "readColorBuffer", "%ux%u is larger than the colour buffer (%ux%u)", width,
                       height, read.x, read.y);
    }
    // The pixels are not freed on this path: they now belong to the image object being returned.
    return PyImageWrap(bits, int(format), dims, 1);
}

// A false without a refusal text returns None, so a script's frame loop keeps running when the
// back end fails to present.
PyObject* DevicePresent(PyObject* self, PyObject*) {
    GrRefusalClear();
    if (!GrDevicePresent(Dev(self)->device) && RaisedOnRefusal(PyExc_ValueError, "present"))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* DeviceRenderDepthAndShadows(PyObject*, PyObject*) { Py_RETURN_NONE; }

// Renders and then flushes at once, which drawQuad does not do. A refusal from the render returns
// before the flush; flags is optional and 0 when left out.
PyObject* DeviceRenderFromCamera(PyObject* self, PyObject* args) {
    PyObject* cameraObj;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "O|i:renderFromCamera", &cameraObj, &flags))
        return nullptr;
    if (!PyIsExact(cameraObj, g_pyGrCamera)) {
        PyErr_SetString(PyExc_TypeError, "renderFromCamera expected a gr.Camera.");
        return nullptr;
    }
    GrRefusalClear();
    // The && runs RaisedOnRefusal after a false result, so a successful render skips the text. If
    // the failure was the back end's, the flush below is still tried.
    if (!GrDeviceRenderFromCamera(Dev(self)->device, reinterpret_cast<PyGrCamera*>(cameraObj)->camera, u32(flags)) &&
        RaisedOnRefusal(PyExc_ValueError, "renderFromCamera"))
        return nullptr;
    if (!GrDeviceFlush(Dev(self)->device) && RaisedOnRefusal(PyExc_ValueError, "renderFromCamera"))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* DeviceSetClipPlane(PyObject* self, PyObject* args) {
    PyObject* planeObj;
    if (!PyArg_ParseTuple(args, "O:setClipPlane", &planeObj))
        return nullptr;
    // None keeps the count at 0 and passes a null pointer, which clears the clip planes; a value
    // gives one plane.
    Coord4f plane{};
    u32 count = 0;
    if (planeObj != Py_None) {
        if (!PyArgFloat4(planeObj, "setClipPlane", "the plane", &plane))
            return nullptr;
        count = 1;
    }
    GrRefusalClear();
    if (!GrDeviceSetClipPlanes(Dev(self)->device, count, count ? &plane : nullptr))
        return PyGrRaiseRefusal(PyExc_ValueError, "setClipPlane");
    Py_RETURN_NONE;
}

PyObject* DeviceSetFog(PyObject* self, PyObject* args) {
    float start, end;
    PyObject* colorObj;
    Coord4f colors[2] = {};
    if (!PyArg_ParseTuple(args, "ffO:setFog", &start, &end, &colorObj) ||
        !PyArgFloat4(colorObj, "setFog", "the colour", &colors[0]))
        return nullptr;
    const float ranges[4] = {start, end, 0, 0};
    // Both distances zero select mode 0, and anything else mode 2: setFog(0, 500, c) gives mode 2
    // with the ranges {0, 500, 0, 0}. The second colour and the second pair of ranges stay zero.
    const u32 mode = start != 0.0f || end != 0.0f ? 2 : 0;
    GrRefusalClear();
    if (!GrDeviceSetFog(Dev(self)->device, mode, colors, ranges, 0.0f))
        return PyGrRaiseRefusal(PyExc_ValueError, "setFog");
    Py_RETURN_NONE;
}

// The converter tells ints from floats: the value 1.0 becomes (1, 1, 1, 1), but the int 1 is read
// as a packed colour and becomes (0, 0, 1/255, 0). The same holds for the other arguments here
// that go through PyArgFloat4.
PyObject* DeviceSetMaterialConstant(PyObject* self, PyObject* args) {
    const char* name;
    PyObject* valueObj;
    Coord4f value;
    if (!PyArg_ParseTuple(args, "sO:setMaterialConstant", &name, &valueObj) ||
        !PyArgFloat4(valueObj, "setMaterialConstant", "the value", &value))
        return nullptr;
    GrRefusalClear();
    // The name reaches the core as a token made from the string, so the text need not outlive the
    // call.
    if (!GrDeviceSetMaterialConstant(Dev(self)->device, TokenFromString(name), value))
        return PyGrRaiseRefusal(PyExc_ValueError, "setMaterialConstant");
    Py_RETURN_NONE;
}

// Passing None gives the core a null texture. The depth flag must be a real bool: 0 and 1 are
// refused with TypeError.
PyObject* DeviceSetRenderTarget(PyObject* self, PyObject* args) {
    PyObject* textureObj;
    PyObject* depthObj;
    if (!PyArg_ParseTuple(args, "OO:setRenderTarget", &textureObj, &depthObj))
        return nullptr;
    HGrTexture texture;
    if (!TextureOrNone(textureObj, "setRenderTarget expected gr.Texture.", "setRenderTarget", &texture))
        return nullptr;
    if (!PyBool_Check(depthObj)) {
        PyErr_SetString(PyExc_TypeError, "setRenderTarget expected bool for useDepthBuffer.");
        return nullptr;
    }
    GrRefusalClear();
    // This device's queued work reaches the old target before the switch.
    GrDeviceFlush(Dev(self)->device);
    // Comparing with Py_True is enough, as the check above left the two bool singletons as the
    // possible values.
    if (!GrDeviceSetRenderTarget(Dev(self)->device, texture, depthObj == Py_True))
        return PyGrRaiseRefusal(PyExc_ValueError, "setRenderTarget");
    Py_RETURN_NONE;
}

// Unlike setRenderTarget, both arguments must be textures and None is refused.
PyObject* DeviceSetRenderTargetAndDepth(PyObject* self, PyObject* args) {
    PyObject* textureObj;
    PyObject* depthObj;
    if (!PyArg_ParseTuple(args, "OO:setRenderTargetAndDepth", &textureObj, &depthObj))
        return nullptr;
    if (!PyIsExact(textureObj, g_pyGrTexture) || !PyIsExact(depthObj, g_pyGrTexture)) {
        PyErr_SetString(PyExc_TypeError, "Expected gr.Texture.");
        return nullptr;
    }
    HGrTexture texture = PyGrTextureHandle(textureObj, "setRenderTargetAndDepth");
    // The depth texture is looked up once the first handle is known to exist, so one exception at
    // most is set and the single test of depth covers both.
    HGrTexture depth = texture ? PyGrTextureHandle(depthObj, "setRenderTargetAndDepth") : nullptr;
    if (!depth)
        return nullptr;
    GrRefusalClear();
    // Flushed first for the same reason as in setRenderTarget: queued work belongs to the old
    // target.
    GrDeviceFlush(Dev(self)->device);
    if (!GrDeviceSetRenderTargetAndDepth(Dev(self)->device, texture, depth))
        return PyGrRaiseRefusal(PyExc_ValueError, "setRenderTargetAndDepth");
    Py_RETURN_NONE;
}

PyObject* DeviceSetTitle(PyObject* self, PyObject* args) {
    const char* title;
    if (!PyArg_ParseTuple(args, "s:setTitle", &title))
        return nullptr;
    // Converts the title to the platform's text form. Ok() answering false means the exception is
    // set; the object must live until the core call below has read Ptr().
    CPyText text(title);
    if (!text.Ok())
        return nullptr;
    GrRefusalClear();
    if (!GrDeviceSetTitle(Dev(self)->device, text.Ptr()))
        return PyGrRaiseRefusal(PyExc_ValueError, "setTitle");
    Py_RETURN_NONE;
}

// The rectangle takes the forms of PyArgFloat4, usually a 4-tuple. What counts as a valid
// rectangle is left to the core, whose false raises ValueError.
PyObject* DeviceSetViewport(PyObject* self, PyObject* args) {
    PyObject* rectObj;
    Coord4f rect;
    if (!PyArg_ParseTuple(args, "O:setViewport", &rectObj) ||
        !PyArgFloat4(rectObj, "setViewport", "the rectangle", &rect))
        return nullptr;
    GrRefusalClear();
    if (!GrDeviceSetViewport(Dev(self)->device, rect))
        return PyGrRaiseRefusal(PyExc_ValueError, "setViewport");
    Py_RETURN_NONE;
}

// With true, a small arrow texture is built and given to the device; with false the texture stays
// null, which takes that cursor away.
PyObject* DeviceShowCursor(PyObject* self, PyObject* args) {
    PyObject* flagObj;
    bool show;
    if (!PyArg_ParseTuple(args, "O:showCursor", &flagObj) || !PyArgBool(flagObj, "showCursor", &show))
        return nullptr;
    GrRefusalClear();
    HGrTexture texture = nullptr;
    if (show) {
        // 32x32 pixels in DXT1 are 8 by 8 blocks of 4x4 pixels at 8 bytes each: 512 bytes. The
        // buffer is on the stack and has to last until the texture is created.
        u8 blocks[64 * 8];
        PyGrCursorBlocks(blocks);
        const void* levels[1] = {blocks};
        texture = GrTextureCreate(levels, GR_FORMAT_DXT1, Coord2u{32, 32}, 1,
                                  GR_TEXTURE_ENABLE_MODIFICATION | GR_TEXTURE_CURSOR);
        if (!texture)
            return PyGrRaiseRefusal(PyExc_RuntimeError, "showCursor");
    }
    // The result is kept so that the texture can be closed before it is judged; returning straight
    // from a failure would leak the handle.
    const bool done = GrDeviceSetCursor(Dev(self)->device, texture, Coord2u{0, 0});
    CloseHandle(texture);  // the device keeps its own reference
    if (!done)
        return PyGrRaiseRefusal(PyExc_ValueError, "showCursor");
    Py_RETURN_NONE;
}

// The one place where a back end failure is visible as a value: the script gets False for it, True
// for success, and an exception for a refusal.
PyObject* DeviceValidate(PyObject* self, PyObject*) {
    GrRefusalClear();
    const bool done = GrDeviceValidate(Dev(self)->device);
    if (!done && RaisedOnRefusal(PyExc_ValueError, "validate"))
        return nullptr;
    return PyBool_FromLong(done);
}

// The flag in each row must match the function: a METH_NOARGS function is called with null for its
// arguments, so one that parses a tuple needs METH_VARARGS. The rows are in alphabetical order and
// the null row marks the end.
PyMethodDef s_deviceMethods[] = {
    {"bindTexture", DeviceBindTexture, METH_VARARGS, nullptr},
    {"clear", DeviceClear, METH_VARARGS, nullptr},
    {"drawQuad", DeviceDrawQuad, METH_VARARGS, nullptr},
    {"flush", DeviceFlush, METH_NOARGS, nullptr},
    {"getDebugMode", DeviceGetDebugMode, METH_NOARGS, nullptr},
    {"getMetric", DeviceGetMetric, METH_VARARGS, nullptr},
    {"present", DevicePresent, METH_NOARGS, nullptr},
    {"readColorBuffer", DeviceReadColorBuffer, METH_VARARGS, nullptr},
    {"renderDepthAndShadows", DeviceRenderDepthAndShadows, METH_VARARGS, nullptr},
    {"renderFromCamera", DeviceRenderFromCamera, METH_VARARGS, nullptr},
    {"setClipPlane", DeviceSetClipPlane, METH_VARARGS, nullptr},
    {"setDebugMode", DeviceSetDebugMode, METH_VARARGS, nullptr},
    {"setFog", DeviceSetFog, METH_VARARGS, nullptr},
    {"setMaterialConstant", DeviceSetMaterialConstant, METH_VARARGS, nullptr},
    {"setMetric", DeviceSetMetric, METH_VARARGS, nullptr},
    {"setMode", DeviceSetMode, METH_VARARGS, nullptr},
    {"setRenderTarget", DeviceSetRenderTarget, METH_VARARGS, nullptr},
    {"setRenderTargetAndDepth", DeviceSetRenderTargetAndDepth, METH_VARARGS, nullptr},
    {"setTitle", DeviceSetTitle, METH_VARARGS, nullptr},
    {"setViewport", DeviceSetViewport, METH_VARARGS, nullptr},
    {"showCursor", DeviceShowCursor, METH_VARARGS, nullptr},
    {"validate", DeviceValidate, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- Module functions of the device ------------------------------------------------------

PyObject* FocusDeviceWindow(PyObject*, PyObject*) {
    // Without a window there is nothing to focus, and the call still returns None. Arguments are
    // accepted and ignored, since the function is registered as METH_VARARGS.
    if (Platform::HWND window = GrDeviceGetWindow(nullptr)) {
        Platform::SetForegroundWindow(window);
        Platform::SetFocus(window);
    }
    Py_RETURN_NONE;
}

PyObject* PerfGetCounter(PyObject*, PyObject* args) {
    unsigned counter, period;
    if (!PyArg_ParseTuple(args, "II:perfGetCounter", &counter, &period))
        return nullptr;
    // Negative numbers arrive as large unsigned ones, so this test catches both ends of the range.
    // The period is treated the same way, with PERIOD_LIFETIME (4) as its last valid value.
    if (counter >= GR_COUNTERS)
        return PyRaise(PyExc_IndexError, "perfGetCounter", "counter %u is out of range", counter);
    if (period > GR_PERIOD_LIFETIME)
        return PyRaise(PyExc_IndexError, "perfGetCounter", "period %u is out of range", period);
    return PyLong_FromUnsignedLong(GrPerfGetCounter(counter, period));
}

// ---- Transform functions ---------------------------------------------------------------

// Ends a stack call: None, or the refusal raised (IndexError for the levels).
PyObject* StackDone(bool done, PyObject* exception, const char* function) {
    // Callers clear the refusal text in a statement before this call. That order matters: the core
    // call is an argument here and has already run by now.
    if (!done)
        return PyGrRaiseRefusal(exception, function);
    Py_RETURN_NONE;
}

// The stack is one of TRANSFORM_PROJECTION (0), TRANSFORM_VIEW (1) or TRANSFORM_WORLD (2). A
// refused push is an IndexError, because what has run out is the number of levels.
PyObject* TransformPush(PyObject*, PyObject* args) {
    int stack;
    if (!PyArg_ParseTuple(args, "i:transformPush", &stack) || !StackArg(stack, "transformPush"))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformPush(unsigned(stack)), PyExc_IndexError, "transformPush");
}

// Drops one level and, like the push, reports a refusal as an IndexError.
PyObject* TransformPop(PyObject*, PyObject* args) {
    int stack;
    if (!PyArg_ParseTuple(args, "i:transformPop", &stack) || !StackArg(stack, "transformPop"))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformPop(unsigned(stack), 1), PyExc_IndexError, "transformPop");
}

// From here on the stack calls change or read a matrix and not the number of levels, so a refusal
// becomes a ValueError.
PyObject* TransformIdentity(PyObject*, PyObject* args) {
    int stack;
    if (!PyArg_ParseTuple(args, "i:transformIdentity", &stack) || !StackArg(stack, "transformIdentity"))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformIdentity(unsigned(stack)), PyExc_ValueError, "transformIdentity");
}

PyObject* TransformSet(PyObject*, PyObject* args) {
    int stack;
    PyObject* matrixObj;
    if (!PyArg_ParseTuple(args, "iO:transformSet", &stack, &matrixObj) || !StackArg(stack, "transformSet"))
        return nullptr;
    // The check has to come before PyFloat4x3GetMatrix, which asserts the type instead of raising.
    if (!Py_IS_TYPE(matrixObj, &PyFloat4x3Type)) {
        PyErr_SetString(PyExc_TypeError, "Expected core.float4x3.");
        return nullptr;
    }
    // A reference into the script's object, kept alive by the argument tuple for the length of the
    // call.
    const Matrix4x3f& m = PyFloat4x3GetMatrix(matrixObj);
    GrRefusalClear();
    // The twelve numbers are three rows of four with the translation last in each: a move by (5,
    // 6, 7) is (1, 0, 0, 5), (0, 1, 0, 6), (0, 0, 1, 7), so elements 3, 7 and 11 hold it.
    return StackDone(GrTransformSet(unsigned(stack), Coord4f{m[0], m[1], m[2], m[3]},
                                    Coord4f{m[4], m[5], m[6], m[7]}, Coord4f{m[8], m[9], m[10], m[11]}),
                     PyExc_ValueError, "transformSet");
}

PyObject* TransformGet(PyObject*, PyObject* args) {
    int stack;
    if (!PyArg_ParseTuple(args, "i:transformGet", &stack) || !StackArg(stack, "transformGet"))
        return nullptr;
    Coord4f x, y, z;
    GrRefusalClear();
    if (!GrTransformGet(unsigned(stack), &x, &y, &z))
        return PyGrRaiseRefusal(PyExc_ValueError, "transformGet");
    // The same row layout as transformSet reads, so a matrix fetched here can be handed back there
    // unchanged.
    const Matrix4x3f m{{x.x, x.y, x.z, x.w, y.x, y.y, y.z, y.w, z.x, z.y, z.z, z.w}};
    return PyFloat4x3Create(m);
}

// The new matrix acts before those already given on the stack, so a script writes the move first
// and the turn second to turn an object about its own centre. A single number is taken for all
// three components: 2 moves by (2, 2, 2).
PyObject* TransformTranslate(PyObject*, PyObject* args) {
    int stack;
    PyObject* offsetObj;
    Coord3f offset;
    if (!PyArg_ParseTuple(args, "iO:transformTranslate", &stack, &offsetObj) ||
        !StackArg(stack, "transformTranslate") || !PyArgFloat3(offsetObj, "transformTranslate", "the offset", &offset))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformTranslate(unsigned(stack), offset), PyExc_ValueError, "transformTranslate");
}

// The axis is converted like other vectors, so one number gives an axis with three equal
// components. Neither its length nor the angle is checked here.
PyObject* TransformRotate(PyObject*, PyObject* args) {
    int stack;
    float angle;
    PyObject* axisObj;
    Coord3f axis;
    if (!PyArg_ParseTuple(args, "ifO:transformRotate", &stack, &angle, &axisObj) ||
        !StackArg(stack, "transformRotate") || !PyArgFloat3(axisObj, "transformRotate", "the axis", &axis))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformRotate(unsigned(stack), angle, axis), PyExc_ValueError, "transformRotate");
}

// One number scales evenly: 2 becomes (2, 2, 2). A tuple scales the axes separately.
PyObject* TransformScale(PyObject*, PyObject* args) {
    int stack;
    PyObject* scaleObj;
    Coord3f scale;
    if (!PyArg_ParseTuple(args, "iO:transformScale", &stack, &scaleObj) || !StackArg(stack, "transformScale") ||
        !PyArgFloat3(scaleObj, "transformScale", "the scale", &scale))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformScale(unsigned(stack), scale), PyExc_ValueError, "transformScale");
}

// Gives translation, rotation and one even scale in a single call. Both vectors are converted
// before the core is called, so a bad argument leaves the stack as it was.
PyObject* TransformTransformation(PyObject*, PyObject* args) {
    int stack;
    PyObject *translationObj, *rotationObj;
    float scale;
    Coord3f translation, rotation;
    if (!PyArg_ParseTuple(args, "iOOf:transformTransformation", &stack, &translationObj, &rotationObj, &scale) ||
        !StackArg(stack, "transformTransformation") ||
        !PyArgFloat3(translationObj, "transformTransformation", "the translation", &translation) ||
        !PyArgFloat3(rotationObj, "transformTransformation", "the rotation", &rotation))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformTransformation(unsigned(stack), translation, rotation, scale), PyExc_ValueError,
                     "transformTransformation");
}

// The rows are converted from left to right and the first bad one is named in the error. The stack
// changes after all three have passed.
PyObject* TransformBasis(PyObject*, PyObject* args) {
    int stack;
    PyObject *xObj, *yObj, *zObj;
    Coord4f x, y, z;
    if (!PyArg_ParseTuple(args, "iOOO:transformBasis", &stack, &xObj, &yObj, &zObj) ||
        !StackArg(stack, "transformBasis") || !PyArgFloat4(xObj, "transformBasis", "the x row", &x) ||
        !PyArgFloat4(yObj, "transformBasis", "the y row", &y) ||
        !PyArgFloat4(zObj, "transformBasis", "the z row", &z))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformBasis(unsigned(stack), x, y, z), PyExc_ValueError, "transformBasis");
}

// Eye, target and up vector share one converter; the name passed with each tells the script which
// one was wrong.
PyObject* TransformLookAt(PyObject*, PyObject* args) {
    int stack;
    PyObject *eyeObj, *targetObj, *upObj;
    Coord3f eye, target, up;
    if (!PyArg_ParseTuple(args, "iOOO:transformLookAt", &stack, &eyeObj, &targetObj, &upObj) ||
        !StackArg(stack, "transformLookAt") || !PyArgFloat3(eyeObj, "transformLookAt", "the eye", &eye) ||
        !PyArgFloat3(targetObj, "transformLookAt", "the target", &target) ||
        !PyArgFloat3(upObj, "transformLookAt", "the up vector", &up))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformLookAt(unsigned(stack), eye, target, up), PyExc_ValueError, "transformLookAt");
}

// The rectangle has the four-number form that PyGrQuadDraw uses, where (-1, -1, 1, 1) with depth
// 1000 spans the screen.
PyObject* TransformOrtho(PyObject*, PyObject* args) {
    int stack;
    PyObject* rectObj;
    float depth;
    Coord4f rect;
    if (!PyArg_ParseTuple(args, "iOf:transformOrtho", &stack, &rectObj, &depth) ||
        !StackArg(stack, "transformOrtho") || !PyArgFloat4(rectObj, "transformOrtho", "the rectangle", &rect))
        return nullptr;
    GrRefusalClear();
    return StackDone(GrTransformOrtho(unsigned(stack), rect, depth), PyExc_ValueError, "transformOrtho");
}

// The smallest field of view: 1/1024 of a degree, in radians.
constexpr float MIN_FIELD_OF_VIEW = 1.7044233e-5f;

PyObject* TransformPerspective(PyObject*, PyObject* args) {
    int stack;
    float fieldOfView, depth;
    if (!PyArg_ParseTuple(args, "iff:transformPerspective", &stack, &fieldOfView, &depth) ||
        !StackArg(stack, "transformPerspective"))
        return nullptr;
    // Zero and negative angles are raised to the minimum, as a projection with no opening angle
    // has no usable scale. There is no upper limit here.
    if (fieldOfView < MIN_FIELD_OF_VIEW)
        fieldOfView = MIN_FIELD_OF_VIEW;
    GrRefusalClear();
    return StackDone(GrTransformPerspective(unsigned(stack), fieldOfView, depth), PyExc_ValueError,
                     "transformPerspective");
}

PyObject* TransformCoord(PyObject*, PyObject* args) {
    int stack;
    PyObject* pointObj;
    Coord3f p;
    if (!PyArg_ParseTuple(args, "iO:transformCoord", &stack, &pointObj) || !StackArg(stack, "transformCoord") ||
        !PyArgFloat3(pointObj, "transformCoord", "the point", &p))
        return nullptr;
    GrRefusalClear();
    // The one point is transformed in place, so p holds the input before the call and the result
    // after it.
    if (!GrTransformCoord(unsigned(stack), false, 1, &p))
        return PyGrRaiseRefusal(PyExc_ValueError, "transformCoord");
    return PyFloat3Create(p.x, p.y, p.z);
}

// Takes the point through the view stack, then the projection, then divides by w. The world stack
// is not applied, so the point must already be in the space the view matrix expects.
PyObject* TransformProject(PyObject*, PyObject* args) {
    PyObject* pointObj;
    Coord3f p;
    if (!PyArg_ParseTuple(args, "O:transformProject", &pointObj) ||
        !PyArgFloat3(pointObj, "transformProject", "the point", &p))
        return nullptr;
    GrRefusalClear();
    if (!GrTransformCoord(GR_TRANSFORM_VIEW, false, 1, &p))
        return PyGrRaiseRefusal(PyExc_ValueError, "transformProject");
    // The projection needs a fourth component to write its divisor into; 1 marks a position, which
    // translation affects.
    Coord4f q{p.x, p.y, p.z, 1.0f};
    if (!GrTransformProject(1, &q))
        return PyGrRaiseRefusal(PyExc_ValueError, "transformProject");
    // For q = (2, 1, 5, 4) the factor is 0.25 and the result (0.5, 0.25, 1.25). With w = 0 the
    // factor is 1, which returns the undivided values instead of dividing by zero.
    const float s = q.w == 0.0f ? 1.0f : 1.0f / q.w;
    return PyFloat3Create(q.x * s, q.y * s, q.z * s);
}

PyObject* TransformGetFrustum(PyObject*, PyObject*) {
    Matrix4x4f view, projection, m;
    GrRefusalClear();
    if (!GrTransformGetFrustum(&view, &projection))
        return PyGrRaiseRefusal(PyExc_ValueError, "transformGetFrustum");
    // These matrices are in row-vector form, so the view stands first in the product: a point
    // multiplied by m passes through the view and then the projection.
    MathMultiply4x4(&m, view, projection);
    return PyFloat4x4Create(m);
}

// The module's functions in registration order; the functions of the other parts of the
// module take the places of their comment lines.
PyMethodDef s_functions[] = {
    {"buildBox", PyGrBuildBox, METH_VARARGS, nullptr},  // builders: PyGrBuild.cpp
    {"buildCylinder", PyGrBuildCylinder, METH_VARARGS, nullptr},
    {"buildRectangle", PyGrBuildRectangle, METH_VARARGS, nullptr},
    {"buildHeightField", PyGrBuildHeightField, METH_VARARGS, nullptr},
    {"buildSphere", PyGrBuildSphere, METH_VARARGS, nullptr},
    {"createDepthTexture", PyGrCreateDepthTexture, METH_VARARGS, nullptr},  // textures: PyGrTexture.cpp
    {"createRenderTarget", PyGrCreateRenderTarget, METH_VARARGS, nullptr},
    {"focusDeviceWindow", FocusDeviceWindow, METH_VARARGS, nullptr},
    {"loadTextureCube", PyGrLoadTextureCube, METH_VARARGS, nullptr},
    {"perfGetCounter", PerfGetCounter, METH_VARARGS, nullptr},
    {"setShadowProjection", PyGrSetShadowProjection, METH_VARARGS, nullptr},  // scenes: PyGrScene.cpp
    {"setShadowProjectionCascade", PyGrSetShadowProjectionCascade, METH_VARARGS, nullptr},
    {"transformBasis", TransformBasis, METH_VARARGS, nullptr},
    {"transformCoord", TransformCoord, METH_VARARGS, nullptr},
    {"transformGet", TransformGet, METH_VARARGS, nullptr},
    {"transformGetFrustum", TransformGetFrustum, METH_NOARGS, nullptr},
    {"transformIdentity", TransformIdentity, METH_VARARGS, nullptr},
    {"transformLookAt", TransformLookAt, METH_VARARGS, nullptr},
    {"transformOrtho", TransformOrtho, METH_VARARGS, nullptr},
    {"transformPerspective", TransformPerspective, METH_VARARGS, nullptr},
    {"transformPop", TransformPop, METH_VARARGS, nullptr},
    {"transformProject", TransformProject, METH_VARARGS, nullptr},
    {"transformPush", TransformPush, METH_VARARGS, nullptr},
    {"transformRotate", TransformRotate, METH_VARARGS, nullptr},
    {"transformScale", TransformScale, METH_VARARGS, nullptr},
    {"transformSet", TransformSet, METH_VARARGS, nullptr},
    {"transformTransformation", TransformTransformation, METH_VARARGS, nullptr},
    {"transformTranslate", TransformTranslate, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 tells Python that the module keeps its state in globals, here the type objects,
// and so cannot be set up separately for sub-interpreters.
PyModuleDef s_module = {PyModuleDef_HEAD_INIT, "gr", nullptr, -1, s_functions, nullptr, nullptr, nullptr, nullptr};

// Scripts hand these numbers straight back to the functions above, so they must agree with the
// core's own values: TRANSFORM_* with the stack numbers, BIND_* with the slots, DEBUG_* with
// DEBUG_MODES. Changing a value here changes what a script's call means. Unlike the method tables,
// this one has no null row at the end.
const PyIntConstant s_constants[] = {
    {"BIND_ENVIRONMENT_MAP", 0}, {"BIND_SCREEN", 1}, {"BIND_SHADOW_MAP", 2},
    {"BUILD_TEXCOORDS_NORMALIZED", 0}, {"BUILD_TEXCOORDS_TEXTURE", 1},
    {"CLEAR_COLOR", 1}, {"CLEAR_DEPTH", 2}, {"CLEAR_STENCIL", 4},
    {"COUNTER_BATCHES", 0}, {"COUNTER_BONES", 1}, {"COUNTER_DRAW_CALLS", 2}, {"COUNTER_FONT_PAGES", 3},
    {"COUNTER_FRAMES", 4}, {"COUNTER_LIGHTS_MAX", 5}, {"COUNTER_MATERIALS", 6}, {"COUNTER_MATERIAL_PASSES", 7},
    {"COUNTER_MODELS", 8}, {"COUNTER_OCCLUSION_QUERIES", 9}, {"COUNTER_PARTICLES", 10},
    {"COUNTER_SUBMODELS", 11}, {"COUNTER_SUBMODELS_VISIBLE", 15}, {"COUNTER_TRIANGLES", 16},
    {"COUNTER_VERTICES", 27}, {"COUNTER_VERTICES_HARDWARE_TRANSFORM", 28},
    {"COUNTER_VERTICES_SOFTWARE_TRANSFORM", 29}, {"COUNTER_VIDMEM_RESOURCES", 30}, {"COUNTER_VIDMEM_TOTAL", 31},
    {"DEBUG_NONE", 0}, {"DEBUG_PERFORMANCE", 1}, {"DEBUG_OVERDRAW", 2}, {"DEBUG_OVERDRAW_WIREFRAME", 3},
    {"DEBUG_UNTEXTURED", 4}, {"DEBUG_CATEGORIES", 5},
    {"FORMAT_ARGB_16161616", 0}, {"FORMAT_ARGB_2101010", 1}, {"FORMAT_ARGB_8888", 2}, {"FORMAT_XRGB_8888", 3},
    {"FORMAT_ARGB_4444", 4}, {"FORMAT_ARGB_1555", 5}, {"FORMAT_RGB_888", 6}, {"FORMAT_RGB_565", 7},
    {"FORMAT_RGB_555", 8}, {"FORMAT_R_16F", 9}, {"FORMAT_R_32F", 10}, {"FORMAT_AL_88", 11}, {"FORMAT_AL_44", 12},
    {"FORMAT_AL_8", 13}, {"FORMAT_L_8", 14}, {"FORMAT_A_8", 15}, {"FORMAT_P_8", 16}, {"FORMAT_VU_88", 17},
    {"FORMAT_DXT1", 18}, {"FORMAT_DXT2", 19}, {"FORMAT_DXT3", 20}, {"FORMAT_DXT4", 21}, {"FORMAT_DXT5", 22},
    {"FORMAT_DXTA", 23}, {"FORMAT_DXTL", 24}, {"FORMAT_DXTN", 25}, {"FORMAT_3DC", 26}, {"FORMAT_DEPTH_24", 27},
    {"FVF_POSITION", 1}, {"FVF_WEIGHTS", 2}, {"FVF_GROUP", 4}, {"FVF_NORMAL", 8}, {"FVF_DIFFUSE", 16},
    {"FVF_TANGENT", 32}, {"FVF_BITANGENT", 64}, {"FVF_TEXCOORD_0", 256}, {"FVF_TEXCOORD_1", 512},
    {"FVF_TEXCOORD_2", 1024}, {"FVF_TEXCOORD_3", 2048},
    {"LIGHT_DIRECTIONAL", 0}, {"LIGHT_POINT", 1},
    {"MATERIAL_DEPTH_BIAS", 32}, {"MATERIAL_DISABLE_DEPTH_TEST", 512}, {"MATERIAL_DISABLE_DEPTH_WRITE", 1024},
    {"MATERIAL_DISABLE_CULLING", 2048}, {"MATERIAL_DISABLE_HAZE", 4096}, {"MATERIAL_DISABLE_INSTANCING", 8192},
    {"MATERIAL_DISABLE_MULTISAMPLING", 16384}, {"MATERIAL_DISABLE_SHADOWS", 32768},
    {"MATERIAL_UNBOUNDED", 0x8000000},
    {"METRIC_MULTISAMPLE", 4}, {"METRIC_OCCLUSION_MODE", 5}, {"METRIC_POS_X", 6}, {"METRIC_POS_Y", 7},
    {"METRIC_REFRESH_RATE", 8}, {"METRIC_SIZE_X", 10}, {"METRIC_SIZE_Y", 11}, {"METRIC_TRILINEAR", 14},
    {"METRIC_VERTICAL_SYNC", 15},
    {"MODE_FULL_SCREEN", 0}, {"MODE_WINDOWED", 2},
    {"MULTISAMPLE_NONE", 0}, {"MULTISAMPLE_2X", 1}, {"MULTISAMPLE_4X", 3},
    {"PERIOD_AVG_FRAME", 0}, {"PERIOD_IMMEDIATE", 1}, {"PERIOD_LAST_FRAME", 2}, {"PERIOD_LAST_SECOND", 3},
    {"PERIOD_LIFETIME", 4},
    {"RENDER_DEPTH_OUTPUT", 2}, {"RENDER_DEPTH_PREPASS", 4}, {"RENDER_DEPTH_SHADOW", 8},
    {"SHADER_EFFECT_NONE", 0}, {"SHADER_EFFECT_ADD_COLOR", 1}, {"SHADER_EFFECT_BLEND_COLOR", 2},
    {"SHADER_EFFECT_MOD2X_COLOR", 3}, {"SHADER_EFFECT_TRANSPARENT", 4}, {"SHADER_EFFECT_DEPTH_OUTPUT", 5},
    {"SHADER_EFFECT_DEPTH_PREPASS", 6}, {"SHADER_EFFECT_DEPTH_SHADOW", 7},
    {"TEXTURE_AUTOGEN_MIPMAPS", 1}, {"TEXTURE_DISABLE_MIP_MAPPING", 32}, {"TEXTURE_ENABLE_MODIFICATION", 64},
    {"TEXTURE_LOW_RESOLUTION", 2048}, {"TEXTURE_SCREEN_RESOLUTION", 4096},
    {"TRANSFORM_PROJECTION", 0}, {"TRANSFORM_VIEW", 1}, {"TRANSFORM_WORLD", 2},
};

// The arrow's blocks that are not all transparent: (row, column, index word). The
// bottom row of the tail, black pixels 0 and 1 of word 0xFFFFFFF0, lies in block (5, 2),
// under the tail's white pixels 8 and 9 of rows 18 and 19: in block (5, 1) it would be a
// stray mark four pixels to the left and leave the tail's outline open.
struct CursorBlock {
    // Position counted in blocks of 4x4 pixels, each from 0 to 7 in the 32x32 image.
    u8 row, column;
    // Two bits per pixel, the first pixel in the lowest bits and then row by row. With the colours
    // PyGrCursorBlocks writes, 0 is black, 1 is white and 3 is transparent.
    u32 indices;
};
// Thirteen of the 64 blocks; the others keep the transparent fill. No position occurs twice, so
// the order of the entries does not matter.
constexpr CursorBlock CURSOR_BLOCKS[] = {
    {0, 0, 0x14C4F0FC}, {1, 0, 0x54545454}, {1, 1, 0x15C5F1FC}, {2, 0, 0x54545454}, {2, 1, 0x15555555},
    {2, 2, 0x00C5F1FC}, {3, 0, 0xF0C41454}, {3, 1, 0x53531414}, {3, 2, 0xFCFCFFFF}, {4, 0, 0xFFFFFFFC},
    {4, 1, 0x3F3F4F4F}, {4, 2, 0xC5C5F1F1}, {5, 2, 0xFFFFFFF0},
};

// Writes the lowest byte first whatever the machine's byte order, as DXT1 data requires:
// 0xFFFFFFF0 in 4 bytes becomes F0 FF FF FF. bytes must not exceed 4, or the shift would reach the
// width of the value.
void PutLe(u8* p, u32 value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = u8(value >> (8 * i));
}

}  // namespace

// Areas, cameras, lights: PyGrScene.cpp; debug models and the overlay: PyGrDebug.cpp.
PyScriptType g_pyGrArea = {"gr.Area", sizeof(PyGrArea), DeallocTyped<PyGrArea, HGrScene, &PyGrArea::scene>,
                           PyGrAreaNew};
PyScriptType g_pyGrCamera = {"gr.Camera", sizeof(PyGrCamera),
                             DeallocTyped<PyGrCamera, HGrCamera, &PyGrCamera::camera>, PyGrCameraNew,
                             g_pyGrCameraMethods};
// Has its own deallocation because it holds a tracked interface, which DeallocTyped could not
// release.
PyScriptType g_pyGrDebugModel = {"gr.DebugModel", sizeof(PyGrDebugModel), DeallocDebugModel, PyGrDebugModelNew,
                                 g_pyGrDebugModelMethods};
// Uses DeallocDevice, as a device owns up to five handles and they are tracked.
PyScriptType g_pyGrDevice = {"gr.Device", sizeof(PyGrDevice), DeallocDevice, DeviceNew, s_deviceMethods};
// Models, dynasets: PyGrModel.cpp; materials: PyGrMaterial.cpp.
PyScriptType g_pyGrDynaset = {"gr.Dynaset", sizeof(PyGrDynaset),
                              DeallocTyped<PyGrDynaset, HGrDynaset, &PyGrDynaset::dynaset>, PyGrDynasetNew,
                              g_pyGrDynasetMethods};
PyScriptType g_pyGrLight = {"gr.Light", sizeof(PyGrLight), DeallocTyped<PyGrLight, HGrLight, &PyGrLight::light>,
                            PyGrLightNew, g_pyGrLightMethods};
PyScriptType g_pyGrMaterial = {"gr.Material", sizeof(PyGrMaterial),
                               DeallocTyped<PyGrMaterial, HGrMaterial, &PyGrMaterial::material>, PyGrMaterialNew};
// The null stands where the other types give their constructor, so models come from functions that
// create them and not from calling the type.
PyScriptType g_pyGrModel = {"gr.Model", sizeof(PyGrModel), DeallocTyped<PyGrModel, HGrModel, &PyGrModel::model>,
                            nullptr, g_pyGrModelMethods};
PyScriptType g_pyGrRender2d = {"gr.Render2d", sizeof(PyGrRender2d), DeallocRender2d, PyGrRender2dNew,
                                g_pyGrRender2dMethods};
// Textures: PyGrTexture.cpp.
PyScriptType g_pyGrTexture = {"gr.Texture", sizeof(PyGrTexture),
                              DeallocTyped<PyGrTexture, HGrTexture, &PyGrTexture::texture>, PyGrTextureNew,
                              g_pyGrTextureMethods};

// Fills the whole image as transparent first and then overwrites the index words of the arrow's
// blocks. The parameter is a reference to an array of 512 bytes, so a buffer of another size does
// not compile.
void PyGrCursorBlocks(u8 (&blocks)[64 * 8]) {
    for (unsigned i = 0; i < 64; ++i) {
        // The first colour (0x0000, black) is smaller than the second (0xFFFF, white), which
        // selects the DXT1 mode where index 3 is transparent. Swapping them would select the
        // four-colour mode and make the background opaque.
        PutLe(blocks + 8 * i, 0x0000, 2);
        PutLe(blocks + 8 * i + 2, 0xFFFF, 2);
        PutLe(blocks + 8 * i + 4, 0xFFFFFFFF, 4);
    }
    // Four bytes of colours come before the index word. Block (5, 2) is number 8 * 5 + 2 = 42, so
    // its word starts at byte 8 * 42 + 4 = 340.
    for (const CursorBlock& b : CURSOR_BLOCKS)
        PutLe(blocks + 8 * (8 * b.row + b.column) + 4, b.indices, 4);
}

// The null result lets a function returning PyObject* raise and return in one statement. A
// function returning bool has to compare it with nullptr, since nullptr_t does not convert to bool
// in a return.
std::nullptr_t PyGrRaiseRefusal(PyObject* exception, const char* function) {
    // A text from the core is raised word for word, without the function name added here. With no
    // text, the message is built from the function name and "refused".
    if (*GrLastRefusal())
        PyErr_SetString(exception, GrLastRefusal());
    else
        PyRaise(exception, function, "refused");
    return nullptr;
}

// Creates the module, then adds the types and the constants. It returns a new module, or null with
// the exception set.
PyObject* PyGrInit() {
    PyObject* module = PyModule_Create(&s_module);
    if (!module)
        return nullptr;
    // Pairs the name a script sees in the module with the type's descriptor. A new script type
    // needs a row here as well as its definition above.
    struct {
        const char* name;
        PyScriptType* type;
    } const types[] = {
        {"Area", &g_pyGrArea},     {"Camera", &g_pyGrCamera},     {"DebugModel", &g_pyGrDebugModel},
        {"Device", &g_pyGrDevice}, {"Dynaset", &g_pyGrDynaset},   {"Light", &g_pyGrLight},
        {"Material", &g_pyGrMaterial}, {"Model", &g_pyGrModel},   {"Render2d", &g_pyGrRender2d},
        {"Texture", &g_pyGrTexture},
    };
    // A failure gives up the half-filled module through PyModuleDrop and returns its result, so no
    // partly registered `gr` reaches the interpreter.
    for (const auto& t : types)
        if (!PyModuleAddType(module, t.name, *t.type))
            return PyModuleDrop(module);
    if (!PyModuleAddConstants(module, s_constants))
        return PyModuleDrop(module);
    return module;
}
