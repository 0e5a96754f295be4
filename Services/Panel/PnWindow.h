// The process-wide table of panel windows: the roots of the control trees that the
// colour-scheme switch repaints. A window takes a slot when it is created and gives it
// back when it closes; the slot's index is the window's id.
//
// Thread: the one that creates the windows and pumps them. Nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/User/User.h"

namespace NPanel {

class CControl;

// A slot for window (the root of a tree) and its HWND (null while it has none): the most
// recently freed id, else a new one.
unsigned PanelWindowSlotAdd(CControl* window, Platform::HWND hwnd);
void PanelWindowSlotSetHwnd(unsigned id, Platform::HWND hwnd);
void PanelWindowSlotFree(unsigned id);

}  // namespace NPanel

// Every window passes OnColorSchemeChange down its tree and is invalidated; a window with
// an HWND is invalidated there too.
void PanelRepaintAll();
