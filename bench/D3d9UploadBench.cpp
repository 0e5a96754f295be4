// Upload throughput of the headless Direct3D 9 device beside plain GL doing the same work
// in the same context: a mip-mapped 1024 x 1024 texture (A8R8G8B8 and DXT5) written level
// by level and sent to GL, and a dynamic vertex buffer filled by NOOVERWRITE appends. In
// both columns the caller writes its data once into memory (the lock, or its own buffer
// for GL) and GL then takes it; every iteration ends with glFinish.
#include "Platform/D3d9/D3d9Internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace Platform;

namespace {

// Two pairs of benchmarks, one for textures and one for a buffer, each set the device against
// direct GL calls. Every benchmark opens its own Device and returns early if that failed. ChainOf
// works out the mip levels, and both texture benchmarks walk that same chain, so they move the
// same bytes. The GL halves call D3d9BindForDrawing before any GL call of their own, because they
// work in the device's context. Each benchmark frees its texture or buffer before Device goes out
// of scope and releases the device.
constexpr UINT TEXTURE_SIZE = 1024;
constexpr UINT BUFFER_BYTES = 4u << 20;
// Has to divide BUFFER_BYTES exactly, or the last append would run past the end of the buffer;
// here 4 MB / 64 KB makes 64 appends per iteration.
constexpr UINT APPEND_BYTES = 64u << 10;

struct Device {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    // A constructor cannot return a failure, so it marks the run as skipped and leaves device
    // null, which each benchmark tests before going on.
    explicit Device(benchmark::State& state) {
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS params = {};
        params.BackBufferWidth = params.BackBufferHeight = 16;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = 1;
        if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device) != D3D_OK)
            state.SkipWithError("no Direct3D 9 device");
    }
    ~Device() {
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }
};

D3DFORMAT FormatOf(const benchmark::State& state) { return state.range(0) ? D3DFMT_DXT5 : D3DFMT_A8R8G8B8; }

// Bytes of every level of the chain, and each level's size and pitch.
struct Chain {
    UINT levels = 0;
    size_t bytes = 0;
    // Indexed together by mip level; a level takes pitches[level] * rows[level] bytes, and its
    // data starts where the level before it ends.
    std::vector<UINT> sizes, pitches, rows;
};

Chain ChainOf(D3DFORMAT format) {
    const D3d9FormatInfo* info = D3d9FormatFind(format);
    Chain chain;
    // Halves from 1024 down to 4, which makes 9 levels. It stops at 4 because a DXT5 block covers
    // 4 x 4 pixels, so every level is a whole number of blocks.
    for (UINT size = TEXTURE_SIZE; size >= 4; size >>= 1) {
        chain.sizes.push_back(size);
        chain.pitches.push_back(D3d9LevelPitch(info, size));
        chain.rows.push_back(D3d9LevelRows(info, size));
        chain.bytes += size_t(chain.pitches.back()) * chain.rows.back();
        ++chain.levels;
    }
    return chain;
}

// Reads range(0), so it serves only the benchmarks registered with an Arg; the buffer benchmarks
// have none and set their byte count themselves.
void Report(benchmark::State& state, size_t bytesPerIteration) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytesPerIteration));
    state.SetLabel(state.range(0) ? "DXT5" : "A8R8G8B8");
}

// Lock every level, write it, and bind the texture: the bind sends the dirty levels to GL.
void BM_D3d9TextureUpload(benchmark::State& state) {
    Device d(state);
    if (!d.device)
        return;
    D3DFORMAT format = FormatOf(state);
    Chain chain = ChainOf(format);
    std::vector<uint8_t> source(chain.bytes, 0x5A);
    IDirect3DTexture9* texture = nullptr;
    if (d.device->CreateTexture(TEXTURE_SIZE, TEXTURE_SIZE, chain.levels, 0, format, D3DPOOL_MANAGED, &texture,
                                nullptr) != D3D_OK) {
        state.SkipWithError("CreateTexture failed");
        return;
    }
    for (auto _ : state) {
        const uint8_t* from = source.data();
        for (UINT level = 0; level < chain.levels; ++level) {
            D3DLOCKED_RECT locked;
            texture->LockRect(level, &locked, nullptr, 0);
            size_t bytes = size_t(chain.pitches[level]) * chain.rows[level];
            // One copy fills the whole level, taking its rows as packed at the pitch from ChainOf;
            // locked.Pitch is not consulted.
            memcpy(locked.pBits, from, bytes);
            from += bytes;
            texture->UnlockRect(level);
        }
        d.device->SetTexture(0, texture);
        glFinish();
    }
    Report(state, chain.bytes);
    // The device holds a reference to a bound texture, so it is unbound before the benchmark drops
    // its own.
    d.device->SetTexture(0, nullptr);
    texture->Release();
}

// The same levels written into the caller's memory and given to glTexSubImage2D (or its
// compressed form) in the device's context.
void BM_GlTextureUpload(benchmark::State& state) {
    Device d(state);
    if (!d.device)
        return;
    D3DFORMAT format = FormatOf(state);
    const D3d9FormatInfo* info = D3d9FormatFind(format);
    Chain chain = ChainOf(format);
    std::vector<uint8_t> source(chain.bytes, 0x5A), memory(chain.bytes);
    D3d9BindForDrawing(d.device);  // the device's context
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The chain ends at 4 x 4 rather than 1 x 1. Without this limit of 8, GL would expect the
    // smaller levels too and treat the texture as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(chain.levels - 1));
    size_t offset = 0;
    // Allocates every level once, ahead of the timing, so the timed loop only replaces contents
    // and never creates storage.
    for (UINT level = 0; level < chain.levels; ++level) {
        GLsizei size = GLsizei(chain.sizes[level]);
        size_t bytes = size_t(chain.pitches[level]) * chain.rows[level];
        if (D3d9IsBlock(info))
            glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), info->internalFormat, size, size, 0, GLsizei(bytes),
                                   memory.data() + offset);
        else
            glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(info->internalFormat), size, size, 0, info->glFormat,
                         info->glType, nullptr);
        offset += bytes;
    }
    for (auto _ : state) {
        memcpy(memory.data(), source.data(), chain.bytes);
        offset = 0;
        for (UINT level = 0; level < chain.levels; ++level) {
            GLsizei size = GLsizei(chain.sizes[level]);
            size_t bytes = size_t(chain.pitches[level]) * chain.rows[level];
            // Block formats go through the compressed call, which needs the byte count and the
            // internal format; the others describe their pixels by format and type.
            if (D3d9IsBlock(info))
                glCompressedTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, size, size, info->internalFormat,
                                          GLsizei(bytes), memory.data() + offset);
            else
                glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, size, size, info->glFormat, info->glType,
                                memory.data() + offset);
            offset += bytes;
        }
        glFinish();
    }
    Report(state, chain.bytes);
    // Runs while d is still alive, since the texture belongs to the context of that device.
    glDeleteTextures(1, &texture);
}

// Appends of APPEND_BYTES with NOOVERWRITE until the buffer is full, then a DISCARD.
void BM_D3d9BufferAppend(benchmark::State& state) {
    Device d(state);
    if (!d.device)
        return;
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (d.device->CreateVertexBuffer(BUFFER_BYTES, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer,
                                     nullptr) != D3D_OK) {
        state.SkipWithError("CreateVertexBuffer failed");
        return;
    }
    std::vector<uint8_t> source(APPEND_BYTES, 0x3C);
    for (auto _ : state) {
        for (UINT offset = 0; offset < BUFFER_BYTES; offset += APPEND_BYTES) {
            void* data = nullptr;
            // The append at offset 0 discards the old contents, so the driver can supply fresh
            // memory instead of waiting for GL. The 63 that follow promise not to touch bytes
            // already in use, which also avoids a wait.
            buffer->Lock(offset, APPEND_BYTES, &data, offset ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD);
            memcpy(data, source.data(), APPEND_BYTES);
            buffer->Unlock();
        }
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER_BYTES);
    buffer->Release();
}

void BM_GlBufferAppend(benchmark::State& state) {
    Device d(state);
    if (!d.device)
        return;
    D3d9BindForDrawing(d.device);
    GLuint buffer;
    glGenBuffers(1, &buffer);
    // This binding point plays no part in drawing; it serves here only to name the buffer for the
    // calls below.
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    std::vector<uint8_t> source(APPEND_BYTES, 0x3C), memory(APPEND_BYTES);
    for (auto _ : state) {
        // Passing null gives the buffer new storage each iteration, the counterpart of the DISCARD
        // lock in BM_D3d9BufferAppend.
        glBufferData(GL_COPY_WRITE_BUFFER, BUFFER_BYTES, nullptr, GL_DYNAMIC_DRAW);
        for (UINT offset = 0; offset < BUFFER_BYTES; offset += APPEND_BYTES) {
            memcpy(memory.data(), source.data(), APPEND_BYTES);
            glBufferSubData(GL_COPY_WRITE_BUFFER, offset, APPEND_BYTES, memory.data());
        }
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUFFER_BYTES);
    glDeleteBuffers(1, &buffer);
}

}  // namespace

// Arg 0 selects A8R8G8B8 and 1 DXT5. Wall time also counts the wait in glFinish, which CPU time
// would largely miss.
BENCHMARK(BM_D3d9TextureUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlTextureUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_D3d9BufferAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GlBufferAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();
