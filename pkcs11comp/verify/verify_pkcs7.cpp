/*
 * Turns a Base64 signed message into the verified content and signer texts held in the shared
 * ComponentState, which the getters then read. VerifyPKCS7 decodes the text, has
 * checkSignedMessage check it, and writes state only once that check has passed. Each failure goes
 * through the last-error mechanism, and its code is the return value.
 */
#include "pkcs11comp/verify/verify_pkcs7.h"

#include <array>
#include <span>

#include "pkcs11comp/certs/cert_fields.h"
#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/error_codes.h"
#include "pkcs11comp/verify/signed_message_check.h"
#include "platform/ossl.h"

namespace pkcs11comp {
namespace {

// Details of the failures of checkSignedMessage, by SignedMessageStatus.
constexpr std::array<const char*, 6> kStatusDetails{
    "",
    "openssl d2i_PKCS7 error!!",
    "openssl PKCS7_get_signer_info error!!",
    "openssl sk_PKCS7_SIGNER_INFO_num error!!",
    "openssl PKCS7_dataDecode error!!",
    "verify error!!",
};

// The status value is the index, so the table must keep the order of the enum: kNotSigned is 2 and
// picks the PKCS7_get_signer_info text. A new status needs an entry at the same position.
int failWith(SignedMessageStatus status) {
  return fail(err::VerifyFailed, kStatusDetails[static_cast<int>(status)]);
}

}  // namespace

int VerifyPKCS7(std::optional<std::string_view> toVerifyData) {
  ComponentState& state = componentState();
  resetLastError();
  if (!state.cryptoInitialised) return fail(err::NotInitialised, "No init crypto!!");
  if (!toVerifyData || toVerifyData->size() < 2) {
    return fail(err::Parameter, "input base64p7signdata error!!");
  }
  std::optional<Bytes> der = base64Decode(*toVerifyData);
  // Text that is not Base64 is reported just like bytes that do not decode as PKCS#7.
  if (!der) return failWith(SignedMessageStatus::kNotPkcs7);
  // The content of a well-formed message is always shorter than its Base64 text.
  SignedMessage message = checkSignedMessage(*der, toVerifyData->size());
  if (message.status != SignedMessageStatus::kOk) return failWith(message.status);

  // Given a null pointer, i2d_X509 allocates the buffer itself; certOwner then frees it on each
  // way out, the error return included.
  unsigned char* certDer = nullptr;
  const int certLength = i2d_X509(message.signer.get(), &certDer);
  const ossl::Memory<> certOwner(certDer);
  if (certLength <= 0) return fail(err::CertParse, "openssl d2i_X509 error!!");
  const std::string certBase64 =
      base64Encode(std::span<const unsigned char>(certDer, static_cast<std::size_t>(certLength)));

  // Results are replaced from here on. The table is emptied before the extraction, so a
  // certificate that fails it leaves no entries of an earlier signer there.
  state.verifiedContent = base64Encode(message.content);
  state.verifiedCert.base64 = certBase64;
  state.hiCertTable = HiCertTable{};
  std::optional<ExtractedCert> extracted = extractCertFields(certBase64, SerialRule::Plain);
  // Passes on the error code recorded last, so no call that resets it may come between the
  // extraction and this line.
  if (!extracted) return GetErrorCode();
  state.verifiedCert = std::move(extracted->fields);
  state.hiCertTable = std::move(extracted->hiCert);
  return err::Success;
}

// The getters return copies, so a text already fetched is not changed by a later verification.
std::string GetVerifiedContent() { return componentState().verifiedContent; }
std::string GetVerifiedCertB64() { return componentState().verifiedCert.base64; }
std::string GetVerifiedCertSerial() { return componentState().verifiedCert.serial; }
std::string GetVerifiedCertSubject() { return componentState().verifiedCert.subject; }
std::string GetVerifiedCertIssuer() { return componentState().verifiedCert.issuer; }
std::string GetVerifiedCertNotBefore() { return componentState().verifiedCert.notBefore; }
std::string GetVerifiedCertNotAfter() { return componentState().verifiedCert.notAfter; }

}  // namespace pkcs11comp
