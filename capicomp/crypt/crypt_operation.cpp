/*
 * Opens an operation on the component, checks and converts its input text, and turns encrypted
 * bytes into Base64. Both begin functions call enterOperation ahead of their checks, so a result
 * they record belongs to the new operation.
 */
#include "capicomp/crypt/crypt_operation.h"

#include "capicomp/crypt/text_bytes.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"

namespace capicomp {

std::optional<ByteBuffer> beginEncryption(Component& component, std::u16string_view plainText,
                                          std::int32_t dwFlags) {
  enterOperation(component);
  if (plainText.empty()) {
    setResult(component, code::kWrongParameters);
    return std::nullopt;
  }
  if (!requireUnprotected(component)) return std::nullopt;
  return textBytes(plainText, dwFlags);
}

// Does not test for protected mode, unlike beginEncryption. Callers test it afterwards, so an
// empty or malformed text is reported ahead of protected mode.
std::optional<std::vector<std::uint8_t>> beginDecryption(Component& component,
                                                         std::string_view cipherText) {
  enterOperation(component);
  if (!requireText(component, cipherText)) return std::nullopt;
  auto encrypted = base64Decode(cipherText);
  if (!encrypted) setResult(component, code::kEncryptedFormat);
  return encrypted;
}

std::string encryptedText(Component& component, std::span<const std::uint8_t> encrypted) {
  auto text = base64Encode(encrypted);
  if (!text) {
    setResult(component, code::kEncryptionError);
    return {};
  }
  return std::move(*text);
}

}  // namespace capicomp
