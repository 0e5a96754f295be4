// JPEG speed in Mpix/s: our decoder on a 2048 x 2048 quality-90 4:2:0 file beside
// libjpeg-turbo's tjDecompress2 to BGRX, and our writer (GDI+ stand-in, quality 95)
// beside a direct tjCompress2 of the same pixels with the same (accurate integer)
// transform; tjDecompress2 runs with its default flags. Run once as is and once with
// JSIMD_FORCENONE=1 to see libjpeg-turbo without its SIMD code.

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <cmath>
#include <vector>

#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/ImgMem.h"

namespace {

// One generated picture feeds everything: both writers compress Pixels, and both decoders read
// File, which is that picture compressed once by libjpeg-turbo. The two are function statics built
// on first use, and File calls Pixels through Compress. The decoders fetch File before their loop,
// which keeps the compression out of the timing. Each benchmark ends with SetRate, which needs the
// final iteration count and so must follow the loop.
constexpr int BENCH_SIZE = 2048;
constexpr double BENCH_MPIX = double(BENCH_SIZE) * BENCH_SIZE / 1e6;

// Gradients with fine texture, as BGRX.
const std::vector<u8>& Pixels() {
    static const std::vector<u8> pixels = [] {
        std::vector<u8> p(size_t(BENCH_SIZE) * BENCH_SIZE * 4);
        u32 seed = 1;
        for (int y = 0; y < BENCH_SIZE; ++y)
            for (int x = 0; x < BENCH_SIZE; ++x) {
                // The sequence wraps in 32 bits and starts from a fixed seed, so the texture is
                // the same in each run. The noise is -8 to 7.
                seed = seed * 1103515245 + 12345;
                int noise = int((seed >> 16) & 15) - 8;
                u8* q = &p[(size_t(y) * BENCH_SIZE + x) * 4];
                q[0] = u8(std::clamp(int(128 + 100 * std::sin(x * 0.01) + noise), 0, 255));
                q[1] = u8(std::clamp(int(128 + 100 * std::cos(y * 0.013 + x * 0.004) + noise), 0, 255));
                // The clamp matters for this channel: (x + y) / 16 reaches 255 in the far corner,
                // and with noise 7 the sum is 270. The two waves above stay within 20 to 235.
                q[2] = u8(std::clamp((x + y) / 16 + noise + 8, 0, 255));
                q[3] = 255;
            }
        return p;
    }();
    return pixels;
}

std::vector<u8> Compress(int quality) {
    tjhandle tj = tjInitCompress();
    // A null pointer makes tjCompress2 allocate the output, which must go back through tjFree; the
    // bytes are copied to a vector before that. The pitch of 0 means tightly packed rows.
    unsigned char* out = nullptr;
    unsigned long bytes = 0;
    tjCompress2(tj, Pixels().data(), BENCH_SIZE, 0, BENCH_SIZE, TJPF_BGRX, &out, &bytes, TJSAMP_420, quality, 0);
    std::vector<u8> file(out, out + bytes);
    tjFree(out);
    tjDestroy(tj);
    return file;
}

const std::vector<u8>& File() {
    static const std::vector<u8> file = Compress(90);
    return file;
}

void SetRate(benchmark::State& state) {
    // The counter holds the pixels of all passes and is divided by the elapsed time: 100 passes in
    // 2 s give 419.4 / 2, about 210 Mpix/s.
    state.counters["Mpix/s"] = benchmark::Counter(BENCH_MPIX * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_JpegDecodeOurs(benchmark::State& state) {
    const std::vector<u8>& file = File();
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    if (!ImgJpegIdentify(file.data(), u32(file.size()), &format, &dims, &levels)) {
        state.SkipWithError("not identified");
        return;
    }
    // One image serves all passes, as out does in the libjpeg-turbo benchmark, so neither decoder
    // is timed with an allocation of its output.
    ImgBits bits = ImgMemAlloc(format, dims, levels, nullptr);
    for (auto _ : state) {
        // Repeated inside the loop so that reading the header is timed, as tjDecompress2 also
        // reads it on each call.
        ImgJpegIdentify(file.data(), u32(file.size()), &format, &dims, &levels);
        benchmark::DoNotOptimize(ImgJpegDecode(file.data(), u32(file.size()), format, dims, levels, bits, nullptr));
    }
    ImgMemFree(bits);
    SetRate(state);
}
BENCHMARK(BM_JpegDecodeOurs)->Unit(benchmark::kMillisecond);

void BM_JpegDecodeTurbo(benchmark::State& state) {
    const std::vector<u8>& file = File();
    std::vector<u8> out(size_t(BENCH_SIZE) * BENCH_SIZE * 4);
    tjhandle tj = tjInitDecompress();
    for (auto _ : state)
        benchmark::DoNotOptimize(tjDecompress2(tj, file.data(), file.size(), out.data(), BENCH_SIZE, 0, BENCH_SIZE,
                                               TJPF_BGRX, 0));
    tjDestroy(tj);
    SetRate(state);
}
BENCHMARK(BM_JpegDecodeTurbo)->Unit(benchmark::kMillisecond);

void BM_JpegWriteOurs(benchmark::State& state) {
    const void* level = Pixels().data();
    ImgFileData file;
    file.SetGrowStep(65536);
    for (auto _ : state) {
        // Each pass starts from an empty file, and the bytes counter after the loop shows the size
        // of the last one.
        file.SetCount(0);
        benchmark::DoNotOptimize(
            ImgJpegWrite(&level, nullptr, GR_FORMAT_XRGB_8888, {BENCH_SIZE, BENCH_SIZE}, 1, &file));
    }
    SetRate(state);
    state.counters["bytes"] = file.Count();
}
BENCHMARK(BM_JpegWriteOurs)->Unit(benchmark::kMillisecond);

void BM_JpegWriteTurbo(benchmark::State& state) {
    tjhandle tj = tjInitCompress();
    unsigned long bytes = 0;
    for (auto _ : state) {
        // Reset to null each pass, so the library allocates a new buffer every time and that cost
        // is in the timing.
        unsigned char* out = nullptr;
        benchmark::DoNotOptimize(tjCompress2(tj, Pixels().data(), BENCH_SIZE, 0, BENCH_SIZE, TJPF_BGRX, &out, &bytes,
                                             TJSAMP_420, 95, TJFLAG_ACCURATEDCT));
        tjFree(out);
    }
    tjDestroy(tj);
    SetRate(state);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_JpegWriteTurbo)->Unit(benchmark::kMillisecond);

}  // namespace
