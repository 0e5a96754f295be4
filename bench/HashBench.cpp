// THash::Find over 1000 wide paths (case-insensitive keys, the file tables' kind)
// against std::unordered_map keyed by std::u16string.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Collections/Hash.h"

namespace {

using Key = THashKeyStrCmpI<wchar>;

struct Entry : THashKeyStr<Key> {
    explicit Entry(const wchar* path) : THashKeyStr<Key>(path) {}
    THashLink<Entry> link;
};

std::vector<std::u16string> Paths() {
    std::vector<std::u16string> paths;
    for (int i = 0; i < 1000; ++i) {
        std::string narrow = "C:\\Corvane\\Data\\Textures\\Set" + std::to_string(i % 37) + "\\Surface_" +
                             std::to_string(i) + ".tex";
        paths.emplace_back(narrow.begin(), narrow.end());
    }
    return paths;
}

void BM_HashFind(benchmark::State& state) {
    std::vector<std::u16string> paths = Paths();
    std::vector<Entry*> entries;
    THash<Entry, Key> hash;
    hash.Initialize(static_cast<int>(offsetof(Entry, link)), 8);
    for (const auto& p : paths) {
        entries.push_back(new Entry(p.c_str()));
        hash.Insert(entries.back(), entries.back()->GetHash());
    }
    for (auto _ : state)
        for (const auto& p : paths)
            benchmark::DoNotOptimize(hash.Find(THashKeyStrPtr<Key>(p.c_str())));
    state.SetItemsProcessed(state.iterations() * paths.size());
    hash.Destroy();
    for (Entry* e : entries)
        delete e;
}

void BM_UnorderedMapFind(benchmark::State& state) {
    std::vector<std::u16string> paths = Paths();
    std::unordered_map<std::u16string, int> map;
    for (size_t i = 0; i < paths.size(); ++i)
        map.emplace(paths[i], static_cast<int>(i));
    for (auto _ : state)
        for (const auto& p : paths)
            benchmark::DoNotOptimize(map.find(p));
    state.SetItemsProcessed(state.iterations() * paths.size());
}

BENCHMARK(BM_HashFind);
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
