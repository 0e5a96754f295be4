// The text-services path with a fake framework: UI elements, profiles, compartments and
// the text store become the same events 10-18 as the input-method manager path.
#include "Engine/Event/EvtOs.h"
#include "Engine/Input/IME/Ctf.h"
#include "Engine/Input/IME/CtfCompartment.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"
#include "Engine/Input/InputWindow.h"
#include "Engine/Input/tests/InputEvents.h"
#include "Platform/Ime/Tsf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Platform;

namespace {

constexpr TsfGuid PINYIN_CANDIDATES = {0x414AC301, 0x8D95, 0x43C8, {0x99, 0xD0, 0x3F, 0x25, 0xE4, 0x07, 0x69, 0x45}};
constexpr TsfGuid NO_SECOND_LIST_PROFILE = {0x037B2C25, 0x480C, 0x4D7F, {0xB0, 0x27, 0xD6, 0xCA, 0x6B, 0x69, 0x78, 0x8A}};
constexpr TsfGuid OTHER = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// A fake framework: one candidate list, one reading string, two compartments.
struct FakeTsf {
    static inline u16 language = 0x0411;
    static inline u32 openClose = 1, korean = 0;
    static inline std::vector<std::u16string> candidates;
    static inline std::vector<const char16_t*> pointers;
    static inline std::vector<u32> pageIndex;
    static inline u32 currentPage = 0;
    static inline int32_t selection = 0;
    static inline int setPageIndexCalls = 0, terminations = 0;
    static inline std::vector<bool> focus;  // SetFocus calls: true is the engine's document
    static inline std::u16string reading;
    static inline std::vector<u8> attributes;
    static inline bool eatKeys = false;

    static void Reset() {
        language = 0x0411;
        openClose = 1;
        korean = 0;
        candidates.clear();
        pageIndex.clear();
        currentPage = 0;
        selection = 0;
        setPageIndexCalls = terminations = 0;
        focus.clear();
        reading.clear();
        attributes.clear();
        eatKeys = false;
    }
    static TsfFunctions Table() {
        TsfFunctions t = {};
        t.Start = [] { return true; };
        t.AttachWindow = [](HWND) { return true; };
        t.SetFocus = [](bool engine) { focus.push_back(engine); };
        t.GetCurrentLanguage = [] { return language; };
        t.GetCompartmentValue = [](TsfCompartment c, uint32_t* v) {
            *v = c == TSF_COMPARTMENT_KOREAN ? korean : openClose;
            return true;
        };
        t.GetCandidateList = [](uint32_t, TsfCandidateInfo* info) {
            pointers.clear();
            for (const auto& c : candidates)
                pointers.push_back(c.c_str());
            *info = {u32(candidates.size()), selection, currentPage, pageIndex.data(), u32(pageIndex.size()),
                     pointers.data(), OTHER};
            return true;
        };
        t.SetPageIndex = [](uint32_t, const uint32_t* index, uint32_t pages) {
            ++setPageIndexCalls;
            pageIndex.assign(index, index + pages);
            return true;
        };
        t.GetReading = [](uint32_t, TsfReadingInfo* info) {
            *info = {reading.c_str(), u32(reading.size()), false, 1};
            return true;
        };
        t.TerminateComposition = [] {
            ++terminations;
            return true;
        };
        t.ReadAttributes = [](uint32_t, uint32_t count, uint8_t* out) {
            if (attributes.size() < count)
                return false;
            memcpy(out, attributes.data(), count);
            return true;
        };
        t.OfferKey = [](bool, WPARAM, LPARAM) { return eatKeys; };
        return t;
    }
};

std::u16string Strings(const Ev& e, u32 offset) {
    std::u16string out;
    for (size_t i = offset; i + 1 < e.bytes.size(); i += 2) {
        char16_t c;
        memcpy(&c, e.bytes.data() + i, 2);
        out += c ? c : u'|';
    }
    return out;
}

class TsfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        FakeTsf::Reset();
        table = FakeTsf::Table();
        TsfSetTestFunctions(&table);
        window = Dx9WindowCreate(u"test", 640, 480, false);
        ASSERT_NE(window, nullptr);
        Dx9WindowBind(window, &context);
        ASSERT_TRUE(ImeTsfActive());
        ImeCommand(IME_CMD_ENABLE, 0, 0);
        PumpEvents();
        EventOsReset();
    }
    void TearDown() override {
        UserShutdown();
        InputReset();
        EventOsReset();
        ImeReset();
        TsfStop();
        TsfSetTestFunctions(nullptr);
    }
    // Fifteen candidates on two pages of 8 and 7, "c 0".."c14" (the spaces are dropped).
    static void FifteenCandidates() {
        for (int i = 0; i < 15; ++i)
            FakeTsf::candidates.push_back(u"c " + std::u16string(1, char16_t(u'a' + i)));
        FakeTsf::pageIndex = {0, 8};
    }

    TsfFunctions table;
    HWND window = nullptr;
    Dx9WindowContext context;
};

}  // namespace

TEST_F(TsfTest, CandidateElementOpensPagesAndCloses) {
    FifteenCandidates();
    FakeTsf::selection = 11;
    EXPECT_FALSE(CtfUIElementBegin(5, TSF_ELEMENT_CANDIDATES, OTHER));
    CtfUIElementUpdate(5, TSF_ELEMENT_CANDIDATES, TF_CLUIE_PAGEINDEX);
    // No page held 10, so the index is rewritten to pages of 9.
    EXPECT_EQ(FakeTsf::pageIndex, (std::vector<u32>{0, 9}));
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 12u);  // first report after the list opened
    // {style, count, second list, selection, page start, page size, strings, bytes}
    u32 words[8] = {1, 15, 1, 11, 0, 9, 9, 9 * 6};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(events[0].Word(i), words[i]) << i;
    EXPECT_EQ(Strings(events[0], 32), u"ca|cb|cc|cd|ce|cf|cg|ch|ci|");

    FakeTsf::currentPage = 1;
    CtfUIElementUpdate(5, TSF_ELEMENT_CANDIDATES, 0);
    events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 10u);
    EXPECT_EQ(events[0].Word(4), 9u);
    EXPECT_EQ(events[0].Word(5), 9u);  // six entries still report a page of 9
    EXPECT_EQ(events[0].Word(6), 6u);
    EXPECT_EQ(Strings(events[0], 32), u"cj|ck|cl|cm|cn|co|");

    CtfUIElementEnd(5, TSF_ELEMENT_CANDIDATES);
    events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 11u);
    // The next list's first report is an open again.
    CtfUIElementBegin(6, TSF_ELEMENT_CANDIDATES, OTHER);
    CtfUIElementUpdate(6, TSF_ELEMENT_CANDIDATES, 0);
    events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 12u);
}

TEST_F(TsfTest, PagesOfTenAndAtMostTenShown) {
    for (int i = 0; i < 25; ++i)
        FakeTsf::candidates.push_back(std::u16string(1, char16_t(u'A' + i)));
    FakeTsf::pageIndex = {0, 12};  // a page of 12: uniform pages of 10
    CtfUIElementBegin(1, TSF_ELEMENT_CANDIDATES, OTHER);
    CtfUIElementUpdate(1, TSF_ELEMENT_CANDIDATES, TF_CLUIE_PAGEINDEX);
    EXPECT_EQ(FakeTsf::pageIndex, (std::vector<u32>{0, 10, 20}));
    FakeTsf::pageIndex = {0, 12};  // a service that keeps its own pages: at most 10 taken
    CtfUIElementUpdate(1, TSF_ELEMENT_CANDIDATES, 0);
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Word(5), 10u);
    EXPECT_EQ(events[1].Word(6), 10u);
    EXPECT_EQ(Strings(events[1], 32), u"A|B|C|D|E|F|G|H|I|J|");
}

TEST_F(TsfTest, ListStyleFollowsLanguageAndElementClass) {
    struct Case {
        u16 language;
        TsfGuid guid;
        u32 style;
    } cases[] = {
        {0x0411, OTHER, 1},             // Japanese
        {0x0404, OTHER, 1},             // Traditional Chinese
        {0x0C04, OTHER, 1},             // Chinese of Hong Kong: not Simplified
        {0x0804, OTHER, 1},             // Simplified Chinese
        {0x0804, PINYIN_CANDIDATES, 0},  // ... except this candidate window's class
        {0x1004, OTHER, 1},             // Chinese of Singapore: Simplified too
        {0x1004, PINYIN_CANDIDATES, 0},
        {0x1404, PINYIN_CANDIDATES, 1},  // Chinese of Macau: not Simplified
        {0x0412, OTHER, 0},             // Korean
    };
    FakeTsf::candidates = {u"x"};
    FakeTsf::pageIndex = {0};
    for (const Case& c : cases) {
        FakeTsf::language = c.language;
        CtfUIElementBegin(1, TSF_ELEMENT_CANDIDATES, c.guid);
        CtfUIElementUpdate(1, TSF_ELEMENT_CANDIDATES, 0);
        CtfUIElementEnd(1, TSF_ELEMENT_CANDIDATES);
        auto events = PumpEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].Word(0), c.style) << std::hex << c.language;
    }
}

TEST_F(TsfTest, ReadingElementGivesReadingBlockAndClose) {
    FakeTsf::reading = u"ㄅㄆ";
    EXPECT_FALSE(CtfUIElementBegin(2, TSF_ELEMENT_READING, OTHER));
    EXPECT_TRUE(CtfUIElementBegin(3, TSF_ELEMENT_OTHER, OTHER));  // left to the service
    CtfUIElementUpdate(2, TSF_ELEMENT_READING, 0);
    CtfUIElementEnd(2, TSF_ELEMENT_READING);
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 15u);
    // {horizontal, n, error index, 4n, n x {u16, u16 0}}
    ASSERT_EQ(events[0].bytes.size(), 16u + 8u);
    u32 words[6] = {1, 2, 1, 8, u'ㄅ', u'ㄆ'};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(events[0].Word(i), words[i]) << i;
    EXPECT_EQ(events[1].id, 16u);
}

TEST_F(TsfTest, WindowedModeLeavesElementsToTheService) {
    FifteenCandidates();
    ImeDisplayModeSet(false);
    EXPECT_EQ(FakeTsf::terminations, 1);  // the composition ends on the switch
    ImeDisplayModeSet(false);
    EXPECT_EQ(FakeTsf::terminations, 1);  // only on a change
    EXPECT_TRUE(CtfUIElementBegin(1, TSF_ELEMENT_CANDIDATES, OTHER));
    CtfUIElementUpdate(1, TSF_ELEMENT_CANDIDATES, TF_CLUIE_PAGEINDEX);
    CtfUIElementEnd(1, TSF_ELEMENT_CANDIDATES);
    EXPECT_TRUE(PumpEvents().empty());
    EXPECT_EQ(FakeTsf::setPageIndexCalls, 0);

    ImeDisplayModeSet(true);
    EXPECT_FALSE(CtfUIElementBegin(1, TSF_ELEMENT_CANDIDATES, OTHER));
    CtfUIElementUpdate(1, TSF_ELEMENT_CANDIDATES, 0);
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 12u);
}

TEST_F(TsfTest, OpenStateFromProfilesAndCompartments) {
    auto state = [] {
        auto events = PumpEvents();
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1 || events[0].id != 14u)
            return std::vector<u32>{};
        return std::vector<u32>{events[0].Word(0), events[0].Word(1), events[0].Word(2)};
    };
    // Enabling reports {x 1, open, language}.
    FakeTsf::openClose = 1;
    ImeCommand(IME_CMD_ENABLE, 0, 0);
    EXPECT_EQ(FakeTsf::focus.back(), true);
    EXPECT_EQ(state(), (std::vector<u32>{1, 1, IME_LANG_JPN}));

    FakeTsf::openClose = 0;
    CtfCompartmentChanged(TSF_COMPARTMENT_OPENCLOSE);
    EXPECT_EQ(state(), (std::vector<u32>{1, 0, IME_LANG_JPN}));

    // Korean: only the conversion compartment counts, and only its value 1 is open.
    FakeTsf::language = 0x0412;
    FakeTsf::openClose = 1;
    CtfCompartmentChanged(TSF_COMPARTMENT_OPENCLOSE);
    EXPECT_TRUE(PumpEvents().empty());
    FakeTsf::korean = 2;
    CtfCompartmentChanged(TSF_COMPARTMENT_KOREAN);
    EXPECT_EQ(state(), (std::vector<u32>{1, 0, IME_LANG_KOR}));
    FakeTsf::korean = 1;
    CtfProfileActivated(0x0412, OTHER, true);
    EXPECT_EQ(state(), (std::vector<u32>{1, 1, IME_LANG_KOR}));

    // Deactivation reports the open-close value with no language.
    CtfProfileActivated(0x0412, OTHER, false);
    EXPECT_EQ(state(), (std::vector<u32>{1, 1, IME_LANG_NONE}));

    // One profile turns the second list flag off for the lists that follow.
    CtfProfileActivated(0x0804, NO_SECOND_LIST_PROFILE, true);
    PumpEvents();
    FakeTsf::candidates = {u"x"};
    FakeTsf::pageIndex = {0};
    CtfUIElementBegin(1, TSF_ELEMENT_CANDIDATES, OTHER);
    CtfUIElementUpdate(1, TSF_ELEMENT_CANDIDATES, 0);
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Word(2), 0u);

    // Disabled: the empty document has the focus and no state is reported.
    ImeCommand(IME_CMD_DISABLE, 0, 0);
    EXPECT_EQ(FakeTsf::focus.back(), false);
    CtfCompartmentChanged(TSF_COMPARTMENT_OPENCLOSE);
    CtfProfileActivated(0x0411, OTHER, true);
    EXPECT_TRUE(PumpEvents().empty());
}

TEST_F(TsfTest, TextStoreCompositionThenCommit) {
    CoTextStoreACP store;
    store.SetText(u"ab", 2);
    store.SetSelectionRange(2, 2, 2);

    store.OnStartComposition();
    u32 from, to;
    store.InsertTextAtSelection(u"かな", 2, &from, &to);
    EXPECT_EQ(from, 2u);
    EXPECT_EQ(to, 4u);
    store.OnUpdateComposition(2, 4);
    store.SetSelection(4, 4, 2, false);  // during a composition: no selection event
    FakeTsf::attributes = {1, 9};        // unknown attributes read as 6
    store.OnEndEdit();
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    const Ev& e = events[0];
    EXPECT_EQ(e.id, 18u);
    // {start, end, active end, pending, interim, runs, text bytes, run bytes, total}, text, runs
    u32 head[9] = {4, 4, 4, 1, 0, 2, 10, 24, 34};
    for (u32 i = 0; i < 9; ++i)
        EXPECT_EQ(e.Word(i), head[i]) << i;
    ASSERT_EQ(e.bytes.size(), 36u + 10u + 24u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(e.bytes.data() + 36)), u"abかな");
    u32 runs[6];
    memcpy(runs, e.bytes.data() + 46, sizeof(runs));
    EXPECT_EQ(std::vector<u32>(runs, runs + 6), (std::vector<u32>{2, 3, 1, 3, 4, 6}));

    // Completing clears the pending flag and ends the composition in the service.
    ImeCommand(IME_CMD_COMPOSITION_COMPLETE, 0, 0);
    EXPECT_EQ(FakeTsf::terminations, 1);
    store.m_compositionPending = 0;  // as the command does for the engine's own store
    store.OnEndComposition();
    store.SetTextRange(2, 4, u"仮名", 2);
    store.SetSelection(4, 4, 2, false);
    store.OnEndEdit();
    events = PumpEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 17u);
    EXPECT_EQ(events[0].Word(0), 4u);  // active end
    EXPECT_EQ(events[0].Word(1), 4u);
    EXPECT_EQ(events[0].Word(2), 4u);
    EXPECT_EQ(events[1].id, 18u);
    EXPECT_EQ(events[1].Word(3), 0u);  // nothing composing
    EXPECT_EQ(events[1].Word(5), 0u);  // and no runs
    EXPECT_EQ(events[1].Word(7), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(events[1].bytes.data() + 36)), u"ab仮名");
}

TEST_F(TsfTest, TextStoreClampsPositionsFromTheService) {
    CoTextStoreACP store;
    store.SetText(u"abc", 3);
    wchar out[8];
    u32 copied = 0;
    EXPECT_FALSE(store.GetText(4, 2, out, &copied));
    ASSERT_TRUE(store.GetText(1, 10, out, &copied));
    EXPECT_EQ(copied, 2u);
    store.SetTextRange(2, 99, u"Z", 1);  // an end past the text is the text's end
    ASSERT_TRUE(store.GetText(0, 8, out, &copied));
    EXPECT_EQ(std::u16string(out, copied), u"abZ");
    store.SetSelection(7, 1, 0, false);  // start past the text: an empty selection at the end
    u32 start, end;
    bool interim;
    store.GetSelection(&start, &end, &interim);
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(end, 3u);
    EXPECT_EQ(store.GetEndACP(), 3u);
    PumpEvents();
}

TEST_F(TsfTest, EatenKeysAreNotDispatched) {
    FakeTsf::eatKeys = true;
    ASSERT_TRUE(PostMessage(window, WM_KEYDOWN, 'A', 0x001E0001));
    EXPECT_TRUE(PumpEvents().empty());
    FakeTsf::eatKeys = false;
    ASSERT_TRUE(PostMessage(window, WM_KEYDOWN, 'A', 0x001E0001));
    auto events = PumpEvents();
    ASSERT_FALSE(events.empty());
}
