#pragma once
// Tick counter and local time.

#include <cstdint>
#include <ctime>

namespace platform {

// Monotonic milliseconds, truncated to 32 bits (wraps after about 49.7 days).
std::uint32_t tickCount();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
// The current wall-clock time in the local zone.
LocalTime localTimeNow();

}  // namespace platform
