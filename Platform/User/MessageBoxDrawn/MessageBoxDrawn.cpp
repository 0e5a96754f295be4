// The drawn message box: a window of the window layer, painted through the GDI stand-in,
// with a message loop of its own that runs until a button is chosen. Input meant for the
// caller's other windows (the owner among them) is dropped meanwhile, as for a disabled
// owner.
#include "Platform/User/MessageBoxDrawn/MessageBoxDrawn.h"

#include "Platform/Gdi/GdiFill.h"
#include "Platform/User/UserModal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Platform {

namespace {

constexpr const wchar* CLASS_NAME = u"CorvaneMessageBox";
constexpr const wchar* STATE_PROP = u"CorvaneMessageBoxState";

struct BoxState {
    unsigned type;
    MessageBoxButtons buttons;
    std::vector<std::u16string> lines;
    int lineHeight = 0;
    int pressed = -1;  // the button under a held left button
    int focused = 0;   // the button Return answers: the default, or where Tab and the arrows moved
    int answer = 0;
};

// Tab and the arrow keys move the focus along the row of buttons, round from end to end.
void MoveFocus(BoxState* state, HWND window, int step) {
    int count = state->buttons.count;
    state->focused = ((state->focused + step) % count + count) % count;
    InvalidateRect(window, nullptr, false);
}

std::vector<std::u16string> SplitLines(const wchar* text) {
    std::vector<std::u16string> lines(1);
    for (const wchar* c = text; c && *c; ++c) {
        if (*c == u'\n')
            lines.emplace_back();
        else if (*c != u'\r')
            lines.back() += *c;
    }
    return lines;
}

// The button whose letter c is (the first of its label, for the buttons that have one on
// the system's boxes: Abort, Retry, Ignore, Yes, No), or -1.
int ButtonOfLetter(const MessageBoxButtons& buttons, char16_t c) {
    if (c >= u'A' && c <= u'Z')
        c = char16_t(c - u'A' + u'a');
    for (int i = 0; i < buttons.count; ++i) {
        int id = buttons.ids[i];
        bool lettered = id == IDABORT || id == IDRETRY || id == IDIGNORE || id == IDYES || id == IDNO;
        char16_t first = buttons.labels[i][0];
        if (first >= u'A' && first <= u'Z')
            first = char16_t(first - u'A' + u'a');
        if (lettered && first == c)
            return i;
    }
    return -1;
}

// The button under the client point, or -1.
int ButtonAt(const BoxState& state, HWND window, int x, int y) {
    RECT client, button;
    GetClientRect(window, &client);
    for (int i = 0; MessageBoxButtonRect(state.type, client, i, &button); ++i)
        if (x >= button.left && x < button.right && y >= button.top && y < button.bottom)
            return i;
    return -1;
}

void Paint(const BoxState& state, HWND window) {
    CGdiDrawnPaint paint(window);
    HDC dc = paint.dc;
    if (!dc)
        return;
    const RECT& client = paint.client;
    GdiFillColor(dc, client, RGB(236, 236, 236));
    if (paint.font) {
        int y = MESSAGE_BOX_MARGIN;
        for (const std::u16string& line : state.lines) {
            TextOutW(dc, MESSAGE_BOX_MARGIN, y, line.data(), int(line.size()));
            y += state.lineHeight;
        }
    }
    RECT button;
    for (int i = 0; MessageBoxButtonRect(state.type, client, i, &button); ++i) {
        // The focused button (at first the default) has a border of two pixels, the others one.
        int border = i == state.focused ? 2 : 1;
        GdiFillColor(dc, button, RGB(96, 96, 96));
        GdiFillColor(dc, {button.left + border, button.top + border, button.right - border, button.bottom - border},
             i == state.pressed ? RGB(200, 200, 200) : RGB(250, 250, 250));
        if (!paint.font)
            continue;
        const wchar* label = state.buttons.labels[i];
        int length = int(std::char_traits<char16_t>::length(label));
        SIZE size = {};
        GetTextExtentPoint32W(dc, label, length, &size);
        TextOutW(dc, (button.left + button.right - size.cx) / 2, (button.top + button.bottom - size.cy) / 2, label,
                 length);
    }
}

LRESULT BoxProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer;
    auto* state = static_cast<BoxState*>(UserModalState(window, message, wParam, lParam, STATE_PROP, &answer));
    if (!state)
        return answer;
    int x = int16_t(lParam & 0xFFFF), y = int16_t((lParam >> 16) & 0xFFFF);
    switch (message) {
    case WM_PAINT:
        Paint(*state, window);
        return 0;
    case WM_LBUTTONDOWN:
        state->pressed = ButtonAt(*state, window, x, y);
        SetCapture(window);
        InvalidateRect(window, nullptr, false);
        return 0;
    case WM_LBUTTONUP: {
        // A button answers when pressed and released over it.
        int pressed = state->pressed;
        state->pressed = -1;
        ReleaseCapture();
        InvalidateRect(window, nullptr, false);
        if (pressed >= 0 && ButtonAt(*state, window, x, y) == pressed)
            state->answer = state->buttons.ids[pressed];
        return 0;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
        // A button's letter (Y and N of Yes and No), with Alt or without, answers with it.
        int chosen = ButtonOfLetter(state->buttons, char16_t(wParam));
        if (chosen >= 0)
            state->answer = state->buttons.ids[chosen];
        return 0;
    }
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_RETURN:
        case VK_SPACE: state->answer = state->buttons.ids[state->focused]; break;
        case VK_ESCAPE: state->answer = state->buttons.cancelId; break;
        case VK_TAB: MoveFocus(state, window, GetKeyState(VK_SHIFT) < 0 ? -1 : 1); break;
        case VK_LEFT:
        case VK_UP: MoveFocus(state, window, -1); break;
        case VK_RIGHT:
        case VK_DOWN: MoveFocus(state, window, 1); break;
        default: break;
        }
        return 0;
    case WM_CLOSE: {
        // Closing is Cancel where there is one, else the only button; other boxes stay.
        const MessageBoxButtons& b = state->buttons;
        if (std::find(b.ids, b.ids + b.count, int(IDCANCEL)) != b.ids + b.count)
            state->answer = IDCANCEL;
        else if (b.count == 1)
            state->answer = b.ids[0];
        return 0;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// The width of the type's row of buttons.
int ButtonRowWidth(unsigned type) {
    int count = MessageBoxButtonsOf(type).count;
    return count * MESSAGE_BOX_BUTTON_WIDTH + (count - 1) * MESSAGE_BOX_BUTTON_GAP;
}

}  // namespace

void MessageBoxDrawnInstall() { UserSetMessageBoxPainter(MessageBoxDrawn); }

RECT MessageBoxClientRect(unsigned type, int textWidth, int textHeight, int titleWidth) {
    int width = std::max(std::max(textWidth, 0), ButtonRowWidth(type)) + 2 * MESSAGE_BOX_MARGIN;
    width = std::max(width, std::max(titleWidth, 0) + MESSAGE_BOX_TITLE_ROOM);
    int height = std::max(textHeight, 0) + MESSAGE_BOX_BUTTON_HEIGHT + 3 * MESSAGE_BOX_MARGIN;
    return {0, 0, width, height};
}

bool MessageBoxButtonRect(unsigned type, const RECT& client, int index, RECT* rect) {
    if (index < 0 || index >= MessageBoxButtonsOf(type).count)
        return false;
    int left = client.left + (client.right - client.left - ButtonRowWidth(type)) / 2 +
               index * (MESSAGE_BOX_BUTTON_WIDTH + MESSAGE_BOX_BUTTON_GAP);
    int top = client.bottom - MESSAGE_BOX_MARGIN - MESSAGE_BOX_BUTTON_HEIGHT;
    *rect = {left, top, left + MESSAGE_BOX_BUTTON_WIDTH, top + MESSAGE_BOX_BUTTON_HEIGHT};
    return true;
}

int MessageBoxDrawn(HWND owner, const wchar* text, const wchar* caption, unsigned type) {
    BoxState state;
    state.type = type;
    state.buttons = MessageBoxButtonsOf(type);
    state.lines = SplitLines(text);

    // Measures the text with the font the painter uses.
    int textWidth = 0, titleWidth = 0;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        if (HFONT font = GdiDrawnFont()) {
            HGDIOBJ previous = SelectObject(dc, font);
            for (const std::u16string& line : state.lines) {
                SIZE size = {};
                GetTextExtentPoint32W(dc, line.data(), int(line.size()), &size);
                textWidth = std::max(textWidth, int(size.cx));
                state.lineHeight = std::max(state.lineHeight, int(size.cy));
            }
            SIZE size = {};
            if (caption)
                GetTextExtentPoint32W(dc, caption, int(std::char_traits<char16_t>::length(caption)), &size);
            titleWidth = int(size.cx);
            SelectObject(dc, previous);
            DeleteObject(font);
        }
        DeleteDC(dc);
    }
    RECT size = MessageBoxClientRect(type, textWidth, state.lineHeight * int(state.lines.size()), titleWidth);

    // A box without an owner stays with the window that has the keyboard (a full-screen
    // device among them): the window manager keeps it above that window, not behind it.
    if (!owner) {
        HWND active = GetFocus();
        while (active && GetParent(active))
            active = GetParent(active);
        if (active && IsWindowVisible(active) && !IsIconic(active))
            owner = active;
    }
    // Centred over the owner, else over the work area.
    RECT area = {0, 0, 640, 480};
    if (!owner || !GetWindowRect(owner, &area))
        SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    int x = (area.left + area.right - size.right) / 2, y = (area.top + area.bottom - size.bottom) / 2;

    RegisterClass(CLASS_NAME, BoxProc, 0);  // false once registered
    HWND box = CreateWindowEx(WS_EX_TOPMOST, CLASS_NAME, caption ? caption : u"", 0, x, y, size.right,
                              size.bottom, owner && IsWindow(owner) ? owner : nullptr);
    if (!box)
        return 0;
    SetProp(box, STATE_PROP, &state);
    UserRunModalWindow(box, STATE_PROP, [&] { return state.answer != 0; });
    int answer = state.answer ? state.answer : MessageBoxCancelAnswer(type);
    return answer;
}

}  // namespace Platform
