// Running a script that needs a gr.Material: PyTestRun with `material`, a gr.Material
// over a white colour material, visible as a built-in name while the code runs.
#pragma once

#include <string>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

// repr(r) after code, or "Type: message" of what it raised.
inline std::string PyTestRunWithMaterial(const std::string& code) {
    PyTestStart();
    HGrMaterial handle = GrBuildColorMaterial(0xFFFFFFFF);
    auto* material = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
    material->material = static_cast<HGrMaterial>(HandleDuplicate(handle));
    PyObject* builtins = PyEval_GetBuiltins();
    PyDict_SetItemString(builtins, "material", reinterpret_cast<PyObject*>(material));
    Py_DECREF(material);
    std::string result = PyTestRun(code);
    PyDict_DelItemString(builtins, "material");
    HandleClose(handle);
    return result;
}
