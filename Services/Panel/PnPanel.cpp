#include "Services/Panel/PnPanel.h"

#include <algorithm>
#include <cstddef>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Platform/CommonDialogs/CommonDialogs.h"
#include "Platform/Kernel/ThreadSignal.h"
#include "Services/File/File.h"
#include "Services/Panel/Panel.h"

namespace NPanel {

using namespace Platform;

namespace {

constexpr unsigned NAME_SLOTS_FIRST = 8, NAME_SLOTS_MAX = 1024;

bool KnownPlaceKind(u32 edge) { return PLACE_KIND(edge) <= PLACE_MAX_QUARTER; }

// Why edges anchored alike leave the control less than its least size, or null. Edges of
// different kinds grow with the parent and are not judged here.
const char* TooSmall(CControl* control, u32 x0, u32 y0, u32 x1, u32 y1) {
    Coord2u minimum;
    control->GetMinimumSize(&minimum);
    auto under = [](u32 a, u32 b, unsigned least) {
        return least && PLACE_KIND(a) == PLACE_KIND(b) && PLACE_OFFSET(b) - PLACE_OFFSET(a) < int(least);
    };
    if (under(x0, x1, minimum.x))
        return "too narrow";
    if (under(y0, y1, minimum.y))
        return "too low";
    return nullptr;
}

}  // namespace

CPanel::CPanel(const wchar* title, int width, int height, PanelCallback callback, void* user, unsigned flags,
               bool createWindow, bool publicHandle, HWND owner)
    : CWindow(KIND_WINDOW),
      m_callback(callback),
      m_user(user),
      m_panelFlags(flags),
      m_hasPublicHandle(publicHandle) {
    m_controls.Initialize(int(offsetof(CControl, m_nameLink)), NAME_SLOTS_FIRST);
    m_controls.SetMaxSlots(NAME_SLOTS_MAX);
    Coord2i pos = {0, 0}, size = {width, height};
    SetRect(&pos, &size);
    SetTitle(title);
    if (createWindow) {
        unsigned windowFlags = (flags & PANEL_FLAG_NO_RESIZE ? unsigned(FLAG_NO_RESIZE) : 0u) |
                               (flags & PANEL_FLAG_TOOL_WINDOW ? unsigned(WINDOW_NO_MINMAX) : 0u);
        Create(windowFlags, owner);
    }
}

CPanel::~CPanel() {
    SetFocus(nullptr);
    Close();
    // The table goes before the controls: they must not leave it later.
    for (CControl* c = m_controls.Head(); c; c = m_controls.Next(c))
        c->m_nameTable = nullptr;
    m_controls.Destroy();
}

int CPanel::Send(unsigned event, int* args) { return m_callback ? m_callback(m_user, event, args) : 0; }

bool CPanel::AddControl(const char* name, const char* parent, CControl* control) {
    CControl* parentControl = this;
    const char* refusal = nullptr;
    if (!name || !*name)
        refusal = "a control needs a name";
    else if (FindControl(name))
        refusal = "the name is taken";
    else if (parent && *parent && !(parentControl = FindControl(parent)))
        refusal = "the parent is unknown";
    if (refusal) {
        LogWrite(LOG_TYPE_ERROR, "Error: panel control \"%s\" under \"%s\" is refused: %s", name ? name : "",
                 parent ? parent : "", refusal);
        delete control;
        return false;
    }
    parentControl->AddChild(control);
    control->SetString(name);
    // Until it is placed, a control that needs room spans its parent's width at its least height.
    Coord2u minimum;
    control->GetMinimumSize(&minimum);
    if (minimum.y && !control->m_placement.x0 && !control->m_placement.y0 && !control->m_placement.x1 &&
        !control->m_placement.y1)
        control->SetPlacement(PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                              PLACE_REL(PLACE_MIN, int(minimum.y)));
    m_controls.Insert(control, control->GetHash());
    control->m_nameTable = &m_controls;
    Invalidate();
    return true;
}

CControl* CPanel::FindControl(const char* name) const {
    return name ? m_controls.Find(THashKeyStrPtr<THashKeyStrCmp<char>>(name)) : nullptr;
}

bool CPanel::PlaceControl(const char* name, u32 x0, u32 y0, u32 x1, u32 y1) {
    CControl* control = FindControl(name);
    if (!control) {
        LogWrite(LOG_TYPE_ERROR, "Error: panel has no control \"%s\" to place", name ? name : "");
        return false;
    }
    if (!KnownPlaceKind(x0) || !KnownPlaceKind(y0) || !KnownPlaceKind(x1) || !KnownPlaceKind(y1)) {
        LogWrite(LOG_TYPE_ERROR, "Error: control \"%s\" placed with an unknown anchor kind", name);
        return false;
    }
    if (const char* why = TooSmall(control, x0, y0, x1, y1)) {
        LogWrite(LOG_TYPE_ERROR, "Error: PanelPlace: control \"%s\" is placed %s to be shown", name, why);
        return false;
    }
    control->Invalidate();
    control->SetPlacement(x0, y0, x1, y1);
    control->Invalidate();
    return true;
}

bool CPanel::SetControlCallback(const char* name, ChangeCallback fn, void* context) {
    CControl* control = FindControl(name);
    if (!control) {
        LogWrite(LOG_TYPE_ERROR, "Error: panel has no control \"%s\" for a callback", name ? name : "");
        return false;
    }
    control->SetChangeCallback(fn, context);
    return true;
}

bool CPanel::RefreshControls(const char* name) {
    if (!name) {
        for (CControl* c = m_controls.Head(); c; c = m_controls.Next(c))
            c->Refresh();
        return true;
    }
    CControl* control = FindControl(name);
    if (!control) {
        LogWrite(LOG_TYPE_ERROR, "Error: panel has no control \"%s\" to refresh", name);
        return false;
    }
    control->Refresh();
    return true;
}

void CPanel::Reset() {
    // Controls that scripts still hold by handle are detached and die with their last
    // handle, as a parent's destructor treats them; the rest are deleted (their
    // descendants leave the table as they go).
    while (CControl* c = m_controls.Head()) {
        if (c->HasPublicHandle()) {
            m_controls.Remove(c);
            c->m_nameTable = nullptr;
            c->m_siblingLink.Unlink();
            c->m_parent = nullptr;
        } else {
            delete c;
        }
    }
    Invalidate();
}

void CPanel::DetachCallbacks() {
    m_callback = nullptr;
    m_user = nullptr;
    for (CControl* c = m_controls.Head(); c; c = m_controls.Next(c))
        c->DropCallbacks();
    DropPostedChanges();
}

void CPanel::CalcRect(Rect2i* out, const Coord2u* parentSize) { PlaceIn(out, parentSize, nullptr); }

void CPanel::PlaceIn(Rect2i* out, const Coord2u* parentSize, const Coord2u* preferred) {
    CControl::CalcRect(out, parentSize);
    CControl* first = m_children.Head();
    if (out->y1 > out->y0 && first && first->GetKind() == KIND_SCROLL_VIEW)
        return;
    Coord2u measured;
    if (!preferred) {
        GetPreferredSize(&measured);
        preferred = &measured;
    }
    out->y1 = i32(std::min<i64>(i64(out->y0) + preferred->y, INT32_MAX));
}

void CPanel::AddChildExtent(CControl* child, Coord2u* out) {
    Coord2u size;
    child->GetPreferredSize(&size);
    out->x = std::max(out->x, size.x);
    out->y = std::max(out->y, size.y);
    if (m_placement.y1 && PLACE_KIND(m_placement.y1) == PLACE_MIN)
        return;  // the height is given
    // Each child's bottom where its anchors put it, against a height of 0, so that the
    // height does not feed on itself. A bottom edge that follows this panel's height (one
    // anchored to its bottom, say) would lie above the child's top there and leave it no
    // rectangle: the child has its own height below its top instead, and the room that a
    // bottom anchor leaves under it (PLACE_MAX - 10: 10 more).
    const u32 y1 = child->m_placement.y1;
    if (PLACE_KIND(y1) != PLACE_MIN) {
        i64 bottom = i64(PLACE_OFFSET(child->m_placement.y0)) + size.y;
        if (PLACE_KIND(y1) == PLACE_MAX)
            bottom -= PLACE_OFFSET(y1);
        out->y = std::max(out->y, unsigned(std::clamp<i64>(bottom, 0, INT32_MAX)));
        return;
    }
    // A fixed bottom: a nested panel is placed by the size just measured, as measuring it
    // again for its place would double the work at every level of nesting.
    const Coord2u width = {m_size.x, 0};
    Rect2i r;
    if (auto* panel = dynamic_cast<CPanel*>(child))
        panel->PlaceIn(&r, &width, &size);
    else
        child->CalcRect(&r, &width);
    out->y = std::max(out->y, unsigned(std::max(r.y1, 0)));
}

bool CPanel::QueryClose() {
    int args[1] = {1};
    if (!m_callback)
        return true;
    Send(EVENT_CLOSE, args);
    return args[0] != 0;
}

int CPanel::OnChar(int code, int mods) {
    if (CWindow::OnChar(code, mods))
        return 1;
    int args[3] = {code, mods, 0};
    Send(EVENT_CHAR, args);
    return 0;
}

int CPanel::OnKeyDown(int key, int mods, int repeat) {
    if (CWindow::OnKeyDown(key, mods, repeat))
        return 1;
    int args[3] = {key, mods, repeat};
    Send(EVENT_KEYDOWN, args);
    return 0;
}

int CPanel::OnKeyUp(int key, int mods) {
    if (CWindow::OnKeyUp(key, mods))
        return 1;
    int args[3] = {key, mods, 0};
    Send(EVENT_KEYUP, args);
    return 0;
}

void CPanel::NotifyPosChanged() { Send(EVENT_POS_CHANGED, nullptr); }

void CPanel::OnResize(const Coord2u* size) {
    CWindow::OnResize(size);
    RelayoutAll();
}

void CPanel::Paint(IPainter* painter) {
    u32 back;
    PanelGetColor(&back, 8);
    Rect2i all = {0, 0, int(m_size.x), int(m_size.y)};
    painter->FillRect(&all, back);
    CWindow::Paint(painter);
}

namespace {

wchar s_openFile[DIALOG_MAX_PATH], s_openFolder[DIALOG_MAX_PATH], s_saveFile[DIALOG_MAX_PATH];

HWND OwnerOf(CPanel* panel) { return panel ? panel->GetHwnd() : nullptr; }

}  // namespace

const wchar* PanelGetOpenFileName(CPanel* panel, const wchar* title, const wchar* filter, const wchar* initialPath) {
    if (initialPath) {
        if (FileExists(initialPath))
            PathCopyFileName(s_openFile, initialPath, DIALOG_MAX_PATH);
        else
            StrCopy(s_openFile, u" ", DIALOG_MAX_PATH);
        PathGetDir(s_openFolder, initialPath, DIALOG_MAX_PATH);
    }
    OPENFILENAMEW dialog = {OwnerOf(panel), filter, 1, s_openFile, DIALOG_MAX_PATH, s_openFolder, title,
                            OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR};
    return GetOpenFileNameW(&dialog) ? s_openFile : nullptr;
}

const wchar* PanelGetSaveFileName(CPanel* panel, const wchar* title, const wchar* filter, const wchar* initialPath,
                                  const wchar* defaultExtension) {
    if (initialPath)
        StrCopy(s_saveFile, initialPath, DIALOG_MAX_PATH);
    OPENFILENAMEW dialog = {OwnerOf(panel), filter, 1, s_saveFile, DIALOG_MAX_PATH, nullptr, title, OFN_NOCHANGEDIR};
    if (!GetSaveFileNameW(&dialog))
        return nullptr;
    if (defaultExtension && !*PathGetExtension(s_saveFile)) {
        unsigned length = StrLen(s_saveFile), extra = StrLen(defaultExtension);
        if (length + extra + 1 > DIALOG_MAX_PATH) {
            LogWrite(LOG_TYPE_ERROR, "Error: the chosen file name has no room for its default extension");
            return nullptr;  // a cut extension would name another file
        }
        StrCopy(s_saveFile + length, defaultExtension, extra + 1);
    }
    return s_saveFile;
}

int PanelAdvanceAll(int wait, bool (*quitting)()) {
    if (!PanelAnyWindowOpen() || (quitting && quitting()))
        return 0;
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE) && !wait)
        return 1;
    // Waiting, in slices when a quit may come that no message announces.
    while (quitting && !PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        ThreadMessageWait(uint64_t(PANEL_QUIT_POLL_MS) * 10000);
        if (quitting())
            return 0;
    }
    if (!GetMessage(&msg, nullptr, 0, 0)) {
        // The program is quitting: the script's loop ends here, and so does every later
        // one (the quit stays posted for them and for the loop outside).
        PostQuitMessage(int(msg.wParam));
        return 0;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    return PanelAnyWindowOpen() ? 1 : 0;
}

}  // namespace NPanel
