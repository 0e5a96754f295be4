// Reads an outside image as a pack and locks every chunk, under a description with
// every pointer kind, and through the description each chunk embeds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "Services/Packfile/Packfile.h"
#include "Services/Packfile/fuzz/PackfileFuzzRoot.h"

namespace {

// The version each chunk id ends up with, read as the pack reads the image (a later
// chunk of an id replaces an earlier one; malformed and empty chunks are skipped).
std::map<u32, u32> ChunkVersions(const uint8_t* data, size_t size) {
    std::map<u32, u32> versions;
    auto u32At = [&](size_t at) {
        u32 v;
        memcpy(&v, data + at, 4);
        return v;
    };
    for (size_t cursor = 12; size - cursor >= 8;) {
        u32 id = u32At(cursor);
        u64 chunkSize = u32At(cursor + 4);
        if (cursor + 8 + chunkSize > size)
            break;
        u32 headerSize = chunkSize >= 4 ? u32(data[cursor + 10] | data[cursor + 11] << 8) : 0;
        bool valid = headerSize >= 12 && headerSize <= chunkSize + 8 && (headerSize == 12 || chunkSize + 8 >= 16) &&
                     chunkSize + 8 != headerSize;
        if (valid)
            versions[id] = u32(data[cursor + 8] | data[cursor + 9] << 8);
        cursor += 8 + chunkSize;
    }
    return versions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF || !PackFileGetType(static_cast<u32>(size), data))
        return 0;
    for (int typed = 0; typed < 2; ++typed) {
        IPackFile* pack = PackFileCreateFromMemory(0, static_cast<u32>(size), data);
        if (typed)
            pack->ApplyFilters(1, s_rootTable, nullptr);
        TFArray<u32> ids;
        pack->GetChunkIds(&ids);
        if (typed) {
            for (unsigned i = 0; i < ids.Count(); ++i)
                if (ids[i] == s_rootTable[0].id && pack->LockChunk(ids[i], 0, nullptr))
                    pack->UnlockChunk(ids[i]);
        } else {
            for (const auto& [id, version] : ChunkVersions(data, size))
                if (pack->LockChunk(id, version, nullptr))
                    pack->UnlockChunk(id);
        }
        TFArray<wchar> names;
        PackFileGetDependencies(u"fuzz.pack", static_cast<u32>(size), data, &names);
        pack->Release();
    }
    return 0;
}
