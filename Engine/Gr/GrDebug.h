// Debug render modes: a device switched into one of them draws every item with one of
// the mode's own materials, to show overdraw, triangle edges, untextured geometry or
// each item's category; mode DEBUG_PERFORMANCE asks the back end for its overlay.
//
// A mode object holds pairs of substitute materials: the second of each pair carries
// material flag 0x800 as well, so a substitute keeps that flag of the material it
// replaces. Rendering thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

class CIGrMaterial;

enum GrDebugMode : u32 {
    DEBUG_NONE = 0,
    DEBUG_PERFORMANCE = 1,
    DEBUG_OVERDRAW = 2,
    DEBUG_OVERDRAW_WIREFRAME = 3,
    DEBUG_UNTEXTURED = 4,
    DEBUG_CATEGORIES = 5,
    GR_DEBUGS = 6,
};

// The clear colour of the overdraw modes: packed ARGB, blue 0x80, alpha 0.
constexpr u32 GR_DEBUG_CLEAR_COLOR = 0x00000080;

// What drawing takes from a material, with the material that gives it (null when it
// could not be made: the item then keeps its own).
struct GrDebugSubstitute {
    CIGrMaterial* material;
    u32 collageId;
    u32 shaderId;
    u32 shaderFlags;
    u32 materialFlags;
};

class CIGrDebug : public CRefObject {
public:
    ~CIGrDebug() override;
    // Writes the substitute's values over the item's (sort group: the item's).
    virtual void SubstituteMaterial(u32 sortGroup, u32* shaderId, u32* shaderFlags, u32* collageId,
                                    u32* materialFlags) = 0;

    // Record index (below RecordCount()).
    const GrDebugSubstitute& Record(u32 index) const { return m_record[index]; }
    u32 RecordCount() const { return m_recordCount; }

    bool m_clearColor = false;  // every clear clears the colour too

protected:
    // Makes record index from one description; a material that cannot be made leaves
    // the record empty, with an Error line.
    void MakeOne(u32 index, u32 layerCount, const u32* colors, const u32* texOp, const u32* texFlags, u32 flags);
    // Records first and first + 1 of one description, the second with flag 0x800.
    void MakePair(u32 first, u32 layerCount, const u32* colors, const u32* texOp, const u32* texFlags);
    void Apply(u32 index, u32* shaderId, u32* shaderFlags, u32* collageId, u32* materialFlags) const;

    static constexpr u32 MAX_RECORDS = 8;
    GrDebugSubstitute m_record[MAX_RECORDS] = {};
    u32 m_recordCount = 0;
};

// The object of a mode, one reference for the caller; null for DEBUG_NONE,
// DEBUG_PERFORMANCE and values out of range. Every call also queues the back end's
// performance overlay, on for DEBUG_PERFORMANCE and off otherwise, on the active device.
CIGrDebug* IGrDebugCreate(u32 mode);
void IGrDebugSubstituteMaterial(CIGrDebug* debug, u32 sortGroup, u32* shaderId, u32* shaderFlags, u32* collageId,
                                u32* materialFlags);
// In the overdraw modes adds CLEAR_COLOR to the flags and sets GR_DEBUG_CLEAR_COLOR.
void IGrDebugAdjustClear(CIGrDebug* debug, u32* flags, u32* color);
