#pragma once
// Stops a page that guesses session tokens: a live session's token is all that keeps another
// page out of it, so one connection may name only a few unknown tokens in a short time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace agent {

class TokenGuessBrake {
 public:
  static constexpr std::size_t kUnknownTokens = 32;
  static constexpr std::uint32_t kWindowMs = 1000;

  // Notes an unknown token named at `now` (loop clock milliseconds). True once
  // kUnknownTokens of them fell within kWindowMs: the connection is to be closed.
  bool noteUnknownToken(std::uint32_t now) {
    // times_[next_] holds the oldest of the last kUnknownTokens, once there are that many.
    times_[next_] = now;
    next_ = (next_ + 1) % kUnknownTokens;
    if (count_ < kUnknownTokens) ++count_;
    return count_ == kUnknownTokens && now - times_[next_] < kWindowMs;
  }

 private:
  std::array<std::uint32_t, kUnknownTokens> times_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

}  // namespace agent
