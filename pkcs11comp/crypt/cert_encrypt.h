#pragma once
// CertEncrypt: a PKCS#7 EnvelopedData (DES-EDE3-CBC) of the UTF-16LE bytes of a text for the
// holder of an RSA certificate. Needs no token, module or login.

#include <optional>
#include <string>
#include <string_view>

namespace pkcs11comp {

int CertEncrypt(std::optional<std::string_view> base64Cert,
                std::optional<std::u16string_view> encryptData);
std::string GetCertEncryptedData();

}  // namespace pkcs11comp
