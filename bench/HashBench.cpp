// THash::Find over 1000 wide paths (case-insensitive keys, the file tables' kind)
// against std::unordered_map keyed by std::u16string; then 100k-entry tables.

#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "Core/Collections/Hash.h"
#include "Core/Standalone/Startup.h"
#include "bench/BenchRatio.h"

namespace {

using Key = THashKeyStrCmpI<wchar>;

// Times lookups alone: each benchmark builds its keys and its table before the loop, so insertion
// never enters the figures. THash works through a link inside the caller's own entries, so a
// benchmark allocates the entries, passes the link's offset to Initialize, inserts each entry
// under its own GetHash, and calls Destroy while the entries still exist. The second half inserts
// the first 100000 keys of a deterministic list of 200000 and looks up the whole list. The THash
// and map versions draw on the same generators, so they search for the same keys.
struct Entry : THashKeyStr<Key> {
    explicit Entry(const wchar* path) : THashKeyStr<Key>(path) {}
    THashLink<Entry> link;
};

// The running number makes each path unique, while i % 37 spreads them over 37 folders: i = 40
// gives a path ending in Set3\Surface_40.tex. The long common prefix means two paths differ only
// near their ends.
std::vector<std::u16string> Paths() {
    std::vector<std::u16string> paths;
    for (int i = 0; i < 1000; ++i) {
        std::string narrow = "C:\\Corvane\\Data\\Textures\\Set" + std::to_string(i % 37) + "\\Surface_" +
                             std::to_string(i) + ".tex";
        // Copying char by char into UTF-16 is a correct conversion only because the text is plain
        // ASCII.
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
        // Each entry is allocated on its own, so its address holds while the vector of pointers
        // grows; the table links to that address.
        entries.push_back(new Entry(p.c_str()));
        hash.Insert(entries.back(), entries.back()->GetHash());
    }
    // Every lookup hits. The key is wrapped inside the loop, so any hashing it needs is timed, as
    // it is in std::unordered_map::find.
    for (auto _ : state)
        for (const auto& p : paths)
            benchmark::DoNotOptimize(hash.Find(THashKeyStrPtr<Key>(p.c_str())));
    state.SetItemsProcessed(state.iterations() * paths.size());
    // Destroy comes before the deletes because the table refers to the entries, which belong to
    // this function.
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

// ---- 100k entries ------------------------------------------------------------------------
// Find over 100k keys in a table left at its default growth limit, against
// std::unordered_map and absl::flat_hash_map: u32 keys, and wide strings compared
// case-sensitively. Half of the lookups miss.

namespace {

constexpr unsigned HASH_BIG_COUNT = 100000;

struct ValueEntry : THashKeyVal {
    explicit ValueEntry(u32 value) : THashKeyVal(value) {}
    THashLink<ValueEntry> link;
};

using StrKey = THashKeyStrCmp<wchar>;
struct StrEntry : THashKeyStr<StrKey> {
    explicit StrEntry(const wchar* text) : THashKeyStr<StrKey>(text) {}
    THashLink<StrEntry> link;
};

// With an odd increment and a multiplier that is 1 modulo 4, this generator runs through all 2^32
// states before repeating. The 200000 values are therefore distinct, and no value of the second
// half can hit by accident.
std::vector<u32> BigValues() {
    std::vector<u32> values;
    u32 x = 12345;
    for (unsigned i = 0; i < HASH_BIG_COUNT * 2; ++i) {
        x = x * 1664525u + 1013904223u;
        values.push_back(x);
    }
    return values;  // the first half is inserted, the second half misses
}

// Strings are distinct because i * 7919 stays below 2^32 (at most 1583792081) and so never wraps.
// For example, i = 100 gives "Scene/Layer3/Node_791900".
std::vector<std::u16string> BigStrings() {
    std::vector<std::u16string> strings;
    for (unsigned i = 0; i < HASH_BIG_COUNT * 2; ++i) {
        std::string narrow = "Scene/Layer" + std::to_string(i % 97) + "/Node_" + std::to_string(i * 7919u);
        strings.emplace_back(narrow.begin(), narrow.end());
    }
    return strings;
}

void BM_HashFindU32(benchmark::State& state) {
    std::vector<u32> values = BigValues();
    // A deque never moves its elements on emplace_back, so the pointers given to the table stay
    // valid; a growing vector would relocate the entries under it.
    std::deque<ValueEntry> entries;
    THash<ValueEntry, THashKeyVal> hash;
    hash.Initialize(HASH_LINK_OFFSET(ValueEntry, link), 8);
    for (unsigned i = 0; i < HASH_BIG_COUNT; ++i) {
        entries.emplace_back(values[i]);
        hash.Insert(&entries.back(), entries.back().GetHash());
    }
    for (auto _ : state)
        for (u32 v : values)
            benchmark::DoNotOptimize(hash.Find(THashKeyVal(v)));
    state.SetItemsProcessed(state.iterations() * values.size());
    hash.Destroy();
}
BENCHMARK(BM_HashFindU32);

// One body serves both map types, so they differ only in the container. The mapped index is never
// read; comparing with end() gives the compiler a result it must compute.
template <class Map>
void MapFindU32(benchmark::State& state) {
    std::vector<u32> values = BigValues();
    Map map;
    for (unsigned i = 0; i < HASH_BIG_COUNT; ++i)
        map.emplace(values[i], i);
    for (auto _ : state)
        for (u32 v : values)
            benchmark::DoNotOptimize(map.find(v) != map.end());
    state.SetItemsProcessed(state.iterations() * values.size());
}
// The named wrappers are needed because main pairs benchmarks by their registered names.
void BM_UnorderedMapFindU32(benchmark::State& state) { MapFindU32<std::unordered_map<u32, unsigned>>(state); }
void BM_AbslFindU32(benchmark::State& state) { MapFindU32<absl::flat_hash_map<u32, unsigned>>(state); }
BENCHMARK(BM_UnorderedMapFindU32);
BENCHMARK(BM_AbslFindU32);

void BM_HashFindWide(benchmark::State& state) {
    std::vector<std::u16string> strings = BigStrings();
    std::deque<StrEntry> entries;
    THash<StrEntry, StrKey> hash;
    hash.Initialize(HASH_LINK_OFFSET(StrEntry, link), 8);
    for (unsigned i = 0; i < HASH_BIG_COUNT; ++i) {
        // strings is declared before entries and not changed after this, so the character pointers
        // outlive the entries.
        entries.emplace_back(strings[i].c_str());
        hash.Insert(&entries.back(), entries.back().GetHash());
    }
    for (auto _ : state)
        for (const auto& s : strings)
            benchmark::DoNotOptimize(hash.Find(THashKeyStrPtr<StrKey>(s.c_str())));
    state.SetItemsProcessed(state.iterations() * strings.size());
    hash.Destroy();
}
BENCHMARK(BM_HashFindWide);

template <class Map>
void MapFindWide(benchmark::State& state) {
    std::vector<std::u16string> strings = BigStrings();
    Map map;
    for (unsigned i = 0; i < HASH_BIG_COUNT; ++i)
        map.emplace(strings[i], i);
    for (auto _ : state)
        for (const auto& s : strings)
            benchmark::DoNotOptimize(map.find(s) != map.end());
    state.SetItemsProcessed(state.iterations() * strings.size());
}
void BM_UnorderedMapFindWide(benchmark::State& state) { MapFindWide<std::unordered_map<std::u16string, unsigned>>(state); }
void BM_AbslFindWide(benchmark::State& state) { MapFindWide<absl::flat_hash_map<std::u16string, unsigned>>(state); }
BENCHMARK(BM_UnorderedMapFindWide);
BENCHMARK(BM_AbslFindWide);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    // These names must match the registered functions. Each 100k THash benchmark appears twice,
    // once against each map.
    return BenchRatioMain(argc, argv,
                          {{"BM_HashFind", "BM_UnorderedMapFind"},
                           {"BM_HashFindU32", "BM_UnorderedMapFindU32"},
                           {"BM_HashFindU32", "BM_AbslFindU32"},
                           {"BM_HashFindWide", "BM_UnorderedMapFindWide"},
                           {"BM_HashFindWide", "BM_AbslFindWide"}});
}
