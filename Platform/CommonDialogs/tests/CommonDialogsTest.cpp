// Filters, patterns, and the dialogs answered through the modal handler.
#include <gtest/gtest.h>

#include <string>

#include "Platform/CommonDialogs/CommonDialogs.h"
#include "Platform/User/UserInject.h"

using namespace Platform;

namespace {

TEST(DialogFilter, ParsesPairsWithinTheLimit) {
    std::vector<DialogFilter> filters;
    const wchar good[] = u"Images\0*.png;*.jpg\0All\0*.*\0";  // the literal adds the closing empty text
    ASSERT_TRUE(DialogParseFilter(good, &filters));
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, u"Images");
    EXPECT_EQ(filters[0].patterns, (std::vector<std::u16string>{u"*.png", u"*.jpg"}));
    EXPECT_EQ(filters[1].patterns, (std::vector<std::u16string>{u"*.*"}));

    // An empty text where the patterns belong refuses the filter. The output still held two
    // filters from the call above, so this also checks that failure clears it.
    const wchar noPatterns[] = u"Images\0\0";
    EXPECT_FALSE(DialogParseFilter(noPatterns, &filters));
    EXPECT_TRUE(filters.empty());

    // A filter that does not end within 260 characters is refused, not read on.
    std::u16string endless(DIALOG_MAX_PATH + 20, u'x');
    EXPECT_FALSE(DialogParseFilter(endless.c_str(), &filters));
    // A null filter is accepted, unlike a malformed one.
    EXPECT_TRUE(DialogParseFilter(nullptr, &filters));
}

// "*.*" needs a real dot, so "noext" fails, and "?" takes exactly one character. "*ab" on "aab"
// needs a retry: with the star empty, "a" matches but "b" meets "a", so the star must take the
// first "a".
TEST(DialogFilter, PatternTable) {
    struct {
        const char16_t *pattern, *name;
        bool match;
    } cases[] = {
        {u"*.png", u"a.png", true},  {u"*.png", u"A.PNG", true},    {u"*.png", u"a.png.bak", false},
        {u"*.*", u"noext", false},   {u"*", u"", true},              {u"?.txt", u"ab.txt", false},
        {u"a*b*c", u"axxbyyc", true}, {u"a*b*c", u"axxbyy", false}, {u"*ab", u"aab", true},
        {u"", u"", true},            {u"", u"x", false},
    };
    for (auto c : cases)
        EXPECT_EQ(DialogPatternMatch(c.pattern, c.name), c.match)
            << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
}

struct Answer {
    const wchar* path;
    // Starts as a kind that neither file dialog asks for, so a later match proves the handler ran.
    UserModalKind kind = USER_MODAL_MENU;
};

// Returning true means the request was answered. The path travels as an integer holding its
// pointer, and null stands for a cancelled dialog.
bool Answering(const UserModalRequest* request, intptr_t* answer, void* context) {
    auto* a = static_cast<Answer*>(context);
    a->kind = request->kind;
    *answer = reinterpret_cast<intptr_t>(a->path);
    return true;
}

// The buffer has 16 units. "data/a.png" needs 11 with its terminator and fits; the longer path
// needs 28, so the call fails and the earlier text stays.
TEST(Dialogs, ChosenPathComesBackWholeOrNotAtAll) {
    wchar buffer[16] = u"before";
    OPENFILENAMEW dialog = {nullptr, u"All\0*.*\0", 1, buffer, 16, nullptr, nullptr, OFN_NOCHANGEDIR};
    Answer answer = {u"data/a.png"};
    UserSetModalHandler(Answering, &answer);
    EXPECT_TRUE(GetSaveFileNameW(&dialog));
    EXPECT_EQ(answer.kind, USER_MODAL_SAVE_FILE);
    EXPECT_EQ(std::u16string(buffer), u"data/a.png");

    answer.path = u"data/a-much-longer-name.png";
    EXPECT_FALSE(GetOpenFileNameW(&dialog)) << "a cut path would name another file";
    EXPECT_EQ(answer.kind, USER_MODAL_OPEN_FILE);
    EXPECT_EQ(std::u16string(buffer), u"data/a.png");

    answer.path = nullptr;
    EXPECT_FALSE(GetOpenFileNameW(&dialog));

    // With the handler removed the dialog cannot be answered: it cancels and says so on stderr.
    UserSetModalHandler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetOpenFileNameW(&dialog));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no modal handler"), std::string::npos);
}

int s_painted = 0;
// Would answer successfully if called, so a wrong route shows both in the count and in the
// dialog's result.
bool CountingPainter(const OPENFILENAMEW*, bool, std::u16string* chosen) {
    ++s_painted;
    *chosen = u"painted";
    return true;
}

// The painter stays installed throughout. The handler's answer wins first; then, without a
// handler, the headless back end cancels. The count must be 0 after both.
TEST(Dialogs, HeadlessOrAnsweredDialogsNeverReachThePainter) {
    ASSERT_TRUE(UserSetBackEnd(USER_BACK_END_HEADLESS, nullptr));
    CommonDialogsSetPainter(CountingPainter);
    wchar buffer[16] = u"before";
    OPENFILENAMEW dialog = {nullptr, nullptr, 0, buffer, 16, nullptr, nullptr, 0};
    Answer answer = {u"chosen"};
    UserSetModalHandler(Answering, &answer);
    EXPECT_TRUE(GetOpenFileNameW(&dialog));
    EXPECT_EQ(std::u16string(buffer), u"chosen");

    UserSetModalHandler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetSaveFileNameW(&dialog));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GetSaveFileNameW: no modal handler, the dialog is cancelled\n");
    EXPECT_EQ(s_painted, 0);
    // The hook is global, so it is cleared for the tests that follow.
    CommonDialogsSetPainter(nullptr);
}

}  // namespace
