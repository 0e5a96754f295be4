// The multi-line EDIT class: typing within the limit, line breaks and word wrap, caret
// keys and selection, the clipboard keys, the read-only state, scrolling that follows the
// caret, the font that sets the measure, and the EN_UPDATE notification of user changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/CommonControls/CommonControls.h"
#include "Platform/CommonControls/CommonEdit.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/UserInject.h"

using namespace Platform;

namespace {

// The edit windows that sent EN_UPDATE, in order. It stands outside the fixture because ParentProc
// is a plain function and has no fixture to write to.
std::vector<HWND> s_updates;

LRESULT ParentProc(HWND window, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && (wParam >> 16) == EN_UPDATE)
        s_updates.push_back(reinterpret_cast<HWND>(lParam));
    return DefWindowProc(window, message, wParam, lParam);
}

// The left arrow and END share their scan codes with keypad keys, so the tests pass extended true
// to mean the arrow block.
constexpr unsigned SCAN_SHIFT = 0x2A, SCAN_LEFT = 0x4B, SCAN_END = 0x4F;

class Edits : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the back end is chosen before any window exists, and the class is
        // registered before a window of it is made.
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        ASSERT_TRUE(InitCommonControls());
        RegisterClass(u"EditParent", ParentProc, 0);
        parent = CreateWindow(u"EditParent", u"", 0, 100, 100, 400, 300);
        ShowWindow(parent);
        // The box is kept small, 200 by 60 pixels, so that short test texts already wrap and
        // scroll.
        edit = CreateWindowEx(0, EDIT_CLASS, nullptr, WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 10, 20,
                              200, 60, parent);
        ASSERT_TRUE(edit);
        SetFocus(edit);
        // Drops whatever creating and focusing the box may have announced, so each test counts
        // from zero.
        s_updates.clear();
    }
    void TearDown() override {
        // The clipboard seam is not tied to a window, so the default is put back before the next
        // test.
        EditSetClipboard(nullptr);
        UserShutdown();
    }
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Turns injected key presses into WM_CHAR messages, which are dispatched by a later
            // round of this loop.
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    void Type(const std::u16string& text) {
        // Sent straight to the box, past the queue and the focus, one UTF-16 unit at a time.
        for (char16_t c : text)
            SendMessage(edit, WM_CHAR, c, 0);
    }
    std::u16string Text() {
        // Room for 511 units and the terminator; a longer text would come back cut.
        wchar buffer[512];
        SendMessage(edit, WM_GETTEXT, 512, LPARAM(buffer));
        return buffer;
    }
    std::pair<unsigned, unsigned> Sel() {
        unsigned a = 0, b = 0;
        // The bounds are read through the pointers because the packed return value has only 16
        // bits for each.
        SendMessage(edit, EM_GETSEL, WPARAM(&a), LPARAM(&b));
        return {a, b};
    }
    void Key(unsigned scan, bool extended = false, bool shift = false) {
        // SHIFT goes down before the key and up after it. All four events are injected before Pump
        // runs, so the box must see SHIFT as it stood at the key press.
        if (shift)
            UserInjectKey(SCAN_SHIFT, false, false);
        UserInjectKey(scan, extended, false);
        UserInjectKey(scan, extended, true);
        if (shift)
            UserInjectKey(SCAN_SHIFT, false, true);
        Pump();
    }
    HWND parent = nullptr, edit = nullptr;
};

TEST_F(Edits, IsAChildPlacedInItsParent) {
    EXPECT_EQ(GetParent(edit), parent);
    EXPECT_TRUE(IsWindowVisible(edit)) << "made with WS_VISIBLE";
    EXPECT_EQ(GetFocus(), edit);
    // The distance between the two client origins on the screen, which must stay the same wherever
    // the parent stands.
    auto offset = [&] {
        POINT p = {0, 0}, c = {0, 0};
        ClientToScreen(parent, &p);
        ClientToScreen(edit, &c);
        return std::make_pair(c.x - p.x, c.y - p.y);
    };
    EXPECT_EQ(offset(), std::make_pair(10, 20));
    SetWindowPos(parent, nullptr, 200, 150, 400, 300, SWP_NOZORDER);
    EXPECT_EQ(offset(), std::make_pair(10, 20)) << "it moves with the parent";
}

TEST_F(Edits, TypingKeepsToTheLimitAndAnnouncesEachChange) {
    SendMessage(edit, EM_LIMITTEXT, 6, 0);
    Type(u"ab");
    SendMessage(edit, WM_CHAR, VK_RETURN, 0);
    // The limit is 6: "ab" takes 2 units, the break 2 more, "cd" the last 2, and "ef" is refused.
    // That makes five changes: a, b, the break, c and d.
    Type(u"cdef");
    EXPECT_EQ(Text(), u"ab\r\ncd") << "the line break takes two units";
    EXPECT_EQ(s_updates.size(), 5u) << "one per change; refused characters change nothing";
    EXPECT_EQ(s_updates[0], edit);
    EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 2);
    SendMessage(edit, WM_CHAR, VK_BACK, 0);
    SendMessage(edit, WM_CHAR, VK_BACK, 0);
    // The first two took "d" and "c"; this one removes both units of the break, so no lone
    // carriage return is left behind.
    SendMessage(edit, WM_CHAR, VK_BACK, 0);
    EXPECT_EQ(Text(), u"ab") << "BACKSPACE takes the line break whole";

    s_updates.clear();
    // The limit of 6 still holds here, yet all 28 units are kept.
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(u"a text longer than the limit"));
    EXPECT_EQ(Text(), u"a text longer than the limit") << "WM_SETTEXT is not limited";
    EXPECT_TRUE(s_updates.empty()) << "nor announced";
    EXPECT_EQ(Sel(), std::make_pair(0u, 0u));
    wchar small[5];
    // A buffer of 5 units takes four of the text and the terminator, and the result counts only
    // the four.
    EXPECT_EQ(SendMessage(edit, WM_GETTEXT, 5, LPARAM(small)), 4);
    EXPECT_EQ(std::u16string(small), u"a te");
}

TEST_F(Edits, CaretKeysSelectAndClipboardKeysCopyCutAndPaste) {
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(u"hello world"));
    Key(SCAN_END, true);
    Key(SCAN_LEFT, true, true);
    // The anchor stays at 11 while the caret goes to 10 and then 9; EM_GETSEL reports the lower
    // bound first.
    Key(SCAN_LEFT, true, true);
    EXPECT_EQ(Sel(), std::make_pair(9u, 11u)) << "SHIFT+LEFT extends";
    // Control characters are numbered by their letter: C is 3, V is 22, X is 24, and A is 1.
    SendMessage(edit, WM_CHAR, 3, 0);  // CTRL+C
    SendMessage(edit, WM_CHAR, 24, 0); // CTRL+X
    EXPECT_EQ(Text(), u"hello wor");
    Key(SCAN_LEFT, true);
    EXPECT_EQ(Sel(), std::make_pair(8u, 8u));
    // The caret stands at 8, before the "r", so the "ld" that was cut goes in there and gives
    // "hello wo" + "ld" + "r".
    SendMessage(edit, WM_CHAR, 22, 0);  // CTRL+V
    EXPECT_EQ(Text(), u"hello woldr");
    SendMessage(edit, WM_CHAR, 1, 0);  // CTRL+A
    EXPECT_EQ(Sel(), std::make_pair(0u, 11u));

    // A paste is cut to what the limit leaves.
    SendMessage(edit, EM_LIMITTEXT, 12, 0);
    // The text has 11 units and the limit is 12, so only the "l" of "ld" fits.
    SendMessage(edit, EM_SETSEL, 11, 11);
    SendMessage(edit, WM_CHAR, 22, 0);
    EXPECT_EQ(Text(), u"hello woldrl");

    // Read-only: copying still works, changing does not.
    SendMessage(edit, EM_SETREADONLY, 1, 0);
    EXPECT_TRUE(GetWindowLongPtr(edit, GWL_STYLE) & ES_READONLY);
    s_updates.clear();
    SendMessage(edit, EM_SETSEL, 0, 5);
    // Copies "hello" despite the read-only state; the paste at the end of this test proves that it
    // arrived.
    SendMessage(edit, WM_CHAR, 3, 0);
    SendMessage(edit, WM_CHAR, 24, 0);
    SendMessage(edit, WM_CHAR, u'x', 0);
    SendMessage(edit, WM_CHAR, VK_BACK, 0);
    EXPECT_EQ(Text(), u"hello woldrl");
    EXPECT_TRUE(s_updates.empty());
    SendMessage(edit, EM_SETREADONLY, 0, 0);
    SendMessage(edit, EM_SETSEL, 12, 12);
    // Zero brings back the default limit. With 12 still in force the 12-unit text would leave no
    // room for the paste.
    SendMessage(edit, EM_LIMITTEXT, 0, 0);
    SendMessage(edit, WM_CHAR, 22, 0);
    EXPECT_EQ(Text(), u"hello woldrlhello");
}

TEST_F(Edits, ControlZTakesBackTheLastEditAndASecondOneRedoesIt) {
    constexpr unsigned CTRL_Z = 26;
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(u"hello"));
    // Nothing has been typed yet, so there is no edit to take back.
    SendMessage(edit, WM_CHAR, CTRL_Z, 0);
    EXPECT_EQ(Text(), u"hello") << "the caller's text is no edit";
    SendMessage(edit, EM_SETSEL, 5, 5);
    Type(u" you");
    s_updates.clear();
    SendMessage(edit, WM_CHAR, CTRL_Z, 0);
    EXPECT_EQ(Text(), u"hello") << "characters typed in a row are one edit";
    EXPECT_EQ(Sel(), std::make_pair(5u, 5u));
    EXPECT_EQ(s_updates.size(), 1u) << "the change is announced";
    // Undo swaps between two states rather than walking back through a history, so this brings "
    // you" back in one step.
    SendMessage(edit, WM_CHAR, CTRL_Z, 0);
    EXPECT_EQ(Text(), u"hello you") << "a second CTRL+Z redoes";
    // A cut, a paste, a deletion: each is its own edit; typing after a caret move starts one.
    SendMessage(edit, EM_SETSEL, 0, 5);
    SendMessage(edit, WM_CHAR, 24, 0);
    EXPECT_EQ(Text(), u" you");
    SendMessage(edit, WM_CHAR, 22, 0);
    EXPECT_EQ(Text(), u"hello you");
    // Takes back only the paste; the cut before it stays done.
    SendMessage(edit, WM_CHAR, CTRL_Z, 0);
    EXPECT_EQ(Text(), u" you");
    SendMessage(edit, EM_SETSEL, 4, 4);
    Type(u"!");
    // Moving the caret ends the run of typing, so "!" and ">" become two edits and CTRL+Z removes
    // only ">".
    SendMessage(edit, EM_SETSEL, 0, 0);
    Type(u">");
    SendMessage(edit, WM_CHAR, CTRL_Z, 0);
    EXPECT_EQ(Text(), u" you!");
    SendMessage(edit, EM_SETREADONLY, 1, 0);
    // Without the read-only state this would redo the ">".
    SendMessage(edit, WM_CHAR, CTRL_Z, 0);
    EXPECT_EQ(Text(), u" you!") << "read-only: nothing changes";
}

TEST_F(Edits, TheSelectionShowsOnlyWhileTheBoxHasTheFocus) {
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(u"hello world"));
    auto dark = [&] {  // dark pixels of the first line, once the box painted
        // Pending paints must run first, or the pixels would still show the earlier state.
        Pump();
        HDC dc = GetDC(edit);
        int count = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 100; ++x)
                count += (GetPixel(dc, x, y) & 0xFFFFFF) < 0x404040;
        ReleaseDC(edit, dc);
        return count;
    };
    // An anchor of -1 removes the selection, so this count is the measure for the bare text.
    SendMessage(edit, EM_SETSEL, WPARAM(-1), 0);
    int text = dark();
    SendMessage(edit, EM_SETSEL, 0, 5);
    EXPECT_GT(dark(), text + 100) << "focused: the selection is drawn inverted";
    SetFocus(parent);
    EXPECT_EQ(dark(), text) << "unfocused: the text alone";
    SetFocus(edit);
    EXPECT_GT(dark(), text + 100) << "focused again";
}

TEST_F(Edits, LongLinesWrapAtSpacesAndTheViewFollowsTheCaret) {
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(u"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda"));
    LRESULT lines = SendMessage(edit, EM_GETLINECOUNT, 0, 0);
    ASSERT_GT(lines, 1);
    for (LRESULT i = 1; i < lines; ++i) {
        LRESULT start = SendMessage(edit, EM_LINEINDEX, WPARAM(i), 0);
        EXPECT_EQ(Text()[size_t(start) - 1], u' ') << "line " << i << " starts after a space";
    }
    std::u16string many;
    for (int i = 0; i < 30; ++i)
        many += u"line\r\n";
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(many.c_str()));
    EXPECT_EQ(SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    // Puts the caret behind the last break, on the empty line with index 30.
    SendMessage(edit, EM_SETSEL, WPARAM(many.size()), LPARAM(many.size()));
    SendMessage(edit, EM_SCROLLCARET, 0, 0);
    LRESULT first = SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    ASSERT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 31) << "an empty line after the last break";
    EXPECT_GT(first, 20) << "the last line is in view";
    EXPECT_LE(first, 30);
    // One notch in the high word, positive and so away from the user, scrolls up by three lines.
    SendMessage(edit, WM_MOUSEWHEEL, WPARAM(uint16_t(WHEEL_DELTA)) << 16, 0);
    EXPECT_EQ(SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0), first - EDIT_WHEEL_LINES);
}

TEST_F(Edits, ASetFontWrapsAndScrollsByItsOwnMeasure) {
    const char16_t* text = u"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(text));
    LRESULT systemLines = SendMessage(edit, EM_GETLINECOUNT, 0, 0);
    auto lastLineInView = [&] {
        // A position far past the text stands for its end.
        SendMessage(edit, EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
        SendMessage(edit, EM_SCROLLCARET, 0, 0);
        return SendMessage(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    };
    LRESULT systemFirst = lastLineInView();
    // A negative height asks for letters of 30 pixels, not for a line cell of that height.
    HFONT large = CreateFontW(-30, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
    ASSERT_TRUE(large);
    SendMessage(edit, WM_SETFONT, WPARAM(large), 0);
    EXPECT_EQ(SendMessage(edit, WM_GETFONT, 0, 0), LRESULT(large));
    EXPECT_EQ(Text(), text) << "the text stays";
    LRESULT largeLines = SendMessage(edit, EM_GETLINECOUNT, 0, 0);
    EXPECT_GT(largeLines, systemLines) << "wider letters wrap sooner";
    EXPECT_GT(lastLineInView(), systemFirst) << "taller lines leave fewer in view";
    // At most two lines of this font fit into 60 pixels, so the first visible one is the last but
    // one or later.
    EXPECT_GE(lastLineInView(), largeLines - 2);
    SendMessage(edit, WM_SETFONT, 0, 0);
    EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), systemLines) << "no font: the system font again";
    // Deleted only after the box has gone back to the system font, since until then it uses this
    // handle.
    DeleteObject(large);
}

TEST_F(Edits, ClickPlacesTheCaretAndDragSelects) {
    SendMessage(edit, WM_SETTEXT, 0, LPARAM(u"first\r\nsecond"));
    // Takes the focus away, so that the click has to bring it back.
    SetFocus(parent);
    // Screen coordinates: the parent stands at 100,100 and the box at 10,20 in it. One pixel in is
    // still inside the 2-pixel margin.
    UserInjectMouseMove(100 + 10 + 1, 100 + 20 + 4);  // left of the first character
    UserInjectMouseButton(0, true);
    Pump();
    EXPECT_EQ(GetFocus(), edit) << "a click takes the focus";
    EXPECT_EQ(Sel(), std::make_pair(0u, 0u));
    UserInjectMouseMove(100 + 10 + 150, 100 + 20 + 20);  // past the end of the second line
    UserInjectMouseButton(0, false);
    Pump();
    // 13 is the end of the text: 5 units of "first", 2 of the break and 6 of "second".
    EXPECT_EQ(Sel(), std::make_pair(0u, 13u));
    EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
