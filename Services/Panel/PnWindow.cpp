/*
 * Connects panel windows to native ones and turns native messages into control calls. Each native
 * window carries the id of a slot in a shared table, and PanelWindowProc goes from that id to the
 * window object before it dispatches. Drawing goes through one painter per window, with
 * invalidated areas gathered in a dirty rectangle until WM_PAINT. Changes that controls post are
 * queued and run after the input handler has returned, since a callback may delete the window.
 * Close has to destroy the native window before it frees the slot, because WM_DESTROY still looks
 * the slot up.
 */
#include "Services/Panel/PnWindow.h"

#include <algorithm>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Platform/CommonControls/CommonEdit.h"
#include "Services/Handle/RefObject.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnButton.h"
#include "Services/Panel/PnControl.h"
#include "Services/Panel/PnEditBox.h"
#include "Services/Panel/PnFrame.h"
#include "Services/Panel/PnMessage.h"
#include "Services/Panel/PnPainter.h"

namespace NPanel {

namespace {

// A slot can have a window and a null hwnd: while Create is still running, and after WM_DESTROY
// until Close frees the slot.
struct WindowSlot {
    CControl* window;  // null: free
    Platform::HWND hwnd;
};

TFArray<WindowSlot>& Slots() {
    static TFArray<WindowSlot> slots;
    return slots;
}
TFArray<unsigned>& FreeIds() {
    static TFArray<unsigned> ids;
    return ids;
}

}  // namespace

// Reuses the id freed last before growing the table. With ids 0, 1 and 2 in use, freeing 1 makes
// the next window 1 again, so an id names a window only while that window holds the slot.
unsigned PanelWindowSlotAdd(CControl* window, Platform::HWND hwnd) {
    if (FreeIds().Count()) {
        unsigned id = FreeIds().Pop();
        Slots()[id] = {window, hwnd};
        return id;
    }
    return Slots().Add({window, hwnd});
}

void PanelWindowSlotSetHwnd(unsigned id, Platform::HWND hwnd) {
    if (ASSERT(id < Slots().Count()))
        Slots()[id].hwnd = hwnd;
}

void PanelWindowSlotFree(unsigned id) {
    if (!ASSERT(id < Slots().Count()) || !ASSERT(Slots()[id].window))
        return;
    Slots()[id] = {nullptr, nullptr};
    // The id list and the table must be emptied together: an id left in the list would make
    // PanelWindowSlotAdd write into a table that no longer has that entry.
    FreeIds().Add(id);
    // The last window gone: the table's blocks go too, so nothing is left at exit.
    for (unsigned i = 0; i < Slots().Count(); ++i)
        if (Slots()[i].window)
            return;
    Slots().Free();
    FreeIds().Free();
}

// An id past the end gives null, which covers the ~0u of a window without a slot.
CControl* PanelWindowSlotGet(unsigned id) { return id < Slots().Count() ? Slots()[id].window : nullptr; }

Platform::HWND PanelWindowSlotGetHwnd(unsigned id) { return id < Slots().Count() ? Slots()[id].hwnd : nullptr; }

bool PanelAnyWindowOpen() {
    for (unsigned i = 0; i < Slots().Count(); ++i)
        if (Slots()[i].hwnd && Platform::IsWindow(Slots()[i].hwnd))
            return true;
    return false;
}

}  // namespace NPanel

void PanelRepaintAll() {
    using namespace NPanel;
    for (unsigned i = 0; i < Slots().Count(); ++i) {
        // A copy, so the values used below do not depend on the table staying as it is during the
        // calls.
        WindowSlot slot = Slots()[i];
        if (!slot.window)
            continue;
        // Child windows are not walked for invalidation: a multi-line edit sits inside a
        // clipping child, beyond a walk of direct children; the broadcast reaches the control
        // that owns each native window, and it repaints that window.
        slot.window->OnColorSchemeChange();
        slot.window->Invalidate();
        if (slot.hwnd) {
            // A wParam of 1 asks for the whole frame; the client area is invalidated separately on
            // the next line.
            Platform::SendMessage(slot.hwnd, Platform::WM_NCPAINT, 1, 0);
            Platform::InvalidateRect(slot.hwnd, nullptr, true);
        }
    }
}

namespace NPanel {

using namespace Platform;

namespace {

const wchar PN_WINDOW_CLASS_NAME[] = u"PnWindow_Class";

void IgnoreChange(void*, const char*, int) {}

// One reference on a reference-counted window while its message is handled; none on one
// already being destroyed (its own destructor closing the window sends WM_DESTROY).
class CDispatchHold {
public:
    // CWindow itself is not reference-counted, only some classes derived from it, hence the
    // dynamic cast; for the others the hold does nothing.
    explicit CDispatchHold(CWindow* window) : m_object(dynamic_cast<CRefObject*>(window)) {
        if (m_object && m_object->GetRefCount() > 0)
            m_object->AddRef();
        else
            m_object = nullptr;
    }
    // This release may delete the window. It runs when PanelWindowProc returns, after the default
    // processing.
    ~CDispatchHold() {
        if (m_object)
            m_object->Release();
    }
    CDispatchHold(const CDispatchHold&) = delete;
    CDispatchHold& operator=(const CDispatchHold&) = delete;

private:
    CRefObject* m_object;
};

bool IsEmpty(const Rect2i& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

// The one brush of the native edits' background, kept while its colour holds.
struct EditBrush {
    // The system does not take ownership of a brush returned for a colour message, so it is kept
    // here and deleted when the colour changes or a window closes.
    HBRUSH brush = nullptr;
    COLORREF color = 0;
};
EditBrush s_editBrush;

void DropEditBrush() {
    if (s_editBrush.brush)
        DeleteObject(s_editBrush.brush);
    s_editBrush = {};
}

// A native edit box in the scheme's colours: the field colour (a quarter lighter while it
// has the keyboard focus) behind the field text colour.
HBRUSH EditColors(HDC dc, HWND edit) {
    u32 back = PnSchemeColor(PANEL_COLOR_FIELD);
    if (edit && edit == GetFocus())
        back = PnSchemeColor(PANEL_COLOR_FIELD, 5, 4);
    COLORREF color = PainterColorRef(back);
    SetTextColor(dc, PainterColorRef(PnSchemeColor(PANEL_COLOR_TEXT_FIELD)));
    SetBkColor(dc, color);
    // Moving the focus between two edits asks for both colours in turn, and each change of colour
    // replaces the brush.
    if (!s_editBrush.brush || s_editBrush.color != color) {
        DropEditBrush();
        s_editBrush = {CreateSolidBrush(color), color};
    }
    return s_editBrush.brush;
}

// The button of a button message.
int ButtonOf(unsigned message) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return MOUSE_LEFT;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return MOUSE_RIGHT;
    default: return MOUSE_MIDDLE;
    }
}

// The casts keep the sign: with the mouse captured, a point left of the window has a low word such
// as 0xFFFB, which must become -5 and not 65531.
Coord2i PointOf(LPARAM lParam) { return {int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)}; }

}  // namespace

CWindow::CWindow(int kind) : CControl(kind) {}

CWindow::~CWindow() {
    // Tells a FlushPostedChanges further up the stack that its object is gone, so it returns
    // without touching a member.
    if (m_deletedDuringFlush)
        *m_deletedDuringFlush = true;
    Close();
    FreePostedChanges();
}

// The entries stay in place and only lose their callback. A flush that is under way keeps a valid
// index, and FreePostedChanges still finds each name to free.
void CWindow::DropPostedChanges() {
    for (unsigned i = 0; i < m_postedChanges.Count(); ++i)
        m_postedChanges[i].fn = IgnoreChange;
}

void CWindow::FreePostedChanges() {
    for (unsigned i = 0; i < m_postedChanges.Count(); ++i)
        MemFree(m_postedChanges[i].name);
    m_postedChanges.Free();
}

bool CWindow::Create(unsigned flags, HWND parent) {
    if (!ASSERT(!m_parent) || !ASSERT(m_id == ~0u))
        return false;
    m_flags = flags;
    // The slot is taken with a null hwnd, so messages sent during CreateWindowEx fail the hwnd
    // comparison in PanelWindowProc and get default handling. They reach the window object only
    // once both the id and the hwnd are stored below.
    m_id = PanelWindowSlotAdd(this, nullptr);
    int x = m_pos.x, y = m_pos.y;
    if (!(flags & WINDOW_POPUP)) {
        // Centred on the work area rather than the whole screen: a Linux desktop's top panel
        // would otherwise cover the caption of a window as tall as the screen allows.
        RECT work = {0, 0, USER_HEADLESS_SCREEN_CX, USER_HEADLESS_SCREEN_CY};
        SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
        // A window 800 wide on a work area from 0 to 1920 starts at (1920 - 800) / 2 = 560.
        x = work.left + (work.right - work.left - int(m_size.x)) / 2;
        y = work.top + (work.bottom - work.top - int(m_size.y)) / 2;
    }
    RegisterClass(PN_WINDOW_CLASS_NAME, PanelWindowProc, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);  // again is harmless
    // The byte limit is enough as a count of wide characters, since UTF-8 never takes fewer bytes
    // than UTF-16 takes units.
    wchar title[WINDOW_TITLE_BYTES];
    StrUtf8ToWide(title, m_title, WINDOW_TITLE_BYTES);
    unsigned style = WS_POPUP | WS_CLIPCHILDREN;
    if (!(flags & WINDOW_POPUP))
        style |= WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    if (flags & WINDOW_NO_MINMAX)
        style |= WS_CLIPSIBLINGS;
    // A tool window stays off the task bar; an application window gets a button there.
    unsigned exStyle = (flags & (WINDOW_POPUP | WINDOW_NO_MINMAX)) ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    // The parent owns the window: it stays with it and goes with it.
    HWND hwnd = CreateWindowEx(exStyle, PN_WINDOW_CLASS_NAME, title, style, x, y, int(m_size.x), int(m_size.y), parent);
    if (!hwnd) {
        PanelWindowSlotFree(m_id);
        m_id = ~0u;
        return false;
    }
    SetWindowLongPtr(hwnd, GWLP_USERDATA, LPARAM(m_id));
    PanelWindowSlotSetHwnd(m_id, hwnd);
    if (!(flags & WINDOW_POPUP)) {
        // FLAG_NO_RESIZE and WINDOW_NO_MINMAX each take one part away, and with both set the frame
        // value is 0.
        int frame = NC_RESIZABLE | NC_MINMAX;
        if (flags & FLAG_NO_RESIZE)
            frame = NC_MINMAX;
        if (flags & WINDOW_NO_MINMAX)
            frame &= ~NC_MINMAX;
        NcInstall(hwnd, frame);
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    m_paint = PainterCreate(hwnd, 1);
    Invalidate();
    return true;
}

// The hwnd is null here when the system has already destroyed the window, since WM_DESTROY clears
// it; then only the slot and the painter are left to give back. Otherwise DestroyWindow sends
// WM_DESTROY at once, and its handler needs the slot to save the placement.
void CWindow::Close() {
    if (m_id != ~0u) {
        HWND hwnd = PanelWindowSlotGetHwnd(m_id);
        if (hwnd)
            DestroyWindow(hwnd);
        PanelWindowSlotFree(m_id);
        m_id = ~0u;
        DropEditBrush();
    }
    PainterDestroy(m_paint);
    m_paint = nullptr;
}

HWND CWindow::GetHwnd() const {
    HWND hwnd = m_id == ~0u ? nullptr : PanelWindowSlotGetHwnd(m_id);
    return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

void CWindow::SetTitle(const wchar* title) {
    StrWideToUtf8(m_title, title ? title : u"", WINDOW_TITLE_BYTES);
    // A surrogate pair cut in half is no character: a lone high half (stored as
    // ED A0..AF xx) at the end goes too.
    size_t length = strlen(m_title);
    // Example: U+D83D is stored as ED A0 BD, and A0 & 0xF0 matches, so it is cut. A low half has
    // B0 to BF as its second byte and Hangul at most 9F, so both stay.
    if (length >= 3) {
        const auto* tail = reinterpret_cast<const unsigned char*>(m_title + length - 3);
        if (tail[0] == 0xED && (tail[1] & 0xF0) == 0xA0)
            m_title[length - 3] = 0;
    }
    if (HWND hwnd = GetHwnd()) {
        wchar text[WINDOW_TITLE_BYTES];
        StrUtf8ToWide(text, m_title, WINDOW_TITLE_BYTES);
        SetWindowText(hwnd, text);
        SendMessage(hwnd, WM_NCPAINT, 1, 0);
    }
}

// The name is copied because the caller's string may be gone by the time the callback runs; it
// must not be null. The posted WM_NULL makes sure a flush comes even when no input message
// follows.
void CWindow::PostChangeFromControl(ChangeCallback fn, void* context, const char* name, int arg) {
    size_t bytes = strlen(name) + 1;
    char* copy = static_cast<char*>(MEM_ALLOC(bytes));
    memcpy(copy, name, bytes);
    m_postedChanges.Add({fn, context, copy, arg});
    PostMessage(GetHwnd(), WM_NULL, 0, 0);
}

void CWindow::FlushPostedChanges() {
    // A callback can pump messages, for instance in a modal dialog, and so come back here. The
    // outer loop already reaches whatever is added, so the inner call has nothing to do.
    if (m_flushing)
        return;
    m_flushing = true;
    bool deleted = false;
    m_deletedDuringFlush = &deleted;
    // The count is read again before each call: changes posted by a callback run now too.
    for (unsigned i = 0; i < m_postedChanges.Count(); ++i) {
        // Copied out because the callback may post another change and so alter the array. With A
        // and B queued, a C posted by A runs after B in the same pass.
        PostedChange change = m_postedChanges[i];
        change.fn(change.context, change.name, change.arg);
        if (deleted)
            return;  // the destructor freed the queue; this window is gone
    }
    m_deletedDuringFlush = nullptr;
    FreePostedChanges();
    m_flushing = false;
}

// Called on WM_DESTROY too, so GetPlacement can still answer from the cache once the native window
// is gone. With no native window the last saved values stay.
void CWindow::SavePlacement() {
    HWND hwnd = PanelWindowSlotGetHwnd(m_id);
    if (!hwnd)
        return;
    m_placementCache.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(hwnd, &m_placementCache);
    m_maximized = IsZoomed(hwnd);
}

void CWindow::GetPlacement(int* x, int* y, int* w, int* h, int* maximized) {
    if (GetHwnd())
        SavePlacement();
    // This is the restored rectangle, also while the window is maximized; the maximized state is
    // reported apart from it.
    const RECT& r = m_placementCache.rcNormalPosition;
    *x = r.left;
    *y = r.top;
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    *maximized = m_maximized;
}

void CWindow::SetPlacement(int x, int y, int w, int h, int maximize) {
    HWND hwnd = GetHwnd();
    if (!ASSERT(hwnd))
        return;
    // Moving comes before maximizing so that the given rectangle is the one the window returns to
    // when restored.
    MoveWindow(hwnd, x, y, w, h, true);
    if (maximize)
        ShowWindow(hwnd, SW_MAXIMIZE);
}

void CWindow::CreateCaret(const Coord2i* size) {
    if (HWND hwnd = GetHwnd()) {
        Platform::CreateCaret(hwnd, int(size->x), int(size->y));
        // A new native caret is hidden until it is shown.
        ShowCaret(hwnd);
    }
}

void CWindow::DestroyCaret() { Platform::DestroyCaret(); }

void CWindow::SetCaretPos(const Coord2i* point) { Platform::SetCaretPos(point->x, point->y); }

// The argument is an index into the table: 0 is the arrow, 1 the left-right and 2 the up-down
// sizing cursor.
void CWindow::SetCursor(int cursor) {
    static const int CURSORS[] = {IDC_ARROW, IDC_SIZEWE, IDC_SIZENS};
    if (ASSERT(cursor >= 0 && cursor < 3))
        Platform::SetCursor(LoadCursor(CURSORS[cursor]));
}

void CWindow::Activate() {
    if (HWND hwnd = GetHwnd())
        Platform::SetFocus(hwnd);
}

void CWindow::SetCapture(bool on) {
    if (!on)
        ReleaseCapture();
    else if (HWND hwnd = GetHwnd())
        Platform::SetCapture(hwnd);
}

// Lends the window's own painter, with the default font set again so that a font chosen by an
// earlier user does not carry over. The pointer must not be kept across a resize, which replaces
// the painter, nor past Close.
IPainter* CWindow::GetPainter() {
    if (!ASSERT(m_paint))
        return nullptr;
    SetDefaultFont(m_paint);
    return m_paint;
}

void CWindow::ReleasePainter(IPainter*) {}

void CWindow::InvalidateRect(const Rect2i* rect) {
    HWND hwnd = GetHwnd();
    if (!hwnd)
        return CControl::InvalidateRect(rect);
    // Grows the dirty rectangle to the box around both: {10, 10, 50, 20} joined with {40, 0, 60,
    // 15} gives {10, 0, 60, 20}. An empty one is replaced, since joining with its zeros would
    // stretch the box to the corner.
    if (IsEmpty(m_dirtyRect))
        m_dirtyRect = *rect;
    else
        m_dirtyRect = {std::min(m_dirtyRect.x0, rect->x0), std::min(m_dirtyRect.y0, rect->y0),
                       std::max(m_dirtyRect.x1, rect->x1), std::max(m_dirtyRect.y1, rect->y1)};
    RECT r = {m_dirtyRect.x0, m_dirtyRect.y0, m_dirtyRect.x1, m_dirtyRect.y1};
    Platform::InvalidateRect(hwnd, &r, false);
}

void CWindow::Invalidate() {
    HWND hwnd = GetHwnd();
    if (!hwnd)
        return CControl::Invalidate();
    m_dirtyRect = {0, 0, int(m_size.x), int(m_size.y)};
    RECT r = {0, 0, m_dirtyRect.x1, m_dirtyRect.y1};
    Platform::InvalidateRect(hwnd, &r, false);
}

void CWindow::OnResize(const Coord2u*) {
    HWND hwnd = GetHwnd();
    // Create shows the window before it makes the painter, so a resize that early finds none to
    // replace and only invalidates.
    if (hwnd && m_paint) {
        PainterDestroy(m_paint);
        m_paint = PainterCreate(hwnd, 1);
    }
    Invalidate();
}

void CWindow::OnPaint() {
    SetDefaultFont(m_paint);
    if (!IsEmpty(m_dirtyRect)) {
        // Cleared before painting, so that an area invalidated by a control during Paint is kept
        // for the next WM_PAINT.
        m_dirtyRect = {0, 0, 0, 0};
        m_paint->PushClip();
        RECT update;
        // The clip is the native update rectangle, which can also cover parts uncovered by other
        // windows. With no dirty area, drawing is skipped and the painter only presents.
        if (GetUpdateRect(GetHwnd(), &update, false)) {
            Rect2i clip = {update.left, update.top, update.right, update.bottom};
            m_paint->ClipRect(&clip);
        }
        Paint(m_paint);
        m_paint->PopClip();
    }
    m_paint->PresentPaint();
}

LRESULT PanelWindowProc(HWND hwnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND)
        return 1;
    unsigned id = unsigned(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // The cast relies on each native window of this class belonging to a CWindow, as Create
    // arranges.
    auto* window = static_cast<CWindow*>(PanelWindowSlotGet(id));
    if (message == WM_DESTROY && window && PanelWindowSlotGetHwnd(id) == hwnd) {
        // The placement has to be read while the hwnd is still in the slot. Clearing it then makes
        // the test below send WM_DESTROY to the default handling.
        window->SavePlacement();
        PanelWindowSlotSetHwnd(id, nullptr);
    }
    if (!window || PanelWindowSlotGetHwnd(id) != hwnd)
        return DefWindowProc(hwnd, message, wParam, lParam);
    // A callback may close the last handle of the window's object: it lives until the
    // message is handled.
    CDispatchHold hold(window);
    LRESULT result = 0;
    bool flush = false;
    Coord2i point = PointOf(lParam);
    switch (message) {
    case WM_NULL:
        flush = true;
        break;
    case WM_SIZE:
        // A minimized window reports a size of zero, which would collapse the layout, so the old
        // size is kept.
        if (!IsIconic(hwnd)) {
            Coord2u size = {unsigned(std::max<int>(int16_t(lParam & 0xFFFF), 0)),
                            unsigned(std::max<int>(int16_t((lParam >> 16) & 0xFFFF), 0))};
            Coord2u old = window->GetSize();
            window->SetSize(&size);
            if (old.x != size.x || old.y != size.y)
                window->NotifyPosChanged();  // resized: as a move, the window's place changed
        }
        break;
    case WM_ACTIVATE:
        if ((wParam & 0xFFFF) == WA_INACTIVE && window->GetFlags() & WINDOW_POPUP)
            PostMessage(hwnd, WM_CLOSE, 0, 0);
        break;
    case WM_PAINT:
        window->OnPaint();
        return 0;
    case WM_CLOSE:
        // Returning here refuses the close. Otherwise the default handling destroys the window,
        // which brings a nested WM_DESTROY.
        if (!window->QueryClose())
            return 1;
        break;
    case WM_MOVE:  // the window system here sends WM_MOVE and WM_SIZE, no WM_WINDOWPOSCHANGED
        window->NotifyPosChanged();
        break;
    case WM_KEYDOWN:
        // 0x4000 in the high word is bit 30 of lParam, set when the key was already down, so the
        // last argument is nonzero for auto-repeat.
        result = window->OnKeyDown(TranslateKey(unsigned(wParam)), GetKeyMods(), int((lParam >> 16) & 0x4000));
        // Escape no control took closes a pop-up (a drop list's list), as a click elsewhere does.
        if (!result && wParam == VK_ESCAPE && (window->GetFlags() & WINDOW_POPUP))
            PostMessage(hwnd, WM_CLOSE, 0, 0);
        flush = true;
        break;
    case WM_KEYUP:
        result = window->OnKeyUp(TranslateKey(unsigned(wParam)), GetKeyMods());
        flush = true;
        break;
    case WM_CHAR: {
        int code = TranslateChar(unsigned(wParam));
        if (code != -1)
            result = window->OnChar(code, GetKeyMods());
        flush = true;
        break;
    }
    case WM_SYSCOMMAND:
        // The low four bits of wParam are used by the system and masked off. Alt+Enter arrives
        // here as a menu key with character 13, not as WM_KEYDOWN.
        if ((wParam & 0xFFF0) == SC_KEYMENU && lParam == 13) {
            window->OnKeyDown(KEY_RETURN, KEY_MOD_ALT, 0);
            flush = true;
        }
        break;
    case WM_MOUSEMOVE:
        // No flush on a move: a change posted during a drag is run by the WM_NULL posted with it.
        window->OnMouseMove(GetMouseMods(unsigned(wParam)), &point);
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        window->OnMouseDown(ButtonOf(message), GetMouseMods(unsigned(wParam)), &point);
        flush = true;
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        window->OnMouseUp(ButtonOf(message), GetMouseMods(unsigned(wParam)), &point);
        flush = true;
        break;
    case WM_LBUTTONDBLCLK:
        window->OnMouseDoubleClick(MOUSE_LEFT, GetMouseMods(unsigned(wParam)), &point);
        flush = true;
        break;
    case WM_MOUSEWHEEL: {
        // Unlike the other mouse messages, the wheel reports screen coordinates. The distance is
        // signed as well: a high word of 0xFF88 is -120.
        POINT screen = {point.x, point.y};
        ScreenToClient(hwnd, &screen);
        Coord2i at = {screen.x, screen.y};
        result = window->OnMouseWheel(int16_t((wParam >> 16) & 0xFFFF), GetMouseMods(unsigned(wParam & 0xFFFF)), &at);
        if (result)
            return result;
        break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        return LRESULT(EditColors(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_COMMAND:
        // The high word of wParam is the notification code, and lParam is the native edit that
        // sent it.
        if ((wParam >> 16 & 0xFFFF) == EN_UPDATE)
            PnEditBoxTextUpdate(reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_SIZING: {
        // The smallest client area with what the frame makes of an empty rectangle added.
        RECT none = {0, 0, 0, 0};
        SendMessage(hwnd, WM_NCCALCSIZE, 0, LPARAM(&none));
        ClampSizingRect(reinterpret_cast<RECT*>(lParam), unsigned(wParam),
                        PANEL_MIN_CLIENT_CX + none.left + none.right, PANEL_MIN_CLIENT_CY + none.top + none.bottom);
        return 1;
    }
    default:
        break;
    }
    if (flush) {
        // A callback may delete a window that is not reference-counted, so from here on only the
        // hwnd and the local result are used.
        window->FlushPostedChanges();
        if (result)
            return result;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace NPanel
