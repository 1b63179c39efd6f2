// The flat exports that the agent binds by name. Texts come back as BSTRs the caller frees.
#include "capicomp/facades/export_support.h"
#include "capicomp/install/accept_pkcs7.h"
#include "capicomp/keys/enrolment.h"
#include "capicomp/keys/provider_choice.h"
#include "capicomp/state/last_error.h"
#include "capicomp/stores/cert_fields.h"

using namespace capicomp;

// Reads the stored code without changing it, so repeated calls agree until another operation sets
// it.
CAPICOMP_EXPORT std::int32_t GetErrorCode() { return processComponent().errorCode; }

CAPICOMP_EXPORT BSTR GetErrorMsg() {
  // Should building the message throw, guardedText stores 5001 or 5002 over the code being
  // described, so read GetErrorCode first.
  return guardedText([](Component& c) { return errorMessage(c); });
}

CAPICOMP_EXPORT std::int32_t GetCapiErrorCode() {
  // The cast keeps the low 32 bits: 0x80090016 reaches the caller as -2146893802.
  return static_cast<std::int32_t>(processComponent().capiErrorCode);
}

CAPICOMP_EXPORT BSTR GetCapiErrorMsg() {
  return guardedText([](Component& c) { return capiErrorMessage(c); });
}

// The capicomp:: prefix is needed: the export has the same name, and the bare name would leave
// guardedText unable to tell which function is meant.
CAPICOMP_EXPORT BSTR GetCertB64() { return guardedText(capicomp::GetCertB64); }
CAPICOMP_EXPORT BSTR GetCertSubject() { return guardedText(capicomp::GetCertSubject); }
CAPICOMP_EXPORT BSTR GetCertSubjectCN() { return guardedText(capicomp::GetCertSubjectCN); }
CAPICOMP_EXPORT BSTR GetCertIssuer() { return guardedText(capicomp::GetCertIssuer); }
CAPICOMP_EXPORT BSTR GetCertSerial() { return guardedText(capicomp::GetCertSerial); }
CAPICOMP_EXPORT BSTR GetCertNotBefore() { return guardedText(capicomp::GetCertNotBefore); }
CAPICOMP_EXPORT BSTR GetCertNotAfter() { return guardedText(capicomp::GetCertNotAfter); }
CAPICOMP_EXPORT BSTR GetCertFinger() { return guardedText(capicomp::GetCertFinger); }

// guardedCode passes the usage bits through unchanged and touches errorCode only when an exception
// escapes.
CAPICOMP_EXPORT std::int32_t GetCertKeyUsage() { return guardedCode(capicomp::GetCertKeyUsage); }

// Key generation, requests and installation.
CAPICOMP_EXPORT Number SetProviderName(Text strProviderName) {
  return guardedCode([&](Component& c) {
    // The temporary TextArgument lives until the call returns and is then wiped, so the view must
    // not be kept beyond the operation.
    return capicomp::SetProviderName(c, TextArgument(strProviderName).view());
  });
}
CAPICOMP_EXPORT BSTR CreatePKCS10(Text commonName, Number keyBits, Number genKeyFlags) {
  return guardedText([&](Component& c) {
    // The name is passed as a view of the caller's own UTF-16 buffer, with no conversion; null
    // becomes an empty view.
    return capicomp::CreatePKCS10(c, wideArgument(commonName), keyBits, genKeyFlags);
  });
}
CAPICOMP_EXPORT Number CreatePKCS10Pair(Text commonName, Number keyBits, Number genKeyFlags) {
  return guardedCode([&](Component& c) {
    return capicomp::CreatePKCS10Pair(c, wideArgument(commonName), keyBits, genKeyFlags);
  });
}
// Takes no arguments: the operation has only the shared component object to work from, so the
// result depends on earlier calls.
CAPICOMP_EXPORT BSTR GetCsrForSign() { return guardedText(capicomp::GetCsrForSign); }
CAPICOMP_EXPORT BSTR GetCsrForEncrypt() { return guardedText(capicomp::GetCsrForEncrypt); }
CAPICOMP_EXPORT Number AcceptPKCS7(Text strPkcs7) {
  // The conversion to UTF-8 happens inside the lambda, so running out of memory there also becomes
  // 5002 instead of crossing the C boundary.
  return guardedCode(
      [&](Component& c) { return capicomp::AcceptPKCS7(c, TextArgument(strPkcs7).view()); });
}
