// The Error lines a test's compile logs, for the compiler's tests.
#pragma once

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"

inline std::vector<std::u16string> s_errors;

inline void CaptureLog(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}
