#pragma once
// The flat exports of ZovaPkcs11ATX.dll, the interface the agent calls. Text arguments are
// zero-terminated UTF-16 (a BSTR is accepted) or null for a missing argument; the library
// copies them and never frees them. Text results are new BSTRs that the caller frees with
// SysFreeString; an empty result is an empty BSTR. Numbers are 32-bit signed.
// Nothing else leaves the library (exports.map).

#include <cstdint>

#include "platform/bstr.h"

#define ZOVA_EXPORT __attribute__((visibility("default")))

extern "C" {

ZOVA_EXPORT std::int32_t SetTokenType(std::int32_t type);
ZOVA_EXPORT std::int32_t GetCardType();
ZOVA_EXPORT std::int32_t GetCardStatus();
ZOVA_EXPORT std::int32_t Login(const char16_t* PINCode, const char16_t* PfxPath);
ZOVA_EXPORT std::int32_t Logout();
ZOVA_EXPORT std::int32_t SelectCert(std::int32_t CertType);
ZOVA_EXPORT BSTR GetCertFinger();
ZOVA_EXPORT BSTR GetSelectedCertB64();
ZOVA_EXPORT BSTR GetSelectedCertSerial();
ZOVA_EXPORT BSTR GetSelectedCertSubject();
ZOVA_EXPORT BSTR GetSelectedCertIssuer();
ZOVA_EXPORT BSTR GetSelectedCertNotBefore();
ZOVA_EXPORT BSTR GetSelectedCertNotAfter();
ZOVA_EXPORT BSTR GetHiCertType();
ZOVA_EXPORT BSTR GetHiCertTailCitizenID();
ZOVA_EXPORT BSTR GetHiCertUniformOrganizationID();
// A second name of GetHiCertTailCitizenID.
ZOVA_EXPORT BSTR GetCardPriSec();
// Signs the text's UTF-16LE bytes.
ZOVA_EXPORT std::int32_t SignPKCS7(const char16_t* toSigndata);
// Signs the text's UTF-8 bytes. Not in the agent's table.
ZOVA_EXPORT std::int32_t SignPKCS7UTF8(const char16_t* text);
// An empty path opens the open-file chooser.
ZOVA_EXPORT std::int32_t SignPKCS7ByFile(const char16_t* toSignFilePath);
ZOVA_EXPORT std::int32_t SignPKCS7ByBigFile(const char16_t* toSignFilePath);
ZOVA_EXPORT BSTR GetPKCS7Data();
ZOVA_EXPORT BSTR GetGPKICardNo();
ZOVA_EXPORT std::int32_t readGPKIUserData(const char16_t* l_uchptrUserPIN,
                                          const char16_t* l_uchptrSNO);
ZOVA_EXPORT BSTR getGPKIUserData();
ZOVA_EXPORT std::int32_t VerifyPKCS7(const char16_t* toVerifyData);
ZOVA_EXPORT BSTR GetVerifiedContent();
ZOVA_EXPORT BSTR GetVerifiedCertB64();
ZOVA_EXPORT BSTR GetVerifiedCertSerial();
ZOVA_EXPORT BSTR GetVerifiedCertSubject();
ZOVA_EXPORT BSTR GetVerifiedCertIssuer();
ZOVA_EXPORT BSTR GetVerifiedCertNotBefore();
ZOVA_EXPORT BSTR GetVerifiedCertNotAfter();
ZOVA_EXPORT std::int32_t CertEncrypt(const char16_t* Base64Cert, const char16_t* EncryptData);
ZOVA_EXPORT BSTR GetCertEncryptedData();
ZOVA_EXPORT std::int32_t Hash(const char16_t* Hashdata, std::int32_t type);
// An empty path opens the open-file chooser.
ZOVA_EXPORT std::int32_t HashFile(const char16_t* toFilePath, std::int32_t type);
ZOVA_EXPORT BSTR GetHashedData();
ZOVA_EXPORT std::int32_t SymEncrypt(const char16_t* Key, const char16_t* Data);
ZOVA_EXPORT std::int32_t SymDecrypt(const char16_t* Key, const char16_t* Base64Data);
ZOVA_EXPORT BSTR GetSymEncryptedData();
ZOVA_EXPORT BSTR GetSymDecryptedData();
ZOVA_EXPORT std::int32_t GetErrorCode();
ZOVA_EXPORT BSTR GetErrorMsg();
ZOVA_EXPORT BSTR GetDLLVersion();
ZOVA_EXPORT std::int32_t SignPKCS1(const char16_t* toSigndata);
ZOVA_EXPORT BSTR GetPKCS1Data();
// No server authentication takes place: an empty text, and nothing changes.
ZOVA_EXPORT BSTR GetServerAuth();
// Ignores the response, resets the last error to success and answers 0.
ZOVA_EXPORT std::int32_t VerifyServerResponse(const char16_t* response);
// For the agent's log, not a page: "<module file>, slot <id>, token \"<label>\"" of the token
// GetCardStatus chose, empty when none is current.
ZOVA_EXPORT BSTR NuvarelTokenInUse();
// For the agent, before a GetCardStatus: the cards other sessions hold, one NuvarelTokenInUse
// description a line; they are passed over. Answers 0.
ZOVA_EXPORT std::int32_t NuvarelAvoidTokens(const char16_t* heldCards);
// Where the component's lines for the agent's log go (pkcs11comp/state/diagnostics.h).
ZOVA_EXPORT void SetDiagnosticSink(void (*sink)(void* context, const char* line), void* context);
// The agent's moduleCallSeconds: the deadline of each call into a module host; below 1 the
// default of 120 (pkcs11comp/token/module_host.h).
ZOVA_EXPORT void SetModuleCallSeconds(std::int32_t seconds);

}  // extern "C"
