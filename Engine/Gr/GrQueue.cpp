#include "Engine/Gr/GrQueue.h"

#include "Core/Basics/Assert.h"

namespace {
GrDeviceAllocCommandFn s_alloc;
}  // namespace

void IGrDeviceSetAllocCommand(GrDeviceAllocCommandFn alloc) { s_alloc = alloc; }

void* IGrDeviceAllocCommand(u32 deviceId, u32 queue, u32 bytes) {
    if (!ASSERT(queue < GR_QUEUES) || !ASSERT(s_alloc))
        return nullptr;
    void* at = s_alloc(deviceId, queue, bytes);
    if (at)
        memcpy(at, &bytes, sizeof(bytes));
    return at;
}
