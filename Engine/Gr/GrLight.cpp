/*
 * Keeps lights sorted by zone and turns the ones that touch a render item into back-end slots and
 * set-light commands. A setter changes the light's data, drops its claim on its slot and, where
 * reach or enabled state changed, files it again in the zone's list or tree. GrLightCollect then
 * walks up to three zones, and a light that reaches the item goes through Acquire, which records a
 * command only when the shared registry no longer names that light as the slot's owner.
 * GrLightStartup has to run for the registry to be forgotten at the end of each sub-frame.
 */
#include "Engine/Gr/GrLight.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTransform.h"
#include "Services/Math/Math.h"

namespace {

CIGrLightRegistry s_registry;
CIGrLightZone* s_defaultZone;  // no reference: it lives while its lights and users do
CIGrLightZone* s_currentZone;  // no reference
u32 s_frameOmniMax;            // largest omni count of one item this frame
// Null until IGrLightSetModelZoneHook is called; GrLightCreateInModel tests it before use.
GrLightModelZoneFn s_modelZone;

// Puts the node at the head (LIST_LINK_AFTER) or the tail (LIST_LINK_BEFORE) of the
// list. It leaves its place first: linking a node next to itself would lose it.
template <class T>
void MoveTo(TList<T>* list, T* node, int end) {
    list->Unlink(node);
    list->Link(node, end, nullptr);
}

bool HasNaN(const Coord3f& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// Nothing is clamped: byte 51 at intensity 2 gives 0.4, and byte 255 at intensity 2 gives 2.0.
Coord3f Scaled(const u8 bytes[3], float intensity) {
    return {float(bytes[0]) * intensity / 255.0f, float(bytes[1]) * intensity / 255.0f,
            float(bytes[2]) * intensity / 255.0f};
}

CIGrLight* LightOf(HGrLight handle, const char* function, const char* check = "ptr") {
    auto* light = static_cast<CIGrLight*>(HandleFindObject(handle, GR_LIGHT_KEY));
    GrCheck(light, function, check);
    return light;
}

// Reports nothing itself, so that GrLightZoneSetBounds can treat a null handle as the default zone
// and make one check for both cases.
CIGrLightZone* FindZone(HGrLightZone handle) {
    return static_cast<CIGrLightZone*>(HandleFindObject(handle, GR_LIGHT_ZONE_KEY));
}

CIGrLightZone* ZoneOf(HGrLightZone handle, const char* function, const char* check = "zonePtr") {
    CIGrLightZone* zone = FindZone(handle);
    GrCheck(zone, function, check);
    return zone;
}

HGrLight NewLightHandle(CIGrLight* light) {
    return static_cast<HGrLight>(HandleCreate(light, "HGrLight", GR_LIGHT_KEY));
}

// The checks short-circuit, so a call with two bad arguments is reported for the first one only.
// The colour must be known to be non-null before Scaled reads its three bytes.
bool CheckCreate(u32 type, const u8 color[3], const char* function) {
    return GrCheck(type < GR_LIGHTTYPES, function, "no such light type") && GrCheck(color, function, "color");
}

// A new light of the type in the zone, with its handle (arguments checked).
HGrLight CreateIn(CIGrLightZone* zone, u32 type, const u8 color[3], float intensity) {
    // With both distances infinite, ReachesBox accepts any box and File keeps an omni light in the
    // list even when the zone has a tree. It moves to the tree once GrLightSetRange gives it a
    // finite far distance.
    GrLightData data{type,
                     Scaled(color, intensity),
                     {},
                     {},
                     UNATTENUATING_NEAR_DIST,
                     UNATTENUATING_NEAR_DIST};
    return NewLightHandle(new CIGrLight(zone, data));
}

// The light, when it is of the kind the operation needs.
CIGrLight* LightOfKind(HGrLight handle, bool directional, const char* function) {
    CIGrLight* light = LightOf(handle, function);
    if (!light)
        return nullptr;
    // Directional lights keep their direction in m_data.position, so a position setter on the
    // wrong kind would overwrite the direction, and the reverse.
    bool isDirectional = light->m_data.type == GR_LIGHT_DIRECTIONAL;
    if (!GrCheck(isDirectional == directional, function,
               directional ? "m_type == GR_LIGHT_DIRECTIONAL" : "m_type != GR_LIGHT_DIRECTIONAL"))
        return nullptr;
    return light;
}

const GrMatrix& WorldMatrix() {
    const GrMatrix* world = GrTransformGetMatrix(GR_TRANSFORM_WORLD);
    ASSERT(world);
    return *world;
}

bool SetEnabled(HGrLight handle, bool enabled, const char* function) {
    CIGrLight* light = LightOf(handle, function);
    if (!light)
        return false;
    // A repeated call succeeds without touching the light, so it keeps its place in the list and
    // its slot. On a real change File reads m_enabled, which therefore has to be set first.
    if (light->m_enabled != enabled) {
        light->m_enabled = enabled;
        light->File();
        light->InvalidateSlot();
    }
    return true;
}

// The colour or the ambient colour of the light from bytes and intensity.
bool SetScaled(HGrLight handle, const u8 color[3], float intensity, Coord3f GrLightData::*field,
               const char* function) {
    CIGrLight* light = LightOf(handle, function);
    if (!light || !GrCheck(color, function, "color"))
        return false;
    light->m_data.*field = Scaled(color, intensity);
    // Colour does not decide where a light is filed, so giving up the slot is enough: the next
    // Acquire finds no ownership and sends the new data.
    light->InvalidateSlot();
    return true;
}

// Appends every item of the tree (walked node by node, so that no box is missed).
void TreeItems(const ServiceRTree::RNode* node, TFArray<CIGrLight*>* lights) {
    // Unused child slots of an inner node are null, and the recursion passes them in without
    // testing them; this return ends those branches.
    if (!node)
        return;
    for (unsigned i = 0; i < ServiceRTree::NODE_SLOTS; ++i) {
        if (!node->leaf)
            TreeItems(node->child[i], lights);
        else if (node->entryObject[i])
            lights->Add(static_cast<CIGrLight*>(node->entryObject[i]->item));
    }
}

// One item's collection in one zone. Its state is local (written back by the caller),
// so that the loops keep it and the item's box in registers.
struct Collection {
    u32 deviceId;
    bool includeOmni;
    Coord3f lo, hi;  // the item's box
    // Starts from the caller's value, so the bits of zones collected earlier for the same item are
    // kept.
    u32 itemMask;
    u32 usedMask;
    // Starts at 0 for each zone, which is why the too-many limit applies per zone and not per
    // item.
    u32 omniCount;

    // One light: skipped when it does not reach the item, else given a slot. False when
    // no slot is left.
    [[gnu::always_inline]] bool Add(CIGrLight* light) {
        // The reach test comes before Acquire so that a light that misses the item neither takes a
        // slot nor pushes another light out of one.
        if ((light->IsOmni() && !includeOmni) || !light->ReachesBox(lo, hi))
            return true;
        u32 slot = light->Acquire(deviceId, usedMask);
        // The failure value is also no valid shift count for the 32-bit masks, so it must be
        // caught before the bits are set.
        if (slot >= GR_LIGHT_SLOTS)
            return false;
        // A light already used by an earlier item of the batch gets the same slot back, and
        // setting its bit in usedMask again changes nothing. Sharing a light between items
        // therefore costs one slot.
        itemMask |= 1u << slot;
        usedMask |= 1u << slot;
        omniCount += light->IsOmni();
        return true;
    }

    // The zone's list, then (for omni lights) what its tree finds near the bound's sphere.
    [[gnu::always_inline]] bool AddZone(CIGrLightZone* zone, const GrBound& bound) {
        ServiceRTree::CTree* tree = zone->m_tree;
        for (CIGrLight* light = zone->m_lights.Head(); light; light = zone->m_lights.Next(light)) {
            // In a zone with a tree, the list may hold only omni lights with an infinite far
            // distance; a finite one here was not filed after its range changed.
            ASSERT(!tree || !light->IsOmni() || light->GetFarDist() == UNATTENUATING_NEAR_DIST);
            if (!Add(light))
                return false;
        }
        // File puts nothing but omni lights into the tree, so the query can be skipped when they
        // are not wanted.
        if (!tree || !includeOmni)
            return true;
        const Coord3f& c = bound.m_center;
        const float r = bound.m_sphereRadius;
        ServiceRTree::RBox box;
        // The query box encloses the bound's sphere: centre x 10 and radius 3 ask for 7 to 13. It
        // only picks candidates, as Add tests each one against the item's own box. When Quantize
        // gives no box, the tree adds no lights, and that is not a failure.
        if (!tree->Quantize({c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}, &box))
            return true;
        TFArray<void*>& results = tree->Results();
        // The array belongs to the tree and outlives this call, so it is emptied before the query
        // fills it.
        results.SetCount(0);
        tree->Query(box);
        void* const* found = results.Ptr();
        for (u32 i = 0, n = results.Count(); i < n; ++i)
            if (!Add(static_cast<CIGrLight*>(found[i])))
                return false;
        return true;
    }
};

}  // namespace

// ---- Registry --------------------------------------------------------------------------

void CIGrLightRegistry::Clear() {
    // Slot i gets stamp i, so the stamps run from 0 to 31. The first MoveToFront then hands out -1
    // and the first MoveToBack 32; a stamp is never handed out twice, so the order has no ties.
    for (u32 i = 0; i < GR_LIGHT_SLOTS; ++i)
        m_slots[i] = {nullptr, i64(i)};
    m_front = 0;
    m_back = GR_LIGHT_SLOTS - 1;
}

void CIGrLightRegistry::Reset() {
    // The stamps stay as they are, and each light still remembers its m_slot. A light drawn again
    // therefore returns to its old slot if no other light has taken it in the meantime.
    for (Slot& slot : m_slots)
        slot.owner = nullptr;
}

const CIGrLight* CIGrLightRegistry::Owner(u32 slot) const {
    if (!ASSERT(slot < GR_LIGHT_SLOTS))
        return nullptr;
    return m_slots[slot].owner;
}

void CIGrLightRegistry::UseOrder(u32 out[GR_LIGHT_SLOTS]) const {
    for (u32 i = 0; i < GR_LIGHT_SLOTS; ++i)
        out[i] = i;
    std::sort(out, out + GR_LIGHT_SLOTS, [this](u32 a, u32 b) { return m_slots[a].stamp < m_slots[b].stamp; });
}

u32 CIGrLightRegistry::FirstNotIn(u32 mask) const {
    u32 best = GR_LIGHT_SLOTS;
    // GR_LIGHT_SLOTS stands for "none found yet" and is tested first, so m_slots is never indexed
    // with it. On a fresh registry, mask 0x3 skips slots 0 and 1 and returns 2, the smallest
    // remaining stamp.
    for (u32 i = 0; i < GR_LIGHT_SLOTS; ++i)
        if (!(mask >> i & 1) && (best == GR_LIGHT_SLOTS || m_slots[i].stamp < m_slots[best].stamp))
            best = i;
    return best;
}

CIGrLightRegistry& IGrLightRegistry() { return s_registry; }

// ---- Lights ----------------------------------------------------------------------------

CIGrLight::CIGrLight(CIGrLightZone* zone, const GrLightData& data, bool zoneOwned)
    : m_zone(zone), m_data(data), m_zoneOwned(zoneOwned) {
    // A copied zone holds its lights in m_owned. If they held the zone in return, the two would
    // keep each other alive for good.
    if (!zoneOwned)
        zone->AddRef();
    File();
}

CIGrLight::~CIGrLight() {
    // A later light at this address must not pass for the slot's owner.
    InvalidateSlot();
    // A light is in the list, in the tree or in neither, so both places are cleared. This has to
    // precede the Release below, which may destroy the zone and its tree.
    m_zoneLink.Unlink();
    if (m_treeObject && ASSERT(m_zone->m_tree))
        m_zone->m_tree->Remove(m_treeObject);
    if (!m_zoneOwned)
        m_zone->Release();
}

// Moves the light to the one place its current data calls for: the tree, the list, or neither when
// it is disabled. It reads m_data and m_enabled, so callers store the new values first.
void CIGrLight::File() {
    CIGrLightZone* zone = m_zone;
    ServiceRTree::CTree* tree = zone->m_tree;
    if (m_enabled && tree && IsOmni() && m_data.farDistance != UNATTENUATING_NEAR_DIST) {
        const Coord3f reach = {m_data.farDistance, m_data.farDistance, m_data.farDistance};
        ServiceRTree::RBox box;
        // The box spans the same interval that ReachesBox tests: position x 10 with far distance 4
        // gives 6 to 14.
        if (!ASSERT(tree->Quantize(m_data.position - reach, m_data.position + reach, &box)))
            return;
        if (m_treeObject)
            tree->Move(m_treeObject, box);
        else
            m_treeObject = tree->Insert(box, this);
        // A light left in the list as well would be collected twice and counted twice as an omni
        // light.
        m_zoneLink.Unlink();
        return;
    }
    // Reached when the light is disabled or its far distance became infinite. The pointer is
    // cleared because File and the destructor take a non-null m_treeObject as proof that the light
    // is in the tree.
    if (m_treeObject) {
        tree->Remove(m_treeObject);
        m_treeObject = nullptr;
    }
    if (!m_enabled)
        m_zoneLink.Unlink();
    else
        MoveTo(&zone->m_lights, this, IsOmni() ? LIST_LINK_BEFORE : LIST_LINK_AFTER);
}

void CIGrLight::InvalidateSlot() {
    if (!ASSERT(m_slot < GR_LIGHT_SLOTS))
        return;
    CIGrLightRegistry::Slot& slot = s_registry.m_slots[m_slot];
    // m_slot is only a memory of the last slot given. Another light may have taken it over since,
    // and that light must keep it.
    if (slot.owner != this)
        return;
    slot.owner = nullptr;
    // Moving the freed slot to the front makes FirstNotIn choose it ahead of slots that still hold
    // a light, unless the mask excludes it.
    s_registry.MoveToFront(m_slot);
}

u32 CIGrLight::Acquire(u32 deviceId, u32 usedMask) {
    // The usual path is one comparison and one stamp. Indexing is sound because m_slot starts at 0
    // and is only ever set to a slot below GR_LIGHT_SLOTS.
    if (s_registry.m_slots[m_slot].owner != this)
        return Take(deviceId, usedMask);
    s_registry.MoveToBack(m_slot);
    return m_slot;
}

u32 CIGrLight::Take(u32 deviceId, u32 usedMask) {
    CIGrLightRegistry& registry = s_registry;
    const CIGrLight* owner = registry.m_slots[m_slot].owner;
    // The previous slot when it is free, whatever usedMask holds; otherwise the least
    // recently used slot outside usedMask. A slot in usedMask was given to a light of the
    // batch being collected, and nothing invalidates a slot while a batch is collected,
    // so a collection never finds such a slot free. Only a caller that changes a light
    // between two acquisitions of one batch does; the light then goes back into its own
    // slot, re-sent, instead of taking a second one.
    u32 slot = m_slot;
    if (owner) {
        // Example on a fresh registry: light A takes slot 0, whose stamp becomes 32. Light B also
        // starts with m_slot 0, finds it owned, and with usedMask 0x1 gets slot 1, which has the
        // smallest stamp left.
        slot = registry.FirstNotIn(usedMask);
        if (slot >= GR_LIGHT_SLOTS)
            return GR_LIGHT_SLOTS;
    }
    // This also evicts a previous holder without telling it: its m_slot still names the slot, but
    // the owner test in Acquire fails and it comes through here again.
    registry.m_slots[slot].owner = this;
    registry.MoveToBack(slot);
    m_slot = slot;

    GrDdiSetLight cmd{};
    cmd.slot = m_slot;
    cmd.lightType = m_data.type;
    // The vectors are copied as raw bytes, so the command's arrays must match Coord3f in size.
    static_assert(sizeof(Coord3f) == sizeof(cmd.color));
    memcpy(cmd.color, &m_data.color, sizeof(cmd.color));
    memcpy(cmd.ambient, &m_data.ambient, sizeof(cmd.ambient));
    memcpy(cmd.position, &m_data.position, sizeof(cmd.position));
    cmd.nearDistance = m_data.nearDistance;
    cmd.farDistance = m_data.farDistance;
    IGrDeviceQueueRecord(deviceId, 2, cmd);
    return m_slot;
}

// ---- Zones -----------------------------------------------------------------------------

CIGrLightZone::CIGrLightZone(u32 flags) : m_flags(flags) {}

CIGrLightZone::~CIGrLightZone() {
    // The default is cleared before the current zone is tested. A dying zone that is both then
    // leaves the current zone null instead of pointing at itself.
    if (s_defaultZone == this)
        s_defaultZone = nullptr;
    if (s_currentZone == this)
        s_currentZone = s_defaultZone;
    // The owned lights go while the tree still exists, because their destructors remove them from
    // it. They do not release the zone, so this cannot re-enter the destructor.
    for (u32 i = 0; i < m_owned.Count(); ++i)
        m_owned[i]->Release();
    m_owned.Free();
    m_lights.UnlinkAll();
    delete m_tree;
}

void CIGrLightZone::SetBounds(const Coord3f& min, const Coord3f& max) {
    if (!ASSERT(min.x < max.x && min.y < max.y && min.z < max.z))
        return;
    // The lights of the old tree go back into the list, then every light that belongs
    // in the new tree moves there.
    if (m_tree) {
        // The lights are gathered before the tree is deleted, since the tree is the only place
        // that lists them. Their m_treeObject is cleared so that File inserts into the new tree
        // and does not try to move an entry of the old one.
        TFArray<CIGrLight*> treeLights;
        TreeItems(m_tree->Root(), &treeLights);
        for (u32 i = 0; i < treeLights.Count(); ++i) {
            treeLights[i]->m_treeObject = nullptr;
            MoveTo(&m_lights, treeLights[i], LIST_LINK_BEFORE);
        }
        delete m_tree;
    }
    m_boundsMin = min;
    m_boundsMax = max;
    m_tree = new ServiceRTree::CTree;
    m_tree->Create(min, max);
    // Only the lights that move are filed again: the list keeps its order.
    TFArray<CIGrLight*> moving;
    // Done in two passes because File unlinks the light from this list, and Next on an unlinked
    // light would lose the way to the rest.
    for (CIGrLight* light = m_lights.Head(); light; light = m_lights.Next(light))
        if (light->IsOmni() && light->GetFarDist() != UNATTENUATING_NEAR_DIST)
            moving.Add(light);
    for (u32 i = 0; i < moving.Count(); ++i)
        moving[i]->File();
}

void CIGrLightZone::EnabledLights(TFArray<CIGrLight*>* lights) const {
    // No test of m_enabled is needed: File takes a disabled light out of both the list and the
    // tree.
    for (CIGrLight* light = m_lights.Head(); light; light = m_lights.Next(light))
        lights->Add(light);
    if (m_tree)
        TreeItems(m_tree->Root(), lights);
}

// Hot: runs for every lit render item.
bool CIGrLightZone::CollectLights(u32 deviceId, const GrBound& bound, bool includeOmni, u32* itemMask,
                                  u32* usedMask, bool* tooMany) {
    // The box is the centre minus and plus the extent: centre 10 with extent 2 gives 8 to 12. The
    // masks are copied in and written back even after a failure, so slots already handed out stay
    // marked for the caller.
    Collection c{deviceId, includeOmni, bound.m_center - bound.m_boxExtent, bound.m_center + bound.m_boxExtent,
                 *itemMask, *usedMask, 0};
    bool ok = c.AddZone(this, bound);
    *itemMask = c.itemMask;
    *usedMask = c.usedMask;
    // A zone that ran out of slots affects neither the too-many flag nor the frame's largest
    // count.
    if (!ok)
        return false;
    // Eight omni lights are still accepted and the ninth sets the flag. It is never cleared here,
    // so an earlier zone's result survives.
    if (c.omniCount > GR_LIGHT_OMNI_LIMIT)
        *tooMany = true;
    if (c.omniCount > s_frameOmniMax)
        s_frameOmniMax = c.omniCount;
    return true;
}

CIGrLightZone* IGrLightZoneCreate(u32 flags) { return new CIGrLightZone(flags); }

CIGrLightZone* IGrLightZoneCopy(const CIGrLightZone* zone) {
    if (!ASSERT(zone))
        return nullptr;
    auto* copy = new CIGrLightZone(zone->m_flags);
    copy->m_boundsMin = zone->m_boundsMin;
    copy->m_boundsMax = zone->m_boundsMax;
    // The tree has to exist before the lights are made, because their constructor files them and
    // puts finite omni lights straight into it.
    if (zone->m_tree) {
        copy->m_tree = new ServiceRTree::CTree;
        copy->m_tree->Create(zone->m_boundsMin, zone->m_boundsMax);
    }
    TFArray<CIGrLight*> lights;
    zone->EnabledLights(&lights);
    for (u32 i = 0; i < lights.Count(); ++i) {
        // The copy holds the light; the light holds no reference back.
        auto* light = new CIGrLight(copy, lights[i]->m_data, true);
        // Only a preference: the registry still names the source light as owner, if any, so the
        // copy is sent with its own command when first drawn.
        light->m_slot = lights[i]->m_slot;
        // This is the reference that m_owned stands for; the zone's destructor releases it.
        light->AddRef();
        copy->m_owned.Add(light);
    }
    return copy;
}

CIGrLightZone* IGrLightGetDefaultZone() { return s_defaultZone; }
CIGrLightZone* IGrLightGetCurrentZone() { return s_currentZone; }

// ---- Public light operations -----------------------------------------------------------

HGrLight GrLightCreate(u32 type, const u8 color[3], float intensity) {
    if (!CheckCreate(type, color, "GrLightCreate"))
        return nullptr;
    // The new zone starts without a reference, and the light made below takes the first one. The
    // arguments are checked earlier so that a refused call leaves no zone behind.
    if (!s_defaultZone)
        s_defaultZone = new CIGrLightZone(0);
    if (!s_currentZone)
        s_currentZone = s_defaultZone;
    return CreateIn(s_defaultZone, type, color, intensity);
}

HGrLight GrLightCreateInModel(HGrModel model, u32 type, const u8 color[3], float intensity) {
    const char* function = "GrLightCreateInModel";
    CRefObject* modelPtr = HandleFindObject(model, GR_MODEL_KEY);
    if (!GrCheck(modelPtr, function, "modelPtr") || !GrCheck(s_modelZone, function, "models have light zones") ||
        !CheckCreate(type, color, function))
        return nullptr;
    // Called only after the other arguments have passed, since asking for the zone may create it.
    CIGrLightZone* zone = s_modelZone(modelPtr);
    if (!GrCheck(zone, function, "zonePtr"))
        return nullptr;
    return CreateIn(zone, type, color, intensity);
}

HGrLight GrLightCreateInZone(HGrLightZone zone, u32 type, const u8 color[3], float intensity) {
    const char* function = "GrLightCreateInZone";
    CIGrLightZone* zonePtr = ZoneOf(zone, function);
    if (!zonePtr || !CheckCreate(type, color, function))
        return nullptr;
    return CreateIn(zonePtr, type, color, intensity);
}

HGrLight GrLightCopy(HGrLight light) {
    const CIGrLight* old = LightOf(light, "GrLightCopy", "oldPtr");
    if (!old)
        return nullptr;
    auto* copy = new CIGrLight(old->m_zone, old->m_data);
    copy->m_slot = old->m_slot;
    // The constructor files the copy as enabled, so a copy of a disabled light must be filed again
    // to leave the zone's list or tree.
    if (copy->m_enabled != old->m_enabled) {
        copy->m_enabled = old->m_enabled;
        copy->File();
    }
    return NewLightHandle(copy);
}

bool GrLightSetColor(HGrLight light, const u8 color[3], float intensity) {
    return SetScaled(light, color, intensity, &GrLightData::color, "GrLightSetColor");
}

bool GrLightSetAmbient(HGrLight light, const u8 color[3], float intensity) {
    return SetScaled(light, color, intensity, &GrLightData::ambient, "GrLightSetAmbient");
}

bool GrLightSetDirection(HGrLight handle, const Coord3f& direction, bool world) {
    const char* function = "GrLightSetDirection";
    CIGrLight* light = LightOfKind(handle, true, function);
    if (!light)
        return false;
    Coord3f v = world ? WorldMatrix().TransformVector(direction) : direction;
    float lengthSq = MathMagnitudeSq(v);
    // NaN fails both comparisons and infinity fails the second. The squared length is what is
    // tested, so a finite vector whose square overflows a float is refused too.
    if (!GrCheck(lengthSq > 0.0f && lengthSq < UNATTENUATING_NEAR_DIST, function,
               "direction has a finite non-zero length"))
        return false;
    // A vector of (0, 0, 2) has squared length 4 and is stored with length about 1. File is not
    // called, because direction has no part in where a light is kept.
    light->m_data.position = MathNormalizeFast(v);
    light->InvalidateSlot();
    return true;
}

bool GrLightSetPosition(HGrLight handle, const Coord3f& position, bool world) {
    const char* function = "GrLightSetPosition";
    CIGrLight* light = LightOfKind(handle, false, function);
    if (!light)
        return false;
    Coord3f p = world ? WorldMatrix().TransformPoint(position) : position;
    // Checked after the transform, so a NaN that comes from the world matrix is refused as well.
    // Stored, it would make the comparisons in ReachesBox false.
    if (!GrCheck(!HasNaN(p), function, "position has no NaN coordinate"))
        return false;
    if (!(p != light->m_data.position))
        return true;
    light->m_data.position = p;
    light->InvalidateSlot();
    // A light in the tree has its box moved here; without it, queries would keep finding it at the
    // old position.
    light->File();
    return true;
}

bool GrLightSetRange(HGrLight handle, float nearDistance, float farDistance) {
    const char* function = "GrLightSetRange";
    CIGrLight* light = LightOfKind(handle, false, function);
    if (!light || !GrCheck(!std::isnan(nearDistance) && !std::isnan(farDistance), function, "range is not NaN"))
        return false;
    if (nearDistance == light->m_data.nearDistance && farDistance == light->m_data.farDistance)
        return true;
    light->m_data.nearDistance = nearDistance;
    light->m_data.farDistance = farDistance;
    light->InvalidateSlot();
    // A change of far distance can move the light between containers. In a zone with bounds, going
    // from infinity to 20 takes it from the list into the tree, and going back to infinity returns
    // it to the list.
    light->File();
    return true;
}

bool GrLightEnable(HGrLight light) { return SetEnabled(light, true, "GrLightEnable"); }
bool GrLightDisable(HGrLight light) { return SetEnabled(light, false, "GrLightDisable"); }

// ---- Public zone operations ------------------------------------------------------------

HGrLightZone GrLightZoneCreate(u32 flags) {
    return static_cast<HGrLightZone>(HandleCreate(new CIGrLightZone(flags), "HGrLightZone", GR_LIGHT_ZONE_KEY));
}

bool GrLightZoneSetBounds(HGrLightZone zone, const Coord3f& min, const Coord3f& max) {
    const char* function = "GrLightZoneSetBounds";
    // Only a null handle means the default zone; one that does not resolve is refused. The default
    // itself is null until the first GrLightCreate, and then the call is refused too.
    CIGrLightZone* zonePtr = zone ? FindZone(zone) : s_defaultZone;
    if (!GrCheck(zonePtr, function, "zonePtr") ||
        !GrCheck(min.x < max.x && min.y < max.y && min.z < max.z, function, "the minimum is not below the maximum on every axis"))
        return false;
    zonePtr->SetBounds(min, max);
    return true;
}

bool GrLightZoneSetCurrent(HGrLightZone zone) {
    CIGrLightZone* zonePtr = ZoneOf(zone, "GrLightZoneSetCurrent", "ptr");
    // A handle that does not resolve leaves the current zone as it was.
    if (zonePtr)
        s_currentZone = zonePtr;
    return zonePtr != nullptr;
}

// Leaves no current zone when there is no default zone.
void GrLightZoneResetCurrent() { s_currentZone = s_defaultZone; }

// ---- Collection and frames -------------------------------------------------------------

bool GrLightCollect(u32 deviceId, CIGrLightZone* model, CIGrLightZone* additional, const GrBound& bound,
                    bool includeOmni, u32* itemMask, u32* usedMask, bool* tooMany) {
    *itemMask = 0;
    *tooMany = false;
    if (additional && !additional->CollectLights(deviceId, bound, includeOmni, itemMask, usedMask, tooMany))
        return false;
    CIGrLightZone* zone = model ? model : s_currentZone;
    // Having no zone is not a failure: the item keeps whatever the additional zone gave it.
    if (!zone)
        return true;
    if (!zone->CollectLights(deviceId, bound, includeOmni, itemMask, usedMask, tooMany))
        return false;
    // Without the comparison, the default zone's lights would be walked a second time when it is
    // also the current zone.
    if (!s_defaultZone || zone == s_defaultZone || (zone->m_flags & GR_LIGHT_ZONE_NO_DEFAULT))
        return true;
    return s_defaultZone->CollectLights(deviceId, bound, includeOmni, itemMask, usedMask, tooMany);
}

void GrLightEndFrame() {
    // Adds this frame's maximum to the counter, then clears it so that the next frame starts from
    // 0.
    g_grPerfCounters[GR_COUNTER_LIGHTS_MAX] += s_frameOmniMax;
    s_frameOmniMax = 0;
}

u32 IGrLightGetFrameOmniMax() { return s_frameOmniMax; }

void IGrLightSetModelZoneHook(GrLightModelZoneFn hook) { s_modelZone = hook; }

namespace {
void ResetRegistry() { s_registry.Reset(); }
}  // namespace

void GrLightStartup() {
    IGrDeviceSetHook(GR_DEVICE_HOOK_LIGHTS, GrLightEndFrame);
    IGrDeviceSetHook(GR_DEVICE_HOOK_LIGHTS_SUB_FRAME, ResetRegistry);
}
