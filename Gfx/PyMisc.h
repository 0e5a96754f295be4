// The `misc` script module: small services for demo and tool scripts: the desktop
// (size, a pixel, a capture) and synthetic mouse input for the whole system, the
// sampling profiler, sleep, glyph sheets and text meshes from system fonts, cube maps
// rendered from a point of the scene, and RGBE encoding of half-float HDR images
// (Gfx/Misc). Scripting thread only.
//
// What the engine would assert on is refused with an exception: no display or device
// and a font or text mesh that cannot be made (RuntimeError), the profiler started twice
// or marked while stopped (RuntimeError), sizes and formats out of range (ValueError).
// sleep refuses a negative time (ValueError) and ends at once, with the script's
// exception for it, when a quit signal comes.
#pragma once

#include <Python.h>

#include "Core/Basics/Types.h"

// The module's init function (script module table).
PyObject* PyMiscInit();

// The cube-map output folder, a setting of the application: renderCubemap writes
// "textures\cubemap_final.dds" and "cubemap_final.dds" inside it. Null or empty (the
// default) is the working folder.
void PyMiscSetCubemapFolder(const wchar* folder);
