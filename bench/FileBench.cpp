// A whole-file read of 64 MiB through the file service (open, lock, unlock, close)
// against a plain read loop into one buffer, and re-opening a path that is already open.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Standalone/Startup.h"
#include "Services/File/File.h"

namespace {

// Times three ways of reading the same temporary file whole and, separately, opening a path that
// another handle already holds. The benchmarks share the path from TestFile, which writes the file
// on its first call and returns the same name afterwards; WidePath converts it for the file
// service. main deletes the file after the runs, so nothing may use the path later.
constexpr size_t FILE_BYTES = 64u << 20;

const std::string& TestFile() {
    static std::string path = [] {
        // mkstemp writes the chosen name over the X's, so this must be a writable array, copied
        // into the string only afterwards.
        char pattern[] = "/tmp/corvane-filebench-XXXXXX";
        int fd = mkstemp(pattern);
        std::vector<char> block(1 << 20, 'x');
        for (size_t written = 0; written < FILE_BYTES; written += block.size()) {
            // A failed mkstemp leaves fd at -1, so the first write fails and aborts here, as does
            // a short write.
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                abort();
        }
        close(fd);
        return std::string(pattern);
    }();
    return path;
}

std::u16string WidePath() {
    wchar wide[MAX_PATH_CHARS];
    PlatformPathFromSystem(TestFile().c_str(), wide, MAX_PATH_CHARS);
    return wide;
}

void BM_FileServiceWholeRead(benchmark::State& state) {
    std::u16string path = WidePath();
    for (auto _ : state) {
        HFile file = FileOpen(path.c_str(), FILE_OPEN_READ);
        u32 bytes = 0;
        const void* data = FileLockData(file, &bytes);
        benchmark::DoNotOptimize(data);
        FileUnlockData(file, data);
        HandleClose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_BYTES));
}

// Reads the whole test file into buffer with plain read calls.
void PlainRead(char* buffer) {
    int fd = open(TestFile().c_str(), O_RDONLY);
    size_t total = 0;
    ssize_t n;
    // Carries on after short reads. Once total reaches FILE_BYTES the request is for 0 bytes, read
    // returns 0 and the loop ends; an error, -1, ends it too.
    while ((n = read(fd, buffer + total, FILE_BYTES - total)) > 0)
        total += static_cast<size_t>(n);
    close(fd);
}

void BM_PlainReadLoop(benchmark::State& state) {
    std::vector<char> buffer(FILE_BYTES + 2);
    for (auto _ : state) {
        PlainRead(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_BYTES));
}

// The service reads into a new block each time, so the fair comparison pays for a
// fresh buffer as well.
void BM_PlainReadLoopFreshBuffer(benchmark::State& state) {
    for (auto _ : state) {
        // The vector zero-fills its 64 MiB and is freed again in each iteration, both inside the
        // timed loop.
        std::vector<char> buffer(FILE_BYTES + 2);
        PlainRead(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FILE_BYTES));
}

void BM_ReopenOpenPath(benchmark::State& state) {
    std::u16string path = WidePath();
    HFile held = FileOpen(path.c_str(), FILE_OPEN_READ);
    u32 bytes = 0;
    // The lock, evaluated first as the argument, is given back at once; held stays open through
    // the loop, so each FileOpen there meets an open path.
    FileUnlockData(held, FileLockData(held, &bytes));
    for (auto _ : state) {
        HFile again = FileOpen(path.c_str(), FILE_OPEN_READ);
        benchmark::DoNotOptimize(again);
        HandleClose(again);
    }
    HandleClose(held);
}

// Wall time includes the time spent blocked in reads, which CPU time would leave out.
BENCHMARK(BM_FileServiceWholeRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadLoopFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReopenOpenPath);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink(TestFile().c_str());
    return 0;
}
