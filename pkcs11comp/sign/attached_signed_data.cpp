#include "pkcs11comp/sign/attached_signed_data.h"

#include <openssl/pkcs7.h>

#include "platform/ossl.h"
#include "platform/pkcs7_stream.h"

namespace pkcs11comp {
namespace {

AttachedSignature failure(AttachedSignStep step) { return {false, step, {}}; }

}  // namespace

AttachedSignature signAttached(X509* certificate, EVP_PKEY* key,
                               std::span<const std::uint8_t> content) {
  ossl::Ptr<PKCS7> p7(PKCS7_new());
  if (!p7) return failure(AttachedSignStep::kNew);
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
    return failure(AttachedSignStep::kAddCertificate);
  }
  auto der = platform::streamPkcs7(p7.get(), content);
  if (!der) return failure(AttachedSignStep::kStream);
  return {true, AttachedSignStep::kNew, std::move(*der)};
}

}  // namespace pkcs11comp
