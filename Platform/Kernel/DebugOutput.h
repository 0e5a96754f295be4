// The debugger output channel: text for a developer watching the process. It goes to
// standard error; tests may capture it instead.
#pragma once

namespace Platform {

// Writes the text as it stands (no newline is added).
void DebugOutputWrite(const char* text);
// Redirects the output to sink (null restores standard error). For tests only.
void DebugOutputSetSink(void (*sink)(const char* text));

}  // namespace Platform
