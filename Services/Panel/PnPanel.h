// NPanel::CPanel: a tool window holding a tree of named controls, reached by scripts
// through an HPanel handle. Its events (close, keys nobody took, moves) go to one
// callback; its controls are found by name at any depth. PanelAdvanceAll pumps the
// panels one message per call.
//
// Thread: the one that runs the scripts and pumps the panels. Nothing is locked.
#pragma once

#include "Services/Handle/Handle.h"
#include "Services/Handle/RefObject.h"
#include "Services/Panel/PnMenu.h"
#include "Services/Panel/PnWindow.h"

namespace NPanel {

enum PanelEvent : unsigned {
    EVENT_CHAR = 0,         // {character, modifiers, 0}
    EVENT_CLOSE = 1,        // {1}; the callback writes 0 to refuse
    EVENT_KEYDOWN = 2,      // {key, modifiers, repeat 0x4000 or 0}
    EVENT_KEYUP = 3,        // {key, modifiers, 0}
    EVENT_POS_CHANGED = 4,  // null
    EVENT_RIGHT_CLICK = 5,  // for scripts; no panel sends it
};
enum PanelFlags : unsigned { PANEL_FLAG_NO_RESIZE = 1, PANEL_FLAG_TOOL_WINDOW = 2 };
// How often a waiting PanelAdvanceAll asks whether the program is quitting.
constexpr unsigned PANEL_QUIT_POLL_MS = 25;

using PanelCallback = int (*)(void* user, unsigned event, int* args);

class CPanel : public CWindow, public CRefObject {
public:
    CPanel(const Platform::wchar* title, int width, int height, PanelCallback callback, void* user, unsigned flags,
           bool createWindow, bool publicHandle, Platform::HWND owner);
    ~CPanel() override;

    // Adds control under the control named parent (null or empty: the panel). A taken
    // name or an unknown parent is refused with an Error line: false, and the control
    // is deleted (nothing else changes).
    bool AddControl(const char* name, const char* parent, CControl* control);
    CControl* FindControl(const char* name) const;
    // False with an Error line for an unknown control or an anchor kind outside the five.
    bool PlaceControl(const char* name, u32 x0, u32 y0, u32 x1, u32 y1);
    bool SetControlCallback(const char* name, ChangeCallback fn, void* context);
    // Refresh of the named control, or of every control for null.
    bool RefreshControls(const char* name);
    // Deletes every control of the table.
    void Reset();
    // The panel and the controls of its table call none of their callbacks any more,
    // queued changes included.
    void DetachCallbacks();

    bool HasPublicHandle() override { return m_hasPublicHandle; }
    // A nested panel is as tall as its content, except one with a height of its own whose
    // first child is a scroll view: that one scrolls its content instead.
    void CalcRect(Rect2i* out, const Coord2u* parentSize) override;
    // The height its content needs counts where the children are placed, not only their
    // sizes: a label and a button below it need the button's bottom, a roll-out its title
    // and frame, and a child anchored to this panel's bottom its own height below its top.
    // A bottom edge of this panel's own anchored at its parent's top gives the height instead.
    void AddChildExtent(CControl* child, Coord2u* out) override;
    bool QueryClose() override;
    int OnChar(int code, int mods) override;
    int OnKeyDown(int key, int mods, int repeat) override;
    int OnKeyUp(int key, int mods) override;
    void NotifyPosChanged() override;
    void OnResize(const Coord2u* size) override;
    void Paint(IPainter* painter) override;

private:
    // CalcRect with the preferred size already measured (null: measured here when needed).
    void PlaceIn(Rect2i* out, const Coord2u* parentSize, const Coord2u* preferred);
    int Send(unsigned event, int* args);

    PanelCallback m_callback;
    void* m_user;
    THash<CControl, THashKeyStrCmp<char>> m_controls;
    unsigned m_panelFlags;
    bool m_hasPublicHandle;
};

// File dialogs owned by the panel's window (null: none). The open dialog starts from the
// initial path's folder with its file name when the file exists, else " "; without an
// initial path both start from the last call's choice. The save dialog appends the
// default extension exactly as given to a chosen name without one; when it does not
// fit the call fails with an Error line. The answer is a buffer that the next call reuses;
// null when cancelled.
const Platform::wchar* PanelGetOpenFileName(CPanel* panel, const Platform::wchar* title, const Platform::wchar* filter,
                                            const Platform::wchar* initialPath);
const Platform::wchar* PanelGetSaveFileName(CPanel* panel, const Platform::wchar* title, const Platform::wchar* filter,
                                            const Platform::wchar* initialPath, const Platform::wchar* defaultExtension);

// ---- The panel interface: panels by handle ("HPanel", key 'panl') ----------------------------
// A null handle is an assertion ("panel"); a handle of another kind fails in the table.
using HPanel = Handle;

// The farthest a panel's window is placed from the screen's origin, in pixels.
constexpr int PANEL_MAX_COORD = 1 << 20;

// A panel with its window (flags: PANEL_FLAG_*; parent: the owner window or null). Null,
// with an Error line, for a size the painter cannot draw (PAINTER_MAX_SIDE, PAINTER_MAX_BYTES).
HPanel PanelCreate(const Platform::wchar* title, int width, int height, PanelCallback callback, void* user,
                   unsigned flags, Platform::HWND parent);
// A frameless pop-up panel at clientPoint (x, y) of owner's client area; it closes when
// it loses activation.
HPanel PanelCreatePopup(const int* clientPoint, int width, int height, Platform::HWND owner,
                        PanelCallback callback, void* user);
// Closes the handle; the panel goes with its last reference.
void PanelDestroy(HPanel panel);
// CPanel::DetachCallbacks: for an owner about to free what the callbacks point at while
// the panel may outlive its handle (a message of its window still being handled).
void PanelDetachCallbacks(HPanel panel);
// Posts WM_CLOSE: the panel's close event decides when the message is dispatched. Nothing
// for a panel without a window of its own (a nested one, or one whose window has closed).
void PanelClose(HPanel panel);
Platform::HWND PanelGetWindow(HPanel panel);  // null without a window of its own
// The panel behind the handle (for the file dialogs and the test driver).
CPanel* PanelGetObject(HPanel panel);
void PanelSetTitle(HPanel panel, const Platform::wchar* title);
void PanelSetFocus(HPanel panel);
// The normal window rectangle and the maximised state (as last known without a window).
void PanelGetPlacement(HPanel panel, int* x, int* y, int* width, int* height, int* maximized);
// Whether a panel window of width x height fits the painter's bitmaps; else false with the
// Error line "Error: <call>: a panel of <width> x <height> pixels is too large", or "... has
// a negative size" when a side is below 0. Callers that read sizes wider than int check
// them here before narrowing them.
bool PanelSizeAllowed(const char* call, i64 width, i64 height);
// Moves the window and maximises it when asked. Without a window, or for a size
// PanelCreate refuses or a place past PANEL_MAX_COORD, it is refused with an Error line:
// false, nothing changes.
bool PanelSetPlacement(HPanel panel, int x, int y, int width, int height, int maximized);
// CPanel::AddControl of a control made elsewhere.
bool PanelAddControl(HPanel panel, const char* name, const char* parent, CControl* control);
// A nested panel with a handle of its own (null when refused), or without one.
HPanel PanelAddPanel(HPanel panel, PanelCallback callback, void* user, const char* name, const char* parent);
bool PanelAddSubPanel(HPanel panel, const char* name, const char* parent);
bool PanelPlace(HPanel panel, const char* name, u32 x0, u32 y0, u32 x1, u32 y1);
void PanelReset(HPanel panel);
bool PanelSetCallback(HPanel panel, const char* name, ChangeCallback fn, void* context);
bool PanelSetValue(HPanel panel, const char* name);
// Of the named control, or of the panel for null; false (0 x 0) for an unknown name.
bool PanelGetPreferredSize(HPanel panel, const char* name, int* width, int* height);
// The block a control owns (freed with it, or when replaced); null for an unknown name.
void* PanelGetControlData(HPanel panel, const char* name);
bool PanelSetControlData(HPanel panel, const char* name, void* data);
// The named control's value as its value text gives it ("%g"); a control without one
// (a label) gives 0, and an Error line names it. PanelSetFloat is false when the control
// refuses the text (an Error line names it) or the name is unknown.
float PanelGetFloat(HPanel panel, const char* name);
bool PanelSetFloat(HPanel panel, const char* name, float value);
// Shows menu (PnMenuPopup) at (x, y) from the named control's corner (the panel's for
// null or an unknown name); the chosen id or -1. -1 without showing it when the panel's
// tree has no window.
int PanelMenuPopup(HPanel panel, const char* name, HMenu menu, int x, int y);
int PanelMenuPopupWindow(Platform::HWND window, HMenu menu, int x, int y);

// With no panel window open, 0 at once. With wait 0 and nothing waiting, 1. Otherwise
// takes and dispatches one message (waiting for it) and answers whether a window is open.
// A quit (WM_QUIT) answers 0 and stays posted. quitting, when given, is asked before
// and, while waiting, every PANEL_QUIT_POLL_MS: true answers 0 (the program is ending
// through a quit that posts no WM_QUIT to this thread).
int PanelAdvanceAll(int wait, bool (*quitting)() = nullptr);

}  // namespace NPanel
