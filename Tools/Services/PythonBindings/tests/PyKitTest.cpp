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
