// The graphics device on the built-in back end, headless (EGL surfaceless on llvmpipe, no
// display), windowed at the given size with the graphics core started: for the real
// back-end test and the pass benchmark.
#pragma once

#include <cstdlib>

#include "Engine/Gr/Dx9/Dx9.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex.h"

// Null when the back end makes no device. Close it, then PostProcHeadlessClose.
inline HGrDevice PostProcHeadlessDevice(u32 width, u32 height) {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("DISPLAY");
    Dx9Startup();
    GrDeviceStartup();
    GrFrustumStartup();
    GrGeosetStartup();
    GrDynasetStartup();
    GrModelStartup();
    GrTextureStartup();
    GrLightStartup();
    GrMaterialStartup();
    GrMaterialFileStartup();
    GrPerfStartup();
    HGrDevice device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, nullptr);
    if (device && GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, i32(width)) &&
        GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_Y, i32(height)) &&
        GrDeviceSetMode(device, GR_MODE_WINDOWED) && GrDeviceValidate(device))
        return device;
    if (device)
        HandleClose(device);
    GrDdiSetBuiltInEntry(nullptr);
    return nullptr;
}

inline void PostProcHeadlessClose(HGrDevice device) {
    HandleClose(device);
    GrDdiSetBuiltInEntry(nullptr);
}
