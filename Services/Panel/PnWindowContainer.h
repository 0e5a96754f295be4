// NPanel::IWindow::CWindowContainer: keeps a native child window (such as a render
// window) over the control's rectangle in the panel window, each side at least
// WINDOW_CONTAINER_MIN_SIDE pixels. The window stays its creator's: the control never
// destroys it.
//
// Thread: the one that pumps the panels.
#pragma once

#include "Platform/User/User.h"
#include "Services/Panel/PnControl.h"

namespace NPanel {

constexpr int WINDOW_CONTAINER_MIN_SIDE = 4;

class CWindowContainer : public CControl {
public:
    explicit CWindowContainer(Platform::HWND window) : CControl(KIND_PLAIN), m_window(window) {}
    void ArrangeChildren() override;
    void OnResize(const Coord2u* size) override;
    Platform::HWND GetWindow() const { return m_window; }

private:
    void Place();

    Platform::HWND m_window;  // not owned
};

}  // namespace NPanel
