// Where the graphics layer queues driver commands: each device keeps GR_QUEUES byte
// queues that a flush hands to its back end in order (0 releases, 1 texture usage and
// updates, 2 everything else).
#pragma once

#include <cstring>

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"

constexpr u32 GR_QUEUES = 3;

// Reserves bytes bytes for one command at the end of a queue of the device and writes
// the size word; the caller writes the type and the payload at once (the address is
// valid only until the next reservation in that queue). Null when there is no queue.
void* IGrDeviceAllocCommand(u32 deviceId, u32 queue, u32 bytes);

// The devices' queues install their reservation function here; until then no command
// can be queued.
using GrDeviceAllocCommandFn = void* (*)(u32 deviceId, u32 queue, u32 bytes);
void IGrDeviceSetAllocCommand(GrDeviceAllocCommandFn alloc);

// Queues a fixed-size record; its header is filled in here. False when not queued.
template <class T>
bool IGrDeviceQueueRecord(u32 deviceId, u32 queue, T record) {
    record.header = GrDdiCommand{sizeof(T), T::TYPE};
    void* at = IGrDeviceAllocCommand(deviceId, queue, sizeof(T));
    if (!at)
        return false;
    memcpy(at, &record, sizeof(T));
    return true;
}
