/*
 * Turns a certificate into the texts the component reports and into the records of its subject
 * directory attributes. The Base64 overload of extractCertFields decodes and parses its text, then
 * hands the certificate to the X509 overload, which gathers the serial, names, times and
 * attributes. Only the Base64 overload records an error; the others show a failure by an empty
 * text or empty records. Results go back by value, and storing them in the component state is left
 * to the caller.
 */
#include "pkcs11comp/certs/cert_fields.h"

#include <openssl/sha.h>

#include <cstdint>

#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/cert_text.h"
#include "pkcs11comp/state/error_codes.h"
#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

// Counted in bytes; a longer OID or value text is cut to this length, not refused.
constexpr std::size_t kMaxRecordText = 254;

std::string serialText(const X509* cert, SerialRule rule) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  const std::span content(ASN1_STRING_get0_data(serial),
                          static_cast<std::size_t>(ASN1_STRING_length(serial)));
  // OpenSSL holds the serial's magnitude without the DER sign byte, so an INTEGER encoded as 00 90
  // 01 arrives as 90 01. Token puts the 00 back in front; a serial starting with 7F needs none
  // under either rule.
  const bool pad = rule == SerialRule::Token && !content.empty() && content[0] >= 0x80;
  return (pad ? "00" : "") + hexText(content);
}

// Each number of an OID is spread over bytes of seven bits, the high bit meaning that more follow.
// The bytes 2A 86 48 give "1.2.840": 2A is 42, thus 1 and 2, and 86 48 is 6 * 128 + 72. A number
// whose last byte is missing is dropped, and empty content gives an empty text.
std::string oidText(std::span<const unsigned char> content) {
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  for (unsigned char byte : content) {
    value = value << 7 | (byte & 0x7F);
    if (byte & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * arc + second. Under arc 2 the second may exceed
      // 39, so everything from 80 up belongs there: 1079 becomes "2.999".
      const std::uint64_t arc = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(arc) + "." + std::to_string(value - arc * 40);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

}  // namespace

HiCertTable parseSubjectDirectoryAttributes(std::span<const unsigned char> der) {
  HiCertTable table;
  std::size_t record = 0;
  bool afterSet = false;
  std::size_t pos = 0;
  // Definite lengths only; an element that claims more than is left ends the walk.
  while (pos + 2 <= der.size() && record < table.size()) {
    const unsigned char tag = der[pos];
    std::size_t header = 2;
    std::size_t length = der[pos + 1];
    // In the long form the low seven bits count the length bytes that follow: 82 01 2C is 1 * 256
    // + 44 = 300. A count of 0 is the indefinite form and ends the walk.
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > sizeof(std::size_t) || pos + 2 + count > der.size()) break;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = length << 8 | der[pos + 2 + i];
      header += count;
    }
    // Only the header of a SEQUENCE or SET is stepped over, so its children come next in the same
    // flat loop and no nesting depth is kept.
    if (tag == 0x30 || tag == 0x31) {
      afterSet = tag == 0x31;
      pos += header;
      continue;
    }
    // The header is known to fit by now, so the subtraction cannot wrap below zero.
    if (length > der.size() - pos - header) break;
    const auto content = der.subspan(pos + header, length);
    if (tag == 0x06 || tag == 0x0C || tag == 0x13) {
      std::string text =
          tag == 0x06 ? oidText(content) : std::string(content.begin(), content.end());
      text.resize(std::min(text.size(), kMaxRecordText));
      // A SET before the element makes it the record's value (and finishes the record);
      // otherwise it names the attribute.
      if (afterSet) {
        table[record++].value = std::move(text);
      } else {
        table[record].oid = std::move(text);
      }
    }
    // Just the first element of a SET counts as its value. A further text there lands in the next
    // record's oid, where the next attribute's OID overwrites it.
    afterSet = false;
    pos += header + length;
  }
  return table;
}

std::string certificateBase64(const X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  // i2d_X509 allocates the buffer because der was null; the owner releases it on both returns.
  const ossl::Memory<> owner(der);
  if (length <= 0) return {};
  return base64Encode(std::span<const unsigned char>(der, static_cast<std::size_t>(length)));
}

ExtractedCert extractCertFields(const X509* cert, SerialRule rule) {
  ExtractedCert out;
  out.fields.base64 = certificateBase64(cert);
  // The search starts at -1 to include the first extension. A negative answer leaves hiCert with
  // its empty records, which is no error.
  const int index = X509_get_ext_by_NID(cert, NID_subject_directory_attributes, -1);
  if (index >= 0) {
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, index));
    out.hiCert = parseSubjectDirectoryAttributes(std::span(
        ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))));
  }
  out.fields.serial = serialText(cert, rule);
  out.fields.subject = nameText(X509_get_subject_name(cert));
  out.fields.issuer = nameText(X509_get_issuer_name(cert));
  out.fields.notBefore = certTimeText(X509_get0_notBefore(cert));
  out.fields.notAfter = certTimeText(X509_get0_notAfter(cert));
  return out;
}

std::optional<ExtractedCert> extractCertFields(std::optional<std::string_view> base64,
                                               SerialRule rule) {
  if (!base64) {
    setLastError(err::CertParse, "input base64X509 data error!!");
    return std::nullopt;
  }
  const auto der = base64DecodeCertificate(*base64);
  // d2i_X509 advances the pointer it is given, so it gets a copy. A text that does not decode
  // skips the parser and ends in the same error as one that is no certificate.
  const unsigned char* cursor = der ? der->data() : nullptr;
  ossl::Ptr<X509> cert(der ? d2i_X509(nullptr, &cursor, static_cast<long>(der->size())) : nullptr);
  if (!cert) {
    setLastError(err::CertParse, "openssl d2i_X509 error!!");
    return std::nullopt;
  }
  return extractCertFields(cert.get(), rule);
}

std::string certFingerprint(std::string_view base64) {
  const auto der = base64DecodeCertificate(base64);
  if (!der) return {};
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(der->data(), der->size(), digest);
  return base64Encode(std::span<const unsigned char>(digest));
}

}  // namespace pkcs11comp
