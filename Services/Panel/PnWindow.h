// The process-wide table of panel windows: the roots of the control trees that the
// colour-scheme switch repaints. A window takes a slot when it is created and gives it
// back when it closes; the slot's index is the window's id.
//
// Thread: the one that creates the windows and pumps them. Nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Platform/User/User.h"
#include "Services/Panel/PnControl.h"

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

namespace NPanel {

// The window of a slot, and its HWND; null for a free or unknown id.
CControl* PanelWindowSlotGet(unsigned id);
Platform::HWND PanelWindowSlotGetHwnd(unsigned id);
// True when some window of the table has a live HWND.
bool PanelAnyWindowOpen();

enum WindowFlags : unsigned {
    FLAG_NO_RESIZE = 1,   // the frame does not size the window
    WINDOW_POPUP = 2,     // borderless pop-up at m_pos on the screen; closes when deactivated
    WINDOW_NO_MINMAX = 4, // tool window without minimise and maximise buttons
};
constexpr unsigned WINDOW_TITLE_BYTES = 260;  // UTF-8 title with its terminator

// The root of a control tree that owns a top-level window of class "PnWindow_Class": its
// messages become the tree's operations, and it answers what controls forward to their
// root (capture, painter, invalidation, posted changes).
class CWindow : public CControl {
public:
    explicit CWindow(int kind);
    ~CWindow() override;

    // Creates the window at m_size (centred on the screen, or at m_pos for a pop-up),
    // shows it and makes its painter. False when the window system refuses.
    bool Create(unsigned flags, Platform::HWND parent);
    // Destroys the window (if any) and gives back the slot.
    void Close();
    Platform::HWND GetHwnd() const;
    unsigned GetId() const { return m_id; }
    // Stored as UTF-8 within WINDOW_TITLE_BYTES, cut on a character boundary.
    void SetTitle(const Platform::wchar* title);
    const char* GetTitle() const { return m_title; }
    // Runs the queued change callbacks in order, those they post included.
    void FlushPostedChanges();
    // The queued changes stay queued but call nothing (a flush under way included).
    void DropPostedChanges();
    // What WM_PAINT does: paints the dirty part of the tree into the buffer and presents it.
    void OnPaint();
    // The normal (not maximised) window rectangle and whether the window is maximised;
    // after the window is gone, as it was when destroyed.
    void GetPlacement(int* x, int* y, int* w, int* h, int* maximized);
    // Moves the window (it must exist) to the rectangle, then maximises it when asked.
    void SetPlacement(int x, int y, int w, int h, int maximize);
    // Keeps the window's placement for GetPlacement (at WM_DESTROY).
    void SavePlacement();
    unsigned GetFlags() const { return m_flags; }

    bool HasPublicHandle() override { return true; }
    void PostChangeFromControl(ChangeCallback fn, void* context, const char* name, int arg) override;
    void Activate() override;
    void CreateCaret(const Coord2i* size) override;
    void DestroyCaret() override;
    void SetCaretPos(const Coord2i* point) override;
    void SetCursor(int cursor) override;
    void SetCapture(bool on) override;
    IPainter* GetPainter() override;
    void ReleasePainter(IPainter* painter) override;
    void InvalidateRect(const Rect2i* rect) override;
    void Invalidate() override;
    void OnResize(const Coord2u* size) override;

private:
    struct PostedChange {
        ChangeCallback fn;
        void* context;
        char* name;  // MemAlloc copy
        int arg;
    };
    void FreePostedChanges();

    TFArray<PostedChange> m_postedChanges;
    bool m_flushing = false;
    bool* m_deletedDuringFlush = nullptr;  // set when the window dies inside a callback
    Rect2i m_dirtyRect = {0, 0, 0, 0};
    unsigned m_flags = 0;
    unsigned m_id = ~0u;
    bool m_maximized = false;
    Platform::WINDOWPLACEMENT m_placementCache = {};
    IPainter* m_paint = nullptr;
    char m_title[WINDOW_TITLE_BYTES] = {};
};

Platform::LRESULT PanelWindowProc(Platform::HWND hwnd, unsigned message, Platform::WPARAM wParam,
                                  Platform::LPARAM lParam);

}  // namespace NPanel
