#include "Services/PerfProfile/PerfProfile.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Services/File/File.h"

namespace {

u32 U32At(const std::string& data, size_t at) {
    u32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<u8>(data.at(at + i));
    return value;
}

struct Chunk {
    std::string tag;
    size_t at;    // of its header
    u32 bytes;    // with the header
};

// Splits a profile file into its chunks after the 12-byte header.
std::vector<Chunk> ChunksOf(const std::string& data) {
    std::vector<Chunk> chunks;
    for (size_t at = 12; at + 8 <= data.size();) {
        Chunk chunk{data.substr(at, 4), at, U32At(data, at + 4)};
        chunks.push_back(chunk);
        if (chunk.bytes < 8)
            break;
        at += chunk.bytes;
    }
    return chunks;
}

// The file as the engine reads it, through the file service.
std::string ReadThroughFileService(const wchar* path) {
    HFile file = FileOpen(path, FILE_OPEN_READ);
    if (!file)
        return "";
    u32 bytes = 0;
    const void* data = FileLockData(file, &bytes);
    std::string content(static_cast<const char*>(data), bytes);
    FileUnlockData(file, data);
    HandleClose(file);
    return content;
}

volatile u64 s_sink;
// Work for the sampler to find.
void Spin() {
    for (u64 i = 0; i < 2000000; ++i)
        s_sink = s_sink + i;
}

class PerfProfileTest : public TempDirTest {};

TEST_F(PerfProfileTest, FileHoldsWholeRingsForTheByteCount) {
    ASSERT_EQ(PerfProfileStart(1, 262144), 1);
    PerfProfileEvent(7);
    PerfProfileEvent(8);
    PerfProfileEvent(9);
    // Sampling runs while the target works; save until a sample has been taken.
    std::string data;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool sampled = false;
    while (!sampled && std::chrono::steady_clock::now() < end) {
        Spin();
        ASSERT_EQ(PerfProfileSave(At(u"run.perf").c_str()), 1);
        data = ReadThroughFileService(At(u"run.perf").c_str());
        sampled = data.size() > 12 + 14572 + 12 && U32At(data, 12 + 14572 + 12) != 0;
    }
    PerfProfileStop();
    PerfProfileStop();  // a second stop does nothing
    ASSERT_TRUE(sampled);

    EXPECT_EQ(data.substr(0, 4), "PERF");
    EXPECT_EQ(U32At(data, 4), 8u);
    EXPECT_NE(U32At(data, 8), 0u);
    std::vector<Chunk> chunks = ChunksOf(data);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].tag, "EVNT");
    EXPECT_EQ(chunks[0].bytes, 8u + 4 + 8 * 1820);
    EXPECT_EQ(U32At(data, chunks[0].at + 8), 1820u);
    EXPECT_EQ(chunks[1].tag, "SAMP");
    EXPECT_EQ(chunks[1].bytes, 8u + 4 + 36 * 7281);
    EXPECT_EQ(U32At(data, chunks[1].at + 8), 7281u);
    EXPECT_EQ(chunks[2].tag, "MMAP");
    EXPECT_EQ(chunks[2].at + chunks[2].bytes, data.size());

    // Events and samples share one sequence, so each number appears once.
    size_t events = chunks[0].at + 12;
    EXPECT_EQ(U32At(data, events + 4), 7u);
    EXPECT_EQ(U32At(data, events + 20), 9u);
    EXPECT_LT(U32At(data, events), U32At(data, events + 8));
    EXPECT_LT(U32At(data, events + 8), U32At(data, events + 16));
    EXPECT_EQ(U32At(data, events + 24), 0u);  // never written
    size_t sample = chunks[1].at + 12;
    for (size_t e = 0; e < 3; ++e)
        EXPECT_NE(U32At(data, sample), U32At(data, events + 8 * e));
    EXPECT_NE(U32At(data, sample + 4), 0u);
}

// A save that cannot be written answers 0 with one line saying why, and an older profile
// stays as it was: onto a folder, into a missing folder, and on a full disk (a file-size
// limit, in a process of its own), where the program goes on.
TEST_F(PerfProfileTest, AFailedSaveKeepsTheOldFileAndSaysWhy) {
    s_errors.clear();
    LogAddCallback(CaptureLog);
    mkdir((m_system + "/folder.perf").c_str(), 0755);
    EXPECT_EQ(PerfProfileSave(At(u"folder.perf").c_str()), 0);
    EXPECT_EQ(PerfProfileSave(At(u"missing\\run.perf").c_str()), 0);
    EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{
                                "PerfProfileSave - couldn't replace '" + m_system +
                                    "/folder.perf' (Is a directory); the previous file is unchanged",
                                "PerfProfileSave - couldn't open '" + m_system +
                                    "/missing/run.perf' for writing (No such file or directory); the previous file "
                                    "is unchanged"}));
    Make("old.perf", "old profile");
    auto save = [&] {
        LimitFileSize(64);
        s_errors.clear();
        const int saved = PerfProfileSave(At(u"old.perf").c_str());
        const bool logged = ErrorTexts() == std::vector<std::string>{"PerfProfileSave - couldn't write '" + m_system +
                                                                     "/old.perf' (File too large); the previous file "
                                                                     "is unchanged"};
        _exit(saved == 0 && logged && Read(m_system + "/old.perf") == "old profile" ? 0 : 2);
    };
    EXPECT_EXIT(save(), testing::ExitedWithCode(0), "");
    LogRemoveCallback(CaptureLog);
}

TEST(PerfProfileRingTest, ByteCountsWithoutARecordAreRefused) {
    EXPECT_EQ(PerfProfileStart(1, 0), 0);
    EXPECT_EQ(PerfProfileStart(1, 35), 0);   // no sample record
    EXPECT_EQ(PerfProfileStart(1, 143), 0);  // samples, but no event record
    ASSERT_EQ(PerfProfileStart(1000, 144), 1);
    PerfProfileEvent(1);
    PerfProfileEvent(2);  // the one-record ring wraps instead of dividing by zero
    PerfProfileStop();
}

TEST(PerfProfileRingTest, MisuseAsserts) {
    EXPECT_ASSERT(PerfProfileEvent(1), "report 0: m_active");
    EXPECT_ASSERT(
        {
            PerfProfileStart(1000, 1440);
            PerfProfileStart(1000, 1440);
        },
        "report 0: !m_active");
}

// The samples of a profile file: {sequence, ip, return addresses}.
std::vector<std::vector<u32>> SamplesOf(const std::string& data) {
    std::vector<std::vector<u32>> samples;
    for (const Chunk& chunk : ChunksOf(data)) {
        if (chunk.tag != "SAMP")
            continue;
        for (u32 i = 0, count = U32At(data, chunk.at + 8); i < count; ++i) {
            std::vector<u32> sample;
            for (size_t at = chunk.at + 12 + 36 * i; sample.size() < 9; at += 4)
                sample.push_back(U32At(data, at));
            samples.push_back(sample);
        }
    }
    return samples;
}

struct ShallowTarget {
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    u32 caller = 0;
};

// A thread that profiles itself while it spins in its own first frame, under only the
// thread library's frames, and ends with the profiler running.
void* SpinUnderTheThreadStart(void* argument) {
    auto* target = static_cast<ShallowTarget*>(argument);
    target->caller = static_cast<u32>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    if (PerfProfileStart(1, 36 * 1024) != 1)
        return nullptr;
    target->started = true;
    while (!target->stop.load(std::memory_order_relaxed))
        s_sink = s_sink + 1;
    return nullptr;
}

// A stack shallower than eight frames leaves zeros after its last return address; the
// target's end stops the profiler before the sampler would look for it in vain.
TEST_F(PerfProfileTest, AShallowStackEndsWithZerosAndItsThreadsEndStopsSampling) {
    ShallowTarget target;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, SpinUnderTheThreadStart, &target), 0);
    std::vector<u32> found;
    for (int poll = 0; poll < 1000 && found.empty(); ++poll) {
        usleep(10000);
        if (!target.started || PerfProfileSave(At(u"shallow.perf").c_str()) != 1)
            continue;
        for (const std::vector<u32>& sample : SamplesOf(ReadThroughFileService(At(u"shallow.perf").c_str())))
            if (sample[0] && sample[2] == target.caller)
                found = sample;
    }
    s_errors.clear();
    LogAddCallback(CaptureLog);
    target.stop = true;
    pthread_join(thread, nullptr);
    usleep(20000);  // a sampler left running would look for the thread now
    LogRemoveCallback(CaptureLog);
    EXPECT_FALSE(PerfProfileActive());
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});

    ASSERT_FALSE(found.empty()) << "no sample in the thread's own frame";
    // The thread library's frames (one or two, and the sanitizer's start beside them)
    // end the walk.
    EXPECT_NE(found[3], 0u);
    EXPECT_EQ(found[8], 0u);
    for (size_t i = 4; i < 9; ++i) {
        if (!found[i - 1]) {
            EXPECT_EQ(found[i], 0u) << "return address " << i - 2;
        }
    }
}

struct MapRegion {
    u32 module, base, size, state, protection;
};

// Reads the MMAP body back.
void ReadMap(const TFArray<u8>& body, std::vector<std::string>* modules, std::vector<u32>* totals,
             std::vector<MapRegion>* regions) {
    std::string data(reinterpret_cast<const char*>(body.Ptr()), body.Count());
    u32 count = U32At(data, 0);
    size_t at = 4;
    for (u32 i = 0; i < count; ++i, at += 132) {
        modules->push_back(data.substr(at, 128).c_str());
        totals->push_back(U32At(data, at + 128));
    }
    u32 regionCount = U32At(data, at);
    at += 4;
    for (u32 i = 0; i < regionCount; ++i, at += 20)
        regions->push_back(MapRegion{U32At(data, at), U32At(data, at + 4), U32At(data, at + 8), U32At(data, at + 12),
                                     U32At(data, at + 16)});
    EXPECT_EQ(at, data.size());
}

TEST(PerfProfileMapTest, ModulesAndRegionsFromTheMaps) {
    const char* maps =
        "00400000-00401000 r--p 00000000 08:01 11 /usr/bin/demo\n"
        "00401000-00403000 r-xp 00001000 08:01 11 /usr/bin/demo\n"
        "00403000-00404000 rw-p 00000000 00:00 0 \n"
        "00500000-00501000 r--s 00000000 08:01 12 /tmp/data.bin\n"
        "7f0000000000-7f0000002000 r-xp 00000000 08:01 13 /lib/libc.so.6\n"
        "7f0000002000-7f0000003000 ---p 00002000 08:01 13 /lib/libc.so.6\n"
        "7f0000003000-7f0000004000 rwxp 00000000 00:00 0 [stack]\n";
    TFArray<u8> body;
    PerfWriteMemoryMap(maps, &body);
    std::vector<std::string> modules;
    std::vector<u32> totals;
    std::vector<MapRegion> regions;
    ReadMap(body, &modules, &totals, &regions);
    ASSERT_EQ(modules, (std::vector<std::string>{"/usr/bin/demo", "/lib/libc.so.6"}));
    EXPECT_EQ(totals, (std::vector<u32>{0x3000, 0x3000}));
    const MapRegion expected[] = {
        {2, 0x0, 0x400000, 0x10000, 0x01},           // free, below the first mapping
        {0, 0x400000, 0x1000, 0x1000, 0x02},
        {0, 0x401000, 0x2000, 0x1000, 0x20},
        {2, 0x403000, 0x1000, 0x1000, 0x04},         // anonymous: outside every module
        {2, 0x404000, 0xFC000, 0x10000, 0x01},
        {2, 0x500000, 0x1000, 0x1000, 0x02},         // a data file is not a module
        {2, 0x501000, 0xFFAFF000, 0x10000, 0x01},    // the gap's size cut to 32 bits
        {1, 0x0, 0x2000, 0x1000, 0x20},              // 0x7f0000000000 cut to 32 bits
        {1, 0x2000, 0x1000, 0x2000, 0x00},           // reserved
        {2, 0x3000, 0x1000, 0x1000, 0x40},
    };
    ASSERT_EQ(regions.size(), std::size(expected));
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].module, expected[i].module) << i;
        EXPECT_EQ(regions[i].base, expected[i].base) << i;
        EXPECT_EQ(regions[i].size, expected[i].size) << i;
        EXPECT_EQ(regions[i].state, expected[i].state) << i;
        EXPECT_EQ(regions[i].protection, expected[i].protection) << i;
    }
}

TEST(PerfProfileMapTest, ModulesPast512CarryTheIndex512) {
    std::string maps;
    char line[128];
    for (int i = 0; i < 513; ++i) {
        snprintf(line, sizeof(line), "%x-%x r-xp 00000000 08:01 1 /lib/m%03d.so\n", 0x1000 * (i + 1), 0x1000 * (i + 2), i);
        maps += line;
    }
    TFArray<u8> body;
    PerfWriteMemoryMap(maps.c_str(), &body);
    std::vector<std::string> modules;
    std::vector<u32> totals;
    std::vector<MapRegion> regions;
    ReadMap(body, &modules, &totals, &regions);
    ASSERT_EQ(modules.size(), 512u);
    EXPECT_EQ(modules[511], "/lib/m511.so");
    ASSERT_EQ(regions.size(), 514u);  // the free page at 0, then one per module
    EXPECT_EQ(regions[512].module, 511u);
    EXPECT_EQ(regions[513].module, 512u);
}

}  // namespace
