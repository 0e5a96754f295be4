// Death-test helper shared by the service tests: the default report handler writes only
// to "Corvane.log", so a child installs one that prints the report to stderr.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "Core/Platform/Linux/Standalone/Error.h"

inline int PrintReportToStderr(const IErrorReportInfo& report) {
    fprintf(stderr, "report %u: %s|%s\n", report.GetCode(), report.GetText(),
            report.GetExtra() ? report.GetExtra() : "");
    return 0;
}

inline void PrintReportsToStderr() {
    ErrorSetHandler(PrintReportToStderr, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
}

// The statement must end the process with a report whose "report <code>: <text>|<extra>"
// line matches regex.
#define EXPECT_REPORT(statement, regex)                                  \
    EXPECT_EXIT(                                                         \
        {                                                                \
            PrintReportsToStderr();                                      \
            statement;                                                   \
        },                                                               \
        testing::ExitedWithCode(1), regex)
