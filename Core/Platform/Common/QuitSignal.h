// The quit signal the program received (SIGINT, SIGTERM or SIGHUP; 0 while none came), set
// by the thread that makes the quit. Long work on any thread looks at it between its
// items, and so do the waits whose calls the signal handlers restart (a FIFO's open).
// Work that stops early for it leaves its result unfinished: the caller reports that
// rather than the result.
#pragma once

#include <atomic>

#include "Core/Basics/Types.h"

inline std::atomic<int> g_quitSignal{0};

inline void QuitSignalSet(int signal) { g_quitSignal.store(signal, std::memory_order_relaxed); }
inline int QuitSignalReceived() { return g_quitSignal.load(std::memory_order_relaxed); }
static_assert(std::atomic<int>::is_always_lock_free);

// Long file work (a load's parse, a save's encoding and its writes, a package's
// compression) looks at the signal once per block of this many bytes of its input or
// output: often enough that the run ends well within a second of a quit, seldom enough to
// cost nothing. The first look comes after the first block, so a file smaller than a block
// is never stopped: the DESTROY handlers' small saves after a quit still write.
constexpr u64 QUIT_LOOK_BYTES = u64(1) << 20;

// Whether long file work on this thread stopped for the signal since QuitStopForget: a
// caller whose call failed tells that stop from the call's other failures (a missing
// file is still a missing file while the DESTROY handlers run after a quit).
inline thread_local bool t_quitStopped = false;
inline void QuitStopForget() { t_quitStopped = false; }
inline bool QuitStopped() { return t_quitStopped; }
// Notes the stop; true, for the caller to return.
inline bool QuitStopNote() { return t_quitStopped = true; }

// Called at every such look before the signal is read (null: none). For tests, which make
// the signal come at a chosen look and count the looks that follow.
inline std::atomic<void (*)()> g_quitLookHook{nullptr};

// The looks of one piece of long file work.
class CQuitLook {
public:
    CQuitLook() : CQuitLook(QUIT_LOOK_BYTES) {}
    explicit CQuitLook(u64 block) : m_block(block), m_next(block) {}
    // done: the bytes of work done so far (never less than before). True once a look found
    // the signal; the work then stops there. Looks again only when done reached the next
    // block, so it may be asked at every item.
    bool Stopped(u64 done) {
        if (m_stopped || done < m_next)
            return m_stopped;
        m_next = done + m_block;
        if (void (*hook)() = g_quitLookHook.load(std::memory_order_relaxed))
            hook();
        m_stopped = QuitSignalReceived() != 0 && QuitStopNote();
        return m_stopped;
    }
    bool Stopped() const { return m_stopped; }

private:
    u64 m_block;
    u64 m_next;
    bool m_stopped = false;
};
