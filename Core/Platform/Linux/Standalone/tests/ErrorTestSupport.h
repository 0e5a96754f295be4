// Helpers for death tests that read the fatal-error log. A death test's child re-runs
// the test body, so the folder is derived from the test's name, not made at random.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Folders.h"

inline std::string FreshTestFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string("/tmp/corvane-tests/") + info->test_suite_name() + "." + info->name();
    std::string command = "rm -rf '" + folder + "' && mkdir -p '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    return folder;
}

// Makes folder the application folder (where "Corvane.log" goes).
inline void UseAppFolder(const std::string& folder) {
    wchar wide[MAX_PATH_CHARS];
    PlatformPathFromSystem(folder.c_str(), wide, MAX_PATH_CHARS);
    PlatformSetAppFolder(wide);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
