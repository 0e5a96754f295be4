/*
 * Keeps a scene's areas and links in arrays addressed by index, beside a tree of quantized bounds.
 * Removal nulls a slot instead of shifting the array, so indices given out earlier keep their
 * meaning and walks over the arrays must allow for nulls. A link is listed in the scene and in
 * both of its areas, and RemoveLink takes those entries out together; removing an area goes
 * through it. The GrScene* operations on areas and links resolve the handle and check arguments
 * first, then call the member that does the work.
 */
#include "Engine/Gr/GrScene.h"

#include <cmath>

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrCheck.h"

namespace {

constexpr unsigned GR_SCENE_BOX_GROW = 10;
constexpr unsigned GR_SCENE_SLOT_GROW = 64;

bool HasNaN(const Coord3f& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// Stores the pointer in the first null slot, else at the end; returns its index.
template <class T>
unsigned StoreInFreeSlot(TFArray<T*>* slots, T* value) {
    // Searches linearly from the front, so the lowest free index is taken first: {A, null, C}
    // gives 1, while a full array of three grows and gives 3.
    for (unsigned i = 0; i < slots->Count(); ++i) {
        if (!(*slots)[i]) {
            (*slots)[i] = value;
            return i;
        }
    }
    return slots->Add(value);
}

// Takes one occurrence of link out; the last element takes its place.
void RemoveFromArray(TFArray<GrSceneLink*>* links, GrSceneLink* link) {
    for (unsigned i = 0; i < links->Count(); ++i) {
        if ((*links)[i] == link) {
            (*links)[i] = *links->Top();
            links->Trim(links->Count() - 1);
            // Stops after one hit because a link from an area to itself is listed there twice;
            // RemoveLink calls this once for each entry.
            return;
        }
    }
    ASSERT(!"link listed in its areas");
}

// A point on a face is outside, so a box with no thickness on some axis holds nothing. A NaN
// coordinate fails its comparisons too, which sends such a point to area 0 in FindArea.
bool Inside(const GrSceneBox& box, const Coord3f& p) {
    return box.min.x < p.x && p.x < box.max.x && box.min.y < p.y && p.y < box.max.y && box.min.z < p.z &&
           p.z < box.max.z;
}

bool AreaExists(const CIGrScene* scene, unsigned index) {
    return index < scene->m_areas.Count() && scene->m_areas[index];
}

// Only engine code names areas (no script reaches these operations): a wrong index is
// the code's fault and asserts with the check's own words.
bool AssertArea(const CIGrScene* scene, unsigned index, const char* text) {
    if (AreaExists(scene, index))
        return true;
    ASSERT_TEXT(text);
    return false;
}

}  // namespace

GrSceneArea::GrSceneArea() {
    m_boxes.SetGrowStep(GR_SCENE_BOX_GROW);
    m_links.SetGrowStep(GR_SCENE_SLOT_GROW);
}

// ---- Scene -----------------------------------------------------------------------------

CIGrScene::CIGrScene() {
    m_areas.SetGrowStep(GR_SCENE_SLOT_GROW);
    m_links.SetGrowStep(GR_SCENE_SLOT_GROW);
    m_tree.Create(GR_SCENE_WORLD_MIN, GR_SCENE_WORLD_MAX);
    // The slot array is still empty, so this area gets index 0, which FindArea returns for a miss
    // and IGrSceneLinkModel links into.
    AddArea(0, nullptr);
}

CIGrScene::~CIGrScene() {
    // Area 0 goes as well, which the checked removal would refuse. Each RemoveArea deletes the
    // links of its area, so only null link slots are left when the arrays are freed.
    for (unsigned i = 0; i < m_areas.Count(); ++i)
        if (m_areas[i])
            RemoveArea(i);
    m_tree.Clear();
    m_areas.Free();
    m_links.Free();
}

void CIGrScene::CollectModels(TFArray<CIGrModelBase*>* models) const {
    for (unsigned i = 0; i < m_areas.Count(); ++i) {
        const GrSceneArea* area = m_areas[i];
        if (!area)
            continue;
        // Appends plain pointers and takes no reference for the caller.
        for (CIGrModelBase* m = area->m_models.Head(); m; m = area->m_models.Next(m))
            models->Add(m);
    }
}

int CIGrScene::AddArea(unsigned boxCount, const GrSceneBox* boxes) {
    auto* area = new GrSceneArea;
    if (boxCount)
        area->m_boxes.Copy(boxes, boxCount);
    return static_cast<int>(StoreInFreeSlot(&m_areas, area));
}

bool CIGrScene::RemoveArea(unsigned index) {
    if (!AssertArea(this, index, "index < m_areas.Count() && m_areas[index]"))
        return false;
    GrSceneArea* area = m_areas[index];
    // RemoveLink takes the link out of this area's list, so the loop reads entry 0 until none is
    // left; a self-link loses both entries in one pass. This has to precede the delete, since
    // RemoveLink writes to both areas of the link.
    while (area->m_links.Count()) {
        GrSceneLink* link = area->m_links[0];
        unsigned at = 0;
        while (at < m_links.Count() && m_links[at] != link)
            ++at;
        // Without the break, a link the scene does not list would stay at entry 0 and the loop
        // would never end.
        if (!ASSERT(at < m_links.Count()))
            break;
        RemoveLink(at);
    }
    area->m_models.UnlinkAll();
    delete area;
    m_areas[index] = nullptr;
    return true;
}

int CIGrScene::AddLink(unsigned firstArea, unsigned secondArea) {
    if (!AssertArea(this, firstArea, "firstArea < m_areas.Count() && m_areas[firstArea]") ||
        !AssertArea(this, secondArea, "secondArea < m_areas.Count() && m_areas[secondArea]"))
        return -1;
    // The link stores area pointers, not indices, so it must not outlive either area.
    auto* link = new GrSceneLink{m_areas[firstArea], m_areas[secondArea]};
    link->first->m_links.Add(link);
    link->second->m_links.Add(link);
    return static_cast<int>(StoreInFreeSlot(&m_links, link));
}

void CIGrScene::RemoveLink(unsigned index) {
    if (index >= m_links.Count() || !m_links[index])
        return;
    // The slot is cleared only after both areas have dropped the link, because the areas are found
    // through the link itself.
    GrSceneLink* link = m_links[index];
    RemoveFromArray(&link->first->m_links, link);
    RemoveFromArray(&link->second->m_links, link);
    m_links[index] = nullptr;
    delete link;
}

unsigned CIGrScene::FindArea(const Coord3f& point) const {
    // Starts at 1 because area 0 is the fallback. Where boxes of two areas overlap, the lower
    // index wins.
    for (unsigned i = 1; i < m_areas.Count(); ++i) {
        const GrSceneArea* area = m_areas[i];
        if (!area)
            continue;
        for (unsigned b = 0; b < area->m_boxes.Count(); ++b)
            if (Inside(area->m_boxes[b], point))
                return i;
    }
    return 0;
}

// ---- Tree of bounds --------------------------------------------------------------------

bool CIGrScene::QuantizeBound(const GrBound& bound, ServiceRTree::RBox* box, const char* function) const {
    // Turns centre and half size into corners: centre (10, 0, 0) with extent (2, 3, 4) gives (8,
    // -3, -4) to (12, 3, 4).
    const Coord3f& c = bound.m_center;
    const Coord3f& e = bound.m_boxExtent;
    bool quantized = m_tree.Quantize({c.x - e.x, c.y - e.y, c.z - e.z}, {c.x + e.x, c.y + e.y, c.z + e.z}, box);
    return GrCheck(quantized, function, "bound has no NaN coordinate");
}

ServiceRTree::RNodeObject* CIGrScene::InsertBound(const GrBound& bound, void* item) {
    ServiceRTree::RBox box;
    if (!QuantizeBound(bound, &box, "CIGrScene::InsertBound"))
        return nullptr;
    return m_tree.Insert(box, item);
}

bool CIGrScene::MoveBound(ServiceRTree::RNodeObject* object, const GrBound& bound) {
    ServiceRTree::RBox box;
    if (!ASSERT(object) || !QuantizeBound(bound, &box, "CIGrScene::MoveBound"))
        return false;
    m_tree.Move(object, box);
    return true;
}

void CIGrScene::RemoveObject(ServiceRTree::RNodeObject* object) {
    if (object)
        m_tree.Remove(object);
}

bool CIGrScene::QueryBound(const GrBound& bound, TFArray<void*>* items) {
    ServiceRTree::RBox box;
    if (!bound.m_flags || !QuantizeBound(bound, &box, "CIGrScene::QueryBound"))
        return false;
    // The query works in an array the tree owns and reuses. It is emptied first so that old hits
    // do not carry over, and copied out so that the caller's list survives the next query.
    TFArray<void*>& results = m_tree.Results();
    results.SetCount(0);
    m_tree.Query(box);
    items->Copy(results.Ptr(), results.Count());
    return true;
}

// ---- Handles ---------------------------------------------------------------------------

HGrScene GrSceneCreate() {
    return static_cast<HGrScene>(HandleCreate(new CIGrScene, "HGrScene", GR_SCENE_KEY));
}

CIGrScene* IGrSceneGet(HGrScene scene) {
    return static_cast<CIGrScene*>(HandleGetObject(scene, GR_SCENE_KEY));
}

void IGrSceneLinkModel(CIGrScene* scene, CIGrModelBase* model) {
    // The member RemoveArea accepts index 0 and only the checked form refuses it, so the presence
    // of area 0 is asserted here before it is used.
    if (!ASSERT(scene && model) || !ASSERT(AreaExists(scene, 0)))
        return;
    scene->m_areas[0]->m_models.Link(model);
}

// ---- Checked area operations -----------------------------------------------------------

namespace {

CIGrScene* CheckedScene(HGrScene handle, const char* function) {
    CIGrScene* scene = IGrSceneGet(handle);
    GrCheck(scene, function, "the handle is not a scene");
    return scene;
}

}  // namespace

int GrSceneAddArea(HGrScene handle, unsigned boxCount, const GrSceneBox* boxes) {
    const char* function = "GrSceneAddArea";
    CIGrScene* scene = CheckedScene(handle, function);
    if (!scene || !GrCheck(boxes || !boxCount, function, "boxes are counted but none are given"))
        return -1;
    // All boxes are tested before the area is made, so a bad last box leaves the scene unchanged.
    // A box with a NaN corner could never contain a point, as Inside would fail for it.
    for (unsigned i = 0; i < boxCount; ++i)
        if (!GrCheck(!HasNaN(boxes[i].min) && !HasNaN(boxes[i].max), function, "boxes have no NaN coordinate"))
            return -1;
    return scene->AddArea(boxCount, boxes);
}

bool GrSceneRemoveArea(HGrScene handle, unsigned index) {
    const char* function = "GrSceneRemoveArea";
    CIGrScene* scene = CheckedScene(handle, function);
    return scene && GrCheck(index != 0, function, "area 0 is the outside and cannot be removed") &&
           scene->RemoveArea(index);
}

int GrSceneAddLink(HGrScene handle, unsigned firstArea, unsigned secondArea) {
    const char* function = "GrSceneAddLink";
    CIGrScene* scene = CheckedScene(handle, function);
    return scene ? scene->AddLink(firstArea, secondArea) : -1;
}

void GrSceneRemoveLink(HGrScene handle, unsigned index) {
    if (CIGrScene* scene = CheckedScene(handle, "GrSceneRemoveLink"))
        scene->RemoveLink(index);
}
