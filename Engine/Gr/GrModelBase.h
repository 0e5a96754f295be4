// CIGrModelBase: the part of a model that a scene knows, its link in an area's model
// list. The full model derives from it; scenes and their users need nothing more.
#pragma once

#include "Core/Collections/List.h"
#include "Services/Handle/RefObject.h"

class CIGrModelBase : public CRefObject {
public:
    // Threads the model into one area's model list; unlinked (pointing to itself) while
    // the model is in no scene. Destruction unlinks it.
    TLink<CIGrModelBase> m_sceneLink;
};
