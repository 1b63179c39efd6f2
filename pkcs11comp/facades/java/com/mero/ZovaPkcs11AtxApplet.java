package com.mero;

/**
 * The token component's operations for Java callers. The natives live in ZovaPkcs11ATX.dll,
 * which the caller loads first with System.load(absolute path). Operations answer 0 or a
 * result code, -1 for a null String argument; getters answer null for an empty result.
 */
public class ZovaPkcs11AtxApplet {
  public native int GetErrorCode();

  public native String GetErrorMsg();

  public native String GetVersion();

  public native int SetTokenType(int type);

  public native int GetCardType();

  public native int GetCardStatus();

  public native int Login(String PINCode, String PfxPath);

  public native int Logout();

  public native String GetGPKICardNo();

  public native int readGPKIUserData(String l_uchptrUserPIN, String l_uchptrSNO);

  public native String getGPKIUserData();

  public native int Hash(String Hashdata, int type);

  public native int HashFile(String toFilePath, int type);

  public native String GetHashedData();

  public native int SignPKCS7(String toSigndata);

  public native int SignPKCS7ByFile(String toSignFilePath);

  public native int SignPKCS7ByBigFile(String toSignFilePath);

  public native String GetPKCS7Data();

  public native int VerifyPKCS7(String toVerifyData);

  public native String GetVerifiedContent();

  public native String GetVerifiedCertB64();

  public native String GetVerifiedCertSerial();

  public native String GetVerifiedCertSubject();

  public native String GetVerifiedCertIssuer();

  public native String GetVerifiedCertNotBefore();

  public native String GetVerifiedCertNotAfter();

  public native int SignPKCS1(String toSigndata);

  public native String GetPKCS1Data();

  public native int SelectCert(int CertType);

  public native String GetCertFinger();

  public native String GetSelectedCertB64();

  public native String GetSelectedCertSerial();

  public native String GetSelectedCertSubject();

  public native String GetSelectedCertIssuer();

  public native String GetSelectedCertNotBefore();

  public native String GetSelectedCertNotAfter();

  public native String GetHiCertType();

  public native String GetHiCertUniformOrganizationID();

  public native String GetHiCertTailCitizenID();

  public native String GetCardPriSec();

  public native int CertEncrypt(String Base64Cert, String EncryptData);

  public native String GetCertEncryptedData();

  public native int SymEncrypt(String Key, String Data);

  public native String GetSymEncryptedData();

  public native int SymDecrypt(String Key, String Base64Data);

  public native String GetSymDecryptedData();
}
