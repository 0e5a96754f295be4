// Assertions: a failed precondition goes to the installed error-report handler
// (code 0, the expression text, the file and the line), then the configured
// behaviour ends the process or hands it to a debugger.
#pragma once

// Never returns when the assertion behaviour ends the process; returns after a
// debugger resumed the report. A null file stands for the error layer's own source.
[[gnu::cold]] void AssertFailed(const char* expression, const char* file, unsigned line);

// ASSERT(x) is an expression that yields whether x held, so that an entry point can do
// nothing further when a resumed assertion returns:  if (!ASSERT(p)) return 0;
#define ASSERT(expr) (static_cast<bool>(expr) ? true : (AssertFailed(#expr, __FILE__, __LINE__), false))

// Asserts with an already built message text.
#define ASSERT_TEXT(text) AssertFailed((text), __FILE__, __LINE__)

// The report of an unhandled enum value.
#define ASSERT_SWITCH(var) AssertFailed("No valid case for switch variable '" #var "'", __FILE__, __LINE__)
