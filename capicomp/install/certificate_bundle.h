#pragma once
// What a certification authority hands back: a PKCS#7 message carrying certificates, or one
// bare certificate.

#include <cstdint>
#include <span>
#include <vector>

namespace capicomp {

struct CertificateBundle {
  // False when the bytes are not one whole PKCS#7 message: they are then taken as a single
  // certificate.
  bool isPkcs7 = false;
  // False for a PKCS#7 message of a type that carries no certificate list (data, digested,
  // encrypted).
  bool hasCertificateList = false;
  // The DER of each carried certificate, in the message's order.
  std::vector<std::vector<std::uint8_t>> certificates;
};

CertificateBundle readCertificateBundle(std::span<const std::uint8_t> bytes);

}  // namespace capicomp
