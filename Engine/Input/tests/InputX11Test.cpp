// End to end on a real X server: a key typed through XTest into the render window comes
// out of the event system's pump as KEYDOWN and CHAR.
#include "Engine/Event/EvtIds.h"
#include "Engine/Event/EvtOs.h"
#include "Engine/Event/EvtQueue.h"
#include "Engine/Input/InputApi.h"
#include "Engine/Input/InputWindow.h"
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

bool FindProgram(const char* name, std::string* path) {
    const char* env = getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            *path = candidate;
            return true;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool DisplayInUse(int n) {
    struct stat st;
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    return stat(lock.c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0;
}

class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xvfb;
        if (!FindProgram("Xvfb", &xvfb))
            GTEST_SKIP() << "Xvfb is not installed";
        for (int n = 50 + getpid() % 200, tries = 0; tries < 20 && !started; ++n, ++tries) {
            if (DisplayInUse(n))
                continue;
            std::string name = ":" + std::to_string(n);
            m_pid = fork();
            if (m_pid == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execl(xvfb.c_str(), "Xvfb", name.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            // Bounded wait until the server answers, or gives up (another server took the number).
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < deadline) {
                if (UserSetBackEnd(USER_BACK_END_X11, name.c_str())) {
                    started = true;
                    break;
                }
                int status;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                usleep(20000);
            }
            if (!started && m_pid > 0) {
                kill(m_pid, SIGTERM);
                waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }
        ASSERT_TRUE(started) << "Xvfb did not start";
    }
    void TearDown() override {
        UserShutdown();
        InputReset();
        EventOsReset();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool started = false;
    pid_t m_pid = -1;
};

}  // namespace

TEST_F(XvfbTest, TypedKeyBecomesKeyDownAndChar) {
    ASSERT_EQ(UserGetBackEnd(), USER_BACK_END_X11);
    HWND window = Dx9WindowCreate(u"x11 test", 320, 240, false);
    ASSERT_NE(window, nullptr);
    Dx9WindowContext context;
    Dx9WindowBind(window, &context);
    ASSERT_EQ(GetFocus(), window);

    keybd_event('A', 0, 0, 0);
    keybd_event('A', 0, KEYEVENTF_KEYUP, 0);

    EventKeyPayload down = {}, character = {}, release = {};
    bool sawDown = false, sawChar = false, sawRelease = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(sawDown && sawChar && sawRelease) && std::chrono::steady_clock::now() < deadline) {
        Event::EventQueue queue;
        EventOsPump(&queue);
        Event::EventQueueReader reader;
        Event::EventQueueBeginRead(&reader, &queue);
        u32 id, bytes;
        int source;
        while (const void* data = Event::EventQueueNext(&reader, &id, &bytes, &source)) {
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
    EXPECT_EQ(down.keyData, 0x001E0001u);
    EXPECT_EQ(down.repeat, 0u);
    ASSERT_TRUE(sawChar);
    EXPECT_EQ(character.key, u32('a'));
    ASSERT_TRUE(sawRelease);
    EXPECT_EQ(release.key, 65u);
    EXPECT_EQ(release.keyData, 0xC01E0001u);
}
