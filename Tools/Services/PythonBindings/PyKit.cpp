#include "Tools/Services/PythonBindings/PyKit.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/File/FileArchive.h"
#include "Tools/Services/PythonBindings/PyGuard.h"

namespace {

void TypeFill(PyScriptType& type) {
    PyTypeObject* object = &type.object;
    if (!object->tp_name) {
        Py_SET_REFCNT(object, 1);
        object->tp_name = type.name;
        object->tp_basicsize = type.size;
        object->tp_dealloc = type.dealloc;
        object->tp_flags = Py_TPFLAGS_DEFAULT;
        object->tp_doc = type.doc && *type.doc ? type.doc : nullptr;  // "" goes in by Readied
        object->tp_methods = type.methods;
        object->tp_members = type.members;
        object->tp_new = type.create;
        PyGuardType(object);
    }
}

thread_local bool t_errorCatching;

TFArray<wchar>& ErrorLine() {
    thread_local TFArray<wchar> t_line;
    return t_line;
}

// Keeps the line as the script's exception will say it: without the log's "Error: "
// (some services open their lines with it, which names the log's severity, not the
// fault) and without its line end.
void ErrorCatch(int severity, const wchar* text) {
    if (severity != LOG_TYPE_ERROR || !t_errorCatching)
        return;
    static constexpr wchar SEVERITY[] = u"Error: ";
    constexpr unsigned SEVERITY_CHARS = arrsize(SEVERITY) - 1;
    if (!StrCmp(text, SEVERITY, SEVERITY_CHARS))
        text += SEVERITY_CHARS;
    unsigned length = StrLen(text);
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    ErrorLine().Copy(text, length);
}

// Readies a filled type. The interpreter answers None for the __doc__ of a static type
// whose doc string is empty, so an empty one goes into the type's dictionary instead,
// where __doc__ is read when the type has none of its own.
PyTypeObject* Readied(PyScriptType& type) {
    PyTypeObject* object = &type.object;
    if (PyType_Ready(object) < 0)
        return nullptr;
    if (type.doc && !*type.doc) {
        PyObject* empty = PyUnicode_FromString("");
        const bool set = empty && PyDict_SetItemString(object->tp_dict, "__doc__", empty) == 0;
        Py_XDECREF(empty);
        if (!set)
            return nullptr;
        PyType_Modified(object);
    }
    return object;
}

}  // namespace

PyTypeObject* PyTypeReady(PyScriptType& type) {
    PyTypeObject* object = &type.object;
    if (object->tp_flags & Py_TPFLAGS_READY)
        return object;
    TypeFill(type);
    return Readied(type);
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
    return Readied(type);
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

// The call PyArgParseTuple read last: its function and its arguments' identities, and the
// negative numbers its unsigned units read as words (-1 as 4294967295 for 'I'), which its
// messages name as written (PyRaise). The arguments are compared, never read: they may be
// gone by the time a converter asks.
struct ParsedCall {
    static constexpr size_t ITEMS = 8;
    const char* function = "";  // in the format, which lives as long as the program
    PyObject* items[ITEMS];
    Py_ssize_t count = 0;
    i64 negatives[ITEMS];
    unsigned negativeCount = 0;

    void AddNegative(i64 value) {
        if (negativeCount < ITEMS)
            negatives[negativeCount++] = value;
    }
};
ParsedCall s_parsed;

// The integer units and the values each takes. Units the interpreter checks itself ('b',
// 'h', 'i', 'l', 'L', 'n') keep their C type's range. The unsigned units it reads
// without a check keep the low bits of any number, so -1 is all bits set: they take what
// their width holds read either way (a 32-bit word written as -100 or as 4294967196) and
// refuse the rest, which would otherwise come out as another number ('I' given 2**32
// would be 0). 'k' is the 32-bit unsigned long of the scripts' formats: it takes 32 bits,
// of which a binding reads the low 32 of the unsigned long it is given. 'k' and 'K' take
// ints only, as the interpreter's parser does; the others any object with __index__.
struct IntUnit {
    char unit;
    const char* type;
    long long min;
    unsigned long long max;
    bool index;

    // Reads a negative number as an unsigned word.
    constexpr bool Wraps() const { return min < 0 && max > static_cast<unsigned long long>(-(min + 1)); }
};
constexpr IntUnit INT_UNITS[] = {
    {'b', "unsigned char", 0, UCHAR_MAX, true},
    {'B', "8 bits", SCHAR_MIN, UCHAR_MAX, true},
    {'h', "short", SHRT_MIN, SHRT_MAX, true},
    {'H', "16 bits", SHRT_MIN, USHRT_MAX, true},
    {'i', "int", INT_MIN, INT_MAX, true},
    {'I', "32 bits", INT_MIN, UINT_MAX, true},
    {'l', "long", LONG_MIN, LONG_MAX, true},
    {'k', "32 bits", INT_MIN, UINT_MAX, false},
    {'L', "long long", LLONG_MIN, LLONG_MAX, true},
    {'K', "64 bits", LLONG_MIN, ULLONG_MAX, false},
    {'n', "Py_ssize_t", PY_SSIZE_T_MIN, PY_SSIZE_T_MAX, true},
};
// An int of one digit (below 2**30 in size) fits every unit whose range holds
// -2**30 ... 2**30: such units need no further look at it.
constexpr long long ONE_DIGIT = 1LL << 30;

constexpr bool TakesOneDigit(const IntUnit& unit) {
    return unit.min <= -ONE_DIGIT && unit.max >= static_cast<unsigned long long>(ONE_DIGIT);
}

const IntUnit* FindIntUnit(char unit) {
    for (const IntUnit& entry : INT_UNITS)
        if (entry.unit == unit)
            return &entry;
    return nullptr;
}

// Whether the integer (or object with __index__) obj fits the unit's range; 1 yes, 0 no,
// -1 with the error of its __index__ set. Anything else is left to the parser to refuse.
// A negative number that a unit reads as a word is kept in s_parsed.
int IntFits(PyObject* obj, const IntUnit& unit) {
    if (!unit.index && !PyLong_Check(obj))
        return 1;
    PyObject* number = PyArgIndex(obj);
    if (!number)
        return PyErr_Occurred() ? -1 : 1;
    int overflow;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    int fits = !overflow && value >= unit.min && (value < 0 || static_cast<unsigned long long>(value) <= unit.max);
    if (fits && value < 0 && unit.Wraps())
        s_parsed.AddNegative(value);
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

// What a format asks of its call before the parse, read once per format: its function,
// whether errors are to be named by it, and the integer units by argument position.
struct FormatPlan {
    struct Int {
        unsigned position;
        const IntUnit* unit;
        bool oneDigit;  // takes every int of one digit
    };
    const char* function;
    bool named;
    std::vector<Int> ints;
};

FormatPlan MakePlan(const char* format) {
    FormatPlan plan;
    const char* name = std::strchr(format, ':');
    plan.function = name ? name + 1 : "";
    plan.named = name && !std::strchr(format, ';') && !std::strchr(format, '&');
    unsigned position = 0;
    for (char unit; (unit = NextUnit(&format)) != 0; ++position)
        if (const IntUnit* type = FindIntUnit(unit))
            plan.ints.push_back({position, type, TakesOneDigit(*type)});
    return plan;
}

// The plans by format address: every call parses with a literal format, so its address
// names it for the program's life. Open addressing; a full table leaves further formats
// to be planned at each call.
class CFormatPlans {
public:
    const FormatPlan* Find(const char* format) {
        const size_t hash = (reinterpret_cast<uintptr_t>(format) * 0x9E3779B97F4A7C15ull) >> (64 - SLOT_BITS);
        for (size_t probe = 0; probe < SLOTS; ++probe) {
            Slot& slot = m_slots[(hash + probe) & (SLOTS - 1)];
            if (slot.format == format)
                return slot.plan;
            if (!slot.format) {
                if (m_used * 4 >= SLOTS * 3)
                    return nullptr;
                ++m_used;
                slot.format = format;
                slot.plan = new FormatPlan(MakePlan(format));
                return slot.plan;
            }
        }
        return nullptr;
    }

private:
    static constexpr unsigned SLOT_BITS = 11;
    static constexpr size_t SLOTS = size_t(1) << SLOT_BITS;
    // Plans are kept to the end: static destruction may come after the heap is gone.
    struct Slot {
        const char* format;
        FormatPlan* plan;
    };
    Slot m_slots[SLOTS] = {};
    size_t m_used = 0;
};
CFormatPlans s_plans;

// The keyword of the unit at position, or null: keywords list one name per unit ("" for
// a positional-only one) up to a null.
const char* KeywordAt(char** keywords, unsigned position) {
    if (!keywords)
        return nullptr;
    for (unsigned i = 0; i < position; ++i)
        if (!keywords[i])
            return nullptr;
    return keywords[position];
}

// OverflowError "<function>: argument 2 is out of range for int (-2147483648 to
// 2147483647)", or naming the keyword when there is one. False.
[[gnu::noinline]] bool RefuseInt(const FormatPlan& plan, const FormatPlan::Int& slot, const char* keyword) {
    TFArray<char> message;
    if (*plan.function)
        StrPrintfAppend(&message, "%s: ", plan.function);
    if (keyword)
        StrPrintfAppend(&message, "argument '%s'", keyword);
    else
        StrPrintfAppend(&message, "argument %u", slot.position + 1);
    StrPrintfAppend(&message, " is out of range for %s (%lld to %llu)", slot.unit->type, slot.unit->min,
                    slot.unit->max);
    PyErr_SetString(PyExc_OverflowError, message.Ptr());
    return false;
}

// Refuses, before the parse, an integer argument outside its unit's range (RefuseInt).
// False with the error set. Hot: an int of one digit passes on a look at its size.
bool IntsFit(PyObject* args, PyObject* kwargs, char** keywords, const FormatPlan& plan) {
    const Py_ssize_t given = PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
    for (const FormatPlan::Int& slot : plan.ints) {
        const char* keyword = nullptr;
        PyObject* obj = nullptr;
        if (Py_ssize_t(slot.position) < given) {
            obj = PyTuple_GET_ITEM(args, slot.position);
            if (slot.oneDigit && PyLong_CheckExact(obj) && size_t(Py_SIZE(obj) + 1) <= 2) {
                if (Py_SIZE(obj) < 0 && slot.unit->Wraps())
                    s_parsed.AddNegative(PyLong_AsLongLong(obj));
                continue;
            }
        } else if (kwargs && (keyword = KeywordAt(keywords, slot.position)) && *keyword) {
            obj = PyDict_GetItemString(kwargs, keyword);
        } else {
            continue;
        }
        if (!obj)
            continue;
        const int fits = IntFits(obj, *slot.unit);
        if (fits <= 0)
            return fits < 0 ? false : RefuseInt(plan, slot, keyword);
    }
    return true;
}

// Remembers the call, refuses integers outside their units' ranges, parses it with parse
// and names the function in a number conversion's error (see PyArgParseTuple).
template <class Parse>
int ParseNamed(PyObject* args, PyObject* kwargs, const char* format, char** keywords, Parse parse) {
    const FormatPlan* cached = s_plans.Find(format);
    FormatPlan unplanned;
    if (!cached)
        unplanned = MakePlan(format);
    const FormatPlan& plan = cached ? *cached : unplanned;
    s_parsed.function = plan.function;
    s_parsed.count = PyTuple_Check(args) ? std::min<Py_ssize_t>(PyTuple_GET_SIZE(args), ParsedCall::ITEMS) : 0;
    for (Py_ssize_t i = 0; i < s_parsed.count; ++i)
        s_parsed.items[i] = PyTuple_GET_ITEM(args, i);
    s_parsed.negativeCount = 0;
    if (!IntsFit(args, kwargs, keywords, plan))
        return 0;
    const int parsed = parse();
    if (!parsed && plan.named)
        PyErrNameCall(plan.function);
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
    TFArray<char> named;
    if (message && strncmp(message, function, strlen(function))) {
        if (name)
            StrPrintfAppend(&named, "%s: %s: %s", function, name, message);
        else
            StrPrintfAppend(&named, "%s: %s", function, message);
    }
    // Made here rather than raised by type: an error whose type takes more than its
    // message (UnicodeEncodeError, a ValueError) stays as it came.
    PyObject* renamed = named.Count() ? PyObject_CallFunction(type, "s", named.Ptr()) : nullptr;
    if (!renamed) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    } else {
        PyErr_SetObject(type, renamed);
        Py_DECREF(renamed);
        Py_DECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
    Py_XDECREF(text);
    return false;
}

namespace {

// The negative numbers the unsigned units of function's call read, when it is the call
// PyArgParseTuple read last; none otherwise.
std::span<const i64> WrittenNegatives(const char* function) {
    if (strcmp(function, s_parsed.function))
        return {};
    return std::span<const i64>(s_parsed.negatives, s_parsed.negativeCount);
}

}  // namespace

long long PyArgWritten(const char* function, unsigned word) {
    for (const i64 number : WrittenNegatives(function))
        if (static_cast<unsigned>(number) == word)
            return number;
    return word;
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

PyObject* PyArgIndex(PyObject* obj) {
    if (PyLong_Check(obj))
        return Py_NewRef(obj);
    if (PyFloat_Check(obj) || !PyIndex_Check(obj))
        return nullptr;
    return PyNumber_Index(obj);
}

bool PyArgSides(long long width, long long height, long long most, const char* function) {
    const char* side = width < 1 || width > most ? "width" : height < 1 || height > most ? "height" : nullptr;
    if (!side)
        return true;
    long long value = side[0] == 'w' ? width : height;
    if (value > INT_MAX && value <= UINT_MAX)  // a word the call may have read from a negative number
        value = PyArgWritten(function, unsigned(value));
    PyRaise(PyExc_ValueError, function, "the %s %lld is not 1 to %lld", side, value, most);
    return false;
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

namespace {

enum WidenResult { WIDEN_OK, WIDEN_NOT_ENCODED, WIDEN_NULL, WIDEN_TOO_LONG };

// The name (a str) as a path; WIDEN_NOT_ENCODED leaves the encoding's error set.
WidenResult WidenName(PyObject* name, wchar (&path)[MAX_PATH_CHARS]) {
    PyObject* bytes = PyUnicode_EncodeFSDefault(name);
    if (!bytes)
        return WIDEN_NOT_ENCODED;
    const char* text = PyBytes_AS_STRING(bytes);
    const size_t size = size_t(PyBytes_GET_SIZE(bytes));
    // A unit takes at least one byte: a name of as many bytes as this holds is too long.
    wchar wide[3 * MAX_PATH_CHARS];
    WidenResult result = WIDEN_OK;
    if (strlen(text) != size)
        result = WIDEN_NULL;
    else if (size >= arrsize(wide) || StrSystemNameToUtf16(wide, text, arrsize(wide)) >= MAX_PATH_CHARS)
        result = WIDEN_TOO_LONG;
    else if (ExtractArchiveFileId(wide)) {
        // A short name of characters at or above U+0100 ("文件") reads as an archive's file id
        // path, which no script names: "./" keeps it the file in the current folder.
        StrCopy(path, u"./", MAX_PATH_CHARS);
        StrCopy(path + 2, wide, MAX_PATH_CHARS - 2);
    } else {
        StrCopy(path, wide, MAX_PATH_CHARS);
    }
    Py_DECREF(bytes);
    return result;
}

}  // namespace

bool PyPathWiden(PyObject* name, wchar (&path)[MAX_PATH_CHARS]) {
    if (!PyUnicode_Check(name))
        return false;
    const WidenResult result = WidenName(name, path);
    if (result == WIDEN_NOT_ENCODED)
        PyErr_Clear();
    return result == WIDEN_OK;
}

int PyArgPath(PyObject* name, void* path) {
    unsigned position = 0;
    const char* function = PyArgParsedFunction(name, &position);
    if (!function)
        function = "file name";
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "%s() argument %u must be str, not %.200s", function, position,
                     Py_TYPE(name)->tp_name);
        return 0;
    }
    switch (WidenName(name, *static_cast<wchar(*)[MAX_PATH_CHARS]>(path))) {
        case WIDEN_OK: return 1;
        case WIDEN_NOT_ENCODED: PyErrNameCall(function); break;
        case WIDEN_NULL: PyRaise(PyExc_ValueError, function, "embedded null character"); break;
        case WIDEN_TOO_LONG:
            PyRaise(PyExc_ValueError, function, "the file name is longer than %u characters", MAX_PATH_CHARS - 1);
            break;
    }
    return 0;
}

CPyText::CPyText(const char* utf8) { Set(utf8, strlen(utf8)); }

CPyText::CPyText(const char* utf8, size_t bytes) { Set(utf8, bytes); }

CPyText::CPyText(const char* utf8, PyTextUnits units) {
    // A unit comes from at most three bytes, a pair of units from four: these bytes hold
    // the units and the character after them.
    size_t bytes = strnlen(utf8, size_t(units.count) * 3 + 4);
    // A character the byte count cuts would widen to U+FFFD: it is left out whole
    // (continuation bytes are 10xxxxxx).
    while (utf8[bytes] && bytes && (u8(utf8[bytes]) & 0xC0) == 0x80)
        --bytes;
    Set(utf8, bytes);
    if (m_length <= units.count)
        return;
    m_length = units.count;
    if (m_length && (m_text[m_length - 1] & 0xFC00) == 0xD800)
        --m_length;  // the high half of a pair whose low half is cut off
    (m_text == m_small ? m_small : m_large.Ptr())[m_length] = 0;
}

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
    // Names and texts from outside are escaped as in the log: a traceback or an uncaught
    // exception prints the message, where a name could otherwise start a line of its own.
    // A word the function's call read from a negative number is named as the script wrote
    // it: "point -1 is past the 3 points", not "point 4294967295".
    const std::span<const i64> written = WrittenNegatives(function);
    va_list args;
    va_start(args, format);
    StrPrintfAppendLineV(&message, format, args, written.data(), unsigned(written.size()));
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
