#include "Core/Platform/Linux/Standalone/FileBuffer.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace Platform {

namespace {
// Resolved paths compare exactly: names that differ in case are different files here.
using FileKey = THashKeyStrCmp<wchar>;
using FileKeyPtr = THashKeyStrPtr<FileKey>;
}  // namespace

class CFileSync final : public IFile, public FileKeyPtr {
public:
    CFileSync(const wchar* path, IFileAsync* file, u32 writeError, bool sharedOnly, u64 size)
        : m_file(file), m_writeError(writeError), m_sharedOnly(sharedOnly), m_initialFileSize(size) {
        StrCopy(m_path, path, ENV_FULL_PATH_CHARS);
        SetString(m_path);
    }
    ~CFileSync() override;

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    void Release() override;
    void AddRef() override;
    // A reference held by a transfer in flight, taken when it starts and dropped when it
    // has completed.
    void AddTransferRef();
    void ReleaseTransferRef();
    // Drops one reference with the open-file lock held; the last one closes the disk
    // file and frees the object.
    void ReleaseLocked();
    // Only transfers in flight hold the object: its users have all released it.
    bool HeldByTransfersOnly() const { return m_transfers && m_transfers == m_refCount; }
    i32 GetRefCount() const override { return i32(m_refCount); }
    u64 GetTime() override { return m_file->GetTime(); }
    bool IsReady() override {
        CFileBuffer* buffer = m_buffer;
        return buffer && buffer->m_state == CFileBuffer::STATE_DONE;
    }
    const void* LockData(u32* bytes) override;
    void UnlockData(const void* data) override;
    void Write(u32 bytes, const void* data) override;
    bool ReadRange(u64 offset, u32 bytes, void* buffer, u32* got, u64* size) override;

    // Starts the whole-file read; the open-file lock is held.
    void StartRead();
    // Whether the file at the path (system form) is no longer what this object holds: it
    // was replaced (a save renames the new file over the old), removed, or - for an object
    // that only reads - changed since it was opened. A writer asks only the first two: an
    // object it writes holds the file for itself.
    bool Outdated(const char* system, bool writer);
    // Takes the object out of the table: its holders keep it, later opens of its path
    // make a new one. The open-file lock is held.
    void Detach();

    THashLink<CFileSync> m_hashLink;
    u32 m_refCount = 1;
    u32 m_transfers = 0;  // of the references, those of transfers in flight
    IFileAsync* m_file;
    CFileBuffer* m_buffer = nullptr;
    u32 m_writeError;
    bool m_sharedOnly;      // first opened with FILE_OPEN_SHARED: writers are refused
    bool m_written = false;  // its content was written through it
    u64 m_initialFileSize;
    wchar m_path[ENV_FULL_PATH_CHARS];
};

namespace {

struct OpenFiles {
    CCriticalSection lock;
    THash<CFileSync, FileKey> table;
    OpenFiles() {
        table.Initialize(static_cast<int>(offsetof(CFileSync, m_hashLink)), 8);
        table.SetMaxSlots(1024);
    }
};

OpenFiles& Files() {
    static OpenFiles* s_files = new OpenFiles;
    return *s_files;
}

}  // namespace

// ---- CFileBuffer ---------------------------------------------------------------------

CFileBuffer* CFileBuffer::Create(IFileAsync* file, u32 bytes, const void* data) {
    void* block = MemAlloc(sizeof(CFileBuffer) + size_t(bytes) + 2, false, __FILE__, __LINE__);
    auto* buffer = new (block) CFileBuffer(file, bytes);
    if (data && bytes)
        memcpy(buffer->Data(), data, bytes);
    buffer->Data()[bytes] = 0;
    buffer->Data()[bytes + 1] = 0;
    return buffer;
}

void CFileBuffer::Release() {
    if (!__atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST)) {
        ASSERT_TEXT("m_refCount.count");
        return;
    }
    if (AtomicDecrement(&m_refCount) == 0) {
        this->~CFileBuffer();
        MemFree(this);
    }
}

void CFileBuffer::AddRef() { AtomicIncrement(&m_refCount); }
i32 CFileBuffer::GetRefCount() const { return i32(__atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST)); }

void CFileBuffer::BeginRead(CFileSync* owner) {
    if (!ASSERT(m_state == STATE_INIT))
        return;
    AddRef();
    m_state = STATE_READ;
    m_owner = owner;
    owner->AddTransferRef();
    m_file->ReadAsync(0, 0, m_bytes, Data(), this, &m_opId);
}

void CFileBuffer::BeginWrite(CFileSync* owner) {
    if (!ASSERT(m_state == STATE_INIT))
        return;
    AddRef();
    m_state = STATE_WRITE;
    m_owner = owner;
    owner->AddTransferRef();
    if (m_bytes)
        m_file->WriteAsync(0, 0, m_bytes, Data(), nullptr, nullptr);
    m_file->SetSize(m_bytes, 0, this, &m_opId);
}

void CFileBuffer::Done() {
    // A locker may see the content done and its user release the object before the
    // transfer's reference goes: that reference keeps the disk file open until the
    // operation has completed, and a writer's open waits for it.
    __atomic_store_n(&m_state, STATE_DONE, __ATOMIC_SEQ_CST);
    CFileSync* owner = m_owner;
    m_owner = nullptr;
    owner->ReleaseTransferRef();
    Release();
}

void CFileBuffer::OnReadComplete(IFileAsync*, u32, u32, u32, u32 bytes, void*) {
    // A read that came short (the file was cut meanwhile, or the disk failed; logged)
    // holds what it got, as a file of that length.
    if (bytes < m_bytes) {
        m_bytes = bytes;
        Data()[bytes] = 0;
        Data()[bytes + 1] = 0;
    }
    Done();
}
void CFileBuffer::OnSetSizeComplete(IFileAsync*, u32, u32, u32) { Done(); }

// ---- CFileSync -----------------------------------------------------------------------

CFileSync::~CFileSync() {
    ASSERT(!m_hashLink.m_fullLink.IsLinked());
    if (m_buffer)
        m_buffer->Release();
}

void CFileSync::AddRef() {
    CCriticalSectionLock lock(Files().lock);
    ++m_refCount;
}

void CFileSync::AddTransferRef() {
    CCriticalSectionLock lock(Files().lock);
    ++m_refCount;
    ++m_transfers;
}

void CFileSync::Release() {
    CCriticalSectionLock lock(Files().lock);
    ReleaseLocked();
}

void CFileSync::ReleaseTransferRef() {
    CCriticalSectionLock lock(Files().lock);
    if (ASSERT(m_transfers))
        --m_transfers;
    ReleaseLocked();
}

void CFileSync::ReleaseLocked() {
    if (!ASSERT(m_refCount))
        return;
    if (--m_refCount)
        return;
    m_file->Close();
    Detach();
    delete this;
}

void CFileSync::Detach() {
    if (m_hashLink.m_fullLink.IsLinked())
        Files().table.Remove(this);
}

bool CFileSync::Outdated(const char* system, bool writer) {
    struct stat onDisk;
    u64 device = 0;
    u64 inode = 0;
    if (stat(system, &onDisk) != 0 || !m_file->GetIdentity(&device, &inode))
        return true;
    if (u64(onDisk.st_dev) != device || u64(onDisk.st_ino) != inode)
        return true;
    if (writer || !m_writeError || m_written)
        return false;
    // Changed in place by another program (a save that could not replace the file).
    return u64(onDisk.st_size) != m_initialFileSize ||
           PlatformFileTimeOf(onDisk.st_mtim.tv_sec, onDisk.st_mtim.tv_nsec) != m_file->GetTime();
}

void CFileSync::StartRead() {
    u32 bufferSize = u32(m_initialFileSize);
    ASSERT(bufferSize == m_initialFileSize);
    m_buffer = CFileBuffer::Create(m_file, bufferSize, nullptr);
    m_buffer->BeginRead(this);
}

const void* CFileSync::LockData(u32* bytes) {
    CFileBuffer* buffer = m_buffer;
    if (!ASSERT(buffer)) {
        if (bytes)
            *bytes = 0;
        return nullptr;
    }
    if (AtomicAdd(&buffer->m_lockCount, 1u) == 0)
        buffer->AddRef();
    if (__atomic_load_n(&buffer->m_state, __ATOMIC_SEQ_CST) != CFileBuffer::STATE_DONE)
        m_file->Wait(buffer->m_opId, 0xFFFFFFFF);
    if (bytes)
        *bytes = buffer->m_bytes;
    return buffer->Data();
}

void CFileSync::UnlockData(const void* data) {
    if (!ASSERT(data))
        return;
    CFileBuffer* buffer = CFileBuffer::FromData(data);
    if (!ASSERT(buffer->m_lockCount))
        return;
    if (AtomicDecrement(&buffer->m_lockCount) == 0)
        buffer->Release();
}

void CFileSync::Write(u32 bytes, const void* data) {
    m_written = true;
    if (CFileBuffer* old = m_buffer) {
        m_buffer = nullptr;
        old->Release();
    }
    CFileBuffer* buffer = CFileBuffer::Create(m_file, bytes, data);
    m_buffer = buffer;
    buffer->BeginWrite(this);
}

bool CFileSync::ReadRange(u64 offset, u32 bytes, void* buffer, u32* got, u64* size) {
    *got = 0;
    if (!m_buffer) {
        // Read from the disk: a file cut under the reader gives a short count, never a fault.
        *size = m_initialFileSize;
        if (bytes && offset < m_initialFileSize)
            *got = m_file->ReadSome(u32(offset), u32(offset >> 32), bytes, buffer);
        return true;
    }
    u32 held = 0;
    const void* data = LockData(&held);
    *size = held;
    // A read of no bytes (a size query, with no buffer) copies nothing, as from the disk.
    if (bytes && offset < held) {
        *got = held - offset < bytes ? u32(held - offset) : bytes;
        memcpy(buffer, static_cast<const u8*>(data) + offset, *got);
    }
    UnlockData(data);
    return true;
}

}  // namespace Platform

using namespace Platform;

bool PlatformFileOpen(const wchar* path, u32 flags, u32 openMode, IFile** fileDest, u32* error) {
    if (!ASSERT(path) || !ASSERT(fileDest) || !ASSERT(openMode < FILE_OPEN_MODES))
        return false;
    *fileDest = nullptr;
    u32 errorCell;
    if (!error)
        error = &errorCell;

    wchar full[ENV_FULL_PATH_CHARS];
    char system[ENV_FULL_PATH_CHARS * 3];
    if (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':') {
        // A drive letter never names a file here.
        *error = FILE_ERROR_PATH;
        return false;
    }
    const bool writer = flags & FILE_OPEN_WRITE;
    // The table is keyed on the path as it resolves on disk; a writer makes the name given.
    if (!EnvGetFullPath(path, ENV_FULL_PATH_CHARS, full) || !full[0]) {
        *error = FILE_ERROR_NOT_FOUND;
        return false;
    }
    if (!PlatformPathToSystem(full, system, sizeof(system), writer ? PLATFORM_PATH_NEW_NAME : PLATFORM_PATH_FIND)) {
        *error = FILE_ERROR_PATH;
        return false;
    }
    PlatformPathFromSystem(system, full, ENV_FULL_PATH_CHARS);

    OpenFiles& files = Files();
    CCriticalSectionLock lock(files.lock);
    if (!ASSERT((flags & WRITE_SHARED_FLAGS) != WRITE_SHARED_FLAGS))
        return false;
    CFileSync* file = files.table.Find(FileKeyPtr(full));
    while (file && writer && file->m_sharedOnly && file->HeldByTransfersOnly()) {
        // The last reader let go while its whole-file read was still in flight: the read
        // keeps the disk file, and its shared lock, until it completes. The writer waits
        // for it - the program's own save right after a load - then looks again.
        ++file->m_refCount;
        const u32 read = file->m_buffer->m_opId;
        files.lock.Leave();
        file->m_file->Wait(read, 0xFFFFFFFF);
        files.lock.Enter();
        file->ReleaseLocked();
        file = files.table.Find(FileKeyPtr(full));
    }
    // A load after a save reads what the save left, though another user of the path still
    // holds the object of the file it replaced.
    if (file && file->Outdated(system, writer)) {
        file->Detach();
        file = nullptr;
    }
    if (file) {
        if (writer && file->m_writeError) {
            // A plain reader's object is shared with the writer, which takes the disk file
            // for itself; a shared reader's refuses it while it lives.
            const u32 writeError = file->m_sharedOnly ? u32(FILE_ERROR_SHARING) : file->m_file->TakeForWriting();
            if (writeError) {
                *error = writeError;
                return false;
            }
            file->m_writeError = FILE_ERROR_NONE;
        }
        *error = FILE_ERROR_NONE;
        ++file->m_refCount;
    } else {
        u64 size = 0;
        u32 writeError = FILE_ERROR_SHARING;
        IFileAsync* disk = nullptr;
        // Only a writer takes the file for itself: a reader opens it read-only and shares
        // it with every other reader, in this process and in others.
        if (writer) {
            disk = PlatformFileOpenAsync(full, FILE_ASYNC_READ | FILE_ASYNC_READ_WRITE, openMode, &writeError, &size);
            if (!disk) {
                *error = writeError;
                return false;
            }
        } else {
            disk = PlatformFileOpenAsync(full, FILE_ASYNC_READ | FILE_ASYNC_SHARE_READ, openMode, error, &size);
            if (!disk)
                return false;
        }
        file = new CFileSync(full, disk, writeError, flags & FILE_OPEN_SHARED, size);
        files.table.Insert(file, StrHash(file->m_path));
    }
    // A reader of ranges holds no whole content: only a whole read has a limit.
    if ((flags & FILE_OPEN_READ) && !(flags & FILE_OPEN_RANGES) && !file->m_buffer) {
        if (!CFileBuffer::Fits(file->m_initialFileSize)) {
            // Too large to be read whole into one heap block (the heap's limit lies below
            // the 4 GiB a byte count can hold): refuse it rather than fail an assertion. The
            // line names the file as the system does: loaders that say only that a file
            // could not be read leave the reason to it.
            wchar shown[ENV_FULL_PATH_CHARS];
            PlatformPathShown(file->m_path, shown, ENV_FULL_PATH_CHARS);
            LogWrite(LOG_TYPE_ERROR, u"File '%s' is too large to read whole", shown);
            *error = FILE_ERROR_TOO_LARGE;
            file->ReleaseLocked();
            return false;
        }
        file->StartRead();
    }
    *fileDest = file;
    return true;
}
