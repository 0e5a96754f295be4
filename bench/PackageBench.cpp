// Reading a 50 MB compressible file from a package: the whole read (PackageReadFile)
// against its two parts, the compound-file read of the stored stream and the
// decompression of it. The compound-file share is the read's overhead over the
// decompression a package cannot avoid.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Core/Standalone/Startup.h"
#include "Gfx/Package/Package.h"
#include "Platform/Storage/Storage.h"
#include "Services/Compress/CmpApi.h"

namespace {

// 52 428 800 bytes, the uncompressed size that both rates below are based on.
constexpr size_t PACKAGE_BYTES = 50u << 20;

// Builds the text file and its package once for all three benchmarks, keeps a copy of the stored
// stream for BM_Decompress, and removes the folder when destroyed.
struct Fixture {
    std::string dir;
    std::u16string package;
    std::vector<u8> stored;  // the stream: size, then the compressed bytes

    Fixture() {
        char tmpl[] = "/tmp/packagebenchXXXXXX";
        dir = mkdtemp(tmpl);
        // Log-like text: compresses to about a quarter.
        std::string text;
        // The loop can overshoot by part of a line; the extra 200 bytes cover that without a
        // reallocation.
        text.reserve(PACKAGE_BYTES + 200);
        u32 x = 1;
        while (text.size() < PACKAGE_BYTES) {
            // A fixed seed and 32-bit wraparound give the same text in every run. The first step
            // makes x = 1 015 568 748, which prints "frame 968 object 89 moved to 108, 2181".
            x = x * 1664525 + 1013904223;
            text += "frame " + std::to_string(x >> 20) + " object " + std::to_string((x >> 8) & 1023) +
                    " moved to " + std::to_string(x & 255) + ", " + std::to_string((x >> 12) & 4095) + "\n";
        }
        // Cuts the last line so that the size is exactly what BM_Decompress passes as its output
        // size.
        text.resize(PACKAGE_BYTES);
        FILE* f = fopen((dir + "/level.txt").c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        // The file must be closed, and so flushed, before PackageAddFile reads it.
        fclose(f);
        std::string pkg = dir + "/bench.pkg";
        package.assign(pkg.begin(), pkg.end());
        std::string file = dir + "/level.txt";
        std::u16string wideFile(file.begin(), file.end());
        PackageCreate(package.c_str());
        PackageAddFile(wideFile.c_str());
        // The package is closed before it is opened again below as a plain compound file.
        PackageClose();

        Platform::IStorage* storage = nullptr;
        Platform::StorageOpen(pkg.c_str(), &storage);
        Platform::IStorageStream* stream = nullptr;
        // Reading through the storage interface gives the bytes as stored, still compressed. The
        // file was added by its full path but is found under its bare name.
        storage->OpenStream(u"level.txt", &stream);
        stored.resize(size_t(stream->GetSize()));
        u32 got = 0;
        stream->Read(stored.data(), u32(stored.size()), &got);
        stream->Release();
        storage->Release();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

// The static is built on the first call. The benchmarks call this ahead of their loops, so the
// setup is not timed, and the folder is removed at program exit.
Fixture& Data() {
    static Fixture s_fixture;
    return s_fixture;
}

void BM_PackageReadFile(benchmark::State& state) {
    Fixture& data = Data();
    // Opening the package stays outside the loop; an iteration covers finding, reading and
    // decompressing the file.
    PackageOpen(data.package.c_str());
    // One array serves all iterations, so the result of a read is handed to the next one.
    TFArray<u8> out;
    for (auto _ : state) {
        bool ok = PackageReadFile(u"level.txt", &out);
        benchmark::DoNotOptimize(ok);
    }
    out.Free();
    PackageClose();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PACKAGE_BYTES));
}
BENCHMARK(BM_PackageReadFile)->Unit(benchmark::kMillisecond);

// Opening the stream and reading its stored bytes: the compound file's share.
void BM_CompoundFileRead(benchmark::State& state) {
    Fixture& data = Data();
    std::string pkg = data.dir + "/bench.pkg";
    Platform::IStorage* storage = nullptr;
    Platform::StorageOpen(pkg.c_str(), &storage);
    std::vector<u8> buffer(data.stored.size());
    for (auto _ : state) {
        // The stream is opened and released in each iteration, since a package read has to find
        // its stream too, while the storage stays open throughout.
        Platform::IStorageStream* stream = nullptr;
        storage->OpenStream(u"level.txt", &stream);
        u32 got = 0;
        stream->Read(buffer.data(), u32(buffer.size()), &got);
        stream->Release();
        benchmark::DoNotOptimize(buffer.data());
    }
    storage->Release();
    // The amount read is reported in units of 2^20 bytes. No byte rate is set, because these are
    // compressed bytes and would not compare with the other two.
    state.counters["stored_MB"] = double(data.stored.size()) / (1 << 20);
}
BENCHMARK(BM_CompoundFileRead)->Unit(benchmark::kMillisecond);

void BM_Decompress(benchmark::State& state) {
    Fixture& data = Data();
    std::vector<u8> out(PACKAGE_BYTES);
    for (auto _ : state) {
        // Skips the 4-byte size at the front of the stream; the compressed data starts after it.
        bool ok = CmpDecompress(out.data(), unsigned(PACKAGE_BYTES), data.stored.data() + 4, unsigned(data.stored.size() - 4),
                                nullptr, 0);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PACKAGE_BYTES));
}
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
