/*
 * Encodes a PKCS#7 SignedData message from parts that are already digested and signed.
 * signedAttributesSet() is called before signing, as its bytes are what gets hashed;
 * signedDataContentInfo() then places those same bytes, the signature and the certificates into
 * nested DER structures from the inside out. Nothing is computed or verified cryptographically
 * here.
 */
#include "capicomp/sign/signed_data.h"

#include <cstdio>

#include "platform/der/oids.h"

namespace capicomp {
namespace {

namespace der = platform::der;
namespace oid = platform::der::oid;

// 1.2.840.113549.1.1.4
constexpr std::uint8_t kMd5WithRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                  0x0D, 0x01, 0x01, 0x04};

// An attribute is a type and a SET of values, here with a single value.
der::Bytes attribute(der::ByteView type, der::ByteView value) {
  return der::sequence({der::objectIdentifier(type), der::constructed(der::kSet, {value})});
}

std::string signingTimeText(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // UTCTime has a two-digit year: for 2025 tm_year is 125, and 125 + 1900 - 2000 gives 25.
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", utc.tm_year + 1900 - 2000,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace

der::Bytes digestAlgorithm(platform::HashAlgorithm algorithm) {
  const der::ByteView identifier = algorithm == platform::HashAlgorithm::Md5
                                       ? der::ByteView(kMd5WithRsaEncryption)
                                       : der::ByteView(oid::kSha1);
  return der::sequence({der::objectIdentifier(identifier), der::null()});
}

der::Bytes signedAttributesSet(std::span<const std::uint8_t> contentDigest, std::time_t now) {
  // DER wants a SET OF in ascending order of encodings. These three have contents of 24, 28 and 35
  // octets (31 with MD5), so the length octet already sorts them; a new attribute must be placed
  // by the same rule.
  return der::constructed(der::kSet,
                          {attribute(oid::kContentType, der::objectIdentifier(oid::kData)),
                           attribute(oid::kSigningTime, der::utcTime(signingTimeText(now))),
                           attribute(oid::kMessageDigest, der::octetString(contentDigest))});
}

der::Bytes signedDataContentInfo(const SignedDataParts& parts) {
  const der::Bytes algorithm = digestAlgorithm(parts.algorithm);
  // The attributes go in under [0] IMPLICIT: only the tag octet differs from the signed SET.
  der::Bytes implicitAttributes(parts.attributesSet.begin(), parts.attributesSet.end());
  // The change is made on a copy, as verifiers hash the attributes with the SET tag.
  if (!implicitAttributes.empty()) implicitAttributes.front() = der::kContext0;

  // The issuer goes in as complete DER, while the serial number is only the integer's content and
  // gets its tag and length here. Without attributes the empty entry leaves the optional field
  // out.
  const der::Bytes signerInfo = der::sequence({
      der::smallInteger(1),
      der::sequence({parts.signer.issuer, der::element(der::kInteger, parts.signer.serialNumber)}),
      algorithm,
      implicitAttributes,
      der::sequence({der::objectIdentifier(oid::kRsaEncryption), der::null()}),
      der::octetString(parts.signature),
  });

  // A detached message keeps the data type but has no [0] element at all, which differs from an
  // empty text.
  const der::Bytes contentInfo =
      parts.content
          ? der::sequence({der::objectIdentifier(oid::kData),
                           der::constructed(der::kContext0, {der::octetString(*parts.content)})})
          : der::sequence({der::objectIdentifier(oid::kData)});

  der::Bytes certificates;
  if (!parts.certificates.empty()) {
    der::Bytes joined;
    for (const auto& certificate : parts.certificates) {
      joined.insert(joined.end(), certificate.begin(), certificate.end());
    }
    // The [0] tag stands in place of the SET tag, so the certificates follow one another directly
    // inside it.
    certificates = der::element(der::kContext0, joined);
  }

  const der::Bytes signedData = der::sequence({
      der::smallInteger(1),
      der::constructed(der::kSet, {algorithm}),
      contentInfo,
      certificates,
      der::constructed(der::kSet, {signerInfo}),
  });
  return der::sequence(
      {der::objectIdentifier(oid::kSignedData), der::constructed(der::kContext0, {signedData})});
}

}  // namespace capicomp
