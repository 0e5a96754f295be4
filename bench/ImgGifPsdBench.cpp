// GIF decoding and encoding of a 1024 x 1024 P 8 image (a smooth photographic picture
// quantised with dither) against giflib, and decoding of a run-length ARGB Photoshop
// file of the same size against stb_image: what a user would otherwise pick. Figures are
// MB/s of image pixels; every side allocates its image as a loader does, and each writer
// writes into a buffer grown as it goes.

#include <benchmark/benchmark.h>

#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgPsd.h"

namespace {

// The inputs are made in code: Picture gives a colour for each position, PalImage reduces it to
// palette indices for the GIF pairs, and MakePsd packs it into planes for the PSD pair. Image,
// GifFile and PsdFile build their result on the first call and keep it in a function static; the
// benchmarks call them before the timed loop, so the building is not measured. Both GIF decoders
// read the file ImgGifWrite made, so a change in that writer changes the input of both. giflib
// reaches memory through the GifRead and GifWrite callbacks.
constexpr Coord2u BENCH_DIMS = {1024, 1024};
constexpr u64 BENCH_PIXELS = u64(BENCH_DIMS.x) * BENCH_DIMS.y;

// A smooth picture: soft waves of light and colour with a little grain.
void Picture(u32 x, u32 y, float rgb[3]) {
    float fx = float(x) / BENCH_DIMS.x, fy = float(y) / BENCH_DIMS.y;
    // The grain is a hash of the position, not a random stream, so each run gets the same picture.
    // Four bits of h scale to -0.5 to 0.5, which the factor 0.02 cuts to at most 0.01 a channel.
    u32 h = (x * 2654435761u) ^ (y * 40503u * 2654435761u);
    float grain = float((h >> 24) & 15) / 15.0f - 0.5f;
    rgb[0] = 0.5f + 0.4f * std::sin(6.0f * fx + 2.0f * fy) + 0.02f * grain;
    rgb[1] = 0.5f + 0.4f * std::sin(4.0f * fy - 3.0f * fx * fy) + 0.02f * grain;
    rgb[2] = 0.5f + 0.4f * std::cos(5.0f * (fx + fy)) + 0.02f * grain;
}

// Quantised to a 6 x 7 x 6 colour cube with ordered dither, as a GIF of a photograph is.
struct PalImage {
    std::vector<u8> indices = std::vector<u8>(BENCH_PIXELS);
    u32 palette[256] = {};

    PalImage() {
        static const float DITHER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        const int levels[3] = {6, 7, 6};
        // An index is r * 42 + g * 6 + b, as in the pixel loop below, so the two must change
        // together. Entry 100 is r 2, g 2, b 4, which gives 0xFF6655CC. The last four entries stay
        // 0 and no pixel uses them.
        for (u32 i = 0; i < 252; ++i) {
            u32 r = i / 42, g = i / 6 % 7, b = i % 6;
            palette[i] = 0xFF000000 | (r * 255 / 5) << 16 | (g * 255 / 6) << 8 | b * 255 / 5;
        }
        for (u32 y = 0; y < BENCH_DIMS.y; ++y)
            for (u32 x = 0; x < BENCH_DIMS.x; ++x) {
                float rgb[3];
                Picture(x, y, rgb);
                int q[3];
                for (int c = 0; c < 3; ++c) {
                    float v = std::fmin(std::fmax(rgb[c], 0.0f), 1.0f) * float(levels[c] - 1);
                    // The threshold runs from 0.5/16 to 15.5/16 and the sum is truncated. A v of
                    // 2.5 becomes 3 in the eight cells holding 8 or more and 2 in the others, so a
                    // 4 x 4 block keeps the average.
                    q[c] = int(v + (DITHER[y & 3][x & 3] + 0.5f) / 16.0f);
                    q[c] = q[c] > levels[c] - 1 ? levels[c] - 1 : q[c];
                }
                indices[y * BENCH_DIMS.x + x] = u8(q[0] * 42 + q[1] * 6 + q[2]);
            }
    }
};

const PalImage& Image() {
    static const PalImage image;
    return image;
}

std::vector<u8> OurGif() {
    const PalImage& image = Image();
    const void* bits[1] = {image.indices.data()};
    ImgFileData file;
    file.SetGrowStep(65536);
    ImgGifWrite(bits, image.palette, GR_FORMAT_P_8, BENCH_DIMS, 1, &file);
    // Copied out because file is local, while the decoders need bytes that last for the whole run.
    return std::vector<u8>(file.Ptr(), file.Ptr() + file.Count());
}

const std::vector<u8>& GifFile() {
    static const std::vector<u8> file = OurGif();
    return file;
}

void GifDecodeOurs(benchmark::State& state) {
    const std::vector<u8>& file = GifFile();
    for (auto _ : state) {
        int format = 0;
        Coord2u dims = {0, 0};
        u32 levels = 0;
        // Identify comes first: its format and dims size the allocation and are then handed to the
        // decoder.
        ImgGifIdentify(file.data(), u32(file.size()), &format, &dims, &levels);
        u32* palette = nullptr;
        ImgBits bits = ImgMemAlloc(format, dims, 1, &palette);
        bool ok = ImgGifDecode(file.data(), u32(file.size()), format, dims, levels, bits, palette);
        benchmark::DoNotOptimize(ok);
        ImgMemFree(bits);
    }
    // P 8 has one byte a pixel, so the pixel count is also the byte count.
    state.SetBytesProcessed(i64(state.iterations() * BENCH_PIXELS));
    state.counters["file_bytes"] = double(file.size());
}

struct GifReader {
    const u8* data;
    size_t size, at;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    // Takes no more than is left: with 2 bytes left and n of 4 it returns 2, and at the end 0.
    // giflib treats a count below n as a failed read.
    size_t take = r->size - r->at < size_t(n) ? r->size - r->at : size_t(n);
    memcpy(out, r->data + r->at, take);
    r->at += take;
    return int(take);
}

void GifDecodeGiflib(benchmark::State& state) {
    const std::vector<u8>& file = GifFile();
    for (auto _ : state) {
        // A new reader each pass starts again at offset 0. It must outlive gif, which holds a
        // pointer to it. DGifCloseFile also frees the pixels that DGifSlurp allocated.
        GifReader reader = {file.data(), file.size(), 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&reader, GifRead, &error);
        int ok = DGifSlurp(gif);
        benchmark::DoNotOptimize(ok);
        DGifCloseFile(gif, &error);
    }
    state.SetBytesProcessed(i64(state.iterations() * BENCH_PIXELS));
}

void GifEncodeOurs(benchmark::State& state) {
    const PalImage& image = Image();
    const void* bits[1] = {image.indices.data()};
    for (auto _ : state) {
        ImgFileData file;
        file.SetGrowStep(65536);
        u32 ok = ImgGifWrite(bits, image.palette, GR_FORMAT_P_8, BENCH_DIMS, 1, &file);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(i64(state.iterations() * BENCH_PIXELS));
}

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<ImgFileData*>(gif->UserData);
    out->Append(data, unsigned(n));
    // giflib compares this with the count it asked for and fails the write if they differ.
    return n;
}

void GifEncodeGiflib(benchmark::State& state) {
    const PalImage& image = Image();
    GifColorType colors[256];
    for (u32 i = 0; i < 256; ++i)
        colors[i] = {u8(image.palette[i] >> 16), u8(image.palette[i] >> 8), u8(image.palette[i])};
    // giflib wants a power of two here, so all 256 colours go in, the unused ones too.
    // EGifPutScreenDesc copies the map, so this one serves every pass and is freed after the loop.
    ColorMapObject* map = GifMakeMapObject(256, colors);
    // EGifPutLine takes a non-const pointer, while the shared image is const, hence the copy.
    std::vector<u8> line(image.indices);
    for (auto _ : state) {
        ImgFileData file;
        file.SetGrowStep(65536);
        int error = 0;
        GifFileType* gif = EGifOpen(&file, GifWrite, &error);
        EGifPutScreenDesc(gif, int(BENCH_DIMS.x), int(BENCH_DIMS.y), 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, int(BENCH_DIMS.x), int(BENCH_DIMS.y), false, nullptr);
        // The whole image goes in as one line: giflib counts down the pixels left in the image,
        // not the rows.
        EGifPutLine(gif, line.data(), int(BENCH_PIXELS));
        // Closing writes the trailer through GifWrite, so file must still be alive here and its
        // count is final only afterwards.
        EGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(file.Count());
    }
    GifFreeMapObject(map);
    state.SetBytesProcessed(i64(state.iterations() * BENCH_PIXELS));
}

// ---- PSD -----------------------------------------------------------------------------

void PutBe(std::vector<u8>& b, u32 value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(u8(value >> (8 * i)));
}

// One PackBits row: repeats of 2 to 128 bytes, literals of up to 128.
std::vector<u8> PackRow(const u8* row, u32 width) {
    std::vector<u8> out;
    for (u32 i = 0; i < width;) {
        u32 run = 1;
        while (i + run < width && run < 128 && row[i + run] == row[i])
            ++run;
        if (run > 1) {
            // A run of 2 gives the header 255 and a run of 128 gives 129, which keeps run headers
            // apart from literal headers, 0 to 127.
            out.push_back(u8(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        u32 n = 1;
        // A literal stops before a byte that equals its follower, so that pair can open a run. The
        // row 5 5 5 7 8 8 packs to 254 5, 0 7, 255 8.
        while (i + n < width && n < 128 && !(i + n + 1 < width && row[i + n + 1] == row[i + n]))
            ++n;
        out.push_back(u8(n - 1));
        out.insert(out.end(), row + i, row + i + n);
        i += n;
    }
    return out;
}

// RGBA planes of the picture, each channel quantised to 32 levels so that runs form.
std::vector<u8> MakePsd() {
    std::vector<std::vector<u8>> planes(4, std::vector<u8>(BENCH_PIXELS));
    for (u32 y = 0; y < BENCH_DIMS.y; ++y)
        for (u32 x = 0; x < BENCH_DIMS.x; ++x) {
            float rgb[3];
            Picture(x, y, rgb);
            for (int c = 0; c < 3; ++c)
                planes[c][y * BENCH_DIMS.x + x] = u8(int(std::fmin(std::fmax(rgb[c], 0.0f), 1.0f) * 31.0f) * 8);
            // Alpha is constant over each half row, so each of its rows packs into 8 runs of 128,
            // 16 bytes in all.
            planes[3][y * BENCH_DIMS.x + x] = x < BENCH_DIMS.x / 2 ? 255 : u8(y / 4);
        }
    std::vector<u8> b = {'8', 'B', 'P', 'S'};
    PutBe(b, 1, 2);
    b.insert(b.end(), 6, 0);
    PutBe(b, 4, 2);
    // Height goes before width in this header.
    PutBe(b, BENCH_DIMS.y, 4);
    PutBe(b, BENCH_DIMS.x, 4);
    PutBe(b, 8, 2);
    PutBe(b, 3, 2);
    // Three zero lengths: the sections between the header and the image data are empty.
    PutBe(b, 0, 4);
    PutBe(b, 0, 4);
    PutBe(b, 0, 4);
    PutBe(b, PSD_COMP_RLE, 2);
    // The lengths of all rows stand ahead of the row data, so each row is packed before any is
    // written. Four planes of 1024 rows make a table of 8192 bytes. A packed row is at most twice
    // its 1024 bytes, so two bytes hold its length.
    std::vector<std::vector<u8>> rows;
    for (const auto& plane : planes)
        for (u32 y = 0; y < BENCH_DIMS.y; ++y)
            rows.push_back(PackRow(plane.data() + y * BENCH_DIMS.x, BENCH_DIMS.x));
    for (const auto& row : rows)
        PutBe(b, u32(row.size()), 2);
    for (const auto& row : rows)
        b.insert(b.end(), row.begin(), row.end());
    return b;
}

const std::vector<u8>& PsdFile() {
    static const std::vector<u8> file = MakePsd();
    return file;
}

void PsdDecodeOurs(benchmark::State& state) {
    const std::vector<u8>& file = PsdFile();
    for (auto _ : state) {
        int format = 0;
        Coord2u dims = {0, 0};
        u32 levels = 0;
        ImgPsdIdentify(file.data(), u32(file.size()), &format, &dims, &levels);
        ImgBits bits = ImgMemAlloc(format, dims, 1, nullptr);
        bool ok = ImgPsdDecode(file.data(), u32(file.size()), format, dims, levels, bits, nullptr);
        benchmark::DoNotOptimize(ok);
        ImgMemFree(bits);
    }
    state.SetBytesProcessed(i64(state.iterations() * BENCH_PIXELS * 4));
    state.counters["file_bytes"] = double(file.size());
}

void PsdDecodeStb(benchmark::State& state) {
    const std::vector<u8>& file = PsdFile();
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        // Asking for 0 channels keeps those of the file, alpha included, so the result has four
        // bytes a pixel as the rate below assumes.
        stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(i64(state.iterations() * BENCH_PIXELS * 4));
}

}  // namespace

BENCHMARK(GifDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(GifDecodeGiflib)->Unit(benchmark::kMillisecond);
BENCHMARK(GifEncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(GifEncodeGiflib)->Unit(benchmark::kMillisecond);
BENCHMARK(PsdDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(PsdDecodeStb)->Unit(benchmark::kMillisecond);
