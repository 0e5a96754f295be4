// CrcCompute32 against zlib's crc32 (the library a user would otherwise pick), and
// CrcCompute64, over buffers from 64 bytes to 1 MB; bytes per second shown.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "Services/Crc/Crc.h"

namespace {

// Each benchmark builds its buffer with MakeData before the timed loop, then runs one checksum
// over the whole buffer per iteration. For a given Arg all of them read the same bytes, so their
// bytes-per-second figures compare directly.
std::vector<u8> MakeData(size_t bytes) {
    std::vector<u8> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<u8>(i * 131 + 7);
    return data;
}

void BM_CrcCompute32(benchmark::State& state) {
    std::vector<u8> data = MakeData(state.range(0));
    // Each result seeds the next call, so every iteration depends on the one before it and the
    // calls can neither overlap nor be moved out of the loop. The other two benchmarks chain in
    // the same way.
    u32 crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = CrcCompute32(crc, data.data(), static_cast<u32>(data.size())));
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_ZlibCrc32(benchmark::State& state) {
    std::vector<u8> data = MakeData(state.range(0));
    uLong crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = crc32(crc, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_CrcCompute64(benchmark::State& state) {
    std::vector<u8> data = MakeData(state.range(0));
    u64 crc = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = CrcCompute64(crc, data.data(), static_cast<u32>(data.size())));
    state.SetBytesProcessed(state.iterations() * data.size());
}

BENCHMARK(BM_CrcCompute32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_CrcCompute64)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
