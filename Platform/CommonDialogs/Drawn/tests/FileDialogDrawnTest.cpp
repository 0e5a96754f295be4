// The drawn file dialog on a private X server, reached through GetOpenFileNameW /
// GetSaveFileNameW once installed: a timer running inside the dialog's loop clicks, types
// and presses keys, and the dialog answers the full path in engine form or cancels.
#include "Platform/CommonDialogs/Drawn/FileDialogDrawn.h"
#include "Platform/User/UserInject.h"
#include "Platform/User/UserPaint.h"
#include "Platform/User/tests/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Platform;

namespace {

// One thing a person does in the dialog.
struct Step {
    // CLICK_ROW, DOUBLE_CLICK_ROW, CLICK and KEY read value, and the row kinds also read x. TYPE
    // reads only text; CLOSE and QUIT read neither.
    enum Kind { CLICK_ROW, DOUBLE_CLICK_ROW, CLICK, TYPE, KEY, CLOSE, QUIT } kind;
    int value = 0;  // the row, the FileDialogPart, the scan code
    std::u16string text;
    int x = 20;  // within the row
};
// Two clicks at one spot in quick succession make a double click: x keeps them apart.
Step Row(int row, int x = 20) { return {Step::CLICK_ROW, row, {}, x}; }
Step DoubleRow(int row) { return {Step::DOUBLE_CLICK_ROW, row}; }
Step Press(FileDialogPart part) { return {Step::CLICK, part}; }
Step Type(std::u16string text) { return {Step::TYPE, 0, std::move(text)}; }
Step Key(int scan) { return {Step::KEY, scan}; }
// Keyboard scan codes, not virtual keys: Return is 0x1C here, whereas VK_RETURN would be 0x0D.
constexpr int RETURN = 0x1C, ESCAPE = 0x01, TAB = 0x0F, BACKSPACE = 0x0E;

// What the timer running inside the dialog's loop saw and did.
struct Driver {
    // Played one per timer tick. next is both the index of the coming step and the count of those
    // taken, so a finished run has next == steps.size().
    std::vector<Step> steps;
    size_t next = 0;
    // Counts every timer call, including those spent waiting for the window to be shown and
    // painted.
    int ticks = 0;
    std::u16string title;
    std::function<void(HWND, const UserSurface&)> look;  // called once painted, before the first step
};
// The timer callback gets no context pointer, so the running test leaves its driver here. Tick
// dereferences it unchecked: set it before SetTimer and clear it only after KillTimer.
Driver* s_driver = nullptr;

void ClickAt(HWND window, int x, int y) {
    POINT at = {x, y};
    ClientToScreen(window, &at);
    SetCursorPos(at.x, at.y);  // the button goes down where the X server has the pointer
    UserInjectMouseMove(at.x, at.y);
    UserInjectMouseButton(0, true);
    UserInjectMouseButton(0, false);
}

// Clicks at mid-height of the row, x pixels from its left edge. A failed assertion leaves only
// this function, so the bad row gets no click and Tick carries on with its next step.
void ClickRow(HWND window, int row, int x) {
    RECT rect;
    ASSERT_TRUE(FileDialogRowRect(row, &rect));
    ClickAt(window, rect.left + x, (rect.top + rect.bottom) / 2);
}

// Runs inside the dialog's own message loop and takes at most one step per call, so the loop can
// handle the injected input before the next step relies on its result.
void Tick(HWND, unsigned, UINT_PTR id, uint32_t) {
    Driver& d = *s_driver;
    HWND window = FindWindow(u"CorvaneFileDialog", nullptr);
    // At the tests' 50 ms interval, 200 ticks are about ten seconds. Closing the window makes the
    // blocked dialog call return, so a stuck test fails or ends rather than hangs.
    if (++d.ticks > 200) {  // never shown, or a step went astray: end the dialog
        KillTimer(nullptr, id);
        if (window)
            PostMessage(window, WM_CLOSE, 0, 0);
        return;
    }
    if (!window || !IsWindowVisible(window) || d.next >= d.steps.size())
        return;
    // Shown once painted: the background fills the client area.
    UserSurface surface;
    // The surface covers the whole window, so the client's first pixel lies client.top rows down
    // and client.left pixels in. While it is still 0 nothing has been painted, and the step waits
    // for a later tick.
    if (!UserWindowSurface(window, &surface) ||
        surface.pixels[size_t(surface.client.top) * size_t(surface.width) + size_t(surface.client.left)] == 0)
        return;
    // The title must be taken while the dialog is up, since its window is gone by the time the
    // test compares it.
    if (d.next == 0) {
        wchar title[64] = {};
        GetWindowText(window, title, 64);
        d.title = title;
        if (d.look)
            d.look(window, surface);
    }
    // next moves on before the step is carried out, so a step that ends the dialog is counted too.
    const Step& step = d.steps[d.next++];
    switch (step.kind) {
    case Step::CLICK_ROW:
        ClickRow(window, step.value, step.x);
        break;
    // Both clicks land on the same spot within one tick, which is what makes them a double click.
    case Step::DOUBLE_CLICK_ROW:
        ClickRow(window, step.value, step.x);
        ClickRow(window, step.value, step.x);
        break;
    case Step::CLICK: {
        RECT rect = FileDialogPartRect(FileDialogPart(step.value));
        ClickAt(window, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        break;
    }
    // Characters go straight to the window as WM_CHAR, one per UTF-16 unit, so no scan code or
    // keyboard layout is involved.
    case Step::TYPE:
        for (wchar c : step.text)
            UserInjectMessage(window, WM_CHAR, c, 0);
        break;
    case Step::KEY:
        UserInjectKey(unsigned(step.value), false, false);
        UserInjectKey(unsigned(step.value), false, true);
        break;
    case Step::CLOSE:
        PostMessage(window, WM_CLOSE, 0, 0);
        break;
    // The callback runs on the thread of the dialog's loop, so that loop is the one to receive the
    // quit. The exit code 7 is looked for again after the dialog returns.
    case Step::QUIT:
        PostQuitMessage(7);
        break;
    }
}

// Widens byte by byte, which is right only for ASCII text such as the paths and names used here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The engine form of a system path.
std::u16string Engine(const std::string& path) {
    std::u16string text = Wide(path);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    return text;
}

class FileDialogDrawnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/corvane-filedlg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directory(folder + "/sub");
        for (const char* name : {"a.png", "B.PNG", "notes.txt", ".hidden.png", "sub/deep.png"})
            std::ofstream(folder + "/" + name) << "x";
        // A skip here still runs TearDown, so the folder made above is removed on machines without
        // Xvfb as well.
        if (!server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        FileDialogDrawnInstall();
    }
    // The user layer is shut down while the X server it is connected to is still running; only
    // then is the server stopped.
    void TearDown() override {
        CommonDialogsSetPainter(nullptr);
        UserShutdown();
        server.Stop();
        std::filesystem::remove_all(folder);
    }
    XvfbServer server;
    std::string folder;
};

}  // namespace

TEST_F(FileDialogDrawnX11, AnswersThePathChosenOrCancels) {
    // Listed in the folder: "..", "sub", "a.png", "B.PNG" (the hidden file and, with the
    // first filter, notes.txt are left out); in sub: "..", "deep.png".
    struct Case {
        const char* what;
        bool save;
        std::u16string initial;  // the file buffer
        std::string initialDir;  // below folder; "-" for none (the buffer's folder is used)
        unsigned flags;
        // Rows count from 0 for "..". With the first filter, row 4 is therefore below the last
        // entry: clicking it selects nothing and the typed "x" is the whole name. If notes.txt
        // were listed there, the click would put its name into the line first.
        std::vector<Step> steps;
        bool expected;
        std::string path;  // below folder
    } cases[] = {
        {"click a file + OK", false, u"", "", 0, {Row(2), Press(FILE_DIALOG_OK)}, true, "/a.png"},
        {"patterns ignore case", false, u"", "", 0, {Row(3), Key(RETURN)}, true, "/B.PNG"},
        {"non-matching files are not listed", true, u"", "", 0, {Row(4), Type(u"x"), Key(RETURN)}, true, "/x"},
        {"Tab moves to the next filter", false, u"", "", 0, {Key(TAB), Row(2), Key(RETURN)}, true, "/notes.txt"},
        {"the filter line cycles too", false, u"", "", 0,
         {Press(FILE_DIALOG_FILTER), Press(FILE_DIALOG_FILTER), Row(3), Key(RETURN)}, true, "/B.PNG"},
        {"double click enters a folder", false, u"", "", 0, {DoubleRow(1), Row(1), Key(RETURN)}, true,
         "/sub/deep.png"},
        {"OK on a selected folder enters it", false, u"", "", 0, {Row(1), Key(RETURN), Row(1, 60), Key(RETURN)}, true,
         "/sub/deep.png"},
        {".. goes up", false, u"", "/sub", 0, {DoubleRow(0), Row(2), Key(RETURN)}, true, "/a.png"},
        {"typed folder then name", true, u"", "", 0, {Type(u"sub"), Key(RETURN), Type(u"new.png"), Key(RETURN)}, true,
         "/sub/new.png"},
        {"the buffer's name, edited", true, u"draft.png", "", 0,
         {Key(BACKSPACE), Key(BACKSPACE), Key(BACKSPACE), Type(u"txt"), Key(RETURN)}, true, "/draft.txt"},
        {"a blank proposed name is no name", true, u" ", "", 0, {Type(u"n.png"), Key(RETURN)}, true, "/n.png"},
        {"must exist refuses a missing file", false, u"", "", OFN_FILEMUSTEXIST,
         {Type(u"zz.png"), Key(RETURN), Row(2), Key(RETURN)}, true, "/a.png"},
        {"Cancel", false, u"a.png", "", 0, {Press(FILE_DIALOG_CANCEL)}, false, ""},
        {"Escape", true, u"a.png", "", 0, {Key(ESCAPE)}, false, ""},
        {"closing", false, u"a.png", "", 0, {{Step::CLOSE}}, false, ""},
    };
    // The folder of the dialog's file buffer when no initial folder is given.
    constexpr size_t CASE_BUFFER_FOLDER = 9;
    // The index is tied to the table's order, so adding a row above it stops the test here instead
    // of changing the wrong case.
    ASSERT_EQ(std::string(cases[CASE_BUFFER_FOLDER].what), "the buffer's name, edited");
    // The temporary folder is known only at run time, so this case is completed here. Three
    // backspaces take "png" off the name part, and typing "txt" gives draft.txt in the buffer's
    // own folder.
    cases[CASE_BUFFER_FOLDER].initial = Engine(folder) + u"\\draft.png";
    cases[CASE_BUFFER_FOLDER].initialDir = "-";
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zero filling terminates the copied text, provided initial is shorter than the buffer.
        wchar buffer[DIALOG_MAX_PATH] = {};
        std::copy(c.initial.begin(), c.initial.end(), buffer);
        // The dialog structure keeps a pointer into this string, so it must outlive the call.
        std::u16string initialDir = Engine(folder + c.initialDir);
        OPENFILENAMEW dialog = {nullptr, u"Images\0*.png\0Text\0*.txt\0", 1, buffer, DIALOG_MAX_PATH,
                                c.initialDir == "-" ? nullptr : initialDir.c_str(), u"Pick a file", c.flags};
        Driver driver{c.steps};
        s_driver = &driver;
        // The dialog call below blocks this thread. A timer without a window still fires from
        // whichever loop dispatches messages, here the dialog's, and that is how the steps get in.
        UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
        ASSERT_NE(timer, 0u);
        bool answered = c.save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
        KillTimer(nullptr, timer);
        s_driver = nullptr;
        EXPECT_EQ(driver.next, c.steps.size()) << "every step was taken";
        EXPECT_EQ(driver.title, u"Pick a file");
        EXPECT_EQ(answered, c.expected);
        if (c.expected) {
            EXPECT_EQ(std::u16string(buffer), Engine(folder + c.path));
        } else {
            EXPECT_EQ(std::u16string(buffer), c.initial) << "a cancelled dialog leaves the buffer";
        }
        EXPECT_EQ(FindWindow(u"CorvaneFileDialog", nullptr), nullptr);  // gone once answered
    }
}

// The full path of a.png under the temporary folder cannot fit in 8 units, so the call fails
// although a file was chosen, and the buffer keeps its old text.
TEST_F(FileDialogDrawnX11, APathLongerThanTheBufferIsRefused) {
    wchar buffer[8] = u"keep";
    std::u16string initialDir = Engine(folder);
    OPENFILENAMEW dialog = {nullptr, nullptr, 0, buffer, 8, initialDir.c_str(), nullptr, 0};
    Driver driver{{Row(2), Key(RETURN)}};
    s_driver = &driver;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
    EXPECT_FALSE(GetOpenFileNameW(&dialog));
    KillTimer(nullptr, timer);
    s_driver = nullptr;
    EXPECT_EQ(driver.next, driver.steps.size());
    EXPECT_EQ(driver.title, u"Open");
    EXPECT_EQ(std::u16string(buffer), u"keep");
}

TEST_F(FileDialogDrawnX11, AQuitCancelsAndIsPostedAgainForTheCallersLoop) {
    wchar buffer[DIALOG_MAX_PATH] = u"a.png";
    std::u16string initialDir = Engine(folder);
    OPENFILENAMEW dialog = {nullptr, nullptr, 0, buffer, DIALOG_MAX_PATH, initialDir.c_str(), nullptr, 0};
    Driver driver{{{Step::QUIT}}};
    s_driver = &driver;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
    EXPECT_FALSE(GetSaveFileNameW(&dialog));
    KillTimer(nullptr, timer);
    s_driver = nullptr;
    EXPECT_EQ(driver.next, 1u);
    EXPECT_EQ(driver.title, u"Save As");
    EXPECT_EQ(FindWindow(u"CorvaneFileDialog", nullptr), nullptr);
    MSG msg;
    // Peeking does not wait, so a quit that was not posted again fails the test instead of hanging
    // it. Removing the message also keeps it from ending a later test's dialog.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(FileDialogDrawnX11, LongNamesStayInsideTheList) {
    // With ".png" the name has 204 characters, which could fit the 480 pixel dialog only at under
    // 2.4 pixels each.
    std::string name(200, 'w');
    std::ofstream(folder + "/" + name + ".png") << "x";
    wchar buffer[DIALOG_MAX_PATH] = {};
    std::u16string initialDir = Engine(folder);
    OPENFILENAMEW dialog = {nullptr, nullptr, 0, buffer, DIALOG_MAX_PATH, initialDir.c_str(), nullptr, 0};
    // -1 tells a look that never ran apart from one that found no stray pixels.
    int spilled = -1;
    Driver driver{{Key(ESCAPE)}};
    driver.look = [&](HWND, const UserSurface& surface) {
        // Right of the list, beside the rows: the dialog's background only.
        RECT list = FileDialogPartRect(FILE_DIALOG_LIST);
        spilled = 0;
        // Counts each pixel from the list's right edge to the dialog's that differs from the
        // background, so anything drawn beside the rows would count, not only text.
        for (int y = list.top; y < list.bottom; ++y)
            for (int x = list.right; x < FILE_DIALOG_WIDTH; ++x)
                spilled += surface.pixels[size_t(surface.client.top + y) * size_t(surface.width) +
                                          size_t(surface.client.left + x)] != 0xECECECu;
    };
    s_driver = &driver;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
    EXPECT_FALSE(GetOpenFileNameW(&dialog));
    KillTimer(nullptr, timer);
    s_driver = nullptr;
    EXPECT_EQ(spilled, 0);
}

TEST(FileDialogDrawn, PartsDoNotOverlapAndFitTheDialog) {
    RECT client = {0, 0, FILE_DIALOG_WIDTH, FILE_DIALOG_HEIGHT}, row;
    std::vector<RECT> parts;
    for (FileDialogPart part : {FILE_DIALOG_LIST, FILE_DIALOG_FILTER, FILE_DIALOG_NAME, FILE_DIALOG_OK,
                                FILE_DIALOG_CANCEL})
        parts.push_back(FileDialogPartRect(part));
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_GE(parts[i].left, client.left);
        EXPECT_LE(parts[i].right, client.right);
        EXPECT_GE(parts[i].top, client.top);
        EXPECT_LE(parts[i].bottom, client.bottom);
        for (size_t j = i + 1; j < parts.size(); ++j) {
            // Touching edges count as apart, because a RECT's right and bottom lie outside it: one
            // part may end at 100 where the next begins at 100.
            bool apart = parts[i].right <= parts[j].left || parts[j].right <= parts[i].left ||
                         parts[i].bottom <= parts[j].top || parts[j].bottom <= parts[i].top;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }
    // parts[0] is the list, the first in the loop above. If the last row fits inside it, the rows
    // and the list's height agree.
    ASSERT_TRUE(FileDialogRowRect(FILE_DIALOG_ROWS - 1, &row));
    EXPECT_LE(row.bottom, parts[0].bottom);
    EXPECT_FALSE(FileDialogRowRect(FILE_DIALOG_ROWS, &row));
    EXPECT_FALSE(FileDialogRowRect(-1, &row));
}
