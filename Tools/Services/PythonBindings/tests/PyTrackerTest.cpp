#include <Python.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "Tools/Services/PythonBindings/PyTracker.h"

namespace {

// What the shutdown step did, in order: "close <name>" or "release <name>", with
// whether the interpreter was still running.
std::vector<std::string> g_log;
bool g_pythonAliveAtClose;

struct Thing : CRefObject {};

struct Named : IRefCount {
    explicit Named(const char* name) : name(name) {}
    void Release() override { g_log.push_back(std::string("release ") + name); }
    void AddRef() override {}
    i32 GetRefCount() const override { return 1; }
    const char* name;
};

// The names of the handles made and not yet closed. A closed handle's entry goes with it,
// as a later handle may have the same value (in any earlier test of the process).
std::vector<std::pair<Handle, std::string>> g_handleNames;

void OnClose(Handle handle) {
    g_pythonAliveAtClose = Py_IsInitialized();
    for (auto entry = g_handleNames.begin(); entry != g_handleNames.end(); ++entry)
        if (entry->first == handle) {
            g_log.push_back("close " + entry->second);
            g_handleNames.erase(entry);
            return;
        }
}

Handle MakeHandle(const char* name) {
    Handle handle = HandleCreate(new Thing, "Thing", HandleKey("thng"), OnClose);
    g_handleNames.emplace_back(handle, name);
    return handle;
}

TEST(PyTracker, ShutdownReleasesWhatIsLeftOldestFirst) {
    Handle a = MakeHandle("a"), b = MakeHandle("b"), c = MakeHandle("c");
    Named x("x"), y("y");
    PyTrackHandleAdd(a);
    PyTrackInterfaceAdd(&y);
    PyTrackHandleAdd(b);
    PyTrackHandleAdd(a);  // a second owner of the same handle
    PyTrackInterfaceAdd(&x);
    PyTrackHandleAdd(c);
    // Owners deallocated normally: they forget their records and close the handle
    // themselves, so the shutdown step must not touch c, and a only once.
    PyTrackHandleRemove(a);
    PyTrackHandleRemove(c);
    HandleClose(c);
    g_log.clear();

    PyTrackShutdown();
    EXPECT_EQ(g_log, (std::vector<std::string>{"close b", "close a", "release y", "release x"}));

    // Every record is gone: a second shutdown step finds nothing.
    g_log.clear();
    PyTrackShutdown();
    EXPECT_TRUE(g_log.empty());
}

TEST(PyTracker, RemovingAnUnrecordedResourceIsAnAssertion) {
    Handle a = MakeHandle("a");
    Named x("x");
    EXPECT_ASSERT(PyTrackHandleRemove(a), "report 0: 0\\|");
    EXPECT_ASSERT(PyTrackInterfaceRemove(&x), "report 0: 0\\|");
    // Removed records do not count either.
    PyTrackHandleAdd(a);
    PyTrackHandleRemove(a);
    EXPECT_ASSERT(PyTrackHandleRemove(a), "report 0: 0\\|");
    HandleClose(a);
}

// A script object still alive at finalisation has its handle closed by the shutdown,
// after the interpreter is gone. Finalising ends the interpreter for the whole process,
// which the script tests start once and keep, so this runs in a process of its own.
TEST(PyTracker, PyShutdownClosesHandlesAfterFinalising) {
    EXPECT_EXIT(
        {
            PyStart();
            if (PyRun_SimpleString("import sys\nkept = [sys]") != 0)
                std::_Exit(2);
            Handle a = MakeHandle("a");
            PyTrackHandleAdd(a);
            g_log.clear();
            PyShutdown();
            std::string log;
            for (const std::string& line : g_log)
                log += line + "; ";
            fprintf(stderr, "log: %salive: %d\n", log.c_str(), int(g_pythonAliveAtClose));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "log: close a; alive: 0\n");
}

}  // namespace
