// CIGrRenderHold: what a device keeps alive for the draw items it has queued but not yet
// flushed. A draw item points at its submodel's constants and names its model by id; the
// back end reads both only when the queue is flushed, which may be long after the render
// call returned (GrDeviceRenderModels leaves the sub-frame open). So the device copies
// each item's constants into an arena of its own and holds one reference to every model
// it rendered, and lets go of both after the flush that carried the items.
//
// The arena keeps its chunks: after the first frames, queueing constants allocates
// nothing. Render thread only.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDdi.h"
#include "Services/Handle/RefObject.h"

// Releases the first count entries of an array of held objects and keeps what a release
// added behind them.
template <class T>
void IGrReleaseHeld(TFArray<T*>* held, u32 count) {
    for (u32 i = 0; i < count; ++i)
        (*held)[i]->Release();
    u32 left = held->Count() - count;
    if (left)
        held->Move(0, count, left);
    held->Trim(left);
}

class CIGrRenderHold {
public:
    CIGrRenderHold() = default;
    // Frees the chunks and releases every held object.
    ~CIGrRenderHold();
    CIGrRenderHold(const CIGrRenderHold&) = delete;
    CIGrRenderHold& operator=(const CIGrRenderHold&) = delete;

    // Room for count constants that stays put until the next AfterFlush; null for 0.
    GrDdiConstant* AllocConstants(u32 count) {
        if (!count)
            return nullptr;
        if (m_current && count <= m_current->capacity - m_used) {
            GrDdiConstant* at = m_current->entries() + m_used;
            m_used += count;
            return at;
        }
        return AllocSlow(count);
    }
    // Holds one reference to object until the flush after the next AfterFlush that is
    // not pinned.
    void Hold(CRefObject* object) {
        object->AddRef();
        m_held.Add(object);
    }
    // While pinned, AfterFlush keeps the held objects (a submission that flushes half
    // way still has items of them to write).
    void Pin(bool pinned) { m_pinned = pinned; }
    // The queued items went out: the arena starts over and, unless pinned, the held
    // objects are released.
    void AfterFlush();
    // Releases everything held, pinned or not (the device is going away).
    void ReleaseAll();

    u32 HeldCount() const { return m_held.Count(); }

private:
    struct Chunk {
        Chunk* next;
        u32 capacity;  // constants that follow the header
        u32 pad;
        GrDdiConstant* entries() { return reinterpret_cast<GrDdiConstant*>(this + 1); }
    };
    static_assert(sizeof(Chunk) % alignof(GrDdiConstant) == 0);

    [[gnu::noinline]] GrDdiConstant* AllocSlow(u32 count);

    Chunk* m_first = nullptr;    // the chunks, in use order
    Chunk* m_current = nullptr;  // the chunk being filled; null before the first
    u32 m_used = 0;              // constants taken from m_current
    bool m_pinned = false;
    TFArray<CRefObject*> m_held;  // one reference each
};
