// mesh.Mesh into gr.Model and gr.Dynaset objects on the recording back end: the bytes
// the geoset and the dynaset hold, their bounds, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrSubmodel.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Handle/Handle.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/MeshModel.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/PyMesh.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

namespace {

// m: three vertices with normals, colours and one texture set (format 0x119).
constexpr const char* MESH_CODE =
    "import mesh\n"
    "m = mesh.Mesh()\n"
    "m.set([0, 1, 2], [(0, 0, 0), (2, 0, 0), (0, 4, -1)], colors=[0xFF0000FF, 2, 3],\n"
    "      normals=[(0, 0, 1), (0, 1, 0), (1, 0, 0)], texCoords=[(0, 0.5), (1, 0.5), (0, 1)])\n";

// The vertex of format 0x119 as the layout has it, written down independently.
struct Vertex119 {
    // Format 0x119 adds 0x1 for positions, 0x8 for normals, 0x10 for colours and 0x100 for texture
    // set 0. The members stand in the order the interleaved vertex holds them.
    float p[3];
    // Positions and normals fill the first 24 bytes, so the start of this struct also serves as
    // the expected vertex of a dynaset with positions and normals only.
    float n[3];
    u32 color;
    float uv[2];
};
// 12 + 12 + 4 + 8 bytes: without padding, memcmp against a packed vertex buffer compares only real
// data.
static_assert(sizeof(Vertex119) == 36);

// One row per vertex in the order MESH_CODE lists them. Integer colours are expected as the same
// raw 32 bits.
const Vertex119 EXPECTED[3] = {
    {{0, 0, 0}, {0, 0, 1}, 0xFF0000FF, {0, 0.5f}},
    {{2, 0, 0}, {0, 1, 0}, 2, {1, 0.5f}},
    {{0, 4, -1}, {1, 0, 0}, 3, {0, 1}},
};

// Each test starts with m and mat among the script globals. Tests add more objects with Bind, run
// scripts that use them by name, then read the engine objects behind them.
class PyMeshGrTest : public testing::Test, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Run;

    void SetUp() override {
        Start();
        ASSERT_EQ(Run(MESH_CODE), "");
        m_material = GrBuildColorMaterial(0xFFFFFFFF);
        auto* material = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
        // The script object gets a handle of its own, so m_material stays the fixture's to close
        // in TearDown.
        material->material = static_cast<HGrMaterial>(HandleDuplicate(m_material));
        Bind("mat", reinterpret_cast<PyObject*>(material));
    }
    void TearDown() override {
        HandleClose(m_material);
        Stop();
    }

    // Takes over the caller's reference: the dictionary adds its own and the caller's is dropped,
    // so obj then lives only as long as something such as its name in the globals holds it.
    void Bind(const char* name, PyObject* obj) {
        PyDict_SetItemString(m_globals, name, obj);
        Py_DECREF(obj);
    }
    // The reference is borrowed, so callers must not release it; a name that is not bound gives
    // null.
    PyObject* Get(const char* name) { return PyDict_GetItemString(m_globals, name); }
    // A gr.Dynaset of the format bound to name; its engine object.
    CIGrAppDynaset* Dynaset(const char* name, u32 fvf) {
        auto* obj = PyObjectNew<PyGrDynaset>(g_pyGrDynaset);
        obj->dynaset = GrDynasetCreate(fvf, 0);
        // The script object records the same format the engine object was created with, so the two
        // agree.
        obj->fvf = fvf;
        Bind(name, reinterpret_cast<PyObject*>(obj));
        return IGrDynasetFromHandle(obj->dynaset);
    }
    // Reads the first submodel without checking that there is one, so the count has to be asserted
    // before the call.
    const GrSubmodel& Submodel(const char* name) {
        return IGrModelFromHandle(reinterpret_cast<PyGrModel*>(Get(name))->model)->m_submodel[0];
    }

    HGrMaterial m_material = nullptr;
};

TEST_F(PyMeshGrTest, ModelsHoldTheInterleavedVerticesAndIndices) {
    ASSERT_EQ(Run("a = m.createModel(mat)\nb = m.buildModel(mat, None)\nt = type(a).__name__\n"), "");
    for (const char* name : {"a", "b"}) {
        ASSERT_EQ(IGrModelFromHandle(reinterpret_cast<PyGrModel*>(Get(name))->model)->m_submodel.Count(), 1u);
        const GrSubmodel& submodel = Submodel(name);
        // The script's material holds a duplicated handle, so the engine objects are compared
        // rather than the handles.
        EXPECT_EQ(submodel.material, IGrModelMaterialFromHandle(m_material));
        const CIGrGeoset* geoset = submodel.sourceGeoset;
        ASSERT_NE(geoset, nullptr);
        EXPECT_EQ(geoset->m_vertex->fvf, 0x119u);
        // The data is counted in bytes, 3 * 36 = 108. This must hold before memcmp reads that
        // many.
        ASSERT_EQ(geoset->m_vertex->data.Count(), sizeof(EXPECTED));
        EXPECT_EQ(memcmp(geoset->m_vertex->data.Ptr(), EXPECTED, sizeof(EXPECTED)), 0);
        EXPECT_EQ(std::vector<u16>(geoset->m_index.Ptr(), geoset->m_index.Ptr() + geoset->m_index.Count()),
                  (std::vector<u16>{0, 1, 2}));
    }
    PyObject* type = Get("t");
    EXPECT_STREQ(PyUnicode_AsUTF8(type), "Model");
}

// Making a model leaves the world stack as it was, also when the script filled it.
TEST_F(PyMeshGrTest, ModelsLeaveTheWorldStackAsItWas) {
    for (unsigned pushes : {0u, GrTransformStack::PUSH_COUNT - 1}) {
        for (unsigned i = 0; i < pushes; ++i)
            ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_WORLD));
        const GrTransformStack& world = IGrTransformGetStack(GR_TRANSFORM_WORLD);
        // Copied before the script runs, because world refers to the live stack and would show any
        // change on both sides of the comparison.
        const u32 level = world.m_pushIndex, slot = world.m_matrixIndex;
        ASSERT_EQ(Run("a = m.createModel(mat)\n"), "");
        EXPECT_EQ(world.m_pushIndex, level);
        EXPECT_EQ(world.m_matrixIndex, slot);
        // Takes off just what this round pushed, so the test ends with a balanced stack.
        if (pushes) {
            ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_WORLD, pushes));
        }
    }
}

TEST_F(PyMeshGrTest, ModelRefusalsNameTheirCause) {
    // Wrapping the record directly goes round Mesh.set, which would refuse index 5 itself, so the
    // error has to come from making the model.
    MeshData* bad = new MeshData;  // a record another module made wrong: index 5 of 3 vertices
    for (unsigned i = 0; i < 3; ++i)
        bad->position.Add({float(i), 0, 0});
    for (u16 i : {0, 1, 5})
        bad->index.Add(i);
    bad->fvf = GR_FVF_POSITION;
    Bind("bad", PyMeshWrap(bad));
    // Three positions without an index still count as empty, as does a mesh with nothing set.
    EXPECT_EQ(Run("e = mesh.Mesh()\ne.set([], [(0, 0, 0)] * 3)\ne.createModel(mat)\n"),
              "RuntimeError: Cannot create a model from an empty mesh.");
    EXPECT_EQ(Run("mesh.Mesh().createModel(mat)\n"), "RuntimeError: Cannot create a model from an empty mesh.");
    EXPECT_EQ(Run("m.createModel(mat, 5)\n"), "TypeError: Expected a gr.Area.");
    EXPECT_EQ(Run("m.createModel(5)\n"), "TypeError: Expected a gr.Material.");
    // A find result of 0 means the message begins with this text; whatever follows is left open.
    EXPECT_EQ(Run("bad.createModel(mat)\n").rfind("RuntimeError: createModel: Bad indices set on geoset", 0), 0u);
}

TEST_F(PyMeshGrTest, DynasetsTakePositionsAndNormalsOrTheMeshLayout) {
    CIGrAppDynaset* pn = Dynaset("pn", MESH_DYNASET_POSITION_NORMAL);
    CIGrAppDynaset* own = Dynaset("own", 0x119);
    CIGrAppDynaset* empty = Dynaset("empty", GR_FVF_POSITION);
    CIGrAppDynaset* emptyPn = Dynaset("emptyPn", MESH_DYNASET_POSITION_NORMAL);
    // emptyPn is filled from m first, so its later zero count shows that updating from an empty
    // mesh clears the old vertices.
    ASSERT_EQ(Run("m.updateDynaset(pn)\nm.updateDynaset(own)\ne = mesh.Mesh()\ne.set([], [])\ne.updateDynaset(empty)\n"
                  "m.updateDynaset(emptyPn)\ne.updateDynaset(emptyPn)\n"),
              "");
    ASSERT_EQ(pn->GetVertexCount(), 3u);
    ASSERT_EQ(pn->m_vertex.Count(), 3u * 24);
    // The dynaset steps 24 bytes per vertex while EXPECTED steps 36; colour and texture
    // coordinates are left out of the comparison.
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(memcmp(pn->m_vertex.Ptr() + 24 * i, &EXPECTED[i], 24), 0) << i;
    EXPECT_EQ(std::vector<u16>(pn->m_index.Ptr(), pn->m_index.Ptr() + pn->m_index.Count()),
              (std::vector<u16>{0, 1, 2}));
    // The box of the positions: (0, 0, -1) to (2, 4, 0).
    EXPECT_EQ(pn->m_bound.m_center.x, 1.0f);
    EXPECT_EQ(pn->m_bound.m_center.y, 2.0f);
    EXPECT_EQ(pn->m_bound.m_center.z, -0.5f);
    // The extent is half the side: y runs from 0 to 4, which gives 2.
    EXPECT_EQ(pn->m_bound.m_boxExtent.y, 2.0f);
    ASSERT_EQ(own->m_vertex.Count(), sizeof(EXPECTED));
    EXPECT_EQ(memcmp(own->m_vertex.Ptr(), EXPECTED, sizeof(EXPECTED)), 0);
    // No vertex: the zero box, in the mesh's layout or as positions and normals (an empty
    // mesh has no normals, and none is read).
    for (CIGrAppDynaset* d : {empty, emptyPn}) {
        EXPECT_EQ(d->GetVertexCount(), 0u);
        EXPECT_EQ(d->m_bound.m_center.x, 0.0f);
        EXPECT_EQ(d->m_bound.m_boxExtent.x, 0.0f);
        EXPECT_EQ(d->m_bound.m_sphereRadius, 0.0f);
    }
}

TEST_F(PyMeshGrTest, DynasetsOfAnotherFormatAreLeftAlone) {
    // 0x109 is the mesh's 0x119 without the colour bit 0x10: a subset of the mesh's arrays is
    // refused too.
    CIGrAppDynaset* other = Dynaset("other", 0x109);
    Dynaset("pn", MESH_DYNASET_POSITION_NORMAL);
    EXPECT_EQ(Run("m.updateDynaset(other)\n"),
              "ValueError: updateDynaset: the dynaset's format 0x109 is neither 0x9 nor the mesh's 0x119");
    // p has three vertices and no normals, unlike the empty mesh, which the same format accepts.
    EXPECT_EQ(Run("p = mesh.Mesh()\np.set([0, 1, 2], [(0, 0, 0)] * 3)\np.updateDynaset(pn)\n"),
              "ValueError: updateDynaset: format 0x9 needs a mesh with normals");
    EXPECT_EQ(Run("m.updateDynaset(mat)\n"), "TypeError: Expected a gr.Dynaset.");
    // Still as created: the refusal came before anything was written.
    EXPECT_EQ(other->GetVertexCount(), 0u);
    EXPECT_EQ(other->m_vertex.Count(), 0u);
}

}  // namespace
