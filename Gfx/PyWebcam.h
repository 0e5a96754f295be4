// The `webcam` script module: start(width, height) begins capture from the first video
// capture device (False, with "No video capture device!" logged, when there is none),
// stop() ends it, isFrameReady() tells whether a frame arrived since the last getFrame,
// and getFrame(image) copies that frame into an image.Image top row first. The image
// must be at least the capture size and 24- or 32-bit (ValueError otherwise); without a
// new frame it is left unchanged.
#pragma once

#include <Python.h>

// The module's init function (script module table).
PyObject* PyWebcamInit();
