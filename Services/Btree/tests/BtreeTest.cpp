/*
 * Drives CBTree with small key and tag records and compares what its walks, lookups and removals
 * give with sorted vectors kept beside it. Through the fixture's helpers a test changes its tree,
 * reads it back in both directions and has the size of the nodes checked. Other tests build trees
 * of their own, to start afresh for each case or to provoke an assertion. The tree asserts when it
 * is changed while an iterator is attached, so iterators are let go before the next change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Services/Btree/Btree.h"
#include "Core/Standalone/TestMain/TestReport.h"

namespace {

// The tree orders records by key alone. The tag tells records with equal keys apart, which is how
// the test of duplicates sees which one comes first.
struct Record {
    u32 key;
    u32 tag;
};

// Three-way compare, the searched key first and the stored record second. It does not subtract,
// because u32 differences wrap: 0 - 3000000000 gives 1294967296, which would read as greater.
int CompareKeys(const void* key, const void* record) {
    u32 a = static_cast<const Record*>(key)->key;
    u32 b = static_cast<const Record*>(record)->key;
    return a < b ? -1 : a > b ? 1 : 0;
}

class BtreeTest : public testing::Test {
protected:
    // The record lives on the stack, so the tests rely on the tree keeping its own copy of it.
    void Insert(u32 key, u32 tag = 0) {
        Record r{key, tag};
        m_tree.Insert(&r);
    }
    // CompareKeys ignores the tag, so the key is enough to name the record.
    bool Remove(u32 key) {
        Record r{key, 0};
        return m_tree.Remove(&r);
    }
    // A null record ends the walk, so an empty tree gives an empty vector.
    std::vector<u32> Forward() {
        std::vector<u32> keys;
        CBTree::CIterator it;
        for (auto* r = static_cast<Record*>(it.First(&m_tree)); r; r = static_cast<Record*>(it.Next()))
            keys.push_back(r->key);
        return keys;
    }
    // Collects from the largest key down, then reverses, so that the result compares with the same
    // ascending list as Forward.
    std::vector<u32> Backward() {
        std::vector<u32> keys;
        CBTree::CIterator it;
        for (auto* r = static_cast<Record*>(it.Last(&m_tree)); r; r = static_cast<Record*>(it.Prev()))
            keys.push_back(r->key);
        std::reverse(keys.begin(), keys.end());
        return keys;
    }
    // Records per node by depth; checks that every non-root node holds 8 to 16 and
    // returns the node sizes in walk order.
    std::vector<unsigned> Shape() {
        struct Seen {
            std::vector<unsigned> sizes;
            std::vector<unsigned> leafDepths;
        } seen;
        // The callback captures nothing, so its results travel through the user pointer.
        m_tree.ForEachNode(
            [](unsigned depth, unsigned records, void* user) {
                auto* s = static_cast<Seen*>(user);
                s->sizes.push_back(records);
                // Depth 0 is the root, which alone may go below 8 records. An empty tree has no
                // node to visit, and the result is then empty.
                if (depth)
                    EXPECT_TRUE(records >= 8 && records <= 16) << records;
                else
                    EXPECT_TRUE(records >= 1 && records <= 16) << records;
                s->leafDepths.push_back(depth);
            },
            &seen);
        return seen.sizes;
    }
    // googletest builds a new fixture for each test, so each one starts with an empty tree.
    CBTree m_tree{CompareKeys, sizeof(Record)};
};

// A node holds up to 16 records. The 17th leaves one separator in the root and 16 records for two
// children: 1 + 8 + 8.
TEST_F(BtreeTest, SeventeenthRecordSplitsTheRootIntoTwoHalvesOfEight) {
    for (u32 k = 1; k <= 16; ++k)
        Insert(k * 10);
    EXPECT_EQ(Shape(), (std::vector<unsigned>{16}));
    // Whatever position the new record takes, both halves hold 8.
    for (u32 newKey : {5u, 85u, 95u, 200u}) {
        CBTree tree(CompareKeys, sizeof(Record));
        for (u32 k = 1; k <= 16; ++k) {
            Record r{k * 10, 0};
            tree.Insert(&r);
        }
        // 5 lands in the left half, 85 is the 9th in order and so the separator itself, 95 comes
        // first in the right half and 200 last.
        Record r{newKey, 0};
        tree.Insert(&r);
        std::vector<unsigned> sizes;
        tree.ForEachNode([](unsigned, unsigned records, void* user) { static_cast<std::vector<unsigned>*>(user)->push_back(records); },
                         &sizes);
        EXPECT_EQ(sizes, (std::vector<unsigned>{1, 8, 8})) << newKey;
        // The separator is the 9th of the 17 in order.
        std::vector<u32> all;
        for (u32 k = 1; k <= 16; ++k)
            all.push_back(k * 10);
        all.push_back(newKey);
        std::sort(all.begin(), all.end());
        CBTree::CIterator it;
        // The 9th key is 80 when 5 was added, 85 when 85 was, and 90 for 95 and 200. The seek
        // shows that it can be found, not at which depth it sits.
        Record key{all[8], 0};
        EXPECT_NE(it.SeekForward(&tree, &key), nullptr);
    }
}

TEST_F(BtreeTest, AnyInsertOrderGivesOneOrderAndValidNodes) {
    std::vector<u32> keys(2000);
    for (u32 i = 0; i < keys.size(); ++i)
        keys[i] = i * 3;
    std::vector<std::vector<u32>> orders = {keys, keys, keys};
    std::reverse(orders[1].begin(), orders[1].end());
    // The fixed seed gives the same order on each run with the same library, so a failure can be
    // repeated.
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(3));
    for (const auto& order : orders) {
        m_tree.Clear();
        for (u32 k : order)
            Insert(k);
        EXPECT_EQ(Forward(), keys);
        EXPECT_EQ(Backward(), keys);
        // Called for the checks inside it; the sizes may differ from one insertion order to the
        // next.
        Shape();
    }
    // The keys are multiples of 3 up to 5997, so 300 is present and 301 is not.
    Record probe{300, 0};
    ASSERT_NE(m_tree.Find(&probe), nullptr);
    EXPECT_EQ(static_cast<Record*>(m_tree.Find(&probe))->key, 300u);
    probe.key = 301;
    EXPECT_EQ(m_tree.Find(&probe), nullptr);
}

TEST_F(BtreeTest, RemovingEverythingInRandomOrderKeepsOrderToTheEmptyTree) {
    std::vector<u32> keys;
    for (u32 i = 0; i < 1500; ++i)
        keys.push_back(i);
    for (u32 k : keys)
        Insert(k);
    std::vector<u32> order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    std::vector<u32> remaining = keys;
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(Remove(order[i]));
        // The keys are unique here, so the first removal took the only match and a second one must
        // fail.
        EXPECT_FALSE(Remove(order[i]));
        remaining.erase(std::find(remaining.begin(), remaining.end(), order[i]));
        // A full walk follows only every 97th removal, 16 times for 1500 keys, since each one
        // passes over the whole tree.
        if (i % 97 == 0) {
            EXPECT_EQ(Forward(), remaining);
            Shape();
        }
    }
    EXPECT_TRUE(Shape().empty());
    CBTree::CIterator it;
    EXPECT_EQ(it.First(&m_tree), nullptr);
    EXPECT_FALSE(Remove(1));
}

// Keys 0 to 16 split into 0-7, the separator 8, and 9-16. A key from a leaf has to fill the
// separator's place, which leaves that leaf with 7 and calls for a merge.
TEST_F(BtreeTest, RemovingARecordOfAnInnerNodeKeepsTheOrder) {
    for (u32 k = 0; k < 17; ++k)
        Insert(k);
    // 8 is the root's separator.
    ASSERT_TRUE(Remove(8));
    std::vector<u32> expected;
    for (u32 k = 0; k < 17; ++k)
        if (k != 8)
            expected.push_back(k);
    EXPECT_EQ(Forward(), expected);
    EXPECT_EQ(Shape(), (std::vector<unsigned>{16}));  // 7 + 1 + 8 merged back into the root
}

TEST_F(BtreeTest, EqualRecordsCoexistAndRemoveTakesOne) {
    Insert(5, 1);
    Insert(5, 2);
    Insert(4);
    EXPECT_EQ(Forward(), (std::vector<u32>{4, 5, 5}));
    // The later one lands after the earlier one.
    CBTree::CIterator it;
    // This stands on 4, so the two steps below reach the two records with key 5 in turn.
    it.First(&m_tree);
    EXPECT_EQ(static_cast<Record*>(it.Next())->tag, 1u);
    EXPECT_EQ(static_cast<Record*>(it.Next())->tag, 2u);
    // The iterator is still in scope and attached, and Remove would assert without this.
    it.Reset();
    EXPECT_TRUE(Remove(5));
    EXPECT_EQ(Forward(), (std::vector<u32>{4, 5}));
}

TEST_F(BtreeTest, SeekContinuesInEitherDirection) {
    for (u32 k = 0; k < 500; ++k)
        Insert(k * 2);
    // The keys are the even numbers from 0 to 998, so the first and last of these values test the
    // step off either end.
    for (u32 at : {0u, 16u, 200u, 998u}) {
        Record key{at, 0};
        CBTree::CIterator forward;
        ASSERT_NE(forward.SeekForward(&m_tree, &key), nullptr);
        auto* next = static_cast<Record*>(forward.Next());
        if (at == 998)
            EXPECT_EQ(next, nullptr);
        else
            EXPECT_EQ(next->key, at + 2);
        CBTree::CIterator backward;
        ASSERT_NE(backward.SeekBackward(&m_tree, &key), nullptr);
        auto* prev = static_cast<Record*>(backward.Prev());
        if (at == 0)
            EXPECT_EQ(prev, nullptr);
        else
            EXPECT_EQ(prev->key, at - 2);
    }
    // 7 lies between 6 and 8: a seek needs an exact match and does not stop at a neighbour.
    Record missing{7, 0};
    CBTree::CIterator it;
    EXPECT_EQ(it.SeekForward(&m_tree, &missing), nullptr);
    Insert(7);  // the failed seek left nothing attached
}

// Remembers the smallest record not below the key and keeps going left from it.
int BestFit(const void* key, const void* record, void* user) {
    u32 want = static_cast<const Record*>(key)->key;
    auto* r = static_cast<const Record*>(record);
    // Too small, so a fit can only lie to the right; the record is not noted.
    if (r->key < want)
        return 1;
    auto** best = static_cast<const Record**>(user);
    if (!*best || r->key < (*best)->key)
        *best = r;
    // The result is never 0, so the search runs to the bottom and Find gives null; the answer is
    // in *best. Wanting 15 and meeting 20, then 10, notes 20, turns right at 10 and keeps 20.
    return -1;
}

TEST_F(BtreeTest, SteeredSearchFindsTheBestFitInOneDescent) {
    std::mt19937 random(5);
    std::vector<u32> keys;
    for (int i = 0; i < 800; ++i) {
        keys.push_back(random() % 100000);
        Insert(keys.back());
    }
    std::sort(keys.begin(), keys.end());
    // The keys are below 100000, so 99999 has no fit unless that very number was drawn. After the
    // sort keys.back() is the largest key and must find itself.
    for (u32 want : {0u, 1234u, 50000u, 99999u, keys.back()}) {
        Record key{want, 0};
        const Record* best = nullptr;
        EXPECT_EQ(m_tree.Find(&key, BestFit, &best), nullptr);
        auto it = std::lower_bound(keys.begin(), keys.end(), want);
        if (it == keys.end())
            EXPECT_EQ(best, nullptr);
        else
            EXPECT_EQ(best->key, *it) << want;
    }
}

// The iterator stands on the only record when the second Insert comes, which has to trip the
// assertion.
void InsertWhileIterating() {
    CBTree tree(CompareKeys, sizeof(Record));
    Record r{1, 0};
    tree.Insert(&r);
    CBTree::CIterator it;
    it.First(&tree);
    tree.Insert(&r);
}

// Last sets the direction to backward, and Next must then assert instead of turning round.
void NextOnABackwardIterator() {
    CBTree tree(CompareKeys, sizeof(Record));
    Record r{1, 0};
    tree.Insert(&r);
    CBTree::CIterator it;
    it.Last(&tree);
    it.Next();
}

TEST(BtreeDeathTest, ChangingWhileAnIteratorIsAttachedAsserts) {
    // Each pattern holds the text of the condition that must fail, so renaming m_iterators or
    // m_forward in the tree changes these lines too.
    EXPECT_REPORT(InsertWhileIterating(), "report 0: !m_iterators\\|");
    EXPECT_REPORT(NextOnABackwardIterator(), "report 0: m_forward\\|");
}

}  // namespace
