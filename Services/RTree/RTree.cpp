#include "Services/RTree/RTree.h"

#include <cmath>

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
    if (node->leaf) {
        for (unsigned i = 0; i < NODE_SLOTS; ++i)
            if (node->entryObject[i])
                box.Add(node->entryBox[i]);
    } else {
        for (const RNode* c : node->child)
            if (c)
                box.Add(c->box);
    }
    if (box == node->box)
        return false;
    node->box = box;
    return true;
}

void CTree::RecomputeUp(RNode* node) {
    while (node && RecomputeBox(node))
        node = node->parent;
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
    leaf->entryBox[EntrySlot(leaf, object)] = box;
    RecomputeUp(leaf);
    --object->countdown;
}

RNode* CTree::ChooseLeaf(const RBox& box) const {
    RNode* node = m_root;
    while (!node->leaf) {
        RNode* best = nullptr;
        int bestCost = 0;
        for (RNode* c : node->child) {
            if (!c)
                continue;
            int cost = Growth(c->box, box);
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

unsigned CTree::EntrySlot(const RNode* leaf, const RNodeObject* object) {
    unsigned slot = 0;
    while (slot < NODE_SLOTS && leaf->entryObject[slot] != object)
        ++slot;
    ASSERT(slot < NODE_SLOTS);
    return slot;
}

void CTree::AddToLeaf(RNode* leaf, const RBox& box, RNodeObject* object) {
    object->countdown = static_cast<i32>(m_random.NextRange(COUNTDOWN_MIN, COUNTDOWN_MAX));
    if (leaf->count >= NODE_SLOTS) {
        Split(leaf, {box, object});
        return;
    }
    unsigned slot = EntrySlot(leaf, nullptr);
    leaf->entryBox[slot] = box;
    leaf->entryObject[slot] = object;
    object->leaf = leaf;
    ++leaf->count;
    RecomputeUp(leaf);
}

void CTree::Split(RNode* leaf, const REntry& added) {
    // Two new leaves: under a new internal node in the leaf's place when the leaf is the
    // root or its parent is full, else side by side in the parent.
    RNode* parent = leaf->parent;
    RNode* a;
    RNode* b;
    RNode** slot = nullptr;
    if (parent)
        for (RNode*& c : parent->child)
            if (c == leaf)
                slot = &c;
    if (!parent || parent->count >= NODE_SLOTS) {
        RNode* node = NewNode(false, parent);
        a = node->child[0] = NewNode(true, node);
        b = node->child[1] = NewNode(true, node);
        node->count = 2;
        if (parent)
            *slot = node;
        else
            m_root = node;
    } else {
        a = *slot = NewNode(true, parent);
        b = NewNode(true, parent);
        for (RNode*& c : parent->child) {
            if (!c) {
                c = b;
                break;
            }
        }
        ++parent->count;
    }

    // The eleven entries, the new one first. Per axis an entry is "low" when it lies
    // nearer the union's minimum than its maximum; the split axis balances low and high.
    REntry entries[NODE_SLOTS + 1];
    entries[0] = added;
    for (unsigned i = 0; i < NODE_SLOTS; ++i)
        entries[i + 1] = {leaf->entryBox[i], leaf->entryObject[i]};
    RBox u = leaf->box;
    u.Add(added.box);
    const i16* ub = Bounds(u);
    unsigned axis = 0;
    int bestBalance = 0;
    for (unsigned ax = 0; ax < 3; ++ax) {
        int low = 0;
        for (const REntry& e : entries) {
            const i16* eb = Bounds(e.box);
            low += (eb[2 * ax] - ub[2 * ax]) < (ub[2 * ax + 1] - eb[2 * ax + 1]);
        }
        int balance = std::abs(low - (int(NODE_SLOTS + 1) - low));
        if (ax == 0 || balance < bestBalance) {
            axis = ax;
            bestBalance = balance;
        }
    }
    for (const REntry& e : entries) {
        const i16* eb = Bounds(e.box);
        bool low = (eb[2 * axis] - ub[2 * axis]) < (ub[2 * axis + 1] - eb[2 * axis + 1]);
        RNode* to = (low && a->count < SPLIT_MAX) || b->count == SPLIT_MAX ? a : b;
        to->entryBox[to->count] = e.box;
        to->entryObject[to->count++] = e.object;
        e.object->leaf = to;
    }
    // A and B share the parent, so B's walk up takes in A's box too.
    RecomputeBox(a);
    RecomputeUp(b);
    FreeNode(leaf);
}

void CTree::Unlink(RNodeObject* object) {
    RNode* node = object->leaf;
    unsigned slot = EntrySlot(node, object);
    if (slot < NODE_SLOTS)
        node->entryObject[slot] = nullptr;
    --node->count;
    while (!node->count && node->parent) {
        RNode* parent = node->parent;
        for (RNode*& c : parent->child) {
            if (c == node) {
                c = nullptr;
                break;
            }
        }
        --parent->count;
        FreeNode(node);
        node = parent;
    }
    if (!node->count)
        node->leaf = 1;
    RecomputeUp(node);
}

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
        if (node->leaf) {
            for (unsigned i = 0; i < NODE_SLOTS; ++i)
                if (node->entryObject[i] && node->entryBox[i].Overlaps(box))
                    m_results.Add(node->entryObject[i]->item);
            continue;
        }
        if (depth + NODE_SLOTS > m_stack.Count()) {
            m_stack.SetCount(depth + NODE_SLOTS);
            stack = m_stack.Ptr();
        }
        for (const RNode* c : node->child)
            if (c && c->box.Overlaps(box))
                stack[depth++] = c;
        if (depth > m_maxStackDepth)
            m_maxStackDepth = depth;
    }
}

}  // namespace ServiceRTree
