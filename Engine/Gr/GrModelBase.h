// CIGrModelBase: the part of a model that a scene knows, its id and its link in an
// area's model list. The full model (GrModel.h) derives from it; scenes and their users
// need nothing more.
#pragma once

#include "Core/Collections/List.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrInt.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HGrModel);
constexpr u32 GR_MODEL_KEY = HandleKey("grmd");

class CIGrModelBase : public CIGrIdObject {
public:
    // Takes a model id (DDI_ID_MODEL).
    CIGrModelBase() : CIGrIdObject(DDI_ID_MODEL) {}

    // Threads the model into one area's model list; unlinked (pointing to itself) while
    // the model is in no scene. Destruction unlinks it.
    TLink<CIGrModelBase> m_sceneLink;
};
