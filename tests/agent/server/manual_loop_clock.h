#pragma once
// A loop clock that stands still until the test moves it: time-outs fire exactly when the
// test says, however slowly a loaded machine runs the clients. Use on the loop's thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/listener/loop_clock.h"

namespace agent::testing {

class ManualLoopClock final : public LoopClock {
 public:
  std::uint32_t now() const override { return static_cast<std::uint32_t>(now_); }

  std::unique_ptr<LoopTimer> startTimer(unsigned milliseconds,
                                        std::function<void()> expired) override {
    auto timer = std::make_unique<Timer>(*this, now_ + milliseconds, std::move(expired));
    timers_.push_back(timer.get());
    return timer;
  }

  // Moves the clock on, running each timer that falls due on the way when its time comes,
  // earliest first (in the order started when due together).
  void advance(unsigned milliseconds) {
    const std::uint64_t target = now_ + milliseconds;
    for (;;) {
      const auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](Timer* a, Timer* b) { return a->due < b->due; });
      if (next == timers_.end() || (*next)->due > target) break;
      Timer* timer = *next;
      timers_.erase(next);
      now_ = std::max(now_, timer->due);
      timer->clock = nullptr;
      // Taken out first: the callback may destroy the timer.
      std::function<void()> expired = std::move(timer->expired);
      expired();
    }
    now_ = target;
  }

  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  struct Timer final : LoopTimer {
    Timer(ManualLoopClock& owner, std::uint64_t at, std::function<void()> callback)
        : clock(&owner), due(at), expired(std::move(callback)) {}
    ~Timer() override {
      if (clock) std::erase(clock->timers_, this);
    }
    ManualLoopClock* clock;  // null once fired
    std::uint64_t due;
    std::function<void()> expired;
  };

  // Starts past zero so that "since" differences of the first timers are not special.
  std::uint64_t now_ = 1000000;
  std::vector<Timer*> timers_;  // in order started
};

}  // namespace agent::testing
