// The process log. A message is formatted once into 1024 characters and goes, with
// nothing added, to the debugger output (with a newline, at most 511 characters) and
// as wide text to at most four registered callbacks, on the logging thread.
//
// Beside it: the platform layer's shutdown callbacks, run once in registration order.
#pragma once

#include <cstdarg>

#include "Core/Basics/Types.h"

enum LogType {
    LOG_TYPE_DEBUG = 0,
    LOG_TYPE_PERF = 1,
    LOG_TYPE_ERROR = 2,
    LOG_TYPE_FATAL = 3,
    LOG_NUM_LOGTYPES = 4,
};

// Receives the severity and the text; the text is valid only during the call. Callbacks
// run on any thread, possibly concurrently with themselves.
using LogCallback = void (*)(int severity, const wchar* text);

void LogWrite(int severity, const char* format, ...);
void LogWrite(int severity, const wchar* format, ...);
void LogWriteV(int severity, const char* format, va_list args);
void LogWriteV(int severity, const wchar* format, va_list args);

// Drops a message whose keys (by convention the caller's file and line) and text were
// logged within the last 10000 ms; the window counts from the first time it was logged.
void LogWriteOnce(int severity, const void* key1, unsigned key2, const char* format, ...);
void LogWriteOnce(int severity, const void* key1, unsigned key2, const wchar* format, ...);
void LogWriteOnceV(int severity, const void* key1, unsigned key2, const char* format, va_list args);
void LogWriteOnceV(int severity, const void* key1, unsigned key2, const wchar* format, va_list args);
#define LOG_WRITE_ONCE(severity, ...) LogWriteOnce((severity), __FILE__, __LINE__, __VA_ARGS__)

// Fatal error 3 with the formatted text (at most 255 characters).
[[gnu::cold]] void LogFatal(const char* file, unsigned line, const char* format, ...);
#define LOG_FATAL(...) LogFatal(__FILE__, __LINE__, __VA_ARGS__)

// Takes the first free of four slots; a full table ignores the registration.
void LogAddCallback(LogCallback callback);
// Clears the first slot holding the callback.
void LogRemoveCallback(LogCallback callback);
const char* LogGetTypeName(int severity);

// Debugger output only, formatted into 512 characters.
void DebugPrint(const char* format, ...);
// Serialises debugger output from the platform start on.
void DebugOutputLockCreate();

// Builds the log's state and the shutdown-callback list. Called by the process start
// before the exit path is registered, so both outlive every exit action.
void LogStartup();

using ShutdownCallback = void (*)();
void PlatformAddShutdownCallback(ShutdownCallback callback);
// Runs and forgets every registered callback, oldest first, without holding the lock.
void PlatformRunShutdownCallbacks();
