/*
 * Makes RSA keys and X.509 certificates with OpenSSL, passing certificates around as DER bytes. A
 * chain is built from the top down: the DER that one makeCertificate call returns can be the
 * issuer of the next, which decodes it to take over its subject name. Failed key generation,
 * decoding or signing throws std::runtime_error.
 */
#include "tests/platform/store/test_pki.h"

#include <stdexcept>

namespace store_test {

ossl::Ptr<EVP_PKEY> rsaKey(unsigned bits) {
  ossl::Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{bits}));
  if (!key) throw std::runtime_error("RSA key generation failed");
  return key;
}

ossl::Ptr<X509> decode(const std::vector<std::uint8_t>& der) {
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local one.
  const unsigned char* p = der.data();
  ossl::Ptr<X509> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) throw std::runtime_error("certificate does not decode");
  return x;
}

std::vector<std::uint8_t> makeCertificate(const CertificateSpec& spec, EVP_PKEY& subjectKey,
                                          const std::vector<std::uint8_t>* issuer,
                                          EVP_PKEY& issuerKey) {
  static long serial = 1;
  ossl::Ptr<X509> x(X509_new());
  // The version field counts from zero: 2 means v3, which extensions need.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), spec.notBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), spec.notAfterOffset);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  ossl::Ptr<X509> issuerCert = issuer ? decode(*issuer) : nullptr;
  // The name is copied here, so the common name must already be in place for a self-signed
  // certificate.
  X509_set_issuer_name(x.get(), issuerCert ? X509_get_subject_name(issuerCert.get()) : name);
  X509_set_pubkey(x.get(), &subjectKey);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuerCert ? issuerCert.get() : x.get(), x.get(), nullptr, nullptr, 0);
  const char* constraints = spec.ca ? "critical,CA:TRUE" : "CA:FALSE";
  const char* usage =
      spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment";
  for (auto [nid, value] :
       {std::pair{NID_basic_constraints, constraints}, std::pair{NID_key_usage, usage}}) {
    ossl::Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a duplicate, so `ext` still frees its own object.
    X509_add_ext(x.get(), ext.get(), -1);
  }
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(x.get(), &issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("sign failed");
  unsigned char* out = nullptr;
  const int size = i2d_X509(x.get(), &out);
  std::vector<std::uint8_t> der(out, out + size);
  OPENSSL_free(out);
  return der;
}

}  // namespace store_test
