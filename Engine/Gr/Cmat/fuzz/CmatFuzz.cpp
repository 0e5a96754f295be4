// Reads an outside image as the material loaders do: upgrade every chunk to its current
// version, then lock and check each chunk.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Engine/Gr/Cmat/Cmat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF || !PackFileGetType(static_cast<u32>(size), data))
        return 0;
    IPackFile* pack = PackFileCreateFromMemory(0, static_cast<u32>(size), data);
    CmatFileUpgrade(pack, u"fuzz.cmat2");
    for (u32 id : {CMAT_CHUNK_GRMT, CMAT_CHUNK_GRSN, CMAT_CHUNK_DX9S, CMAT_CHUNK_TOOL})
        if (CmatLockChunk(pack, u"fuzz.cmat2", id))
            pack->UnlockChunk(id);
    pack->Release();
    return 0;
}
