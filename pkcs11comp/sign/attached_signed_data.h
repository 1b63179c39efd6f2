#pragma once
// The attached SignedData built with OpenSSL's PKCS#7 functions: SHA-256, the content
// embedded, the signer's certificate, no signed or unsigned attributes. The key may be a
// PFX key or a token key whose private operation runs on the token.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

namespace pkcs11comp {

// The construction steps, in order; a failure names the step that failed.
enum class AttachedSignStep {
  kNew,
  kSetType,
  kAddSignature,
  kAddCertificate,
  kStream,  // streaming the content through, or encoding the result
};

struct AttachedSignature {
  bool ok = false;
  AttachedSignStep failedStep = AttachedSignStep::kNew;
  std::vector<std::uint8_t> der;  // the ContentInfo, when ok
};

AttachedSignature signAttached(X509* certificate, EVP_PKEY* key,
                               std::span<const std::uint8_t> content);

}  // namespace pkcs11comp
