// The image module's path after decoding, over outside image files: the palette
// conversion of PyImageFromMemory, then getPixel, sample and the shadow-map packing on
// the result. Input: x, y (32-bit signed), u, v (32-bit floats), then the file. A decoded
// image never keeps a palette format, and every refusal is a TypeError or ValueError.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/fuzz/ImgCodecFuzz.h"
#include "Tools/Services/PythonBindings/PyImage.h"

namespace {

// Drops the result of a call; a refusal must be one of the two the module raises.
void Drop(PyObject* result) {
    if (result) {
        Py_DECREF(result);
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
        abort();
    PyErr_Clear();
}

}  // namespace

// The interpreter is never finalised and keeps its own blocks to the end by design;
// blocks of the engine heap are still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3.11.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t HEADER = 16;
    if (size < HEADER || size > IMG_FUZZ_MAX_INPUT)
        return 0;
    static bool s_started = [] {
        Py_InitializeEx(0);
        return true;
    }();
    (void)s_started;
    int x, y;
    float u, v;
    std::memcpy(&x, data, 4);
    std::memcpy(&y, data + 4, 4);
    std::memcpy(&u, data + 8, 4);
    std::memcpy(&v, data + 12, 4);
    const u8* file = data + HEADER;
    u32 bytes = u32(size - HEADER);
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    // Large images are identified but not loaded, to keep each run fast.
    if (GrImageIdentify(file, bytes, &format, &dims, &levels) &&
        ImgMemCalcBytes(format, dims, 0) > IMG_FUZZ_MAX_IMAGE_BYTES / 8)
        return 0;
    PyObject* object = PyImageFromMemory(bytes, file);
    if (!object) {
        if (PyErr_Occurred())
            abort();
        return 0;
    }
    PyImageObject* image = PyImageGet(object, "fuzz");
    if (!image || image->format == GR_FORMAT_P_8 || !image->bits)
        abort();
    Drop(PyObject_CallMethod(object, "getPixel", "ii", x, y));
    Drop(PyObject_CallMethod(object, "sample", "ff", double(u), double(v)));
    Drop(PyObject_CallMethod(object, "vsmCompress", nullptr));
    Drop(PyObject_CallMethod(object, "vsmDecompress", "ff", double(u), double(v)));
    Drop(PyObject_CallMethod(object, "vsmCompress", nullptr));
    Py_DECREF(object);
    return 0;
}
