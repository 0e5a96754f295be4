// Timers: each one belongs to the thread that set it and fires as a WM_TIMER that the
// thread's message loop synthesises when the timer is due and nothing else is waiting
// before it (posted messages and quit come first, paint comes after). A due timer gives
// one message however late it is, so killing it leaves nothing queued behind.
#include "Platform/User/UserInternal.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Platform/Kernel/Clock.h"
#include "Platform/Kernel/ThreadSignal.h"

namespace Platform {

namespace {

struct UserTimer {
    pid_t thread;
    HWND window;
    UINT_PTR id;
    unsigned periodMs;
    uint32_t dueMs;
    TIMERPROC proc;
};

std::mutex s_timerLock;
std::vector<UserTimer> s_timers;
UINT_PTR s_nextThreadTimerId = 1;

// Signed difference, so the wrap of the tick count at 2^32 does not matter.
int32_t Until(uint32_t due, uint32_t now) { return int32_t(due - now); }

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, unsigned elapseMs, TIMERPROC proc) {
    if (window && !IsWindow(window))
        return 0;
    elapseMs = std::max(elapseMs, 10u);  // the system's shortest period
    pid_t thread = window ? GetWindowThreadProcessId(window, nullptr) : ThreadCurrentId();
    std::lock_guard<std::mutex> lock(s_timerLock);
    if (!window) {
        // Thread timers get an id the system chooses, unique among them.
        for (;;) {
            id = s_nextThreadTimerId++;
            if (!id)
                continue;
            bool taken = std::any_of(s_timers.begin(), s_timers.end(),
                                     [&](const UserTimer& t) { return !t.window && t.id == id; });
            if (!taken)
                break;
        }
    }
    uint32_t due = ClockTickMs() + elapseMs;
    for (UserTimer& t : s_timers)
        if (t.window == window && t.id == id) {
            t = {thread, window, id, elapseMs, due, proc};
            return id;
        }
    s_timers.push_back({thread, window, id, elapseMs, due, proc});
    return id;
}

bool KillTimer(HWND window, UINT_PTR id) {
    std::lock_guard<std::mutex> lock(s_timerLock);
    auto it = std::find_if(s_timers.begin(), s_timers.end(),
                           [&](const UserTimer& t) { return t.window == window && t.id == id; });
    if (it == s_timers.end())
        return false;
    s_timers.erase(it);
    return true;
}

bool UserTimerDue(pid_t thread, HWND window, unsigned min, unsigned max, bool remove, MSG* msg) {
    if ((min || max) && (WM_TIMER < min || WM_TIMER > max))
        return false;
    std::lock_guard<std::mutex> lock(s_timerLock);
    uint32_t now = ClockTickMs();
    UserTimer* best = nullptr;
    for (UserTimer& t : s_timers) {
        if (t.thread != thread || (window && t.window != window) || Until(t.dueMs, now) > 0)
            continue;
        if (!best || Until(t.dueMs, best->dueMs) < 0)
            best = &t;
    }
    if (!best)
        return false;
    *msg = {best->window, WM_TIMER, best->id, LPARAM(reinterpret_cast<intptr_t>(best->proc)), now, {}, 0};
    if (remove)
        best->dueMs = now + best->periodMs;
    return true;
}

uint64_t UserTimerWait100ns(pid_t thread, uint64_t longest) {
    std::lock_guard<std::mutex> lock(s_timerLock);
    uint32_t now = ClockTickMs();
    uint64_t wait = longest;
    for (const UserTimer& t : s_timers)
        if (t.thread == thread)
            wait = std::min(wait, uint64_t(std::max(Until(t.dueMs, now), 0)) * 10000);
    return wait;
}

void UserTimerForget(HWND window) {
    std::lock_guard<std::mutex> lock(s_timerLock);
    std::erase_if(s_timers, [&](const UserTimer& t) { return t.window == window; });
}

void UserTimerShutdown() {
    std::lock_guard<std::mutex> lock(s_timerLock);
    s_timers.clear();
}

}  // namespace Platform
