// The full mip chain of a 2048 x 2048 image on one thread. ARGB 8888: ImgMipGenerate
// against stb_image_resize halving level by level (box filter, each level from the one
// above). DXT5: ImgMipGenerate (decode, halve and encode each block) against libsquish
// decompressing each level, halving it and compressing it again with the range fit. The
// DXT5 runs report the root mean squared error per channel of levels 1 and below against
// the box-filtered chain of the uncompressed image: "rmse" of the straight colour, which
// favours the alpha-blind halving, and "rmse_pm" of the colour premultiplied by alpha, as
// it is seen once blended, which favours our alpha-weighted one. Debian's
// libsquish may use OpenMP: run with OMP_NUM_THREADS=1.
#include <benchmark/benchmark.h>
#include <squish.h>
#include <stb/stb_image_resize.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMip.h"
#include "bench/BenchRatio.h"

namespace {

constexpr unsigned SIDE = 2048;
const unsigned LEVELS = ImgCalcLevelCount({SIDE, SIDE});

u32 Hash(u32 x, u32 y, u32 seed) {
    u32 h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Smooth value noise in 0 ... 255 with grain: blocks from flat to busy.
u32 Channel(unsigned x, unsigned y, unsigned cell, u32 seed) {
    unsigned cx = x / cell, cy = y / cell;
    float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
    auto v = [&](unsigned i, unsigned j) { return float(Hash(cx + i, cy + j, seed) & 0xFF); };
    float top = v(0, 0) + (v(1, 0) - v(0, 0)) * fx, bottom = v(0, 1) + (v(1, 1) - v(0, 1)) * fx;
    float value = top + (bottom - top) * fy + float(Hash(x, y, seed + 9) % 9) - 4.0f;
    return value < 0 ? 0 : value > 255 ? 255 : u32(value);
}

std::vector<u32> MakeImage(bool alpha) {
    std::vector<u32> out(size_t(SIDE) * SIDE);
    for (unsigned y = 0; y < SIDE; ++y)
        for (unsigned x = 0; x < SIDE; ++x) {
            u32 rgb = Channel(x, y, 96, 1) << 16 | Channel(x, y, 40, 2) << 8 | Channel(x, y, 17, 3);
            out[size_t(y) * SIDE + x] = (alpha ? Channel(x, y, 64, 4) << 24 : 0xFF000000) | rgb;
        }
    return out;
}

// Opaque for ARGB 8888 (a plain texture); with a soft alpha for DXT5.
const std::vector<u32>& Image(bool alpha) {
    static const std::vector<u32> images[2] = {MakeImage(false), MakeImage(true)};
    return images[alpha];
}

struct Chain {
    std::vector<std::vector<u8>> levels;
    std::vector<void*> bits;
    Chain(int format) {
        for (unsigned l = 0; l < LEVELS; ++l) {
            levels.emplace_back(size_t(ImgFmtCalcLevelSize(format, {SIDE, SIDE}, l)));
            bits.push_back(levels.back().data());
        }
    }
};

// Level 0 of DXT5 encoded once, by our encoder, for both sides.
const std::vector<u8>& Dxt5Top() {
    static const std::vector<u8> top = [] {
        std::vector<u8> blocks(SIDE * SIDE);
        const void* source[1] = {Image(true).data()};
        void* dest[1] = {blocks.data()};
        ImgBlt(dest, nullptr, GR_FORMAT_DXT5, nullptr, source, nullptr, GR_FORMAT_ARGB_8888, nullptr, {SIDE, SIDE}, 1,
               0, nullptr);
        return blocks;
    }();
    return top;
}

// R, G, B, A bytes of an ARGB pixel, the colour premultiplied by alpha when asked.
void Bytes(u8* out, u32 p, bool premultiplied) {
    u32 a = p >> 24;
    for (unsigned c = 0; c < 3; ++c) {
        u32 v = p >> (16 - 8 * c) & 0xFF;
        out[c] = u8(premultiplied ? (v * a + 127) / 255 : v);
    }
    out[3] = u8(a);
}

// The box-filtered chain of the uncompressed DXT5 image (rounded means of each channel)
// as R, G, B, A bytes per level: of the straight colour, or of the premultiplied one,
// which weights each colour by its alpha as blending it does.
std::vector<std::vector<u8>> MakeReference(bool premultiplied) {
        std::vector<std::vector<u8>> out(LEVELS);
        out[0].resize(size_t(SIDE) * SIDE * 4);
        for (size_t i = 0; i < size_t(SIDE) * SIDE; ++i)
            Bytes(&out[0][4 * i], Image(true)[i], premultiplied);
        for (unsigned l = 1; l < LEVELS; ++l) {
            unsigned w = SIDE >> l, up = w * 2;
            out[l].resize(size_t(w) * w * 4);
            for (unsigned y = 0; y < w; ++y)
                for (unsigned x = 0; x < w; ++x)
                    for (unsigned c = 0; c < 4; ++c) {
                        const std::vector<u8>& u = out[l - 1];
                        auto at = [&](unsigned xx, unsigned yy) { return u[(size_t(yy) * up + xx) * 4 + c]; };
                        out[l][(size_t(y) * w + x) * 4 + c] =
                            u8((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
                    }
        }
        return out;
}

const std::vector<std::vector<u8>>& Reference(bool premultiplied) {
    static const std::vector<std::vector<u8>> chains[2] = {MakeReference(false), MakeReference(true)};
    return chains[premultiplied];
}

// Levels 1 and below of a DXT5 chain against the reference.
double Rmse(const Chain& chain, bool premultiplied) {
    double sum = 0, count = 0;
    for (unsigned l = 1; l < LEVELS; ++l) {
        unsigned w = SIDE >> l, blocks = (w + 3) / 4;
        for (unsigned b = 0; b < blocks * blocks; ++b) {
            u32 texels[16];
            ImgDxtDecode(texels, chain.levels[l].data() + size_t(b) * 16, 3, 0);
            for (unsigned i = 0; i < 16; ++i) {
                unsigned x = b % blocks * 4 + i % 4, y = b / blocks * 4 + i / 4;
                if (x >= w || y >= w)
                    continue;
                const u8* want = &Reference(premultiplied)[l][(size_t(y) * w + x) * 4];
                u8 got[4];
                Bytes(got, texels[i], premultiplied);
                for (unsigned c = 0; c < 4; ++c)
                    sum += double(got[c] - want[c]) * double(got[c] - want[c]);
                count += 4;
            }
        }
    }
    return std::sqrt(sum / count);
}

void BM_MipArgb(benchmark::State& state) {
    Chain chain(GR_FORMAT_ARGB_8888);
    std::memcpy(chain.bits[0], Image(false).data(), size_t(SIDE) * SIDE * 4);
    for (auto _ : state) {
        ImgMipGenerate(chain.bits.data(), GR_FORMAT_ARGB_8888, {SIDE, SIDE}, nullptr, 1, LEVELS);
        benchmark::DoNotOptimize(chain.bits[1]);
    }
}
BENCHMARK(BM_MipArgb)->Unit(benchmark::kMillisecond);

void BM_StbMipArgb(benchmark::State& state) {
    Chain chain(GR_FORMAT_ARGB_8888);
    std::memcpy(chain.bits[0], Image(false).data(), size_t(SIDE) * SIDE * 4);
    for (auto _ : state) {
        for (unsigned l = 1; l < LEVELS; ++l) {
            int up = int(SIDE >> (l - 1)), w = int(SIDE >> l);
            stbir_resize_uint8_generic(static_cast<const u8*>(chain.bits[l - 1]), up, up, 0,
                                       static_cast<u8*>(chain.bits[l]), w, w, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                       STBIR_FILTER_BOX, STBIR_COLORSPACE_LINEAR, nullptr);
        }
        benchmark::DoNotOptimize(chain.bits[1]);
    }
}
BENCHMARK(BM_StbMipArgb)->Unit(benchmark::kMillisecond);

void BM_MipDxt5(benchmark::State& state) {
    Chain chain(GR_FORMAT_DXT5);
    std::memcpy(chain.bits[0], Dxt5Top().data(), Dxt5Top().size());
    for (auto _ : state) {
        ImgMipGenerate(chain.bits.data(), GR_FORMAT_DXT5, {SIDE, SIDE}, nullptr, 1, LEVELS);
        benchmark::DoNotOptimize(chain.bits[1]);
    }
    state.counters["rmse"] = Rmse(chain, false);
    state.counters["rmse_pm"] = Rmse(chain, true);
}
BENCHMARK(BM_MipDxt5)->Unit(benchmark::kMillisecond);

void BM_SquishMipDxt5(benchmark::State& state) {
    Chain chain(GR_FORMAT_DXT5);
    std::memcpy(chain.bits[0], Dxt5Top().data(), Dxt5Top().size());
    std::vector<u8> upper(size_t(SIDE) * SIDE * 4), lower(size_t(SIDE) * SIDE);
    for (auto _ : state) {
        for (unsigned l = 1; l < LEVELS; ++l) {
            unsigned up = SIDE >> (l - 1), w = SIDE >> l;
            squish::DecompressImage(upper.data(), int(up), int(up), chain.bits[l - 1], squish::kDxt5);
            for (unsigned y = 0; y < w; ++y)
                for (unsigned x = 0; x < w; ++x)
                    for (unsigned c = 0; c < 4; ++c) {
                        auto at = [&](unsigned xx, unsigned yy) { return upper[(size_t(yy) * up + xx) * 4 + c]; };
                        lower[(size_t(y) * w + x) * 4 + c] =
                            u8((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
                    }
            squish::CompressImage(lower.data(), int(w), int(w), chain.bits[l], squish::kDxt5 | squish::kColourRangeFit);
        }
        benchmark::DoNotOptimize(chain.bits[1]);
    }
    state.counters["rmse"] = Rmse(chain, false);
    state.counters["rmse_pm"] = Rmse(chain, true);
}
BENCHMARK(BM_SquishMipDxt5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_MipArgb", "BM_StbMipArgb"},
                           {"BM_MipDxt5", "BM_SquishMipDxt5"},
                           {"BM_MipDxt5", "BM_SquishMipDxt5", "rmse"},
                           {"BM_MipDxt5", "BM_SquishMipDxt5", "rmse_pm"}});
}
