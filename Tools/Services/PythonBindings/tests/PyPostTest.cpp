// The post module on the recording back end: the lifecycle, the arguments that cross
// into the passes, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcInternal.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyRecorderContextTest.h"

namespace {

// Drives the post module through short scripts and checks the result from three sides: the text a
// script raises, the lines the recording back end took down, and engine state read directly from
// C++. The fixture leaves a script namespace holding a device d and the surface names A, B and Q,
// but makes no surfaces, so a test that draws has to call post.create first. Run answers "" or
// "Type: message", and Eval the text of r, so many checks are string comparisons. Scripts call
// d.flush() before Dump is read, so that queued work is in the recording.
constexpr u32 ALL_BUT_REFLECTIONS = 0x1FFE & ~(1u << POST_SURFACE_RT_REFLECTIONS);

// Both bases have a Run, the one in testing::Test being private, so the using declaration is what
// makes a plain Run(...) in a test mean the script runner. The recorder base is protected, yet a
// test body may still pass this as a CPyGrRecorder*, because its class derives from this one.
class PyPostTest : public testing::Test, protected CPyGrRecorder {
protected:
    using CPyGrRecorder::Run;

    void SetUp() override {
        Start();
        PyGrTestStartDrawing();
        GrMaterialStartup();
        GrMaterialFileStartup();
        // The metrics are set before the mode and flushed here, so tests start with a 320 x 240
        // windowed device. A, B and Q are plain surface ids (9, 10 and 4), valid as names even
        // while no surface exists. A failure here is fatal, and the test body is then skipped.
        ASSERT_EQ(Run("import dx, gr, post, image\nfrom core import *\nd = gr.Device()\n"
                      "d.setMetric(gr.METRIC_SIZE_X, 320)\nd.setMetric(gr.METRIC_SIZE_Y, 240)\n"
                      "d.setMode(gr.MODE_WINDOWED)\nd.flush()\n"
                      "A, B, Q = post.SURFACE_RT_SCREEN_A, post.SURFACE_RT_SCREEN_B, post.SURFACE_RT_QUARTER_A\n"),
                  "");
    }
    void TearDown() override {
        // Runs after every test, including those that deleted d or already destroyed the surfaces,
        // so destroy must succeed with no device and with nothing to release. It is a script and
        // so has to come before Stop.
        ASSERT_EQ(Run("post.destroy()\n"), "");
        // The scale, aspect and shadow size are set through engine calls and not held in the
        // script namespace, so they are put back by hand for the next test in the process.
        PostProcSetRenderScale(1, 0);
        PostProcSetShadowDims(POST_SHADOW_SIZE_DEFAULT);
        Stop();
    }
    // The recorded lines since the last call.
    static std::string Dump() {
        std::string dump = DdiRecorderDump();
        // Starting the dump again begins an empty recording, so the text has to be copied out
        // first.
        DdiRecorderStartDump();
        return dump;
    }
    static Coord4f Constant(EPostRole role) {
        u32 count = 0;
        const GrDdiConstant* entries = nullptr;
        DdiDeviceGetMaterialConstants(u32(IGrDeviceGetActive()->GetId()), &count, &entries);
        for (u32 i = 0; i < count; ++i)
            if (entries[i].token == PostProcRoleToken(role))
                return {entries[i].value[0], entries[i].value[1], entries[i].value[2], entries[i].value[3]};
        // NaN equals nothing, itself included, so a role missing from the material fails any
        // comparison instead of passing as a zero.
        return {NAN, NAN, NAN, NAN};
    }
};

// A module's dict keeps insertion order, so the list shows the order of registration and not of
// value: SURFACE_RT_REFLECTIONS (6) stands between 2 and 3. Reordering the registrations fails
// this test even when the values stay right.
TEST_F(PyPostTest, RegistersTheSurfacesInTheModulesOrderAndEveryFunction) {
    EXPECT_EQ(Eval("r = [(n, v) for n, v in post.__dict__.items() if n.startswith('SURFACE_')]\n"),
              "[('SURFACE_BACK_BUFFER', 0), ('SURFACE_DEPTH_TEXTURE', 1), ('SURFACE_DEPTH_TEXTURE_24', 2), "
              "('SURFACE_RT_REFLECTIONS', 6), ('SURFACE_RENDER_BUFFER', 3), ('SURFACE_RT_SIXTEENTH_A', 7), "
              "('SURFACE_RT_SIXTEENTH_B', 8), ('SURFACE_RT_QUARTER_A', 4), ('SURFACE_RT_QUARTER_B', 5), "
              "('SURFACE_RT_SCREEN_A', 9), ('SURFACE_RT_SCREEN_B', 10), ('SURFACE_SHADOW_MAP_0', 11), "
              "('SURFACE_SHADOW_MAP_1', 12)]");
    EXPECT_EQ(Eval("r = (len([f for f in post.__dict__.values() if type(f).__name__ == 'builtin_function_or_method']), post.__doc__)\n"), "(35, None)");
}

// The name in an argument error is part of the format string and can differ from the name the
// script calls: post.blendScaled reports blendScale, and post.combineAddMod2Tint reports
// combineAddSmoothMod2Tint. Scripts can see these texts, so the mismatches are pinned as they are.
TEST_F(PyPostTest, ArgumentErrorsUseTheNamesOfTheFormats) {
    const struct {
        const char* call;
        const char* name;
    } cases[] = {{"post.add(0)", "postAdd"},           {"post.blendScaled(0, 1)", "blendScale"},
                 {"post.mod(1, 2)", "postMod"},   {"post.getSurface()", "postGetSurface"},
                 {"post.combineAddMod2Tint(0)", "combineAddSmoothMod2Tint"},
                 {"post.downSampleHdr()", "postDownSampleHdr"}};
    for (const auto& c : cases) {
        const std::string error = Run(c.call);
        // rfind with position 0 can only match at the start, which makes this a "begins with"
        // test.
        EXPECT_EQ(error.rfind("TypeError: ", 0), 0u) << c.call << ": " << error;
        EXPECT_NE(error.find(c.name), std::string::npos) << c.call << ": " << error;
    }
}

TEST_F(PyPostTest, TheFlagPicksTheAltCombineAndTheTintCrossesAsBytes) {
    // -1 is every option, as 0xFFFFFFFF is.
    ASSERT_EQ(Run("post.create(-1)\n"), "");
    ASSERT_EQ(Run("post.create()\n"), "");
    // Both combines draw through one pass entry: its material is made again only when the
    // pass changes.
    ASSERT_EQ(Run("post.combineAddMod2(A, Q, B, 0.5)\n"), "");
    // Taken after a combine with the flag left out, so that material already exists. Only the
    // object True picks the alternative: if the integer 1 did too, the next script would switch to
    // it and back with False, and the count would rise by 2 instead of staying put.
    const u32 made = IPostProcMaterialsMade();
    ASSERT_EQ(Run("post.combineAddMod2(A, Q, B, 0.5, 1)\npost.combineAddMod2(A, Q, B, 0.5, False)\n"), "");
    EXPECT_EQ(IPostProcMaterialsMade(), made);
    ASSERT_EQ(Run("post.combineAddMod2(A, Q, B, 0.5, True)\n"), "");
    EXPECT_EQ(IPostProcMaterialsMade(), made + 1);

    // The three colour bytes differ, so swapped channels would show: 0x80 is 128, 0x40 is 64 and
    // 0x20 is 32, each divided by 255. The top byte 0xFF does not reach w, which would then be 1;
    // w carries the fifth argument, 0.25.
    ASSERT_EQ(Run("post.combineAddMod2Tint(A, Q, B, 0.5, 0.25, 1.0, 0xFF804020)\n"), "");
    const Coord4f tint = Constant(POST_ROLE_TINT);
    EXPECT_FLOAT_EQ(tint.x, 128 / 255.0f);
    EXPECT_FLOAT_EQ(tint.y, 64 / 255.0f);
    EXPECT_FLOAT_EQ(tint.z, 32 / 255.0f);
    EXPECT_FLOAT_EQ(tint.w, 0.25f);
}

// Each refusal raises the layer's text and sends nothing.
TEST_F(PyPostTest, RefusedValuesRaiseTheRefusalAndDrawNothing) {
    // The mask is 0x1FBE: bits 1 to 12 without bit 6. Surface 6 is therefore a valid id with no
    // surface behind it, which the "does not exist" case needs, while A and B are there. ramp is a
    // real texture, so depthTint gets past its type check to the refusal of the back buffer.
    ASSERT_EQ(Run("post.create(" + std::to_string(ALL_BUT_REFLECTIONS) +
                  ")\nramp = gr.createRenderTarget(4, 4, gr.FORMAT_ARGB_8888)\nd.flush()\n"),
              "");
    // The ids run from 0 to 12, so 13 and -1 are the nearest values outside, as 0 and 8193 are for
    // the shadow size. A scale of 0.001 is above 0 but gives 0.32 x 0.24 pixels from the 320 x 240
    // device, so it is refused for the resulting size and not for the number itself.
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"post.add(13, B, 0)", "PostProcAdd: 13 is not a surface id (0 to 12)"},
        {"post.add(-1, B, 0)", "PostProcAdd: -1 is not a surface id (0 to 12)"},
        {"post.mod(A, 13, 1)", "PostProcMod: 13 is not a surface id (0 to 12)"},
        {"post.add(post.SURFACE_RT_REFLECTIONS, B, 0)", "PostProcAdd: source surface 6 does not exist (not made by create's options)"},
        {"post.blurVertical(post.SURFACE_BACK_BUFFER, B)", "PostProcBlurVertical: source surface 0 does not exist (not made by create's options)"},
        {"post.contrast(0, B, 1)", "PostProcContrast: source != POST_SURFACE_BACK_BUFFER"},
        {"post.depthTint(0, 1, B, ramp, 1)", "PostProcDepthTint: source != POST_SURFACE_BACK_BUFFER"},
        {"post.clear(99, 3, 0)", "PostProcClear: 99 is not a surface id (0 to 12)"},
        {"post.setRenderTarget(13)", "PostProcSetRenderTarget: 13 is not a surface id (0 to 12)"},
        {"post.getSurface(13)", "PostProcGetSurface: 13 is not a surface id (0 to 12)"},
        {"post.getSurfaceDims(13)", "PostProcGetSurfaceDims: 13 is not a surface id (0 to 12)"},
        {"post.setRenderScale(0)", "PostProcSetRenderScale: the scale is not a number above 0"},
        {"post.setRenderScale(1, -1)", "PostProcSetRenderScale: the aspect is not a number of 0 or above"},
        {"post.setRenderScale(0.001)", "PostProcSetRenderScale: the render size would be 0 x 0 pixels, not 1 to 16384 a side"},
        {"post.blurVertical(A, B, float('nan'))", "PostProcBlurVertical: the spread is not a finite number"},
        {"post.blurHorizontal(A, B, float('inf'))", "PostProcBlurHorizontal: the spread is not a finite number"},
        {"post.blurHorizontal(A, B, 1, float('nan'))", "PostProcBlurHorizontal: the gain is not a finite number"},
        {"post.setShadowDims(0)", "PostProcSetShadowDims: the size is not 1 to 8192"},
        {"post.setShadowDims(8193)", "PostProcSetShadowDims: the size is not 1 to 8192"},
        {"post.setShadowRange(0)", "PostProcSetShadowRange: the range is not above 0"},
    };
    for (const auto& c : cases) {
        // Throws away what was recorded before this case. The flush after the call then pushes out
        // anything the refused pass might have queued, so an empty dump means it sent nothing.
        Dump();
        EXPECT_EQ(Run(std::string(c.call) + "\n"), std::string("ValueError: ") + c.error) << c.call;
        ASSERT_EQ(Run("d.flush()\n"), "");
        EXPECT_EQ(Dump(), "") << c.call;
    }
    // A pass that is let through draws.
    ASSERT_EQ(Run("post.add(A, B, 0)\nd.flush()\n"), "");
    // Without this the empty dumps above would prove little, as a recorder that took down nothing
    // would pass them too.
    EXPECT_NE(Dump().find("DRAW"), std::string::npos);
}

TEST_F(PyPostTest, WrongObjectsRaiseTypeError) {
    ASSERT_EQ(Run("post.create()\ncam = gr.Camera()\n"), "");
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"post.render(A, 5)", "TypeError: Expected a gr.Camera."},
        {"post.renderShadows(cam, d, (0, 0, 1))", "TypeError: Expected a gr.Camera."},
        {"post.depthTint(A, 1, B, cam, 1)", "TypeError: Expected gr.Texture."},
        {"post.depthUnproject(1, B, float4(1, 2, 3, 4), 1)", "TypeError: Expected core.float4x4."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string(c.call) + "\n"), c.error) << c.call;
}

// A surface without a texture gives a texture object without a handle, which nothing
// can use.
TEST_F(PyPostTest, GetSurfaceDuplicatesTheHandleOrGivesNone) {
    ASSERT_EQ(Run("post.create(" + std::to_string(ALL_BUT_REFLECTIONS) + ")\nt = post.getSurface(A)\n"), "");
    // PyDict_GetItemString lends its reference, so t stays valid only while the namespace holds
    // it, which ends at the del below.
    auto* t = reinterpret_cast<PyGrTexture*>(PyDict_GetItemString(m_globals, "t"));
    ASSERT_TRUE(PyIsExact(reinterpret_cast<PyObject*>(t), g_pyGrTexture));
    EXPECT_NE(t->texture, nullptr);
    // The script object has a handle of its own, different from the module's, so closing one
    // leaves the other open. The width stays 0: getSurface does not fill in the size.
    EXPECT_NE(t->texture, PostProcGetSurface(POST_SURFACE_RT_SCREEN_A));
    EXPECT_EQ(t->renderTarget, 1u);
    EXPECT_EQ(t->width, 0);
    ASSERT_EQ(Run("e = post.getSurface(post.SURFACE_RT_REFLECTIONS)\n"), "");
    const char* uses[] = {
        "e.save('x.png')",
        "e.update(4, 4, gr.FORMAT_ARGB_8888)",
        "e.blitImage(image.create(gr.FORMAT_ARGB_8888, 4, 4))",
        "post.depthTint(A, 1, B, e, 1)",
        "d.bindTexture(e, 0)",
        "d.setRenderTarget(e, True)",
        "d.setRenderTargetAndDepth(e, e)",
        "dx.setVoxelShader(e)",
    };
    for (const char* use : uses)
        EXPECT_EQ(Run(std::string(use) + "\n").rfind("RuntimeError: ", 0), 0u) << use;
    // The duplicate outlives the surfaces.
    ASSERT_EQ(Run("post.destroy()\ndel t\n"), "");
}

TEST_F(PyPostTest, BeginAnswersInsteadOfRaising) {
    ASSERT_EQ(Run("post.create()\n"), "");
    EXPECT_EQ(Eval("r = post.begin()\n"), "True");
    // The second begin comes while the first is still open and A is the render target, and it
    // answers False without an exception, so a script has to look at the result. After end, begin
    // answers True again.
    EXPECT_EQ(Eval("post.setRenderTarget(A)\nr = post.begin()\n"), "False");
    EXPECT_EQ(Eval("post.end()\nr = post.begin()\npost.end()\n"), "True");
}

// Without a device create is refused and makes nothing; a render needs create first, and
// every pass is refused.
TEST_F(PyPostTest, WithoutADeviceCreateIsRefusedAndNothingIsMade) {
    EXPECT_EQ(Run("del d\npost.create()\n"), "RuntimeError: post.create: make a gr.Device first");
    EXPECT_EQ(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A), nullptr);
    EXPECT_EQ(Run("post.begin()\n"), "RuntimeError: post.begin: make a gr.Device first");
    EXPECT_EQ(Run("post.render(A, gr.Camera())\n"),
              "RuntimeError: post.render: make the surfaces with post.create first");
    // The pass is refused for its missing source, surface 9, and not for the missing device, so
    // the error is a ValueError where create and begin raise a RuntimeError.
    EXPECT_EQ(Run("post.add(A, B, 0)\n"), "ValueError: PostProcAdd: source surface 9 does not exist (not made by create's options)");
}

// Surfaces made for a device that was then deleted: begin says what create says, and
// nothing asks the missing device for its metrics.
TEST_F(PyPostTest, BeginAfterTheDeviceIsDeletedSaysToMakeOne) {
    ASSERT_EQ(Eval("post.create()\nr = post.begin()\npost.end()\n"), "True");
    // Capturing starts only after the working begin and end, so the text holds just what deleting
    // the device and the refused begin log. A metrics query without a device would show up as a
    // line naming GrDevice.
    PyTestLogCapture log;
    EXPECT_EQ(Run("del d\npost.begin()\n"), "RuntimeError: post.begin: make a gr.Device first");
    const std::u16string said = log.Take();
    EXPECT_EQ(said.find(u"GrDevice"), std::u16string::npos) << std::string(said.begin(), said.end());
}

// ---- The shutdown handler, inside an event context ---------------------------------------

TEST_F(PyPostTest, CreateTwiceCreatesOnceAndDestroyReleasesOnce) {
    // Declared in the test body so that its destructor resets the events before TearDown runs the
    // last script and stops the recorder.
    CPyRecorderContext context;
    Dump();
    ASSERT_EQ(context.Start(this, "post.create()\nd.flush()\n"), "");
    ASSERT_NE(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A), nullptr);
    EXPECT_NE(Dump(), "");
    ASSERT_EQ(Run("post.create()\nd.flush()\n"), "");
    EXPECT_EQ(Dump(), "");

    // No script calls destroy here: the surfaces made inside the creation event go when the
    // context shuts down. The release shows in the recording only after the flush that follows.
    context.Quit();
    EXPECT_EQ(PostProcGetSurface(POST_SURFACE_RT_SCREEN_A), nullptr);
    ASSERT_EQ(Run("d.flush()\n"), "");
    EXPECT_NE(Dump(), "");
    // Released once: destroy finds nothing left to release.
    ASSERT_EQ(Run("post.destroy()\nd.flush()\n"), "");
    EXPECT_EQ(Dump(), "");
}

}  // namespace
