// panel.Menu: a pop-up menu built item by item (Services/Panel/PnMenu.h) and shown by
// Panel.menuPopup, which answers the chosen item's id.
#include "Services/Panel/PnMenu.h"
#include "Tools/Services/PythonBindings/PyPanelInternal.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

using namespace NPanel;

namespace {

// Reads the handle without checking the type, so self must already be known to be a menu: the
// methods get that from the type's own method table, and menuPopup from its PyArgExact test.
HMenu MenuOf(PyObject* self) { return reinterpret_cast<PyPanelHandleObject*>(self)->handle; }

PyObject* MenuNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!PyArgNoKeywords(kwargs, "Menu") || !PyArg_ParseTuple(args, ":Menu"))
        return nullptr;
    auto* menu = reinterpret_cast<PyPanelHandleObject*>(type->tp_alloc(type, 0));
    if (!menu)
        return nullptr;
    // tp_alloc zero-fills the object, so the handle is null until this line. Recording it right
    // after creation matches the deallocation, which takes the handle off the tracker's list
    // before closing it.
    menu->handle = PnMenuCreate();
    PyTrackHandleAdd(menu->handle);
    return reinterpret_cast<PyObject*>(menu);
}

PyObject* AddItem(PyObject* self, PyObject* args) {
    int parentId, id;
    const char* text;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "isi|i:addItem", &parentId, &text, &id, &flags))
        return nullptr;
    // Widened whole, not cut at 256 characters: no fixed buffer holds it, and a cut could
    // split a surrogate pair.
    CPyText wide(text);
    if (!wide.Ok())
        return nullptr;
    PnMenuAddItem(MenuOf(self), parentId, wide.Ptr(), id, unsigned(flags));
    Py_RETURN_NONE;
}

PyObject* AddSubMenu(PyObject* self, PyObject* args) {
    int parentId, id;
    const char* text;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "isi|i:addSubMenu", &parentId, &text, &id, &flags))
        return nullptr;
    CPyText wide(text);
    if (!wide.Ok())
        return nullptr;
    // Set up ahead of the call so that what the toolkit reports while refusing can become the text
    // of the ValueError.
    CPyErrorLine error;
    if (!PnMenuAddSubMenu(MenuOf(self), parentId, wide.Ptr(), id, unsigned(flags)))
        return error.Raise(PyExc_ValueError, "addSubMenu");
    Py_RETURN_NONE;
}

PyMethodDef s_menuMethods[] = {
    {"addItem", AddItem, METH_VARARGS, nullptr},
    {"addSubMenu", AddSubMenu, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyScriptType g_pyMenu = {"panel.Menu", sizeof(PyPanelHandleObject), PyPanelHandleDealloc, MenuNew, s_menuMethods,
                         nullptr, nullptr, {}};

PyObject* PyPanelMenuPopup(PyObject* self, PyObject* args) {
    const char* name;
    PyObject* menu;
    int x, y;
    // The order of the two tests matters: menu is only set once parsing has succeeded, and MenuOf
    // may cast it only after the type test. The reference is borrowed; the argument tuple keeps
    // the menu alive while it is shown.
    if (!PyArg_ParseTuple(args, "sOii:menuPopup", &name, &menu, &x, &y) ||
        !PyArgExact<PyPanelHandleObject>(menu, g_pyMenu, "menuPopup"))
        return nullptr;
    // An empty name goes to the toolkit as null.
    return PyLong_FromLong(PanelMenuPopup(PyPanelOf(self)->handle, *name ? name : nullptr, MenuOf(menu), x, y));
}
