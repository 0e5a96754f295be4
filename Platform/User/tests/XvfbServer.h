// A private X server for end-to-end tests: Xvfb on a free display number, made the window
// system's X11 back end, stopped at the end. Start answers false when Xvfb is not installed
// (the test then skips); a server that never answers is an assertion failure of the caller.
// XvfbServerTest is the fixture of a test that needs nothing else set up.
#pragma once

#include <gtest/gtest.h>

#include "Platform/User/User.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct XvfbServer {
    std::string name;  // ":N" once started
    pid_t pid = -1;

    static bool FindProgram(const char* program, std::string* path) {
        const char* env = getenv("PATH");
        std::string dirs = env ? env : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            std::string candidate =
                dirs.substr(start, end == std::string::npos ? std::string::npos : end - start) + "/" + program;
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

    static bool DisplayInUse(int n) {
        struct stat st;
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        return stat(lock.c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0;
    }

    // Bounded wait until the server answers (the window system's back end opens on it).
    bool Answers() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Platform::UserSetBackEnd(Platform::USER_BACK_END_X11, name.c_str()))
                return true;
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            usleep(20000);
        }
        return false;
    }

    // screen: Xvfb's "WxHxD" for screen 0.
    bool Start(const char* screen = "640x480x24") {
        std::string xvfb;
        if (!FindProgram("Xvfb", &xvfb))
            return false;
        for (int n = 50 + getpid() % 200, tries = 0; tries < 20; ++n, ++tries) {
            if (DisplayInUse(n))
                continue;
            name = ":" + std::to_string(n);
            pid = fork();
            if (pid == 0) {
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execl(xvfb.c_str(), "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            if (Answers())
                return true;
            Stop();  // another server took the number
        }
        ADD_FAILURE() << "Xvfb did not start";
        return false;
    }

    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// A test on a server of its own: skipped when Xvfb is not installed; at the end the window
// system shuts down before the server stops.
class XvfbServerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
    }
    void TearDown() override {
        Platform::UserShutdown();
        m_server.Stop();
    }

    XvfbServer m_server;
};
