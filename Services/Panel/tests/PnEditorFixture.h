// A headless panel of 600 x 240 with virtual time, for the timeline, curve and form tests.
#pragma once

#include <gtest/gtest.h>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnPanel.h"

namespace NPanel {

class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        PanelDriverVirtualTime(true);
        panel = PanelCreate(u"test", 600, 240, nullptr, nullptr, 0, nullptr);
        panelObject = static_cast<CPanel*>(HandleGetObject(panel, HandleKey("panl")));
    }
    void TearDown() override {
        if (panel)
            PanelDestroy(panel);
        PanelDriverClearModalAnswers();
        PanelDriverPump();
        PanelDriverVirtualTime(false);
        Platform::UserShutdown();
    }
    // Fills the panel with the named control and lays it out.
    void Fill(const char* name) {
        PanelPlace(panel, name, PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MIN, 0), PLACE_REL(PLACE_MAX, 0),
                   PLACE_REL(PLACE_MAX, 0));
        Layout();
    }
    void Layout() {
        panelObject->RelayoutAll();
        panelObject->RelayoutAll();
    }

    HPanel panel = nullptr;
    CPanel* panelObject = nullptr;
};

}  // namespace NPanel
