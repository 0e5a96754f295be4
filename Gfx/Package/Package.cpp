#include "Gfx/Package/Package.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "Platform/Storage/Storage.h"
#include "Services/Compress/CmpApi.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"

namespace {

constexpr unsigned SYSTEM_PATH_CHARS = 4 * MAX_PATH_CHARS;

Platform::IStorage* s_storage = nullptr;
bool s_exitPushed = false;
// The open package's name for messages; for a created one, the file it will replace
// and the file being written beside it until the close.
wchar s_path[MAX_PATH_CHARS];
bool s_created = false;
char s_target[SYSTEM_PATH_CHARS];
char s_written[SYSTEM_PATH_CHARS + 32];

// A created package the script never closed is unfinished (a script that raised, a
// signal mid-build): it is dropped, and an older package of that name stays as it was.
void DiscardAtExit() {
    if (!s_storage)
        return;
    Platform::IStorage* storage = s_storage;
    s_storage = nullptr;
    if (s_created)
        FileReplaceAbandon(s_written, s_target);
    storage->Release();
}

// lookup: PLATFORM_PATH_NEW_NAME for a package to be made; doing: what the caller would
// do with path ("creating", "opening"), for the refusal while another package is open.
bool BeginUse(const char* caller, const char* doing, const wchar* path, char (&systemPath)[SYSTEM_PATH_CHARS],
              u32 lookup) {
    if (s_storage) {
        LogWrite(LOG_TYPE_ERROR, "%s - a package is already open; not %s '%S'", caller, doing, path);
        return false;
    }
    if (!PlatformFullPathToSystem(path, systemPath, SYSTEM_PATH_CHARS, lookup)) {
        LogWrite(LOG_TYPE_ERROR, "%s - path too long '%S'", caller, path);
        return false;
    }
    if (!s_exitPushed) {
        ProcessExitPush(DiscardAtExit);
        s_exitPushed = true;
    }
    return true;
}

}  // namespace

void PackageStreamName(wchar (&name)[PACKAGE_NAME_CHARS], const wchar* path) {
    const wchar* file = PathGetFileName(path);
    unsigned n = 0;
    while (n < PACKAGE_NAME_CHARS - 1 && file[n])
        ++n;
    // A high surrogate whose partner was cut off would be half a character.
    if (n == PACKAGE_NAME_CHARS - 1 && file[n] && file[n - 1] >= 0xD800 && file[n - 1] <= 0xDBFF)
        --n;
    for (unsigned i = 0; i < n; ++i)
        name[i] = file[i] == u'!' ? u'_' : file[i];
    name[n] = 0;
}

// The new package is written beside the target, under a name of this process, and
// takes the target's name only once it is whole on disk: until then, and on every
// failure, an older package of that name stays as it was.
bool PackageCreate(const wchar* path) {
    char systemPath[SYSTEM_PATH_CHARS];
    if (!BeginUse("PackageCreate", "creating", path, systemPath, PLATFORM_PATH_NEW_NAME))
        return false;
    if (!FileReplaceBegin(systemPath, s_target, sizeof(s_target), s_written, sizeof(s_written))) {
        LogWrite(LOG_TYPE_ERROR, "PackageCreate - couldn't create '%S' (%s)", path, FileReplaceWhy(errno));
        return false;
    }
    if (int r = Platform::StorageCreate(s_written, &s_storage)) {
        FileReplaceAbandon(s_written, s_target);
        LogWrite(LOG_TYPE_ERROR, "PackageCreate - couldn't create '%S' (%s)", path, Platform::StorageResultText(r));
        return false;
    }
    StrCopy(s_path, path, MAX_PATH_CHARS);
    s_created = true;
    return true;
}

bool PackageOpen(const wchar* path) {
    char systemPath[SYSTEM_PATH_CHARS];
    if (!BeginUse("PackageOpen", "opening", path, systemPath, PLATFORM_PATH_FIND))
        return false;
    if (int r = Platform::StorageOpen(systemPath, &s_storage)) {
        LogWrite(LOG_TYPE_ERROR, "PackageOpen - couldn't open '%S' (%s)", path, Platform::StorageResultText(r));
        return false;
    }
    StrCopy(s_path, path, MAX_PATH_CHARS);
    s_created = false;
    return true;
}

bool PackageClose() {
    if (!s_storage)
        return true;
    Platform::IStorage* storage = s_storage;
    s_storage = nullptr;
    int r = storage->Release();
    if (!s_created)
        return true;
    // The storage syncs the file before it answers; the rename is the commit.
    if (r) {
        FileReplaceAbandon(s_written, s_target);
        LogWrite(LOG_TYPE_ERROR, "PackageClose - '%S' was not written whole (%s); the previous file is unchanged",
                 s_path, Platform::StorageResultText(r));
        return false;
    }
    if (!FileReplaceCommit(s_written, s_target)) {
        if (const char* kept = FileReplaceKept())
            LogWrite(LOG_TYPE_ERROR, "PackageClose - couldn't write '%S' in place (%s); its new contents are whole in "
                     "'%s'", s_path, strerror(errno), kept);
        else
            LogWrite(LOG_TYPE_ERROR, "PackageClose - couldn't replace '%S' (%s); the previous file is unchanged",
                     s_path, strerror(errno));
        return false;
    }
    return true;
}

bool PackageOpened() { return s_storage != nullptr; }

namespace {

bool PackageWriteStream(const wchar* path, const u8* data, u32 bytes) {
    if (bytes > 0xFFFFFFFFu - 4) {
        LogWrite(LOG_TYPE_ERROR, "PackageAddFile - '%S' is too large", path);
        return false;
    }
    TFArray<u8, CArrayGrowExact> compressed;
    compressed.SetCount(bytes);
    unsigned compressedBytes = 0;
    // A quit during a large file's compression stores nothing: the caller raises for it.
    if (!CmpCompressUnlessQuit(compressed.Ptr(), &compressedBytes, data, bytes))
        return false;
    u8 header[4] = {u8(bytes), u8(bytes >> 8), u8(bytes >> 16), u8(bytes >> 24)};

    wchar name[PACKAGE_NAME_CHARS];
    PackageStreamName(name, path);
    Platform::IStorageStream* stream = nullptr;
    int r = s_storage->CreateStream(name, &stream);
    if (!r) {
        r = stream->Write(header, sizeof(header));
        if (!r)
            r = stream->Write(compressed.Ptr(), compressedBytes);
        stream->Release();
    }
    if (r)
        LogWrite(LOG_TYPE_ERROR, "PackageAddFile - couldn't store '%S' as '%S' (%s)", path, name,
                 Platform::StorageResultText(r));
    return !r;
}

}  // namespace

bool PackageAddFile(const wchar* path) {
    if (!s_storage) {
        LogWrite(LOG_TYPE_ERROR, "PackageAddFile - no package is open; not adding '%S'", path);
        return false;
    }
    u32 error = FILE_ERROR_NONE;
    HFile file = FileOpen(path, FILE_OPEN_READ, &error);
    u32 bytes = 0;
    const void* data = file ? FileLockData(file, &bytes) : nullptr;
    if (!data) {
        if (file)
            HandleClose(file);
        LogWrite(LOG_TYPE_ERROR, "PackageAddFile - couldn't open '%S' (%s)", path, FileErrorWhy(path, error));
        return false;
    }
    bool ok = PackageWriteStream(path, static_cast<const u8*>(data), bytes);
    FileUnlockData(file, data);
    HandleClose(file);
    return ok;
}

bool PackageReadFile(const wchar* path, TFArray<u8>* data) {
    data->SetCount(0);
    if (!s_storage) {
        u32 error = FILE_ERROR_NONE;
        HFile file = FileOpen(path, FILE_OPEN_READ, &error);
        if (!file) {
            // A missing file is None without a line, as a missing stream is.
            if (error != FILE_ERROR_NOT_FOUND)
                LogWrite(LOG_TYPE_ERROR, "PackageReadFile - couldn't read '%S' (%s)", path, FileErrorWhy(path, error));
            return false;
        }
        u32 bytes = 0;
        const void* content = FileLockData(file, &bytes);
        if (content) {
            data->Copy(static_cast<const u8*>(content), bytes);
            FileUnlockData(file, content);
        }
        HandleClose(file);
        return content != nullptr;
    }

    wchar name[PACKAGE_NAME_CHARS];
    PackageStreamName(name, path);
    Platform::IStorageStream* stream = nullptr;
    int r = s_storage->OpenStream(name, &stream);
    if (r == Platform::STORAGE_NOT_FOUND || r == Platform::STORAGE_INVALID_NAME)
        return false;
    if (r) {
        LogWrite(LOG_TYPE_ERROR, "PackageReadFile - couldn't read '%S' (%s)", name, Platform::StorageResultText(r));
        return false;
    }
    u64 size = stream->GetSize();
    if (size < 4 || size >= MAX_ALLOC) {
        stream->Release();
        LogWrite(LOG_TYPE_ERROR, "PackageReadFile - '%S' is damaged (a stream of %I64u bytes)", name, size);
        return false;
    }
    TFArray<u8, CArrayGrowExact> stored;
    stored.SetCount(u32(size));
    u32 got = 0;
    r = stream->Read(stored.Ptr(), u32(size), &got);
    stream->Release();
    if (r || got != size) {
        LogWrite(LOG_TYPE_ERROR, "PackageReadFile - couldn't read '%S' (%s)", name,
                 Platform::StorageResultText(r ? r : Platform::STORAGE_CORRUPT));
        return false;
    }
    return PackageDecode(name, stored.Ptr(), u32(size), data);
}

bool PackageDecode(const wchar* name, const u8* stored, u32 storedBytes, TFArray<u8>* data) {
    data->SetCount(0);
    if (storedBytes < 4) {
        LogWrite(LOG_TYPE_ERROR, "PackageReadFile - '%S' is damaged (a stream of %u bytes)", name, storedBytes);
        return false;
    }
    u32 uncompressed = u32(stored[0]) | u32(stored[1]) << 8 | u32(stored[2]) << 16 | u32(stored[3]) << 24;
    u32 compressed = storedBytes - 4;
    const u8* stream = stored + 4;
    // The size is outside data: the buffer grows with what the stream restores, so a
    // false claim never gets one of its size.
    switch (CmpDecompressStored(data, uncompressed, stream, compressed)) {
    case CMP_SIZE_VALID:
        return true;
    case CMP_SIZE_IMPOSSIBLE:
        LogWrite(LOG_TYPE_ERROR, "PackageReadFile - '%S' in '%S' is damaged (%u bytes stored for %u)", name, s_path,
                 compressed, uncompressed);
        return false;
    case CMP_SIZE_NOT_RESTORED:
        break;
    }
    LogWrite(LOG_TYPE_ERROR, "PackageReadFile - '%S' in '%S' is damaged (its stream does not restore %u bytes)", name,
             s_path, uncompressed);
    return false;
}

bool PackageStats(TFArray<PackageName>* names, TFArray<u32>* sizes) {
    names->SetCount(0);
    sizes->SetCount(0);
    if (!s_storage) {
        LogWrite(LOG_TYPE_ERROR, "PackageStats - no package is open");
        return false;
    }
    std::vector<Platform::StorageElement> elements;
    s_storage->Enumerate(&elements);
    for (const Platform::StorageElement& element : elements) {
        PackageName* name = names->Extend(1);
        unsigned n = 0;
        for (; n < element.name.size() && n < PACKAGE_NAME_CHARS - 1; ++n)
            name->text[n] = element.name[n];
        name->text[n] = 0;
        sizes->Add(u32(element.size));
    }
    return true;
}
