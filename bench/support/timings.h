#pragma once
// Summaries of measured times: medians of rounds and percentiles of calls.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value below which a fraction `q` (0 to 1) of `values` lie (nearest rank); 0 when there
// are none.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

inline double median(const std::vector<double>& values) { return percentile(values, 0.5); }

// Runs two sides over `rounds` rounds in which they take turns (the first going first in even
// rounds, the second in odd ones), so that a machine whose speed drifts (a shared one) slows
// both alike.
inline void inTurn(int rounds, const std::function<void()>& first,
                   const std::function<void()>& second) {
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      first();
      second();
    } else {
      second();
      first();
    }
  }
}

// Median milliseconds of each of two runs taking turns over `rounds` rounds.
inline std::pair<double, double> mediansInTurn(int rounds, const std::function<void()>& first,
                                               const std::function<void()>& second) {
  std::vector<double> a, b;
  const auto timed = [](const std::function<void()>& run, std::vector<double>& into) {
    return [&run, &into] {
      const auto start = Clock::now();
      run();
      into.push_back(millisecondsSince(start));
    };
  };
  inTurn(rounds, timed(first, a), timed(second, b));
  return {median(a), median(b)};
}

}  // namespace bench
