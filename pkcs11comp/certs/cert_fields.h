#pragma once
// Field extraction: the texts of a certificate and the subject directory attributes that
// feed hiCertTable. Serves certificate selection and the verified signer of a PKCS#7
// verification.

#include <optional>
#include <span>
#include <string_view>

#include "pkcs11comp/state/component_state.h"

namespace pkcs11comp {

enum class SerialRule {
  Token,  // "00" in front when the first content byte is 0x80 or more
  Plain,  // the content bytes as they are
};

struct ExtractedCert {
  CertFields fields;
  HiCertTable hiCert;  // empty records when the certificate has no such attributes
};

// base64Encode of the certificate's DER.
std::string certificateBase64(const X509* cert);

// From a decoded certificate.
ExtractedCert extractCertFields(const X509* cert, SerialRule rule);
// From a Base64 text (at most 4096 decoded bytes). On failure sets the last error and
// returns nullopt: 36880 "input base64X509 data error!!" for a missing text, 36880 "openssl
// d2i_X509 error!!" for a text that does not decode into a certificate.
std::optional<ExtractedCert> extractCertFields(std::optional<std::string_view> base64,
                                               SerialRule rule);

// base64Encode of the SHA-1 of the decoded certificate text (28 characters).
std::string certFingerprint(std::string_view base64);

// Walks the DER value of a subject directory attributes extension into three records:
// each attribute's OID, then its first value.
HiCertTable parseSubjectDirectoryAttributes(std::span<const unsigned char> der);

}  // namespace pkcs11comp
