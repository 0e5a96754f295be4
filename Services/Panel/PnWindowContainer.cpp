/*
 * Keeps a native window in step with its control, moving it after the base class has handled a
 * layout pass or size change.
 */
#include "Services/Panel/PnWindowContainer.h"

#include <algorithm>

#include "Services/Panel/Panel.h"

namespace NPanel {

void CWindowContainer::Place() {
    Coord2i at = GetAbsolutePos();
    // A control of 0 by 50 gives a window of 4 by 50.
    Platform::MoveWindow(m_window, at.x, at.y, std::max(int(m_size.x), WINDOW_CONTAINER_MIN_SIDE),
                         std::max(int(m_size.y), WINDOW_CONTAINER_MIN_SIDE), true);
}

void CWindowContainer::ArrangeChildren() {
    CControl::ArrangeChildren();
    Place();
}

void CWindowContainer::OnResize(const Coord2u* size) {
    CControl::OnResize(size);
    Place();
}

CControl* PnWindowContainerCreate(Platform::HWND window) { return new CWindowContainer(window); }

}  // namespace NPanel
