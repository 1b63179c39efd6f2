#pragma once
// Chain building for a certificate over the user's "ROOT" store (trusted), "CA" store and an
// optional extra store (intermediates), with OpenSSL's verifier. Revocation is not checked.

#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "platform/store/certificate_store.h"

namespace platform {

// Trust error status bits of a chain.
inline constexpr std::uint32_t CERT_TRUST_NO_ERROR = 0x0;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_TIME_NESTED = 0x2;
inline constexpr std::uint32_t CERT_TRUST_IS_REVOKED = 0x4;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
inline constexpr std::uint32_t CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
inline constexpr std::uint32_t CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
inline constexpr std::uint32_t CERT_TRUST_INVALID_EXTENSION = 0x100;
inline constexpr std::uint32_t CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
inline constexpr std::uint32_t CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;

struct CertificateChain {
  // OR of the CERT_TRUST_* bits of every element; 0 for a chain to a trusted root with every
  // certificate valid at the check time.
  std::uint32_t errorStatus = CERT_TRUST_NO_ERROR;
  // DER encodings from the end certificate (first) up to the root, or as far as an issuer was
  // found (CERT_TRUST_IS_PARTIAL_CHAIN then). A self-signed root that is not in "ROOT" ends
  // the chain with CERT_TRUST_IS_UNTRUSTED_ROOT.
  std::vector<std::vector<std::uint8_t>> certificates;
};

// Builds the chain of `endCertificate` valid at `checkTime`. `extra` may be null. Throws
// PlatformError NTE_BAD_DATA when `endCertificate` does not decode;
// store faults as in certificate_store.h.
CertificateChain buildCertificateChain(std::span<const std::uint8_t> endCertificate,
                                       CertificateStore* extra, std::time_t checkTime);

}  // namespace platform
