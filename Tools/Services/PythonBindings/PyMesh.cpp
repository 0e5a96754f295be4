/*
 * Gives scripts a mesh type whose objects each own one mesh record, and a module function that
 * turns one file into a list of such objects. Records enter an object through its constructor or
 * PyMeshWrap and leave it when the object dies or when set or load swaps in another. The getters
 * read the record's arrays behind index checks. set, load, setColors and setTexCoords build their
 * result aside and install it only once it is complete, so a refused argument or file leaves the
 * mesh as it was. List arguments are copied to tuples first, then converted item by item so that
 * an error can name the item.
 */
#include "Tools/Services/PythonBindings/PyMesh.h"

#include <initializer_list>
#include <utility>

#include "Core/Platform/Common/QuitSignal.h"

#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"
#include "Tools/Services/PythonBindings/Mesh/MeshIo.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGuard.h"
#include "Tools/Services/PythonBindings/PyKit.h"
#include "Tools/Services/PythonBindings/PyMeshOps.h"
#include "Tools/Services/PythonBindings/PyMeshPrt.h"

namespace {

// The object owns data: MeshDealloc deletes it, and Set and LoadMeshFile delete the old record
// when they install a new one. A MeshData pointer taken from an object is therefore good only
// until one of these runs.
struct PyMeshObject {
    PyObject_HEAD
    MeshData* data;  // never null while the object lives
};

extern PyScriptType PyMeshType;

// Casts without a test, so it is only for the self of this type's own methods, whose type the
// interpreter has checked. Any other object goes through PyMeshGet.
MeshData* MeshOf(PyObject* self) { return reinterpret_cast<PyMeshObject*>(self)->data; }

// The record is attached at once because the methods dereference data without a null test. When
// tp_alloc fails, its error is already set and null goes back to the interpreter.
PyObject* MeshNew(PyTypeObject* type, PyObject*, PyObject*) {
    auto* obj = reinterpret_cast<PyMeshObject*>(type->tp_alloc(type, 0));
    if (obj)
        obj->data = new MeshData;
    return reinterpret_cast<PyObject*>(obj);
}

// The record goes first: tp_free gives back the memory that holds the pointer to it.
void MeshDealloc(PyObject* self) {
    delete MeshOf(self);
    Py_TYPE(self)->tp_free(self);
}

// ---- Getters
// ------------------------------------------------------------------------------

PyObject* IndexError(const char* message) {
    // Sets the error and returns null, so that a getter can refuse and return in one statement.
    PyErr_SetString(PyExc_IndexError, message);
    return nullptr;
}

// Shared by the four getters of three-component arrays; format carries the script's name for the
// call after its colon, for the parser's messages. The index is unsigned, so one comparison covers
// both ends: -1 arrives as 4294967295 and is refused as past the end. An array the mesh does not
// have is empty and refuses every index.
PyObject* Vector(PyObject* args, const char* format, const TFArray<Coord3f>& array, const char* invalid) {
    unsigned i;
    if (!PyArg_ParseTuple(args, format, &i))
        return nullptr;
    if (i >= array.Count())
        return IndexError(invalid);
    return PyFloat3Create(array[i].x, array[i].y, array[i].z);
}

PyObject* GetVertex(PyObject* self, PyObject* args) {
    return Vector(args, "I:getVertex", MeshOf(self)->position, "Invalid vertex index.");
}
PyObject* GetNormal(PyObject* self, PyObject* args) {
    return Vector(args, "I:getNormal", MeshOf(self)->normal, "Invalid normal index.");
}
PyObject* GetTangent(PyObject* self, PyObject* args) {
    return Vector(args, "I:getTangent", MeshOf(self)->tangent, "Invalid tangent index.");
}
PyObject* GetBitangent(PyObject* self, PyObject* args) {
    return Vector(args, "I:getBitangent", MeshOf(self)->bitangent, "Invalid bitangent index.");
}

constexpr const char* INVALID_SET = "Invalid texture coordinate set index.";

PyObject* GetTexCoord(PyObject* self, PyObject* args) {
    unsigned set, i;
    if (!PyArg_ParseTuple(args, "II:getTexCoord", &set, &i))
        return nullptr;
    // The set must be tested before it selects an element of texCoord, which has exactly
    // MESH_TEXCOORD_SETS of them; the pair index can be tested only afterwards, against that set's
    // own count.
    if (set >= MESH_TEXCOORD_SETS)
        return IndexError(INVALID_SET);
    const TFArray<Coord2f>& array = MeshOf(self)->texCoord[set];
    if (i >= array.Count())
        return IndexError("Invalid texture coordinate index.");
    return PyFloat2Create(array[i].x, array[i].y);
}

PyObject* GetTexCoordCount(PyObject* self, PyObject* args) {
    unsigned set;
    if (!PyArg_ParseTuple(args, "I:getTexCoordCount", &set))
        return nullptr;
    // Only a set number past the limit raises; a set within it that holds no pairs answers 0.
    if (set >= MESH_TEXCOORD_SETS)
        return IndexError(INVALID_SET);
    return PyLong_FromUnsignedLong(MeshOf(self)->texCoord[set].Count());
}

// Counts the filled sets from set 0 up to the first empty one. If sets 0 and 2 held pairs and set
// 1 none, the answer would be 1.
PyObject* GetTexCoordSetCount(PyObject* self, PyObject*) {
    unsigned sets = 0;
    while (sets < MESH_TEXCOORD_SETS && MeshOf(self)->texCoord[sets].Count())
        ++sets;
    return PyLong_FromUnsignedLong(sets);
}

PyObject* GetTri(PyObject* self, PyObject* args) {
    unsigned t;
    if (!PyArg_ParseTuple(args, "I:getTri", &t))
        return nullptr;
    const TFArray<u16>& index = MeshOf(self)->index;
    // Tests the triangle's last corner in 64 bits, since t * 3 can wrap in 32: t = 1431655766
    // would give 2 and pass. With 7 indices, t = 1 needs index 5 and passes, while t = 2 needs
    // index 8 and is refused. Once this holds, the 32-bit t * 3 below cannot wrap.
    if (u64(t) * 3 + 2 >= index.Count())
        return IndexError("Invalid triangle index.");
    return Py_BuildValue("(III)", unsigned(index[t * 3]), unsigned(index[t * 3 + 1]), unsigned(index[t * 3 + 2]));
}

// Whole triangles only: 7 indices count as 2, which agrees with the indices GetTri accepts.
PyObject* GetTriCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(MeshOf(self)->index.Count() / 3); }
PyObject* GetVertexCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(MeshOf(self)->position.Count()); }
PyObject* GetNormalCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(MeshOf(self)->normal.Count()); }
PyObject* GetTangentCount(PyObject* self, PyObject*) { return PyLong_FromUnsignedLong(MeshOf(self)->tangent.Count()); }
PyObject* GetBitangentCount(PyObject* self, PyObject*) {
    return PyLong_FromUnsignedLong(MeshOf(self)->bitangent.Count());
}

// ---- Whole-mesh calls
// -----------------------------------------------------------------

PyObject* Copy(PyObject* self, PyObject*) {
    MeshData* copy = new MeshData;
    *copy = *MeshOf(self);
    // PyMeshWrap takes the copy over even when it fails, so nothing is deleted here.
    return PyMeshWrap(copy);
}

// Simplification is not done: the mesh stays as it is.
PyObject* Reduce(PyObject*, PyObject* args) {
    float amount;
    if (!PyArg_ParseTuple(args, "f:reduce", &amount))
        return nullptr;
    Py_RETURN_TRUE;
}

// Replaces the object's record with the one read from the file. A file that cannot be loaded gives
// False rather than an exception, and the object keeps its present mesh.
PyObject* LoadMeshFile(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:load", PyArgPath, path))
        return nullptr;
    QuitStopForget();
    MeshData* loaded = MeshLoad(path);
    // A load cut short by a quit signal raises, so that the script does not take it for a bad
    // file, which gives False. A load that did produce a record is kept.
    if (!loaded && QuitStopped())
        return PyRaiseQuitStopped("load");
    if (!loaded)
        Py_RETURN_FALSE;
    // The old record is deleted only now that its replacement exists; both lines must stay
    // together, or data would point at freed memory.
    delete MeshOf(self);
    reinterpret_cast<PyMeshObject*>(self)->data = loaded;
    Py_RETURN_TRUE;
}

PyObject* SaveMeshFile(PyObject* self, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:save", PyArgPath, path))
        return nullptr;
    QuitStopForget();
    const bool saved = MeshSave(*MeshOf(self), path);
    // As in load, a quit signal that stopped the work raises, and other failures come back as
    // False.
    if (!saved && QuitStopped())
        return PyRaiseQuitStopped("save");
    return PyBool_FromLong(saved);
}

// ---- Edits from lists
// -------------------------------------------------------------------

// The items of a list argument, copied so that converters running script code
// cannot change them underneath; null with TypeError when obj is not a list.
// None is absent (null without an error) where optional.
PyObject* Items(PyObject* obj, const char* function, const char* name, bool optional) {
    // Null has two meanings for an optional list: absent, with no error set, or failed, with one.
    // Callers tell them apart with PyErr_Occurred. A null obj is an argument the script left out,
    // and None counts the same.
    if (optional && (!obj || obj == Py_None))
        return nullptr;
    if (!PyList_Check(obj))
        return PyRaise(PyExc_TypeError, function, "%s must be a list", name);
    // The tuple is a new reference that the caller must release.
    return PyList_AsTuple(obj);
}

// The items of list argument `name` that must cover n vertices; false with the
// error set.
bool VertexItems(PyObject* obj, const char* function, const char* name, unsigned n, PyObject** items) {
    *items = Items(obj, function, name, true);
    // No tuple is a success when the list was simply absent, and a failure when Items left an
    // error set.
    if (!*items)
        return !PyErr_Occurred();
    // Only a shortage is refused. For 4 positions, 3 colors raise ValueError, while 5 pass and the
    // fifth is never read.
    if (unsigned(PyTuple_GET_SIZE(*items)) < n) {
        PyRaise(PyExc_ValueError, function, "%s has %u items for %u positions", name,
                unsigned(PyTuple_GET_SIZE(*items)), n);
        // Cleared after the message, which still needs the tuple's size; the caller's slot is null
        // again after a refusal.
        Py_CLEAR(*items);
        return false;
    }
    return true;
}

// The number of texture sets that items cover for n vertices (vertex-major: all
// sets of vertex 0, then of vertex 1, ...), at most eight; n = 0 gives none.
// Sizes the first s of sets to n pairs.
unsigned TexCoordSetCount(PyObject* items, unsigned n, TFArray<Coord2f> (&sets)[MESH_TEXCOORD_SETS]) {
    // Rounds down: 10 items for 4 vertices give 2 sets and the last 2 items go unread, while 3
    // items for 4 vertices give no set and no error.
    unsigned s = n ? unsigned(PyTuple_GET_SIZE(items)) / n : 0;
    if (s > MESH_TEXCOORD_SETS)
        s = MESH_TEXCOORD_SETS;
    for (unsigned k = 0; k < s; ++k)
        sets[k].SetCount(n);
    return s;
}

// The s pairs of vertex i from items into sets; false with the error set.
bool TexCoordVertex(PyObject* items, unsigned i, unsigned s, TFArray<Coord2f> (&sets)[MESH_TEXCOORD_SETS],
                    const char* function) {
    // The sets of one vertex lie side by side. With s = 2, vertex 3 takes items 6 and 7, for sets
    // 0 and 1. The item name is built from the same position, so an error points at the script's
    // own list index.
    for (unsigned k = 0; k < s; ++k)
        if (!PyArgFloat2(PyTuple_GET_ITEM(items, i * s + k), function, CPyItemName("texCoords", i * s + k).text,
                         &sets[k][i]))
            return false;
    return true;
}

// One bit per set, from bit 8 up: 2 sets give 0x300, 8 sets give 0xFF00, and none gives 0.
u32 TexCoordBits(unsigned sets) { return ((1u << sets) - 1) << 8; }

// Triangle corners: each a non-negative int that names a vertex below n. A value
// past 16 bits is refused rather than cut to its low 16 bits, which could name another
// vertex and so build a different mesh without a word. An index at or past n is refused
// although the record would store it: the converters, subdivisions and writers index the
// vertex arrays with it unchecked, so a script could make them read past the arrays.
bool Indices(PyObject* items, unsigned n, TFArray<u16>* index) {
    unsigned count = unsigned(PyTuple_GET_SIZE(items));
    index->SetCount(count);
    for (unsigned i = 0; i < count; ++i) {
        PyObject* number = PyArgIndex(PyTuple_GET_ITEM(items, i));
        // PyArgIndex returns null without an error for an object that is no integer, so the
        // TypeError has to be set here; an error raised by the item's own __index__ is kept.
        if (!number && !PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "an integer is required");
        // The all-ones value doubles as the failure mark, so it means failure only when an error
        // is also set. A negative index ends up here too, since PyLong_AsUnsignedLong refuses it
        // with OverflowError.
        const unsigned long value = number ? PyLong_AsUnsignedLong(number) : (unsigned long)-1;
        Py_XDECREF(number);
        // PyErrNameCall puts the call and the item in front, giving for example "set: indices item
        // 3: an integer is required", and returns false itself.
        if (value == (unsigned long)-1 && PyErr_Occurred())
            return PyErrNameCall("set", CPyItemName("indices", i).text);
        // Must come before the cast to u16: 65536 would become 0 and 65537 would become 1, both
        // likely to name real vertices.
        if (value > 0xFFFFu) {
            PyRaise(PyExc_IndexError, "set", "indices item %u is %lu, past the 16-bit limit of 65535", i, value);
            return false;
        }
        // With 4 positions the highest index accepted is 3; with no positions at all, any index is
        // refused.
        if (value >= n) {
            PyRaise(PyExc_IndexError, "set", "indices item %u is %lu, not below the %u positions", i, value, n);
            return false;
        }
        (*index)[i] = u16(value);
    }
    return true;
}

// The arguments of set as item tuples (owned; null for an absent list).
struct SetItems {
    PyObject* indices = nullptr;
    PyObject* positions = nullptr;
    PyObject* colors = nullptr;
    PyObject* normals = nullptr;
    PyObject* tangents = nullptr;
    PyObject* bitangents = nullptr;
    PyObject* texCoords = nullptr;

    // Releases the tuples on every way out of Set, so its early returns need no cleanup. The
    // struct must be passed by reference: a copy would release the same tuples twice.
    ~SetItems() {
        for (PyObject* items : {indices, positions, colors, normals, tangents, bitangents, texCoords})
            Py_XDECREF(items);
    }
};

// Converts every vertex's items into mesh, vertex by vertex, the texture pairs
// of a vertex after its other arrays (so the first bad item in that order is the
// one named); false with the error set.
bool FillVertices(const SetItems& items, unsigned n, MeshData* mesh) {
    // Sizes the texture sets as well as counting them. An array whose list is absent is never
    // sized and stays empty, which is how the getters see that the mesh lacks it.
    const unsigned sets = items.texCoords ? TexCoordSetCount(items.texCoords, n, mesh->texCoord) : 0;
    mesh->fvf |= TexCoordBits(sets);
    mesh->position.SetCount(n);
    if (items.normals)
        mesh->normal.SetCount(n);
    if (items.colors)
        mesh->color.SetCount(n);
    if (items.tangents)
        mesh->tangent.SetCount(n);
    if (items.bitangents)
        mesh->bitangent.SetCount(n);
    // VertexItems has checked that each list present holds at least n items, so the tuples are
    // read here without a bounds test. Each CPyItemName is a temporary that lives until the whole
    // condition has been evaluated, so its text outlasts the call that uses it. The conditions run
    // left to right and stop at the first failure, whose error is the one the script sees.
    for (unsigned i = 0; i < n; ++i) {
        if (!PyArgFloat3(PyTuple_GET_ITEM(items.positions, i), "set", CPyItemName("positions", i).text,
                         &mesh->position[i]) ||
            (items.normals &&
             !PyArgFloat3(PyTuple_GET_ITEM(items.normals, i), "set", CPyItemName("normals", i).text, &mesh->normal[i])) ||
            (items.colors &&
             !PyArgColor(PyTuple_GET_ITEM(items.colors, i), "set", CPyItemName("colors", i).text, &mesh->color[i])) ||
            (items.tangents && !PyArgFloat3(PyTuple_GET_ITEM(items.tangents, i), "set", CPyItemName("tangents", i).text,
                                            &mesh->tangent[i])) ||
            (items.bitangents && !PyArgFloat3(PyTuple_GET_ITEM(items.bitangents, i), "set",
                                              CPyItemName("bitangents", i).text, &mesh->bitangent[i])) ||
            (sets && !TexCoordVertex(items.texCoords, i, sets, mesh->texCoord, "set")))
            return false;
    }
    return true;
}

// Replaces the whole mesh; the radiance-transfer basis stays.
PyObject* Set(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The names must follow the order of the format's units and end with null.
    static const char* names[] = {"indices",  "positions",  "colors",    "normals",
                                  "tangents", "bitangents", "texCoords", nullptr};
    // The optional arguments start as null because the parser leaves the variable of an omitted
    // argument untouched. All of these are borrowed references; the owned copies are in SetItems.
    PyObject *indices, *positions, *colors = nullptr, *normals = nullptr, *tangents = nullptr, *bitangents = nullptr,
                                   *texCoords = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OOOOO:set", const_cast<char**>(names), &indices, &positions,
                                     &colors, &normals, &tangents, &bitangents, &texCoords))
        return nullptr;
    SetItems items;
    items.indices = Items(indices, "set", "indices", false);
    // Positions are looked at only once the indices are accepted, so the first error is not
    // overwritten by a second.
    items.positions = items.indices ? Items(positions, "set", "positions", false) : nullptr;
    if (!items.positions)
        return nullptr;
    // The widest array per vertex holds float3s; the indices are 16-bit.
    if (!PyArgArrayCount(PyTuple_GET_SIZE(items.positions), sizeof(Coord3f), "set", "positions") ||
        !PyArgArrayCount(PyTuple_GET_SIZE(items.indices), sizeof(u16), "set", "indices"))
        return nullptr;
    const unsigned n = unsigned(PyTuple_GET_SIZE(items.positions));
    if (!VertexItems(colors, "set", "colors", n, &items.colors) ||
        !VertexItems(normals, "set", "normals", n, &items.normals) ||
        !VertexItems(tangents, "set", "tangents", n, &items.tangents) ||
        !VertexItems(bitangents, "set", "bitangents", n, &items.bitangents))
        return nullptr;
    // Not read through VertexItems, because the number of pairs decides how many sets there are. A
    // list too short for one whole set is accepted and gives none.
    items.texCoords = Items(texCoords, "set", "texCoords", true);
    if (!items.texCoords && PyErr_Occurred())
        return nullptr;

    MeshData* fresh = new MeshData;
    // Everything is converted into the new record, so a bad item costs only that record. Vertices
    // come before indices: when both lists hold a bad item, the vertex item is reported.
    if (!FillVertices(items, n, fresh) || !Indices(items.indices, n, &fresh->index)) {
        delete fresh;
        return nullptr;
    }
    fresh->fvf |= GR_FVF_POSITION;
    // A bit follows from the list being given, not from its length: an empty colors list with no
    // positions still sets the diffuse bit.
    const std::pair<PyObject*, u32> present[] = {{items.colors, GR_FVF_DIFFUSE},
                                                 {items.normals, GR_FVF_NORMAL},
                                                 {items.tangents, GR_FVF_TANGENT},
                                                 {items.bitangents, GR_FVF_BITANGENT}};
    for (const auto& [list, bit] : present)
        if (list)
            fresh->fvf |= bit;
    // Fetched only after the conversions, which can run script code that calls set or load on this
    // same object and so replaces its record.
    MeshData* old = MeshOf(self);
    // Read in a statement of its own, because the order in which a call's arguments are evaluated
    // is not fixed and Detach might run before Count.
    unsigned basis = old->pcaBasis.Count();
    // Moves the basis buffer to the new record, so that deleting the old one does not free it.
    fresh->pcaBasis.Attach(old->pcaBasis.Detach(), basis);
    delete old;
    reinterpret_cast<PyMeshObject*>(self)->data = fresh;
    Py_RETURN_NONE;
}

PyObject* SetColors(PyObject* self, PyObject* args) {
    PyObject* list;
    if (!PyArg_ParseTuple(args, "O:setColors", &list))
        return nullptr;
    PyObject* items = Items(list, "setColors", "colors", false);
    if (!items)
        return nullptr;
    MeshData* mesh = MeshOf(self);
    const unsigned n = mesh->VertexCount();
    // Stricter than set, which tolerates extra items: here the list must hold exactly one color
    // per vertex.
    if (unsigned(PyTuple_GET_SIZE(items)) != n) {
        PyRaise(PyExc_ValueError, "setColors", "colors has %u items for %u vertices", unsigned(PyTuple_GET_SIZE(items)),
                n);
        Py_DECREF(items);
        return nullptr;
    }
    TFArray<u32> colors(n);
    for (unsigned i = 0; i < n; ++i) {
        if (!PyArgColor(PyTuple_GET_ITEM(items, i), "setColors", CPyItemName("colors", i).text, &colors[i])) {
            Py_DECREF(items);
            return nullptr;
        }
    }
    Py_DECREF(items);
    // The new colors replace the old ones only after every item has converted. Detach hands the
    // buffer over, so the local array no longer frees it.
    mesh->color.Attach(colors.Detach(), n);
    mesh->fvf |= GR_FVF_DIFFUSE;
    Py_RETURN_NONE;
}

// Replaces the sets the list covers; higher sets stay.
PyObject* SetTexCoords(PyObject* self, PyObject* args) {
    PyObject* list;
    if (!PyArg_ParseTuple(args, "O:setTexCoords", &list))
        return nullptr;
    PyObject* items = Items(list, "setTexCoords", "texCoords", false);
    if (!items)
        return nullptr;
    MeshData* mesh = MeshOf(self);
    // A mesh without vertices takes one pair per set, so that texture sets can
    // be given before the positions.
    const unsigned n = mesh->VertexCount() ? mesh->VertexCount() : 1;
    TFArray<Coord2f> sets[MESH_TEXCOORD_SETS];
    const unsigned s = TexCoordSetCount(items, n, sets);
    bool ok = true;
    // The first bad pair ends the loop; the pairs already converted are only in the local arrays,
    // and the mesh is untouched.
    for (unsigned i = 0; ok && i < n; ++i)
        ok = TexCoordVertex(items, i, s, sets, "setTexCoords");
    Py_DECREF(items);
    if (!ok)
        return nullptr;
    for (unsigned k = 0; k < s; ++k)
        mesh->texCoord[k].Attach(sets[k].Detach(), n);
    // Bits are only added, so sets above s keep both their pairs and their bits. With s = 0
    // neither the arrays nor the bits change.
    mesh->fvf |= TexCoordBits(s);
    Py_RETURN_NONE;
}

// The table ends at its null entry, which must stay last. Set takes a third argument, the
// keywords, so it is cast through a plain function pointer to fit the slot; METH_KEYWORDS makes
// the interpreter pass that argument, and the flag and the signature have to change together.
// Getters without parameters are METH_VARARGS as well, so they receive a tuple, which they ignore.
PyMethodDef s_meshMethods[] = {
    {"buildModel", PyMeshCreateModel, METH_VARARGS, nullptr},
    {"computePrt", PyMeshComputePrt, METH_VARARGS, nullptr},
    {"copy", Copy, METH_VARARGS, nullptr},
    {"createModel", PyMeshCreateModel, METH_VARARGS, nullptr},
    {"findTrisInBox", PyMeshFindTrisInBox, METH_VARARGS, nullptr},
    {"getArea", PyMeshGetArea, METH_VARARGS, nullptr},
    {"getBitangent", GetBitangent, METH_VARARGS, nullptr},
    {"getBitangentCount", GetBitangentCount, METH_VARARGS, nullptr},
    {"getBounds", PyMeshGetBounds, METH_VARARGS, nullptr},
    {"getNormal", GetNormal, METH_VARARGS, nullptr},
    {"getNormalCount", GetNormalCount, METH_VARARGS, nullptr},
    {"getTangent", GetTangent, METH_VARARGS, nullptr},
    {"getTangentCount", GetTangentCount, METH_VARARGS, nullptr},
    {"getTexCoord", GetTexCoord, METH_VARARGS, nullptr},
    {"getTexCoordCount", GetTexCoordCount, METH_VARARGS, nullptr},
    {"getTexCoordSetCount", GetTexCoordSetCount, METH_VARARGS, nullptr},
    {"getTri", GetTri, METH_VARARGS, nullptr},
    {"getTriCount", GetTriCount, METH_VARARGS, nullptr},
    {"getVertex", GetVertex, METH_VARARGS, nullptr},
    {"getVertexCount", GetVertexCount, METH_VARARGS, nullptr},
    {"instance", PyMeshInstance, METH_VARARGS, nullptr},
    {"load", LoadMeshFile, METH_VARARGS, nullptr},
    {"reduce", Reduce, METH_VARARGS, nullptr},
    {"relax", PyMeshRelax, METH_VARARGS, nullptr},
    {"save", SaveMeshFile, METH_VARARGS, nullptr},
    {"set", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Set)), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"setColors", SetColors, METH_VARARGS, nullptr},
    {"setTexCoords", SetTexCoords, METH_VARARGS, nullptr},
    {"spherizeNormals", PyMeshSpherizeNormals, METH_VARARGS, nullptr},
    {"subdivideAdaptive", PyMeshSubdivideAdaptive, METH_VARARGS, nullptr},
    {"subdivideLoop", PyMeshSubdivideLoop, METH_VARARGS, nullptr},
    {"subdividePhong", PyMeshSubdividePhong, METH_VARARGS, nullptr},
    {"transform", PyMeshTransform, METH_VARARGS, nullptr},
    {"transformTexCoords", PyMeshTransformTexCoords, METH_VARARGS, nullptr},
    {"updateDynaset", PyMeshUpdateDynaset, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The values follow the field order of PyScriptType. The type object at the end starts zeroed and
// is filled when the type is first readied, which may happen through PyMeshWrap before this module
// is initialised.
PyScriptType PyMeshType = {
    "mesh.Mesh", sizeof(PyMeshObject), MeshDealloc, MeshNew, s_meshMethods, nullptr, "Mesh object", {},
};

// mesh.load(fileName): the file read as OBJ text whatever its extension, one
// new mesh.Mesh per part of at most 65535 vertices; an empty list when it
// cannot be opened, holds no triangle or is refused (the reader logged why).
PyObject* LoadArray(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:loadArray", PyArgPath, path))
        return nullptr;
    TFArray<MeshData*> parts;
    QuitStopForget();
    MeshLoadObj(path, &parts);
    if (QuitStopped())
        return PyRaiseQuitStopped("load");
    PyObject* list = PyList_New(0);
    unsigned taken = 0;  // parts handed to objects (which delete them)
    // taken moves on before the outcome is known, because PyMeshWrap owns the part even when it
    // fails. If the second of 3 parts fails, taken is 2: the loop below deletes only the third,
    // and the first goes with the list.
    while (list && taken < parts.Count()) {
        PyObject* obj = PyMeshWrap(parts[taken++]);
        // Clearing the list ends the loop and makes the function return null with the error still
        // set, never a shortened list.
        if (!obj || PyList_Append(list, obj) != 0)
            Py_CLEAR(list);
        // The list holds its own reference after a successful append, so this one is released
        // either way; after a failed append that destroys the object and its part.
        Py_XDECREF(obj);
    }
    for (unsigned i = taken; i < parts.Count(); ++i)
        delete parts[i];
    return list;
}

PyMethodDef s_moduleMethods[] = {
    {"load", LoadArray, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 tells the interpreter that the module keeps its state in globals, here the one
// static PyMeshType, and so does not support sub-interpreters.
PyModuleDef s_meshModule = {PyModuleDef_HEAD_INIT, "mesh", nullptr, -1, s_moduleMethods};

}  // namespace

PyObject* PyMeshInit() {
    PyObject* module = PyModule_Create(&s_meshModule);
    // Either failure has set the interpreter's error, which makes the import fail instead of
    // yielding a module without its type.
    if (!module || !PyModuleAddType(module, "Mesh", PyMeshType))
        return PyModuleDrop(module);
    return module;
}

// Takes ownership of mesh whatever happens: on failure the record is deleted and null returned
// with the error set, so the caller must not touch it again. mesh must not be null, since the
// methods dereference it unchecked.
PyObject* PyMeshWrap(MeshData* mesh) {
    auto* obj = PyObjectNew<PyMeshObject>(PyMeshType);
    if (!obj) {
        delete mesh;
        return nullptr;
    }
    obj->data = mesh;
    return reinterpret_cast<PyObject*>(obj);
}

// The result is borrowed: the object still owns the record, so the caller must not delete it, nor
// keep it past a set or load on that object. Null means that obj is not exactly a mesh.Mesh, with
// TypeError set in the name of function.
MeshData* PyMeshGet(PyObject* obj, const char* function) {
    auto* mesh = PyArgExact<PyMeshObject>(obj, PyMeshType, function);
    return mesh ? mesh->data : nullptr;
}

PyObject* PyMeshFromMemory(unsigned bytes, const void* data) {
    MeshData* mesh = MeshFileRead(bytes, data);
    // A null record is passed on as null, and no exception is raised here for it.
    return mesh ? PyMeshWrap(mesh) : nullptr;
}
