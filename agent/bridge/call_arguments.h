#pragma once
// How a request parameter becomes an export argument. Missing parameters reach the export as
// null texts and 0 numbers; values are never checked here.

#include <cstdint>

#include "agent/request/typed_buffer.h"

namespace agent {

// The parameter's zero-terminated wide value, or null when it is absent or empty.
const char16_t* textArgument(const TypedBuffer& value);

// The parameter read as a base-10 integer: leading white space, an optional sign, digits up
// to the first other character, clamped to the 32-bit range; 0 when absent or empty.
std::int32_t numberArgument(const TypedBuffer& value);

}  // namespace agent
