/*
 * Lets scripts fill a field of particles and turn it into geometry to draw. The Python object
 * holds the engine's field in place: FieldNew constructs and initialises it, and FieldDealloc
 * releases and destroys it. Adding and clearing act on the particle list, and update then has the
 * dynaset rebuilt from it, so a script calls update after its changes. createModel gives a model
 * over that same dynaset.
 */
#include "Gfx/PyParticleField.h"

#include <new>

#include "Gfx/ParticleField/ParticleField.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

struct PyParticleField {
    PyObject_HEAD
    ParticleField field;  // constructed in place by the constructor
};

// Declared early because FieldNew makes an object of this type, while the type's own record names
// FieldNew.
extern PyScriptType s_fieldType;

ParticleField& FieldOf(PyObject* self) { return reinterpret_cast<PyParticleField*>(self)->field; }

void FieldDealloc(PyObject* self) {
    // Release needs a live field, so it comes before the destructor; the memory goes last.
    ParticleFieldRelease(&FieldOf(self));
    FieldOf(self).~ParticleField();
    Py_TYPE(self)->tp_free(self);
}

// No arguments are read.
PyObject* FieldNew(PyTypeObject*, PyObject*, PyObject*) {
    auto* self = PyObjectNew<PyParticleField>(s_fieldType);
    if (!self)
        return nullptr;
    // The constructor must run before anything can drop the object, because FieldDealloc destroys
    // the field.
    new (&self->field) ParticleField{};
    // On failure the DECREF runs FieldDealloc, so ParticleFieldRelease must cope with a field
    // whose init did not succeed.
    if (!ParticleFieldInit(&self->field)) {
        Py_DECREF(self);
        return PyRaise(PyExc_RuntimeError, "ParticleField", "the dynaset could not be made");
    }
    return reinterpret_cast<PyObject*>(self);
}

// ---- Methods, in table order --------------------------------------------------------------

// The colour: an int is the packed 0xAARRGGBB word; anything else a float4 of 0 to 1.
PyObject* FieldAdd(PyObject* self, PyObject* args) {
    PyObject *positionObj, *sizeObj, *colorObj;
    Coord3f position;
    Coord2f size;
    u32 color;
    // All three values are converted before the add, so a refused call leaves the field as it was.
    if (!PyArg_ParseTuple(args, "OOO:add", &positionObj, &sizeObj, &colorObj) ||
        !PyArgFloat3(positionObj, "add", "the position", &position) ||
        !PyArgFloat2(sizeObj, "add", "the size", &size) ||
        !PyArgColor(colorObj, "add", "the colour", &color))
        return nullptr;
    ParticleFieldAdd(&FieldOf(self), position, size, color);
    Py_RETURN_NONE;
}

PyObject* Clear(PyObject* self, PyObject*) {
    ParticleFieldClear(&FieldOf(self));
    Py_RETURN_NONE;
}

PyObject* CreateModel(PyObject* self, PyObject* args) {
    PyObject* material;
    if (!PyArg_ParseTuple(args, "O:createModel", &material))
        return nullptr;
    return PyGrCreateGeometryModel(FieldOf(self).dynaset, material);
}

PyObject* Update(PyObject* self, PyObject*) {
    ParticleField& field = FieldOf(self);
    // The limit is tested here and not in add. Exactly PARTICLE_FIELD_MAX_PARTICLES still passes;
    // after a refusal the particles remain, and clear makes room.
    if (field.particles.Count() > PARTICLE_FIELD_MAX_PARTICLES)
        return PyRaise(PyExc_RuntimeError, "update", "%u particles are more than %u", field.particles.Count(),
                       PARTICLE_FIELD_MAX_PARTICLES);
    if (!ParticleFieldUpdate(&field))
        return PyRaise(PyExc_RuntimeError, "update", "the dynaset refused the geometry");
    Py_RETURN_NONE;
}

PyMethodDef s_fieldMethods[] = {
    {"add", FieldAdd, METH_VARARGS, nullptr},
    {"clear", Clear, METH_NOARGS, nullptr},
    {"createModel", CreateModel, METH_VARARGS, nullptr},
    {"update", Update, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyScriptType s_fieldType = {"particleField.ParticleField", sizeof(PyParticleField), FieldDealloc, FieldNew,
                            s_fieldMethods, nullptr, "ParticleField object", {}};

PyModuleDef s_particleFieldModule = {PyModuleDef_HEAD_INIT, "particleField", nullptr, -1, nullptr};

}  // namespace

ParticleField* PyParticleFieldGet(PyObject* obj) {
    // The pointer reaches into the Python object, so it is valid only while the caller keeps obj
    // alive.
    if (!ASSERT(PyIsExact(obj, s_fieldType)))
        return nullptr;
    return &FieldOf(obj);
}

PyObject* PyParticleFieldInit() {
    // The second argument is the C API version the module asks for; the interpreter warns when its
    // own differs.
    PyObject* module = PyModule_Create2(&s_particleFieldModule, 1013);
    if (!module)
        return nullptr;
    if (!PyModuleAddType(module, "ParticleField", s_fieldType))
        return PyModuleDrop(module);
    return module;
}
