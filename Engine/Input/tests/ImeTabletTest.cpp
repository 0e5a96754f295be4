/*
 * Checks how input-method and pen-tablet messages turn into event records, using tables of fake
 * functions in place of the system's input-method library and the tablet driver. A test first sets
 * the fakes' static data, then sends a window message, pumps it through the OS layer and compares
 * the payload word by word. A few tests skip the pump and hand a raw message straight to the
 * filter or the translator, where the return value is the result. The fakes' data and the
 * installed tables outlive a single test, so fixtures and tests reset them, and a table must be
 * uninstalled before the object holding it goes away.
 */
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtOs.h"
#include "Engine/Event/EvtQueue.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"
#include "Engine/Input/InputWindow.h"
#include "Engine/Input/tests/InputEvents.h"
#include "Engine/Input/Tablet.h"
#include "Platform/Ime/Imm.h"
#include "Platform/User/UserInject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Platform;

namespace {

// A fake input-method manager: one context, a composition and a candidate list.
struct FakeImm {
    // The data is static because the table's entries are captureless functions, with no object
    // through which to reach it.
    static inline HKL layout = 0x04110411;  // Japanese
    static inline std::u16string result, composition;
    static inline u32 cursor = 0;
    static inline std::vector<std::u16string> candidates;
    // Backing store for list.strings, which must outlive the Candidates call. The pointers lead
    // into the strings of candidates, so they hold only until that vector changes and are rebuilt
    // on each call.
    static inline std::vector<const char16_t*> pointers;
    static inline ImmCandidateList list = {};
    static inline const char* fileName = "";
    static inline u32 versionMs = 0;

    // Sizes are in bytes, as in the system call: two characters return 4, without a terminator.
    // The cursor position comes back as the return value itself, and an index other than these
    // three yields 0, so the fake offers no clause or attribute data.
    static i32 Composition(HIMC, u32 index, void* buffer, u32 bytes) {
        const std::u16string* s = index == GCS_RESULTSTR ? &result : index == GCS_COMPSTR ? &composition : nullptr;
        if (index == GCS_CURSORPOS)
            return i32(cursor);
        if (!s)
            return 0;
        // Copies no more than the caller's buffer holds; the returned count is what was copied.
        u32 n = std::min<u32>(u32(s->size() * 2), bytes);
        memcpy(buffer, s->data(), n);
        return i32(n);
    }
    // Fills in count and strings from candidates, but leaves the page size and selection as the
    // test set them in list.
    static bool Candidates(HIMC, u32, ImmCandidateList* out) {
        pointers.clear();
        for (const auto& c : candidates)
            pointers.push_back(c.c_str());
        list.count = u32(candidates.size());
        list.strings = pointers.data();
        *out = list;
        return true;
    }
    static ImmFunctions Table() {
        ImmFunctions t = {};
        t.GetKeyboardLayout = [] { return layout; };
        t.ImmGetContext = [](HWND) -> HIMC { return 7; };
        t.ImmReleaseContext = [](HWND, HIMC) { return true; };
        t.ImmAssociateContext = [](HWND, HIMC) -> HIMC { return 3; };
        t.ImmCreateContext = []() -> HIMC { return 7; };
        t.ImmDestroyContext = [](HIMC) { return true; };
        t.ImmGetOpenStatus = [](HIMC) { return true; };
        t.ImmGetCompositionStringW = Composition;
        t.ImmGetCandidateListW = Candidates;
        // An empty fileName returns length 0, which is the fixture's default.
        t.ImmGetIMEFileNameA = [](HKL, char* name, u32 size) -> u32 {
            snprintf(name, size, "%s", fileName);
            return u32(strlen(name));
        };
        // A versionMs of 0 doubles as failure, so by default no file version can be read.
        t.GetFileVersion = [](const char*, u32* ms, u32* ls) {
            *ms = versionMs;
            *ls = 0;
            return versionMs != 0;
        };
        return t;
    }
};

class ImeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        // The table is a member because its address is handed over: ProcessKeyHotkeyIsSwallowed
        // changes an entry after this call and relies on the change being seen.
        table = FakeImm::Table();
        ImmSetTestFunctions(&table);
        // Static data from the previous test would otherwise leak into this one.
        FakeImm::layout = 0x04110411;
        FakeImm::result.clear();
        FakeImm::composition.clear();
        FakeImm::candidates.clear();
        FakeImm::list = {};
        FakeImm::fileName = "";
        FakeImm::versionMs = 0;
        window = Dx9WindowCreate(u"test", 640, 480, false);
        ASSERT_NE(window, nullptr);
        Dx9WindowBind(window, &context);
        // Throws away the events of the window's creation, so that a test can count exactly those
        // its own message causes.
        Pump();
        EventOsReset();
    }
    // The table is uninstalled last, so it is still in place while the calls before it run, and is
    // gone before the member it points to is destroyed.
    void TearDown() override {
        UserShutdown();
        InputReset();
        EventOsReset();
        ImeReset();
        ImmSetTestFunctions(nullptr);
    }
    std::vector<Ev> Pump() { return PumpEvents(); }
    // Returns everything pumped after the message, so a test that ignores the result also drops
    // those events and starts its next step with an empty queue.
    std::vector<Ev> Send(unsigned message, WPARAM wParam, LPARAM lParam) {
        EXPECT_TRUE(UserInjectMessage(window, message, wParam, lParam));
        return Pump();
    }

    ImmFunctions table;
    HWND window = nullptr;
    Dx9WindowContext context;
};

}  // namespace

TEST_F(ImeTest, CompositionEndLeavesResultAndNoRuns) {
    FakeImm::composition = u"かな";
    FakeImm::cursor = 2;
    auto events = Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 18u);
    EXPECT_EQ(events[0].Word(3), 1u);  // composing
    // The composition has two characters and begins at 0, so it ends at 2.
    EXPECT_EQ(events[0].Word(1), 2u);  // end

    FakeImm::result = u"仮名";
    // The events of the result message are dropped; the record examined is the one from the end of
    // the composition, which must still contain the result text.
    Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    events = Send(WM_IME_ENDCOMPOSITION, 0, 0);
    ASSERT_EQ(events.size(), 1u);
    const Ev& e = events[0];
    EXPECT_EQ(e.id, 18u);
    // {start, end, caret, composing, korean, runs, text bytes, run bytes, total}, text.
    EXPECT_EQ(e.Word(0), 2u);
    // Start and end are both 2, an empty range behind the two result characters. The text takes 6
    // bytes, (2 + 1 terminator) * 2, and with no runs the total is 6 as well.
    EXPECT_EQ(e.Word(1), 2u);
    EXPECT_EQ(e.Word(3), 0u);
    EXPECT_EQ(e.Word(5), 0u);
    EXPECT_EQ(e.Word(6), 6u);
    EXPECT_EQ(e.Word(7), 0u);
    EXPECT_EQ(e.Word(8), 6u);
    // The text starts at byte 36, after the nine 32-bit words of the header.
    ASSERT_EQ(e.bytes.size(), 36u + 6u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.bytes.data() + 36), 2), u"仮名");
}

// The state the input method reports is posted as event 14 and kept for the accessors;
// a Chinese input method outside its native conversion mode counts as closed.
TEST_F(ImeTest, StateIsPostedAndKept) {
    struct {
        HKL layout;
        unsigned message;
        WPARAM wParam;
        u32 code, param;
    } cases[] = {
        {0x04110411, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 1, 4},  // Japanese, open
        {0x04040404, WM_INPUTLANGCHANGE, 0, 0, 2},             // Traditional Chinese, not native
    };
    // Both values start at 0, so the 1 and 4 of the first case must come from its message.
    EXPECT_EQ(EventGetImeCode(), 0u);
    EXPECT_EQ(EventGetImeParam(), 0u);
    for (const auto& c : cases) {
        // The fake reports an open input method for both layouts, so the code 0 of the second case
        // does not come from the open status.
        FakeImm::layout = c.layout;
        auto events = Send(c.message, c.wParam, LPARAM(c.layout));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, 14u);
        EXPECT_EQ(events[0].Word(1), c.code);
        EXPECT_EQ(events[0].Word(2), c.param);
        EXPECT_EQ(EventGetImeCode(), c.code);
        EXPECT_EQ(EventGetImeParam(), c.param);
    }
    // The shift binds tighter than the OR: 1 | 0x30000 is 0x30001. The accessors must return the
    // full value at once, without a pump.
    EventSetImeState(1 | 3u << 16, 3);
    EXPECT_EQ(EventGetImeCode(), 0x30001u);
    EXPECT_EQ(EventGetImeParam(), 3u);
}

// The application's edit text and selection are what a composition edits: the
// composition replaces the selection, positions past the text stop at its end.
TEST_F(ImeTest, ApplicationTextAndSelectionFrameTheComposition) {
    // The text is "abcd" each time and the composition "x". Selection 1 to 9 is cut to 1 to 4, so
    // "bcd" is replaced and "ax" remains. With 3 to 1 nothing is selected and "x" goes in at 3,
    // giving "abcxd".
    struct {
        u32 caret, start, end;
        std::u16string text;
        u32 compositionStart;
    } const CASES[] = {
        {9, 1, 9, u"ax", 1},     // the selection runs to the end of the text
        {3, 3, 1, u"abcxd", 3},  // an end before the start: nothing selected
        {0, 0, 0, u"xabcd", 0},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        ImeSetText(u"abcd", 4);
        ImeSetSelection(c.caret, c.start, c.end);
        ImeSetTextRect(0, 0, 100, 20);  // kept for the text services only
        FakeImm::composition = u"x";
        FakeImm::cursor = 1;
        auto events = Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
        ASSERT_EQ(events.size(), 1u);
        const Ev& e = events[0];
        EXPECT_EQ(e.id, 18u);
        // {start, end, caret, ...}: the composition's range, the caret at its cursor.
        EXPECT_EQ(e.Word(0), c.compositionStart);
        // One composed character with the cursor behind it puts end and caret one past the start:
        // 1, 2, 2 in the first case.
        EXPECT_EQ(e.Word(1), c.compositionStart + 1);
        EXPECT_EQ(e.Word(2), c.compositionStart + 1);
        // The byte count includes the terminator: "ax" takes (2 + 1) * 2 = 6.
        ASSERT_EQ(e.Word(6), u32(c.text.size() + 1) * 2);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.bytes.data() + 36), c.text.size()), c.text);
        // Ends the composition so that the next case sets its text and selection with none in
        // progress.
        Send(WM_IME_ENDCOMPOSITION, 0, 0);
    }
}

TEST_F(ImeTest, LongCandidateListIsPagedByTen) {
    for (int i = 0; i < 15; ++i)
        FakeImm::candidates.push_back(u"候補" + std::u16string(1, char16_t(u'a' + i)));
    // The input method asks for pages of 15, but the event must still use pages of 10. Selection
    // 12 then lies on the page starting at 10, which holds candidates 10 to 14.
    FakeImm::list.pageSize = 15;
    FakeImm::list.selection = 12;
    auto events = Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    ASSERT_EQ(events.size(), 1u);
    const Ev& e = events[0];
    EXPECT_EQ(e.id, 12u);
    EXPECT_EQ(e.Word(1), 15u);  // count
    EXPECT_EQ(e.Word(3), 12u);  // selection
    EXPECT_EQ(e.Word(4), 10u);  // the selection's page
    EXPECT_EQ(e.Word(5), 10u);  // page size
    EXPECT_EQ(e.Word(6), 5u);   // strings on the last page
    // Each string is three characters and a terminator, 8 bytes, so five of them take 40 after the
    // 32-byte header.
    EXPECT_EQ(e.Word(7), 5u * 8);
    ASSERT_EQ(e.bytes.size(), 32u + 40u);
    // Candidate 10 comes first, and 'a' + 10 is 'k'. The string is read up to its terminator, so
    // the payload has to contain one.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.bytes.data() + 32)), u"候補k");
}

TEST_F(ImeTest, KoreanCandidatesHaveNoSelection) {
    FakeImm::layout = 0xE0010412;
    // Announces the Korean layout before the candidates arrive; the events it causes are not part
    // of this check.
    Send(WM_INPUTLANGCHANGE, 0, LPARAM(FakeImm::layout));
    FakeImm::candidates = {u"가", u"나"};
    FakeImm::list.pageSize = 9;
    auto events = Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 10u);
    // The fake list's selection is 0, which would mean the first candidate; the event must carry
    // all ones instead.
    EXPECT_EQ(events[0].Word(3), 0xFFFFFFFFu);
    EXPECT_EQ(events[0].Word(0), 0u);  // Korean lists are not list-style
}

// An identified IME pages by characters; empty candidates used to run past the block.
TEST_F(ImeTest, IdentifiedPagingStaysInsideTheBlock) {
    FakeImm::layout = 0xE0080804;
    FakeImm::fileName = "MSSCIPYA.IME";
    FakeImm::versionMs = 0x00050003;  // Simplified 5.3
    Send(WM_INPUTLANGCHANGE, 0, LPARAM(FakeImm::layout));
    // An empty candidate still costs 2 bytes for its terminator, so 5000 of them need 10000 bytes
    // before the seven-character one at the end.
    FakeImm::candidates.assign(5000, u"");
    FakeImm::candidates.push_back(u"长字符串在后面");
    auto events = Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    ASSERT_EQ(events.size(), 1u);
    const Ev& e = events[0];
    EXPECT_EQ(e.Word(1), 5001u);
    EXPECT_EQ(e.Word(5), 5001u);  // every candidate fits within 9 characters
    EXPECT_LE(e.Word(7), IME_CANDIDATE_BLOCK_BYTES - 32);
    // Two bytes per string means that only empty candidates were sent: the long one would have
    // added 16. The count in word 6 is therefore smaller than the page size in word 5.
    EXPECT_EQ(e.Word(7), e.Word(6) * 2);
    EXPECT_EQ(e.bytes.size(), 32u + e.Word(7));
}

// A full-screen render window is a pop-up: the input method's own status and context
// windows are kept off it; a framed window lets the default procedure show them.
TEST_F(ImeTest, StatusWindowsAreKeptOffAPopupWindow) {
    struct {
        unsigned message;
        WPARAM wParam;
    } const messages[] = {{WM_IME_SETCONTEXT, 1},
                          {WM_IME_NOTIFY, IMN_CLOSESTATUSWINDOW},
                          {WM_IME_NOTIFY, IMN_OPENSTATUSWINDOW},
                          {WM_IME_NOTIFY, IMN_SETCONVERSIONMODE},
                          {WM_IME_NOTIFY, IMN_SETOPENSTATUS}};
    for (bool popup : {false, true}) {
        // The same window changes style between the rounds, so the style alone decides the
        // outcome.
        SetWindowLongPtr(window, GWL_STYLE, LPARAM(popup ? WS_POPUP | WS_SYSMENU : WS_OVERLAPPEDWINDOW));
        for (const auto& m : messages) {
            // The filter is called directly, without the queue; 1 means that it consumed the
            // message and 0 that the message goes on.
            InputRawMsg raw = {window, m.message, u32(m.wParam), 0, nullptr};
            EXPECT_EQ(ImeFilterMessage(&raw), popup ? 1 : 0) << std::hex << m.message << " " << m.wParam;
        }
    }
}

TEST_F(ImeTest, ProcessKeyHotkeyIsSwallowed) {
    // The fixture's table leaves this entry null. The key message carries only VK_PROCESSKEY, so
    // the real key has to be asked for here.
    table.ImmGetVirtualKey = [](HWND) -> u32 { return VK_F4 + 0; };  // F4 alone is a hotkey
    ASSERT_TRUE(PostMessage(window, WM_KEYDOWN, VK_PROCESSKEY, 0x003E0001));
    auto events = Pump();
    EXPECT_TRUE(events.empty());
}

// Runs without the fixture, so no fake table is installed and the cleanup at the end is done by
// hand.
TEST(ImeAbsent, InputMethodMessagesProduceNothing) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    Dx9WindowContext context;
    HWND window = Dx9WindowCreate(u"test", 64, 64, false);
    Dx9WindowBind(window, &context);
    EXPECT_FALSE(ImeTsfActive());
    InputRawMsg raw = {window, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1, nullptr};
    EXPECT_EQ(ImeFilterMessage(&raw), 0);
    InputOsMsg out = {};
    EXPECT_EQ(InputMsgTranslate(&raw, &out), 0);
    // The tablet message takes the same route: with no driver it translates to nothing and leaves
    // no context open.
    raw = {window, WT_PACKET, 1, 0, nullptr};
    EXPECT_EQ(InputMsgTranslate(&raw, &out), 0);
    EXPECT_FALSE(TabletIsOpen());
    UserShutdown();
    InputReset();
    ImeReset();
}

// ---- Tablet ------------------------------------------------------------------------------------

namespace {

struct FakeTablet {
    static inline const char16_t* name = u"WACOM Intuos";
    static inline WintabPacket packet = {};
    static inline int opens = 0;
    static unsigned Info(unsigned category, unsigned index, void* out) {
        // Category 0 is the query for whether a driver is there at all.
        if (category == 0)
            return 1;
        if (category == WTI_DEVICES && index == DVC_NAME) {
            // Copies the terminator too, as the name is read as a string.
            memcpy(out, name, (std::char_traits<char16_t>::length(name) + 1) * 2);
            return 1;
        }
        if (category == WTI_DEVICES && index == DVC_NPRESSURE) {
            AXIS a = {0, 1023, 0, 0};
            memcpy(out, &a, sizeof(a));
            return sizeof(a);
        }
        // Reports the size of a default context but writes nothing to out, so the fields checked
        // on opening must be filled in by the caller.
        return category == WTI_DEFCONTEXT ? sizeof(LOGCONTEXTW) : 0;
    }
    static WintabFunctions Table() {
        return {Info, [](HWND, LOGCONTEXTW* c, bool) -> HCTX {
                    ++opens;
                    // pktData selects the fields the driver puts in a packet, so it has to agree
                    // with the layout of WintabPacket, which is copied below as raw bytes.
                    EXPECT_EQ(c->pktData, 0x3462u);
                    // Both bits of 5 must be set; other option bits are left free.
                    EXPECT_EQ(c->options & 5u, 5u);
                    return 42;
                },
                [](HCTX) { return true; },
                [](HCTX, unsigned, void* out) {
                    memcpy(out, &packet, sizeof(packet));
                    return true;
                }};
    }
};

}  // namespace

TEST(Tablet, PacketsBecomePenRecords) {
    WintabFunctions table = FakeTablet::Table();
    WintabSetTestFunctions(&table);
    struct Case {
        const char16_t* device;
        u32 status, cursor, pressure;
        bool produced;
        u32 eraser;
        float pressure01;
    } cases[] = {
        {u"WACOM Intuos", 0, 1, 512, true, 0, 0.5f},                 // half the axis
        {u"WACOM Intuos", TPS_INVERT, 0x1FF, 1023, true, 1, 1.0f},   // eraser end, cursor low 8 bits
        {u"wacom intuos", 0, 1, 512, false, 0, 0.0f},                // lower case is another vendor
    };
    for (const Case& c : cases) {
        // Closes the context of the previous case, so that the next message opens one anew and
        // reads the new device name.
        TabletClose();
        FakeTablet::name = c.device;
        FakeTablet::packet = {c.status, c.cursor, 0, c.pressure, {}, {}};
        InputRawMsg raw = {nullptr, WT_PACKET, 1, 0, nullptr};
        InputOsMsg osMsg = {};
        ASSERT_EQ(InputMsgTranslate(&raw, &osMsg), c.produced ? 1 : 0);
        if (!c.produced)
            continue;
        Event::EventQueue queue;
        EventOsTranslate(&osMsg, &queue);
        Event::EventQueueReader reader;
        Event::EventQueueBeginRead(&reader, &queue);
        u32 id, bytes;
        int source;
        const void* data = Event::EventQueueNext(&reader, &id, &bytes, &source);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(id, u32(EVENT_PEN));
        EventPenPayload p;
        // Copies the payload before the read ends; the checks afterwards use only the copy.
        memcpy(&p, data, sizeof(p));
        Event::EventQueueEndRead(&reader);
        // Only the low 8 bits of the cursor number survive: 0x1FF becomes 0xFF.
        EXPECT_EQ(p.cursor, c.cursor & 0xFF);
        EXPECT_EQ(p.eraser, c.eraser);
        // 512 / 1023 is about 0.5005, hence the tolerance of 0.001 around 0.5.
        EXPECT_NEAR(p.pressure, c.pressure01, 0.001f);
    }
    // Closes while the fake driver is still installed; the table is a local and must be
    // uninstalled before it goes out of scope.
    TabletClose();
    WintabSetTestFunctions(nullptr);
}
