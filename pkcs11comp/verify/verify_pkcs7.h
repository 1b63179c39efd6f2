#pragma once
// VerifyPKCS7 and the getters of its results. Results and hiCertTable are replaced only by
// a verification that succeeds (see VerifyPKCS7 for the one partial case).

#include <optional>
#include <string>
#include <string_view>

namespace pkcs11comp {

// Checks a Base64 SignedData carrying its content and one signer against the certificate
// it carries. On success the content, the signer's certificate texts and hiCertTable are
// replaced. If the signer certificate then fails field extraction (a DER over 4096 bytes),
// that code is returned with the content and certificate Base64 already replaced.
int VerifyPKCS7(std::optional<std::string_view> toVerifyData);

std::string GetVerifiedContent();
std::string GetVerifiedCertB64();
std::string GetVerifiedCertSerial();
std::string GetVerifiedCertSubject();
std::string GetVerifiedCertIssuer();
std::string GetVerifiedCertNotBefore();
std::string GetVerifiedCertNotAfter();

}  // namespace pkcs11comp
