// Textures the scripts load, on one thread, files on the temporary folder's disk cache.
// - PngTexture: gr.Texture of a 1024 x 1024 RGBA ".png" file: read, decoded by the D3DX
//   stand-in into a scratch texture, copied into an image block and handed to the core
//   (which makes the mip chain). Against stb_image's stbi_load_from_memory of the same
//   bytes into RGBA. Counter peak_x: the highest heap rise of one load over the decoded
//   image's bytes (4 MiB).
// - LoadTexture: package.loadTexture of a 1024 x 1024 ARGB 8888 TGA file (no package
//   open: read from the disk) against GrImageLoad alone of the same bytes in memory;
//   LoadImageAndTexture adds the texture creation (and its mip chain) to GrImageLoad.
#include <Python.h>
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchPyRun.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3dx9/tests/D3dx9PngWrite.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "bench/BenchHeapPeak.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 SIDE = 1024;
constexpr double IMAGE_BYTES = double(SIDE) * SIDE * 4;

// The files, written once into a folder of their own.
struct Files {
    std::string folder, png, tga, pngBytes, tgaBytes;

    Files() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        folder = mkdtemp(pattern);
        D3dx9PngFile file;
        file.width = file.height = SIDE;
        file.rows.resize(size_t(SIDE) * SIDE * 4);
        u32 noise = 12345;
        for (size_t i = 0; i < file.rows.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            // Smooth gradients with a little noise, like a photograph's texture.
            file.rows[i] = u8((i / 4 % SIDE) / 5 + (i / 4 / SIDE) / 7 + (i % 4) * 40 + (noise >> 29));
        }
        pngBytes = D3dx9PngEncode(file);
        png = folder + "/texture.png";
        Write(png, pngBytes);

        ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, {SIDE, SIDE}, 1, nullptr);
        std::memcpy(bits[0], file.rows.data(), file.rows.size());
        ImgFileData data;
        GrImageEncode(&data, u"texture.tga", bits, nullptr, GR_FORMAT_ARGB_8888, {SIDE, SIDE}, 1);
        GrImageFree(bits);
        tgaBytes.assign(reinterpret_cast<const char*>(data.Ptr()), data.Count());
        tga = folder + "/texture.tga";
        Write(tga, tgaBytes);
        PyStart();
    }
    ~Files() { std::system(("rm -rf '" + folder + "'").c_str()); }

    static void Write(const std::string& path, const std::string& bytes) {
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
};

Files& TheFiles() {
    static Files s_files;
    return s_files;
}

// A script function of one argument, made once.
PyObject* Function(const char* code, const char* name) {
    PyObject* globals = BenchPyNamespace();
    BenchPyExec(globals, code);
    PyObject* function = PyDict_GetItemString(globals, name);
    Py_INCREF(function);
    Py_DECREF(globals);
    return function;
}

void CallEach(benchmark::State& state, PyObject* function, const std::string& argument) {
    PyObject* arg = PyUnicode_FromString(argument.c_str());
    size_t peak = 0;
    for (auto _ : state) {
        const size_t before = s_heapNow;
        s_heapPeak = before;
        PyObject* texture = PyObject_CallOneArg(function, arg);
        if (!texture || texture == Py_None) {
            state.SkipWithError("the texture did not load");
            break;
        }
        peak = std::max(peak, s_heapPeak - before);
        Py_DECREF(texture);
    }
    Py_DECREF(arg);
    state.counters["peak_x"] = double(peak) / IMAGE_BYTES;
}

void PngTexture(benchmark::State& state) {
    Files& files = TheFiles();
    static PyObject* function = Function("import gr\ndef load(name): return gr.Texture(name)\n", "load");
    CallEach(state, function, files.png);
}
BENCHMARK(PngTexture)->Unit(benchmark::kMillisecond);

void PngStb(benchmark::State& state) {
    Files& files = TheFiles();
    size_t peak = 0;
    for (auto _ : state) {
        const size_t before = s_heapNow;
        s_heapPeak = before;
        int width, height, channels;
        stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(files.pngBytes.data()),
                                                int(files.pngBytes.size()), &width, &height, &channels, 4);
        if (!pixels) {
            state.SkipWithError("stb_image refused the file");
            break;
        }
        peak = std::max(peak, s_heapPeak - before);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.counters["peak_x"] = double(peak) / IMAGE_BYTES;
}
BENCHMARK(PngStb)->Unit(benchmark::kMillisecond);

void LoadTexture(benchmark::State& state) {
    Files& files = TheFiles();
    static PyObject* function =
        Function("import package\ndef load(name): return package.loadTexture(name)\n", "load");
    CallEach(state, function, files.tga);
}
BENCHMARK(LoadTexture)->Unit(benchmark::kMillisecond);

// The TGA decoded from memory; null, the benchmark skipped, when it does not decode.
ImgBits DecodeTga(benchmark::State& state, int* format, Coord2u* dims, u32* levels) {
    const std::string& bytes = TheFiles().tgaBytes;
    ImgBits bits;
    if (GrImageLoad(u32(bytes.size()), bytes.data(), &bits, nullptr, format, dims, levels))
        return bits;
    state.SkipWithError("the TGA did not decode");
    return nullptr;
}

void LoadImageOnly(benchmark::State& state) {
    TheFiles();
    int format;
    Coord2u dims;
    u32 levels;
    for (auto _ : state) {
        ImgBits bits = DecodeTga(state, &format, &dims, &levels);
        if (!bits)
            break;
        GrImageFree(bits);
    }
}
BENCHMARK(LoadImageOnly)->Unit(benchmark::kMillisecond);

// What loadTexture's core steps cost alone: the decode and the texture it makes.
void LoadImageAndTexture(benchmark::State& state) {
    TheFiles();
    int format;
    Coord2u dims;
    u32 levels;
    for (auto _ : state) {
        ImgBits bits = DecodeTga(state, &format, &dims, &levels);
        if (!bits)
            break;
        HandleClose(GrTextureCreate(const_cast<const void* const*>(bits), format, dims, levels,
                                    GR_TEXTURE_TRANSFER_OWNERSHIP));
    }
}
BENCHMARK(LoadImageAndTexture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"PngTexture", "PngStb"}, {"PngTexture", "PngStb", "peak_x"}, {"LoadTexture", "LoadImageOnly"}, {"LoadTexture", "LoadImageAndTexture"}});
}
