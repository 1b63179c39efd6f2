#pragma once
// SymEncrypt and SymDecrypt: DES-EDE3-CBC with a zero IV and PKCS#5 padding under the first
// 24 bytes of a key text. A key text shorter than 24 bytes is refused (28672); nothing past
// it is ever read. Results are Base64, the deciphered bytes too.

#include <optional>
#include <string>
#include <string_view>

namespace pkcs11comp {

// Enciphers the UTF-16LE bytes of `data`.
int SymEncrypt(std::optional<std::string_view> key, std::optional<std::u16string_view> data);
// Deciphers what `base64Data` decodes to.
int SymDecrypt(std::optional<std::string_view> key, std::optional<std::string_view> base64Data);
std::string GetSymEncryptedData();
std::string GetSymDecryptedData();

}  // namespace pkcs11comp
