// Scripts drawing through the built-in back end, headless on Mesa's software rasteriser:
// the graphics core started for drawing models with materials, then stopped with every
// device closed.
#pragma once

#include <gtest/gtest.h>

#include "Engine/Gr/Dx9/Dx9.h"
#include "Engine/Gr/GrMat.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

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
