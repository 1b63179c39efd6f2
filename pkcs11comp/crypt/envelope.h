#pragma once
// PKCS#7 EnvelopedData for one RSA recipient: DES-EDE3-CBC content encryption with a
// random key and IV, the key enciphered for the recipient with RSA PKCS#1 v1.5.

#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

namespace pkcs11comp {

enum class EnvelopeStep {
  kNotRsa,  // the certificate's key cannot receive an RSA-enciphered content key
  kNew,
  kSetType,
  kSetCipher,
  kAddRecipient,
  kStream,  // streaming the content through, or encoding the result
};

struct Envelope {
  bool ok = false;
  EnvelopeStep failedStep = EnvelopeStep::kNew;
  std::vector<std::uint8_t> der;  // the ContentInfo, when ok
};

Envelope envelopeFor(X509* recipient, std::span<const std::uint8_t> content);

}  // namespace pkcs11comp
