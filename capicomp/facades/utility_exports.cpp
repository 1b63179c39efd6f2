// The flat exports of the system utilities, the personal-store listing, the ciphers and
// envelopes, and the mobile key record.
#include "capicomp/crypt/envelope_decrypt.h"
#include "capicomp/crypt/envelope_encrypt.h"
#include "capicomp/crypt/symmetric.h"
#include "capicomp/facades/export_support.h"
#include "capicomp/listing/personal_listing.h"
#include "capicomp/mobile/mobile_export.h"
#include "capicomp/system/digest.h"
#include "capicomp/system/host_info.h"
#include "capicomp/system/mac_address.h"
#include "capicomp/system/registry_values.h"

using namespace capicomp;

// With no arguments to convert, the function itself goes to the guard. The capicomp:: prefix is
// needed, since the bare name would mean this export as well.
CAPICOMP_EXPORT BSTR GetMacAddress() { return guardedText(capicomp::GetMacAddress); }
CAPICOMP_EXPORT BSTR GetOSName() { return guardedText(capicomp::GetOSName); }
CAPICOMP_EXPORT BSTR GetUserHomePath() { return guardedText(capicomp::GetUserHomePath); }
CAPICOMP_EXPORT BSTR GetDllVersion() { return guardedText(capicomp::GetDllVersion); }

// The converted name is destroyed once the call expression ends, after RegReadHKCU has returned,
// so the result must own its text and not point into the name.
CAPICOMP_EXPORT BSTR RegReadHKCU(const char16_t* strName) {
  return guardedText(
      [&](Component& c) { return capicomp::RegReadHKCU(c, TextArgument(strName).view()); });
}
CAPICOMP_EXPORT BSTR RegReadHKLM(const char16_t* strName) {
  return guardedText(
      [&](Component& c) { return capicomp::RegReadHKLM(c, TextArgument(strName).view()); });
}
// The value stays a signed 32-bit number through this layer, so a caller's bit pattern 0xFFFFFFFF
// travels as -1.
CAPICOMP_EXPORT std::int32_t RegWriteHKCUInt(const char16_t* strName, std::int32_t dw) {
  return guardedCode(
      [&](Component& c) { return capicomp::RegWriteHKCUInt(c, TextArgument(strName).view(), dw); });
}
CAPICOMP_EXPORT std::int32_t RegWriteHKCUStr(const char16_t* strName, const char16_t* str) {
  return guardedCode([&](Component& c) {
    return capicomp::RegWriteHKCUStr(c, TextArgument(strName).view(), TextArgument(str).view());
  });
}
// wideArgument hands the text over as UTF-16, so "AB" arrives as two code units, 4 bytes.
// Switching to TextArgument, as HashFile uses for its name, would change what the digest function
// receives.
CAPICOMP_EXPORT BSTR Hash(const char16_t* strPlainText, std::int32_t dwFlags) {
  return guardedText(
      [&](Component& c) { return capicomp::Hash(c, wideArgument(strPlainText), dwFlags); });
}
// Only the file's name is converted at this level; opening and reading the file is left to
// capicomp::HashFile.
CAPICOMP_EXPORT BSTR HashFile(const char16_t* strFileName, std::int32_t dwFlags) {
  return guardedText([&](Component& c) {
    return capicomp::HashFile(c, TextArgument(strFileName).view(), dwFlags);
  });
}

CAPICOMP_EXPORT std::int32_t GetIECertCount() { return guardedCode(capicomp::GetIECertCount); }
// The index is forwarded as a signed number with no range check here, so negative values and
// values past the end are left to the called function. The exports below that take an index work
// the same way.
CAPICOMP_EXPORT BSTR GetIECertSerial(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertSerial(c, dwIndex); });
}
CAPICOMP_EXPORT BSTR GetIECertCommonName(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertCommonName(c, dwIndex); });
}
CAPICOMP_EXPORT BSTR GetIECertSubject(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertSubject(c, dwIndex); });
}
CAPICOMP_EXPORT BSTR GetIECertIssuer(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertIssuer(c, dwIndex); });
}
CAPICOMP_EXPORT BSTR GetIECertNotBefore(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertNotBefore(c, dwIndex); });
}
CAPICOMP_EXPORT BSTR GetIECertNotAfter(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertNotAfter(c, dwIndex); });
}
CAPICOMP_EXPORT BSTR GetIECertFinger(std::int32_t dwIndex) {
  return guardedText([&](Component& c) { return capicomp::GetIECertFinger(c, dwIndex); });
}
// The index is all that names the certificate to delete, so the caller has to hold one that still
// refers to the certificate it means.
CAPICOMP_EXPORT std::int32_t DeleteIECert(std::int32_t dwIndex) {
  return guardedCode([&](Component& c) { return capicomp::DeleteIECert(c, dwIndex); });
}

// The plain text stays UTF-16, while the hex password takes the TextArgument route; the two
// converters are not interchangeable in this call.
CAPICOMP_EXPORT BSTR SymEncrypt(const char16_t* strPlainText, const char16_t* strPasswdHex,
                                std::int32_t iAlgorithm, std::int32_t dwFlags) {
  return guardedText([&](Component& c) {
    return capicomp::SymEncrypt(c, wideArgument(strPlainText), TextArgument(strPasswdHex).view(),
                                iAlgorithm, dwFlags);
  });
}
// The cipher goes through TextArgument, unlike the plain text of SymEncrypt, so the first
// arguments of the two exports are not converted alike.
CAPICOMP_EXPORT BSTR SymDecrypt(const char16_t* strCipher, const char16_t* strPasswdHex,
                                std::int32_t iAlgorithm, std::int32_t dwFlags) {
  return guardedText([&](Component& c) {
    return capicomp::SymDecrypt(c, TextArgument(strCipher).view(),
                                TextArgument(strPasswdHex).view(), iAlgorithm, dwFlags);
  });
}
// The content to encrypt keeps its UTF-16 code units, as in SymEncrypt, and only the certificate's
// text goes through TextArgument.
CAPICOMP_EXPORT BSTR CertEncryptPkcs7(const char16_t* strPlainText, const char16_t* strCertB64,
                                      std::int32_t iAlgorithm, std::int32_t dwFlags) {
  return guardedText([&](Component& c) {
    return capicomp::CertEncryptPkcs7(c, wideArgument(strPlainText),
                                      TextArgument(strCertB64).view(), iAlgorithm, dwFlags);
  });
}
// There is no algorithm parameter, unlike CertEncryptPkcs7, because an enveloped PKCS#7 message
// names its content encryption algorithm itself.
CAPICOMP_EXPORT BSTR CertDecryptPkcs7(const char16_t* strCipher, std::int32_t dwFlags) {
  return guardedText([&](Component& c) {
    return capicomp::CertDecryptPkcs7(c, TextArgument(strCipher).view(), dwFlags);
  });
}

// The outcome is text and not a code, so this export uses guardedText even though its argument
// list equals that of ImportPfxToIE.
CAPICOMP_EXPORT BSTR ExportMobileFromPfx(const char16_t* strPfxPath, const char16_t* strPfxName,
                                         const char16_t* strPasswd, std::int32_t dwFlags,
                                         std::int32_t dwKeyUsage) {
  return guardedText([&](Component& c) {
    return capicomp::ExportMobileFromPfx(c, TextArgument(strPfxPath).view(),
                                         TextArgument(strPfxName).view(),
                                         TextArgument(strPasswd).view(), dwFlags, dwKeyUsage);
  });
}
// A subject takes the place of the PFX path and name, which leaves two adjacent texts whose order
// must be kept.
CAPICOMP_EXPORT BSTR ExportMobileFromIE(const char16_t* strSubject, const char16_t* strPasswd,
                                        std::int32_t dwFlags, std::int32_t dwKeyUsage) {
  return guardedText([&](Component& c) {
    return capicomp::ExportMobileFromIE(c, TextArgument(strSubject).view(),
                                        TextArgument(strPasswd).view(), dwFlags, dwKeyUsage);
  });
}
