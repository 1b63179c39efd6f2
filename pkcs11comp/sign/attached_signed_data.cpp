/*
 * Builds the SignedData by walking OpenSSL's PKCS#7 calls in the order they depend on: type,
 * signer, certificate and content, then a stream that digests the content as it is written. Only
 * PKCS7_dataFinal makes the signature, so the key is used there. Any failing step returns at once
 * with its own step value.
 */
#include "pkcs11comp/sign/attached_signed_data.h"

#include <openssl/pkcs7.h>

#include <climits>

#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

AttachedSignature failure(AttachedSignStep step) { return {false, step, {}}; }

}  // namespace

AttachedSignature signAttached(X509* certificate, EVP_PKEY* key,
                               std::span<const std::uint8_t> content) {
  ossl::Ptr<PKCS7> p7(PKCS7_new());
  if (!p7) return failure(AttachedSignStep::kNew);
  // The type comes first because the signer and certificate calls reject a PKCS7 that has none.
  if (PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) {
    return failure(AttachedSignStep::kSetType);
  }
  // Without PKCS7_add_signed_attribute no attributes are written, and the signature is the
  // plain RSA signature of the content's SHA-256 DigestInfo.
  if (PKCS7_add_signature(p7.get(), certificate, key, EVP_sha256()) == nullptr) {
    return failure(AttachedSignStep::kAddSignature);
  }
  if (PKCS7_add_certificate(p7.get(), certificate) != 1 ||
      PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1) {
    // This step also stands for a failure of PKCS7_content_new.
    return failure(AttachedSignStep::kAddCertificate);
  }
  ossl::Ptr<BIO> stream(PKCS7_dataInit(p7.get(), nullptr));
  if (!stream) return failure(AttachedSignStep::kDataInit);
  for (std::size_t done = 0; done < content.size();) {
    // BIO_write takes an int length, so 3 GiB of content goes in as 2147483647 and then 1073741825
    // bytes.
    const int part = static_cast<int>(std::min<std::size_t>(content.size() - done, INT_MAX));
    if (BIO_write(stream.get(), content.data() + done, part) != part) {
      return failure(AttachedSignStep::kWrite);
    }
    done += static_cast<std::size_t>(part);
  }
  if (BIO_flush(stream.get()) != 1) return failure(AttachedSignStep::kFlush);
  if (PKCS7_dataFinal(p7.get(), stream.get()) != 1) return failure(AttachedSignStep::kDataFinal);

  const int length = i2d_PKCS7(p7.get(), nullptr);
  if (length <= 0) return failure(AttachedSignStep::kEncode);
  AttachedSignature result{true, AttachedSignStep::kNew, std::vector<std::uint8_t>(length)};
  // i2d_PKCS7 advances the pointer it is given, hence the separate variable.
  unsigned char* out = result.der.data();
  if (i2d_PKCS7(p7.get(), &out) != length) return failure(AttachedSignStep::kEncode);
  return result;
}

}  // namespace pkcs11comp
