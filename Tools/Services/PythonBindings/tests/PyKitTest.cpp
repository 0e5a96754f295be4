#include "Tools/Services/PythonBindings/PyKit.h"

#include <gtest/gtest.h>

#include "Core/Basics/Str.h"
#include "Services/File/FileArchive.h"

#include <string>

#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

namespace {

struct PathCase {
    std::string bytes;  // the name as the system holds it
    bool fits;
    std::u16string expected;
};

// Names are taken as Python's own file functions take them: a str made from the system's
// bytes with surrogate escapes (os.fsdecode) widens to units that lead back to exactly
// those bytes; a name that needs more units than a path holds is refused.
TEST(PyKitPath, WidensNamesAsTheSystemHoldsThemAndRefusesWhatItCannotName) {
    PyTestStart();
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
        // Bytes that are not UTF-8 stand for themselves, one unit each.
        {"a\xff", true, u"a\xdcff"},
        {"a\xc3", true, u"a\xdcc3"},                              // cut sequence
        // Two or three such units alone would read as an archive id: they are "./" names.
        {"\xc0\xaf", true, u"./\xdcc0\xdcaf"},                    // overlong '/'
        {"\xed\xa0\x80", true, u"./\xdced\xdca0\xdc80"},          // an encoded surrogate
        {"\xf4\x90\x80\x80", true, u"\xdcf4\xdc90\xdc80\xdc80"},  // above U+10FFFF
        {longest.substr(1) + "\xff", true, std::u16string(longest.begin() + 1, longest.end()) + u"\xdcff"},
        {longest + "\xff", false, u""},
    };
    for (const PathCase& c : CASES) {
        PyObject* name = PyUnicode_DecodeFSDefaultAndSize(c.bytes.data(), Py_ssize_t(c.bytes.size()));
        ASSERT_NE(name, nullptr) << c.bytes;
        wchar path[MAX_PATH_CHARS];
        path[0] = u'?';
        ASSERT_EQ(PyPathWiden(name, path), c.fits) << c.bytes;
        Py_DECREF(name);
        if (!c.fits)
            continue;
        EXPECT_EQ(std::u16string(path), c.expected) << c.bytes;
        char system[4 * MAX_PATH_CHARS];
        StrUtf16ToSystemName(system, path, sizeof(system));
        const bool dotted = c.expected.starts_with(u"./") && !c.bytes.starts_with("./");
        EXPECT_EQ(std::string(system), (dotted ? "./" : "") + c.bytes);
    }
    // Short names of characters past U+00FF would read as an archive's file id path: they
    // name the file in the current folder instead.
    const std::pair<const char*, std::u16string> ID_LIKE[] = {
        {"\xe6\x96\x87\xe4\xbb\xb6", u"./\u6587\u4ef6"},
        {"\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9", u"./\u6587\u4ef6\u5939"},
        {"\xf0\x9f\x98\x80", u"./\U0001F600"},
        {"\xe6\x96\x87\xe4\xbb\xb6.x", u"\u6587\u4ef6.x"},
        {"\xc3\xa9\xe6\x96\x87", u"\u00e9\u6587"},
    };
    for (const auto& [bytes, expected] : ID_LIKE) {
        PyObject* name = PyUnicode_DecodeFSDefault(bytes);
        wchar path[MAX_PATH_CHARS];
        ASSERT_TRUE(PyPathWiden(name, path)) << bytes;
        Py_DECREF(name);
        EXPECT_EQ(std::u16string(path), expected) << bytes;
        EXPECT_EQ(ExtractArchiveFileId(path), 0u) << bytes;
    }
    // Not a name at all: a null character, a lone surrogate no encoding takes, no str.
    for (const char* code : {"'a\\x00b'", "'\\ud800'", "b'bytes'"}) {
        PyObject* name = PyRun_String(code, Py_eval_input, PyEval_GetBuiltins(), nullptr);
        ASSERT_NE(name, nullptr) << code;
        wchar path[MAX_PATH_CHARS];
        EXPECT_FALSE(PyPathWiden(name, path)) << code;
        EXPECT_FALSE(PyErr_Occurred()) << code;
        Py_DECREF(name);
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

TEST(PyKitText, CutsBetweenCharactersToAUnitCount) {
    PyTestStart();
    auto repeat = [](const std::string& piece, unsigned count) {
        std::string text;
        for (unsigned i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    const std::string smile = "\xf0\x9f\x98\x80", euro = "\xe2\x82\xac";  // U+1F600 (a pair), U+20AC
    const struct {
        std::string utf8;
        unsigned units;
        unsigned length;  // kept units
        wchar last;       // the last unit kept
    } CASES[] = {
        {"short", 255, 5, u't'},
        {repeat("A", 300), 255, 255, u'A'},
        // 256 units: the pair that would be split is left out whole.
        {repeat(smile, 128), 255, 254, 0xDE00},
        {"A" + repeat(smile, 127), 255, 255, 0xDE00},
        // The byte count alone would cut the pair's bytes, not only its units.
        {repeat(euro, 254) + smile, 255, 254, 0x20AC},
        {repeat(euro, 300), 255, 255, 0x20AC},
        {smile, 1, 0, 0},
    };
    for (const auto& c : CASES) {
        CPyText text(c.utf8.c_str(), PyTextUnits{c.units});
        ASSERT_TRUE(text.Ok());
        EXPECT_EQ(text.Length(), c.length) << c.utf8.size();
        EXPECT_EQ(std::u16string(text.Ptr()).size(), c.length) << c.utf8.size();
        EXPECT_EQ(c.length ? text.Ptr()[c.length - 1] : wchar(0), c.last) << c.utf8.size();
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

// Each integer unit against its letter, at any place in the format: the units the
// interpreter checks take their C type's range, the unsigned units it does not check any
// value their width holds read either way (-1 is all bits set); one past either bound is
// refused, never cut to its low bits.
TEST(PyKitArgs, IntegersTakeWhatTheirUnitsHold) {
    PyTestStart();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    for (PyMethodDef& probe : s_probes) {
        PyObject* function = PyCFunction_New(&probe, nullptr);
        PyDict_SetItemString(globals, probe.ml_name, function);
        Py_DECREF(function);
    }
    PyTestRunIn(globals, PY_TEST_ERR "import numpy as np\n"
                                     "class Index:\n    def __init__(self, v): self.v = v\n"
                                     "    def __index__(self): return self.v\n");
    // Every unit: its keyword, the lowest and highest value it takes, what the lowest
    // reads as, and the range its refusal names.
    struct Unit {
        const char* keyword;
        const char* low;
        const char* high;
        const char* lowRead;
        const char* range;
    };
    const Unit UNITS[] = {
        {"b", "0", "255", "0", "unsigned char (0 to 255)"},
        {"B", "-128", "255", "128", "8 bits (-128 to 255)"},
        {"h", "-2**15", "2**15 - 1", "-32768", "short (-32768 to 32767)"},
        {"H", "-2**15", "2**16 - 1", "32768", "16 bits (-32768 to 65535)"},
        {"i", "-2**31", "2**31 - 1", "-2147483648", "int (-2147483648 to 2147483647)"},
        {"I", "-2**31", "2**32 - 1", "2147483648", "32 bits (-2147483648 to 4294967295)"},
        {"k", "-2**31", "2**32 - 1", "18446744071562067968", "32 bits (-2147483648 to 4294967295)"},
        {"K", "-2**63", "2**64 - 1", "9223372036854775808", "64 bits (-9223372036854775808 to 18446744073709551615)"},
        {"L", "-2**63", "2**63 - 1", "-9223372036854775808",
         "long long (-9223372036854775808 to 9223372036854775807)"},
        {"n", "-2**63", "2**63 - 1", "-9223372036854775808",
         "Py_ssize_t (-9223372036854775808 to 9223372036854775807)"},
    };
    // probe's units in order: b B h H i | I k $ K L n; the first five are positional in
    // the calls below, the rest keywords.
    for (size_t u = 0; u < std::size(UNITS); ++u) {
        const Unit& unit = UNITS[u];
        const std::string position = u < 5 ? std::to_string(u + 1) : "'" + std::string(unit.keyword) + "'";
        auto call = [&](const std::string& value) {
            std::string args;
            for (size_t i = 0; i < 5; ++i)
                args += (i ? ", " : "") + (i == u ? value : std::string("0"));
            if (u >= 5)
                args += ", " + std::string(unit.keyword) + "=" + value;
            return "probe(" + args + ")[" + std::to_string(u) + "]";
        };
        const std::string refused =
            "('OverflowError', \"probe: argument " + position + " is out of range for " + unit.range + "\")";
        const std::string refusedPlain =
            "('OverflowError', 'probe: argument " + position + " is out of range for " + unit.range + "')";
        const std::string& refusal = u < 5 ? refusedPlain : refused;
        EXPECT_EQ(PyTestRunIn(globals, "r = " + call(unit.low)), unit.lowRead) << unit.keyword;
        EXPECT_EQ(PyTestRunIn(globals, "r = " + call(unit.high)), PyTestRunIn(globals, "r = " + std::string(unit.high)))
            << unit.keyword;
        // 'k' and 'K' take ints only, as the interpreter's parser does.
        const bool index = unit.keyword[0] != 'k' && unit.keyword[0] != 'K';
        const std::string notInt = "TypeError: probe() argument " + std::to_string(u + 1) + " must be int, not Index";
        EXPECT_EQ(PyTestRunIn(globals, "r = " + call("Index(" + std::string(unit.low) + ")")),
                  index ? unit.lowRead : notInt)
            << unit.keyword;
        EXPECT_EQ(PyTestRunIn(globals, "r = err(lambda: " + call(std::string(unit.low) + " - 1") + ")"), refusal)
            << unit.keyword;
        EXPECT_EQ(PyTestRunIn(globals, "r = err(lambda: " + call(std::string(unit.high) + " + 1") + ")"), refusal)
            << unit.keyword;
        if (index) {
            EXPECT_EQ(PyTestRunIn(globals, "r = err(lambda: " + call("Index(" + std::string(unit.high) + " + 1)") + ")"),
                      refusal)
                << unit.keyword;
        }
    }
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case CASES[] = {
        {"probe(True, 0, 0, 0, 0, I=False)", "(1, 0, 0, 0, 0, 0, 0, 0, 0, 0)"},
        // NumPy's integers as the interpreter takes them; its largest unsigned words too.
        {"probe(np.uint8(255), 0, np.int16(-5), 0, np.int64(-7), np.uint32(2**32 - 1), L=np.int64(-3), "
         "n=np.uint64(2**63 - 1))",
         "(255, 0, -5, 0, -7, 4294967295, 0, 0, -3, 9223372036854775807)"},
        {"err(lambda: probe(0, 0, 0, 0, np.int64(2**31)))",
         "('OverflowError', 'probe: argument 5 is out of range for int (-2147483648 to 2147483647)')"},
        // Anything but an integer is left to the parser.
        {"err(lambda: probe(0, 0, 0, 0, 0.5))",
         "('TypeError', \"probe: 'float' object cannot be interpreted as an integer\")"},
        {"units('a', [], (1, 2), 'b', 2**32 - 1), units('a', [], (1, 2), 'b', -1)", "(4294967295, 4294967295)"},
        {"err(lambda: units('a', [], (1, 2), 'b', 2**32))",
         "('OverflowError', 'units: argument 5 is out of range for 32 bits (-2147483648 to 4294967295)')"},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(PyTestRunIn(globals, std::string("r = ") + c.call), c.expected) << c.call;
    Py_DECREF(globals);
}

// The same for the engine's modules, whose calls all parse through the kit.
TEST(PyKitArgs, ModulesTakeWordsTheirUnitsHold) {
    const std::string prelude = PY_TEST_ERR
        "c = pointCloud.PointCloud()\n"
        "c.addPoint((1, 2, 3), (0, 0, 1), 1, 0)\n"
        "m = mesh.Mesh()\n"
        "m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n";
    const std::string OUT32 = " is out of range for 32 bits (-2147483648 to 4294967295)";
    const struct {
        std::string code, expected;
    } CASES[] = {
        {"r = [err(lambda: c.getPoint(n)) for n in (2**40, 2**32, -2**31 - 1)]",
         "[('OverflowError', 'getPoint: argument 1" + OUT32 + "'), ('OverflowError', 'getPoint: argument 1" + OUT32 +
             "'), ('OverflowError', 'getPoint: argument 1" + OUT32 + "')]"},
        {"r = c.getPoint(0)[0], err(lambda: c.getPoint(1)), err(lambda: c.getPoint(-1))",
         "((1, 2, 3), ('IndexError', 'getPoint: point 1 is past the 1 points'), "
         "('IndexError', 'getPoint: point -1 is past the 1 points'))"},
        {"r = [err(lambda: f(2**32 + 1)) for f in (m.getVertex, m.getNormal, m.getTri)]",
         "[('OverflowError', 'getVertex: argument 1" + OUT32 + "'), ('OverflowError', 'getNormal: argument 1" + OUT32 +
             "'), ('OverflowError', 'getTri: argument 1" + OUT32 + "')]"},
        {"r = core.nextPow2(2**31 + 1), core.nextPow2(-1), core.isPow2(-2**31), err(lambda: core.isPow2(2**32))",
         "(4294967296, 4294967296, True, ('OverflowError', 'isPow2: argument 1" + OUT32 + "'))"},
        {"r = err(lambda: voxel.Voxel(4, 4, 2**32 + 4))", "('OverflowError', 'Voxel: argument 3" + OUT32 + "')"},
        {"r = err(lambda: image.create(0, 2**31, 1))",
         "('OverflowError', 'create: argument 2 is out of range for int (-2147483648 to 2147483647)')"},
        {"r = err(lambda: misc.profileStart(1, 2**32))", "('OverflowError', 'profileStart: argument 2" + OUT32 + "')"},
    };
    for (const auto& c : CASES)
        EXPECT_EQ(PyTestRun(prelude + c.code), c.expected) << c.code;
}

// A word read from a negative number is named in the call's refusal as the script wrote
// it; a word written as the large number stays that number.
TEST(PyKitArgs, RefusalsNameNegativeWordsAsWritten) {
    const std::string prelude = PY_TEST_ERR
        "c = pointCloud.PointCloud()\n"
        "c.addPoint((1, 2, 3), (0, 0, 1), 1, 0)\n";
    const struct {
        std::string code, expected;
    } CASES[] = {
        {"r = [err(lambda: c.getPoint(n)) for n in (-1, -5, 2**32 - 1)]",
         "[('IndexError', 'getPoint: point -1 is past the 1 points'), "
         "('IndexError', 'getPoint: point -5 is past the 1 points'), "
         "('IndexError', 'getPoint: point 4294967295 is past the 1 points')]"},
        {"r = err(lambda: solid.Solid().voronoiCell([(0, 0, 0)], -2))",
         "('IndexError', 'voronoiCell: index -2 is not below the 1 points')"},
        {"r = err(lambda: sh.Sh(-1))", "('ValueError', 'Sh: order -1 is not 2 to 6')"},
        {"r = err(lambda: dx.setPixelShaderConstant(-1, core.float4(1, 2, 3, 4)))",
         "('ValueError', 'setPixelShaderConstant: 1 registers from register -1 are past the 32 of the device')"},
    };
    for (const auto& c : CASES)
        EXPECT_EQ(PyTestRun(prelude + c.code), c.expected) << c.code;
}

// NumPy's integers, and any object with __index__, are taken wherever an int is: by the
// parser's integer units and by the conversions of arguments and list items alike; a
// float is not.
TEST(PyKitArgs, ModulesTakeIntegersOfAnyIndexType) {
    const std::string prelude = PY_TEST_ERR
        "import numpy as np\n"
        "class Index:\n    def __init__(self, v): self.v = v\n    def __index__(self): return self.v\n"
        "m = mesh.Mesh()\n"
        "x = xml.parse('<r><a/><b/></r>')\n";
    const PyScriptCase CASES[] = {
        {"r = [type(gr.Light(t)).__name__ for t in (np.int64(1), np.uint8(0), Index(1))]", "['Light', 'Light', 'Light']"},
        {"r = err(lambda: gr.Light(np.int64(7))), err(lambda: gr.Light(1.0))",
         "(('ValueError', 'Light: type 7 is not a light type: gr.LIGHT_DIRECTIONAL (0) or gr.LIGHT_POINT (1)'), "
         "('TypeError', 'Light: the type must be gr.LIGHT_DIRECTIONAL (0) or gr.LIGHT_POINT (1), not float'))"},
        {"m.set([np.uint32(0), np.int64(1), Index(2)], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\nr = m.getTri(0)",
         "(0, 1, 2)"},
        {"r = err(lambda: m.set([0.0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)]))",
         "('TypeError', 'set: indices item 0: an integer is required')"},
        {"r = x.child(np.int64(1)).nameGet(), x.child(Index(0)).nameGet(), x.child(np.uint8(2))", "('b', 'a', None)"},
        {"m.set([0, 1, 2], [(0, 0, 0), (1, 0, 0), (0, 1, 0)])\n"
         "r = m.getVertex(np.uint16(1)), core.isPow2(np.int32(-2**31)), core.Random(np.uint32(5)).getInt() > 0",
         "((1, 0, 0), True, True)"},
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

    // A conversion's error is named; one whose type takes more than a message (as
    // UnicodeEncodeError does) stays as it came rather than turning into a TypeError.
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    EXPECT_FALSE(PyErrNameCall("load"));
    EXPECT_EQ(PyTestTakeError(), "ValueError: load: embedded null character");
    PyObject* escaped = PyUnicode_DecodeFSDefault("caf\xff");
    ASSERT_NE(escaped, nullptr);
    EXPECT_EQ(PyUnicode_AsUTF8String(escaped), nullptr);
    Py_DECREF(escaped);
    EXPECT_FALSE(PyErrNameCall("save"));
    EXPECT_EQ(PyTestTakeError().rfind("UnicodeEncodeError: 'utf-8' codec can't encode character '\\udcff'", 0), 0u);
}

}  // namespace
