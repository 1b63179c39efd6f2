#pragma once
// RSA PKCS#1 v1.5 signatures with the selected token key or the PFX key: SignPKCS1 over
// data with SHA-256, and the signature of a SHA-1 digest computed elsewhere.

#include <optional>
#include <string>
#include <string_view>

#include "pkcs11comp/sign/sha1.h"
#include "pkcs11comp/state/base64.h"

namespace pkcs11comp {

// Signs the UTF-16LE bytes of `toSigndata`; the Base64 signature goes to pkcs1Result.
int SignPKCS1(std::optional<std::u16string_view> toSigndata);
std::string GetPKCS1Data();

struct DigestSignature {
  int code = 0;
  Bytes signature;  // when code is 0
};

// Signs the SHA-1 DigestInfo of `digest` (token key in token mode, PFX key otherwise),
// resetting the last error first and recording failures in it. On success the Base64
// signature replaces pkcs1Result.
DigestSignature signSha1Digest(const Sha1Digest& digest);

}  // namespace pkcs11comp
