#include "Tools/Services/PythonBindings/PyKit.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"

namespace {

void TypeFill(PyScriptType& type) {
    PyTypeObject* object = &type.object;
    if (!object->tp_name) {
        Py_SET_REFCNT(object, 1);
        object->tp_name = type.name;
        object->tp_basicsize = type.size;
        object->tp_dealloc = type.dealloc;
        object->tp_flags = Py_TPFLAGS_DEFAULT;
        object->tp_doc = type.doc;
        object->tp_methods = type.methods;
        object->tp_members = type.members;
        object->tp_new = type.create;
    }
}

thread_local bool t_errorCatching;

TFArray<wchar>& ErrorLine() {
    thread_local TFArray<wchar> t_line;
    return t_line;
}

void ErrorCatch(int severity, const wchar* text) {
    if (severity != LOG_TYPE_ERROR || !t_errorCatching)
        return;
    unsigned length = StrLen(text);
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    ErrorLine().Copy(text, length);
}

}  // namespace

PyTypeObject* PyTypeReady(PyScriptType& type) {
    PyTypeObject* object = &type.object;
    if (object->tp_flags & Py_TPFLAGS_READY)
        return object;
    TypeFill(type);
    return PyType_Ready(object) < 0 ? nullptr : object;
}

PyTypeObject* PyTypeReadyGc(PyScriptType& type, traverseproc traverse, inquiry clear) {
    PyTypeObject* object = &type.object;
    if (object->tp_flags & Py_TPFLAGS_READY)
        return object;
    TypeFill(type);
    object->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    object->tp_traverse = traverse;
    object->tp_clear = clear;
    object->tp_free = PyObject_GC_Del;
    return PyType_Ready(object) < 0 ? nullptr : object;
}

CPyErrorLine::CPyErrorLine() {
    ErrorLine().SetCount(0);
    t_errorCatching = true;
    LogAddCallback(ErrorCatch);
}

CPyErrorLine::~CPyErrorLine() {
    LogRemoveCallback(ErrorCatch);
    t_errorCatching = false;
}

bool CPyErrorLine::Caught() const { return ErrorLine().Count() != 0; }

std::nullptr_t CPyErrorLine::Raise(PyObject* exception, const char* function) const {
    const TFArray<wchar>& line = ErrorLine();
    if (!line.Count())
        return PyRaise(exception, function, "refused");
    if (PyObject* text = PyStrFromWide(line.Ptr(), line.Count())) {
        PyErr_SetObject(exception, text);
        Py_DECREF(text);
    }
    return nullptr;
}

std::nullptr_t CPyErrorLine::RaiseNamed(PyObject* exception, const char* function, const char* fallback) const {
    const TFArray<wchar>& line = ErrorLine();
    if (!line.Count())
        return PyRaise(exception, function, "%s", fallback);
    unsigned length = 0;
    while (length < line.Count() && line[length] != '\n')
        ++length;
    TFArray<wchar> row;
    row.Copy(line.Ptr(), length);
    row.Add(0);
    return PyRaise(exception, function, "%S", row.Ptr());
}

namespace {

// The call PyArgParseTuple read last: its function and its arguments' identities. The
// arguments are compared, never read: they may be gone by the time a converter asks.
struct ParsedCall {
    static constexpr size_t NAME_CHARS = 64, ITEMS = 8;
    char function[NAME_CHARS];
    PyObject* items[ITEMS];
    Py_ssize_t count;
};
ParsedCall s_parsed;

// The C types of the integer units. The interpreter keeps the low bits of a number that
// 'B', 'H', 'I', 'k' and 'K' cannot hold, so that -1 becomes 4294967295 and 2**32 becomes
// 0; every unit is therefore checked against its type's range before the parse.
struct IntUnit {
    char unit;
    const char* type;
    long long min;
    unsigned long long max;
};
constexpr IntUnit INT_UNITS[] = {
    {'b', "unsigned char", 0, UCHAR_MAX},
    {'B', "unsigned char", 0, UCHAR_MAX},
    {'h', "short", SHRT_MIN, SHRT_MAX},
    {'H', "unsigned short", 0, USHRT_MAX},
    {'i', "int", INT_MIN, INT_MAX},
    {'I', "unsigned int", 0, UINT_MAX},
    {'l', "long", LONG_MIN, LONG_MAX},
    {'k', "unsigned long", 0, ULONG_MAX},
    {'L', "long long", LLONG_MIN, LLONG_MAX},
    {'K', "unsigned long long", 0, ULLONG_MAX},
    {'n', "Py_ssize_t", PY_SSIZE_T_MIN, PY_SSIZE_T_MAX},
};

const IntUnit* FindIntUnit(char unit) {
    for (const IntUnit& entry : INT_UNITS)
        if (entry.unit == unit)
            return &entry;
    return nullptr;
}

// Whether the integer (or object with __index__) obj fits the unit's type; 1 yes, 0 no, -1
// with the error of its __index__ set. Anything else is left to the parser to refuse.
int IntFits(PyObject* obj, const IntUnit& unit) {
    if (PyFloat_Check(obj) || !PyIndex_Check(obj))
        return 1;
    PyObject* number = PyLong_Check(obj) ? Py_NewRef(obj) : PyNumber_Index(obj);
    if (!number)
        return -1;
    int overflow;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    int fits = !overflow && value >= unit.min && (value < 0 || static_cast<unsigned long long>(value) <= unit.max);
    if (overflow > 0 && unit.max > static_cast<unsigned long long>(LLONG_MAX)) {
        const unsigned long long large = PyLong_AsUnsignedLongLong(number);
        fits = !PyErr_Occurred() && large <= unit.max;
    }
    PyErr_Clear();
    Py_DECREF(number);
    return fits;
}

// The next unit of a format at *format (past '|' and '$'), stepped over; 0 at the end of
// the units. A parenthesised group is one unit ('(') whose items are not looked into.
char NextUnit(const char** format) {
    const char* f = *format;
    while (*f == '|' || *f == '$')
        ++f;
    const char unit = *f;
    if (!unit || unit == ':' || unit == ';')
        return 0;
    if (unit == '(') {
        for (int depth = 0; *f;) {
            depth += *f == '(' ? 1 : *f == ')' ? -1 : 0;
            ++f;
            if (!depth)
                break;
        }
    } else {
        f += unit == 'e' && f[1] ? 2 : 1;  // "es", "et"
    }
    while (*f == '#' || *f == '*' || *f == '!' || *f == '&')
        ++f;
    *format = f;
    return unit;
}

// Refuses, before the parse, an integer argument its unit's type cannot hold: OverflowError
// "<function>: argument 2 is out of range for unsigned int (0 to 4294967295)", or naming
// the keyword. False with the error set.
bool IntsFit(PyObject* args, PyObject* kwargs, const char* format, char** keywords, const char* function) {
    const Py_ssize_t given = PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
    Py_ssize_t i = 0;
    bool keywordsEnded = !keywords;
    for (char unit; (unit = NextUnit(&format)) != 0; ++i) {
        const char* keyword = nullptr;
        if (!keywordsEnded) {
            keyword = keywords[i];
            keywordsEnded = !keyword;
        }
        const IntUnit* type = FindIntUnit(unit);
        PyObject* obj = nullptr;
        if (i < given)
            obj = PyTuple_GET_ITEM(args, i);
        else if (kwargs && keyword && *keyword)
            obj = PyDict_GetItemString(kwargs, keyword);
        if (!type || !obj)
            continue;
        const int fits = IntFits(obj, *type);
        if (fits < 0)
            return false;
        if (fits)
            continue;
        TFArray<char> message;
        if (*function)
            StrPrintfAppend(&message, "%s: ", function);
        if (i < given)
            StrPrintfAppend(&message, "argument %zd", i + 1);
        else
            StrPrintfAppend(&message, "argument '%s'", keyword);
        StrPrintfAppend(&message, " is out of range for %s (%lld to %llu)", type->type, type->min, type->max);
        PyErr_SetString(PyExc_OverflowError, message.Ptr());
        return false;
    }
    return true;
}

// Remembers the call, refuses integers their units cannot hold, parses it with parse and
// names the function in a number conversion's error (see PyArgParseTuple).
template <class Parse>
int ParseNamed(PyObject* args, PyObject* kwargs, const char* format, char** keywords, Parse parse) {
    const char* name = std::strchr(format, ':');
    const bool named = name && !std::strchr(format, ';') && !std::strchr(format, '&');
    StrCopy(s_parsed.function, name ? name + 1 : "", ParsedCall::NAME_CHARS);
    s_parsed.count = PyTuple_Check(args) ? std::min<Py_ssize_t>(PyTuple_GET_SIZE(args), ParsedCall::ITEMS) : 0;
    for (Py_ssize_t i = 0; i < s_parsed.count; ++i)
        s_parsed.items[i] = PyTuple_GET_ITEM(args, i);
    if (!IntsFit(args, kwargs, format, keywords, s_parsed.function))
        return 0;
    const int parsed = parse();
    if (!parsed && named)
        PyErrNameCall(s_parsed.function);
    return parsed;
}

}  // namespace

int PyArgParseTuple(PyObject* args, const char* format, ...) {
    va_list va;
    va_start(va, format);
    const int parsed = ParseNamed(args, nullptr, format, nullptr, [&] { return PyArg_VaParse(args, format, va); });
    va_end(va);
    return parsed;
}

int PyArgParseTupleAndKeywords(PyObject* args, PyObject* kwargs, const char* format, char** keywords, ...) {
    va_list va;
    va_start(va, keywords);
    const int parsed =
        ParseNamed(args, kwargs, format, keywords,
                   [&] { return PyArg_VaParseTupleAndKeywords(args, kwargs, format, keywords, va); });
    va_end(va);
    return parsed;
}

bool PyErrNameCall(const char* function, const char* name) {
    if (!*function || !(PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError) ||
                        PyErr_ExceptionMatches(PyExc_ValueError)))
        return false;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* text = value ? PyObject_Str(value) : nullptr;
    const char* message = text ? PyUnicode_AsUTF8(text) : nullptr;
    if (!message || !strncmp(message, function, strlen(function))) {
        PyErr_Restore(type, value, traceback);
    } else {
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        if (name)
            PyRaise(type, function, "%s: %s", name, message);
        else
            PyRaise(type, function, "%s", message);
        Py_DECREF(type);
    }
    Py_XDECREF(text);
    return false;
}

const char* PyArgParsedFunction(PyObject* obj, unsigned* position) {
    for (Py_ssize_t i = 0; i < s_parsed.count; ++i) {
        if (s_parsed.items[i] == obj && *s_parsed.function) {
            *position = unsigned(i + 1);
            return s_parsed.function;
        }
    }
    return nullptr;
}

bool PyArgNumber(PyObject* obj, const char* function, const char* name, double* out) {
    *out = PyFloat_AsDouble(obj);
    if (!(*out == -1.0 && PyErr_Occurred()))
        return true;
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyRaise(PyExc_TypeError, function, "%s must be a number, not %s", name, Py_TYPE(obj)->tp_name);
        return false;
    }
    return PyErrNameCall(function, name);
}

CPyItemName::CPyItemName(const char* list, size_t i) {
    std::snprintf(text, sizeof(text), "%s item %zu", list, i);
}

std::nullptr_t PyErrExpected(const char* function, const char* typeName) {
    PyErr_Format(PyExc_TypeError, "%s expected a %s.", function, typeName);
    return nullptr;
}

bool PyArgBool(PyObject* obj, const char* function, bool* out) {
    if (!PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "%s expected bool.", function);
        return false;
    }
    *out = obj == Py_True;
    return true;
}

bool PyArgNoKeywords(PyObject* kwargs, const char* function) {
    if (!kwargs || !PyDict_GET_SIZE(kwargs))
        return true;
    PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", function);
    return false;
}

bool PyPathWiden(const char* utf8, wchar (&path)[MAX_PATH_CHARS]) {
    unsigned out = 0;
    for (const char* p = utf8; *p;) {
        const char* start = p;
        u32 cp = Utf8Next(p);
        // The decoder answers U+FFFD for one malformed byte; the character itself takes 3.
        if (cp == 0xFFFD && p - start == 1)
            return false;
        wchar units[2];
        unsigned count = 1;
        if (cp >= 0x10000) {
            units[0] = static_cast<wchar>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<wchar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<wchar>(cp);
        }
        if (out + count >= MAX_PATH_CHARS)
            return false;
        for (unsigned i = 0; i < count; ++i)
            path[out++] = units[i];
    }
    path[out] = 0;
    return true;
}

bool PyArgPath(const char* utf8, wchar (&path)[MAX_PATH_CHARS], const char* function) {
    if (PyPathWiden(utf8, path))
        return true;
    PyRaise(PyExc_ValueError, function, "the file name is not UTF-8 or longer than %u characters",
            MAX_PATH_CHARS - 1);
    return false;
}

CPyText::CPyText(const char* utf8) { Set(utf8, strlen(utf8)); }

CPyText::CPyText(const char* utf8, size_t bytes) { Set(utf8, bytes); }

// A UTF-8 text never needs more UTF-16 units than it has bytes.
void CPyText::Set(const char* utf8, size_t bytes) {
    m_text = u"";
    m_length = 0;
    m_ok = bytes <= PY_TEXT_MAX_BYTES;
    if (!m_ok) {
        PyErr_Format(PyExc_MemoryError, "a text of %zu bytes is too long for the engine (at most %u)", bytes,
                     PY_TEXT_MAX_BYTES);
        return;
    }
    unsigned chars = static_cast<unsigned>(bytes) + 1;
    wchar* text = m_small;
    if (chars > SMALL_CHARS) {
        m_large.SetCount(chars);
        text = m_large.Ptr();
    }
    m_length = StrSystemToUtf16(text, utf8, chars);
    m_text = text;
}

PyObject* PyStrFromWide(const wchar* text) { return PyStrFromWide(text, text ? StrLen(text) : 0); }

PyObject* PyStrFromWide(const wchar* text, size_t length) {
    if (!text)
        return PyUnicode_New(0, 0);
    int order = std::endian::native == std::endian::little ? -1 : 1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text), Py_ssize_t(length * sizeof(wchar)),
                                 "replace", &order);
}

std::nullptr_t PyRaise(PyObject* exception, const char* function, const char* format, ...) {
    TFArray<char> message;
    StrPrintfAppend(&message, "%s: ", function);
    va_list args;
    va_start(args, format);
    StrPrintfAppendV(&message, format, args);
    va_end(args);
    PyErr_SetString(exception, message.Ptr());
    return nullptr;
}

std::nullptr_t PyRaiseQuitStopped(const char* function) {
    if (PyErr_CheckSignals() < 0)
        return nullptr;
    return PyRaise(PyExc_RuntimeError, function, "stopped by a quit signal");
}

bool PyModuleAddConstants(PyObject* module, const PyIntConstant* constants, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0)
            return false;
    }
    return true;
}

bool PyModuleAddType(PyObject* module, const char* name, PyScriptType& type) {
    PyTypeObject* object = PyTypeReady(type);
    return object && PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(object)) == 0;
}

bool PyModuleAddExit(PyMethodDef& exit) {
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* function = atexit ? PyCFunction_New(&exit, nullptr) : nullptr;
    PyObject* done = function ? PyObject_CallMethod(atexit, "register", "O", function) : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(function);
    Py_XDECREF(atexit);
    return done != nullptr;
}

std::nullptr_t PyModuleDrop(PyObject* module) {
    Py_XDECREF(module);
    return nullptr;
}
