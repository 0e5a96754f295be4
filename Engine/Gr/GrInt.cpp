#include "Engine/Gr/GrInt.h"

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrId.h"

namespace {

// The handle kinds whose objects are id objects of one type, by type.
constexpr u32 GR_ID_HANDLE_KEY[DDI_IDS] = {
    HANDLE_KEY_ANY,     // collages
    HandleKey("grdv"),  // devices
    HandleKey("grgm"),  // dynasets
    HANDLE_KEY_ANY,     // frusta
    HandleKey("grgm"),  // geosets
    HANDLE_KEY_ANY,     // vertex buffers
    HandleKey("grmd"),  // models
    HandleKey("grpg"),  // perf graphs
    HANDLE_KEY_ANY,     // shaders
    HANDLE_KEY_ANY,     // textures
};

// The id object of the type behind a handle. A wrong type logs an Error line; from
// an engine caller it, a null handle and a handle of another kind are assertions,
// from a script they give null (a null handle or another kind with an Error line).
CIGrIdObject* ObjectFromHandle(u32 type, Handle handle, bool fromScript) {
    if (!ASSERT(type < DDI_IDS))
        return nullptr;
    u32 key = GR_ID_HANDLE_KEY[type];
    auto* ptr = dynamic_cast<CIGrIdObject*>(fromScript ? HandleFindObject(handle, key) : HandleGetObject(handle, key));
    if (!ptr) {
        if (fromScript)
            LogWrite(LOG_TYPE_ERROR, "Handle does not name an id object of type %u.\n", type);
        else
            ASSERT(ptr);
        return nullptr;
    }
    if (u32(ptr->m_type) == type)
        return ptr;
    LogWrite(LOG_TYPE_ERROR, "Unexpected type on id object.  Expected %u, got %u.\n", type, u32(ptr->m_type));
    if (!fromScript)
        ASSERT_TEXT("ptr->m_type == type");
    return nullptr;
}

}  // namespace

CIGrIdObject::CIGrIdObject(u32 type) : m_id(DDI_INVALID_ID), m_type(i32(type)) {
    if (!ASSERT(type < DDI_IDS)) {
        m_type = DDI_IDS;
        return;
    }
    m_id = IGrIdMgr(type).Add(this);
}

CIGrIdObject::~CIGrIdObject() {
    ASSERT((m_id != DDI_INVALID_ID) == (m_type < DDI_IDS));
    if (m_id != DDI_INVALID_ID)
        FreeId();
}

void CIGrIdObject::TakeId(u32 type) {
    if (!ASSERT(m_id == DDI_INVALID_ID) || !ASSERT(m_type == DDI_IDS) || !ASSERT(type < DDI_IDS))
        return;
    m_id = IGrIdMgr(type).Add(this);
    m_type = i32(type);
}

void CIGrIdObject::FreeId() {
    if (!ASSERT(m_id != DDI_INVALID_ID) || !ASSERT(m_type < DDI_IDS))
        return;
    GrIdRelease(u32(m_type), m_id);
    IGrIdMgr(u32(m_type)).Free(m_id);
    m_id = DDI_INVALID_ID;
    m_type = DDI_IDS;
}

TIdMgr<CIGrIdObject>& IGrIdMgr(u32 type) {
    if (!ASSERT(type < DDI_IDS))
        type = 0;
    return IGrIdMgrs()[type];
}

CIGrIdObject* IGrIdDerefFailed(u32 type, i32 id) {
    if (!ASSERT(type < DDI_IDS))
        return nullptr;
    // Find, not Get: an id the table does not hold is this message, not the table's
    // assertion.
    CIGrIdObject* ptr = IGrIdMgr(type).Find(id);
    if (!ptr) {
        LogWrite(LOG_TYPE_ERROR, "Dereferenced id object of type %u is null.\n", type);
        ASSERT(ptr);
        return nullptr;
    }
    if (u32(ptr->m_type) != type) {
        ASSERT_TEXT("ptr->m_type == type");
        return nullptr;
    }
    return ptr;
}

CIGrIdObject* IGrIdObjectFromHandle(u32 type, Handle handle) { return ObjectFromHandle(type, handle, false); }

CIGrIdObject* IGrIdObjectFromScriptHandle(u32 type, Handle handle) { return ObjectFromHandle(type, handle, true); }

bool IGrIdExists(u32 type, i32 id) {
    if (!ASSERT(type < DDI_IDS))
        return false;
    return IGrIdMgr(type).Exists(id);
}
