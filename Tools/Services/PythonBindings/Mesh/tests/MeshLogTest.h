// A test fixture that gathers the Error lines logged while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/Platform/Common/Log.h"

inline std::u16string s_errors;
inline int s_errorCount = 0;

class MeshLogTest : public testing::Test {
protected:
    static void Capture(int severity, const wchar* text) {
        if (severity == LOG_TYPE_ERROR) {
            s_errors += text;
            ++s_errorCount;
        }
    }
    void SetUp() override {
        s_errors.clear();
        s_errorCount = 0;
        LogAddCallback(Capture);
    }
    void TearDown() override { LogRemoveCallback(Capture); }
};
