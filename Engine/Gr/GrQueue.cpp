/*
 * Stores driver commands as raw bytes per device and passes each filled queue to the back end in a
 * single call. m_queueFlushing steers it all: it names the queue being read, diverts new commands
 * away from it and blocks a nested flush.
 */
#include "Engine/Gr/GrQueue.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrInterface.h"

namespace {
GrTextureSendUpdatesFn s_sendTextureUpdates;
}  // namespace

CIGrDeviceQueues::CIGrDeviceQueues(u32 interfaceId)
    : CIGrIdObject(DDI_ID_DEVICE), m_interfaceId(interfaceId), m_queueFlushing(GR_QUEUES) {
    for (TFArray<u8>& queue : m_queue)
        queue.SetGrowStep(GR_QUEUE_GROW_STEP);
}

void* CIGrDeviceQueues::RefuseCommand(u32 queue, u32 bytes) {
    if (ASSERT(queue < GR_QUEUES))
        ASSERT(bytes >= sizeof(GrDdiCommand));
    return nullptr;
}

void* CIGrDeviceQueues::AppendGrowing(TFArray<u8>& q, u32 bytes) {
    // Keeps the 32-bit byte count from wrapping: with 0xFFFFFFF0 bytes queued, at most 15 more are
    // accepted.
    if (!ASSERT(bytes <= 0xFFFFFFFFu - q.Count()))
        return nullptr;
    u8* at = q.Extend(bytes);
    memcpy(at, &bytes, sizeof(bytes));
    return at;
}

void* CIGrDeviceQueues::AllocRedirected(u32 queue, u32 bytes) {
    return Append(m_queue[(queue + 1) % GR_QUEUES], bytes);
}

bool CIGrDeviceQueues::FlushQueues() {
    if (m_queueFlushing != i32(GR_QUEUES)) {
        ASSERT_TEXT("m_queueFlushing == GR_QUEUES");
        return false;
    }
    u32 deviceId = u32(m_id);
    // Runs while m_queueFlushing is still GR_QUEUES, so commands queued here are not redirected
    // and leave with this flush.
    GrIdSendTextureUsage(deviceId);
    if (s_sendTextureUpdates)
        s_sendTextureUpdates();
    bool ok = true;
    for (u32 q = 0; q < GR_QUEUES; ++q) {
        m_queueFlushing = i32(q);
        // Nothing is added to this queue during the call, so its bytes stay put.
        TFArray<u8>& queue = m_queue[q];
        if (!queue.Count())
            continue;
        i32 result = IGrDdiCall(m_interfaceId, deviceId, queue.Count(), queue.Ptr());
        // Emptied before the next queue starts, so a command redirected from queue 2 to queue 0
        // survives until the next flush.
        queue.SetCount(0);
        ok = result == DDI_OK;
    }
    // Without this reset, the next flush would be refused and commands for queue 2 would keep
    // being redirected.
    m_queueFlushing = GR_QUEUES;
    GrIdClearUsage(deviceId);
    return ok;
}

// type: the queue.
void* IGrDeviceAllocCommand(u32 deviceId, u32 type, u32 bytes) {
    if (!ASSERT(type < GR_QUEUES))
        return nullptr;
    auto* device = dynamic_cast<CIGrDeviceQueues*>(IGrIdDeref(DDI_ID_DEVICE, i32(deviceId)));
    if (!ASSERT(device))
        return nullptr;
    return device->AllocCommand(type, bytes);
}

i32 IGrDeviceGetFlushingQueue(u32 deviceId) {
    // Tested first, so that IGrIdDeref is asked only about an existing id.
    if (!IGrIdExists(DDI_ID_DEVICE, i32(deviceId)))
        return GR_QUEUES;
    auto* device = dynamic_cast<CIGrDeviceQueues*>(IGrIdDeref(DDI_ID_DEVICE, i32(deviceId)));
    return device ? device->m_queueFlushing : i32(GR_QUEUES);
}

void IGrDeviceSetTextureUpdateSender(GrTextureSendUpdatesFn send) { s_sendTextureUpdates = send; }
