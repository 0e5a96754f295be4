#include "Tools/Services/PythonBindings/PyPackage.h"

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Gfx/Package/Package.h"

namespace {

// The file name argument as a wide path of at most 260 characters.
void WidePath(wchar (&path)[MAX_PATH_CHARS], const char* name) { StrSystemToUtf16(path, name, MAX_PATH_CHARS); }

// Reads the named file into data (growth step 256); false when it cannot be read.
bool ReadNamed(const char* name, TFArray<u8>* data) {
    wchar path[MAX_PATH_CHARS];
    WidePath(path, name);
    data->SetGrowStep(256);
    return PackageReadFile(path, data);
}

PyObject* AddFile(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:addFile", &name))
        return nullptr;
    wchar path[MAX_PATH_CHARS];
    WidePath(path, name);
    return PyBool_FromLong(PackageAddFile(path));
}

PyObject* Close(PyObject*, PyObject*) { return PyBool_FromLong(PackageClose()); }

PyObject* Create(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:create", &name))
        return nullptr;
    wchar path[MAX_PATH_CHARS];
    WidePath(path, name);
    return PyBool_FromLong(PackageCreate(path));
}

PyObject* Open(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:open", &name))
        return nullptr;
    wchar path[MAX_PATH_CHARS];
    WidePath(path, name);
    return PyBool_FromLong(PackageOpen(path));
}

PyObject* Opened(PyObject*, PyObject*) { return PyBool_FromLong(PackageOpened()); }

PyObject* Stats(PyObject*, PyObject*) {
    TFArray<PackageName> names;
    TFArray<u32> sizes;
    PackageStats(&names, &sizes);
    PyObject* list = PyList_New(0);
    for (unsigned i = 0; list && i < names.Count(); ++i) {
        const wchar* text = names[i].text;
        // Names from other writers may hold lone surrogates: they become U+FFFD.
        PyObject* name = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                                               Py_ssize_t(StrLen(text) * sizeof(wchar)), "replace", nullptr);
        PyObject* item = name ? Py_BuildValue("(NK)", name, (unsigned long long)sizes[i]) : nullptr;
        if (!item || PyList_Append(list, item)) {
            Py_XDECREF(item);
            Py_CLEAR(list);
            break;
        }
        Py_DECREF(item);
    }
    names.Free();
    sizes.Free();
    return list;
}

// Runs the text of a file in __main__, the boot script's namespace. CR bytes become
// spaces so CR LF text reads as plain lines. An error inside the text is printed and
// cleared and the caller goes on; a SystemExit is the script asking to quit, so it goes
// on to the caller like any call's exception, and the program ends as for a script of
// its own.
PyObject* RunScript(PyObject*, PyObject* args) {
    const char* name;
    if (!PyArg_ParseTuple(args, "s:runScript", &name))
        return nullptr;
    TFArray<u8> data;
    if (!ReadNamed(name, &data)) {
        data.Free();
        Py_RETURN_NONE;
    }
    data.Add(0);
    for (unsigned i = 0; i < data.Count(); ++i)
        if (data[i] == '\r')
            data[i] = ' ';
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
    PyObject* result =
        globals ? PyRun_StringFlags(reinterpret_cast<const char*>(data.Ptr()), Py_file_input, globals, globals, nullptr)
                : nullptr;
    data.Free();
    if (result) {
        Py_DECREF(result);
        Py_RETURN_NONE;
    }
    if (PyErr_ExceptionMatches(PyExc_SystemExit))
        return nullptr;
    PyErr_Print();
    Py_RETURN_NONE;
}

PyMethodDef kPackageMethods[] = {
    {"addFile", AddFile, METH_VARARGS, nullptr},
    {"close", Close, METH_NOARGS, nullptr},
    {"create", Create, METH_VARARGS, nullptr},
    {"open", Open, METH_VARARGS, nullptr},
    {"opened", Opened, METH_NOARGS, nullptr},
    {"stats", Stats, METH_NOARGS, nullptr},
    {"runScript", RunScript, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kPackageModule = {PyModuleDef_HEAD_INIT, "package", nullptr, -1, kPackageMethods};

}  // namespace

PyObject* PyPackageInit() { return PyModule_Create(&kPackageModule); }
