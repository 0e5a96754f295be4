// The export of the module build: the core looks up "GrDdi" with C linkage.
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"

extern "C" i32 GrDdi(u32 context, u32 bytes, const void* buffer) { return DdiRecorderEntry(context, bytes, buffer); }
