// The flat exports of signer selection.
#include <openssl/crypto.h>

#include "capicomp/facades/export_support.h"
#include "capicomp/signer/signer_selection.h"

using namespace capicomp;

namespace {

std::string text(Text argument) { return std::string(TextArgument(argument).view()); }

}  // namespace

CAPICOMP_EXPORT std::int32_t SelectSigner(const char16_t* certFilter, std::int32_t dwFlags,
                                          std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::SelectSigner(c, text(certFilter), dwFlags, dwKeyUsage);
  });
}

CAPICOMP_EXPORT std::int32_t SelectSignerEx(const char16_t* certFilter, const char16_t* strPfxPath,
                                            const char16_t* strPfxName, const char16_t* strPasswd,
                                            const char16_t* strVerifyTime, std::int32_t dwFlags,
                                            std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    std::string password = text(strPasswd);
    const std::int32_t result =
        capicomp::SelectSignerEx(c, text(certFilter), text(strPfxPath), text(strPfxName), password,
                                 text(strVerifyTime), dwFlags, dwKeyUsage);
    OPENSSL_cleanse(password.data(), password.size());
    return result;
  });
}

CAPICOMP_EXPORT std::int32_t SelectSignerEx2(const char16_t* certFilter, const char16_t* strPfxPath,
                                             const char16_t* strPfxName,
                                             std::int32_t dwUseRemembered,
                                             const char16_t* strVerifyTime, std::int32_t dwFlags,
                                             std::int32_t dwKeyUsage) {
  return guardedCode([&](Component& c) {
    return capicomp::SelectSignerEx2(c, text(certFilter), text(strPfxPath), text(strPfxName),
                                     dwUseRemembered, text(strVerifyTime), dwFlags, dwKeyUsage);
  });
}

CAPICOMP_EXPORT std::int32_t SelectSignerQRB(const char16_t* certFilter, std::int32_t dwMediaRule) {
  return guardedCode(
      [&](Component& c) { return capicomp::SelectSignerQRB(c, text(certFilter), dwMediaRule); });
}

CAPICOMP_EXPORT BSTR GetSignerPfxFilePath() { return guardedText(capicomp::GetSignerPfxFilePath); }
CAPICOMP_EXPORT BSTR GetSignerPfxFileName() { return guardedText(capicomp::GetSignerPfxFileName); }
CAPICOMP_EXPORT std::int32_t GetPortEx() { return guardedCode(capicomp::GetPortEx); }
