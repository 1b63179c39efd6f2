/*
 * Walks the outer levels of a certificate and picks out the issuer and serial number as views into
 * the caller's bytes. The whole structure is checked first, then one reader per level takes the
 * elements in their fixed order.
 */
#include "platform/der/certificate_parts.h"

#include "platform/der/der_reader.h"
#include "platform/der/der_writer.h"

namespace platform::der {
namespace {

// Certificates nest about ten levels (extensions with policy qualifiers); anything much
// deeper is hostile input.
constexpr int kMaxCertificateDepth = 32;

}  // namespace

std::optional<CertificateParts> readCertificateParts(std::span<const std::uint8_t> der) {
  // The readers below look only at the first levels, so damage deeper down, in an extension for
  // example, would otherwise go unnoticed.
  if (!der::isWellFormed(der, kMaxCertificateDepth)) return std::nullopt;
  der::Reader outer(der);
  std::optional<der::Element> certificate = outer.nextIf(der::kSequence);
  if (!certificate) return std::nullopt;

  der::Reader parts(certificate->contents);
  std::optional<der::Element> tbs = parts.nextIf(der::kSequence);
  std::optional<der::Element> algorithm = parts.nextIf(der::kSequence);
  std::optional<der::Element> signature = parts.nextIf(der::kBitString);
  if (!tbs || !algorithm || !signature || !parts.atEnd()) return std::nullopt;

  der::Reader fields(tbs->contents);
  // nextIf reads nothing when the tag differs, so the result can be ignored and the serial is next
  // either way.
  fields.nextIf(der::kContext0);  // the version, absent in version 1 certificates
  std::optional<der::Element> serial = fields.nextIf(der::kInteger);
  std::optional<der::Element> signatureAlgorithm = fields.nextIf(der::kSequence);
  std::optional<der::Element> issuer = fields.nextIf(der::kSequence);
  if (!serial || serial->contents.empty() || !signatureAlgorithm || !issuer) {
    return std::nullopt;
  }
  return CertificateParts{issuer->encoding, serial->contents};
}

}  // namespace platform::der
