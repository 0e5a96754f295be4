#include "Core/Platform/Linux/Common/Time.h"

#include <atomic>

#include "Core/Basics/Assert.h"
#include "Platform/Kernel/Clock.h"

namespace {
std::atomic<TimeCallbackMs> s_callbackMs{nullptr};
std::atomic<TimeCallbackTime> s_callbackTime{nullptr};
}  // namespace

u32 TimeGetMs() {
    if (TimeCallbackMs callback = s_callbackMs.load(std::memory_order_acquire))
        return callback();
    return Platform::ClockTickMs();
}

u64 TimeGetTime() {
    if (TimeCallbackTime callback = s_callbackTime.load(std::memory_order_acquire))
        return callback();
    return Platform::ClockSystemTime();
}

u64 TimeGetSystemTime() { return Platform::ClockSystemTime(); }

u32 TimeGetTickCount() { return Platform::ClockTickMs(); }

void TimeSetCallbacks(TimeCallbackMs callbackMs, TimeCallbackTime callbackTime) {
    ASSERT(!s_callbackMs.load());
    ASSERT(!s_callbackTime.load());
    s_callbackMs.store(callbackMs, std::memory_order_release);
    s_callbackTime.store(callbackTime, std::memory_order_release);
}

void TimeClearCallbacks(TimeCallbackMs callbackMs, TimeCallbackTime callbackTime) {
    ASSERT(s_callbackMs.load() == callbackMs);
    ASSERT(s_callbackTime.load() == callbackTime);
    s_callbackMs.store(nullptr, std::memory_order_release);
    s_callbackTime.store(nullptr, std::memory_order_release);
}

u32 PlatformGetBuildId() { return 3361; }
