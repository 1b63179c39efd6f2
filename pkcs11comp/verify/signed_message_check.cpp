/*
 * Decodes a DER message, reads its embedded content and checks the one signer's signature with a
 * certificate taken from the message itself. The status is set ahead of the steps it covers, so an
 * early return reports the stage that was reached. From the detached test on, the fallback status
 * is kVerifyFailed, and kOk is assigned only as the last step.
 */
#include "pkcs11comp/verify/signed_message_check.h"

#include <openssl/pkcs7.h>

#include <array>
#include <climits>

namespace pkcs11comp {

SignedMessage checkSignedMessage(std::span<const std::uint8_t> der, std::size_t contentLimit) {
  SignedMessage result;
  if (der.size() > LONG_MAX) return result;
  // d2i_PKCS7 moves the pointer it is given past what it has read, so it gets a copy.
  const unsigned char* in = der.data();
  ossl::Ptr<PKCS7> p7(d2i_PKCS7(nullptr, &in, static_cast<long>(der.size())));
  if (!p7) return result;

  STACK_OF(PKCS7_SIGNER_INFO)* signers =
      PKCS7_type_is_signed(p7.get()) ? PKCS7_get_signer_info(p7.get()) : nullptr;
  if (signers == nullptr) {
    result.status = SignedMessageStatus::kNotSigned;
    return result;
  }
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
    result.status = SignedMessageStatus::kSignerCount;
    return result;
  }
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);

  // A detached message has nothing to check the signature against.
  result.status = SignedMessageStatus::kVerifyFailed;
  if (PKCS7_get_detached(p7.get())) return result;

  ossl::Ptr<BIO> stream(PKCS7_dataDecode(p7.get(), nullptr, nullptr, nullptr));
  if (!stream) {
    result.status = SignedMessageStatus::kContentOpen;
    return result;
  }
  // Reading through the decode chain feeds the signer's digest.
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    const int n = BIO_read(stream.get(), chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) break;
    // Tested before the chunk is appended, so the content cannot grow beyond the limit; the status
    // is still kVerifyFailed here.
    if (result.content.size() + static_cast<std::size_t>(n) > contentLimit) return result;
    result.content.insert(result.content.end(), chunk.begin(), chunk.begin() + n);
  }
  // The signer's certificate must be one the message carries.
  X509* certificate = X509_find_by_issuer_and_serial(
      p7->d.sign->cert, signer->issuer_and_serial->issuer, signer->issuer_and_serial->serial);
  if (certificate == nullptr ||
      PKCS7_signatureVerify(stream.get(), p7.get(), signer, certificate) != 1) {
    result.content.clear();
    return result;
  }
  // The lookup returns a pointer that belongs to the message. p7 is freed on return, so the result
  // takes a reference of its own.
  X509_up_ref(certificate);
  result.signer.reset(certificate);
  result.status = SignedMessageStatus::kOk;
  return result;
}

}  // namespace pkcs11comp
