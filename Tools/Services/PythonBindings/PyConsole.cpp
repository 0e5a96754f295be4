#include "Tools/Services/PythonBindings/PyConsole.h"

#include <cstring>
#include <string>

#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtOs.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/Console/Console.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

constexpr wchar TOGGLE_CHAR = 96;  // the grave accent: scripts show the console with show()

// ---- Entered lines ---------------------------------------------------------------------------

// Appends the line as the body of a Python string literal in double quotes, in ASCII:
// a quote or backslash escaped, printable ASCII as it is, a surrogate pair as one
// \UXXXXXXXX and every other unit as \uXXXX.
// Characters beyond U+00FF reach the callback whole, not as their low byte: the low byte
// is another character (U+0141 would arrive as 'A'), and a quote or backslash made that
// way would even change the statement.
void AppendLiteral(std::string* out, const wchar* line) {
    char escape[16];
    for (const wchar* p = line; *p; ++p) {
        const u32 c = *p;
        if (c == u'"' || c == u'\\') {
            *out += '\\';
            *out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            *out += char(c);
        } else if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            const u32 code = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            snprintf(escape, sizeof(escape), "\\U%08X", code);
            *out += escape;
            ++p;
        } else {
            snprintf(escape, sizeof(escape), "\\u%04X", c);
            *out += escape;
        }
    }
}

std::string s_callbackName;  // empty: entered lines call nothing

// Runs name("line") in __main__ for every line entered in the input console.
class CConsoleCallback final : public IConsoleCallback {
public:
    void OnLine(const wchar* line) override {
        if (s_callbackName.empty())
            return;
        std::string statement = s_callbackName + "(\"";
        AppendLiteral(&statement, line);
        statement += "\")\n";
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject* main = PyImport_AddModule("__main__");  // borrowed
        PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
        PyObject* done = globals ? PyRun_String(statement.c_str(), Py_file_input, globals, globals) : nullptr;
        if (done)
            Py_DECREF(done);
        else
            PyErrorReport();
        PyGILState_Release(gil);
    }
};

CConsoleCallback s_callback;

// ---- The input console -----------------------------------------------------------------------

IConsole* s_console;      // of the first live console.Console; null when none lives
bool s_handlersRegistered;  // only inside an event context

const EventKeyPayload* Key(const void* payload) { return static_cast<const EventKeyPayload*>(payload); }

// A used key ends the dispatch of its event.
void Answer(const EventMsg* msg, int used) {
    if (used && msg->stop)
        *msg->stop = 1;
}

void OnCharEvent(const EventMsg* msg, const void* payload) {
    if (!ASSERT(s_console) || !payload)
        return;
    const wchar c = wchar(Key(payload)->key & 0xFFFF);
    if (c != TOGGLE_CHAR)
        Answer(msg, s_console->OnChar(&c));
}

void OnKeyDownEvent(const EventMsg* msg, const void* payload) {
    if (!ASSERT(s_console) || !payload)
        return;
    const u32 key = Key(payload)->key;
    Answer(msg, s_console->OnKeyDown(&key));
}

void OnKeyUpEvent(const EventMsg* msg, const void* payload) {
    if (!ASSERT(s_console) || !payload)
        return;
    const u32 key = Key(payload)->key;
    Answer(msg, s_console->OnKeyUp(&key));
}

struct KeyHandler {
    int id;
    EventHandler handler;
};
const KeyHandler PY_CONSOLE_KEY_HANDLERS[] = {{CHAR, OnCharEvent}, {KEYDOWN, OnKeyDownEvent}, {EVENT_KEY_RELEASE, OnKeyUpEvent}};

// Scripts run inside an event context, except in tools and tests, where no keys come.
void RegisterKeyHandlers() {
    if (!PropContextGet())
        return;
    for (const KeyHandler& h : PY_CONSOLE_KEY_HANDLERS)
        EventRegisterHandler(h.id, h.handler, 0);
    s_handlersRegistered = true;
}

// Outside a context there is nothing to unregister from: the context that had the
// handlers has ended.
void UnregisterKeyHandlers() {
    if (!s_handlersRegistered)
        return;
    s_handlersRegistered = false;
    if (!PropContextGet())
        return;
    for (const KeyHandler& h : PY_CONSOLE_KEY_HANDLERS)
        EventUnregisterHandler(h.id, h.handler);
}

// ---- console.Console -------------------------------------------------------------------------

extern PyScriptType s_consoleType;

PyConsoleObject* ConsoleOf(PyObject* self) { return reinterpret_cast<PyConsoleObject*>(self); }

PyObject* ConsoleNew(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* deviceObj;
    const char* name = nullptr;
    if (!PyArgNoKeywords(kwargs, "Console") || !PyArg_ParseTuple(args, "O|s:Console", &deviceObj, &name))
        return nullptr;
    auto* device = PyArgExact<PyGrDevice>(deviceObj, g_pyGrDevice, "Console");
    if (!device)
        return nullptr;
    // The overlay draws on the active device and sizes itself by it.
    if (!GrDeviceHasActive())
        return PyRaise(PyExc_RuntimeError, "Console", "there is no active device to draw on");
    auto* self = PyObjectNew<PyConsoleObject>(s_consoleType);
    if (!self)
        return nullptr;
    const bool input = !s_console;
    self->console = ConsoleCreate(input ? &s_callback : nullptr);
    if (!self->console) {
        Py_DECREF(self);
        return PyRaise(PyExc_RuntimeError, "Console", "the overlay could not be created");
    }
    PyTrackInterfaceAdd(self->console);
    self->device = static_cast<HGrDevice>(HandleDuplicate(device->device));
    if (input) {
        s_console = self->console;
        RegisterKeyHandlers();
        s_callbackName = name ? name : "";
    }
    return reinterpret_cast<PyObject*>(self);
}

void ConsoleDealloc(PyObject* obj) {
    PyConsoleObject* self = ConsoleOf(obj);
    if (IConsole* console = self->console) {
        if (console == s_console) {
            s_console = nullptr;
            s_callbackName.clear();
            UnregisterKeyHandlers();
        }
        PyTrackInterfaceRemove(console);
        console->Release();
    }
    if (self->device)
        HandleClose(self->device);
    Py_TYPE(obj)->tp_free(obj);
}

PyObject* IsVisible(PyObject* self, PyObject*) { return PyBool_FromLong(ConsoleOf(self)->console->IsVisible()); }

PyObject* Print(PyObject* self, PyObject* args) {
    const char* text;
    if (!PyArg_ParseTuple(args, "s:print", &text))
        return nullptr;
    CPyText wide(text);
    if (!wide.Ok())
        return nullptr;
    ConsoleOf(self)->console->Printf(u"%s", wide.Ptr());
    Py_RETURN_NONE;
}

PyObject* ConsoleRender(PyObject* self, PyObject* args) {
    float dt;
    if (!PyArg_ParseTuple(args, "f:render", &dt))
        return nullptr;
    IConsole* console = ConsoleOf(self)->console;
    console->Advance(dt);
    console->Render({0, 0, 1, 1});
    Py_RETURN_NONE;
}

PyObject* Show(PyObject* self, PyObject* args) {
    PyObject* flag;
    bool show;
    if (!PyArg_ParseTuple(args, "O:show", &flag) || !PyArgBool(flag, "show", &show))
        return nullptr;
    ConsoleOf(self)->console->Show(show);
    Py_RETURN_NONE;
}

PyMethodDef s_consoleMethods[] = {
    {"isVisible", IsVisible, METH_NOARGS, nullptr},
    {"printf", Print, METH_VARARGS, nullptr},
    {"render", ConsoleRender, METH_VARARGS, nullptr},
    {"show", Show, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_consoleType = {
    "console.Console", sizeof(PyConsoleObject), ConsoleDealloc, ConsoleNew, s_consoleMethods, nullptr, "Console object",
    {}};

PyModuleDef s_consoleModule = {PyModuleDef_HEAD_INIT, "console", nullptr, -1, nullptr};

}  // namespace

PyObject* PyConsoleInit() {
    PyObject* module = PyModule_Create(&s_consoleModule);
    if (!module || !PyModuleAddType(module, "Console", s_consoleType))
        return PyModuleDrop(module);
    return module;
}
