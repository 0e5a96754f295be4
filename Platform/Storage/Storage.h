// Structured storage: compound files of 512-byte sectors holding named streams in their
// root storage. A storage is either created (new file, written only) or opened (existing
// file, read only); sub-storages and other metadata are not written.
//
// A created file is laid out as it is written: stream data of 4096 bytes and more goes to
// disk at once in regular sectors, smaller streams go to the in-memory mini stream, and
// the directory, allocation tables and header are written when the last reference to the
// storage goes. Until then every stream can be read back and listed from the open storage.
//
// Names are UTF-16, 1 to 31 units, without '/', '\', ':' or '!', and compare without
// case. Everything read from an opened file is checked against the file's real size
// before it is used: damaged files give STORAGE_CORRUPT, never a fault or an allocation
// larger than the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

enum StorageResult : int {
    STORAGE_OK = 0,
    STORAGE_NOT_FOUND = 1,      // no stream of that name, or no such file
    STORAGE_ACCESS_DENIED = 2,  // written in a read-only storage, or the stream is in use
    STORAGE_LOCKED = 3,         // another process holds the file
    STORAGE_INVALID_NAME = 4,
    STORAGE_NOT_COMPOUND = 5,   // the file is not a compound file
    STORAGE_CORRUPT = 6,        // a compound file whose structures do not hold together
    STORAGE_IO_ERROR = 7,
    STORAGE_DISK_FULL = 8,       // writing failed: no space left on the device or in the quota
    STORAGE_FILE_TOO_LARGE = 9,  // writing failed: past the process's file-size limit
};
const char* StorageResultText(int result);

constexpr unsigned STORAGE_NAME_MAX = 31;  // UTF-16 units, without the terminator

// A stream, open either for writing (a new stream) or for reading.
class IStorageStream {
public:
    virtual void Release() = 0;
    virtual uint64_t GetSize() = 0;
    // Reads up to bytes from the current position; *bytesRead gets the count read.
    virtual int Read(void* data, uint32_t bytes, uint32_t* bytesRead) = 0;
    // Appends bytes; the stream's size and content become final at Release.
    virtual int Write(const void* data, uint32_t bytes) = 0;

protected:
    virtual ~IStorageStream() = default;
};

struct StorageElement {
    std::u16string name;
    uint64_t size;   // 0 for a storage
    bool isStream;
};

// The root storage of a compound file. Streams keep their storage alive. The last
// release of a created storage writes its structures and answers whether the whole file
// reached the disk.
class IStorage {
public:
    virtual int Release() = 0;
    // A new empty stream for writing, replacing a stream of the same name.
    virtual int CreateStream(const char16_t* name, IStorageStream** stream) = 0;
    virtual int OpenStream(const char16_t* name, IStorageStream** stream) = 0;
    // Every element of the root storage, in the directory's order.
    virtual int Enumerate(std::vector<StorageElement>* elements) = 0;

protected:
    virtual ~IStorage() = default;
};

// systemPath is a system path (UTF-8). Create replaces any file of that name and locks it
// against every other process; open locks it against writers.
int StorageCreate(const char* systemPath, IStorage** storage);
int StorageOpen(const char* systemPath, IStorage** storage);

// The directory's name order: shorter names first, then unit by unit in upper case.
int StorageCompareNames(const char16_t* a, const char16_t* b);

}  // namespace Platform
