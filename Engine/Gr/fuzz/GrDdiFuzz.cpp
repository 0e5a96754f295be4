// Walks an arbitrary command buffer and reads every draw item of every batch the walker
// accepts, as a back end would. The first byte shifts the buffer off the 8-byte grid.

#include <cstdint>
#include <vector>

#include "Engine/Gr/GrDdi.h"

namespace {

i32 Dispatch(void* user, const GrDdiCommandView& cmd) {
    auto* sum = static_cast<u32*>(user);
    if (cmd.type == DDI_CMD_DRAW_BATCH) {
        CGrDdiBatchReader reader(cmd);
        GrDdiBatchItem item;
        while (reader.Next(&item))
            *sum += item.draw.modelId + (item.hasShader ? item.shader.shaderId : 0);
        return DDI_OK;
    }
    // Every record the walker accepts can be read whole.
    if (cmd.type < DDI_CMDS && cmd.size >= DDI_CMD_SIZE[cmd.type])
        *sum += GrDdiRead<GrDdiCommand>(cmd).size;
    if (cmd.type == DDI_CMD_TEXTURE_USAGE) {
        u32 words = GrDdiRead<GrDdiTextureUsage>(cmd).wordCount;
        for (u32 i = 0; i < words; ++i)
            *sum += GrDdiReadTailWord(cmd, sizeof(GrDdiTextureUsage), i);
    }
    return cmd.type % 3 ? DDI_OK : DDI_ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    // The buffer ends where its block ends, so AddressSanitizer sees a read past it.
    unsigned shift = (data[0] & 1) * 4;
    std::vector<u8> storage(shift + size - 1);
    if (size > 1)
        memcpy(storage.data() + shift, data + 1, size - 1);
    u32 sum = 0;
    GrDdiWalk(storage.data() + shift, u32(size - 1), Dispatch, &sum);
    return 0;
}
