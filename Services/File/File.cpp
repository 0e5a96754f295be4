/*
 * Implements the handle-based file calls as a thin layer over IFile. Calls that take a path choose
 * a source in a fixed order: an archive id found in the path, then the custom opener if one is
 * set, then the platform. Calls that take a handle resolve it to its CFileHandle, check the open
 * mode where it matters, and forward to the IFile it holds. The custom opener and the pending
 * limit are shared by the whole process.
 */
#include "Services/File/File.h"

#include <limits.h>
#include <sys/stat.h>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Platform.h"
#include "Core/Platform/Linux/Standalone/Thread.h"
#include "Services/File/FileArchive.h"

namespace {

constexpr u32 FILE_KEY = HandleKey("file");
IFileOpener* s_customOpener;
volatile u32 s_pendingLimit;

// Asserts on a handle that yields no object, yet still returns the null, so callers test the
// result too.
File::CFileHandle* Resolve(HFile file) {
    auto* handle = static_cast<File::CFileHandle*>(HandleGetObject(file, FILE_KEY));
    ASSERT(handle);
    return handle;
}

}  // namespace

namespace File {

// Takes a reference of its own; the caller keeps, and must release, the one it had. A null file is
// accepted, and the operations below then fail or do nothing.
CFileHandle::CFileHandle(IFile* file, u32 flags) : m_file(file), m_flags(flags) {
    if (m_file)
        m_file->AddRef();
}

CFileHandle::~CFileHandle() {
    ASSERT(!m_lockCount);
    if (m_file)
        m_file->Release();
}

}  // namespace File

HFile FileOpen(const wchar* path, u32 flags, u32* error) {
    // Gives the code below a valid place to write when the caller passes no error pointer.
    u32 errorCell;
    if (!error)
        error = &errorCell;
    *error = FILE_ERROR_NONE;
    u32 stream;
    if (u32 fileId = ExtractArchiveFileId(path, &stream))
        return reinterpret_cast<HFile>(ArchiveFileOpenById(fileId, stream, flags, error));
    IFile* file = nullptr;
    if (s_customOpener) {
        file = s_customOpener->Open(path, flags);
        if (!file)
            return nullptr;
    } else if (!PlatformFileOpen(path, flags, ((flags & FILE_OPEN_WRITE) | 4) / 2, &file, error)) {
        return nullptr;
    }
    HFile handle = FileHandleCreate(new File::CFileHandle(file, flags));
    // Drops the reference from the open. It must follow the construction above, where the handle
    // takes its own; released earlier, the file could be destroyed before the handle holds it.
    file->Release();
    return handle;
}

const char* FileErrorText(u32 error) {
    switch (error) {
        case FILE_ERROR_NONE: return "no error";
        case FILE_ERROR_NOT_FOUND: return "no such file";
        case FILE_ERROR_PATH: return "the path cannot be used";
        case FILE_ERROR_ACCESS: return "access denied";
        case FILE_ERROR_SHARING: return "another program is writing it";
        case FILE_ERROR_TOO_LARGE: return "too large to read whole";
        default: return "unknown error";
    }
}

const char* FileErrorWhy(const wchar* path, u32 error) {
    // The open refuses what is not a file as it refuses a missing one.
    char system[PATH_MAX];
    struct stat status;
    // Only a not-found error on a plain disk path can be refined; archive ids and custom openers
    // have no disk entry to look at. The order matters: the conversion fills system before stat
    // reads it, and stat fills status before its mode is tested.
    if (error != FILE_ERROR_NOT_FOUND || s_customOpener || ExtractArchiveFileId(path, nullptr) ||
        !PlatformFullPathToSystem(path, system, sizeof(system)) || stat(system, &status) != 0 ||
        S_ISREG(status.st_mode))
        return FileErrorText(error);
    if (S_ISDIR(status.st_mode))
        return "a folder, not a file";
    if (S_ISFIFO(status.st_mode))
        return "a FIFO, not a file";
    if (S_ISSOCK(status.st_mode))
        return "a socket, not a file";
    // stat follows symbolic links, so once regular files, folders, FIFOs and sockets are ruled
    // out, character and block devices remain.
    return "a device, not a file";
}

// Uses the same key as Resolve, which is how the handle is found again as a file.
HFile FileHandleCreate(File::CFileHandle* handle) {
    return static_cast<HFile>(HandleCreate(handle, "HFile", FILE_KEY));
}

bool FileIsReady(HFile file) {
    File::CFileHandle* handle = Resolve(file);
    if (!handle || !ASSERT(handle->m_flags & FILE_OPEN_READ) || !handle->m_file)
        return false;
    return handle->m_file->IsReady();
}

const void* FileLockData(HFile file, u32* bytes) {
    // Cleared first so that the early return below reports no bytes.
    if (bytes)
        *bytes = 0;
    File::CFileHandle* handle = Resolve(file);
    if (!handle || !ASSERT(handle->m_flags & FILE_OPEN_READ) || !handle->m_file)
        return nullptr;
    AtomicIncrement(&handle->m_lockCount);
    return handle->m_file->LockData(bytes);
}

void FileUnlockData(HFile file, const void* data) {
    File::CFileHandle* handle = Resolve(file);
    if (!handle || !ASSERT(handle->m_flags & FILE_OPEN_READ) || !handle->m_file)
        return;
    // Unlocks before lowering the count, the reverse of FileLockData, so this lock stays counted
    // until the data is given back.
    handle->m_file->UnlockData(data);
    AtomicDecrement(&handle->m_lockCount);
}

// Unlike the bytes argument of FileLockData, got and size are written unconditionally and must not
// be null.
bool FileReadRange(HFile file, u64 offset, u32 bytes, void* buffer, u32* got, u64* size) {
    *got = 0;
    *size = 0;
    File::CFileHandle* handle = Resolve(file);
    if (!handle || !ASSERT(handle->m_flags & FILE_OPEN_READ) || !handle->m_file)
        return false;
    return handle->m_file->ReadRange(offset, bytes, buffer, got, size);
}

void FileWrite(HFile file, const void* data, u32 bytes) {
    File::CFileHandle* handle = Resolve(file);
    if (!handle || !ASSERT(handle->m_flags & FILE_OPEN_WRITE) || !handle->m_file)
        return;
    handle->m_file->Write(bytes, data);
}

// Needs no particular open mode, so a handle opened only for writing works too; 0 means there is
// no file to ask.
u64 FileGetTime(HFile file) {
    File::CFileHandle* handle = Resolve(file);
    if (!handle || !handle->m_file)
        return 0;
    return handle->m_file->GetTime();
}

bool FileExists(const wchar* path) {
    u32 stream;
    if (u32 fileId = ExtractArchiveFileId(path, &stream))
        return ArchiveFileExistsById(fileId, stream);
    if (s_customOpener)
        return s_customOpener->Exists(path);
    return PlatformFileExists(path) != 0;
}

bool FileDelete(const wchar* path) {
    // Takes no stream, unlike FileExists: deletion goes by file id alone.
    if (u32 fileId = ExtractArchiveFileId(path))
        return ArchiveFileDeleteById(fileId);
    if (s_customOpener)
        return s_customOpener->Delete(path);
    return PlatformFileDelete(path) != 0;
}

void FileSetCustomOpener(IFileOpener* opener) {
    // Once an opener is set it stays: a later call asserts and leaves the first in place, even
    // when it passes null.
    if (ASSERT(!s_customOpener))
        s_customOpener = opener;
}

IFileOpener* FileGetCustomOpener() { return s_customOpener; }

void FileSetPendingLimit(u32 bytes) { AtomicExchange(&s_pendingLimit, bytes); }

void FileWaitForPending() {
    unsigned sleep = 0;
    // The limit is read again each round, so setting it to 0 from another thread releases the
    // waiters. With a limit of 1000, counters of 600 and 400 still wait, and 600 and 399 return.
    while (u32 limit = __atomic_load_n(&s_pendingLimit, __ATOMIC_SEQ_CST)) {
        if (PlatformPerfGet(PERF_FILE_READ_BYTES) + PlatformPerfGet(PERF_FILE_WRITE_BYTES) < limit)
            return;
        ThreadSleep(sleep);
        // The first pause is 0, which keeps a short wait cheap; later rounds sleep 1 instead of
        // spinning.
        sleep = 1;
    }
}
