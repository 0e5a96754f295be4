// Dynasets: dynamic geometry whose vertices and indices may change every frame. At draw
// time the back end asks a dynaset, through the callback table, for its format and
// counts, then has it write its vertices and indices straight into the back end's
// buffers (OutputVertices). CIGrDynaset is the abstract base; CIGrAppDynaset keeps a
// vertex block and an index list that scripts and engine code fill through lock and
// unlock. Text geometry of fonts is another kind that generates its vertices on output.
//
// Locks: vertices and indices each go unlocked -> Lock (the caller writes count
// elements at the address returned, valid until the next lock) -> Unlock -> unlocked.
// Locking a locked side gives null, unlocking an unlocked side false, each with an
// Error line: dynasets are filled by modules that scripts drive (mesh, particle fields),
// and one whose error path missed an unlock must not end the program. Unlocking the
// vertices sets the bound from the corners: a corner beyond +-GR_DYNASET_MAX_CORNER, or
// one that is not a number, clears it.
//
// Graphics-device thread only; the lock flags are state checks, not thread locks.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrBound.h"
#include "Engine/Gr/GrGeoset.h"

HANDLE_DECLARE(HGrDynaset);

constexpr float GR_DYNASET_MAX_CORNER = 1000000.0f;

class CIGrDynaset : public CIGrGeometry {
public:
    // One group bound to model transform `transform`.
    explicit CIGrDynaset(u32 transform);
    // groupCount groups (0 counts as 1), each with its count of transforms (nonzero; null:
    // 1 each), over a list of max(transformCount, groupCount) transforms (null: zeros); the
    // bound is the box from the origin to the origin.
    CIGrDynaset(u32 groupCount, const u32* groupTransformCounts, u32 transformCount, const u32* transforms);
    ~CIGrDynaset() override;

    // Kind-specific flags; no kind defines any.
    virtual u32 GetFlags() const;
    virtual u32 GetVertexFvf() const = 0;
    // Writes exactly GetVertexCount() vertices of GetVertexFvf() and GetIndexCount()
    // indices. combinedTransform holds the submodel's transforms (at least
    // m_transformSlotCount); groupTransformed reports whether they were applied.
    virtual void OutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount,
                                u16* destIndices, const GrMatrix* combinedTransform, const GrMatrix* viewMatrix,
                                i32* groupTransformed, u32 itemWord) = 0;
    virtual u32 GetIndexCount() const;
    virtual u32 GetVertexCount() const = 0;

    // Sets the bound from two corners (see the header comment); its flags become 0.
    void SetBound(const Coord3f& minCorner, const Coord3f& maxCorner);
    void GetGroupTransforms(const u32** groupTransformCounts, const u32** transforms) const;
    // Copies the bound into each of the m_groupCount entries of bounds.
    void GetGroupBounds(GrBound* bounds) const;

    GrBound m_bound;
    TFArray<u32> m_groupTransformCount;
    TFArray<u32> m_transform;
    u32 m_transformSlotCount;
    u32 m_groupCount = 1;
};

class CIGrAppDynaset : public CIGrDynaset {
public:
    CIGrAppDynaset(u32 vertexFvf, u32 transform);

    u32 GetVertexFvf() const override { return m_vertexFvf; }
    void OutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount, u16* destIndices,
                        const GrMatrix* combinedTransform, const GrMatrix* viewMatrix, i32* groupTransformed,
                        u32 itemWord) override;
    u32 GetIndexCount() const override { return m_index.Count(); }
    u32 GetVertexCount() const override { return m_vertexCount; }

    // The address of count x stride bytes (never null on success, even for 0); null,
    // with an Error line, when already locked or count x stride is too large.
    void* LockVertices(u32 count);
    bool UnlockVertices(const Coord3f& minCorner, const Coord3f& maxCorner);
    u16* LockIndices(u32 count);
    bool UnlockIndices();
    // Copying forms; refused (Error line) while that side is locked, since the copy may
    // move the block the lock handed out.
    bool SetVertices(u32 count, const void* vertices, const Coord3f& minCorner, const Coord3f& maxCorner);
    bool SetIndices(u32 count, const u16* indices);

    bool m_indicesLocked = false;
    bool m_verticesLocked = false;
    TFArray<u16> m_index;
    TFArray<u8> m_vertex;
    u32 m_vertexCount = 0;
    u32 m_vertexFvf;
    u32 m_stride;

private:
    // Whether count x stride bytes may be held; logs otherwise.
    bool CheckVertexCount(u32 count) const;
};

// ---- Handle forms (an unresolved handle asserts) ------------------------------------
// Null, with an Error line, for a transform index of 0xFFFFFFFF. A format whose texture
// sets leave a gap is taken: its vertices hold every set up to the highest (8 bytes each),
// the layout the back end reads.
HGrDynaset GrDynasetCreate(u32 vertexFvf, u32 transform);
CIGrAppDynaset* IGrDynasetFromHandle(HGrDynaset dynaset);
void* GrDynasetLockVertices(HGrDynaset dynaset, u32 count);
bool GrDynasetUnlockVertices(HGrDynaset dynaset, const Coord3f& minCorner, const Coord3f& maxCorner);
u16* GrDynasetLockIndices(HGrDynaset dynaset, u32 count);
bool GrDynasetUnlockIndices(HGrDynaset dynaset);
bool GrDynasetSetVertices(HGrDynaset dynaset, u32 count, const void* vertices, const Coord3f& minCorner,
                          const Coord3f& maxCorner);
bool GrDynasetSetIndices(HGrDynaset dynaset, u32 count, const u16* indices);

// ---- Back-end callbacks ------------------------------------------------------------
u32 DdiDynasetGetFvf(i32 dynasetId);
u32 DdiDynasetGetIndexCount(i32 dynasetId);
u32 DdiDynasetGetVertexCount(i32 dynasetId);
// Resolves the frustum for its view matrix and calls the dynaset's OutputVertices.
void DdiDynasetOutputVertices(u32 vertexCount, void* destVertices, u32 vertexFvf, u32 indexCount,
                              u16* destIndices, i32 dynasetId, i32 frustumId, const GrMatrix* combinedTransform,
                              i32* groupTransformed, u32 itemWord);

// Start-up step: the dynaset entries of the callback table. Repeatable.
void GrDynasetStartup();
