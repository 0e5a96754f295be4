// 2D file textures, on one thread, files served from memory by the file service's custom
// opener (no disk in the timing).
// - LoadFiles: 200 ARGB 8888 TGA files of 64 x 64 to 256 x 256 requested (one level each,
//   GR_TEXTURE_DISABLE_MIP_MAPPING, so that no chain is generated) with their reads held,
//   the reads let go, then end-of-frame passes until every texture is ready; the handles
//   are closed outside the timing. Against stb_image decoding the same 200 files in a loop,
//   keeping the 200 images as the textures keep theirs (freed outside the timing).
// - PendingFrame: IGrTexture2dEndFrame with 100 entries pending whose reads never finish,
//   µs a frame.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexMemFiles.h"
#include "bench/BenchRatio.h"

namespace {

using textest::MemFile;
using textest::MemOpener;

constexpr u32 FILES = 200;
constexpr u32 HELD = 100;

std::u16string Name(const char* prefix, u32 i) {
    std::string text = std::string(prefix) + std::to_string(i) + ".tga";
    return std::u16string(text.begin(), text.end());
}

// The 200 files, sides 64, 128 and 256 in turn, of random texels.
const std::vector<std::vector<u8>>& Files() {
    static std::vector<std::vector<u8>> s_files = [] {
        std::vector<std::vector<u8>> files;
        u32 state = 12345;
        for (u32 i = 0; i < FILES; ++i) {
            u32 side = 64u << (i % 3);
            Coord2u dims = {side, side};
            ImgBits bits = ImgMemAlloc(GR_FORMAT_ARGB_8888, dims, 1, nullptr);
            auto* texels = static_cast<u32*>(bits[0]);
            for (u32 t = 0; t < side * side; ++t) {
                state = state * 1664525u + 1013904223u;
                texels[t] = state;
            }
            ImgFileData data;
            GrImageEncode(&data, u".tga", bits, nullptr, GR_FORMAT_ARGB_8888, dims, 1);
            ImgMemFree(bits);
            files.emplace_back(data.Ptr(), data.Ptr() + data.Count());
        }
        return files;
    }();
    return s_files;
}

void Start() {
    GrPerfStartup();
    GrTextureStartup();
    GrTextureFileStartup();
}

void BM_LoadFiles(benchmark::State& state) {
    Start();
    auto& files = MemOpener().m_files;
    std::vector<MemFile*> entries;
    for (u32 i = 0; i < FILES; ++i) {
        auto file = std::make_shared<MemFile>();
        file->bytes = Files()[i];
        entries.push_back(file.get());
        files[Name("load", i)] = file;
    }
    std::vector<HGrTexture> textures(FILES);
    for (auto _ : state) {
        for (MemFile* entry : entries)
            entry->held = true;
        for (u32 i = 0; i < FILES; ++i)
            textures[i] = GrTextureCreateFromFile(Name("load", i).c_str(), GR_TEXTURE_DISABLE_MIP_MAPPING);
        for (MemFile* entry : entries)
            entry->held = false;
        u32 ready = 0;
        while (ready < FILES) {
            IGrTexture2dEndFrame();
            ready = 0;
            for (HGrTexture texture : textures)
                ready += IGrTextureIsReady(static_cast<CIGrTexture*>(HandleGetObject(texture, GR_TEXTURE_KEY)));
        }
        state.PauseTiming();
        for (HGrTexture texture : textures)
            HandleClose(texture);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadFiles)->Unit(benchmark::kMillisecond);

void BM_StbDecodeFiles(benchmark::State& state) {
    std::vector<stbi_uc*> images(FILES);
    for (auto _ : state) {
        for (u32 i = 0; i < FILES; ++i) {
            int w, h, channels;
            images[i] = stbi_load_from_memory(Files()[i].data(), int(Files()[i].size()), &w, &h, &channels, 0);
            benchmark::DoNotOptimize(images[i]);
        }
        state.PauseTiming();
        for (stbi_uc* pixels : images)
            stbi_image_free(pixels);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StbDecodeFiles)->Unit(benchmark::kMillisecond);

void BM_PendingFrame(benchmark::State& state) {
    Start();
    auto& files = MemOpener().m_files;
    std::vector<HGrTexture> textures;
    for (u32 i = 0; i < HELD; ++i) {
        auto file = std::make_shared<MemFile>();
        file->bytes = Files()[i];
        file->held = true;
        files[Name("held", i)] = file;
        textures.push_back(GrTextureCreateFromFile(Name("held", i).c_str(), 0));
    }
    for (auto _ : state)
        IGrTexture2dEndFrame();
    // Closing a texture with its read under way closes the read.
    for (HGrTexture texture : textures)
        HandleClose(texture);
}
BENCHMARK(BM_PendingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return BenchRatioMain(argc, argv, {{"BM_LoadFiles", "BM_StbDecodeFiles"}}); }
