#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Services/File/File.h"
#include "Services/File/FileArchive.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using FileServiceTest = TempDirTest;

TEST(FileArchiveTest, IdPathsEncodeAndDecode) {
    struct Case {
        u32 id;
        u32 stream;
        std::u16string units;
    } cases[] = {
        {1, 0, {256, 256}},
        {65281, 0, {256, 257}},
        {1, 5, {256, 256, 261}},
        {65280u * 65280u, 255, {65535, 65535, 511}},
    };
    for (const Case& c : cases) {
        wchar path[4] = {1, 1, 1, 1};
        ArchiveMakeFilePath(c.id, c.stream, path);
        EXPECT_EQ(std::u16string(path), c.units) << c.id;
        u32 stream = 99;
        EXPECT_EQ(ExtractArchiveFileId(path, &stream), c.id);
        EXPECT_EQ(stream, c.stream);
    }
    wchar idPath[3];
    ArchiveMakeFileIdPath(7, idPath);
    EXPECT_EQ(ExtractArchiveFileId(idPath), 7u);
    // Ordinary paths, and near misses, are not ids.
    const char16_t* others[] = {u"ab", u"\u0100a", u"a\u0100", u"\u0100\u0100a", u"\u0100\u0100\u0105x", u""};
    for (const char16_t* other : others) {
        u32 stream = 99;
        EXPECT_EQ(ExtractArchiveFileId(other, &stream), 0u);
        EXPECT_EQ(stream, 0u);
    }
}

TEST_F(FileServiceTest, OpenErrors) {
    mkdir((m_system + "/folder").c_str(), 0755);
    wchar idPath[3];
    ArchiveMakeFileIdPath(3, idPath);
    struct Case {
        std::u16string path;
        u32 flags;
        u32 error;
    } cases[] = {
        {Wide(m_system + "/missing"), FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {Wide(m_system + "/folder"), FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {u"D:\\assets\\a.bin", FILE_OPEN_READ, FILE_ERROR_PATH},
        // No archive is loaded: an id path never reaches the disk.
        {idPath, FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {idPath, FILE_OPEN_WRITE, FILE_ERROR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        u32 error = 77;
        EXPECT_EQ(FileOpen(c.path.c_str(), c.flags, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(FileExists(idPath));
    EXPECT_FALSE(FileDelete(idPath));
}

TEST_F(FileServiceTest, HandlesShareOneReadAndWritesReplaceTheContent) {
    std::string name = Make("data.txt", "a longer old content");
    std::u16string path = Wide(name);
    HFile a = FileOpen(path.c_str(), FILE_OPEN_READ);
    HFile b = FileOpen(path.c_str(), FILE_OPEN_READ);
    ASSERT_TRUE(a && b);
    u32 bytes;
    const void* locked = FileLockData(a, &bytes);
    EXPECT_EQ(bytes, 20u);
    EXPECT_TRUE(FileIsReady(b));
    HandleClose(b);
    EXPECT_STREQ(static_cast<const char*>(locked), "a longer old content");
    FileUnlockData(a, locked);
    HandleClose(a);

    HFile w = FileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(w);
    FileWrite(w, "short", 5);
    // Locking waits until the write and the truncation have completed.
    FileUnlockData(w, FileLockData(w, &bytes));
    EXPECT_NE(FileGetTime(w), 0u);
    HandleClose(w);
    EXPECT_EQ(Read(name), "short");

    // Writing a missing file creates it.
    std::string created = m_system + "/created.bin";
    HFile c = FileOpen(Wide(created).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE);
    ASSERT_TRUE(c);
    FileWrite(c, "xyz", 3);
    FileUnlockData(c, FileLockData(c, &bytes));
    HandleClose(c);
    EXPECT_EQ(Read(created), "xyz");
    EXPECT_TRUE(FileExists(Wide(created).c_str()));
    EXPECT_TRUE(FileDelete(Wide(created).c_str()));
    EXPECT_FALSE(FileExists(Wide(created).c_str()));
}

// Ranges come from the disk without a whole-file read, short past the end; a file cut
// under the reader gives a short count (never a fault or a fatal error), and content a
// handle has written is read from memory like a locked file's.
TEST_F(FileServiceTest, RangesReadTheDiskOrTheContentInMemory) {
    std::string name = Make("ranges.bin", "0123456789");
    std::u16string path = Wide(name);
    HFile file = FileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_RANGES);
    ASSERT_TRUE(file);
    EXPECT_FALSE(FileIsReady(file));
    char buffer[16] = {};
    u32 got = 99;
    u64 size = 0;
    ASSERT_TRUE(FileReadRange(file, 3, 4, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "3456");
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(FileReadRange(file, 8, 16, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "89");
    ASSERT_TRUE(FileReadRange(file, 12, 4, buffer, &got, &size));
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(truncate(name.c_str(), 5), 0);
    ASSERT_TRUE(FileReadRange(file, 2, 8, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "234");
    EXPECT_EQ(size, 10u);  // as opened

    HFile writer = FileOpen(path.c_str(), FILE_OPEN_WRITE);
    ASSERT_TRUE(writer);
    FileWrite(writer, "written", 7);
    ASSERT_TRUE(FileReadRange(file, 1, 16, buffer, &got, &size));
    EXPECT_EQ(std::string(buffer, got), "ritten");
    EXPECT_EQ(size, 7u);
    // A size query, as the image loader makes it: no bytes into no buffer.
    ASSERT_TRUE(FileReadRange(file, 0, 0, nullptr, &got, &size));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(size, 7u);
    HandleClose(writer);
    HandleClose(file);
}

TEST(FileServicePending, NoLimitReturnsAtOnce) {
    FileSetPendingLimit(0);
    FileWaitForPending();
    EXPECT_EQ(FileGetCustomOpener(), nullptr);
}

}  // namespace
