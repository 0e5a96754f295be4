/*
 * Keeps sorted copies of fixed-size records in a multi-way tree and walks them in either
 * direction. Nodes hold pointers into the pool, so splits, rotations and merges leave the records
 * themselves in place. Lookup, insert, remove and seek descend through SearchNode, which yields
 * both the match and the child to enter. Repairs run on the way back up: InsertUnder hands a
 * split's separator to its caller, while RemoveUnder and RemoveFirst call Rebalance. Iterators
 * store a path of node pointers, so they count themselves in m_iterators, which changes to the
 * tree assert to be zero.
 */
#include "Services/Btree/Btree.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

// A node holds one record and one child more than the order allows while an insert
// overflows it, just before it splits. Records are 0-based here: child i lies between
// records i - 1 and i.
struct CBTree::Node {
    u32 count;
    void* rec[MAX_RECORDS + 1];
    Node* child[MAX_RECORDS + 2];

    bool IsLeaf() const { return !child[0]; }
    void InsertAt(unsigned index, void* record, Node* rightChild) {
        for (unsigned i = count; i > index; --i) {
            rec[i] = rec[i - 1];
            child[i + 1] = child[i];
        }
        rec[index] = record;
        child[index + 1] = rightChild;
        ++count;
    }
    // Takes record index and the child right of it out.
    void RemoveAt(unsigned index) {
        // Child 0 stays put. Taking record 1 out of 4 moves records 2 and 3 down by one, and
        // children 3 and 4 with them, then clears child slot 4.
        for (unsigned i = index; i + 1 < count; ++i) {
            rec[i] = rec[i + 1];
            child[i + 1] = child[i + 2];
        }
        child[count] = nullptr;
        --count;
    }
};

namespace {

struct CompareAdapter {
    CBTree::Compare compare;
};

int CompareThrough(const void* key, const void* record, void* user) {
    return static_cast<CompareAdapter*>(user)->compare(key, record);
}

}  // namespace

CBTree::CBTree(Compare compare, u32 recordBytes)
    : m_compare(compare), m_recordBytes(recordBytes) {
    // Pool elements hold the free-list link while free; keep them 8-byte aligned.
    u32 bytes = recordBytes < sizeof(void*) ? sizeof(void*) : recordBytes;
    // Rounds up to a multiple of 8: 4 bytes become 8, 20 become 24, and 24 stay 24.
    m_elementBytes = (bytes + 7) & ~7u;
}

CBTree::~CBTree() {
    Clear();
}

CBTree::Node* CBTree::NewNode() {
    // Insert calls InsertAt on a fresh node without setting count, and IsLeaf reads child 0, so
    // the block has to arrive zeroed.
    return static_cast<Node*>(MemAlloc(sizeof(Node), true, __FILE__, __LINE__));
}

void CBTree::FreeNode(Node* node) {
    if (!node->IsLeaf())
        for (unsigned i = 0; i <= node->count; ++i)
            FreeNode(node->child[i]);
    MemFree(node);
}

void CBTree::Clear() {
    ASSERT(!m_iterators);
    if (m_root)
        FreeNode(m_root);
    m_root = nullptr;
    m_pool.Clear();
}

// The 1-based position of the last record at or before key (0: before record 1);
// *result is the comparison at that position.
unsigned CBTree::SearchNode(const Node* node, const void* key, Search search, void* user, int* result) {
    int first = search(key, node->rec[0], user);
    *result = first;
    if (first < 0)
        return 0;
    // Scanning from the right picks the last of several equal records. With records 10, 20, 20, 30
    // and key 20 the scan passes 30 and stops at position 3 with result 0.
    unsigned pos = node->count;
    while (pos > 1 && (*result = search(key, node->rec[pos - 1], user)) < 0)
        --pos;
    // If the scan ran down to record 1, *result holds the negative comparison with record 2. For
    // records 10, 20 and key 10 that would hide the match, so the first comparison is put back.
    if (pos == 1)
        *result = first;
    return pos;
}

void* CBTree::SearchTree(const void* key, Search search, void* user) const {
    for (Node* node = m_root; node;) {
        int result;
        unsigned pos = SearchNode(node, key, search, user, &result);
        if (pos && !result)
            return node->rec[pos - 1];
        node = node->child[pos];
    }
    return nullptr;
}

void* CBTree::Find(const void* key) const {
    CompareAdapter adapter{m_compare};
    return SearchTree(key, CompareThrough, &adapter);
}

// The search function must agree with the stored order: along the records its result may go from
// positive through 0 to negative but not back, or the descent can miss the match.
void* CBTree::Find(const void* key, Search search, void* user) const {
    return SearchTree(key, search, user);
}

void CBTree::Insert(const void* record) {
    if (!ASSERT(!m_iterators))
        return;
    void* copy = m_pool.Alloc(m_elementBytes, "BTreeSpare");
    MemCopy(copy, record, m_recordBytes);
    if (!m_root) {
        m_root = NewNode();
        m_root->InsertAt(0, copy, nullptr);
        return;
    }
    void* separator;
    if (Node* right = InsertUnder(m_root, copy, &separator)) {
        // The root has split, so a new root with one record and two children goes on top. Growing
        // above all leaves at once keeps them at equal depth.
        Node* root = NewNode();
        root->child[0] = m_root;
        root->InsertAt(0, separator, right);
        m_root = root;
    }
}

CBTree::Node* CBTree::InsertUnder(Node* node, void* record, void** separator) {
    CompareAdapter adapter{m_compare};
    int result;
    // Equal records do not stop the descent, so the new one lands after them.
    unsigned pos = SearchNode(node, record, CompareThrough, &adapter, &result);
    Node* rightChild = nullptr;
    if (!node->IsLeaf()) {
        void* up;
        rightChild = InsertUnder(node->child[pos], record, &up);
        if (!rightChild)
            return nullptr;
        record = up;
    }
    node->InsertAt(pos, record, rightChild);
    if (node->count <= MAX_RECORDS)
        return nullptr;
    // 17 records: the first 8 stay, the 9th goes up, the last 8 move right with their
    // children; the child right of the 9th becomes the right node's child 0.
    Node* right = NewNode();
    right->count = MAX_RECORDS - MIN_RECORDS;
    for (unsigned i = 0; i < right->count; ++i) {
        right->rec[i] = node->rec[MIN_RECORDS + 1 + i];
        right->child[i] = node->child[MIN_RECORDS + 1 + i];
        node->child[MIN_RECORDS + 1 + i] = nullptr;
    }
    right->child[right->count] = node->child[MAX_RECORDS + 1];
    node->child[MAX_RECORDS + 1] = nullptr;
    *separator = node->rec[MIN_RECORDS];
    node->count = MIN_RECORDS;
    return right;
}

bool CBTree::Remove(const void* key) {
    if (!ASSERT(!m_iterators) || !m_root)
        return false;
    if (!RemoveUnder(m_root, key))
        return false;
    // Merging the root's last two children leaves it without records and with the merged node as
    // child 0, which becomes the root. For an emptied leaf, child 0 is null and so is the new
    // root. FreeNode would also free the subtree that lives on.
    if (!m_root->count) {
        Node* old = m_root;
        m_root = old->child[0];
        MemFree(old);
    }
    return true;
}

bool CBTree::RemoveUnder(Node* node, const void* key) {
    CompareAdapter adapter{m_compare};
    int result;
    unsigned pos = SearchNode(node, key, CompareThrough, &adapter, &result);
    if (pos && !result) {
        void* removed = node->rec[pos - 1];
        if (node->IsLeaf()) {
            node->RemoveAt(pos - 1);
        } else {
            // The successor takes the record's place; it leaves the leftmost leaf of the
            // subtree right of the record.
            node->rec[pos - 1] = RemoveFirst(node->child[pos]);
            // The successor has to be in place first, because a merge or a rotation from the left
            // takes record pos - 1 down as the separator.
            Rebalance(node, pos);
        }
        m_pool.Free(removed);
        return true;
    }
    if (node->IsLeaf() || !RemoveUnder(node->child[pos], key))
        return false;
    Rebalance(node, pos);
    return true;
}

void* CBTree::RemoveFirst(Node* node) {
    if (node->IsLeaf()) {
        void* first = node->rec[0];
        node->child[0] = nullptr;
        for (unsigned i = 0; i + 1 < node->count; ++i)
            node->rec[i] = node->rec[i + 1];
        --node->count;
        return first;
    }
    void* first = RemoveFirst(node->child[0]);
    Rebalance(node, 0);
    return first;
}

// Runs after a removal below the child, which may leave it with 7 records. A sibling with more
// than 8 lends one through the parent; otherwise two nodes merge, which costs the parent a record
// and may leave it short for the next caller up to mend, or for Remove at the root.
void CBTree::Rebalance(Node* parent, unsigned index) {
    Node* node = parent->child[index];
    if (node->count >= MIN_RECORDS)
        return;
    Node* left = index ? parent->child[index - 1] : nullptr;
    Node* right = index < parent->count ? parent->child[index + 1] : nullptr;
    if (left && left->count > MIN_RECORDS) {
        // Rotate from the left: the separator comes down in front, the left sibling's
        // last record goes up, its last child moves across.
        Node* moved = left->child[left->count];
        for (unsigned i = node->count; i > 0; --i)
            node->rec[i] = node->rec[i - 1];
        for (unsigned i = node->count + 1; i > 0; --i)
            node->child[i] = node->child[i - 1];
        node->rec[0] = parent->rec[index - 1];
        node->child[0] = moved;
        ++node->count;
        parent->rec[index - 1] = left->rec[left->count - 1];
        left->child[left->count] = nullptr;
        --left->count;
        return;
    }
    if (right && right->count > MIN_RECORDS) {
        // Rotate from the right.
        node->rec[node->count] = parent->rec[index];
        node->child[node->count + 1] = right->child[0];
        ++node->count;
        parent->rec[index] = right->rec[0];
        // RemoveAt(0) drops child 1 and keeps child 0, so child 1 must move into slot 0 first,
        // once the old child 0 has been handed over.
        right->child[0] = right->child[1];
        right->RemoveAt(0);
        return;
    }
    // Merge into the left node of the pair: left + separator + right.
    unsigned sep = left ? index - 1 : index;
    Node* into = parent->child[sep];
    Node* from = parent->child[sep + 1];
    // No sibling has a record to spare here, so the merged node gets 7 + 1 + 8 = 16 records,
    // exactly MAX_RECORDS.
    into->rec[into->count] = parent->rec[sep];
    for (unsigned i = 0; i < from->count; ++i)
        into->rec[into->count + 1 + i] = from->rec[i];
    for (unsigned i = 0; i <= from->count; ++i)
        into->child[into->count + 1 + i] = from->child[i];
    into->count += 1 + from->count;
    parent->RemoveAt(sep);
    MemFree(from);
}

void CBTree::ForEachNode(void (*visit)(unsigned, unsigned, void*), void* user) const {
    struct Walk {
        static void Node(const CBTree::Node* node, unsigned depth, void (*visit)(unsigned, unsigned, void*), void* user) {
            visit(depth, node->count, user);
            if (!node->IsLeaf())
                for (unsigned i = 0; i <= node->count; ++i)
                    Node(node->child[i], depth + 1, visit, user);
        }
    };
    if (m_root)
        Walk::Node(m_root, 0, visit, user);
}

// ---- Iterator --------------------------------------------------------------------------

void CBTree::CIterator::Attach(CBTree* tree, bool forward) {
    // An iterator that is still attached must give up its count on the old tree before m_tree is
    // overwritten.
    Reset();
    m_tree = tree;
    m_forward = forward;
    m_depth = 0;
    ++tree->m_iterators;
}

void* CBTree::CIterator::Detach() {
    Reset();
    return nullptr;
}

void CBTree::CIterator::Reset() {
    if (m_tree)
        --m_tree->m_iterators;
    m_tree = nullptr;
    m_depth = 0;
}

bool CBTree::CIterator::Push(Node* node, unsigned pos) {
    if (!ASSERT(m_depth < MAX_DEPTH))
        return false;
    m_path[m_depth++] = {node, pos};
    return true;
}

void* CBTree::CIterator::First(CBTree* tree) {
    Attach(tree, true);
    for (Node* node = tree->m_root; node; node = node->child[0])
        if (!Push(node, 0))
            return Detach();
    if (!m_depth)
        return Detach();
    return m_path[m_depth - 1].node->rec[0];
}

void* CBTree::CIterator::Last(CBTree* tree) {
    Attach(tree, false);
    for (Node* node = tree->m_root; node; node = node->child[node->count])
        if (!Push(node, node->count))
            return Detach();
    if (!m_depth)
        return Detach();
    // Last pushed pos = count, which is the last child in an inner node but one past the last
    // record in a leaf. With 10 records pos drops to 9.
    Level& leaf = m_path[m_depth - 1];
    return leaf.node->rec[--leaf.pos];
}

void* CBTree::CIterator::Next() {
    if (!ASSERT(m_forward) || !m_tree)
        return nullptr;
    Level& top = m_path[m_depth - 1];
    if (!top.node->IsLeaf()) {
        // The current record sits in an inner node, so the next one is the first in the subtree on
        // its right: after record 2 the path enters child 3.
        top.pos += 1;
        for (Node* node = top.node->child[top.pos]; node; node = node->child[0])
            if (!Push(node, 0))
                return Detach();
        return m_path[m_depth - 1].node->rec[0];
    }
    if (top.pos + 1 < top.node->count)
        return top.node->rec[++top.pos];
    // The leaf is used up. A parent left through child pos continues with record pos, just right
    // of that child; pos equal to count means it was the last child, so the climb goes on.
    while (--m_depth) {
        Level& parent = m_path[m_depth - 1];
        if (parent.pos < parent.node->count)
            return parent.node->rec[parent.pos];
    }
    return Detach();
}

void* CBTree::CIterator::Prev() {
    if (!ASSERT(!m_forward) || !m_tree)
        return nullptr;
    Level& top = m_path[m_depth - 1];
    if (!top.node->IsLeaf()) {
        // Child pos already lies left of record pos, so unlike in Next the index stays as it is.
        for (Node* node = top.node->child[top.pos]; node; node = node->child[node->count])
            if (!Push(node, node->count))
                return Detach();
        Level& leaf = m_path[m_depth - 1];
        return leaf.node->rec[--leaf.pos];
    }
    if (top.pos > 0)
        return top.node->rec[--top.pos];
    // Coming back from child 3, the preceding record is 2, and pos drops to 2 to mark it as
    // current. At pos 0 the climb goes on.
    while (--m_depth) {
        Level& parent = m_path[m_depth - 1];
        if (parent.pos > 0)
            return parent.node->rec[--parent.pos];
    }
    return Detach();
}

// Among equal records the walk starts at the last one in the node nearest the root, so others may
// lie on either side of it.
void* CBTree::CIterator::Seek(CBTree* tree, const void* key, bool forward) {
    Attach(tree, forward);
    CompareAdapter adapter{tree->m_compare};
    for (Node* node = tree->m_root; node;) {
        int result;
        unsigned pos = SearchNode(node, key, CompareThrough, &adapter, &result);
        bool found = pos && !result;
        // A found record's index, else the child the search descends into.
        if (!Push(node, found ? pos - 1 : pos))
            return Detach();
        if (found)
            return node->rec[pos - 1];
        node = node->child[pos];
    }
    return Detach();
}
