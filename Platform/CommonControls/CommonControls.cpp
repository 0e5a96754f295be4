/*
 * Runs the tool tip window and hooks it into the windows it explains. Mouse messages reach a tip
 * as TTM_RELAYEVENT, sent by a caller or by RelayProc, which takes the place of an owner's
 * procedure; OnMouse finds the tool under the pointer and starts a timer, and WM_TIMER then shows
 * the tip or gives up. A tip's state hangs on its window from WM_CREATE to WM_DESTROY, while the
 * table of watched owners is shared by all tips. The pending and shown tools are kept as indexes
 * into the tool list, so code that erases a tool has to reset them.
 */
#include "Platform/CommonControls/CommonControls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Platform/CommonControls/CommonEdit.h"
#include "Platform/Gdi/GdiFill.h"

namespace Platform {

namespace {

constexpr UINT_PTR SHOW_TIMER = 1;
constexpr int TIP_PAD_X = 4, TIP_PAD_Y = 2, TIP_BELOW_POINTER = 20;
constexpr COLORREF TIP_BACK = RGB(255, 255, 225), TIP_TEXT = RGB(0, 0, 0);

struct Tool {
    HWND owner;
    uintptr_t id;
    unsigned flags;
    RECT rect;
    std::string text;
};

struct TipData {
    std::vector<Tool> tools;
    int pending = -1;  // the tool the pointer rests over while the timer runs
    int shown = -1;
    POINT lastPoint = {-1, -1};
    HWND lastOwner = nullptr;
    HFONT font = nullptr;
};

// Owners watched for their tips (TTF_SUBCLASS): the replaced procedure and the tips.
struct Relay {
    WNDPROC previous;
    std::vector<HWND> tips;
};
std::map<HWND, Relay> s_relays;

// Null before WM_CREATE has stored the state and again after WM_DESTROY has cleared it, so callers
// test the result.
TipData* DataOf(HWND tip) { return reinterpret_cast<TipData*>(GetWindowLongPtr(tip, GWLP_USERDATA)); }

bool IsMouseMessage(unsigned message) {
    return (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) || message == WM_MOUSELEAVE;
}

// Hands an owner's mouse messages to the tips watching it, then passes the message on to the
// replaced procedure, whose answer is returned.
LRESULT RelayProc(HWND owner, unsigned message, WPARAM wParam, LPARAM lParam) {
    auto it = s_relays.find(owner);
    if (it == s_relays.end())
        return DefWindowProc(owner, message, wParam, lParam);
    // Taken out of the entry now, because the entry may be erased before the final call needs it.
    WNDPROC previous = it->second.previous;
    if (IsMouseMessage(message)) {
        MSG msg = {owner, message, wParam, lParam, 0, {}, 0};
        std::vector<HWND> tips = it->second.tips;  // a tip may leave while it reacts
        for (HWND tip : tips)
            SendMessage(tip, TTM_RELAYEVENT, 0, LPARAM(&msg));
    }
    if (message == WM_NCDESTROY) {
        // Copied because the erase below destroys the list while its tips still have to be told.
        std::vector<HWND> tips = it->second.tips;
        // The old procedure goes back only while RelayProc is still on top; a procedure installed
        // later would otherwise be cut off.
        if (GetWindowLongPtr(owner, GWLP_WNDPROC) == LPARAM(&RelayProc))
            SetWindowLongPtr(owner, GWLP_WNDPROC, LPARAM(previous));
        s_relays.erase(owner);
        for (HWND tip : tips)
            if (TipData* data = DataOf(tip)) {
                std::erase_if(data->tools, [&](const Tool& t) { return t.owner == owner; });
                data->pending = data->shown = -1;
            }
    }
    return CallWindowProc(previous, owner, message, wParam, lParam);
}

// Makes tip a watcher of owner; calling it again for the same pair changes nothing. The procedure
// is replaced once per owner, however many tips watch it: a second replacement would store
// RelayProc as its own predecessor and the calls would never end.
void Watch(HWND owner, HWND tip) {
    auto it = s_relays.find(owner);
    if (it == s_relays.end()) {
        if (!IsWindow(owner))
            return;
        auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(owner, GWLP_WNDPROC, LPARAM(&RelayProc)));
        it = s_relays.emplace(owner, Relay{previous, {}}).first;
    }
    if (std::find(it->second.tips.begin(), it->second.tips.end(), tip) == it->second.tips.end())
        it->second.tips.push_back(tip);
}

// The tip no longer watches owner; the owner's procedure goes back when nobody else does
// and nothing replaced it since.
void Unwatch(HWND owner, HWND tip) {
    // An owner that is not watched is no error, so WM_DESTROY can call this for each tool,
    // including several of one owner.
    auto it = s_relays.find(owner);
    if (it == s_relays.end())
        return;
    std::erase(it->second.tips, tip);
    // When another procedure lies on top, the entry stays with an empty tip list, since RelayProc
    // still needs previous to pass messages on.
    if (it->second.tips.empty() && GetWindowLongPtr(owner, GWLP_WNDPROC) == LPARAM(&RelayProc)) {
        SetWindowLongPtr(owner, GWLP_WNDPROC, LPARAM(it->second.previous));
        s_relays.erase(it);
    }
}

int FindTool(const TipData* data, HWND owner, uintptr_t id) {
    for (size_t i = 0; i < data->tools.size(); ++i)
        if (data->tools[i].owner == owner && data->tools[i].id == id)
            return int(i);
    return -1;
}

// Reads at most TOOLTIP_MAX_TEXT chars, so a text of 2000 keeps its first 1024.
std::string CopyText(const char* text) {
    if (!text)
        return {};
    return std::string(text, strnlen(text, TOOLTIP_MAX_TEXT));
}

bool ToolContains(const Tool& tool, HWND owner, POINT p) {
    if (tool.owner != owner)
        return false;
    // The client area is asked for at each test, so a TTF_IDISHWND tool follows its window's size.
    // Right and bottom are outside: a rectangle from 0 to 10 contains 9 but not 10.
    RECT r = tool.rect;
    if (tool.flags & TTF_IDISHWND)
        GetClientRect(owner, &r);
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

SIZE MeasureText(TipData* data, const std::string& text) {
    // Widened char by char without a code page, just as in Paint, so that the measured text is the
    // drawn one.
    std::u16string wide(text.begin(), text.end());
    SIZE size = {0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, data->font);
    GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    return size;
}

// Ends both the wait and the display; the window is touched only when a tool was shown.
void Hide(HWND tip, TipData* data) {
    KillTimer(tip, SHOW_TIMER);
    data->pending = -1;
    if (data->shown >= 0) {
        data->shown = -1;
        ShowWindow(tip, SW_HIDE);
    }
}

// Sizes the tip around the shown tool's text and puts it under the pointer, inside the
// work area.
void Place(HWND tip, TipData* data) {
    SIZE text = MeasureText(data, data->tools[size_t(data->shown)].text);
    int w = int(text.cx) + 2 * TIP_PAD_X, h = int(text.cy) + 2 * TIP_PAD_Y;
    POINT at = {0, 0};
    GetCursorPos(&at);
    RECT work = {0, 0, 0, 0};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    // With a work area 1920 wide, a tip 100 wide and the pointer at 1900, x becomes 1820. The
    // outer max lets the left edge win when the tip is wider than the area.
    int x = std::max<int>(work.left, std::min<int>(at.x, work.right - w));
    int y = at.y + TIP_BELOW_POINTER;
    // Too low, so the tip goes above the pointer: with the bottom at 1080, the pointer at 1070 and
    // h 16, 1070 + 20 + 16 is 1106 and y becomes 1054.
    if (y + h > work.bottom)
        y = at.y - h;
    SetWindowPos(tip, HWND_TOPMOST, x, std::max<int>(work.top, y), w, h, 0);
    InvalidateRect(tip, nullptr, false);
}

void Show(HWND tip, TipData* data, int tool) {
    KillTimer(tip, SHOW_TIMER);
    data->pending = -1;
    // Set before Place, which measures the text of the shown tool.
    data->shown = tool;
    Place(tip, data);
    ShowWindow(tip, SW_SHOWNA);
}

void OnMouse(HWND tip, TipData* data, const MSG* msg) {
    if (msg->message == WM_MOUSELEAVE || msg->message != WM_MOUSEMOVE) {
        Hide(tip, data);
        // Forgetting the owner makes the next move count as a new one, even at the same point, so
        // the wait can start again.
        data->lastOwner = nullptr;
        return;
    }
    // The casts keep the sign: a low word of 0xFFFF is -1, a point left of the client area.
    POINT p = {int16_t(msg->lParam & 0xFFFF), int16_t((msg->lParam >> 16) & 0xFFFF)};
    bool still = msg->hwnd == data->lastOwner && p.x == data->lastPoint.x && p.y == data->lastPoint.y;
    data->lastOwner = msg->hwnd;
    data->lastPoint = p;
    int over = -1;
    // Where tools overlap, the one added first wins.
    for (size_t i = 0; i < data->tools.size() && over < 0; ++i)
        if (ToolContains(data->tools[i], msg->hwnd, p))
            over = int(i);
    if (over >= 0) {
        // Without this request no WM_MOUSELEAVE would tell the tip that the pointer went straight
        // from the tool out of the window.
        TRACKMOUSEEVENT track = {TME_LEAVE, msg->hwnd};
        TrackMouseEvent(&track);
    }
    if (over >= 0 && over == data->shown)
        return;
    // Going from a shown tool to another hides the tip first, and the new tool has to wait its
    // full time.
    if (over < 0 || data->shown >= 0) {
        Hide(tip, data);
        if (over < 0)
            return;
    }
    // The pointer has to rest: every move over the tool starts the wait again.
    if (still && data->pending == over)
        return;
    data->pending = over;
    // Setting the same timer id replaces the running timer, so the time counts from the last real
    // movement.
    SetTimer(tip, SHOW_TIMER, TOOLTIP_INITIAL_MS, nullptr);
}

void Paint(HWND tip, TipData* data) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(tip, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(tip, &client);
    GdiFrameColor(dc, client, TIP_BACK, TIP_TEXT);
    if (data->shown >= 0) {
        const std::string& text = data->tools[size_t(data->shown)].text;
        std::u16string wide(text.begin(), text.end());
        HGDIOBJ old = SelectObject(dc, data->font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, TIP_TEXT);
        TextOutW(dc, TIP_PAD_X, TIP_PAD_Y, wide.c_str(), int(wide.size()));
        SelectObject(dc, old);
    }
    EndPaint(tip, &ps);
}

LRESULT ToolTipProc(HWND tip, unsigned message, WPARAM wParam, LPARAM lParam) {
    TipData* data = DataOf(tip);
    if (message == WM_CREATE) {
        data = new TipData;
        data->font = CreateFontW(-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
        SetWindowLongPtr(tip, GWLP_USERDATA, LPARAM(data));
        return 0;
    }
    if (!data)
        return DefWindowProc(tip, message, wParam, lParam);
    auto* info = reinterpret_cast<TOOLINFO*>(lParam);
    switch (message) {
    case TTM_ADDTOOL: {
        // Owner and id together name a tool; a second one with the same pair is refused, which
        // keeps FindTool unambiguous.
        if (!info || !IsWindow(info->hwnd) || FindTool(data, info->hwnd, info->uId) >= 0)
            return 0;
        data->tools.push_back({info->hwnd, info->uId, info->uFlags, info->rect, CopyText(info->lpszText)});
        if (info->uFlags & TTF_SUBCLASS)
            Watch(info->hwnd, tip);
        return 1;
    }
    case TTM_DELTOOL: {
        int i = info ? FindTool(data, info->hwnd, info->uId) : -1;
        if (i < 0)
            return 0;
        // Has to come before the erase, which shifts the indexes: with three tools and the last
        // one shown, deleting the first would leave shown at 2 in a list of two.
        Hide(tip, data);
        HWND owner = data->tools[size_t(i)].owner;
        data->tools.erase(data->tools.begin() + i);
        // The watch belongs to the owner, not to one tool, so it ends with the owner's last tool.
        if (std::none_of(data->tools.begin(), data->tools.end(), [&](const Tool& t) { return t.owner == owner; }))
            Unwatch(owner, tip);
        return 1;
    }
    case TTM_SETTOOLINFO: {
        int i = info ? FindTool(data, info->hwnd, info->uId) : -1;
        if (i < 0)
            return 0;
        Tool& tool = data->tools[size_t(i)];
        tool.rect = info->rect;
        tool.text = CopyText(info->lpszText);
        if (data->shown == i)
            Place(tip, data);
        return 1;
    }
    case TTM_GETTEXT: {
        int i = info ? FindTool(data, info->hwnd, info->uId) : -1;
        if (i < 0 || !info->lpszText || !wParam)
            return 0;
        const std::string& text = data->tools[size_t(i)].text;
        // wParam counts the terminator: a buffer of 5 gets at most 4 chars and the zero.
        size_t n = std::min<size_t>(text.size(), size_t(wParam) - 1);
        memcpy(info->lpszText, text.data(), n);
        info->lpszText[n] = 0;
        return 1;
    }
    case TTM_GETTOOLCOUNT:
        return LRESULT(data->tools.size());
    case TTM_GETCURRENTTOOL:
        if (data->shown < 0)
            return 0;
        if (info) {
            info->hwnd = data->tools[size_t(data->shown)].owner;
            info->uId = data->tools[size_t(data->shown)].id;
        }
        return 1;
    case TTM_RELAYEVENT:
        if (const MSG* msg = reinterpret_cast<const MSG*>(lParam); msg && IsMouseMessage(msg->message))
            OnMouse(tip, data, msg);
        return 0;
    case WM_TIMER:
        if (wParam == SHOW_TIMER) {
            int tool = data->pending;
            // The pointer is asked for again, since it or the owner may have moved without a
            // relayed message. Show and Hide both kill the timer, so it fires once per wait.
            POINT at;
            GetCursorPos(&at);
            if (tool >= 0 && ScreenToClient(data->tools[size_t(tool)].owner, &at) &&
                ToolContains(data->tools[size_t(tool)], data->tools[size_t(tool)].owner, at))
                Show(tip, data, tool);
            else
                Hide(tip, data);
        }
        return 0;
    case WM_PAINT:
        Paint(tip, data);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_DESTROY: {
        KillTimer(tip, SHOW_TIMER);
        // The owners let go of the tip before its data is freed, and the cleared user data sends
        // later messages to DefWindowProc.
        for (const Tool& tool : data->tools)
            Unwatch(tool.owner, tip);
        DeleteObject(data->font);
        SetWindowLongPtr(tip, GWLP_USERDATA, 0);
        delete data;
        return 0;
    }
    default:
        return DefWindowProc(tip, message, wParam, lParam);
    }
}

}  // namespace

bool InitCommonControls() {
    // The result is not looked at: it is the refusal of the second registration that proves the
    // class exists.
    RegisterClass(TOOLTIPS_CLASS, ToolTipProc, 0);
    // A taken name is the class of an earlier call.
    return !RegisterClass(TOOLTIPS_CLASS, ToolTipProc, 0) && EditRegisterClass();
}

}  // namespace Platform
