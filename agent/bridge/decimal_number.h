#pragma once
// Reading a decimal integer the way C's atoi and wcstol (base 10) read one: leading white
// space, an optional sign, digits up to the first other character. Values past the 32-bit
// range are held at its limits; a text without digits reads as 0.

#include <cstdint>
#include <limits>

namespace agent {

template <typename Char>
std::int32_t readDecimal(const Char* text) {
  const auto isWhiteSpace = [](Char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (isWhiteSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Accumulate towards the limit of the sign, stopping once past it.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(magnitude >= kLimit ? kLimit - 1 : magnitude);
}

}  // namespace agent
