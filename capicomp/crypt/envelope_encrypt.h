#pragma once
// PKCS#7 EnvelopedData addressed to certificates.

#include <cstdint>
#include <string>
#include <string_view>

#include "capicomp/state/component.h"

namespace capicomp {

// Content-encryption choice of CertEncryptPkcs7: 1 DES-CBC, 2 RC4 (128-bit key), any other
// value Triple DES CBC.
inline constexpr std::int32_t kEnvelopeDes = 1;
inline constexpr std::int32_t kEnvelopeRc4 = 2;

// Base64 of the DER message for every certificate of `strCertB64`: one certificate, or the
// certificates of a PKCS#7 message (each distinct one once), Base64 or framed by the
// certificate or PKCS #7 PEM markers. Empty text on failure: 5005 for an empty text or
// recipient, 1500 in protected mode, 5040 when the recipients are not a certificate or a
// message carrying certificates, 9004 when encryption fails (a recipient key that is not RSA).
std::string CertEncryptPkcs7(Component& component, std::u16string_view strPlainText,
                             std::string_view strCertB64, std::int32_t iAlgorithm,
                             std::int32_t dwFlags);

}  // namespace capicomp
