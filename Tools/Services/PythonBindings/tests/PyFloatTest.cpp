#include "Tools/Services/PythonBindings/PyFloat.h"

#include <gtest/gtest.h>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

class PyFloatCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyFloatCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRun(GetParam().code), GetParam().expected) << GetParam().code;
}

// The vector types' edge table: text forms, mixed arithmetic, indexing, unpacking,
// comparison and hashing, and the matrix types' constructors and methods.
const PyScriptCase VECTOR_CASES[] = {
    {"r = str(float3(1, 2.5, -3))", "'(1, 2.5, -3)'"},
    {"r = float3(str(float3(1, 2.5, -3)))", "(1, 2.5, -3)"},
    {"r = float4('(1, 2)')", "(1, 2, 0, 0)"},  // components the text lacks are 0
    {"r = float2(y='2.5', x=1)", "(1, 2.5)"},
    {"r = float2('1.5', 2)", "(0, 0)"},  // a text first is parsed whole, and this one does not match
    {"r = float3(1, 2)", "SystemError: float3: the z component is missing"},
    {"r = float4(y=1)", "SystemError: float4: the x component is missing"},
    {"r = float2(1, 'x')", "ValueError: float2: could not convert string to float: 'x'"},
    // An int or bool spreads over the components on either side; a float only on the right.
    {"r = float2(1, 2) * 3", "(3, 6)"},
    {"r = 3 * float2(1, 2)", "(3, 6)"},
    {"r = float2(1, 2) * 3.0", "(3, 6)"},
    {"r = 3.0 * float2(1, 2)", "TypeError: unsupported operand type(s) for *: 'float' and 'core.float2'"},
    {"r = True + float2(1, 2)", "(2, 3)"},
    {"r = float4(1, 0, 0, 1) + 1", "(2, 1, 1, 2)"},  // not a colour
    {"r = float2(1, 2) + (1, 2)", "TypeError: unsupported operand type(s) for +: 'core.float2' and 'tuple'"},
    {"r = float3(1, 2, 3) + float2(1, 2)",
     "TypeError: unsupported operand type(s) for +: 'core.float3' and 'core.float2'"},
    {"r = float2(1, 2) * 10**400", "OverflowError: int too large to convert to float"},
    {"r = float3(6, 4, 2) / 2 - float3(1, 1, 1)", "(2, 1, 0)"},
    {"r = float2(1, -1) / 0", "(inf, -inf)"},
    {"r = float2(1, 2) // 2", "TypeError: unsupported operand type(s) for //: 'core.float2' and 'int'"},
    {"v = float2(1, 2); v *= 2; r = v", "(2, 4)"},
    {"r = abs(float4(-1, 2, -0.5, 0))", "(1, 2, 0.5, 0)"},
    {"r = +float2(1, 2)", "(1, 2)"},
    {"r = math.copysign(1, (-float2(0, 1)).x), -float2(0, 1)", "(1.0, (0, -1))"},
    {"r = bool(float3(0, 0, 0)), bool(float3(0, 0, 1e-30))", "(False, True)"},
    // Indexing and unpacking: float3 and float4 only.
    {"v = float3(1, 2, 3); r = v[-1], v[0]", "(3.0, 1.0)"},
    {"r = float3(1, 2, 3)[3]", "IndexError: index out of range"},
    {"v = float4(1, 2, 3, 4); v[1] = 7; r = v", "(1, 7, 3, 4)"},
    {"v = float4(1, 2, 3, 4); v[4] = 7", "IndexError: index out of range"},
    {"v = float3(1, 2, 3); del v[0]", "TypeError: 'core.float3' object doesn't support item deletion"},
    {"x, y, z = float3(1, 2, 3); r = x + y + z", "6.0"},
    {"r = list(float4(1, 2, 3, 4))", "[1.0, 2.0, 3.0, 4.0]"},
    {"x, y = float2(1, 2)", "TypeError: cannot unpack non-iterable core.float2 object"},
    {"r = float2(1, 2)[0]", "TypeError: 'core.float2' object is not subscriptable"},
    // Lexicographic comparison; equal vectors hash alike, -0 included.
    {"r = float2(1, 2) == float2(1, 2), float2(1, 5) < float2(2, 0), float2(2, 0) <= float2(1, 5)",
     "(True, True, False)"},
    {"r = float3(2, 2, 2) == 2, float3(1, 2, 3) > 1, float2(1, 2) == 1.0", "(True, True, False)"},
    {"r = float2(0.0, 1) == float2(-0.0, 1), hash(float2(0.0, 1)) == hash(float2(-0.0, 1))", "(True, True)"},
    {"r = len({float3(1, 2, 3), float3(1, 2, 3), float3(3, 2, 1)})", "2"},
    {"r = float2(1, 2) < 1.5", "TypeError: '<' not supported between instances of 'core.float2' and 'float'"},
    // Members and methods.
    {"v = float4(1, 2, 3, 4); v.w = 9; r = v.xyz(), v.copy(), v.w", "((1, 2, 3), (1, 2, 3, 9), 9.0)"},
    {"r = float3(1, 2, 3).xy()", "(1, 2)"},
    {"r = str(float4x4(5))", "'((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1))'"},
    {"m = float4x4(); m._42 = 7; r = str(m)", "'((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 7, 0, 1))'"},
    {"r = str(float4x3(float4(1, 2, 3, 4)))", "'((1, 0, 0), (2, 1, 0), (3, 0, 1), (4, 0, 0))'"},
    {"r = str(float4x3(0xFF0000FF))", "'((0, 0, 0), (0, 1, 0), (1, 0, 1), (1, 0, 0))'"},
    {"m = float4x3(); m.rotationZXY(0.3, 0.1, 0.2); r = tuple(round(c, 5) for c in m.toEuler())",
     "(0.1, 0.2, 0.3)"},
    {"m = float4x3(); m.setOrigin((10, 0, 0)); r = m.getOrigin(), m.transformCoord(float3(1, 2, 3)),"
     " m.transformVector(float3(1, 2, 3))",
     "((10, 0, 0), (11, 2, 3), (1, 2, 3))"},
    {"m = float4x3(); m.scaling(2); r = m.transformCoord(float2(1, 2))", "(2, 4, 0)"},
    {"m = float4x3(); m.orthonormalBasis((0, 0, 5)); r = m.transformVector((0, 0, 1)).z", "1.0"},
    {"m = float4x3(); m.rotationZXY(1)", "TypeError: rotationZXY() takes exactly 3 arguments (1 given)"},
    {"float4x3().setOrigin('a')", "TypeError: setOrigin: argument 1 must be a float3, a tuple or a number, not str"},
    {"r = float4x3((1, 2))",
     "TypeError: float4x3: argument 1 must be a float4, a tuple of 4 numbers or a number, not a tuple of 2"},
};

INSTANTIATE_TEST_SUITE_P(Vectors, PyFloatCases, testing::ValuesIn(VECTOR_CASES));

// Converters called from C++ with objects made by a script.
class PyFloatConverters : public testing::Test {
protected:
    void SetUp() override { PyTestStart(); }
    PyObject* Eval(const char* expression) {
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyRun_String("from core import *", Py_file_input, globals, globals);
        PyObject* value = PyRun_String(expression, Py_eval_input, globals, globals);
        Py_DECREF(globals);
        EXPECT_NE(value, nullptr) << expression;
        return value;
    }
};

TEST_F(PyFloatConverters, ColoursPackClampedChannels) {
    const struct {
        const char* expression;
        u32 color;
    } CASES[] = {
        {"(1.0, 0.5, 0.0, 1.0)", 0xFFFF7F00},  // 127.5 rounds down
        {"(2.0, 1.5, 1e30, 1.0)", 0xFFFFFFFF},  // channels above 1 are 1
        {"(-1.0, float('nan'), 0.0, 0.0)", 0x00000000},
        {"0xFF0000FF", 0xFF0000FF},
        {"-1", 0xFFFFFFFF},
        {"2**40 + 0x12345678", 0x12345678},  // the low 32 bits of an int
        {"0.5", 0x7F7F7F7F},
        {"float4(0, 0, 1, 1)", 0xFF0000FF},
        // Integer types other than int (NumPy's) are packed colours too, not one channel
        // value spread over all four.
        {"type('I', (), {'__index__': lambda self: 0xFF112233})()", 0xFF112233},
    };
    for (const auto& c : CASES) {
        PyObject* obj = Eval(c.expression);
        u32 color = 0;
        EXPECT_TRUE(PyObjectToColor(obj, &color)) << c.expression;
        EXPECT_EQ(color, c.color) << c.expression;
        Py_XDECREF(obj);
    }
}

TEST_F(PyFloatConverters, AcceptedFormsAndFailures) {
    PyObject* obj = Eval("0xFF0000FF");
    Coord4f v4;
    ASSERT_TRUE(PyObjectToFloat4(obj, &v4));
    EXPECT_EQ(v4.x, 0.0f);
    EXPECT_EQ(v4.y, 0.0f);
    EXPECT_EQ(v4.z, 1.0f);
    EXPECT_EQ(v4.w, 1.0f);
    Py_DECREF(obj);

    obj = Eval("float4(1, 2, 3, 4)");
    Coord3f v3;
    ASSERT_TRUE(PyObjectToFloat3(obj, &v3));
    EXPECT_EQ(v3.z, 3.0f);
    Py_DECREF(obj);

    // A float3 where a float4 is wanted is not a vector, and a list never is: both fail
    // as numbers, with the exception set for the caller to return.
    for (const char* expression : {"float3(1, 2, 3)", "[1, 2, 3, 4]", "'abc'"}) {
        obj = Eval(expression);
        EXPECT_FALSE(PyObjectToFloat4(obj, &v4)) << expression;
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError)) << expression;
        PyErr_Clear();
        Py_DECREF(obj);
    }

    i32 ints[3];
    obj = Eval("(1, -2, 3.9)");
    ASSERT_TRUE(PyObjectToInt3(obj, ints));
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], 3);
    Py_DECREF(obj);
    obj = Eval("2**31");
    EXPECT_FALSE(PyObjectToInt3(obj, ints));
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_OverflowError));
    PyErr_Clear();
    Py_DECREF(obj);
}

TEST_F(PyFloatConverters, ObjectsComeBackToTheirPool) {
    // Freed objects are reused last in, first out: a million temporaries take no more
    // than the few blocks alive at once.
    PyObject* a = PyFloat3Create(1, 2, 3);
    Py_DECREF(a);
    PyObject* b = PyFloat3Create(4, 5, 6);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Py_REFCNT(b), 1);
    Py_DECREF(b);
}

}  // namespace
