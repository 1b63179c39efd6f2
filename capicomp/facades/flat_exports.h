#pragma once
// The flat exports of ZovaCapiATL.dll and QrbVurmoATL.dll, the interface the agent binds by
// name. Text arguments are zero-terminated UTF-16 (a BSTR is accepted); null counts as an
// empty text; the library copies them and never frees them. Text results are new BSTRs that
// the caller frees with SysFreeString; an empty result is an empty BSTR, never null. Numbers
// are 32-bit signed. An operation's number result is its result code (0 = success) unless
// the comment says otherwise. Nothing else leaves the library (flat_exports.map).

#include <cstdint>

#include "platform/bstr.h"

#define CAPICOMP_EXPORT extern "C" __attribute__((visibility("default")))

using Text = const char16_t*;
using Number = std::int32_t;

CAPICOMP_EXPORT BSTR GetDllVersion();
// The last operation's result code and its text; the CryptoAPI-level code and its text.
CAPICOMP_EXPORT Number GetErrorCode();
CAPICOMP_EXPORT BSTR GetErrorMsg();
CAPICOMP_EXPORT Number GetCapiErrorCode();
CAPICOMP_EXPORT BSTR GetCapiErrorMsg();

CAPICOMP_EXPORT BSTR GetMacAddress();
CAPICOMP_EXPORT BSTR GetOSName();
CAPICOMP_EXPORT BSTR GetUserHomePath();
CAPICOMP_EXPORT BSTR RegReadHKCU(Text strName);
CAPICOMP_EXPORT BSTR RegReadHKLM(Text strName);
CAPICOMP_EXPORT Number RegWriteHKCUInt(Text strName, Number dw);
CAPICOMP_EXPORT Number RegWriteHKCUStr(Text strName, Text str);
CAPICOMP_EXPORT BSTR Hash(Text strPlainText, Number dwFlags);
CAPICOMP_EXPORT BSTR HashFile(Text strFileName, Number dwFlags);

CAPICOMP_EXPORT Number SetProviderName(Text strProviderName);
CAPICOMP_EXPORT BSTR CreatePKCS10(Text commonName, Number keyBits, Number genKeyFlags);
CAPICOMP_EXPORT Number CreatePKCS10Pair(Text commonName, Number keyBits, Number genKeyFlags);
CAPICOMP_EXPORT BSTR GetCsrForSign();
CAPICOMP_EXPORT BSTR GetCsrForEncrypt();
CAPICOMP_EXPORT Number AcceptPKCS7(Text strPkcs7);

CAPICOMP_EXPORT Number SetDefaultPfxFileName(Text strPrefix);
CAPICOMP_EXPORT Number PresetPasswdLengthRange(Number min, Number max);
CAPICOMP_EXPORT Number ChangePfxPasswd(Text strPfxPath, Text strPfxName, Text strOldPass,
                                       Text strNewPass, Number dwFlags);
CAPICOMP_EXPORT Number ChangePfxPasswdEx(Text strPfxPath, Text strPfxName, Text strOldPass,
                                         Text strNewPass, Number dwUpdateSigner,
                                         Number dwReserved);
CAPICOMP_EXPORT Number QueryPfxInfo(Text strPfxPath, Text strPfxName, Text strPasswd,
                                    Number dwFlags, Number dwKeyUsage);
CAPICOMP_EXPORT Number ImportPfxToIE(Text strPfxPath, Text strPfxName, Text strPasswd,
                                     Number dwFlags, Number dwKeyUsage);
CAPICOMP_EXPORT BSTR GetImportedPfxFilePath();
CAPICOMP_EXPORT BSTR GetImportedPfxFileName();
CAPICOMP_EXPORT Number ExportPfxFromIE(Text strSubject, Text strPfxPath, Text strPassword,
                                       Number dwFlags, Number dwKeyUsage);
CAPICOMP_EXPORT BSTR ExportMobileFromPfx(Text strPfxPath, Text strPfxName, Text strPasswd,
                                         Number dwFlags, Number dwKeyUsage);
CAPICOMP_EXPORT BSTR ExportMobileFromIE(Text strSubject, Text strPasswd, Number dwFlags,
                                        Number dwKeyUsage);
CAPICOMP_EXPORT BSTR GetExportedPfxFilePath();
CAPICOMP_EXPORT BSTR GetExportedPfxFileName();

CAPICOMP_EXPORT Number SelectSigner(Text certFilter, Number dwFlags, Number dwKeyUsage);
CAPICOMP_EXPORT Number SelectSignerEx(Text certFilter, Text strPfxPath, Text strPfxName,
                                      Text strPasswd, Text strVerifyTime, Number dwFlags,
                                      Number dwKeyUsage);
CAPICOMP_EXPORT Number SelectSignerEx2(Text certFilter, Text strPfxPath, Text strPfxName,
                                       Number dwUseRemembered, Text strVerifyTime,
                                       Number dwFlags, Number dwKeyUsage);
CAPICOMP_EXPORT Number SelectSignerQRB(Text certFilter, Number dwMediaRule);
CAPICOMP_EXPORT BSTR GetSignerPfxFilePath();
CAPICOMP_EXPORT BSTR GetSignerPfxFileName();
// The port of the remembered signer's settings; not a result code.
CAPICOMP_EXPORT Number GetPortEx();
CAPICOMP_EXPORT BSTR SignPkcs1(Text strContent, Number dwFlags);
CAPICOMP_EXPORT BSTR SignPkcs7(Text strContent, Number dwFlags);

// The selected signer's certificate fields; GetCertKeyUsage is the key usage bits.
CAPICOMP_EXPORT BSTR GetCertB64();
CAPICOMP_EXPORT BSTR GetCertSubject();
CAPICOMP_EXPORT BSTR GetCertSubjectCN();
CAPICOMP_EXPORT BSTR GetCertIssuer();
CAPICOMP_EXPORT BSTR GetCertSerial();
CAPICOMP_EXPORT BSTR GetCertNotBefore();
CAPICOMP_EXPORT BSTR GetCertNotAfter();
CAPICOMP_EXPORT BSTR GetCertFinger();
CAPICOMP_EXPORT Number GetCertKeyUsage();

CAPICOMP_EXPORT BSTR SymEncrypt(Text strPlainText, Text strPasswdHex, Number iAlgorithm,
                                Number dwFlags);
CAPICOMP_EXPORT BSTR SymDecrypt(Text strCipher, Text strPasswdHex, Number iAlgorithm,
                                Number dwFlags);
CAPICOMP_EXPORT BSTR CertEncryptPkcs7(Text strPlainText, Text strCertB64, Number iAlgorithm,
                                      Number dwFlags);
CAPICOMP_EXPORT BSTR CertDecryptPkcs7(Text strCipher, Number dwFlags);

// The personal store's snapshot: its size (not a result code), and its entries by 1-based
// index.
CAPICOMP_EXPORT Number GetIECertCount();
CAPICOMP_EXPORT Number DeleteIECert(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertFinger(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertNotAfter(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertNotBefore(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertIssuer(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertSubject(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertCommonName(Number dwIndex);
CAPICOMP_EXPORT BSTR GetIECertSerial(Number dwIndex);
