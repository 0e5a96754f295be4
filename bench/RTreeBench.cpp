// ServiceRTree::CTree against Boost.Geometry's rtree<box, quadratic<16>> with 10^4
// boxes spread over a scene-like world (wide in x and y, shallow in z): building the
// tree, 10^5 small moves (Boost: remove plus insert, as it has no move), 10^4 box
// queries, and the heap bytes per item (the counter "bytes_per_item"). Both sides pay
// for float boxes: ours quantises every box it is given. The "Row" cases insert 10^5
// boxes in x order (a row of models or lights) and query small windows along the row.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <random>
#include <utility>
#include <vector>

#include "Services/RTree/RTree.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using BPoint = bg::model::point<float, 3, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, unsigned>;
using BTree = bgi::rtree<BValue, bgi::quadratic<16>>;

// Both sides use the same counts, and the per-item and per-query figures divide by them, so a
// change here alters the work and the divisors together.
constexpr unsigned ITEMS = 10000;
constexpr unsigned MOVES = 100000;
// Ten moves per item on average, since the moved item is drawn at random from ITEMS.
constexpr unsigned QUERIES = 10000;
constexpr unsigned ROW_ITEMS = 100000;
// Leaves a margin around the generated data: item centres reach 60000 and half sizes 200, and the
// widest query window ends at 63000, inside 64000.
constexpr Coord3f WORLD_MIN = {-64000, -64000, -25000};
constexpr Coord3f WORLD_MAX = {64000, 64000, 25000};

struct FBox {
    Coord3f min, max;
};

// Takes half extents, so a half of 30 gives a box 60 wide.
FBox Around(const Coord3f& c, const Coord3f& half) {
    return {{c.x - half.x, c.y - half.y, c.z - half.z}, {c.x + half.x, c.y + half.y, c.z + half.z}};
}

struct Data {
    std::vector<FBox> items;
    std::vector<std::pair<unsigned, Coord3f>> moves;  // item, offset
    std::vector<FBox> queries;
    std::vector<FBox> row;  // in x order
    std::vector<FBox> rowQueries;
};

// Built once, on the first call, from a fixed seed, so both trees get identical boxes, moves and
// queries. The first caller pays for the generation, which is why the benchmarks call this before
// their timed loops.
const Data& GetData() {
    static const Data data = [] {
        Data d;
        std::mt19937 rng(7);
        // All draws share one generator in sequence, so adding, removing or reordering a draw
        // changes all the random data that follows it.
        auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
        for (unsigned i = 0; i < ITEMS; ++i) {
            float h = uniform(20, 200);
            d.items.push_back(Around({uniform(-60000, 60000), uniform(-60000, 60000), uniform(-2000, 2000)},
                                     {h, h, h}));
        }
        for (unsigned i = 0; i < MOVES; ++i)
            d.moves.push_back({unsigned(rng() % ITEMS), {uniform(-50, 50), uniform(-50, 50), uniform(-50, 50)}});
        // The window spans -2500 to 2500 in z while items stay within 2200 of zero, so only x and
        // y decide a hit. Away from the edges that is about 27 of the 10000 items.
        for (unsigned i = 0; i < QUERIES; ++i)
            d.queries.push_back(
                Around({uniform(-60000, 60000), uniform(-60000, 60000), 0}, {3000, 3000, 2500}));
        // Centres are 1.2 apart and boxes 2 wide, so neighbours overlap by 0.8: item 50000 covers
        // about -1 to 1 and the next 0.2 to 2.2.
        for (unsigned i = 0; i < ROW_ITEMS; ++i)
            d.row.push_back(Around({-60000 + 1.2f * float(i), 0, 0}, {1, 1, 1}));
        // A window centred on x = 0 touches items whose centres lie within 31 of it, 25 on each
        // side plus the middle one, so about 51 hits.
        for (unsigned i = 0; i < QUERIES; ++i)
            d.rowQueries.push_back(Around({uniform(-60000, 60000), 0, 0}, {30, 30, 30}));
        return d;
    }();
    return data;
}

BBox ToBoost(const FBox& b) { return BBox(BPoint(b.min.x, b.min.y, b.min.z), BPoint(b.max.x, b.max.y, b.max.z)); }

FBox Shifted(const FBox& b, const Coord3f& o) {
    return {{b.min.x + o.x, b.min.y + o.y, b.min.z + o.z}, {b.max.x + o.x, b.max.y + o.y, b.max.z + o.z}};
}

// Adds the blocks malloc mapped separately to those in its arenas, as large allocations may be
// served by mmap and would otherwise be missed.
size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// ---- Ours --------------------------------------------------------------------------------

struct Ours {
    ServiceRTree::CTree tree;
    // Handle and float box of item i sit at index i in both vectors, which is how a move finds
    // them.
    std::vector<ServiceRTree::RNodeObject*> objects;
    std::vector<FBox> boxes;

    Ours() { tree.Create(WORLD_MIN, WORLD_MAX); }
    // Does not empty the tree, so a caller that builds again must call Reset first; the old
    // handles are dropped here.
    void Build(const std::vector<FBox>& items) {
        objects.clear();
        boxes = items;
        for (unsigned i = 0; i < items.size(); ++i) {
            ServiceRTree::RBox box;
            tree.Quantize(items[i].min, items[i].max, &box);
            // The index is stored plus one so that item 0 does not become a null pointer.
            objects.push_back(tree.Insert(box, reinterpret_cast<void*>(uintptr_t(i) + 1)));
        }
    }
};

// Builds the tree anew from `items` each iteration; the heap it takes, per item.
template <typename Items>
void InsertEach(benchmark::State& state, const Items& items, size_t count) {
    Ours ours;
    size_t bytes = 0;
    for (auto _ : state) {
        ours.tree.Reset();
        // Read after the Reset, so the difference covers this build alone. The last pass sets the
        // reported value; after the first pass the two vectors reuse their capacity and no longer
        // add to it.
        size_t before = HeapInUse();
        ours.Build(items);
        bytes = HeapInUse() - before;
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["bytes_per_item"] = double(bytes) / count;
}

void BM_RTreeInsert(benchmark::State& state) { InsertEach(state, GetData().items, ITEMS); }

void BM_RTreeRowInsert(benchmark::State& state) { InsertEach(state, GetData().row, ROW_ITEMS); }

void BM_RTreeMove(benchmark::State& state) {
    const Data& d = GetData();
    Ours ours;
    ours.Build(d.items);
    // Boxes are not put back between passes: each pass starts from where the previous one left the
    // items.
    for (auto _ : state) {
        for (const auto& [item, offset] : d.moves) {
            FBox& b = ours.boxes[item];
            b = Shifted(b, offset);
            ServiceRTree::RBox box;
            ours.tree.Quantize(b.min, b.max, &box);
            // The handle returned by Insert is used again for each later move of the same item.
            ours.tree.Move(ours.objects[item], box);
        }
    }
    state.SetItemsProcessed(state.iterations() * MOVES);
}

template <bool ROW>
void BM_RTreeQuery(benchmark::State& state) {
    const Data& d = GetData();
    Ours ours;
    ours.Build(ROW ? d.row : d.items);
    size_t found = 0;
    for (auto _ : state) {
        // Restarted each pass, so the counter is the mean over one pass however many iterations
        // run.
        found = 0;
        for (const FBox& q : ROW ? d.rowQueries : d.queries) {
            ServiceRTree::RBox box;
            ours.tree.Quantize(q.min, q.max, &box);
            // The result list lives in the tree between queries; emptying it first makes the count
            // below this query's alone.
            ours.tree.Results().SetCount(0);
            ours.tree.Query(box);
            found += ours.tree.Results().Count();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * QUERIES);
    state.counters["found_per_query"] = double(found) / QUERIES;
}

// ---- Boost -------------------------------------------------------------------------------

void BoostBuild(BTree* tree, const std::vector<FBox>& items) {
    for (unsigned i = 0; i < items.size(); ++i)
        tree->insert(BValue(ToBoost(items[i]), i));
}

void BM_BoostInsert(benchmark::State& state) {
    const Data& d = GetData();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        // Declared inside the loop, so every pass starts empty and the tree's destruction is timed
        // too.
        BTree tree;
        BoostBuild(&tree, d.items);
        bytes = HeapInUse() - before;
    }
    state.SetItemsProcessed(state.iterations() * ITEMS);
    state.counters["bytes_per_item"] = double(bytes) / ITEMS;
}

void BM_BoostRowInsert(benchmark::State& state) {
    const Data& d = GetData();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        BTree tree;
        BoostBuild(&tree, d.row);
        bytes = HeapInUse() - before;
    }
    state.SetItemsProcessed(state.iterations() * ROW_ITEMS);
    state.counters["bytes_per_item"] = double(bytes) / ROW_ITEMS;
}

void BM_BoostMove(benchmark::State& state) {
    const Data& d = GetData();
    BTree tree;
    BoostBuild(&tree, d.items);
    std::vector<FBox> boxes = d.items;
    for (auto _ : state) {
        for (const auto& [item, offset] : d.moves) {
            FBox& b = boxes[item];
            // Must run before the box is shifted: remove looks for a value equal to the stored
            // one, and with the new box it would find nothing and leave the old entry behind.
            tree.remove(BValue(ToBoost(b), item));
            b = Shifted(b, offset);
            tree.insert(BValue(ToBoost(b), item));
        }
    }
    state.SetItemsProcessed(state.iterations() * MOVES);
}

template <bool ROW>
void BM_BoostQuery(benchmark::State& state) {
    const Data& d = GetData();
    BTree tree;
    BoostBuild(&tree, ROW ? d.row : d.items);
    std::vector<BValue> results;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const FBox& q : ROW ? d.rowQueries : d.queries) {
            // Keeps the capacity, so later queries seldom allocate; without it the inserter would
            // append to the previous hits.
            results.clear();
            tree.query(bgi::intersects(ToBoost(q)), std::back_inserter(results));
            found += results.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * QUERIES);
    state.counters["found_per_query"] = double(found) / QUERIES;
}

}  // namespace

BENCHMARK(BM_RTreeInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RTreeMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostMove)->Unit(benchmark::kMillisecond);
// The explicit names tell the scene and row instances of one template apart in the output.
BENCHMARK_TEMPLATE(BM_RTreeQuery, false)->Name("BM_RTreeQuery")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostQuery, false)->Name("BM_BoostQuery")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RTreeRowInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostRowInsert)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RTreeQuery, true)->Name("BM_RTreeRowQuery")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BoostQuery, true)->Name("BM_BoostRowQuery")->Unit(benchmark::kMillisecond);
