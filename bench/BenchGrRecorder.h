// Graphics benchmarks on the recording back end: the counters started, the recorder as
// the built-in entry (queue numbers from the flushing queue), and the device layer
// started.
#pragma once

#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"

inline void BenchGrRecorderStart() {
    GrPerfStartup();
    DdiRecorderReset();
    DdiRecorderSetQueueQuery(IGrDeviceGetFlushingQueue);
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
    GrDeviceStartup();
}

inline void BenchGrRecorderStop() {
    GrDdiSetBuiltInEntry(nullptr);
    GrPerfShutdown();
}
