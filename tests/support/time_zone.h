#pragma once
// TZ set for a scope and put back afterwards (its earlier value, or unset), so that a suite
// run in another zone keeps that zone in the tests that follow.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace nuvarel::test_support {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = ::getenv("TZ")) previous_ = previous;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    previous_ ? ::setenv("TZ", previous_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace nuvarel::test_support
