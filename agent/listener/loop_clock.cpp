#include "agent/listener/loop_clock.h"

#include <glib.h>

#include <utility>

#include "platform/loop_source.h"

namespace agent {
namespace {

class SystemTimer final : public LoopTimer {
 public:
  SystemTimer(unsigned milliseconds, std::function<void()> expired)
      : expired_(std::move(expired)),
        source_(g_timeout_source_new(milliseconds), onExpired, this) {}

 private:
  static gboolean onExpired(gpointer self) {
    // Taken out first: the callback may destroy this timer.
    std::function<void()> expired = std::move(static_cast<SystemTimer*>(self)->expired_);
    expired();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> expired_;
  platform::LoopSource source_;
};

class SystemLoopClock final : public LoopClock {
 public:
  std::uint32_t now() const override {
    return static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
  }
  std::unique_ptr<LoopTimer> startTimer(unsigned milliseconds,
                                        std::function<void()> expired) override {
    return std::make_unique<SystemTimer>(milliseconds, std::move(expired));
  }
};

}  // namespace

LoopClock& systemLoopClock() {
  static SystemLoopClock clock;
  return clock;
}

}  // namespace agent
