// Loading a TGA (run-length, ARGB 8888) and a 24-bit BMP file from disk through the
// engine's file layer and codecs (GrImageLoadFile, image freed each time), at 2048 x 2048
// and 4096 x 4096. A counter gives the CPU time a pixel; the goal is the 4096 file within
// 1.3x of the 2048 file's time a pixel (ratio lines compare that counter). The files
// stay in the page cache: the disk is not in the timing. Both files are larger than the
// reader's chunk, so both stream from the file on the calling thread: the copy out of
// the page cache is in the CPU time of each.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Core/Standalone/Startup.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "bench/BenchImgPattern.h"
#include "bench/BenchRatio.h"

namespace {

using Writer = u32 (*)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);

struct Files {
    std::string dir;
    Files() {
        char tmpl[] = "/tmp/imgfileloadXXXXXX";
        dir = mkdtemp(tmpl);
        for (u32 side : {2048u, 4096u}) {
            Write("tga", side, GR_FORMAT_ARGB_8888, ImgTgaWrite);
            Write("bmp", side, GR_FORMAT_RGB_888, ImgBmpWrite);
        }
    }
    ~Files() { std::filesystem::remove_all(dir); }

    std::string Path(const char* kind, u32 side) const { return dir + "/" + std::to_string(side) + "." + kind; }

    // Short runs and gradients, as in the codec benchmark.
    void Write(const char* kind, u32 side, int format, Writer write) {
        const Coord2u dims = {side, side};
        ImgBits bits = ImgMemAlloc(format, dims, 1, nullptr);
        BenchImgPattern(static_cast<u8*>(bits[0]), ImgFmtCalcLevelSize(format, dims, 0));
        ImgFileData file;
        file.SetGrowStep(1 << 20);
        write(bits, nullptr, format, dims, 1, &file);
        ImgMemFree(bits);
        FILE* f = fopen(Path(kind, side).c_str(), "wb");
        fwrite(file.Ptr(), 1, file.Count(), f);
        fclose(f);
    }
};

const Files& TheFiles() {
    static Files s_files;
    return s_files;
}

void BM_LoadFile(benchmark::State& state, const char* kind, u32 side) {
    std::string path = TheFiles().Path(kind, side);
    std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        ImgBits bits = nullptr;
        int format = 0;
        Coord2u dims = {0, 0};
        u32 levels = 0;
        if (!GrImageLoadFile(wide.c_str(), &bits, nullptr, &format, &dims, &levels) || dims.x != side)
            state.SkipWithError("not loaded");
        GrImageFree(bits);
    }
    state.counters["ns_pixel"] = benchmark::Counter(double(side) * side * 1e-9,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_LoadFile, Tga2048, "tga", 2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadFile, Tga4096, "tga", 4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadFile, Bmp2048, "bmp", 2048)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadFile, Bmp4096, "bmp", 4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    return BenchRatioMain(argc, argv,
                          {{"BM_LoadFile/Tga4096", "BM_LoadFile/Tga2048", "ns_pixel"},
                           {"BM_LoadFile/Bmp4096", "BM_LoadFile/Bmp2048", "ns_pixel"}});
}
