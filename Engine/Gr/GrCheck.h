// Refusal of what a caller (a script, a file) got wrong: the condition is tested like an
// assertion, but a failure is only reported, as the Error line "<function>: <check>",
// and the caller answers null or false.
#pragma once

#include "Core/Platform/Common/Log.h"

// The text of the last refusal on this thread ("<function>: <check>"), empty when
// none since GrRefusalClear; script modules raise it as their error message.
inline thread_local char g_grLastRefusal[256];
inline const char* GrLastRefusal() { return g_grLastRefusal; }
inline void GrRefusalClear() { g_grLastRefusal[0] = 0; }

// Logs and keeps the refusal "<function>: <check>".
void GrRefuse(const char* function, const char* text);

inline bool GrCheck(bool held, const char* function, const char* text) {
    if (!held)
        GrRefuse(function, text);
    return held;
}
