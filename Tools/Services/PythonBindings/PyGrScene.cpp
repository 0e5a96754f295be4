// The scene half of the `gr` module: gr.Area, gr.Camera, gr.Light and the shadow
// projections handed to the materials as constants.
//
// A call the graphics core refuses raises ValueError with the core's refusal text and
// leaves the camera, the light and the transform stacks as they were. Scripting thread
// only.
#include <cmath>

#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrShadow.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"

namespace {

// The look-at camera's fixed projection: 75 degrees across, far plane at 100000.
constexpr float CAMERA_FIELD_OF_VIEW = 1.3089969f;
// Like the field of view, it goes both into the projection lookAt loads and into the depth field
// of each new camera.
constexpr float CAMERA_DEPTH = 100000.0f;

// The material constant tokens that receive the rows of the three transposed matrices of
// a cascade (the single projection's are GR_SHADOW_PROJECTION_TOKENS).
constexpr u32 CASCADE_TOKENS[3][4] = {
    {0x3032471D, 0x3905204E, 0x41D7F97F, 0x4AAAD2B0},
    {0x30947D14, 0x39675645, 0x423A2F76, 0x4B0D08A7},
    {0x30F6B30B, 0x39C98C3C, 0x429C656D, 0x4B6F3E9E},
};

// ---- gr.Area ------------------------------------------------------------------------------

}  // namespace

// Takes no arguments: the format ":Area" names only the function for Python's error text. The
// scene is made first and the Python object second, so a scene without an owner can exist only
// between the two steps.
PyObject* PyGrAreaNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    if (!PyArgNoKeywords(kwargs, "Area") || !PyArg_ParseTuple(args, ":Area"))
        return nullptr;
    // Cleared before the core is called, so that a refusal raised below cannot carry the text of
    // an earlier call. The other core calls in these bindings follow the same order.
    GrRefusalClear();
    HGrScene scene = GrSceneCreate();
    if (!scene)
        return PyGrRaiseRefusal(PyExc_RuntimeError, "Area");
    auto* self = PyObjectNew<PyGrArea>(g_pyGrArea);
    if (!self) {
        // No object took the handle over, so it is closed here; the exception from the failed
        // allocation stays set.
        HandleClose(scene);
        return nullptr;
    }
    self->scene = scene;
    return reinterpret_cast<PyObject*>(self);
}

namespace {

// ---- gr.Camera ----------------------------------------------------------------------------

PyGrCamera* Cam(PyObject* self) { return reinterpret_cast<PyGrCamera*>(self); }

}  // namespace

// Same order as gr.Area: core handle, then the Python object, which takes the handle over. The
// stored eye, target and up vectors are not set here; lookAt fills them.
PyObject* PyGrCameraNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    if (!PyArgNoKeywords(kwargs, "Camera") || !PyArg_ParseTuple(args, ":Camera"))
        return nullptr;
    GrRefusalClear();
    HGrCamera camera = GrCameraCreate();
    if (!camera)
        return PyGrRaiseRefusal(PyExc_RuntimeError, "Camera");
    auto* self = PyObjectNew<PyGrCamera>(g_pyGrCamera);
    if (!self) {
        HandleClose(camera);
        return nullptr;
    }
    self->camera = camera;
    // These repeat the constants lookAt passes to the core, so the fields agree with its
    // projection from the start. lookAt itself uses the constants and does not read the fields
    // back.
    self->fieldOfView = CAMERA_FIELD_OF_VIEW;
    self->depth = CAMERA_DEPTH;
    return reinterpret_cast<PyObject*>(self);
}

namespace {

// The view and projection are computed before either stack changes, so that a refusal
// leaves both stacks and the stored vectors as they were; nothing is pushed, so a script
// may call it at any depth of its pushes.
PyObject* CameraLookAt(PyObject* self, PyObject* args) {
    // All three vectors are converted before the core is touched, so a bad argument changes
    // nothing.
    PyObject *eyeObj, *targetObj, *upObj;
    Coord3f eye, target, up;
    if (!PyArg_ParseTuple(args, "OOO:lookAt", &eyeObj, &targetObj, &upObj) ||
        !PyArgFloat3(eyeObj, "lookAt", "the eye", &eye) ||
        !PyArgFloat3(targetObj, "lookAt", "the target", &target) || !PyArgFloat3(upObj, "lookAt", "the up vector", &up))
        return nullptr;
    GrRefusalClear();
    if (!GrTransformLoadLookAt(eye, target, up, CAMERA_FIELD_OF_VIEW, CAMERA_DEPTH))
        return PyGrRaiseRefusal(PyExc_ValueError, "lookAt");
    // Stored only once the core has accepted the view, so a degenerate eye, target or up vector
    // that it refuses does not replace the last good ones.
    PyGrCamera* camera = Cam(self);
    camera->eye = eye;
    camera->target = target;
    camera->up = up;
    // The call is handed nothing but the camera, so it has to follow the load of the new view and
    // projection.
    if (!GrCameraSetFrustum(camera->camera))
        return PyGrRaiseRefusal(PyExc_ValueError, "lookAt");
    Py_RETURN_NONE;
}

// Needs a real gr.Area. gr.Model's setArea differs: there any other object, None included, unlinks
// the model.
PyObject* CameraSetArea(PyObject* self, PyObject* args) {
    PyObject* areaObj;
    if (!PyArg_ParseTuple(args, "O:setArea", &areaObj))
        return nullptr;
    auto* area = PyArgExact<PyGrArea>(areaObj, g_pyGrArea, "setArea");
    if (!area)
        return nullptr;
    GrRefusalClear();
    if (!GrCameraSetArea(Cam(self)->camera, area->scene))
        return PyGrRaiseRefusal(PyExc_ValueError, "setArea");
    Py_RETURN_NONE;
}

// The last step of lookAt on its own, for a script that sets up the transforms itself. The stored
// eye, target and up vectors are left alone.
PyObject* CameraSetFrustum(PyObject* self, PyObject*) {
    GrRefusalClear();
    if (!GrCameraSetFrustum(Cam(self)->camera))
        return PyGrRaiseRefusal(PyExc_ValueError, "setFrustum");
    Py_RETURN_NONE;
}

PyObject* CameraSetPassFlags(PyObject* self, PyObject* args) {
    unsigned flags;
    // "I" converts without an overflow check, so -1 arrives as 0xFFFFFFFF. Which flags are
    // acceptable is left to the core.
    if (!PyArg_ParseTuple(args, "I:setPassFlags", &flags))
        return nullptr;
    GrRefusalClear();
    if (!GrCameraSetPassFlags(Cam(self)->camera, flags))
        return PyGrRaiseRefusal(PyExc_ValueError, "setPassFlags");
    Py_RETURN_NONE;
}

// ---- gr.Light -----------------------------------------------------------------------------

PyGrLight* Lgt(PyObject* self) { return reinterpret_cast<PyGrLight*>(self); }

}  // namespace

// The type is read as any integer rather than with "I", so that a wrong type, and a number
// out of range whatever its size, names the two light types.
PyObject* PyGrLightNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* typeObj;
    if (!PyArgNoKeywords(kwargs, "Light") || !PyArg_ParseTuple(args, "O:Light", &typeObj))
        return nullptr;
    // Three outcomes: an integer object this function must release, null with an exception set
    // (the conversion itself failed), or null without one (the object is no integer). The two
    // tests below tell the null cases apart, so that an exception from the conversion is passed on
    // rather than replaced.
    PyObject* typeInt = PyArgIndex(typeObj);
    if (!typeInt && PyErr_Occurred())
        return nullptr;
    if (!typeInt)
        return PyRaise(PyExc_TypeError, "Light", "the type must be gr.LIGHT_DIRECTIONAL (%u) or gr.LIGHT_POINT (%u), not %s",
                       unsigned(GR_LIGHT_DIRECTIONAL), unsigned(GR_LIGHT_OMNI), Py_TYPE(typeObj)->tp_name);
    int overflow;
    // A number too large for 64 bits returns -1 with overflow set and raises nothing. For 2**70
    // the value in type is therefore meaningless, which is why the message below prints the Python
    // integer instead.
    const long long type = PyLong_AsLongLongAndOverflow(typeInt, &overflow);
    if (overflow || type < 0 || type >= GR_LIGHTTYPES) {
        // Named as given: a number past 64 bits is no -1.
        PyObject* text = PyObject_Str(typeInt);
        // The characters belong to text, so text is released only after the message has been
        // formatted. If either conversion fails, given is null and the exception already set is
        // the one the script sees.
        const char* given = text ? PyUnicode_AsUTF8(text) : nullptr;
        if (given)
            PyRaise(PyExc_ValueError, "Light", "type %s is not a light type: gr.LIGHT_DIRECTIONAL (%u) or gr.LIGHT_POINT (%u)",
                    given, unsigned(GR_LIGHT_DIRECTIONAL), unsigned(GR_LIGHT_OMNI));
        Py_XDECREF(text);
        Py_DECREF(typeInt);
        return nullptr;
    }
    // The value now lives in type, within 0 .. GR_LIGHTTYPES - 1, so the cast to u32 below loses
    // nothing.
    Py_DECREF(typeInt);
    // A new light starts black; the script gives it a colour with setColor or setAmbient.
    const u8 black[3] = {0, 0, 0};
    GrRefusalClear();
    HGrLight light = GrLightCreate(u32(type), black, 0.0f);
    if (!light)
        return PyGrRaiseRefusal(PyExc_ValueError, "Light");
    auto* self = PyObjectNew<PyGrLight>(g_pyGrLight);
    if (!self) {
        HandleClose(light);
        return nullptr;
    }
    self->light = light;
    return reinterpret_cast<PyObject*>(self);
}

namespace {

// A colour channel of 0 .. 1 as a byte, rounded down; NaN gives 0.
u8 ChannelByte(float c) {
    // Written as a negated comparison because every comparison with NaN is false: "c <= 0" would
    // let NaN through to the cast.
    if (!(c > 0.0f))
        return 0;
    // Values of 1 and above are cut off before the cast, as converting a float outside the byte's
    // range is undefined. 0.5 gives 127.5, stored as 127.
    return c >= 1.0f ? 255 : u8(c * 255.0f);
}

// bgr: blue, green, red, as the core takes them.
bool LightColorArg(PyObject* obj, const char* function, u8 (&bgr)[3]) {
    // A colour comes either as an integer packed 0xRRGGBB or as three floats in the order red,
    // green, blue.
    if (PyLong_Check(obj)) {
        // The mask variant wraps instead of raising on large or negative numbers, and bits above
        // the low 24 are ignored. 0xFF8040 gives blue 0x40, green 0x80, red 0xFF.
        const unsigned long packed = PyLong_AsUnsignedLongMask(obj);
        // All bits set is also the honest result for -1, so only a pending exception marks a
        // failure.
        if (packed == static_cast<unsigned long>(-1) && PyErr_Occurred())
            return false;
        bgr[0] = u8(packed);
        bgr[1] = u8(packed >> 8);
        bgr[2] = u8(packed >> 16);
        return true;
    }
    Coord3f rgb;
    if (!PyArgFloat3(obj, function, "the colour", &rgb))
        return false;
    // The order is reversed here: (1.0, 0.5, 0.0) becomes the bytes 0, 127, 255.
    bgr[0] = ChannelByte(rgb.z);
    bgr[1] = ChannelByte(rgb.y);
    bgr[2] = ChannelByte(rgb.x);
    return true;
}

using LightColorSetter = bool (*)(HGrLight, const u8[3], float);

// Shared body of setAmbient and setColor, which differ only in the setter. The format must read
// one object and one float; the name after its colon serves Python's own argument errors, and
// function serves those raised here.
PyObject* LightSetColorWith(PyObject* self, PyObject* args, const char* format, const char* function,
                            LightColorSetter set) {
    PyObject* colorObj;
    float intensity;
    u8 bgr[3];
    if (!PyArg_ParseTuple(args, format, &colorObj, &intensity) || !LightColorArg(colorObj, function, bgr))
        return nullptr;
    GrRefusalClear();
    if (!set(Lgt(self)->light, bgr, intensity))
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

PyObject* LightSetAmbient(PyObject* self, PyObject* args) {
    return LightSetColorWith(self, args, "Of:setAmbient", "setAmbient", GrLightSetAmbient);
}

PyObject* LightSetColor(PyObject* self, PyObject* args) {
    return LightSetColorWith(self, args, "Of:setColor", "setColor", GrLightSetColor);
}

using LightVectorSetter = bool (*)(HGrLight, const Coord3f&, bool);

// Shared body of setDirection and setPosition. The format must read exactly one object, since only
// one address is passed for it.
PyObject* LightSetVectorWith(PyObject* self, PyObject* args, const char* format, const char* function,
                             LightVectorSetter set) {
    PyObject* vectorObj;
    Coord3f v;
    if (!PyArg_ParseTuple(args, format, &vectorObj) || !PyArgFloat3(vectorObj, function, "the vector", &v))
        return nullptr;
    GrRefusalClear();
    if (!set(Lgt(self)->light, v, false))
        return PyGrRaiseRefusal(PyExc_ValueError, function);
    Py_RETURN_NONE;
}

PyObject* LightSetDirection(PyObject* self, PyObject* args) {
    return LightSetVectorWith(self, args, "O:setDirection", "setDirection", GrLightSetDirection);
}

PyObject* LightSetPosition(PyObject* self, PyObject* args) {
    return LightSetVectorWith(self, args, "O:setPosition", "setPosition", GrLightSetPosition);
}


// ---- Shadow projections -------------------------------------------------------------------

// The matrix of a core.float4x4; null with TypeError otherwise.
const Matrix4x4f* ShadowMatrixArg(PyObject* obj, const char* function) {
    // An exact type test, so a subclass of core.float4x4 is refused too. The pointer returned is
    // borrowed: callers use it while the argument tuple still holds the object.
    if (!Py_IS_TYPE(obj, &PyFloat4x4Type))
        return PyErrExpected(function, "core.float4x4");
    return &PyFloat4x4GetMatrix(obj);
}

// Each matrix's transpose, row k (column k of the matrix) under tokens[k], on the model
// or the active device.
PyObject* StoreShadowRows(unsigned count, const Matrix4x4f* const* matrices, const u32 (*tokens)[4], HGrModel model,
                          const char* function) {
    GrRefusalClear();
    for (unsigned i = 0; i < count; ++i) {
        const Matrix4x4f& m = *matrices[i];
        for (unsigned k = 0; k < 4; ++k) {
            // The matrix lies row after row, so a step of 4 walks down a column: k = 1 picks
            // elements 1, 5, 9 and 13.
            const float row[4] = {m[k], m[4 + k], m[8 + k], m[12 + k]};
            const bool done = model ? GrModelSetMaterialConstant(model, tokens[i][k], row)
                                    : GrDeviceSetMaterialConstant(nullptr, tokens[i][k],
                                                                  Coord4f{row[0], row[1], row[2], row[3]});
            // Stops at the first refusal; rows stored before it keep their new values.
            if (!done)
                return PyGrRaiseRefusal(PyExc_ValueError, function);
        }
    }
    Py_RETURN_NONE;
}

}  // namespace

// Reads an optional trailing model argument. An omitted one gives true with a null model, which
// StoreShadowRows takes to mean the device; a wrong type gives false with the error set. The
// handle stays owned by the Python object.
bool PyGrOptionalModelArg(PyObject* obj, const char* function, HGrModel* model) {
    *model = nullptr;
    if (!obj)
        return true;
    auto* m = PyArgExact<PyGrModel>(obj, g_pyGrModel, function);
    if (!m)
        return false;
    *model = m->model;
    return true;
}

PyObject* PyGrSetShadowProjection(PyObject*, PyObject* args) {
    const char* function = "setShadowProjection";
    // modelObj must start as null, because PyArg_ParseTuple leaves the variable of an omitted
    // optional argument untouched.
    PyObject *matrixObj, *modelObj = nullptr;
    HGrModel model;
    if (!PyArg_ParseTuple(args, "O|O:setShadowProjection", &matrixObj, &modelObj))
        return nullptr;
    const Matrix4x4f* matrix = ShadowMatrixArg(matrixObj, function);
    if (!matrix || !PyGrOptionalModelArg(modelObj, function, &model))
        return nullptr;
    // The single projection is passed as a list of one: the addresses of the matrix pointer and of
    // the token row stand in for the arrays.
    return StoreShadowRows(1, &matrix, &GR_SHADOW_PROJECTION_TOKENS, model, function);
}

PyObject* PyGrSetShadowProjectionCascade(PyObject*, PyObject* args) {
    const char* function = "setShadowProjectionCascade";
    PyObject *obj[3], *modelObj = nullptr;
    const Matrix4x4f* matrices[3];
    HGrModel model;
    if (!PyArg_ParseTuple(args, "OOO|O:setShadowProjectionCascade", &obj[0], &obj[1], &obj[2], &modelObj))
        return nullptr;
    // All three matrices, and then the model, are checked before anything is stored, so a wrong
    // type in the last argument leaves no cascade half written.
    for (unsigned i = 0; i < 3; ++i)
        if (!(matrices[i] = ShadowMatrixArg(obj[i], function)))
            return nullptr;
    if (!PyGrOptionalModelArg(modelObj, function, &model))
        return nullptr;
    // matrices[i] goes with row i of CASCADE_TOKENS, so the order of the script's arguments
    // decides which constants each matrix fills: twelve rows in all.
    return StoreShadowRows(3, matrices, CASCADE_TOKENS, model, function);
}

// The flag must match how the function reads its arguments: setFrustum ignores its second
// parameter and is METH_NOARGS, while the others parse a tuple. The null entry ends the table.
PyMethodDef g_pyGrCameraMethods[] = {
    {"lookAt", CameraLookAt, METH_VARARGS, nullptr},
    {"setArea", CameraSetArea, METH_VARARGS, nullptr},
    {"setFrustum", CameraSetFrustum, METH_NOARGS, nullptr},
    {"setPassFlags", CameraSetPassFlags, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_pyGrLightMethods[] = {
    {"setAmbient", LightSetAmbient, METH_VARARGS, nullptr},
    {"setColor", LightSetColor, METH_VARARGS, nullptr},
    {"setDirection", LightSetDirection, METH_VARARGS, nullptr},
    {"setPosition", LightSetPosition, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
