// A private X server for end-to-end tests: Xvfb on a display number it picks itself, made
// the window system's X11 back end, stopped at the end. Start answers false when Xvfb is not installed
// (the test then skips); a server that never answers is an assertion failure of the caller.
// XvfbServerTest is the fixture of a test that needs nothing else set up.
#pragma once

#include <gtest/gtest.h>

#include "Platform/User/User.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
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

    // Bounded wait until the server answers (the window system's back end opens on it).
    bool Answers() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

    // The display number the server writes once it listens (-displayfd): the server picks
    // a free number itself, so tests starting servers at the same time never share one.
    bool ReadDisplayNumber(int fd) {
        std::string digits;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            ssize_t got = read(fd, &c, 1);
            if (got <= 0)
                return false;  // the server ended without a number
            if (c == '\n')
                break;
            digits += c;
        }
        if (digits.empty())
            return false;
        name = ":" + digits;
        return true;
    }

    // screen: Xvfb's "WxHxD" for screen 0.
    bool Start(const char* screen = "640x480x24") {
        std::string xvfb;
        if (!FindProgram("Xvfb", &xvfb))
            return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe for Xvfb";
            return false;
        }
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            int out = dup(fds[1]);  // without close-on-exec
            std::string fd = std::to_string(out);
            // -noreset: the server does not start over when its last client leaves (it would
            // refuse connections meanwhile and forget its state).
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        bool listening = pid > 0 && ReadDisplayNumber(fds[0]);
        close(fds[0]);
        if (listening && Answers())
            return true;
        Stop();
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
