/*
 * Draws vertices straight from the caller's memory and counts visible pixels with occlusion
 * queries, all on the context's device. Both draw calls pass through PrepareDraw, which applies a
 * state preset, the vertex format and the matrix last stored by SetMatrix, and opens a scene if
 * none is open. Queries sit in an array indexed by the caller: CreateQuery grows it, BeginQuery
 * and EndQuery bracket the draws to be counted, and GetQueryResult reads the count. A released
 * query leaves a null slot, which BeginQuery fills again.
 */
#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Services/Math/Matrix.h"

using namespace Platform;

namespace {

constexpr u32 DX9_QUERY_GROW_STEP = 64;
// A position of three floats and a packed colour, 12 + 4 bytes; it must match the vertex format
// that DrawLines passes.
constexpr u32 DX9_LINE_STRIDE = 16;
constexpr u32 DX9_TRIANGLE_STRIDE = 12;

}  // namespace

void Dx9DdiReleasePresets(IDx9::DxContext* context) {
    if (context->presetVertexShader)
        context->presetVertexShader->Release();
    if (context->presetPixelShader)
        context->presetPixelShader->Release();
    context->presetVertexShader = nullptr;
    context->presetPixelShader = nullptr;
}

namespace IDx9 {

CDx9Ddi::CDx9Ddi(DxContext* context) : m_context(context) {
    m_queries.SetGrowStep(DX9_QUERY_GROW_STEP);
    MathIdentity4x4(&m_matrix);
}

CDx9Ddi::~CDx9Ddi() { ReleaseQueries(); }

void CDx9Ddi::ReleaseQueries() {
    // The slots stay in place as null, so an index from before a device reset still works
    // afterwards.
    for (u32 i = m_queries.Count(); i-- > 0;) {
        if (m_queries[i])
            m_queries[i]->Release();
        m_queries[i] = nullptr;
    }
}

void CDx9Ddi::Release() {
    if (!ASSERT(m_refCount))
        return;
    if (!--m_refCount)
        delete this;
}

bool CDx9Ddi::PrepareDraw(u32 fvf, void (*preset)(DxContext*)) {
    if (!ASSERT(m_context->device))
        return false;
    preset(m_context);
    DX9_CHECK(m_context->device->SetFVF(fvf));
    // vsConstants mirrors what the device's registers hold, so an unchanged matrix costs no
    // upload. Code that writes registers 0-3 without updating the mirror would leave a stale
    // matrix here.
    if (memcmp(m_context->vsConstants, m_matrix.m, sizeof(m_matrix)) != 0) {
        memcpy(m_context->vsConstants, m_matrix.m, sizeof(m_matrix));
        DX9_CHECK(m_context->device->SetVertexShaderConstantF(0, m_matrix.m, 4));
    }
    if (!m_context->inScene) {
        DX9_CHECK(m_context->device->BeginScene());
        m_context->inScene = 1;
    }
    return true;
}

i32 CDx9Ddi::DrawLines(u32 lineCount, const void* vertices) {
    if (!PrepareDraw(D3DFVF_XYZ | D3DFVF_DIFFUSE, Dx9ShaderSetLineStates))
        return D3DERR_INVALIDCALL;
    return m_context->device->DrawPrimitiveUP(D3DPT_LINELIST, lineCount, vertices, DX9_LINE_STRIDE);
}

i32 CDx9Ddi::DrawIndexedTriangles(u32 vertexCount, const void* vertices, u32 triangleCount, const u32* indices) {
    if (!PrepareDraw(D3DFVF_XYZ, Dx9ShaderSetOcclusionStates))
        return D3DERR_INVALIDCALL;
    return m_context->device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, triangleCount, indices,
                                                     D3DFMT_INDEX32, vertices, DX9_TRIANGLE_STRIDE);
}

void CDx9Ddi::SetMatrix(const Matrix4x4f& a, const Matrix4x4f& b) {
    MathMultiply4x4(&m_matrix, a, b);
    MathTranspose4x4(&m_matrix);
}

bool CDx9Ddi::CreateQuery(u32 index) {
    IDirect3DQuery9* query = nullptr;
    if (!ASSERT(m_context->device) || FAILED(m_context->device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)))
        return false;
    // Index 5 in an array of 2 adds four null slots, 2 to 5, and the query goes into the last.
    while (m_queries.Count() <= index)
        m_queries.Add(nullptr);
    ASSERT(!m_queries[index]);
    m_queries[index] = query;
    return true;
}

void CDx9Ddi::BeginQuery(u32 index) {
    if (!ASSERT(index < m_queries.Count()))
        return;
    if (!m_queries[index] && !CreateQuery(index))
        return;
    DX9_CHECK(m_queries[index]->Issue(D3DISSUE_BEGIN));
}

void CDx9Ddi::EndQuery(u32 index) {
    if (!ASSERT(index < m_queries.Count()) || !m_queries[index])
        return;
    DX9_CHECK(m_queries[index]->Issue(D3DISSUE_END));
    if (Dx9Callbacks().GrPerfAddCounter)
        Dx9Callbacks().GrPerfAddCounter(GR_COUNTER_OCCLUSION_QUERIES, 1);
}

bool CDx9Ddi::GetQueryResult(u32 index, bool wait, u32* pixels) {
    *pixels = 0;
    if (!ASSERT(index < m_queries.Count()) || !m_queries[index])
        return false;
    for (;;) {
        // The flush flag makes the driver submit its queued commands; without it a waiting loop
        // might spin on a query that was never sent.
        HRESULT result = m_queries[index]->GetData(pixels, sizeof(*pixels), D3DGETDATA_FLUSH);
        if (result == D3D_OK)
            return true;
        // Anything but "pending" (a lost device among them) never delivers the count.
        if (!wait || result != S_FALSE) {
            *pixels = 0;
            return false;
        }
    }
}

void CDx9Ddi::ReleaseQuery(u32 index) {
    if (!ASSERT(index < m_queries.Count()) || !m_queries[index])
        return;
    m_queries[index]->Release();
    m_queries[index] = nullptr;
}

}  // namespace IDx9
