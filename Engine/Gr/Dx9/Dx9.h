// The built-in back end: the driver interface executed on the Direct3D 9 stand-in.
//
// Dx9DdiEntry is the GrDdi entry the application registers at start-up. The back end
// belongs to the thread of its first call until its last context is destroyed; every
// function here runs on that thread, nothing is locked. Contexts are indexed by device
// id; index 0 carries the device-less adapter queries.
//
// Beside the command buffers each context owns an immediate-drawing object (IGrDdi):
// lines and triangles drawn at once with one transform, and occlusion queries counting
// the pixels of such triangles.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Services/Handle/RefObject.h"

namespace Platform {
class IDirect3DDevice9;
}

// The immediate-drawing channel of a device, in slot order after IRefCount's three.
class IGrDdi : public IRefCount {
public:
    // Line list of lineCount lines; vertices of 16 bytes: x, y, z and a packed ARGB colour.
    virtual i32 DrawLines(u32 lineCount, const void* vertices) = 0;
    // Starts counting pixels into query index (created when the entry is empty).
    virtual void BeginQuery(u32 index) = 0;
    // Creates the occlusion query of index; false when the device refuses it.
    virtual bool CreateQuery(u32 index) = 0;
    virtual void ReleaseQuery(u32 index) = 0;
    // Triangle list of 12-byte vertices (x, y, z) and 32-bit indices.
    virtual i32 DrawIndexedTriangles(u32 vertexCount, const void* vertices, u32 triangleCount,
                                     const u32* indices) = 0;
    virtual void EndQuery(u32 index) = 0;
    // The pixel count into *pixels (0 first). Without wait: true when the result was ready.
    // With wait: waits while the result is pending; false when it never comes (lost device).
    virtual bool GetQueryResult(u32 index, bool wait, u32* pixels) = 0;
    // The transform of later draws: a x b (row vectors).
    virtual void SetMatrix(const Matrix4x4f& a, const Matrix4x4f& b) = 0;

protected:
    ~IGrDdi() override = default;
};

// The GrDdi entry: executes a command buffer for a context; the result of its last command.
i32 Dx9DdiEntry(u32 contextIndex, u32 bytes, const void* buffer);

// The immediate-drawing object of a context (asserted to exist); on the back end's thread.
IGrDdi* Dx9ContextGetDdi(u32 contextIndex);

// Bytes of vertex and index buffers every live context holds (diagnostics and tests).
u64 Dx9BufferBytes();

// The device of context 1 (the first device created), or null; for script modules that
// talk to the device directly.
Platform::IDirect3DDevice9* Dx9GetD3dDevice();

// Extension callbacks run around every device reset: release before it, restore after it,
// in registration order; shared by every device, freed with the last one (a device that
// goes earlier must not take the others' registrations with it). Called by the demo's
// script module that talks to the device directly. A pair already registered is not added
// again: a script that creates its resources, destroys them and creates them again would
// otherwise have them released and restored twice at each reset.
void Dx9ExtensionAdd(void (*release)(), void (*restore)());

// The application's information hook: receives the device description once per process,
// after the first device was created (installing a hook arms it again). Null (the
// default) drops it.
using Dx9InfoHook = void (*)(const char* title, const char* text);
void Dx9SetInfoHook(Dx9InfoHook hook);

// Replaces the mask bits of the x87 control word by those of value; the previous word.
// x86-64 computes in SSE, whose precision this word does not govern, so the word is read
// and left as it is: the interface stays for callers that bracket their work with it.
u32 Dx9FpuSetControl(u32 mask, u32 value);

// Start-up step: registers Dx9DdiEntry as the built-in entry and the exit check of the
// Direct3D binding.
void Dx9Startup();
