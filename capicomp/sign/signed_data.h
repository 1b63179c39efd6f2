#pragma once
// The PKCS#7 SignedData message of SignPkcs7, written with our DER writer: version 1, one
// digest algorithm, data content (left out when detached), the certificates (none, the signer
// or its chain), no CRLs, and one SignerInfo of version 1 with issuer and serial copied from
// the signer certificate, optional signed attributes and an rsaEncryption signature.

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "platform/der/certificate_parts.h"
#include "platform/der/der_writer.h"
#include "platform/store/key_container.h"

namespace capicomp {

// The digest AlgorithmIdentifier: MD5 is written with the md5WithRSAEncryption identifier,
// as the peers of this message expect, SHA-1 with its own; both with NULL parameters.
platform::der::Bytes digestAlgorithm(platform::HashAlgorithm algorithm);

// contentType (data), signingTime (UTCTime of `now`), messageDigest, in that order, as the
// SET OF whose digest is signed.
platform::der::Bytes signedAttributesSet(std::span<const std::uint8_t> contentDigest,
                                         std::time_t now);

struct SignedDataParts {
  platform::HashAlgorithm algorithm = platform::HashAlgorithm::Sha1;
  // Absent: a detached message.
  std::optional<std::span<const std::uint8_t>> content;
  // DER certificates in order; empty leaves the field out.
  std::vector<std::span<const std::uint8_t>> certificates;
  platform::der::CertificateParts signer;
  // signedAttributesSet(), or empty for a SignerInfo without attributes.
  std::span<const std::uint8_t> attributesSet;
  std::span<const std::uint8_t> signature;  // most significant byte first
};

// The DER ContentInfo of the SignedData.
platform::der::Bytes signedDataContentInfo(const SignedDataParts& parts);

}  // namespace capicomp
