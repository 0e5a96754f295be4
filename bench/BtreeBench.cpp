// CBTree with 10^5 records against std::multimap: build from random keys, find every
// key, and walk all records in order.

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "Services/Btree/Btree.h"

namespace {

// Times insertion, lookup and ordered traversal over one fixed key set. Keys() makes the set,
// InsertAll() fills a tree from it, and what a benchmark does not mean to measure is prepared
// before its timed loop. Rates are per record: one iteration counts as BTREE_RECORDS items.
constexpr int BTREE_RECORDS = 100000;

struct Record {
    u32 key;
    u32 value;
};

// Both arguments are read as whole Records, so a search key must be wrapped in one too. The result
// comes from comparisons because a u32 difference wraps: 0 minus 1 gives 4294967295, not a
// negative number.
int CompareKeys(const void* key, const void* record) {
    u32 a = static_cast<const Record*>(key)->key;
    u32 b = static_cast<const Record*>(record)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

std::vector<u32> Keys() {
    std::vector<u32> keys(BTREE_RECORDS);
    // The fixed seed gives every benchmark the same keys in the same order. Nothing removes
    // repeats, so the containers must accept equal keys.
    std::mt19937 random(9);
    for (u32& k : keys)
        k = random();
    return keys;
}

void InsertAll(CBTree* tree, const std::vector<u32>& keys) {
    for (u32 k : keys) {
        Record r{k, k};
        tree->Insert(&r);
    }
}

void BM_BtreeInsert(benchmark::State& state) {
    std::vector<u32> keys = Keys();
    for (auto _ : state) {
        // The tree lives inside the loop, so its construction and destruction are timed with the
        // insertions, as for the multimap below.
        CBTree tree(CompareKeys, sizeof(Record));
        InsertAll(&tree, keys);
    }
    state.SetItemsProcessed(state.iterations() * BTREE_RECORDS);
}

void BM_MultimapInsert(benchmark::State& state) {
    std::vector<u32> keys = Keys();
    for (auto _ : state) {
        std::multimap<u32, u32> map;
        for (u32 k : keys)
            map.emplace(k, k);
    }
    state.SetItemsProcessed(state.iterations() * BTREE_RECORDS);
}

void BM_BtreeFind(benchmark::State& state) {
    std::vector<u32> keys = Keys();
    CBTree tree(CompareKeys, sizeof(Record));
    InsertAll(&tree, keys);
    for (auto _ : state)
        for (u32 k : keys) {
            // CompareKeys reads just the key, so the value can be 0 here.
            Record r{k, 0};
            benchmark::DoNotOptimize(tree.Find(&r));
        }
    state.SetItemsProcessed(state.iterations() * BTREE_RECORDS);
}

void BM_MultimapFind(benchmark::State& state) {
    std::vector<u32> keys = Keys();
    std::multimap<u32, u32> map;
    for (u32 k : keys)
        map.emplace(k, k);
    for (auto _ : state)
        for (u32 k : keys)
            benchmark::DoNotOptimize(map.find(k));
    state.SetItemsProcessed(state.iterations() * BTREE_RECORDS);
}

void BM_BtreeIterate(benchmark::State& state) {
    std::vector<u32> keys = Keys();
    CBTree tree(CompareKeys, sizeof(Record));
    InsertAll(&tree, keys);
    for (auto _ : state) {
        CBTree::CIterator it;
        for (void* r = it.First(&tree); r; r = it.Next())
            benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * BTREE_RECORDS);
}

BENCHMARK(BM_BtreeInsert);
BENCHMARK(BM_MultimapInsert);
BENCHMARK(BM_BtreeFind);
BENCHMARK(BM_MultimapFind);
BENCHMARK(BM_BtreeIterate);

}  // namespace
