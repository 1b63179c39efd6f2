/*
 * Decodes one DER certificate in the constructor and answers text, date and validity queries from
 * the parsed object and the kept bytes. Decoding is decided once: each query tests certificate_
 * first and gives empty text, or kExpired for validity, when there is none. Names are rendered by
 * the X.500 helpers and then cut by characters, and dates pass through toTime before they are
 * formatted or compared.
 */
#include "capicomp/stores/cert_info.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <cstdio>

#include "capicomp/state/hex.h"
#include "capicomp/stores/x500_name.h"
#include "platform/ossl.h"
#include "platform/store/status.h"

namespace capicomp {
namespace {

constexpr std::size_t kMaxNameCharacters = 511;
constexpr std::size_t kMaxCommonNameCharacters = 99;

// Cuts UTF-8 text after `limit` code points.
std::string limitCharacters(std::string text, std::size_t limit) {
  // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut falls on a
  // lead byte and never splits a character. With limit 2, the bytes 41 C3 A9 42 reach the limit at
  // index 3 and keep the first three bytes.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

bool toTime(const ASN1_TIME* time, std::time_t& out) {
  std::tm utc{};
  // ASN1_TIME_to_tm reads a null time as the current time, so null has to be refused before the
  // call.
  if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return false;
  // The broken-down time is UTC; mktime would read it as local time and shift the result by the
  // zone offset.
  out = ::timegm(&utc);
  return true;
}

std::string formatDate(const ASN1_TIME* time, DateForm form) {
  std::time_t seconds = 0;
  std::tm local{};
  if (!toTime(time, seconds) || !::localtime_r(&seconds, &local)) return {};
  const int year = local.tm_year + 1900, month = local.tm_mon + 1;
  char text[48];
  switch (form) {
    case DateForm::kCompact:
      std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
      break;
    case DateForm::kShort:
      std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, month, local.tm_mday);
      break;
    case DateForm::kFull:
      std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", year, month, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
      break;
  }
  return text;
}

}  // namespace

CertInfo::CertInfo(std::span<const std::uint8_t> der) : der_(der) {
  const unsigned char* cursor = der_.data();
  const long length = static_cast<long>(der_.size());
  certificate_.reset(d2i_X509(nullptr, &cursor, length));
  // d2i_X509 moves the cursor past what it parsed, so a cursor short of the end means trailing
  // bytes, and the input is refused as not being one whole certificate.
  if (certificate_ && cursor != der_.data() + der_.size()) certificate_.reset();
  if (!certificate_) {
    decodeError_ = platform::NTE_BAD_DATA;
    return;
  }
  const std::uint32_t usage = X509_get_key_usage(certificate_.get());
  // OpenSSL returns UINT32_MAX when the extension is absent; it becomes 0 so that bit tests do not
  // see every usage as set. The mask drops decipher only (0x8000), which lies outside the first
  // byte.
  keyUsage_ = usage == UINT32_MAX ? 0 : static_cast<std::uint8_t>(usage & 0xFF);
}

std::string CertInfo::serial() const {
  if (!certificate_) return {};
  // The encoded content bytes, so that a serial that needs a leading zero byte shows it.
  unsigned char* encoded = nullptr;
  const int total = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate_.get()), &encoded);
  const ossl::Memory<> owner(encoded);
  if (total <= 0) return {};
  // The encoding is tag, length, content; ASN1_get_object moves this pointer to the content while
  // owner still frees the start. Serial 128 is encoded as 02 02 00 80 and gives "0080".
  const unsigned char* content = encoded;
  long contentLength = 0;
  int tag = 0, cls = 0;
  // Bit 0x80 of the return value marks a malformed header.
  if (ASN1_get_object(&content, &contentLength, &tag, &cls, total) & 0x80) return {};
  return hexEncode({content, static_cast<std::size_t>(contentLength)});
}

std::string CertInfo::subject() const {
  if (!certificate_) return {};
  return limitCharacters(x500Name(X509_get_subject_name(certificate_.get())), kMaxNameCharacters);
}

std::string CertInfo::issuer() const {
  if (!certificate_) return {};
  return limitCharacters(x500Name(X509_get_issuer_name(certificate_.get())), kMaxNameCharacters);
}

std::string CertInfo::subjectCN() const {
  if (!certificate_) return {};
  return limitCharacters(nameAttribute(X509_get_subject_name(certificate_.get()), NID_commonName),
                         kMaxCommonNameCharacters);
}

std::string CertInfo::issuerCN() const {
  if (!certificate_) return {};
  return limitCharacters(nameAttribute(X509_get_issuer_name(certificate_.get()), NID_commonName),
                         kMaxCommonNameCharacters);
}

std::string CertInfo::notBefore(DateForm form) const {
  return certificate_ ? formatDate(X509_get0_notBefore(certificate_.get()), form) : std::string();
}

std::string CertInfo::notAfter(DateForm form) const {
  return certificate_ ? formatDate(X509_get0_notAfter(certificate_.get()), form) : std::string();
}

std::string CertInfo::thumbprint() const {
  if (!certificate_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der_.data(), der_.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return hexEncode({digest, length});
}

Validity CertInfo::validityAt(std::time_t when) const {
  std::time_t from = 0, until = 0;
  if (!certificate_ || !toTime(X509_get0_notBefore(certificate_.get()), from) ||
      !toTime(X509_get0_notAfter(certificate_.get()), until)) {
    // Without a certificate or two readable dates there is no period to test, so the answer is the
    // refusing one.
    return Validity::kExpired;
  }
  // Both ends belong to the period: a time equal to either date is valid.
  if (when < from) return Validity::kNotYetValid;
  if (when > until) return Validity::kExpired;
  return Validity::kValid;
}

}  // namespace capicomp
