// Reads an outside image as a pack and locks every chunk, under a description with
// every pointer kind, and through the description each chunk embeds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "Services/Packfile/Packfile.h"

namespace {

const PackTypeDef s_leaf[] = {
    {PACK_TYPE_DWORD, "value", nullptr, 0},
    {PACK_TYPE_STRING, "label", nullptr, 0},
    {PACK_TYPE_END, "Leaf", nullptr, 8},
};
const PackTypeDef s_root[] = {
    {PACK_TYPE_BYTE, "kind", nullptr, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "values", PackTypeFloat3, 0},
    {PACK_TYPE_POINTER_ARRAY, "leaves", s_leaf, 0},
    {PACK_TYPE_POINTER, "first", s_leaf, 0},
    {PACK_TYPE_WSTRING, "title", nullptr, 0},
    {PACK_TYPE_FILENAME, "texture", nullptr, 0},
    {PACK_TYPE_RAW_ARRAY, "raw", nullptr, 0},
    {PACK_TYPE_ARRAY, "pair", s_leaf, 2},
    {PACK_TYPE_DOUBLE, "scale", nullptr, 0},
    {PACK_TYPE_END, "FuzzRoot", nullptr, 0},
};
const PackChunkVersion s_versions[] = {{s_root, nullptr, 0}};
const PackChunkTable s_table[] = {{PACK_FOURCC('R', 'O', 'O', 'T'), 1, s_versions}};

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
            pack->ApplyFilters(1, s_table, nullptr);
        TFArray<u32> ids;
        pack->GetChunkIds(&ids);
        if (typed) {
            for (unsigned i = 0; i < ids.Count(); ++i)
                if (ids[i] == s_table[0].id && pack->LockChunk(ids[i], 0, nullptr))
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
