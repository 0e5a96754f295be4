// CBTree: an ordered container of fixed-size records in an in-memory B-tree of order 17
// (every node but the root holds 8 to 16 records; all leaves at one depth). The tree
// keeps its own copy of every record (from a block pool) and orders them with the
// caller's comparison; equal records may coexist, a new one landing after the stored
// ones. Insert, Remove and Find cost O(log n). Returned record pointers stay valid until
// that record is removed or the tree is cleared.
//
// Iterators walk in order in one direction each. While an iterator is attached the tree
// must not change (asserted "!m_iterators"). An iterator path holds 8 levels, enough for
// fewer than 86,093,441 records.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Handle/BlockPool.h"

class CBTree {
    struct Node;

public:
    // Negative when key orders before the stored record, 0 when equal, positive after.
    using Compare = int (*)(const void* key, const void* record);
    // As Compare, steering a search: negative goes left, positive right, 0 stops there.
    using Search = int (*)(const void* key, const void* record, void* user);

    static constexpr unsigned MAX_RECORDS = 16;
    static constexpr unsigned MIN_RECORDS = 8;
    static constexpr unsigned MAX_DEPTH = 8;

    CBTree(Compare compare, u32 recordBytes);
    ~CBTree();
    CBTree(const CBTree&) = delete;
    CBTree& operator=(const CBTree&) = delete;

    // Removes every record and frees all memory; the tree stays usable.
    void Clear();
    // Stores a copy of record.
    void Insert(const void* record);
    // Removes one stored record equal to key; false when there is none.
    bool Remove(const void* key);
    // A stored record equal to key, or null.
    void* Find(const void* key) const;
    // The stored record where search returned 0, or null.
    void* Find(const void* key, Search search, void* user) const;

    // Calls visit for every node, parents before children, with its depth (root 0) and
    // its record count: a view of the shape for checks.
    void ForEachNode(void (*visit)(unsigned depth, unsigned records, void* user), void* user) const;

    // An iterator that returns null holds no position, whichever call returned it, so it
    // is detached then, as Next is at the end: a caller that found nothing may change the
    // tree without a Reset first.
    class CIterator {
    public:
        CIterator() = default;
        ~CIterator() { Reset(); }
        CIterator(const CIterator&) = delete;
        CIterator& operator=(const CIterator&) = delete;

        // The smallest record, attached forward; null (detached) when the tree is empty.
        void* First(CBTree* tree);
        // The largest record, attached backward; null (detached) when empty.
        void* Last(CBTree* tree);
        // The following record; null and detached at the end. Forward iterators only.
        void* Next();
        // The preceding record; null and detached at the start. Backward iterators only.
        void* Prev();
        // A record equal to key, positioned so that Next (forward) or Prev (backward)
        // continues from it; null (detached) when none.
        void* SeekForward(CBTree* tree, const void* key) { return Seek(tree, key, true); }
        void* SeekBackward(CBTree* tree, const void* key) { return Seek(tree, key, false); }
        // Detaches from the tree.
        void Reset();

    private:
        struct Level {
            Node* node;
            // The current record's index on the deepest level; above it, the index of the
            // child the path descends into.
            unsigned pos;
        };

        void Attach(CBTree* tree, bool forward);
        bool Push(Node* node, unsigned pos);
        void* Seek(CBTree* tree, const void* key, bool forward);
        void* Detach();

        u32 m_forward = 1;
        CBTree* m_tree = nullptr;
        unsigned m_depth = 0;
        Level m_path[MAX_DEPTH];
    };

private:
    Node* NewNode();
    void FreeNode(Node* node);
    static unsigned SearchNode(const Node* node, const void* key, Search search, void* user, int* result);
    void* SearchTree(const void* key, Search search, void* user) const;
    // Inserts record under node; returns the new right node of a split (with its
    // separator in *separator), or null.
    Node* InsertUnder(Node* node, void* record, void** separator);
    bool RemoveUnder(Node* node, const void* key);
    // Takes the first record out of node's subtree.
    void* RemoveFirst(Node* node);
    void Rebalance(Node* parent, unsigned child);

    Node* m_root = nullptr;
    Compare m_compare;
    CBlockPool m_pool;
    u32 m_recordBytes;
    u32 m_elementBytes;
    u32 m_iterators = 0;
};
