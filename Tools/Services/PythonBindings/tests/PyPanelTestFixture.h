// The fixture of the panel module's window tests: the headless window system, one
// script namespace per test, and what a test leaves queued or open cleared after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/User/UserInject.h"
#include "Services/Panel/Driver/PanelDriver.h"
#include "Services/Panel/PnPanel.h"
#include "Tools/Services/PythonBindings/PyPanel.h"
#include "Tools/Services/PythonBindings/tests/PyScriptTest.h"

class PyPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PanelDriverStart());
        PyTestStart();
        m_globals = PyDict_New();
        PyDict_SetItemString(m_globals, "__builtins__", PyEval_GetBuiltins());
        ASSERT_EQ(Run("import gc, math, panel\nfrom core import *\nr = 0"), "0");
    }
    void TearDown() override {
        Py_DECREF(m_globals);
        PyGC_Collect();
        PanelDriverClearModalAnswers();
        Platform::UserShutdown();
    }

    // Runs code in the test's namespace: repr(r), or "Type: message" when it raised.
    std::string Run(const std::string& code) { return PyTestRunIn(m_globals, code); }
    PyObject* Global(const char* name) { return PyDict_GetItemString(m_globals, name); }
    NPanel::CPanel* PanelOf(const char* name) { return NPanel::PanelGetObject(PyPanelGetHandle(Global(name))); }

    PyObject* m_globals = nullptr;
};
