/*
 * Checks the clipboard service with its in-process back end and with two fakes that fail in
 * different ways. The installed back end is a setting for the whole process, so the test that
 * swaps it puts null back before its fakes go out of scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Clipboard/Clipboard.h"

namespace {

// Checks the terminator before building the string, which reads up to the first zero.
std::u16string Get(unsigned maxChars) {
    TFArray<wchar> text;
    ClipboardGetText(maxChars, &text);
    EXPECT_GE(text.Count(), 1u);
    EXPECT_EQ(*text.Top(), 0);
    return std::u16string(text.Ptr());
}

TEST(Clipboard, TextInAndOut) {
    EXPECT_NE(ClipboardSetText(u"copy \u00e9t\u00e9"), 0);
    EXPECT_EQ(Get(100), u"copy \u00e9t\u00e9");
    EXPECT_EQ(Get(5), u"copy");  // cut to maxChars - 1
    EXPECT_EQ(Get(1), u"");
    // An empty text is placed too, as a terminator alone, and replaces the former one.
    EXPECT_NE(ClipboardSetText(u""), 0);
    EXPECT_EQ(Get(100), u"");
}

// A system clipboard that is busy, or that holds no Unicode text.
class CBusyClipboard final : public IClipboardBackend {
public:
    bool Open() override { return false; }
    int Close() override { return 1; }
    bool Empty() override { return true; }
    bool SetUnicodeText(const wchar*, unsigned) override { return true; }
    const wchar* GetUnicodeText() override { return nullptr; }
};

class CTextlessClipboard final : public IClipboardBackend {
public:
    bool Open() override { return true; }
    int Close() override { return closeResult; }
    // The assignment also yields true, so the service goes on to SetUnicodeText and meets the
    // failure there.
    bool Empty() override { return emptied = true; }
    bool SetUnicodeText(const wchar*, unsigned) override { return false; }
    const wchar* GetUnicodeText() override { return nullptr; }
    // Neither 0 nor 1, so the test can tell that the result of Close is handed on unchanged.
    int closeResult = 7;
    bool emptied = false;
};

TEST(Clipboard, SystemFailuresAreSilent) {
    ClipboardSetText(u"kept");
    CBusyClipboard busy;
    ClipboardSetBackend(&busy);
    EXPECT_EQ(ClipboardSetText(u"lost"), 0);
    EXPECT_EQ(Get(100), u"");
    CTextlessClipboard textless;
    ClipboardSetBackend(&textless);
    EXPECT_EQ(ClipboardSetText(u"lost"), 7);  // the result of closing, though nothing was placed
    EXPECT_TRUE(textless.emptied);
    EXPECT_EQ(Get(100), u"");
    ClipboardSetBackend(nullptr);
    // The fakes never reached the in-process text, so the one set first is still there.
    EXPECT_EQ(Get(100), u"kept");
}

TEST(ClipboardDeathTest, CallerErrors) {
    EXPECT_ASSERT(ClipboardSetText(nullptr), "report 0: text");
    TFArray<wchar> text;
    EXPECT_ASSERT(ClipboardGetText(0, &text), "maxChars");
    // One element is enough to break the rule that the array is empty on entry.
    text.Add(u'x');
    EXPECT_ASSERT(ClipboardGetText(10, &text), "!text->Count\\(\\)");
}

}  // namespace
