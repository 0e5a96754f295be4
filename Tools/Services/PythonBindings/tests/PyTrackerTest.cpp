#include <Python.h>
#include <gtest/gtest.h>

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

std::vector<std::pair<Handle, std::string>> g_handleNames;

void OnClose(Handle handle) {
    g_pythonAliveAtClose = Py_IsInitialized();
    for (auto& [h, name] : g_handleNames)
        if (h == handle)
            g_log.push_back("close " + name);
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
// after the interpreter is gone.
TEST(PyTracker, PyShutdownClosesHandlesAfterFinalising) {
    PyStart();
    ASSERT_EQ(PyRun_SimpleString("import sys\nkept = [sys]"), 0);
    Handle a = MakeHandle("a");
    PyTrackHandleAdd(a);
    g_log.clear();
    PyShutdown();
    EXPECT_EQ(g_log, (std::vector<std::string>{"close a"}));
    EXPECT_FALSE(g_pythonAliveAtClose);
}

}  // namespace
