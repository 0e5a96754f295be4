// The glyph table: chains in one array, newest entry in the slot.

#include <gtest/gtest.h>

#include "Engine/Gr/Fnt/FntHash.h"

namespace {
GrFontGlyph GlyphAt(u32 offset) {
    GrFontGlyph glyph = {};
    glyph.offset = offset;
    return glyph;
}
}  // namespace

TEST(FntHashTest, CollidingCharactersChainWithTheNewestInTheSlot) {
    CFontGlyphHash hash;
    hash.SetSlotCount(8);
    EXPECT_EQ(hash.Find('A'), nullptr);  // empty table
    // 'A' (65), 'I' (73) and 'Q' (81) share slot 1; 'B' has slot 2 to itself.
    hash.Insert('A', GlyphAt(10));
    hash.Insert('B', GlyphAt(20));
    hash.Insert('I', GlyphAt(30));
    hash.Insert('Q', GlyphAt(40));
    ASSERT_EQ(hash.EntryCount(), 8u + 2);  // the slots, then the two moved entries
    EXPECT_EQ(hash.Entry(1).character, 'Q');
    EXPECT_EQ(hash.Entry(1).next, 9u);
    EXPECT_EQ(hash.Entry(9).character, 'I');
    EXPECT_EQ(hash.Entry(9).next, 8u);
    EXPECT_EQ(hash.Entry(8).character, 'A');
    EXPECT_EQ(hash.Entry(8).next, 0u);
    for (auto [ch, offset] : {std::pair{'A', 10u}, {'B', 20u}, {'I', 30u}, {'Q', 40u}}) {
        ASSERT_NE(hash.Find(ch), nullptr) << ch;
        EXPECT_EQ(hash.Find(ch)->offset, offset);
    }
    EXPECT_EQ(hash.Find('Y'), nullptr);  // slot 1 again, not in the chain
    EXPECT_EQ(hash.Find('C'), nullptr);  // empty slot
    EXPECT_EQ(hash.Find(0), nullptr);
}

TEST(FntHashTest, DefaultSlotsAndPowerOfTwoRounding) {
    CFontGlyphHash hash;
    EXPECT_EQ(hash.SlotCount(), 2048u);
    hash.Insert(0x41, GlyphAt(0));
    EXPECT_EQ(hash.EntryCount(), 2048u);
    struct Case {
        u32 count, slots;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {95, 128}, {128, 128}, {129, 256}, {0x10000, 0x10000}};
    for (const Case& c : cases)
        EXPECT_EQ(FontHashSlotsFor(c.count), c.slots) << c.count;
}
