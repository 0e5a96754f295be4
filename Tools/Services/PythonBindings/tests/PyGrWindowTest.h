// Scripts whose gr.Device opens a real window: the built-in back end on a private X
// server started for each test, which skips when Xvfb is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "Engine/Gr/Dx9/Dx9.h"
#include "Platform/User/tests/XvfbServer.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

class CPyGrWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!m_server.Start())
            GTEST_SKIP() << "Xvfb is not installed";
        setenv("DISPLAY", m_server.name.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("EGL_PLATFORM");
        Dx9Startup();
        PyGrTestStartDrawing();
    }
    void TearDown() override {
        if (m_server.pid < 0)
            return;
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
        Platform::UserShutdown();
        unsetenv("DISPLAY");
        m_server.Stop();
    }

    XvfbServer m_server;
};
