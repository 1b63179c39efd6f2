package com.Mero;

/**
 * The certificate component's operations for Java callers. The natives live in
 * ZovaCapiATL.dll (or QrbVurmoATL.dll), which the caller loads first with
 * System.load(absolute path); they share the library's one component object with its flat
 * exports. A null String argument answers -1 (or null) without calling the operation; an
 * empty text result is null.
 */
public class QrbVurmoATLApplet {
  public native String GetVersion();

  public native int GetErrorCode();

  public native String GetErrorMsg();

  public native int GetCapiErrorCode();

  public native String GetCapiErrorMsg();

  public native String GetMacAddress();

  public native String GetOSName();

  public native String GetUserHomePath();

  public native String RegReadHKCU(String strName);

  public native int RegWriteHKCUInt(String strName, int dw);

  public native int RegWriteHKCUStr(String strName, String str);

  public native String Hash(String strPlainText, int dwFlags);

  public native String HashFile(String strFileName, int dwFlags);

  public native int SetProviderName(String strProviderName);

  public native String CreatePKCS10(String commonName, int keyBits, int genKeyFlags);

  public native int CreatePKCS10Pair(String commonName, int keyBits, int genKeyFlags);

  public native String GetCsrForSign();

  public native String GetCsrForEncrypt();

  public native int AcceptPKCS7(String strPkcs7);

  public native int SetDefaultPfxFileName(String strPrefix);

  public native int PresetPasswdLengthRange(int min, int max);

  public native int ChangePfxPasswd(String strPfxPath, String strPfxName, String strOldPass, String strNewPass, int dwFlags);

  public native int QueryPfxInfo(String strPfxPath, String strPfxName, String strPasswd, int dwFlags, int dwKeyUsage);

  public native int ImportPfxToIE(String strPfxPath, String strPfxName, String strPasswd, int dwFlags, int dwKeyUsage);

  public native String GetImportedPfxFilePath();

  public native String GetImportedPfxFileName();

  public native int ExportPfxFromIE(String strSubject, String strPfxPath, String strPassword, int dwFlags, int dwKeyUsage);

  public native String ExportMobileFromPfx(String strPfxPath, String strPfxName, String strPasswd, int dwFlags, int dwKeyUsage);

  public native String ExportMobileFromIE(String strSubject, String strPasswd, int dwFlags, int dwKeyUsage);

  public native String GetExportedPfxFilePath();

  public native String GetExportedPfxFileName();

  public native int SelectSigner(String certFilter, int dwFlags, int dwKeyUsage);

  public native String GetSignerPfxFilePath();

  public native String GetSignerPfxFileName();

  public native String SignPkcs1(String strContent, int dwFlags);

  public native String SignPkcs7(String strContent, int dwFlags);

  public native int SelectSignerQRB(String certFilter, int dwMediaRule);

  public native String GetCertB64();

  public native String GetCertSubject();

  public native String GetCertSubjectCN();

  public native String GetCertIssuer();

  public native String GetCertSerial();

  public native String GetCertNotBefore();

  public native String GetCertNotAfter();

  public native String GetCertFinger();

  public native String SymEncrypt(String strPlainText, String strPasswdHex, int iAlgorithm, int dwFlags);

  public native String SymDecrypt(String strCipher, String strPasswdHex, int iAlgorithm, int dwFlags);

  public native String CertEncryptPkcs7(String strPlainText, String strCertB64, int iAlgorithm, int dwFlags);

  public native String CertDecryptPkcs7(String strCipher, int dwFlags);

  public native int DeleteIECert(int dwIndex);

  public native String GetIECertFinger(int dwIndex);

  public native String GetIECertNotAfter(int dwIndex);

  public native String GetIECertNotBefore(int dwIndex);

  public native String GetIECertIssuer(int dwIndex);

  public native String GetIECertSubject(int dwIndex);

  public native String GetIECertCommonName(int dwIndex);

  public native String GetIECertSerial(int dwIndex);

  public native int GetIECertCount();

  public native int GetCertKeyUsage();

  public native String RegReadHKLM(String strName);
}
