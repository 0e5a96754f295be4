// The particleField module: colours as stored, the dynaset update makes, the model, and
// refusals.
#include "Gfx/PyParticleField.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Gfx/ParticleField/ParticleField.h"
#include "Gfx/tests/PyMaterialRun.h"

namespace {

// Goes in front of each case's code so the case can call err(g), which answers the type name and
// message of the exception g raises.
constexpr const char* FIELD_PRELUDE =
    PY_TEST_ERR;

class PyParticleFieldCases : public testing::TestWithParam<PyScriptCase> {};

TEST_P(PyParticleFieldCases, GivesTheExpectedResult) {
    EXPECT_EQ(PyTestRunWithMaterial(FIELD_PRELUDE + std::string(GetParam().code)), GetParam().expected)
        << GetParam().code;
}

// A case gathers its refusals on one field f, so a call that fails must leave f usable for the
// next. A lone number passes as a position, as in f.add(0, (1, 2, 3), 0), where only the size is
// refused.
const PyScriptCase FIELD_CASES[] = {
    {"f = particleField.ParticleField()\n"
     "r = (sorted(n for n in dir(particleField) if not n.startswith('_')), particleField.ParticleField.__doc__,\n"
     "     [n for n in dir(f) if not n.startswith('_')], f.add((0, 0, 0), 1, 0), f.update(), f.clear(),\n"
     "     type(f.createModel(material)).__name__)",
     "(['ParticleField'], 'ParticleField object', ['add', 'clear', 'createModel', 'update'], None, None, None, "
     "'Model')"},
    {"f = particleField.ParticleField()\n"
     "r = [err(g) for g in (lambda: f.createModel(3), lambda: f.createModel(None),\n"
     "    lambda: f.add((0, 0, 0), (1, 1)), lambda: f.add('x', 1, 0), lambda: f.add(0, (1, 2, 3), 0),\n"
     "    lambda: f.add(0, 1, 'red'))]",
     "[('TypeError', 'Expected a gr.Material.'), ('TypeError', 'Expected a gr.Material.'), "
     "('TypeError', 'add() takes exactly 3 arguments (2 given)'), "
     "('TypeError', 'add: the position must be a float3, a tuple or a number, not str'), "
     "('TypeError', 'add: the size must be a float2, a tuple of 2 numbers or a number, not a tuple of 3'), "
     "('TypeError', 'add: the colour must be a float4, a tuple or a number, not str')]"},
};
INSTANTIATE_TEST_SUITE_P(ParticleField, PyParticleFieldCases, testing::ValuesIn(FIELD_CASES));

// Runs code that leaves the field in `f`; answers its particles' colours and whether the
// dynaset holds the given counts of vertices and indices.
struct FieldState {
    std::vector<u32> colors;
    u32 vertices, indices;
};

// Reads the C++ object behind f, as scripts have no getter for colours or counts. An exception in
// the code fails the test, yet the state is still read.
FieldState RunField(const std::string& code) {
    PyTestStart();
    PyObject* globals = PyDict_New();
    // A new dictionary has no builtins of its own, and the scripts use range, str and import.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(("import particleField\n" + code).c_str(), Py_file_input, globals, globals);
    EXPECT_NE(done, nullptr) << PyTestTakeError();
    Py_XDECREF(done);
    FieldState state{};
    // The reference is borrowed from globals, so field is good only until globals is released
    // below.
    if (PyObject* f = PyDict_GetItemString(globals, "f")) {
        ParticleField* field = PyParticleFieldGet(f);
        for (u32 i = 0; i < field->particles.Count(); ++i)
            state.colors.push_back(field->particles[i].color);
        // These counts are what the last successful update built and can lag behind the particle
        // list.
        const CIGrAppDynaset* d = IGrDynasetFromHandle(field->dynaset);
        state.vertices = d->GetVertexCount();
        state.indices = d->GetIndexCount();
    }
    Py_DECREF(globals);
    return state;
}

TEST(PyParticleField, ColoursAreStoredPackedOrFromFloats) {
    const FieldState s = RunField(
        "f = particleField.ParticleField()\n"
        "f.add((0, 0, 0), (1, 1), 0x80FF0000); f.add((0, 0, 0), 1, (1, 0, 0, 0.5)); f.add(0, 1, 0x1FFFFFFFF)\n"
        "f.update()\n");
    // A packed number is kept as it is, floats are scaled by 255 and cut (0.5 gives 127, 0x7F),
    // and a number wider than 32 bits keeps its low 32.
    EXPECT_EQ(s.colors, (std::vector<u32>{0x80FF0000u, 0x7FFF0000u, 0xFFFFFFFFu}));
    // Each particle takes four vertices and six indices.
    EXPECT_EQ(s.vertices, 12u);
    EXPECT_EQ(s.indices, 18u);
}

TEST(PyParticleField, ClearThenUpdateEmptiesTheDynaset) {
    // The first update fills the dynaset, so the zeros below cannot come from one that never held
    // anything.
    const FieldState s = RunField("f = particleField.ParticleField()\n"
                                  "for i in range(3): f.add((i, 0, 0), 1, 0)\n"
                                  "f.update(); f.clear(); f.update()\n");
    EXPECT_TRUE(s.colors.empty());
    EXPECT_EQ(s.vertices, 0u);
    EXPECT_EQ(s.indices, 0u);
}

TEST(PyParticleField, MoreParticlesThanSixteenBitIndicesReachAreRefused) {
    // 16384 particles use vertices 0 to 65535, the last a 16-bit index can name. Were the second
    // update accepted, message would be unset and the assert would raise a NameError.
    const FieldState s = RunField("f = particleField.ParticleField()\n"
                                  "for i in range(16384): f.add((i, 0, 0), 1, 0)\n"
                                  "f.update(); f.add(0, 1, 0)\n"
                                  "try: f.update()\n"
                                  "except RuntimeError as e: message = str(e)\n"
                                  "assert message == 'update: 16385 particles are more than 16384', message\n");
    // The extra particle is stored by add, and the refused update leaves the dynaset as the first
    // one built it.
    EXPECT_EQ(s.colors.size(), 16385u);
    EXPECT_EQ(s.vertices, 4u * 16384);
    EXPECT_EQ(s.indices, 6u * 16384);
}

}  // namespace
