// The entry of every test binary: the platform starts as in the program, and death
// tests re-run the binary so that each child starts the same way.

#include <gtest/gtest.h>

#include "Core/Standalone/Startup.h"

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
