#include "Platform/User/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Platform;

namespace {

// Runs fn with standard error sent to a pipe and returns what it wrote.
template <class F> std::string CaptureStderr(F fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    return out;
}

}  // namespace

TEST(MessageBox, WritesOneLineAndAnswersAtOnce) {
    int answer = 0;
    std::string out = CaptureStderr([&] {
        answer = MessageBox(nullptr, u"Disk full \u00e9\U0001F600", u"Corvane", MB_YESNO | MB_ICONERROR);
    });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(out, "Corvane: Disk full \xc3\xa9\xf0\x9f\x98\x80\n");

    out = CaptureStderr([&] { answer = MessageBox(nullptr, nullptr, nullptr, MB_OK); });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(out, ": \n");
}
