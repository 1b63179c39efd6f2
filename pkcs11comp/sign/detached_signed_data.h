#pragma once
// The SignedData of a streamed file: SHA-1, detached content, three signed attributes
// (contentType, signingTime, messageDigest, in that order), written with our DER writer.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "platform/der/certificate_parts.h"
#include "platform/der/der_writer.h"
#include "pkcs11comp/sign/sha1.h"

namespace pkcs11comp {

namespace der = platform::der;
using platform::der::CertificateParts;
using platform::der::readCertificateParts;

// "YYMMDDhhmmssZ" of `now` in UTC.
std::string signingTimeText(std::time_t now);

// The three signed attributes as the SET (tag 0x31) whose SHA-1 digest is signed.
der::Bytes signedAttributesSet(const Sha1Digest& fileDigest, std::time_t now);

// ContentInfo { signedData, [0] SignedData } with `certificateDer` as the only certificate
// and one SignerInfo carrying `attributesSet` (as [0] IMPLICIT) and `signature`.
der::Bytes detachedSignedData(std::span<const std::uint8_t> certificateDer,
                              const CertificateParts& certificate,
                              std::span<const std::uint8_t> attributesSet,
                              std::span<const std::uint8_t> signature);

}  // namespace pkcs11comp
