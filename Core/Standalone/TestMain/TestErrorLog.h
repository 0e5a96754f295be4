// The Error lines the process log reports while a test has CaptureLog added as a log
// callback (LogAddCallback); the test clears them before the call it watches.
#pragma once

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TempDirTest.h"

inline std::vector<std::u16string> s_errors;

inline void CaptureLog(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

// The same lines as plain text (the engine's messages are ASCII), for tests that compare
// them with narrow literals.
inline std::vector<std::string> ErrorTexts() {
    std::vector<std::string> texts;
    for (const std::u16string& line : s_errors)
        texts.emplace_back(line.begin(), line.end());
    return texts;
}

// A TempDirTest that captures the Error lines of each test, from none.
class TempDirLogTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    void TearDown() override {
        LogRemoveCallback(CaptureLog);
        TempDirTest::TearDown();
    }
};
