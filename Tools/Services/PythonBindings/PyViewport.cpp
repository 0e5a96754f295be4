/*
 * Builds the `ui` module, which holds nothing but integers: PyUiInit creates it from a definition
 * without methods and then adds the constants of the table.
 */
#include "Tools/Services/PythonBindings/PyViewport.h"

#include "Engine/Input/InputApi.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// Buttons are the button numbers of mouse events; keys the engine's key ids.
const PyIntConstant PY_UI_CONSTANTS[] = {
    {"BUTTON_LEFT", 0},
    {"BUTTON_MIDDLE", 1},
    {"BUTTON_RIGHT", 2},
    {"BUTTON_EXT_1", 3},
    {"BUTTON_EXT_2", 4},
    {"KEY_BACKSPACE", KEY_BACKSPACE},
    {"KEY_DELETE", KEY_DELETE},
    {"KEY_RETURN", KEY_RETURN},
    {"KEY_SPACE", KEY_SPACE},
    {"KEY_TAB", KEY_TAB},
    {"KEY_END", KEY_END},
    {"KEY_HOME", KEY_HOME},
    {"KEY_INSERT", KEY_INSERT},
    {"KEY_PAGEDOWN", KEY_PAGEDOWN},
    {"KEY_PAGEUP", KEY_PAGEUP},
    {"KEY_DOWN", KEY_DOWN},
    {"KEY_LEFT", KEY_LEFT},
    {"KEY_RIGHT", KEY_RIGHT},
    {"KEY_UP", KEY_UP},
    {"KEY_ALT", KEY_ALT},
    {"KEY_CONTROL", KEY_CONTROL},
    {"KEY_SHIFT", KEY_SHIFT},
};

// The size -1 tells Python that the module has no per-module state and cannot be set up for
// sub-interpreters.
PyModuleDef s_uiModule = {PyModuleDef_HEAD_INIT, "ui", nullptr, -1, nullptr};

}  // namespace

PyObject* PyUiInit() {
    PyObject* module = PyModule_Create(&s_uiModule);
    // PyModuleDrop gets null if the creation failed, or a partly filled module if a constant did.
    if (!module || !PyModuleAddConstants(module, PY_UI_CONSTANTS))
        return PyModuleDrop(module);
    return module;
}
