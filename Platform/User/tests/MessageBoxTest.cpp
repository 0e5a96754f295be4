#include "Platform/User/MessageBox.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/tests/XvfbServer.h"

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

    // Without a caption the line is the text alone: no colon before it.
    const struct {
        const char16_t* text;
        const char16_t* caption;
        const char* line;
    } lines[] = {
        {u"Script errors encountered", u"", "Script errors encountered\n"},
        {u"Script errors encountered", nullptr, "Script errors encountered\n"},
        {nullptr, nullptr, "\n"},
        {u"", u"Corvane", "Corvane: \n"},
    };
    for (const auto& l : lines) {
        out = CaptureStderr([&] { answer = MessageBox(nullptr, l.text, l.caption, MB_OK); });
        EXPECT_EQ(answer, IDOK);
        EXPECT_EQ(out, l.line);
    }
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

namespace {

// A painter that records its calls and answers s_painted (0: it could not show the box).
int s_paintCalls = 0;
int s_painted = 0;
int RecordingPainter(HWND, const wchar*, const wchar*, unsigned) {
    ++s_paintCalls;
    return s_painted;
}

}  // namespace

// The painter runs only on X11: without one, an X11 box answers at once as a headless one
// does, so tests and runs on a display that did not ask for drawn boxes never wait.
TEST(MessageBox, ThePainterShowsTheBoxOnlyOnX11) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        bool x11;
        MessageBoxPainter painter;
        int painted;
        int answer;
        int calls;
        bool line;
    } cases[] = {
        // Headless comes last: the server resets when its last client leaves, and a
        // connection made meanwhile would be refused.
        {true, nullptr, 0, IDCANCEL, 0, true},               // X11 without a painter: at once
        {true, RecordingPainter, IDYES, IDYES, 1, false},    // the painter's answer
        {true, RecordingPainter, 0, IDCANCEL, 1, true},      // no box shown: the line and Cancel
        {false, RecordingPainter, IDYES, IDCANCEL, 0, true},  // headless: never drawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x11 " << c.x11 << " painter " << bool(c.painter) << " painted "
                                        << c.painted);
        ASSERT_TRUE(UserSetBackEnd(c.x11 ? USER_BACK_END_X11 : USER_BACK_END_HEADLESS, server.name.c_str()));
        UserSetMessageBoxPainter(c.painter);
        s_paintCalls = 0;
        s_painted = c.painted;
        int answer = 0;
        std::string out =
            CaptureStderr([&] { answer = MessageBox(nullptr, u"Overwrite?", u"Save", MB_YESNOCANCEL); });
        UserSetMessageBoxPainter(nullptr);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(s_paintCalls, c.calls);
        EXPECT_EQ(out, c.line ? "Save: Overwrite?\n" : "");
    }
    UserShutdown();
    server.Stop();
}
