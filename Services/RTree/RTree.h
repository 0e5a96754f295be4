// ServiceRTree::CTree: the engine's spatial index, an R-tree of axis-aligned 3D boxes
// whose coordinates are quantised to signed 16 bits inside a world box fixed at Create.
// Items are opaque non-null pointers; each stored item has an RNodeObject that the
// caller keeps so that it can move or remove the item without a search.
//
// The tree favours cheap updates:
// - a node holds at most NODE_SLOTS entries or children; a full leaf splits 6/5 into two
//   leaves, and a full parent splits the same way in turn, so the tree grows at the root
//   only and stays balanced whatever the insert order (boxes inserted in order along an
//   axis, a row of models, would otherwise stack a new level per split);
// - an insert that continues such a run (it reaches the far side of the whole tree on
//   an axis and lies past everything in the full leaf) leaves the leaf full and starts
//   a new leaf beside it, so a row fills its leaves instead of leaving them half empty.
//   Internal nodes always split evenly: a grid inserted row after row also lies past
//   everything before it, and uneven splits there would stack near-empty nodes;
// - a parent keeps a copy of each child's box, so that choosing a leaf and querying
//   test a node's slots without touching the children;
// - a move replaces the entry's box in place for 15 to 30 moves (a countdown drawn from
//   the tree's own generator, seeded 0x10000), then re-inserts the entry;
// - box recomputation walks up from the changed node and stops at the first box that
//   does not change (every box above it is a union of unchanged boxes).
//
// Costs: Insert and re-insertion O(depth x NODE_SLOTS); an in-place Move O(depth x
// NODE_SLOTS) at worst; Query visits the nodes whose boxes overlap and tests each
// node's boxes together (SSE2). Nodes (312 bytes) and objects are blocks of two pools
// owned by the tree; a query reuses the tree's result array and node stack, which grow
// on demand and are never shrunk (no heap traffic once warm).
//
// Graphics thread only; nothing is locked.
#pragma once

#include <cstddef>
#include <type_traits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Handle/BlockPool.h"
#include "Services/Random/Random.h"

namespace ServiceRTree {

// A quantised box. Empty when a minimum exceeds its maximum.
struct RBox {
    i16 minX, maxX;
    i16 minY, maxY;
    i16 minZ, maxZ;

    // Min 32767, max -32768 on every axis: the box of an empty node.
    static constexpr RBox Empty() { return {32767, -32768, 32767, -32768, 32767, -32768}; }
    // On every axis max(min1, min2) <= min(max1, max2): touching boxes overlap.
    bool Overlaps(const RBox& o) const {
        return minX <= o.maxX && o.minX <= maxX && minY <= o.maxY && o.minY <= maxY && minZ <= o.maxZ &&
               o.minZ <= maxZ;
    }
    // Grows this box to the union with o.
    void Add(const RBox& o);
    bool operator==(const RBox&) const = default;
};
static_assert(sizeof(RBox) == 12 && std::is_trivially_copyable_v<RBox>);

struct RNode;

// What the caller keeps per stored item. Valid from Insert until Remove, Reset or Clear.
struct RNodeObject {
    RNode* leaf;    // the leaf whose entry holds the item
    void* item;     // the caller's pointer
    i32 countdown;  // in-place moves left before the next re-insertion
};

constexpr unsigned NODE_SLOTS = 10;

// The boxes of a node's slots, by bound: all minimum x first, and so on, so that one
// node's boxes are tested against a query box together.
struct RBoxes {
    i16 minX[NODE_SLOTS], maxX[NODE_SLOTS];
    i16 minY[NODE_SLOTS], maxY[NODE_SLOTS];
    i16 minZ[NODE_SLOTS], maxZ[NODE_SLOTS];

    RBox Get(unsigned slot) const {
        return {minX[slot], maxX[slot], minY[slot], maxY[slot], minZ[slot], maxZ[slot]};
    }
    void Set(unsigned slot, const RBox& box) {
        minX[slot] = box.minX, maxX[slot] = box.maxX;
        minY[slot] = box.minY, maxY[slot] = box.maxY;
        minZ[slot] = box.minZ, maxZ[slot] = box.maxZ;
    }
};
static_assert(sizeof(RBoxes) == NODE_SLOTS * sizeof(RBox));

// A node. Both kinds keep the boxes of their slots together, first, so that a query or
// ChooseLeaf tests them without touching anything else: a leaf the boxes of its entries,
// an internal node a copy of each child's box (kept equal to child->box). Behind the
// boxes a leaf keeps each entry's item, which a query reads, then its object. 312 bytes
// with 64-bit pointers.
struct RNode {
    u32 leaf;          // 1 for a leaf, 0 for an internal node
    RBox box;          // union of the boxes below
    u32 count;         // occupied slots; they need not be contiguous
    RNode* parent;     // null for the root
    RBoxes entryBox;   // a leaf's entry boxes, an internal node's child boxes
    union {
        RNode* child[NODE_SLOTS];  // internal node; a slot is free when null
        struct {
            void* entryItem[NODE_SLOTS];
            RNodeObject* entryObject[NODE_SLOTS];  // a slot is free when null
        };
    };
};
static_assert(sizeof(RNode) == 32 + NODE_SLOTS * (sizeof(RBox) + 2 * sizeof(void*)));
static_assert(offsetof(RNode, entryBox) == 32 && offsetof(RNode, child) == 32 + sizeof(RBoxes));
static_assert(offsetof(RNode, entryItem) == offsetof(RNode, child));

// One leaf entry in transit (a split).
struct REntry {
    RBox box;
    RNodeObject* object;
};

class CTree {
public:
    // Size of the query's node stack before it first grows.
    static constexpr unsigned STACK_START = 128;
    // Entries or children that a split sends to one node at most and at least (of
    // NODE_SLOTS + 1).
    static constexpr unsigned SPLIT_MAX = 6;
    static constexpr unsigned SPLIT_MIN = NODE_SLOTS + 1 - SPLIT_MAX;
    // Range of the move countdown.
    static constexpr u32 COUNTDOWN_MIN = 15;
    static constexpr u32 COUNTDOWN_MAX = 30;
    static constexpr u32 RANDOM_SEED = 0x10000;

    CTree() = default;
    ~CTree() { Clear(); }
    CTree(const CTree&) = delete;
    CTree& operator=(const CTree&) = delete;

    // ---- Life ------------------------------------------------------------------------
    // Sets the world box (max > min on every axis) and starts with an empty root leaf.
    void Create(const Coord3f& min, const Coord3f& max);
    // Frees every node and object and starts again with an empty root; objects that
    // callers hold become invalid. The generator is not reseeded.
    void Reset();
    // Frees every node, object and the result array; Create or destruction follows.
    void Clear();

    // ---- Boxes -----------------------------------------------------------------------
    // Per axis, relative to the centre, clamped onto the world box and divided by the
    // step, rounded down. Infinities clamp like any far value; false (box untouched)
    // when a coordinate is NaN.
    bool Quantize(const Coord3f& min, const Coord3f& max, RBox* box) const;

    // ---- Items (item non-null; objects from this tree) ------------------------------
    RNodeObject* Insert(const RBox& box, void* item);
    void Remove(RNodeObject* object);
    void Move(RNodeObject* object, const RBox& box);
    // Appends every item whose box overlaps box to Results(), in traversal order.
    // Callers empty the results first (Results().SetCount(0)) when they want only these.
    void Query(const RBox& box);
    TFArray<void*>& Results() { return m_results; }

    // ---- Inspection ------------------------------------------------------------------
    const RNode* Root() const { return m_root; }
    // The most nodes the query stack has held at once.
    unsigned MaxStackDepth() const { return m_maxStackDepth; }

private:
    RNode* NewNode(bool leaf, RNode* parent);
    void FreeNode(RNode* node) { m_nodePool.Free(node); }
    RNode* ChooseLeaf(const RBox& box) const;
    void AddToLeaf(RNode* leaf, const RBox& box, RNodeObject* object);
    void Split(RNode* leaf, const REntry& added);
    // Puts child into the node's first free slot, splitting the node when it is full.
    void AddChild(RNode* node, RNode* child);
    // A new root above the two halves of a split root.
    void GrowRoot(RNode* first, RNode* second);
    static void ChooseSplit(const RBox* const* boxes, bool* first);
    void Unlink(RNodeObject* object);
    // Recomputes the node's box, then its ancestors' while a box changes.
    static void RecomputeUp(RNode* node);
    static bool RecomputeBox(RNode* node);
    // Writes the node's box into its parent's copy.
    static void CopyBoxToParent(const RNode* node);
    static void SetChild(RNode* node, unsigned slot, RNode* child);
    static void SetEntry(RNode* leaf, unsigned slot, const RBox& box, RNodeObject* object);

    Coord3f m_center{};
    Coord3f m_halfExtent{};
    Coord3f m_step{};
    CBlockPool m_nodePool;
    CBlockPool m_objectPool;
    CRandom m_random;
    RNode* m_root = nullptr;
    TFArray<void*> m_results;
    TFArray<const RNode*> m_stack;
    unsigned m_maxStackDepth = 0;
};

}  // namespace ServiceRTree
