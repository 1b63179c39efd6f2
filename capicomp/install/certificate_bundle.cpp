/*
 * Parses the bytes as one PKCS#7 message and copies out the DER of the certificates it carries; a
 * failed parse leaves both flags false and the list empty.
 */
#include "capicomp/install/certificate_bundle.h"

#include "platform/ossl.h"

namespace capicomp {

CertificateBundle readCertificateBundle(std::span<const std::uint8_t> bytes) {
  CertificateBundle bundle;
  const unsigned char* cursor = bytes.data();
  ossl::Ptr<PKCS7> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(bytes.size())));
  // d2i_PKCS7 moves the cursor past what it parsed, so trailing bytes show as a cursor short of
  // the end.
  if (!message || cursor != bytes.data() + bytes.size()) return bundle;
  bundle.isPkcs7 = true;
  const int type = OBJ_obj2nid(message->type);
  bundle.hasCertificateList = type == NID_pkcs7_signed || type == NID_pkcs7_signedAndEnveloped;
  STACK_OF(X509)* list = nullptr;
  if (type == NID_pkcs7_signed && message->d.sign) {
    list = message->d.sign->cert;
  } else if (type == NID_pkcs7_signedAndEnveloped && message->d.signed_and_enveloped) {
    list = message->d.signed_and_enveloped->cert;
  }
  // The list is borrowed from `message`. For a null list sk_X509_num gives -1 and the loop does
  // not run.
  for (int i = 0; i < sk_X509_num(list); ++i) {
    // A certificate that cannot be encoded again is skipped, as one that cannot be read.
    auto der = ossl::certificateDer(sk_X509_value(list, i));
    if (!der.empty()) bundle.certificates.push_back(std::move(der));
  }
  return bundle;
}

}  // namespace capicomp
