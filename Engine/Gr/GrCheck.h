// Refusal of what a caller (a script, a file) got wrong: the condition is tested like an
// assertion, but a failure is only reported, as the Error line "<function>: <check>",
// and the caller answers null or false.
#pragma once

#include "Core/Platform/Common/Log.h"

inline bool GrCheck(bool held, const char* function, const char* text) {
    if (!held)
        LogWrite(LOG_TYPE_ERROR, "%s: %s", function, text);
    return held;
}
