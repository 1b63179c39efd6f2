/*
 * Builds an enveloped PKCS#7 message in memory and returns its DER, or the step at which it
 * stopped. The order of the OpenSSL calls matters: type, cipher and recipient must be set before
 * PKCS7_dataInit, which makes the content key and enciphers it for the recipient.
 */
#include "pkcs11comp/crypt/envelope.h"

#include <openssl/pkcs7.h>

#include <algorithm>
#include <climits>

#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

Envelope failure(EnvelopeStep step) { return {false, step, {}}; }

}  // namespace

Envelope envelopeFor(X509* recipient, std::span<const std::uint8_t> content) {
  // Borrowed from the certificate, so it must not be freed here.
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
  ossl::Ptr<BIO> stream(PKCS7_dataInit(p7.get(), nullptr));
  if (!stream) return failure(EnvelopeStep::kDataInit);
  for (std::size_t done = 0; done < content.size();) {
    // BIO_write takes an int, so larger content goes in parts. Empty content skips the loop and
    // still yields a padded block.
    const int part = static_cast<int>(std::min<std::size_t>(content.size() - done, INT_MAX));
    if (BIO_write(stream.get(), content.data() + done, part) != part) {
      return failure(EnvelopeStep::kWrite);
    }
    done += static_cast<std::size_t>(part);
  }
  // Flushing makes the cipher emit its last padded block, which must happen before PKCS7_dataFinal
  // collects the ciphertext.
  if (BIO_flush(stream.get()) != 1) return failure(EnvelopeStep::kFlush);
  if (PKCS7_dataFinal(p7.get(), stream.get()) != 1) return failure(EnvelopeStep::kDataFinal);

  const int length = i2d_PKCS7(p7.get(), nullptr);
  if (length <= 0) return failure(EnvelopeStep::kEncode);
  Envelope result{true, EnvelopeStep::kNew, std::vector<std::uint8_t>(length)};
  // The second i2d_PKCS7 call writes and moves the pointer, hence a separate variable.
  unsigned char* out = result.der.data();
  if (i2d_PKCS7(p7.get(), &out) != length) return failure(EnvelopeStep::kEncode);
  return result;
}

}  // namespace pkcs11comp
