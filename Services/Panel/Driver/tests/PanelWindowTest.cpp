// Panel windows on the headless window system: typed keys reach the tree translated,
// invalidations paint once as their union, posted changes run after the message (even
// when one deletes the window), and a refused close keeps the window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnMessage.h"
#include "Services/Panel/PnWindow.h"

using namespace Platform;
using namespace NPanel;

namespace {

// A window that records its key operations and paints.
struct Probe : CWindow {
    Probe() : CWindow(KIND_WINDOW) {}
    // Logs key, modifiers and repeat as one line, so that a whole sequence can be compared at
    // once: "down 65 0 16384" is a repeated A without modifiers.
    int OnKeyDown(int key, int mods, int repeat) override {
        log.push_back("down " + std::to_string(key) + " " + std::to_string(mods) + " " + std::to_string(repeat));
        return 0;
    }
    int OnChar(int code, int mods) override {
        log.push_back("char " + std::to_string(code) + " " + std::to_string(mods));
        return 0;
    }
    // Notes the pending update rectangle before the base class paints. Each call adds one entry,
    // so the size of paints is the number of paints.
    void Paint(IPainter* painter) override {
        RECT r;
        GetUpdateRect(GetHwnd(), &r, false);
        paints.push_back({r.left, r.top, r.right, r.bottom});
        CWindow::Paint(painter);
    }
    bool QueryClose() override { return allowClose; }
    std::vector<std::string> log;
    std::vector<Rect2i> paints;
    bool allowClose = true;
};

class PanelWindow : public ::testing::Test {
protected:
    // Creates the window and lets its first messages run, then clears both records, so a test sees
    // nothing but the input and paints it causes itself.
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        window = new Probe;
        Coord2i pos = {0, 0}, size = {120, 80};
        window->SetRect(&pos, &size);
        ASSERT_TRUE(window->Create(0, nullptr));
        PanelDriverPump();
        window->log.clear();
        window->paints.clear();
    }
    // A test whose window was already deleted must set the pointer to null first; deleting null
    // then does nothing.
    void TearDown() override {
        delete window;
        UserShutdown();
    }
    static void Key(unsigned scan, bool up) { UserInjectKey(scan, false, up); }
    static void Tap(unsigned scan) {
        Key(scan, false);
        Key(scan, true);
    }
    Probe* window = nullptr;
};

constexpr unsigned SCAN_A = 0x1E, SCAN_TAB = 0x0F, SCAN_CONTROL = 0x1D, SCAN_V = 0x2F, SCAN_RETURN = 0x1C,
                   SCAN_ALT = 0x38;

TEST_F(PanelWindow, TypedKeysReachTheTreeTranslated) {
    struct Case {
        const char* what;
        // Scan code, and true for a release.
        std::vector<std::pair<unsigned, bool>> keys;
        // Modifiers read 2 with Ctrl and 1 with Alt. Tab gives a key but no character, and Ctrl+V
        // gives the paste code in place of a letter. In the held case the second press has no
        // release before it, so it carries the repeat value 16384.
        std::vector<std::string> log;
    } cases[] = {
        {"a", {{SCAN_A, false}, {SCAN_A, true}}, {"down 65 0 0", "char 97 0"}},
        {"tab", {{SCAN_TAB, false}, {SCAN_TAB, true}}, {"down 22 0 0"}},
        {"ctrl+v",
         {{SCAN_CONTROL, false}, {SCAN_V, false}, {SCAN_V, true}, {SCAN_CONTROL, true}},
         {"down 17 2 0", "down 86 2 0", "char " + std::to_string(CHAR_PASTE) + " 2"}},
        {"held a", {{SCAN_A, false}, {SCAN_A, false}, {SCAN_A, true}}, {"down 65 0 0", "char 97 0", "down 65 0 16384", "char 97 0"}},
        {"alt+return",
         {{SCAN_ALT, false}, {SCAN_RETURN, false}, {SCAN_RETURN, true}, {SCAN_ALT, true}},
         {"down 20 1 0"}},
    };
    for (const Case& c : cases) {
        // Every case releases all the keys it presses, so clearing the log is enough to keep one
        // case from affecting the next.
        window->log.clear();
        for (auto [scan, up] : c.keys) {
            Key(scan, up);
            // Pumps after each key, so a modifier's press or release is fully handled before the
            // next key goes in.
            PanelDriverPump();
        }
        EXPECT_EQ(window->log, c.log) << c.what;
    }
}

TEST_F(PanelWindow, TwoInvalidationsPaintOnceAsTheirUnion) {
    Rect2i a = {0, 0, 10, 10}, b = {50, 50, 60, 60};
    window->InvalidateRect(&a);
    window->InvalidateRect(&b);
    // Nothing is pumped between the two invalidations, so they merge: 0, 0, 10, 10 and 50, 50, 60,
    // 60 become one rectangle from 0, 0 to 60, 60.
    PanelDriverPump();
    ASSERT_EQ(window->paints.size(), 1u);
    Rect2i p = window->paints[0];
    EXPECT_EQ(p.x0, 0);
    EXPECT_EQ(p.y0, 0);
    EXPECT_EQ(p.x1, 60);
    EXPECT_EQ(p.y1, 60);
    // A second pump must not add a paint, which shows that the first one cleared the pending area.
    PanelDriverPump();
    EXPECT_EQ(window->paints.size(), 1u);
}

// Context for Record. The test body owns it, so it outlives the window that the callback may
// delete; window becomes null once that has happened.
struct Flush {
    CWindow* window;
    CControl* poster;
    std::vector<std::string> log;
};

// The argument selects the action: 1 posts another change from inside the flush, 3 deletes the
// window being flushed, and the rest are just logged. Logging comes first, so name is copied
// before anything is deleted.
void Record(void* context, const char* name, int arg) {
    auto* f = static_cast<Flush*>(context);
    f->log.push_back(std::string(name) + " " + std::to_string(arg));
    if (arg == 1)
        f->poster->PostChange(2);  // posted during the flush: runs in it
    if (arg == 3) {
        delete f->window;  // the callback's own window
        f->window = nullptr;
    }
}

TEST_F(PanelWindow, PostedChangesRunAfterTheMessageEvenWhenOneDeletesTheWindow) {
    Flush flush = {window, nullptr, {}};
    auto* child = new CControl(KIND_PLAIN);
    child->SetString("child");
    window->AddChild(child);
    flush.poster = child;
    child->SetChangeCallback(Record, &flush);
    child->PostChange(1);
    // PostChange only queues; the callback must not run before the pump.
    EXPECT_TRUE(flush.log.empty());
    PanelDriverPump();
    EXPECT_EQ(flush.log, (std::vector<std::string>{"child 1", "child 2"}));

    child->PostChange(3);
    // Queued behind 3, which deletes the window, so this change is dropped and never reaches the
    // log.
    child->PostChange(4);
    PanelDriverPump();
    EXPECT_EQ(flush.log.back(), "child 3") << "nothing runs after the window is gone";
    EXPECT_EQ(flush.window, nullptr);
    // The callback has deleted the same object the fixture points at, so without this TearDown
    // would delete it a second time.
    window = nullptr;
}

TEST_F(PanelWindow, RefusedCloseKeepsTheWindow) {
    // Kept aside because the window forgets its handle once closed, and IsWindow still needs the
    // old value.
    HWND hwnd = window->GetHwnd();
    window->allowClose = false;
    // Sent, not posted, so the close has been decided by the time the call returns and no pump is
    // needed.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(PanelAnyWindowOpen());
    window->allowClose = true;
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window->GetHwnd(), nullptr);
    EXPECT_FALSE(PanelAnyWindowOpen());
}

// A long title is cut to the buffer, never between the halves of a surrogate pair.
TEST_F(PanelWindow, LongTitleIsCutOnACharacterBoundary) {
    std::u16string title = u"aa";
    for (int i = 0; i < 50; ++i)
        title += u"\U0001F600";  // two units, six stored bytes
    window->SetTitle(title.c_str());
    // Two letters and 42 whole emoji make 2 + 252 = 254 stored bytes out of the 50 emoji given.
    // The shown title is then 2 + 84 = 86 units, with no half pair at its end.
    EXPECT_EQ(strlen(window->GetTitle()), 2u + 42 * 6);
    wchar shown[300];
    int length = GetWindowText(window->GetHwnd(), shown, 300);
    EXPECT_EQ(std::u16string(shown, length), title.substr(0, 2 + 42 * 2));
}

// The smallest framed window is 142 x 64: the client minimum plus what the frame's
// calculation makes of an empty rectangle (8 + 40 at the top-left, -8 - 8 at the other corner).
TEST_F(PanelWindow, SizingDragStopsAtTheSmallestFramedWindow) {
    RECT r = {100, 100, 120, 110};
    // The message carries a pointer to the proposed rectangle, which is corrected in place. The
    // drag is at the bottom-right corner, so the 20 x 10 proposal grows there, to 242 and 164. The
    // frame takes 16 x 48 of the minimum, leaving a client area of 126 x 16.
    EXPECT_EQ(SendMessage(window->GetHwnd(), WM_SIZING, WMSZ_BOTTOMRIGHT, LPARAM(&r)), 1);
    EXPECT_EQ(r.right, 100 + 142);
    EXPECT_EQ(r.bottom, 100 + 64);
}

}  // namespace
