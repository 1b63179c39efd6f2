#pragma once
// One X.509 certificate and the text fields the component reports for it. Names are UTF-8;
// dates are the certificate's UTC times in the local time zone.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "capicomp/state/byte_buffer.h"
#include "platform/ossl.h"

namespace capicomp {

enum class DateForm {
  kCompact,  // "%04d%02d%02d%02d%02d%02d"
  kShort,    // "%04d/%02d/%02d"
  kFull,     // "%04d/%02d/%02d %02d:%02d:%02d"
};

enum class Validity { kValid, kExpired, kNotYetValid };

class CertInfo {
 public:
  explicit CertInfo(std::span<const std::uint8_t> der);

  // False when the bytes are not one whole DER certificate; every text form is empty then.
  bool decoded() const { return static_cast<bool>(certificate_); }
  // The system error of a failed decoding, 0 otherwise.
  std::uint32_t decodeError() const { return decodeError_; }
  const ByteBuffer& der() const { return der_; }
  X509* certificate() const { return certificate_.get(); }
  // The first byte of the key-usage extension (0x80 digital signature ... 0x01 encipher
  // only), 0 without the extension.
  std::uint8_t keyUsage() const { return keyUsage_; }

  // The serial number's encoded bytes as upper-case hex, most significant first.
  std::string serial() const;
  std::string subject() const;  // at most 511 characters
  std::string issuer() const;
  std::string subjectCN() const;  // at most 99 characters
  std::string issuerCN() const;
  std::string notBefore(DateForm form) const;
  std::string notAfter(DateForm form) const;
  // SHA-1 of the DER certificate, 40 upper-case hex digits.
  std::string thumbprint() const;
  Validity validityAt(std::time_t when) const;

 private:
  ByteBuffer der_;
  ossl::Ptr<X509> certificate_;
  std::uint8_t keyUsage_ = 0;
  std::uint32_t decodeError_ = 0;
};

}  // namespace capicomp
