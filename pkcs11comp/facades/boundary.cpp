/*
 * Converts arguments and results between UTF-16 and UTF-8 for the entry points and records the
 * error for operations that throw.
 */
#include "pkcs11comp/facades/boundary.h"

#include "pkcs11comp/state/component_state.h"
#include "platform/text.h"

namespace pkcs11comp::facades {

TextArgument::TextArgument(const char16_t* text)
    : present_(text != nullptr),
      text_(text ? platform::toUtf8(std::u16string_view(text)) : std::string()) {}

std::optional<std::u16string_view> wideArgument(const char16_t* text) {
  return text ? std::optional<std::u16string_view>(text) : std::nullopt;
}

BSTR textResult(std::string_view text) { return platform::allocBstr(platform::toUtf16(text)); }

void recordInternalError() noexcept {
  // Recording may itself throw, which would end the process in a noexcept function.
  try {
    setLastError(kInternalError, "internal error");
  } catch (...) {
    // Nothing more can be done without memory; the caller still gets kInternalError.
  }
}

}  // namespace pkcs11comp::facades
