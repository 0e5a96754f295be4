// The drawn pop-up menu: one window of the window layer per open level, painted through
// the GDI stand-in, and a message loop of its own that reads all input itself. The first
// level holds the capture, so a press outside every level reaches the loop too.
#include "Platform/User/PopupMenuDrawn/PopupMenuDrawn.h"

#include "Platform/Gdi/GdiFill.h"
#include "Platform/User/UserScreen.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

namespace {

constexpr const wchar* CLASS_NAME = u"CorvanePopupMenu";
constexpr const wchar* LEVEL_PROP = u"CorvanePopupMenuLevel";

struct Item {
    unsigned type, state, id;
    HMENU subMenu;
    std::u16string label, shortcut;  // the text before and after its tab; '&' marks removed
    // The character after the first lone '&' (its access key): where it starts in the label
    // and how many units it takes there, and the character itself. No access key: 0.
    size_t keyAt = 0, keyUnits = 0;
    char32_t key = 0;

    bool Separator() const { return type & MFT_SEPARATOR; }
    bool Enabled() const { return !Separator() && !(state & MFS_DISABLED); }
};

struct Level {
    std::vector<Item> items;
    HWND window = nullptr;
    int hot = -1;  // the highlighted item, or -1
    bool left = false;  // opened to the left of its parent (or of the menu's corner)
};

struct Tracking {
    std::vector<std::unique_ptr<Level>> levels;  // the menu, then each open sub-menu
    HWND owner = nullptr;
    bool pressed = false;  // a button went down over the menu
    char16_t highSurrogate = 0;  // the first half of a character typed past the first plane
    bool done = false;
    int answer = 0;
};

// The menu's items as they are now; '&' marks a mnemonic and "&&" is a '&'.
std::vector<Item> ReadItems(HMENU menu) {
    std::vector<Item> items;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info = {};
        if (!GetMenuItemInfoW(menu, unsigned(i), true, &info))
            break;
        std::u16string text(info.cch + 1, u'\0');
        info.typeData = text.data();
        info.cch = unsigned(text.size());
        if (!GetMenuItemInfoW(menu, unsigned(i), true, &info))
            break;
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        Item item = {info.type, info.state, info.id, info.subMenu, {}, {}};
        std::u16string* out = &item.label;
        for (size_t c = 0; c < text.size(); ++c) {
            if (text[c] == u'\t' && out == &item.label) {
                out = &item.shortcut;
            } else if (text[c] != u'&' || (c + 1 < text.size() && text[c + 1] == u'&' && ++c)) {
                *out += text[c];
            } else if (out == &item.label && !item.key && c + 1 < text.size() && text[c + 1] != u'\t') {
                // A lone '&': the next character is the item's access key.
                char16_t first = text[c + 1];
                bool pair = first >= 0xD800 && first < 0xDC00 && c + 2 < text.size() && text[c + 2] >= 0xDC00 &&
                            text[c + 2] < 0xE000;
                item.keyAt = item.label.size();
                item.keyUnits = pair ? 2 : 1;
                item.key = pair ? 0x10000 + ((char32_t(first) - 0xD800) << 10) + (text[c + 2] - 0xDC00) : first;
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

int RowHeight(const Item& item) { return item.Separator() ? POPUP_MENU_SEPARATOR_HEIGHT : POPUP_MENU_ITEM_HEIGHT; }

bool ItemRect(const std::vector<Item>& items, const RECT& client, int index, RECT* rect) {
    if (index < 0 || index >= int(items.size()))
        return false;
    int top = client.top + POPUP_MENU_BORDER;
    for (int i = 0; i < index; ++i)
        top += RowHeight(items[size_t(i)]);
    *rect = {client.left + POPUP_MENU_BORDER, top, client.right - POPUP_MENU_BORDER, top + RowHeight(items[size_t(index)])};
    return true;
}

// A check mark in the box left of the text: two strokes of 2 x 2 squares.
void PaintCheck(HDC dc, const RECT& row, COLORREF color) {
    int x = row.left + 6, y = (row.top + row.bottom) / 2;
    for (int i = 0; i < 4; ++i)
        GdiFillColor(dc, {x + i, y - 1 + i, x + i + 2, y + 1 + i}, color);
    for (int i = 0; i < 7; ++i)
        GdiFillColor(dc, {x + 4 + i, y + 2 - i, x + 6 + i, y + 4 - i}, color);
}

// A small triangle pointing right at the row's end: the item opens a sub-menu.
void PaintArrow(HDC dc, const RECT& row, COLORREF color) {
    int x = row.right - 14, y = (row.top + row.bottom) / 2;
    for (int i = 0; i < 4; ++i)
        GdiFillColor(dc, {x + i, y - 4 + i, x + i + 1, y + 5 - i}, color);
}

void Paint(const Level& level, HWND window) {
    CGdiDrawnPaint paint(window);
    HDC dc = paint.dc;
    if (!dc)
        return;
    const RECT& client = paint.client;
    GdiFrameColor(dc, client, RGB(246, 246, 246));
    RECT row;
    for (int i = 0; ItemRect(level.items, client, i, &row); ++i) {
        const Item& item = level.items[size_t(i)];
        if (item.Separator()) {
            int y = (row.top + row.bottom) / 2;
            GdiFillColor(dc, {row.left + 2, y, row.right - 2, y + 1}, RGB(192, 192, 192));
            continue;
        }
        bool hot = i == level.hot && item.Enabled();
        if (hot)
            GdiFillColor(dc, row, RGB(51, 102, 204));
        COLORREF ink = !item.Enabled() ? RGB(160, 160, 160) : hot ? RGB(255, 255, 255) : RGB(0, 0, 0);
        if (item.state & MFS_CHECKED)
            PaintCheck(dc, row, ink);
        if (item.subMenu)
            PaintArrow(dc, row, ink);
        if (!paint.font)
            continue;
        SetTextColor(dc, ink);
        SIZE size = {};
        GetTextExtentPoint32W(dc, item.label.data(), int(item.label.size()), &size);
        int y = (row.top + row.bottom - size.cy) / 2;
        TextOutW(dc, row.left + POPUP_MENU_TEXT_LEFT, y, item.label.data(), int(item.label.size()));
        if (item.key) {
            // The access key underlined, a line under its character near the text's foot.
            SIZE before = {}, key = {};
            GetTextExtentPoint32W(dc, item.label.data(), int(item.keyAt), &before);
            GetTextExtentPoint32W(dc, item.label.data() + item.keyAt, int(item.keyUnits), &key);
            int x = row.left + POPUP_MENU_TEXT_LEFT + int(before.cx), under = y + (int(size.cy) * 5 + 3) / 6;
            GdiFillColor(dc, {x, under, x + std::max(1, int(key.cx)), under + 1}, ink);
        }
        if (!item.shortcut.empty()) {
            GetTextExtentPoint32W(dc, item.shortcut.data(), int(item.shortcut.size()), &size);
            TextOutW(dc, row.right - POPUP_MENU_TEXT_RIGHT + 8 - size.cx, y, item.shortcut.data(),
                     int(item.shortcut.size()));
        }
    }
}

LRESULT LevelProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCALCSIZE)
        return 0;  // no frame: the window is its client area
    auto* level = static_cast<Level*>(GetProp(window, LEVEL_PROP));
    if (level && message == WM_PAINT) {
        Paint(*level, window);
        return 0;
    }
    if (message == WM_CLOSE)
        return 0;  // the loop decides when the menu closes
    return DefWindowProc(window, message, wParam, lParam);
}

// The size of the window showing the items: the widest text (and shortcut) with room for
// the check mark and the sub-menu arrow, the rows stacked.
SIZE LevelSize(const std::vector<Item>& items) {
    int label = 0, shortcut = 0, height = 2 * POPUP_MENU_BORDER;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        if (HFONT font = GdiDrawnFont()) {
            HGDIOBJ previous = SelectObject(dc, font);
            for (const Item& item : items) {
                SIZE size = {};
                GetTextExtentPoint32W(dc, item.label.data(), int(item.label.size()), &size);
                label = std::max(label, int(size.cx));
                if (!item.shortcut.empty()) {
                    GetTextExtentPoint32W(dc, item.shortcut.data(), int(item.shortcut.size()), &size);
                    shortcut = std::max(shortcut, int(size.cx) + 16);
                }
            }
            SelectObject(dc, previous);
            DeleteObject(font);
        }
        DeleteDC(dc);
    }
    for (const Item& item : items)
        height += RowHeight(item);
    int width = std::max(label + shortcut, 60) + POPUP_MENU_TEXT_LEFT + POPUP_MENU_TEXT_RIGHT + 2 * POPUP_MENU_BORDER;
    return {width, height};
}

// Opens a level for menu with its corner at (x, y), or ending at flipX (PopupMenuLevelX),
// moved up, then into the screen, to fit.
bool OpenLevel(Tracking& tracking, HMENU menu, int x, int y, int flipX) {
    auto level = std::make_unique<Level>();
    level->items = ReadItems(menu);
    SIZE size = LevelSize(level->items);
    POINT screen = UserScreenSize();
    bool parentLeft = !tracking.levels.empty() && tracking.levels.back()->left;
    x = PopupMenuLevelX(x, size.cx, flipX, screen.x, parentLeft, &level->left);
    if (y + size.cy > screen.y)
        y = screen.y - size.cy;
    y = std::max(y, 0);
    HWND window = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, CLASS_NAME, u"", WS_POPUP, x, y, size.cx, size.cy,
                                 tracking.owner);
    if (!window)
        return false;
    level->window = window;
    SetProp(window, LEVEL_PROP, level.get());
    bool first = tracking.levels.empty();
    tracking.levels.push_back(std::move(level));
    ShowWindow(window, first ? SW_SHOW : SW_SHOWNA);
    InvalidateRect(window, nullptr, true);
    if (first) {
        SetForegroundWindow(window);
        SetFocus(window);
        SetCapture(window);
    }
    return true;
}

void CloseLevelsAfter(Tracking& tracking, size_t keep) {
    while (tracking.levels.size() > keep) {
        HWND window = tracking.levels.back()->window;
        if (IsWindow(window)) {
            RemoveProp(window, LEVEL_PROP);
            DestroyWindow(window);
        }
        tracking.levels.pop_back();
    }
}

void SetHot(Level& level, int hot) {
    if (level.hot == hot)
        return;
    level.hot = hot;
    InvalidateRect(level.window, nullptr, false);
}

// Opens the sub-menu of the level's highlighted item beside it, in place of any deeper
// levels. False when the item opens none.
bool OpenSubMenu(Tracking& tracking, size_t index) {
    Level& level = *tracking.levels[index];
    if (level.hot < 0)
        return false;
    const Item& item = level.items[size_t(level.hot)];
    if (!item.subMenu || !item.Enabled() || GetMenuItemCount(item.subMenu) < 0)
        return false;
    CloseLevelsAfter(tracking, index + 1);
    RECT client, row, outer;
    GetClientRect(level.window, &client);
    GetWindowRect(level.window, &outer);
    ItemRect(level.items, client, level.hot, &row);
    POINT at = {client.right, row.top - POPUP_MENU_BORDER};
    ClientToScreen(level.window, &at);
    return OpenLevel(tracking, item.subMenu, at.x, at.y, outer.left);
}

// The level and item under the screen point: item -1 over a level's border, level -1
// outside them all.
void HitTest(const Tracking& tracking, POINT screen, int* levelIndex, int* itemIndex) {
    *levelIndex = *itemIndex = -1;
    for (int l = int(tracking.levels.size()) - 1; l >= 0; --l) {  // the deepest lies on top
        const Level& level = *tracking.levels[size_t(l)];
        RECT outer, client, row;
        if (!GetWindowRect(level.window, &outer) || screen.x < outer.left || screen.x >= outer.right ||
            screen.y < outer.top || screen.y >= outer.bottom)
            continue;
        *levelIndex = l;
        POINT p = screen;
        ScreenToClient(level.window, &p);
        GetClientRect(level.window, &client);
        for (int i = 0; ItemRect(level.items, client, i, &row); ++i)
            if (p.x >= row.left && p.x < row.right && p.y >= row.top && p.y < row.bottom)
                *itemIndex = i;
        return;
    }
}

void Finish(Tracking& tracking, int answer) {
    tracking.done = true;
    tracking.answer = answer;
}

void OnMouse(Tracking& tracking, const MSG& msg) {
    // Client coordinates of the window the message is for; frame messages carry the screen's.
    POINT at = {int16_t(msg.lParam & 0xFFFF), int16_t((msg.lParam >> 16) & 0xFFFF)};
    bool frame = msg.message >= WM_NCMOUSEMOVE && msg.message < WM_MOUSEMOVE;
    unsigned message = frame ? msg.message + WM_NC_MOUSE_OFFSET : msg.message;
    if (message == WM_MOUSEWHEEL)
        return;
    if (!frame && msg.hwnd)
        ClientToScreen(msg.hwnd, &at);
    int levelIndex, itemIndex;
    HitTest(tracking, at, &levelIndex, &itemIndex);
    bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    bool up = message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP;
    if (levelIndex < 0) {
        if (down)
            Finish(tracking, 0);
        return;
    }
    Level& level = *tracking.levels[size_t(levelIndex)];
    int hot = itemIndex >= 0 && level.items[size_t(itemIndex)].Enabled() ? itemIndex : -1;
    if (itemIndex >= 0) {
        // Over a row: an enabled one takes the highlight, and a sub-menu item opens its
        // sub-menu; a separator or a disabled item takes it away and closes deeper levels.
        bool reopen = hot != level.hot || tracking.levels.size() <= size_t(levelIndex) + 1;
        SetHot(level, hot);
        if (reopen) {
            CloseLevelsAfter(tracking, size_t(levelIndex) + 1);
            OpenSubMenu(tracking, size_t(levelIndex));
        }
    }
    if (down)
        tracking.pressed = true;
    if (up && tracking.pressed) {
        tracking.pressed = false;
        if (hot >= 0 && !level.items[size_t(hot)].subMenu)
            Finish(tracking, int(level.items[size_t(hot)].id));
    }
}

// A character as menus compare access keys: without case, in any script (the C library's
// Unicode tables, whatever the program's own locale).
char32_t FoldCase(char32_t c) {
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return unicode ? char32_t(towlower_l(wint_t(c), unicode)) : char32_t(towlower(wint_t(c)));
}

// The next enabled item after from (before it when step is -1), wrapping; -1 when none is.
int NextEnabled(const Level& level, int from, int step) {
    int count = int(level.items.size());
    for (int n = 1, i = from; n <= count; ++n) {
        i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
        if (level.items[size_t(i)].Enabled())
            return i;
    }
    return -1;
}

// A typed character chooses the enabled item whose access key it is, as Return would; where
// several items of the level share it, each press moves the highlight on to the next of
// them instead.
void OnChar(Tracking& tracking, WPARAM unit) {
    char32_t c = char32_t(unit);
    if (c >= 0xD800 && c < 0xDC00) {
        tracking.highSurrogate = char16_t(c);
        return;
    }
    if (c >= 0xDC00 && c < 0xE000) {
        if (!tracking.highSurrogate)
            return;
        c = 0x10000 + ((char32_t(tracking.highSurrogate) - 0xD800) << 10) + (c - 0xDC00);
    }
    tracking.highSurrogate = 0;
    size_t deepest = tracking.levels.size() - 1;
    Level& level = *tracking.levels[deepest];
    std::vector<int> matches;
    for (size_t i = 0; i < level.items.size(); ++i)
        if (level.items[i].Enabled() && level.items[i].key && FoldCase(level.items[i].key) == FoldCase(c))
            matches.push_back(int(i));
    if (matches.empty())
        return;
    if (matches.size() > 1) {
        auto next = std::upper_bound(matches.begin(), matches.end(), level.hot);
        SetHot(level, next == matches.end() ? matches.front() : *next);
        return;
    }
    SetHot(level, matches.front());
    const Item& item = level.items[size_t(matches.front())];
    if (!item.subMenu) {
        Finish(tracking, int(item.id));
    } else if (OpenSubMenu(tracking, deepest)) {
        Level& sub = *tracking.levels.back();
        SetHot(sub, NextEnabled(sub, -1, 1));
    }
}

void OnKey(Tracking& tracking, WPARAM key) {
    size_t deepest = tracking.levels.size() - 1;
    Level& level = *tracking.levels[deepest];
    switch (key) {
    case VK_ESCAPE:
        // An open sub-menu closes alone, back to the item that opened it.
        if (deepest > 0)
            CloseLevelsAfter(tracking, deepest);
        else
            Finish(tracking, 0);
        break;
    case VK_UP:
    case VK_DOWN:
        SetHot(level, NextEnabled(level, level.hot, key == VK_DOWN ? 1 : -1));
        break;
    case VK_LEFT:
        if (deepest > 0)
            CloseLevelsAfter(tracking, deepest);
        break;
    case VK_RIGHT:
    case VK_RETURN:
        if (OpenSubMenu(tracking, deepest)) {
            Level& sub = *tracking.levels.back();
            SetHot(sub, NextEnabled(sub, -1, 1));
        } else if (key == VK_RETURN && level.hot >= 0 && level.items[size_t(level.hot)].Enabled() &&
                   !level.items[size_t(level.hot)].subMenu) {
            Finish(tracking, int(level.items[size_t(level.hot)].id));
        }
        break;
    default:
        break;
    }
}

}  // namespace

int PopupMenuLevelX(int x, int width, int flipX, int screenWidth, bool parentLeft, bool* left) {
    int leftX = std::min(flipX, screenWidth) - width;
    // A sub-menu keeps the way its parent took (it would otherwise open over the parent's
    // items), and turns only where that way has no room.
    *left = parentLeft ? leftX >= 0 || x + width > screenWidth : x + width > screenWidth;
    return std::max(*left ? leftX : x, 0);
}

void PopupMenuDrawnInstall() { UserSetPopupMenuPainter(PopupMenuDrawn); }

bool PopupMenuItemRect(HMENU menu, const RECT& client, int index, RECT* rect) {
    return ItemRect(ReadItems(menu), client, index, rect);
}

int PopupMenuDrawn(HMENU menu, int x, int y, HWND owner) {
    if (GetMenuItemCount(menu) < 0)
        return -1;
    Tracking tracking;
    tracking.owner = owner && IsWindow(owner) ? owner : nullptr;
    RegisterClass(CLASS_NAME, LevelProc, 0);  // false once registered
    if (!OpenLevel(tracking, menu, x, y, x))
        return -1;
    HWND first = tracking.levels[0]->window;
    while (!tracking.done) {
        MSG msg;
        if (!GetMessage(&msg, nullptr, 0, 0)) {
            PostQuitMessage(int(msg.wParam));  // for the caller's own loop
            break;
        }
        if (!IsWindow(first))
            break;
        if (UserIsMouseInput(msg.message)) {
            OnMouse(tracking, msg);
        } else if (msg.message == WM_KEYDOWN) {
            OnKey(tracking, msg.wParam);
            if (!tracking.done)
                TranslateMessage(&msg);  // the key's character may be an item's access key
        } else if (msg.message == WM_CHAR) {
            OnChar(tracking, msg.wParam);
        } else if (!UserIsKeyInput(msg.message)) {
            DispatchMessage(&msg);
        }
    }
    if (GetCapture() == first)
        ReleaseCapture();
    CloseLevelsAfter(tracking, 0);
    return tracking.done ? tracking.answer : 0;
}

}  // namespace Platform
