/*
 * Checks intrusive lists, where the link lives inside the node and the list knows its offset. Each
 * test builds an order with Link, Unlink or Splice and compares it with the expected values, in
 * several cases walking both ways so that a wrong back pointer shows up too. Lists are declared
 * before their nodes, so the nodes go first at the end of a test and unlink themselves from a list
 * that still exists. The last test covers the plain ring link.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Collections/List.h"

namespace {

// Two links let one node sit in two lists at once, each list using its own offset.
struct Node {
    int value;
    TLink<Node> linkA;
    TLink<Node> linkB;
    explicit Node(int v) : value(v) {}
};

using List = TList<Node>;

// Walks from Head through Next until null, which checks the forward pointers.
std::vector<int> Values(const List& list) {
    std::vector<int> out;
    for (Node* n = list.Head(); n; n = list.Next(n))
        out.push_back(n->value);
    return out;
}

// Follows the other set of pointers, from Tail through Prev; it should give the reverse of Values.
std::vector<int> ValuesBackwards(const List& list) {
    std::vector<int> out;
    for (Node* n = list.Tail(); n; n = list.Prev(n))
        out.push_back(n->value);
    return out;
}

TEST(List, LinkAfterAndBeforeWithAndWithoutAnExistingNode) {
    // The offset tells the list which of a node's links to use.
    List list(static_cast<int>(offsetof(Node, linkA)));
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    Node a(1), b(2), c(3), d(4);
    list.Link(&a, LIST_LINK_BEFORE, nullptr);  // tail
    list.Link(&b, LIST_LINK_AFTER, nullptr);   // head
    // With a node given, BEFORE and AFTER are relative to it; with null they mean the tail and the
    // head. The order grows from 1 to 2 1, then 2 3 1, then 4 2 3 1.
    list.Link(&c, LIST_LINK_AFTER, &b);
    list.Link(&d, LIST_LINK_BEFORE, &b);
    EXPECT_EQ(Values(list), (std::vector<int>{4, 2, 3, 1}));
    EXPECT_EQ(ValuesBackwards(list), (std::vector<int>{1, 3, 2, 4}));
    // Both ends give null to the caller.
    EXPECT_EQ(list.Prev(&d), nullptr);
    EXPECT_EQ(list.Next(&a), nullptr);
    EXPECT_EQ(a.linkA.CalcLinkOffset(), static_cast<int>(offsetof(Node, linkA)));

    list.Unlink(&b);
    EXPECT_FALSE(b.linkA.IsLinked());
    // Unlinked, the link points at its own node, tagged, as UnlinkAll leaves it.
    EXPECT_EQ(b.linkA.CalcLinkOffset(), static_cast<int>(offsetof(Node, linkA)));
    list.Unlink(&b);  // unlinking twice changes nothing
    EXPECT_EQ(b.linkA.CalcLinkOffset(), static_cast<int>(offsetof(Node, linkA)));
    EXPECT_EQ(Values(list), (std::vector<int>{4, 3, 1}));
}

// Link first takes a node out of its place, so a neighbour named as the target must still be valid
// once the node is gone. All four relinks here have to leave 1, 2, 3 as it was.
TEST(List, RelinkingANodeWhereItAlreadyIsKeepsIt) {
    List list(static_cast<int>(offsetof(Node, linkA)));
    Node a(1), b(2), c(3);
    // Without further arguments a node goes to the tail.
    list.Link(&a);
    list.Link(&b);
    list.Link(&c);
    list.Link(&c);                        // the tail again at the tail
    list.Link(&b, LIST_LINK_BEFORE, &c);  // already just before c
    list.Link(&a, LIST_LINK_AFTER);       // the head again at the head
    list.Link(&c, LIST_LINK_AFTER, &b);   // already just after b
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ValuesBackwards(list), (std::vector<int>{3, 2, 1}));
}

TEST(List, ANodeSitsInTwoListsAndMovesBetweenLists) {
    List first(static_cast<int>(offsetof(Node, linkA)));
    List second(static_cast<int>(offsetof(Node, linkA)));
    List other(static_cast<int>(offsetof(Node, linkB)));
    Node a(1), b(2);
    first.Link(&a);
    first.Link(&b);
    other.Link(&b);
    other.Link(&a);
    // Linking through the same link moves the node out of its old list.
    second.Link(&a);
    EXPECT_EQ(Values(first), (std::vector<int>{2}));
    EXPECT_EQ(Values(second), (std::vector<int>{1}));
    EXPECT_EQ(Values(other), (std::vector<int>{2, 1}));
}

TEST(List, DestroyingANodeOrTheListUnlinks) {
    List list(static_cast<int>(offsetof(Node, linkA)));
    Node a(1);
    {
        // The inner scope ends while the node is linked, so its destructor has to repair the
        // neighbours and the tail.
        Node temporary(2);
        list.Link(&a);
        list.Link(&temporary);
    }
    EXPECT_EQ(Values(list), (std::vector<int>{1}));
    Node b(3), c(4);
    list.Link(&b);
    list.Link(&c);
    // Clears every link as well as the list head; a node left linked would later unlink itself
    // from neighbours that no longer belong to it.
    list.UnlinkAll();
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_FALSE(a.linkA.IsLinked());
    EXPECT_FALSE(b.linkA.IsLinked());
    EXPECT_FALSE(c.linkA.IsLinked());
    // Unlinked nodes can be linked again.
    list.Link(&c);
    EXPECT_EQ(Values(list), (std::vector<int>{4}));
}

TEST(List, SpliceMovesTheRangeBetweenTwoNodes) {
    List source(static_cast<int>(offsetof(Node, linkA)));
    List target(static_cast<int>(offsetof(Node, linkA)));
    Node n[6] = {Node(0), Node(1), Node(2), Node(3), Node(4), Node(5)};
    for (int i = 0; i < 4; ++i)
        source.Link(&n[i]);
    target.Link(&n[4]);
    target.Link(&n[5]);

    // Adjacent bounds: nothing between them.
    target.Splice(&source, &n[1], &n[2], LIST_LINK_AFTER, nullptr);
    EXPECT_EQ(Values(source), (std::vector<int>{0, 1, 2, 3}));

    // 1 and 2 lie strictly between 0 and 3; they go before 5.
    target.Splice(&source, &n[0], &n[3], LIST_LINK_BEFORE, &n[5]);
    EXPECT_EQ(Values(source), (std::vector<int>{0, 3}));
    EXPECT_EQ(Values(target), (std::vector<int>{4, 1, 2, 5}));
    EXPECT_EQ(ValuesBackwards(target), (std::vector<int>{5, 2, 1, 4}));

    // Whole source (null bounds) to the head.
    target.Splice(&source, nullptr, nullptr, LIST_LINK_AFTER, nullptr);
    EXPECT_EQ(source.Head(), nullptr);
    EXPECT_EQ(Values(target), (std::vector<int>{0, 3, 4, 1, 2, 5}));
    EXPECT_EQ(ValuesBackwards(target), (std::vector<int>{5, 2, 1, 4, 3, 0}));
}

// A list made without an offset can't tell where a node's link lies, so Link asserts instead of
// writing to a wrong place. The child process exits with code 1.
TEST(ListDeathTest, LinkingIntoAListWithoutOffsetAsserts) {
    EXPECT_EXIT(
        {
            List list;
            Node a(1);
            list.Link(&a);
        },
        testing::ExitedWithCode(1), "");
}

TEST(RingLink, DetachAllLeavesRingsOfOneWithoutOwner) {
    CRingLink a, b, c;
    // The ring becomes a, b, c and closes on itself, which is why the link before a is c.
    b.LinkAfter(&a);
    c.LinkAfter(&b);
    // Only the address is used, so the variable needs no value.
    int owner;
    a.SetOwner(&owner);
    // Set through a and read through c: the owner belongs to the whole ring.
    EXPECT_EQ(c.Owner(), &owner);
    EXPECT_EQ(a.Next(), &b);
    EXPECT_EQ(a.Prev(), &c);
    a.DetachAll();
    for (CRingLink* link : {&a, &b, &c}) {
        EXPECT_EQ(link->Next(), link);
        EXPECT_EQ(link->Prev(), link);
        EXPECT_EQ(link->Owner(), nullptr);
    }
}

}  // namespace
