#pragma once
// Slows token guessing across every connection of the process: TokenGuessBrake closes a
// connection that guesses, but a guesser with many connections, or one that reconnects, would
// still be answered as fast as the agent can. A burst of unknown tokens is answered as it
// comes; beyond it, each further one holds its connection's next request back for a while.

#include <algorithm>
#include <cstdint>

namespace agent {

class UnknownTokenBrake {
 public:
  // A bucket of kBurst unknown tokens, refilled at kPerSecond.
  static constexpr std::uint32_t kBurst = 128;
  static constexpr std::uint32_t kPerSecond = 100;
  // How long a connection waits before its next request once the bucket is empty.
  static constexpr unsigned kSlowdownMs = 1000;

  // Notes an unknown token named at `now` (loop clock milliseconds). True when it falls
  // beyond the burst: its connection is to be slowed.
  bool noteUnknownToken(std::uint32_t now) {
    // Whole tokens only: the time left over counts towards the next one.
    const std::uint64_t earned = std::uint64_t{now - refilledAt_} * kPerSecond / 1000;
    if (earned > 0) {
      left_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBurst, left_ + earned));
      refilledAt_ += static_cast<std::uint32_t>(earned * 1000 / kPerSecond);
    }
    if (left_ == kBurst) refilledAt_ = now;  // a full bucket saves nothing up
    if (left_ == 0) return true;
    --left_;
    return false;
  }

 private:
  std::uint32_t left_ = kBurst;
  std::uint32_t refilledAt_ = 0;
};

}  // namespace agent
