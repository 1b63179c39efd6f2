// The flat exports of signer selection.
#include "capicomp/facades/export_support.h"
#include "capicomp/signer/signer_selection.h"

using namespace capicomp;

CAPICOMP_EXPORT std::int32_t SelectSigner(const char16_t* certFilter, std::int32_t dwFlags,
                                          std::int32_t dwKeyUsage) {
  // The filter is converted inside the lambda, so a failure of the conversion falls under
  // guardedCode just like one in the selection itself.
  return guardedCode([&](Component& c) {
    return capicomp::SelectSigner(c, TextArgument(certFilter).view(), dwFlags, dwKeyUsage);
  });
}

// Adds a PFX path, name and password and a verify time to the arguments of SelectSigner. The five
// texts have one type, so only their order tells them apart.
CAPICOMP_EXPORT std::int32_t SelectSignerEx(const char16_t* certFilter, const char16_t* strPfxPath,
                                            const char16_t* strPfxName, const char16_t* strPasswd,
                                            const char16_t* strVerifyTime, std::int32_t dwFlags,
                                            std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::SelectSignerEx(c, TextArgument(certFilter).view(),
                                    TextArgument(strPfxPath).view(),
                                    TextArgument(strPfxName).view(), TextArgument(strPasswd).view(),
                                    TextArgument(strVerifyTime).view(), dwFlags, dwKeyUsage);
  });
}

// dwUseRemembered is a number standing where SelectSignerEx has the password text, so no password
// enters through this call.
CAPICOMP_EXPORT std::int32_t SelectSignerEx2(const char16_t* certFilter, const char16_t* strPfxPath,
                                             const char16_t* strPfxName,
                                             std::int32_t dwUseRemembered,
                                             const char16_t* strVerifyTime, std::int32_t dwFlags,
                                             std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::SelectSignerEx2(c, TextArgument(certFilter).view(),
                                     TextArgument(strPfxPath).view(),
                                     TextArgument(strPfxName).view(), dwUseRemembered,
                                     TextArgument(strVerifyTime).view(), dwFlags, dwKeyUsage);
  });
}

// One rule number takes the place of the flags and key usage of SelectSigner, which a caller
// cannot set through this entry.
CAPICOMP_EXPORT std::int32_t SelectSignerQRB(const char16_t* certFilter, std::int32_t dwMediaRule) {
  return guardedCode([&](Component& c) {
    return capicomp::SelectSignerQRB(c, TextArgument(certFilter).view(), dwMediaRule);
  });
}

// No argument has to be converted, so the function itself is passed and the guard supplies the
// component.
CAPICOMP_EXPORT BSTR GetSignerPfxFilePath() { return guardedText(capicomp::GetSignerPfxFilePath); }
CAPICOMP_EXPORT BSTR GetSignerPfxFileName() { return guardedText(capicomp::GetSignerPfxFileName); }
// Goes through guardedCode because its result is a number, while the two getters above return text
// through guardedText.
CAPICOMP_EXPORT std::int32_t GetPortEx() { return guardedCode(capicomp::GetPortEx); }
