/*
 * Turns a script's eight positional arguments into a MeshPrtSettings, runs the computation on the
 * mesh behind self, and maps the result code to None or a Python exception.
 */
#include "Tools/Services/PythonBindings/PyMeshPrt.h"

#include "Tools/Services/PythonBindings/Mesh/MeshPrt.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMesh.h"

PyObject* PyMeshComputePrt(PyObject* self, PyObject* args) {
    MeshPrtSettings s;
    PyObject *diffuse, *scattering, *absorption, *subsurface, *highQuality;
    // The objects come back as borrowed references, so no return path releases them. "I" does no
    // overflow check: -1 arrives as 4294967295.
    if (!PyArg_ParseTuple(args, "IIOOOfOO:computePrt", &s.numRays, &s.bounces, &diffuse, &scattering, &absorption,
                          &s.lengthScale, &subsurface, &highQuality))
        return nullptr;
    MeshData* mesh = PyMeshGet(self, "computePrt");
    if (!mesh || !PyArgFloat3(diffuse, "computePrt", "the diffuse colour", &s.diffuse) ||
        !PyArgFloat3(scattering, "computePrt", "the reduced scattering", &s.reducedScattering) ||
        !PyArgFloat3(absorption, "computePrt", "the absorption", &s.absorption))
        return nullptr;
    // An identity test: only True itself switches the option on, while 1 counts as off and raises
    // nothing.
    s.subsurface = subsurface == Py_True;
    s.highQuality = highQuality == Py_True;
    // The interpreter lock stays held: nothing else may touch the record meanwhile.
    const MeshPrtResult result = MeshComputePrt(mesh, s);
    if (result == MESH_PRT_OK)
        Py_RETURN_NONE;
    // Tested before the general case, which would report a stop as an ordinary RuntimeError or
    // ValueError.
    if (result == MESH_PRT_STOPPED)
        return PyRaiseQuitStopped("computePrt");
    PyErr_SetString(MeshPrtIsValueError(result) ? PyExc_ValueError : PyExc_RuntimeError, MeshPrtMessage(result));
    return nullptr;
}
