// The engine's compressor against zlib level 6 and zstd level 3 on 16 MiB of generated
// assets: half text (scripts, XML-like markup), half float mesh vertices.

#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Standalone/Startup.h"
#include "Services/Compress/CmpApi.h"
#include "bench/BenchRatio.h"

namespace {

// Runs three compressors in both directions over one generated block of memory and reports speed
// and compression ratio. Corpus() makes the data on first use and keeps it, so all benchmarks see
// the same bytes and none times their creation. The decompress benchmarks pack the corpus once
// before their loop. Report() turns the packed size into the ratio and counts uncompressed bytes
// for both directions, which keeps the speeds comparable.
constexpr size_t CORPUS_BYTES = 16u << 20;

std::vector<unsigned char> MakeCorpus() {
    std::vector<unsigned char> data;
    data.reserve(CORPUS_BYTES);
    static const char* words[] = {"mesh",   "texture", "the",    "voxel",  "shader", "of",     "frame",  "light",
                                  "import", "def",     "return", "self",   "float",  "<node ", "name=",  "value",
                                  "curve",  "package", "and",    "camera", "scene",  "render", "blend",  "</node>"};
    unsigned seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, as this generator needs. Its low bits repeat
        // after very short cycles (the lowest one just alternates), so they are shifted out before
        // the callers take remainders.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Text in 64 KiB runs alternating with mesh data, as a package holds both.
    while (data.size() < CORPUS_BYTES) {
        size_t end = std::min(CORPUS_BYTES, data.size() + 65536);
        while (data.size() < end) {
            const char* w = words[next() % 24];
            data.insert(data.end(), w, w + strlen(w));
            unsigned n = next();
            // The order of the tests decides: 77 divides by both 11 and 7 and gives a line break,
            // not a tab.
            data.push_back(n % 11 == 0 ? '\n' : n % 7 == 0 ? '\t' : ' ');
            // One draw picks both separator and number: 143 = 11 * 13 gives a line break followed
            // by 143. The next word then follows without a space.
            if (n % 13 == 0) {
                char number[16];
                int len = snprintf(number, sizeof(number), "%u", n % 100000);
                data.insert(data.end(), number, number + len);
            }
        }
        // The last word or number may run past the end of the block, so it is cut here to keep
        // each text run at exactly 64 KiB.
        data.resize(end);
        end = std::min(CORPUS_BYTES, data.size() + 65536);
        // Vertices of a displaced grid: position, normal, uv (8 floats).
        for (unsigned i = 0; data.size() < end; ++i) {
            // The index restarts with every run, so each mesh run holds the same 65536 / 32 = 2048
            // vertices, 32 rows of 64. The previous copy begins 128 KiB back, beyond the 32 KiB
            // window of deflate.
            float u = float(i % 64) / 63.0f, v = float((i / 64) % 64) / 63.0f;
            float h = 0.25f * std::sin(u * 6.2831f) * std::cos(v * 6.2831f);
            float vertex[8] = {u * 10.0f, h, v * 10.0f, -h, 1.0f, h * 0.5f, u, v};
            const unsigned char* p = reinterpret_cast<const unsigned char*>(vertex);
            data.insert(data.end(), p, p + sizeof(vertex));
        }
        data.resize(end);
    }
    return data;
}

const std::vector<unsigned char>& Corpus() {
    static const std::vector<unsigned char> s_corpus = MakeCorpus();
    return s_corpus;
}

void Report(benchmark::State& state, size_t compressedBytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CORPUS_BYTES));
    // The ratio is original size over packed size, so larger is better: 16 MiB packed into 4 MiB
    // gives 4.
    state.counters["ratio"] = double(CORPUS_BYTES) / double(compressedBytes);
}

std::vector<unsigned char> CmpPack() {
    const auto& corpus = Corpus();
    std::vector<unsigned char> out(corpus.size());
    unsigned bytes = 0;
    CmpCompress(out.data(), &bytes, corpus.data(), unsigned(corpus.size()), nullptr, 0, 0);
    // Trimmed to the size CmpCompress reported, because BM_CmpDecompress passes packed.size() on
    // as the input length.
    out.resize(bytes);
    return out;
}

void BM_CmpCompress(benchmark::State& state) {
    const auto& corpus = Corpus();
    std::vector<unsigned char> out(corpus.size());
    unsigned bytes = 0;
    for (auto _ : state) {
        CmpCompress(out.data(), &bytes, corpus.data(), unsigned(corpus.size()), nullptr, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, bytes);
}

void BM_CmpDecompress(benchmark::State& state) {
    std::vector<unsigned char> packed = CmpPack();
    std::vector<unsigned char> out(CORPUS_BYTES);
    bool ok = true;
    for (auto _ : state)
        ok &= CmpDecompress(out.data(), unsigned(out.size()), packed.data(), unsigned(packed.size()), nullptr, 0);
    // Compared after the loop, so the check costs no measured time. A single failed call is enough
    // to fail the run, since ok can turn false but never back.
    if (!ok || out != Corpus())
        state.SkipWithError("round trip failed");
    Report(state, packed.size());
}

void BM_ZlibCompress(benchmark::State& state) {
    const auto& corpus = Corpus();
    std::vector<unsigned char> out(compressBound(corpus.size()));
    uLongf bytes = 0;
    for (auto _ : state) {
        // compress2 takes the buffer's capacity in this variable and returns the packed size in
        // it. Without the reset, the second pass would be offered just the size of the first
        // result.
        bytes = out.size();
        compress2(out.data(), &bytes, corpus.data(), corpus.size(), 6);
    }
    Report(state, bytes);
}

void BM_ZlibDecompress(benchmark::State& state) {
    const auto& corpus = Corpus();
    std::vector<unsigned char> packed(compressBound(corpus.size()));
    uLongf packedBytes = packed.size();
    compress2(packed.data(), &packedBytes, corpus.data(), corpus.size(), 6);
    std::vector<unsigned char> out(CORPUS_BYTES);
    for (auto _ : state) {
        // Also both capacity and result, so it is set again for each call.
        uLongf bytes = out.size();
        uncompress(out.data(), &bytes, packed.data(), packedBytes);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, packedBytes);
}

void BM_ZstdCompress(benchmark::State& state) {
    const auto& corpus = Corpus();
    std::vector<unsigned char> out(ZSTD_compressBound(corpus.size()));
    size_t bytes = 0;
    for (auto _ : state)
        bytes = ZSTD_compress(out.data(), out.size(), corpus.data(), corpus.size(), 3);
    Report(state, bytes);
}

void BM_ZstdDecompress(benchmark::State& state) {
    const auto& corpus = Corpus();
    std::vector<unsigned char> packed(ZSTD_compressBound(corpus.size()));
    size_t packedBytes = ZSTD_compress(packed.data(), packed.size(), corpus.data(), corpus.size(), 3);
    std::vector<unsigned char> out(CORPUS_BYTES);
    for (auto _ : state) {
        size_t bytes = ZSTD_decompress(out.data(), out.size(), packed.data(), packedBytes);
        benchmark::DoNotOptimize(bytes);
    }
    Report(state, packedBytes);
}

}  // namespace

BENCHMARK(BM_CmpCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmpDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // The first two pairs weigh our speed against zlib in each direction; the third names the
    // "ratio" counter that Report() sets. The zstd runs stand in no pair.
    return BenchRatioMain(argc, argv,
                          {{"BM_CmpCompress", "BM_ZlibCompress"},
                           {"BM_CmpDecompress", "BM_ZlibDecompress"},
                           {"BM_CmpCompress", "BM_ZlibCompress", "ratio"}});
}
