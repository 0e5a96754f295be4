// libFuzzer's start-up hook for fuzz targets: an assertion or fatal error aborts, so
// that the fuzzer records the input that caused it. The leak check forgives what the
// sanitizer build's does (scripts/lsan.supp): blocks the system's libraries keep.

#include <cstdlib>

#include "Core/Platform/Linux/Standalone/Error.h"

namespace {
int AbortOnReport(const IErrorReportInfo&) { abort(); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorSetHandler(AbortOnReport, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_CONTINUE_SEARCH);
    return 0;
}

extern "C" const char* __lsan_default_options() {
    return "suppressions=" CORVANE_LEAK_SUPPRESSIONS ":print_suppressions=0";
}
