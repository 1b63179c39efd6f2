// The flat exports of PFX import, query, export and password change.
#include "capicomp/facades/export_support.h"
#include "capicomp/pfxops/default_file_name.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/pfxops/pfx_export.h"
#include "capicomp/pfxops/pfx_import.h"
#include "capicomp/pfxops/pfx_password_change.h"

using namespace capicomp;

// The capicomp:: qualifier keeps the call apart from this export, which has the same name and is
// visible too. The lambda captures by reference, so guardedCode has to run it before this function
// returns.
CAPICOMP_EXPORT std::int32_t PresetPasswdLengthRange(std::int32_t min, std::int32_t max) {
  return guardedCode([&](Component& c) { return capicomp::PresetPasswdLengthRange(c, min, max); });
}
CAPICOMP_EXPORT std::int32_t SetDefaultPfxFileName(const char16_t* strPrefix) {
  return guardedCode([&](Component& c) {
    // TextArgument is a temporary that lives until the end of the full expression, so its view()
    // is valid while the called function runs and dangles afterwards. The callee must copy any
    // text it keeps.
    return capicomp::SetDefaultPfxFileName(c, TextArgument(strPrefix).view());
  });
}
// Path, name and password have one type, so a swap would compile unnoticed. The order here must
// match both the native that calls this export and the function it forwards to.
CAPICOMP_EXPORT std::int32_t ImportPfxToIE(const char16_t* strPfxPath, const char16_t* strPfxName,
                                           const char16_t* strPasswd, std::int32_t dwFlags,
                                           std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::ImportPfxToIE(c, TextArgument(strPfxPath).view(),
                                   TextArgument(strPfxName).view(), TextArgument(strPasswd).view(),
                                   dwFlags, dwKeyUsage);
  });
}
CAPICOMP_EXPORT std::int32_t QueryPfxInfo(const char16_t* strPfxPath, const char16_t* strPfxName,
                                          const char16_t* strPasswd, std::int32_t dwFlags,
                                          std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::QueryPfxInfo(c, TextArgument(strPfxPath).view(),
                                  TextArgument(strPfxName).view(), TextArgument(strPasswd).view(),
                                  dwFlags, dwKeyUsage);
  });
}
// The function needs nothing but the component, so it is passed as it is, without a lambda.
// Unqualified, the name would mean this export as well and could not be passed.
CAPICOMP_EXPORT BSTR GetImportedPfxFilePath() {
  return guardedText(capicomp::GetImportedPfxFilePath);
}
CAPICOMP_EXPORT BSTR GetImportedPfxFileName() {
  return guardedText(capicomp::GetImportedPfxFileName);
}
// The subject comes first and the password third, with no separate file name argument as
// ImportPfxToIE has.
CAPICOMP_EXPORT std::int32_t ExportPfxFromIE(const char16_t* strSubject, const char16_t* strPfxPath,
                                             const char16_t* strPassword, std::int32_t dwFlags,
                                             std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::ExportPfxFromIE(c, TextArgument(strSubject).view(),
                                     TextArgument(strPfxPath).view(),
                                     TextArgument(strPassword).view(), dwFlags, dwKeyUsage);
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
    // All four converted texts, both passwords among them, are alive together during the call and
    // are destroyed when this return statement ends.
    return capicomp::ChangePfxPasswd(
        c, TextArgument(strPfxPath).view(), TextArgument(strPfxName).view(),
        TextArgument(strOldPass).view(), TextArgument(strNewPass).view(), dwFlags);
  });
}
// Ends in dwUpdateSigner and dwReserved where ChangePfxPasswd has dwFlags, so the two are not
// interchangeable; both numbers are handed on unread.
CAPICOMP_EXPORT std::int32_t ChangePfxPasswdEx(
    const char16_t* strPfxPath, const char16_t* strPfxName, const char16_t* strOldPass,
    const char16_t* strNewPass, std::int32_t dwUpdateSigner, std::int32_t dwReserved) {
  return guardedCode([&](Component& c) {
    return capicomp::ChangePfxPasswdEx(c, TextArgument(strPfxPath).view(),
                                       TextArgument(strPfxName).view(),
                                       TextArgument(strOldPass).view(),
                                       TextArgument(strNewPass).view(), dwUpdateSigner, dwReserved);
  });
}
