// The Error lines the log reports to the font tests while their fixtures have
// CaptureErrors added.
#pragma once

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"

namespace fonttest {

inline std::vector<std::u16string> s_errors;

inline void CaptureErrors(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}

}  // namespace fonttest
