// Scenes: the set of models a camera renders, divided into areas. Area 0 exists from
// creation, has no boxes and stands for everything outside the other areas; further
// areas are lists of boxes and may be joined by links. Each scene also owns an R-tree
// of boxes over the world box for spatial queries of bounds.
//
// A scene is reference counted: its handle ("HGrScene", key "grsc"), the models linked
// into it and the cameras that render it hold references. Removed areas and links leave
// null slots that the next new area or link takes.
//
// The checked operations refuse a null scene, bad boxes and the removal of area 0: an
// Error line "<function>: <check>" and false or -1, with nothing changed. An index that
// names no area is an assertion: only engine code names areas. Graphics thread only;
// nothing is locked.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrModelBase.h"
#include "Services/Handle/Handle.h"
#include "Services/RTree/RTree.h"

HANDLE_DECLARE(HGrScene);
constexpr u32 GR_SCENE_KEY = HandleKey("grsc");

// The world box of every scene's tree.
inline constexpr Coord3f GR_SCENE_WORLD_MIN = {-64000.0f, -64000.0f, -25000.0f};
inline constexpr Coord3f GR_SCENE_WORLD_MAX = {64000.0f, 64000.0f, 25000.0f};

struct GrSceneBox {
    Coord3f min;
    Coord3f max;
};

struct GrSceneArea;

// Joins two areas (possibly one area to itself).
struct GrSceneLink {
    GrSceneArea* first;
    GrSceneArea* second;
};

struct GrSceneArea {
    GrSceneArea();

    TFArray<GrSceneBox> m_boxes;    // growth step 10
    TFArray<GrSceneLink*> m_links;  // the links that touch the area; growth step 64
    TList<CIGrModelBase> m_models = LIST_DECLARE(CIGrModelBase, m_sceneLink);
};

class CIGrScene : public CRefObject {
public:
    // Empty arrays, the tree over the world box, and area 0.
    CIGrScene();
    // Removes every area (and so every link and model link) and clears the tree.
    ~CIGrScene() override;

    // ---- Models ----------------------------------------------------------------------
    // Appends the models of every area, by area index, each area's in list order.
    void CollectModels(TFArray<CIGrModelBase*>* models) const;

    // ---- Areas (the checked forms are the GrScene* functions below) ------------------
    int AddArea(unsigned boxCount, const GrSceneBox* boxes);
    bool RemoveArea(unsigned index);
    int AddLink(unsigned firstArea, unsigned secondArea);
    void RemoveLink(unsigned index);  // nothing for an index past the end or a null slot
    // The first area from 1 up with a box that holds the point strictly (min < p < max
    // on every axis); 0 when none does.
    unsigned FindArea(const Coord3f& point) const;

    // ---- Tree of bounds (box: centre +- m_boxExtent) ---------------------------------
    // The object that stands for item (non-null) in the tree; null, with an Error line,
    // for a bound with a NaN coordinate.
    ServiceRTree::RNodeObject* InsertBound(const GrBound& bound, void* item);
    // False, with an Error line and the object left where it was, for a NaN bound.
    bool MoveBound(ServiceRTree::RNodeObject* object, const GrBound& bound);
    // Null is ignored.
    void RemoveObject(ServiceRTree::RNodeObject* object);
    // Replaces items' contents with the items whose boxes overlap the bound's box. Does
    // nothing and returns false when the bound's flags are 0 (a bound never set up) or,
    // with an Error line, when it has a NaN coordinate.
    bool QueryBound(const GrBound& bound, TFArray<void*>* items);

    TFArray<GrSceneArea*> m_areas;  // null slots are removed areas; growth step 64
    TFArray<GrSceneLink*> m_links;  // null slots are removed links; growth step 64
    ServiceRTree::CTree m_tree;

private:
    bool QuantizeBound(const GrBound& bound, ServiceRTree::RBox* box, const char* function) const;
};

// ---- Handles ---------------------------------------------------------------------------
// A new scene with its handle (holding the scene's first reference).
HGrScene GrSceneCreate();
// The handle's scene; null for a null handle. Asserts on a handle of another kind.
CIGrScene* IGrSceneGet(HGrScene scene);

// Links the model at the end of area 0's model list, leaving any list it was in.
void IGrSceneLinkModel(CIGrScene* scene, CIGrModelBase* model);

// ---- Checked area operations -----------------------------------------------------------
// The new area's index, holding a copy of the boxes; -1 for a null scene, null boxes
// with a count, or a NaN coordinate.
int GrSceneAddArea(HGrScene scene, unsigned boxCount, const GrSceneBox* boxes);
// Removes the area's links and unlinks its models. False for a null scene or area 0 (the
// area that models join: without it GrModelSetScene could not link a model); asserts
// on an index that names no area.
bool GrSceneRemoveArea(HGrScene scene, unsigned index);
// The new link's index; -1 for a null scene. Asserts when either index names no area.
int GrSceneAddLink(HGrScene scene, unsigned firstArea, unsigned secondArea);
// Nothing for an index past the end or a removed link.
void GrSceneRemoveLink(HGrScene scene, unsigned index);
