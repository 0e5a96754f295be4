#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Core/Platform/Linux/Standalone/AsyncFile.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Core/Platform/Linux/Standalone/FileBuffer.h"
#include "Core/Platform/Linux/Standalone/Platform.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Completions are dispatched on the pool after a waiter wakes, and a released file is
// closed there too: wait (bounded) for what the pool still has to do.
template <class Done>
bool Eventually(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i)
        usleep(1000);
    return done();
}

class FileTest : public TempDirTest {
protected:
    void TearDown() override {
        PlatformFileSetIssueHook(nullptr);
        TempDirTest::TearDown();
    }
};

struct Recorder : IFileNotify {
    std::atomic<int> reads{0}, writes{0}, sizes{0}, notifies{0};
    std::atomic<u32> lastSizeLow{0}, lastSizeHigh{0}, lastBytes{0};
    void OnReadComplete(IFileAsync*, u32, u32, u32, u32 bytes, void*) override {
        lastBytes = bytes;
        ++reads;
    }
    void OnWriteComplete(IFileAsync*, u32, u32, u32, u32 bytes, void*) override {
        lastBytes = bytes;
        ++writes;
    }
    void OnSetSizeComplete(IFileAsync*, u32, u32 low, u32 high) override {
        lastSizeLow = low;
        lastSizeHigh = high;
        ++sizes;
    }
    void OnNotify(IFileAsync*, u32) override { ++notifies; }
};

int PrintReport(const IErrorReportInfo& report) {
    fprintf(stderr, "fatal %u: %s\n", report.GetCode(), report.GetText());
    return 0;
}

TEST_F(FileTest, OpenErrors) {
    Make("present", "x");
    mkdir((m_system + "/folder").c_str(), 0755);
    struct Case {
        std::string path;
        u32 flags;
        u32 mode;
        u32 error;
    } cases[] = {
        {m_system + "/missing", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_NOT_FOUND},
        {m_system + "/folder", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_NOT_FOUND},
        {m_system + "/folder/missing", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_NOT_FOUND},
        // A folder missing on the way is the path's fault, not the name's, however it opens.
        {m_system + "/nowhere/file.bin", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_PATH},
        {m_system + "/nowhere/deeper/file.bin", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_PATH},
        {m_system + "/nowhere/file.bin", FILE_ASYNC_READ_WRITE, FILE_MODE_CREATE_ALWAYS, FILE_ERROR_PATH},
        {m_system + "/nowhere/file.bin", FILE_ASYNC_READ_WRITE, FILE_MODE_OPEN_ALWAYS, FILE_ERROR_PATH},
        {m_system + "/present/file.bin", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_PATH},
        {"C:\\data\\file.bin", FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, FILE_ERROR_PATH},
        {m_system + "/present", FILE_ASYNC_READ, FILE_MODE_CREATE_NEW, FILE_ERROR_ACCESS},
    };
    for (const Case& c : cases) {
        u32 error = 99;
        u64 size;
        EXPECT_EQ(PlatformFileOpenAsync(Wide(c.path).c_str(), c.flags, c.mode, &error, &size), nullptr) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST_F(FileTest, ShareModesFollowTheOpenFlags) {
    std::u16string path = Wide(Make("shared", "abc"));
    u32 error;
    IFileAsync* writer = PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ_WRITE, FILE_MODE_OPEN_EXISTING, &error, nullptr);
    ASSERT_TRUE(writer);
    EXPECT_EQ(PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ | FILE_ASYNC_SHARE_READ, FILE_MODE_OPEN_EXISTING,
                                    &error, nullptr),
              nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    writer->Close();
    IFileAsync* a = PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ | FILE_ASYNC_SHARE_READ, FILE_MODE_OPEN_EXISTING,
                                          &error, nullptr);
    IFileAsync* b = PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ | FILE_ASYNC_SHARE_READ, FILE_MODE_OPEN_EXISTING,
                                          &error, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ_WRITE, FILE_MODE_OPEN_EXISTING, &error, nullptr),
              nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    a->Close();
    b->Close();
}

TEST_F(FileTest, SyncTransfersAndZeroByteRead) {
    std::u16string path = Wide(m_system + "/sync");
    u64 size = 1;
    IFileAsync* file = PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ_WRITE, FILE_MODE_CREATE_ALWAYS, nullptr, &size);
    ASSERT_TRUE(file);
    EXPECT_EQ(size, 0u);
    file->Write(2, 0, 5, "hello");
    char buf[8] = {};
    file->Read(3, 0, 4, buf);
    EXPECT_STREQ(buf, "ello");
    Recorder rec;
    u32 id = 0;
    file->ReadAsync(0, 0, 0, buf, &rec, &id);
    EXPECT_TRUE(file->Wait(id, 0xFFFFFFFF));
    EXPECT_EQ(rec.reads.load(), 1);
    // The record is gone; waiting for its id again answers at once.
    EXPECT_TRUE(file->Wait(id, 0));
    // No operation has the id 0: waiting for it is misuse.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            file->Wait(0, 0);
        },
        testing::ExitedWithCode(1), "fatal 0: ioId\n");
    file->Close();
    EXPECT_EQ(Read(m_system + "/sync"), std::string("\0\0hello", 7));
}

TEST_F(FileTest, WritesQueuedBehindSetSizeWait) {
    std::string name = Make("ordered", std::string(100, 'z'));
    IFileAsync* file = PlatformFileOpenAsync(Wide(name).c_str(), FILE_ASYNC_READ_WRITE, FILE_MODE_OPEN_EXISTING,
                                             nullptr, nullptr);
    ASSERT_TRUE(file);
    Recorder rec;
    u32 last;
    file->WriteAsync(0, 0, 6, "first!", &rec, nullptr);
    file->SetSize(3, 0, &rec, nullptr);
    // Held until the truncation has run: it extends the file again afterwards.
    file->WriteAsync(4, 0, 2, "XY", &rec, nullptr);
    file->SetSize(5, 0, &rec, &last);
    EXPECT_TRUE(file->Wait(last, 0xFFFFFFFF));
    EXPECT_EQ(rec.writes.load(), 2);
    EXPECT_EQ(rec.sizes.load(), 2);
    file->Close();
    EXPECT_EQ(Read(name), std::string("fir\0X", 5));
}

TEST_F(FileTest, FlushWithNothingInFlightNotifiesAllOnes) {
    IFileAsync* file = PlatformFileOpenAsync(Wide(Make("flush", "a")).c_str(), FILE_ASYNC_READ_WRITE,
                                             FILE_MODE_OPEN_EXISTING, nullptr, nullptr);
    ASSERT_TRUE(file);
    Recorder rec;
    u32 id;
    file->Flush(&rec, &id);
    EXPECT_TRUE(file->Wait(id, 0xFFFFFFFF));
    EXPECT_EQ(rec.lastSizeLow.load(), 0xFFFFFFFFu);
    EXPECT_EQ(rec.lastSizeHigh.load(), 0xFFFFFFFFu);
    file->Notify(&rec, &id);
    EXPECT_TRUE(file->Wait(id, 0xFFFFFFFF));
    EXPECT_EQ(rec.notifies.load(), 1);
    file->Close();
}

// A transfer that comes short is an Error line and a short count, never the end of the
// program: a read past the end (a file cut by another program), and a write past a
// file-size limit (as on a full disk), in a process of its own with the limit.
TEST_F(FileTest, ShortTransfersAreLoggedAndCounted) {
    std::string name = Make("cut", "0123456789");
    IFileAsync* file = PlatformFileOpenAsync(Wide(name).c_str(), FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, nullptr,
                                             nullptr);
    ASSERT_TRUE(file);
    char buf[20] = {};
    Recorder rec;
    u32 id = 0;
    file->ReadAsync(0, 0, 20, buf, &rec, &id);
    EXPECT_TRUE(file->Wait(id, 0xFFFFFFFF));
    EXPECT_TRUE(Eventually([&] { return rec.reads.load() == 1; }));
    EXPECT_EQ(rec.lastBytes.load(), 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    file->Close();

    // A whole-file read of a file cut since it was opened holds what is there.
    IFile* ranges;
    IFile* whole;
    ASSERT_TRUE(PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ | FILE_OPEN_RANGES, FILE_MODE_OPEN_EXISTING,
                                 &ranges, nullptr));
    ASSERT_EQ(truncate(name.c_str(), 4), 0);
    ASSERT_TRUE(PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &whole, nullptr));
    u32 bytes = 0;
    const void* data = whole->LockData(&bytes);
    EXPECT_EQ(bytes, 4u);
    EXPECT_STREQ(static_cast<const char*>(data), "0123");
    whole->UnlockData(data);
    whole->Release();
    ranges->Release();

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string full = m_system + "/full";
    auto write = [&] {
        LimitFileSize(4096);
        IFileAsync* out = PlatformFileOpenAsync(Wide(full).c_str(), FILE_ASYNC_READ_WRITE, FILE_MODE_CREATE_ALWAYS,
                                                nullptr, nullptr);
        std::string data(10000, 'x');
        Recorder written;
        u32 writeId = 0;
        out->WriteAsync(0, 0, u32(data.size()), data.data(), &written, &writeId);
        out->Wait(writeId, 0xFFFFFFFF);
        Eventually([&] { return written.writes.load() == 1; });
        out->Close();
        fprintf(stderr, "wrote %u\n", written.lastBytes.load());
        _exit(written.writes.load() == 1 ? 0 : 2);
    };
    EXPECT_EXIT(write(), testing::ExitedWithCode(0),
                "Disk write of '.*/full' failed at byte 4096: File too large(.|\n)*wrote 4096");
}

// Refuses the first attempts with "short of resources", then lets transfers through.
std::atomic<int> s_refusals;
std::atomic<int> s_attempts;
u32 RefuseSome(bool, u64, u32) {
    ++s_attempts;
    return s_refusals.fetch_sub(1) > 0 ? 1450 + (s_attempts % 6) : 0;
}

TEST_F(FileTest, ShortOfResourcesSplitsRetriesAndQueues) {
    const u32 bytes = 10 * 1024 * 1024 + 123;
    std::string content(bytes, 0);
    for (u32 i = 0; i < bytes; ++i)
        content[i] = char(i * 7 + (i >> 13));
    std::string name = Make("big", content);
    IFileAsync* file = PlatformFileOpenAsync(Wide(name).c_str(), FILE_ASYNC_READ_WRITE, FILE_MODE_OPEN_EXISTING,
                                             nullptr, nullptr);
    ASSERT_TRUE(file);
    PlatformFileSetIssueHook(RefuseSome);
    for (int refusals : {1, 2, 3}) {
        // Asynchronous: split, and queued for "FilePendingThread" when a chunk is refused.
        std::vector<char> buf(bytes);
        Recorder rec;
        u32 id;
        s_refusals = refusals;
        file->ReadAsync(0, 0, bytes, buf.data(), &rec, &id);
        EXPECT_TRUE(file->Wait(id, 0xFFFFFFFF));
        EXPECT_TRUE(Eventually([&] { return rec.reads.load() == 1; }));
        EXPECT_EQ(rec.reads.load(), 1);
        EXPECT_TRUE(memcmp(buf.data(), content.data(), bytes) == 0) << refusals;
        // Synchronous: split and retried.
        std::vector<char> sync(bytes);
        s_refusals = refusals;
        file->Read(0, 0, bytes, sync.data());
        EXPECT_TRUE(memcmp(sync.data(), content.data(), bytes) == 0) << refusals;
    }
    file->Close();
    EXPECT_TRUE(Eventually([] { return PlatformPerfGet(PERF_FILE_READ_BYTES) == 0; }));
}

// ---- Whole-file objects ----

TEST_F(FileTest, EmptyFileLocksAsTwoZeroBytes) {
    std::u16string path = Wide(Make("empty", ""));
    IFile* file;
    ASSERT_TRUE(PlatformFileOpen(path.c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &file, nullptr));
    u32 bytes = 7;
    auto* data = static_cast<const u8*>(file->LockData(&bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 0);
    EXPECT_TRUE(file->IsReady());
    file->UnlockData(data);
    file->Release();
}

TEST_F(FileTest, OtherSpellingsShareOneObject) {
    Make("Asset.TXT", "content");
    mkdir((m_system + "/sub").c_str(), 0755);
    std::u16string exact = Wide(m_system + "/Asset.TXT");
    std::string backslashed = m_system + "/sub/../asset.txt";
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    IFile* a;
    IFile* b;
    u32 error = 9;
    ASSERT_TRUE(PlatformFileOpen(exact.c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &a, &error));
    ASSERT_TRUE(PlatformFileOpen(Wide(backslashed).c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &b, &error));
    EXPECT_EQ(a, b);
    EXPECT_EQ(error, 0u);
    u32 bytes;
    const void* data = b->LockData(&bytes);
    // The read's own reference goes once its completion has been dispatched.
    EXPECT_TRUE(Eventually([&] { return a->GetRefCount() == 2; }));
    EXPECT_STREQ(static_cast<const char*>(data), "content");
    a->UnlockData(data);
    a->Release();
    b->Release();
}

TEST_F(FileTest, LockBeforeWriteKeepsOldBytes) {
    std::string name = Make("rewrite", "old content that is long");
    IFile* file;
    ASSERT_TRUE(PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, FILE_MODE_OPEN_ALWAYS, &file,
                                 nullptr));
    u32 bytes;
    const void* old = file->LockData(&bytes);
    file->Write(3, "new");
    u32 newBytes;
    const void* fresh = file->LockData(&newBytes);
    EXPECT_STREQ(static_cast<const char*>(old), "old content that is long");
    EXPECT_STREQ(static_cast<const char*>(fresh), "new");
    EXPECT_EQ(newBytes, 3u);
    file->UnlockData(old);
    file->UnlockData(fresh);
    u64 time = file->GetTime();
    file->Write(0, "");
    EXPECT_EQ(file->LockData(&bytes), file->LockData(&bytes));
    EXPECT_EQ(bytes, 0u);
    // Three locks on one buffer, all given back.
    const void* data = file->LockData(&bytes);
    file->UnlockData(data);
    file->UnlockData(data);
    file->UnlockData(data);
    EXPECT_EQ(file->GetTime(), time);
    file->Release();
    EXPECT_EQ(Read(name), "");
}

TEST_F(FileTest, SharedReadersRefuseWritersUntilReleased) {
    std::u16string path = Wide(Make("guarded", "abc"));
    IFile* reader;
    IFile* other;
    u32 error = 0;
    ASSERT_TRUE(PlatformFileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_SHARED, FILE_MODE_OPEN_EXISTING, &reader, &error));
    EXPECT_FALSE(PlatformFileOpen(path.c_str(), FILE_OPEN_WRITE, FILE_MODE_OPEN_ALWAYS, &other, &error));
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    reader->UnlockData(reader->LockData(nullptr));
    reader->Release();
    EXPECT_TRUE(Eventually([] { return PlatformPerfGet(PERF_FILES) == 0; }));
    // A plain reader holds the file read-only as well, sharing it with readers elsewhere
    // (an exclusive lock of another process's is refused). A writer shares its object and
    // takes the file for itself, unless a reader elsewhere holds it meanwhile.
    ASSERT_TRUE(PlatformFileOpen(path.c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &reader, &error));
    int elsewhere = open(std::string(path.begin(), path.end()).c_str(), O_RDONLY);
    ASSERT_GE(elsewhere, 0);
    EXPECT_EQ(flock(elsewhere, LOCK_SH | LOCK_NB), 0);
    EXPECT_NE(flock(elsewhere, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(flock(elsewhere, LOCK_SH | LOCK_NB), 0);  // the refused change let the lock go
    EXPECT_FALSE(PlatformFileOpen(path.c_str(), FILE_OPEN_WRITE, FILE_MODE_OPEN_ALWAYS, &other, &error));
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    close(elsewhere);
    ASSERT_TRUE(PlatformFileOpen(path.c_str(), FILE_OPEN_WRITE, FILE_MODE_OPEN_ALWAYS, &other, &error));
    EXPECT_EQ(other, reader);
    EXPECT_EQ(error, FILE_ERROR_NONE);
    elsewhere = open(std::string(path.begin(), path.end()).c_str(), O_RDONLY);
    ASSERT_GE(elsewhere, 0);
    EXPECT_NE(flock(elsewhere, LOCK_SH | LOCK_NB), 0);
    close(elsewhere);
    other->Release();
    reader->Release();
    EXPECT_TRUE(Eventually([] { return PlatformPerfGet(PERF_FILES) == 0; }));
}

TEST_F(FileTest, ReleaseDuringReadClosesAfterIt) {
    std::string name = Make("inflight", std::string(8 * 1024 * 1024, 'q'));
    IFile* file;
    ASSERT_TRUE(PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &file, nullptr));
    file->Release();
    // The read holds the object; once it completes the disk file is closed and freed.
    EXPECT_TRUE(Eventually([] { return PlatformPerfGet(PERF_FILES) == 0; }));
    EXPECT_TRUE(Eventually([] { return PlatformPerfGet(PERF_FILE_READ_BYTES) == 0; }));
}

// Holds every read back ("short of resources": "FilePendingThread" retries it) while set.
std::atomic<bool> s_holdReads;
u32 HoldReads(bool write, u64, u32) { return !write && s_holdReads ? 1450 : 0; }

// A program that loads a file (as a shared reader) and saves it at once: its reader let go
// while the read was still in flight. The writer's open waits for that read instead of
// being refused; a shared reader still held refuses the writer at once.
TEST_F(FileTest, WriterWaitsForTheReadOfAReleasedReader) {
    std::string name = Make("loaded", "old content");
    std::u16string path = Wide(name);
    s_holdReads = true;
    PlatformFileSetIssueHook(HoldReads);
    IFile* reader;
    ASSERT_TRUE(PlatformFileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_SHARED, FILE_MODE_OPEN_EXISTING, &reader,
                                 nullptr));
    EXPECT_FALSE(reader->IsReady());
    IFile* writer = nullptr;
    u32 error = 0;
    EXPECT_FALSE(PlatformFileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, FILE_MODE_OPEN_ALWAYS, &writer,
                                  &error));
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    reader->Release();

    std::atomic<bool> opening{false}, opened{false};
    bool saved = false;
    std::thread save([&] {
        opening = true;
        saved = PlatformFileOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, FILE_MODE_OPEN_ALWAYS, &writer,
                                 &error);
        opened = true;
    });
    while (!opening)
        usleep(1000);
    // The read cannot complete while it is held: the open is still waiting for it.
    usleep(200000);
    EXPECT_FALSE(opened);
    s_holdReads = false;
    save.join();
    ASSERT_TRUE(saved);
    writer->Write(11, "new content");
    writer->UnlockData(writer->LockData(nullptr));
    writer->Release();
    EXPECT_TRUE(Eventually([] { return PlatformPerfGet(PERF_FILES) == 0; }));
    EXPECT_EQ(Read(name), "new content");
}

// Beyond 4 GiB the byte count cannot hold the size; from 2 GiB on no heap block can hold
// the content. Both are refused to a whole read, never a failed assertion, with an error
// that says so and one line naming the file as the system does; a reader of ranges (the
// image loader's first look) opens it. (Sparse files: nothing is read.)
TEST_F(FileTest, FileTooLargeToReadWholeIsRefused) {
    LogAddCallback(CaptureLog);
    for (long long bytes : {0x100000000ll, 0x80000000ll, 0x7FFFFFF0ll}) {
        s_errors.clear();
        std::string name = m_system + "/huge";
        int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(bytes)), 0);
        close(fd);
        IFile* file = reinterpret_cast<IFile*>(1);
        u32 error = 0;
        EXPECT_FALSE(PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &file, &error))
            << bytes;
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(error, FILE_ERROR_TOO_LARGE);
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"File '" + name + "' is too large to read whole"});
        EXPECT_EQ(PlatformPerfGet(PERF_FILES), 0u);
        // A reader of ranges never holds it whole: it opens, without a line.
        s_errors.clear();
        ASSERT_TRUE(PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ | FILE_OPEN_RANGES, FILE_MODE_OPEN_EXISTING,
                                     &file, &error));
        file->Release();
        EXPECT_TRUE(s_errors.empty());
    }
    LogRemoveCallback(CaptureLog);
}

TEST_F(FileTest, ShutdownReportsFilesStillOpen) {
    std::string name = Make("leaked", "x");
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            IFile* file;
            PlatformFileOpen(Wide(name).c_str(), FILE_OPEN_READ, FILE_MODE_OPEN_EXISTING, &file, nullptr);
            file->LockData(nullptr);
            PlatformShutdown();
        },
        testing::ExitedWithCode(1), "fatal 3: Error: file '.*leaked' still open");
}

// A transfer of no bytes shows in no byte counter; shutdown still waits for it to
// complete (here its completion closes the file) before it reports files left open.
TEST_F(FileTest, ShutdownWaitsForAZeroByteReadInFlight) {
    std::u16string path = Wide(Make("empty", ""));
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintReport, 0, 0);
            struct Closer : Recorder {
                std::atomic<bool> entered{false};
                std::atomic<bool> release{false};
                void OnReadComplete(IFileAsync* file, u32, u32, u32, u32, void*) override {
                    entered = true;
                    while (!release)
                        usleep(1000);
                    file->Close();
                }
            } closer;
            IFileAsync* file =
                PlatformFileOpenAsync(path.c_str(), FILE_ASYNC_READ, FILE_MODE_OPEN_EXISTING, nullptr, nullptr);
            char buffer[1];
            u32 id = 0;
            file->ReadAsync(0, 0, 0, buffer, &closer, &id);
            while (!closer.entered)
                usleep(1000);
            std::thread later([&closer] {
                usleep(100000);
                closer.release = true;
            });
            PlatformShutdown();
            later.join();
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
