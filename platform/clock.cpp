#include "platform/clock.h"

#include <chrono>

namespace platform {

std::uint32_t tickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

LocalTime localTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The agent's log asks for every line it writes: the zone's rules (behind a lock) are
  // consulted once a second per thread.
  thread_local time_t convertedSecond = -1;
  thread_local tm parts{};
  if (ts.tv_sec != convertedSecond) {
    localtime_r(&ts.tv_sec, &parts);
    convertedSecond = ts.tv_sec;
  }
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,         parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace platform
