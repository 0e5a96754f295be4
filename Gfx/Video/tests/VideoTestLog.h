// The error text the video tests catch through a log callback.
#pragma once

#include <string>

#include "Core/Platform/Common/Log.h"

namespace VideoTestLog {

// Every error logged while LogErrors is a callback, run together; the test clears it first.
inline std::u16string s_logged;

inline void LogErrors(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_logged += text;
}

}  // namespace VideoTestLog
