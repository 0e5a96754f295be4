// Vertex and index buffers: the allocator's carving, compaction and expiry, geoset and
// dynaset fills through fake geometry callbacks (with the core's real conversion and
// depth routines), software skinning, the refusal of bad geometry, the triangle sort and
// the dynamic vertex ring.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/tests/Dx9DeviceFixture.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPerf.h"

namespace {

using namespace Platform;
using IDx9::DxBufferAlloc;
using IDx9::DxBufferFill;

// ---- The core's side: geosets, vertex buffers, a dynaset and a model ----

struct FakeGeoset {
    // A default entry has no indices, no vertices and one group, so a test sets only what it
    // needs.
    std::vector<u16> indices;
    u32 vertexCount = 0;
    u32 groupCount = 1;
};
struct FakeVertexBuffer {
    std::vector<u8> data;
    u32 count = 0;
    u32 fvf = 0;
};
struct FakeDynaset {
    std::vector<u8> vertices;
    std::vector<u16> indices;
    u32 count = 0;
    u32 fvf = 0;
};
struct FakeWorld {
    // The callbacks look up both maps with operator[], so an unknown id yields an empty default
    // entry, not a crash. Map nodes do not move, so data handed out for one id stays put while
    // other ids are added.
    std::map<i32, FakeGeoset> geosets;
    std::map<i32, FakeVertexBuffer> vertexBuffers;
    FakeDynaset dynaset;
    std::vector<GrMatrix> transforms;
    std::vector<Coord4f> eye;
    std::vector<std::pair<u32, i32>> marked;  // type, id
    std::map<u32, u32> counters;
};
FakeWorld s_world;

// Hands out a pointer into the geoset's own vector: it is valid only until a test changes those
// indices.
void GetIndices(i32 id, u32* indexCount, const u16** indices, u32* vertexCount) {
    const FakeGeoset& g = s_world.geosets[id];
    *indexCount = u32(g.indices.size());
    *indices = g.indices.data();
    *vertexCount = g.vertexCount;
}
u32 GetGroupCount(i32 id) { return s_world.geosets[id].groupCount; }
void GetVertexData(i32 id, u32* count, const void** data, u32* fvf) {
    const FakeVertexBuffer& b = s_world.vertexBuffers[id];
    *count = b.count;
    *data = b.data.data();
    *fvf = b.fvf;
}
void GetTransforms(i32, u32, u32* count, const GrMatrix** transforms) {
    *count = u32(s_world.transforms.size());
    *transforms = s_world.transforms.empty() ? nullptr : s_world.transforms.data();
}
void GetEye(i32, i32, u32, const Coord4f** eye) { *eye = s_world.eye.empty() ? nullptr : s_world.eye.data(); }
void MarkCreated(u32, u32 type, i32 id) { s_world.marked.push_back({type, id}); }
void AddCounter(u32 counter, u32 amount) { s_world.counters[counter] += amount; }
u32 DynasetFvf(i32) { return s_world.dynaset.fvf; }
u32 DynasetVertexCount(i32) { return s_world.dynaset.count; }
u32 DynasetIndexCount(i32) { return u32(s_world.dynaset.indices.size()); }
void DynasetOutput(u32 vertexCount, void* vertices, u32, u32 indexCount, u16* indices, i32, i32, const GrMatrix*,
                   i32* groupTransformed, u32) {
    // The byte count uses the stride of the dynaset's own format and ignores the caller's stride
    // argument, so the destination must hold vertices laid out in that format.
    memcpy(vertices, s_world.dynaset.vertices.data(), vertexCount * GrFvfGetStride(s_world.dynaset.fvf));
    if (indexCount)
        memcpy(indices, s_world.dynaset.indices.data(), indexCount * sizeof(u16));
    *groupTransformed = 0;
}

// Starts from the fixture's callbacks and replaces those that geometry needs. GrFvfConvert and
// GrFvfCalcDepths are the core's own functions, so the expected bytes and sort orders below also
// depend on them.
GrDdiCallbacks MakeGeometryCallbacks() {
    GrDdiCallbacks callbacks = s_fakeCallbacks;
    callbacks.DdiGeosetGetIndices = GetIndices;
    callbacks.DdiGeosetGetGroupCount = GetGroupCount;
    callbacks.DdiVertexBufferGetData = GetVertexData;
    callbacks.DdiTransformGetModelTransforms = GetTransforms;
    callbacks.DdiTransformGetModelEye = GetEye;
    callbacks.GrIdMarkCreated = MarkCreated;
    callbacks.GrPerfAddCounter = AddCounter;
    callbacks.GrFvfConvert = GrFvfConvert;
    callbacks.GrFvfCalcDepths = GrFvfCalcDepths;
    callbacks.DdiDynasetGetFvf = DynasetFvf;
    callbacks.DdiDynasetGetVertexCount = DynasetVertexCount;
    callbacks.DdiDynasetGetIndexCount = DynasetIndexCount;
    callbacks.DdiDynasetOutputVertices = DynasetOutput;
    return callbacks;
}
const GrDdiCallbacks s_geometryCallbacks = MakeGeometryCallbacks();

std::vector<std::string> s_errors;
// Keeps error messages only, so a test can count them exactly. Each wide character is cut to a
// char, which is enough for the ASCII text the tests search for.
void CaptureErrors(int severity, const wchar* text) {
    if (severity != LOG_TYPE_ERROR)
        return;
    std::string narrow;
    for (; *text; ++text)
        narrow += char(*text);
    s_errors.push_back(narrow);
}

// Vertices of format fvf whose position x is the vertex number; a group field holds group.
std::vector<u8> MakeVertices(u32 fvf, u32 count, u32 group = 0) {
    u32 stride = GrFvfGetStride(fvf);
    // Everything not written below stays zero, so y and z are 0 and x alone tells the vertices
    // apart.
    std::vector<u8> data(size_t(count) * stride, 0);
    for (u32 v = 0; v < count; ++v) {
        float x = float(v);
        memcpy(&data[size_t(v) * stride], &x, 4);
        // Offset 12 is the first byte after the three position floats. With weights in the format
        // the group would not be there, so it is left unwritten.
        if ((fvf & GR_FVF_GROUP) && !(fvf & GR_FVF_WEIGHTS))
            memcpy(&data[size_t(v) * stride + 12], &group, 4);
    }
    return data;
}

// The offsets go in the fourth column of the rows, so a point at x = 2 moved by Translation(10, 0,
// 0) lands at 12.
GrMatrix Translation(float x, float y, float z) {
    GrMatrix m{};
    m.Identity();
    m.At(0, 3) = x;
    m.At(1, 3) = y;
    m.At(2, 3) = z;
    return m;
}

// The bytes the stand-in holds for an allocation (its buffers keep a copy of what was written).
std::vector<u8> Contents(DxBufferAlloc* alloc) {
    // The allocation must still have a buffer: after compaction or expiry Buffer() is null and
    // this would dereference it.
    IDx9::DxBuffer* buffer = alloc->Buffer();
    void* data = nullptr;
    if (buffer->vertex)
        EXPECT_EQ(buffer->vertex->Lock(alloc->offset, alloc->size, &data, D3DLOCK_READONLY), D3D_OK);
    else
        EXPECT_EQ(buffer->index->Lock(alloc->offset, alloc->size, &data, D3DLOCK_READONLY), D3D_OK);
    // The copy is taken before the unlock because the locked pointer is valid only until then.
    std::vector<u8> bytes(static_cast<u8*>(data), static_cast<u8*>(data) + alloc->size);
    buffer->vertex ? buffer->vertex->Unlock() : buffer->index->Unlock();
    return bytes;
}

class Dx9BufferTest : public Dx9DeviceFixture {
protected:
    // The base creates context 1, which the tests keep using. Context 2 exists only to install the
    // geometry callbacks, and Attach then gives context 1 its device.
    void SetUp() override {
        Dx9DeviceFixture::SetUp();
        // The callbacks of the latest context serve every context: a second one installs them.
        GrDdiCreateContext create = CreateContext();
        create.callbacks.Set(&s_geometryCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(2), DDI_OK);
        Attach();
        // Eight bones keep the single-group geosets on the hardware path; tests of software
        // skinning lower the number themselves.
        context->maxBones = 8;
        // The world and the error list are globals shared by the tests, so both are reset here,
        // and the one identity transform is put back.
        s_world = {};
        s_world.transforms = {Translation(0, 0, 0)};
        s_errors.clear();
        LogAddCallback(CaptureErrors);
    }
    void TearDown() override {
        LogRemoveCallback(CaptureErrors);
        Dx9DeviceFixture::TearDown();
    }

    // Geoset id with vertex buffer id: count vertices of fvf, triangles (0, 1, 2) repeated.
    void AddGeoset(i32 id, u32 fvf, u32 count, u32 triangles = 1) {
        // The vertex buffer is replaced but the indices below are appended, so a second call with
        // the same id adds triangles to the earlier ones.
        s_world.vertexBuffers[id] = {MakeVertices(fvf, count), count, fvf};
        FakeGeoset& g = s_world.geosets[id];
        g.vertexCount = count;
        for (u32 t = 0; t < triangles; ++t)
            g.indices.insert(g.indices.end(), {0, 1, 2});
    }

    // One id serves as both geoset and vertex buffer, so the same number indexes geosetSlots and
    // vertexBufferSlots in the checks.
    static GrDdiDrawItem Item(i32 id, u32 flags = 0) {
        GrDdiDrawItem item{};
        item.geometryId = id;
        item.vertexBufferId = id;
        item.materialFlags = flags;
        return item;
    }

    bool Fill(i32 id, DxBufferFill* out, u32 flags = 0, u32 pass = 0) {
        return Dx9BufferFillGeoset(context, pass, Item(id, flags), out);
    }
};

// ---- Allocator ----

TEST_F(Dx9BufferTest, LargeAllocationsGetABufferOfTheirOwnAndSmallOnesAreCarvedAtTheirStride) {
    // Pins the size at which an allocation stops sharing: 174761 bytes still go into a shared
    // buffer, 174762 get a buffer of exactly that capacity. The stride 2 cases, 174760 and 174764
    // bytes, show that bytes count, not elements.
    struct Case {
        u32 stride, count;
        u32 capacity;
    };
    const Case cases[] = {{1, 174761, DX9_BUFFER_SHARED_BYTES}, {1, 174762, 174762},
                          {2, 87380, DX9_BUFFER_SHARED_BYTES}, {2, 87382, 174764}};
    for (const Case& c : cases) {
        DxBufferAlloc* alloc = Dx9BufferAlloc(context, DX9_BUFFER_INDEX, c.stride, c.count, false);
        ASSERT_TRUE(alloc);
        EXPECT_EQ(alloc->Buffer()->capacity, c.capacity) << c.stride * c.count;
        EXPECT_EQ(alloc->offset, 0u);
        Dx9BufferFree(context, alloc);
    }

    // In one shared buffer: 12 bytes, then a 24-byte stride starts at 24, then 12 at 48.
    DxBufferAlloc* a = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 1, false);
    // The cursor stands at 12 after the first allocation, which is not a multiple of 24, so 12
    // bytes are skipped and this one starts at 24.
    DxBufferAlloc* b = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 24, 1, false);
    DxBufferAlloc* c = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 1, false);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->Buffer(), a->Buffer());
    EXPECT_EQ(b->offset, 24u);
    // Reserved space includes the skipped bytes: 12 of padding plus 24 of data. Freeing must give
    // back the same 36, or live would never come down to what is really in use.
    EXPECT_EQ(b->reserved, 36u);
    // Offset 24 divided by stride 24 gives vertex 1. This division must leave no remainder, which
    // is why allocations are aligned to their own stride.
    EXPECT_EQ(b->First(), 1u);
    EXPECT_EQ(c->offset, 48u);
    EXPECT_EQ(a->Buffer()->live, 12u + 36u + 12u);
    // A dynamic allocation never shares a static buffer.
    DxBufferAlloc* d = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 1, true);
    EXPECT_NE(d->Buffer(), a->Buffer());
    Dx9BufferFree(context, b);
    EXPECT_EQ(a->Buffer()->live, 24u);
    // The record is read after it was freed, so the allocator has to keep its memory readable and
    // mark it through the guard value.
    EXPECT_EQ(b->guardValue, BUFFER_GUARD_FREED);
}

TEST_F(Dx9BufferTest, CompactionDetachesAMostlyFreedStaticBufferAndGeosetsUploadAgain) {
    // Ten geosets of 20 KiB vertices each (640 pn1 vertices) share one static buffer.
    constexpr u32 FVF = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORD_0;
    // One vertex takes 12 + 12 + 8 = 32 bytes, so 640 of them make 20480 bytes, and ten geosets
    // move the cursor to 200 KiB.
    DxBufferFill fills[10];
    for (i32 id = 0; id < 10; ++id) {
        AddGeoset(id, FVF, 640);
        ASSERT_TRUE(Fill(id, &fills[id]));
        EXPECT_EQ(fills[id].vertex->Buffer(), fills[0].vertex->Buffer());
    }
    IDx9::DxBuffer* shared = fills[0].vertex->Buffer();
    EXPECT_EQ(shared->cursor, 200u * 1024);
    // 140 KiB released: 60 KiB stay live, below a quarter, with more than three quarters handed out.
    for (i32 id = 3; id < 10; ++id)
        Dx9BufferReleaseVertexBuffer(context, id);
    // A single frame end is expected both to take back the released space and to compact, since
    // cursor and live are checked right after it.
    Dx9BuffersFrameEnd(context);
    EXPECT_EQ(shared->cursor, 0u);
    EXPECT_EQ(shared->live, 0u);
    // The allocation record outlives its place in the buffer. A null Buffer() means the contents
    // are gone and must be uploaded again before a draw.
    EXPECT_EQ(fills[0].vertex->Buffer(), nullptr);

    // The next draw uploads again, from the start of the compacted buffer, with the same bytes.
    size_t marked = s_world.marked.size();
    DxBufferFill again{};
    ASSERT_TRUE(Fill(0, &again));
    EXPECT_EQ(again.vertex->Buffer(), shared);
    EXPECT_EQ(again.vertex->offset, 0u);
    // One new mark, not two: only the vertices were created again, while the geoset's indices were
    // still in place.
    EXPECT_EQ(s_world.marked.size(), marked + 1);
    EXPECT_EQ(Contents(again.vertex), s_world.vertexBuffers[0].data);
    // Index space was not touched: it is reused.
    EXPECT_EQ(again.index, fills[0].index);
}

// Covers both sides of the expiry limit. The first frame end closes the frame of the bind, the
// next 600 leave the buffer alive, and one more destroys it.
TEST_F(Dx9BufferTest, ABufferNotDrawnFor601FramesIsDestroyedAt600ItSurvives) {
    DxBufferAlloc* alloc = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 4, false);
    // Dx9BufferAlloc takes no vertex format, so a test that binds an allocation directly sets the
    // format itself.
    alloc->fvf = D3DFVF_XYZ;
    Dx9BufferBindVertices(context, alloc);
    Dx9BuffersFrameEnd(context);  // the end of the frame it was drawn in
    for (u32 frame = 0; frame < 600; ++frame)
        Dx9BuffersFrameEnd(context);
    EXPECT_NE(alloc->Buffer(), nullptr);
    Dx9BuffersFrameEnd(context);
    EXPECT_EQ(alloc->Buffer(), nullptr);
    // The draw state must forget a destroyed buffer. Binding skips what the state already holds,
    // so a stale pointer could make a later buffer at the same address look bound.
    EXPECT_EQ(context->drawState.vertexBuffer, nullptr);
    // Freeing must also work for an allocation whose buffer has already been destroyed.
    Dx9BufferFree(context, alloc);
}

// Five binds are expected to make three device calls: a sets the stream, b is skipped, c sets it
// again for its stride of 24, and the second index bind is skipped.
TEST_F(Dx9BufferTest, BindingSkipsWhatTheDrawStateHolds) {
    DxBufferAlloc* a = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 4, false);
    DxBufferAlloc* b = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 4, false);
    DxBufferAlloc* c = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 24, 4, false);
    DxBufferAlloc* i = Dx9BufferAlloc(context, DX9_BUFFER_INDEX, 2, 6, false);
    a->fvf = b->fvf = c->fvf = D3DFVF_XYZ;
    s_calls.clear();
    Dx9BufferBindVertices(context, a);
    // The different offset of b needs no new stream call, because an allocation's place is given
    // by First(), counted in vertices from the start of the buffer.
    Dx9BufferBindVertices(context, b);  // same buffer and stride
    Dx9BufferBindVertices(context, c);  // same buffer, new stride
    Dx9BufferBindIndices(context, i);
    Dx9BufferBindIndices(context, i);
    EXPECT_EQ(CountCalls("SetStreamSource"), 2u);
    EXPECT_EQ(CountCalls("SetIndices"), 1u);
    EXPECT_EQ(context->drawState.vertexStride, 24u);
}

// ---- Geosets ----

TEST_F(Dx9BufferTest, GeosetsUploadOnceInThePassFormatAndReleaseFreesThemAtPresent) {
    constexpr u32 FVF = GR_FVF_POSITION | GR_FVF_TEXCOORD_0;
    AddGeoset(4, FVF, 3);
    DxBufferFill first{}, second{};
    ASSERT_TRUE(Fill(4, &first, 0, DX9_PASS_NORMAL));
    // The source has no normal but the pass format does, so the upload converts: 12 bytes of
    // position, 12 of normal and 8 of texture coordinates give the stride of 32.
    EXPECT_EQ(first.fvf, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_EQ(first.vertex->stride, 32u);
    EXPECT_EQ(first.vertexCount, 3u);
    EXPECT_FALSE(first.softwareSkinned);
    const std::vector<u16> indices = {0, 1, 2};
    std::vector<u8> bytes = Contents(first.index);
    EXPECT_EQ(0, memcmp(bytes.data(), indices.data(), 6));
    // The order is part of the check: the vertex buffer is marked before the geoset, and each of
    // them once.
    EXPECT_EQ(s_world.marked, (std::vector<std::pair<u32, i32>>{{DDI_ID_VERTEX_BUFFER, 4}, {DDI_ID_GEOSET, 4}}));
    EXPECT_EQ(s_world.counters[GR_COUNTER_VERTICES_HARDWARE_TRANSFORM], 3u);

    ASSERT_TRUE(Fill(4, &second, 0, DX9_PASS_NORMAL));
    // The second fill has to return the very same allocations, and the unchanged mark count shows
    // that nothing was created again.
    EXPECT_EQ(second.vertex, first.vertex);
    EXPECT_EQ(second.index, first.index);
    EXPECT_EQ(s_world.marked.size(), 2u);

    // The release commands empty the slots at once, but the allocations stay until the present, so
    // pointers taken earlier in the frame remain valid until then.
    Buffer().Add(GrDdiReleaseId{{}, DDI_ID_GEOSET, 4}).Add(GrDdiReleaseId{{}, DDI_ID_VERTEX_BUFFER, 4}).Run(1);
    EXPECT_EQ(context->geosetSlots[4].index, nullptr);
    EXPECT_EQ(context->vertexBufferSlots[4].vertex, nullptr);
    EXPECT_EQ(first.vertex->guardValue, BUFFER_GUARD_VALUE);  // until the present
    ASSERT_EQ(Buffer().Add(GrDdiPresent{}).Run(1), DDI_OK);
    EXPECT_EQ(first.vertex->guardValue, BUFFER_GUARD_FREED);
}

// Software skinning starts when the group count equals maxBones, not only above it: two groups
// with maxBones 2 go to software, with 3 they stay in hardware. The compatibility flag forces
// software even with 3.
TEST_F(Dx9BufferTest, MoreGroupsThanBonesSkinInSoftwareEveryFrame) {
    constexpr u32 FVF = GR_FVF_POSITION | GR_FVF_GROUP;
    s_world.transforms = {Translation(0, 0, 0), Translation(10, 0, 0)};
    // All three vertices belong to group 1, the one moved by 10, so a result skinned with the
    // wrong transform shows up in x.
    s_world.vertexBuffers[1] = {MakeVertices(FVF, 3, 1), 3, FVF};
    s_world.geosets[1] = {{0, 1, 2}, 3, 2};
    struct Case {
        u32 maxBones, compat;
        bool software;
    };
    for (const Case& c : {Case{2, 0, true}, Case{3, DX9_COMPAT_SOFTWARE_SKINNING, true}, Case{3, 0, false}}) {
        context->maxBones = c.maxBones;
        context->adapter.compatFlags = c.compat;
        // Counters are cleared for each of the two frames. Software must skin the 3 vertices again
        // in the second, while hardware counts 3 drawn vertices even when the upload is reused.
        for (u32 frame = 0; frame < 2; ++frame) {
            s_world.counters.clear();
            DxBufferFill fill{};
            ASSERT_TRUE(Fill(1, &fill));
            EXPECT_EQ(bool(fill.softwareSkinned), c.software);
            if (c.software) {
                // Dynamic: nothing kept; positions moved by group 1's translation.
                EXPECT_EQ(context->vertexBufferSlots[1].vertex, nullptr);
                EXPECT_EQ(fill.fvf, D3DFVF_XYZ);
                std::vector<u8> bytes = Contents(fill.vertex);
                float x;
                // Software output holds positions only, 12 bytes each, so this reads x of vertex
                // 2: 2 + 10 = 12.
                memcpy(&x, &bytes[12 * 2], 4);
                EXPECT_EQ(x, 12.0f);
                EXPECT_EQ(s_world.counters[GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM], 3u);
            } else {
                // In hardware the group stays in the vertex as a packed index after the position,
                // and the transform is left to the shader.
                EXPECT_EQ(fill.fvf, D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR);
                EXPECT_EQ(s_world.counters[GR_COUNTER_VERTICES_HARDWARE_TRANSFORM], 3u);
            }
            Dx9BuffersFrameEnd(context);
        }
        // Drops any vertices a hardware case kept, so that no case starts with the slot already
        // filled by another.
        Dx9BufferReleaseVertexBuffer(context, 1);
    }
}

// count indices cycling through 0-2 with value at one place.
std::vector<u16> Spiked(u32 count, u32 at, u16 value) {
    std::vector<u16> indices(count);
    for (u32 i = 0; i < count; ++i)
        indices[i] = u16(i % 3);
    // The position must be below count; the spike overwrites one index and leaves the cycle around
    // it unchanged.
    indices[at] = value;
    return indices;
}

// Each case breaks one rule and expects a failed fill, an empty vertex slot and exactly one error
// that names the geoset, the offending value and its limit.
TEST_F(Dx9BufferTest, BadGeometryIsNotDrawnAndNamesTheGeoset) {
    constexpr u32 FVF = GR_FVF_POSITION | GR_FVF_GROUP;
    struct Case {
        const char* name;
        std::vector<u16> indices;
        u32 geosetVertices, bufferVertices, group, groups, maxBones;
        const char* fault;
    };
    // The spikes aim at different stages of the search. With groups of 8 and blocks of 32, index
    // 19 lies in the group 16-23, 38 in the group 32-39 after the only full block, 100 in the
    // block 96-127, and 140 in the group 136-143 after the last full block. In the first case the
    // buffer does have a vertex 3, but the geoset's count of 3 is the limit. In the last one, a
    // single bone forces software skinning, where group 1 exceeds the one transform.
    const Case cases[] = {
        {"index at the vertex count", {0, 1, 3}, 3, 4, 0, 1, 8, "index 3, limit 3"},
        // Long lists are searched in blocks of four lane groups, then lane groups, then the
        // last few: groups of 8 indices (16 with AVX2).
        {"bad index in the third lane group", Spiked(45, 19, 5), 5, 5, 0, 1, 8, "index 5, limit 5"},
        {"bad index in a block of 8 after the groups", Spiked(45, 38, 5), 5, 5, 0, 1, 8, "index 5, limit 5"},
        {"bad index in a later block of groups", Spiked(150, 100, 5), 5, 5, 0, 1, 8, "index 5, limit 5"},
        {"bad index in a lane group after the blocks", Spiked(150, 140, 5), 5, 5, 0, 1, 8, "index 5, limit 5"},
        {"more vertices than the buffer", {0, 1, 2}, 5, 4, 0, 1, 8, "vertex count 5, limit 4"},
        {"group at the group count", {0, 1, 2}, 3, 3, 2, 2, 8, "group 2, limit 2"},
        {"bone past the transforms", {0, 1, 2}, 3, 3, 1, 2, 1, "bone 1, limit 1"},
    };
    i32 id = 70;
    for (const Case& c : cases) {
        // Every case takes a new id, so indices or vertices kept for an earlier one cannot hide
        // the fault.
        ++id;
        s_world.vertexBuffers[id] = {MakeVertices(FVF, c.bufferVertices, c.group), c.bufferVertices, FVF};
        s_world.geosets[id] = {c.indices, c.geosetVertices, c.groups};
        context->maxBones = c.maxBones;
        s_errors.clear();
        DxBufferFill fill{};
        EXPECT_FALSE(Fill(id, &fill)) << c.name;
        // Refused geometry must leave nothing in the slot, or a later fill could find it there and
        // take it as already uploaded.
        EXPECT_EQ(context->vertexBufferSlots[u32(id)].vertex, nullptr) << c.name;
        ASSERT_EQ(s_errors.size(), 1u) << c.name;
        EXPECT_NE(s_errors[0].find("geoset " + std::to_string(id) + " not drawn"), std::string::npos) << s_errors[0];
        EXPECT_NE(s_errors[0].find(c.fault), std::string::npos) << s_errors[0];
    }
    // A format without a position cannot be drawn either.
    s_world.vertexBuffers[90] = {std::vector<u8>(48), 3, GR_FVF_NORMAL};
    // Indices, counts and group are all in range here, which leaves the missing position as the
    // fault.
    s_world.geosets[90] = {{0, 1, 2}, 3, 1};
    DxBufferFill fill{};
    EXPECT_FALSE(Fill(90, &fill));
}

TEST_F(Dx9BufferTest, SortedGeosetsUploadTheirIndicesBackToFrontEveryFrame) {
    // Vertex v at depth x = v: the farthest triangle comes first.
    AddGeoset(5, GR_FVF_POSITION, 6);
    s_world.geosets[5].indices = {0, 1, 2, 3, 4, 5, 1, 2, 3};
    // With the eye vector (1, 0, 0, 0) the depth of a vertex is its x, which MakeVertices set to
    // the vertex number.
    s_world.eye = {{1, 0, 0, 0}};
    // The largest depths are 2 for (0, 1, 2), 5 for (3, 4, 5) and 3 for (1, 2, 3), so descending
    // order puts the second triangle first and the first one last.
    const std::vector<u16> expected = {3, 4, 5, 1, 2, 3, 0, 1, 2};
    for (u32 frame = 0; frame < 2; ++frame) {
        DxBufferFill fill{};
        ASSERT_TRUE(Fill(5, &fill, DX9_ITEM_SORT_MAX));
        std::vector<u8> bytes = Contents(fill.index);
        EXPECT_EQ(0, memcmp(bytes.data(), expected.data(), 18));
        EXPECT_EQ(context->geosetSlots[5].index, nullptr);  // dynamic: nothing kept
        // The indices belong to the core and are handed out as const, so the sort has to work on a
        // copy.
        EXPECT_EQ(s_world.geosets[5].indices, (std::vector<u16>{0, 1, 2, 3, 4, 5, 1, 2, 3}));  // left alone
        Dx9BuffersFrameEnd(context);
    }
}

// ---- Sort ----

TEST(Dx9SortTrianglesTest, OrdersByDescendingKeyAndEqualKeysByIndexTriple) {
    // Depths by vertex; keys of each mode for the triangles below.
    const float depths[] = {0, 5, 1, 4, 2, 3};
    struct Case {
        u32 flags;
        std::vector<u16> expected;
    };
    // The first and last triangles use the same three vertices, so their keys tie in every mode
    // and the index triples decide: (0, 1, 2) comes before (2, 1, 0).
    const std::vector<u16> indices = {0, 1, 2, 2, 3, 4, 4, 5, 0, 2, 1, 0};
    // min: 0, 1, 0, 0 / sum: 6, 7, 5, 6 / max: 5, 4, 3, 5
    const Case cases[] = {
        {DX9_ITEM_SORT_MIN, {2, 3, 4, 0, 1, 2, 2, 1, 0, 4, 5, 0}},
        {DX9_ITEM_SORT_SUM, {2, 3, 4, 0, 1, 2, 2, 1, 0, 4, 5, 0}},
        {DX9_ITEM_SORT_MAX, {0, 1, 2, 2, 1, 0, 2, 3, 4, 4, 5, 0}},
    };
    for (const Case& c : cases) {
        // The sort works in place, so each mode starts from a fresh copy of the unsorted list.
        std::vector<u16> sorted = indices;
        Dx9SortTriangles(sorted.data(), u32(sorted.size()), depths, c.flags);
        EXPECT_EQ(sorted, c.expected) << std::hex << c.flags;
    }
    // One triangle, and a trailing partial triangle, stay as they are.
    std::vector<u16> one = {0, 1, 2, 5};
    // Four indices make one whole triangle and one left over; the 5 at the end must be neither
    // moved nor dropped.
    Dx9SortTriangles(one.data(), 4, depths, DX9_ITEM_SORT_SUM);
    EXPECT_EQ(one, (std::vector<u16>{0, 1, 2, 5}));
}

// Compares the sort with a plain std::sort over 5000 triangles, a list long enough to meet many
// equal keys in each mode.
TEST(Dx9SortTrianglesTest, MatchesAComparisonSortOnManyTiedKeys) {
    // The fixed seed gives the same triangles on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const u32 vertices = 300, triangles = 5000;
    std::vector<float> depths(vertices);
    // Gives 17 values from -4 to 4 in steps of 0.5. The cast to int has to come before the
    // subtraction, which would otherwise wrap around in unsigned arithmetic.
    for (float& d : depths)
        d = float(int(random() % 17) - 8) * 0.5f;  // few values: many ties, negative and zero
    std::vector<u16> indices(triangles * 3);
    for (u16& i : indices)
        i = u16(random() % vertices);
    for (u32 flags : {DX9_ITEM_SORT_MIN, DX9_ITEM_SORT_SUM, DX9_ITEM_SORT_MAX}) {
        struct Tri {
            float key;
            u16 i[3];
        };
        std::vector<Tri> tris(triangles);
        for (u32 t = 0; t < triangles; ++t) {
            float d[3] = {depths[indices[3 * t]], depths[indices[3 * t + 1]], depths[indices[3 * t + 2]]};
            // The sums are exact in float because all depths are small multiples of 0.5, so ties
            // here are ties in the tested sort whatever order it adds in.
            float key = flags == DX9_ITEM_SORT_MIN   ? std::min({d[0], d[1], d[2]})
                        : flags == DX9_ITEM_SORT_SUM ? d[0] + d[1] + d[2]
                                                     : std::max({d[0], d[1], d[2]});
            tris[t] = {key, {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]}};
        }
        std::sort(tris.begin(), tris.end(), [](const Tri& a, const Tri& b) {
            if (a.key != b.key)
                return a.key > b.key;
            // With the triple as second key only identical triangles compare equal, so it does not
            // matter that std::sort is unstable.
            return std::lexicographical_compare(a.i, a.i + 3, b.i, b.i + 3);
        });
        std::vector<u16> expected;
        for (const Tri& t : tris)
            expected.insert(expected.end(), t.i, t.i + 3);
        std::vector<u16> sorted = indices;
        Dx9SortTriangles(sorted.data(), u32(sorted.size()), depths.data(), flags);
        EXPECT_EQ(sorted, expected) << std::hex << flags;
    }
}

// ---- Dynasets and the ring ----

TEST_F(Dx9BufferTest, DynasetsWriteIntoDynamicSpaceAndBadIndicesAreRefused) {
    constexpr u32 FVF = GR_FVF_POSITION | GR_FVF_DIFFUSE;
    // Four vertices and two triangles, with the highest index, 3, just inside the vertex count.
    s_world.dynaset = {MakeVertices(FVF, 4), {0, 1, 2, 2, 3, 0}, 4, FVF};
    GrDdiDrawItem item = Item(3);
    DxBufferFill fill{};
    ASSERT_TRUE(Dx9BufferFillDynaset(context, item, &fill));
    EXPECT_EQ(fill.fvf, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(fill.vertexCount, 4u);
    EXPECT_EQ(Contents(fill.vertex), s_world.dynaset.vertices);
    EXPECT_EQ(fill.index->Count(), 6u);
    // No release command is needed: dynamic allocations end with the frame, as the guard value
    // shows.
    Dx9BuffersFrameEnd(context);
    EXPECT_EQ(fill.vertex->guardValue, BUFFER_GUARD_FREED);

    s_world.dynaset.indices[5] = 4;
    EXPECT_FALSE(Dx9BufferFillDynaset(context, item, &fill));
    // Exactly one error also shows that the valid fill above logged none.
    ASSERT_EQ(s_errors.size(), 1u);
    EXPECT_NE(s_errors[0].find("dynaset 3 not drawn: index 4, limit 4"), std::string::npos) << s_errors[0];
}

// Growth must keep the offsets already handed out in this frame valid, so the earlier bytes have
// to move to the same place in the larger buffer.
TEST_F(Dx9BufferTest, TheRingGrowsAndKeepsWhatWasAppendedThisFrame) {
    u32 first = 0, second = 0;
    u8* a = static_cast<u8*>(Dx9DynamicVertexRingAppend(context, 400000, &first));
    ASSERT_TRUE(a);
    memset(a, 0x5A, 400000);
    ASSERT_EQ(Dx9DynamicVertexRingUnlock(context), D3D_OK);
    IDirect3DVertexBuffer9* small = Dx9DynamicVertexRingBuffer(context);
    // The first append leaves 124288 of 524288 bytes free, too few for another 200000, so this
    // call replaces the buffer.
    u8* b = static_cast<u8*>(Dx9DynamicVertexRingAppend(context, 200000, &second));
    ASSERT_TRUE(b);
    memset(b, 0xA5, 200000);
    ASSERT_EQ(Dx9DynamicVertexRingUnlock(context), D3D_OK);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 400000u);
    IDirect3DVertexBuffer9* grown = Dx9DynamicVertexRingBuffer(context);
    EXPECT_NE(grown, small);
    D3DVERTEXBUFFER_DESC desc{};
    grown->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 2u * 1024 * 1024);  // next power of two of 524288 + 400000 + 200000
    void* data = nullptr;
    // Reads both appends from the new buffer: the first 400000 bytes must have been copied over,
    // and the second append must follow directly.
    ASSERT_EQ(grown->Lock(0, 600000, &data, D3DLOCK_READONLY), D3D_OK);
    const u8* bytes = static_cast<const u8*>(data);
    EXPECT_TRUE(std::all_of(bytes, bytes + 400000, [](u8 v) { return v == 0x5A; }));
    EXPECT_TRUE(std::all_of(bytes + 400000, bytes + 600000, [](u8 v) { return v == 0xA5; }));
    grown->Unlock();

    // A present empties the ring; the grown size stays.
    Dx9BuffersFrameEnd(context);
    ASSERT_TRUE(Dx9DynamicVertexRingAppend(context, 16, &first));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(Dx9DynamicVertexRingBuffer(context), grown);
}

TEST_F(Dx9BufferTest, ReleaseAllDropsEverythingAndDrawingStartsAfresh) {
    AddGeoset(2, GR_FVF_POSITION, 3);
    DxBufferFill fill{};
    ASSERT_TRUE(Fill(2, &fill));
    Dx9BufferBindVertices(context, fill.vertex);
    // No unlock follows this append, so the release below also has to cope with a ring that is
    // still open for writing.
    u32 offset;
    ASSERT_TRUE(Dx9DynamicVertexRingAppend(context, 64, &offset));
    Dx9BuffersReleaseAll(context);
    EXPECT_EQ(context->bufferAllocator, nullptr);
    EXPECT_EQ(context->dynamicVertexRing, nullptr);
    EXPECT_EQ(context->geosetSlots.Count(), 0u);
    EXPECT_EQ(context->drawState.vertexBuffer, nullptr);
    // The allocator and slots are gone, so this fill has to create them again on demand; the
    // earlier pointers in fill must not be used before it.
    ASSERT_TRUE(Fill(2, &fill));
    EXPECT_TRUE(fill.vertex->Buffer());
}

// ---- Failures ----

TEST_F(Dx9BufferTest, RefusedBuffersAreRetriedInSystemMemoryAndDriverErrorsArePending) {
    // Two default-pool refusals, then system memory.
    D3d9InjectFault("CreateVertexBuffer", 1, D3DERR_OUTOFVIDEOMEMORY);
    // Faults 1 and 2 hit the first and second create calls, so the third, in system memory,
    // succeeds.
    D3d9InjectFault("CreateVertexBuffer", 2, D3DERR_OUTOFVIDEOMEMORY);
    s_calls.clear();
    DxBufferAlloc* alloc = Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 1, false);
    ASSERT_TRUE(alloc);
    // Two refusals lead to one eviction of managed resources, not one for each.
    EXPECT_EQ(CountCalls("EvictManagedResources"), 1u);
    D3DVERTEXBUFFER_DESC desc{};
    alloc->Buffer()->vertex->GetDesc(&desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    D3d9ClearFaults();

    // A driver error is not a shortage of memory, so no second attempt is expected. An index
    // buffer is requested because the vertex buffer just made has room, and a vertex allocation
    // could be carved from it without any create call.
    D3d9InjectFault("CreateIndexBuffer", 0, D3DERR_DRIVERINTERNALERROR);
    s_calls.clear();
    EXPECT_EQ(Dx9BufferAlloc(context, DX9_BUFFER_INDEX, 2, 3, false), nullptr);
    EXPECT_EQ(CountCalls("CreateIndexBuffer"), 1u);
    // The caller gets null, and the failure is also left pending in the context.
    EXPECT_EQ(context->errorPending, 1u);
}

// Uses no fixture, because the statement under test builds its own context and device.
TEST(Dx9BufferDeathTest, ExhaustedSystemMemoryIsFatal) {
    Platform::D3d9TestHeadless();
    // The block runs in a child process that must exit with code 1 and print the report. Unlike a
    // lack of video memory, E_OUTOFMEMORY has no fallback to try.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
            IDx9::DxContext* context = Dx9ContextGet(1);
            D3DPRESENT_PARAMETERS params = {};
            params.BackBufferWidth = params.BackBufferHeight = 16;
            params.BackBufferFormat = D3DFMT_A8R8G8B8;
            params.SwapEffect = D3DSWAPEFFECT_DISCARD;
            params.Windowed = 1;
            Dx9D3dGet()->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                      &context->device);
            D3d9InjectFault("CreateVertexBuffer", 0, E_OUTOFMEMORY);
            Dx9BufferAlloc(context, DX9_BUFFER_VERTEX, 12, 1, false);
        },
        testing::ExitedWithCode(1), "report DxBuffer");
}

}  // namespace
