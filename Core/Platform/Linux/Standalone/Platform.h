// The platform services' start and stop, the exit event the main thread waits on, and
// the platform counters.
#pragma once

#include "Core/Basics/Types.h"

// Starts the thread pools and the services on them, once; every entry point that needs
// them calls it. Safe to call from several threads at once.
void PlatformStart();
// Wakes the general pool, then blocks until PlatformSignalExit.
void PlatformWaitForExit();
void PlatformSignalExit();
// Stops every platform service: the shutdown callbacks, then the threads and pools. May
// run more than once; a later run finds nothing left to stop.
void PlatformShutdown();

// Interlocked counters of threads, bytes in flight, files, lookups and sockets.
enum PlatformPerf {
    PERF_THREADS = 0,               // threads running
    PERF_THREADS_STARTED = 1,       // threads started
    PERF_FILE_READ_BYTES = 2,       // bytes of file reads queued and in flight
    PERF_FILE_WRITE_BYTES = 3,      // bytes of file writes queued and in flight
    PERF_FILES = 4,                 // asynchronous files in existence
    PERF_LOOKUPS = 5,               // name lookups in flight
    PERF_LOOKUPS_STARTED = 6,       // name lookups started
    PERF_SOCKET_SEND_BYTES = 7,     // bytes of socket sends in flight
    PERF_SOCKET_QUEUED_BYTES = 8,   // bytes of socket sends waiting in a backlog
    PERF_SOCKETS = 9,               // sockets in existence
    PERF_SOCKETS_ACCEPTED = 10,     // connections accepted
    PERF_CONNECTS = 11,             // outgoing connects in flight
    PERF_CONNECTS_STARTED = 12,     // outgoing connects started
    PERF_SOCKET_BACKLOG_CLOSES = 13,  // sockets closed because their send backlog went stale
    PERF_COUNT = 14,
};

void PlatformPerfIncrement(unsigned perf);
void PlatformPerfDecrement(unsigned perf);
void PlatformPerfAdd(unsigned perf, u32 value);
void PlatformPerfSubtract(unsigned perf, u32 value);
u32 PlatformPerfGet(unsigned perf);
