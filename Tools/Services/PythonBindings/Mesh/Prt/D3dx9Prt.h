#pragma once
// Precomputed radiance transfer in the D3DX shape (target tools_mesh_prt): the
// engine that traces a mesh's per-vertex transfer of distant spherical-harmonic light,
// the buffers it fills and the PCA compression read back into a mesh. Vertex sampling
// only (no texture extraction, no blocker meshes, one material, three channels).
//
// A transfer buffer holds, per sample (vertex), its channels one after another, each
// `coeffs` floats: sample s, channel c, coefficient i is at (s * channels + c) * coeffs + i.
//
// Every trace is deterministic: the rays of vertex v come from a generator seeded by v, so
// the result does not depend on how many workers share the work. Failures: D3DERR_INVALIDCALL
// for bad arguments, D3DXERR_INVALIDMESH for a mesh the engine cannot read, E_OUTOFMEMORY.

#include "Platform/D3dx9/D3dx9.h"

namespace Platform {

// The material of every face (the engine takes one).
struct D3DXSHMATERIAL {
    D3DXCOLORVALUE Diffuse;      // albedo per channel
    BOOL bMirror;                // accepted, unused (no mirror term)
    BOOL bSubSurf;               // ComputeSS scatters only with this set
    float RelativeIndexOfRefraction;
    D3DXCOLORVALUE Absorption;         // sigma_a per channel, per unit of length
    D3DXCOLORVALUE ReducedScattering;  // sigma_s' per channel, per unit of length
};

// Progress: fraction 0 to 1; a non-zero answer is ignored (the work always finishes).
using LPD3DXSHPRTSIMULATIONCB = HRESULT (*)(float fraction, void* context);

class ID3DXPRTBuffer {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual UINT GetNumSamples() = 0;
    virtual UINT GetNumCoeffs() = 0;
    virtual UINT GetNumChannels() = 0;
    // The floats in the layout above; the buffer's own storage.
    virtual HRESULT LockBuffer(UINT start, UINT count, float** data) = 0;
    virtual HRESULT UnlockBuffer() = 0;
    // Adds a buffer of the same shape, element by element.
    virtual HRESULT AddBuffer(ID3DXPRTBuffer* buffer) = 0;

protected:
    virtual ~ID3DXPRTBuffer() = default;
};

// Samples and channels at least 1; coefficients 1 to 36.
HRESULT D3DXCreatePRTBuffer(UINT samples, UINT coeffs, UINT channels, ID3DXPRTBuffer** buffer);

class ID3DXPRTEngine {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The callback gets the fraction done about every `frequency` of each pass.
    virtual HRESULT SetCallBack(LPD3DXSHPRTSIMULATIONCB callback, float frequency, void* context) = 0;
    // Rays per vertex (at least 1), cosine-weighted about the vertex normal; the sphere and
    // adaptive modes are E_NOTIMPL.
    virtual HRESULT SetSamplingInfo(UINT numRays, BOOL useSphere, BOOL useCosine, BOOL adaptive,
                                    float adaptiveThreshold) = 0;
    // One material for one mesh, three channels; `setAlbedo` TRUE. `lengthScale` multiplies
    // mesh distances for the scattering (positive and finite).
    virtual HRESULT SetMeshMaterials(const D3DXSHMATERIAL** materials, UINT numMeshes, UINT channels, BOOL setAlbedo,
                                     float lengthScale) = 0;
    // T = albedo / N * sum over the rays left unblocked of Y(direction); rays start a small
    // offset off the surface along the normal and are blocked by either side of a face.
    virtual HRESULT ComputeDirectLightingSH(UINT order, ID3DXPRTBuffer* result) = 0;
    // out = albedo / N * sum over the rays that hit a face's front side of `in` at the hit
    // (interpolated by barycentrics); total (may be null) += out.
    virtual HRESULT ComputeBounce(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total) = 0;
    // Dipole diffusion: out(v) = sum over vertices w near v of Rd(|v - w|) area(w) in(w) per
    // channel (distances times the length scale; area: a third of each triangle a vertex is
    // on); total (may be null) += out. Nothing scatters (out = 0) without bSubSurf.
    virtual HRESULT ComputeSS(ID3DXPRTBuffer* in, ID3DXPRTBuffer* out, ID3DXPRTBuffer* total) = 0;

protected:
    virtual ~ID3DXPRTEngine() = default;
};

// An engine over a mesh with 16-bit indices and FLOAT3 POSITION 0 and NORMAL 0. The
// adjacency is not needed (may be null); `extractUVs` must be FALSE and there are no
// blocker meshes (null). The engine keeps its own copy of the geometry.
HRESULT D3DXCreatePRTEngine(ID3DXMesh* mesh, const DWORD* adjacency, BOOL extractUVs, ID3DXMesh* blockerMesh,
                            ID3DXPRTEngine** engine);

// Workers an engine splits its passes over (0: half the general thread pool's workers, at
// least one). Process-wide; for tests and benchmarks.
void D3DXPRTSetWorkerCount(UINT workers);

enum D3DXSHCOMPRESSQUALITYTYPE : UINT {
    D3DXSHCQUAL_FASTLOWQUALITY = 1,
    D3DXSHCQUAL_SLOWHIGHQUALITY = 2,
};

// One cluster of PCA-compressed transfer: the mean, the PCA vectors and each sample's
// weights.
class ID3DXPRTCompBuffer {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual UINT GetNumSamples() = 0;
    virtual UINT GetNumCoeffs() = 0;
    virtual UINT GetNumChannels() = 0;
    virtual UINT GetNumPCA() = 0;
    // Scales each PCA vector so that its weights span [-1, 1] (the reconstruction stays).
    virtual HRESULT NormalizeData() = 0;
    // Weight k of each vertex into component k % 2 of the FLOAT2 element of `usage` and
    // index usageIndexStart + k / 2; `numPca` at most GetNumPCA().
    virtual HRESULT ExtractToMesh(UINT numPca, DWORD usage, UINT usageIndexStart, ID3DXMesh* mesh) = 0;
    // (1 + numPca) * channels * coeffs floats: the mean, then each PCA vector, each as
    // channels one after another.
    virtual HRESULT ExtractBasis(UINT cluster, float* basis) = 0;
    // The weights: numPca floats per sample (for tests).
    virtual HRESULT ExtractPCA(UINT start, UINT count, float* weights) = 0;

protected:
    virtual ~ID3DXPRTCompBuffer() = default;
};

// The mean and the `numPca` leading eigenvectors of the samples' covariance (exact; both
// qualities answer alike), each vector's sign chosen so that its largest component is
// positive. One cluster only; numPca 1 to the sample vector's length.
HRESULT D3DXCreatePRTCompBuffer(D3DXSHCOMPRESSQUALITYTYPE quality, UINT numClusters, UINT numPca,
                                LPD3DXSHPRTSIMULATIONCB callback, void* context, ID3DXPRTBuffer* buffer,
                                ID3DXPRTCompBuffer** compressed);

}  // namespace Platform
