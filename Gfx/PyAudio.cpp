#include "Gfx/PyAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Gfx/Audio/AudioPlayer.h"
#include "Services/File/FileReplace.h"
#include "Tools/Services/PythonBindings/PyImage.h"
#include "Tools/Services/PythonBindings/PyKit.h"

namespace {

// A float argument that must be finite; false with ValueError otherwise.
bool ParseFinite(PyObject* args, const char* format, const char* function, float* value) {
    if (!PyArg_ParseTuple(args, format, value))
        return false;
    if (std::isfinite(*value))
        return true;
    PyRaise(PyExc_ValueError, function, "%g is not a finite number", double(*value));
    return false;
}

PyObject* FloatList(const float* values) {
    PyObject* list = PyList_New(AUDIO_PLAYER_BUFFER_FLOATS);
    for (unsigned i = 0; list && i < AUDIO_PLAYER_BUFFER_FLOATS; ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

PyObject* Advance(PyObject*, PyObject* args) {
    float dt;
    if (!ParseFinite(args, "f:advance", "advance", &dt))
        return nullptr;
    AudioPlayer().Advance(dt);
    Py_RETURN_NONE;
}

PyObject* CacheSamples(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:cacheSamples", PyArgPath, path))
        return nullptr;
    // A file that does not read or does not fit is logged and changes nothing.
    if (AudioCacheSamples(path) == AUDIO_FILE_STOPPED)
        return PyRaiseQuitStopped("cacheSamples");
    Py_RETURN_NONE;
}

PyObject* GetLength(PyObject*, PyObject*) { return PyFloat_FromDouble(AudioPlayer().GetLength()); }
PyObject* GetLevel(PyObject*, PyObject*) { return PyFloat_FromDouble(AudioPlayer().GetLevel()); }
PyObject* GetLooping(PyObject*, PyObject*) { return PyBool_FromLong(AudioPlayer().GetLooping()); }
PyObject* GetPaused(PyObject*, PyObject*) { return PyBool_FromLong(AudioPlayer().GetPaused()); }
PyObject* GetSamples(PyObject*, PyObject*) { return FloatList(AudioPlayer().GetSamples()); }
PyObject* GetSpectrum(PyObject*, PyObject*) { return FloatList(AudioPlayer().GetSpectrum()); }
PyObject* GetSpeed(PyObject*, PyObject*) { return PyFloat_FromDouble(AudioPlayer().GetSpeed()); }
PyObject* GetTime(PyObject*, PyObject*) { return PyFloat_FromDouble(AudioPlayer().GetTime()); }

// Raises saveImage's exception for a source that gives no picture (any result but
// AUDIO_FILE_OK); null.
PyObject* RaiseUnrendered(AudioFileResult result, const wchar* source) {
    switch (result) {
    case AUDIO_FILE_NOT_STEREO:
        return PyRaise(PyExc_ValueError, "saveImage", "'%S' does not have 2 channels", source);
    case AUDIO_FILE_TOO_LONG:
        return PyRaise(PyExc_ValueError, "saveImage", "'%S' needs more than %u rows", source, AUDIO_IMAGE_MAX_ROWS);
    case AUDIO_FILE_STOPPED:
        return PyRaiseQuitStopped("saveImage");
    case AUDIO_FILE_UNREADABLE:
    case AUDIO_FILE_OK:
        break;
    }
    return PyRaise(PyExc_RuntimeError, "saveImage", "cannot decode '%S'", source);
}

void LogTooTall(const wchar* target, unsigned rows) {
    LogWrite(LOG_TYPE_ERROR, "saveImage - cannot write '%S': the '%S' writer refuses a %u x %u picture, larger than "
             "its file type holds", target, NormalizeExtension(target), AUDIO_IMAGE_WIDTH, rows);
}

// Whether the target's file type takes a 512-wide ARGB 8888 picture of rows rows; when
// not, one line naming why (no writer for the extension, a type not written from 32-bit
// pixels, more rows than the type holds). Asked before anything decodes. The writer itself
// is asked about the rows, with a picture one pixel wide: a type's limit on its height
// does not depend on the width, and a picture within AUDIO_IMAGE_MAX_ROWS is within every
// writer's limit on bytes.
bool TargetTakes(const wchar* target, unsigned rows) {
    TFArray<char, CArrayGrowLocal> written;
    if (!GrImageWrites(target, &written)) {
        LogWrite(LOG_TYPE_ERROR, "saveImage - cannot write '%S': no image format is written for its extension", target);
        return false;
    }
    if (const char* type = PyImageTypeRefusing(target, GR_FORMAT_ARGB_8888)) {
        LogWrite(LOG_TYPE_ERROR, "saveImage - cannot write '%S': %s is not written from %S (format %d)", target, type,
                 ImgFmtGetName(GR_FORMAT_ARGB_8888), GR_FORMAT_ARGB_8888);
        return false;
    }
    TFArray<u32> column;
    column.GrowCount(rows, true);
    const void* const bits[] = {column.Ptr()};
    ImgFileData file;
    if (GrImageEncode(&file, target, bits, nullptr, GR_FORMAT_ARGB_8888, Coord2u{1, rows}, 1))
        return true;
    LogTooTall(target, rows);
    return false;
}

PyObject* SaveImage(PyObject*, PyObject* args) {
    unsigned mode;  // read, but every picture is the same
    wchar sourcePath[MAX_PATH_CHARS];
    wchar targetPath[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&O&I:saveImage", PyArgPath, sourcePath, PyArgPath, targetPath, &mode))
        return nullptr;
    // Whatever can be told before decoding is: a long file's decode takes seconds and
    // hundreds of megabytes. A picture that the target cannot take costs one line naming
    // why (as does one that cannot be written: a folder of that name, a read-only folder, a
    // full disk); the script goes on.
    CAudioImage image;
    AudioFileResult result = image.Open(sourcePath);
    if (result == AUDIO_FILE_OK && image.StatedRows() > AUDIO_IMAGE_MAX_ROWS)
        result = AUDIO_FILE_TOO_LONG;
    if (result != AUDIO_FILE_OK)
        return RaiseUnrendered(result, sourcePath);
    if (!TargetTakes(targetPath, std::max(image.StatedRows(), 1u)))
        Py_RETURN_NONE;
    TFArray<u32> pixels;
    unsigned height = 0;
    result = image.Render(&pixels, &height);
    if (result != AUDIO_FILE_OK)
        return RaiseUnrendered(result, sourcePath);
    // One ARGB 8888 level, 512 wide, in the format the target's extension names.
    const Coord2u dims = {AUDIO_IMAGE_WIDTH, height};
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, 1, nullptr);
    if (!bits)
        return PyRaise(PyExc_RuntimeError, "saveImage", "cannot hold a %u x %u image", dims.x, dims.y);
    memcpy(bits[0], pixels.Ptr(), size_t(dims.x) * dims.y * sizeof(u32));
    pixels.Free();
    // A large picture's encoding and writing look for a quit too.
    QuitStopForget();
    ImgFileData file;
    const bool encoded = GrImageEncode(&file, targetPath, bits, nullptr, GR_FORMAT_ARGB_8888, dims, 1);
    GrImageFree(bits);
    if (!encoded && QuitStopped())
        return PyRaiseQuitStopped("saveImage");
    // More rows decoded than the header stated, or a header that states none.
    if (!encoded) {
        LogTooTall(targetPath, height);
        Py_RETURN_NONE;
    }
    const FileReplaceResult written = FileReplace(targetPath, file.Ptr(), file.Count());
    if (written != FILE_REPLACE_OK && QuitStopped())
        return PyRaiseQuitStopped("saveImage");
    FileReplaceLog("saveImage", targetPath, written);
    Py_RETURN_NONE;
}

PyObject* SetPaused(PyObject*, PyObject* args) {
    PyObject* flag;
    if (!PyArg_ParseTuple(args, "O:setPaused", &flag))
        return nullptr;
    AudioPlayer().SetPaused(PyArgFlag(flag));
    Py_RETURN_NONE;
}

PyObject* SetFilename(PyObject*, PyObject* args) {
    wchar path[MAX_PATH_CHARS];
    if (!PyArg_ParseTuple(args, "O&:setFilename", PyArgPath, path))
        return nullptr;
    AudioPlayer().Load(path);
    Py_RETURN_NONE;
}

PyObject* SetLooping(PyObject*, PyObject* args) {
    PyObject* flag;
    if (!PyArg_ParseTuple(args, "O:setLooping", &flag))
        return nullptr;
    AudioPlayer().SetLooping(PyArgFlag(flag));
    Py_RETURN_NONE;
}

PyObject* SetSpeed(PyObject*, PyObject* args) {
    float speed;
    if (!ParseFinite(args, "f:setSpeed", "setSpeed", &speed))
        return nullptr;
    // A negative speed would run the clock backwards and no output plays at a negative rate.
    if (speed < 0.0f)
        return PyRaise(PyExc_ValueError, "setSpeed", "the speed %g is below 0", double(speed));
    AudioPlayer().SetSpeed(speed);
    Py_RETURN_NONE;
}

PyObject* SetTime(PyObject*, PyObject* args) {
    float t;
    if (!ParseFinite(args, "f:setTime", "setTime", &t))
        return nullptr;
    AudioPlayer().SetTime(t);
    Py_RETURN_NONE;
}

PyMethodDef s_audioMethods[] = {
    {"advance", Advance, METH_VARARGS, nullptr},
    {"cacheSamples", CacheSamples, METH_VARARGS, nullptr},
    {"getLength", GetLength, METH_VARARGS, nullptr},
    {"getLevel", GetLevel, METH_VARARGS, nullptr},
    {"getLooping", GetLooping, METH_VARARGS, nullptr},
    {"getPaused", GetPaused, METH_VARARGS, nullptr},
    {"getSamples", GetSamples, METH_VARARGS, nullptr},
    {"getSpectrum", GetSpectrum, METH_VARARGS, nullptr},
    {"getSpeed", GetSpeed, METH_VARARGS, nullptr},
    {"getTime", GetTime, METH_VARARGS, nullptr},
    {"saveImage", SaveImage, METH_VARARGS, nullptr},
    {"setPaused", SetPaused, METH_VARARGS, nullptr},
    {"setFilename", SetFilename, METH_VARARGS, nullptr},
    {"setLooping", SetLooping, METH_VARARGS, nullptr},
    {"setSpeed", SetSpeed, METH_VARARGS, nullptr},
    {"setTime", SetTime, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef s_audioModule = {PyModuleDef_HEAD_INIT, "audio", nullptr, -1, s_audioMethods};

const PyIntConstant s_constants[] = {
    {"IMAGE_MODE_AMPLITUDE", 0},
    {"IMAGE_MODE_FREQUENCY", 1},
};

}  // namespace

PyObject* PyAudioInit() {
    PyObject* module = PyModule_Create2(&s_audioModule, 1013);
    if (!module)
        return nullptr;
    if (!PyModuleAddConstants(module, s_constants))
        return PyModuleDrop(module);
    return module;
}
