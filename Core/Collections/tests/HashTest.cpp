/*
 * Checks an intrusive hash table, whose entries carry their own key and link and stay owned by the
 * test. Entries are inserted with their hash, looked up by key and walked from Head through Next,
 * which must keep insertion order through index rebuilds. A long pseudo-random run compares both
 * results with a plain list. Entries have to be unlinked before their memory goes, so the tests
 * call Destroy while the entries still exist. The rest covers string keys, the memory hash and a
 * second Initialize.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Linux/Standalone/Error.h"

namespace {

using KeyI = THashKeyStrCmpI<wchar>;
using KeyS = THashKeyStrCmp<wchar>;

// An entry that inherits its string key and holds the link the table finds through its offset.
template <class K>
struct Entry : THashKeyStr<K> {
    explicit Entry(const wchar* name) : THashKeyStr<K>(name) {}
    THashLink<Entry> link;
};

// Couples a hash with the entries it links. The hash owns nothing, so this type frees the entries,
// and Find builds a temporary key of the same comparison kind as the entries.
template <class K>
struct Table {
    Table(unsigned slots = 8) { hash.Initialize(HASH_LINK_OFFSET(Entry<K>, link), slots); }
    ~Table() {
        // Unlink everything first: deleting entries still in the table would leave it walking
        // freed memory.
        hash.Destroy();
        for (Entry<K>* e : entries)
            delete e;
    }
    Entry<K>* Add(const wchar* name) {
        entries.push_back(new Entry<K>(name));
        hash.Insert(entries.back(), entries.back()->GetHash());
        return entries.back();
    }
    Entry<K>* Find(const wchar* name) { return hash.Find(THashKeyStrPtr<K>(name)); }
    THash<Entry<K>, K> hash;
    std::vector<Entry<K>*> entries;
};

// The same arrangement with a number as key, which lets tests choose hash values and duplicates.
struct ValueEntry : THashKeyVal {
    explicit ValueEntry(u32 v) : THashKeyVal(v) {}
    THashLink<ValueEntry> link;
};

TEST(Hash, InitializeRoundsTheSlotCountUpToAPowerOfTwoOfAtLeastEight) {
    const struct {
        unsigned asked, slots;
    } cases[] = {{0, 8}, {3, 8}, {5, 8}, {8, 8}, {9, 16}, {100, 128}, {1024, 1024}};
    // 5 and 8 both give 8, while 9 is past that power and gives 16; a request of 0 still gets the
    // minimum.
    for (const auto& c : cases) {
        THash<ValueEntry, THashKeyVal> hash;
        hash.Initialize(HASH_LINK_OFFSET(ValueEntry, link), c.asked);
        EXPECT_EQ(hash.SlotCount(), c.slots) << c.asked;
    }
}

TEST(Hash, CaseDecidesWhetherKeysCollide) {
    Table<KeyS> sensitive;
    auto* upper = sensitive.Add(u"Data\\File.tex");
    auto* lower = sensitive.Add(u"data\\file.tex");
    EXPECT_EQ(sensitive.Find(u"Data\\File.tex"), upper);
    EXPECT_EQ(sensitive.Find(u"data\\file.tex"), lower);
    // The third spelling matches neither stored key exactly.
    EXPECT_EQ(sensitive.Find(u"DATA\\FILE.TEX"), nullptr);

    Table<KeyI> insensitive;
    auto* first = insensitive.Add(u"Data\\File.tex");
    insensitive.Add(u"data\\file.tex");
    // Both entries match here, and the one inserted first wins.
    EXPECT_EQ(insensitive.Find(u"DATA\\FILE.TEX"), first);
}

TEST(Hash, GrowsWhenASlotHoldsFourAndStopsAtTheLimit) {
    // Values of one slot in an 8-slot table (same low three hash bits).
    std::vector<u32> sameSlot;
    // With 8 slots the low three hash bits pick the slot. The loop searches for values instead of
    // assuming how they hash.
    u32 slot = THashKeyVal(0).GetHash() & 7;
    for (u32 v = 0; sameSlot.size() < 5; ++v)
        if ((THashKeyVal(v).GetHash() & 7) == slot)
            sameSlot.push_back(v);
    std::deque<ValueEntry> entries;
    for (u32 v : sameSlot)
        entries.emplace_back(v);
    THash<ValueEntry, THashKeyVal> hash;
    hash.Initialize(HASH_LINK_OFFSET(ValueEntry, link), 8);
    for (int i = 0; i < 4; ++i)
        hash.Insert(&entries[i], entries[i].GetHash());
    // Four entries in one slot are still accepted; the fifth insert makes the index double.
    EXPECT_EQ(hash.SlotCount(), 8u);
    hash.Insert(&entries[4], entries[4].GetHash());
    EXPECT_EQ(hash.SlotCount(), 16u);
    // Every entry is still found and the full list keeps insertion order.
    std::vector<const ValueEntry*> order;
    for (ValueEntry* e = hash.Head(); e; e = hash.Next(e))
        order.push_back(e);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(order[i], &entries[i]);
        EXPECT_EQ(hash.Find(THashKeyVal(sameSlot[i])), &entries[i]);
    }
    hash.Destroy();

    THash<ValueEntry, THashKeyVal> full;
    // 5000 entries in 1024 slots put at least five in some slot, so growth would be due if the
    // limit didn't hold.
    full.Initialize(HASH_LINK_OFFSET(ValueEntry, link), 1024);
    std::deque<ValueEntry> many;
    for (u32 v = 0; v < 5000; ++v)
        many.emplace_back(v);
    for (ValueEntry& e : many)
        full.Insert(&e, e.GetHash());
    EXPECT_EQ(full.SlotCount(), 1024u);
    EXPECT_EQ(full.Find(THashKeyVal(4321)), &many[4321]);
    // The entries in many are declared after the table and so are destroyed before it; unlinking
    // them here comes first.
    full.Destroy();
}

TEST(Hash, RemoveAndDestroyUnlinkWithoutFreeing) {
    Table<KeyI> table;
    auto* a = table.Add(u"a");
    auto* b = table.Add(u"b");
    table.hash.Remove(a);
    EXPECT_EQ(table.Find(u"a"), nullptr);
    EXPECT_EQ(table.hash.Head(), b);
    // The Table destructor calls Destroy again, so the call must also work on an already emptied
    // table.
    table.hash.Destroy();
    EXPECT_EQ(table.hash.Head(), nullptr);
    // The entry can still be read: Destroy unlinked it without deleting it.
    EXPECT_FALSE(b->link.m_slotLink.IsLinked());
}

// Many duplicates, removals and re-inserts across index rebuilds, checked against a
// plain list in insertion order: Find gives the first inserted live entry with the key,
// the walk gives the live entries in insertion order.
TEST(Hash, FirstInsertedMatchSurvivesRemovalsAndRebuilds) {
    // A deque keeps the addresses of its elements when it grows at the end. A vector would
    // relocate entries that are already linked.
    std::deque<ValueEntry> entries;
    std::vector<ValueEntry*> live;
    THash<ValueEntry, THashKeyVal> hash;
    hash.Initialize(HASH_LINK_OFFSET(ValueEntry, link), 8);
    u32 x = 1;
    for (int step = 0; step < 20000; ++step) {
        // Fixed arithmetic makes each run repeat the same sequence. The two low bits of x step
        // through 2, 3, 0, 1, so every fourth step removes: 15000 inserts and 5000 removals leave
        // 10000 live entries.
        x = x * 1103515245u + 12345u;
        u32 key = (x >> 16) % 300;  // few keys: long runs of equal keys
        if ((x & 3) == 0 && !live.empty()) {
            // Removing at varying positions sometimes takes the first of several equal keys, and
            // Find must then move on to the next oldest.
            size_t at = (x >> 8) % live.size();
            hash.Remove(live[at]);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            entries.emplace_back(key);
            hash.Insert(&entries.back(), entries.back().GetHash());
            live.push_back(&entries.back());
        }
        // The full comparison is slow, so it runs every 997 steps and once more at the end.
        if (step % 997 == 0 || step == 19999) {
            for (u32 k = 0; k < 300; ++k) {
                // The plain list is in insertion order, so its first match is the expected answer,
                // or null if no live entry has the key.
                ValueEntry* first = nullptr;
                for (ValueEntry* e : live)
                    if (e->GetValue() == k) {
                        first = e;
                        break;
                    }
                ASSERT_EQ(hash.Find(THashKeyVal(k)), first) << "key " << k << " step " << step;
            }
            std::vector<ValueEntry*> walk;
            for (ValueEntry* e = hash.Head(); e; e = hash.Next(e))
                walk.push_back(e);
            ASSERT_EQ(walk, live);
        }
    }
    EXPECT_EQ(hash.SlotCount(), 1024u);
    // Removing an entry twice changes nothing.
    ValueEntry* gone = live.front();
    hash.Remove(gone);
    hash.Remove(gone);
    // Equal keys may remain, so the result can be another entry or null, but not the removed one.
    EXPECT_NE(hash.Find(THashKeyVal(gone->GetValue())), gone);
    hash.Destroy();
}

TEST(Hash, OwnedKeyCopiesAndNullClears) {
    wchar text[] = u"name";
    THashKeyStr<KeyI> key(text);
    // Changing the source buffer after construction shows that the key holds its own characters.
    text[0] = u'x';
    EXPECT_EQ(StrCmp(key.GetString(), u"name", 0xFFFFFFFF), 0);
    key.SetString(nullptr);
    EXPECT_EQ(key.GetString(), nullptr);
}

TEST(MemHash, EmptyInputIsTheSeedAndTheTableIsFixed) {
    // With no bytes to read, the null pointer isn't used and the starting value comes back
    // unchanged.
    EXPECT_EQ(MemHash(nullptr, 0), 0x325D1EAEu);
    EXPECT_EQ(MemHashTable()[0], 0x2EB3C21Du);
    EXPECT_EQ(MemHashTable()[7], 0xA162D466u);
    EXPECT_EQ(MemHashTable()[255], 0xFE23282Bu);
    u32 value = 1;
    EXPECT_NE(MemHash(&value, 4), MemHash(nullptr, 0));
}

// The running value carries over buffers: a buffer hashed in two pieces, the second from
// the first's value, hashes as the whole does by the per-byte rule.
TEST(MemHash, RunningValueCarriesOverPieces) {
    const u8 bytes[5] = {0x01, 0x80, 0xFF, 0x00, 0x7E};
    const u32* table = MemHashTable();
    u32 expected = 0x325D1EAE;
    for (u8 b : bytes)
        expected += table[expected >> 24] ^ table[b] ^ (expected >> 6);
    // Each byte's update reads the previous value on its right side, so the order of the bytes
    // matters.
    EXPECT_EQ(MemHash(bytes, 5), expected);
    // The last argument replaces the default seed: bytes 0 and 1 are hashed first, and their
    // result starts bytes 2 to 4.
    EXPECT_EQ(MemHash(bytes + 2, 3, MemHash(bytes, 2)), expected);
    EXPECT_EQ(MemHash(nullptr, 0, 1234u), 1234u);
}

// Runs in the child process of the death test, so the handler it installs doesn't affect the other
// tests. The first Initialize already created slots, which trips the assertion in the second.
void InitializeTwice() {
    ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    THash<ValueEntry, THashKeyVal> hash;
    hash.Initialize(HASH_LINK_OFFSET(ValueEntry, link), 8);
    hash.Initialize(HASH_LINK_OFFSET(ValueEntry, link), 8);
}

TEST(HashDeathTest, SecondInitializeAsserts) {
    // The pattern is a regular expression, so the parentheses of the asserted condition are
    // escaped.
    EXPECT_EXIT(InitializeTwice(), testing::ExitedWithCode(1), "report 0: !m_slotListArray.Count\\(\\)");
}

}  // namespace
