#include "Platform/User/MessageBox.h"

#include "Platform/User/UserInject.h"
#include "Platform/User/UserText.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Platform {

// The drawn box of the X11 back end (MessageBoxX11.cpp).
int MessageBoxDrawn(HWND owner, const wchar* text, const wchar* caption, unsigned type);

MessageBoxButtons MessageBoxButtonsOf(unsigned type) {
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return {2, {IDOK, IDCANCEL}, {u"OK", u"Cancel"}, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {3, {IDABORT, IDRETRY, IDIGNORE}, {u"Abort", u"Retry", u"Ignore"}, 0};
    case MB_YESNOCANCEL:
        return {3, {IDYES, IDNO, IDCANCEL}, {u"Yes", u"No", u"Cancel"}, IDCANCEL};
    case MB_YESNO:
        return {2, {IDYES, IDNO}, {u"Yes", u"No"}, IDNO};
    case MB_RETRYCANCEL:
        return {2, {IDRETRY, IDCANCEL}, {u"Retry", u"Cancel"}, IDCANCEL};
    default:
        return {1, {IDOK}, {u"OK"}, 0};
    }
}

int MessageBoxCancelAnswer(unsigned type) {
    MessageBoxButtons buttons = MessageBoxButtonsOf(type);
    return buttons.cancelId ? buttons.cancelId : buttons.ids[0];
}

RECT MessageBoxClientRect(unsigned type, int textWidth, int textHeight) {
    int count = MessageBoxButtonsOf(type).count;
    int row = count * MESSAGE_BOX_BUTTON_WIDTH + (count - 1) * MESSAGE_BOX_BUTTON_GAP;
    int width = std::max(std::max(textWidth, 0), row) + 2 * MESSAGE_BOX_MARGIN;
    int height = std::max(textHeight, 0) + MESSAGE_BOX_BUTTON_HEIGHT + 3 * MESSAGE_BOX_MARGIN;
    return {0, 0, width, height};
}

bool MessageBoxButtonRect(unsigned type, const RECT& client, int index, RECT* rect) {
    int count = MessageBoxButtonsOf(type).count;
    if (index < 0 || index >= count)
        return false;
    int row = count * MESSAGE_BOX_BUTTON_WIDTH + (count - 1) * MESSAGE_BOX_BUTTON_GAP;
    int left = client.left + (client.right - client.left - row) / 2 +
               index * (MESSAGE_BOX_BUTTON_WIDTH + MESSAGE_BOX_BUTTON_GAP);
    int top = client.bottom - MESSAGE_BOX_MARGIN - MESSAGE_BOX_BUTTON_HEIGHT;
    *rect = {left, top, left + MESSAGE_BOX_BUTTON_WIDTH, top + MESSAGE_BOX_BUTTON_HEIGHT};
    return true;
}

int MessageBox(void* owner, const wchar* text, const wchar* caption, unsigned type) {
    MessageBoxRequest box = {text, caption, type};
    UserModalRequest request = {USER_MODAL_MESSAGE_BOX, &box, 0, 0};
    intptr_t answer = 0;
    if (UserAskModalHandler(&request, &answer))
        return int(answer);
    if (UserGetBackEnd() == USER_BACK_END_X11)
        return MessageBoxDrawn(static_cast<HWND>(owner), text, caption, type);

    std::string line = UserTextToUtf8(caption);
    line += ": ";
    line += UserTextToUtf8(text);
    line += '\n';
    // One write call, so that lines from two threads never interleave.
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return MessageBoxCancelAnswer(type);
}

}  // namespace Platform
