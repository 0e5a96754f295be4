#include "Tools/Services/PythonBindings/PyPackage.h"

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgRefusal.h"
#include "Gfx/Package/Package.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/PyXml.h"

namespace {

// Reads the file at path into data (growth step 256); false when it cannot be read.
bool ReadPath(const wchar* path, TFArray<u8>* data) {
    data->SetGrowStep(256);
    return PackageReadFile(path, data);
}

// addFile and close answer whether they did their work: the log line alone would leave a
// script building a package unaware that a file is missing from it.
PyObject* AddFile(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:addFile", PyArgPath, path))
        return nullptr;
    QuitStopForget();
    if (PackageAddFile(path))
        Py_RETURN_TRUE;
    // A large file whose storing a quit signal stopped (its read is one transfer).
    if (QuitStopped())
        return PyRaiseQuitStopped("addFile");
    Py_RETURN_FALSE;
}

PyObject* Close(PyObject*, PyObject*) { return PyBool_FromLong(PackageClose()); }

PyObject* Create(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:create", PyArgPath, path))
        return nullptr;
    return PyBool_FromLong(PackageCreate(path));
}

PyObject* Open(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:open", PyArgPath, path))
        return nullptr;
    return PyBool_FromLong(PackageOpen(path));
}

PyObject* Opened(PyObject*, PyObject*) { return PyBool_FromLong(PackageOpened()); }

PyObject* Stats(PyObject*, PyObject*) {
    TFArray<PackageName> names;
    TFArray<u32> sizes;
    PackageStats(&names, &sizes);
    PyObject* list = PyList_New(0);
    for (unsigned i = 0; list && i < names.Count(); ++i) {
        // Names from other writers may hold lone surrogates: they become U+FFFD.
        PyObject* name = PyStrFromWide(names[i].text);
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

// A loader: parses the file-name argument (format "O&:<function>"), reads the file and
// returns what build makes of its bytes; None when the file is not there.
PyObject* LoadWith(PyObject* args, const char* format, const char* function,
                   PyObject* (*build)(const wchar* path, TFArray<u8>* data)) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, format, PyArgPath, path))
        return nullptr;
    TFArray<u8> data;
    QuitStopForget();
    PyObject* built = ReadPath(path, &data) ? build(path, &data) : Py_NewRef(Py_None);
    // A long parse that a quit signal stopped answers nothing.
    if (QuitStopped()) {
        Py_XDECREF(built);
        return PyRaiseQuitStopped(function);
    }
    return built;
}

PyObject* LoadXml(PyObject*, PyObject* args) {
    return LoadWith(args, "O&:loadXml", "loadXml", [](const wchar*, TFArray<u8>* data) {
        return PyXmlNodeFromMemory(data->Count(), data->Ptr());
    });
}

// What a building function made of a file's bytes; when it refused them (null without an
// error), None and an Error line "<function> - '<path>' is not <what>".
PyObject* BuiltOrNone(PyObject* built, const char* function, const wchar* path, const char* what) {
    if (built || PyErr_Occurred())
        return built;
    LogWrite(LOG_TYPE_ERROR, "%s - '%S' is not %s", function, path, what);
    return Py_NewRef(Py_None);
}

// A stream that is not a mesh gives None and an Error line naming the file, beside the
// reader's line saying why.
PyObject* LoadMesh(PyObject*, PyObject* args) {
    return LoadWith(args, "O&:loadMesh", "loadMesh", [](const wchar* path, TFArray<u8>* data) {
        return BuiltOrNone(PyMeshFromMemory(data->Count(), data->Ptr()), "loadMesh", path, "a mesh file");
    });
}

// A stream that is not an image gives None and an Error line naming the file and why.
PyObject* LoadImage(PyObject*, PyObject* args) {
    return LoadWith(args, "O&:loadImage", "loadImage", [](const wchar* path, TFArray<u8>* data) -> PyObject* {
        const CImgOwnRefusal ownRefusal;  // the refusal's one line names the file
        PyObject* image = PyImageFromMemory(data->Count(), data->Ptr());
        if (image || PyErr_Occurred())
            return image;
        char reason[128];
        ImgRefusalReason(data->Ptr(), data->Count(), reason, arrsize(reason));
        LogWrite(LOG_TYPE_ERROR, "loadImage - '%S' is not an image file: %s", path, reason);
        Py_RETURN_NONE;
    });
}

// A stream that does not decode, or an image the graphics core refuses, gives None and an
// Error line naming the file.
PyObject* LoadTexture(PyObject*, PyObject* args) {
    return LoadWith(args, "O&:loadTexture", "loadTexture", [](const wchar* path, TFArray<u8>* data) {
        return BuiltOrNone(PyGrTextureFromMemory(data->Count(), data->Ptr()), "loadTexture", path, "a texture file");
    });
}

// Only DDS cube maps decode as cubes.
PyObject* LoadTextureCube(PyObject*, PyObject* args) {
    return LoadWith(args, "O&:loadTextureCube", "loadTextureCube", [](const wchar* path, TFArray<u8>* data) {
        return BuiltOrNone(PyGrTextureCubeFromMemory(data->Count(), data->Ptr()), "loadTextureCube", path,
                           "a cube texture file");
    });
}

// The textures (one gr.Texture, a list or a tuple of them, or None) and the sort order go
// on to the material; a list is handed on as a tuple.
PyObject* LoadMaterial(PyObject*, PyObject* args) {
    PyObject* textures;
    unsigned sortOrder = 0;
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&O|I:loadMaterial", PyArgPath, path, &textures, &sortOrder))
        return nullptr;
    PyObject* tuple = PyList_Check(textures) ? PyList_AsTuple(textures) : Py_NewRef(textures);
    if (!tuple)
        return nullptr;
    TFArray<u8> data;
    PyObject* material = ReadPath(path, &data) ? PyGrMaterialFromMemory(data.Count(), data.Ptr(), tuple, sortOrder, path)
                                               : Py_NewRef(Py_None);
    data.Free();
    Py_DECREF(tuple);
    return material;
}

// Runs the text of a file in __main__, the boot script's namespace, under the file's name
// as given. CR bytes become spaces so CR LF text reads as plain lines. An error inside the text is printed and
// cleared and the caller goes on; a SystemExit is the script asking to quit, so it goes
// on to the caller like any call's exception, and the program ends as for a script of
// its own.
PyObject* RunScript(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:runScript", PyArgPath, path))
        return nullptr;
    TFArray<u8> data;
    if (!ReadPath(path, &data)) {
        data.Free();
        Py_RETURN_NONE;
    }
    data.Add(0);
    for (unsigned i = 0; i < data.Count(); ++i)
        if (data[i] == '\r')
            data[i] = ' ';
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
    // Compiled under the name the script gave (the argument itself, not the path made of
    // it), so that its tracebacks name the file as the script does; a name's control
    // characters are escaped as in the log, so that a traceback's file line stays one line.
    PyObject* name = Py_NewRef(PyTuple_GET_ITEM(args, 0));
    TFArray<wchar> escaped;
    StrPrintfAppendLine(&escaped, u"%s", path);
    if (StrCmp(escaped.Ptr(), path, 0xFFFFFFFF))
        Py_SETREF(name, PyStrFromWide(escaped.Ptr()));
    PyObject* code = globals && name ? Py_CompileStringObject(reinterpret_cast<const char*>(data.Ptr()), name,
                                                              Py_file_input, nullptr, -1)
                                     : nullptr;
    Py_XDECREF(name);
    data.Free();
    PyObject* result = code ? PyEval_EvalCode(code, globals, globals) : nullptr;
    Py_XDECREF(code);
    if (result) {
        Py_DECREF(result);
        Py_RETURN_NONE;
    }
    if (PyErr_ExceptionMatches(PyExc_SystemExit))
        return nullptr;
    PyErr_Print();
    Py_RETURN_NONE;
}

PyMethodDef s_packageMethods[] = {
    {"addFile", AddFile, METH_VARARGS, nullptr},
    {"close", Close, METH_NOARGS, nullptr},
    {"create", Create, METH_VARARGS, nullptr},
    {"open", Open, METH_VARARGS, nullptr},
    {"opened", Opened, METH_NOARGS, nullptr},
    {"stats", Stats, METH_NOARGS, nullptr},
    {"loadImage", LoadImage, METH_VARARGS, nullptr},
    {"loadMaterial", LoadMaterial, METH_VARARGS, nullptr},
    {"loadMesh", LoadMesh, METH_VARARGS, nullptr},
    {"loadTexture", LoadTexture, METH_VARARGS, nullptr},
    {"loadTextureCube", LoadTextureCube, METH_VARARGS, nullptr},
    {"loadXml", LoadXml, METH_VARARGS, nullptr},
    {"runScript", RunScript, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_packageModule = {PyModuleDef_HEAD_INIT, "package", nullptr, -1, s_packageMethods};

}  // namespace

PyObject* PyPackageInit() { return PyModule_Create(&s_packageModule); }
