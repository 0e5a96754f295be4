// End to end on a real X server: a key typed through XTest into the render window comes
// out of the event system's pump as KEYDOWN and CHAR.
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtOs.h"
#include "Engine/Event/EvtQueue.h"
#include "Engine/Input/InputApi.h"
#include "Engine/Input/InputWindow.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Platform/Kernel/ThreadSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;

namespace {

// A fixture gives each test its own X server, or skips the test when that server does not start.
// The test binds a window, synthesises a press and release of one key, then pumps the event system
// until it has captured a key-down, a character and a key release, or five seconds pass. The
// captured payloads are checked only after the loop.
class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
    }
    // Runs after a skipped SetUp too. The window goes first, while its server is still up, and the
    // server stops last.
    void TearDown() override {
        UserShutdown();
        InputReset();
        EventOsReset();
        m_server.Stop();
    }

    XvfbServer m_server;
    Dx9WindowContext context;  // outlives the window, which TearDown destroys
};

}  // namespace

TEST_F(XvfbTest, TypedKeyBecomesKeyDownAndChar) {
    ASSERT_EQ(UserGetBackEnd(), USER_BACK_END_X11);
    HWND window = Dx9WindowCreate(u"x11 test", 320, 240, false);
    ASSERT_NE(window, nullptr);
    Dx9WindowBind(window, &context);
    // Keyboard input goes to the focused window, so without focus the key typed next would not
    // arrive here.
    ASSERT_EQ(GetFocus(), window);

    keybd_event('A', 0, 0, 0);
    keybd_event('A', 0, KEYEVENTF_KEYUP, 0);

    EventKeyPayload down = {}, character = {}, release = {};
    bool sawDown = false, sawChar = false, sawRelease = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Input arrives asynchronously, so one pump may bring none, some or all of the three events.
    while (!(sawDown && sawChar && sawRelease) && std::chrono::steady_clock::now() < deadline) {
        Event::EventQueue queue;
        EventOsPump(&queue);
        Event::EventQueueReader reader;
        Event::EventQueueBeginRead(&reader, &queue);
        u32 id, bytes;
        int source;
        while (const void* data = Event::EventQueueNext(&reader, &id, &bytes, &source)) {
            // Only the first event of each kind is kept, copied out because the queue lasts for a
            // single pass.
            if (id == KEYDOWN && !sawDown) {
                memcpy(&down, data, sizeof(down));
                sawDown = true;
            } else if (id == CHAR && !sawChar) {
                memcpy(&character, data, sizeof(character));
                sawChar = true;
            } else if (id == EVENT_KEY_RELEASE && !sawRelease) {
                memcpy(&release, data, sizeof(release));
                sawRelease = true;
            }
        }
        Event::EventQueueEndRead(&reader);
        ThreadMessageWait(1000000);  // up to 100 ms, ended early by arriving input
    }
    ASSERT_TRUE(sawDown);
    EXPECT_EQ(down.key, 65u);
    // Laid out as a Windows key message's lParam: repeat count 1 in the low word, scan code 0x1E
    // in bits 16 to 23.
    EXPECT_EQ(down.keyData, 0x001E0001u);
    EXPECT_EQ(down.repeat, 0u);
    ASSERT_TRUE(sawChar);
    // No Shift was typed, so the character is 97, while the key code stays 65.
    EXPECT_EQ(character.key, u32('a'));
    ASSERT_TRUE(sawRelease);
    EXPECT_EQ(release.key, 65u);
    // The press value plus bits 30 and 31: the key was down before and is now going up.
    EXPECT_EQ(release.keyData, 0xC01E0001u);
}
