#include "Services/Panel/PnMessage.h"

namespace NPanel {

using namespace Platform;

int TranslateKey(unsigned vk) {
    switch (vk) {
    case VK_BACK: return KEY_BACKSPACE;
    case VK_TAB: return KEY_TAB;
    case VK_RETURN: return KEY_RETURN;
    case VK_ESCAPE: return KEY_ESCAPE;
    case VK_SPACE: return KEY_SPACE;
    case VK_PRIOR: return KEY_PAGEUP;
    case VK_NEXT: return KEY_PAGEDOWN;
    case VK_END: return KEY_END;
    case VK_HOME: return KEY_HOME;
    case VK_LEFT: return KEY_LEFT;
    case VK_UP: return KEY_UP;
    case VK_RIGHT: return KEY_RIGHT;
    case VK_DOWN: return KEY_DOWN;
    case VK_DELETE: return KEY_DELETE;
    case VK_ADD:
    case VK_OEM_PLUS: return KEY_PLUS;
    case VK_SUBTRACT:
    case VK_OEM_MINUS: return KEY_MINUS;
    default: return int(vk);
    }
}

int TranslateChar(unsigned c) {
    switch (c) {
    case 3: return CHAR_COPY;
    case 24: return CHAR_CUT;
    case 22: return CHAR_PASTE;
    case 8: return KEY_BACKSPACE;
    case 13: return KEY_RETURN;
    default: return c >= 2 && c <= 29 ? -1 : int(c);
    }
}

int GetMouseMods(unsigned mk) { return (mk & MK_SHIFT ? 2 : 0) | (mk & MK_CONTROL ? 1 : 0); }

// Control held with Alt is AltGr, whose keys type the layout's characters ('@' on a German
// keyboard): no Control shortcut.
int GetKeyMods() {
    bool control = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
    return (control ? KEY_MOD_CONTROL : 0) | (GetKeyState(VK_SHIFT) < 0 ? KEY_MOD_SHIFT : 0);
}

void ClampSizingRect(RECT* r, unsigned edge, int minWidth, int minHeight) {
    bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
    bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
    // Every dragged edge moves only when the rectangle is below the minimum: moving the
    // right, top or bottom edge to the minimum on every drag would keep a window from growing.
    if (r->right - r->left < minWidth) {
        if (left)
            r->left = r->right - minWidth;
        else if (right)
            r->right = r->left + minWidth;
    }
    if (r->bottom - r->top < minHeight) {
        if (top)
            r->top = r->bottom - minHeight;
        else if (bottom)
            r->bottom = r->top + minHeight;
    }
}

}  // namespace NPanel
