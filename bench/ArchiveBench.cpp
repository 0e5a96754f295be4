// The archive container: 10000 small streams written through the file API with
// auto-commit on (streams per second, every commit flushed with fdatasync), and the
// repair of a 256 MiB archive (MB/s): checking every stream's CRC when the archive is
// marked for repair, and searching the whole file for the newest table first when the
// header's table is lost. The containers live in a temporary directory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Standalone/Startup.h"
#include "Services/Archive/ArchiveFile.h"
#include "Services/Archive/ArchiveFormat.h"
#include "Services/File/FileArchive.h"

namespace {

constexpr u32 VERSION = 1;
constexpr u32 SMALL_WRITES = 10000;
constexpr u32 REPAIR_STREAMS = 256;
constexpr u32 REPAIR_STREAM_BYTES = 1u << 20;

const std::string& TempDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/corvane-archivebench-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        return std::string(pattern);
    }();
    return dir;
}

std::u16string Wide(const std::string& path) {
    wchar wide[MAX_PATH_CHARS];
    PlatformPathFromSystem(path.c_str(), wide, MAX_PATH_CHARS);
    return wide;
}

// Waits until the archive's commits are over (only the handle and this look hold it).
void WaitIdle(HArchive archive) {
    IArchive* archiveInterface;
    ArchiveGetInterface(archive, &archiveInterface);
    while (archiveInterface->GetRefCount() > 2)
        usleep(100);
    archiveInterface->Release();
}

void BM_SmallWritesAutoCommit(benchmark::State& state) {
    std::string path = TempDir() + "/small.arc";
    std::string payload(100, 'a');
    for (auto _ : state) {
        state.PauseTiming();
        unlink(path.c_str());
        HArchive archive = ArchiveOpen(Wide(path).c_str(), VERSION, FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr, nullptr);
        ArchiveSetDefault(archive);
        WaitIdle(archive);
        state.ResumeTiming();
        for (u32 id = 1; id <= SMALL_WRITES; ++id) {
            wchar idPath[4];
            ArchiveMakeFilePath(id, 0, idPath);
            payload[0] = char(id);
            HFile file = FileOpen(idPath, FILE_OPEN_WRITE);
            FileWrite(file, payload.data(), u32(payload.size()));
            HandleClose(file);
        }
        WaitIdle(archive);
        state.PauseTiming();
        HandleClose(archive);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SMALL_WRITES);
    unlink(path.c_str());
}

std::string s_repairPath;

// A 256 MiB archive of 1 MiB raw streams, made once.
const std::string& RepairArchive() {
    static std::string path = [] {
        std::string file = TempDir() + "/repair.arc";
        HArchive archive = ArchiveOpen(Wide(file).c_str(), VERSION, FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr, nullptr);
        IArchive* archiveInterface;
        ArchiveGetInterface(archive, &archiveInterface);
        archiveInterface->SetAutoCommit(0);
        std::vector<u8> data(REPAIR_STREAM_BYTES);
        for (u32 id = 1; id <= REPAIR_STREAMS; ++id) {
            for (u32 i = 0; i < REPAIR_STREAM_BYTES; ++i)
                data[i] = u8((i * 2654435761u + id) >> 11);
            archiveInterface->WriteRaw(id, 0, data.data(), REPAIR_STREAM_BYTES, 0);
        }
        archiveInterface->SetAutoCommit(0);
        archiveInterface->Release();
        WaitIdle(archive);
        HandleClose(archive);
        s_repairPath = file;
        return file;
    }();
    return path;
}

// Header tail values that force a repair on a read-only open (which leaves the file as
// it is, so every iteration repairs again).
void RepairWith(benchmark::State& state, bool lostTable) {
    const std::string& path = RepairArchive();
    int fd = open(path.c_str(), O_RDWR);
    Archive::Header header;
    if (pread(fd, &header, sizeof(header), 0) != sizeof(header))
        abort();
    Archive::Header marked = header;
    if (lostTable)
        marked.mftOffset = ~0ull >> 1;
    else
        marked.flags |= Archive::FLAG_NEEDS_REPAIR;
    if (pwrite(fd, &marked, sizeof(marked), 0) != sizeof(marked))
        abort();
    off_t length = lseek(fd, 0, SEEK_END);
    std::u16string wide = Wide(path);
    for (auto _ : state) {
        HArchive archive = ArchiveOpen(wide.c_str(), VERSION, FILE_OPEN_READ, nullptr, nullptr);
        if (!archive)
            abort();
        HandleClose(archive);
    }
    if (pwrite(fd, &header, sizeof(header), 0) != sizeof(header))
        abort();
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}

void BM_RepairCheck(benchmark::State& state) { RepairWith(state, false); }
void BM_RepairSearch(benchmark::State& state) { RepairWith(state, true); }

}  // namespace

BENCHMARK(BM_SmallWritesAutoCommit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RepairCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepairSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    ArchiveStartup();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!s_repairPath.empty())
        unlink(s_repairPath.c_str());
    rmdir(TempDir().c_str());
    return 0;
}
