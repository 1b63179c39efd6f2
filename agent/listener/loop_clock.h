#pragma once
// The time by which the listener measures its limits (request and write time-outs, the
// unknown-token window, the accept pause) and the timers that enforce them. The agent uses
// the loop's own monotonic clock; tests move a clock of their own by hand, so no limit
// depends on how fast a loaded machine runs.

#include <cstdint>
#include <functional>
#include <memory>

namespace agent {

// A started timer; destroying it cancels it, so its callback never runs afterwards.
class LoopTimer {
 public:
  virtual ~LoopTimer() = default;
};

class LoopClock {
 public:
  virtual ~LoopClock() = default;
  // Monotonic milliseconds, truncated to 32 bits: compare by difference.
  virtual std::uint32_t now() const = 0;
  // Calls `expired` once on the agent's loop when `milliseconds` have passed. The callback
  // may destroy the timer that runs it.
  virtual std::unique_ptr<LoopTimer> startTimer(unsigned milliseconds,
                                                std::function<void()> expired) = 0;
};

// The GLib main loop's monotonic clock and timeouts on the default context.
LoopClock& systemLoopClock();

}  // namespace agent
