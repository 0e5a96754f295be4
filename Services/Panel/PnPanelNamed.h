// The lookup of the per-kind operations by control name: scripts name the control, so an
// unknown name or a control of another class is an Error line and null, never an assertion.
//
// Thread: the one that runs the scripts and pumps the panels.
#pragma once

#include "Core/Platform/Common/Log.h"
#include "Services/Panel/PnPanel.h"

namespace NPanel {

// The named control of the panel; null with an Error line naming call when there is none.
CControl* PanelNamedControl(HPanel panel, const char* name, const char* call);

// The named control when it is of class T; else an Error line ("is not " kind) and null.
template <class T>
T* NamedControlOf(HPanel panel, const char* name, const char* call, const char* kind) {
    CControl* control = PanelNamedControl(panel, name, call);
    if (!control)
        return nullptr;
    auto* typed = dynamic_cast<T*>(control);
    if (!typed)
        LogWrite(LOG_TYPE_ERROR, "Error: %s: control \"%s\" is not %s", call, name, kind);
    return typed;
}

}  // namespace NPanel
