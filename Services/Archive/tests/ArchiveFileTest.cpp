// The archive file service over real container files in a temporary directory.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Services/Archive/ArchiveFile.h"
#include "Services/Archive/ArchiveFormat.h"
#include "Services/File/FileArchive.h"

namespace {

// Passed to each open. The format adds it to its signature base, so headers written here start
// with 0x1A564332 + 1 = 0x1A564333. OpeningContainers also spells the number out in the error text
// it expects, so the two must change together.
constexpr u32 ARCHIVE_FILE_VERSION = 1;

// Gives each test its own temporary directory with one container path, kept in two forms: m_system
// for stdio and unlink, m_path for the archive calls. WriteId and ReadId take no archive; they
// reach the container through the default archive that Open installs, so a test must call Open
// first.
class ArchiveFileTest : public testing::Test {
protected:
    // Only the directory is made here, no container: OpeningContainers relies on the file being
    // absent at the start. mkdtemp replaces the X's in place, hence the local array and the copy
    // into m_dir afterwards.
    void SetUp() override {
        ArchiveStartup();
        char pattern[] = "/tmp/corvane-archive-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
        m_system = m_dir + "/test.arc";
        PlatformPathFromSystem(m_system.c_str(), m_path, MAX_PATH_CHARS);
    }
    // rmdir removes only an empty directory, so a test that creates a further file there has to
    // unlink it itself.
    void TearDown() override {
        unlink(m_system.c_str());
        rmdir(m_dir.c_str());
    }

    // The result becomes the default archive even when the open fails, so a null result replaces
    // the previous default as well.
    HArchive Open(u32 flags, u32* error = nullptr) {
        HArchive archive = ArchiveOpen(m_path, ARCHIVE_FILE_VERSION, flags, error, nullptr);
        ArchiveSetDefault(archive);
        return archive;
    }
    // Closing waits for nothing: flushes under way keep the archive alive, so wait for
    // them through a read-only reopen of the same container.
    void Close(HArchive archive) { HandleClose(archive); }

    // Reads the bytes through stdio, past the archive service, to show what is really in the file.
    // A missing file gives an empty vector. c stays an int so that a 0xFF byte is not taken for
    // EOF.
    std::vector<u8> Container() {
        std::vector<u8> bytes;
        FILE* file = fopen(m_system.c_str(), "rb");
        int c;
        while (file && (c = fgetc(file)) != EOF)
            bytes.push_back(u8(c));
        if (file)
            fclose(file);
        return bytes;
    }

    // The string is built up to the terminator, so the path has to fit in three characters plus
    // the zero.
    static std::u16string IdPath(u32 fileId, u32 stream) {
        wchar path[4];
        ArchiveMakeFilePath(fileId, stream, path);
        return path;
    }
    // ASSERT_TRUE returns from this helper only: after a failed open the calling test carries on
    // with nothing written.
    static void WriteId(u32 fileId, u32 stream, const std::string& data) {
        HFile file = FileOpen(IdPath(fileId, stream).c_str(), FILE_OPEN_WRITE);
        ASSERT_TRUE(file);
        FileWrite(file, data.data(), u32(data.size()));
        HandleClose(file);
    }
    // Keeps two outcomes apart: "<absent>" when the stream cannot be opened, and "" when it opens
    // but locks as 0 bytes, being empty or corrupt. The string copies the bytes, so it outlives
    // the unlock.
    static std::string ReadId(u32 fileId, u32 stream) {
        HFile file = FileOpen(IdPath(fileId, stream).c_str(), FILE_OPEN_READ);
        if (!file)
            return "<absent>";
        u32 bytes = 0;
        auto* data = static_cast<const char*>(FileLockData(file, &bytes));
        std::string result(data, bytes);
        FileUnlockData(file, data);
        HandleClose(file);
        return result;
    }
    // Waits (up to 5 s) until the archive's commits are over: every reference but the
    // handle's own is gone.
    static void WaitIdle(HArchive archive) {
        // ArchiveGetInterface adds a reference of its own, so idle means a count of 2: the
        // handle's and this one. A caller still holding an interface would keep the count at 3 and
        // use up the whole wait, so tests release theirs first. Running out of time is not
        // reported.
        IArchive* archiveInterface;
        ArchiveGetInterface(archive, &archiveInterface);
        for (int i = 0; i < 5000 && archiveInterface->GetRefCount() > 2; ++i)
            usleep(1000);
        archiveInterface->Release();
    }

    std::string m_dir, m_system;
    wchar m_path[MAX_PATH_CHARS];
};

TEST_F(ArchiveFileTest, ZeroStreamStoredWithTrailer) {
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(archive);
    // A thousand equal bytes compress well, so the stream takes the compressed path.
    WriteId(7, 0, std::string(1000, '\0'));
    EXPECT_EQ(std::string(1000, '\0'), ReadId(7, 0));

    // The stored form: a compressed payload, then {8, 0x8001, 1000}. (Once the write is
    // over, a new open reads the stored bytes from the container.)
    WaitIdle(archive);
    HFile file = ArchiveFileOpen(archive, 7, 0, FILE_OPEN_READ);
    IArchive* archiveInterface;
    ArchiveGetInterface(archive, &archiveInterface);
    u32 stored, trailer;
    auto* data = static_cast<const u8*>(archiveInterface->LockStoredData(7, 0, &stored, &trailer));
    ASSERT_TRUE(data);
    EXPECT_EQ(8u, trailer);
    EXPECT_LT(stored, 1000u);
    // Little-endian: 08 00 is the record's length with its head, 01 80 the type 0x8001, E8 03 00
    // 00 the size 0x3E8 = 1000. stored counts the trailer too, so the record starts 8 bytes before
    // its end.
    const u8 expectTrailer[8] = {8, 0, 0x01, 0x80, 0xE8, 0x03, 0, 0};
    EXPECT_EQ(0, memcmp(data + stored - 8, expectTrailer, 8));
    archiveInterface->UnlockData(data);
    archiveInterface->Release();
    HandleClose(file);
    WaitIdle(archive);
    Close(archive);

    // It is on disk: a read-only reopen finds it.
    archive = Open(FILE_OPEN_READ);
    ASSERT_TRUE(archive);
    EXPECT_EQ(std::string(1000, '\0'), ReadId(7, 0));
    EXPECT_TRUE(FileExists(IdPath(7, 0).c_str()));
    // Existence is per stream: file 7 is there, but its stream 1 was never written.
    EXPECT_FALSE(FileExists(IdPath(7, 1).c_str()));
    Close(archive);
}

TEST_F(ArchiveFileTest, RawWhenCompressionDoesNotPay) {
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    std::string noise(300, '\0');
    // Repeatable noise that does not compress: each byte is bits 13 to 20 of the product. For i =
    // 1, 0x9E3779B1 >> 13 is 0x4F1BB, so the byte is 0xBB.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    WriteId(1, 0, noise);
    WriteId(2, 0, "");
    HFile handles[2] = {ArchiveFileOpen(archive, 1, 0, FILE_OPEN_READ), ArchiveFileOpen(archive, 2, 0, FILE_OPEN_READ)};
    IArchive* archiveInterface;
    ArchiveGetInterface(archive, &archiveInterface);
    u32 stored, trailer;
    const void* data = archiveInterface->LockStoredData(1, 0, &stored, &trailer);
    // A stream kept raw is stored at its own length and carries no size record.
    EXPECT_EQ(300u, stored);
    EXPECT_EQ(0u, trailer);
    archiveInterface->UnlockData(data);
    archiveInterface->Release();
    EXPECT_TRUE(FileIsReady(handles[1]));  // an empty stream is ready at once
    // Starts at 1 so that the 0 below proves the lock wrote it.
    u32 bytes = 1;
    data = FileLockData(handles[1], &bytes);
    EXPECT_EQ(0u, bytes);
    FileUnlockData(handles[1], data);
    for (HFile handle : handles)
        HandleClose(handle);
    WaitIdle(archive);
    Close(archive);
}

TEST_F(ArchiveFileTest, HandlesShareAStreamAndSeeRewrites) {
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    std::string text(5000, 'a');
    WriteId(3, 1, text);
    HFile first = FileOpen(IdPath(3, 1).c_str(), FILE_OPEN_READ);
    HFile second = FileOpen(IdPath(3, 1).c_str(), FILE_OPEN_READ);
    u32 bytes1, bytes2;
    const void* data1 = FileLockData(first, &bytes1);
    const void* data2 = FileLockData(second, &bytes2);
    EXPECT_EQ(data1, data2);  // decompressed once, shared
    EXPECT_EQ(text, std::string(static_cast<const char*>(data1), bytes1));
    FileUnlockData(first, data1);
    FileUnlockData(second, data2);

    // The handles opened before the rewrite stay open; the next lock on one must return the new
    // contents, not the decompressed copy it shared earlier.
    WriteId(3, 1, "rewritten");
    data1 = FileLockData(first, &bytes1);
    EXPECT_EQ("rewritten", std::string(static_cast<const char*>(data1), bytes1));
    FileUnlockData(first, data1);
    HandleClose(first);
    HandleClose(second);

    // Only stream 1 was ever written, yet the path names stream 0: deletion takes the whole file,
    // whichever stream the path gives.
    EXPECT_TRUE(FileDelete(IdPath(3, 0).c_str()));
    EXPECT_EQ("<absent>", ReadId(3, 1));
    u32 error = 0;
    EXPECT_FALSE(FileOpen(IdPath(3, 1).c_str(), FILE_OPEN_READ, &error));
    EXPECT_EQ(u32(FILE_ERROR_NOT_FOUND), error);
    WaitIdle(archive);
    Close(archive);
}

TEST_F(ArchiveFileTest, CorruptStreamMarksTheArchiveForRepair) {
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    WriteId(1, 0, std::string(4000, 'x'));
    WriteId(2, 0, "kept");
    WaitIdle(archive);
    Close(archive);

    // Damage stream 1's stored bytes (the first data block after the header and the
    // first table).
    std::vector<u8> bytes = Container();
    // Block 0 holds the header; the first table takes 16 * 24 = 384 bytes from 512 to 896, so data
    // starts at the next 512-byte block, 1024. The size check keeps the index 1027 below inside
    // the vector.
    ASSERT_GT(bytes.size(), 1100u);
    FILE* file = fopen(m_system.c_str(), "r+b");
    fseek(file, 1024 + 3, SEEK_SET);
    // The mask is not zero, so the byte is sure to change.
    fputc(bytes[1024 + 3] ^ 0x55, file);
    fclose(file);

    // This open does not notice the damage, since the archive is not marked yet; reading the
    // stream does, and that sets the flag checked below.
    archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    EXPECT_EQ("", ReadId(1, 0));  // "File 0x1 stream 0x0 is corrupt": 0 bytes
    WaitIdle(archive);
    Close(archive);
    Archive::Header header;
    // The temporary vector lives until the end of this statement, long enough for the copy.
    memcpy(&header, Container().data(), sizeof(header));
    EXPECT_TRUE(header.flags & Archive::FLAG_NEEDS_REPAIR);

    // The next open repairs: the damaged file goes, the other stays.
    archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    EXPECT_EQ("<absent>", ReadId(1, 0));
    EXPECT_EQ("kept", ReadId(2, 0));
    WaitIdle(archive);
    Close(archive);
}

// Malformed stored streams lock as 0 bytes instead of hanging or aborting.
TEST_F(ArchiveFileTest, TrailerRecords) {
    struct Case {
        const char* name;
        std::vector<u8> trailer;
        bool good;
    };
    // Each trailer follows an 8-byte payload. {6, 0, 5, 0, 1, 2} is one 6-byte record of type 5;
    // bit 15 is clear, so it may be skipped. {4, 0, 2, 0x80} has type 0x8002, which must be
    // understood. In {4, 0, 5, 0, 9} the first record leaves 1 byte, too few for a 4-byte head. A
    // length of 0 would never advance a walk over the records. A decompressed size of 2 is less
    // than the 8 payload bytes, while 0 means the payload is raw.
    const Case cases[] = {
        {"unknown optional record skipped", {6, 0, 5, 0, 1, 2}, true},
        {"unknown required record", {4, 0, 2, 0x80}, false},
        {"records not filling the trailer", {4, 0, 5, 0, 9}, false},
        {"record shorter than its head", {2, 0, 5, 0}, false},
        {"record of length 0", {0, 0, 5, 0}, false},
        {"decompressed size at the heap limit", {8, 0, 1, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}, false},
        {"decompressed size all ones", {8, 0, 1, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"decompressed size below the payload", {8, 0, 1, 0x80, 2, 0, 0, 0}, false},
        {"decompressed size 0: raw payload", {8, 0, 1, 0x80, 0, 0, 0, 0}, true},
    };
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    IArchive* archiveInterface;
    ArchiveGetInterface(archive, &archiveInterface);
    u32 fileId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> stored = {'p', 'a', 'y', 'l', 'o', 'a', 'd', '!'};
        stored.insert(stored.end(), c.trailer.begin(), c.trailer.end());
        // WriteRaw takes the stored form as it is, which lets the test supply malformed trailers.
        // The size includes the trailer: in the first case 8 + 6 = 14 bytes, of which 6 are
        // trailer.
        archiveInterface->WriteRaw(fileId, 0, stored.data(), u32(stored.size()), u32(c.trailer.size()));
        EXPECT_EQ(c.good ? "payload!" : "", ReadId(fileId, 0));
        ++fileId;
    }
    archiveInterface->Release();
    WaitIdle(archive);
    Close(archive);
}

// Closing the handle while a commit is under way: the flushes keep the archive alive
// and the last completion closes it.
TEST_F(ArchiveFileTest, CloseDuringACommit) {
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    WriteId(1, 0, std::string(3000, 'z'));
    Close(archive);
    // The open is retried every millisecond until the closing archive lets go of the container.
    // Each try overwrites the closed handle, so archive is null if all of them fail.
    for (int i = 0; i < 5000 && !(archive = Open(FILE_OPEN_READ)); ++i)
        usleep(1000);
    ASSERT_TRUE(archive);
    EXPECT_EQ(std::string(3000, 'z'), ReadId(1, 0));
    Close(archive);
}

TEST_F(ArchiveFileTest, OpeningContainers) {
    u32 error = 0;
    EXPECT_FALSE(Open(FILE_OPEN_READ, &error));
    EXPECT_EQ(u32(FILE_ERROR_NOT_FOUND), error);

    FILE* file = fopen(m_system.c_str(), "wb");
    // These 47 bytes exceed the 32-byte header, so the refusal comes from the contents, not from a
    // short file.
    fputs("not an archive at all, but longer than a header", file);
    fclose(file);
    EXPECT_FALSE(Open(FILE_OPEN_READ, &error));
    EXPECT_EQ(ARCHIVE_ERROR_NO_ARCHIVE, error);

    // Writable: what the file holds may be data, so it is refused and left as it was.
    static std::vector<std::u16string> s_errors;
    s_errors.clear();
    // The lambda captures nothing and reaches s_errors only because it is static. Nothing here
    // removes the callback, so the list must also outlive the test body.
    LogAddCallback([](int severity, const wchar* text) {
        if (severity == LOG_TYPE_ERROR)
            s_errors.push_back(text);
    });
    std::vector<u8> before = Container();
    EXPECT_FALSE(Open(FILE_OPEN_READ | FILE_OPEN_WRITE, &error));
    EXPECT_EQ(ARCHIVE_ERROR_NO_ARCHIVE, error);
    EXPECT_EQ(before, Container());
    ASSERT_EQ(1u, s_errors.size());
    EXPECT_EQ(u"ArchiveOpen - '" + std::u16string(m_path) +
                  u"' holds no archive of version 1 that can be opened or repaired; it is left as it is",
              s_errors[0]);

    // Only an empty file becomes a new archive.
    fclose(fopen(m_system.c_str(), "wb"));
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE, &error);
    ASSERT_TRUE(archive);
    // The new archive's first commit must be over before the read-only open can find a table.
    WaitIdle(archive);
    Close(archive);
    archive = Open(FILE_OPEN_READ, &error);
    EXPECT_TRUE(archive);
    Close(archive);
    EXPECT_FALSE(ArchiveGetDefault());  // a closed archive is no longer the default
}

// The path forms, the listing, links through the interface and the commit switch.
TEST_F(ArchiveFileTest, PathsAliasesListingAndAutoCommit) {
    HArchive archive = Open(FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(archive);
    WriteId(7, 0, "seven");
    WriteId(7, 2, "seven, stream two");
    IArchive* archiveInterface;
    ArchiveGetInterface(archive, &archiveInterface);
    EXPECT_TRUE(archiveInterface->LinkFile(9, 7));
    EXPECT_FALSE(archiveInterface->LinkFile(10, 11));  // no such source
    archiveInterface->Release();
    WaitIdle(archive);

    struct {
        u32 fileId, stream;
        // {9, 2} is reached through the link to file 7, which carries all its streams.
        bool exists;
    } const CASES[] = {{7, 0, true}, {7, 2, true}, {9, 2, true}, {7, 1, false}, {8, 0, false}};
    for (const auto& c : CASES)
        EXPECT_EQ(c.exists, ArchiveFileExistsByPath(archive, IdPath(c.fileId, c.stream).c_str()))
            << c.fileId << ":" << c.stream;
    EXPECT_FALSE(ArchiveFileExistsByPath(archive, u"plain.txt"));

    u32 minId = 1, maxId = 1;
    EXPECT_TRUE(ArchiveGetAliasRangeByPath(archive, IdPath(9, 2).c_str(), &minId, &maxId));
    // The range gives the lowest and highest id sharing the file, not a gapless run: 8 lies
    // between 7 and 9 but does not exist.
    EXPECT_EQ(7u, minId);
    EXPECT_EQ(9u, maxId);
    EXPECT_FALSE(ArchiveGetAliasRangeByPath(nullptr, IdPath(8, 0).c_str(), &minId, &maxId));
    // A failed lookup clears both ids, which still held 7 and 9.
    EXPECT_EQ(0u, minId + maxId);
    EXPECT_FALSE(ArchiveGetAliasRangeByPath(archive, u"plain.txt", &minId, &maxId));

    TFArray<ArchiveStreamInfo> files;
    ArchiveGetFiles(archive, &files);
    // The listing has one entry per stored stream, not per id: streams 0 and 2, each shared by ids
    // 7 and 9.
    ASSERT_EQ(2u, files.Count());
    for (u32 i = 0; i < files.Count(); ++i) {
        EXPECT_EQ(7u, files[i].minFileId);
        EXPECT_EQ(9u, files[i].maxFileId);
    }
    EXPECT_EQ(0, files[0].stream);
    EXPECT_EQ(2, files[1].stream);

    // The default archive, stream 0.
    u32 error = 1;
    HFile file = ArchiveFileOpenDefault(9, FILE_OPEN_READ, &error);
    ASSERT_TRUE(file);
    EXPECT_EQ(0u, error);
    u32 bytes = 0;
    auto* data = static_cast<const char*>(FileLockData(file, &bytes));
    EXPECT_EQ("seven", std::string(data, bytes));
    FileUnlockData(file, data);
    HandleClose(file);
    EXPECT_FALSE(ArchiveFileOpenDefault(8, FILE_OPEN_READ, &error));

    // Without auto-commit a write reaches the container's tables only when it is switched
    // back on; a copy of the container taken in between does not hold the file.
    auto copyHolds = [&](u32 fileId) {
        // No commit may be writing while the bytes are read, or the copy could catch a half-made
        // change.
        WaitIdle(archive);
        std::string copySystem = m_dir + "/copy.arc";
        std::vector<u8> bytes = Container();
        FILE* out = fopen(copySystem.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
        wchar copyPath[MAX_PATH_CHARS];
        PlatformPathFromSystem(copySystem.c_str(), copyPath, MAX_PATH_CHARS);
        // Calls ArchiveOpen directly because the fixture's Open would make the copy the default
        // archive, and the later WriteId would then go to the wrong one.
        HArchive copy = ArchiveOpen(copyPath, ARCHIVE_FILE_VERSION, FILE_OPEN_READ, nullptr, nullptr);
        bool holds = copy && ArchiveFileExists(copy, fileId, 0);
        HandleClose(copy);
        unlink(copySystem.c_str());
        return holds;
    };
    // Shows that a copy does hold a committed file, so the false result for file 5 below can only
    // come from the missing commit.
    EXPECT_TRUE(copyHolds(9));
    ArchiveSetAutoCommit(archive, 0);
    WriteId(5, 0, "five");
    EXPECT_FALSE(copyHolds(5));
    ArchiveSetAutoCommit(archive, 1);
    EXPECT_TRUE(copyHolds(5));
    Close(archive);

    // Links need a writable archive.
    for (int i = 0; i < 5000 && !(archive = Open(FILE_OPEN_READ)); ++i)
        usleep(1000);
    ASSERT_TRUE(archive);
    ArchiveGetInterface(archive, &archiveInterface);
    // The source 7 exists, so the link fails because the archive is read-only; the check below
    // confirms that id 12 was not added.
    EXPECT_FALSE(archiveInterface->LinkFile(12, 7));
    archiveInterface->Release();
    EXPECT_FALSE(ArchiveFileExistsByPath(archive, IdPath(12, 0).c_str()));
    Close(archive);
}

}  // namespace
