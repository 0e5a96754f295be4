// CTEX files of a 1024 x 1024 DXT5 texture against zstd level 3 and zlib level 6 on the
// same raw blocks: encode and decode speed (bytes of raw blocks per second) and the file
// size ("bytes"). Two textures: large flat areas (a user interface sheet, a decal atlas)
// and a photographic one whose blocks are almost never solid. Argument 0 flat, 1 photo.

#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"
#include "bench/BenchRatio.h"

namespace {

// Builds two synthetic textures, compresses them to DXT5 once, and runs the same raw blocks
// through three lossless packers in both directions. TextureOf hands the shared textures to all
// six benchmarks, which fetch them before their loops so that building them isn't timed. The
// decoding benchmarks also pack their input beforehand and reuse one output buffer. Report counts
// raw bytes in both directions, so speeds compare directly however small the packed data is.
constexpr u32 SIDE = 1024;
constexpr u32 BLOCKS = (SIDE / 4) * (SIDE / 4);
// DXT5 stores each 4 x 4 block in 16 bytes: 256 * 256 blocks make 1048576 bytes.
constexpr u32 RAW_BYTES = BLOCKS * 16;

// The seed advances on every call, even where the noise goes unused, so a texture's content
// depends on the order in which its pixels are requested.
u32 Pixel(u32 kind, u32 x, u32 y, u32* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    u32 noise = *seed >> 24;
    if (kind == 0) {
        // Rectangles of flat colour and alpha, a quarter of the sheet a soft gradient.
        if (y >= 768)
            return 0xFF000000 | (x / 4) << 16 | (y - 768) << 8 | 0x40;
        // Seven columns (x / 160 is 0 to 6) give each rectangle its own number: x = 500, y = 200
        // is 3 + 7 * 2 = 17, and 17 % 3 = 2 selects alpha 0x80. Both 160 and 96 are multiples of
        // 4, so no block straddles an edge and each one here is solid.
        u32 cell = (x / 160) + 7 * (y / 96);
        u32 alpha = cell % 3 == 0 ? 0 : cell % 3 == 1 ? 0xFF : 0x80;
        return alpha << 24 | ((cell * 0x3D5A7) & 0xFFFFFF);
    }
    double fx = x / 37.0, fy = y / 23.0;
    // The two waves swing by 0.25 each around 0.5, so v stays within 0 to 1 and base within 0 to
    // 239.
    double v = 0.5 + 0.25 * std::sin(fx + std::cos(fy)) + 0.25 * std::sin(fy * 0.7 - fx * 0.3);
    u32 base = u32(v * 200) + noise % 40;
    // At the largest base, 239, green reaches at most 179 + 16 = 195 and blue falls to 136, so
    // each channel fits its byte.
    u32 r = std::min(255u, base), g = std::min(255u, base * 3 / 4 + noise % 17), b = std::min(255u, 255 - base / 2);
    return 0xFF000000 | r << 16 | g << 8 | b;
}

// The DXT5 level 0 of one texture, in the block layout of ImgMem.
struct Texture {
    ImgBits bits;
    explicit Texture(u32 kind) {
        bits = ImgMemAlloc(GR_FORMAT_DXT5, Coord2u(SIDE, SIDE), 1, nullptr);
        u32* blocks = static_cast<u32*>(bits[0]);
        // One seed runs through the whole texture and starts the same each time, so file sizes can
        // be compared between runs.
        u32 seed = 7;
        for (u32 by = 0; by < SIDE / 4; ++by)
            for (u32 bx = 0; bx < SIDE / 4; ++bx) {
                u32 pixels[16], words = 0;
                // i counts along the block's rows: i = 6 is column 2, row 1.
                for (u32 i = 0; i < 16; ++i)
                    pixels[i] = Pixel(kind, bx * 4 + i % 4, by * 4 + i / 4, &seed);
                // Blocks lie in row-major order, four u32 each: by = 2, bx = 3 starts at u32 (2 *
                // 256 + 3) * 4 = 2060. The position relies on that fixed size, so words isn't
                // read.
                ImgDxtEncode(blocks + (by * (SIDE / 4) + bx) * 4, &words, pixels, 3, 0);
            }
    }
    ~Texture() { ImgMemFree(bits); }
    const u8* Raw() const { return static_cast<const u8*>(bits[0]); }
};

// The first call builds both textures, whichever is asked for. kind must be 0 or 1, as it indexes
// the array unchecked.
const Texture& TextureOf(u32 kind) {
    static const Texture* s_textures[2] = {new Texture(0), new Texture(1)};  // kept to exit
    return *s_textures[kind];
}

// A ratio above 1 means the result is smaller than the raw blocks: 262144 bytes give 4.
void Report(benchmark::State& state, size_t fileBytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * RAW_BYTES);
    state.counters["bytes"] = double(fileBytes);
    state.counters["ratio"] = double(RAW_BYTES) / double(fileBytes);
}

void BM_CtexEncode(benchmark::State& state) {
    const Texture& t = TextureOf(u32(state.range(0)));
    ImgFileData file;
    file.SetGrowStep(65536);
    for (auto _ : state) {
        ImgCtexWrite(t.bits, nullptr, GR_FORMAT_DXT5, Coord2u(SIDE, SIDE), 1, &file);
        benchmark::DoNotOptimize(file.Ptr());
    }
    Report(state, file.Count());
}

void BM_CtexDecode(benchmark::State& state) {
    const Texture& t = TextureOf(u32(state.range(0)));
    ImgFileData file;
    file.SetGrowStep(65536);
    // The file is written once here, so the loop times decoding alone.
    ImgCtexWrite(t.bits, nullptr, GR_FORMAT_DXT5, Coord2u(SIDE, SIDE), 1, &file);
    ImgBits out = ImgMemAlloc(GR_FORMAT_DXT5, Coord2u(SIDE, SIDE), 1, nullptr);
    for (auto _ : state) {
        ImgCtexDecode(file.Ptr(), file.Count(), GR_FORMAT_DXT5, Coord2u(SIDE, SIDE), 1, out, nullptr);
        benchmark::DoNotOptimize(out[0]);
    }
    ImgMemFree(out);
    Report(state, file.Count());
}

// The bound covers the worst case, so the output can't run out of room; the resize then cuts the
// vector to the size actually written.
std::vector<u8> ZstdPack(const Texture& t) {
    std::vector<u8> out(ZSTD_compressBound(RAW_BYTES));
    out.resize(ZSTD_compress(out.data(), out.size(), t.Raw(), RAW_BYTES, 3));
    return out;
}

void BM_ZstdCompress(benchmark::State& state) {
    const Texture& t = TextureOf(u32(state.range(0)));
    std::vector<u8> out;
    // The timing includes the output vector that ZstdPack allocates in each round.
    for (auto _ : state)
        out = ZstdPack(t);
    Report(state, out.size());
}

void BM_ZstdDecompress(benchmark::State& state) {
    const Texture& t = TextureOf(u32(state.range(0)));
    std::vector<u8> packed = ZstdPack(t), out(RAW_BYTES);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()));
    Report(state, packed.size());
}

std::vector<u8> ZlibPack(const Texture& t) {
    // bytes carries the capacity into compress2 and the packed size out of it.
    uLongf bytes = compressBound(RAW_BYTES);
    std::vector<u8> out(bytes);
    compress2(out.data(), &bytes, t.Raw(), RAW_BYTES, 6);
    out.resize(bytes);
    return out;
}

void BM_ZlibCompress(benchmark::State& state) {
    const Texture& t = TextureOf(u32(state.range(0)));
    std::vector<u8> out;
    for (auto _ : state)
        out = ZlibPack(t);
    Report(state, out.size());
}

void BM_ZlibDecompress(benchmark::State& state) {
    const Texture& t = TextureOf(u32(state.range(0)));
    std::vector<u8> packed = ZlibPack(t), out(RAW_BYTES);
    for (auto _ : state) {
        // uncompress overwrites bytes with the size it produced, so the capacity is set afresh in
        // each round.
        uLongf bytes = RAW_BYTES;
        benchmark::DoNotOptimize(uncompress(out.data(), &bytes, packed.data(), packed.size()));
    }
    Report(state, packed.size());
}

}  // namespace

// Each argument becomes a suffix of the benchmark's name, such as "/0", which the pairs in main
// must spell out.
BENCHMARK(BM_CtexEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtexDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZstdCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZstdDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // The last two entries name the "bytes" counter set by Report, so they concern file size
    // instead of speed. The zlib benchmarks are in no pair.
    return BenchRatioMain(argc, argv,
                          {{"BM_CtexDecode/0", "BM_ZstdDecompress/0"},
                           {"BM_CtexDecode/1", "BM_ZstdDecompress/1"},
                           {"BM_CtexEncode/0", "BM_ZstdCompress/0"},
                           {"BM_CtexEncode/1", "BM_ZstdCompress/1"},
                           {"BM_CtexDecode/0", "BM_ZstdDecompress/0", "bytes"},
                           {"BM_CtexDecode/1", "BM_ZstdDecompress/1", "bytes"}});
}
