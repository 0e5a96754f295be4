#include "Engine/Gr/GrLight.h"

#include <cmath>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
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
GrLightModelZoneFn s_modelZone;

// Logs a failed check of an operation as "<function>: <check>"; returns whether it held.
bool Check(bool held, const char* function, const char* text) {
    if (!held)
        LogWrite(LOG_TYPE_ERROR, "%s: %s", function, text);
    return held;
}

// Puts the node at the head (LIST_LINK_AFTER) or the tail (LIST_LINK_BEFORE) of the
// list. It leaves its place first: linking a node next to itself would lose it.
template <class T>
void MoveTo(TList<T>* list, T* node, int end) {
    list->Unlink(node);
    list->Link(node, end, nullptr);
}

bool HasNaN(const Coord3f& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

Coord3f Scaled(const u8 bytes[3], float intensity) {
    return {float(bytes[0]) * intensity / 255.0f, float(bytes[1]) * intensity / 255.0f,
            float(bytes[2]) * intensity / 255.0f};
}

CIGrLight* LightOf(HGrLight handle, const char* function, const char* check = "ptr") {
    auto* light = static_cast<CIGrLight*>(HandleFindObject(handle, GR_LIGHT_KEY));
    Check(light, function, check);
    return light;
}

CIGrLightZone* FindZone(HGrLightZone handle) {
    return static_cast<CIGrLightZone*>(HandleFindObject(handle, GR_LIGHT_ZONE_KEY));
}

CIGrLightZone* ZoneOf(HGrLightZone handle, const char* function, const char* check = "zonePtr") {
    CIGrLightZone* zone = FindZone(handle);
    Check(zone, function, check);
    return zone;
}

HGrLight NewLightHandle(CIGrLight* light) {
    return static_cast<HGrLight>(HandleCreate(light, "HGrLight", GR_LIGHT_KEY));
}

bool CheckCreate(u32 type, const u8 color[3], const char* function) {
    return Check(type < GR_LIGHTTYPES, function, "type < GR_LIGHTTYPES") && Check(color, function, "color");
}

// A new light of the type in the zone, with its handle (arguments checked).
HGrLight CreateIn(CIGrLightZone* zone, u32 type, const u8 color[3], float intensity) {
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
    bool isDirectional = light->m_data.type == GR_LIGHT_DIRECTIONAL;
    if (!Check(isDirectional == directional, function,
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
    if (!light || !Check(color, function, "color"))
        return false;
    light->m_data.*field = Scaled(color, intensity);
    light->InvalidateSlot();
    return true;
}

// Appends every item of the tree (walked node by node, so that no box is missed).
void TreeItems(const ServiceRTree::RNode* node, TFArray<CIGrLight*>* lights) {
    if (!node)
        return;
    for (unsigned i = 0; i < ServiceRTree::NODE_SLOTS; ++i) {
        if (!node->leaf)
            TreeItems(node->child[i], lights);
        else if (node->entryObject[i])
            lights->Add(static_cast<CIGrLight*>(node->entryObject[i]->item));
    }
}

// One light of a collection: skipped when it does not reach the item, else given a slot.
bool CollectOne(CIGrLight* light, u32 deviceId, const GrBound& bound, bool includeOmni, u32* itemMask,
                u32* usedMask, u32* omniCount) {
    if ((light->IsOmni() && !includeOmni) || !light->Reaches(bound))
        return true;
    u32 slot = light->Acquire(deviceId, *usedMask);
    if (slot >= GR_LIGHT_SLOTS)
        return false;
    *itemMask |= 1u << slot;
    *usedMask |= 1u << slot;
    if (light->IsOmni())
        ++*omniCount;
    return true;
}

}  // namespace

// ---- Registry --------------------------------------------------------------------------

CIGrLightRegistry::CIGrLightRegistry() {
    for (u32 i = 0; i < GR_LIGHT_SLOTS; ++i) {
        m_slots[i].index = i;
        m_order.Link(&m_slots[i]);
    }
}

void CIGrLightRegistry::Reset() {
    for (Slot* slot = m_order.Tail(); slot && slot->owner; slot = m_order.Prev(slot))
        slot->owner = nullptr;
}

const CIGrLight* CIGrLightRegistry::Owner(u32 slot) const {
    if (!ASSERT(slot < GR_LIGHT_SLOTS))
        return nullptr;
    return m_slots[slot].owner;
}

void CIGrLightRegistry::UseOrder(u32 out[GR_LIGHT_SLOTS]) const {
    u32 n = 0;
    for (const Slot* slot = m_order.Head(); slot && n < GR_LIGHT_SLOTS; slot = m_order.Next(slot))
        out[n++] = slot->index;
}

CIGrLightRegistry& IGrLightRegistry() { return s_registry; }

// ---- Lights ----------------------------------------------------------------------------

CIGrLight::CIGrLight(CIGrLightZone* zone, const GrLightData& data, bool zoneOwned)
    : m_zone(zone), m_data(data), m_zoneOwned(zoneOwned) {
    if (!zoneOwned)
        zone->AddRef();
    File();
}

CIGrLight::~CIGrLight() {
    // A later light at this address must not pass for the slot's owner.
    InvalidateSlot();
    m_zoneLink.Unlink();
    if (m_treeObject && ASSERT(m_zone->m_tree))
        m_zone->m_tree->Remove(m_treeObject);
    if (!m_zoneOwned)
        m_zone->Release();
}

bool CIGrLight::Reaches(const GrBound& bound) const {
    if (m_data.nearDistance == UNATTENUATING_NEAR_DIST)
        return true;
    const Coord3f reach = {m_data.farDistance, m_data.farDistance, m_data.farDistance};
    return bound.OverlapsBox(m_data.position - reach, m_data.position + reach);
}

void CIGrLight::File() {
    CIGrLightZone* zone = m_zone;
    ServiceRTree::CTree* tree = zone->m_tree;
    if (m_enabled && tree && IsOmni() && m_data.farDistance != UNATTENUATING_NEAR_DIST) {
        const Coord3f reach = {m_data.farDistance, m_data.farDistance, m_data.farDistance};
        ServiceRTree::RBox box;
        if (!ASSERT(tree->Quantize(m_data.position - reach, m_data.position + reach, &box)))
            return;
        if (m_treeObject)
            tree->Move(m_treeObject, box);
        else
            m_treeObject = tree->Insert(box, this);
        m_zoneLink.Unlink();
        return;
    }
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
    if (slot.owner != this)
        return;
    slot.owner = nullptr;
    MoveTo(&s_registry.m_order, &slot, LIST_LINK_AFTER);
}

u32 CIGrLight::Acquire(u32 deviceId, u32 usedMask) {
    CIGrLightRegistry& registry = s_registry;
    CIGrLightRegistry::Slot* slot = &registry.m_slots[m_slot];
    if (slot->owner == this) {
        if (registry.m_order.Tail() != slot)
            MoveTo(&registry.m_order, slot, LIST_LINK_BEFORE);
        return m_slot;
    }
    // The previous slot when it is free, unless the item already uses it; otherwise
    // the least recently used slot the item does not use.
    if (slot->owner || (usedMask >> m_slot & 1)) {
        slot = registry.m_order.Head();
        while (slot && (usedMask >> slot->index & 1))
            slot = registry.m_order.Next(slot);
        if (!slot)
            return GR_LIGHT_SLOTS;
    }
    slot->owner = this;
    MoveTo(&registry.m_order, slot, LIST_LINK_BEFORE);
    m_slot = slot->index;

    GrDdiSetLight cmd{};
    cmd.slot = m_slot;
    cmd.lightType = m_data.type;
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
    if (s_defaultZone == this)
        s_defaultZone = nullptr;
    if (s_currentZone == this)
        s_currentZone = s_defaultZone;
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
    for (CIGrLight* light = m_lights.Head(); light; light = m_lights.Next(light))
        if (light->IsOmni() && light->GetFarDist() != UNATTENUATING_NEAR_DIST)
            moving.Add(light);
    for (u32 i = 0; i < moving.Count(); ++i)
        moving[i]->File();
}

void CIGrLightZone::EnabledLights(TFArray<CIGrLight*>* lights) const {
    for (CIGrLight* light = m_lights.Head(); light; light = m_lights.Next(light))
        lights->Add(light);
    if (m_tree)
        TreeItems(m_tree->Root(), lights);
}

// Hot: runs for every lit render item.
bool CIGrLightZone::CollectLights(u32 deviceId, const GrBound& bound, bool includeOmni, u32* itemMask,
                                  u32* usedMask, u32* omniCount, bool* tooMany) {
    for (CIGrLight* light = m_lights.Head(); light; light = m_lights.Next(light)) {
        ASSERT(!m_tree || !light->IsOmni() || light->GetFarDist() == UNATTENUATING_NEAR_DIST);
        if (!CollectOne(light, deviceId, bound, includeOmni, itemMask, usedMask, omniCount))
            return false;
    }
    if (m_tree && includeOmni) {
        const Coord3f& c = bound.m_center;
        const float r = bound.m_sphereRadius;
        ServiceRTree::RBox box;
        if (m_tree->Quantize({c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}, &box)) {
            TFArray<void*>& found = m_tree->Results();
            found.SetCount(0);
            m_tree->Query(box);
            for (u32 i = 0; i < found.Count(); ++i)
                if (!CollectOne(static_cast<CIGrLight*>(found[i]), deviceId, bound, includeOmni, itemMask, usedMask,
                                omniCount))
                    return false;
        }
    }
    if (*omniCount > GR_LIGHT_OMNI_LIMIT)
        *tooMany = true;
    if (*omniCount > s_frameOmniMax)
        s_frameOmniMax = *omniCount;
    return true;
}

CIGrLightZone* IGrLightZoneCreate(u32 flags) { return new CIGrLightZone(flags); }

CIGrLightZone* IGrLightZoneCopy(const CIGrLightZone* zone) {
    if (!ASSERT(zone))
        return nullptr;
    auto* copy = new CIGrLightZone(zone->m_flags);
    copy->m_boundsMin = zone->m_boundsMin;
    copy->m_boundsMax = zone->m_boundsMax;
    if (zone->m_tree) {
        copy->m_tree = new ServiceRTree::CTree;
        copy->m_tree->Create(zone->m_boundsMin, zone->m_boundsMax);
    }
    TFArray<CIGrLight*> lights;
    zone->EnabledLights(&lights);
    for (u32 i = 0; i < lights.Count(); ++i) {
        // The copy holds the light; the light holds no reference back.
        auto* light = new CIGrLight(copy, lights[i]->m_data, true);
        light->m_slot = lights[i]->m_slot;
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
    if (!s_defaultZone)
        s_defaultZone = new CIGrLightZone(0);
    if (!s_currentZone)
        s_currentZone = s_defaultZone;
    return CreateIn(s_defaultZone, type, color, intensity);
}

HGrLight GrLightCreateInModel(HGrModel model, u32 type, const u8 color[3], float intensity) {
    const char* function = "GrLightCreateInModel";
    CRefObject* modelPtr = HandleFindObject(model, GR_MODEL_KEY);
    if (!Check(modelPtr, function, "modelPtr") || !Check(s_modelZone, function, "models have light zones") ||
        !CheckCreate(type, color, function))
        return nullptr;
    CIGrLightZone* zone = s_modelZone(modelPtr);
    if (!Check(zone, function, "zonePtr"))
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
    if (!Check(lengthSq > 0.0f && lengthSq < UNATTENUATING_NEAR_DIST, function,
               "direction has a finite non-zero length"))
        return false;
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
    if (!Check(!HasNaN(p), function, "position has no NaN coordinate"))
        return false;
    if (!(p != light->m_data.position))
        return true;
    light->m_data.position = p;
    light->InvalidateSlot();
    light->File();
    return true;
}

bool GrLightSetRange(HGrLight handle, float nearDistance, float farDistance) {
    const char* function = "GrLightSetRange";
    CIGrLight* light = LightOfKind(handle, false, function);
    if (!light || !Check(!std::isnan(nearDistance) && !std::isnan(farDistance), function, "range is not NaN"))
        return false;
    if (nearDistance == light->m_data.nearDistance && farDistance == light->m_data.farDistance)
        return true;
    light->m_data.nearDistance = nearDistance;
    light->m_data.farDistance = farDistance;
    light->InvalidateSlot();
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
    CIGrLightZone* zonePtr = zone ? FindZone(zone) : s_defaultZone;
    if (!Check(zonePtr, function, "zonePtr") ||
        !Check(min.x < max.x && min.y < max.y && min.z < max.z, function, "min < max"))
        return false;
    zonePtr->SetBounds(min, max);
    return true;
}

bool GrLightZoneSetCurrent(HGrLightZone zone) {
    CIGrLightZone* zonePtr = ZoneOf(zone, "GrLightZoneSetCurrent", "ptr");
    if (zonePtr)
        s_currentZone = zonePtr;
    return zonePtr != nullptr;
}

void GrLightZoneResetCurrent() { s_currentZone = s_defaultZone; }

// ---- Collection and frames -------------------------------------------------------------

bool GrLightCollect(u32 deviceId, CIGrLightZone* model, CIGrLightZone* additional, const GrBound& bound,
                    bool includeOmni, u32* itemMask, u32* usedMask, bool* tooMany) {
    *itemMask = 0;
    *tooMany = false;
    u32 omniCount = 0;
    if (additional &&
        !additional->CollectLights(deviceId, bound, includeOmni, itemMask, usedMask, &omniCount, tooMany))
        return false;
    CIGrLightZone* zone = model ? model : s_currentZone;
    if (!zone)
        return true;
    if (!zone->CollectLights(deviceId, bound, includeOmni, itemMask, usedMask, &omniCount, tooMany))
        return false;
    if (!s_defaultZone || zone == s_defaultZone || (zone->m_flags & GR_LIGHT_ZONE_NO_DEFAULT))
        return true;
    return s_defaultZone->CollectLights(deviceId, bound, includeOmni, itemMask, usedMask, &omniCount, tooMany);
}

void GrLightEndFrame() {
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
