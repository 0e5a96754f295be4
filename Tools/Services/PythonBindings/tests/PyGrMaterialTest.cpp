// gr.Material on the recording back end: sources compiled by the material compiler through
// the cache, the ".cmat2" files beside them, include files, the magenta material for what
// cannot be had, and package.loadMaterial.
#include <gtest/gtest.h>

#include <string>

#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMaterialApi.h"
#include "Engine/Gr/GrModel.h"
#include "Services/Packfile/Packfile.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

namespace {

// A technique of one pass: a generated vertex shader, a pixel shader writing white.
constexpr const char* TECHNIQUE =
    "technique h_base { pass P < bool AutoGenVS = true; > { PixelShader = asm { ps_2_0\n"
    "def c0, 1, 1, 1, 1\nmov oC0, c0 }; } }\n";

// info(material): (compiled, texture count, sort order asked for) of the material behind it.
PyObject* Info(PyObject*, PyObject* arg) {
    // The check takes the exact type, so even a subclass of gr.Material is refused; past it the
    // cast to PyGrMaterial reads the handle from an object whose layout is known.
    if (!Py_IS_TYPE(arg, &g_pyGrMaterial.object))
        return PyErr_Format(PyExc_TypeError, "info expected a gr.Material");
    CIGrMaterial* m = IGrModelMaterialFromHandle(reinterpret_cast<PyGrMaterial*>(arg)->material);
    if (!m)
        return PyErr_Format(PyExc_RuntimeError, "info: no material");
    // The shader's kind decides where the sort order is read. A compiled material keeps it in its
    // binary shader, another in the material itself, and the static_cast holds only when
    // IsBinary() has said yes.
    const bool compiled = m->m_shader->IsBinary();
    const u32 sortOrder = compiled ? static_cast<CIGrShaderBinary*>(m->m_shader)->m_sortOrder : m->m_sortOrder;
    // "N" hands over the reference PyBool_FromLong returns, so nothing is left to release here;
    // "O" would leak one reference per call.
    return Py_BuildValue("(NII)", PyBool_FromLong(compiled), m->m_collage->m_texture.Count(), sortOrder);
}
PyMethodDef s_info = {"info", Info, METH_O, nullptr};

// The four-character ids of the chunks of a pack image, in order.
std::string ChunkIds(const std::string& image) {
    // The pack is opened read-only straight from the string's bytes, so `image` has to outlive it;
    // the pack is released before returning.
    IPackFile* pack = PackFileCreateFromMemory(PACKFILE_CREATE_READ_ONLY, u32(image.size()), image.data());
    if (!pack)
        return "<not a pack>";
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    std::string text;
    // An id holds its first character in its lowest byte, so shifting by 0, 8, 16 and 24 spells it
    // in reading order. Two chunks give eight characters with nothing between them: "GRMTDX9S" is
    // GRMT, then DX9S.
    for (u32 i = 0; i < ids.Count(); ++i)
        for (unsigned byte = 0; byte < 4; ++byte)
            text += char(ids[i] >> (8 * byte));
    ids.Free();
    pack->Release();
    return text;
}

// Joins a temporary folder to the recording back end. Scripts reach the folder as `d`, which ends
// in a slash, so a test writes a file with Make("plain.fx", ...) and names it to Python as d +
// 'plain.fx'.
class PyGrMaterialTest : public TempDirTest, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Eval;
    using CPyGrRecorder::Run;

    void SetUp() override {
        // The folder has to exist first: m_system is pasted into the script that defines `d`.
        TempDirTest::SetUp();
        Start({&s_info});
        ASSERT_EQ(Run("import gr, image, package\nd = '" + m_system + "/'\n"), "");
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, so the scripts' side has stopped before the
        // folder goes.
        Stop();
        TempDirTest::TearDown();
    }

    // Runs code; what it raised ("" for nothing) and the lines logged meanwhile.
    std::string RunLogged(const std::string& code, std::u16string* log) {
        // The capture opens before the code runs and is emptied straight after, so lines logged by
        // earlier steps of a test don't count.
        PyTestLogCapture capture;
        std::string error = Run(code);
        *log = capture.Take();
        return error;
    }
    static int Count(const std::u16string& log, const std::u16string& text) {
        int count = 0;
        // The search resumes one character past the last match, so overlapping matches count too:
        // "aa" is found twice in "aaa".
        for (size_t at = log.find(text); at != std::u16string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
};

TEST_F(PyGrMaterialTest, TwoMaterialsOfOneSourceCompileOnceAndKeepTheirOwnTexturesAndSortOrder) {
    Make("plain.fx", TECHNIQUE);
    std::u16string log;
    ASSERT_EQ(RunLogged("t = gr.Texture(image.create(gr.FORMAT_ARGB_8888, 4, 4))\n"
                        "a = gr.Material(d + 'plain.fx', None, 3)\n",
                        &log),
              "");
    EXPECT_EQ(Eval("r = info(a)\n"), "(True, 0, 3)");
    // The compiled image went beside the source, stripped to the run-time chunks.
    EXPECT_EQ(ChunkIds(Read(m_system + "/plain.cmat2")), "GRMTDX9S");
    // Neither the source nor the compiled file is read again.
    std::remove((m_system + "/plain.fx").c_str());
    // With both files gone, the second material can come only from what is kept in memory; going
    // back to the disk would find nothing and info would not report it as compiled.
    std::remove((m_system + "/plain.cmat2").c_str());
    // The same texture given twice fills two places, hence the count of 2 below.
    ASSERT_EQ(RunLogged("b = gr.Material(d + 'plain.fx', (t, t), 5)\n", &log), "");
    EXPECT_EQ(log, u"");
    // `a` is asked again after `b` was made: still no textures and sort order 3, so b's two
    // textures and 5 were not written into anything the two share.
    EXPECT_EQ(Eval("r = info(b), info(a)\n"), "((True, 2, 5), (True, 0, 3))");
}

TEST_F(PyGrMaterialTest, CompiledFilesLoadWithoutCompiling) {
    Make("plain.fx", TECHNIQUE);
    ASSERT_EQ(Run("gr.Material(d + 'plain.fx', None)\n"), "");
    const std::string compiled = Read(m_system + "/plain.cmat2");
    // The two ways to a compiled file: named directly, with the extension in capitals, and found
    // beside a source name, since lone.fx itself is never written.
    Make("X.CMAT2", compiled);
    Make("lone.cmat2", compiled);
    for (const char* name : {"X.CMAT2", "lone.fx"}) {
        SCOPED_TRACE(name);
        std::u16string log;
        ASSERT_EQ(RunLogged(std::string("m = gr.Material(d + '") + name + "', None)\n", &log), "");
        EXPECT_EQ(log, u"");
        EXPECT_EQ(Eval("r = info(m)[0]\n"), "True");
    }
}

TEST_F(PyGrMaterialTest, WhatCannotBeHadGivesMagentaWithOneLineForTheName) {
    // Three ways to fail: missing.fx has no file at all, empty.fx has no source but a compiled
    // file of zero bytes beside it, and faulty.fx has a source the compiler rejects.
    Make("empty.cmat2", "");
    Make("faulty.fx", "technique h_base { pass P { PixelShader = nonsense; } }\n");
    for (const char* name : {"missing.fx", "empty.fx", "faulty.fx"}) {
        SCOPED_TRACE(name);
        std::u16string log;
        const std::string make = std::string("m = gr.Material(d + '") + name + "', None)\n";
        // The script makes the material twice in one run, so the count of 1 below shows that the
        // second try for the same name logs no second failure.
        ASSERT_EQ(RunLogged(make + make, &log), "");
        EXPECT_EQ(Count(log, u"Failed to compile"), 1) << std::string(log.begin(), log.end());
        // False means the shader behind the handle is not a binary one: a material object still
        // came back and nothing was raised.
        EXPECT_EQ(Eval("r = info(m)[0]\n"), "False");
    }
}

TEST_F(PyGrMaterialTest, IncludesAreFoundUnderMaterialsThenTheToolsFolderElseLogged) {
    ASSERT_EQ(system(("mkdir '" + m_system + "/materials' '" + m_system + "/tools'").c_str()), 0);
    Make("materials/local.fxh", TECHNIQUE);
    Make("tools/shared.fxh", TECHNIQUE);
    Make("local.fx", "#include \"local.fxh\"\n");
    Make("shared.fx", "#include \"shared.fxh\"\n");
    Make("lost.fx", "#include \"lost.fxh\"\n");
    wchar saved[MAX_PATH_CHARS];
    EnvGetCurrentDir(MAX_PATH_CHARS, saved);
    // The "materials" folder is looked for from the current directory, which belongs to the whole
    // process. It is saved above and put back at the end; the checks after this line are EXPECTs,
    // so a failing one doesn't skip the restoring.
    ASSERT_TRUE(EnvSetCurrentDir(m_root.c_str()));
    PyGrSetToolsMaterialFolder(At(u"tools").c_str());
    std::u16string log;
    EXPECT_EQ(RunLogged("r = [info(gr.Material(d + n, None))[0] for n in ('local.fx', 'shared.fx', 'lost.fx')]\n", &log),
              "");
    // Empty code runs nothing new and shows the `r` the previous run left.
    EXPECT_EQ(Eval(""), "[True, True, False]");
    EXPECT_EQ(Count(log, u"Unable to find include file \"lost.fxh\""), 1);
    // The tools folder outlives the test as well, so it is cleared before later tests look for
    // includes.
    PyGrSetToolsMaterialFolder(nullptr);
    EnvSetCurrentDir(saved);
}

// A ".cmat2" that cannot be written is logged; the material is made all the same.
TEST_F(PyGrMaterialTest, AFailedWriteIsLoggedAndTheCompiledMaterialStillMade) {
    Make("blocked.fx", TECHNIQUE);
    // A directory already bearing the compiled file's name makes the replacing fail, whatever
    // rights the user running the test has.
    ASSERT_EQ(system(("mkdir '" + m_system + "/blocked.cmat2'").c_str()), 0);
    std::u16string log;
    ASSERT_EQ(RunLogged("r = info(gr.Material(d + 'blocked.fx', None))[0]\n", &log), "");
    EXPECT_EQ(Eval(""), "True");
    EXPECT_EQ(Count(log, u"blocked.cmat2"), 1) << std::string(log.begin(), log.end());
    // The line shows the path as the system writes it, and why.
    const std::string line = "Material - couldn't replace '" + m_system + "/blocked.cmat2' (Is a directory)";
    // The expected line is widened byte by byte, which matches the log as long as the folder's
    // path is plain ASCII.
    EXPECT_NE(log.find(std::u16string(line.begin(), line.end())), std::u16string::npos)
        << std::string(log.begin(), log.end());
    // Nothing is left beside it under a name of its own.
    EXPECT_EQ(system(("test $(ls -A '" + m_system + "' | wc -l) -eq 2").c_str()), 0);
}

TEST_F(PyGrMaterialTest, BadArgumentsRaise) {
    const PyScriptCase cases[] = {
        {"gr.Material(d + 'x.cmat2', (1,))", "TypeError: Material expected gr.Texture not int."},
        {"gr.Material(d + 'x.cmat2', [])", "TypeError: Material expected a tuple of gr.Texture, a gr.Texture or None, "
                                           "not list."},
        {"gr.Material(d + 'x.cmat2', None, 17)", "ValueError: Material: sort order 17 is not below 17"},
        {"package.loadMaterial(d + 'x.cmat2', 3)",
         "TypeError: Material expected a tuple of gr.Texture, a gr.Texture or None, not int."},
    };
    // The content is no pack, yet the messages speak of the arguments: these are refused before
    // the file matters. The sort order must be below 17, so 16 is the highest that passes.
    Make("x.cmat2", "not read");
    for (const PyScriptCase& c : cases)
        EXPECT_EQ(Run(std::string(c.code) + "\n"), c.expected) << c.code;
}

TEST_F(PyGrMaterialTest, LoadMaterialTakesAListAsTheTuple) {
    Make("plain.fx", TECHNIQUE);
    // This material is made for its side effect, the plain.cmat2 written beside the source, which
    // the loads below name directly.
    ASSERT_EQ(Run("gr.Material(d + 'plain.fx', None)\n"
                  "t = gr.Texture(image.create(gr.FORMAT_ARGB_8888, 4, 4))\n"),
              "");
    EXPECT_EQ(Eval("r = info(package.loadMaterial(d + 'plain.cmat2', [t, t], 4))\n"), "(True, 2, 4)");
    EXPECT_EQ(Eval("r = info(package.loadMaterial(d + 'plain.cmat2', (t, t), 4))\n"), "(True, 2, 4)");
    // A bare texture counts as a tuple of one, and a sort order left out reads back as 0.
    EXPECT_EQ(Eval("r = info(package.loadMaterial(d + 'plain.cmat2', t))\n"), "(True, 1, 0)");
    // Unlike gr.Material, which gives the magenta material, loadMaterial answers None for a file
    // that isn't there.
    EXPECT_EQ(Eval("r = package.loadMaterial(d + 'missing.cmat2', None)\n"), "None");
}

}  // namespace
