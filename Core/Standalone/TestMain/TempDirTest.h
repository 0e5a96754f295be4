// A fixture that owns a fresh directory under /tmp, removed with everything in it at
// the end. m_system is its system path, m_root the engine path of the same directory.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Common/Env.h"

class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_system = pattern;
        wchar wide[MAX_PATH_CHARS];
        PlatformPathFromSystem(pattern, wide, MAX_PATH_CHARS);
        m_root = wide;
    }
    void TearDown() override {
        EXPECT_EQ(system(("chmod -R u+rwx '" + m_system + "'; rm -rf '" + m_system + "'").c_str()), 0);
    }

    // The engine path of relative under the directory.
    std::u16string At(const char16_t* relative) const { return m_root + u"\\" + relative; }
    // Writes a file under the directory; returns its system path.
    std::string Make(const std::string& name, const std::string& content) const {
        std::string path = m_system + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr) << path;
        if (file) {
            fwrite(content.data(), 1, content.size(), file);
            fclose(file);
        }
        return path;
    }
    // The content of a file by system path, "<missing>" when it cannot be read.
    static std::string Read(const std::string& path) {
        FILE* file = fopen(path.c_str(), "rb");
        if (!file)
            return "<missing>";
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, n);
        fclose(file);
        return text;
    }

    // Makes a write past bytes fail as on a full disk (EFBIG, no signal): for a process of
    // the test's own (EXPECT_EXIT), never the test runner.
    static void LimitFileSize(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    std::string m_system;
    std::u16string m_root;
};
