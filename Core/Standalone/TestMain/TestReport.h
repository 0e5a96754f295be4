// Death-test helpers shared by the test binaries. The default report handler writes
// only to "Corvane.log", so a child that expects a report installs one that prints it
// to stderr as "report <code>: <text>|<extra>".
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "Core/Platform/Linux/Standalone/Error.h"

inline int PrintReport(const IErrorReportInfo& report) {
    fprintf(stderr, "report %u: %s|%s\n", report.GetCode(), report.GetText(),
            report.GetExtra() ? report.GetExtra() : "");
    return 0;
}

inline void PrintReportsToStderr() {
    ErrorSetHandler(PrintReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
}

// The statement must end the process with a report whose printed line matches regex.
#define EXPECT_REPORT(statement, regex) \
    EXPECT_EXIT(                        \
        {                               \
            PrintReportsToStderr();     \
            statement;                  \
        },                              \
        testing::ExitedWithCode(1), regex)

// The statement must end the process with an assertion whose text matches regex.
#define EXPECT_ASSERT(statement, regex) EXPECT_REPORT(statement, regex)
