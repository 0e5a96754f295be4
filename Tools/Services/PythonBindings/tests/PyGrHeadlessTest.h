// Scripts drawing through the built-in back end, headless on Mesa's software rasteriser:
// the graphics core started for drawing models with materials, then stopped with every
// device closed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Gr/Dx9/Dx9.h"
#include "Engine/Gr/GrMat.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

// Half of the look-at camera's 75 degree field of view is across the diagonal: on a square
// target each axis spans tan(37.5 degrees) / sqrt(2) at unit distance.
inline const float PYGR_TEST_HALF_SPAN = std::tan(1.3089969f / 2.0f) / std::sqrt(2.0f);

// One 8-bit channel of an ARGB pixel read back (shift 16 red, 8 green, 0 blue).
inline int PyGrTestChannel(u32 argb, int shift) { return int((argb >> shift) & 0xFF); }

inline void PyGrTestStartHeadless() {
    Platform::D3d9TestHeadless();
    Dx9Startup();
    GrDdiSetBuiltInEntry(Dx9DdiEntry);
    PyGrTestStartDrawing();
    GrMaterialStartup();
}

inline void PyGrTestStopHeadless() {
    EXPECT_FALSE(GrDeviceHasActive());
    GrDdiSetBuiltInEntry(nullptr);
    GrPerfShutdown();
}
