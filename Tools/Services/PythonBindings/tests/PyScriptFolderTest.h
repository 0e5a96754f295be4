// A script test with a temporary folder: the interpreter is started for each test, the
// folder's path (with a trailing slash) is the script's d, and packages the script opened
// are closed afterwards.
#pragma once

#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Gfx/Package/Package.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

class PyScriptFolderTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        PyTestStart();
    }
    void TearDown() override {
        PackageClose();
        TempDirTest::TearDown();
    }
    // Runs prelude, then d, then code; "" or what the script raised.
    std::string RunIn(const char* prelude, const std::string& code) {
        return PyTestRun(std::string(prelude) + "d = '" + m_system + "/'\n" + code);
    }
};
