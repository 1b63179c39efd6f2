// The flat exports of PKCS#1 and PKCS#7 signing. The text goes in as UTF-16, since its code
// units are what is signed unless the flags ask for the narrow text.
#include "capicomp/facades/export_support.h"
#include "capicomp/sign/sign_pkcs1.h"
#include "capicomp/sign/sign_pkcs7.h"

using namespace capicomp;

CAPICOMP_EXPORT BSTR SignPkcs1(const char16_t* strContent, std::int32_t dwFlags) {
  return guardedText(
      [&](Component& c) { return capicomp::SignPkcs1(c, wideArgument(strContent), dwFlags); });
}
CAPICOMP_EXPORT BSTR SignPkcs7(const char16_t* strContent, std::int32_t dwFlags) {
  return guardedText(
      [&](Component& c) { return capicomp::SignPkcs7(c, wideArgument(strContent), dwFlags); });
}
