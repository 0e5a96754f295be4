// gr.Model and gr.Dynaset on the recording back end: what each method does to which
// submodel, the forms of setTransform, and the refusals that leave the model as it was.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrScene.h"
#include "Engine/Gr/GrSubmodel.h"
#include "Engine/Gr/GrTransform.h"
#include "Tools/Services/PythonBindings/PyFloat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

namespace {

PyObject* Rows(const Coord4f& x, const Coord4f& y, const Coord4f& z) {
    // Twelve numbers, row after row, so the identity has its ones at places 0, 5 and 10. Slot and
    // RowsOf both answer through here, which lets scripts compare their results place by place.
    return Py_BuildValue("(ffffffffffff)", x.x, x.y, x.z, x.w, y.x, y.y, y.z, y.w, z.x, z.y, z.z, z.w);
}

// twin(dynaset, material): a gr.Model of two submodels of the dynaset.
PyObject* Twin(PyObject*, PyObject* args) {
    PyObject *dynaset, *material;
    if (!PyArg_ParseTuple(args, "O!O!", &g_pyGrDynaset.object, &dynaset, &g_pyGrMaterial.object, &material))
        return nullptr;
    // Both submodels get the same geometry and the same material, so any difference Subs shows
    // between them comes from the setter under test.
    const Handle geometries[2] = {reinterpret_cast<PyGrDynaset*>(dynaset)->dynaset,
                                  reinterpret_cast<PyGrDynaset*>(dynaset)->dynaset};
    const HGrMaterial materials[2] = {reinterpret_cast<PyGrMaterial*>(material)->material,
                                      reinterpret_cast<PyGrMaterial*>(material)->material};
    // PyObject_New sets up the type and the reference count but not the fields after them, so the
    // handle must be filled in before the object reaches a script.
    auto* model = PyObject_New(PyGrModel, &g_pyGrModel.object);
    model->model = GrModelCreate(2, geometries, materials, nullptr, nullptr);
    return reinterpret_cast<PyObject*>(model);
}
// subs(model): (sort layer, visible, effect, caller's flags) of every submodel.
PyObject* Subs(PyObject*, PyObject* arg) {
    CIGrModel* m = IGrModelFromHandle(reinterpret_cast<PyGrModel*>(arg)->model);
    PyObject* list = PyList_New(0);
    for (u32 i = 0; i < m->m_submodel.Count(); ++i) {
        const GrSubmodel& s = m->m_submodel[i];
        // bool() folds the masked flag to 0 or 1 whatever its bit. The last item drops the core's
        // own bits, so setPassFlags(5) reads back as plain 5.
        PyObject* item = Py_BuildValue("(iiiI)", s.sortLayer, int(bool(s.flags & GrSubmodel::FLAG_VISIBLE)), s.effect,
                                       s.flags & ~GrSubmodel::INTERNAL_FLAG_MASK);
        PyList_Append(list, item);
        // PyList_Append takes a reference of its own; the one from Py_BuildValue is given up here.
        Py_DECREF(item);
    }
    return list;
}
// slot(model, i): the twelve numbers of the model's world transform i.
PyObject* Slot(PyObject*, PyObject* args) {
    PyObject* model;
    unsigned index;
    if (!PyArg_ParseTuple(args, "OI", &model, &index))
        return nullptr;
    Coord4f x, y, z;
    // The model's transform is read by way of the world stack: GrModelGetTransform puts it in the
    // current world matrix and GrTransformGet reads it from there. The push keeps the script's own
    // matrix underneath, and the pop comes before the result is looked at, so a bad index leaves
    // the stack balanced too.
    GrTransformPush(GR_TRANSFORM_WORLD);
    const bool got = GrModelGetTransform(reinterpret_cast<PyGrModel*>(model)->model, index) &&
                     GrTransformGet(GR_TRANSFORM_WORLD, &x, &y, &z);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    return got ? Rows(x, y, z) : PyErr_Format(PyExc_RuntimeError, "slot: no transform %u", index);
}
// rows(m): the twelve numbers of a core.float4x3.
PyObject* RowsOf(PyObject*, PyObject* arg) {
    // The matrix is twelve numbers in a row, four to each of its three rows, regrouped here into
    // the form Slot returns.
    const Matrix4x3f& m = PyFloat4x3GetMatrix(arg);
    return Rows({m[0], m[1], m[2], m[3]}, {m[4], m[5], m[6], m[7]}, {m[8], m[9], m[10], m[11]});
}
// scene(model): whether the model is in a scene.
PyObject* InScene(PyObject*, PyObject* arg) {
    return PyBool_FromLong(IGrModelFromHandle(reinterpret_cast<PyGrModel*>(arg)->model)->m_scene != nullptr);
}
// area(): a gr.Area of a new scene.
PyObject* NewArea(PyObject*, PyObject*) {
    auto* area = PyObject_New(PyGrArea, &g_pyGrArea.object);
    // As in Twin, the field is filled in by hand, because PyObject_New leaves it unset.
    area->scene = GrSceneCreate();
    return reinterpret_cast<PyObject*>(area);
}
// Python function objects keep a pointer to their PyMethodDef instead of a copy, so these have
// static lifetime.
PyMethodDef s_area = {"area", NewArea, METH_NOARGS, nullptr};
PyMethodDef s_twin = {"twin", Twin, METH_VARARGS, nullptr};
PyMethodDef s_subs = {"subs", Subs, METH_O, nullptr};
PyMethodDef s_slot = {"slot", Slot, METH_VARARGS, nullptr};
PyMethodDef s_rows = {"rows", RowsOf, METH_O, nullptr};
PyMethodDef s_scene = {"scene", InScene, METH_O, nullptr};

// A fresh start for each test: `m` is a twin model of two submodels, and names a script sets stay
// for the later Run and Eval calls of the same test.
class PyGrModelTest : public testing::Test, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Eval;
    using CPyGrRecorder::Run;

    void SetUp() override {
        Start({&s_area, &s_twin, &s_subs, &s_slot, &s_rows, &s_scene});
        // The material's path leads nowhere on purpose: these tests need a valid handle, not a
        // compiled shader. near() allows 1e-5 per number for float rounding.
        ASSERT_EQ(Run("import gr\n"
                      "ds = gr.Dynaset(gr.FVF_POSITION | gr.FVF_TEXCOORD_0)\n"
                      "mat = gr.Material('/nowhere/missing.fx', None)\n"
                      "m = twin(ds, mat)\n"
                      "def near(a, b): return all(abs(p - q) < 1e-5 for p, q in zip(a, b))\n"),
                  "");
    }
    void TearDown() override { Stop(); }
};

TEST_F(PyGrModelTest, CreateModelMakesOneSubmodelAtTheIdentity) {
    // The world matrix is moved to (5, 6, 7) first, so the identity in slot 0 shows that
    // createModel doesn't pick up the current world matrix.
    EXPECT_EQ(Eval("gr.transformTranslate(2, (5, 6, 7))\n"
                   "c = ds.createModel(mat)\n"
                   "r = type(c).__name__, subs(c), slot(c, 0)\n"),
              "('Model', [(0, 1, 0, 0)], (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0))");
    EXPECT_EQ(Eval("r = gr.Dynaset.createModel.__doc__\n"),
              "'createModel(material) -> gr.Model\\n\\nCreate gr.Model using the dynaset.'");
    // The formats in the messages are the flags added up: FVF_POSITION is 0x1, so with 0x10000 it
    // gives 0x10001, and with FVF_TEXCOORD_1 it gives 0x201. A format without a position is a
    // TypeError, one with unknown bits a ValueError.
    const PyScriptCase cases[] = {
        {"ds.createModel(None)", "TypeError: Expected a gr.Material."},
        {"gr.Dynaset(gr.FVF_NORMAL)", "TypeError: Dynaset: format 0x8 lacks FVF_POSITION"},
        {"gr.Dynaset(gr.FVF_POSITION | 0x10000)", "ValueError: Dynaset: format 0x10001 holds bits that are no vertex field"},
        {"gr.Dynaset(gr.FVF_POSITION | gr.FVF_TEXCOORD_1)",
         "ValueError: Dynaset: format 0x201 holds bits that are no vertex field"},
    };
    for (const PyScriptCase& c : cases)
        EXPECT_EQ(Run(std::string(c.code) + "\n"), c.expected) << c.code;
}

TEST_F(PyGrModelTest, SettersReachEverySubmodelButTheSortLayerOnlyTheFirst) {
    // Effect and flags arrive in both submodels, while the second keeps sort layer 0. The
    // transparent effect reads back as 4.
    EXPECT_EQ(Eval("m.setSortLayer(4); m.setEffect(gr.SHADER_EFFECT_TRANSPARENT); m.setPassFlags(5)\n"
                   "r = subs(m)\n"),
              "[(4, 1, 4, 5), (0, 1, 4, 5)]");
    // The sort key is a signed word.
    EXPECT_EQ(Eval("m.setSortLayer(-1); a = subs(m)[0][0]\nm.setSortLayer(4); r = a\n"), "-1");
    // Only True shows.
    EXPECT_EQ(Eval("m.setVisible(1); a = subs(m)\nm.setVisible(True); r = a, subs(m)\n"),
              "([(4, 0, 4, 5), (0, 0, 4, 5)], [(4, 1, 4, 5), (0, 1, 4, 5)])");
    // The duplicate carries over the differing sort layers 4 and 0, so the submodels are copied
    // one by one and not rebuilt from the first.
    EXPECT_EQ(Eval("m.setMaterial(mat); m.setMaterialConstant('Tint', (1, 0, 0, 1))\n"
                   "d = m.duplicate(); r = type(d).__name__, subs(d)\n"),
              "('Model', [(4, 1, 4, 5), (0, 1, 4, 5)])");
    EXPECT_EQ(Eval("import core\nm.setMaterialConstant('tint', core.float3(1, 0, 0))\n"),
              "TypeError: setMaterialConstant: the value must be a float4, a tuple or a number, not core.float3");
    // Anything but a gr.Area unlinks.
    EXPECT_EQ(Eval("a = area(); m.setArea(a); r = scene(m)\n"), "True");
    EXPECT_EQ(Eval("m.setArea(None); r = scene(m)\n"), "False");
    // The area is set again before the 3, otherwise the model would already be out of the scene
    // and the check would prove nothing.
    EXPECT_EQ(Eval("m.setArea(a); m.setArea(3); r = scene(m)\n"), "False");
}

TEST_F(PyGrModelTest, RefusalsRaiseAndLeaveTheModelAsItWas) {
    // `far` is built on the world stack because setTransform takes a ready matrix as a float4x3;
    // the stack goes back to the identity afterwards. `before` is what the last check compares
    // with.
    ASSERT_EQ(Run("m.setTransform(0, (1, 2, 3))\nbefore = subs(m), slot(m, 0)\n"
                  "gr.transformTranslate(2, (2e7, 0, 0))\nfar = gr.transformGet(2)\ngr.transformIdentity(2)\n"),
              "");
    // The twin model has two submodels but one transform, so 0 is the sole valid index. 0x20000000
    // is the lowest of the core's three reserved flag bits.
    const PyScriptCase cases[] = {
        {"m.setPassFlags(0x20000000)", "ValueError: setPassFlags: flags 0x20000000 touch the core's bits 0xe0000000"},
        {"m.setEffect(8)", "ValueError: setEffect: effect 8 is not a SHADER_EFFECT_ value (0 to 7)"},
        {"m.setEffect(-1)", "ValueError: setEffect: effect -1 is not a SHADER_EFFECT_ value (0 to 7)"},
        {"m.setTransform(2)", "IndexError: setTransform: transform 2 of a model with 1"},
        {"m.setTransform(-1, (0, 0, 0))", "IndexError: setTransform: transform -1 of a model with 1"},
        {"m.setMaterial(None)", "TypeError: setMaterial expected a gr.Material."},
    };
    for (const PyScriptCase& c : cases)
        EXPECT_EQ(Run(std::string(c.code) + "\n"), c.expected) << c.code;
    // The core refuses a translation this far; the message is the core's.
    EXPECT_EQ(Run("m.setTransform(0, far)\n").substr(0, 11), "ValueError:");
    // Compared exactly, without near(): a refused call must not have rewritten even one number or
    // flag.
    EXPECT_EQ(Eval("r = (subs(m), slot(m, 0)) == before\n"), "True");
}

// `world` is made in the first step and used by the next two. In the second, `after` is fetched
// before the stack is reset to build the expected matrix; fetched later, it would show the test's
// own changes. The third passes a rotation and a scale of 3.0 that would show in the slot if they
// were applied.
TEST_F(PyGrModelTest, SetTransformStoresTheWorldMatrixOrOneItBuilds) {
    // No position: the current world matrix.
    EXPECT_EQ(Eval("gr.transformIdentity(2); gr.transformTranslate(2, (1, 2, 3)); gr.transformRotate(2, 0.5, (0, 0, 1))\n"
                   "world = gr.transformGet(2)\nm.setTransform()\nr = near(slot(m, 0), rows(world))\n"),
              "True");
    // Position, rotation and scale: the matrix of transformTransformation on the identity,
    // the world stack left as it was.
    EXPECT_EQ(Eval("m.setTransform(0, (4, 5, 6), (0.1, 0.2, 0.3), 2.0)\n"
                   "after = gr.transformGet(2)\n"
                   "gr.transformIdentity(2); gr.transformTransformation(2, (4, 5, 6), (0.1, 0.2, 0.3), 2.0)\n"
                   "r = near(slot(m, 0), rows(gr.transformGet(2))), near(rows(after), rows(world))\n"),
              "(True, True)");
    // A float4x3: its rows, rotation and scale unused.
    EXPECT_EQ(Eval("m.setTransform(0, world, (1, 1, 1), 3.0)\nr = near(slot(m, 0), rows(world))\n"), "True");
}

}  // namespace
