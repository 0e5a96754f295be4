// The panel interface by handle, over CPanel.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnButton.h"
#include "Services/Panel/PnLayout.h"
#include "Services/Panel/PnMenu.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnPanelAdd.h"
#include "Services/Panel/PnPanelNamed.h"
#include "Services/Panel/PnPainter.h"

namespace NPanel {

using namespace Platform;

namespace {

// NewHandle and PanelOf must use the same key: a handle is created under it and looked up under it
// again.
constexpr u32 PANEL_KEY = HandleKey("panl");
// A value text of PanelGetFloat and PanelSetFloat, terminator included.
constexpr unsigned PANEL_FLOAT_TEXT_CHARS = 64;

// The handle-to-object step for the functions below. A null handle is a programming error and
// trips the assertion, unlike a wrong control name, which is only logged. The result may be null,
// so each caller tests it before use.
CPanel* PanelOf(HPanel panel) {
    if (!ASSERT(panel))
        return nullptr;
    return static_cast<CPanel*>(HandleGetObject(panel, PANEL_KEY));
}

HPanel NewHandle(CPanel* panel) { return HandleCreate(panel, "HPanel", PANEL_KEY); }

// Places within PANEL_MAX_COORD of the origin, so that no sum of a place, a size and a
// frame overflows (sizes: PanelSizeAllowed). Scripts gone wrong ask for others: an Error
// line names the call.
bool PlaceAllowed(const char* call, int x, int y) {
    // Both ends of the range are included, and x and y must both lie inside it.
    if (x >= -PANEL_MAX_COORD && x <= PANEL_MAX_COORD && y >= -PANEL_MAX_COORD && y <= PANEL_MAX_COORD)
        return true;
    LogWrite(LOG_TYPE_ERROR, "Error: %s: the place (%d, %d) is too far from the screen", call, x, y);
    return false;
}

// A null name is logged as an empty string, because a null pointer must not reach %s.
CControl* NamedControl(CPanel* panel, const char* name, const char* call) {
    CControl* control = panel->FindControl(name);
    if (!control)
        LogWrite(LOG_TYPE_ERROR, "Error: %s: panel has no control \"%s\"", call, name ? name : "");
    return control;
}

}  // namespace

// Takes 64-bit sizes and refuses negative ones first, which makes the casts to u64 below keep
// their values: -1 cast to u64 would be a huge number and be reported as too large instead of
// negative. A zero width or height passes.
bool PanelSizeAllowed(const char* call, i64 width, i64 height) {
    if (width < 0 || height < 0) {
        LogWrite(LOG_TYPE_ERROR, "Error: %s: a panel of %lld x %lld pixels has a negative size", call,
                 static_cast<long long>(width), static_cast<long long>(height));
        return false;
    }
    // The sides are checked before the product is formed, so the multiplication only ever sees
    // bounded factors. At four bytes a pixel, 1920 x 1080 needs 8,294,400 bytes, which is then
    // held against PAINTER_MAX_BYTES.
    if (u64(width) <= PAINTER_MAX_SIDE && u64(height) <= PAINTER_MAX_SIDE &&
        u64(width) * u64(height) * 4 <= PAINTER_MAX_BYTES)
        return true;
    LogWrite(LOG_TYPE_ERROR, "Error: %s: a panel of %lld x %lld pixels is too large", call, static_cast<long long>(width),
             static_cast<long long>(height));
    return false;
}

CControl* PanelNamedControl(HPanel panel, const char* name, const char* call) {
    CPanel* p = PanelOf(panel);
    return p ? NamedControl(p, name, call) : nullptr;
}

// The size is checked before anything is allocated, so a refusal returns null with no object to
// clean up.
HPanel PanelCreate(const wchar* title, int width, int height, PanelCallback callback, void* user, unsigned flags,
                   HWND parent) {
    if (!PanelSizeAllowed("PanelCreate", width, height))
        return nullptr;
    return NewHandle(new CPanel(title, width, height, callback, user, flags, true, true, parent));
}

HPanel PanelCreatePopup(const int* clientPoint, int width, int height, HWND owner, PanelCallback callback,
                        void* user) {
    // A null clientPoint stands for (0, 0). With an owner the point is in its client area and is
    // converted: (10, 20) in a client area that starts at screen (100, 50) becomes (110, 70).
    // Without an owner the point is used as a screen position unchanged.
    POINT at = {clientPoint ? clientPoint[0] : 0, clientPoint ? clientPoint[1] : 0};
    if (owner)
        ClientToScreen(owner, &at);
    auto* panel = new CPanel(u"", width, height, callback, user, 0, false, true, owner);
    Coord2i pos = {at.x, at.y}, size = {width, height};
    // The rectangle is set before Create, which itself receives only the window style and the
    // owner.
    panel->SetRect(&pos, &size);
    panel->Create(WINDOW_POPUP, owner);
    return NewHandle(panel);
}

void PanelDestroy(HPanel panel) {
    if (ASSERT(panel))
        HandleClose(panel);
}

// Detaching leaves the handle and the panel in place; PanelDestroy is still needed to close the
// handle.
void PanelDetachCallbacks(HPanel panel) {
    if (CPanel* p = PanelOf(panel))
        p->DetachCallbacks();
}

void PanelClose(HPanel panel) {
    // Without a window there is nothing to close, and a message posted to none would wait
    // in the thread's queue for no one.
    CPanel* p = PanelOf(panel);
    // PostMessage only queues WM_CLOSE and returns, so the window still exists when this function
    // ends and closes once the thread pumps its messages.
    if (HWND hwnd = p ? p->GetHwnd() : nullptr)
        PostMessage(hwnd, WM_CLOSE, 0, 0);
}

HWND PanelGetWindow(HPanel panel) {
    CPanel* p = PanelOf(panel);
    return p ? p->GetHwnd() : nullptr;
}

CPanel* PanelGetObject(HPanel panel) { return PanelOf(panel); }

void PanelSetTitle(HPanel panel, const wchar* title) {
    if (CPanel* p = PanelOf(panel))
        p->SetTitle(title);
}

void PanelSetFocus(HPanel panel) {
    CPanel* p = PanelOf(panel);
    if (HWND hwnd = p ? p->GetHwnd() : nullptr) {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
    }
}

// Without a panel the outputs are not written, so a caller that can't rule this out should set
// them beforehand.
void PanelGetPlacement(HPanel panel, int* x, int* y, int* width, int* height, int* maximized) {
    if (CPanel* p = PanelOf(panel))
        p->GetPlacement(x, y, width, height, maximized);
}

// All checks come before SetPlacement, so a refused call leaves the panel where it was. The size
// is tested before the place, and only the first failure gets an Error line.
bool PanelSetPlacement(HPanel panel, int x, int y, int width, int height, int maximized) {
    CPanel* p = PanelOf(panel);
    if (!p)
        return false;
    if (!p->GetHwnd()) {
        LogWrite(LOG_TYPE_ERROR, "Error: PanelSetPlacement: the panel has no window");
        return false;
    }
    if (!PanelSizeAllowed("PanelSetPlacement", width, height) || !PlaceAllowed("PanelSetPlacement", x, y))
        return false;
    p->SetPlacement(x, y, width, height, maximized);
    return true;
}

// Owns control from the moment of the call: it is deleted here when there is no panel, and
// otherwise passed to AddControl, which deletes what it refuses. After false the caller's pointer
// is dangling.
bool PanelAddControl(HPanel panel, const char* name, const char* parent, CControl* control) {
    CPanel* p = PanelOf(panel);
    if (!p) {
        delete control;
        return false;
    }
    return p->AddControl(name, parent, control);
}

// The handle is made only once the nested panel has been added, so no handle can refer to a panel
// that the refusal deleted. It starts at 0 x 0, without a title or an owner window.
HPanel PanelAddPanel(HPanel panel, PanelCallback callback, void* user, const char* name, const char* parent) {
    auto* nested = new CPanel(u"", 0, 0, callback, user, 0, false, true, nullptr);
    if (!PanelAddControl(panel, name, parent, nested))
        return nullptr;  // the refusal deleted it
    return NewHandle(nested);
}

// Unlike PanelAddPanel, this gives back no handle and sets no callback; the sub-panel is reached
// by its name in the outer panel.
bool PanelAddSubPanel(HPanel panel, const char* name, const char* parent) {
    return PanelAddControl(panel, name, parent, new CPanel(u"", 0, 0, nullptr, nullptr, 0, false, false, nullptr));
}

bool PanelPlace(HPanel panel, const char* name, u32 x0, u32 y0, u32 x1, u32 y1) {
    CPanel* p = PanelOf(panel);
    return p && p->PlaceControl(name, x0, y0, x1, y1);
}

void PanelReset(HPanel panel) {
    if (CPanel* p = PanelOf(panel))
        p->Reset();
}

bool PanelSetCallback(HPanel panel, const char* name, ChangeCallback fn, void* context) {
    CPanel* p = PanelOf(panel);
    return p && p->SetControlCallback(name, fn, context);
}

// No value is passed: the call only asks the panel to refresh by name. The caller writes the bound
// variable first and then calls this, so that the control can pick it up.
bool PanelSetValue(HPanel panel, const char* name) {
    CPanel* p = PanelOf(panel);
    return p && p->RefreshControls(name);
}

// Both outputs are set to 0 before the lookup, so a failure leaves a defined size. Neither pointer
// may be null.
bool PanelGetPreferredSize(HPanel panel, const char* name, int* width, int* height) {
    *width = *height = 0;
    CPanel* p = PanelOf(panel);
    // A null name means the panel itself, which is a control too; only a given name goes through
    // the lookup and its Error line.
    CControl* control = !p ? nullptr : name ? NamedControl(p, name, "PanelGetPreferredSize") : p;
    if (!control)
        return false;
    Coord2u size = {0, 0};
    control->GetPreferredSize(&size);
    *width = int(size.x);
    *height = int(size.y);
    return true;
}

// The buffer stays the control's. The pointer goes stale once PanelSetControlData stores a
// different one.
void* PanelGetControlData(HPanel panel, const char* name) {
    CPanel* p = PanelOf(panel);
    CControl* control = p ? NamedControl(p, name, "PanelGetControlData") : nullptr;
    return control ? control->m_ownedBuffer : nullptr;
}

bool PanelSetControlData(HPanel panel, const char* name, void* data) {
    CPanel* p = PanelOf(panel);
    CControl* control = p ? NamedControl(p, name, "PanelSetControlData") : nullptr;
    if (!control)
        return false;
    // Storing the pointer that is already there must not free it, or the control would keep a
    // freed buffer. Any other pointer replaces the old buffer, and since a later call releases it
    // with MemFree, data has to come from the matching allocator.
    if (control->m_ownedBuffer != data)
        MemFree(control->m_ownedBuffer);
    control->m_ownedBuffer = data;
    return true;
}

// Reads the value through the control's text, so the result has the precision of that text.
// Failure also gives 0, which a caller can't tell from a real zero.
float PanelGetFloat(HPanel panel, const char* name) {
    CControl* control = PanelNamedControl(panel, name, "PanelGetFloat");
    if (!control)
        return 0.0f;
    wchar text[PANEL_FLOAT_TEXT_CHARS] = {};
    if (control->GetValueText(text, PANEL_FLOAT_TEXT_CHARS))
        return StrToFloat(text, nullptr);
    LogWrite(LOG_TYPE_ERROR, "PanelGetFloat: Cannot obtain float for control %s", name);
    return 0.0f;
}

bool PanelSetFloat(HPanel panel, const char* name, float value) {
    CControl* control = PanelNamedControl(panel, name, "PanelSetFloat");
    if (!control)
        return false;
    wchar text[PANEL_FLOAT_TEXT_CHARS];
    // %g keeps six significant digits: 1234.5678 is handed over as "1234.57", and 1234567 as
    // "1.23457e+06".
    StrPrintf(text, PANEL_FLOAT_TEXT_CHARS, u"%g", double(value));
    if (control->SetValueText(text))
        return true;
    LogWrite(LOG_TYPE_ERROR, "PanelSetFloat: Cannot set float for control %s", name);
    return false;
}

// Returns -1 when there is no panel, menu or window to open over. The offset x, y counts from the
// named control: one at (40, 60) with offset (0, 20) opens the menu at (40, 80).
int PanelMenuPopup(HPanel panel, const char* name, HMenu menu, int x, int y) {
    CPanel* p = PanelOf(panel);
    if (!p || !menu)
        return -1;
    // An unknown name is not an error here: the menu then opens relative to the panel, as it does
    // for a null name.
    CControl* control = name ? p->FindControl(name) : nullptr;
    Coord2i at = control ? control->GetAbsolutePos() : p->GetAbsolutePos();
    // A nested panel has its window at the root of its tree, so the root is asked and not the
    // panel. The static_cast is unchecked and relies on the root being a CWindow.
    CControl* root = p->GetRoot();
    HWND window = root ? static_cast<CWindow*>(root)->GetHwnd() : nullptr;
    if (!window)
        return -1;  // a menu opens over its owner window: a panel whose window has closed shows none
    return PnMenuPopup(menu, window, at.x + x, at.y + y);
}

// x and y are passed on as given, with no panel or control position added.
int PanelMenuPopupWindow(HWND window, HMenu menu, int x, int y) { return PnMenuPopup(menu, window, x, y); }

// ---- Per-kind operations by control name ----

bool PanelCheckBoxSetRadio(HPanel panel, const char* name, int* groupValue, int value) {
    auto* box = NamedControlOf<CCheckBox>(panel, name, "PanelCheckBoxSetRadio", "a check box");
    if (box)
        PnCheckBoxSetRadio(box, groupValue, value);
    return box;
}

// False also covers a failed lookup, so it doesn't prove that a collapsed roll-out of this name
// exists.
bool PanelRollOutIsExpanded(HPanel panel, const char* name) {
    auto* rollOut = NamedControlOf<CRollOut>(panel, name, "PanelRollOutIsExpanded", "a roll-out");
    return rollOut && PnRollOutIsExpanded(rollOut);
}

bool PanelRollOutSetExpanded(HPanel panel, const char* name, int expanded) {
    auto* rollOut = NamedControlOf<CRollOut>(panel, name, "PanelRollOutSetExpanded", "a roll-out");
    if (rollOut)
        PnRollOutSetExpanded(rollOut, expanded != 0);
    return rollOut;
}

// The -1 comes with an Error line from the lookup, which helps to tell a wrong name from a
// position.
int PanelSplitterGetPosition(HPanel panel, const char* name) {
    auto* splitter = NamedControlOf<CSplitter>(panel, name, "PanelSplitterGetPosition", "a splitter");
    return splitter ? PnSplitterGetPosition(splitter) : -1;
}

bool PanelSplitterSetPosition(HPanel panel, const char* name, int position) {
    auto* splitter = NamedControlOf<CSplitter>(panel, name, "PanelSplitterSetPosition", "a splitter");
    if (splitter)
        PnSplitterSetPosition(splitter, position);
    return splitter;
}

}  // namespace NPanel
