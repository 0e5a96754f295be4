// The grid block and the voxel file.
#include <cstddef>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Compress/CmpApi.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"
#include "Services/Packfile/Packfile.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

constexpr u32 VOXEL_FILE_TYPE = PACK_FOURCC('V', 'O', 'X', 'L');
constexpr u32 VOXEL_CHUNK_ID = PACK_FOURCC('V', 'O', 'X', 'L');
constexpr u32 VOXEL_CHUNK_VERSION = 0;
constexpr u32 VOXEL_SIZE_BYTES = 4;  // the image size before a compressed stream
constexpr u32 VOXEL_TEMP_BLOCK_BYTES = 4096;

// Describes VoxelFileData to the pack, field by field; the variable array is the record's
// voxelCount and voxels pair. Writing and reading share this table, so a change of layout affects
// both.
constexpr PackTypeDef VOXEL_FILE_DATA[] = {
    {PACK_TYPE_ARRAY, "dims", PackTypeDword, 3},
    {PACK_TYPE_VARIABLE_ARRAY, "voxels", PackTypeByte, 0},
    {PACK_TYPE_END, "VoxelFileData", nullptr, 20},
};
constexpr PackChunkVersion VOXEL_VERSIONS[] = {{VOXEL_FILE_DATA, nullptr, 0}};
constexpr PackChunkTable VOXEL_CHUNKS[] = {{VOXEL_CHUNK_ID, 1, VOXEL_VERSIONS}};

}  // namespace

bool VoxelHasExtension(const wchar* path) {
    static constexpr wchar EXTENSION[] = u".voxel";
    constexpr unsigned EXTENSION_CHARS = sizeof(EXTENSION) / sizeof(wchar) - 1;
    const unsigned length = StrLen(path);
    // The length test comes first, as a path shorter than the six characters of the extension
    // would make the pointer start before the string.
    return length >= EXTENSION_CHARS && !StrCmpI(path + length - EXTENSION_CHARS, EXTENSION, EXTENSION_CHARS);
}

namespace {

// The pack image inside a file's content: the content itself when it is a "VOXL" pack,
// else the image that the stream after the size word restores (into buffer; its type is
// checked when the pack is made). Null with an Error line when neither holds.
const u8* PackImage(u32 bytes, const u8* data, TFArray<u8>* buffer, u32* imageBytes) {
    // An uncompressed pack is recognised by its own type, so only other content is taken as a size
    // word followed by a stream.
    if (PackFileGetType(bytes, data) == VOXEL_FILE_TYPE) {
        *imageBytes = bytes;
        return data;
    }
    if (bytes < VOXEL_SIZE_BYTES) {
        LogWrite(LOG_TYPE_ERROR, "VoxelRead - %u bytes are neither a voxel pack nor a compressed one", bytes);
        return nullptr;
    }
    u32 size;
    // Copied with memcpy because data need not be aligned for a u32.
    memcpy(&size, data, sizeof size);
    const u8* stream = data + VOXEL_SIZE_BYTES;
    const u32 streamBytes = bytes - VOXEL_SIZE_BYTES;
    switch (CmpDecompressStored(buffer, size, stream, streamBytes)) {
    case CMP_SIZE_VALID:
        break;
    case CMP_SIZE_IMPOSSIBLE:
        LogWrite(LOG_TYPE_ERROR, "VoxelRead - a stream of %u bytes cannot restore the stated %u bytes", streamBytes,
                 size);
        return nullptr;
    case CMP_SIZE_NOT_RESTORED:
        return nullptr;  // the decompressor logged the damage
    }
    *imageBytes = size;
    // The image lives in buffer, so the caller must keep buffer alive as long as the pack uses it.
    return buffer->Ptr();
}

// The grid of the pack's chunk; null with an Error line (the pack logs refused chunks).
u8* TakeGrid(IPackFile* pack, VoxelDims* dims) {
    pack->ApplyFilters(1, VOXEL_CHUNKS, nullptr);
    const auto* record = static_cast<const VoxelFileData*>(pack->LockChunk(VOXEL_CHUNK_ID, VOXEL_CHUNK_VERSION, nullptr));
    if (!record) {
        LogWrite(LOG_TYPE_ERROR, "VoxelRead - the file has no 'VOXL' chunk of version 0");
        return nullptr;
    }
    const VoxelDims stored = {record->dims[0], record->dims[1], record->dims[2]};
    u8* voxels = nullptr;
    // Both tests must pass before the copy: they make the new block exactly voxelCount bytes long.
    // Dims of 4x4x4 with 63 stored voxels are refused.
    if (!VoxelDimsValid(stored) || VoxelCount(stored) != record->voxelCount) {
        LogWrite(LOG_TYPE_ERROR, "VoxelRead - dims %ux%ux%u do not fit the %u stored voxels", stored.x, stored.y,
                 stored.z, record->voxelCount);
    } else {
        // The caller gets a block of its own, since the record belongs to the pack, which
        // VoxelReadMemory releases. dims is set only here, so a refusal leaves the zeros written
        // earlier.
        voxels = VoxelAlloc(stored);
        memcpy(voxels, record->voxels, record->voxelCount);
        *dims = stored;
    }
    // Reached on refusal as well as success, and only after the last use of record.
    pack->UnlockChunk(VOXEL_CHUNK_ID);
    return voxels;
}

}  // namespace

// Pins the memory layout that the type table describes: 12 bytes of dims, the count, then an
// 8-byte pointer.
static_assert(sizeof(VoxelFileData) == 24 && offsetof(VoxelFileData, voxelCount) == 12 &&
              offsetof(VoxelFileData, voxels) == 16);
const PackTypeDef* const VoxelFileDataType = VOXEL_FILE_DATA;

bool VoxelDimsValid(const VoxelDims& dims) {
    const u64 count = VoxelCount(dims);
    // A zero on any axis makes the product 0, so one test covers all three.
    return count && count < MAX_ALLOC;
}

u8* VoxelAlloc(const VoxelDims& dims) {
    ASSERT(VoxelDimsValid(dims));
    return static_cast<u8*>(MEM_ALLOC_ZERO(VoxelCount(dims)));
}

void VoxelWriteMemory(const VoxelDims& dims, const u8* voxels, TFArray<u8>* out) {
    CTempHeap heap(VOXEL_TEMP_BLOCK_BYTES);
    auto* record = static_cast<VoxelFileData*>(heap.AllocZero(sizeof(VoxelFileData)));
    record->dims[0] = dims.x;
    record->dims[1] = dims.y;
    record->dims[2] = dims.z;
    record->voxelCount = u32(VoxelCount(dims));
    // The record points at the caller's voxels; no copy is made here.
    record->voxels = voxels;
    TFArray<u8> image;
    IPackFile* pack = PackFileCreate(VOXEL_FILE_TYPE);
    pack->SetChunk(VOXEL_CHUNK_ID, VOXEL_CHUNK_VERSION, VOXEL_FILE_DATA, record);
    pack->Save(&image);
    pack->Release();

    const u32 imageBytes = image.Count();
    // Makes room for the larger outcome, the size word plus a stream as long as the image, and
    // trims it once the stream's length is known. Whatever out held before stays in front.
    u8* content = out->Extend(VOXEL_SIZE_BYTES + imageBytes);
    u32 streamBytes = imageBytes;
    CmpCompress(content + VOXEL_SIZE_BYTES, &streamBytes, image.Ptr(), imageBytes, nullptr, 0, 0);
    // An image of 1000 bytes extends out by 1004. A stream of 300 trims 700 and leaves 4 + 300
    // bytes; one that is no shorter is overwritten by the plain image, and trimming 4 leaves 1000.
    if (streamBytes < imageBytes) {
        memcpy(content, &imageBytes, sizeof imageBytes);
        out->SetCount(out->Count() - (imageBytes - streamBytes));
    } else {
        memcpy(content, image.Ptr(), imageBytes);
        out->SetCount(out->Count() - VOXEL_SIZE_BYTES);
    }
}

bool VoxelWrite(const wchar* path, const VoxelDims& dims, const u8* voxels) {
    TFArray<u8> content;
    VoxelWriteMemory(dims, voxels, &content);
    return FileReplaceOrLog("VoxelWrite", path, content.Ptr(), content.Count());
}

// Another extension is refused in silence: the false result is the caller's whole answer.
bool VoxelSave(const wchar* path, const VoxelDims& dims, const u8* voxels) {
    return VoxelHasExtension(path) && VoxelWrite(path, dims, voxels);
}

u8* VoxelReadMemory(u32 bytes, const void* data, VoxelDims* dims) {
    *dims = {0, 0, 0};
    // Declared before the pack and so destroyed after it is released, which matters when the image
    // was decompressed into it.
    TFArray<u8> buffer;
    u32 imageBytes = 0;
    const u8* image = PackImage(bytes, static_cast<const u8*>(data), &buffer, &imageBytes);
    if (!image)
        return nullptr;
    IPackFile* pack = PackFileCreateOfType("VoxelRead", VOXEL_FILE_TYPE, imageBytes, image);
    if (!pack)
        return nullptr;
    u8* voxels = TakeGrid(pack, dims);
    pack->Release();
    return voxels;
}

u8* VoxelRead(const wchar* path, VoxelDims* dims) {
    *dims = {0, 0, 0};
    u8* voxels = nullptr;
    // The callback returns true even for refused content, because VoxelReadMemory has already
    // logged that. The null result alone tells the caller, and voxels starts null for a file that
    // cannot be opened.
    FileUseData(path, FILE_OPEN_READ | FILE_OPEN_SHARED, [&](const void* data, u32 bytes) {
        voxels = VoxelReadMemory(bytes, data, dims);
        return true;
    });
    return voxels;
}

u8* VoxelLoad(const wchar* path, VoxelDims* dims) {
    *dims = {0, 0, 0};
    return VoxelHasExtension(path) ? VoxelRead(path, dims) : nullptr;
}
