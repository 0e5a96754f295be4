// Makes the quit signal come at a chosen look of long file work (CQuitLook) and counts the
// looks, so that a test sees the work stop at the look that found the signal rather than
// run to its end. While an object lives it owns the look hook and the signal; both are
// taken back when it goes.
#pragma once

#include <csignal>

#include "Core/Platform/Common/QuitSignal.h"

class CQuitAtLook {
public:
    // at: the look (1 based) at which the signal comes; 0: never, only counted.
    explicit CQuitAtLook(unsigned at) {
        s_at = at;
        s_looks = 0;
        QuitStopForget();
        g_quitLookHook = Hook;
    }
    ~CQuitAtLook() {
        g_quitLookHook = nullptr;
        QuitSignalSet(0);
        QuitStopForget();
    }
    CQuitAtLook(const CQuitAtLook&) = delete;
    CQuitAtLook& operator=(const CQuitAtLook&) = delete;
    unsigned Looks() const { return s_looks; }

private:
    static void Hook() {
        if (++s_looks == s_at)
            QuitSignalSet(SIGTERM);
    }
    static inline unsigned s_at = 0;
    static inline unsigned s_looks = 0;
};
