#include "Tools/Services/PythonBindings/Mesh/MeshFile.h"

#include <array>
#include <cstring>

#include "Core/Platform/Common/Log.h"
#include "Services/Compress/CmpApi.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"
#include "Tools/Services/PythonBindings/Mesh/MeshWrite.h"

namespace {

// The members in file order; the versions are the first 9 or all 10 of them.
constexpr PackTypeDef MESH_FILE_MEMBERS[10] = {
    {PACK_TYPE_VARIABLE_ARRAY, "positions", PackTypeFloat3, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "weights", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "bones", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "colors", PackTypeDword, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "normals", PackTypeFloat3, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "tangents", PackTypeFloat3, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "bitangents", PackTypeFloat3, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "texCoords", PackTypeFloat2, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "indices", PackTypeWord, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "pcaBases", PackTypeFloat, 0},
};

// The first `members` members, ended by the record's name and file size (8
// bytes each).
template <u32 MEMBERS>
constexpr std::array<PackTypeDef, MEMBERS + 1> MeshFileType(const char* name) {
    std::array<PackTypeDef, MEMBERS + 1> def{};
    for (u32 i = 0; i < MEMBERS; ++i)
        def[i] = MESH_FILE_MEMBERS[i];
    def[MEMBERS] = {PACK_TYPE_END, name, nullptr, MEMBERS * 8};
    return def;
}

constexpr auto MESH_FILE_DATA = MeshFileType<10>("MeshFileData");
constexpr auto MESH_FILE_DATA_V0 = MeshFileType<9>("MeshFileDataV0");
constexpr auto MESH_FILE_DATA_V1 = MeshFileType<10>("MeshFileDataV1");

}  // namespace

const PackTypeDef* const MeshFileDataType = MESH_FILE_DATA.data();
const PackTypeDef* const MeshFileDataV0Type = MESH_FILE_DATA_V0.data();
const PackTypeDef* const MeshFileDataV1Type = MESH_FILE_DATA_V1.data();

namespace {

constexpr PackChunkVersion MESH_FILE_VERSIONS[] = {
    {MESH_FILE_DATA_V0.data(), nullptr, 0},
    {MESH_FILE_DATA_V1.data(), nullptr, 0},
};

template <class T>
MeshFileArray<T> ArrayOf(const TFArray<T>& array) {
    return {array.Count(), array.Ptr()};
}

// A per-vertex member: copied with its bit when present; false when its count
// is neither 0 nor the vertex count.
template <class T>
bool TakeVertexArray(const MeshFileArray<T>& member, const char* name, u32 bit, u32 vertices, TFArray<T>* dest,
                     u32* fvf) {
    if (!member.count)
        return true;
    if (member.count != vertices) {
        LogWrite(LOG_TYPE_ERROR, "MeshFileRead - %u %s for %u vertices", member.count, name, vertices);
        return false;
    }
    dest->Copy(member.data, member.count);
    *fvf |= bit;
    return true;
}

// The mesh of a locked record; null with an Error line when it breaks the
// invariants.
MeshData* MeshFromRecord(const MeshFileData& record) {
    const u32 v = record.positions.count;
    for (u32 i = 0; i < record.indices.count; ++i) {
        if (record.indices.data[i] >= v) {
            LogWrite(LOG_TYPE_ERROR,
                     "MeshFileRead - index %u of triangle corner %u is not below %u "
                     "vertices",
                     u32(record.indices.data[i]), i, v);
            return nullptr;
        }
    }
    MeshData* mesh = new MeshData;
    bool ok = TakeVertexArray(record.positions, "positions", GR_FVF_POSITION, v, &mesh->position, &mesh->fvf) &&
              TakeVertexArray(record.colors, "colours", GR_FVF_DIFFUSE, v, &mesh->color, &mesh->fvf) &&
              TakeVertexArray(record.normals, "normals", GR_FVF_NORMAL, v, &mesh->normal, &mesh->fvf) &&
              TakeVertexArray(record.tangents, "tangents", GR_FVF_TANGENT, v, &mesh->tangent, &mesh->fvf) &&
              TakeVertexArray(record.bitangents, "bitangents", GR_FVF_BITANGENT, v, &mesh->bitangent, &mesh->fvf);
    if (!ok) {
        delete mesh;
        return nullptr;
    }
    if (v) {
        u32 sets = record.texCoords.count / v;
        if (sets > MESH_TEXCOORD_SETS)
            sets = MESH_TEXCOORD_SETS;
        for (u32 k = 0; k < sets; ++k) {
            mesh->texCoord[k].Copy(record.texCoords.data + size_t(k) * v, v);
            mesh->fvf |= GR_FVF_TEXCOORD_0 << k;
        }
    }
    if (record.pcaBases.count)
        mesh->pcaBasis.Copy(record.pcaBases.data, record.pcaBases.count);
    if (record.indices.count)
        mesh->index.Copy(record.indices.data, record.indices.count);
    return mesh;
}

bool HasChunk(IPackFile* pack, u32 id) {
    TFArray<u32> ids;
    pack->GetChunkIds(&ids);
    for (unsigned i = 0; i < ids.Count(); ++i)
        if (ids[i] == id)
            return true;
    return false;
}

// The mesh of a plain image (a 'MESH' pack).
MeshData* ReadPack(u32 bytes, const void* image, u32 flags) {
    IPackFile* pack = PackFileCreateFromMemory(flags, bytes, image);
    MeshData* mesh = nullptr;
    if (!HasChunk(pack, MESH_FILE_ID)) {
        LogWrite(LOG_TYPE_ERROR, "MeshFileRead - the mesh file has no 'MESH' chunk");
    } else {
        // A chunk of an unknown version, or one that does not match its
        // description, is dropped by the pack, which logs why.
        pack->ApplyFilters(1, MESH_FILE_CHUNKS, nullptr);
        if (const auto* record = FindChunk<MeshFileData>(pack, MESH_FILE_ID, MESH_FILE_VERSION)) {
            mesh = MeshFromRecord(*record);
            pack->UnlockChunk(MESH_FILE_ID);
        }
    }
    pack->Release();
    return mesh;
}

}  // namespace

const PackChunkTable MESH_FILE_CHUNKS[1] = {{MESH_FILE_ID, 2, MESH_FILE_VERSIONS}};

void MeshFileImage(const MeshData& mesh, TFArray<u8>* out) {
    TFArray<Coord2f> texCoords;
    for (u32 k = 0; k < MESH_TEXCOORD_SETS; ++k)
        texCoords.Append(mesh.texCoord[k].Ptr(), mesh.texCoord[k].Count());
    MeshFileData record = {};
    record.positions = ArrayOf(mesh.position);
    record.colors = ArrayOf(mesh.color);
    record.normals = ArrayOf(mesh.normal);
    record.tangents = ArrayOf(mesh.tangent);
    record.bitangents = ArrayOf(mesh.bitangent);
    record.texCoords = ArrayOf(texCoords);
    record.indices = ArrayOf(mesh.index);
    record.pcaBases = ArrayOf(mesh.pcaBasis);

    TFArray<u8> image;
    IPackFile* pack = PackFileCreate(MESH_FILE_ID);
    pack->SetChunk(MESH_FILE_ID, MESH_FILE_VERSION, MeshFileDataType, &record);
    pack->Save(&image);
    pack->Release();
    texCoords.Free();

    // The compressor needs room for the whole image; it reports the image's own
    // size when the stream would not be smaller.
    TFArray<u8, CArrayGrowExact> compressed(image.Count() + 4);
    unsigned compressedBytes = 0;
    CmpCompress(compressed.Ptr() + 4, &compressedBytes, image.Ptr(), image.Count(), nullptr, 0, 0);
    out->SetCount(0);
    if (compressedBytes < image.Count()) {
        u32 size = image.Count();
        u8 header[4] = {u8(size), u8(size >> 8), u8(size >> 16), u8(size >> 24)};
        memcpy(compressed.Ptr(), header, 4);
        out->Append(compressed.Ptr(), compressedBytes + 4);
    } else {
        out->Append(image.Ptr(), image.Count());
    }
    compressed.Free();
    image.Free();
}

// Written beside the path and renamed over it, as every save, so a failed write keeps the
// old file; the one Error line of a failure reads "couldn't open '<path>' for writing"
// (rather than the doubled negative "Couldn't not open") and names the cause.
bool MeshFileWrite(const MeshData& mesh, const wchar* path) {
    TFArray<u8> content;
    MeshFileImage(mesh, &content);
    bool written = FileReplaceOrLog("MeshFileWrite", path, content.Ptr(), content.Count());
    content.Free();
    return written;
}

MeshData* MeshFileRead(u32 bytes, const void* data) {
    if (PackFileGetType(bytes, data) == MESH_FILE_ID)
        return ReadPack(bytes, data, PACKFILE_CREATE_READ_ONLY);
    if (bytes < 4) {
        LogWrite(LOG_TYPE_ERROR, "MeshFileRead - an image of %u bytes is not a mesh file", bytes);
        return nullptr;
    }
    const u8* stored = static_cast<const u8*>(data);
    u32 stated = u32(stored[0]) | u32(stored[1]) << 8 | u32(stored[2]) << 16 | u32(stored[3]) << 24;
    // The stated size is outside data: the image grows with what the stream restores.
    TFArray<u8, CArrayGrowExact> image;
    CmpStoredSize restored =
        stated < 12 ? CMP_SIZE_IMPOSSIBLE : CmpDecompressStored(&image, stated, stored + 4, bytes - 4);
    if (restored != CMP_SIZE_VALID) {
        image.Free();
        if (restored == CMP_SIZE_IMPOSSIBLE)
            LogWrite(LOG_TYPE_ERROR, "MeshFileRead - not a mesh file (%u bytes stated for %u stored)", stated,
                     bytes - 4);
        return nullptr;  // else the decompressor logged the damage
    }
    if (PackFileGetType(stated, image.Ptr()) != MESH_FILE_ID) {
        image.Free();
        LogWrite(LOG_TYPE_ERROR, "MeshFileRead - not a mesh file (the image holds no 'MESH' pack)");
        return nullptr;
    }
    // The pack takes the decompressed block over.
    return ReadPack(stated, image.Detach(), PACKFILE_CREATE_READ_ONLY | PACKFILE_CREATE_TRANSFER_OWNERSHIP);
}

MeshData* MeshFileLoad(const wchar* path) {
    MeshData* mesh = nullptr;
    bool opened;
    FileUseData(
        path, FILE_OPEN_READ | FILE_OPEN_SHARED,
        [&](const void* data, u32 bytes) {
            mesh = MeshFileRead(bytes, data);
            return true;
        },
        &opened);
    if (!opened)
        LogWrite(LOG_TYPE_ERROR, "MeshFileLoad - '%S' could not be opened", path);
    return mesh;
}
