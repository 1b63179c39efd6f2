#pragma once
// Small keys and certificates made in-test with OpenSSL.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ossl.h"

namespace store_test {

ossl::Ptr<EVP_PKEY> rsaKey(unsigned bits = 2048);

struct CertificateSpec {
  std::string commonName;
  bool ca = false;
  long notBeforeOffset = -3600;  // seconds from now
  long notAfterOffset = 86400 * 30;
};

// A certificate for `subjectKey`, signed by `issuerKey` under `issuer`'s name (self-signed
// when `issuer` is null). Returns the DER encoding.
std::vector<std::uint8_t> makeCertificate(const CertificateSpec& spec, EVP_PKEY& subjectKey,
                                          const std::vector<std::uint8_t>* issuer,
                                          EVP_PKEY& issuerKey);

ossl::Ptr<X509> decode(const std::vector<std::uint8_t>& der);

}  // namespace store_test
