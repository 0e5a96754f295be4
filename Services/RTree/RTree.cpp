#include "Services/RTree/RTree.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "Core/Basics/Assert.h"
#include "Core/Basics/BitMath.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace ServiceRTree {

namespace {

constexpr const char* NODE_TAG = "ServiceRTree::RNode";
constexpr const char* OBJECT_TAG = "ServiceRTree::RNodeObject";

// The six values of a box by axis: min at 2 x axis, max at 2 x axis + 1.
const i16* Bounds(const RBox& box) { return &box.minX; }

int Extent(const RBox& box, unsigned axis) { return Bounds(box)[2 * axis + 1] - Bounds(box)[2 * axis]; }

// Growth of box when it takes in added; growth along z counts double.
int Growth(const RBox& box, const RBox& added) {
    RBox u = box;
    u.Add(added);
    return (Extent(u, 0) - Extent(box, 0)) + (Extent(u, 1) - Extent(box, 1)) + 2 * (Extent(u, 2) - Extent(box, 2));
}

// The slot of a node's child or entry array that holds wanted (null: the first free
// slot); NODE_SLOTS, after an assertion, when none does.
template <typename T>
unsigned FindSlot(T* const (&slots)[NODE_SLOTS], std::type_identity_t<const T*> wanted) {
    unsigned slot = 0;
    while (slot < NODE_SLOTS && slots[slot] != wanted)
        ++slot;
    ASSERT(slot < NODE_SLOTS);
    return slot;
}

// A bit per slot (slot i at bit i) whose box overlaps q, free slots included. Eight
// slots at a time: the first eight and the last eight, which overlap when there are
// fewer than sixteen.
static_assert(NODE_SLOTS > 8 && NODE_SLOTS <= 16);
unsigned OverlapMask(const RBoxes& boxes, const RBox& q) {
    auto eight = [&boxes, &q](unsigned first) {
        auto load = [first](const i16* bound) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bound + first));
        };
        // A box misses q when on some axis its minimum lies above q's maximum or its
        // maximum below q's minimum.
        __m128i miss = _mm_cmpgt_epi16(load(boxes.minX), _mm_set1_epi16(q.maxX));
        miss = _mm_or_si128(miss, _mm_cmpgt_epi16(_mm_set1_epi16(q.minX), load(boxes.maxX)));
        miss = _mm_or_si128(miss, _mm_cmpgt_epi16(load(boxes.minY), _mm_set1_epi16(q.maxY)));
        miss = _mm_or_si128(miss, _mm_cmpgt_epi16(_mm_set1_epi16(q.minY), load(boxes.maxY)));
        miss = _mm_or_si128(miss, _mm_cmpgt_epi16(load(boxes.minZ), _mm_set1_epi16(q.maxZ)));
        miss = _mm_or_si128(miss, _mm_cmpgt_epi16(_mm_set1_epi16(q.minZ), load(boxes.maxZ)));
        return unsigned(_mm_movemask_epi8(_mm_packs_epi16(miss, _mm_setzero_si128())));
    };
    const unsigned miss = eight(0) | eight(NODE_SLOTS - 8) << (NODE_SLOTS - 8);
    return ~miss & ((1u << NODE_SLOTS) - 1);
}

i16 QuantizeValue(float value, float center, float half, float step) {
    float rel = value - center;
    rel = rel < -half ? -half : rel > half ? half : rel;
    int q = BitMathFloorInt(rel / step);
    return static_cast<i16>(q < -32768 ? -32768 : q > 32767 ? 32767 : q);
}

}  // namespace

void RBox::Add(const RBox& o) {
    if (o.minX < minX) minX = o.minX;
    if (o.maxX > maxX) maxX = o.maxX;
    if (o.minY < minY) minY = o.minY;
    if (o.maxY > maxY) maxY = o.maxY;
    if (o.minZ < minZ) minZ = o.minZ;
    if (o.maxZ > maxZ) maxZ = o.maxZ;
}

// ---- Life ------------------------------------------------------------------------------

void CTree::Create(const Coord3f& min, const Coord3f& max) {
    ASSERT(max.x > min.x && max.y > min.y && max.z > min.z);
    Clear();
    m_center = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    m_halfExtent = {(max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f, (max.z - min.z) * 0.5f};
    m_step = {(max.x - min.x) / 65535.0f, (max.y - min.y) / 65535.0f, (max.z - min.z) / 65535.0f};
    m_results.SetGrowStep(64);
    m_random.Seed(RANDOM_SEED);
    m_root = NewNode(true, nullptr);
}

void CTree::Reset() {
    m_nodePool.Clear();
    m_objectPool.Clear();
    m_root = NewNode(true, nullptr);
}

void CTree::Clear() {
    m_nodePool.Clear();
    m_objectPool.Clear();
    m_results.Free();
    m_stack.Free();
    m_root = nullptr;
}

RNode* CTree::NewNode(bool leaf, RNode* parent) {
    auto* node = static_cast<RNode*>(m_nodePool.Alloc(sizeof(RNode), NODE_TAG));
    MemZero(node, sizeof(RNode));
    node->leaf = leaf;
    node->box = RBox::Empty();
    node->parent = parent;
    return node;
}

// ---- Boxes -----------------------------------------------------------------------------

bool CTree::Quantize(const Coord3f& min, const Coord3f& max, RBox* box) const {
    if (std::isnan(min.x) || std::isnan(min.y) || std::isnan(min.z) || std::isnan(max.x) || std::isnan(max.y) ||
        std::isnan(max.z))
        return false;
    box->minX = QuantizeValue(min.x, m_center.x, m_halfExtent.x, m_step.x);
    box->maxX = QuantizeValue(max.x, m_center.x, m_halfExtent.x, m_step.x);
    box->minY = QuantizeValue(min.y, m_center.y, m_halfExtent.y, m_step.y);
    box->maxY = QuantizeValue(max.y, m_center.y, m_halfExtent.y, m_step.y);
    box->minZ = QuantizeValue(min.z, m_center.z, m_halfExtent.z, m_step.z);
    box->maxZ = QuantizeValue(max.z, m_center.z, m_halfExtent.z, m_step.z);
    return true;
}

bool CTree::RecomputeBox(RNode* node) {
    RBox box = RBox::Empty();
    for (unsigned i = 0; i < NODE_SLOTS; ++i)
        if (node->leaf ? node->entryObject[i] != nullptr : node->child[i] != nullptr)
            box.Add(node->entryBox.Get(i));
    if (box == node->box)
        return false;
    node->box = box;
    return true;
}

void CTree::RecomputeUp(RNode* node) {
    while (node && RecomputeBox(node)) {
        CopyBoxToParent(node);
        node = node->parent;
    }
}

void CTree::CopyBoxToParent(const RNode* node) {
    if (RNode* parent = node->parent) {
        unsigned slot = FindSlot(parent->child, node);
        if (slot < NODE_SLOTS)
            parent->entryBox.Set(slot, node->box);
    }
}

void CTree::SetChild(RNode* node, unsigned slot, RNode* child) {
    node->child[slot] = child;
    node->entryBox.Set(slot, child->box);
    child->parent = node;
}

void CTree::SetEntry(RNode* leaf, unsigned slot, const RBox& box, RNodeObject* object) {
    leaf->entryBox.Set(slot, box);
    leaf->entryItem[slot] = object->item;
    leaf->entryObject[slot] = object;
    object->leaf = leaf;
}

// ---- Items -----------------------------------------------------------------------------

RNodeObject* CTree::Insert(const RBox& box, void* item) {
    if (!ASSERT(item) || !ASSERT(m_root))
        return nullptr;
    auto* object = static_cast<RNodeObject*>(m_objectPool.Alloc(sizeof(RNodeObject), OBJECT_TAG));
    object->item = item;
    AddToLeaf(ChooseLeaf(box), box, object);
    return object;
}

void CTree::Remove(RNodeObject* object) {
    if (!ASSERT(object))
        return;
    Unlink(object);
    m_objectPool.Free(object);
}

void CTree::Move(RNodeObject* object, const RBox& box) {
    if (!ASSERT(object))
        return;
    if (object->countdown < 1) {
        Unlink(object);
        AddToLeaf(ChooseLeaf(box), box, object);
        return;
    }
    RNode* leaf = object->leaf;
    leaf->entryBox.Set(FindSlot(leaf->entryObject, object), box);
    RecomputeUp(leaf);
    --object->countdown;
}

// Descends into the child whose box grows least (growth along z counts double), the first
// in slot order on ties.
RNode* CTree::ChooseLeaf(const RBox& box) const {
    RNode* node = m_root;
    while (!node->leaf) {
        RNode* best = nullptr;
        int bestCost = 0;
        for (unsigned i = 0; i < NODE_SLOTS; ++i) {
            RNode* c = node->child[i];
            if (!c)
                continue;
            int cost = Growth(node->entryBox.Get(i), box);
            if (!best || cost < bestCost) {
                best = c;
                bestCost = cost;
            }
        }
        if (!ASSERT(best))
            break;
        node = best;
    }
    return node;
}

void CTree::AddToLeaf(RNode* leaf, const RBox& box, RNodeObject* object) {
    object->countdown = static_cast<i32>(m_random.NextRange(COUNTDOWN_MIN, COUNTDOWN_MAX));
    if (leaf->count >= NODE_SLOTS) {
        Split(leaf, {box, object});
        return;
    }
    SetEntry(leaf, FindSlot(leaf->entryObject, nullptr), box, object);
    ++leaf->count;
    RecomputeUp(leaf);
}

// How a split divides the eleven boxes of a full node and its newcomer (the newcomer
// first, then the node's slots in order). On each axis a box is low when it lies nearer
// the low side of their union than the high side; the split axis is the one where low
// and high boxes are most even (x, then y, then z on ties). In order, a low box goes to
// the first node while that has fewer than SPLIT_MAX, any other to the second until that
// has SPLIT_MAX. first[i] tells where box i goes.
void CTree::ChooseSplit(const RBox* const* boxes, bool* first) {
    constexpr unsigned N = NODE_SLOTS + 1;
    RBox all = RBox::Empty();
    for (unsigned i = 0; i < N; ++i)
        all.Add(*boxes[i]);
    auto low = [&all, boxes](unsigned i, unsigned axis) {
        const i16* b = Bounds(*boxes[i]);
        const i16* u = Bounds(all);
        return b[2 * axis] - u[2 * axis] < u[2 * axis + 1] - b[2 * axis + 1];
    };
    unsigned splitAxis = 0;
    int bestDifference = 0;
    for (unsigned axis = 0; axis < 3; ++axis) {
        int lows = 0;
        for (unsigned i = 0; i < N; ++i)
            lows += low(i, axis);
        int difference = std::abs(lows - int(N - lows));
        if (!axis || difference < bestDifference) {
            splitAxis = axis;
            bestDifference = difference;
        }
    }
    unsigned inFirst = 0, inSecond = 0;
    for (unsigned i = 0; i < N; ++i) {
        first[i] = (low(i, splitAxis) && inFirst < SPLIT_MAX) || inSecond == SPLIT_MAX;
        ++(first[i] ? inFirst : inSecond);
    }
}

void CTree::Split(RNode* leaf, const REntry& added) {
    RNode* parent = leaf->parent;
    // The eleven entries, the new one first.
    REntry entries[NODE_SLOTS + 1];
    const RBox* boxes[NODE_SLOTS + 1];
    entries[0] = added;
    for (unsigned i = 0; i < NODE_SLOTS; ++i)
        entries[i + 1] = {leaf->entryBox.Get(i), leaf->entryObject[i]};
    for (unsigned i = 0; i < NODE_SLOTS + 1; ++i)
        boxes[i] = &entries[i].box;
    bool first[NODE_SLOTS + 1];
    ChooseSplit(boxes, first);

    // Two new leaves: under a new root when the leaf is the root, else the first in the
    // leaf's place and the second added to the parent (which splits in turn when full).
    RNode* a = NewNode(true, nullptr);
    RNode* b = NewNode(true, nullptr);
    for (unsigned i = 0; i < NODE_SLOTS + 1; ++i) {
        RNode* to = first[i] ? a : b;
        SetEntry(to, to->count++, entries[i].box, entries[i].object);
    }
    RecomputeBox(a);
    RecomputeBox(b);
    if (parent) {
        SetChild(parent, FindSlot(parent->child, leaf), a);
        AddChild(parent, b);
    } else {
        GrowRoot(a, b);
    }
    FreeNode(leaf);
}

void CTree::AddChild(RNode* node, RNode* child) {
    if (node->count < NODE_SLOTS) {
        SetChild(node, FindSlot(node->child, nullptr), child);
        ++node->count;
        RecomputeUp(node);
        return;
    }

    // A full node splits in two like a leaf: the node keeps one part and a new sibling
    // takes the other, which goes up to the parent in turn; a full root gains a new root
    // above it. The tree so grows at the top only and stays balanced under any insert
    // order.
    RNode* children[NODE_SLOTS + 1];
    const RBox* boxes[NODE_SLOTS + 1];
    children[0] = child;
    for (unsigned i = 0; i < NODE_SLOTS; ++i)
        children[i + 1] = node->child[i];
    for (unsigned i = 0; i < NODE_SLOTS + 1; ++i)
        boxes[i] = &children[i]->box;
    bool first[NODE_SLOTS + 1];
    ChooseSplit(boxes, first);
    RNode* sibling = NewNode(false, nullptr);
    MemZero(node->child, sizeof(node->child));
    node->count = 0;
    for (unsigned i = 0; i < NODE_SLOTS + 1; ++i) {
        RNode* to = first[i] ? node : sibling;
        SetChild(to, to->count++, children[i]);
    }
    RecomputeBox(node);
    RecomputeBox(sibling);
    if (node->parent) {
        CopyBoxToParent(node);
        AddChild(node->parent, sibling);
        return;
    }
    GrowRoot(node, sibling);
}

void CTree::GrowRoot(RNode* first, RNode* second) {
    RNode* root = NewNode(false, nullptr);
    SetChild(root, 0, first);
    SetChild(root, 1, second);
    root->count = 2;
    RecomputeBox(root);
    m_root = root;
}

void CTree::Unlink(RNodeObject* object) {
    RNode* node = object->leaf;
    unsigned slot = FindSlot(node->entryObject, object);
    if (slot < NODE_SLOTS) {
        node->entryItem[slot] = nullptr;
        node->entryObject[slot] = nullptr;
    }
    --node->count;
    while (!node->count && node->parent) {
        RNode* parent = node->parent;
        unsigned at = FindSlot(parent->child, node);
        if (at < NODE_SLOTS)
            parent->child[at] = nullptr;
        --parent->count;
        FreeNode(node);
        node = parent;
    }
    if (!node->count && !node->leaf) {
        // The emptied root: its child slots, all null, become free entry slots.
        MemZero(node->child, sizeof(node->child) + sizeof(node->entryObject));
        node->leaf = 1;
    }
    RecomputeUp(node);
}

// Hot: every scene and light query. A node's boxes are tested together; only the slots
// whose boxes overlap are read further.
void CTree::Query(const RBox& box) {
    if (!ASSERT(m_root))
        return;
    // The stack array is scratch: its count is the room in use, raised before a push
    // could pass it.
    if (m_stack.Count() < STACK_START)
        m_stack.SetCount(STACK_START);
    const RNode** stack = m_stack.Ptr();
    unsigned depth = 0;
    stack[depth++] = m_root;
    while (depth) {
        const RNode* node = stack[--depth];
        unsigned hits = OverlapMask(node->entryBox, box);
        if (node->leaf) {
            for (; hits; hits &= hits - 1)
                if (void* item = node->entryItem[std::countr_zero(hits)])
                    m_results.Add(item);
            continue;
        }
        if (depth + NODE_SLOTS > m_stack.Count()) {
            m_stack.SetCount(depth + NODE_SLOTS);
            stack = m_stack.Ptr();
        }
        for (; hits; hits &= hits - 1)
            if (const RNode* c = node->child[std::countr_zero(hits)])
                stack[depth++] = c;
        if (depth > m_maxStackDepth)
            m_maxStackDepth = depth;
    }
}

}  // namespace ServiceRTree
