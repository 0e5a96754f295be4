// The `audio` script module: the music player (time, pause, speed, level, samples and
// spectrum) and two offline tools that decode a file without playing it: cacheSamples
// (the timeline's waveform) and saveImage (a picture of the spectrum and loudness).
// Non-finite times, steps and speeds raise ValueError and change nothing.
#pragma once

#include <Python.h>

// The module's init function (script module table).
PyObject* PyAudioInit();
