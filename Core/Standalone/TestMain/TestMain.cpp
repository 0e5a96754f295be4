// The entry of every test binary: the platform starts as in the program, and death
// tests re-run the binary so that each child starts the same way.

#include <gtest/gtest.h>

#include "Core/Standalone/Startup.h"

namespace {

// The exit of a run whose every test skipped (a tool or device the tests need is missing),
// which CTest counts as skipped; a run in which some test passes and none fails exits 0.
constexpr int TEST_EXIT_ALL_SKIPPED = 77;

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0)
        return TEST_EXIT_ALL_SKIPPED;
    return status;
}
