/*
 * Serves the streams inside an archive container as ordinary files by joining the archive engine
 * to asynchronous file I/O, reference-counted buffers and the public handle functions. Opening a
 * stream for reading finds or creates one shared embedded file per MFT entry and starts its read;
 * locking waits for that read, then parses the trailer and decompresses on first use. Writing
 * builds a new buffer, puts it in the embedded file and lets the engine choose where it goes on
 * disk. One process-wide lock guards the engine, the tables and the reference counts; completions
 * take it too, so it is given up while waiting for a read.
 */
#include "Services/Archive/ArchiveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/Sync.h"
#include "Core/Platform/Linux/Standalone/AsyncFile.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Archive/ArchiveFormat.h"
#include "Services/Compress/CmpApi.h"
#include "Services/Crc/Crc.h"
#include "Services/File/FileArchive.h"

namespace {

constexpr u32 ARCHIVE_KEY = HandleKey("arch");

// The thread that holds this lock must be able to enter it again: ArchiveFileOpen, for one, calls
// Exists with the lock already held.
CCriticalSection& ArchiveLock() {
    // Never destroyed: completions may still arrive while the process exits.
    static CCriticalSection* s_lock = new CCriticalSection;
    return *s_lock;
}

// A scope that holds the archive lock.
class CArchiveLock {
public:
    CArchiveLock() { ArchiveLock().Enter(); }
    ~CArchiveLock() { ArchiveLock().Leave(); }
    // A copy would call Leave a second time for a single Enter.
    CArchiveLock(const CArchiveLock&) = delete;
    CArchiveLock& operator=(const CArchiveLock&) = delete;
};

// What a stream locked with nothing behind it gives.
const u8 s_noData[2] = {};

}  // namespace

namespace File {

class CArchive;
struct EmbeddedFile;

// The bytes of one stream: object, data (capacity bytes), two zero bytes, in one block.
// Reference counts change under the archive lock.
class CArchiveBuffer final : public IFileNotify {
public:
    // BeginRead and BeginWrite start only from OP_READY and the matching completion returns there,
    // so m_file and m_ioId describe a single operation at a time.
    enum : u32 { OP_READY = 0, OP_READING = 1, OP_WRITING = 2 };

    // Buffers of at least this capacity cannot be allocated; streams that large are corrupt.
    static constexpr u32 MAX_CAPACITY = MAX_ALLOC - 256;

    // The caller owns the one reference the object starts with. Capacity 0 is allowed: Data() then
    // points at the two zero bytes, which are not counted in m_totalBytes.
    static CArchiveBuffer* Create(u32 capacity) {
        void* block = MEM_ALLOC(sizeof(CArchiveBuffer) + size_t(capacity) + 2);
        auto* buffer = new (block) CArchiveBuffer(capacity);
        buffer->Data()[capacity] = 0;
        buffer->Data()[capacity + 1] = 0;
        return buffer;
    }
    // Works only on a pointer that Data() returned, since it steps back over the object in front
    // of it. It lets an unlock find the right buffer from the data alone, even after the embedded
    // file has moved on to another one.
    static CArchiveBuffer* FromData(const void* data) {
        return reinterpret_cast<CArchiveBuffer*>(static_cast<u8*>(const_cast<void*>(data)) - sizeof(CArchiveBuffer));
    }
    u8* Data() { return reinterpret_cast<u8*>(this) + sizeof(CArchiveBuffer); }

    void AddRef() { ++m_refCount; }
    void Release() {
        if (!ASSERT(m_refCount) || --m_refCount)
            return;
        // The object was built in place inside a MEM_ALLOC block, so its destructor is run by hand
        // and the block is freed separately; delete would not match.
        this->~CArchiveBuffer();
        MemFree(this);
    }
    // All locks together hold a single reference, taken by the first and dropped by the last: two
    // Lock calls raise m_refCount by one, not two. A locked buffer therefore outlives its
    // replacement in the embedded file, and the caller's pointer stays valid.
    void Lock() {
        if (!m_lockCount++)
            AddRef();
    }
    // May free the buffer, so the data pointer must not be used after the last unlock.
    void Unlock() {
        if (ASSERT(m_lockCount) && !--m_lockCount)
            Release();
    }

    // Fills the buffer from offset; bytes must equal m_totalBytes. A checksum to verify has to be
    // in m_crc before the read completes.
    void BeginRead(EmbeddedFile* owner, IFileAsync* file, u64 offset, u32 bytes);
    // A stream's write keeps its embedded file (and so the buffer in the table) alive:
    // a read of the stream meanwhile is served from memory, never from the disk range
    // still being written.
    void BeginWrite(CArchive* owner, EmbeddedFile* stream, IFileAsync* file, u64 offset, u32 bytes);
    void OnReadComplete(IFileAsync* file, u32 id, u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) override;
    void OnWriteComplete(IFileAsync* file, u32 id, u32 offsetLow, u32 offsetHigh, u32 bytes, void* buffer) override;

    u32 m_refCount = 1;
    u32 m_op = OP_READY;
    // Stays set once the contents cannot be served, so each later LockData on this buffer reports
    // corruption without parsing or decompressing again.
    u32 m_failed = 0;
    u32 m_crc = 0;  // the CRC-32 the data must have after the read under way; 0: no check
    IFileAsync* m_file = nullptr;
    // Identifies the request to Wait, which LockBuffer calls on m_file.
    u32 m_ioId = 0;
    EmbeddedFile* m_readOwner = nullptr;
    CArchive* m_writeOwner = nullptr;
    EmbeddedFile* m_writeStream = nullptr;
    u32 m_capacity;
    // Bytes in use, payload and trailer together. Write sets it below m_capacity when compression
    // saves space.
    u32 m_totalBytes;
    // Length of the trailer records, already counted in m_totalBytes.
    u32 m_extraBytes = 0;
    u32 m_lockCount = 0;

private:
    explicit CArchiveBuffer(u32 capacity) : m_capacity(capacity), m_totalBytes(capacity) {}
    ~CArchiveBuffer() override { ASSERT(!m_refCount); }
};
// Create allocates the object and two zero bytes on top of the capacity. The 256 bytes that
// MAX_CAPACITY leaves free must cover both, or a stream just under the limit would exceed
// MAX_ALLOC.
static_assert(sizeof(CArchiveBuffer) + 2 <= 256);

// One open stream, shared by every handle that has it open; keyed by its MFT index.
struct EmbeddedFile : public THashKeyVal, public CRefObject {
    EmbeddedFile(CArchive* archive, u32 fileId, u32 stream, u32 mftIndex);
    ~EmbeddedFile() override;

    THashLink<EmbeddedFile> m_link;
    CArchive* m_archive;
    u32 m_fileId;
    u32 m_stream;
    // A write or a decompression puts in a new buffer instead of changing the old one, so data
    // locked earlier stays as it was.
    CArchiveBuffer* m_buffer = nullptr;
    // False until the file is inserted and again once it is taken out, so a second
    // RemoveFromTable, such as the destructor's, does nothing.
    bool m_inTable = false;
};

// Ties one engine context to one asynchronous file. Embedded files, file handles, archive handles,
// buffer writes and the engine's flushes and barriers each keep a reference, so the destructor
// runs only when none of them is left. Code that already holds the lock calls the CRefObject
// methods by name; the IArchive overrides take the lock first.
class CArchive final : public CRefObject, public IArchive {
public:
    CArchive(IFileAsync* file, u32 flags, int syncFd);
    ~CArchive() override;

    // IArchive
    void Release() override {
        // The lock is global, not a member, so leaving it is still valid when this Release has
        // destroyed the archive.
        CArchiveLock lock;
        CRefObject::Release();
    }
    void AddRef() override {
        CArchiveLock lock;
        CRefObject::AddRef();
    }
    i32 GetRefCount() const override { return CRefObject::GetRefCount(); }
    void SetAutoCommit(u32 autoCommit) override {
        CArchiveLock lock;
        ArchiveContextSetAutoCommit(m_context, autoCommit);
    }
    void GetFiles(TFArray<ArchiveStreamInfo>* files) override {
        CArchiveLock lock;
        ArchiveContextGetFiles(m_context, files);
    }
    bool LinkFile(u32 destFileId, u32 sourceFileId) override {
        CArchiveLock lock;
        // A read-only archive answers false without reaching the engine, which was given no write
        // functions for it.
        return IsWritable() && ArchiveContextLinkFile(m_context, destFileId, sourceFileId);
    }
    bool DeleteFile(u32 fileId) override {
        CArchiveLock lock;
        return IsWritable() && ArchiveContextDeleteFile(m_context, fileId);
    }
    bool GetAliasRange(u32 fileId, u32* minFileId, u32* maxFileId) override {
        CArchiveLock lock;
        return ArchiveContextGetAliasRange(m_context, fileId, minFileId, maxFileId);
    }
    bool Exists(u32 fileId, u32 stream) override {
        CArchiveLock lock;
        u32 mftIndex;
        return ArchiveContextFindStream(m_context, fileId, stream, &mftIndex);
    }
    const void* LockStoredData(u32 fileId, u32 stream, u32* storedBytes, u32* trailerBytes) override;
    void UnlockData(const void* data) override {
        CArchiveLock lock;
        UnlockBuffer(data);
    }
    void WriteRaw(u32 fileId, u32 stream, const void* data, u32 bytes, u32 trailerBytes) override;

    // Under the archive lock.
    bool Open(u32 version, u64 fileLength, ArchiveProgressFunc progress);
    bool IsWritable() const { return m_flags & FILE_OPEN_WRITE; }
    u32 GetFlags() const { return m_flags; }
    u64 GetTime() { return m_file->GetTime(); }
    EmbeddedFile* FindOpen(u32 fileId, u32 stream);
    // The stream's embedded file with its read started, one reference for the caller.
    EmbeddedFile* OpenForReading(u32 fileId, u32 stream);
    // The buffer of file, locked, after any read under way has completed.
    CArchiveBuffer* LockBuffer(EmbeddedFile* file);
    void UnlockBuffer(const void* data);
    const void* LockData(EmbeddedFile* file, u32* bytes);
    // Stores new contents; *registered follows the stream's embedded file.
    void Write(u32 fileId, u32 stream, u32 bytes, const void* data, u32 writeFlags, EmbeddedFile** registered);
    // Makes buffer the stream's contents and writes it out from there.
    void Store(u32 fileId, u32 stream, CArchiveBuffer* buffer, EmbeddedFile** registered);

    void RemoveFromTable(EmbeddedFile* file) {
        if (file->m_inTable) {
            m_files.Remove(file);
            file->m_inTable = false;
        }
    }

private:
    struct FlushNotify final : IFileNotify {
        // The data flush runs on the completing worker, outside the archive lock.
        void OnNotify(IFileAsync*, u32) override {
            // fdatasync works on the file, not on the descriptor, so it also covers data written
            // through m_file. IoFlush has already made this notification wait for those writes.
            if (owner->m_syncFd >= 0)
                fdatasync(owner->m_syncFd);
            owner->IoDone(ARCHIVE_IO_FLUSH);
        }
        void OnSetSizeComplete(IFileAsync*, u32, u32, u32) override { owner->IoDone(ARCHIVE_IO_FLUSH); }
        CArchive* owner;
    };
    struct BarrierNotify final : IFileNotify {
        void OnNotify(IFileAsync*, u32) override { owner->IoDone(ARCHIVE_IO_BARRIER); }
        CArchive* owner;
    };

    // Counts the flushes and barriers under way. Only the step from 0 to 1 takes a reference, and
    // IoDone drops it on the step back to 0, so the context still exists when a completion
    // arrives.
    void IoStarted() {
        if (!m_ioCount++)
            CRefObject::AddRef();
    }
    void IoDone(u32 kind);
    const void* Corrupt(EmbeddedFile* file, CArchiveBuffer* buffer, u32* bytes);

    static void IoFlush(void* user);
    static bool IoReadIntoFile(void* user, u64 offset, void* buffer, u32 bytes);
    static void IoRead(void* user, u64 offset, void* buffer, u32 bytes);
    static void IoBarrier(void* user);
    static void IoWrite(void* user, u64 offset, const void* data, u32 bytes);

    IFileAsync* m_file;
    u32 m_flags;
    // A second descriptor of the container used only for fdatasync, or -1 when there is none; the
    // destructor closes it.
    int m_syncFd;
    ArchiveContext* m_context = nullptr;
    u32 m_ioCount = 0;
    // Set only around an engine call that reads or writes one stream. It tells the I/O callbacks
    // which embedded file owns the buffer the engine hands them.
    EmbeddedFile* m_activeFile = nullptr;
    // Holds no references: an embedded file takes itself out when its last handle or pending
    // operation lets go.
    THash<EmbeddedFile, THashKeyVal> m_files;
    FlushNotify m_flushNotify;
    BarrierNotify m_barrierNotify;
};

// The IFile behind an HFile of an embedded stream.
class CArchiveFile final : public IFile {
public:
    // Takes over the caller's reference to file, which may be null, and adds its own reference to
    // the archive.
    CArchiveFile(CArchive* archive, u32 fileId, u32 stream, EmbeddedFile* file)
        : m_archive(archive), m_fileId(fileId), m_stream(stream), m_file(file) {
        m_archive->CRefObject::AddRef();
    }

    void Release() override {
        CArchiveLock lock;
        if (!ASSERT(m_refCount) || --m_refCount)
            return;
        CloseFile();
        m_archive->CRefObject::Release();
        delete this;
    }
    void AddRef() override {
        CArchiveLock lock;
        ++m_refCount;
    }
    i32 GetRefCount() const override { return m_refCount; }
    u64 GetTime() override { return m_archive->GetTime(); }
    bool IsReady() override {
        CArchiveLock lock;
        // A buffer being written counts as ready because its contents are complete in memory; only
        // a read leaves them unfinished.
        return !m_file || m_file->m_buffer->m_op != CArchiveBuffer::OP_READING;
    }
    const void* LockData(u32* bytes) override {
        CArchiveLock lock;
        // A handle that has neither read nor written its stream has no embedded file. It gives an
        // empty, non-null block.
        if (!m_file) {
            *bytes = 0;
            return s_noData;
        }
        return m_archive->LockData(m_file, bytes);
    }
    void UnlockData(const void* data) override {
        // No CArchiveBuffer lies in front of s_noData, so it must not reach FromData.
        if (data == s_noData)
            return;
        CArchiveLock lock;
        m_archive->UnlockBuffer(data);
    }
    void Write(u32 bytes, const void* data) override {
        CArchiveLock lock;
        // Passing &m_file lets Store point this handle at the embedded file that now carries the
        // stream, including when the handle had none or held one already dropped from the table.
        m_archive->Write(m_fileId, m_stream, bytes, data, 0, &m_file);
    }

private:
    ~CArchiveFile() override = default;
    // Under the archive lock: drops the handle's reference to its stream's embedded file.
    void CloseFile() {
        if (m_file)
            m_file->CRefObject::Release();
        m_file = nullptr;
    }

    i32 m_refCount = 1;
    CArchive* m_archive;
    u32 m_fileId;
    u32 m_stream;
    EmbeddedFile* m_file;  // one reference once the handle has read or written the stream
};

// The object behind an HArchive: one reference to the archive, dropped under the lock.
class CArchiveHandle final : public CRefObject {
public:
    explicit CArchiveHandle(CArchive* archive) : m_archive(archive) { m_archive->CRefObject::AddRef(); }
    ~CArchiveHandle() override {
        CArchiveLock lock;
        m_archive->CRefObject::Release();
    }
    CArchive* m_archive;
};

}  // namespace File

using File::CArchive;
using File::CArchiveBuffer;
using File::EmbeddedFile;

namespace {

// A bare pointer without a reference: making an archive the default does not keep it open, and the
// destructor of CArchive clears this.
CArchive* s_defaultArchive;

// The result carries no reference. Callers hold the lock while they use it, since closing the
// handle on another thread could otherwise destroy the archive.
CArchive* Resolve(HArchive archive) {
    auto* handle = static_cast<File::CArchiveHandle*>(HandleGetObject(archive, ARCHIVE_KEY));
    return handle ? handle->m_archive : nullptr;
}

// The trailer records at the end of a stream: false when they are malformed or hold a
// type this reader must understand and does not. *decompressedBytes is 0 for raw data.
bool ParseTrailer(const u8* data, u32 totalBytes, u32 extraBytes, u32* decompressedBytes) {
    using namespace Archive;
    *decompressedBytes = 0;
    // Keeps the subtraction below from wrapping: 12 trailer bytes in an 8-byte stream would give a
    // huge start offset.
    if (extraBytes > totalBytes)
        return false;
    u32 end = totalBytes;
    // With totalBytes 108 and extraBytes 8 the walk starts at 100, takes one 8-byte record and
    // ends at 108. With extraBytes 0 it ends at once and the result is true.
    for (u32 at = totalBytes - extraBytes; at < end;) {
        if (end - at < RECORD_HEAD_BYTES)
            return false;
        // The fields are copied out because a record can start at any byte offset: the payload in
        // front of it may have any length.
        u16 recordBytes, type;
        MemCopy(&recordBytes, data + at, 2);
        MemCopy(&type, data + at + 2, 2);
        // A record shorter than its own head would never advance.
        if (recordBytes < RECORD_HEAD_BYTES || recordBytes > end - at)
            return false;
        if (type == RECORD_DECOMPRESSED_SIZE) {
            // A longer record is accepted and its further bytes are skipped. If several size
            // records are present, the last one counts.
            if (recordBytes < DECOMPRESSED_RECORD_BYTES)
                return false;
            MemCopy(decompressedBytes, data + at + 4, 4);
        } else if (type & RECORD_MUST_UNDERSTAND) {
            return false;
        }
        // Unknown types without the RECORD_MUST_UNDERSTAND bit also arrive here and are stepped
        // over, so an optional record does not make a stream unreadable.
        at += recordBytes;
    }
    return true;
}

}  // namespace

namespace File {

// ---- Buffers ---------------------------------------------------------------------------

void CArchiveBuffer::BeginRead(EmbeddedFile* owner, IFileAsync* file, u64 offset, u32 bytes) {
    if (!ASSERT(m_op == OP_READY) || !ASSERT(m_totalBytes == bytes))
        return;
    // The pending read holds the buffer and its embedded file, and through that file the archive,
    // so closing every handle meanwhile leaves the target memory in place.
    AddRef();
    owner->CRefObject::AddRef();
    m_readOwner = owner;
    m_failed = 0;
    m_file = file;
    // The state and owner are set before the request goes out, because OnReadComplete checks the
    // one and releases the other.
    m_op = OP_READING;
    // The offset travels as two 32-bit halves: 0x100000200 goes out as low 0x200 and high 1.
    file->ReadAsync(u32(offset), u32(offset >> 32), bytes, Data(), this, &m_ioId);
}

void CArchiveBuffer::OnReadComplete(IFileAsync*, u32, u32, u32, u32, void*) {
    CArchiveLock lock;
    if (!ASSERT(m_op == OP_READING))
        return;
    m_op = OP_READY;
    // A mismatch empties the buffer and records the failure instead of reporting it here; the next
    // LockData sees m_failed and takes the Corrupt path. The zero sizes keep damaged bytes from
    // being handed out.
    if (m_crc && CrcCompute32(0, Data(), m_totalBytes) != m_crc) {
        m_totalBytes = m_extraBytes = 0;
        m_failed = 1;
    }
    // The check applies to this read only, and BeginWrite refuses a buffer that still has one
    // pending.
    m_crc = 0;
    // Copied to a local and cleared first, because the releases can destroy objects. Dropping the
    // owner may drop the embedded file's reference to this buffer as well, so the buffer's own
    // reference goes last and no member is touched after it.
    EmbeddedFile* owner = m_readOwner;
    m_readOwner = nullptr;
    owner->CRefObject::Release();
    Release();
}

void CArchiveBuffer::BeginWrite(CArchive* owner, EmbeddedFile* stream, IFileAsync* file, u64 offset, u32 bytes) {
    if (!ASSERT(m_op == OP_READY) || !ASSERT(bytes <= m_totalBytes) || !ASSERT(!m_crc))
        return;
    // The write holds the buffer and the archive until it completes. For copied data, which has no
    // stream, the archive reference alone keeps m_file from being closed under the write.
    AddRef();
    owner->CRefObject::AddRef();
    m_writeOwner = owner;
    if (stream)
        stream->CRefObject::AddRef();
    m_writeStream = stream;
    m_file = file;
    m_op = OP_WRITING;
    file->WriteAsync(u32(offset), u32(offset >> 32), bytes, Data(), this, &m_ioId);
}

void CArchiveBuffer::OnWriteComplete(IFileAsync*, u32, u32, u32, u32, void*) {
    CArchiveLock lock;
    if (!ASSERT(m_op == OP_WRITING))
        return;
    m_op = OP_READY;
    CArchive* owner = m_writeOwner;
    EmbeddedFile* stream = m_writeStream;
    m_writeOwner = nullptr;
    m_writeStream = nullptr;
    if (stream)
        stream->CRefObject::Release();
    // This may be the last reference and close the container. It is dropped after the stream's,
    // and nothing below uses the archive.
    owner->CRefObject::Release();
    Release();
}

// ---- Embedded files --------------------------------------------------------------------

EmbeddedFile::EmbeddedFile(CArchive* archive, u32 fileId, u32 stream, u32 mftIndex)
    : THashKeyVal(mftIndex), m_archive(archive), m_fileId(fileId), m_stream(stream) {
    m_archive->CRefObject::AddRef();
}

EmbeddedFile::~EmbeddedFile() {
    // The table is part of the archive, so the entry has to leave it before the archive reference
    // below is dropped.
    m_archive->RemoveFromTable(this);
    if (m_buffer)
        m_buffer->Release();
    m_archive->CRefObject::Release();
}

// ---- Archive ---------------------------------------------------------------------------

CArchive::CArchive(IFileAsync* file, u32 flags, int syncFd) : m_file(file), m_flags(flags), m_syncFd(syncFd) {
    // The table links its entries through m_link inside each EmbeddedFile, so it needs that
    // member's offset.
    m_files.Initialize(static_cast<int>(offsetof(EmbeddedFile, m_link)), 64);
    m_flushNotify.owner = this;
    m_barrierNotify.owner = this;
}

CArchive::~CArchive() {
    if (s_defaultArchive == this)
        s_defaultArchive = nullptr;
    // The engine's I/O must be over by now. That holds because flushes, barriers and buffer writes
    // keep the archive alive until they complete. The context is null when Open failed.
    if (m_context)
        ArchiveContextClose(m_context, nullptr);
    m_file->Close();
    if (m_syncFd >= 0)
        close(m_syncFd);
    // Each embedded file holds a reference to the archive, so none can be left in the table here.
    ASSERT(!m_files.Head());
    m_files.Destroy();
}

bool CArchive::Open(u32 version, u64 fileLength, ArchiveProgressFunc progress) {
    ArchiveIo io;
    io.user = this;
    io.readIntoFile = IoReadIntoFile;
    io.read = IoRead;
    if (IsWritable()) {
        io.flush = IoFlush;
        io.barrier = IoBarrier;
        io.write = IoWrite;
        io.writeHeader = IoWrite;
    }
    // A commit can begin inside this call, before m_context is assigned. A completion on another
    // thread then waits in IoDone for the lock, which ArchiveOpen holds until the assignment is
    // done.
    m_context = ArchiveContextOpen(version, fileLength, IsWritable(), io, progress);
    return m_context;
}

void CArchive::IoFlush(void* user) {
    auto* archive = static_cast<CArchive*>(user);
    // Counted before the request is issued, so that IoDone finds this operation in m_ioCount.
    archive->IoStarted();
    u32 id;
    // Every write issued so far completes before the barrier; the data flush follows.
    if (archive->m_syncFd >= 0)
        archive->m_file->Notify(&archive->m_flushNotify, &id);
    else
        archive->m_file->Flush(&archive->m_flushNotify, &id);
}

// Only orders operations: unlike IoFlush, it asks for no flush of the data.
void CArchive::IoBarrier(void* user) {
    auto* archive = static_cast<CArchive*>(user);
    archive->IoStarted();
    u32 id;
    archive->m_file->Notify(&archive->m_barrierNotify, &id);
}

bool CArchive::IoReadIntoFile(void* user, u64 offset, void* buffer, u32 bytes) {
    auto* archive = static_cast<CArchive*>(user);
    EmbeddedFile* file = archive->m_activeFile;
    // The engine passes back the pointer it got from OpenForReading. The read has to complete on
    // the buffer object, so the pointer must belong to the active file.
    if (!ASSERT(bytes) || !ASSERT(file) || !ASSERT(file->m_buffer->Data() == buffer))
        return false;
    file->m_buffer->BeginRead(file, archive->m_file, offset, bytes);
    return true;
}

void CArchive::IoRead(void* user, u64 offset, void* buffer, u32 bytes) {
    auto* archive = static_cast<CArchive*>(user);
    if (ASSERT(bytes))
        archive->m_file->Read(u32(offset), u32(offset >> 32), bytes, buffer);
}

void CArchive::IoWrite(void* user, u64 offset, const void* data, u32 bytes) {
    auto* archive = static_cast<CArchive*>(user);
    if (!ASSERT(bytes))
        return;
    EmbeddedFile* file = archive->m_activeFile;
    // The engine can also write its own tables while a stream is active, so the data pointer
    // decides. The stream's own buffer is written in place and keeps its embedded file alive;
    // other data is copied, because the engine may change or free it once this returns.
    if (file && file->m_buffer && file->m_buffer->Data() == data && bytes <= file->m_buffer->m_totalBytes) {
        file->m_buffer->BeginWrite(archive, file, archive->m_file, offset, bytes);
        return;
    }
    CArchiveBuffer* copy = CArchiveBuffer::Create(bytes);
    MemCopy(copy->Data(), data, bytes);
    copy->BeginWrite(archive, nullptr, archive->m_file, offset, bytes);
    // The write now holds its own reference, so the copy is freed when OnWriteComplete drops it.
    copy->Release();
}

void CArchive::IoDone(u32 kind) {
    CArchiveLock lock;
    // The engine may start the next flush or barrier from inside this call. Counting this one down
    // only afterwards keeps m_ioCount above zero in between, and with it the archive reference.
    ArchiveContextIoComplete(m_context, kind);
    if (ASSERT(m_ioCount) && !--m_ioCount)
        CRefObject::Release();
}

// Looks up by MFT index, not by id, so all aliases of a stored file share one embedded file and
// one buffer. Null means absent or merely not open. The result carries no reference.
EmbeddedFile* CArchive::FindOpen(u32 fileId, u32 stream) {
    u32 mftIndex;
    if (!ArchiveContextFindStream(m_context, fileId, stream, &mftIndex))
        return nullptr;
    EmbeddedFile* file = m_files.Find(THashKeyVal(mftIndex));
    if (file && file->m_stream != stream) {
        // The entry now holds another stream: the file that had it was deleted while
        // open. Its handles keep their last contents.
        RemoveFromTable(file);
        file = nullptr;
    }
    return file;
}

EmbeddedFile* CArchive::OpenForReading(u32 fileId, u32 stream) {
    u32 mftIndex, size, extraBytes;
    if (!ArchiveContextGetStreamInfo(m_context, fileId, stream, &mftIndex, &size, &extraBytes))
        return nullptr;
    EmbeddedFile* file = FindOpen(fileId, stream);
    if (!file) {
        file = new EmbeddedFile(this, fileId, stream, mftIndex);
        m_files.Insert(file, file->GetHash());
        file->m_inTable = true;
        // A size no buffer can hold does not fail the open: the file gets an empty buffer marked
        // as failed, and LockData reports the corruption.
        if (size >= CArchiveBuffer::MAX_CAPACITY) {
            file->m_buffer = CArchiveBuffer::Create(0);
            file->m_buffer->m_failed = 1;
        } else {
            file->m_buffer = CArchiveBuffer::Create(size);
            file->m_buffer->m_extraBytes = extraBytes;
            // An empty stream needs no read, and IoReadIntoFile asserts a nonzero size.
            if (size) {
                // IoReadIntoFile runs inside the engine call below and takes the embedded file
                // from here.
                m_activeFile = file;
                ArchiveContextReadStream(m_context, mftIndex, file->m_buffer->Data(), &file->m_buffer->m_crc);
                m_activeFile = nullptr;
            }
        }
    }
    // A file that was already open is returned at once, perhaps with its read still under way;
    // LockBuffer does the waiting.
    file->CRefObject::AddRef();
    return file;
}

CArchiveBuffer* CArchive::LockBuffer(EmbeddedFile* file) {
    if (!ASSERT(file->m_buffer))
        return nullptr;
    // While the lock is given up, another thread may write the stream or decompress it and so
    // replace m_buffer. The lock on the old buffer is then undone and the loop starts again with
    // the current one.
    for (;;) {
        CArchiveBuffer* buffer = file->m_buffer;
        // Locked before the wait, so the buffer cannot be freed while the archive lock is given
        // up.
        buffer->Lock();
        // The state decides, not the return of Wait: m_op is checked again under the lock, after
        // OnReadComplete has had its chance to verify the data.
        while (buffer->m_op == CArchiveBuffer::OP_READING) {
            IFileAsync* platformFile = buffer->m_file;
            u32 id = buffer->m_ioId;
            // OnReadComplete needs this lock to leave OP_READING, so waiting with it held would
            // never end. Leave gives up one level only: callers must hold the lock exactly once.
            ArchiveLock().Leave();
            platformFile->Wait(id, 0xFFFFFFFF);
            ArchiveLock().Enter();
        }
        if (file->m_buffer == buffer)
            return buffer;
        buffer->Unlock();
    }
}

void CArchive::UnlockBuffer(const void* data) {
    if (ASSERT(data))
        CArchiveBuffer::FromData(data)->Unlock();
}

// Expects a locked buffer and leaves it locked, so the caller unlocks the returned pointer just as
// it would good data. The stream then reads as zero bytes.
const void* CArchive::Corrupt(EmbeddedFile* file, CArchiveBuffer* buffer, u32* bytes) {
    LogWrite(LOG_TYPE_ERROR, "File 0x%x stream 0x%x is corrupt", file->m_fileId, file->m_stream);
    buffer->m_totalBytes = buffer->m_extraBytes = 0;
    buffer->m_failed = 1;
    *bytes = 0;
    // The mark makes the next open repair the archive; it has to be written, so a read-only
    // archive goes without.
    if (IsWritable())
        ArchiveContextMarkCorrupt(m_context);
    return buffer->Data();
}

const void* CArchive::LockData(EmbeddedFile* file, u32* bytes) {
    CArchiveBuffer* buffer = LockBuffer(file);
    if (buffer->m_failed)
        return Corrupt(file, buffer, bytes);
    // Streams without a trailer are handed out in place. A decompressed buffer has m_extraBytes 0
    // too, so decompression happens once and later locks end here.
    if (!buffer->m_extraBytes) {
        *bytes = buffer->m_totalBytes;
        return buffer->Data();
    }
    u32 decompressedBytes;
    if (!ParseTrailer(buffer->Data(), buffer->m_totalBytes, buffer->m_extraBytes, &decompressedBytes))
        return Corrupt(file, buffer, bytes);
    u32 payloadBytes = buffer->m_totalBytes - buffer->m_extraBytes;
    // Trailer records without a size mean the payload is stored raw; only the trailer is cut off,
    // so 108 bytes with an 8-byte trailer give 100.
    if (!decompressedBytes) {
        *bytes = payloadBytes;
        return buffer->Data();
    }
    // The size comes from the file: one the heap cannot give is corruption, not a fatal
    // error, and so is a payload larger than its decompressed form.
    if (decompressedBytes >= CArchiveBuffer::MAX_CAPACITY || payloadBytes > decompressedBytes)
        return Corrupt(file, buffer, bytes);
    CArchiveBuffer* decompressed = CArchiveBuffer::Create(decompressedBytes);
    if (!CmpDecompress(decompressed->Data(), decompressedBytes, buffer->Data(), payloadBytes, nullptr, 0)) {
        decompressed->Release();
        return Corrupt(file, buffer, bytes);
    }
    // The stored form loses this call's lock and the embedded file's reference, but survives while
    // another lock or a pending write holds it. The new buffer's initial reference becomes the
    // embedded file's, and the lock taken on it is the caller's.
    buffer->Unlock();
    file->m_buffer->Release();
    file->m_buffer = decompressed;
    decompressed->Lock();
    *bytes = decompressedBytes;
    return decompressed->Data();
}

const void* CArchive::LockStoredData(u32 fileId, u32 stream, u32* storedBytes, u32* trailerBytes) {
    CArchiveLock lock;
    *storedBytes = *trailerBytes = 0;
    // Serves only streams that are already open: no read is started, and one without an embedded
    // file gives null. The bytes come as the buffer holds them, with no parsing or decompression
    // here.
    EmbeddedFile* file = FindOpen(fileId, stream);
    if (!file)
        return nullptr;
    CArchiveBuffer* buffer = LockBuffer(file);
    // A failed buffer still gives a non-null, locked pointer with both sizes 0, so it needs its
    // UnlockData like any other.
    if (!buffer->m_failed) {
        *storedBytes = buffer->m_totalBytes;
        *trailerBytes = buffer->m_extraBytes;
    }
    return buffer->Data();
}

void CArchive::Write(u32 fileId, u32 stream, u32 bytes, const void* data, u32 writeFlags,
                     EmbeddedFile** registered) {
    if (!ASSERT(IsWritable()) || !ASSERT(fileId) || !ASSERT(stream < 256))
        return;
    // Room for the raw size is always enough, because the compressed form is kept only if it fits
    // together with its trailer.
    CArchiveBuffer* buffer = CArchiveBuffer::Create(bytes);
    // Starting at bytes means that skipped compression shows no saving and falls through to the
    // raw copy.
    unsigned stored = bytes;
    if (bytes && !(writeFlags & ARCHIVE_WRITE_UNCOMPRESSED))
        CmpCompress(buffer->Data(), &stored, data, bytes, nullptr, 0, 0);
    u32 extraBytes = 0;
    // For 1000 bytes that compress to 900, the record goes at offset 900 and stored becomes 908.
    // At 992 the total is 1000 and still fits. At 995 the saving is 5, so the data is stored raw.
    if (stored < bytes && bytes - stored >= Archive::DECOMPRESSED_RECORD_BYTES) {
        u8* record = buffer->Data() + stored;
        u16 head[2] = {Archive::DECOMPRESSED_RECORD_BYTES, Archive::RECORD_DECOMPRESSED_SIZE};
        MemCopy(record, head, sizeof(head));
        MemCopy(record + 4, &bytes, 4);
        extraBytes = Archive::DECOMPRESSED_RECORD_BYTES;
        stored += extraBytes;
    } else {
        // Saving fewer than 8 bytes does not pay for the trailer.
        if (bytes)
            MemCopy(buffer->Data(), data, bytes);
        // The raw copy has overwritten whatever the compressor left, and extraBytes stays 0, so
        // LockData returns these bytes unchanged.
        stored = bytes;
    }
    ASSERT(stored <= buffer->m_capacity);
    buffer->m_totalBytes = stored;
    buffer->m_extraBytes = extraBytes;
    Store(fileId, stream, buffer, registered);
}

// Takes over the caller's reference to buffer. With registered null no handle follows the stream,
// and the embedded file then lasts only as long as its write or some other holder.
void CArchive::Store(u32 fileId, u32 stream, CArchiveBuffer* buffer, EmbeddedFile** registered) {
    EmbeddedFile* file = FindOpen(fileId, stream);
    bool isNew = !file;
    // The 0 is a placeholder key; the file stays out of the table until the engine has named its
    // MFT index.
    if (isNew)
        file = new EmbeddedFile(this, fileId, stream, 0);
    // Keeps the file alive through the engine call even if nothing else refers to it yet; dropped
    // again at the end.
    file->CRefObject::AddRef();
    if (registered && *registered != file) {
        // The new reference is taken before the old file is released, and the handle then owns
        // this one.
        file->CRefObject::AddRef();
        if (*registered)
            (*registered)->CRefObject::Release();
        *registered = file;
    }
    // Drops only the file's own reference: a buffer that is locked or has I/O pending lives on, so
    // readers keep the contents they locked.
    if (file->m_buffer)
        file->m_buffer->Release();
    file->m_buffer = buffer;

    ASSERT(!m_activeFile);
    // Must follow the buffer swap, since IoWrite compares the engine's data pointer with this
    // file's current buffer to write it without a copy.
    m_activeFile = file;
    u32 mftIndex;
    ArchiveContextWriteStream(m_context, fileId, stream, &mftIndex, buffer->Data(), buffer->m_totalBytes,
                              buffer->m_extraBytes);
    m_activeFile = nullptr;
    if (isNew) {
        // The key has to be set before the insertion, because the hash is computed from it.
        file->SetValue(mftIndex);
        m_files.Insert(file, file->GetHash());
        file->m_inTable = true;
    } else {
        // Rewriting an open stream must keep its MFT index, or the table would hold the file under
        // a stale key.
        ASSERT(file->GetValue() == mftIndex);
    }
    file->CRefObject::Release();
}

void CArchive::WriteRaw(u32 fileId, u32 stream, const void* data, u32 bytes, u32 trailerBytes) {
    CArchiveLock lock;
    if (!ASSERT(IsWritable()) || !ASSERT(fileId) || !ASSERT(stream < 256) || !ASSERT(trailerBytes <= bytes) ||
        !ASSERT(trailerBytes <= Archive::MAX_EXTRA_BYTES))
        return;
    CArchiveBuffer* buffer = CArchiveBuffer::Create(bytes);
    if (bytes)
        MemCopy(buffer->Data(), data, bytes);
    // The caller has already placed the trailer records at the end of data. They are stored as
    // given and are first parsed when the stream is locked for reading.
    buffer->m_extraBytes = trailerBytes;
    Store(fileId, stream, buffer, nullptr);
}

}  // namespace File

// ---- Public functions ------------------------------------------------------------------

namespace {

// The id functions pass a null handle, so their requests go to the custom opener when there is one
// and otherwise to the default archive.
HFile OpenById(u32 fileId, u32 stream, u32 flags, u32* error) {
    return ArchiveFileOpen(nullptr, fileId, stream, flags, error);
}
bool ExistsById(u32 fileId, u32 stream) { return ArchiveFileExists(nullptr, fileId, stream); }
bool DeleteById(u32 fileId) { return ArchiveFileDelete(nullptr, fileId); }

const ArchiveIdService s_idService = {OpenById, ExistsById, DeleteById};

}  // namespace

void ArchiveStartup() {
    // Creates the lock before the id service makes the archive functions reachable.
    ArchiveLock();
    ArchiveSetIdService(&s_idService);
}

HArchive ArchiveOpen(const wchar* path, u32 version, u32 flags, u32* error, ArchiveProgressFunc progress) {
    u32 errorCell;
    if (!error)
        error = &errorCell;
    *error = FILE_ERROR_NONE;
    // A path that itself names a stream inside an archive is refused; the container must be an
    // ordinary file.
    if (!ASSERT(path) || !ASSERT(!ExtractArchiveFileId(path, nullptr)))
        return nullptr;
    wchar full[MAX_PATH_CHARS];
    if (!EnvGetFullPath(path, MAX_PATH_CHARS, full) || !full[0]) {
        *error = FILE_ERROR_PATH;
        return nullptr;
    }
    CArchiveLock lock;
    bool writable = flags & FILE_OPEN_WRITE;
    u64 length = 0;
    // The open flags' bits are the asynchronous open's: read, read-write, share reads.
    IFileAsync* file = PlatformFileOpenAsync(full, flags, writable ? FILE_MODE_OPEN_ALWAYS : FILE_MODE_OPEN_EXISTING,
                                             error, &length);
    if (!file)
        return nullptr;
    int syncFd = -1;
    char system[MAX_PATH_CHARS * 3];
    // If the conversion or this open fails, syncFd stays -1 and IoFlush falls back to the
    // asynchronous file's own Flush. The descriptor is only ever synced, so read access is enough.
    if (writable && PlatformPathToSystem(full, system, sizeof(system)))
        syncFd = open(system, O_RDONLY | O_CLOEXEC);
    auto* archive = new CArchive(file, flags, syncFd);
    // A temporary reference. Without it, I/O that starts and ends during Open could drop the count
    // to zero and destroy the archive.
    archive->CRefObject::AddRef();
    if (!archive->Open(version, length, progress)) {
        if (writable)
            LogWrite(LOG_TYPE_ERROR, "ArchiveOpen - '%S' holds no archive of version %u that can be opened or repaired; "
                     "it is left as it is", full, version);
        *error = ARCHIVE_ERROR_NO_ARCHIVE;
        // Destroys the archive unless its I/O is still pending; the destructor closes both the
        // file and the sync descriptor, so there is nothing else to undo.
        archive->CRefObject::Release();
        return nullptr;
    }
    // The handle object adds its own reference, so the temporary one can go right after.
    HArchive handle = static_cast<HArchive>(HandleCreate(new File::CArchiveHandle(archive), "HArchive", ARCHIVE_KEY));
    archive->CRefObject::Release();
    return handle;
}

HFile ArchiveFileOpen(HArchive archiveHandle, u32 fileId, u32 stream, u32 flags, u32* error) {
    u32 errorCell;
    if (!error)
        error = &errorCell;
    *error = FILE_ERROR_NONE;
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    if (!archive) {
        // Without an archive handle, the custom opener comes before the default archive, and its
        // answer is final even when it fails.
        if (IFileOpener* opener = FileGetCustomOpener()) {
            IFile* file = opener->OpenById(fileId, stream, flags, error);
            if (!file)
                return nullptr;
            HFile handle = FileHandleCreate(new File::CFileHandle(file, flags));
            file->Release();
            return handle;
        }
        archive = s_defaultArchive;
    }
    if (!ASSERT(fileId) || !ASSERT(stream < 256))
        return nullptr;
    if (!archive) {
        *error = FILE_ERROR_NOT_FOUND;
        return nullptr;
    }
    constexpr u32 ACCESS = FILE_OPEN_READ | FILE_OPEN_WRITE;
    // Inverting the archive's flags leaves the access bits it lacks. Asking for write on an
    // archive opened for reading keeps the write bit in the result, and the open is refused.
    if (!ASSERT(!(~archive->GetFlags() & (flags & ACCESS)))) {
        *error = FILE_ERROR_ACCESS;
        return nullptr;
    }
    EmbeddedFile* embedded = nullptr;
    // With neither access bit this only tests for presence: no read is started, and the handle's
    // data is empty.
    if (!(flags & ACCESS)) {
        if (!archive->Exists(fileId, stream)) {
            *error = FILE_ERROR_PATH;
            return nullptr;
        }
    } else if (flags & FILE_OPEN_READ) {
        embedded = archive->OpenForReading(fileId, stream);
        // A missing stream is an error only for pure reading. When write access is asked for too,
        // the handle starts empty and its first Write creates the stream.
        if (!embedded && !(flags & FILE_OPEN_WRITE)) {
            *error = FILE_ERROR_NOT_FOUND;
            return nullptr;
        }
    }
    // The reference from OpenForReading passes to the new object.
    auto* file = new File::CArchiveFile(archive, fileId, stream, embedded);
    auto* handle = new File::CFileHandle(file, flags);
    // No reference is added for this pointer here; the CArchiveFile behind the handle holds one.
    handle->m_archive = archive;
    handle->m_fileId = fileId;
    // Nothing is lost in the narrowing, since stream was checked to be below 256.
    handle->m_stream = u8(stream);
    HFile result = FileHandleCreate(handle);
    file->Release();
    return result;
}

HFile ArchiveFileOpenDefault(u32 fileId, u32 flags, u32* error) { return ArchiveFileOpen(nullptr, fileId, 0, flags, error); }

bool ArchiveFileExists(HArchive archiveHandle, u32 fileId, u32 stream) {
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    if (!archive) {
        if (IFileOpener* opener = FileGetCustomOpener())
            return opener->ExistsById(fileId, stream);
        archive = s_defaultArchive;
    }
    if (!ASSERT(fileId) || !archive)
        return false;
    return archive->Exists(fileId, stream);
}

bool ArchiveFileExistsByPath(HArchive archive, const wchar* path) {
    u32 stream;
    u32 fileId = ExtractArchiveFileId(path, &stream);
    // Id 0 means the path names no stream in an archive, and the lookup is skipped.
    return fileId && ArchiveFileExists(archive, fileId, stream);
}

bool ArchiveFileDelete(HArchive archiveHandle, u32 fileId) {
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    if (!archive) {
        if (IFileOpener* opener = FileGetCustomOpener())
            return opener->DeleteById(fileId);
        archive = s_defaultArchive;
    }
    // Id 0 gives a plain false. Handles that are open on the file's streams keep their embedded
    // files and the contents they had.
    return archive && fileId && archive->DeleteFile(fileId);
}

void ArchiveGetFiles(HArchive archiveHandle, TFArray<ArchiveStreamInfo>* files) {
    if (!ASSERT(files))
        return;
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    // Listing uses the default archive directly; a custom opener is not asked. With no archive at
    // all, the caller's array is left as it was.
    if (!archive)
        archive = s_defaultArchive;
    if (archive)
        archive->GetFiles(files);
}

void ArchiveSetAutoCommit(HArchive archiveHandle, u32 autoCommit) {
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    if (!archive)
        archive = s_defaultArchive;
    if (archive)
        archive->SetAutoCommit(autoCommit);
}

bool ArchiveGetAliasRange(HArchive archiveHandle, u32 fileId, u32* minFileId, u32* maxFileId) {
    *minFileId = *maxFileId = 0;
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    if (!archive)
        archive = s_defaultArchive;
    return archive && fileId && archive->GetAliasRange(fileId, minFileId, maxFileId);
}

bool ArchiveGetAliasRangeByPath(HArchive archive, const wchar* path, u32* minFileId, u32* maxFileId) {
    // A path without an id passes 0, for which the result is false and both ids are 0.
    return ArchiveGetAliasRange(archive, ExtractArchiveFileId(path, nullptr), minFileId, maxFileId);
}

void ArchiveGetInterface(HArchive archiveHandle, IArchive** archiveInterface) {
    *archiveInterface = nullptr;
    CArchiveLock lock;
    CArchive* archivePtr = Resolve(archiveHandle);
    if (!ASSERT(archivePtr))
        return;
    // This reference belongs to the caller, who gives it back through the interface's Release.
    archivePtr->CRefObject::AddRef();
    *archiveInterface = archivePtr;
}

void ArchiveSetDefault(HArchive archiveHandle) {
    CArchiveLock lock;
    CArchive* archive = Resolve(archiveHandle);
    // A null handle clears the default. A handle that is given but does not resolve is an
    // assertion and leaves the default as it was.
    if (archive || ASSERT(!archiveHandle))
        s_defaultArchive = archive;
}

IArchive* ArchiveGetDefault() {
    CArchiveLock lock;
    // Unlike ArchiveGetInterface, this adds no reference: the pointer is good only while something
    // else keeps the archive open.
    return s_defaultArchive;
}
