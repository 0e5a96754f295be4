// A test on a server of its own with a client connection of the test's own (m_client),
// beside the window system's: it watches the screen and drives the pointer and keys.
#pragma once

#include <X11/Xlib.h>

#include "Platform/User/tests/XvfbServer.h"

class XvfbClientTest : public XvfbServerTest {
protected:
    void SetUp() override {
        XvfbServerTest::SetUp();
        if (IsSkipped())
            return;
        m_client = XOpenDisplay(m_server.name.c_str());
        ASSERT_NE(m_client, nullptr) << "no connection of the test's own to " << m_server.name;
    }
    void TearDown() override {
        if (m_client)
            XCloseDisplay(m_client);
        XvfbServerTest::TearDown();
    }

    Display* m_client = nullptr;
};
