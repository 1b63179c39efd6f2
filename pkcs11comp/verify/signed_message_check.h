#pragma once
// Checks a DER PKCS#7 SignedData that carries its content and exactly one signer, with the
// certificate the message itself carries: no trust store, no chain, validity or key-usage
// check. Signed attributes are honoured when present (messageDigest against the content,
// the signature over their DER); otherwise the signature covers the content's digest.

#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ossl.h"

namespace pkcs11comp {

enum class SignedMessageStatus {
  kOk,
  kNotPkcs7,      // the bytes do not decode as PKCS#7
  kNotSigned,     // no signer infos: not a signed message
  kSignerCount,   // more or fewer than one signer
  kContentOpen,   // the signed content cannot be opened
  kVerifyFailed,  // signature, digest or signer certificate wrong; detached content
};

struct SignedMessage {
  SignedMessageStatus status = SignedMessageStatus::kNotPkcs7;
  std::vector<std::uint8_t> content;
  ossl::Ptr<X509> signer;
};

// `contentLimit`: the most content bytes read; a message whose content is longer fails.
SignedMessage checkSignedMessage(std::span<const std::uint8_t> der, std::size_t contentLimit);

}  // namespace pkcs11comp
