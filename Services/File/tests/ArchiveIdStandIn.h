// A stand-in for the archive side of the file service in tests: while it is installed,
// every archive file-id path opens one disk file, and the id last asked for is kept.
#pragma once

#include <string>

#include "Services/File/File.h"
#include "Services/File/FileArchive.h"

class ArchiveIdStandIn {
public:
    explicit ArchiveIdStandIn(const std::u16string& diskPath) {
        Target() = diskPath;
        Opened() = 0;
        static const ArchiveIdService service = {Open, Exists, Remove};
        ArchiveSetIdService(&service);
    }
    ~ArchiveIdStandIn() { ArchiveSetIdService(nullptr); }
    ArchiveIdStandIn(const ArchiveIdStandIn&) = delete;
    ArchiveIdStandIn& operator=(const ArchiveIdStandIn&) = delete;

    // The file id of the last open.
    static u32& Opened() {
        static u32 s_opened;
        return s_opened;
    }

private:
    static std::u16string& Target() {
        static std::u16string s_target;
        return s_target;
    }
    static HFile_* Open(u32 fileId, u32, u32 flags, u32* error) {
        Opened() = fileId;
        return FileOpen(Target().c_str(), flags, error);
    }
    static bool Exists(u32, u32) { return false; }
    static bool Remove(u32) { return false; }
};
