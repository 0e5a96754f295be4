#include "Platform/User/MessageBox.h"
#include "Platform/User/UserInject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Platform;

namespace {

// Runs fn with standard error sent to a pipe and returns what it wrote.
template <class F> std::string CaptureStderr(F fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    return out;
}

}  // namespace

TEST(MessageBox, WritesOneLineAndCancelsAtOnce) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    int answer = 0;
    std::string out = CaptureStderr([&] {
        answer = MessageBox(nullptr, u"Disk full \u00e9\U0001F600", u"Corvane", MB_YESNO | MB_ICONERROR);
    });
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(out, "Corvane: Disk full \xc3\xa9\xf0\x9f\x98\x80\n");

    out = CaptureStderr([&] { answer = MessageBox(nullptr, nullptr, nullptr, MB_OK); });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(out, ": \n");
}

TEST(MessageBox, CancelAnswerOfEachButtonSet) {
    struct {
        unsigned type;
        int answer;
    } cases[] = {{MB_OK, IDOK},           {MB_OKCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
                 {MB_YESNOCANCEL, IDCANCEL}, {MB_YESNO, IDNO},      {MB_RETRYCANCEL, IDCANCEL},
                 {0xF, IDOK}};
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    for (auto c : cases) {
        int answer = 0;
        CaptureStderr([&] { answer = MessageBox(nullptr, u"t", u"c", c.type | MB_ICONWARNING); });
        EXPECT_EQ(answer, c.answer) << c.type;
    }
}

TEST(MessageBox, TheModalHandlerAnswersFirstAndSilently) {
    struct Seen {
        MessageBoxRequest box;
        int calls = 0;
    } seen;
    UserSetModalHandler(
        [](const UserModalRequest* request, intptr_t* answer, void* context) {
            auto* s = static_cast<Seen*>(context);
            if (request->kind != USER_MODAL_MESSAGE_BOX)
                return false;
            ++s->calls;
            s->box = *static_cast<const MessageBoxRequest*>(request->object);
            *answer = IDRETRY;
            return true;
        },
        &seen);
    int answer = 0;
    std::string out = CaptureStderr([&] { answer = MessageBox(nullptr, u"Lost", u"Device", MB_RETRYCANCEL); });
    UserSetModalHandler(nullptr, nullptr);
    EXPECT_EQ(answer, IDRETRY);
    EXPECT_EQ(out, "");
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(std::u16string(seen.box.text), u"Lost");
    EXPECT_EQ(std::u16string(seen.box.caption), u"Device");
    EXPECT_EQ(seen.box.type, unsigned(MB_RETRYCANCEL));
}

TEST(MessageBox, ButtonsShareOneRowThatFitsTheBox) {
    for (unsigned type : {MB_OK, MB_YESNO, MB_YESNOCANCEL}) {
        RECT client = MessageBoxClientRect(type, 10, 40);
        int count = MessageBoxButtonsOf(type).count;
        RECT previous = {}, button;
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(MessageBoxButtonRect(type, client, i, &button));
            EXPECT_GE(button.left, client.left + MESSAGE_BOX_MARGIN);
            EXPECT_LE(button.right, client.right - MESSAGE_BOX_MARGIN);
            EXPECT_GE(button.top, 40 + MESSAGE_BOX_MARGIN);  // below the text
            if (i > 0) {
                EXPECT_GT(button.left, previous.right);
            }
            previous = button;
        }
        EXPECT_FALSE(MessageBoxButtonRect(type, client, count, &button));
        EXPECT_FALSE(MessageBoxButtonRect(type, client, -1, &button));
    }
}
