/*
 * Converts between archive file ids and short wide paths, and forwards id-based open, exists and
 * delete calls to a registered service. The two halves share no state: paths are pure arithmetic,
 * while the calls depend on one atomically accessed service pointer.
 */
#include "Services/File/FileArchive.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/AsyncFile.h"

namespace {
constexpr u32 UNIT_BASE = 256;
constexpr u32 UNIT_RANGE = 65280;
const ArchiveIdService* s_idService;
}  // namespace

u32 ExtractArchiveFileId(const wchar* data, u32* stream) {
    if (stream)
        *stream = 0;
    if (!ASSERT(data))
        return 0;
    // Short-circuiting keeps a shorter string from being read past its terminator.
    if (data[0] < UNIT_BASE || data[1] < UNIT_BASE)
        return 0;
    u32 streamUnit = data[2];
    if (streamUnit && (streamUnit < UNIT_BASE || data[3]))
        return 0;
    if (stream)
        *stream = streamUnit & 0xFF;
    // 0xFF00FF is 256 * 65280 + 256 - 1, removing both unit offsets and restoring ids from 1:
    // units 256, 257 give 65281.
    return u32(data[1]) * UNIT_RANGE + data[0] - 0xFF00FF;
}

void ArchiveMakeFilePath(u32 fileId, u32 stream, wchar* path) {
    // Id 0 means no file, and fileId - 1 would wrap.
    ASSERT(fileId);
    path[0] = wchar((fileId - 1) % UNIT_RANGE + UNIT_BASE);
    path[1] = wchar((fileId - 1) / UNIT_RANGE + UNIT_BASE);
    if (!stream) {
        path[2] = 0;
        return;
    }
    path[2] = wchar(UNIT_BASE + stream);
    path[3] = 0;
}

void ArchiveMakeFileIdPath(u32 fileId, wchar* path) { ArchiveMakeFilePath(fileId, 0, path); }

void ArchiveSetIdService(const ArchiveIdService* service) {
    // Release pairs with the acquire loads, so a thread that sees the pointer also sees the
    // filled-in table.
    __atomic_store_n(&s_idService, service, __ATOMIC_RELEASE);
}

HFile_* ArchiveFileOpenById(u32 fileId, u32 stream, u32 flags, u32* error) {
    if (const ArchiveIdService* service = __atomic_load_n(&s_idService, __ATOMIC_ACQUIRE))
        return service->open(fileId, stream, flags, error);
    if (error)
        *error = FILE_ERROR_NOT_FOUND;
    return nullptr;
}

bool ArchiveFileExistsById(u32 fileId, u32 stream) {
    // Loaded once, so a concurrent removal can't null it between test and call.
    const ArchiveIdService* service = __atomic_load_n(&s_idService, __ATOMIC_ACQUIRE);
    return service && service->exists(fileId, stream);
}

bool ArchiveFileDeleteById(u32 fileId) {
    const ArchiveIdService* service = __atomic_load_n(&s_idService, __ATOMIC_ACQUIRE);
    return service && service->remove(fileId);
}
