#pragma once
// What every flat export of the component stands on: the library's own component object and
// the guard that keeps failures from crossing the export.

#include <openssl/crypto.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "capicomp/facades/flat_exports.h"
#include "capicomp/state/component.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/state/wiped_text.h"
#include "platform/bstr.h"
#include "platform/text.h"

namespace capicomp {

// The component object of this loaded library, made when the library is loaded. Which build
// it serves is fixed when the library is compiled.
Component& processComponent();

// A text argument of an export as the operation takes it: UTF-8, empty for null. Every one is
// wiped when it goes, so no export has to know which of its texts are secrets.
class TextArgument {
 public:
  explicit TextArgument(const char16_t* text)
      : text_(platform::toUtf8(std::u16string_view(text ? text : u""))) {}
  ~TextArgument() { OPENSSL_cleanse(text_.data(), text_.size()); }
  TextArgument(const TextArgument&) = delete;
  TextArgument& operator=(const TextArgument&) = delete;
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// A text argument as UTF-16, for operations that sign or hash the text's own code units.
inline std::u16string_view wideArgument(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Runs an operation that returns its result code. A failure that escapes it becomes 5002
// (memory) or 5001 in the component's state and is returned.
template <typename Operation>
std::int32_t guardedCode(Operation&& operation) noexcept {
  Component& component = processComponent();
  try {
    return operation(component);
  } catch (const std::bad_alloc&) {
    component.errorCode = code::kMemoryAllocation;
  } catch (...) {
    component.errorCode = code::kGeneralError;
  }
  return component.errorCode;
}

// Runs an operation that returns its text (UTF-8) and hands it out as a BSTR the caller
// frees; an escaping failure is recorded as above and gives an empty text. Null only when
// even that cannot be allocated. The copies made on the way are wiped, since the text may be
// a decrypted one.
template <typename Operation>
BSTR guardedText(Operation&& operation) noexcept {
  Component& component = processComponent();
  try {
    const WipedText text{operation(component)};
    return platform::allocBstrFromUtf8(text.text);
  } catch (const std::bad_alloc&) {
    component.errorCode = code::kMemoryAllocation;
  } catch (...) {
    component.errorCode = code::kGeneralError;
  }
  return platform::allocBstr(u"");
}

}  // namespace capicomp
