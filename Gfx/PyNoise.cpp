/*
 * Gives scripts the noise functions and Gaussian random numbers, and a Python type that carries
 * its own seeded noise table inside the object. Functions that take arguments parse and check them
 * first, and a bad one ends the call with an exception and a null return before any noise is
 * computed. The Gaussian calls pass no object, so gaussianReset acts on state shared by the
 * callers of gaussian, while each Noise3 depends on its seed alone. PyNoiseInit makes the module
 * from the function table and then adds the type.
 */
#include "Gfx/PyNoise.h"

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Gfx/Noise/Noise.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

struct PyNoise3Object {
    PyObject_HEAD
    NoiseTable table;
};

PyObject* NewFloat(float value) { return PyFloat_FromDouble(value); }

// ---- Module functions -------------------------------------------------------------------

PyObject* Curl(PyObject*, PyObject* args) {
    PyObject* point;
    const char* name;
    Coord3f p;
    // point and name are borrowed from args: neither is released, and name stays valid for the
    // error message below.
    if (!PyArg_ParseTuple(args, "Os:curl", &point, &name) || !PyArgFloat3(point, "curl", "the point", &p))
        return nullptr;
    NoisePotential potential;
    // StrCmpI gives 0 for a match, hence the negation. Both matching branches set potential; any
    // other name leaves before NoiseCurl could read it unset.
    if (!StrCmpI(name, "noise", 0xFFFFFFFF))
        potential = NoisePotentialNoise;
    else if (!StrCmpI(name, "ripple", 0xFFFFFFFF))
        potential = NoisePotentialRipple;
    else
        return PyErr_Format(PyExc_RuntimeError, "Invalid potential function '%s'.", name);
    const Coord3f curl = NoiseCurl(p, potential);
    return PyFloat3Create(curl.x, curl.y, curl.z);
}

PyObject* Gaussian(PyObject*, PyObject*) { return NewFloat(NoiseGaussian()); }

PyObject* GaussianReset(PyObject*, PyObject*) {
    NoiseGaussianReset();
    Py_RETURN_NONE;
}

// A noise function of one point parsed under format.
PyObject* PointNoise(PyObject* args, const char* format, float (*noise)(const Coord3f&)) {
    // format must hold exactly one O, since a single target is passed. Its text after the colon
    // names the function in Python's own errors.
    PyObject* point;
    Coord3f p;
    if (!PyArg_ParseTuple(args, format, &point) || !PyArgFloat3(point, PyFormatName(format), "the point", &p))
        return nullptr;
    return NewFloat(noise(p));
}

PyObject* Perlin(PyObject*, PyObject* args) { return PointNoise(args, "O:noise", NoisePerlin); }

// The wavelet tile is indexed by the point: a NaN or infinite point is refused.
PyObject* Wavelet(PyObject*, PyObject* args) {
    PyObject* point;
    Coord3f p;
    if (!PyArg_ParseTuple(args, "O:waveletNoise", &point) || !PyArgFiniteFloat3(point, "wavelet", "the point", &p))
        return nullptr;
    return NewFloat(NoiseWavelet(p));
}

PyObject* MultibandWavelet(PyObject*, PyObject* args) {
    static const char* const FUNCTION = "waveletNoiseMultiband";
    PyObject *point, *normalObj, *weightsObj;
    int firstBand;
    Coord3f p, normal;
    if (!PyArg_ParseTuple(args, "OOiO:waveletNoiseMultiband", &point, &normalObj, &firstBand, &weightsObj) ||
        !PyArgFloat3(point, "waveletNoiseMultiband", "the point", &p))
        return nullptr;
    // None means no normal: normal then stays unset, and n below becomes null so that it is not
    // read.
    if (normalObj != Py_None && !PyArgFloat3(normalObj, "waveletNoiseMultiband", "the normal", &normal))
        return nullptr;
    if (!PyTuple_Check(weightsObj))
        return PyRaise(PyExc_TypeError, FUNCTION, "weights must be a tuple of numbers");
    // Must come before the cast to unsigned, which would cut a larger count short.
    if (!PyArgArrayCount(PyTuple_GET_SIZE(weightsObj), sizeof(float), FUNCTION, "weights"))
        return nullptr;
    const unsigned count = static_cast<unsigned>(PyTuple_GET_SIZE(weightsObj));
    TFArray<float> weights(count);
    for (unsigned i = 0; i < count; ++i) {
        const double w = PyFloat_AsDouble(PyTuple_GET_ITEM(weightsObj, i));
        // -1.0 is a valid weight as well as PyFloat_AsDouble's error value, so only a pending
        // error marks a failure. That error is replaced by one that gives the weight's index.
        if (w == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return PyRaise(PyExc_TypeError, FUNCTION, "weight %u is not a number", i);
        }
        weights[i] = static_cast<float>(w);
    }
    const Coord3f* n = normalObj == Py_None ? nullptr : &normal;
    return NewFloat(NoiseWaveletMultiband(p, n, firstBand, count, weights.Ptr()));
}

PyMethodDef s_noiseMethods[] = {
    {"curl", Curl, METH_VARARGS, nullptr},
    {"gaussian", Gaussian, METH_NOARGS, nullptr},
    {"gaussianReset", GaussianReset, METH_NOARGS, nullptr},
    {"perlin", Perlin, METH_VARARGS, nullptr},
    {"wavelet", Wavelet, METH_VARARGS, nullptr},
    {"multibandWavelet", MultibandWavelet, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- noise.Noise3 -------------------------------------------------------------------------

NoiseTable& TableOf(PyObject* self) { return reinterpret_cast<PyNoise3Object*>(self)->table; }

PyObject* Noise3New(PyTypeObject* type, PyObject* args, PyObject*) {
    unsigned seed = NOISE_DEFAULT_SEED;
    if (!PyArg_ParseTuple(args, "|I:Noise3", &seed))
        return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    // The table is filled here and not in a later init step, so get cannot meet an unfilled one.
    if (self)
        NoiseTableInit(&TableOf(self), seed);
    return self;
}

// No destructor runs for the table, so NoiseTable must stay a type that owns nothing.
void Noise3Dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyObject* Noise3Get(PyObject* self, PyObject* args) {
    PyObject* point;
    Coord3f p;
    if (!PyArg_ParseTuple(args, "O:get", &point) || !PyArgFloat3(point, "get", "the point", &p))
        return nullptr;
    return NewFloat(NoiseGradient3(TableOf(self), p));
}

PyMethodDef s_noise3Methods[] = {
    {"get", Noise3Get, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_noise3Type = {
    "noise.Noise3", sizeof(PyNoise3Object), Noise3Dealloc, Noise3New, s_noise3Methods, nullptr, nullptr, {},
};

PyModuleDef s_noiseModule = {PyModuleDef_HEAD_INIT, "noise", nullptr, -1, s_noiseMethods};

}  // namespace

PyObject* PyNoiseInit() {
    PyObject* module = PyModule_Create(&s_noiseModule);
    // The || stops at a null module, so the type is added only to a module that exists.
    if (!module || !PyModuleAddType(module, "Noise3", s_noise3Type))
        return PyModuleDrop(module);
    return module;
}
