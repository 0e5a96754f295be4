// gr.Texture end to end on the built-in back end, headless on Mesa's software
// rasteriser: a texture made from an image is drawn with drawQuad and read back.
#include <gtest/gtest.h>

#include "Engine/Gr/GrMat.h"
#include "Tools/Services/PythonBindings/PyGr.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

// textured(texture): a gr.Material of one layer that loads the texture's colours.
PyObject* Textured(PyObject*, PyObject* arg) {
    if (!Py_IS_TYPE(arg, &g_pyGrTexture.object))
        return PyErr_Format(PyExc_TypeError, "textured expected a gr.Texture");
    HGrTexture texture = reinterpret_cast<PyGrTexture*>(arg)->texture;
    const u32 op = GR_TEXOP_LOAD;
    HGrMaterial material = GrMaterialCreate(1, &texture, &op, nullptr, nullptr, 0, GR_SORT_DEFAULT);
    if (!material)
        return PyErr_Format(PyExc_RuntimeError, "textured: no material");
    auto* object = PyObjectNew<PyGrMaterial>(g_pyGrMaterial);
    object->material = material;
    return reinterpret_cast<PyObject*>(object);
}
PyMethodDef s_textured = {"textured", Textured, METH_O, nullptr};

TEST(PyGrTextureDrawTest, AnImageTextureDrawnWithDrawQuadReadsBackItsColours) {
    PyGrTestStartHeadless();
    PyTestStart();
    PyObject* textured = PyCFunction_New(&s_textured, nullptr);
    PyObject* builtins = PyEval_GetBuiltins();
    PyDict_SetItemString(builtins, "textured", textured);
    Py_DECREF(textured);

    // Left half red, right half blue; the quad covers the middle half of the target and
    // the texels are sampled at their centres, so the left and right quarters of the
    // quad read back pure.
    EXPECT_EQ(PyTestRun("d = gr.Device()\n"
                        "d.setMetric(gr.METRIC_SIZE_X, 64)\nd.setMetric(gr.METRIC_SIZE_Y, 64)\n"
                        "d.setMode(gr.MODE_WINDOWED)\n"
                        "im = image.create(gr.FORMAT_ARGB_8888, 4, 4)\n"
                        "for y in range(4):\n"
                        "    for x in range(4):\n"
                        "        im.setPixel(x, y, 0xFFFF0000 if x < 2 else 0xFF0000FF)\n"
                        "m = textured(gr.Texture(im, gr.TEXTURE_DISABLE_MIP_MAPPING))\n"
                        "d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF00FF00)\n"
                        "d.drawQuad(0, 0, 0.5, 0.5, 0, m)\n"
                        "b = d.readColorBuffer(gr.FORMAT_ARGB_8888, 64, 64)\n"
                        "r = [hex(b.getPixel(x, 32)) for x in (2, 20, 44, 62)]\n"
                        "del d, m, b\n"),
              "['0xff00ff00', '0xffff0000', '0xff0000ff', '0xff00ff00']");
    PyGrTestStopHeadless();
}

}  // namespace
