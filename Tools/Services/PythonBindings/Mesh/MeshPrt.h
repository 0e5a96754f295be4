// Precomputed radiance transfer of a MeshData: per-vertex transfer of distant
// order-6 spherical-harmonic light (direct, interreflected and, on request,
// scattered under the surface), compressed to one cluster of 8 PCA vectors.
// The weights go to texture sets 0 to 3 (two per set, fvf gains 0xF00) and the
// basis to pcaBasis (972 floats: [mean, pca 0..7][r, g, b][36]); positions,
// normals and the other arrays stay. A refused call changes nothing.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9Prt.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

constexpr unsigned MESH_PRT_ORDER = 6;
constexpr unsigned MESH_PRT_COEFFS = MESH_PRT_ORDER * MESH_PRT_ORDER;
constexpr unsigned MESH_PRT_PCA = 8;
constexpr unsigned MESH_PRT_BASIS_FLOATS = (1 + MESH_PRT_PCA) * 3 * MESH_PRT_COEFFS;
static_assert(MESH_PRT_BASIS_FLOATS == 972);

struct MeshPrtSettings {
    unsigned numRays = 0;
    unsigned bounces = 0;               // 0 and 1: direct light only
    Coord3f diffuse{};                  // albedo per channel
    Coord3f reducedScattering{};        // sigma_s' per channel (subsurface only)
    Coord3f absorption{};               // sigma_a per channel (subsurface only)
    float lengthScale = 1.0f;           // mesh units to the material's (subsurface only)
    bool subsurface = false;
    bool highQuality = false;           // accepted: the compression is exact either way
};

enum MeshPrtResult {
    MESH_PRT_OK,
    // Refusals of the mesh (RuntimeError in scripts).
    MESH_PRT_EMPTY,                 // no vertex or no triangle
    MESH_PRT_NO_NORMALS,            // fewer normals than vertices
    MESH_PRT_TOO_MANY_VERTICES,     // more than 65535
    MESH_PRT_FAILED,                // the engine refused the mesh or ran out of memory
    MESH_PRT_STOPPED,               // a quit signal stopped it between vertices; the mesh is unchanged
    // Refusals of the settings (ValueError in scripts).
    MESH_PRT_BAD_RAYS,              // numRays 0
    MESH_PRT_BAD_COLOR,             // a colour component not finite (or, with subsurface, negative)
    MESH_PRT_BAD_LENGTH_SCALE,      // with subsurface: <= 0 or not finite
};

// The message of a refusal.
const char* MeshPrtMessage(MeshPrtResult result);
inline bool MeshPrtIsValueError(MeshPrtResult result) { return result >= MESH_PRT_BAD_RAYS; }

// Computes and stores the transfer. `transfer` (may be null) gets the uncompressed
// transfer vectors, 3 x 36 floats per vertex, for tests.
MeshPrtResult MeshComputePrt(MeshData* mesh, const MeshPrtSettings& settings, TFArray<float>* transfer = nullptr);

// The progress callback of the engine and the compressor: prints the fraction with
// "%g\n" through DebugPrint and lets the work go on.
Platform::HRESULT MeshPrtProgress(float fraction, void* context);
