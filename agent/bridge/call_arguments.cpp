/*
 * Turns request parameters into texts or numbers; a number is read from the text form, so both
 * treat missing values alike.
 */
#include "agent/bridge/call_arguments.h"

#include "agent/bridge/decimal_number.h"

namespace agent {

const char16_t* textArgument(const TypedBuffer& value) {
  return value.tag() == TypedBuffer::Wide && !value.empty() ? value.wide() : nullptr;
}

std::int32_t numberArgument(const TypedBuffer& value) {
  const char16_t* text = textArgument(value);
  return text ? readDecimal(text) : 0;
}

}  // namespace agent
