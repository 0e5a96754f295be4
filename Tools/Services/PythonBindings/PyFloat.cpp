#include "Tools/Services/PythonBindings/PyFloat.h"

#include <structmember.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Services/Handle/BlockPool.h"
#include "Services/Math/Math.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Services/Math/Matrix.h"
#include "Tools/Services/PythonBindings/PyKit.h"

PyTypeObject PyFloat2Type = {PyVarObject_HEAD_INIT(nullptr, 0) "core.float2"};
PyTypeObject PyFloat3Type = {PyVarObject_HEAD_INIT(nullptr, 0) "core.float3"};
PyTypeObject PyFloat4Type = {PyVarObject_HEAD_INIT(nullptr, 0) "core.float4"};
PyTypeObject PyFloat4x3Type = {PyVarObject_HEAD_INIT(nullptr, 0) "float4x3"};
PyTypeObject PyFloat4x4Type = {PyVarObject_HEAD_INIT(nullptr, 0) "core.float4x4"};

namespace {

static_assert(offsetof(PyFloat2, y) == offsetof(PyFloat2, x) + 4);
static_assert(offsetof(PyFloat3, z) == offsetof(PyFloat3, x) + 8);
static_assert(offsetof(PyFloat4, w) == offsetof(PyFloat4, x) + 12);

// ---- The three vector types as one template over the component count ------------------

template <unsigned N>
struct Vec;
template <>
struct Vec<2> {
    using Struct = PyFloat2;
    static PyTypeObject& Type() { return PyFloat2Type; }
    static constexpr const char* TAG = "PyFloat2";
    static constexpr const char* FORMAT = "(%g, %g)";
};
template <>
struct Vec<3> {
    using Struct = PyFloat3;
    static PyTypeObject& Type() { return PyFloat3Type; }
    static constexpr const char* TAG = "PyFloat3";
    static constexpr const char* FORMAT = "(%g, %g, %g)";
};
template <>
struct Vec<4> {
    using Struct = PyFloat4;
    static PyTypeObject& Type() { return PyFloat4Type; }
    static constexpr const char* TAG = "PyFloat4";
    static constexpr const char* FORMAT = "(%g, %g, %g, %g)";
};

// Never destroyed before the interpreter: objects may still be alive at exit.
template <class T>
CBlockPool& Pool() {
    static CBlockPool s_pool;
    return s_pool;
}

template <unsigned N>
float* Components(PyObject* obj) {
    return &reinterpret_cast<typename Vec<N>::Struct*>(obj)->x;
}

template <class T>
T* PoolNew(PyTypeObject* type, const char* tag) {
    void* block = Pool<T>().Alloc(sizeof(T), tag);
    PyObject_Init(static_cast<PyObject*>(block), type);
    return static_cast<T*>(block);
}

template <class T>
void PoolDealloc(PyObject* obj) {
    Pool<T>().Free(obj);
}

template <unsigned N>
PyObject* VecNew(const float* c) {
    auto* obj = PoolNew<typename Vec<N>::Struct>(&Vec<N>::Type(), Vec<N>::TAG);
    memcpy(&obj->x, c, N * sizeof(float));
    return reinterpret_cast<PyObject*>(obj);
}

// The float conversion of a number; false with the exception set.
bool ToFloat(PyObject* obj, float* out) {
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred())
        return false;
    *out = static_cast<float>(d);
    return true;
}

bool TupleToFloats(PyObject* tuple, unsigned count, float* out) {
    for (unsigned i = 0; i < count; ++i) {
        if (!ToFloat(PyTuple_GET_ITEM(tuple, i), &out[i]))
            return false;
    }
    return true;
}

bool Spread(PyObject* obj, unsigned count, float* out) {
    float value;
    if (!ToFloat(obj, &value))
        return false;
    for (unsigned i = 0; i < count; ++i)
        out[i] = value;
    return true;
}

// Operands of arithmetic and comparison: the vector itself, or an int (bool included)
// spread over the components; a float only on the right (so 2.0 * v is refused while
// v * 2.0 works). 1 taken, 0 not this kind of operand, -1 exception set.
template <unsigned N>
int Operand(PyObject* obj, bool right, float* out) {
    if (Py_IS_TYPE(obj, &Vec<N>::Type())) {
        memcpy(out, Components<N>(obj), N * sizeof(float));
        return 1;
    }
    double value;
    if (PyLong_Check(obj)) {
        value = PyLong_AsDouble(obj);
        if (value == -1.0 && PyErr_Occurred())
            return -1;
    } else if (right && PyFloat_Check(obj)) {
        value = PyFloat_AS_DOUBLE(obj);
    } else {
        return 0;
    }
    for (unsigned i = 0; i < N; ++i)
        out[i] = static_cast<float>(value);
    return 1;
}

enum class Op { Add, Sub, Mul, Div };

template <unsigned N, Op op>
PyObject* VecBinary(PyObject* a, PyObject* b) {
    float x[N], y[N];
    int ra = Operand<N>(a, false, x);
    if (ra < 0)
        return nullptr;
    int rb = ra ? Operand<N>(b, true, y) : 0;
    if (rb < 0)
        return nullptr;
    if (!ra || !rb)
        Py_RETURN_NOTIMPLEMENTED;
    float r[N];
    for (unsigned i = 0; i < N; ++i) {
        switch (op) {
        case Op::Add: r[i] = x[i] + y[i]; break;
        case Op::Sub: r[i] = x[i] - y[i]; break;
        case Op::Mul: r[i] = x[i] * y[i]; break;
        case Op::Div: r[i] = x[i] / y[i]; break;
        }
    }
    return VecNew<N>(r);
}

template <unsigned N>
PyObject* VecNegative(PyObject* self) {
    float r[N];
    const float* c = Components<N>(self);
    for (unsigned i = 0; i < N; ++i)
        r[i] = 0.0f - c[i];
    return VecNew<N>(r);
}

template <unsigned N>
PyObject* VecPositive(PyObject* self) {
    return VecNew<N>(Components<N>(self));
}

template <unsigned N>
PyObject* VecAbsolute(PyObject* self) {
    float r[N];
    const float* c = Components<N>(self);
    for (unsigned i = 0; i < N; ++i)
        r[i] = fabsf(c[i]);
    return VecNew<N>(r);
}

template <unsigned N>
int VecBool(PyObject* self) {
    const float* c = Components<N>(self);
    for (unsigned i = 0; i < N; ++i) {
        if (c[i] != 0.0f)
            return 1;
    }
    return 0;
}

// Lexicographic: the first component that is smaller or larger decides; equal and
// unordered (NaN) components are skipped.
template <unsigned N>
PyObject* VecRichCompare(PyObject* self, PyObject* other, int op) {
    float x[N], y[N];
    memcpy(x, Components<N>(self), sizeof(x));
    if (Py_IS_TYPE(other, &Vec<N>::Type())) {
        memcpy(y, Components<N>(other), sizeof(y));
    } else if (PyLong_Check(other)) {
        if (Operand<N>(other, true, y) < 0)
            return nullptr;
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    int cmp = 0;
    for (unsigned i = 0; i < N && !cmp; ++i)
        cmp = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
    Py_RETURN_RICHCOMPARE(cmp, 0, op);
}

// Equal vectors hash alike: -0 is hashed as +0 (they compare equal). -1 is reserved
// for errors.
template <unsigned N>
Py_hash_t VecHash(PyObject* self) {
    float c[N];
    memcpy(c, Components<N>(self), sizeof(c));
    for (unsigned i = 0; i < N; ++i) {
        if (c[i] == 0.0f)
            c[i] = 0.0f;
    }
    Py_hash_t hash = static_cast<i32>(MemHash(c, sizeof(c)));
    return hash == -1 ? -2 : hash;
}

template <unsigned N>
PyObject* VecStr(PyObject* self) {
    const float* c = Components<N>(self);
    char text[128];
    if constexpr (N == 2)
        snprintf(text, sizeof(text), Vec<N>::FORMAT, double(c[0]), double(c[1]));
    else if constexpr (N == 3)
        snprintf(text, sizeof(text), Vec<N>::FORMAT, double(c[0]), double(c[1]), double(c[2]));
    else
        snprintf(text, sizeof(text), Vec<N>::FORMAT, double(c[0]), double(c[1]), double(c[2]), double(c[3]));
    return PyUnicode_FromString(text);
}

template <unsigned N>
Py_ssize_t VecLength(PyObject*) {
    return N;
}

template <unsigned N>
PyObject* VecItem(PyObject* self, Py_ssize_t i) {
    if (i < 0 || i >= Py_ssize_t(N)) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return nullptr;
    }
    return PyFloat_FromDouble(Components<N>(self)[i]);
}

template <unsigned N>
int VecAssItem(PyObject* self, Py_ssize_t i, PyObject* value) {
    if (!value) {
        PyErr_Format(PyExc_TypeError, "'%s' object doesn't support item deletion", Py_TYPE(self)->tp_name);
        return -1;
    }
    if (i < 0 || i >= Py_ssize_t(N)) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return -1;
    }
    float f;
    if (!ToFloat(value, &f))
        return -1;
    Components<N>(self)[i] = f;
    return 0;
}

// core.floatN(x, y, ...) or core.floatN("(x, y, ...)"): a text in the form str gives
// is parsed (components it does not supply are 0); otherwise every component is
// required and converted with float().
template <unsigned N>
PyObject* VecTypeNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const char* NAMES[] = {"x", "y", "z", "w", nullptr};
    static const char* FORMATS[] = {nullptr, nullptr, "|OO:float2", "|OOO:float3", "|OOOO:float4"};
    char* names[N + 1];
    for (unsigned i = 0; i < N; ++i)
        names[i] = const_cast<char*>(NAMES[i]);
    names[N] = nullptr;
    PyObject* arg[4] = {};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, FORMATS[N], names, &arg[0], &arg[1], &arg[2], &arg[3]))
        return nullptr;
    float c[N] = {};
    if (arg[0] && PyUnicode_Check(arg[0])) {
        const char* text = PyUnicode_AsUTF8(arg[0]);
        if (!text)
            return nullptr;
        if constexpr (N == 2)
            sscanf(text, Vec<N>::FORMAT, &c[0], &c[1]);
        else if constexpr (N == 3)
            sscanf(text, Vec<N>::FORMAT, &c[0], &c[1], &c[2]);
        else
            sscanf(text, Vec<N>::FORMAT, &c[0], &c[1], &c[2], &c[3]);
        return VecNew<N>(c);
    }
    for (unsigned i = 0; i < N; ++i) {
        // A missing component is a SystemError, as scripts may expect; its text names the
        // constructor and the component rather than an internal routine.
        if (!arg[i]) {
            PyErr_Format(PyExc_SystemError, "%s: the %s component is missing", PyFormatName(FORMATS[N]), NAMES[i]);
            return nullptr;
        }
        PyObject* number = PyNumber_Float(arg[i]);
        if (!number) {
            PyErrNameCall(PyFormatName(FORMATS[N]));
            return nullptr;
        }
        c[i] = static_cast<float>(PyFloat_AS_DOUBLE(number));
        Py_DECREF(number);
    }
    return VecNew<N>(c);
}

PyObject* Float3Copy(PyObject* self, PyObject*) { return VecNew<3>(Components<3>(self)); }
PyObject* Float3Xy(PyObject* self, PyObject*) { return VecNew<2>(Components<3>(self)); }
PyObject* Float4Xyz(PyObject* self, PyObject*) { return VecNew<3>(Components<4>(self)); }
PyObject* Float4Copy(PyObject* self, PyObject*) { return VecNew<4>(Components<4>(self)); }

PyMethodDef s_float3Methods[] = {
    {"copy", Float3Copy, METH_NOARGS, nullptr},
    {"xy", Float3Xy, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef s_float4Methods[] = {
    {"xyz", Float4Xyz, METH_NOARGS, "xyz() -> float3"},
    {"copy", Float4Copy, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#define VEC_MEMBER(S, c) {#c, T_FLOAT, offsetof(S, c), 0, #c " component"}
PyMemberDef s_float2Members[] = {VEC_MEMBER(PyFloat2, x), VEC_MEMBER(PyFloat2, y), {}};
PyMemberDef s_float3Members[] = {VEC_MEMBER(PyFloat3, x), VEC_MEMBER(PyFloat3, y), VEC_MEMBER(PyFloat3, z), {}};
PyMemberDef s_float4Members[] = {VEC_MEMBER(PyFloat4, x), VEC_MEMBER(PyFloat4, y), VEC_MEMBER(PyFloat4, z),
                                VEC_MEMBER(PyFloat4, w), {}};
#undef VEC_MEMBER

template <unsigned N>
PyNumberMethods* VecNumber() {
    static PyNumberMethods s_number = [] {
        PyNumberMethods n = {};
        n.nb_add = VecBinary<N, Op::Add>;
        n.nb_subtract = VecBinary<N, Op::Sub>;
        n.nb_multiply = VecBinary<N, Op::Mul>;
        n.nb_true_divide = VecBinary<N, Op::Div>;
        n.nb_negative = VecNegative<N>;
        n.nb_positive = VecPositive<N>;
        n.nb_absolute = VecAbsolute<N>;
        n.nb_bool = VecBool<N>;
        return n;
    }();
    return &s_number;
}

template <unsigned N>
PySequenceMethods* VecSequence() {
    static PySequenceMethods s_sequence = [] {
        PySequenceMethods s = {};
        s.sq_length = VecLength<N>;
        s.sq_item = VecItem<N>;
        s.sq_ass_item = VecAssItem<N>;
        return s;
    }();
    return &s_sequence;
}

template <unsigned N>
void SetUpVecType(const char* doc, PyMemberDef* members, PyMethodDef* methods) {
    PyTypeObject& t = Vec<N>::Type();
    t.tp_basicsize = sizeof(typename Vec<N>::Struct);
    t.tp_dealloc = PoolDealloc<typename Vec<N>::Struct>;
    t.tp_repr = VecStr<N>;
    t.tp_str = VecStr<N>;
    t.tp_as_number = VecNumber<N>();
    if (N > 2)
        t.tp_as_sequence = VecSequence<N>();
    t.tp_hash = VecHash<N>;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = doc;
    t.tp_richcompare = VecRichCompare<N>;
    t.tp_methods = methods;
    t.tp_members = members;
    t.tp_new = VecTypeNew<N>;
}

// ---- float4x3 ------------------------------------------------------------------------

Matrix4x3f& M43(PyObject* self) { return reinterpret_cast<PyFloat4x3*>(self)->m; }
Matrix4x4f& M44(PyObject* self) { return reinterpret_cast<PyFloat4x4*>(self)->m; }

PyObject* Float4x3New(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    if (kwargs && PyDict_GET_SIZE(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "float4x3() takes no keyword arguments");
        return nullptr;
    }
    PyObject* rows[3] = {};
    if (!PyArg_ParseTuple(args, "|OOO:float4x3", &rows[0], &rows[1], &rows[2]))
        return nullptr;
    Matrix4x3f m;
    MathIdentity4x3(&m);
    for (unsigned i = 0; i < 3; ++i) {
        Coord4f row;
        if (!rows[i])
            continue;
        if (!PyObjectToFloat4(rows[i], &row))
            return nullptr;
        memcpy(&m.m[4 * i], &row, sizeof(row));
    }
    return PyFloat4x3Create(m);
}

PyObject* Float4x3Str(PyObject* self) {
    const Matrix4x3f& m = M43(self);
    char text[128];
    const int length = snprintf(text, sizeof(text), "((%g, %g, %g), (%g, %g, %g), (%g, %g, %g), (%g, %g, %g))",
                                double(m[0]), double(m[4]), double(m[8]), double(m[1]), double(m[5]), double(m[9]),
                                double(m[2]), double(m[6]), double(m[10]), double(m[3]), double(m[7]), double(m[11]));
    // Long forms are cut at 127 characters.
    return PyUnicode_FromStringAndSize(text, length < int(sizeof(text)) ? length : int(sizeof(text)) - 1);
}

PyObject* Float4x3GetOrigin(PyObject* self, PyObject*) {
    const Matrix4x3f& m = M43(self);
    return PyFloat3Create(m[3], m[7], m[11]);
}

PyObject* Float4x3SetOrigin(PyObject* self, PyObject* args) {
    PyObject* obj;
    Coord3f v;
    if (!PyArg_ParseTuple(args, "O:setOrigin", &obj) || !PyObjectToFloat3(obj, &v))
        return nullptr;
    Matrix4x3f& m = M43(self);
    m[3] = v.x;
    m[7] = v.y;
    m[11] = v.z;
    Py_RETURN_NONE;
}

PyObject* Float4x3RotationZXY(PyObject* self, PyObject* args) {
    float z, x, y;
    if (!PyArg_ParseTuple(args, "fff:rotationZXY", &z, &x, &y))
        return nullptr;
    MathRotationZXY(&M43(self), x, y, z);
    Py_RETURN_NONE;
}

PyObject* Float4x3Scaling(PyObject* self, PyObject* args) {
    PyObject* obj;
    Coord3f v;
    if (!PyArg_ParseTuple(args, "O:scaling", &obj) || !PyObjectToFloat3(obj, &v))
        return nullptr;
    MathScaling4x3(&M43(self), v);
    Py_RETURN_NONE;
}

PyObject* Float4x3OrthonormalBasis(PyObject* self, PyObject* args) {
    PyObject* obj;
    Coord3f v;
    if (!PyArg_ParseTuple(args, "O:orthonormalBasis", &obj) || !PyObjectToFloat3(obj, &v))
        return nullptr;
    MathOrthonormalBasis(&M43(self), v);
    Py_RETURN_NONE;
}

PyObject* Float4x3ToEuler(PyObject* self, PyObject*) {
    float z, x, y;
    MathToEuler(M43(self), &z, &x, &y);
    return PyFloat3Create(x, y, z);
}

PyObject* Float4x3TransformCoord(PyObject* self, PyObject* args) {
    PyObject* obj;
    Coord3f v;
    if (!PyArg_ParseTuple(args, "O:transformCoord", &obj) || !PyObjectToFloat3(obj, &v))
        return nullptr;
    Coord3f r = MathTransformCoord(M43(self), v);
    return PyFloat3Create(r.x, r.y, r.z);
}

PyObject* Float4x3TransformVector(PyObject* self, PyObject* args) {
    PyObject* obj;
    Coord3f v;
    if (!PyArg_ParseTuple(args, "O:transformVector", &obj) || !PyObjectToFloat3(obj, &v))
        return nullptr;
    const Matrix4x3f& m = M43(self);
    return PyFloat3Create(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
                          m[8] * v.x + m[9] * v.y + m[10] * v.z);
}

PyMethodDef s_float4x3Methods[] = {
    {"getOrigin", Float4x3GetOrigin, METH_NOARGS, nullptr},
    {"setOrigin", Float4x3SetOrigin, METH_VARARGS, nullptr},
    {"rotationZXY", Float4x3RotationZXY, METH_VARARGS, nullptr},
    {"scaling", Float4x3Scaling, METH_VARARGS, nullptr},
    {"orthonormalBasis", Float4x3OrthonormalBasis, METH_VARARGS, nullptr},
    {"toEuler", Float4x3ToEuler, METH_NOARGS, nullptr},
    {"transformCoord", Float4x3TransformCoord, METH_VARARGS, nullptr},
    {"transformVector", Float4x3TransformVector, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- float4x4 ------------------------------------------------------------------------

// Always the identity; arguments are not examined.
PyObject* Float4x4New(PyTypeObject*, PyObject*, PyObject*) {
    Matrix4x4f m;
    MathIdentity4x4(&m);
    return PyFloat4x4Create(m);
}

PyObject* Float4x4Str(PyObject* self) {
    const Matrix4x4f& m = M44(self);
    char text[256];
    snprintf(text, sizeof(text),
             "((%g, %g, %g, %g), (%g, %g, %g, %g), (%g, %g, %g, %g), (%g, %g, %g, %g))", double(m[0]),
             double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]), double(m[6]), double(m[7]),
             double(m[8]), double(m[9]), double(m[10]), double(m[11]), double(m[12]), double(m[13]),
             double(m[14]), double(m[15]));
    return PyUnicode_FromString(text);
}

#define M44_MEMBER(r, c) {"_" #r #c, T_FLOAT, offsetof(PyFloat4x4, m) + sizeof(float) * (4 * (r - 1) + (c - 1)), 0, nullptr}
PyMemberDef s_float4x4Members[] = {
    M44_MEMBER(1, 1), M44_MEMBER(1, 2), M44_MEMBER(1, 3), M44_MEMBER(1, 4),
    M44_MEMBER(2, 1), M44_MEMBER(2, 2), M44_MEMBER(2, 3), M44_MEMBER(2, 4),
    M44_MEMBER(3, 1), M44_MEMBER(3, 2), M44_MEMBER(3, 3), M44_MEMBER(3, 4),
    M44_MEMBER(4, 1), M44_MEMBER(4, 2), M44_MEMBER(4, 3), M44_MEMBER(4, 4),
    {},
};
#undef M44_MEMBER

void SetUpMatrixTypes() {
    PyTypeObject& a = PyFloat4x3Type;
    a.tp_basicsize = sizeof(PyFloat4x3);
    a.tp_dealloc = PoolDealloc<PyFloat4x3>;
    a.tp_str = Float4x3Str;
    a.tp_flags = Py_TPFLAGS_DEFAULT;
    a.tp_doc = "";
    a.tp_methods = s_float4x3Methods;
    a.tp_new = Float4x3New;

    PyTypeObject& b = PyFloat4x4Type;
    b.tp_basicsize = sizeof(PyFloat4x4);
    b.tp_dealloc = PoolDealloc<PyFloat4x4>;
    b.tp_str = Float4x4Str;
    b.tp_flags = Py_TPFLAGS_DEFAULT;
    b.tp_doc = "float4x4";
    b.tp_members = s_float4x4Members;
    b.tp_new = Float4x4New;
}

}  // namespace

PyObject* PyFloat2Create(float x, float y) {
    float c[2] = {x, y};
    return VecNew<2>(c);
}

PyObject* PyFloat3Create(float x, float y, float z) {
    float c[3] = {x, y, z};
    return VecNew<3>(c);
}

PyObject* PyFloat4Create(float x, float y, float z, float w) {
    float c[4] = {x, y, z, w};
    return VecNew<4>(c);
}

PyObject* PyFloat4x3Create(const Matrix4x3f& m) {
    PyFloat4x3* obj = PoolNew<PyFloat4x3>(&PyFloat4x3Type, "PyFloat4x3");
    obj->m = m;
    return reinterpret_cast<PyObject*>(obj);
}

PyObject* PyFloat4x4Create(const Matrix4x4f& m) {
    PyFloat4x4* obj = PoolNew<PyFloat4x4>(&PyFloat4x4Type, "PyFloat4x4");
    obj->m = m;
    return reinterpret_cast<PyObject*>(obj);
}

Matrix4x3f& PyFloat4x3GetMatrix(PyObject* obj) {
    ASSERT(obj->ob_type == &PyFloat4x3Type);
    return M43(obj);
}

Matrix4x4f& PyFloat4x4GetMatrix(PyObject* obj) {
    ASSERT(obj->ob_type == &PyFloat4x4Type);
    return M44(obj);
}

static bool ConvertFloat2(PyObject* obj, Coord2f* out) {
    float* c = &out->x;
    if (Py_IS_TYPE(obj, &PyFloat2Type)) {
        memcpy(c, Components<2>(obj), 2 * sizeof(float));
        return true;
    }
    if (PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 2)
        return TupleToFloats(obj, 2, c);
    return Spread(obj, 2, c);
}

static bool ConvertFloat3(PyObject* obj, Coord3f* out) {
    float* c = &out->x;
    if (Py_IS_TYPE(obj, &PyFloat3Type)) {
        memcpy(c, Components<3>(obj), 3 * sizeof(float));
        return true;
    }
    if (PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 3)
        return TupleToFloats(obj, 3, c);
    if (Py_IS_TYPE(obj, &PyFloat2Type)) {
        memcpy(c, Components<2>(obj), 2 * sizeof(float));
        c[2] = 0.0f;
        return true;
    }
    if (Py_IS_TYPE(obj, &PyFloat4Type)) {
        memcpy(c, Components<4>(obj), 3 * sizeof(float));
        return true;
    }
    return Spread(obj, 3, c);
}

namespace {

// Replaces a conversion's TypeError with one that names the argument; other errors of a
// number that does not convert are named by PyErrNameCall. type: the script type also
// taken ("float3"), or null when only tuples and numbers are.
bool NameArgument(bool converted, PyObject* obj, const char* function, const char* name, const char* type,
                  Py_ssize_t parts) {
    if (converted)
        return true;
    if (!PyErr_ExceptionMatches(PyExc_TypeError))
        return PyErrNameCall(function, name);
    PyErr_Clear();
    char forms[32] = "";
    if (type)
        std::snprintf(forms, sizeof(forms), "a %s, ", type);
    // A tuple is the one type taken in two ways: say which part of it is wrong.
    if (PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) != parts) {
        PyRaise(PyExc_TypeError, function, "%s must be %sa tuple of %zd numbers or a number, not a tuple of %zd", name,
                forms, parts, PyTuple_GET_SIZE(obj));
        return false;
    }
    if (PyTuple_Check(obj)) {
        for (Py_ssize_t i = 0; i < parts; ++i) {
            PyObject* item = PyTuple_GET_ITEM(obj, i);
            if (!PyNumber_Check(item)) {
                PyRaise(PyExc_TypeError, function, "%s has item %zd of type %s, not a number", name, i,
                        Py_TYPE(item)->tp_name);
                return false;
            }
        }
    }
    if (type)
        PyRaise(PyExc_TypeError, function, "%s must be a %s, a tuple or a number, not %s", name, type,
                Py_TYPE(obj)->tp_name);
    else
        PyRaise(PyExc_TypeError, function, "%s must be a tuple of %zd numbers or a number, not %s", name, parts,
                Py_TYPE(obj)->tp_name);
    return false;
}

// A conversion not told its function: when it failed on an argument of the call the kit
// parsed last, the error names that call and the argument's position.
bool NameParsedArgument(bool converted, PyObject* obj, const char* type, Py_ssize_t parts) {
    unsigned position = 0;
    const char* function = converted ? nullptr : PyArgParsedFunction(obj, &position);
    if (!function)
        return converted;
    char name[32];
    std::snprintf(name, sizeof(name), "argument %u", position);
    return NameArgument(false, obj, function, name, type, parts);
}

}  // namespace

bool PyArgFiniteFloat3(PyObject* obj, const char* function, const char* name, Coord3f* out) {
    return PyArgFloat3(obj, function, name, out) && PyCheckFinite(*out, function, "the point");
}

bool PyCheckFinite(const Coord3f& v, const char* function, const char* what) {
    if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
        return true;
    PyRaise(PyExc_ValueError, function, "%s (%g, %g, %g) is not finite", what, double(v.x), double(v.y), double(v.z));
    return false;
}

namespace {

// A packed 0xAARRGGBB colour: an int, or any integer type (NumPy's among them) that
// converts to one without loss. 1 taken, 0 not an integer, -1 exception set.
int PackedColor(PyObject* obj, unsigned long* color) {
    if (PyFloat_Check(obj) || !PyIndex_Check(obj))
        return 0;
    PyObject* value = PyNumber_Index(obj);
    if (!value)
        return -1;
    *color = PyLong_AsUnsignedLongMask(value);
    Py_DECREF(value);
    return *color == static_cast<unsigned long>(-1) && PyErr_Occurred() ? -1 : 1;
}

}  // namespace

static bool ConvertFloat4(PyObject* obj, Coord4f* out) {
    float* c = &out->x;
    if (Py_IS_TYPE(obj, &PyFloat4Type)) {
        memcpy(c, Components<4>(obj), 4 * sizeof(float));
        return true;
    }
    if (PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 4)
        return TupleToFloats(obj, 4, c);
    unsigned long color;
    if (const int packed = PackedColor(obj, &color)) {
        if (packed < 0)
            return false;
        *out = {float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                float(color & 0xFF) / 255.0f, float((color >> 24) & 0xFF) / 255.0f};
        return true;
    }
    return Spread(obj, 4, c);
}

namespace {

// The integer conversion: ints (floats truncated toward zero) that fit 32 bits.
bool ToInt32(PyObject* obj, i32* out) {
    long long value;
    if (PyFloat_Check(obj)) {
        double d = PyFloat_AS_DOUBLE(obj);
        if (!(d > double(INT_MIN) - 1.0 && d < double(INT_MAX) + 1.0)) {
            PyErr_SetString(PyExc_OverflowError, "value out of range for a 32-bit integer");
            return false;
        }
        value = static_cast<long long>(d);
    } else {
        value = PyLong_AsLongLong(obj);
        if (value == -1 && PyErr_Occurred())
            return false;
        if (value < INT_MIN || value > INT_MAX) {
            PyErr_SetString(PyExc_OverflowError, "value out of range for a 32-bit integer");
            return false;
        }
    }
    *out = static_cast<i32>(value);
    return true;
}

// A channel in [0, 1] (NaN counts as 0) as a byte. Clamped, not wrapped to the low 8
// bits of floor(c * 255): wrapped, a channel just past 1 (1.004, from rounding or an
// over-bright colour) would become 0, a bright colour turned dark, and 2.0 would give
// 0xFE; clamped, it saturates as the device saturates colours written to a byte target.
u32 ChannelByte(float c) {
    if (!(c > 0.0f))
        return 0;
    if (c >= 1.0f)
        return 255;
    return static_cast<u32>(floorf(c * 255.0f));
}

}  // namespace

static bool ConvertInt3(PyObject* obj, i32 out[3]) {
    if (PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 3) {
        for (unsigned i = 0; i < 3; ++i) {
            if (!ToInt32(PyTuple_GET_ITEM(obj, i), &out[i]))
                return false;
        }
        return true;
    }
    if (!ToInt32(obj, &out[0]))
        return false;
    out[1] = out[2] = out[0];
    return true;
}

static bool ConvertColor(PyObject* obj, u32* out) {
    unsigned long color;
    if (const int packed = PackedColor(obj, &color)) {
        if (packed < 0)
            return false;
        *out = static_cast<u32>(color);
        return true;
    }
    Coord4f c;
    if (!ConvertFloat4(obj, &c))
        return false;
    *out = (ChannelByte(c.w) << 24) | (ChannelByte(c.x) << 16) | (ChannelByte(c.y) << 8) | ChannelByte(c.z);
    return true;
}

bool PyObjectToFloat2(PyObject* obj, Coord2f* out) {
    return NameParsedArgument(ConvertFloat2(obj, out), obj, "float2", 2);
}

bool PyObjectToFloat3(PyObject* obj, Coord3f* out) {
    return NameParsedArgument(ConvertFloat3(obj, out), obj, "float3", 3);
}

bool PyObjectToFloat4(PyObject* obj, Coord4f* out) {
    return NameParsedArgument(ConvertFloat4(obj, out), obj, "float4", 4);
}

bool PyObjectToColor(PyObject* obj, u32* out) {
    return NameParsedArgument(ConvertColor(obj, out), obj, "float4", 4);
}

bool PyObjectToInt3(PyObject* obj, i32 out[3]) { return NameParsedArgument(ConvertInt3(obj, out), obj, nullptr, 3); }

bool PyArgFloat2(PyObject* obj, const char* function, const char* name, Coord2f* out) {
    return NameArgument(ConvertFloat2(obj, out), obj, function, name, "float2", 2);
}

bool PyArgFloat3(PyObject* obj, const char* function, const char* name, Coord3f* out) {
    return NameArgument(ConvertFloat3(obj, out), obj, function, name, "float3", 3);
}

bool PyArgFloat4(PyObject* obj, const char* function, const char* name, Coord4f* out) {
    return NameArgument(ConvertFloat4(obj, out), obj, function, name, "float4", 4);
}

bool PyArgColor(PyObject* obj, const char* function, const char* name, u32* out) {
    return NameArgument(ConvertColor(obj, out), obj, function, name, "float4", 4);
}

void PyFloatTypesSetUp() {
    static bool s_setUp = false;
    if (s_setUp)
        return;
    SetUpVecType<2>("float2", s_float2Members, nullptr);
    SetUpVecType<3>("float3", s_float3Members, s_float3Methods);
    SetUpVecType<4>("float4", s_float4Members, s_float4Methods);
    SetUpMatrixTypes();
    s_setUp = true;
}
