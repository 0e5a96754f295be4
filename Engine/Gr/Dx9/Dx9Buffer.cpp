// The buffer allocator of a context, binding, the end-of-frame work and the dynamic
// vertex ring.
#include "Engine/Gr/Dx9/Dx9Buffer.h"

#include <algorithm>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Handle/BlockPool.h"

using IDx9::DxBuffer;
using IDx9::DxBufferAlloc;
using IDx9::DxContext;
using namespace Platform;

namespace {

constexpr const char* DX9_BUFFER_TAG = "DxBufferAlloc";
constexpr u32 DX9_BUFFER_LISTS_SHARED = 0;
constexpr u32 DX9_BUFFER_LISTS_DEDICATED = 1;
constexpr u32 DX9_DISCARD_LOCK_BYTES = 2;  // one index: every buffer holds at least that

// Each buffer sits on two lists at once: buffers, which gives the expiry order, and one of the
// four lists by kind and ownership. The context holds this object through an untyped pointer that
// AllocatorOf casts back.
struct Allocator {
    static void* operator new(size_t bytes) { return MemAlloc(bytes, true, __FILE__, __LINE__); }
    static void operator delete(void* block) { MemFree(block); }

    TList<DxBufferAlloc> allocations = LIST_DECLARE(DxBufferAlloc, allocLink);
    TList<DxBuffer> buffers = LIST_DECLARE(DxBuffer, bufferLink);  // least recently used first
    // [kind][DX9_BUFFER_LISTS_*]
    TList<DxBuffer> lists[2][2] = {{LIST_DECLARE(DxBuffer, kindLink), LIST_DECLARE(DxBuffer, kindLink)},
                                   {LIST_DECLARE(DxBuffer, kindLink), LIST_DECLARE(DxBuffer, kindLink)}};
    TList<DxBufferAlloc> discard = LIST_DECLARE(DxBufferAlloc, discardLink);
    u64 discardBytes = 0;  // sizes of the allocations on the discard list
    u32 frame = 1;  // skips 0 when it wraps
    CBlockPool pool;
};

// The ring keeps a copy of what was appended this frame: a write-only buffer cannot be
// read back when the ring grows.
struct VertexRing {
    static void* operator new(size_t bytes) { return MemAlloc(bytes, true, __FILE__, __LINE__); }
    static void operator delete(void* block) { MemFree(block); }

    IDirect3DVertexBuffer9* buffer = nullptr;
    u32 capacity = 0;
    // Largest capacity an append has left the ring with. Dx9DynamicVertexRingInit can set an
    // existing ring back to its start size; the next growth then returns to this size at least.
    u32 highWater = DX9_RING_START_BYTES;
    u32 used = 0;
    // The range Dx9DynamicVertexRingAppend handed out last. One range is enough because each
    // append sends the previous one before it records its own.
    u32 pendingOffset = 0, pendingBytes = 0;  // appended, not yet sent to the buffer
    TFArray<u8> copy;                         // capacity bytes
};

Allocator* AllocatorOf(DxContext* context) { return static_cast<Allocator*>(context->bufferAllocator); }
VertexRing* RingOf(DxContext* context) { return static_cast<VertexRing*>(context->dynamicVertexRing); }

// Created on first allocation, and again on the first one after Dx9BuffersReleaseAll, so other
// functions must expect a null allocator.
Allocator* AllocatorEnsure(DxContext* context) {
    if (!context->bufferAllocator)
        context->bufferAllocator = new Allocator();
    return AllocatorOf(context);
}

// Takes the pointer by reference and clears it, so releasing the same field twice does nothing the
// second time.
template <class T>
void ReleaseObject(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

// The last failure of a create decides: driver-internal errors are reported at present,
// exhausted system memory ends the process.
void CreateFailed(DxContext* context, HRESULT result) {
    if (result == D3DERR_DRIVERINTERNALERROR)
        context->errorPending = 1;
    else if (result == E_OUTOFMEMORY)
        ErrorFatal(5, "DxBuffer", __FILE__, __LINE__, nullptr);
}

// Default pool, default pool after evicting managed resources, then system memory.
HRESULT CreateD3dBuffer(DxContext* context, Dx9BufferKind kind, u32 bytes, DxBuffer* buffer) {
    DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
    // Direct3D 9 wants this flag on buffers that software vertex processing reads.
    if (context->softwareVertexProcessing)
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    const D3DPOOL pools[3] = {D3DPOOL_DEFAULT, D3DPOOL_DEFAULT, D3DPOOL_SYSTEMMEM};
    HRESULT result = E_FAIL;
    for (u32 attempt = 0; attempt < 3; ++attempt) {
        // Eviction drops the video memory copies of managed resources. The runtime uploads them
        // again on use, so the default pool gets a second chance before the slower system memory.
        if (attempt == 1)
            context->device->EvictManagedResources();
        result = kind == DX9_BUFFER_INDEX ? context->device->CreateIndexBuffer(bytes, usage, D3DFMT_INDEX16,
                                                                              pools[attempt], &buffer->index, nullptr)
                                          : context->device->CreateVertexBuffer(bytes, usage, 0, pools[attempt],
                                                                               &buffer->vertex, nullptr);
        // A driver-internal error ends the attempts at once, since another pool would not cure it;
        // other failures move on to the next attempt.
        if (SUCCEEDED(result) || result == D3DERR_DRIVERINTERNALERROR)
            break;
    }
    return result;
}

// Makes the D3D object and puts the buffer on the usage list only; the caller must still link it
// into the shared or dedicated list of its kind. Nothing is linked before the create has
// succeeded, so the failure path only destroys and frees the record.
DxBuffer* BufferCreate(DxContext* context, Allocator* allocator, Dx9BufferKind kind, u32 bytes, bool dynamic) {
    if (!ASSERT(context->device))
        return nullptr;
    auto* buffer = new (MemAlloc(sizeof(DxBuffer), true, __FILE__, __LINE__)) DxBuffer();
    HRESULT result = CreateD3dBuffer(context, kind, bytes, buffer);
    if (FAILED(result)) {
        buffer->~DxBuffer();
        MemFree(buffer);
        CreateFailed(context, result);
        return nullptr;
    }
    buffer->dynamic = dynamic;
    buffer->capacity = bytes;
    // A new buffer counts as used now. With the zero it starts from, a buffer made in frame 601
    // would meet the expiry limit of 601 at the end of that same frame.
    buffer->lastUsed = allocator->frame;
    buffer->allocations.SetOwner(buffer);
    allocator->buffers.Link(buffer);
    return buffer;
}

// Dissolves the buffer's ring: its allocations stay live but lose their space.
void DetachAllocations(DxBuffer* buffer) {
    buffer->allocations.DetachAll();
    buffer->allocations.SetOwner(buffer);
}

// A buffer about to go is unbound first: the device would otherwise keep it alive.
void Unbind(DxContext* context, IDirect3DIndexBuffer9* index, IDirect3DVertexBuffer9* vertex) {
    auto& draw = context->drawState;
    if (index && draw.indexBuffer == index) {
        if (context->device)
            context->device->SetIndices(nullptr);
        // The remembered pointer must go too: a later buffer could be created at the same address,
        // and Dx9BufferBindIndices would then skip the SetIndices call it needs.
        draw.indexBuffer = nullptr;
    }
    if (vertex && draw.vertexBuffer == vertex) {
        if (context->device)
            context->device->SetStreamSource(0, nullptr, 0, 0);
        draw.vertexBuffer = nullptr;
        draw.vertexStride = 0;
    }
}

// The allocation records survive, since they belong to the pool and are freed by RecordFree. The
// destructor takes the buffer off its lists; the loop in Dx9BuffersReleaseAll relies on that to
// end.
void BufferDestroy(DxContext* context, DxBuffer* buffer) {
    DetachAllocations(buffer);
    Unbind(context, buffer->index, buffer->vertex);
    ReleaseObject(buffer->index);
    ReleaseObject(buffer->vertex);
    buffer->~DxBuffer();
    MemFree(buffer);
}

void JoinBuffer(DxBufferAlloc* alloc, DxBuffer* buffer, u32 offset, u32 reserved) {
    alloc->offset = offset;
    alloc->reserved = reserved;
    alloc->ring.SetOwner(buffer);  // alone in its ring: one store
    alloc->ring.LinkAfter(&buffer->allocations);
    // The offset already includes any padding, so the cursor grows by exactly the reserved bytes
    // that are added to live.
    buffer->cursor = offset + alloc->size;
    buffer->live += reserved;
}

void DiscardLink(Allocator* allocator, DxBufferAlloc* alloc) {
    allocator->discard.Link(alloc);
    allocator->discardBytes += alloc->size;
}

// Frees the record only. The live count of the buffer is left alone, so a caller that keeps the
// buffer must lower it first, as Dx9BufferFree does.
void RecordFree(Allocator* allocator, DxBufferAlloc* alloc) {
    // Must run before the destructor, which unlinks the record and with that loses the sign that
    // its size was counted.
    if (alloc->discardLink.IsLinked())
        allocator->discardBytes -= alloc->size;
    alloc->guardValue = BUFFER_GUARD_FREED;
    alloc->~DxBufferAlloc();  // leaves the ring and both lists
    allocator->pool.Free(alloc);
}

// First fit over the shared buffers of the kind with the same dynamic flag.
bool CarveShared(Allocator* allocator, Dx9BufferKind kind, DxBufferAlloc* alloc, bool dynamic) {
    TList<DxBuffer>& shared = allocator->lists[kind][DX9_BUFFER_LISTS_SHARED];
    for (DxBuffer* buffer = shared.Head(); buffer; buffer = shared.Next(buffer)) {
        // Static and dynamic data must not share a buffer: the frame end resets a dynamic buffer
        // as a whole, and its first lock in a frame discards everything in it.
        if (buffer->dynamic != u32(dynamic))
            continue;
        u32 free = buffer->capacity - buffer->cursor;
        // Pads the cursor up to a multiple of the stride. With the cursor at 100, stride 32 and
        // size 320, rest is 4 and pad 28: the allocation starts at 128, reserves 348 bytes and
        // leaves the cursor at 448.
        u32 rest = buffer->cursor % alloc->stride;
        u32 pad = rest ? alloc->stride - rest : 0;
        if (u64(pad) + alloc->size <= free) {
            JoinBuffer(alloc, buffer, buffer->cursor + pad, alloc->size + pad);
            return true;
        }
    }
    return false;
}

void RingRelease(DxContext* context) {
    VertexRing* ring = RingOf(context);
    if (!ring)
        return;
    Unbind(context, nullptr, ring->buffer);
    ReleaseObject(ring->buffer);
    ring->copy.Free();
    delete ring;
    context->dynamicVertexRing = nullptr;
}

// Writes bytes of the ring's copy from offset into its buffer.
HRESULT RingSend(VertexRing* ring, u32 offset, u32 bytes) {
    if (!bytes)
        return D3D_OK;
    void* data = nullptr;
    // Offset 0 is the start of a frame or a freshly grown buffer, so old contents may go and the
    // device can continue reading them elsewhere. At other offsets earlier draws of the frame may
    // still be reading, and NOOVERWRITE promises to leave their bytes alone.
    DWORD flags = offset ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD;
    HRESULT result = ring->buffer->Lock(offset, bytes, &data, flags);
    if (FAILED(result))
        return result;
    MemCopy(data, ring->copy.Ptr() + offset, bytes);
    return ring->buffer->Unlock();
}

// Smallest power of two not below value: 700000 gives 1048576, and 0 gives 1. The result is 0 when
// that power would exceed 0x80000000, the largest one a u32 can hold.
u32 NextPowerOfTwo(u64 value) {
    u64 power = 1;
    while (power < value)
        power <<= 1;
    return power > 0x80000000u ? 0 : u32(power);
}

}  // namespace

// ---- Allocations ---------------------------------------------------------------------------

DxBufferAlloc* Dx9BufferAlloc(DxContext* context, Dx9BufferKind kind, u32 stride, u32 count, bool dynamic) {
    // The product is checked in 64 bits before the 32-bit multiplication below: 65536 x 65536
    // would wrap to 0 there. A zero stride would later be a divisor in CarveShared and in First().
    if (!ASSERT(stride) || !ASSERT(u64(stride) * count <= 0xFFFFFFFFu))
        return nullptr;
    Allocator* allocator = AllocatorEnsure(context);
    u32 bytes = stride * count;
    auto* alloc = new (allocator->pool.Alloc(sizeof(DxBufferAlloc), DX9_BUFFER_TAG)) DxBufferAlloc();
    alloc->guardValue = BUFFER_GUARD_VALUE;
    alloc->stride = stride;
    alloc->size = bytes;
    allocator->allocations.Link(alloc);
    // Dynamic allocations wait for the frame end from birth, so callers need not free them. The
    // size must be set by now because DiscardLink adds it to discardBytes.
    if (dynamic)
        DiscardLink(allocator, alloc);
    // A dedicated buffer has exactly the size of its allocation. Dx9BufferFree recognises it by
    // that equality and destroys the buffer together with the allocation.
    if (bytes >= DX9_BUFFER_OWN_BYTES) {
        DxBuffer* buffer = BufferCreate(context, allocator, kind, bytes, dynamic);
        if (!buffer) {
            // Takes the record off the allocation and discard lists again and corrects
            // discardBytes, so a failed request leaves no trace in the allocator.
            RecordFree(allocator, alloc);
            return nullptr;
        }
        allocator->lists[kind][DX9_BUFFER_LISTS_DEDICATED].Link(buffer);
        JoinBuffer(alloc, buffer, 0, bytes);
        return alloc;
    }
    if (CarveShared(allocator, kind, alloc, dynamic))
        return alloc;
    DxBuffer* buffer = BufferCreate(context, allocator, kind, DX9_BUFFER_SHARED_BYTES, dynamic);
    if (!buffer) {
        RecordFree(allocator, alloc);
        return nullptr;
    }
    allocator->lists[kind][DX9_BUFFER_LISTS_SHARED].Link(buffer, LIST_LINK_AFTER);
    // Offset 0 suits every stride, so no padding is needed, and a size below DX9_BUFFER_OWN_BYTES
    // fits an empty shared buffer.
    JoinBuffer(alloc, buffer, 0, bytes);
    return alloc;
}

void* Dx9BufferLock(DxContext* context, DxBufferAlloc* alloc) {
    DxBuffer* buffer = alloc->Buffer();
    Allocator* allocator = AllocatorOf(context);
    if (!ASSERT(alloc->guardValue == BUFFER_GUARD_VALUE) || !ASSERT(buffer) || !ASSERT(allocator))
        return nullptr;
    // The first lock of a dynamic buffer in a frame discards last frame's contents, so the device
    // need not finish with them. Later locks in the frame must keep what neighbouring allocations
    // wrote. Static buffers keep their contents here in every case, and NOOVERWRITE holds because
    // each allocation has its own range.
    DWORD flags = buffer->dynamic && buffer->lastLocked != allocator->frame ? D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK
                                                                            : D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
    // Without hints the lock keeps the contents and may wait until the device has finished reading
    // the buffer.
    if (context->adapter.compatFlags & DX9_COMPAT_NO_LOCK_HINTS)
        flags = 0;
    void* data = nullptr;
    HRESULT result = buffer->vertex ? buffer->vertex->Lock(alloc->offset, alloc->size, &data, flags)
                                    : buffer->index->Lock(alloc->offset, alloc->size, &data, flags);
    if (result == D3DERR_DRIVERINTERNALERROR)
        context->errorPending = 1;
    if (FAILED(result))
        return nullptr;
    // Set only after success: if a discarding lock fails, the next lock of the frame still
    // discards.
    buffer->lastLocked = allocator->frame;
    return data;
}

// Finds the D3D buffer through the allocation's ring, so no frame end may come between lock and
// unlock: it could free or detach the allocation while the buffer stays locked.
void Dx9BufferUnlock(DxBufferAlloc* alloc) {
    DxBuffer* buffer = alloc->Buffer();
    if (!ASSERT(buffer))
        return;
    if (buffer->vertex)
        buffer->vertex->Unlock();
    else
        buffer->index->Unlock();
}

void Dx9BufferFree(DxContext* context, DxBufferAlloc* alloc) {
    Allocator* allocator = AllocatorOf(context);
    if (!ASSERT(alloc->guardValue == BUFFER_GUARD_VALUE) || !ASSERT(allocator))
        return;
    // A detached allocation has no buffer and skips this block; just its record is freed.
    if (DxBuffer* buffer = alloc->Buffer()) {
        if (buffer->capacity == alloc->reserved) {
            alloc->ring.Unlink();
            BufferDestroy(context, buffer);
        } else {
            // Only live shrinks. The cursor stays, so the hole is not handed out again until the
            // buffer is reset as a whole.
            buffer->live -= alloc->reserved;
        }
    }
    RecordFree(allocator, alloc);
}

// An allocation already on the list is left as it is; linking it again would count its size twice
// in discardBytes, while RecordFree subtracts it once.
void Dx9BufferDiscard(DxContext* context, DxBufferAlloc* alloc) {
    Allocator* allocator = AllocatorOf(context);
    if (ASSERT(alloc->guardValue == BUFFER_GUARD_VALUE) && ASSERT(allocator) && !alloc->discardLink.IsLinked())
        DiscardLink(allocator, alloc);
}

namespace {

// Binding marks the buffer used: it moves to the end of the least-recently-used order.
DxBuffer* MarkUsed(DxContext* context, DxBufferAlloc* alloc) {
    Allocator* allocator = AllocatorOf(context);
    DxBuffer* buffer = alloc->Buffer();
    if (!ASSERT(alloc->guardValue == BUFFER_GUARD_VALUE) || !ASSERT(allocator) || !ASSERT(buffer))
        return nullptr;
    buffer->lastUsed = allocator->frame;
    if (allocator->buffers.Tail() != buffer)  // relinking the tail at the tail would drop it
        allocator->buffers.Link(buffer);
    return buffer;
}

}  // namespace

void Dx9BufferBindIndices(DxContext* context, DxBufferAlloc* alloc) {
    DxBuffer* buffer = MarkUsed(context, alloc);
    if (!buffer || !ASSERT(buffer->index))
        return;
    // Allocations carved from one shared buffer need no new device call, as the index buffer is
    // set as a whole and the draw selects its part by First().
    if (context->drawState.indexBuffer == buffer->index)
        return;
    context->device->SetIndices(buffer->index);
    context->drawState.indexBuffer = buffer->index;
}

void Dx9BufferBindVertices(DxContext* context, DxBufferAlloc* alloc) {
    DxBuffer* vertexBuffer = MarkUsed(context, alloc);
    // Dx9BufferAlloc leaves fvf at zero, so whoever fills vertices must set it before they can be
    // bound.
    if (!ASSERT(vertexBuffer) || !ASSERT(vertexBuffer->vertex) || !ASSERT(alloc->fvf))
        return;
    auto& draw = context->drawState;
    // The stride is compared too, because allocations in one shared buffer can have different
    // vertex sizes.
    if (draw.vertexBuffer == vertexBuffer->vertex && draw.vertexStride == alloc->stride)
        return;
    // The stream starts at byte 0 whatever the allocation. Offsets are multiples of the stride, so
    // an allocation at 128 with stride 32 is reached as vertex 4, the value of First().
    context->device->SetStreamSource(0, vertexBuffer->vertex, 0, alloc->stride);
    draw.vertexBuffer = vertexBuffer->vertex;
    draw.vertexStride = alloc->stride;
}

// ---- Release of ids --------------------------------------------------------------------------

namespace {

// Serves both slot arrays; field names the member that holds the upload. An id beyond the array
// has no slot and is ignored.
template <class Slot, class Field>
void ReleaseSlot(DxContext* context, TFArray<Slot>& slots, i32 id, Field Slot::*field) {
    if (id < 0 || u32(id) >= slots.Count())
        return;
    DxBufferAlloc* alloc = slots[u32(id)].*field;
    // Empties the whole slot, so the pointer is read out first. The upload itself is only queued,
    // because draws of this frame may still use it.
    slots[u32(id)] = {};
    if (alloc && context->bufferAllocator)
        Dx9BufferDiscard(context, alloc);
}

}  // namespace

void Dx9BufferReleaseGeoset(DxContext* context, i32 geosetId) {
    ReleaseSlot(context, context->geosetSlots, geosetId, &IDx9::DxGeosetIb::index);
}

void Dx9BufferReleaseVertexBuffer(DxContext* context, i32 vertexBufferId) {
    ReleaseSlot(context, context->vertexBufferSlots, vertexBufferId, &IDx9::DxGeosetVb::vertex);
}

// ---- Frame and device ----------------------------------------------------------------------

void Dx9BuffersFrameEnd(DxContext* context) {
    // The ring's buffer and capacity stay. With used at 0 the next append starts at offset 0,
    // which makes RingSend discard the old contents. This precedes the allocator check because a
    // context can have a ring without an allocator.
    if (VertexRing* ring = RingOf(context))
        ring->used = ring->pendingOffset = ring->pendingBytes = 0;
    Allocator* allocator = AllocatorOf(context);
    if (!allocator)
        return;
    // Must precede the buffer walk: it brings the live counts up to date for the compaction test
    // and empties the dynamic buffers before their cursors are reset. Each free takes the head off
    // the list, which ends the loop.
    while (DxBufferAlloc* alloc = allocator->discard.Head())
        Dx9BufferFree(context, alloc);
    DxBuffer* next = nullptr;
    for (DxBuffer* buffer = allocator->buffers.Head(); buffer; buffer = next) {
        // Read before the body runs, since BufferDestroy may free the current buffer.
        next = allocator->buffers.Next(buffer);
        // Counts binds, not locks: a buffer last bound in frame 10 goes at the end of frame 611.
        // The unsigned difference stays usable when the frame counter wraps.
        if (allocator->frame - buffer->lastUsed >= DX9_BUFFER_EXPIRY_FRAMES) {
            BufferDestroy(context, buffer);
            continue;
        }
        if (buffer->dynamic) {
            buffer->cursor = buffer->live = 0;
            continue;
        }
        // For a shared buffer of 262144 bytes the limits are 196608 handed out and 65536 live, so
        // 200000 and 60000 qualify. Dividing first keeps the product within 32 bits. The remaining
        // live data is not moved but given up.
        if (buffer->cursor > buffer->capacity / 4 * 3 && buffer->live < buffer->capacity / 4) {
            DetachAllocations(buffer);
            buffer->cursor = buffer->live = 0;
            // A discard lock drops the whole buffer's contents whatever its range; the
            // smallest range costs no upload at the unlock.
            void* data = nullptr;
            HRESULT result = buffer->vertex ? buffer->vertex->Lock(0, DX9_DISCARD_LOCK_BYTES, &data, D3DLOCK_DISCARD)
                                            : buffer->index->Lock(0, DX9_DISCARD_LOCK_BYTES, &data, D3DLOCK_DISCARD);
            if (SUCCEEDED(result))
                buffer->vertex ? buffer->vertex->Unlock() : buffer->index->Unlock();
        }
    }
    // Advanced last, so the expiry test above used the frame now ending. From here lastLocked
    // differs from the frame and dynamic buffers discard on their next lock. Zero is skipped
    // because it is the lastLocked of a buffer never locked.
    if (!++allocator->frame)
        allocator->frame = 1;
}

void Dx9BuffersBound(DxContext* context) {
    Allocator* allocator = AllocatorOf(context);
    // Not allowed inside a batch: recycling frees allocations that the batch may still be drawing
    // from.
    if (allocator && allocator->discardBytes >= DX9_FRAME_HELD_BYTES && ASSERT(!context->drawInBatch))
        Dx9BuffersFrameEnd(context);
}

// Adds whole capacities, including unused and freed space in shared buffers. The ring's system
// memory copy is not counted.
u64 Dx9BuffersHeldBytes(DxContext* context) {
    u64 bytes = 0;
    if (Allocator* allocator = AllocatorOf(context)) {
        for (DxBuffer* buffer = allocator->buffers.Head(); buffer; buffer = allocator->buffers.Next(buffer))
            bytes += buffer->capacity;
    }
    if (VertexRing* ring = RingOf(context))
        bytes += ring->capacity;
    return bytes;
}

// Direct3D 9 refuses a device reset while default-pool buffers exist. Records go before buffers,
// and the allocator last, since its pool holds the records. The slot arrays are emptied because
// their pointers led into that pool.
void Dx9BuffersReleaseAll(DxContext* context) {
    ASSERT(!context->drawInBatch);
    if (Allocator* allocator = AllocatorOf(context)) {
        while (DxBufferAlloc* alloc = allocator->allocations.Head())
            RecordFree(allocator, alloc);
        while (DxBuffer* buffer = allocator->buffers.Head())
            BufferDestroy(context, buffer);
        delete allocator;
        context->bufferAllocator = nullptr;
    }
    context->geosetSlots.Free();
    context->vertexBufferSlots.Free();
    auto& draw = context->drawState;
    draw.indexBuffer = nullptr;
    draw.vertexBuffer = nullptr;
    draw.vertexStride = 0;
    RingRelease(context);
}

// ---- Dynamic vertex ring -----------------------------------------------------------------------

bool Dx9DynamicVertexRingInit(DxContext* context) {
    if (!ASSERT(context->device))
        return false;
    if (!context->dynamicVertexRing)
        context->dynamicVertexRing = new VertexRing();
    VertexRing* ring = RingOf(context);
    ReleaseObject(ring->buffer);
    if (FAILED(context->device->CreateVertexBuffer(DX9_RING_START_BYTES, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                                   D3DPOOL_DEFAULT, &ring->buffer, nullptr))) {
        // With no buffer and no capacity the ring adds nothing to the held bytes, and the next
        // append tries to create it again.
        ring->capacity = 0;
        return false;
    }
    ring->capacity = DX9_RING_START_BYTES;
    ring->copy.SetCount(ring->capacity);
    return true;
}

void* Dx9DynamicVertexRingAppend(DxContext* context, u32 bytes, u32* offset) {
    VertexRing* ring = RingOf(context);
    if ((!ring || !ring->buffer) && !Dx9DynamicVertexRingInit(context))
        return nullptr;
    ring = RingOf(context);
    // What was appended before and not sent yet goes first: the copy is the ring's truth.
    if (FAILED(Dx9DynamicVertexRingUnlock(context)))
        return nullptr;
    if (u64(ring->used) + bytes > ring->capacity) {
        // With capacity 524288, used 500000 and 100000 more bytes, the sum 1124288 rounds up to
        // 2097152. Adding the old capacity makes the ring at least double, so growth stays rare.
        u32 capacity = std::max(ring->highWater, NextPowerOfTwo(u64(ring->capacity) + ring->used + bytes));
        // The larger buffer is created before the old one is released, so if the device refuses it
        // the ring still has its buffer and contents.
        IDirect3DVertexBuffer9* grown = nullptr;
        if (!capacity || FAILED(context->device->CreateVertexBuffer(capacity, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                    0, D3DPOOL_DEFAULT, &grown, nullptr)))
            return nullptr;
        Unbind(context, nullptr, ring->buffer);
        ReleaseObject(ring->buffer);
        ring->buffer = grown;
        ring->capacity = capacity;
        ring->copy.SetCount(capacity);
        // Sends everything appended this frame at its old place, so offsets handed out before the
        // growth remain valid in the new buffer.
        if (FAILED(RingSend(ring, 0, ring->used)))
            return nullptr;
    }
    *offset = ring->used;
    ring->pendingOffset = ring->used;
    ring->pendingBytes = bytes;
    ring->used += bytes;
    ring->highWater = std::max(ring->highWater, ring->capacity);
    // The pointer leads into the system memory copy, not into the D3D buffer. The caller must
    // write through it and call Dx9DynamicVertexRingUnlock before drawing; a later append may grow
    // the copy and move it.
    return ring->copy.Ptr() + *offset;
}

HRESULT Dx9DynamicVertexRingUnlock(DxContext* context) {
    VertexRing* ring = RingOf(context);
    if (!ring || !ring->buffer)
        return D3D_OK;
    HRESULT result = RingSend(ring, ring->pendingOffset, ring->pendingBytes);
    // Cleared after a failure as well, so the range is not sent twice. The bytes stay in the copy
    // and go out again if the ring grows.
    ring->pendingBytes = 0;
    return result;
}

// Ask for this after the append: growth replaces the buffer, and a pointer taken earlier would be
// stale.
IDirect3DVertexBuffer9* Dx9DynamicVertexRingBuffer(DxContext* context) {
    VertexRing* ring = RingOf(context);
    return ring ? ring->buffer : nullptr;
}
