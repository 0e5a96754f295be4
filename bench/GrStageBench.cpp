// The texture-stage combiner building every pass of a 4- and an 8-layer stack at a limit
// of 4 records (three texture stages), as a back end asks for them: each call walks the
// earlier passes again. Anchor: the same passes served from a memo, std::unordered_map
// keyed by the stack, the pass and the limits, which is what a back-end cache would
// cost. Figure: ns per pass.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/Gr/GrStage.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 LIMIT = 4;

struct Stack {
    std::vector<u32> ops;
    std::vector<u32> flags;
};

const Stack& StackOf(int layers) {
    // A load with a constant argument under chained adds, then modulates and a blend.
    static const Stack s_four{{0, 3, 3, 13}, {0x2 | 0x8, 0, 0x1 | 0x20, 0}};
    static const Stack s_eight{{0, 3, 3, 3, 13, 13, 7, 3}, {0, 0x1 | 0x8, 0, 0, 0x2 | 0x20, 0, 0x40000, 0}};
    return layers == 4 ? s_four : s_eight;
}

// Builds passes 0 .. last into stages; answers the pass count.
u32 BuildAll(const Stack& stack, u32* counts, GrStageDef (*stages)[GR_STAGE_MAX_RECORDS]) {
    const u32 layers = u32(stack.ops.size());
    for (u32 pass = 0;; ++pass) {
        counts[pass] = LIMIT;
        u32 last = 0;
        if (!GrStageBuildPass(layers, stack.ops.data(), stack.flags.data(), pass, counts, stages[pass], &last))
            return 0;
        if (last)
            return pass + 1;
    }
}

void BM_StageBuildPass(benchmark::State& state) {
    const Stack& stack = StackOf(int(state.range(0)));
    u32 counts[2 * 8 + 1];
    GrStageDef stages[2 * 8 + 1][GR_STAGE_MAX_RECORDS];
    u32 passes = 0;
    for (auto _ : state) {
        passes = BuildAll(stack, counts, stages);
        benchmark::DoNotOptimize(stages);
    }
    state.counters["passes"] = passes;
    state.counters["ns_per_pass"] =
        benchmark::Counter(double(state.iterations()) * passes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Key: the ops, the flags, the pass and the counts of the passes up to it.
void MakeKey(const Stack& stack, u32 pass, const u32* counts, std::string* key) {
    const size_t layerBytes = stack.ops.size() * 4;
    key->resize(2 * layerBytes + 4 + 4 * (pass + 1));
    char* at = key->data();
    memcpy(at, stack.ops.data(), layerBytes);
    memcpy(at + layerBytes, stack.flags.data(), layerBytes);
    memcpy(at + 2 * layerBytes, &pass, 4);
    memcpy(at + 2 * layerBytes + 4, counts, 4 * (pass + 1));
}

struct Memo {
    std::vector<GrStageDef> records;
    bool last;
};

void BM_UnorderedMapMemo(benchmark::State& state) {
    const Stack& stack = StackOf(int(state.range(0)));
    u32 counts[2 * 8 + 1];
    GrStageDef stages[2 * 8 + 1][GR_STAGE_MAX_RECORDS];
    const u32 passes = BuildAll(stack, counts, stages);
    std::unordered_map<std::string, Memo> memo;
    std::string key;
    for (u32 pass = 0; pass < passes; ++pass) {
        u32 limits[2 * 8 + 1];
        memcpy(limits, counts, sizeof(limits));
        limits[pass] = LIMIT;
        MakeKey(stack, pass, limits, &key);
        memo[key] = Memo{std::vector<GrStageDef>(stages[pass], stages[pass] + counts[pass]), pass + 1 == passes};
    }
    key.reserve(256);
    GrStageDef out[2 * 8 + 1][GR_STAGE_MAX_RECORDS];
    for (auto _ : state) {
        for (u32 pass = 0;; ++pass) {
            counts[pass] = LIMIT;
            MakeKey(stack, pass, counts, &key);
            const Memo& found = memo.find(key)->second;
            counts[pass] = u32(found.records.size());
            memcpy(out[pass], found.records.data(), found.records.size() * sizeof(GrStageDef));
            if (found.last)
                break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["passes"] = passes;
    state.counters["ns_per_pass"] =
        benchmark::Counter(double(state.iterations()) * passes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_StageBuildPass)->Arg(4)->Arg(8);
BENCHMARK(BM_UnorderedMapMemo)->Arg(4)->Arg(8);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_StageBuildPass/4", "BM_UnorderedMapMemo/4"}, {"BM_StageBuildPass/8", "BM_UnorderedMapMemo/8"}});
}
