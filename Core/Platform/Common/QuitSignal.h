// The quit signal the program received (SIGINT, SIGTERM or SIGHUP; 0 while none came), set
// by the thread that makes the quit. Long work on any thread looks at it between its
// items, and so do the waits whose calls the signal handlers restart (a FIFO's open).
// Work that stops early for it leaves its result unfinished: the caller reports that
// rather than the result.
#pragma once

#include <atomic>

inline std::atomic<int> g_quitSignal{0};

inline void QuitSignalSet(int signal) { g_quitSignal.store(signal, std::memory_order_relaxed); }
inline int QuitSignalReceived() { return g_quitSignal.load(std::memory_order_relaxed); }
static_assert(std::atomic<int>::is_always_lock_free);
