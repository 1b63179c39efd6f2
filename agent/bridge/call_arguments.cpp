#include "agent/bridge/call_arguments.h"

#include <limits>

namespace agent {
namespace {

bool isWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

const char16_t* textArgument(const TypedBuffer& value) {
  return value.tag() == TypedBuffer::Wide && !value.empty() ? value.wide() : nullptr;
}

std::int32_t numberArgument(const TypedBuffer& value) {
  const char16_t* text = textArgument(value);
  if (!text) return 0;
  while (isWhiteSpace(*text)) ++text;
  const bool negative = *text == u'-';
  if (*text == u'-' || *text == u'+') ++text;
  // Accumulate towards the limit of the sign, stopping once past it.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    magnitude = magnitude * 10 + (*text - u'0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(magnitude >= kLimit ? kLimit - 1 : magnitude);
}

}  // namespace agent
