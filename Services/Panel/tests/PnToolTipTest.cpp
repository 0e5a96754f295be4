// Tool tips by handle: the 8-bit text they keep and hand to the native window.
#include <gtest/gtest.h>

#include <string>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnPanel.h"
#include "Services/Panel/PnToolTip.h"

using namespace Platform;
using namespace NPanel;

namespace {

// TTM_GETTEXT names the tool by owner and id 0, so both must match the tool the tip registered. A
// refused request gives a marker text, which keeps it apart from an empty text, a valid result
// below.
std::string NativeText(HWND tip, HWND owner) {
    char buffer[300] = {};
    TOOLINFO query = {sizeof(TOOLINFO), 0, owner, 0, {}, nullptr, buffer};
    return SendMessage(tip, TTM_GETTEXT, sizeof buffer, LPARAM(&query)) ? buffer : "<none>";
}

TEST(PnToolTip, TextIsAsciiAndANullTextIsASpace) {
    ASSERT_TRUE(PanelDriverStart());
    PanelDriverVirtualTime(true);
    auto* panel = new CPanel(u"tips", 200, 100, nullptr, nullptr, 0, true, true, nullptr);
    PanelDriverPump();
    HWND owner = panel->GetHwnd();
    HTooltip handle = TooltipCreate(nullptr, nullptr, 5, owner);
    auto* tip = static_cast<CToolTip*>(HandleGetObject(handle, HandleKey("ttip")));
    ASSERT_TRUE(tip && tip->GetNative());
    EXPECT_STREQ(tip->GetText(), " ");
    EXPECT_EQ(NativeText(tip->GetNative(), owner), " ");
    EXPECT_EQ(tip->GetValue(), 5);

    struct Case {
        const wchar* text;
        std::string shown;
    } cases[] = {
        {u"caf\u00e9 \u20ac1", "caf? ?1"},
        {nullptr, " "},
        {u"", ""},
        {u"\u007f\u0080", "\x7f?"},
    };
    // The rounds share one tip, so each text must replace the last: the null text follows "caf?
    // ?1" and has to leave a single space. 0x7f is kept, while 0x80 already becomes a question
    // mark.
    for (const Case& c : cases) {
        TooltipSetText(handle, c.text);
        EXPECT_EQ(tip->GetText(), c.shown);
        EXPECT_EQ(NativeText(tip->GetNative(), owner), c.shown);
    }
    std::u16string longText(400, u'x');
    TooltipSetText(handle, longText.c_str());
    // NativeText's buffer of 300 has to stay larger than TOOLTIP_TEXT_CHARS, or this would measure
    // the buffer's cut instead of the tip's.
    EXPECT_EQ(NativeText(tip->GetNative(), owner), std::string(TOOLTIP_TEXT_CHARS, 'x'));

    // The tool is the owner's client area: resting over the panel shows the tip.
    POINT centre = {100, 50};
    ClientToScreen(owner, &centre);
    UserInjectMouseMove(centre.x, centre.y);
    // One millisecond past the delay, on the virtual clock started above.
    PanelDriverAdvance(TOOLTIP_INITIAL_MS + 1);
    EXPECT_TRUE(IsWindowVisible(tip->GetNative()));
    // Showing the tip must not take the focus from the panel.
    EXPECT_EQ(GetFocus(), owner);

    HWND native = tip->GetNative();
    HandleClose(handle);
    EXPECT_FALSE(IsWindow(native));
    delete panel;
    PanelDriverVirtualTime(false);
    UserShutdown();
}

}  // namespace
