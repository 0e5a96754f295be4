#include "Engine/Gr/GrId.h"

#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrQueue.h"

namespace {

// Records are moved bit for bit when the record array grows; their arrays are freed
// only by Free.
struct GrIdDeviceRecord {
    GrIdDeviceRecord() {
        for (TFArray<u32>& bits : ids)
            bits.SetGrowStep(64);
        used.SetGrowStep(1);
    }
    void Free() {
        for (TFArray<u32>& bits : ids)
            bits.Free();
        used.Free();
        usedCount = 0;
    }

    TFArray<u32> ids[DDI_IDS];  // ids whose copy the back end holds, by type
    TFArray<u32> used;          // textures used since the last flush
    u32 usedCount = 0;          // bits set in used
};

struct GrIdState {
    ~GrIdState() {
        for (unsigned i = 0; i < records.Count(); ++i)
            records[i].Free();
    }
    TFArray<GrIdDeviceRecord> records;  // by device id; record 0 is never used
    bool present[DDI_IDS] = {};         // some back end reported a copy of the type
};

GrIdState& State() {
    // Built on first use, so after the heap; destroyed at exit before the leak report.
    static GrIdState s_state;
    return s_state;
}

// The device's record, made (with every record below it) when missing.
GrIdDeviceRecord& Record(u32 deviceId) {
    TFArray<GrIdDeviceRecord>& records = State().records;
    unsigned old = records.Count();
    if (deviceId >= old) {
        records.SetCount(deviceId + 1);
        for (unsigned i = old; i <= deviceId; ++i)
            new (&records[i]) GrIdDeviceRecord();
    }
    return records[deviceId];
}

bool TestBit(const TFArray<u32>& bits, u32 id) { return id / 32 < bits.Count() && (bits[id / 32] >> (id % 32)) & 1; }

// Sets the bit, growing the array with zero words; answers whether it was clear.
bool SetBit(TFArray<u32>& bits, u32 id) {
    bits.GrowCount(id / 32 + 1, true);
    u32& word = bits[id / 32];
    u32 bit = 1u << (id % 32);
    bool wasClear = !(word & bit);
    word |= bit;
    return wasClear;
}

// Visits the devices whose bit for (type, id) is set, highest device id first.
template <class Visit>
void ForEachHolder(u32 type, i32 id, Visit visit) {
    GrIdState& state = State();
    if (!state.present[type] || id < 0)
        return;
    for (u32 deviceId = state.records.Count(); deviceId-- > 1;)
        if (TestBit(state.records[deviceId].ids[type], u32(id)))
            visit(deviceId, state.records[deviceId].ids[type]);
}

}  // namespace

void GrIdMarkCreated(u32 deviceId, u32 type, i32 id) {
    if (!ASSERT(type < DDI_IDS) || !ASSERT(id >= 0))
        return;
    SetBit(Record(deviceId).ids[type], u32(id));
    State().present[type] = true;
}

void GrIdRelease(u32 type, i32 id) {
    if (!ASSERT(type < DDI_IDS))
        return;
    ForEachHolder(type, id, [&](u32 deviceId, TFArray<u32>& bits) {
        bits[u32(id) / 32] &= ~(1u << (u32(id) % 32));
        GrDdiReleaseId cmd{};
        cmd.idType = type;
        cmd.id = id;
        IGrDeviceQueueRecord(deviceId, 0, cmd);
    });
}

void GrIdSendTextureUpdate(i32 textureId, const u32 rect[4]) {
    ForEachHolder(DDI_ID_TEXTURE, textureId, [&](u32 deviceId, TFArray<u32>&) {
        GrDdiUpdateTexture cmd{};
        cmd.textureId = textureId;
        memcpy(cmd.rect, rect, sizeof(cmd.rect));
        IGrDeviceQueueRecord(deviceId, 1, cmd);
    });
}

void GrIdSendTextureCubeUpdate(i32 textureId, u8 face) {
    ForEachHolder(DDI_ID_TEXTURE, textureId, [&](u32 deviceId, TFArray<u32>&) {
        GrDdiUpdateTextureCube cmd{};  // the pad bytes go out as zeros
        cmd.face = face;
        cmd.textureId = textureId;
        IGrDeviceQueueRecord(deviceId, 1, cmd);
    });
}

void GrIdMarkUsed(u32 deviceId, u32 count, const i32* ids, u32 mask, i32 depth) {
    if (!ASSERT(depth >= 0))
        return;
    GrIdDeviceRecord& record = Record(deviceId);
    for (u32 i = 0; i < count; ++i) {
        bool selected = count >= 32 || (mask >> i) & 1;
        if (selected && ids[i] >= 0 && SetBit(record.used, u32(ids[i])))
            ++record.usedCount;
    }
}

void GrIdSendTextureUsage(u32 deviceId) {
    TFArray<GrIdDeviceRecord>& records = State().records;
    if (deviceId >= records.Count())
        return;
    const TFArray<u32>& used = records[deviceId].used;
    u32 words = used.Count();
    if (!words)
        return;
    u32 bytes = sizeof(GrDdiTextureUsage) + used.Bytes();
    auto* at = static_cast<u8*>(IGrDeviceAllocCommand(deviceId, 1, bytes));
    if (!at)
        return;
    GrDdiTextureUsage head{{bytes, DDI_CMD_TEXTURE_USAGE}, words};
    memcpy(at, &head, sizeof(head));
    memcpy(at + sizeof(head), used.Ptr(), used.Bytes());
}

void GrIdClearUsage(u32 deviceId) {
    TFArray<GrIdDeviceRecord>& records = State().records;
    if (deviceId >= records.Count())
        return;
    GrIdDeviceRecord& record = records[deviceId];
    if (record.used.Count())
        MemZero(record.used.Ptr(), record.used.Bytes());
    record.usedCount = 0;
}

void GrIdDeviceFree(u32 deviceId) {
    TFArray<GrIdDeviceRecord>& records = State().records;
    if (deviceId < records.Count())
        records[deviceId].Free();
}
