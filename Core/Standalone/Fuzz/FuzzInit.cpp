// libFuzzer's start-up hook for fuzz targets: an assertion or fatal error aborts, so
// that the fuzzer records the input that caused it. The sanitizers' options are the
// sanitizer build's (cmake/SanitizerOptions.cpp): its leak suppressions, and an
// allocator that gives and refuses as the player's does.

#include <cstdlib>

#include "Core/Platform/Linux/Standalone/Error.h"

namespace {
int AbortOnReport(const IErrorReportInfo&) { abort(); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorSetHandler(AbortOnReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_CONTINUE_SEARCH);
    return 0;
}
