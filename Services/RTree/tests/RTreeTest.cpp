#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Services/RTree/RTree.h"

using namespace ServiceRTree;

namespace {

void* Item(unsigned i) { return reinterpret_cast<void*>(uintptr_t(i) + 1); }

RBox Box(int x0, int x1, int y0, int y1, int z0, int z1) {
    return {i16(x0), i16(x1), i16(y0), i16(y1), i16(z0), i16(z1)};
}
RBox Cube(int x, int y, int z, int size) { return Box(x, x + size, y, y + size, z, z + size); }

struct Shape {
    unsigned nodes = 0;
    unsigned leaves = 0;
    unsigned depth = 0;
    unsigned entries = 0;
    unsigned fewestEntries = NODE_SLOTS;  // in a leaf other than the root
};

// Walks the tree and checks every structural rule: counts match the occupied slots,
// parents are right, boxes are the unions below and a parent's copies of its children's
// boxes match them, no node but the root is empty, and every entry's object names its
// leaf and holds its item.
void CheckNode(const RNode* node, const RNode* parent, unsigned depth, Shape* shape) {
    ++shape->nodes;
    shape->leaves += node->leaf;
    shape->depth = std::max(shape->depth, depth);
    EXPECT_EQ(node->parent, parent);
    EXPECT_TRUE(node->count || !parent) << "empty non-root node";
    RBox box = RBox::Empty();
    unsigned used = 0;
    for (unsigned i = 0; i < NODE_SLOTS; ++i) {
        if (node->leaf) {
            const RNodeObject* object = node->entryObject[i];
            if (!object)
                continue;
            ++used;
            ++shape->entries;
            EXPECT_EQ(object->leaf, node);
            EXPECT_EQ(node->entryItem[i], object->item);
            box.Add(node->entryBox.Get(i));
        } else if (const RNode* c = node->child[i]) {
            ++used;
            CheckNode(c, node, depth + 1, shape);
            EXPECT_TRUE(node->entryBox.Get(i) == c->box) << "stale copy of a child's box";
            box.Add(c->box);
        }
    }
    EXPECT_EQ(used, node->count);
    EXPECT_TRUE(box == node->box);
    if (node->leaf && parent)
        shape->fewestEntries = std::min(shape->fewestEntries, used);
}

// Internal nodes above this many leaves when every one but the root holds at least
// SPLIT_MIN children, as splits leave them while nothing is removed.
unsigned MostInternalNodes(unsigned leaves) { return leaves / (CTree::SPLIT_MIN - 1) + 1; }

Shape Check(const CTree& tree) {
    Shape shape;
    CheckNode(tree.Root(), nullptr, 0, &shape);
    return shape;
}

class RTreeTest : public testing::Test {
protected:
    void SetUp() override { m_tree.Create({-64000, -64000, -25000}, {64000, 64000, 25000}); }

    std::vector<void*> Query(const RBox& box) {
        m_tree.Results().SetCount(0);
        m_tree.Query(box);
        std::vector<void*> found(m_tree.Results().Ptr(), m_tree.Results().Ptr() + m_tree.Results().Count());
        std::sort(found.begin(), found.end());
        return found;
    }

    CTree m_tree;
};

TEST_F(RTreeTest, ElevenInsertsSplitTheRootLeafSixFive) {
    std::vector<RNodeObject*> objects;
    for (unsigned i = 0; i < 11; ++i)
        objects.push_back(m_tree.Insert(Cube(int(i) * 100, 0, 0, 10), Item(i)));
    const RNode* root = m_tree.Root();
    ASSERT_EQ(root->leaf, 0u);
    ASSERT_EQ(root->count, 2u);
    std::vector<unsigned> sizes = {root->child[0]->count, root->child[1]->count};
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<unsigned>{5, 6}));
    EXPECT_EQ(Check(m_tree).entries, 11u);

    // Low x goes to the first leaf, high x to the second.
    EXPECT_EQ(objects[0]->leaf, root->child[0]);
    EXPECT_EQ(objects[10]->leaf, root->child[1]);

    // Emptying the second leaf frees it; the last removal leaves an empty root leaf.
    std::vector<RNodeObject*> first, second;
    for (RNodeObject* o : objects)
        (o->leaf == root->child[0] ? first : second).push_back(o);
    for (RNodeObject* o : second)
        m_tree.Remove(o);
    EXPECT_EQ(m_tree.Root()->count, 1u);
    Check(m_tree);
    for (RNodeObject* o : first)
        m_tree.Remove(o);
    EXPECT_EQ(m_tree.Root()->leaf, 1u);
    EXPECT_EQ(m_tree.Root()->count, 0u);
    EXPECT_TRUE(m_tree.Root()->box == RBox::Empty());
    EXPECT_TRUE(Query(Box(-32768, 32767, -32768, 32767, -32768, 32767)).empty());
}

// The split of a full leaf takes the newcomer, then the leaf's entries in slot order: on
// the axis where low and high boxes are most even (x here: 8 low, 3 high), the first six
// low ones go to the first leaf and everything else to the second. A box both leaves hold
// without growing goes to the first child, however large it is.
TEST_F(RTreeTest, SplitSendsTheFirstSixLowEntriesToTheFirstLeaf) {
    // Ten cubes of side 10 along x, the one at 480 tall in y; the newcomer at 10. The
    // union runs from x 0 to 1000: a cube at x is low when x < 495.
    const int xs[11] = {0, 480, 300, 200, 100, 990, 980, 970, 400, 410, 10};
    std::vector<RNodeObject*> objects;
    for (unsigned i = 0; i < 11; ++i)
        objects.push_back(m_tree.Insert(xs[i] == 480 ? Box(480, 490, 0, 500, 0, 10) : Cube(xs[i], 0, 0, 10), Item(i)));
    const RNode* root = m_tree.Root();
    ASSERT_EQ(root->leaf, 0u);
    ASSERT_EQ(root->count, 2u);
    // In split order: 10, 0, 480, 300, 200, 100 (low, to the first leaf); 990, 980, 970
    // (high) and 400, 410 (low, the first leaf full) to the second.
    for (unsigned i = 0; i < 11; ++i) {
        const bool first = xs[i] != 990 && xs[i] != 980 && xs[i] != 970 && xs[i] != 400 && xs[i] != 410;
        EXPECT_EQ(objects[i]->leaf, root->child[first ? 0 : 1]) << xs[i];
    }
    Check(m_tree);
    // x 420 to 425 lies in both leaves' boxes; the first is the larger (it reaches 500 in y).
    RNodeObject* inside = m_tree.Insert(Cube(420, 0, 0, 5), Item(11));
    EXPECT_EQ(inside->leaf, root->child[0]);
}

TEST_F(RTreeTest, QuantizeClampsAndRoundsDown) {
    // World x spans 128000 over 65535 steps.
    const float step = 128000.0f / 65535.0f;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int expected;
    } cases[] = {
        {0.0f, 0},          {step * 0.5f, 0},  {-step * 0.5f, -1},   {step * 10.5f, 10},
        {64000.0f, 32767},  {1e9f, 32767},     {inf, 32767},         {-64000.0f, -32768},
        {-1e9f, -32768},    {-inf, -32768},
    };
    for (const Case& c : cases) {
        RBox box{};
        ASSERT_TRUE(m_tree.Quantize({c.value, 0, 0}, {c.value, 0, 0}, &box));
        EXPECT_EQ(box.minX, c.expected) << c.value;
        EXPECT_EQ(box.maxX, c.expected) << c.value;
    }
    RBox box = Cube(1, 2, 3, 4);
    EXPECT_FALSE(m_tree.Quantize({0, std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1, 1}, &box));
    EXPECT_TRUE(box == Cube(1, 2, 3, 4));
}

TEST_F(RTreeTest, TouchingAndClampedBoxesOverlap) {
    struct Case {
        RBox a, b;
        bool overlap;
    } cases[] = {
        {Cube(0, 0, 0, 10), Cube(10, 0, 0, 10), true},   // shared x face
        {Cube(0, 0, 0, 10), Cube(0, 0, 10, 10), true},   // shared z face
        {Cube(0, 0, 0, 10), Cube(10, 10, 10, 10), true}, // shared corner
        {Cube(0, 0, 0, 10), Cube(11, 0, 0, 10), false},
        {Cube(0, 0, 0, 10), Cube(0, 11, 0, 10), false},
        {Cube(0, 0, 0, 10), Cube(0, 0, -11, 10), false},
        {Cube(0, 0, 0, 10), RBox::Empty(), false},
        {Cube(-32768, -32768, -32768, 0), Box(-32768, 32767, -32768, 32767, -32768, 32767), true},
        {Cube(32767, 32767, 32767, 0), Cube(32767, 32767, 32767, 0), true},
        {Cube(32767, 32767, 32767, 0), Box(-32768, 32766, -32768, 32767, -32768, 32767), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Overlaps(c.b), c.overlap);
        EXPECT_EQ(c.b.Overlaps(c.a), c.overlap);
        // The tree's query tests a node's boxes together: it must agree.
        m_tree.Reset();
        m_tree.Insert(c.a, Item(1));
        EXPECT_EQ(Query(c.b).size(), c.overlap ? 1u : 0u);
    }
    m_tree.Reset();

    // Two items far beyond the +x face both land on it and are found there.
    RBox far1, far2, face;
    ASSERT_TRUE(m_tree.Quantize({1e6f, 0, 0}, {1e6f + 5, 5, 5}, &far1));
    ASSERT_TRUE(m_tree.Quantize({3e7f, 0, 0}, {3e7f, 5, 5}, &far2));
    ASSERT_TRUE(m_tree.Quantize({64000, 0, 0}, {64000, 1, 1}, &face));
    EXPECT_TRUE(far1.Overlaps(far2));
    m_tree.Insert(far1, Item(1));
    m_tree.Insert(far2, Item(2));
    m_tree.Insert(Cube(0, 0, 0, 5), Item(3));
    EXPECT_EQ(Query(face), (std::vector<void*>{Item(1), Item(2)}));
}

TEST_F(RTreeTest, MovedObjectIsFoundAtItsLatestBoxAndReinsertedInTime) {
    // Neighbours so that re-insertion has a real tree to choose in.
    for (unsigned i = 0; i < 40; ++i)
        m_tree.Insert(Cube(int(i % 7) * 300, int(i / 7) * 300, 0, 20), Item(100 + i));
    RNodeObject* object = m_tree.Insert(Cube(0, 0, 0, 20), Item(1));
    int lastReinsert = 0;
    for (int move = 1; move <= 40; ++move) {
        i32 before = object->countdown;
        RBox to = Cube(move * 157 % 3000 - 1500, move * 91 % 2000 - 1000, move * 13, 20);
        m_tree.Move(object, to);
        if (before < 1) {
            EXPECT_GE(object->countdown, 15);
            EXPECT_LE(object->countdown, 30);
            EXPECT_LE(move - lastReinsert, 31);
            lastReinsert = move;
        } else {
            EXPECT_EQ(object->countdown, before - 1);
        }
        std::vector<void*> found = Query(to);
        EXPECT_TRUE(std::count(found.begin(), found.end(), Item(1))) << "move " << move;
        Check(m_tree);
    }
    EXPECT_GT(lastReinsert, 0);
    // Nothing is found where the object no longer is.
    std::vector<void*> old = Query(Box(-30000, -29000, -30000, -29000, -30000, -29000));
    EXPECT_TRUE(old.empty());
}

TEST_F(RTreeTest, RandomOperationsMatchBruteForce) {
    std::mt19937 rng(12345);
    auto coord = [&](int range) { return int(rng() % (2 * range + 1)) - range; };
    auto randomBox = [&](int range, int size) {
        int x = coord(range), y = coord(range), z = coord(range);
        return Box(x, x + int(rng() % size), y, y + int(rng() % size), z, z + int(rng() % size));
    };
    struct Live {
        RNodeObject* object;
        RBox box;
        void* item;
    };
    std::vector<Live> live;
    unsigned next = 0;
    for (int step = 0; step < 2000; ++step) {
        unsigned op = rng() % 10;
        if (op < 4 || live.empty()) {
            RBox box = randomBox(2000, 300);
            live.push_back({m_tree.Insert(box, Item(next)), box, Item(next)});
            ++next;
        } else if (op < 8) {
            Live& l = live[rng() % live.size()];
            // Mostly small moves, sometimes a jump.
            if (rng() % 4) {
                int dx = coord(40), dy = coord(40), dz = coord(40);
                l.box = Box(l.box.minX + dx, l.box.maxX + dx, l.box.minY + dy, l.box.maxY + dy, l.box.minZ + dz,
                            l.box.maxZ + dz);
            } else {
                l.box = randomBox(2000, 300);
            }
            m_tree.Move(l.object, l.box);
        } else {
            size_t at = rng() % live.size();
            m_tree.Remove(live[at].object);
            live[at] = live.back();
            live.pop_back();
        }
        RBox query = randomBox(2200, 1500);
        std::vector<void*> expected;
        for (const Live& l : live)
            if (l.box.Overlaps(query))
                expected.push_back(l.item);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Query(query), expected) << "step " << step;
        ASSERT_EQ(Check(m_tree).entries, live.size()) << "step " << step;
    }
}

// Boxes inserted in order along one axis (a row of models), either way: full parents
// split in turn, so the tree stays as shallow as a balanced one, and every leaf a split
// left holds at least SPLIT_MIN entries.
TEST_F(RTreeTest, SortedInsertsAlongOneAxisKeepTheTreeShallow) {
    const unsigned count = 3000;
    const RBox world = Box(-32768, 32767, -32768, 32767, -32768, 32767);
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        m_tree.Reset();
        auto x = [direction](unsigned i) { return direction * (int(i) * 10 - 15000); };
        std::vector<RNodeObject*> objects;
        for (unsigned i = 0; i < count; ++i)
            objects.push_back(m_tree.Insert(Cube(x(i), 0, 0, 5), Item(i)));
        Shape shape = Check(m_tree);
        EXPECT_EQ(shape.entries, count);
        EXPECT_LE(shape.depth, 4u);
        EXPECT_GE(shape.fewestEntries, CTree::SPLIT_MIN);
        EXPECT_LE(shape.leaves, count / CTree::SPLIT_MIN);
        EXPECT_LE(shape.nodes - shape.leaves, MostInternalNodes(shape.leaves));

        EXPECT_EQ(Query(world).size(), count);
        EXPECT_LE(m_tree.MaxStackDepth(), 4u * NODE_SLOTS);
        // A narrow query at the far end still finds exactly its items.
        const int last = x(count - 1);
        EXPECT_EQ(Query(Box(std::min(last, x(count - 2)) + 5, std::max(last, x(count - 2)), 0, 0, 0, 0)),
                  (std::vector<void*>{Item(count - 2), Item(count - 1)}));

        // Removing the newest items empties their branches; the emptied nodes go with them.
        for (unsigned i = count; i-- > 100;)
            m_tree.Remove(objects[i]);
        Shape after = Check(m_tree);
        EXPECT_EQ(after.entries, 100u);
        EXPECT_LT(after.nodes, shape.nodes / 10);
        EXPECT_EQ(Query(world).size(), 100u);
    }
}

// A grid inserted row after row: every new row lies past everything before it, but its
// boxes follow one another across the row, not along that axis. The tree stays balanced
// and shallow, with nodes about as full as for random inserts.
TEST_F(RTreeTest, GridInsertedRowAfterRowKeepsTheTreeShallow) {
    const int side = 60;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            m_tree.Insert(Cube(x * 10, y * 10, 0, 3), Item(unsigned(y * side + x)));
    Shape shape = Check(m_tree);
    EXPECT_EQ(shape.entries, unsigned(side * side));
    EXPECT_LE(shape.depth, 4u);
    EXPECT_LE(shape.leaves, shape.entries / CTree::SPLIT_MIN);
    EXPECT_LE(shape.nodes - shape.leaves, MostInternalNodes(shape.leaves));
    EXPECT_EQ(Query(Box(93, 100, 93, 100, 0, 0)).size(), 4u);
}

TEST_F(RTreeTest, ResetStartsAgainWithAnEmptyRoot) {
    for (unsigned i = 0; i < 50; ++i)
        m_tree.Insert(Cube(int(i) * 30, 0, 0, 10), Item(i));
    m_tree.Reset();
    EXPECT_EQ(m_tree.Root()->leaf, 1u);
    EXPECT_EQ(m_tree.Root()->count, 0u);
    EXPECT_TRUE(Query(Box(-32768, 32767, -32768, 32767, -32768, 32767)).empty());
    m_tree.Insert(Cube(0, 0, 0, 10), Item(7));
    EXPECT_EQ(Query(Cube(5, 5, 5, 0)), (std::vector<void*>{Item(7)}));
}

}  // namespace
