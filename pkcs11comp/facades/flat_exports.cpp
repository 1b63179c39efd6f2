#include "pkcs11comp/facades/flat_exports.h"

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/crypt/cert_encrypt.h"
#include "pkcs11comp/crypt/sym_crypt.h"
#include "pkcs11comp/facades/boundary.h"
#include "pkcs11comp/sign/hash.h"
#include "pkcs11comp/sign/sign_pkcs1.h"
#include "pkcs11comp/sign/sign_pkcs7.h"
#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/state/diagnostics.h"
#include "pkcs11comp/token/module_host.h"
#include "pkcs11comp/token/token_layer.h"
#include "pkcs11comp/verify/verify_pkcs7.h"

namespace c = pkcs11comp;
using c::facades::guardNumber;
using c::facades::guardText;
using c::facades::TextArgument;
using c::facades::wideArgument;

extern "C" {

std::int32_t SetTokenType(std::int32_t type) {
  return guardNumber([&] { return c::token::SetTokenType(type); });
}
std::int32_t GetCardType() { return guardNumber(c::token::GetCardType); }
std::int32_t GetCardStatus() { return guardNumber(c::token::GetCardStatus); }
std::int32_t Login(const char16_t* PINCode, const char16_t* PfxPath) {
  return guardNumber([&] {
    // Named objects, because the views passed on point into them; the copies are wiped when the
    // lambda returns.
    const TextArgument pin(PINCode), path(PfxPath);
    return c::token::Login(pin.view(), path.view());
  });
}
std::int32_t Logout() { return guardNumber(c::token::Logout); }

std::int32_t SelectCert(std::int32_t CertType) {
  // The c:: prefix is essential here and in the functions below: without it the name would mean
  // this exported function, which would call itself.
  return guardNumber([&] { return c::SelectCert(CertType); });
}
// An empty field gives an empty BSTR, while null means that the call failed.
BSTR GetCertFinger() { return guardText(c::GetCertFinger); }
BSTR GetSelectedCertB64() { return guardText(c::GetSelectedCertB64); }
BSTR GetSelectedCertSerial() { return guardText(c::GetSelectedCertSerial); }
BSTR GetSelectedCertSubject() { return guardText(c::GetSelectedCertSubject); }
BSTR GetSelectedCertIssuer() { return guardText(c::GetSelectedCertIssuer); }
BSTR GetSelectedCertNotBefore() { return guardText(c::GetSelectedCertNotBefore); }
BSTR GetSelectedCertNotAfter() { return guardText(c::GetSelectedCertNotAfter); }
BSTR GetHiCertType() { return guardText(c::GetHiCertType); }
BSTR GetHiCertTailCitizenID() { return guardText(c::GetHiCertTailCitizenID); }
BSTR GetHiCertUniformOrganizationID() { return guardText(c::GetHiCertUniformOrganizationID); }
BSTR GetCardPriSec() { return guardText(c::GetCardPriSec); }

std::int32_t SignPKCS7(const char16_t* toSigndata) {
  // Passes a view of the caller's own buffer, not a copy. Its length is found by the terminating
  // zero, so the text ends at the first zero character.
  return guardNumber([&] { return c::SignPKCS7(wideArgument(toSigndata)); });
}
std::int32_t SignPKCS7UTF8(const char16_t* text) {
  return guardNumber([&] { return c::SignPKCS7UTF8(wideArgument(text)); });
}
std::int32_t SignPKCS7ByFile(const char16_t* toSignFilePath) {
  // The temporary lives until the whole call expression is finished, so its view stays valid while
  // the file is signed.
  return guardNumber([&] { return c::SignPKCS7ByFile(TextArgument(toSignFilePath).view()); });
}
std::int32_t SignPKCS7ByBigFile(const char16_t* toSignFilePath) {
  // Here the path stays UTF-16, unlike in SignPKCS7ByFile.
  return guardNumber([&] { return c::SignPKCS7ByBigFile(wideArgument(toSignFilePath)); });
}
BSTR GetPKCS7Data() { return guardText(c::GetPKCS7Data); }

BSTR GetGPKICardNo() { return guardText(c::GetGPKICardNo); }
std::int32_t readGPKIUserData(const char16_t* l_uchptrUserPIN, const char16_t* l_uchptrSNO) {
  return guardNumber([&] {
    const TextArgument pin(l_uchptrUserPIN), sno(l_uchptrSNO);
    // Codes from the card library pass through unchanged. A card type other than 1 answers 0
    // without reading anything, so 0 alone does not prove that there is data.
    return c::readGPKIUserData(pin.view(), sno.view());
  });
}
BSTR getGPKIUserData() { return guardText(c::getGPKIUserData); }

std::int32_t VerifyPKCS7(const char16_t* toVerifyData) {
  // The message is converted to UTF-8 first, since the inner function takes narrow text.
  return guardNumber([&] { return c::VerifyPKCS7(TextArgument(toVerifyData).view()); });
}
BSTR GetVerifiedContent() { return guardText(c::GetVerifiedContent); }
BSTR GetVerifiedCertB64() { return guardText(c::GetVerifiedCertB64); }
BSTR GetVerifiedCertSerial() { return guardText(c::GetVerifiedCertSerial); }
BSTR GetVerifiedCertSubject() { return guardText(c::GetVerifiedCertSubject); }
BSTR GetVerifiedCertIssuer() { return guardText(c::GetVerifiedCertIssuer); }
BSTR GetVerifiedCertNotBefore() { return guardText(c::GetVerifiedCertNotBefore); }
BSTR GetVerifiedCertNotAfter() { return guardText(c::GetVerifiedCertNotAfter); }

std::int32_t CertEncrypt(const char16_t* Base64Cert, const char16_t* EncryptData) {
  // The two arguments travel differently: the certificate is Base64 and becomes narrow text, while
  // the data stays UTF-16 because its UTF-16LE bytes are what gets enciphered.
  return guardNumber(
      [&] { return c::CertEncrypt(TextArgument(Base64Cert).view(), wideArgument(EncryptData)); });
}
BSTR GetCertEncryptedData() { return guardText(c::GetCertEncryptedData); }

std::int32_t Hash(const char16_t* Hashdata, std::int32_t type) {
  // The text is passed on as UTF-16, whereas HashFile below converts its path to UTF-8.
  return guardNumber([&] { return c::Hash(wideArgument(Hashdata), type); });
}
std::int32_t HashFile(const char16_t* toFilePath, std::int32_t type) {
  return guardNumber([&] { return c::HashFile(TextArgument(toFilePath).view(), type); });
}
BSTR GetHashedData() { return guardText(c::GetHashedData); }

std::int32_t SymEncrypt(const char16_t* Key, const char16_t* Data) {
  return guardNumber([&] {
    // The 24-byte minimum applies to the UTF-8 form: 24 ASCII letters reach it, and so do 8
    // characters of three bytes each. Only the first 24 bytes take part, so keys that differ later
    // act alike.
    const TextArgument key(Key);
    return c::SymEncrypt(key.view(), wideArgument(Data));
  });
}
std::int32_t SymDecrypt(const char16_t* Key, const char16_t* Base64Data) {
  return guardNumber([&] {
    // Key and ciphertext must go through the same conversion on every call; a key given to
    // SymEncrypt yields the same 24 bytes here.
    const TextArgument key(Key), data(Base64Data);
    return c::SymDecrypt(key.view(), data.view());
  });
}
BSTR GetSymEncryptedData() { return guardText(c::GetSymEncryptedData); }
BSTR GetSymDecryptedData() { return guardText(c::GetSymDecryptedData); }

std::int32_t GetErrorCode() { return guardNumber(c::GetErrorCode); }
BSTR GetErrorMsg() { return guardText(c::GetErrorMsg); }
BSTR GetDLLVersion() { return guardText(c::GetDLLVersion); }

std::int32_t SignPKCS1(const char16_t* toSigndata) {
  // As with SignPKCS7, a null pointer reaches the operation as a missing argument, distinct from
  // an empty text.
  return guardNumber([&] { return c::SignPKCS1(wideArgument(toSigndata)); });
}
BSTR GetPKCS1Data() { return guardText(c::GetPKCS1Data); }

BSTR GetServerAuth() {
  return guardText([] { return std::string(); });
}
std::int32_t VerifyServerResponse(const char16_t*) {
  return guardNumber([] {
    c::resetLastError();
    return 0;
  });
}
BSTR NuvarelTokenInUse() { return guardText(c::token::tokenInUse); }
std::int32_t NuvarelAvoidTokens(const char16_t* heldCards) {
  return guardNumber(
      [&] { return c::token::avoidTokens(TextArgument(heldCards).view().value_or("")); });
}
void SetDiagnosticSink(void (*sink)(void* context, const char* line), void* context) {
  c::setDiagnosticSink(sink, context);
}
void SetModuleCallSeconds(std::int32_t seconds) { c::token::setModuleCallSeconds(seconds); }

}  // extern "C"
