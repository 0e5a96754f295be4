#include "Core/Common/Prop.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Event/EvtApi.h"
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtOs.h"
#include "Engine/Event/EvtQueue.h"
#include "Engine/Input/InputApi.h"
#include "Engine/Input/InputWindow.h"
#include "Engine/Input/tests/InputEvents.h"
#include "Platform/User/UserInject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Platform;

namespace {

// A render window bound to its context, on the headless back end.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        window = Dx9WindowCreate(u"test", 640, 480, false);
        ASSERT_NE(window, nullptr);
        Dx9WindowBind(window, &context);
        Pump();  // focus and activation messages of the window's creation
        EventOsReset();
    }
    void TearDown() override {
        UserShutdown();
        InputReset();
        EventOsReset();
    }

    std::vector<Ev> Pump() { return PumpEvents(); }
    // As the context does when it dispatches them.
    static void Track(const std::vector<Ev>& events) {
        for (const Ev& e : events)
            EventOsTrack(e.id, e.bytes.data());
    }
    void Inject(unsigned message, WPARAM wParam, LPARAM lParam) {
        ASSERT_TRUE(UserInjectMessage(window, message, wParam, lParam));
    }

    HWND window = nullptr;
    Dx9WindowContext context;
};

std::vector<u8> Bytes(std::initializer_list<u32> words) {
    std::vector<u8> b(words.size() * 4);
    unsigned i = 0;
    for (u32 w : words) {
        for (int k = 0; k < 4; ++k)
            b[i++] = u8(w >> (8 * k));
    }
    return b;
}

}  // namespace

TEST_F(InputTest, KeyDownPayloadIsExact) {
    Inject(WM_KEYDOWN, 0x41, 0x001E0001);
    auto events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(KEYDOWN));
    EXPECT_EQ(events[0].bytes, Bytes({65, 0, 0x001E0001, 0}));

    // A repeat carries the repeat flag; the release its key data.
    Inject(WM_KEYDOWN, 0x41, 0x401E0001);
    Inject(WM_KEYUP, 0x41, 0xC01E0001);
    events = Pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, Bytes({65, 0x4000, 0x401E0001, 0}));
    EXPECT_EQ(events[1].id, u32(EVENT_KEY_RELEASE));
    EXPECT_EQ(events[1].bytes, Bytes({65, 0x4000, 0xC01E0001, 0}));
}

TEST(InputKeys, KeyFromMessage) {
    struct Case {
        u32 wParam, scan;
        bool extended;
        u32 key;
    } cases[] = {
        {VK_UP, 0x48, true, KEY_UP},        // arrow key
        {VK_NUMPAD0 + 8, 0x48, false, 103},     // keypad 8 on the same scan code
        {'A', 0x1E, false, 65},
        {VK_SHIFT, 0x2A, false, KEY_SHIFT},  // left and right Shift are one key
        {VK_SHIFT, 0x36, false, KEY_SHIFT},
        {VK_CONTROL, 0x1D, true, 115},      // right Control
        {VK_NUMLOCK, 0x45, true, 11},
        {VK_RETURN, 0x1C, true, 105},       // keypad Enter
        {VK_DECIMAL, 0x53, false, 92},
        {VK_DELETE, 0x53, true, KEY_DELETE},
        {VK_F4, 0x3E, false, KEY_F4},
        {VK_SNAPSHOT, 0x37, true, KEY_PRINT_SCREEN},  // by its virtual key alone
        {VK_SNAPSHOT, 0, false, KEY_PRINT_SCREEN},
        {VK_LWIN, 0x5B, true, INPUT_KEY_UNKNOWN},
        {0, 0x7F, false, INPUT_KEY_UNKNOWN},
        {VK_DIVIDE, 0x35, true, INPUT_KEY_UNKNOWN},  // '/' | extended is not in the table
    };
    for (const Case& c : cases)
        EXPECT_EQ(InputKeyFromMsg(c.wParam, KeyLParam(c.scan, c.extended, false, false, false)), c.key)
            << "scan " << std::hex << c.scan << " ext " << c.extended;
    EXPECT_NE(InputKeyFromMsg(VK_UP, 0x01480001), InputKeyFromMsg(VK_NUMPAD0 + 8, 0x00480001));
}

TEST(InputKeys, KeyToCharAndRefusals) {
    EXPECT_EQ(InputKeyToChar(65), u32('A'));
    EXPECT_EQ(InputKeyToChar(14), u32(';'));
    EXPECT_EQ(InputKeyToChar(KEY_SPACE), u32(' '));
    EXPECT_EQ(InputKeyToChar(100), 0u);  // Clear types nothing
    EXPECT_EQ(InputKeyToChar(44), 0u);   // not a key
    // Scripts may ask for any key or button: out of range is false, not fatal.
    EXPECT_FALSE(EventIsKeyDown(KEYS));
    EXPECT_FALSE(EventIsKeyDown(0xFFFFFFFF));
    EXPECT_FALSE(EventIsButtonDown(BUTTONS));
}

// Only the engine's code asks these, and only for the keys they answer: any other key is
// an assertion.
TEST(InputKeysDeathTest, KeyStateQueriesOutsideTheirKeysAssert) {
    struct {
        int (*query)(u32);
        u32 key;
    } const cases[] = {{InputKeyIsToggled, 9}, {InputKeyIsPressed, KEYS + 5}, {InputKeyIsDownAsync, 0xFFFFFFFF}};
    for (const auto& c : cases)
        EXPECT_ASSERT(c.query(c.key), "report [0-9]+: No valid case for switch variable 'key'");
    EXPECT_ASSERT(EventIsKeyToggled(KEYS), "report [0-9]+: key < KEYS");
}

TEST_F(InputTest, PrintScreenKeyUpAloneGivesDownThenUp) {
    Inject(WM_KEYUP, VK_SNAPSHOT, 0xC1370001);
    auto events = Pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, u32(KEYDOWN));
    EXPECT_EQ(events[0].bytes, Bytes({16, 0, 0, 0}));
    EXPECT_EQ(events[1].id, u32(EVENT_KEY_RELEASE));
    EXPECT_EQ(events[1].bytes, Bytes({16, 0x4000, 0xC1370001, 0}));

    // Any other key released without a press (held before the program began) is dropped.
    Inject(WM_KEYUP, 'B', 0xC0300001);
    EXPECT_TRUE(Pump().empty());
}

TEST_F(InputTest, ControlCharactersAreDropped) {
    for (u32 c : {8u, 9u, 13u, 27u, 127u, 0u, 31u})
        Inject(WM_CHAR, c, 0x00010001);
    Inject(WM_CHAR, 0x20AC, 0x00120001);  // the euro sign is one UTF-16 unit
    auto events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(CHAR));
    EXPECT_EQ(events[0].bytes, Bytes({0x20AC, 0, 0x00120001, 0}));
}

TEST_F(InputTest, MousePositionsAreNormalisedToTheClientSize) {
    // Before any resize every position is 0, 0, the same as the start: nothing moves.
    Inject(WM_MOUSEMOVE, 0, MakePointLParam(100, 100));
    EXPECT_TRUE(Pump().empty());

    Inject(WM_SIZE, 0, MakePointLParam(640, 480));
    Inject(WM_MOUSEMOVE, 0, MakePointLParam(160, 120));
    Inject(WM_MOUSEMOVE, 0, MakePointLParam(160, 120));  // same pixel: nothing
    auto events = Pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, u32(EVENT_RESIZED));
    EXPECT_EQ(events[0].bytes, Bytes({640, 480}));
    EXPECT_EQ(events[1].id, u32(MOUSEMOVE));
    auto move = events[1].As<EventMousePayload>();
    EXPECT_EQ(move.button, 5);
    EXPECT_EQ(move.x, 0.25f);
    EXPECT_EQ(move.y, 0.75f);  // upwards from the bottom edge
    EXPECT_EQ(move.buttons, 0u);
    Track(events);
    float x, y;
    EventGetMousePos(&x, &y);
    EXPECT_EQ(x, 0.25f);
    u32 w, h;
    EventGetWindowSize(&w, &h);
    EXPECT_EQ(w, 640u);

    Inject(WM_MOUSEWHEEL, WPARAM(u32(-240) << 16), MakePointLParam(320, 240));  // screen = client here
    events = Pump();
    ASSERT_EQ(events.size(), 1u);
    auto wheel = events[0].As<EventMousePayload>();
    EXPECT_EQ(wheel.button, -240);
    EXPECT_EQ(wheel.x, 0.5f);
    EXPECT_EQ(wheel.y, 0.5f);
}

TEST_F(InputTest, AltReturnAndAltF4DownsProduceNothing) {
    Inject(WM_SYSKEYDOWN, VK_RETURN, 0x201C0001);
    Inject(WM_SYSKEYDOWN, VK_F4, 0x203E0001);
    Inject(WM_SYSKEYUP, VK_RETURN, 0xE01C0001);  // releases of keys never seen down are dropped
    EXPECT_TRUE(Pump().empty());
    // Alt+F4 went on to the default procedure, which asks the window to close; the close
    // record then destroys it.
    Pump();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(InputTest, DeactivationReleasesHeldKeys) {
    Inject(WM_KEYDOWN, 'A', 0x001E0001);
    Inject(WM_KEYDOWN, VK_SHIFT, 0x002A0001);
    Inject(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(1, 1));
    Inject(WM_ACTIVATE, WA_INACTIVE, 0);
    auto events = Pump();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3].id, u32(EVENT_KEY_RELEASE));
    EXPECT_EQ(events[3].bytes, Bytes({KEY_SHIFT, 0, 0, 0}));
    EXPECT_EQ(events[4].bytes, Bytes({65, 0, 0, 0}));
    Track(events);
    EXPECT_FALSE(EventIsKeyDown(65));
    EXPECT_TRUE(EventIsButtonDown(0));  // buttons are released only by a capture loss

    Inject(WM_KEYUP, 'A', 0xC01E0001);
    EXPECT_TRUE(Pump().empty());
}

TEST_F(InputTest, ButtonsHoldTheCaptureAndCaptureLossReleasesThem) {
    Inject(WM_SIZE, 0, MakePointLParam(100, 100));
    Inject(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(50, 50));
    Inject(WM_RBUTTONDBLCLK, MK_RBUTTON, MakePointLParam(50, 50));
    Inject(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(10, 10));  // already down: dropped
    auto events = Pump();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(GetCapture(), window);
    auto right = events[2].As<EventMousePayload>();
    EXPECT_EQ(right.button, 2);
    EXPECT_EQ(right.click, 1u);
    EXPECT_EQ(right.buttons, 5u);

    Inject(WM_LBUTTONUP, 0, MakePointLParam(25, 75));
    events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(GetCapture(), window);  // still one button down
    auto up = events[0].As<EventMousePayload>();
    EXPECT_EQ(up.x, 0.25f);
    EXPECT_EQ(up.y, 0.25f);
    EXPECT_EQ(up.buttons, 4u);

    // The system takes the capture away: the held button goes up.
    Inject(WM_CAPTURECHANGED, 0, 0);
    events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(MOUSEUP));
    auto lost = events[0].As<EventMousePayload>();
    EXPECT_EQ(lost.button, 2);
    EXPECT_EQ(lost.buttons, 0u);

    // With no button held a capture change says nothing, and the last release frees the capture.
    Inject(WM_CAPTURECHANGED, 0, 0);
    Inject(WM_MBUTTONDOWN, 0, MakePointLParam(5, 5));
    Inject(WM_MBUTTONUP, 0, MakePointLParam(5, 5));
    events = Pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(InputTest, RelativeModeReportsDeltasAndRestoresTheCursor) {
    SetCursorPos(700, 500);  // outside the window
    Inject(WM_SIZE, 0, MakePointLParam(640, 480));
    Inject(WM_LBUTTONDOWN, 0, MakePointLParam(10, 10));
    Inject(WM_RBUTTONDOWN, 0, MakePointLParam(10, 10));
    Track(Pump());

    Event::EventQueue queue;
    EventOsMouseRelativeBegin(0, &queue);
    EventOsMouseRelativeBegin(2, &queue);
    EXPECT_TRUE(InputMouseIsRelative());
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 320);
    EXPECT_EQ(p.y, 240);
    EXPECT_EQ(ShowCursor(true), 0);  // hidden once
    ShowCursor(false);

    Inject(WM_MOUSEMOVE, 0, MakePointLParam(320 + 64, 240 - 48));
    Inject(WM_MOUSEMOVE, 0, MakePointLParam(320, 240));  // every move reports a delta
    Inject(WM_LBUTTONUP, 0, MakePointLParam(0, 0));
    auto events = Pump();
    ASSERT_EQ(events.size(), 4u);
    auto delta = events[0].As<EventMousePayload>();
    EXPECT_EQ(events[0].id, u32(MOUSEDELTA));
    EXPECT_EQ(delta.x, 0.1f);
    EXPECT_EQ(delta.y, 0.1f);  // up is positive
    EXPECT_EQ(events[1].id, u32(MOUSEDELTA));
    EXPECT_EQ(events[2].id, u32(EVENT_MOUSE_RELATIVE));  // one of two buttons released
    EXPECT_EQ(events[2].bytes, Bytes({1}));
    EXPECT_TRUE(InputMouseIsRelative());
    EXPECT_EQ(events[3].id, u32(MOUSEUP));

    Inject(WM_RBUTTONUP, 0, MakePointLParam(0, 0));
    events = Pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, u32(EVENT_MOUSE_RELATIVE));
    EXPECT_FALSE(InputMouseIsRelative());
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 700);  // back where it was, outside the former clip
    EXPECT_EQ(p.y, 500);
    RECT clip;
    EXPECT_FALSE(GetClipCursor(&clip));
}

TEST_F(InputTest, RelativeModeRefusedWithoutAHeldButton) {
    Event::EventQueue queue;
    EventOsMouseRelativeBegin(0, &queue);
    EventOsMouseRelativeBegin(99, &queue);
    EXPECT_FALSE(InputMouseIsRelative());
    EXPECT_TRUE(Event::EventQueueIsEmpty(&queue));
}

// Asked for by the running context: a live context starts relative mode and hears of it
// on its own queue; a context that plays back leaves the mouse alone.
TEST_F(InputTest, RunningContextStartsRelativeModeUnlessItPlaysBack) {
    Inject(WM_SIZE, 0, MakePointLParam(640, 480));
    Inject(WM_LBUTTONDOWN, 0, MakePointLParam(10, 10));
    Track(Pump());
    PropStart();
    EventSetManualRun(true);  // the contexts are never run, only made current
    Event::EventContext* playback =
        EventContextCreate(CONTEXT_CREATE_PLAYBACK, nullptr, 0, 0, nullptr, nullptr, nullptr);
    Event::EventContext* live = EventContextCreate(0, nullptr, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(playback && live);
    std::vector<Ev> created = QueuedEvents(&live->queue);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, u32(EVENT_CREATE));

    PropContextSet(playback->property);
    EventMouseRelativeBegin(0);
    EXPECT_FALSE(InputMouseIsRelative());
    EXPECT_TRUE(Event::EventQueueIsEmpty(&playback->queue));

    PropContextSet(live->property);
    EventMouseRelativeBegin(0);
    PropContextSet(nullptr);
    EXPECT_TRUE(InputMouseIsRelative());
    std::vector<Ev> events = QueuedEvents(&live->queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(EVENT_MOUSE_RELATIVE));
    EXPECT_EQ(events[0].bytes, Bytes({0}));
    EXPECT_TRUE(Event::EventQueueIsEmpty(&playback->queue));

    PropContextDestroy(playback->property);
    PropContextDestroy(live->property);
}

TEST_F(InputTest, UnreadRecordsAgeOutAndADroppedCloseStillDestroys) {
    InputOsMsg untouched = {99, 1, 2, 3, 4, nullptr};
    InputReset();
    EXPECT_EQ(InputMsgGet(&untouched), 0);
    EXPECT_EQ(untouched.type, 99u);

    // A record survives the frame it arrived in and the next one.
    InputMsgPush(window, WM_KEYDOWN, 'A', 0x001E0001);
    InputWindowCloseCheck(window);
    InputMsgPush(window, WM_CLOSE, 0, 0);
    InputWindowCloseCheck(window);
    InputWindowCloseCheck(window);  // the key record goes; the close record stays
    EXPECT_TRUE(IsWindow(window));
    InputRawMsg raw;
    ASSERT_EQ(InputMsgGetRaw(&raw), 1);
    EXPECT_EQ(raw.message, u32(WM_CLOSE));
    EXPECT_EQ(InputMsgGetRaw(&raw), 0);

    // Nobody reads the close record: its removal destroys the window.
    InputMsgPush(window, WM_CLOSE, 0, 0);
    InputWindowCloseCheck(window);
    InputWindowCloseCheck(window);
    EXPECT_TRUE(IsWindow(window));
    InputWindowCloseCheck(window);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(InputTest, ClosingDestroysThroughTheQueueAndEndsTheProgram) {
    Inject(WM_KEYDOWN, 'A', 0x001E0001);
    Inject(WM_CLOSE, 0, 0);
    auto events = Pump();
    EXPECT_FALSE(IsWindow(window));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(KEYDOWN));
    // The window's end posts WM_QUIT, which the next pump turns into DESTROY.
    events = Pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(DESTROY));
}
