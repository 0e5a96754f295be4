// Files held in memory behind the file service's custom opener, for the file texture
// tests and benchmarks: plain paths and archive file-id streams alike. The opener counts
// the opens of each path and can hold a file's read back until the caller lets it finish
// or the code waits for it. The file service keeps one opener for the whole program.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/AsyncFile.h"
#include "Services/File/File.h"
#include "Services/File/FileArchive.h"

namespace textest {

struct MemFile {
    std::vector<u8> bytes;
    bool held = false;  // reads started now do not finish until released or waited for
    u32 opens = 0;      // successful opens for reading
};

class CMemFileObject final : public IFile {
public:
    explicit CMemFileObject(std::shared_ptr<MemFile> file) : m_file(std::move(file)), m_held(m_file->held) {}
    void Release() override {
        if (!--m_refCount)
            delete this;
    }
    void AddRef() override { ++m_refCount; }
    i32 GetRefCount() const override { return m_refCount; }
    u64 GetTime() override { return 0; }
    bool IsReady() override { return !m_held || !m_file->held; }
    const void* LockData(u32* bytes) override {
        m_held = false;  // the wait for the read
        *bytes = u32(m_file->bytes.size());
        return m_file->bytes.data();
    }
    void UnlockData(const void*) override {}
    void Write(u32 bytes, const void* data) override {
        auto* from = static_cast<const u8*>(data);
        m_file->bytes.assign(from, from + bytes);
    }

private:
    std::shared_ptr<MemFile> m_file;
    bool m_held;
    i32 m_refCount = 1;
};

class CMemOpener final : public IFileOpener {
public:
    bool Exists(const wchar* path) override { return m_files.count(path) != 0; }
    bool ExistsById(u32 fileId, u32 stream) override { return Exists(ArchivePath(fileId, stream).c_str()); }
    IFile* Open(const wchar* path, u32 flags) override {
        auto it = m_files.find(path);
        if (it == m_files.end()) {
            if (!(flags & FILE_OPEN_WRITE) || m_refuseWrites)
                return nullptr;
            it = m_files.emplace(path, std::make_shared<MemFile>()).first;
        }
        if (flags & FILE_OPEN_READ)
            ++it->second->opens;
        return new CMemFileObject(it->second);
    }
    IFile* OpenById(u32 fileId, u32 stream, u32 flags, u32* error) override {
        IFile* file = Open(ArchivePath(fileId, stream).c_str(), flags);
        if (!file && error)
            *error = FILE_ERROR_NOT_FOUND;
        return file;
    }
    bool Delete(const wchar* path) override { return m_files.erase(path) != 0; }
    bool DeleteById(u32 fileId) override { return Delete(ArchivePath(fileId, 0).c_str()); }

    static std::u16string ArchivePath(u32 fileId, u32 stream) {
        wchar path[4];
        ArchiveMakeFilePath(fileId, stream, path);
        return path;
    }

    std::map<std::u16string, std::shared_ptr<MemFile>> m_files;
    bool m_refuseWrites = false;
};

// The program's opener, installed on first use.
inline CMemOpener& MemOpener() {
    static CMemOpener* s_opener = [] {
        auto* opener = new CMemOpener;
        FileSetCustomOpener(opener);
        return opener;
    }();
    return *s_opener;
}

}  // namespace textest
