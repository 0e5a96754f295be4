// Lights, light zones and the registry of the back end's light slots.
//
// A light is directional or omni (a point light with a near and a far distance). Every
// light lives in one zone: a model owns a zone of its own, and a global default zone
// (made by the first GrLightCreate) holds the lights that scripts create with
// `gr.Light`. A zone keeps its enabled lights in one list, directional lights at the
// front and omni lights at the back; when the zone has bounds, its omni lights with a
// finite far distance live in an R-tree over those bounds instead.
//
// Drawing a render item collects the lights that reach the item's bound and gives
// each one of the back end's GR_LIGHT_SLOTS slots. DDI_CMD_SET_LIGHT (queue 2) goes out
// only when the slot does not hold the light already; slots are reused least recently
// used first, and every end of a sub-frame forgets them all, so a light is sent at least
// once in every frame that draws it.
//
// Ownership: a light holds a reference to its zone and its handle holds the light. The
// default zone lives while something holds it; when it dies the default is null, and
// the current zone falls back to the default when it dies.
//
// Scripts reach the public setters, so they refuse bad input: an Error line
// "<function>: <check>", false or null, nothing changed. Graphics thread only; nothing
// is locked.
#pragma once

#include <limits>

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrDdiDevice.h"
#include "Engine/Gr/GrModelBase.h"
#include "Services/Handle/Handle.h"
#include "Services/RTree/RTree.h"

HANDLE_DECLARE(HGrLight);
HANDLE_DECLARE(HGrLightZone);
constexpr u32 GR_LIGHT_KEY = HandleKey("grlt");
constexpr u32 GR_LIGHT_ZONE_KEY = HandleKey("grlz");

// Zone flags.
constexpr u32 GR_LIGHT_ZONE_NO_DEFAULT = 0x1;  // the default zone's lights are not added

// The near and far distance of a light without attenuation.
constexpr float UNATTENUATING_NEAR_DIST = std::numeric_limits<float>::infinity();
// More omni lights than this collected from one zone for a render item set the too-many flag.
constexpr u32 GR_LIGHT_OMNI_LIMIT = 8;

// ---- Lights --------------------------------------------------------------------------
// Colours are three bytes stored in the order given, each as byte x intensity / 255:
// gr.Light gives blue, green, red, the order the back end reads them in.

// A light in the default zone (made, and made current when no zone is, on first use).
// Enabled, colour from the bytes, ambient, position and direction 0, near and far
// +infinity. Null for a type >= GR_LIGHTTYPES.
HGrLight GrLightCreate(u32 type, const u8 color[3], float intensity);
// As GrLightCreate in the model's own zone (see IGrLightSetModelZoneHook).
HGrLight GrLightCreateInModel(HGrModel model, u32 type, const u8 color[3], float intensity);
HGrLight GrLightCreateInZone(HGrLightZone zone, u32 type, const u8 color[3], float intensity);
// A new light with every field of the old one, in the same zone.
HGrLight GrLightCopy(HGrLight light);
bool GrLightSetColor(HGrLight light, const u8 color[3], float intensity);
bool GrLightSetAmbient(HGrLight light, const u8 color[3], float intensity);
// Directional lights only. With world, the vector goes through the rotation of the
// current world matrix first; it is stored normalised. Refused when its length is 0,
// NaN or infinite.
bool GrLightSetDirection(HGrLight light, const Coord3f& direction, bool world);
// Omni lights only. With world, the point goes through the current world matrix first.
// The same position again changes nothing (the back end is not told again). NaN is
// refused.
bool GrLightSetPosition(HGrLight light, const Coord3f& position, bool world);
// Omni lights only; the same pair again changes nothing. NaN is refused.
bool GrLightSetRange(HGrLight light, float nearDistance, float farDistance);
// A disabled light leaves its zone's list and tree until it is enabled again.
bool GrLightEnable(HGrLight light);
bool GrLightDisable(HGrLight light);

// ---- Zones ---------------------------------------------------------------------------
// A zone (GR_LIGHT_ZONE_* flags) with its handle.
HGrLightZone GrLightZoneCreate(u32 flags);
// Zone null: the default zone. Stores the bounds (min < max on every axis) and puts the
// zone's omni lights with a finite far distance into a new R-tree over them.
bool GrLightZoneSetBounds(HGrLightZone zone, const Coord3f& min, const Coord3f& max);
// The zone whose lights reach items of models without a zone of their own. The zone
// takes no reference.
bool GrLightZoneSetCurrent(HGrLightZone zone);
// Makes the default zone current again.
void GrLightZoneResetCurrent();

// ---- Inside the graphics core ----------------------------------------------------------

class CIGrLightZone;

class CIGrLight : public CRefObject {
public:
    // Enabled, filed in the zone; takes a reference to the zone unless the zone owns
    // the light (a zone copy's lights).
    CIGrLight(CIGrLightZone* zone, const GrLightData& data, bool zoneOwned = false);
    // Gives up its slot, leaves the zone's list and tree, releases the zone.
    ~CIGrLight() override;

    bool IsOmni() const { return m_data.type == GR_LIGHT_OMNI; }
    float GetFarDist() const { return m_data.farDistance; }
    // Whether the light reaches the bound: always with an infinite near distance, else
    // when the bound's box overlaps the box position +- far distance.
    bool Reaches(const GrBound& bound) const {
        return ReachesBox(bound.m_center - bound.m_boxExtent, bound.m_center + bound.m_boxExtent);
    }
    // Reaches for the bound's box [lo, hi]: GrBound::OverlapsBox written out, as it runs
    // for every light near every lit item.
    bool ReachesBox(const Coord3f& lo, const Coord3f& hi) const {
        if (m_data.nearDistance == UNATTENUATING_NEAR_DIST)
            return true;
        const Coord3f& p = m_data.position;
        const float f = m_data.farDistance;
        return lo.x < p.x + f && hi.x > p.x - f && lo.y < p.y + f && hi.y > p.y - f && lo.z < p.z + f &&
               hi.z > p.z - f;
    }
    // Files the light in its zone after a change of position, range or enabled state.
    void File();
    // The registry forgets that the light's slot holds it.
    void InvalidateSlot();
    // The light's slot, sending DDI_CMD_SET_LIGHT to the device when the slot does not
    // hold the light yet: its previous slot when that is free, else the least recently
    // used slot whose bit is not in usedMask; GR_LIGHT_SLOTS when every slot is in
    // usedMask.
    u32 Acquire(u32 deviceId, u32 usedMask);

    CIGrLightZone* m_zone;
    GrLightData m_data;
    bool m_enabled = true;
    bool m_zoneOwned;  // made by a zone copy, which holds it (and no zone reference)
    u32 m_slot = 0;    // the slot last given; held only while the registry says so
    TLink<CIGrLight> m_zoneLink;                        // in the zone's list
    ServiceRTree::RNodeObject* m_treeObject = nullptr;  // in the zone's tree

private:
    // Acquire for a light its slot does not hold: chooses a slot and sends the light.
    [[gnu::noinline]] u32 Take(u32 deviceId, u32 usedMask);
};

class CIGrLightZone : public CRefObject {
public:
    explicit CIGrLightZone(u32 flags);
    // Keeps the default and current zone globals pointing at live zones, releases the
    // lights it owns and unlinks the others.
    ~CIGrLightZone() override;

    // Replaces the tree by one over [min, max] (min < max on every axis, asserted).
    void SetBounds(const Coord3f& min, const Coord3f& max);
    // Collects the zone's lights that reach the bound (omni ones only with includeOmni):
    // each gets a slot (its bit set in *itemMask and *usedMask) and omni ones are
    // counted for this zone alone: more than GR_LIGHT_OMNI_LIMIT sets *tooMany, and the
    // count raises the frame's largest. False when a light found no slot.
    bool CollectLights(u32 deviceId, const GrBound& bound, bool includeOmni, u32* itemMask, u32* usedMask,
                       bool* tooMany);
    // The enabled lights, list first, then the tree's.
    void EnabledLights(TFArray<CIGrLight*>* lights) const;

    TList<CIGrLight> m_lights = LIST_DECLARE(CIGrLight, m_zoneLink);
    u32 m_flags;
    Coord3f m_boundsMin = {};
    Coord3f m_boundsMax = {};
    ServiceRTree::CTree* m_tree = nullptr;  // owned; null until bounds are set
    TFArray<CIGrLight*> m_owned;             // lights a zone copy made, one reference each
};

// One record per back-end light slot, kept in use order: free and invalidated slots at
// the front, then slots in use from least to most recently used. The order is a stamp
// per slot (the front is the smallest), so that marking a slot used is one store and
// only choosing a slot to reuse looks at all 32.
class CIGrLightRegistry {
public:
    struct Slot {
        const CIGrLight* owner;  // whose data the back end holds in the slot, or null
        i64 stamp;               // place in the use order
    };

    // Slots 0 .. 31 in order, all free.
    CIGrLightRegistry() { Clear(); }
    // Back to the state after construction.
    void Clear();
    // Forgets every owner: every light is sent again when next drawn. Free slots are
    // all at the front, so this is every slot in use.
    void Reset();
    // The slot's owner, null when free (slot < GR_LIGHT_SLOTS).
    const CIGrLight* Owner(u32 slot) const;
    // The slot indices from the front of the use order.
    void UseOrder(u32 out[GR_LIGHT_SLOTS]) const;

    void MoveToFront(u32 slot) { m_slots[slot].stamp = --m_front; }
    void MoveToBack(u32 slot) { m_slots[slot].stamp = ++m_back; }
    // The slot nearest the front whose bit is not in mask; GR_LIGHT_SLOTS when none.
    u32 FirstNotIn(u32 mask) const;

    Slot m_slots[GR_LIGHT_SLOTS];
    i64 m_front;  // the smallest stamp given
    i64 m_back;   // the largest stamp given
};

// The one registry.
CIGrLightRegistry& IGrLightRegistry();

// A zone with no reference yet (models take one).
CIGrLightZone* IGrLightZoneCreate(u32 flags);
// A new zone, no reference yet, with the flags and bounds of zone and a copy of each of
// its enabled lights, which the new zone owns.
CIGrLightZone* IGrLightZoneCopy(const CIGrLightZone* zone);
CIGrLightZone* IGrLightGetDefaultZone();
CIGrLightZone* IGrLightGetCurrentZone();

// The lights of one render item: the additional zone's (when given), then the model's
// zone's (or the current zone's when model is null), then the default zone's unless
// that zone was just collected or has GR_LIGHT_ZONE_NO_DEFAULT. *itemMask and *tooMany
// start over; *usedMask gathers the slots of the batch. False at the first light that
// found no slot: the caller decides (a new batch, or the item goes without).
bool GrLightCollect(u32 deviceId, CIGrLightZone* model, CIGrLightZone* additional, const GrBound& bound,
                    bool includeOmni, u32* itemMask, u32* usedMask, bool* tooMany);
// The frame's largest omni-light count of one item goes into GR_COUNTER_LIGHTS_MAX and
// starts over. An end-of-frame hook of the device.
void GrLightEndFrame();
// The largest omni-light count of one item so far this frame.
u32 IGrLightGetFrameOmniMax();

// How GrLightCreateInModel finds a model's own zone (made on first request, held by the
// model); until the models set it, that call is refused.
using GrLightModelZoneFn = CIGrLightZone* (*)(CRefObject* model);
void IGrLightSetModelZoneHook(GrLightModelZoneFn hook);

// Puts the lights' end-of-frame and end-of-sub-frame steps into the device's hooks.
// Start-up step; repeatable.
void GrLightStartup();
