// The panel's file dialogs: what they hand the dialog and what they make of its answer.
#include <gtest/gtest.h>

#include <string>

#include "Platform/CommonDialogs/CommonDialogs.h"
#include "Platform/User/UserInject.h"
#include "Services/Panel/PnPanel.h"

using namespace Platform;
using namespace NPanel;

namespace {

// Answers the panel's file dialogs in place of a user. A modal handler copies the starting file
// and folder out of the dialog request into Seen and returns the path the test has put there, null
// standing for a cancel. The tests then check both sides: what the panel functions asked for and
// what they made of the answer.
struct Seen {
    const wchar* answer;
    std::u16string file, folder;
};

// Treats every request as a file dialog, so it may be installed only while file dialogs are the
// sole modal calls. Returning true says the request was answered, even when the answer is null.
bool Answer(const UserModalRequest* request, intptr_t* answer, void* context) {
    auto* seen = static_cast<Seen*>(context);
    auto* dialog = static_cast<const OPENFILENAMEW*>(request->object);
    seen->file = dialog->file;
    seen->folder = dialog->initialDir ? dialog->initialDir : u"";
    *answer = reinterpret_cast<intptr_t>(seen->answer);
    return true;
}

class PanelDialogs : public ::testing::Test {
protected:
    // The handler holds a pointer to this fixture's seen, so it must be removed before the fixture
    // is destroyed.
    void TearDown() override { UserSetModalHandler(nullptr, nullptr); }
    Seen seen = {nullptr, u"", u""};
};

TEST_F(PanelDialogs, OpenStartsFromAMissingFilesFolderThenFromTheLastChoice) {
    seen.answer = u"/tmp/chosen.png";
    UserSetModalHandler(Answer, &seen);
    const wchar* chosen = PanelGetOpenFileName(nullptr, u"Open", u"All\0*.*\0", u"/nowhere/dir/missing.png");
    ASSERT_NE(chosen, nullptr);
    // The missing file's name is not offered, only its folder.
    EXPECT_EQ(seen.file, u" ");
    EXPECT_EQ(seen.folder, u"\\nowhere\\dir\\") << "the folder in engine form";
    EXPECT_EQ(std::u16string(chosen), u"/tmp/chosen.png");
    seen.answer = nullptr;
    EXPECT_EQ(PanelGetOpenFileName(nullptr, u"Open", u"All\0*.*\0", nullptr), nullptr);
    EXPECT_EQ(seen.file, u"/tmp/chosen.png") << "starts from the previous choice";
}

TEST_F(PanelDialogs, SaveAppendsTheDefaultExtensionOnlyWhenItFits) {
    UserSetModalHandler(Answer, &seen);
    // In the last case the answer fits by itself, but with the five characters of ".cmat" it comes
    // to DIALOG_MAX_PATH + 1.
    struct Case {
        std::u16string answer;
        const wchar* extension;
        const wchar* expected;  // null: the call fails
    } cases[] = {
        {u"out/scene", u".cmat", u"out/scene.cmat"},
        {u"out/scene", u"cmat", u"out/scenecmat"},  // exactly as given
        {u"out/scene.txt", u".cmat", u"out/scene.txt"},
        {u"out/scene", nullptr, u"out/scene"},
        {std::u16string(DIALOG_MAX_PATH - 4, u'a'), u".cmat", nullptr},
    };
    for (const Case& c : cases) {
        seen.answer = c.answer.c_str();
        const wchar* chosen = PanelGetSaveFileName(nullptr, u"Save", u"All\0*.*\0", nullptr, c.extension);
        if (!c.expected) {
            EXPECT_EQ(chosen, nullptr) << "a cut name would be another file";
            continue;
        }
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(std::u16string(chosen), c.expected);
    }
}

}  // namespace
