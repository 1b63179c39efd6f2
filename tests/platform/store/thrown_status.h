#pragma once
// The status a store call fails with, for tests that compare it with the expected one.

#include <cstdint>
#include <functional>

#include "platform/store/status.h"

namespace store_test {

// The status of the PlatformError that `f` throws; 0 when it returns normally.
inline std::uint32_t statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::PlatformError& e) {
    return e.status();
  }
  return 0;
}

}  // namespace store_test
