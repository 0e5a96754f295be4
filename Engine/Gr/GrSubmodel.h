// GrSubmodel: one drawn part of a model, a geometry paired with a material. The block
// from modelId to bound is what the device reads when it writes draw batches; the rest
// belongs to the model.
//
// Invariants: exactly one of dynaset and geoset is set; geoset and sourceGeoset are both
// set or both null; every non-null pointer holds one counted reference (a geoset given
// at creation holds two, one per pointer); the ids match the pointers; the five
// material fields come from the current material.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrCamera.h"

class CIGrDynaset;
class CIGrGeoset;
class CIGrLightZone;
class CIGrMaterial;

// A material constant, kept in arrays sorted by ascending token without duplicates.
struct GrConstant {
    u32 token;
    float value[4];
};

struct GrSubmodel {
    // Flags bits 29 to 31 belong to the model; callers own bits 0 to 28.
    //   31: visible   30: the world box reaches z <= 0   29: it reaches z > 0
    static constexpr u32 INTERNAL_FLAG_MASK = GR_SUBMODEL_INTERNAL_FLAG_MASK;
    static constexpr u32 FLAG_VISIBLE = 0x80000000u;
    static constexpr u32 FLAG_Z_BELOW = 0x40000000u;
    static constexpr u32 FLAG_Z_ABOVE = 0x20000000u;

    u32 modelId;                 // m_id of the owning model
    u32 submodelIndex;           // index in the model's submodel array
    u32 dynasetId;               // 0xFFFFFFFF for a geoset
    u32 geosetId;                // 0xFFFFFFFF for a dynaset
    u32 vertexBufferId;          // 0xFFFFFFFF for a dynaset
    i32 sortOrder;               // from the material, below GR_SORTS
    i32 sortLayer;               // 0 at creation
    float depth;                 // normalised view depth, written when queued
    u32 shaderId;                // from the material
    u32 shaderFlags;             // from the material
    u32 collageId;               // from the material
    u32 materialFlags;           // from the material
    u32 frustumId;               // frustum of the last render, 0xFFFFFFFF at creation
    u32 color;                   // ARGB, alpha in the top byte; 0xFFFFFFFF unless given
    i32 effect;                  // SHADER_EFFECT_*, 0 at creation
    u32 flags;                   // see above
    CIGrLightZone* lightZone;    // the model's, copied when queued
    CIGrLightZone* ownLightZone; // the model's own, copied when queued
    GrBound bound;               // world bound, recomputed by every update
    u32 lightMask;               // written by the device
    TFArray<GrConstant> constant;
    CIGrDynaset* dynaset;
    CIGrGeoset* geoset;          // drawn: sourceGeoset or a tessellated copy
    CIGrGeoset* sourceGeoset;
    CIGrMaterial* material;
};
