// The system's clocks, with a seam through which tests drive time.
#pragma once

#include <cstdint>

namespace Platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 (the tick count).
uint32_t ClockTickMs();
// 100-nanosecond units since 1601-01-01 UTC.
uint64_t ClockSystemTime();
// A monotonic high-resolution counter and its ticks per second.
uint64_t ClockPerfCounter();
uint64_t ClockPerfFrequency();

// A replacement for the real clocks; null members keep the real source.
struct ClockSource {
    uint32_t (*tickMs)();
    uint64_t (*systemTime)();
    uint64_t (*perfCounter)();
};
// Installs (or, with null, removes) a replacement. For tests only.
void ClockSetTestSource(const ClockSource* source);

}  // namespace Platform
