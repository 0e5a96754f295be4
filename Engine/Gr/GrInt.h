// Id objects: every graphics object a back end keeps a copy of derives from
// CIGrIdObject and holds a driver id of its type from birth until FreeId (or its
// destructor). One TIdMgr per id type hands the ids out (last freed, first reused) and
// finds the object of an id. The lookups check the type and report misuse as an
// assertion, after an Error line that names the types; handles that a script supplied
// go through IGrIdObjectFromScriptHandle, which answers null instead.
//
// Render thread only; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"
#include "Services/Handle/Handle.h"
#include "Services/IdMgr/IdMgr.h"

class CIGrIdObject : public CRefObject {
public:
    // Takes a new id of the type.
    explicit CIGrIdObject(u32 type);
    // Gives up the id when one is still held.
    ~CIGrIdObject() override;

    // Stops being known by the id: every back end holding a copy is told to drop it
    // and the id goes back to the type's manager. The object keeps living, id-less.
    void FreeId();

    i32 GetId() const { return m_id; }
    i32 GetType() const { return m_type; }

    // Interned objects start without an id and take one only when they are kept:
    // CIGrIdObject() leaves m_type DDI_IDS, TakeId gives the object its first id.
    CIGrIdObject() : m_id(DDI_INVALID_ID), m_type(DDI_IDS) {}
    void TakeId(u32 type);

    // DDI_INVALID_ID exactly when m_type is DDI_IDS (the id was given up).
    i32 m_id;
    i32 m_type;
};

// The id managers, by type. Built on first use (after the heap) and destroyed at exit
// before the leak report.
[[gnu::always_inline]] inline TIdMgr<CIGrIdObject>* IGrIdMgrs() {
    static TIdMgr<CIGrIdObject> s_idMgr[DDI_IDS];
    return s_idMgr;
}

// The id manager of a type.
TIdMgr<CIGrIdObject>& IGrIdMgr(u32 type);

// IGrIdDeref's report of a failed lookup; answers null.
CIGrIdObject* IGrIdDerefFailed(u32 type, i32 id);

// The object of a live id, checked to be of the type. Hot: every back-end callback
// starts with it.
inline CIGrIdObject* IGrIdDeref(u32 type, i32 id) {
    if (type < DDI_IDS) {
        CIGrIdObject* ptr = IGrIdMgrs()[type].Find(id);
        if (ptr && u32(ptr->m_type) == type)
            return ptr;
    }
    return IGrIdDerefFailed(type, id);
}
// The id object behind an engine handle, checked to be of the type.
CIGrIdObject* IGrIdObjectFromHandle(u32 type, Handle handle);
// The same for a handle a script supplied: a null handle, a handle of another kind or
// an object of another type logs an Error line and gives null.
CIGrIdObject* IGrIdObjectFromScriptHandle(u32 type, Handle handle);
// Whether the id names a live object of the type's manager; never asserts on the id.
bool IGrIdExists(u32 type, i32 id);
