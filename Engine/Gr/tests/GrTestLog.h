// The Error lines the log reports to the scene and transform tests while their fixtures
// have CaptureLog added.
#pragma once

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"

namespace logtest {

inline std::vector<std::string> s_errors;

inline void CaptureLog(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(std::string(text, text + std::char_traits<char16_t>::length(text)));
}

}  // namespace logtest
