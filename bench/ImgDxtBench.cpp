// DXT1 and DXT5 compression of a 1024 x 1024 photograph-like image on one thread: the
// block codec (ImgDxtEncode) against libsquish (range fit and cluster fit) and stb_dxt.
// Each reports pixels per second and, in the counter "rmse", the root mean squared error
// per channel against the source (RGB for DXT1, RGBA for DXT5), every result decoded by
// the same decoder. Also decoding DXT5 through the ARGB 8888 blitter against libsquish's
// DecompressImage. Debian's libsquish may use OpenMP: run with OMP_NUM_THREADS=1.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

constexpr unsigned BENCH_SIDE = 1024;
constexpr unsigned BENCH_PIXELS = BENCH_SIDE * BENCH_SIDE;
constexpr unsigned BENCH_BLOCKS = BENCH_PIXELS / 16;

u32 Hash(u32 x, u32 y, u32 seed) {
    u32 h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Smooth noise in 0 ... 1: bilinear between hashed lattice values, cell pixels apart.
float Smooth(unsigned x, unsigned y, unsigned cell, u32 seed) {
    unsigned cx = x / cell, cy = y / cell;
    float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
    auto v = [&](unsigned i, unsigned j) { return float(Hash(cx + i, cy + j, seed) & 0xFFFF) / 65535.0f; };
    float top = v(0, 0) + (v(1, 0) - v(0, 0)) * fx, bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * fx;
    return top + (bottom - top) * fy;
}

u32 Byte(float v) { return v < 0 ? 0 : v > 255 ? 255 : u32(v); }

std::vector<u32> MakePhoto(bool alpha) {
    std::vector<u32> pixels(BENCH_PIXELS);
    for (unsigned y = 0; y < BENCH_SIDE; ++y) {
        for (unsigned x = 0; x < BENCH_SIDE; ++x) {
            float v = float(y) / BENCH_SIDE, n = 0.6f * Smooth(x, y, 128, 1) + 0.4f * Smooth(x, y, 9, 2);
            float r, g, b;
            if (v < 0.4f) {
                r = 70 + 300 * v;
                g = 120 + 220 * v;
                b = 230 - 30 * v + 20 * n;
            } else {
                r = 60 + 120 * n;
                g = 80 + 90 * n;
                b = 25 + 50 * n;
            }
            for (unsigned disc = 0; disc < 6; ++disc) {
                float dx = float(x) - float(150 + disc * 150), dy = float(y) - float(300 + (disc % 3) * 220);
                if (dx * dx + dy * dy < 70.0f * 70.0f) {
                    r = 40.0f * disc + 30;
                    g = 200 - 25.0f * disc;
                    b = 90 + 20.0f * (disc % 2) + 60 * n;
                }
            }
            float grain = float(Hash(x, y, 3) % 13) - 6.0f;
            u32 a = alpha ? Byte(255 * Smooth(x, y, 64, 4) * 1.4f - 40) : 255;
            pixels[y * BENCH_SIDE + x] = a << 24 | Byte(r + grain) << 16 | Byte(g + grain) << 8 | Byte(b + grain);
        }
    }
    return pixels;
}

// ARGB 8888: a graded sky over textured ground, discs with hard edges, grain, and (for
// DXT5) an alpha of soft blobs, so blocks range from flat to busy as in a photograph.
// DXT1 is measured opaque: its one-bit alpha would otherwise dominate the colour error.
const std::vector<u32>& Photo(bool dxt5) {
    static const std::vector<u32> images[2] = {MakePhoto(false), MakePhoto(true)};
    return images[dxt5];
}

std::vector<u8> MakeRgba(bool dxt5) {
    std::vector<u8> bytes(BENCH_PIXELS * 4);
    const std::vector<u32>& argb = Photo(dxt5);
    for (unsigned i = 0; i < BENCH_PIXELS; ++i) {
        bytes[4 * i] = u8(argb[i] >> 16);
        bytes[4 * i + 1] = u8(argb[i] >> 8);
        bytes[4 * i + 2] = u8(argb[i]);
        bytes[4 * i + 3] = u8(argb[i] >> 24);
    }
    return bytes;
}

// The image as R, G, B, A bytes, the order libsquish and stb_dxt read.
const std::vector<u8>& PhotoRgba(bool dxt5) {
    static const std::vector<u8> rgba[2] = {MakeRgba(false), MakeRgba(true)};
    return rgba[dxt5];
}

// Blocks are stored in row-major block order, 8 or 16 bytes each.
double Rmse(const std::vector<u8>& blocks, bool dxt5) {
    const std::vector<u32>& source = Photo(dxt5);
    unsigned blockBytes = dxt5 ? 16 : 8;
    double sum = 0;
    for (unsigned b = 0; b < BENCH_BLOCKS; ++b) {
        u32 texels[16];
        ImgDxtDecode(texels, &blocks[size_t(b) * blockBytes], dxt5 ? 3 : 1, 0);
        unsigned bx = b % (BENCH_SIDE / 4) * 4, by = b / (BENCH_SIDE / 4) * 4;
        for (unsigned i = 0; i < 16; ++i) {
            u32 want = source[(by + i / 4) * BENCH_SIDE + bx + i % 4];
            for (unsigned shift = 0; shift < (dxt5 ? 32u : 24u); shift += 8) {
                double d = double(texels[i] >> shift & 0xFF) - double(want >> shift & 0xFF);
                sum += d * d;
            }
        }
    }
    return std::sqrt(sum / (double(BENCH_PIXELS) * (dxt5 ? 4 : 3)));
}

// Gathers block b's pixels (ARGB, or RGBA bytes when RGBA) into 16 u32.
template <bool RGBA>
void Gather(u32* texels, unsigned b, bool dxt5) {
    unsigned bx = b % (BENCH_SIDE / 4) * 4, by = b / (BENCH_SIDE / 4) * 4;
    for (unsigned r = 0; r < 4; ++r) {
        size_t at = size_t(by + r) * BENCH_SIDE + bx;
        if constexpr (RGBA)
            std::memcpy(&texels[4 * r], &PhotoRgba(dxt5)[at * 4], 16);
        else
            std::memcpy(&texels[4 * r], &Photo(dxt5)[at], 16);
    }
}

void Finish(benchmark::State& state, const std::vector<u8>& blocks, bool dxt5) {
    state.SetItemsProcessed(int64_t(state.iterations()) * BENCH_PIXELS);
    state.counters["rmse"] = Rmse(blocks, dxt5);
}

void BM_ImgDxtEncode(benchmark::State& state) {
    bool dxt5 = state.range(0) == 5;
    std::vector<u8> blocks(BENCH_BLOCKS * (dxt5 ? 16 : 8));
    for (auto _ : state) {
        u8* out = blocks.data();
        for (unsigned b = 0; b < BENCH_BLOCKS; ++b) {
            u32 texels[16], block[4], dwords;
            Gather<false>(texels, b, dxt5);
            ImgDxtEncode(block, &dwords, texels, dxt5 ? 3 : 1, 0);
            std::memcpy(out, block, dwords * 4);
            out += dwords * 4;
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    Finish(state, blocks, dxt5);
}
BENCHMARK(BM_ImgDxtEncode)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// Arg 0: 1 or 5; arg 1: 0 range fit, 1 cluster fit.
void BM_Squish(benchmark::State& state) {
    bool dxt5 = state.range(0) == 5;
    int flags = (dxt5 ? squish::kDxt5 : squish::kDxt1) |
                (state.range(1) ? squish::kColourClusterFit : squish::kColourRangeFit);
    std::vector<u8> blocks(BENCH_BLOCKS * (dxt5 ? 16 : 8));
    for (auto _ : state) {
        squish::CompressImage(PhotoRgba(dxt5).data(), BENCH_SIDE, BENCH_SIDE, blocks.data(), flags);
        benchmark::DoNotOptimize(blocks.data());
    }
    Finish(state, blocks, dxt5);
}
BENCHMARK(BM_Squish)->Args({1, 0})->Args({5, 0})->Args({1, 1})->Args({5, 1})->Unit(benchmark::kMillisecond);

void BM_StbDxt(benchmark::State& state) {
    bool dxt5 = state.range(0) == 5;
    unsigned blockBytes = dxt5 ? 16 : 8;
    std::vector<u8> blocks(BENCH_BLOCKS * blockBytes);
    for (auto _ : state) {
        for (unsigned b = 0; b < BENCH_BLOCKS; ++b) {
            u32 texels[16];
            Gather<true>(texels, b, dxt5);
            stb_compress_dxt_block(&blocks[size_t(b) * blockBytes], reinterpret_cast<const unsigned char*>(texels),
                                   dxt5, STB_DXT_NORMAL);
        }
        benchmark::DoNotOptimize(blocks.data());
    }
    Finish(state, blocks, dxt5);
}
BENCHMARK(BM_StbDxt)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// ---- Decoding ----------------------------------------------------------------------------------
const std::vector<u8>& Dxt5Blocks() {
    static const std::vector<u8> blocks = [] {
        std::vector<u8> out(BENCH_BLOCKS * 16);
        squish::CompressImage(PhotoRgba(true).data(), BENCH_SIDE, BENCH_SIDE, out.data(),
                              squish::kDxt5 | squish::kColourRangeFit);
        return out;
    }();
    return blocks;
}

void BM_CBltFromDxt5(benchmark::State& state) {
    const CBltInterface* blt = CBltInterface::GetRegistry().Find(CBltHashKey(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT5, 0));
    if (!blt) {
        state.SkipWithError("no DXT5 decoder registered");
        return;
    }
    std::vector<u32> argb(BENCH_PIXELS);
    Coord2u dims{BENCH_SIDE, BENCH_SIDE};
    for (auto _ : state) {
        blt->Blt(reinterpret_cast<u8*>(argb.data()), nullptr, nullptr, BENCH_SIDE * 4, Dxt5Blocks().data(), nullptr,
                 BENCH_SIDE * 4, &dims);
        benchmark::DoNotOptimize(argb.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BENCH_PIXELS);
}
BENCHMARK(BM_CBltFromDxt5)->Unit(benchmark::kMillisecond);

void BM_SquishDecompress(benchmark::State& state) {
    std::vector<u8> rgba(BENCH_PIXELS * 4);
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), BENCH_SIDE, BENCH_SIDE, Dxt5Blocks().data(), squish::kDxt5);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BENCH_PIXELS);
}
BENCHMARK(BM_SquishDecompress)->Unit(benchmark::kMillisecond);

}  // namespace
