#include "Platform/User/MessageBox.h"

#include "Platform/User/UserInject.h"
#include "Platform/User/UserText.h"
#include "Platform/User/UserX11Lost.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace Platform {

namespace {

std::atomic<MessageBoxPainter> s_painter{nullptr};

}  // namespace

void UserSetMessageBoxPainter(MessageBoxPainter painter) { s_painter.store(painter); }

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
        return {1, {IDOK}, {u"OK"}, IDOK};
    }
}

int MessageBoxCancelAnswer(unsigned type) {
    MessageBoxButtons buttons = MessageBoxButtonsOf(type);
    return buttons.cancelId ? buttons.cancelId : buttons.ids[0];
}

int MessageBox(void* owner, const wchar* text, const wchar* caption, unsigned type) {
    MessageBoxRequest box = {text, caption, type};
    UserModalRequest request = {USER_MODAL_MESSAGE_BOX, &box, 0, 0};
    intptr_t answer = 0;
    if (UserAskModalHandler(&request, &answer))
        return int(answer);
    // The back end is asked only with a painter: asking opens $DISPLAY when no window
    // has chosen one yet. A box is never drawn on a display that is gone, and one that the
    // display's loss ended may not have been seen: the line below says what it said.
    MessageBoxPainter painter = s_painter.load();
    if (painter && !UserX11DisplayLost() && UserGetBackEnd() == USER_BACK_END_X11) {
        int chosen = painter(static_cast<HWND>(owner), text, caption, type);
        if (chosen && !UserX11DisplayLost())
            return chosen;
    }

    // An empty caption adds nothing: the line is the text alone, not ": <text>".
    std::string line = UserTextToUtf8(caption);
    if (!line.empty())
        line += ": ";
    line += UserTextToUtf8(text);
    line += '\n';
    // One write call, so that lines from two threads never interleave.
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
    return MessageBoxCancelAnswer(type);
}

}  // namespace Platform
