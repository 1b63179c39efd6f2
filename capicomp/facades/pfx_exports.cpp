// The flat exports of PFX import, query, export and password change.
#include "capicomp/facades/export_support.h"
#include "capicomp/pfxops/default_file_name.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/pfxops/pfx_export.h"
#include "capicomp/pfxops/pfx_import.h"
#include "capicomp/pfxops/pfx_password_change.h"

using namespace capicomp;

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
