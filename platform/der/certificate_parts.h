#pragma once
// The parts of an X.509 certificate that a SignerInfo copies, read with our DER reader.

#include <cstdint>
#include <optional>
#include <span>

namespace platform::der {

struct CertificateParts {
  std::span<const std::uint8_t> issuer;        // the issuer Name's whole encoding
  std::span<const std::uint8_t> serialNumber;  // the serial INTEGER's content bytes
};

// Reads `der` as Certificate SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue
// BIT STRING }, which must fill `der` exactly with every nested element in bounds. The
// spans point into `der`. nullopt when it is not such a certificate.
std::optional<CertificateParts> readCertificateParts(std::span<const std::uint8_t> der);

}  // namespace platform::der
