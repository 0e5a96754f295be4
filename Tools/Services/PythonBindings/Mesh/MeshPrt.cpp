/*
 * Simulates how light reaches and leaves each vertex through the D3DX PRT engine, then stores a
 * compressed form in the mesh. MeshComputePrt drives one pass: Check refuses bad input before any
 * D3DX object exists, BuildMesh copies the geometry into a D3DX mesh, and Simulate accumulates the
 * light passes in one buffer. That buffer is compressed, and the weights travel back through the
 * D3DX mesh's texture coordinates. Results gather in local arrays that are attached to the record
 * after the last early return, so a refusal at any step leaves it untouched.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshPrt.h"

#include <cmath>
#include <cstring>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Tools/Services/PythonBindings/Mesh/MeshD3dx.h"

using namespace Platform;

namespace {

// BuildMesh copies u16 indices straight into the index buffer, so adding the 32-bit option here
// would break that memcpy.
constexpr DWORD PRT_MESH_OPTIONS = D3DXMESH_SYSTEMMEM;  // 16-bit indices
constexpr float PRT_RELATIVE_INDEX = 1.3f;
constexpr unsigned PRT_FIRST_TEXCOORD = 0;
// Eight weights at two per set need four consecutive sets in the D3DX vertex.
static_assert(PRT_FIRST_TEXCOORD + 4 <= MESH_D3DX_TEXCOORD_SETS);

// The one reference held on a D3DX object.
template <class T>
class TPrtRef {
public:
    TPrtRef() = default;
    // A copy would release the same reference twice.
    TPrtRef(const TPrtRef&) = delete;
    ~TPrtRef() {
        if (m_object)
            m_object->Release();
    }
    T* Get() const { return m_object; }
    // For creation calls that store a new reference. It doesn't release an object already held, so
    // each instance is filled once.
    T** Out() { return &m_object; }

private:
    T* m_object = nullptr;
};

bool Finite(const Coord3f& c) { return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z); }
bool NonNegative(const Coord3f& c) { return c.x >= 0.0f && c.y >= 0.0f && c.z >= 0.0f; }

// The order decides which refusal is reported when several apply, and the vertex count is settled
// before the indices are compared with it.
MeshPrtResult Check(const MeshData& mesh, const MeshPrtSettings& s) {
    const unsigned v = mesh.VertexCount();
    if (v == 0 || mesh.index.Count() < 3)
        return MESH_PRT_EMPTY;
    if (mesh.normal.Count() < v)
        return MESH_PRT_NO_NORMALS;
    if (v > 65535)
        return MESH_PRT_TOO_MANY_VERTICES;
    // Covers trailing indices too: with 7 indices all 7 are tested, though BuildMesh copies only
    // the 6 that form whole triangles.
    for (unsigned i = 0; i < mesh.index.Count(); ++i)
        if (mesh.index[i] >= v)
            return MESH_PRT_FAILED;
    if (s.numRays == 0)
        return MESH_PRT_BAD_RAYS;
    // The scattering colours must be finite even without subsurface, because they are copied into
    // the material either way; only their sign depends on it.
    if (!Finite(s.diffuse) || !Finite(s.reducedScattering) || !Finite(s.absorption) ||
        (s.subsurface && (!NonNegative(s.reducedScattering) || !NonNegative(s.absorption))))
        return MESH_PRT_BAD_COLOR;
    if (s.subsurface && !(std::isfinite(s.lengthScale) && s.lengthScale > 0.0f))
        return MESH_PRT_BAD_LENGTH_SCALE;
    return MESH_PRT_OK;
}

// A D3DX mesh of the record's positions and normals, its indices and one attribute range.
bool BuildMesh(const MeshData& mesh, TPrtRef<ID3DXMesh>* out) {
    const DWORD v = mesh.VertexCount(), f = mesh.index.Count() / 3;
    if (FAILED(D3DXCreateMesh(f, v, PRT_MESH_OPTIONS, MESH_D3DX_DECLARATION, out->Out())))
        return false;
    ID3DXMesh* m = out->Get();
    void *vertexData = nullptr, *indexData = nullptr;
    DWORD* attributes = nullptr;
    // On this and later failures the mesh stays in the caller's TPrtRef, which releases it.
    if (FAILED(m->LockVertexBuffer(0, &vertexData)))
        return false;
    auto* vertices = static_cast<MeshD3dxVertex*>(vertexData);
    for (DWORD i = 0; i < v; ++i) {
        // Clears the fields that the record doesn't supply, texture coordinates included.
        vertices[i] = MeshD3dxVertex{};
        vertices[i].position = mesh.position[i];
        vertices[i].normal = mesh.normal[i];
    }
    m->UnlockVertexBuffer();
    if (FAILED(m->LockIndexBuffer(0, &indexData)))
        return false;
    memcpy(indexData, mesh.index.Ptr(), size_t(f) * 3 * sizeof(u16));
    m->UnlockIndexBuffer();
    if (FAILED(m->LockAttributeBuffer(0, &attributes)))
        return false;
    // Every triangle gets attribute 0, matching the single range below and the single material
    // given to the engine.
    memset(attributes, 0, size_t(f) * sizeof(DWORD));
    m->UnlockAttributeBuffer();
    // Attribute 0 spans f faces from face 0 and v vertices from vertex 0.
    const D3DXATTRIBUTERANGE range = {0, 0, f, 0, v};
    return SUCCEEDED(m->SetAttributeTable(&range, 1)) && SUCCEEDED(m->UpdateSemantics(MESH_D3DX_DECLARATION));
}

D3DXCOLORVALUE Colour(const Coord3f& c) { return {c.x, c.y, c.z, 1.0f}; }

// The passes into T: direct light, then the bounces, or scattering and bounces in turn.
bool Simulate(ID3DXPRTEngine* engine, const MeshPrtSettings& s, DWORD v, ID3DXPRTBuffer* t) {
    TPrtRef<ID3DXPRTBuffer> a, b;
    if (FAILED(engine->ComputeDirectLightingSH(MESH_PRT_ORDER, t)))
        return false;
    if (!s.subsurface && s.bounces <= 1)
        return true;
    // t keeps the running total, while each pass needs the previous pass's light alone, hence two
    // more buffers. Adding t to the first one seeds it with the direct light.
    if (FAILED(D3DXCreatePRTBuffer(v, MESH_PRT_COEFFS, 3, a.Out())) ||
        FAILED(D3DXCreatePRTBuffer(v, MESH_PRT_COEFFS, 3, b.Out())) || FAILED(a.Get()->AddBuffer(t)))
        return false;
    ID3DXPRTBuffer *in = a.Get(), *out = b.Get();
    if (!s.subsurface) {
        // Direct light counts as the first bounce, so bounces = 3 runs this twice. The swap makes
        // the light just computed the input of the next pass.
        for (unsigned k = 1; k < s.bounces; ++k) {
            if (FAILED(engine->ComputeBounce(in, out, t)))
                return false;
            std::swap(in, out);
        }
        return true;
    }
    // A holds the direct light, so the first scattering pass has light to spread.
    if (FAILED(engine->ComputeSS(in, out, t)))
        return false;
    // Each round bounces the scattered light back into `in`, then scatters it into `out`, so no
    // swap is needed. The null total keeps the bounce itself out of t; only its scattered result
    // is added. With bounces = 3 there are three scattering passes and two bounces; with 0 or 1,
    // just the scattering pass above.
    for (unsigned k = 1; k < s.bounces; ++k)
        if (FAILED(engine->ComputeBounce(out, in, nullptr)) || FAILED(engine->ComputeSS(in, out, t)))
            return false;
    return true;
}

}  // namespace

const char* MeshPrtMessage(MeshPrtResult result) {
    switch (result) {
    case MESH_PRT_OK:
        return "";
    case MESH_PRT_EMPTY:
        return "computePrt: the mesh is empty.";
    case MESH_PRT_NO_NORMALS:
        return "computePrt: the mesh needs one normal per vertex.";
    case MESH_PRT_TOO_MANY_VERTICES:
        return "computePrt: the mesh has more than 65535 vertices.";
    case MESH_PRT_FAILED:
        return "computePrt: the transfer could not be computed.";
    case MESH_PRT_STOPPED:
        return "computePrt: stopped by a quit signal.";
    case MESH_PRT_BAD_RAYS:
        return "computePrt: numRays must be at least 1.";
    case MESH_PRT_BAD_COLOR:
        return "computePrt: colours must be finite (and not negative for subsurface scattering).";
    case MESH_PRT_BAD_LENGTH_SCALE:
        return "computePrt: lengthScale must be positive and finite.";
    }
    // Reached only by a value that is none of the enumerators, since the switch covers them all.
    return "";
}

// Shared by the engine and the compressor. A failure code returned here would abort their work, so
// it returns 0.
HRESULT MeshPrtProgress(float fraction, void*) {
    DebugPrint("%g\n", double(fraction));
    return 0;
}

MeshPrtResult MeshComputePrt(MeshData* mesh, const MeshPrtSettings& s, TFArray<float>* transfer) {
    if (MeshPrtResult refused = Check(*mesh, s); refused != MESH_PRT_OK)
        return refused;
    const DWORD v = mesh->VertexCount();
    // Locals are destroyed in reverse order, so the compressed buffer, transfer buffer and engine
    // are released before the mesh they were made from.
    TPrtRef<ID3DXMesh> d3dxMesh;
    TPrtRef<ID3DXPRTEngine> engine;
    TPrtRef<ID3DXPRTBuffer> t;
    TPrtRef<ID3DXPRTCompBuffer> compressed;
    if (!BuildMesh(*mesh, &d3dxMesh) ||
        FAILED(D3DXCreatePRTEngine(d3dxMesh.Get(), nullptr, 0, nullptr, engine.Out())))
        return MESH_PRT_FAILED;
    D3DXSHMATERIAL material = {};
    material.Diffuse = Colour(s.diffuse);
    material.bMirror = 0;
    material.bSubSurf = s.subsurface;
    material.RelativeIndexOfRefraction = PRT_RELATIVE_INDEX;
    material.Absorption = Colour(s.absorption);
    material.ReducedScattering = Colour(s.reducedScattering);
    const D3DXSHMATERIAL* materials[] = {&material};
    ID3DXPRTEngine* e = engine.Get();
    // The chain runs left to right and stops at the first failure, so sampling and materials are
    // set before Simulate starts. The sampling flags choose cosine-weighted rays over the
    // hemisphere, without adaptive refinement.
    if (FAILED(e->SetCallBack(MeshPrtProgress, 0.01f, nullptr)) ||
        FAILED(e->SetSamplingInfo(s.numRays, 0, 1, 0, 0.0f)) ||
        FAILED(e->SetMeshMaterials(materials, 1, 3, 1, s.lengthScale)) ||
        FAILED(D3DXCreatePRTBuffer(v, MESH_PRT_COEFFS, 3, t.Out())) || !Simulate(e, s, v, t.Get()))
        return MESH_PRT_FAILED;
    // The engine stops between vertices on a quit signal: its transfer is unfinished.
    if (QuitSignalReceived())
        return MESH_PRT_STOPPED;
    const auto quality = s.highQuality ? D3DXSHCQUAL_SLOWHIGHQUALITY : D3DXSHCQUAL_FASTLOWQUALITY;
    // Normalising rescales weights and basis together, so it must come before both ExtractToMesh
    // and ExtractBasis; otherwise the two would not match.
    if (FAILED(D3DXCreatePRTCompBuffer(quality, 1, MESH_PRT_PCA, MeshPrtProgress, nullptr, t.Get(), compressed.Out())) ||
        FAILED(compressed.Get()->NormalizeData()) ||
        FAILED(compressed.Get()->ExtractToMesh(MESH_PRT_PCA, D3DDECLUSAGE_TEXCOORD, PRT_FIRST_TEXCOORD, d3dxMesh.Get())))
        return MESH_PRT_FAILED;
    // Everything that can fail is done aside; only now does the record change.
    TFArray<float> basis(MESH_PRT_BASIS_FLOATS);
    TFArray<Coord2f> sets[4] = {TFArray<Coord2f>(v), TFArray<Coord2f>(v), TFArray<Coord2f>(v), TFArray<Coord2f>(v)};
    void* vertexData = nullptr;
    if (FAILED(compressed.Get()->ExtractBasis(0, basis.Ptr())) ||
        FAILED(d3dxMesh.Get()->LockVertexBuffer(D3DLOCK_READONLY, &vertexData)))
        return MESH_PRT_FAILED;
    const auto* vertices = static_cast<const MeshD3dxVertex*>(vertexData);
    // Weights 2k and 2k + 1 land in set k: set 2, for example, holds weights 4 and 5.
    for (DWORD i = 0; i < v; ++i)
        for (unsigned k = 0; k < 4; ++k)
            sets[k][i] = vertices[i].texCoord[PRT_FIRST_TEXCOORD + k];
    d3dxMesh.Get()->UnlockVertexBuffer();
    if (transfer) {
        float* data = nullptr;
        // 108 floats per vertex, 3 channels of 36 coefficients. This sits after the last early
        // return, so a refused call leaves the caller's array alone too.
        transfer->SetCount(v * 3 * MESH_PRT_COEFFS);
        if (SUCCEEDED(t.Get()->LockBuffer(0, v, &data)))
            memcpy(transfer->Ptr(), data, size_t(v) * 3 * MESH_PRT_COEFFS * sizeof(float));
        t.Get()->UnlockBuffer();
    }
    // Detach gives up each block, so the local arrays don't free what the mesh now owns.
    for (unsigned k = 0; k < 4; ++k)
        mesh->texCoord[PRT_FIRST_TEXCOORD + k].Attach(sets[k].Detach(), v);
    mesh->pcaBasis.Attach(basis.Detach(), MESH_PRT_BASIS_FLOATS);
    // Bits 8 to 11 list the four sets just attached; the bits of other arrays stay as they were.
    mesh->fvf |= 0xF00;
    return MESH_PRT_OK;
}
