// Lazy creation and upload of 100 mip-mapped 512 x 512 textures (A8R8G8B8 and DXT5) by
// the back end: each id is bound once, which creates its device copy and pulls every
// level through DdiTextureBlt (a copy from prepared levels), then the ids are released.
// The anchor is plain GL in the device's own context: the same 100 textures made with
// glTexImage2D / glCompressedTexImage2D from the same data. Both end with glFinish.
// Goal: ours reaches at least 0.7 of the anchor's MB/s (time ratio <= 1.43).
// Freed texture memory going back to the system makes later iterations fault it in again, so
// one process can swing between a few and hundreds of milliseconds a side: compare each side
// in a process of its own with the heap kept, e.g.
// MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ at 1000000000 and
// --benchmark_filter='BM_Dx9TextureLazyCreate/1$', then 'BM_GlTextureCreate/1$', alternated.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/BenchDx9Context.h"
#include "bench/BenchRatio.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3d9/D3d9Internal.h"

using namespace Platform;

namespace {

constexpr u32 TEXTURES = 100;
constexpr u32 SIZE = 512;

struct Chain {
    u32 format = GR_FORMAT_ARGB_8888;
    const D3d9FormatInfo* info = nullptr;
    std::vector<u32> sizes, bytes, pitches;
    std::vector<u8> data;  // every level back to back
    size_t total = 0;
};
Chain s_chain;

void MakeChain(bool dxt5) {
    s_chain = {};
    s_chain.format = dxt5 ? GR_FORMAT_DXT5 : GR_FORMAT_ARGB_8888;
    s_chain.info = D3d9FormatFind(dxt5 ? D3DFMT_DXT5 : D3DFMT_A8R8G8B8);
    for (u32 size = SIZE; size >= 1; size >>= 1) {
        u32 pitch = D3d9LevelPitch(s_chain.info, size);
        s_chain.sizes.push_back(size);
        s_chain.pitches.push_back(pitch);
        s_chain.bytes.push_back(pitch * D3d9LevelRows(s_chain.info, size));
        s_chain.total += s_chain.bytes.back();
    }
    s_chain.data.resize(s_chain.total);
    for (size_t i = 0; i < s_chain.total; ++i)
        s_chain.data[i] = u8(i * 2654435761u >> 13);
}

u32 GetType(i32) { return DDI_TEXTURE_2D; }
void GetDesc(i32, Coord2u* dims, u32* levels, u32* flags) {
    *dims = {SIZE, SIZE};
    *levels = u32(s_chain.sizes.size());
    *flags = 0;
}
i32 GetFormat(i32, u32 attempt, u32* format, u32* bits) {
    if (attempt)
        return 0;
    *format = s_chain.format;
    *bits = ImgFmtGetBitCount(int(s_chain.format));
    return 1;
}
void Blt(i32, void* bits, u32, u32 pitch, u32 level) {
    size_t offset = 0;
    for (u32 l = 0; l < level; ++l)
        offset += s_chain.bytes[l];
    const u8* from = s_chain.data.data() + offset;
    u32 rowBytes = s_chain.pitches[level];
    u32 rows = s_chain.bytes[level] / rowBytes;
    for (u32 y = 0; y < rows; ++y)
        memcpy(static_cast<u8*>(bits) + size_t(y) * pitch, from + size_t(y) * rowBytes, rowBytes);
}

bool OpenContext() {
    static GrDdiCallbacks callbacks{};
    callbacks.DdiTextureGetType = GetType;
    callbacks.DdiTextureGetDesc = GetDesc;
    callbacks.DdiTextureGetFormat = GetFormat;
    callbacks.DdiTextureBlt = Blt;
    return BenchDx9Open(&callbacks) != nullptr;
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TEXTURES * s_chain.total));
    state.SetLabel(state.range(0) ? "DXT5" : "A8R8G8B8");
}

void BM_Dx9TextureLazyCreate(benchmark::State& state) {
    MakeChain(state.range(0) != 0);
    if (!OpenContext()) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    IDx9::DxContext* context = Dx9ContextGet(BENCH_DX9_CONTEXT);
    for (auto _ : state) {
        for (u32 id = 0; id < TEXTURES; ++id) {
            GrDdiBindTexture bind{};
            bind.textureId = i32(id);
            BenchDx9Run(bind);
        }
        glFinish();
        state.PauseTiming();
        BenchDx9Run(GrDdiBindTexture{{}, DDI_INVALID_ID, 0});
        for (u32 id = 0; id < TEXTURES; ++id)
            Dx9TextureRelease(context, i32(id));
        state.ResumeTiming();
    }
    Report(state);
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_Dx9TextureLazyCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GlTextureCreate(benchmark::State& state) {
    MakeChain(state.range(0) != 0);
    if (!OpenContext()) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    D3d9BindForDrawing(Dx9ContextGet(BENCH_DX9_CONTEXT)->device);
    const D3d9FormatInfo* info = s_chain.info;
    GLuint textures[TEXTURES];
    for (auto _ : state) {
        glGenTextures(TEXTURES, textures);
        for (GLuint texture : textures) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(s_chain.sizes.size() - 1));
            const u8* from = s_chain.data.data();
            for (u32 level = 0; level < s_chain.sizes.size(); ++level) {
                GLsizei size = GLsizei(s_chain.sizes[level]);
                if (D3d9IsBlock(info))
                    glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), info->internalFormat, size, size, 0,
                                           GLsizei(s_chain.bytes[level]), from);
                else
                    glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(info->internalFormat), size, size, 0,
                                 info->glFormat, info->glType, from);
                from += s_chain.bytes[level];
            }
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
        state.PauseTiming();
        glDeleteTextures(TEXTURES, textures);
        state.ResumeTiming();
    }
    Report(state);
    BenchDx9Run(GrDdiDestroyContext{});
}
BENCHMARK(BM_GlTextureCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_Dx9TextureLazyCreate/0", "BM_GlTextureCreate/0"},
                           {"BM_Dx9TextureLazyCreate/1", "BM_GlTextureCreate/1"}});
}
