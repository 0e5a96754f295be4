// The queue part of a device: GR_QUEUES byte queues of driver commands that a flush
// hands whole to the device's back end, in order:
//     0  DDI_CMD_RELEASE_ID
//     1  DDI_CMD_TEXTURE_USAGE, DDI_CMD_UPDATE_TEXTURE, DDI_CMD_UPDATE_TEXTURE_CUBE
//     2  every other queued command
// so a back end drops stale copies first, then learns which textures are used and
// changed, and only then runs the frame's ordinary commands.
//
// Queues keep their memory: a flush only resets their byte counts, so steady-state
// frames allocate nothing; they grow in steps of GR_QUEUE_GROW_STEP bytes (exhausted
// memory is the heap's fatal error). Render thread only; nothing is locked. Back-end
// callbacks run inside a flush and may queue more work: a command reserved for the
// queue being handed over goes to the next one (0 -> 1 -> 2 in the same flush, 2 -> 0
// for the next flush), never into bytes the back end is reading.
#pragma once

#include <cstring>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrInt.h"

constexpr u32 GR_QUEUES = 3;
constexpr u32 GR_QUEUE_GROW_STEP = 65536;  // bytes

// The queues of one device. The device derives from it; its id (type DDI_ID_DEVICE)
// is the context index its back end knows it by.
class CIGrDeviceQueues : public CIGrIdObject {
public:
    // interfaceId: GR_INTERFACE_MODULE or GR_INTERFACE_BUILT_IN, the back end a flush
    // calls.
    explicit CIGrDeviceQueues(u32 interfaceId);

    // Reserves bytes (at least a command header) at the end of the queue, redirected
    // while that queue is being flushed, and writes the size word. The caller writes
    // the type and payload at once: the address is valid only until the next
    // reservation in the same queue. Hot: every command of a frame passes here.
    void* AllocCommand(u32 queue, u32 bytes) {
        if (queue >= GR_QUEUES || bytes < sizeof(GrDdiCommand)) [[unlikely]]
            return RefuseCommand(queue, bytes);
        // Out of line, so that at a call site with a fixed queue the queue's fields
        // have fixed addresses.
        if (i32(queue) == m_queueFlushing) [[unlikely]]
            return AllocRedirected(queue, bytes);
        return Append(m_queue[queue], bytes);
    }

    // Sends the texture usage and pending texture updates, then hands every non-empty
    // queue to the back end, 0 to 2, and clears the usage bits. True when the last
    // queue that held commands answered DDI_OK, or when every queue was empty. Flushes
    // do not nest.
    bool FlushQueues();

    u32 m_interfaceId;
    i32 m_queueFlushing;  // the queue being handed over; GR_QUEUES outside a flush
    TFArray<u8> m_queue[GR_QUEUES];

private:
    // Asserts on what AllocCommand refused; null.
    [[gnu::cold]] static void* RefuseCommand(u32 queue, u32 bytes);
    // AllocCommand into the queue after the one being flushed.
    [[gnu::noinline]] void* AllocRedirected(u32 queue, u32 bytes);
    // Grows the queue (by the array's rule) and reserves the command.
    [[gnu::noinline]] static void* AppendGrowing(TFArray<u8>& q, u32 bytes);
    static void* Append(TFArray<u8>& q, u32 bytes) {
        u32 count = q.Count();
        if (bytes > q.Alloc() - count) [[unlikely]]
            return AppendGrowing(q, bytes);
        if (count + bytes > q.Alloc())
            __builtin_unreachable();  // checked above: SetCount need not grow
        q.SetCount(count + bytes);
        u8* at = q.Ptr() + count;
        memcpy(at, &bytes, sizeof(bytes));
        return at;
    }
};

// AllocCommand of the device with the id (asserted to exist). Null when the queue is
// out of range (asserted).
void* IGrDeviceAllocCommand(u32 deviceId, u32 queue, u32 bytes);

// The queue the device with the id is handing to its back end right now, GR_QUEUES
// when it is not flushing or no such device exists (never asserts: a back end asks
// with the context index it was given).
i32 IGrDeviceGetFlushingQueue(u32 deviceId);

// The 2D texture code's poster of pending texture updates, called by every flush after
// the texture usage and before the queues go out; null while no texture code is built
// in.
using GrTextureSendUpdatesFn = void (*)();
void IGrDeviceSetTextureUpdateSender(GrTextureSendUpdatesFn send);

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

// Queues a fixed-size record in the device's queue 2, the one for ordinary commands.
template <class T>
void IGrDeviceQueueCommand(const CIGrDeviceQueues* device, T record) {
    IGrDeviceQueueRecord(u32(device->GetId()), 2, record);
}
