// The flat exports that the agent binds by name. Texts come back as BSTRs the caller frees.
#include "capicomp/facades/export_support.h"
#include "capicomp/pfxops/default_file_name.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/pfxops/pfx_export.h"
#include "capicomp/pfxops/pfx_import.h"
#include "capicomp/pfxops/pfx_password_change.h"
#include "capicomp/sign/sign_pkcs1.h"
#include "capicomp/sign/sign_pkcs7.h"
#include "capicomp/state/last_error.h"
#include "capicomp/stores/cert_fields.h"

using namespace capicomp;

CAPICOMP_EXPORT std::int32_t GetErrorCode() { return processComponent().errorCode; }

CAPICOMP_EXPORT BSTR GetErrorMsg() {
  return guardedText([](Component& c) { return errorMessage(c); });
}

CAPICOMP_EXPORT std::int32_t GetCapiErrorCode() {
  return static_cast<std::int32_t>(processComponent().capiErrorCode);
}

CAPICOMP_EXPORT BSTR GetCapiErrorMsg() {
  return guardedText([](Component& c) { return capiErrorMessage(c); });
}

CAPICOMP_EXPORT BSTR GetCertB64() { return guardedText(capicomp::GetCertB64); }
CAPICOMP_EXPORT BSTR GetCertSubject() { return guardedText(capicomp::GetCertSubject); }
CAPICOMP_EXPORT BSTR GetCertSubjectCN() { return guardedText(capicomp::GetCertSubjectCN); }
CAPICOMP_EXPORT BSTR GetCertIssuer() { return guardedText(capicomp::GetCertIssuer); }
CAPICOMP_EXPORT BSTR GetCertSerial() { return guardedText(capicomp::GetCertSerial); }
CAPICOMP_EXPORT BSTR GetCertNotBefore() { return guardedText(capicomp::GetCertNotBefore); }
CAPICOMP_EXPORT BSTR GetCertNotAfter() { return guardedText(capicomp::GetCertNotAfter); }
CAPICOMP_EXPORT BSTR GetCertFinger() { return guardedText(capicomp::GetCertFinger); }

CAPICOMP_EXPORT std::int32_t GetCertKeyUsage() { return guardedCode(capicomp::GetCertKeyUsage); }

CAPICOMP_EXPORT std::int32_t PresetPasswdLengthRange(std::int32_t min, std::int32_t max) {
  return guardedCode([&](Component& c) { return capicomp::PresetPasswdLengthRange(c, min, max); });
}
CAPICOMP_EXPORT std::int32_t SetDefaultPfxFileName(const char16_t* strPrefix) {
  return guardedCode([&](Component& c) {
    return capicomp::SetDefaultPfxFileName(c, TextArgument(strPrefix).view());
  });
}
CAPICOMP_EXPORT std::int32_t ImportPfxToIE(const char16_t* strPfxPath, const char16_t* strPfxName,
                                           const char16_t* strPasswd, std::int32_t dwFlags,
                                           std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    const TextArgument path(strPfxPath), name(strPfxName), password(strPasswd);
    return capicomp::ImportPfxToIE(c, path.view(), name.view(), password.view(), dwFlags,
                                   dwKeyUsage);
  });
}
CAPICOMP_EXPORT std::int32_t QueryPfxInfo(const char16_t* strPfxPath, const char16_t* strPfxName,
                                          const char16_t* strPasswd, std::int32_t dwFlags,
                                          std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    const TextArgument path(strPfxPath), name(strPfxName), password(strPasswd);
    return capicomp::QueryPfxInfo(c, path.view(), name.view(), password.view(), dwFlags,
                                  dwKeyUsage);
  });
}
CAPICOMP_EXPORT BSTR GetImportedPfxFilePath() {
  return guardedText(capicomp::GetImportedPfxFilePath);
}
CAPICOMP_EXPORT BSTR GetImportedPfxFileName() {
  return guardedText(capicomp::GetImportedPfxFileName);
}
CAPICOMP_EXPORT std::int32_t ExportPfxFromIE(const char16_t* strSubject, const char16_t* strPfxPath,
                                             const char16_t* strPassword, std::int32_t dwFlags,
                                             std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    const TextArgument subject(strSubject), path(strPfxPath), password(strPassword);
    return capicomp::ExportPfxFromIE(c, subject.view(), path.view(), password.view(), dwFlags,
                                     dwKeyUsage);
  });
}
CAPICOMP_EXPORT BSTR GetExportedPfxFilePath() {
  return guardedText(capicomp::GetExportedPfxFilePath);
}
CAPICOMP_EXPORT BSTR GetExportedPfxFileName() {
  return guardedText(capicomp::GetExportedPfxFileName);
}
CAPICOMP_EXPORT std::int32_t ChangePfxPasswd(const char16_t* strPfxPath, const char16_t* strPfxName,
                                             const char16_t* strOldPass, const char16_t* strNewPass,
                                             std::int32_t dwFlags) {
  return guardedCode([&](Component& c) {
    const TextArgument path(strPfxPath), name(strPfxName), oldPass(strOldPass), newPass(strNewPass);
    return capicomp::ChangePfxPasswd(c, path.view(), name.view(), oldPass.view(), newPass.view(),
                                     dwFlags);
  });
}
CAPICOMP_EXPORT std::int32_t ChangePfxPasswdEx(
    const char16_t* strPfxPath, const char16_t* strPfxName, const char16_t* strOldPass,
    const char16_t* strNewPass, std::int32_t dwUpdateSigner, std::int32_t dwReserved) {
  return guardedCode([&](Component& c) {
    const TextArgument path(strPfxPath), name(strPfxName), oldPass(strOldPass), newPass(strNewPass);
    return capicomp::ChangePfxPasswdEx(c, path.view(), name.view(), oldPass.view(), newPass.view(),
                                       dwUpdateSigner, dwReserved);
  });
}
CAPICOMP_EXPORT BSTR SignPkcs1(const char16_t* strContent, std::int32_t dwFlags) {
  return guardedText(
      [&](Component& c) { return capicomp::SignPkcs1(c, wideArgument(strContent), dwFlags); });
}
CAPICOMP_EXPORT BSTR SignPkcs7(const char16_t* strContent, std::int32_t dwFlags) {
  return guardedText(
      [&](Component& c) { return capicomp::SignPkcs7(c, wideArgument(strContent), dwFlags); });
}
