// The kit every engine script module is built with: script types, argument reading,
// texts and file names crossing into the engine, the exceptions scripts see, and the
// pieces of a module's init function. Scripting thread only (the interpreter lock is
// held); nothing here is locked.
//
// The rules a module follows, in one place:
//  - A script type wraps one engine object. It cannot be subclassed and has no doc
//    string unless its module documents one. Arguments are tested against the exact
//    type object, never a subclass (PyArgExact).
//  - Each type offers one wrap helper (engine object -> new script object, through
//    PyObjectNew) and one read helper (script object -> engine object, through
//    PyArgExact), declared in its module's header; other modules use those two only.
//  - A type is readied by whichever module needs it first: PyObjectNew readies it, and
//    the module's init function adds it (PyModuleAddType). A module higher in the
//    module table may therefore make objects of a type whose module comes later.
//  - A flag argument is set only when it is the True object (PyArgFlag); an argument
//    that must be a bool is checked with PyArgBool.
//  - Refusals leave the engine state as it was and raise: a wrong argument type
//    TypeError, an index out of range IndexError, a value the engine refuses
//    ValueError, an operation that failed RuntimeError. A call that would otherwise
//    fail without an error of its own raises TypeError naming the function and what was
//    wrong ("setPixel: (4, 0) is outside the 4x4 image"), through PyRaise.
//  - File names are taken as the interpreter's own file functions take them (surrogate
//    escapes included) and widened into a path of at most MAX_PATH_CHARS units with its
//    terminator; a longer name raises ValueError (PyArgPath).
//  - Other texts cross whole, in UTF-8 both ways: CPyText widens an argument, and
//    PyStrFromWide makes a result string. Nothing passes through fixed-size buffers.
//  - A module's init function either returns the complete module or fails with the
//    interpreter's error set, so the import fails and start-up reports it.
#pragma once

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <cstring>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

// ---- Script types -----------------------------------------------------------------------

// A script type described once by its module; PyTypeReady fills `object` from the
// description and readies it on first use. Flags are the interpreter's defaults: no
// subclassing, no garbage collection (objects must not hold reference cycles).
struct PyScriptType {
    const char* name;       // "module.Type", as messages name it
    Py_ssize_t size;        // bytes of the object struct (PyObject_HEAD first)
    destructor dealloc;     // releases what the object owns, then Py_TYPE(self)->tp_free
    newfunc create;         // the constructor scripts call; null: only modules make them
    PyMethodDef* methods;   // null-terminated table, or null
    PyMemberDef* members;   // null-terminated table, or null
    const char* doc;        // null: no doc string (__doc__ is None); "": an empty one
    PyTypeObject object;    // leave zero; the type object scripts see
};

// The ready type object; null with the interpreter's error set when it cannot be made
// ready. Cheap once ready.
PyTypeObject* PyTypeReady(PyScriptType& type);
// PyTypeReady for a type whose objects may hold reference cycles: they take part in the
// cycle collector (allocate with PyObject_GC_New, untrack first in dealloc).
PyTypeObject* PyTypeReadyGc(PyScriptType& type, traverseproc traverse, inquiry clear);

inline bool PyIsExact(PyObject* obj, PyScriptType& type) { return Py_IS_TYPE(obj, &type.object); }

// A new object of the type (the type readied if no module did yet), zero past its
// header; null with the error set.
template <class T>
T* PyObjectNew(PyScriptType& type) {
    PyTypeObject* object = PyTypeReady(type);
    return object ? reinterpret_cast<T*>(object->tp_alloc(object, 0)) : nullptr;
}

// Raises TypeError "<function> expected a <type name>." and returns null.
std::nullptr_t PyErrExpected(const char* function, const char* typeName);

// obj as the type's struct when obj is exactly of the type; otherwise null with
// TypeError "<function> expected a <type name>.".
template <class T>
T* PyArgExact(PyObject* obj, PyScriptType& type, const char* function) {
    if (PyIsExact(obj, type))
        return reinterpret_cast<T*>(obj);
    return PyErrExpected(function, type.name);
}

// ---- Arguments ----------------------------------------------------------------------------

// The function named by a PyArg_ParseTuple format: "OO:cross" gives "cross".
inline const char* PyFormatName(const char* format) {
    const char* colon = std::strchr(format, ':');
    return colon ? colon + 1 : format;
}

// The interpreter's own argument parser names the function of its format in most errors
// ("cross() argument 1 must be str, not int") but not in those its number conversions
// raise: 'f', 'd', 'i' and the other numeric units leave "must be real number, not str".
// PyArgParseTuple parses as PyArg_ParseTuple does and gives such an error "<function>: "
// in front; formats with an O& converter or a ";message" keep their errors as they are.
// Every module built with the kit parses through it (and PyArgParseTupleAndKeywords, its
// twin with keywords): the plain names below mean them.
// Before the parse it refuses an integer argument outside its unit's range, where the
// interpreter would keep the low bits: 'b', 'h', 'i', 'l', 'L' and 'n' take their C
// type's range; 'B', 'H', 'I', 'k' and 'K' any value their width holds read signed or
// unsigned ('I' and 'k': -2**31 ... 2**32 - 1, so -1 is 0xFFFFFFFF; 'k' is a 32-bit word
// here too, whose unsigned long a binding reads the low 32 bits of). Anything else raises
// OverflowError "<function>: argument 1 is out of range for 32 bits (-2147483648 to
// 4294967295)". Units inside a parenthesised group are not looked into.
// It also remembers the call it parsed, for PyArgParsedFunction.
// The format must be a literal: what it asks is read once and kept by its address.
int PyArgParseTuple(PyObject* args, const char* format, ...);
int PyArgParseTupleAndKeywords(PyObject* args, PyObject* kwargs, const char* format, char** keywords, ...);
#undef PyArg_ParseTuple
#define PyArg_ParseTuple PyArgParseTuple
#undef PyArg_ParseTupleAndKeywords
#define PyArg_ParseTupleAndKeywords PyArgParseTupleAndKeywords
// word as the script wrote it, when the call of function that PyArgParseTuple read last
// took it from a negative number for an unsigned unit ('I' reads -1 as 4294967295); else
// word. For a check that names the number: PyRaise does the same for its own %u.
long long PyArgWritten(const char* function, unsigned word);
// The function of the call PyArgParseTuple read last, when obj is one of its arguments
// (*position: 1 for the first); null otherwise. Converters that are not told the function
// name it with this when they refuse an argument.
const char* PyArgParsedFunction(PyObject* obj, unsigned* position);

// Puts "<function>: " (with a name, "<function>: <name>: ") in front of a pending
// TypeError, OverflowError or ValueError, unless its text already starts with the
// function's name: the interpreter's own conversions raise them naming no call. Any other
// error is left as it is. Returns false, for a converter to return.
bool PyErrNameCall(const char* function, const char* name = nullptr);

// obj as a number (anything with __float__ or __index__); false with TypeError
// "<function>: <name> must be a number, not <type>" otherwise, and a number that does not
// convert (an int too large) named by PyErrNameCall.
bool PyArgNumber(PyObject* obj, const char* function, const char* name, double* out);
// obj as the interpreter's parser takes an integer for 'i', 'I' and 'k', and its integer
// conversions of list items: an int, or any object with __index__ (NumPy's integers among
// them), never a float. A new int; null with the error of its __index__ set, or null with
// no error when obj is no integer (the caller names what it expected).
PyObject* PyArgIndex(PyObject* obj);
// Whether width and height both lie in 1 ... most; false with ValueError "<function>: the
// height 0 is not 1 to 16384" naming the first side that does not, as the script wrote it
// (PyArgWritten).
bool PyArgSides(long long width, long long height, long long most, const char* function);
// Item i of a list argument as messages name it: "colors item 3".
struct CPyItemName {
    char text[48];
    CPyItemName(const char* list, size_t i);
};

// A flag counts as set only when it is the True object itself.
inline bool PyArgFlag(PyObject* obj) { return obj == Py_True; }
// *out := obj is True, when obj is a bool; otherwise false with TypeError
// "<function> expected bool.".
bool PyArgBool(PyObject* obj, const char* function, bool* out);
// False with TypeError "<function>() takes no keyword arguments" when a constructor got
// any; true otherwise.
bool PyArgNoKeywords(PyObject* kwargs, const char* function);

// Widens the file name name (a str) into path, taken as the interpreter's own file
// functions take it: in the file-system encoding with surrogate escapes, so that a name
// os.listdir gave for bytes that are not UTF-8 names that file (StrSystemNameToUtf16).
// False, with no error set, when it cannot name a file: it holds a null character, a
// lone surrogate the encoding refuses, or needs more than MAX_PATH_CHARS - 1 units (a cut
// name would name another file).
bool PyPathWiden(PyObject* name, wchar (&path)[MAX_PATH_CHARS]);
// The file name argument of a call, as an "O&" converter into a wchar[MAX_PATH_CHARS]:
// PyPathWiden, raising TypeError "<function>() argument <n> must be str, not <type>" for
// another type, ValueError "<function>: the file name ..." for a name it refuses, and the
// encoding's own UnicodeEncodeError for a lone surrogate it cannot take.
int PyArgPath(PyObject* name, void* path);

// The longest text CPyText widens: its UTF-16 copy, and an engine copy of that, stay
// below the allocator's limit.
constexpr unsigned PY_TEXT_MAX_BYTES = MAX_ALLOC / 2 - 2;

// The most UTF-16 units of a text that a fixed engine buffer takes.
struct PyTextUnits {
    unsigned count;
};

// A UTF-8 text widened whole into UTF-16 (malformed bytes, which the interpreter never
// hands over, become U+FFFD). Short texts stay in the object; longer ones take a block.
// A text of more than PY_TEXT_MAX_BYTES is refused before anything is allocated: the
// object is then empty and not Ok, with MemoryError set for the caller to return.
class CPyText {
public:
    explicit CPyText(const char* utf8);
    // bytes: the text's length in bytes, when the caller knows it.
    CPyText(const char* utf8, size_t bytes);
    // The text's first characters that fit units.count UTF-16 units: cut between two
    // characters, never inside a surrogate pair. Only the bytes those units can come from
    // are read.
    CPyText(const char* utf8, PyTextUnits units);
    CPyText(const CPyText&) = delete;
    CPyText& operator=(const CPyText&) = delete;

    bool Ok() const { return m_ok; }
    const wchar* Ptr() const { return m_text; }
    unsigned Length() const { return m_length; }

private:
    void Set(const char* utf8, size_t bytes);

    static constexpr unsigned SMALL_CHARS = 128;
    wchar m_small[SMALL_CHARS];
    TFArray<wchar> m_large;
    const wchar* m_text;
    unsigned m_length;
    bool m_ok;
};

// A new str of the UTF-16 text (surrogate pairs joined, lone surrogates as U+FFFD); the
// empty str for null. Null with the error set only when memory runs out.
PyObject* PyStrFromWide(const wchar* text);
PyObject* PyStrFromWide(const wchar* text, size_t length);

// A list's items as they were when it was read: a tuple copy. A conversion of an item
// may run script code (an item's __float__) that changes the list; the copy keeps what
// is read, and every item, alive meanwhile. Not Ok, with MemoryError set, when the copy
// could not be made. A null list has no items.
class CPyItems {
public:
    explicit CPyItems(PyObject* list) : m_tuple(list ? PyList_AsTuple(list) : PyTuple_New(0)) {}
    ~CPyItems() { Py_XDECREF(m_tuple); }
    CPyItems(const CPyItems&) = delete;
    CPyItems& operator=(const CPyItems&) = delete;

    bool Ok() const { return m_tuple != nullptr; }
    Py_ssize_t Count() const { return PyTuple_GET_SIZE(m_tuple); }
    PyObject* operator[](Py_ssize_t i) const { return PyTuple_GET_ITEM(m_tuple, i); }

private:
    PyObject* m_tuple;
};

// ---- Exceptions -------------------------------------------------------------------------

// Raises exception with "<function>: <message>", the message formatted whole by the
// engine's printf (Core/Basics/Str.h: %s narrow UTF-8, %S wide) with the control
// characters of string arguments escaped as in the log; returns null for the caller to
// return.
std::nullptr_t PyRaise(PyObject* exception, const char* function, const char* format, ...);

// For long engine work that a quit signal stopped between its items: the script's
// exception for the signal when one is pending, else RuntimeError "<function>: stopped by
// a quit signal" (the signal came while the scripts' DESTROY handlers ran); null. The
// unfinished result is never returned.
std::nullptr_t PyRaiseQuitStopped(const char* function);

// While it lives, keeps the last Error line the calling thread logs: engine services
// report what they refuse that way, and scripts get that text in their exception (less a
// leading "Error: ", the log's word for the line's severity).
// Scripting thread only; one at a time.
class CPyErrorLine {
public:
    CPyErrorLine();
    ~CPyErrorLine();
    CPyErrorLine(const CPyErrorLine&) = delete;
    CPyErrorLine& operator=(const CPyErrorLine&) = delete;

    bool Caught() const;
    // Raises exception with the line, or "<function>: refused" when none came. Null.
    std::nullptr_t Raise(PyObject* exception, const char* function) const;
    // Raises exception with "<function>: " and the line's first row, or with
    // "<function>: <fallback>" when none came. Null.
    std::nullptr_t RaiseNamed(PyObject* exception, const char* function, const char* fallback) const;
};

// ---- Modules ----------------------------------------------------------------------------

struct PyIntConstant {
    const char* name;
    long value;
};

// Adds each constant as an int; false with the error set.
bool PyModuleAddConstants(PyObject* module, const PyIntConstant* constants, size_t count);
template <size_t N>
bool PyModuleAddConstants(PyObject* module, const PyIntConstant (&constants)[N]) {
    return PyModuleAddConstants(module, constants, N);
}
// Readies the type if no module did yet and adds it under name; false with the error
// set.
bool PyModuleAddType(PyObject* module, const char* name, PyScriptType& type);
// Has the interpreter call exit (METH_NOARGS; it outlives the interpreter) when it exits,
// before it is finalised, while threads can still take the interpreter lock: for a module
// whose threads call scripts or touch its state, to stop them. False with the error set.
bool PyModuleAddExit(PyMethodDef& exit);
// The end of an init function whose module could not be completed: releases the module
// and returns null, leaving the error that stopped it set.
std::nullptr_t PyModuleDrop(PyObject* module);
