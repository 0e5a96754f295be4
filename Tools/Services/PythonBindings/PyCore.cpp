/*
 * Implements the `core` script module: vector, matrix and colour maths, easing curves, random
 * values, file times and process helpers, plus the core.Random type and a pair of string
 * formatters for C++ callers. A script call enters through s_coreMethods, has its arguments parsed
 * into C++ values and gets a new Python object back, or null with an exception set when parsing
 * fails. The module's own random functions share the generator behind RandomCrt, while a
 * core.Random object carries its own state, so its sequence depends only on its seed and its own
 * calls. PyCoreInit completes the type slots, readies the types and attaches them to the module.
 */
#include "Tools/Services/PythonBindings/PyCore.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <new>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Services/File/File.h"
#include "Services/Math/Cubic.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"
#include "Services/Random/Random.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// A larger count lets a formatted string survive more calls, at the cost of FORMAT_CHARS
// characters of static memory per buffer in both PyStrFormat and PyStrFormatW.
constexpr unsigned FORMAT_BUFFERS = 8;
constexpr unsigned FORMAT_CHARS = 4096;

// The SystemError of a call whose argument is not of a kind the function handles at all.
// Scripts may catch it as SystemError; its text names the call and what it was given,
// where a bare one would leave the script's author guessing which call failed.
void SystemErrorOfKind(const char* function, const char* expected, PyObject* obj) {
    PyErr_Format(PyExc_SystemError, "%s: expected %s, not %s", function, expected, Py_TYPE(obj)->tp_name);
}

// NaN fails both comparisons and comes back as NaN, so a caller that converts the result to an
// integer must test for it first, as Catmull does.
float Clamp(float x, float lo, float hi) { return x > hi ? hi : x < lo ? lo : x; }

// Both ends can be reached: a draw of 32767 gives exactly 1.0. RandomGetFloat, by contrast, stays
// below 1.
float RandUnit() { return static_cast<float>(RandomCrt()) / 32767.0f; }

PyObject* NewFloat3(const Coord3f& v) { return PyFloat3Create(v.x, v.y, v.z); }

float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// ---- Vector math ---------------------------------------------------------------------

struct CatmullPoint {
    // The floats must stay contiguous, because CatmullPoints writes them through Coord2f and
    // Coord3f pointers. Only the first count of them are set.
    float c[3];
};

// The four control points around segment i of the list, converted to count floats each.
bool CatmullPoints(const CPyItems& items, Py_ssize_t i, unsigned count, CatmullPoint p[4]) {
    Py_ssize_t n = items.Count();
    Py_ssize_t i2 = i + 1 < n ? i + 1 : i;
    // Indices past either end of the list are replaced by ones inside it. With four points, i = 0
    // gives 0, 0, 1, 2 and i = 1 gives 0, 1, 2, 3; for i = 2 the fourth index falls back to i,
    // giving 1, 2, 3, 2.
    Py_ssize_t index[4] = {i > 0 ? i - 1 : 0, i, i2, i2 + 1 < n ? i2 + 1 : i};
    for (unsigned k = 0; k < 4; ++k) {
        PyObject* item = items[index[k]];
        bool ok;
        // Uses the index in the script's own list, not k, so that an error points at the element
        // the script has to correct.
        const CPyItemName name("points", size_t(index[k]));
        if (count == 3) {
            ok = PyArgFloat3(item, "catmull", name.text, reinterpret_cast<Coord3f*>(p[k].c));
        } else if (count == 2) {
            ok = PyArgFloat2(item, "catmull", name.text, reinterpret_cast<Coord2f*>(p[k].c));
        } else {
            double d;
            ok = PyArgNumber(item, "catmull", name.text, &d);
            p[k].c[0] = static_cast<float>(d);
        }
        if (!ok)
            return false;
    }
    return true;
}

// Turns count floats back into the kind of value the list held, for the point and its derivative
// alike.
PyObject* CatmullResult(unsigned count, const float* c) {
    if (count == 3)
        return PyFloat3Create(c[0], c[1], c[2]);
    if (count == 2)
        return PyFloat2Create(c[0], c[1]);
    return PyFloat_FromDouble(c[0]);
}

// Evaluates a Catmull-Rom curve through the list at t in [0, 1], with the points spread evenly
// over t. A nonzero third argument returns the pair (value, derivative) instead of the value
// alone.
PyObject* Catmull(PyObject*, PyObject* args) {
    PyObject* points;
    float t;
    unsigned withDerivative = 0;
    if (!PyArg_ParseTuple(args, "Of|I:catmull", &points, &t, &withDerivative))
        return nullptr;
    // The empty list has to be refused here: with n = 0 the segment arithmetic below would index
    // element -1.
    if (!PyList_Check(points) || PyList_GET_SIZE(points) < 1) {
        if (PyList_Check(points))
            PyErr_SetString(PyExc_SystemError, "catmull: points is an empty list");
        else
            SystemErrorOfKind("catmull", "a list of points", points);
        return nullptr;
    }
    CPyItems items(points);
    if (!items.Ok())
        return nullptr;
    Py_ssize_t n = items.Count();
    // NaN is turned into 0 before the clamp, which would let it through to the integer conversion
    // below, where its result is undefined.
    t = std::isnan(t) ? 0.0f : Clamp(t, 0.0f, 1.0f);
    // The whole part of s picks the segment and the fraction f is the position inside it. Five
    // points and t = 0.6 give s = 2.4, so i = 2 and f = 0.4; t = 1 gives i = 4 and f = 0, which is
    // the last point itself.
    float s = static_cast<float>(n - 1) * t;
    Py_ssize_t i = static_cast<Py_ssize_t>(floorf(s));
    if (i > n - 1)  // the product rounded up past the last point
        i = n - 1;
    float f = s - static_cast<float>(i);
    PyObject* kind = items[i];
    // The element at i decides how all four control points are read, so the points of a segment
    // must be of one kind. Anything but an exact float3 or float2 is tried as a number.
    unsigned count = Py_IS_TYPE(kind, &PyFloat3Type) ? 3 : Py_IS_TYPE(kind, &PyFloat2Type) ? 2 : 1;
    CatmullPoint p[4];
    if (!CatmullPoints(items, i, count, p))
        return nullptr;
    float value[3], slope[3];
    for (unsigned k = 0; k < count; ++k) {
        CubicPoly cubic;
        cubic.InitCatmullRom(p[0].c[k], p[1].c[k], p[2].c[k], p[3].c[k]);
        value[k] = cubic.Evaluate(f);
        // The derivative of a*f^3 + b*f^2 + c*f + d, taken by f and not by t: it is the change per
        // segment, and the slope over the whole curve is n - 1 times as large.
        slope[k] = cubic.c + f * (2.0f * cubic.b + 3.0f * cubic.a * f);
    }
    PyObject* result = CatmullResult(count, value);
    if (!withDerivative)
        return result;
    // The N codes hand both references to the tuple, so neither is released here.
    return Py_BuildValue("(NN)", result, CatmullResult(count, slope));
}

PyObject* ClampFn(PyObject*, PyObject* args) {
    float x, lo = 0.0f, hi = 1.0f;
    if (!PyArg_ParseTuple(args, "f|ff:clamp", &x, &lo, &hi))
        return nullptr;
    // The lower bound is applied last and wins when the bounds cross: x = 5, lo = 3, hi = 1 gives
    // 3. A NaN x fails the comparison and becomes hi, unlike in Clamp.
    float m = x < hi ? x : hi;
    return PyFloat_FromDouble(lo > m ? lo : m);
}

PyObject* ColorUnpack(PyObject*, PyObject* args) {
    PyObject* obj;
    u32 c;
    if (!PyArg_ParseTuple(args, "O:colorUnpack", &obj) || !PyObjectToColor(obj, &c))
        return nullptr;
    // Bits 16 to 23 come first and the top byte comes last, as the fourth component: 0x80FF0000
    // unpacks to (1, 0, 0, 0.502).
    return PyFloat4Create(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                          float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f);
}

// Two vec3 arguments under the given format.
bool TwoVec3(PyObject* args, const char* format, Coord3f* a, Coord3f* b) {
    PyObject *oa, *ob;
    // The && chain stops at the first failure, so oa and ob are read only after the parse has
    // filled them. The format must take exactly two objects, and the part that PyFormatName picks
    // from it labels conversion errors.
    return PyArg_ParseTuple(args, format, &oa, &ob) && PyArgFloat3(oa, PyFormatName(format), "the first vector", a) &&
           PyArgFloat3(ob, PyFormatName(format), "the second vector", b);
}

PyObject* Cross(PyObject*, PyObject* args) {
    Coord3f a, b;
    if (!TwoVec3(args, "OO:cross", &a, &b))
        return nullptr;
    return NewFloat3(MathCrossProduct(a, b));
}

PyObject* Distance(PyObject*, PyObject* args) {
    Coord3f a, b;
    if (!TwoVec3(args, "OO:distance", &a, &b))
        return nullptr;
    return PyFloat_FromDouble(sqrtf(MathMagnitudeSq(a - b)));
}

PyObject* DistFromPlane(PyObject*, PyObject* args) {
    PyObject *op, *oplane;
    Coord3f p;
    Coord4f plane;
    if (!PyArg_ParseTuple(args, "OO:distFromPlane", &op, &oplane) ||
        !PyArgFloat3(op, "distFromPlane", "the point", &p) ||
        !PyArgFloat4(oplane, "distFromPlane", "the plane", &plane))
        return nullptr;
    return PyFloat_FromDouble(MathPlaneDistance(p, plane));
}

PyObject* DotFn(PyObject*, PyObject* args) {
    Coord3f a, b;
    if (!TwoVec3(args, "OO:dot", &a, &b))
        return nullptr;
    return PyFloat_FromDouble(Dot(a, b));
}

// ---- Files, time and the environment -------------------------------------------------------

// A name that does not fit a path counts as a missing file (a cut one would name
// another file).
PyObject* FileNewer(PyObject*, PyObject* args) {
    // Missing files are answered without an exception: a missing first file gives False whatever
    // the second is, and a missing second file gives True. Equal times give False, since the
    // comparison is strict.
    PyObject *a, *b;
    if (!PyArg_ParseTuple(args, "UU:fileNewer", &a, &b))
        return nullptr;
    wchar pathA[MAX_PATH_CHARS], pathB[MAX_PATH_CHARS];
    HFile fileA = PyPathWiden(a, pathA) ? FileOpen(pathA, FILE_OPEN_READ | FILE_OPEN_SHARED) : HFile{};
    if (!fileA)
        Py_RETURN_FALSE;
    HFile fileB = PyPathWiden(b, pathB) ? FileOpen(pathB, FILE_OPEN_READ | FILE_OPEN_SHARED) : HFile{};
    if (!fileB) {
        // The first file is already open at this point, so this early return has to close it.
        HandleClose(fileA);
        Py_RETURN_TRUE;
    }
    bool newer = FileGetTime(fileA) > FileGetTime(fileB);
    HandleClose(fileA);
    HandleClose(fileB);
    return PyBool_FromLong(newer);
}

// The cast makes the result signed: a count of 2^31 reaches the script as -2147483648. Differences
// between two readings are therefore only plain subtractions while the count does not cross that
// point.
PyObject* GetTickCount(PyObject*, PyObject*) { return PyLong_FromLong(static_cast<i32>(TimeGetTickCount())); }

PyObject* GetTime(PyObject*, PyObject*) { return PyFloat_FromDouble(double(TimeGetTickCount()) / 1000.0); }

// Hue, saturation and value are fractions, with a full turn of hue being 1. The hue circle is cut
// into six sectors; in each, one channel holds v, one holds p and the third moves between them.
PyObject* HsvToRgb(PyObject*, PyObject* args) {
    PyObject* obj;
    Coord3f hsv;
    if (!PyArg_ParseTuple(args, "O:hsvToRgb", &obj) || !PyArgFloat3(obj, "hsvToRgb", "the colour", &hsv))
        return nullptr;
    float h = hsv.x, s = hsv.y, v = hsv.z;
    // Without saturation the colour is a grey and the hue has no effect.
    if (s == 0.0f)
        return PyFloat3Create(v, v, v);
    float h6 = h * 6.0f;
    // A hue of 1 or more is treated as hue 0 and not wrapped by its fraction, so 1.5 gives red
    // just as 1.0 does.
    if (h6 >= 6.0f)
        h6 = 0.0f;
    float i = floorf(h6);
    float f = h6 - i;
    // q falls from v to p across a sector and t rises from p to v. Hue 0.5 with s = 1 and v = 1
    // gives h6 = 3 and f = 0, so p = 0 and q = 1, and case 3 returns (0, 1, 1).
    float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (static_cast<int>(i)) {
    case 0: return PyFloat3Create(v, t, p);
    case 1: return PyFloat3Create(q, v, p);
    case 2: return PyFloat3Create(p, v, t);
    case 3: return PyFloat3Create(p, q, v);
    case 4: return PyFloat3Create(t, p, v);
    // Takes sector 5 and also negative hues: -0.1 gives i = -1 and f = 0.4, which continues the
    // last sector.
    default: return PyFloat3Create(v, p, q);
    }
}

PyObject* IntersectPlane(PyObject*, PyObject* args) {
    PyObject *oo, *od, *op;
    Coord3f origin, direction;
    Coord4f plane;
    if (!PyArg_ParseTuple(args, "OOO:intersectPlane", &oo, &od, &op) ||
        !PyArgFloat3(oo, "intersectPlane", "the origin", &origin) ||
        !PyArgFloat3(od, "intersectPlane", "the direction", &direction) ||
        !PyArgFloat4(op, "intersectPlane", "the plane", &plane))
        return nullptr;
    float t;
    // A miss is reported as -1, so scripts test the sign of the result and need no exception
    // handling.
    if (!MathIntersectRayPlane(origin, direction, plane, &t))
        t = -1.0f;
    return PyFloat_FromDouble(t);
}

// A new matrix: op4x3 or op4x4 applied to a copy of the float4x3 or float4x4 argument;
// format parses the one argument and what names the operation in the type error.
PyObject* MatrixChanged(PyObject* args, const char* format, const char* what, void (*op4x3)(Matrix4x3f*),
                        void (*op4x4)(Matrix4x4f*)) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, format, &obj))
        return nullptr;
    if (Py_IS_TYPE(obj, &PyFloat4x3Type)) {
        Matrix4x3f m = PyFloat4x3GetMatrix(obj);
        op4x3(&m);
        return PyFloat4x3Create(m);
    }
    if (Py_IS_TYPE(obj, &PyFloat4x4Type)) {
        Matrix4x4f m = PyFloat4x4GetMatrix(obj);
        op4x4(&m);
        return PyFloat4x4Create(m);
    }
    // PyErr_Format returns null, so setting the error and returning failure are one step here.
    return PyErr_Format(PyExc_TypeError, "Unexpected type '%s' for matrix %s.", Py_TYPE(obj)->tp_name, what);
}

PyObject* Inverse(PyObject*, PyObject* args) {
    return MatrixChanged(args, "O:inverse", "inverse", MathInverse4x3, MathInverse4x4);
}

PyObject* IsPow2(PyObject*, PyObject* args) {
    unsigned n;
    if (!PyArg_ParseTuple(args, "I:isPow2", &n))
        return nullptr;
    return PyBool_FromLong((n & (n - 1)) == 0);
}

// The squared length of an exact float3 or float2; false for any other type.
bool LengthSq(PyObject* obj, const char* function, float* out) {
    if (Py_IS_TYPE(obj, &PyFloat3Type)) {
        auto* v = reinterpret_cast<PyFloat3*>(obj);
        *out = v->x * v->x + v->y * v->y + v->z * v->z;
        return true;
    }
    if (Py_IS_TYPE(obj, &PyFloat2Type)) {
        auto* v = reinterpret_cast<PyFloat2*>(obj);
        *out = v->x * v->x + v->y * v->y;
        return true;
    }
    // The exception is set here, so callers only have to return null.
    SystemErrorOfKind(function, "a core.float3 or core.float2", obj);
    return false;
}

PyObject* Length(PyObject*, PyObject* args) {
    PyObject* obj;
    float sq;
    if (!PyArg_ParseTuple(args, "O:length", &obj) || !LengthSq(obj, "length", &sq))
        return nullptr;
    return PyFloat_FromDouble(sqrtf(sq));
}

PyObject* LengthSqr(PyObject*, PyObject* args) {
    PyObject* obj;
    float sq;
    if (!PyArg_ParseTuple(args, "O:lengthSqr", &obj) || !LengthSq(obj, "lengthSqr", &sq))
        return nullptr;
    return PyFloat_FromDouble(sq);
}

// t is not clamped, so values outside [0, 1] extrapolate: lerp(0, 10, 1.5) is 15.
PyObject* Lerp(PyObject*, PyObject* args) {
    PyObject *a, *b;
    float t;
    if (!PyArg_ParseTuple(args, "OOf:lerp", &a, &b, &t))
        return nullptr;
    if (Py_IS_TYPE(a, &PyFloat3Type) && Py_IS_TYPE(b, &PyFloat3Type)) {
        auto *va = reinterpret_cast<PyFloat3*>(a), *vb = reinterpret_cast<PyFloat3*>(b);
        return PyFloat3Create(va->x + (vb->x - va->x) * t, va->y + (vb->y - va->y) * t,
                              va->z + (vb->z - va->z) * t);
    }
    if (Py_IS_TYPE(a, &PyFloat4Type) && Py_IS_TYPE(b, &PyFloat4Type)) {
        auto *va = reinterpret_cast<PyFloat4*>(a), *vb = reinterpret_cast<PyFloat4*>(b);
        return PyFloat4Create(va->x + (vb->x - va->x) * t, va->y + (vb->y - va->y) * t,
                              va->z + (vb->z - va->z) * t, va->w + (vb->w - va->w) * t);
    }
    // Reached by every pair other than two float3 or two float4, float2 and mixed pairs included;
    // PyArgNumber then decides whether they count as numbers.
    double da, db;
    if (!PyArgNumber(a, "lerp", "a", &da) || !PyArgNumber(b, "lerp", "b", &db))
        return nullptr;
    float fa = static_cast<float>(da), fb = static_cast<float>(db);
    return PyFloat_FromDouble(fa + (fb - fa) * t);
}

// The pairs of equal matrix types must be tested first, because the later branches look only at b
// and take a for a vector. Vectors stand on the left, as rows, and two matrices of different sizes
// are not multiplied as matrices.
PyObject* Mul(PyObject*, PyObject* args) {
    PyObject *a, *b;
    if (!PyArg_ParseTuple(args, "OO:mul", &a, &b))
        return nullptr;
    if (Py_IS_TYPE(a, &PyFloat4x3Type) && Py_IS_TYPE(b, &PyFloat4x3Type)) {
        Matrix4x3f m;
        MathMultiply4x3(&m, PyFloat4x3GetMatrix(a), PyFloat4x3GetMatrix(b));
        return PyFloat4x3Create(m);
    }
    if (Py_IS_TYPE(a, &PyFloat4x4Type) && Py_IS_TYPE(b, &PyFloat4x4Type)) {
        Matrix4x4f m;
        MathMultiply4x4(&m, PyFloat4x4GetMatrix(a), PyFloat4x4GetMatrix(b));
        return PyFloat4x4Create(m);
    }
    if (Py_IS_TYPE(b, &PyFloat4x3Type)) {
        Coord3f v;
        if (!PyArgFloat3(a, "mul", "the vector", &v))
            return nullptr;
        return NewFloat3(MathTransformCoord(PyFloat4x3GetMatrix(b), v));
    }
    if (Py_IS_TYPE(b, &PyFloat4x4Type)) {
        Coord4f v;
        if (Py_IS_TYPE(a, &PyFloat3Type)) {
            auto* v3 = reinterpret_cast<PyFloat3*>(a);
            // A float3 is taken as a point: w = 1 makes the fourth matrix row, which holds the
            // translation, count in full. A script that wants a direction passes a float4 with w =
            // 0.
            v = {v3->x, v3->y, v3->z, 1.0f};
        } else if (!PyArgFloat4(a, "mul", "the vector", &v)) {
            return nullptr;
        }
        const Matrix4x4f& m = PyFloat4x4GetMatrix(b);
        float r[4];
        // Row vector times row-major matrix: component i is the dot product of v with column i,
        // whose elements lie four apart. The result keeps its w, with no division by it.
        for (unsigned i = 0; i < 4; ++i)
            r[i] = v.x * m[i] + v.y * m[4 + i] + v.z * m[8 + i] + v.w * m[12 + i];
        return PyFloat4Create(r[0], r[1], r[2], r[3]);
    }
    return PyErr_Format(PyExc_TypeError, "Unexpected type combination '%s', '%s'.", Py_TYPE(a)->tp_name,
                        Py_TYPE(b)->tp_name);
}

// 64-bit, so that a number above 2^31 gives 2^32 rather than a shifted-out 0.
PyObject* NextPow2(PyObject*, PyObject* args) {
    unsigned n;
    if (!PyArg_ParseTuple(args, "I:nextPow2", &n))
        return nullptr;
    // Powers of two come back unchanged, and so does 0. For 5 the highest set bit is bit 2, so the
    // result is 1 << 3 = 8.
    u64 result = (n & (n - 1)) == 0 ? n : u64(1) << (MathHighBitIndex(n) + 1);
    return PyLong_FromUnsignedLongLong(result);
}

PyObject* Normal(PyObject*, PyObject* args) {
    PyObject *oa, *ob, *oc;
    Coord3f a, b, c;
    if (!PyArg_ParseTuple(args, "OOO:normal", &oa, &ob, &oc) || !PyArgFloat3(oa, "normal", "the first vector", &a) ||
        !PyArgFloat3(ob, "normal", "the second vector", &b) || !PyArgFloat3(oc, "normal", "the third vector", &c))
        return nullptr;
    Coord3f n;
    // Both edges start at b, and their order sets the side the normal points to: exchanging a and
    // c reverses it. For a = (1, 0, 0), b at the origin and c = (0, 1, 0) it is (0, 0, -1).
    MathNormalize(&n, MathCrossProduct(c - b, a - b));
    return NewFloat3(n);
}

PyObject* Normalize(PyObject*, PyObject* args) {
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "O:normalize", &obj))
        return nullptr;
    if (Py_IS_TYPE(obj, &PyFloat3Type)) {
        auto* v = reinterpret_cast<PyFloat3*>(obj);
        Coord3f n;
        MathNormalize(&n, Coord3f{v->x, v->y, v->z});
        return NewFloat3(n);
    }
    if (Py_IS_TYPE(obj, &PyFloat2Type)) {
        auto* v = reinterpret_cast<PyFloat2*>(obj);
        Coord2f n;
        MathNormalize2d(&n, Coord2f{v->x, v->y});
        return PyFloat2Create(n.x, n.y);
    }
    SystemErrorOfKind("normalize", "a core.float3 or core.float2", obj);
    return nullptr;
}

// ---- Easing curves --------------------------------------------------------------------

PyObject* Peak(PyObject*, PyObject* args) {
    float x, center, below = 0.5f, above = 0.5f, power = 2.0f;
    if (!PyArg_ParseTuple(args, "ff|fff:peak", &x, &center, &below, &above, &power))
        return nullptr;
    float lo = center - below, hi = center + above;
    float u = Clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
    float m = (center - lo) / (hi - lo);
    // u is the position of x in the range and m that of the centre, so r climbs linearly to 1 at m
    // and drops again after it. With center 0.5 and the defaults, x = 0.25 gives u = 0.25, m = 0.5
    // and r = 0.5, and squaring makes it 0.25.
    float r = m > u ? u / m : 1.0f - (u - m) / (1.0f - m);
    return PyFloat_FromDouble(powf(r, power));
}

// t = clamp((x - start) / (end - start), 0, 1) for period, scurve and scurve2.
bool RangeParameter(PyObject* args, const char* format, float* t) {
    float x, start = 0.0f, end = 1.0f;
    if (!PyArg_ParseTuple(args, format, &x, &start, &end))
        return false;
    *t = Clamp((x - start) / (end - start), 0.0f, 1.0f);
    return true;
}

PyObject* Period(PyObject*, PyObject* args) {
    float t;
    if (!RangeParameter(args, "f|ff:period", &t))
        return nullptr;
    // Doubling the sine and cutting it at 1 makes a plateau: the result is 1 from about t = 1/6 to
    // 5/6 and eases to 0 at both ends. The lower bound also removes a slightly negative sine from
    // rounding near t = 1.
    float u = Clamp(2.0f * sinf(MATH_PI * t), 0.0f, 1.0f);
    return PyFloat_FromDouble(u * u);
}

PyObject* Scurve(PyObject*, PyObject* args) {
    float t;
    if (!RangeParameter(args, "f|ff:scurve", &t))
        return nullptr;
    // Half a cosine wave, flat at both ends: t = 0.25 gives about 0.146 and t = 0.5 gives 0.5.
    return PyFloat_FromDouble(0.5f - 0.5f * cosf(MATH_PI * t));
}

PyObject* Scurve2(PyObject*, PyObject* args) {
    float t;
    if (!RangeParameter(args, "f|ff:scurve2", &t))
        return nullptr;
    // The polynomial 6t^5 - 15t^4 + 10t^3, whose first and second derivatives are both 0 at the
    // ends, so it joins constant stretches more smoothly than scurve. t = 0.25 gives about 0.104.
    return PyFloat_FromDouble(t * t * t * (t * (6.0f * t - 15.0f) + 10.0f));
}

PyObject* Remap(PyObject*, PyObject* args) {
    float x, a, b;
    if (!PyArg_ParseTuple(args, "fff:remap", &x, &a, &b))
        return nullptr;
    // The inverse of lerp, without a clamp: remap(5, 0, 10) is 0.5 and remap(15, 0, 10) is 1.5.
    return PyFloat_FromDouble((x - a) / (b - a));
}

PyObject* Snap(PyObject*, PyObject* args) {
    float x, edge, below, above;
    if (!PyArg_ParseTuple(args, "ffff:snap", &x, &edge, &below, &above))
        return nullptr;
    // x equal to edge already gives above.
    return PyFloat_FromDouble(edge > x ? below : above);
}

// ---- Colours ----------------------------------------------------------------------------

PyObject* RgbToHsv(PyObject*, PyObject* args) {
    PyObject* obj;
    Coord3f rgb;
    if (!PyArg_ParseTuple(args, "O:rgbToHsv", &obj) || !PyArgFloat3(obj, "rgbToHsv", "the colour", &rgb))
        return nullptr;
    float r = rgb.x, g = rgb.y, b = rgb.z;
    float max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    float min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    float delta = max - min;
    // Greys have no hue, and leaving here also keeps the divisions by delta below from dividing by
    // zero.
    if (delta == 0.0f)
        return PyFloat3Create(0.0f, 0.0f, max);
    float s = delta / max;
    // Each term is a channel's distance from the maximum in sixths of a turn, plus one half. Only
    // differences of two terms are used, so the halves cancel.
    float dr = ((max - r) / 6.0f + delta / 2.0f) / delta;
    float dg = ((max - g) / 6.0f + delta / 2.0f) / delta;
    float db = ((max - b) / 6.0f + delta / 2.0f) / delta;
    float h;
    // The exact comparison works because max is a copy of one of the channels. The largest channel
    // sets the base hue of 0, 1/3 or 2/3, and the other two move it by up to a sixth.
    if (r == max)
        h = db - dg;
    else if (g == max)
        h = 1.0f / 3.0f + dr - db;
    else
        h = 2.0f / 3.0f + dg - dr;
    // Hues just below red come out negative and wrap round: (1, 0, 0.5) gives db = 0.583 and dg =
    // 0.667, so h = -0.083 becomes 0.917.
    if (h < 0.0f)
        h += 1.0f;
    if (h > 1.0f)
        h -= 1.0f;
    return PyFloat3Create(h, s, max);
}

// ---- Random values ------------------------------------------------------------------------

// Three values from next() in [-1, 1] until their squared length lies in [0.01, 1],
// normalised and turned into the hemisphere of normal when one is given.
template <class Next>
PyObject* RandomDirection(PyObject* normal, const char* function, Next next) {
    Coord3f n = {};
    // None counts as no normal, so a script can pass an optional normal straight on. A bad normal
    // fails before anything is drawn and leaves the generator where it was.
    bool hasNormal = normal && normal != Py_None;
    if (hasNormal && !PyArgFloat3(normal, function, "the normal", &n))
        return nullptr;
    Coord3f v;
    float sq;
    // Points outside the unit ball are thrown away because normalising them would crowd directions
    // toward the corners of the cube; very short ones would lose precision in the division. About
    // half of the tries pass, so the number of values drawn per direction varies.
    do {
        v.x = next();
        v.y = next();
        v.z = next();
        sq = MathMagnitudeSq(v);
    } while (sq < 0.01f || sq > 1.0f);
    float length = sqrtf(sq);
    v = {v.x / length, v.y / length, v.z / length};
    // Mirroring keeps the spread even and needs no new draw. Only the sign of the dot product
    // counts, so the normal need not have unit length.
    if (hasNormal && Dot(v, n) < 0.0f)
        v = -v;
    return NewFloat3(v);
}

PyObject* RandDir(PyObject*, PyObject* args) {
    PyObject* normal = nullptr;
    if (!PyArg_ParseTuple(args, "|O:randDir", &normal))
        return nullptr;
    return RandomDirection(normal, "randDir", [] { return RandUnit() * 2.0f - 1.0f; });
}

PyObject* RandFloat(PyObject*, PyObject*) { return PyFloat_FromDouble(RandUnit()); }

PyObject* RandFloat11(PyObject*, PyObject*) { return PyFloat_FromDouble(RandUnit() * 2.0f - 1.0f); }

PyObject* RandInt(PyObject*, PyObject*) { return PyLong_FromLong(RandomCrt()); }

PyObject* RandRange(PyObject*, PyObject* args) {
    float a, b;
    if (!PyArg_ParseTuple(args, "ff:randRange", &a, &b))
        return nullptr;
    // A draw of 1.0 from RandUnit makes the upper end b reachable, which core.Random's getRange
    // avoids.
    return PyFloat_FromDouble(a + (b - a) * RandUnit());
}

PyObject* RandSeed(PyObject*, PyObject* args) {
    int seed;
    if (!PyArg_ParseTuple(args, "i:randSeed", &seed))
        return nullptr;
    // Negative seeds are accepted and wrap: -1 seeds with 4294967295. This restarts the sequence
    // for every user of RandomCrt, not just the calling script.
    RandomCrtSeed(static_cast<u32>(seed));
    Py_RETURN_NONE;
}

// ---- Process ------------------------------------------------------------------------------

// The process's standard streams already reach its terminal (or wherever they were
// redirected): there is no console to open; output is flushed so that it shows now.
PyObject* ShowConsole(PyObject*, PyObject*) {
    fflush(stdout);
    fflush(stderr);
    Py_RETURN_NONE;
}

// The script's own command: scripts are the program, not outside input.
PyObject* System(PyObject*, PyObject* args) {
    const char* command;
    if (!PyArg_ParseTuple(args, "s:system", &command))
        return nullptr;
    // The interpreter lock is released while the command runs so that other Python threads can go
    // on. No Python object may be touched before it is taken back; command stays valid because
    // args still holds its string.
    Py_BEGIN_ALLOW_THREADS
    int result = system(command);
    (void)result;
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyObject* Transpose(PyObject*, PyObject* args) {
    return MatrixChanged(args, "O:transpose", "transpose", MathTranspose4x3, MathTranspose4x4);
}

// The path is decoded as UTF-8 rather than widened byte by byte with bytes of 128 and up
// dropped: script text is Unicode and Linux names are UTF-8 bytes, so dropping bytes
// would change to another directory, or to none.
PyObject* SetCurrentDirectory(PyObject*, PyObject* args) {
    PyObject* text;
    if (!PyArg_ParseTuple(args, "U:setCurrentDirectory", &text))
        return nullptr;
    wchar path[MAX_PATH_CHARS];
    // The && skips the change when the path cannot be converted, and a failure of either step
    // makes the result False.
    return PyBool_FromLong(PyPathWiden(text, path) && EnvSetCurrentDir(path));
}

PyObject* GetEnvironmentVariable(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:getEnvironmentVariable", &name))
        return nullptr;
    const char* value = getenv(name);
    // An unset variable gives None, which a script can tell from one set to an empty string.
    if (!value)
        Py_RETURN_NONE;
    // Decodes with the filesystem encoding and its error handler, so on Linux bytes that are not
    // valid text survive as surrogates and do not raise.
    return PyUnicode_DecodeFSDefault(value);
}

// The strings are the names scripts use, so renaming one breaks its callers. randFloat and
// randFloat01 are one function under two names. The METH flag must match how the function reads
// its second parameter, and the null row ends the table.
PyMethodDef s_coreMethods[] = {
    {"catmull", Catmull, METH_VARARGS, nullptr},
    {"clamp", ClampFn, METH_VARARGS, nullptr},
    {"colorUnpack", ColorUnpack, METH_VARARGS, nullptr},
    {"cross", Cross, METH_VARARGS, nullptr},
    {"distance", Distance, METH_VARARGS, nullptr},
    {"distFromPlane", DistFromPlane, METH_VARARGS, nullptr},
    {"dot", DotFn, METH_VARARGS, nullptr},
    {"fileNewer", FileNewer, METH_VARARGS, nullptr},
    {"getTickCount", GetTickCount, METH_NOARGS, nullptr},
    {"getTime", GetTime, METH_NOARGS, nullptr},
    {"hsvToRgb", HsvToRgb, METH_VARARGS, nullptr},
    {"intersectPlane", IntersectPlane, METH_VARARGS, nullptr},
    {"inverse", Inverse, METH_VARARGS, nullptr},
    {"isPow2", IsPow2, METH_VARARGS, nullptr},
    {"length", Length, METH_VARARGS, nullptr},
    {"lengthSqr", LengthSqr, METH_VARARGS, nullptr},
    {"lerp", Lerp, METH_VARARGS, nullptr},
    {"mul", Mul, METH_VARARGS, nullptr},
    {"nextPow2", NextPow2, METH_VARARGS, nullptr},
    {"normal", Normal, METH_VARARGS, nullptr},
    {"normalize", Normalize, METH_VARARGS, nullptr},
    {"peak", Peak, METH_VARARGS, nullptr},
    {"period", Period, METH_VARARGS, nullptr},
    {"randDir", RandDir, METH_VARARGS, nullptr},
    {"randFloat", RandFloat, METH_NOARGS, nullptr},
    {"randFloat01", RandFloat, METH_NOARGS, nullptr},
    {"randFloat11", RandFloat11, METH_NOARGS, nullptr},
    {"randInt", RandInt, METH_NOARGS, nullptr},
    {"randRange", RandRange, METH_VARARGS, nullptr},
    {"randSeed", RandSeed, METH_VARARGS, nullptr},
    {"remap", Remap, METH_VARARGS, nullptr},
    {"rgbToHsv", RgbToHsv, METH_VARARGS, nullptr},
    {"scurve", Scurve, METH_VARARGS, nullptr},
    {"scurve2", Scurve2, METH_VARARGS, nullptr},
    {"showConsole", ShowConsole, METH_NOARGS, nullptr},
    {"snap", Snap, METH_VARARGS, nullptr},
    {"system", System, METH_VARARGS, nullptr},
    {"transpose", Transpose, METH_VARARGS, nullptr},
    {"setCurrentDirectory", SetCurrentDirectory, METH_VARARGS, nullptr},
    {"getEnvironmentVariable", GetEnvironmentVariable, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- core.Random ------------------------------------------------------------------------

struct PyRandom {
    // The object header has to come first, since RandomOf casts a plain PyObject pointer to this
    // struct. No dealloc slot is set and CRandom's destructor is not run, so CRandom must not own
    // anything that needs releasing.
    PyObject_HEAD
    CRandom random;
};

// Only the name is set here; PyCoreInit fills the other slots before PyType_Ready reads them.
PyTypeObject PyRandomType = {PyVarObject_HEAD_INIT(nullptr, 0) "core.Random"};

CRandom& RandomOf(PyObject* self) { return reinterpret_cast<PyRandom*>(self)->random; }

PyObject* RandomNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    unsigned seed;
    if (!PyArgNoKeywords(kwargs, "Random") || !PyArg_ParseTuple(args, "I:Random", &seed))
        return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    // tp_alloc returns zeroed memory without running a constructor, so the generator is
    // constructed in place before Seed is called on it.
    new (&RandomOf(self)) CRandom;
    RandomOf(self).Seed(seed);
    return self;
}

PyObject* RandomGetDir(PyObject* self, PyObject* args) {
    PyObject* normal = nullptr;
    if (!PyArg_ParseTuple(args, "|O:getDir", &normal))
        return nullptr;
    CRandom& random = RandomOf(self);
    return RandomDirection(normal, "getDir", [&random] { return random.NextFloat() * 2.0f - 1.0f; });
}

// NextFloat for a script, which needs a value below 1 (items[int(r.getFloat() * n)] must
// stay inside the list): the top states, which round to 1.0, give the largest float below
// 1 instead, and top says so. Every other state gives NextFloat's value unchanged, so a
// seeded sequence is the generator's.
float FractionBelowOne(CRandom& random, bool* top = nullptr) {
    const float f = random.NextFloat();
    if (top)
        *top = f == 1.0f;
    // The replacement is about 0.99999994, so with n = 10 the script's int(f * n) is 9 and not 10.
    return f == 1.0f ? std::nextafter(1.0f, 0.0f) : f;
}

PyObject* RandomGetFloat(PyObject* self, PyObject*) { return PyFloat_FromDouble(FractionBelowOne(RandomOf(self))); }

PyObject* RandomGetFloat11(PyObject* self, PyObject*) {
    // Uses NextFloat directly, so a top state gives exactly 1.0: both ends belong to this range.
    return PyFloat_FromDouble(RandomOf(self).NextFloat() * 2.0f - 1.0f);
}

PyObject* RandomGetInt(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(RandomOf(self).NextInt()); }

PyObject* RandomGetRange(PyObject* self, PyObject* args) {
    float a, b;
    if (!PyArg_ParseTuple(args, "ff:getRange", &a, &b))
        return nullptr;
    // From a toward b: a top state's sum that still rounds up to b (a far from 0, b - a
    // small) is taken one float back toward a. Other states keep the plain sum.
    bool top;
    const float fraction = FractionBelowOne(RandomOf(self), &top);
    // From 16777216 to 16777218, where floats are 2 apart, a top state's sum of 16777217.9999999
    // rounds to b, and one step back gives 16777216. The top test keeps the correction away from
    // sums that reach b from any other state.
    const float value = a + (b - a) * fraction;
    return PyFloat_FromDouble(top && value == b && a != b ? std::nextafter(b, a) : value);
}

PyMethodDef s_randomMethods[] = {
    {"getDir", RandomGetDir, METH_VARARGS, nullptr},
    {"getFloat", RandomGetFloat, METH_NOARGS, nullptr},
    {"getFloat01", RandomGetFloat, METH_NOARGS, nullptr},
    {"getFloat11", RandomGetFloat11, METH_NOARGS, nullptr},
    {"getInt", RandomGetInt, METH_NOARGS, nullptr},
    {"getRange", RandomGetRange, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 declares that the module keeps its state in globals, so it cannot be loaded
// separately into several interpreters.
PyModuleDef s_coreModule = {PyModuleDef_HEAD_INIT, "core", nullptr, -1, s_coreMethods};

}  // namespace

// Formats into a ring of static buffers, so the caller frees nothing and may use several results
// in one expression. A result stays intact for the next seven calls and the eighth overwrites it,
// so anything kept longer must be copied. The ring has no lock, so calls must not overlap between
// threads.
const char* PyStrFormat(const char* format, ...) {
    static char s_buffers[FORMAT_BUFFERS][FORMAT_CHARS];
    static unsigned s_next;
    char* buffer = s_buffers[s_next = (s_next + 1) % FORMAT_BUFFERS];
    va_list args;
    va_start(args, format);
    StrPrintfV(buffer, FORMAT_CHARS, format, args);
    va_end(args);
    return buffer;
}

// The wide-character counterpart, with a ring and counter of its own: calls to PyStrFormat do not
// use up its buffers.
const wchar* PyStrFormatW(const wchar* format, ...) {
    static wchar s_buffers[FORMAT_BUFFERS][FORMAT_CHARS];
    static unsigned s_next;
    wchar* buffer = s_buffers[s_next = (s_next + 1) % FORMAT_BUFFERS];
    va_list args;
    va_start(args, format);
    StrPrintfV(buffer, FORMAT_CHARS, format, args);
    va_end(args);
    return buffer;
}

PyObject* PyCoreInit() {
    // Has to come before the loop below, which readies the float types.
    PyFloatTypesSetUp();
    PyRandomType.tp_basicsize = sizeof(PyRandom);
    // Without the base-type flag scripts cannot subclass core.Random.
    PyRandomType.tp_flags = Py_TPFLAGS_DEFAULT;
    PyRandomType.tp_doc = "";
    PyRandomType.tp_methods = s_randomMethods;
    PyRandomType.tp_new = RandomNew;

    PyObject* module = PyModule_Create(&s_coreModule);
    if (!module)
        return nullptr;
    struct {
        const char* name;
        PyTypeObject* type;
    } const TYPES[] = {
        {"float2", &PyFloat2Type},     {"float3", &PyFloat3Type},     {"float4", &PyFloat4Type},
        {"float4x3", &PyFloat4x3Type}, {"float4x4", &PyFloat4x4Type}, {"Random", &PyRandomType},
    };
    for (const auto& entry : TYPES) {
        if (PyType_Ready(entry.type) < 0) {
            LogWrite(LOG_TYPE_ERROR, "core: type %s cannot be made ready", entry.name);
            // Prints and also clears the exception; returning a module with one still set would
            // make the import fail. The types listed before this one stay available, while this
            // one and those after it are absent.
            PyErr_Print();
            break;
        }
        // Takes a reference of its own for the module and leaves the static type's count to the
        // type. A failure here, unlike one above, drops the module and passes the exception on.
        if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(entry.type)) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
