// GrCombiner: a model's world transform slots and the per-group transforms drawn with
// them. Every group of a geometry names one to four world transforms and is drawn with
// their mean (a simple skinning blend). Build turns the groups into a small program once
// per geometry set; Update runs it in place over one array and derives every bound.
//
// Slots of m_combinedTransform: 0 .. G-1 are the groups in submodel order, G and up are
// extra slots for world transforms no group slot can hold. A world transform is parked
// in the slot of a group that reads it last, so no temporary storage is needed.
//
// Program: four sections, each a run of records closed by one 0xFFFFFFFF word:
//   1: dest s1 s2 s3 s4   mean of four (x 0.25), flags ORed
//   2: dest s1 s2 s3      mean of three (x 0.33333334)
//   3: dest s1 s2         mean of two (x 0.5)
//   4: dest s1            copy, flags included
// A single-transform group whose world transform sits in its own slot (a direct
// placement) emits nothing. Word count: G + R + 4 - 2 D (R: transforms read, D: direct
// placements).
//
// The world transforms are also kept in m_worldTransform and copied into their slots
// before the program runs, so an update never blends a group's previous result and
// GetWorldTransform returns what was set.
//
// Graphics thread only: Build shares process-wide scratch arrays.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrMatrix.h"

class CIGrDynaset;
struct GrSubmodel;

// Most world transform slots and groups one model takes: the slot count of a geometry
// comes from its data, and a model allocates every slot up front.
constexpr u32 GR_COMBINER_MAX_WORLD_TRANSFORMS = 1024;
constexpr u32 GR_COMBINER_MAX_GROUPS = 65536;

// A combined transform whose flags word is this was never set.
constexpr u32 GR_COMBINER_UNSET = 0xFFFFFFFFu;
constexpr u32 GR_COMBINER_END = 0xFFFFFFFFu;

// Whether a world transform may be set on a model: not sheared, finite rows and each
// translation component below 1e7 in magnitude. A refusal logs an Error line with the
// three squared row lengths and the rows, for the first eight refusals of the process.
bool GrCombinerCheckWorldTransform(const GrMatrix& m, u32 index, u32 fileId);

struct GrCombiner {
    struct DynasetLink {
        CIGrDynaset* dynaset;  // not counted: the submodel holds the reference
        u32 bound;             // the submodel's first group in m_combinedBound (an index,
                               // so a copied combiner stays whole)
    };

    // Builds everything from the submodels' drawn geometries; leaves the combiner dirty
    // with every slot at identity. False, with an Error line and the combiner empty, for
    // geometry beyond the limits above or a group of more than four transforms.
    bool Build(u32 submodelCount, const GrSubmodel* submodels);
    // Runs the program when dirty, then refreshes dynaset bounds, the world spheres, each
    // submodel's world bound and its z-side flag bits. fileId only labels messages.
    void Update(u32 submodelCount, GrSubmodel* submodels, u32 fileId);
    bool NeedsUpdate() const { return m_combinedDirty || m_dynasetToBound.Count(); }

    // The setters mark the combiner dirty; an index at or beyond the slot count, or a
    // transform refused by GrCombinerCheckWorldTransform, is refused (Error line).
    bool SetWorldTransform(u32 index, const GrMatrix& m, u32 fileId);
    // Count is clamped to the slot count; no checks.
    void SetWorldTransforms(u32 count, const GrMatrix* matrices);
    // From 4x4 row-vector matrices (translation in row 3); clamped, no checks.
    void SetWorldTransforms4x4(u32 count, const Matrix4x4f* matrices);
    bool ResetWorldTransform(u32 index);
    // Every world transform into array (count = the slot count).
    void GetWorldTransforms(TFArray<GrMatrix>* array) const;
    // Null for an index out of range (Error line).
    const GrMatrix* GetWorldTransform(u32 index) const;
    u32 GetWorldTransformCount() const { return m_worldToCombined.Count(); }
    // The group transforms of one submodel: *count of them from *transforms.
    bool GetSubmodelTransforms(u32 submodel, u32* count, const GrMatrix** transforms) const;
    void GetTransformedBounds(u32* count, const Coord4f** spheres) const;
    // Logs the program around a bad instruction, then rebuilds it.
    void ReportInvalid(u32 submodelCount, const GrSubmodel* submodels, u32 instruction, u32 fileId);

    TFArray<DynasetLink> m_dynasetToBound;
    TFArray<GrBound> m_combinedBound;          // one per group, local space
    u32 m_combinedDirty = 0;
    TFArray<u32> m_submodelOffset;             // submodel count + 1 entries
    TFArray<GrMatrix> m_combinedTransform;     // group slots, then extra slots
    TFArray<Coord4f> m_combinedTransformedBound;  // world sphere per group
    TFArray<u32> m_instruction;
    TFArray<u32> m_worldToCombined;            // combined slot of each world transform
    TFArray<GrMatrix> m_worldTransform;        // what was set, per world transform

private:
    bool BuildProgram(u32 submodelCount, const GrSubmodel* submodels);
    void RunProgram();
    void Clear();
};
