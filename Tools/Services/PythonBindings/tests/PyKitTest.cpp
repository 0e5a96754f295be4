#include "Tools/Services/PythonBindings/PyKit.h"

#include <gtest/gtest.h>

#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

struct PathCase {
    std::string utf8;
    bool fits;
    std::u16string expected;
};

TEST(PyKitPath, WidensWholeUtf8AndRefusesWhatItCannotName) {
    const std::string longest(MAX_PATH_CHARS - 1, 'a');
    const std::string eAcute = "\xc3\xa9", smile = "\xf0\x9f\x98\x80", replacement = "\xef\xbf\xbd";
    // 129 pairs fill 258 units: one more would leave no room for the terminator.
    std::string smiles;
    std::u16string smiles16;
    for (unsigned i = 0; i < (MAX_PATH_CHARS - 1) / 2; ++i) {
        smiles += smile;
        smiles16 += u"\U0001F600";
    }
    const PathCase CASES[] = {
        {"dir/file.xml", true, u"dir/file.xml"},
        {"", true, u""},
        {eAcute + smile + replacement, true, u"\u00e9\U0001F600\uFFFD"},
        {longest, true, std::u16string(longest.begin(), longest.end())},
        {longest + "b", false, u""},
        {smiles, true, smiles16},
        {smiles + smile, false, u""},
        {longest.substr(1) + smile, false, u""},
        {"a\xff", false, u""},
        {"a\xc3", false, u""},               // cut sequence
        {"\xc0\xaf", false, u""},            // overlong '/'
        {"\xed\xa0\x80", false, u""},        // an encoded surrogate
        {"\xf4\x90\x80\x80", false, u""},    // above U+10FFFF
    };
    for (const PathCase& c : CASES) {
        wchar path[MAX_PATH_CHARS];
        path[0] = u'?';
        ASSERT_EQ(PyPathWiden(c.utf8.c_str(), path), c.fits) << c.utf8;
        if (c.fits) {
            EXPECT_EQ(std::u16string(path), c.expected) << c.utf8;
        }
    }
}

TEST(PyKitText, CrossesWholeBothWays) {
    PyTestStart();
    std::string long8;
    std::u16string long16;
    for (unsigned i = 0; i < 3000; ++i) {
        long8 += "\xc3\xa9\xf0\x9f\x98\x80";
        long16 += u"\u00e9\U0001F600";
    }
    for (const std::string& text : {std::string("short"), long8}) {
        CPyText wide(text.c_str());
        CPyText sized(text.c_str(), text.size());
        std::u16string expected = text == long8 ? long16 : u"short";
        EXPECT_EQ(std::u16string(wide.Ptr()), expected);
        EXPECT_EQ(wide.Length(), expected.size());
        EXPECT_EQ(std::u16string(sized.Ptr()), expected);
    }
    // A byte-order mark stays, a lone surrogate becomes U+FFFD, null is the empty str.
    struct {
        const wchar* text;
        const char* utf8;
    } const RESULTS[] = {
        {u"\uFEFFa", "\xef\xbb\xbf" "a"},
        {u"a\xD800z\U0001F600", "a\xef\xbf\xbdz\xf0\x9f\x98\x80"},
        {nullptr, ""},
    };
    for (const auto& c : RESULTS) {
        PyObject* str = PyStrFromWide(c.text);
        ASSERT_TRUE(str);
        EXPECT_STREQ(PyUnicode_AsUTF8(str), c.utf8);
        Py_DECREF(str);
    }
}

TEST(PyKitArgs, FlagsAndBools) {
    PyTestStart();
    PyObject* one = PyLong_FromLong(1);
    EXPECT_TRUE(PyArgFlag(Py_True));
    EXPECT_FALSE(PyArgFlag(one));
    bool value = false;
    EXPECT_TRUE(PyArgBool(Py_True, "f", &value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(PyArgBool(Py_False, "f", &value));
    EXPECT_FALSE(value);
    EXPECT_FALSE(PyArgBool(one, "enableInput", &value));
    EXPECT_EQ(PyTestTakeError(), "TypeError: enableInput expected bool.");
    Py_DECREF(one);
}

// Probes of the kit's parser: every integer unit, with optional and keyword-only ones;
// and the units of several letters or variables ahead of an 'I'. Each answers what it read.
PyObject* ProbeInts(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"b", "B", "h", "H", "i", "I", "k", "K", "L", "n", nullptr};
    unsigned char b = 0, B = 0;
    short h = 0;
    unsigned short H = 0;
    int i = 0;
    unsigned I = 0;
    unsigned long k = 0;
    unsigned long long K = 0;
    long long L = 0;
    Py_ssize_t n = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "bBhHi|Ik$KLn:probe", const_cast<char**>(keywords), &b, &B, &h,
                                     &H, &i, &I, &k, &K, &L, &n))
        return nullptr;
    return Py_BuildValue("(iiiiiIkKLn)", b, B, h, H, i, I, k, K, L, n);
}

PyObject* ProbeUnits(PyObject*, PyObject* args) {
    const char* bytes;
    Py_ssize_t length;
    PyObject* list;
    int x, y;
    char* text = nullptr;
    unsigned last;
    if (!PyArg_ParseTuple(args, "s#O!(ii)etI:units", &bytes, &length, &PyList_Type, &list, &x, &y, "utf-8", &text,
                          &last))
        return nullptr;
    PyMem_Free(text);
    return PyLong_FromUnsignedLong(last);
}

PyMethodDef s_probes[] = {
    {"probe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ProbeInts)), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"units", ProbeUnits, METH_VARARGS, nullptr},
};

// An integer its unit's C type cannot hold is refused, never cut to its low bits, at any
// place in the format; the bounds themselves are taken.
TEST(PyKitArgs, IntegersOutsideTheirTypesAreRefused) {
    PyTestStart();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    for (PyMethodDef& probe : s_probes) {
        PyObject* function = PyCFunction_New(&probe, nullptr);
        PyDict_SetItemString(globals, probe.ml_name, function);
        Py_DECREF(function);
    }
    PyTestRunIn(globals, PY_TEST_ERR "class Index:\n    def __index__(self): return -1\n");
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case CASES[] = {
        {"probe(0, 0, -2**15, 0, -2**31)", "(0, 0, -32768, 0, -2147483648, 0, 0, 0, 0, 0)"},
        {"probe(255, 255, 2**15 - 1, 2**16 - 1, 2**31 - 1, 2**32 - 1, 2**64 - 1, K=2**64 - 1, L=-2**63, n=2**63 - 1)",
         "(255, 255, 32767, 65535, 2147483647, 4294967295, 18446744073709551615, 18446744073709551615, "
         "-9223372036854775808, 9223372036854775807)"},
        {"probe(True, 0, 0, 0, 0, I=False)", "(1, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        {"err(lambda: probe(256, 0, 0, 0, 0))",
         "('OverflowError', 'probe: argument 1 is out of range for unsigned char (0 to 255)')"},
        {"err(lambda: probe(0, -1, 0, 0, 0))",
         "('OverflowError', 'probe: argument 2 is out of range for unsigned char (0 to 255)')"},
        {"err(lambda: probe(0, 0, 2**15, 0, 0))",
         "('OverflowError', 'probe: argument 3 is out of range for short (-32768 to 32767)')"},
        {"err(lambda: probe(0, 0, 0, 2**16, 0))",
         "('OverflowError', 'probe: argument 4 is out of range for unsigned short (0 to 65535)')"},
        {"err(lambda: probe(0, 0, 0, 0, -2**31 - 1))",
         "('OverflowError', 'probe: argument 5 is out of range for int (-2147483648 to 2147483647)')"},
        {"err(lambda: probe(0, 0, 0, 0, 0, 2**32))",
         "('OverflowError', 'probe: argument 6 is out of range for unsigned int (0 to 4294967295)')"},
        {"err(lambda: probe(0, 0, 0, 0, 0, -1))",
         "('OverflowError', 'probe: argument 6 is out of range for unsigned int (0 to 4294967295)')"},
        {"err(lambda: probe(0, 0, 0, 0, 0, Index()))",
         "('OverflowError', 'probe: argument 6 is out of range for unsigned int (0 to 4294967295)')"},
        {"err(lambda: probe(0, 0, 0, 0, 0, 0, 2**64))",
         "('OverflowError', 'probe: argument 7 is out of range for unsigned long (0 to 18446744073709551615)')"},
        {"err(lambda: probe(0, 0, 0, 0, 0, I=2**40))",
         "('OverflowError', \"probe: argument 'I' is out of range for unsigned int (0 to 4294967295)\")"},
        {"err(lambda: probe(0, 0, 0, 0, 0, K=-1))",
         "('OverflowError', \"probe: argument 'K' is out of range for unsigned long long (0 to 18446744073709551615)\")"},
        {"err(lambda: probe(0, 0, 0, 0, 0, L=2**63))",
         "('OverflowError', \"probe: argument 'L' is out of range for long long (-9223372036854775808 to "
         "9223372036854775807)\")"},
        // Anything but an integer is left to the parser.
        {"err(lambda: probe(0, 0, 0, 0, 0.5))",
         "('TypeError', \"probe: 'float' object cannot be interpreted as an integer\")"},
        {"units('a', [], (1, 2), 'b', 2**32 - 1)", "4294967295"},
        {"err(lambda: units('a', [], (1, 2), 'b', 2**32))",
         "('OverflowError', 'units: argument 5 is out of range for unsigned int (0 to 4294967295)')"},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(PyTestRunIn(globals, std::string("r = ") + c.call), c.expected) << c.call;
    Py_DECREF(globals);
}

// The same for the engine's modules, whose calls all parse through the kit.
TEST(PyKitArgs, ModulesRefuseIntegersTheirArgumentsCannotHold) {
    const std::string prelude = PY_TEST_ERR
        "c = pointCloud.PointCloud()\n"
        "c.addPoint((1, 2, 3), (0, 0, 1), 1, 0)\n"
        "m = mesh.Mesh()\n"
        "m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n";
    const PyScriptCase CASES[] = {
        {"r = [err(lambda: c.getPoint(n)) for n in (2**40, 2**32, -1)]",
         "[('OverflowError', 'getPoint: argument 1 is out of range for unsigned int (0 to 4294967295)'), "
         "('OverflowError', 'getPoint: argument 1 is out of range for unsigned int (0 to 4294967295)'), "
         "('OverflowError', 'getPoint: argument 1 is out of range for unsigned int (0 to 4294967295)')]"},
        {"r = c.getPoint(0)[0], err(lambda: c.getPoint(1))",
         "((1, 2, 3), ('IndexError', 'getPoint: point 1 is past the 1 points'))"},
        {"r = [err(lambda: f(2**32 + 1)) for f in (m.getVertex, m.getNormal, m.getTri)]",
         "[('OverflowError', 'getVertex: argument 1 is out of range for unsigned int (0 to 4294967295)'), "
         "('OverflowError', 'getNormal: argument 1 is out of range for unsigned int (0 to 4294967295)'), "
         "('OverflowError', 'getTri: argument 1 is out of range for unsigned int (0 to 4294967295)')]"},
        {"r = m.getVertex(1), err(lambda: m.getTexCoord(0, -1))",
         "((1, 0, 0), ('OverflowError', 'getTexCoord: argument 2 is out of range for unsigned int (0 to "
         "4294967295)'))"},
        {"r = core.nextPow2(2**31 + 1), err(lambda: core.nextPow2(-1)), err(lambda: core.isPow2(2**32))",
         "(4294967296, ('OverflowError', 'nextPow2: argument 1 is out of range for unsigned int (0 to 4294967295)'), "
         "('OverflowError', 'isPow2: argument 1 is out of range for unsigned int (0 to 4294967295)'))"},
        {"r = err(lambda: voxel.Voxel(4, 4, 4).blur(-1)), err(lambda: voxel.Voxel(4, 4, 2**32 + 4))",
         "(('OverflowError', 'blur: argument 1 is out of range for unsigned int (0 to 4294967295)'), "
         "('OverflowError', 'Voxel: argument 3 is out of range for unsigned int (0 to 4294967295)'))"},
        {"r = err(lambda: image.create(0, 2**31, 1))",
         "('OverflowError', 'create: argument 2 is out of range for int (-2147483648 to 2147483647)')"},
        {"r = err(lambda: misc.profileStart(1, 2**32))",
         "('OverflowError', 'profileStart: argument 2 is out of range for unsigned int (0 to 4294967295)')"},
    };
    for (const PyScriptCase& c : CASES)
        EXPECT_EQ(PyTestRun(prelude + c.code), c.expected) << c.code;
}

struct TestObject {
    PyObject_HEAD
    int value;
};

void TestDealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

PyScriptType s_testType = {"kit.Test", sizeof(TestObject), TestDealloc, nullptr, nullptr, nullptr, nullptr, {}};

// A module high in the table may make objects of a type whose module comes later: the
// first user readies it, and the module then adds that same type object.
TEST(PyKitTypes, ReadiedByTheFirstUserAndTestedExactly) {
    PyTestStart();
    auto* obj = PyObjectNew<TestObject>(s_testType);
    ASSERT_TRUE(obj);
    EXPECT_EQ(obj->value, 0);
    static PyModuleDef s_def = {PyModuleDef_HEAD_INIT, "kit", nullptr, -1, nullptr};
    PyObject* module = PyModule_Create(&s_def);
    static const PyIntConstant CONSTANTS[] = {{"ONE", 1}, {"BIG", 1L << 40}};
    ASSERT_TRUE(PyModuleAddType(module, "Test", s_testType));
    ASSERT_TRUE(PyModuleAddConstants(module, CONSTANTS));
    PyObject* type = PyObject_GetAttrString(module, "Test");
    EXPECT_EQ(type, reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    EXPECT_EQ(PyLong_AsLong(PyObject_GetAttrString(module, "BIG")), 1L << 40);
    EXPECT_EQ(PyArgExact<TestObject>(reinterpret_cast<PyObject*>(obj), s_testType, "use"), obj);
    EXPECT_FALSE(PyArgExact<TestObject>(module, s_testType, "use"));
    EXPECT_EQ(PyTestTakeError(), "TypeError: use expected a kit.Test.");
    Py_DECREF(type);
    Py_DECREF(module);
    Py_DECREF(obj);
}

// A type that cannot be made ready leaves the module unfinished, with the error that
// stopped it: the import fails with that error instead of yielding a module without it.
PyObject* Both(PyObject*, PyObject*) { Py_RETURN_NONE; }
PyMethodDef s_badMethods[] = {{"both", Both, METH_NOARGS | METH_CLASS | METH_STATIC, nullptr}, {}};
PyScriptType s_badType = {"kit.Bad", sizeof(TestObject), TestDealloc, nullptr, s_badMethods, nullptr, nullptr, {}};

TEST(PyKitTypes, AModuleWhoseTypeCannotBeReadiedFails) {
    PyTestStart();
    static PyModuleDef s_def = {PyModuleDef_HEAD_INIT, "kitbad", nullptr, -1, nullptr};
    PyObject* module = PyModule_Create(&s_def);
    PyObject* result = PyModuleAddType(module, "Bad", s_badType) ? module : PyModuleDrop(module);
    EXPECT_FALSE(result);
    EXPECT_EQ(PyTestTakeError(), "ValueError: method cannot be both class and static");
    EXPECT_FALSE(PyObjectNew<TestObject>(s_badType));
    EXPECT_TRUE(PyErr_Occurred());
    PyErr_Clear();
}

TEST(PyKitErrors, RaiseNamesTheFunction) {
    PyTestStart();
    EXPECT_EQ(PyRaise(PyExc_TypeError, "setPixel", "(%d, %d) is outside the %u\u00d7%u image", 4, 0, 4u, 4u),
              nullptr);
    EXPECT_EQ(PyTestTakeError(), "TypeError: setPixel: (4, 0) is outside the 4\u00d74 image");
    PyObject* kwargs = PyDict_New();
    EXPECT_TRUE(PyArgNoKeywords(nullptr, "f"));
    EXPECT_TRUE(PyArgNoKeywords(kwargs, "f"));
    PyDict_SetItemString(kwargs, "k", Py_None);
    EXPECT_FALSE(PyArgNoKeywords(kwargs, "Random"));
    EXPECT_EQ(PyTestTakeError(), "TypeError: Random() takes no keyword arguments");
    Py_DECREF(kwargs);
}

}  // namespace
