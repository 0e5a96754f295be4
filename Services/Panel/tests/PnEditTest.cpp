// The single-line edit on a test root whose painter measures with a real font: focus and
// selection, filters and capacity, the commit protocol, clipboard paste and scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Basics/Str.h"
#include "Services/Clipboard/Clipboard.h"
#include "Services/Panel/Panel.h"
#include "Services/Panel/PnEdit.h"
#include "Platform/User/UserClipboard.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Services/Panel/tests/PnControlsTestRoot.h"

using namespace NPanel;

namespace {

// Drives a single-line edit through direct key, character and mouse calls and compares its text,
// caret, anchor and posted changes with the expected ones. Make binds an edit named "e" to the
// fixture's buffer, which the edit changes in place, so Text reads the result straight from there.
// Changes arrive only once the root is flushed; Posted does that, hands over the entries and
// leaves the log empty, so each call covers the time since the one before. In those entries "e:0"
// follows a single typed or deleted character and "e:1" a commit or a paste.
struct Edit : ::testing::Test {
    CEdit* Make(const char16_t* text, unsigned capacity, int flags, int width = 100) {
        buffer.assign(capacity, 0);
        StrCopy(buffer.data(), text, capacity);
        auto* edit = root.Add(static_cast<CEdit*>(PnEditCreate(capacity, buffer.data(), flags)), 0, 0, width, 20, "e");
        changes.Watch(edit);
        return edit;
    }
    std::u16string Text() const { return std::u16string(buffer.data()); }
    std::vector<std::string> Posted() {
        root.Flush();
        std::vector<std::string> out;
        out.swap(changes.entries);
        return out;
    }
    void Type(CEdit* edit, const char16_t* text) {
        for (; *text; ++text)
            edit->OnChar(*text, 0);
    }
    TestRoot root;
    ChangeLog changes;
    std::vector<char16_t> buffer;
};

TEST_F(Edit, TabbingInSelectsAllAndClickingPlacesTheCaret) {
    CEdit* edit = Make(u"hello", 16, 0);
    CControl::SetFocus(edit);
    EXPECT_EQ(edit->GetAnchor(), 0u);
    EXPECT_EQ(edit->GetCaret(), 5u);
    EXPECT_EQ(root.log.front(), "caret 1x16");
    // Focus is dropped so that the click below has to bring it back by itself, and without the
    // select-all that SetFocus causes.
    CControl::SetFocus(nullptr);
    Coord2i atStart = {2, 5};
    edit->OnMouseDown(MOUSE_LEFT, 0, &atStart);
    edit->OnMouseUp(MOUSE_LEFT, 0, &atStart);
    EXPECT_TRUE(edit->HasFocus());
    EXPECT_EQ(edit->GetCaret(), 0u);
    EXPECT_EQ(edit->GetAnchor(), 0u);
    // x 99 lies past the last letter, and a click there puts the caret behind the text.
    Coord2i atEnd = {99, 5};
    edit->OnMouseDown(MOUSE_LEFT, 0, &atEnd);
    EXPECT_EQ(edit->GetCaret(), 5u);
    edit->OnMouseMove(0, &atStart);  // dragging extends from the anchor
    EXPECT_EQ(edit->GetCaret(), 0u);
    EXPECT_EQ(edit->GetAnchor(), 5u);
    edit->OnMouseUp(MOUSE_LEFT, 0, &atStart);
    // Every button places the caret: the right one too, the middle one as well.
    for (int button : {MOUSE_RIGHT, MOUSE_MIDDLE}) {
        // The drag left the caret at 0, so the right press at the end and then the middle press at
        // the start must each move it; neither can pass by doing nothing.
        Coord2i at = button == MOUSE_RIGHT ? atEnd : atStart;
        edit->OnMouseDown(button, 0, &at);
        edit->OnMouseUp(button, 0, &at);
        EXPECT_EQ(edit->GetCaret(), button == MOUSE_RIGHT ? 5u : 0u) << button;
        EXPECT_EQ(edit->GetAnchor(), edit->GetCaret()) << button;
    }
}

TEST_F(Edit, ShiftExtendsTheSelectionAndPlainMovesCollapseIt) {
    CEdit* edit = Make(u"abcd", 16, 0);
    CControl::SetFocus(edit);
    edit->OnKeyDown(KEY_HOME, 0, 0);
    // The steps build on each other, starting from caret and anchor at 0. With 0 to 4 selected, a
    // plain LEFT goes one back from the caret to 3 instead of jumping to the start of the
    // selection. A second RIGHT at the end stays at 4 and still counts as handled.
    struct Step {
        int key, mods;
        unsigned caret, anchor;
    } steps[] = {
        {KEY_RIGHT, KEY_MOD_SHIFT, 1, 0}, {KEY_RIGHT, KEY_MOD_SHIFT, 2, 0}, {KEY_END, KEY_MOD_SHIFT, 4, 0},
        {KEY_LEFT, 0, 3, 3},              {KEY_RIGHT, 0, 4, 4},              {KEY_RIGHT, 0, 4, 4},
        {KEY_HOME, KEY_MOD_SHIFT, 0, 4},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(edit->OnKeyDown(s.key, s.mods, 0), 1);
        EXPECT_EQ(edit->GetCaret(), s.caret);
        EXPECT_EQ(edit->GetAnchor(), s.anchor);
    }
    // TAB is answered with 0, so it stays free for whoever called the edit.
    EXPECT_EQ(edit->OnKeyDown(KEY_TAB, 0, 0), 0);
}

TEST_F(Edit, FullFieldRefusesAndBackspaceAtTheStartPostsNothing) {
    // Three letters and the terminator fill all four slots.
    CEdit* edit = Make(u"abc", 4, 0);
    CControl::SetFocus(edit);
    // END collapses the selection made by the focus; otherwise 'd' would replace "abc" and fit.
    edit->OnKeyDown(KEY_END, 0, 0);
    EXPECT_EQ(edit->OnChar('d', 0), 1);
    EXPECT_EQ(Text(), u"abc");
    EXPECT_EQ(Posted(), (std::vector<std::string>{"e:0"}));  // a refused character still announces
    edit->OnKeyDown(KEY_HOME, 0, 0);
    // BACKSPACE with nothing before the caret counts as handled but changes and posts nothing.
    // DELETE then removes the 'a' behind the caret.
    EXPECT_EQ(edit->OnChar(KEY_BACKSPACE, 0), 1);
    EXPECT_EQ(edit->OnKeyDown(KEY_DELETE, 0, 0), 1);
    EXPECT_EQ(Text(), u"bc");
    edit->OnKeyDown(KEY_HOME, 0, 0);
    EXPECT_EQ(edit->OnChar(KEY_BACKSPACE, 0), 1);
    EXPECT_EQ(Text(), u"bc");
    EXPECT_EQ(Posted(), (std::vector<std::string>{"e:0"}));  // DELETE only
}

TEST_F(Edit, LeavingAModifiedFieldPostsOneFinalChangeAndReturnCommitsOnce) {
    CEdit* edit = Make(u"", 16, 0);
    CControl::SetFocus(edit);
    Type(edit, u"ab");
    EXPECT_EQ(Text(), u"ab");
    // The first RETURN commits the two typed letters as one "e:1". The second finds nothing
    // modified since then and posts nothing. Both answer 0.
    EXPECT_EQ(edit->OnChar(KEY_RETURN, 0), 0);
    EXPECT_EQ(edit->OnChar(KEY_RETURN, 0), 0);
    EXPECT_EQ(Posted(), (std::vector<std::string>{"e:0", "e:0", "e:1"}));
    Type(edit, u"x");  // replaces the selection RETURN made
    EXPECT_EQ(Text(), u"x");
    // Leaving commits the 'x'. Entering and leaving again without typing adds no second "e:1".
    CControl::SetFocus(nullptr);
    CControl::SetFocus(edit);
    CControl::SetFocus(nullptr);
    EXPECT_EQ(Posted(), (std::vector<std::string>{"e:0", "e:1"}));
    EXPECT_EQ(root.log.back(), "no caret");
}

TEST_F(Edit, FilteredPasteKeepsAcceptedCharactersAsFarAsTheyFit) {
    struct Case {
        int flags;
        unsigned capacity;
        const char16_t *before, *clip, *after;
        unsigned caret, anchor;  // a filtered paste leaves what it inserted selected
    } cases[] = {
        {EDIT_TOKEN, 16, u"", u"ab1_c", u"abc", 3, 0},
        {EDIT_DIGITS, 16, u"", u"ab1_c2", u"12", 2, 0},
        {EDIT_TOKEN | EDIT_DIGITS, 16, u"", u"ab1_c", u"ab1c", 4, 0},
        {EDIT_TOKEN, 4, u"x", u"abcdef", u"abx", 2, 0},  // length + 1 < capacity: the terminator keeps its slot
        {EDIT_DIGITS, 16, u"ab", u"x9y8", u"a98b", 3, 1},  // pasted at the caret, after "a"
        {0, 16, u"x", u"abc", u"abcx", 0, 0},            // unfiltered: whole, the caret stays in front
        {0, 4, u"x", u"abc", u"x", 0, 0},                // does not fit: nothing
    };
    // Each case needs a fresh edit, because the capacity and the flags are given at creation.
    for (const Case& c : cases) {
        CEdit* edit = Make(c.before, c.capacity, c.flags);
        ClipboardSetText(c.clip);
        // A click at the far left puts the caret at 0 without a selection, so the paste inserts
        // and replaces nothing. The one case with an anchor of 1 steps right once to paste after
        // the "a".
        Coord2i start = {0, 5};
        edit->OnMouseDown(MOUSE_LEFT, 0, &start);
        edit->OnMouseUp(MOUSE_LEFT, 0, &start);
        if (c.anchor)
            edit->OnKeyDown(KEY_RIGHT, 0, 0);
        EXPECT_EQ(edit->OnChar(CHAR_PASTE, 0), 1);
        EXPECT_EQ(Text(), c.after) << "flags " << c.flags;
        EXPECT_EQ(edit->GetCaret(), c.caret) << "flags " << c.flags;
        EXPECT_EQ(edit->GetAnchor(), c.anchor) << "flags " << c.flags;
        // A paste posts one "e:1" however many characters it took, even in the last case, where
        // "abc" and "x" with the terminator need five slots of four and the text stays as it was.
        EXPECT_EQ(Posted(), (std::vector<std::string>{"e:1"}));
        CControl::SetFocus(nullptr);
        // The edit goes before the next Make reassigns the buffer it works on.
        delete edit;
    }
}

TEST_F(Edit, TokenFieldRefusesOtherCharactersAndReadOnlyRefusesChanges) {
    CEdit* token = Make(u"", 16, EDIT_TOKEN);
    CControl::SetFocus(token);
    // A character the filter rejects is answered with 0 and posts nothing, unlike one that a full
    // field refuses.
    EXPECT_EQ(token->OnChar('1', 0), 0);
    EXPECT_EQ(token->OnChar('q', 0), 1);
    EXPECT_EQ(Text(), u"q");
    EXPECT_EQ(Posted(), (std::vector<std::string>{"e:0"}));
    CControl::SetFocus(nullptr);
    // Takes out whatever leaving the field posted, so that the check at the end sees the read-only
    // edit alone.
    Posted();
    delete token;
    CEdit* fixed = Make(u"keep", 16, EDIT_READ_ONLY);
    CControl::SetFocus(fixed);
    // With all text selected and "zz" on the clipboard, each of these codes would alter the text
    // of a writable field. The "zz" also shows later that the copy really replaced the clipboard.
    ClipboardSetText(u"zz");
    for (int code : {int('a'), int(KEY_BACKSPACE), int(CHAR_CUT), int(CHAR_PASTE)})
        EXPECT_EQ(fixed->OnChar(code, 0), 0) << code;
    EXPECT_EQ(fixed->OnKeyDown(KEY_DELETE, 0, 0), 0);
    EXPECT_EQ(Text(), u"keep");
    EXPECT_EQ(fixed->OnChar(CHAR_COPY, 0), 1);  // all is selected: copying still works
    TFArray<wchar, CArrayGrowLocal> clip;
    ClipboardGetText(16, &clip);
    EXPECT_EQ(std::u16string(clip.Ptr()), u"keep");
    EXPECT_TRUE(Posted().empty());
}

TEST_F(Edit, LongTextScrollsSoTheCaretKeepsItsMargin) {
    const int width = 60;
    CEdit* edit = Make(u"", 64, 0, width);
    CControl::SetFocus(edit);
    Type(edit, u"The quick brown fox jumps over");
    // The test stops here if nothing scrolled, since GetScroll() - 1 below would wrap around at 0.
    ASSERT_GT(edit->GetScroll(), 0u);
    // Text starts 2 pixels inside the edit, so the caret's place is its distance from the first
    // visible character plus 2. With the same margin on the right, 56 of the 60 pixels remain for
    // that distance.
    int caretX = edit->CPtoX(edit->GetCaret(), false) - edit->CPtoX(edit->GetScroll(), false) + 2;
    EXPECT_EQ(root.caret.x, caretX);
    EXPECT_LE(caretX, width - 2);
    EXPECT_GE(caretX, 2);
    // One more step left of the scroll position would still fit: the scroll is the least.
    EXPECT_GT(edit->CPtoX(edit->GetCaret(), false) - edit->CPtoX(edit->GetScroll() - 1, false), width - 4);
    edit->OnKeyDown(KEY_HOME, 0, 0);
    EXPECT_EQ(edit->GetScroll(), 0u);
    EXPECT_EQ(root.caret.x, 2);
}

TEST_F(Edit, ScrollEndFieldShowsTheEndOnItsFirstPaint) {
    CEdit* edit = Make(u"a path/that is/far too long/for the field", 64, EDIT_SCROLL_END, 60);
    EXPECT_EQ(edit->GetCaret(), 0u);
    // The caret moves to the end during painting, not at creation, and needs no focus for it.
    edit->Paint(&root.painter);
    unsigned length = StrLen(buffer.data());
    EXPECT_EQ(edit->GetCaret(), length);
    EXPECT_EQ(edit->GetAnchor(), length);
    EXPECT_GT(edit->GetScroll(), 0u);
    // The edit learns of a change made directly in the buffer through Refresh. The text is now "a
    // p", so the end is 3.
    buffer[3] = 0;  // the caller shortens the text
    edit->Refresh();
    EXPECT_EQ(edit->GetCaret(), 3u);  // to the end, not the start
}

TEST_F(Edit, SurrogatePairIsOneCaretStop) {
    CEdit* edit = Make(u"a\U0001F600b", 16, 0);
    CControl::SetFocus(edit);
    edit->OnKeyDown(KEY_HOME, 0, 0);
    edit->OnKeyDown(KEY_RIGHT, 0, 0);
    edit->OnKeyDown(KEY_RIGHT, 0, 0);
    // The emoji takes two UTF-16 units, so the caret stops at 0, 1, 3 and 4. BACKSPACE at 3 has to
    // remove both units; removing one would leave half a pair.
    EXPECT_EQ(edit->GetCaret(), 3u);
    edit->OnChar(KEY_BACKSPACE, 0);
    EXPECT_EQ(Text(), u"ab");
}

TEST_F(Edit, CopyAndPasteGoThroughTheX11SelectionWhileX11Runs) {
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb is not installed";
    CEdit* edit = Make(u"abc", 16, 0);
    CControl::SetFocus(edit);  // selects all
    edit->OnChar(CHAR_COPY, 0);
    std::u16string selection;
    EXPECT_TRUE(Platform::UserClipboardX11GetText(&selection));
    EXPECT_EQ(selection, u"abc");
    // Puts text into the X11 selection without going through the edit, so the paste can get "xyz"
    // only from there.
    Platform::UserClipboardX11SetText(u"xyz", 3);
    edit->OnChar(CHAR_PASTE, 0);
    EXPECT_EQ(Text(), u"xyz");
    // The platform layer shuts down while its X server is still running.
    Platform::UserShutdown();
    server.Stop();
    PnClipboardSync();  // headless again: the in-process clipboard
    ClipboardSetText(u"local");
    // Entering the field anew selects all, so "local" replaces "xyz" instead of joining it.
    CControl::SetFocus(nullptr);
    CControl::SetFocus(edit);
    edit->OnChar(CHAR_PASTE, 0);
    EXPECT_EQ(Text(), u"local");
}

}  // namespace
