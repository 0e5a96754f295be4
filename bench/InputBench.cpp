// A frame's worth of window messages through the input FIFO and the translation into
// records, against the same raw records through a std::deque (the container a caller
// would otherwise pick); and the key lookup of one key message.

#include <benchmark/benchmark.h>

#include <deque>

#include "Engine/Input/InputApi.h"

namespace {

void BM_InputFifoPushTranslate(benchmark::State& state) {
    const unsigned batch = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        for (unsigned i = 0; i < batch; ++i)
            InputMsgPush(nullptr, Platform::WM_KEYDOWN, 'A', 0x001E0001 | ((i & 1) << 30));
        InputOsMsg msg = {};
        unsigned n = 0;
        while (InputMsgGet(&msg))
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InputFifoPushTranslate)->Arg(16)->Arg(256);

void BM_DequePushPop(benchmark::State& state) {
    const unsigned batch = static_cast<unsigned>(state.range(0));
    std::deque<InputRawMsg> fifo;
    for (auto _ : state) {
        for (unsigned i = 0; i < batch; ++i)
            fifo.push_back({nullptr, Platform::WM_KEYDOWN, 'A', 0x001E0001u | ((i & 1) << 30), nullptr});
        unsigned n = 0;
        while (!fifo.empty()) {
            n += fifo.front().message;
            fifo.pop_front();
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_DequePushPop)->Arg(16)->Arg(256);

void BM_InputKeyFromMsg(benchmark::State& state) {
    u32 scan = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(InputKeyFromMsg('A', (scan << 16) | ((scan & 1) << 24) | 1));
        scan = scan % 0x58 + 1;
    }
}
BENCHMARK(BM_InputKeyFromMsg);

}  // namespace
