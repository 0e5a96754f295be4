/*
 * Exposes the post-processing layer to scripts as the `post` module. A typical call parses its
 * arguments, clears the layer's last refusal text, calls the layer and turns a refusal into
 * ValueError. Surface ids travel as plain integers and are handed to the layer as u32. Two static
 * flags track whether the surfaces exist and whether a shutdown handler is registered; create,
 * destroy and the DESTROY event keep them in step. A script makes a gr.Device first, then calls
 * create, and only then render.
 */
#include "Tools/Services/PythonBindings/PyPost.h"

#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcManager.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// What create passes when the script gives no options: every bit set.
constexpr unsigned CREATE_ALL = 0xFFFFFFFF;

// ---- Refusals --------------------------------------------------------------------------------

// Runs one call of the post-processing layer: None when it went through, ValueError with
// the layer's refusal text when it refused.
template <class F>
PyObject* Pass(const char* function, F&& call) {
    // Cleared first so that a text left by an earlier call cannot be raised as the reason for this
    // one.
    GrRefusalClear();
    if (!call())
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

// For calls that answer nothing: whether the layer refused (raised then).
bool Refused(const char* function) {
    // An empty text means the call went through. The text outlives the call that set it, so the
    // caller must run GrRefusalClear just before the layer call it asks about.
    if (!*GrLastRefusal())
        return false;
    PyGrRaiseRefusal(PyExc_ValueError, function);
    return true;
}

// The camera handle of a gr.Camera; null with TypeError otherwise.
bool CameraArg(PyObject* obj, HGrCamera* out) {
    // The type must be tested before the cast below, which reads the camera field straight from
    // the object's memory. On failure out is left unset.
    if (!PyIsExact(obj, g_pyGrCamera)) {
        PyErr_SetString(PyExc_TypeError, "Expected a gr.Camera.");
        return false;
    }
    *out = reinterpret_cast<PyGrCamera*>(obj)->camera;
    return true;
}

// A colour argument read as a float4; an absent one is all zero.
bool ColorArg(PyObject* obj, Coord4f* out) {
    // Null here means that an optional argument was left out. None passed by a script is not null
    // and goes through the float4 conversion like any other object.
    if (!obj) {
        *out = {0, 0, 0, 0};
        return true;
    }
    return PyObjectToFloat4(obj, out);
}

// ---- Lifecycle -------------------------------------------------------------------------------

bool s_created;
// Kept apart from s_created because surfaces can be created with no event context, and then there
// is no handler to remove.
bool s_handlerRegistered;

// Scripts run inside an event context, except in tools and tests, where no shutdown
// event comes.
void RegisterDestroyHandler(EventHandler handler) {
    // Without a context the flag stays false, so the later unregistering does nothing.
    if (PropContextGet()) {
        EventRegisterHandler(DESTROY, handler, 0);
        s_handlerRegistered = true;
    }
}

// Outside a context there is nothing to unregister from: the context that had the
// handler has ended.
void UnregisterDestroyHandler(EventHandler handler) {
    if (!s_handlerRegistered)
        return;
    // The flag is dropped even when the context has already gone, so that a later create starts
    // from a true picture.
    s_handlerRegistered = false;
    if (PropContextGet())
        EventUnregisterHandler(DESTROY, handler);
}

// At shutdown the surfaces go even when the script never called destroy.
void OnDestroy(const EventMsg*, const void*) {
    // Makes the handler do nothing when the surfaces are already gone. Otherwise it takes the same
    // steps as destroy, which leaves nothing for a later destroy call to release.
    if (!s_created)
        return;
    UnregisterDestroyHandler(OnDestroy);
    PostProcDestroy();
    s_created = false;
}

PyObject* Create(PyObject*, PyObject* args) {
    unsigned options = CREATE_ALL;
    if (!PyArg_ParseTuple(args, "|I:create", &options))
        return nullptr;
    // A second create is a quiet success and its options are ignored; to change them the script
    // must call destroy first. As this comes before the device test, a repeated call succeeds even
    // with no active device.
    if (s_created)
        Py_RETURN_NONE;
    // The surfaces are made for the active device's screen: without one nothing is made.
    if (!GrDeviceHasActive())
        return PyRaise(PyExc_RuntimeError, "post.create", "make a gr.Device first");
    // The handler is registered only after the early exits above, so repeated create calls do not
    // register it twice.
    RegisterDestroyHandler(OnDestroy);
    PostProcCreate(options);
    s_created = true;
    Py_RETURN_NONE;
}

PyObject* Destroy(PyObject*, PyObject*) {
    // Calling destroy twice, or before create, does nothing. Clearing s_created is what lets a
    // later create build the surfaces again.
    if (s_created) {
        UnregisterDestroyHandler(OnDestroy);
        PostProcDestroy();
        s_created = false;
    }
    Py_RETURN_NONE;
}

// False when the surfaces cannot be made for the screen; without a device there is no
// screen to make them for, which is the script's error.
PyObject* Begin(PyObject*, PyObject*) {
    if (!GrDeviceHasActive())
        return PyRaise(PyExc_RuntimeError, "post.begin", "make a gr.Device first");
    // The layer's answer goes back as a bool and not through Pass, so a false result is for the
    // script to test and raises nothing.
    return PyBool_FromLong(PostProcBegin());
}

PyObject* End(PyObject*, PyObject*) {
    PostProcEnd();
    Py_RETURN_NONE;
}

PyObject* ApplyScreenViewport(PyObject*, PyObject*) {
    return Pass("applyScreenViewport", [] { return PostProcApplyScreenViewport(); });
}

PyObject* GetScreenViewport(PyObject*, PyObject*) {
    const Coord4f rect = PostProcGetScreenViewport();
    return PyFloat4Create(rect.x, rect.y, rect.z, rect.w);
}

// A render target texture of its own (a duplicate handle), or one without a handle for a
// surface that has no texture.
PyObject* GetSurface(PyObject*, PyObject* args) {
    int id;
    // The id is parsed as a signed int and then cast, so -1 reaches the layer as 4294967295. A
    // Python integer beyond the int range raises OverflowError here.
    if (!PyArg_ParseTuple(args, "i:postGetSurface", &id))
        return nullptr;
    GrRefusalClear();
    HGrTexture texture = PostProcGetSurface(u32(id));
    // A null texture is a valid answer for a surface that has none, so the refusal text, and not
    // the handle, tells failure from success.
    if (Refused("getSurface"))
        return nullptr;
    // The wrapped texture gets a handle of its own, so the handle the layer returned is not the
    // one given to the script.
    HGrTexture own = texture ? static_cast<HGrTexture>(HandleDuplicate(texture)) : nullptr;
    return PyGrTextureWrap(own, {0, 0}, 1);
}

PyObject* GetSurfaceDims(PyObject*, PyObject* args) {
    int id;
    if (!PyArg_ParseTuple(args, "i:getSurfaceDims", &id))
        return nullptr;
    GrRefusalClear();
    const Coord2u dims = PostProcGetSurfaceDims(u32(id));
    // The dimensions carry no failure mark of their own, so the refusal text is what gets tested.
    if (Refused("getSurfaceDims"))
        return nullptr;
    return PyFloat2Create(float(dims.x), float(dims.y));
}

PyObject* SetRenderTarget(PyObject*, PyObject* args) {
    unsigned id;
    PyObject* flag = Py_True;
    // Unlike the other calls this one parses the id with "I", which does no overflow check: -1 is
    // accepted and arrives as 4294967295. The flag counts as true when left out.
    if (!PyArg_ParseTuple(args, "I|O:setRenderTarget", &id, &flag))
        return nullptr;
    return Pass("setRenderTarget", [&] { return PostProcSetRenderTarget(id, PyArgFlag(flag)); });
}

PyObject* SetRenderScale(PyObject*, PyObject* args) {
    // An aspect of 0 is what the layer receives when the script gives only the scale.
    float scale, aspect = 0;
    if (!PyArg_ParseTuple(args, "f|f:setRenderScale", &scale, &aspect))
        return nullptr;
    return Pass("setRenderScale", [&] { return PostProcSetRenderScale(scale, aspect); });
}

PyObject* SetShadowDims(PyObject*, PyObject* args) {
    unsigned size;
    // "I" keeps just the low 32 bits, without an overflow error: 4294968320 arrives as 1024.
    // Judging the size is left to the layer.
    if (!PyArg_ParseTuple(args, "I:setShadowDims", &size))
        return nullptr;
    return Pass("setShadowDims", [&] { return PostProcSetShadowDims(size); });
}

PyObject* SetShadowRange(PyObject*, PyObject* args) {
    float range;
    if (!PyArg_ParseTuple(args, "f:setShadowRange", &range))
        return nullptr;
    // The setter's result is not used, so this goes through Refused instead of Pass: clear, call,
    // then look at the text. The second parameter is fixed at 0 and scripts cannot set it.
    GrRefusalClear();
    PostProcSetShadowRange(range, 0);
    if (Refused("setShadowRange"))
        return nullptr;
    Py_RETURN_NONE;
}

// ---- Rendering -------------------------------------------------------------------------------

PyObject* PostRender(PyObject*, PyObject* args) {
    int id;
    PyObject* cameraObj;
    HGrCamera camera;
    // The camera is only read from cameraObj after parsing has set it. Argument errors are raised
    // before the test for created surfaces, so a wrong camera gives TypeError even before create.
    if (!PyArg_ParseTuple(args, "iO:render", &id, &cameraObj) || !CameraArg(cameraObj, &camera))
        return nullptr;
    // Before create no surface exists, and the render would fall to the back buffer
    // whichever surface the script named.
    if (!s_created)
        return PyRaise(PyExc_RuntimeError, "post.render", "make the surfaces with post.create first");
    return Pass("render", [&] { return PostProcRender(u32(id), camera, false); });
}

// The fourth argument is accepted for old scripts and not used.
PyObject* RenderShadows(PyObject*, PyObject* args) {
    PyObject *cameraObj, *shadowObj, *directionObj, *unused = Py_True;
    HGrCamera camera, shadowCamera;
    Coord3f direction;
    // The tests run from left to right and stop at the first failure, so exactly one error is set
    // and no object is converted before parsing has filled it in. Past this point both cameras and
    // the direction are set.
    if (!PyArg_ParseTuple(args, "OOO|O:renderShadows", &cameraObj, &shadowObj, &directionObj, &unused) ||
        !CameraArg(cameraObj, &camera) || !CameraArg(shadowObj, &shadowCamera) ||
        !PyArgFloat3(directionObj, "renderShadows", "the direction", &direction))
        return nullptr;
    return Pass("renderShadows", [&] { return PostProcRenderShadows(camera, shadowCamera, direction); });
}

PyObject* PostClear(PyObject*, PyObject* args) {
    int id;
    unsigned flags;
    PyObject* colorObj;
    u32 color;
    // PyArgColor packs the colour into one u32, unlike the passes below, which work with four
    // floats. The flags go to the layer as given.
    if (!PyArg_ParseTuple(args, "iIO:clear", &id, &flags, &colorObj) ||
        !PyArgColor(colorObj, "clear", "the colour", &color))
        return nullptr;
    return Pass("clear", [&] { return PostProcClear(u32(id), flags, color); });
}

// ---- Passes ----------------------------------------------------------------------------------

using ColorPass = bool (*)(u32, u32, const Coord4f&);
using ColorPass3 = bool (*)(u32, u32, u32, const Coord4f&);
using ValuePass = bool (*)(u32, u32, float);
using TwoValuePass = bool (*)(u32, u32, float, float);

// (a, b, colour) passes; the colour may be optional (format with "|O"), all zero then.
PyObject* RunColorPass(PyObject* args, const char* format, const char* function, ColorPass pass) {
    int a, b;
    // Stays null when the format makes the colour optional and the script leaves it out, which
    // ColorArg turns into zeros. The format must describe exactly two ints and one object, as the
    // compiler does not check it against the pointers.
    PyObject* colorObj = nullptr;
    Coord4f color;
    if (!PyArg_ParseTuple(args, format, &a, &b, &colorObj) || !ColorArg(colorObj, &color))
        return nullptr;
    // Two names are in play: the one after the colon in format appears in argument errors, while
    // function is passed on for the layer's refusals.
    return Pass(function, [&] { return pass(u32(a), u32(b), color); });
}

PyObject* RunValuePass(PyObject* args, const char* format, const char* function, ValuePass pass) {
    int a, b;
    // Has no starting value, so every format given to this helper must make the float required.
    float v;
    if (!PyArg_ParseTuple(args, format, &a, &b, &v))
        return nullptr;
    return Pass(function, [&] { return pass(u32(a), u32(b), v); });
}

// (a, b, value, value) passes; the blurs default their values to 1 and 0.
PyObject* RunTwoValuePass(PyObject* args, const char* format, const char* function, TwoValuePass pass) {
    int a, b;
    // These survive only where the format marks the floats as optional. With "ii|ff", a call (3,
    // 4) runs the pass with 1 and 0, and (3, 4, 0.5) with 0.5 and 0.
    float v = 1, w = 0;
    if (!PyArg_ParseTuple(args, format, &a, &b, &v, &w))
        return nullptr;
    return Pass(function, [&] { return pass(u32(a), u32(b), v, w); });
}

// Argument errors name "postAdd", "postMod", "blendScale"... rather than the method: scripts
// and their stored outputs match these texts, so they stay as scripts have always seen them.
PyObject* Add(PyObject*, PyObject* args) { return RunColorPass(args, "iiO:postAdd", "add", PostProcAdd); }
PyObject* AddSmooth(PyObject*, PyObject* args) {
    // The colour is required here, as it is for add and debug; the downSample family marks it
    // optional instead.
    return RunColorPass(args, "iiO:addSmooth", "addSmooth", PostProcAddSmooth);
}
PyObject* Debug(PyObject*, PyObject* args) { return RunColorPass(args, "iiO:debug", "debug", PostProcDebug); }
PyObject* DownSample(PyObject*, PyObject* args) {
    // With the colour left out the pass still runs, on a colour of four zeros.
    return RunColorPass(args, "ii|O:downSample", "downSample", PostProcDownSample);
}
PyObject* DownSampleHdr(PyObject*, PyObject* args) {
    return RunColorPass(args, "ii|O:postDownSampleHdr", "downSampleHdr", PostProcDownSampleHdr);
}
PyObject* DownSampleIntensity(PyObject*, PyObject* args) {
    return RunColorPass(args, "ii|O:postDownSampleIntensity", "downSampleIntensity", PostProcDownSampleIntensity);
}
PyObject* Contrast(PyObject*, PyObject* args) {
    return RunValuePass(args, "iif:contrast", "contrast", PostProcContrast);
}
PyObject* Mod(PyObject*, PyObject* args) { return RunValuePass(args, "iif:postMod", "mod", PostProcMod); }
PyObject* Mod2x(PyObject*, PyObject* args) { return RunValuePass(args, "iif:postMod2x", "mod2x", PostProcMod2x); }
PyObject* BlendScaled(PyObject*, PyObject* args) {
    // Both floats are required by this format, so the helper's defaults of 1 and 0 never apply to
    // it.
    return RunTwoValuePass(args, "iiff:blendScale", "blendScaled", PostProcBlendScaled);
}
PyObject* BlurHorizontal(PyObject*, PyObject* args) {
    return RunTwoValuePass(args, "ii|ff:blurHorizontal", "blurHorizontal", PostProcBlurHorizontal);
}
PyObject* BlurVertical(PyObject*, PyObject* args) {
    return RunTwoValuePass(args, "ii|ff:blurVertical", "blurVertical", PostProcBlurVertical);
}

PyObject* Copy(PyObject*, PyObject* args) {
    int a, b;
    if (!PyArg_ParseTuple(args, "ii:copy", &a, &b))
        return nullptr;
    // The layer's third parameter is fixed at false; scripts have no way to set it.
    return Pass("copy", [&] { return PostProcCopy(u32(a), u32(b), false); });
}

PyObject* CombineAddMod2(PyObject*, PyObject* args) {
    int a, b, c;
    PyObject *colorObj, *alt = Py_False;
    Coord4f color;
    // The colour goes through PyArgFloat4 and must be given, while alt may be left out and then
    // counts as false.
    if (!PyArg_ParseTuple(args, "iiiO|O:combineAddMod2", &a, &b, &c, &colorObj, &alt) ||
        !PyArgFloat4(colorObj, "combineAddMod2", "the colour", &color))
        return nullptr;
    // Both functions share one signature, so the flag picks the pass here and the call below is
    // the same for either. A refusal names combineAddMod2 in both cases.
    const ColorPass3 pass = PyArgFlag(alt) ? PostProcCombineAddMod2Alt : PostProcCombineAddMod2;
    return Pass("combineAddMod2", [&] { return pass(u32(a), u32(b), u32(c), color); });
}

// The tint is a packed colour whose red, green and blue bytes become 0 ... 1.
PyObject* CombineAddMod2Tint(PyObject*, PyObject* args) {
    int a, b, c;
    PyObject *colorObj, *tintObj;
    float w, f;
    Coord4f color;
    u32 tint;
    // Argument errors name combineAddSmoothMod2Tint, while the layer's refusals below name
    // combineAddMod2Tint, the name scripts call. The two differ in the same way as for postAdd and
    // add.
    if (!PyArg_ParseTuple(args, "iiiOffO:combineAddSmoothMod2Tint", &a, &b, &c, &colorObj, &w, &f, &tintObj) ||
        !PyArgFloat4(colorObj, "combineAddSmoothMod2Tint", "the colour", &color) ||
        !PyArgColor(tintObj, "combineAddSmoothMod2Tint", "the tint", &tint))
        return nullptr;
    // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7. For example
    // 0x00FF8000 gives 1, about 0.502 and 0. The top byte is ignored and the fourth component is
    // 0.
    const Coord4f rgb = {float((tint >> 16) & 0xFF) / 255.0f, float((tint >> 8) & 0xFF) / 255.0f,
                         float(tint & 0xFF) / 255.0f, 0};
    return Pass("combineAddMod2Tint",
                [&] { return PostProcCombineAddMod2Tint(u32(a), u32(b), u32(c), color, w, f, rgb); });
}

PyObject* CombineHdr(PyObject*, PyObject* args) {
    int a, b, c;
    PyObject *firstObj, *secondObj;
    Coord4f first, second;
    // Each colour is converted under its own description, so the error can say which of the two
    // was wrong.
    if (!PyArg_ParseTuple(args, "iiiOO:combineHdr", &a, &b, &c, &firstObj, &secondObj) ||
        !PyArgFloat4(firstObj, "combineHdr", "the first colour", &first) ||
        !PyArgFloat4(secondObj, "combineHdr", "the second colour", &second))
        return nullptr;
    return Pass("combineHdr", [&] { return PostProcCombineHdr(u32(a), u32(b), u32(c), first, second); });
}

PyObject* DepthOfField(PyObject*, PyObject* args) {
    int src, blurred, depth, dst;
    Coord4f abcd;
    // The last four arguments are separate numbers, not one float4 object, and are parsed straight
    // into the members of abcd. All eight arguments are required.
    if (!PyArg_ParseTuple(args, "iiiiffff:depthOfField", &src, &blurred, &depth, &dst, &abcd.x, &abcd.y, &abcd.z,
                          &abcd.w))
        return nullptr;
    return Pass("depthOfField",
                [&] { return PostProcDepthOfField(u32(src), u32(blurred), u32(depth), u32(dst), abcd); });
}

PyObject* DepthTint(PyObject*, PyObject* args) {
    int a, b, c;
    PyObject* rampObj;
    float v;
    if (!PyArg_ParseTuple(args, "iiiOf:depthTint", &a, &b, &c, &rampObj, &v))
        return nullptr;
    // The type is tested before the object goes to PyGrTextureHandle.
    if (!PyIsExact(rampObj, g_pyGrTexture)) {
        PyErr_SetString(PyExc_TypeError, "Expected gr.Texture.");
        return nullptr;
    }
    HGrTexture ramp = PyGrTextureHandle(rampObj, "depthTint");
    // Returning null tells Python that an exception is set, so this relies on PyGrTextureHandle
    // having raised one. The pass is not run without a ramp texture.
    if (!ramp)
        return nullptr;
    return Pass("depthTint", [&] { return PostProcDepthTint(u32(a), u32(b), u32(c), ramp, v); });
}

PyObject* DepthUnproject(PyObject*, PyObject* args) {
    int a, b;
    PyObject* projection;
    float p;
    if (!PyArg_ParseTuple(args, "iiOf:depthUnproject", &a, &b, &projection, &p))
        return nullptr;
    // Compares the exact type, so an instance of a subclass of float4x4 is refused as well. The
    // test must come before PyFloat4x4GetMatrix, which is handed the object as a matrix.
    if (!Py_IS_TYPE(projection, &PyFloat4x4Type)) {
        PyErr_SetString(PyExc_TypeError, "Expected core.float4x4.");
        return nullptr;
    }
    const Matrix4x4f& matrix = PyFloat4x4GetMatrix(projection);
    return Pass("depthUnproject", [&] { return PostProcDepthUnproject(u32(a), u32(b), matrix, p); });
}

PyObject* VsmProject(PyObject*, PyObject* args) {
    int a, b, c;
    if (!PyArg_ParseTuple(args, "iii:vsmProject", &a, &b, &c))
        return nullptr;
    // All three ids are required, and whether they suit the pass is for the layer to judge; its
    // refusal comes back as ValueError.
    return Pass("vsmProject", [&] { return PostProcVsmProject(u32(a), u32(b), u32(c)); });
}

// ---- The module ------------------------------------------------------------------------------

PyMethodDef s_postMethods[] = {
    {"create", Create, METH_VARARGS, nullptr},
    {"destroy", Destroy, METH_NOARGS, nullptr},
    {"begin", Begin, METH_NOARGS, nullptr},
    {"end", End, METH_NOARGS, nullptr},
    {"applyScreenViewport", ApplyScreenViewport, METH_NOARGS, nullptr},
    {"getScreenViewport", GetScreenViewport, METH_NOARGS, nullptr},
    {"getSurface", GetSurface, METH_VARARGS, nullptr},
    {"getSurfaceDims", GetSurfaceDims, METH_VARARGS, nullptr},
    {"setRenderTarget", SetRenderTarget, METH_VARARGS, nullptr},
    {"setRenderScale", SetRenderScale, METH_VARARGS, nullptr},
    {"setShadowDims", SetShadowDims, METH_VARARGS, nullptr},
    {"setShadowRange", SetShadowRange, METH_VARARGS, nullptr},
    {"render", PostRender, METH_VARARGS, nullptr},
    {"renderShadows", RenderShadows, METH_VARARGS, nullptr},
    {"clear", PostClear, METH_VARARGS, nullptr},
    {"add", Add, METH_VARARGS, nullptr},
    {"addSmooth", AddSmooth, METH_VARARGS, nullptr},
    {"blendScaled", BlendScaled, METH_VARARGS, nullptr},
    {"blurHorizontal", BlurHorizontal, METH_VARARGS, nullptr},
    {"blurVertical", BlurVertical, METH_VARARGS, nullptr},
    {"combineAddMod2", CombineAddMod2, METH_VARARGS, nullptr},
    {"combineAddMod2Tint", CombineAddMod2Tint, METH_VARARGS, nullptr},
    {"combineHdr", CombineHdr, METH_VARARGS, nullptr},
    {"contrast", Contrast, METH_VARARGS, nullptr},
    {"copy", Copy, METH_VARARGS, nullptr},
    {"debug", Debug, METH_VARARGS, nullptr},
    {"depthOfField", DepthOfField, METH_VARARGS, nullptr},
    {"depthTint", DepthTint, METH_VARARGS, nullptr},
    {"depthUnproject", DepthUnproject, METH_VARARGS, nullptr},
    {"downSample", DownSample, METH_VARARGS, nullptr},
    {"downSampleHdr", DownSampleHdr, METH_VARARGS, nullptr},
    {"downSampleIntensity", DownSampleIntensity, METH_VARARGS, nullptr},
    {"mod", Mod, METH_VARARGS, nullptr},
    {"mod2x", Mod2x, METH_VARARGS, nullptr},
    {"vsmProject", VsmProject, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// In the module's own order, which is not the order of the ids.
const PyIntConstant PY_POST_SURFACES[] = {
    {"SURFACE_BACK_BUFFER", POST_SURFACE_BACK_BUFFER},
    {"SURFACE_DEPTH_TEXTURE", POST_SURFACE_DEPTH_TEXTURE},
    {"SURFACE_DEPTH_TEXTURE_24", POST_SURFACE_DEPTH_TEXTURE_24},
    {"SURFACE_RT_REFLECTIONS", POST_SURFACE_RT_REFLECTIONS},
    {"SURFACE_RENDER_BUFFER", POST_SURFACE_RENDER_BUFFER},
    {"SURFACE_RT_SIXTEENTH_A", POST_SURFACE_RT_SIXTEENTH_A},
    {"SURFACE_RT_SIXTEENTH_B", POST_SURFACE_RT_SIXTEENTH_B},
    {"SURFACE_RT_QUARTER_A", POST_SURFACE_RT_QUARTER_A},
    {"SURFACE_RT_QUARTER_B", POST_SURFACE_RT_QUARTER_B},
    {"SURFACE_RT_SCREEN_A", POST_SURFACE_RT_SCREEN_A},
    {"SURFACE_RT_SCREEN_B", POST_SURFACE_RT_SCREEN_B},
    {"SURFACE_SHADOW_MAP_0", POST_SURFACE_SHADOW_MAP_0},
    {"SURFACE_SHADOW_MAP_1", POST_SURFACE_SHADOW_MAP_1},
};
// Stops the build when the number of names and the number of surfaces drift apart, so a new
// surface id needs an entry here. It compares counts only and would not notice one id listed twice
// in place of another.
static_assert(sizeof(PY_POST_SURFACES) / sizeof(PY_POST_SURFACES[0]) == POST_SURFACES);

// The -1 tells Python that the module keeps its state in globals, here s_created and
// s_handlerRegistered, and so cannot be set up separately for each sub-interpreter.
PyModuleDef s_postModule = {PyModuleDef_HEAD_INIT, "post", nullptr, -1, s_postMethods};

}  // namespace

PyObject* PyPostInit() {
    PyObject* module = PyModule_Create(&s_postModule);
    // Both failures leave through PyModuleDrop: it gets null when the module could not be created,
    // and a partly filled module when adding the constants failed.
    if (!module || !PyModuleAddConstants(module, PY_POST_SURFACES))
        return PyModuleDrop(module);
    return module;
}
