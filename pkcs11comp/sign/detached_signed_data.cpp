/*
 * Writes the SignedData by hand in two stages with the signing in between. The caller first gets
 * the attribute SET, signs its SHA-1 digest, then passes the same SET and the signature to the
 * assembly step. The SET must not be rebuilt in between, because a later time would change the
 * signed bytes.
 */
#include "pkcs11comp/sign/detached_signed_data.h"

#include <cstdio>

#include "platform/der/oids.h"

namespace pkcs11comp {
namespace {

namespace oid = platform::der::oid;

der::Bytes attribute(der::ByteView type, der::ByteView value) {
  return der::sequence({der::objectIdentifier(type), der::constructed(der::kSet, {value})});
}

der::Bytes sha1Algorithm() {
  return der::sequence({der::objectIdentifier(oid::kSha1), der::null()});
}

}  // namespace

// The year keeps two digits, so time 0 gives "700101000000Z"; UTCTime readers take 50 to 99 as
// 19xx and 00 to 49 as 20xx.
std::string signingTimeText(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", (utc.tm_year + 1900) % 100,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// DER wants the members of a SET in ascending order of their encodings. This order meets that: the
// attributes' contents are 24, 28 and 35 bytes long, and the length octet decides.
der::Bytes signedAttributesSet(const Sha1Digest& fileDigest, std::time_t now) {
  return der::constructed(der::kSet,
                          {attribute(oid::kContentType, der::objectIdentifier(oid::kData)),
                           attribute(oid::kSigningTime, der::utcTime(signingTimeText(now))),
                           attribute(oid::kMessageDigest, der::octetString(fileDigest))});
}

der::Bytes detachedSignedData(std::span<const std::uint8_t> certificateDer,
                              const CertificateParts& certificate,
                              std::span<const std::uint8_t> attributesSet,
                              std::span<const std::uint8_t> signature) {
  // The same attributes under [0] IMPLICIT: only the tag octet differs from the SET.
  der::Bytes implicitAttributes(attributesSet.begin(), attributesSet.end());
  // The SET must not be empty, as front() needs an element. Verifiers put the SET tag back before
  // hashing, so the signature still matches.
  implicitAttributes.front() = der::kContext0;

  // The serial goes in as the certificate holds it, so that issuer and serial match the
  // certificate byte for byte.
  const der::Bytes signerInfo = der::sequence({
      der::smallInteger(1),
      der::sequence({certificate.issuer, der::element(der::kInteger, certificate.serialNumber)}),
      sha1Algorithm(),
      implicitAttributes,
      der::sequence({der::objectIdentifier(oid::kRsaEncryption), der::null()}),
      der::octetString(signature),
  });
  // The inner content info holds only its type, so a verifier has to be given the file separately.
  const der::Bytes signedData = der::sequence({
      der::smallInteger(1),
      der::constructed(der::kSet, {sha1Algorithm()}),
      der::sequence({der::objectIdentifier(oid::kData)}),
      der::constructed(der::kContext0, {certificateDer}),
      der::constructed(der::kSet, {signerInfo}),
  });
  return der::sequence(
      {der::objectIdentifier(oid::kSignedData), der::constructed(der::kContext0, {signedData})});
}

}  // namespace pkcs11comp
