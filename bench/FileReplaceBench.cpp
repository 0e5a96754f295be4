// A loop of 1,000 saves (1,000 files of 4 KB each, written over the last loop's) through
// FileReplace, in a folder that holds 0 or 20,000 other files, against the same loop in
// Python with the standard library: a temporary file beside the target
// (tempfile.NamedTemporaryFile), fsync, os.replace, and an fsync of the folder, which is
// what a save must do to last. The Python loop times itself (the interpreter's start is
// not counted). Ratios: ours against Python in each folder, and ours in the full folder
// against ours in the empty one (a save's cost should not grow with the folder).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "Core/Standalone/Startup.h"
#include "Services/File/FileReplace.h"

namespace {

constexpr int SAVES = 1000;
constexpr size_t FILE_BYTES = 4096;

// A folder of its own for each size, with that many other files in it.
const std::string& Folder(int others) {
    static std::string folders[2];
    std::string& folder = folders[others ? 1 : 0];
    if (folder.empty()) {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-savebench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        folder = pattern;
        for (int i = 0; i < others; ++i)
            if (FILE* file = fopen((folder + "/other-" + std::to_string(i) + ".dat").c_str(), "wb"))
                fclose(file);
    }
    return folder;
}

void BM_SaveLoop(benchmark::State& state) {
    const std::string& folder = Folder(int(state.range(0)));
    const std::string content(FILE_BYTES, 's');
    std::vector<std::u16string> paths;
    for (int i = 0; i < SAVES; ++i) {
        const std::string path = folder + "/save-" + std::to_string(i) + ".dat";
        paths.emplace_back(path.begin(), path.end());
    }
    for (auto _ : state)
        for (const std::u16string& path : paths)
            if (FileReplace(path.c_str(), content.data(), content.size()) != FILE_REPLACE_OK)
                state.SkipWithError("a save failed");
}
BENCHMARK(BM_SaveLoop)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* PYTHON_LOOP =
    "import os, sys, tempfile, time\n"
    "folder = sys.argv[1]\n"
    "content = b's' * 4096\n"
    "start = time.perf_counter()\n"
    "for i in range(1000):\n"
    "    path = os.path.join(folder, 'py-%d.dat' % i)\n"
    "    with tempfile.NamedTemporaryFile(dir=folder, delete=False) as f:\n"
    "        f.write(content)\n"
    "        f.flush()\n"
    "        os.fsync(f.fileno())\n"
    "    os.replace(f.name, path)\n"
    "    d = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)\n"
    "    os.fsync(d)\n"
    "    os.close(d)\n"
    "print(time.perf_counter() - start)\n";

void BM_PythonSaveLoop(benchmark::State& state) {
    const std::string& folder = Folder(int(state.range(0)));
    const std::string command = "python3 -c \"$CORVANE_BENCH_LOOP\" '" + folder + "'";
    setenv("CORVANE_BENCH_LOOP", PYTHON_LOOP, 1);
    for (auto _ : state) {
        double seconds = -1;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            if (fscanf(pipe, "%lf", &seconds) != 1)
                seconds = -1;
            pclose(pipe);
        }
        if (seconds < 0) {
            state.SkipWithError("python3 did not run the loop");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PythonSaveLoop)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    benchmark::Initialize(&argc, argv);
    CBenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios({{"BM_SaveLoop/0/real_time", "BM_PythonSaveLoop/0/manual_time"},
                          {"BM_SaveLoop/20000/real_time", "BM_PythonSaveLoop/20000/manual_time"},
                          {"BM_SaveLoop/20000/real_time", "BM_SaveLoop/0/real_time"}});
    benchmark::Shutdown();
    for (int others : {0, 20000})
        std::filesystem::remove_all(Folder(others));
    return 0;
}
