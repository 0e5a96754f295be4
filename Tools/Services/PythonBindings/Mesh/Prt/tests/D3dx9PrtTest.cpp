/*
 * Exercises the radiance transfer engine, its buffers and the compressor through their public
 * calls, on tiny meshes and generated data. One test walks an engine through its setup and checks
 * which calls are refused at each stage, one checks how far subsurface scattering reaches, and one
 * checks the compressed basis and weights numerically. The meshes come from MakeMesh, and Ref
 * releases each interface when a test leaves its scope, also when a failed assertion returns
 * early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tools/Services/PythonBindings/Mesh/Prt/D3dx9Prt.h"

using namespace Platform;

namespace {

// Position at byte 0, normal at 12 and one texture pair at 24 make the 32 bytes of STRIDE. The
// refusal test depends on there being no texture set beyond 0.
const D3DVERTEXELEMENT9 DECLARATION[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};
constexpr unsigned STRIDE = 32;

// Holds one reference.
template <class T>
struct Ref {
    // Public so that its address can be passed to the create calls. It should be null at that
    // point, because overwriting it does not release an earlier reference.
    T* p = nullptr;
    Ref() = default;
    // A copy would release the same reference a second time.
    Ref(const Ref&) = delete;
    ~Ref() {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
};

// Triangles of three corners each (x, y, z), all facing +z.
void MakeMesh(const std::vector<float>& corners, Ref<ID3DXMesh>* mesh, DWORD options = D3DXMESH_SYSTEMMEM) {
    // Expects a multiple of 9 floats: 18 floats give 6 vertices and 2 triangles. Triangles share
    // no vertices, so each index equals its vertex number.
    const DWORD v = DWORD(corners.size() / 3);
    ASSERT_EQ(D3DXCreateMesh(v / 3, v, options, DECLARATION, &mesh->p), D3D_OK);
    void *vertices, *indices;
    ASSERT_EQ((*mesh)->LockVertexBuffer(0, &vertices), D3D_OK);
    const float normal[3] = {0, 0, 1};
    for (DWORD i = 0; i < v; ++i) {
        // Only the position and the normal are written; the texture pair at byte 24 is left alone.
        memcpy(static_cast<char*>(vertices) + STRIDE * i, &corners[3 * i], 12);
        memcpy(static_cast<char*>(vertices) + STRIDE * i + 12, normal, 12);
    }
    (*mesh)->UnlockVertexBuffer();
    ASSERT_EQ((*mesh)->LockIndexBuffer(0, &indices), D3D_OK);
    for (DWORD i = 0; i < v; ++i) {
        // The width of an index in the locked buffer follows the creation option, so writing the
        // wrong type would garble the triangles.
        if (options & D3DXMESH_32BIT)
            static_cast<uint32_t*>(indices)[i] = i;
        else
            static_cast<uint16_t*>(indices)[i] = uint16_t(i);
    }
    (*mesh)->UnlockIndexBuffer();
}

// Only the subsurface flag differs between callers, so a change in the result comes from it or
// from the length scale.
D3DXSHMATERIAL Material(bool subsurface) {
    return {{1, 1, 1, 1}, 0, subsurface, 1.3f, {1, 1, 1, 1}, {1, 1, 1, 1}};
}

TEST(D3dx9Prt, CallsOutsideWhatTheEngineDoesAreRefused) {
    Ref<ID3DXMesh> mesh, wide;
    MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, &mesh);
    MakeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, &wide, D3DXMESH_SYSTEMMEM | D3DXMESH_32BIT);
    Ref<ID3DXPRTEngine> engine, none;
    // The mesh is the same triangle as the accepted one; its 32-bit indices alone make the
    // difference.
    EXPECT_EQ(D3DXCreatePRTEngine(wide.p, nullptr, 0, nullptr, &none.p), D3DERR_INVALIDCALL);
    // Valid requests for features that are not offered give E_NOTIMPL, as distinct from the
    // invalid call above, and no engine is handed out.
    EXPECT_EQ(D3DXCreatePRTEngine(mesh.p, nullptr, 1, nullptr, &none.p), E_NOTIMPL);
    EXPECT_EQ(D3DXCreatePRTEngine(mesh.p, nullptr, 0, mesh.p, &none.p), E_NOTIMPL);
    EXPECT_EQ(none.p, nullptr);
    ASSERT_EQ(D3DXCreatePRTEngine(mesh.p, nullptr, 0, nullptr, &engine.p), D3D_OK);

    Ref<ID3DXPRTBuffer> t, u, small, bad;
    // No samples at all, and one coefficient more than the 36 of order 6.
    EXPECT_EQ(D3DXCreatePRTBuffer(0, 36, 3, &bad.p), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreatePRTBuffer(3, 37, 3, &bad.p), D3DERR_INVALIDCALL);
    ASSERT_EQ(D3DXCreatePRTBuffer(3, 36, 3, &t.p), D3D_OK);
    ASSERT_EQ(D3DXCreatePRTBuffer(3, 36, 3, &u.p), D3D_OK);
    ASSERT_EQ(D3DXCreatePRTBuffer(3, 9, 3, &small.p), D3D_OK);

    // Nothing traces before the rays and the material are set.
    EXPECT_EQ(engine->ComputeDirectLightingSH(6, t.p), D3DERR_INVALIDCALL);
    EXPECT_EQ(engine->SetSamplingInfo(0, 0, 1, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(engine->SetSamplingInfo(16, 1, 1, 0, 0), E_NOTIMPL);
    EXPECT_EQ(engine->SetSamplingInfo(16, 0, 1, 1, 0), E_NOTIMPL);
    ASSERT_EQ(engine->SetSamplingInfo(16, 0, 1, 0, 0), D3D_OK);
    // The rays are set by now but the material is not, so tracing is still refused.
    EXPECT_EQ(engine->ComputeDirectLightingSH(6, t.p), D3DERR_INVALIDCALL);
    D3DXSHMATERIAL m = Material(true);
    const D3DXSHMATERIAL* materials[] = {&m};
    // The length scale must be positive and finite.
    for (float scale : {0.0f, -1.0f, INFINITY, NAN})
        EXPECT_EQ(engine->SetMeshMaterials(materials, 1, 3, 1, scale), D3DERR_INVALIDCALL) << scale;
    EXPECT_EQ(engine->SetMeshMaterials(materials, 1, 1, 1, 1.0f), D3DERR_INVALIDCALL);
    ASSERT_EQ(engine->SetMeshMaterials(materials, 1, 3, 1, 1.0f), D3D_OK);

    // Order 6 needs 6 * 6 = 36 coefficients and this buffer has 9; order 7 would need 49, more
    // than any buffer here holds.
    EXPECT_EQ(engine->ComputeDirectLightingSH(6, small.p), D3DERR_INVALIDCALL);
    EXPECT_EQ(engine->ComputeDirectLightingSH(7, t.p), D3DERR_INVALIDCALL);
    ASSERT_EQ(engine->ComputeDirectLightingSH(6, t.p), D3D_OK);
    // The source of a bounce may not also be its destination, and below the output of scattering
    // may not also be the running total.
    EXPECT_EQ(engine->ComputeBounce(t.p, t.p, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(engine->ComputeBounce(t.p, small.p, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(engine->ComputeSS(t.p, u.p, u.p), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->AddBuffer(small.p), D3DERR_INVALIDCALL);

    Ref<ID3DXPRTCompBuffer> c;
    // Two clusters, then no vectors: the compressor takes exactly one cluster and at least one
    // vector.
    EXPECT_EQ(D3DXCreatePRTCompBuffer(D3DXSHCQUAL_FASTLOWQUALITY, 2, 8, nullptr, nullptr, t.p, &c.p), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreatePRTCompBuffer(D3DXSHCQUAL_FASTLOWQUALITY, 1, 0, nullptr, nullptr, t.p, &c.p), D3DERR_INVALIDCALL);
    ASSERT_EQ(D3DXCreatePRTCompBuffer(D3DXSHCQUAL_FASTLOWQUALITY, 1, 8, nullptr, nullptr, t.p, &c.p), D3D_OK);
    // The mesh has texture set 0 only: 8 weights need sets 0 to 3.
    EXPECT_EQ(c->ExtractToMesh(8, D3DDECLUSAGE_TEXCOORD, 0, mesh.p), D3DERR_INVALIDCALL);
    // Two weights fit in set 0, and the mesh's 3 vertices match the buffer's 3 samples.
    EXPECT_EQ(c->ExtractToMesh(2, D3DDECLUSAGE_TEXCOORD, 0, mesh.p), D3D_OK);
}

// Light scatters between vertices closer than the profile's cut (distances times the
// length scale) and not between farther ones; without bSubSurf nothing scatters.
TEST(D3dx9Prt, ScatteringReachesOnlyAsFarAsTheProfile) {
    Ref<ID3DXMesh> mesh;
    // Two triangles 1 unit apart.
    MakeMesh({0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0, 1, 0, 0, 1.1f, 0, 0, 1, 0.1f, 0}, &mesh);
    // The nearest corners of the two triangles are 0.9 apart: a scale of 0.5 turns that into 0.45,
    // within reach, and 100 turns it into 90, beyond it. The last case repeats the reaching scale
    // with scattering switched off.
    struct Case {
        bool subsurface;
        float lengthScale;
        bool reaches;
    } cases[] = {{true, 0.5f, true}, {true, 100.0f, false}, {false, 0.5f, false}};
    for (const Case& k : cases) {
        Ref<ID3DXPRTEngine> engine;
        Ref<ID3DXPRTBuffer> in, out, total;
        ASSERT_EQ(D3DXCreatePRTEngine(mesh.p, nullptr, 0, nullptr, &engine.p), D3D_OK);
        D3DXSHMATERIAL m = Material(k.subsurface);
        const D3DXSHMATERIAL* materials[] = {&m};
        ASSERT_EQ(engine->SetMeshMaterials(materials, 1, 3, 1, k.lengthScale), D3D_OK);
        ASSERT_EQ(D3DXCreatePRTBuffer(6, 4, 3, &in.p), D3D_OK);
        ASSERT_EQ(D3DXCreatePRTBuffer(6, 4, 3, &out.p), D3D_OK);
        ASSERT_EQ(D3DXCreatePRTBuffer(6, 4, 3, &total.p), D3D_OK);
        float *light, *scattered, *sum;
        // Vertices 3 to 5 are not written, so the test counts on a new buffer starting at zero.
        in->LockBuffer(0, 6, &light);
        for (unsigned v = 0; v < 3; ++v)  // only the first triangle is lit
            for (unsigned j = 0; j < 12; ++j)
                light[v * 12 + j] = 1.0f;
        ASSERT_EQ(engine->ComputeSS(in.p, out.p, total.p), D3D_OK);
        out->LockBuffer(0, 6, &scattered);
        total->LockBuffer(0, 6, &sum);
        // Vertex 0 is lit itself, so the length scale does not matter to it; vertex 3 opens the
        // unlit triangle and can only receive light from the other one.
        EXPECT_EQ(scattered[0] > 0.0f, k.subsurface) << k.lengthScale;
        EXPECT_EQ(scattered[3 * 12] > 0.0f, k.reaches) << k.lengthScale;
        // The total was fresh, so adding the scattered light to it must give the same bytes.
        EXPECT_EQ(memcmp(scattered, sum, 6 * 12 * sizeof(float)), 0);
    }
}

// The PCA of random vectors: orthonormal vectors with their largest component positive;
// normalising scales the weights to a largest magnitude of 1 and keeps the reconstruction.
TEST(D3dx9Prt, CompressionIsAnExactPcaWhoseNormalisationKeepsTheReconstruction) {
    // Each sample is a vector of 12 floats, and 6 of the 12 possible vectors are kept.
    const UINT samples = 20, coeffs = 4, length = 3 * coeffs, pca = 6;
    Ref<ID3DXPRTBuffer> buffer;
    ASSERT_EQ(D3DXCreatePRTBuffer(samples, coeffs, 3, &buffer.p), D3D_OK);
    float* data;
    buffer->LockBuffer(0, samples, &data);
    uint32_t seed = 12345;
    // A fixed seed makes every run the same. The upper 24 bits fit a float exactly and give a
    // value in [0, 1), which is then scaled by 1 to 12 according to the component, so the
    // components differ in variance.
    for (UINT i = 0; i < samples * length; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = float(seed >> 8) / float(1u << 24) * (1.0f + float(i % length));
    }
    Ref<ID3DXPRTCompBuffer> c;
    ASSERT_EQ(D3DXCreatePRTCompBuffer(D3DXSHCQUAL_SLOWHIGHQUALITY, 1, pca, nullptr, nullptr, buffer.p, &c.p), D3D_OK);
    std::vector<float> basis((1 + pca) * length), weights(samples * pca), basisN(basis.size()), weightsN(weights.size());
    ASSERT_EQ(c->ExtractBasis(0, basis.data()), D3D_OK);
    ASSERT_EQ(c->ExtractPCA(0, samples, weights.data()), D3D_OK);
    for (UINT a = 0; a < pca; ++a) {
        // Row 0 is the mean, so vector a sits in row 1 + a.
        const float* e = &basis[(1 + a) * length];
        UINT largest = 0;
        for (UINT j = 0; j < length; ++j)
            if (std::fabs(e[j]) > std::fabs(e[largest]))
                largest = j;
        EXPECT_GT(e[largest], 0.0f);
        for (UINT b = 0; b < pca; ++b) {
            double dot = 0.0;
            for (UINT j = 0; j < length; ++j)
                dot += double(e[j]) * basis[(1 + b) * length + j];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-5);
        }
    }
    // Works in place, which is why the unit-length checks come first and the earlier arrays are
    // kept for comparison.
    ASSERT_EQ(c->NormalizeData(), D3D_OK);
    c->ExtractBasis(0, basisN.data());
    c->ExtractPCA(0, samples, weightsN.data());
    for (UINT k = 0; k < pca; ++k) {
        float span = 0.0f;
        for (UINT s = 0; s < samples; ++s)
            span = std::max(span, std::fabs(weightsN[s * pca + k]));
        EXPECT_FLOAT_EQ(span, 1.0f);
    }
    // Rebuilds every component from both sets of arrays. They are compared with each other and not
    // with the input, which 6 of 12 vectors only approximate.
    for (UINT s = 0; s < samples; ++s)
        for (UINT j = 0; j < length; ++j) {
            double before = basis[j], after = basisN[j];
            for (UINT k = 0; k < pca; ++k) {
                before += double(weights[s * pca + k]) * basis[(1 + k) * length + j];
                after += double(weightsN[s * pca + k]) * basisN[(1 + k) * length + j];
            }
            EXPECT_NEAR(after, before, 1e-5);
        }
}

}  // namespace
