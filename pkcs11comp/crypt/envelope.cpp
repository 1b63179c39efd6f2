#include "pkcs11comp/crypt/envelope.h"

#include <openssl/pkcs7.h>

#include "platform/ossl.h"
#include "platform/pkcs7_stream.h"

namespace pkcs11comp {
namespace {

Envelope failure(EnvelopeStep step) { return {false, step, {}}; }

}  // namespace

Envelope envelopeFor(X509* recipient, std::span<const std::uint8_t> content) {
  EVP_PKEY* publicKey = X509_get0_pubkey(recipient);
  if (publicKey == nullptr || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA) {
    return failure(EnvelopeStep::kNotRsa);
  }
  ossl::Ptr<PKCS7> p7(PKCS7_new());
  if (!p7) return failure(EnvelopeStep::kNew);
  if (PKCS7_set_type(p7.get(), NID_pkcs7_enveloped) != 1) return failure(EnvelopeStep::kSetType);
  if (PKCS7_set_cipher(p7.get(), EVP_des_ede3_cbc()) != 1) {
    return failure(EnvelopeStep::kSetCipher);
  }
  if (PKCS7_add_recipient(p7.get(), recipient) == nullptr) {
    return failure(EnvelopeStep::kAddRecipient);
  }
  auto der = platform::streamPkcs7(p7.get(), content);
  if (!der) return failure(EnvelopeStep::kStream);
  return {true, EnvelopeStep::kNew, std::move(*der)};
}

}  // namespace pkcs11comp
