/*
 * Reads a test source's function when one is installed and has that member, else the kernel's
 * monotonic clock for ticks and counter or its real-time clock for the system time.
 */
#include "Platform/Kernel/Clock.h"

#include <atomic>
#include <ctime>

namespace Platform {

namespace {

std::atomic<const ClockSource*> s_testSource{nullptr};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t EPOCH_1601_TO_1970 = 11644473600ull;

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint32_t ClockTickMs() {
    const ClockSource* source = s_testSource.load(std::memory_order_acquire);
    if (source && source->tickMs)
        return source->tickMs();
    return static_cast<uint32_t>(MonotonicNs() / 1000000ull);
}

uint64_t ClockSystemTime() {
    const ClockSource* source = s_testSource.load(std::memory_order_acquire);
    if (source && source->systemTime)
        return source->systemTime();
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second and 500 ns past 1970 gives 11644473601 * 10000000 + 5 = 116444736010000005.
    return (static_cast<uint64_t>(ts.tv_sec) + EPOCH_1601_TO_1970) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

uint64_t ClockPerfCounter() {
    const ClockSource* source = s_testSource.load(std::memory_order_acquire);
    if (source && source->perfCounter)
        return source->perfCounter();
    return MonotonicNs();
}

// Fixed even under a test source, so a replacement perfCounter must count nanoseconds too.
uint64_t ClockPerfFrequency() { return 1000000000ull; }

// Keeps only the pointer, so the source must stay alive while it is installed.
void ClockSetTestSource(const ClockSource* source) { s_testSource.store(source, std::memory_order_release); }

}  // namespace Platform
