#include "Engine/Gr/GrDdi.h"

#include "Core/Platform/Common/Log.h"

namespace {

u32 ReadWord(const u8* at) {
    u32 word;
    memcpy(&word, at, sizeof(word));
    return word;
}

bool IsBatchCommand(u32 type) { return type >= DDI_CMD_BATCH_SET_STATE && type <= DDI_CMD_BATCH_SET_SHADER; }

// The size a command of a known type must have, given its header and its size (the
// count of a counted tail is read only when the fixed part lies inside the command);
// 0 for types that are not commands.
u64 ExpectedSize(const u8* cmd, u32 type, u32 size) {
    if (type >= DDI_CMDS)
        return 0;
    u32 fixed = DDI_CMD_SIZE[type];
    if (!fixed || size < fixed)
        return fixed;
    if (type == DDI_CMD_SET_CLIP_PLANES)
        return fixed + u64(ReadWord(cmd + offsetof(GrDdiSetClipPlanes, planeCount))) * sizeof(GrDdiPlane);
    if (type == DDI_CMD_TEXTURE_USAGE)
        return fixed + u64(ReadWord(cmd + offsetof(GrDdiTextureUsage, wordCount))) * 4;
    return fixed;
}

// Reads one item group of a batch: [SET_SHADER] [SET_STATE] DRAW_*. Answers the bytes
// it took, or 0 when the bytes left do not start with a whole, well-formed group.
u32 ReadItem(const u8* at, u32 left, GrDdiBatchItem* item) {
    u32 used = 0;
    u32 expect = DDI_CMD_BATCH_SET_SHADER;  // the next command allowed in the group
    item->hasShader = item->hasState = false;
    while (left - used >= sizeof(GrDdiCommand)) {
        const u8* cmd = at + used;
        u32 size = ReadWord(cmd);
        u32 type = ReadWord(cmd + 4);
        if (!IsBatchCommand(type) || size != DDI_CMD_SIZE[type] || size > left - used)
            return 0;
        used += size;
        if (type == DDI_CMD_BATCH_SET_SHADER && expect == DDI_CMD_BATCH_SET_SHADER) {
            memcpy(&item->shader, cmd, size);
            item->hasShader = true;
            expect = DDI_CMD_BATCH_SET_STATE;
        } else if (type == DDI_CMD_BATCH_SET_STATE && expect != DDI_CMD_BATCH_DRAW_GEOSET) {
            memcpy(&item->state, cmd, size);
            item->hasState = true;
            expect = DDI_CMD_BATCH_DRAW_GEOSET;
        } else if (type == DDI_CMD_BATCH_DRAW_DYNASET || type == DDI_CMD_BATCH_DRAW_GEOSET) {
            memcpy(&item->draw, cmd, size);
            return used;
        } else {
            return 0;
        }
    }
    return 0;
}

// Whether the items of a batch fill its byte count exactly, the first item carrying
// both a shader and a state.
bool BatchIsWellFormed(const u8* batch, u32 bytes) {
    u32 at = sizeof(GrDdiDrawBatch);
    GrDdiBatchItem item;
    for (bool first = true; at < bytes; first = false) {
        u32 used = ReadItem(batch + at, bytes - at, &item);
        if (!used || (first && !(item.hasShader && item.hasState)))
            return false;
        at += used;
    }
    return true;
}

// CheckCommand's answer for a command that is skipped but answered DDI_OK.
constexpr i32 SKIPPED = -1;

// Checks the command at offset whose size word is framed; answers 0 when it may be
// dispatched, SKIPPED, or the result code of the refused command (each refusal logged).
i32 CheckCommand(const u8* cmd, u32 offset, u32 size, u32 type) {
    u64 expected = ExpectedSize(cmd, type, size);
    if (!expected) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi: unknown command type %u at offset %u", type, offset);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    if (IsBatchCommand(type) && size == expected) {
        if (type != DDI_CMD_BATCH_SET_SHADER) {
            // A stray state or item changes nothing a back end holds: it is dropped.
            LogWrite(LOG_TYPE_ERROR, "Encountered draw command outside of draw batch");
            return SKIPPED;
        }
        LogWrite(LOG_TYPE_ERROR, "GrDdi: draw command of type %u at offset %u is outside of a draw batch", type,
                 offset);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    if (size != expected) {
        u32 shown = expected > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(expected);
        LogWrite(LOG_TYPE_ERROR, "GrDdi: command of type %u at offset %u has %u bytes, expected %u", type, offset,
                 size, shown);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    if (type == DDI_CMD_SET_CLIP_PLANES && (size - DDI_CMD_SIZE[type]) / sizeof(GrDdiPlane) > DDI_MAX_CLIP_PLANES) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi: command of type %u at offset %u has more than %u clip planes", type, offset,
                 DDI_MAX_CLIP_PLANES);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    return DDI_OK;
}

// Whether size is at least least, a multiple of 4 and fits in left bytes; logs the
// overrun otherwise.
bool IsFramed(u32 size, u32 least, u32 offset, u32 left) {
    if (size >= least && size % 4 == 0 && size <= left)
        return true;
    LogWrite(LOG_TYPE_ERROR, "GrDdi: command of %u bytes at offset %u overruns the buffer", size, offset);
    return false;
}

}  // namespace

i32 GrDdiWalk(const void* buffer, u32 bytes, GrDdiDispatchFn dispatch, void* user) {
    const u8* base = static_cast<const u8*>(buffer);
    if (!base && bytes) {
        LogWrite(LOG_TYPE_ERROR, "GrDdi: command of %u bytes at offset %u overruns the buffer", bytes, 0u);
        return DDI_ERR_UNKNOWN_COMMAND;
    }
    i32 result = DDI_OK;
    u32 offset = 0;
    while (offset < bytes) {
        u32 left = bytes - offset;
        const u8* cmd = base + offset;
        u32 size = left >= 4 ? ReadWord(cmd) : left;
        if (!IsFramed(size, sizeof(GrDdiCommand), offset, left))
            return DDI_ERR_UNKNOWN_COMMAND;
        u32 type = ReadWord(cmd + 4);
        result = CheckCommand(cmd, offset, size, type);
        u32 extent = size;
        if (result == DDI_OK && type == DDI_CMD_DRAW_BATCH) {
            extent = ReadWord(cmd + offsetof(GrDdiDrawBatch, bytes));
            if (!IsFramed(extent, sizeof(GrDdiDrawBatch), offset, left))
                return DDI_ERR_UNKNOWN_COMMAND;
            if (!BatchIsWellFormed(cmd, extent)) {
                LogWrite(LOG_TYPE_ERROR, "GrDdi: draw batch of %u bytes at offset %u disagrees with its items",
                         extent, offset);
                result = DDI_ERR_UNKNOWN_COMMAND;
            }
        }
        if (result == SKIPPED)
            result = DDI_OK;
        else if (result == DDI_OK)
            result = dispatch(user, GrDdiCommandView{cmd, offset, extent, type});
        offset += extent;
    }
    return result;
}

CGrDdiBatchReader::CGrDdiBatchReader(const GrDdiCommandView& batch)
    : m_at(batch.bytes + sizeof(GrDdiDrawBatch)), m_end(batch.bytes + batch.size) {
    if (batch.type != DDI_CMD_DRAW_BATCH || batch.size < sizeof(GrDdiDrawBatch))
        m_at = m_end;
}

bool CGrDdiBatchReader::Next(GrDdiBatchItem* item) {
    if (m_at >= m_end)
        return false;
    u32 used = ReadItem(m_at, static_cast<u32>(m_end - m_at), item);
    m_at = used ? m_at + used : m_end;
    return used != 0;
}
