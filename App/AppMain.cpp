#include "App/AppMain.h"

#include "Core/Platform/Linux/Standalone/Error.h"

namespace {

// Records nothing: with both behaviours 0 every assertion, fatal error and unhandled
// fault ends the process with exit code 1 right after the report.
int AppErrorReportHandler(const IErrorReportInfo&) { return 0; }

}  // namespace

int AppMain() {
    ErrorSetHandler(AppErrorReportHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    return 0;
}
