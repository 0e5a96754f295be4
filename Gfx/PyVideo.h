// The `video` script module: video.AviWriter records frames from image.Image objects into
// AVI part files (uncompressed, 24-bit); loadVideo reads an AVI file's frames back as
// images. writeFrame answers whether the frame was written (a failed write ends the
// part with an Error line) rather than None for every frame: a frame lost to a full disk
// or to a writer never begun would otherwise look like one recorded, and scripts that
// ignore the answer are unaffected. An image smaller than the recording raises
// ValueError and an image that is not 24- or 32-bit is ignored (None). getFrame answers None when no frame is
// shown at that time. A file that cannot be read (missing, damaged, not AVI, a folder)
// gives a Video without frames, its failure logged.
#pragma once

#include <Python.h>

// The module's init function (script module table).
PyObject* PyVideoInit();
