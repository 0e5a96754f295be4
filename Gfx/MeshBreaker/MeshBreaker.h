// The mesh breaker: every triangle of a mesh (consecutive pairs joined) becomes a piece
// that, from its own start time on, turns about its centre and flies off along its
// normal. A named start function gives each piece its start time and a named transform
// function its matrix for an elapsed time; Animate rewrites every vertex of one dynaset,
// drawn through one model, for a time. The mesh is copied at construction.
//
// Each piece owns three dynaset vertices (indices 0 ... 3n - 1), so a mesh may have at
// most MESH_BREAKER_MAX_TRIANGLES triangles, and every index must name a vertex (both
// asserted: callers with outside data check first). Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrModel.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

constexpr u32 MESH_BREAKER_MAX_TRIANGLES = 21845;  // 3n vertices with 16-bit indices
constexpr float MESH_BREAKER_ACCELERATION = 20.0f;
constexpr float MESH_BREAKER_VELOCITY = -4.0f;

struct BreakPiece {
    u16 indices[3];  // corners in the mesh copy
    Coord3f centre;
    Coord3f normal;
    float start;         // seconds
    float acceleration;  // MESH_BREAKER_ACCELERATION
    float velocity;      // MESH_BREAKER_VELOCITY
};

// (user value, triangle index, centre, normal, texture-coordinate centre) -> start time.
using BreakStartFunction = float (*)(u32 user, u32 triangle, const Coord3f& centre, const Coord3f& normal,
                                     const Coord2f& texCentre);
// (user value, out matrix, elapsed time dt, distance s, piece index, centre, normal).
using BreakTransformFunction = void (*)(u32 user, Matrix4x3f* out, float dt, float s, u32 piece,
                                        const Coord3f& centre, const Coord3f& normal);

// The functions of the two name tables, by name ignoring ASCII case; null when none:
//   start: "xAxis", "egg" (draws RandomCrt once a call), "texCoordU", "texCoordV"
//   transform: "spinUp", "spinDown", "fallDown", "explode"
BreakStartFunction MeshBreakerFindStart(const char* name);
BreakTransformFunction MeshBreakerFindTransform(const char* name);

class CMeshBreaker {
public:
    // Null (the engine logged why) when the dynaset or model cannot be made.
    static CMeshBreaker* Create(const MeshData& mesh, HGrMaterial material, BreakStartFunction start,
                                BreakTransformFunction transform);
    ~CMeshBreaker();
    CMeshBreaker(const CMeshBreaker&) = delete;
    CMeshBreaker& operator=(const CMeshBreaker&) = delete;

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    // Every piece placed for time t (seconds); t = 0 is the unbroken mesh.
    void Animate(float t);
    // Writes the 3n vertices for time t in the mesh's format into out and grows box by
    // their positions. Fields other than position and normal are copied from the mesh
    // (weights, groups and packed frames, which a mesh never has, are zero). Hot.
    void WriteVertices(float t, u8* out, Box3f* box) const;

    HGrModel Model() const { return m_model; }
    HGrDynaset Dynaset() const { return m_dynaset; }
    const TFArray<BreakPiece>& Pieces() const { return m_pieces; }
    const MeshData& Mesh() const { return m_mesh; }

private:
    CMeshBreaker() { m_pieces.SetGrowStep(5); }

    HGrDynaset m_dynaset = nullptr;
    HGrModel m_model = nullptr;
    MeshData m_mesh;
    BreakStartFunction m_start = nullptr;
    BreakTransformFunction m_transform = nullptr;
    u32 m_user = 0;
    TFArray<BreakPiece> m_pieces;
};
