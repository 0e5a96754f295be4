// Graphics benchmarks on the recording back end: the counters started, the recorder as
// the built-in entry (queue numbers from the flushing queue), and the device layer
// started; for drawing models, the layers above it as well.
#pragma once

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrModel.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTex.h"

inline void BenchGrRecorderStart() {
    GrPerfStartup();
    DdiRecorderReset();
    DdiRecorderSetQueueQuery(IGrDeviceGetFlushingQueue);
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
    GrDeviceStartup();
}

// The recorder started, then the graphics core's layers that drawing models needs.
inline void BenchGrRecorderStartDrawing() {
    BenchGrRecorderStart();
    GrFrustumStartup();
    GrGeosetStartup();
    GrDynasetStartup();
    GrModelStartup();
    GrTextureStartup();
}

inline void BenchGrRecorderStop() {
    GrDdiSetBuiltInEntry(nullptr);
    GrPerfShutdown();
}
