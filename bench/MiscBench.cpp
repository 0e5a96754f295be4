// The misc module's workers: a glyph sheet of the 95 printable ASCII characters at 32
// points against FreeType rendering the same glyphs at the same size in a plain loop
// (goal: at most 1.5 times its time), and RGBE encoding of a 2048 x 1024 half-float
// image (goal: at least 200 Mtexel/s), in memory and file to file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/GrImage.h"
#include "Gfx/Misc/MiscFont.h"
#include "Gfx/Misc/MiscRgbe.h"
#include "Platform/Gdi/Gdi.h"
#include "bench/BenchFreeType.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 POINTS = 32;
constexpr u32 SHEET = 512;
// 2 097 152 texels, or 16 MiB at four half floats each; 200 Mtexel/s means about 10.5 ms per
// image.
constexpr u32 HDR_WIDTH = 2048, HDR_HEIGHT = 1024;

// Runs from the space, 32, to the tilde, 126. The bound 127 is a control character and is left
// out, which makes 95.
std::vector<u16> Ascii() {
    std::vector<u16> characters;
    for (u16 c = 32; c < 127; ++c)
        characters.push_back(c);
    return characters;
}

void BM_MiscFontImage(benchmark::State& state) {
    const std::vector<u16> characters = Ascii();
    // One rectangle per character, allocated outside the loop so that its allocation is not timed.
    std::vector<Coord4f> rects(characters.size());
    for (auto _ : state) {
        MiscFontFailure failure = nullptr;
        ImgBits bits = MiscFontRasterize(u"DejaVu Sans", POINTS, 0, 1.0f, SHEET, SHEET, characters.data(),
                                         u32(characters.size()), rects.data(), &failure);
        if (!bits) {
            state.SkipWithError("the sheet could not be made");
            return;
        }
        benchmark::DoNotOptimize(bits);
        // Each iteration makes its own sheet, so it is freed here, within the timed part.
        GrImageFree(bits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(characters.size()));
}
BENCHMARK(BM_MiscFontImage)->Unit(benchmark::kMicrosecond);

// The anchor: each glyph loaded and rendered by FreeType at the sheet's em height.
void BM_FreeTypeAsciiGlyphs(benchmark::State& state) {
    BenchFreeTypeFace face;
    if (!face.Open()) {
        state.SkipWithError(BENCH_FREETYPE_MISSING);
        return;
    }
    // A point size is not a pixel height, so the height comes from the font request with the same
    // arguments as the sheet. Width 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(MiscFontRequestOf(POINTS, 0, 1.0f).height));
    const std::vector<u16> characters = Ascii();
    for (auto _ : state) {
        for (u16 c : characters) {
            // FreeType renders into the face's one glyph slot, which the next load overwrites, so
            // there is nothing to free per glyph.
            FT_Load_Char(face.face, c, FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face.face->glyph->bitmap.buffer);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(characters.size()));
}
BENCHMARK(BM_FreeTypeAsciiGlyphs)->Unit(benchmark::kMicrosecond);

// The compiler's _Float16 does the rounding and memcpy takes its bits without breaking aliasing
// rules. For example, 1.0 becomes 0x3C00.
u16 Half(float value) {
    _Float16 h = _Float16(value);
    u16 bits;
    memcpy(&bits, &h, 2);
    return bits;
}

std::vector<u16> HdrTexels() {
    std::vector<u16> texels(size_t(HDR_WIDTH) * HDR_HEIGHT * 4);
    for (size_t i = 0; i < size_t(HDR_WIDTH) * HDR_HEIGHT; ++i) {
        // The pattern repeats after 4 099 texels, two rows and three texels, so neighbouring rows
        // differ. t reaches about 110.8, which puts red at up to 110.8, green within 0 to 1 and
        // blue at up to about 122.7, all far below the half-float limit of 65 504.
        const float t = float(i % 4099) / 37.0f;
        texels[i * 4 + 0] = Half(t);
        texels[i * 4 + 1] = Half(0.5f * std::sin(t) + 0.5f);
        texels[i * 4 + 2] = Half(t * t * 0.01f);
        texels[i * 4 + 3] = Half(1);
    }
    return texels;
}

void BM_MiscRgbeEncodeTexels(benchmark::State& state) {
    // The tables are set up before the loop, so the encoder finds them ready and their cost is not
    // timed.
    MiscRgbeTableInit();
    const std::vector<u16> texels = HdrTexels();
    std::vector<u32> out(size_t(HDR_WIDTH) * HDR_HEIGHT);
    for (auto _ : state) {
        // The whole image is passed as one long row; the count is in texels, not bytes.
        MiscRgbeEncodeRow(reinterpret_cast<const u8*>(texels.data()), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_MiscRgbeEncodeTexels)->Unit(benchmark::kMillisecond);

// rgbeEncodeTexture whole: the source file read, encoded, and written as DDS.
void BM_MiscRgbeEncodeTexture(benchmark::State& state) {
    MiscRgbeTableInit();
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char folder[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string source = std::string(folder) + "/hdr.dds", dest = std::string(folder) + "/rgbe.dds";
    // 32 words are the 128 bytes before the texels: the 4-byte signature and a 124-byte header
    // that begins with its own size. Height comes before width, and words not set here are zero.
    u32 header[32] = {0x20534444, 124, 0x1007, HDR_HEIGHT, HDR_WIDTH};
    // Word 21 is the place of the DDS four-character code; here it holds the number of the
    // half-float format.
    header[19] = 32, header[20] = 0x4, header[21] = MISC_HDR_FORMAT_A16B16G16R16F, header[27] = 0x1000;
    const std::vector<u16> texels = HdrTexels();
    FILE* file = fopen(source.c_str(), "wb");
    fwrite(header, 4, 32, file);
    fwrite(texels.data(), 2, texels.size(), file);
    // Closing flushes the buffered texels, so the encoder can read the complete file.
    fclose(file);
    wchar wideSource[MAX_PATH_CHARS], wideDest[MAX_PATH_CHARS];
    PlatformPathFromSystem(source.c_str(), wideSource, MAX_PATH_CHARS);
    PlatformPathFromSystem(dest.c_str(), wideDest, MAX_PATH_CHARS);
    for (auto _ : state)
        if (!MiscRgbeEncodeTexture(wideSource, wideDest))
            state.SkipWithError("the texture was not encoded");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(HDR_WIDTH) * HDR_HEIGHT);
    // rmdir removes only an empty folder, so both files go first.
    unlink(source.c_str());
    unlink(dest.c_str());
    rmdir(folder);
}
// Waiting for the disk uses no processor time, so the rate is taken from the wall clock.
BENCHMARK(BM_MiscRgbeEncodeTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    MemInit();  // the heap as the program sets it up at start
    // Only the glyph sheet has an anchor to be compared with; the RGBE goal is an absolute rate,
    // read from the items per second.
    return BenchRatioMain(argc, argv, {{"BM_MiscFontImage", "BM_FreeTypeAsciiGlyphs"}});
}
