#pragma once
// What every entry point of the component does at its edge: convert UTF-16 arguments, turn
// narrow results into caller-owned BSTRs, and keep failures from leaving the library.

#include <openssl/crypto.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bstr.h"

namespace pkcs11comp::facades {

// A "text" argument: the UTF-16 text in this platform's narrow code page (UTF-8), with
// unpaired surrogates replaced. Null is a missing argument. The copy is wiped when it goes,
// since it may hold a PIN or a password.
class TextArgument {
 public:
  explicit TextArgument(const char16_t* text);
  TextArgument(const TextArgument&) = delete;
  TextArgument& operator=(const TextArgument&) = delete;
  ~TextArgument() { OPENSSL_cleanse(text_.data(), text_.size()); }

  std::optional<std::string_view> view() const {
    return present_ ? std::optional<std::string_view>(text_) : std::nullopt;
  }

 private:
  bool present_;
  std::string text_;
};

// A "wide" or "bytes" argument: the UTF-16 text as it is (the operation takes its UTF-16LE
// bytes where it signs or enciphers it). Null is a missing argument.
std::optional<std::u16string_view> wideArgument(const char16_t* text);

// A new BSTR holding `text` read as UTF-8 (invalid bytes become U+FFFD); empty text gives
// an empty BSTR. Null only when memory runs out.
BSTR textResult(std::string_view text);

// The code an entry point answers when an operation throws (out of memory, or a fault no
// operation expected); it is recorded as the last error too.
inline constexpr std::int32_t kInternalError = 32804;

// Runs `operation`; an exception becomes kInternalError (and the last error).
template <typename Operation>
std::int32_t guardNumber(Operation&& operation) noexcept;
// Runs `operation` and returns its text as a new BSTR; an exception gives null after
// recording kInternalError.
template <typename Operation>
BSTR guardText(Operation&& operation) noexcept;

void recordInternalError() noexcept;

template <typename Operation>
std::int32_t guardNumber(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    recordInternalError();
    return kInternalError;
  }
}

template <typename Operation>
BSTR guardText(Operation&& operation) noexcept {
  try {
    return textResult(operation());
  } catch (...) {
    recordInternalError();
    return nullptr;
  }
}

}  // namespace pkcs11comp::facades
