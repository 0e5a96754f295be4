// Vertex and index buffers of the back end.
//
// One allocator per context hands out allocations of stride x count bytes. Allocations
// below DX9_BUFFER_OWN_BYTES are carved, first fit, from shared buffers of
// DX9_BUFFER_SHARED_BYTES (each allocation starting at a multiple of its stride); larger
// ones get a buffer of their own. Static geometry (geosets and their vertex buffers) is
// uploaded on first draw and kept per id; dynamic geometry (dynasets, vertices skinned
// in software, depth-sorted indices) is written every frame into allocations that die at
// the next present; released static uploads wait for it too. A program that draws without
// ever presenting would hold all of them: once they pass DX9_FRAME_HELD_BYTES the next
// draw batch recycles them first, as a present would. Every draw they served was sent to
// the device already, and the next lock of a recycled dynamic buffer discards its contents,
// so the device keeps what those draws read. Freed space of a shared buffer comes back only when the buffer is
// compacted (a static buffer more than three quarters handed out and less than a quarter
// live) or destroyed (not bound for DX9_BUFFER_EXPIRY_FRAMES frames): its allocations are
// then detached, and the next draw of their ids uploads them again.
//
// Every buffer is dynamic and write-only, so static and per-frame data share one scheme.
// Everything is released before a device reset and made again lazily afterwards.
#pragma once

#include "Core/Collections/List.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"

constexpr u32 DX9_BUFFER_SHARED_BYTES = 262144;
constexpr u32 DX9_BUFFER_OWN_BYTES = 174762;  // two thirds of a shared buffer
constexpr u32 DX9_BUFFER_EXPIRY_FRAMES = 601;
constexpr u32 DX9_RING_START_BYTES = 524288;
constexpr u32 DX9_FRAME_HELD_BYTES = 1048576;  // discarded bytes that recycle a frame without a present
constexpr u32 BUFFER_GUARD_VALUE = 0xBFFBB0F0;
constexpr u32 BUFFER_GUARD_FREED = 0xDEADBEEF;

// Work-arounds the buffers obey (adapter compatFlags).
constexpr u32 DX9_COMPAT_NO_LOCK_HINTS = 0x100;         // buffers lock without DISCARD / NOOVERWRITE
constexpr u32 DX9_COMPAT_SOFTWARE_SKINNING = 0x20000;  // grouped vertices are always skinned here

// Item flags of a draw that wants its triangles sorted back to front, by the key of a
// triangle: the smallest, the sum or the largest of its three vertex depths.
constexpr u32 DX9_ITEM_SORT_MIN = 0x80000;
constexpr u32 DX9_ITEM_SORT_SUM = 0x100000;
constexpr u32 DX9_ITEM_SORT_MAX = 0x200000;
constexpr u32 DX9_ITEM_SORT_MASK = 0x380000;

// Vertex requirements of a shader pass (added to the target format of a geoset).
constexpr u32 DX9_PASS_NORMAL_WITHOUT_DIFFUSE = 0x10000;
constexpr u32 DX9_PASS_NORMAL = 0x40000;
constexpr u32 DX9_PASS_TANGENT_FRAME = 0x80000;

enum Dx9BufferKind : u32 {
    DX9_BUFFER_INDEX = 0,
    DX9_BUFFER_VERTEX = 1,
};

namespace IDx9 {

struct DxBuffer;

struct DxBufferAlloc {
    CRingLink ring;    // the owner is the DxBuffer; null once detached
    u32 fvf;           // vertex-flag word of the vertices; 0 for index data
    u32 guardValue;    // BUFFER_GUARD_VALUE while live, BUFFER_GUARD_FREED after
    u32 offset;        // bytes inside the buffer, a multiple of stride
    u32 reserved;      // bytes taken from the buffer: size plus alignment padding
    u32 stride;        // bytes per element (vertex size, or 2 for 16-bit indices)
    u32 size;          // stride x count
    TLink<DxBufferAlloc> discardLink;  // in the allocator's discard list until the next present
    TLink<DxBufferAlloc> allocLink;    // in the allocator's list of every live allocation

    DxBuffer* Buffer() const { return static_cast<DxBuffer*>(ring.Owner()); }
    u32 First() const { return offset / stride; }  // first element for the draw
    u32 Count() const { return size / stride; }
};

struct DxBuffer {
    Platform::IDirect3DIndexBuffer9* index;    // index buffers
    Platform::IDirect3DVertexBuffer9* vertex;  // vertex buffers
    u32 cursor;   // bytes handed out from offset 0
    u32 live;     // bytes of live allocations, padding included
    u32 dynamic;  // 1 for buffers of dynamic allocations
    TLink<DxBuffer> bufferLink;  // the allocator's buffers, least recently used first
    TLink<DxBuffer> kindLink;    // shared or dedicated list of its kind
    u32 lastUsed;    // allocator frame of the last bind
    u32 lastLocked;  // allocator frame of the last lock
    u32 capacity;    // bytes
    CRingLink allocations;  // ring of the allocations inside; its owner is this buffer
};

// What a fill hands the draw path.
struct DxBufferFill {
    DxBufferAlloc* vertex;
    u32 fvf;              // vertex-flag word of the vertices
    u32 softwareSkinned;  // transforms were applied here: draw with identity
    DxBufferAlloc* index;  // null: the geometry has no indices
    u32 vertexCount;       // vertices the indices address
};

}  // namespace IDx9

// ---- Allocations ---------------------------------------------------------------------------

// stride x count bytes of a kind; dynamic ones die at the next present. Null when no
// buffer could be made (errorPending set for a driver-internal error; exhausted system
// memory is fatal error 5 "DxBuffer").
IDx9::DxBufferAlloc* Dx9BufferAlloc(IDx9::DxContext* context, Dx9BufferKind kind, u32 stride, u32 count,
                                    bool dynamic);
// The allocation's bytes for writing; null on failure. Dx9BufferUnlock after writing.
void* Dx9BufferLock(IDx9::DxContext* context, IDx9::DxBufferAlloc* alloc);
void Dx9BufferUnlock(IDx9::DxBufferAlloc* alloc);
void Dx9BufferFree(IDx9::DxContext* context, IDx9::DxBufferAlloc* alloc);
// Puts a live allocation on the discard list: freed at the next present.
void Dx9BufferDiscard(IDx9::DxContext* context, IDx9::DxBufferAlloc* alloc);

// Set the device's index buffer or stream 0 (with the allocation's stride) unless the draw
// state holds it already, and mark the buffer used in this frame.
void Dx9BufferBindIndices(IDx9::DxContext* context, IDx9::DxBufferAlloc* alloc);
void Dx9BufferBindVertices(IDx9::DxContext* context, IDx9::DxBufferAlloc* alloc);

// ---- Geometry ------------------------------------------------------------------------------

// Vertex and index space of a geoset item (DDI_CMD_BATCH_DRAW_GEOSET): reused while the
// upload lives, else uploaded in the format the pass requires (passRequirements, the
// DX9_PASS_* bits), skinned here when the device cannot, and with its triangles sorted
// back to front when the item flags ask. False when the item cannot be drawn: bad
// geometry (an index past the vertices, a group past the groups or transforms; one
// throttled Error line names the geoset) or no buffer space.
bool Dx9BufferFillGeoset(IDx9::DxContext* context, u32 passRequirements, const GrDdiDrawItem& item,
                         IDx9::DxBufferFill* out);
// Dynamic vertex and index space of a dynaset item, written by the dynaset itself.
bool Dx9BufferFillDynaset(IDx9::DxContext* context, const GrDdiDrawItem& item, IDx9::DxBufferFill* out);
// Orders the triangles of indices back to front (descending key, equal keys by ascending
// index triple) for an item whose flags meet DX9_ITEM_SORT_MASK; depths holds one value per
// vertex the indices address. Indices past the last whole triangle stay where they are.
void Dx9SortTriangles(u16* indices, u32 indexCount, const float* depths, u32 itemFlags);

// DDI_CMD_RELEASE_ID of a geoset or vertex buffer: its upload goes at the next present.
void Dx9BufferReleaseGeoset(IDx9::DxContext* context, i32 geosetId);
void Dx9BufferReleaseVertexBuffer(IDx9::DxContext* context, i32 vertexBufferId);

// ---- Frame and device ----------------------------------------------------------------------

// At every present: frees the frame's dynamic allocations, recycles dynamic buffers,
// compacts and expires static ones, empties the vertex ring.
void Dx9BuffersFrameEnd(IDx9::DxContext* context);
// Before a draw batch: recycles as Dx9BuffersFrameEnd does once the allocations waiting for
// the next present hold DX9_FRAME_HELD_BYTES or more.
void Dx9BuffersBound(IDx9::DxContext* context);
// Bytes of the buffers and the vertex ring the context holds.
u64 Dx9BuffersHeldBytes(IDx9::DxContext* context);
// Before a reset and at destruction: every buffer, allocation, slot and the ring go.
// Never during a draw batch.
void Dx9BuffersReleaseAll(IDx9::DxContext* context);

// ---- Dynamic vertex ring (immediate drawing) ---------------------------------------------------

// Makes the ring's first buffer (DX9_RING_START_BYTES); false when the device refuses it.
bool Dx9DynamicVertexRingInit(IDx9::DxContext* context);
// bytes of ring space for this frame: the write pointer (null on failure) and in *offset
// its byte offset inside the ring's buffer. The ring grows as needed and keeps what was
// appended this frame. Dx9DynamicVertexRingUnlock sends the written bytes to the buffer.
void* Dx9DynamicVertexRingAppend(IDx9::DxContext* context, u32 bytes, u32* offset);
// 0, or the device's failure; the caller then skips the draw.
Platform::HRESULT Dx9DynamicVertexRingUnlock(IDx9::DxContext* context);
// The ring's buffer for stream binding; null before the first append.
Platform::IDirect3DVertexBuffer9* Dx9DynamicVertexRingBuffer(IDx9::DxContext* context);
