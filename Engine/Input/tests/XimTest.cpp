// The X input method as the input-method manager's table: preedit callbacks and commits,
// driven directly (no input-method server runs here), come out as the engine's edit events.
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtOs.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/InputApi.h"
#include "Engine/Input/InputWindow.h"
#include "Engine/Input/tests/InputEvents.h"
#include "Platform/Ime/ImeXim.h"
#include "Platform/User/UserXim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

struct FakeServer : UserXimServer {
    std::vector<bool> focus;
    std::u32string preedit;
    void Focus(HWND, bool enabled) override { focus.push_back(enabled); }
    std::u32string Reset(HWND) override { return preedit; }
};

std::u16string Text(const Ev& e) {
    return std::u16string(reinterpret_cast<const char16_t*>(e.bytes.data() + 36), e.Word(6) / 2 - 1);
}

class XimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
        UserXimSetServer(&server);
        window = Dx9WindowCreate(u"test", 640, 480, false);
        ASSERT_NE(window, nullptr);
        Dx9WindowBind(window, &context);
        ImeCommand(IME_CMD_ENABLE, 0, 0);
        PumpEvents();
        EventOsReset();
    }
    void TearDown() override {
        UserShutdown();
        InputReset();
        EventOsReset();
        ImeReset();
        UserXimSetServer(nullptr);
        UserXimReset();
        ImmXimReset();
    }
    // Every event 18's {start, end, caret, composing} and text.
    static std::vector<std::pair<std::vector<u32>, std::u16string>> Edits() {
        std::vector<std::pair<std::vector<u32>, std::u16string>> out;
        for (const Ev& e : PumpEvents())
            if (e.id == 18)
                out.push_back({{e.Word(0), e.Word(1), e.Word(2), e.Word(3)}, Text(e)});
        return out;
    }

    FakeServer server;
    HWND window = nullptr;
    Dx9WindowContext context;
};

}  // namespace

TEST_F(XimTest, PreeditThenCommitBecomesEditEvents) {
    UserXimPreeditStart(window);
    UserXimPreeditDraw(window, 1, 0, 0, U"k", 1);
    auto edits = Edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, (std::vector<u32>{0, 1, 1, 1}));
    EXPECT_EQ(edits[0].second, u"k");
    // Messages read the composition as it is when they are handled: both see the last draw.
    UserXimPreeditDraw(window, 2, 0, 1, U"か", 1);
    UserXimPreeditDraw(window, 2, 1, 0, U"𠀋", 1);  // outside the BMP
    edits = Edits();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[1].first, (std::vector<u32>{0, 3, 3, 1}));  // caret after the surrogate pair
    EXPECT_EQ(edits[1].second, u"か𠀋");

    UserXimPreeditCaret(window, 1);
    edits = Edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first[2], 1u);
    UserXimPreeditDraw(window, 9, 5, 7, nullptr, 0);  // a deletion past the end: nothing to delete
    edits = Edits();
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].first, (std::vector<u32>{0, 3, 3, 1}));  // caret clamped to the preedit

    // The method clears the preedit, commits and ends.
    UserXimPreeditDraw(window, 0, 0, 2, nullptr, 0);
    const char32_t result[] = U"仮名";
    UserXimCommit(window, result, 2);
    UserXimPreeditDone(window);
    edits = Edits();
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[2].first, (std::vector<u32>{2, 2, 0, 0}));
    EXPECT_EQ(edits[2].second, u"仮名");
}

TEST_F(XimTest, CommitsWithoutPreeditKeepTheirOrder) {
    // Two commits before the window's thread reads either: each message reads its own.
    UserXimCommit(window, U"a", 1);
    UserXimCommit(window, U"bc", 2);
    auto edits = Edits();
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back().first, (std::vector<u32>{3, 3, 0, 0}));
    EXPECT_EQ(edits.back().second, u"abc");
}

TEST_F(XimTest, DisabledWindowGetsPlainCharacters) {
    ImeCommand(IME_CMD_DISABLE, 0, 0);
    EXPECT_EQ(server.focus.back(), false);  // the method leaves the window's keys alone
    UserXimCommit(window, U"é", 1);
    auto events = PumpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, u32(CHAR));
    EXPECT_EQ(events[0].Word(0), u32(u'é'));
    ImeCommand(IME_CMD_ENABLE, 0, 0);
    EXPECT_EQ(server.focus.back(), true);
}

TEST_F(XimTest, CompleteCommitsThePreeditAndCancelDropsIt) {
    for (bool complete : {true, false}) {
        UserXimPreeditStart(window);
        UserXimPreeditDraw(window, 2, 0, 0, U"にほ", 2);
        server.preedit = U"にほ";
        ImeCommand(complete ? IME_CMD_COMPOSITION_COMPLETE : IME_CMD_COMPOSITION_CANCEL, 0, 0);
        auto edits = Edits();
        ASSERT_FALSE(edits.empty());
        EXPECT_EQ(edits.back().first[3], 0u);
        EXPECT_EQ(edits.back().second, u"にほ") << complete;  // the first kept, the second dropped
    }
}
