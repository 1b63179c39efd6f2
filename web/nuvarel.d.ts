// Types of nuvarel.js. The session interfaces are made from the agent's function tables
// (tools/webkit/generate.py): every parameter of a function's call shape is required; a text
// may be null (sent as no value), numbers are 32-bit whole numbers, a text result of "no
// value" is null.

/** The agent's first port and the two it moves to when that one is taken. */
export const ports: readonly number[];
/** The longest query a call may make, in bytes; a longer one is refused before sending. */
export const maxQueryBytes: number;

export type LibraryKind = "token" | "certificate" | "card";
export function libraryKind(library: string): LibraryKind;
export function functionNames(kind: LibraryKind): string[];

export type NuvarelErrorKind =
  | "agent-unreachable"
  | "origin-refused"
  | "too-many-sessions"
  | "busy"
  | "session-ended"
  | "agent"
  | "component"
  | "too-long"
  | "closed";

export class NuvarelError extends Error {
  readonly name: "NuvarelError";
  readonly kind: NuvarelErrorKind;
  /** The component's result code ("component"), -1 for the agent's reasons, else null. */
  readonly code: number | null;
  /** The component's GetErrorMsg text, or the agent's reason. */
  readonly detail: string | null;
  /** The function whose call failed. */
  readonly functionName: string | null;
}

export class Agent {
  readonly base: string;
  readonly port: number;
  open(library: "ZovaPkcs11ATX.dll"): Promise<TokenSession>;
  open(library: "ZovaCapiATL.dll" | "QrbVurmoATL.dll"): Promise<CertificateSession>;
  open(library: string): Promise<TokenSession | CertificateSession | CardSession>;
}

export interface ConnectOptions {
  /** The ports to try, in order (default: `ports`). */
  ports?: readonly number[];
  /** Look anew instead of taking the agent found before. */
  again?: boolean;
}

/** Finds the agent on its ports; remembered for the page unless `again`. */
export function connect(options?: ConnectOptions): Promise<Agent>;

/** connect(), then Agent.open(). */
export function open(
  library: "ZovaPkcs11ATX.dll",
  options?: ConnectOptions,
): Promise<TokenSession>;
export function open(
  library: "ZovaCapiATL.dll" | "QrbVurmoATL.dll",
  options?: ConnectOptions,
): Promise<CertificateSession>;
export function open(
  library: string,
  options?: ConnectOptions,
): Promise<TokenSession | CertificateSession | CardSession>;

export interface SessionBase {
  readonly agent: Agent;
  readonly library: string;
  readonly token: string;
  readonly closed: boolean;
  /** Calls a function by name, arguments in the table's order. */
  call(
    name: string,
    ...values: (string | number | null | undefined)[]
  ): Promise<string | number | null>;
  /** Logs out (where the library has Logout) and ends the page's use of the session. */
  close(): Promise<void>;
}

// generated: sessions
/** The functions of a ZovaPkcs11ATX.dll session (docs/api.md). */
export interface TokenSession extends SessionBase {
  readonly kind: "token";
  /** The last operation's result code (0: success). */
  GetErrorCode(): Promise<number>;
  /** The card family of the module in use, 1 to 4, after GetCardStatus. */
  GetCardType(): Promise<number>;
  /**
   * Finds a token in the modules' slots: 0 found, 1 none usable (the last error says why), 2 PFX
   * mode (nothing to do).
   */
  GetCardStatus(): Promise<number>;
  /** Logs out and releases the token's module, so another page can use the token. */
  Logout(): Promise<number>;
  /**
   * The last operation's detail text followed by its code in brackets, e.g. PINCode
   * Error!!(36897).
   */
  GetErrorMsg(): Promise<string | null>;
  /** The component's version, 4.2.3.30. */
  GetDLLVersion(): Promise<string | null>;
  /** Health-insurance card certificates: the certificate type attribute. */
  GetHiCertType(): Promise<string | null>;
  /** Health-insurance card certificates: the tail of the citizen ID. */
  GetHiCertTailCitizenID(): Promise<string | null>;
  /** Health-insurance card certificates: the organisation ID. */
  GetHiCertUniformOrganizationID(): Promise<string | null>;
  /** Another name of GetHiCertTailCitizenID. */
  GetCardPriSec(): Promise<string | null>;
  /** Government card certificates: the card number. */
  GetGPKICardNo(): Promise<string | null>;
  /** The user data readGPKIUserData read. */
  getGPKIUserData(): Promise<string | null>;
  /** The last digest, Base64 (28 characters). */
  GetHashedData(): Promise<string | null>;
  /** The last PKCS#7 signature, Base64. */
  GetPKCS7Data(): Promise<string | null>;
  /** The last PKCS#1 signature, Base64. */
  GetPKCS1Data(): Promise<string | null>;
  /** The verified content, Base64 of the signed bytes. */
  GetVerifiedContent(): Promise<string | null>;
  /** The signer's certificate, Base64 DER. */
  GetVerifiedCertB64(): Promise<string | null>;
  /** The signer's serial number. */
  GetVerifiedCertSerial(): Promise<string | null>;
  /** The signer's subject. */
  GetVerifiedCertSubject(): Promise<string | null>;
  /** The signer's issuer. */
  GetVerifiedCertIssuer(): Promise<string | null>;
  /** Start of the signer's validity, YYYYMMDDhhmmss at UTC+8. */
  GetVerifiedCertNotBefore(): Promise<string | null>;
  /** End of the signer's validity. */
  GetVerifiedCertNotAfter(): Promise<string | null>;
  /** SHA-1 fingerprint of the selected certificate, Base64 (28 characters). */
  GetCertFinger(): Promise<string | null>;
  /** The selected certificate, Base64 DER. */
  GetSelectedCertB64(): Promise<string | null>;
  /** Its serial number, upper-case hexadecimal. */
  GetSelectedCertSerial(): Promise<string | null>;
  /** Its subject, entries joined by commas (C=TW,O=…,CN=…). */
  GetSelectedCertSubject(): Promise<string | null>;
  /** Its issuer, in the same form. */
  GetSelectedCertIssuer(): Promise<string | null>;
  /** Start of its validity, YYYYMMDDhhmmss at UTC+8. */
  GetSelectedCertNotBefore(): Promise<string | null>;
  /** End of its validity, YYYYMMDDhhmmss at UTC+8. */
  GetSelectedCertNotAfter(): Promise<string | null>;
  /** The last certificate encryption, Base64. */
  GetCertEncryptedData(): Promise<string | null>;
  /** The last symmetric encryption, Base64. */
  GetSymEncryptedData(): Promise<string | null>;
  /** The last symmetric decryption, Base64 of the bytes. */
  GetSymDecryptedData(): Promise<string | null>;
  /** Always null (kept for older pages). */
  GetServerAuth(): Promise<string | null>;
  /**
   * 1: the key comes from a PFX file (PFX mode); 2 (or any other): from a PKCS#11 token. Also
   * chooses the token modules.
   */
  SetTokenType(type: number): Promise<number>;
  /**
   * Chooses the certificate the next signature uses: 1 the signing certificate, 2 the encryption
   * certificate.
   */
  SelectCert(CertType: number): Promise<number>;
  /**
   * PKCS#7 SignedData of the text's UTF-16LE bytes with the selected certificate; GetPKCS7Data
   * gives it.
   */
  SignPKCS7(toSigndata: string | null): Promise<number>;
  /** PKCS#7 SignedData of a file's bytes (an empty path opens a file chooser). */
  SignPKCS7ByFile(toSignFilePath: string | null): Promise<number>;
  /** The same for large files, read in pieces. */
  SignPKCS7ByBigFile(toSignFilePath: string | null): Promise<number>;
  /** Raw PKCS#1 v1.5 RSA signature (SHA-256) of the text's UTF-16LE bytes; GetPKCS1Data gives it. */
  SignPKCS1(toSigndata: string | null): Promise<number>;
  /** Checks a Base64 PKCS#7 SignedData; the getters below then give its content and signer. */
  VerifyPKCS7(toVerifyData: string | null): Promise<number>;
  /** Always 0 (kept for older pages). */
  VerifyServerResponse(response: string | null): Promise<number>;
  /**
   * Logs in to the token with its PIN, or opens the PFX file PfxPath with its password (PFX
   * mode).
   */
  Login(PINCode: string | null, PfxPath: string | null): Promise<number>;
  /**
   * Government cards: reads the user data through the card vendor's library (its code is passed
   * on).
   */
  readGPKIUserData(l_uchptrUserPIN: string | null, l_uchptrSNO: string | null): Promise<number>;
  /**
   * Encrypts the text's UTF-16LE bytes with the RSA key of a Base64 certificate;
   * GetCertEncryptedData gives it.
   */
  CertEncrypt(Base64Cert: string | null, EncryptData: string | null): Promise<number>;
  /**
   * Triple DES (CBC) encryption of the text's UTF-16LE bytes with a key; GetSymEncryptedData
   * gives it.
   */
  SymEncrypt(Key: string | null, Data: string | null): Promise<number>;
  /** Decrypts what SymEncrypt made; GetSymDecryptedData gives it. */
  SymDecrypt(Key: string | null, Base64Data: string | null): Promise<number>;
  /** SHA-1 digest of the text's UTF-16LE bytes (type is not read); GetHashedData gives it. */
  Hash(Hashdata: string | null, type: number): Promise<number>;
  /** SHA-1 digest of a file (an empty path opens a file chooser). */
  HashFile(toFilePath: string | null, type: number): Promise<number>;
}

/** The functions of a ZovaCapiATL.dll / QrbVurmoATL.dll session (docs/api.md). */
export interface CertificateSession extends SessionBase {
  readonly kind: "certificate";
  /** The last operation's result code (0: success). */
  GetErrorCode(): Promise<number>;
  /** The system error behind the last failure. */
  GetCapiErrorCode(): Promise<number>;
  /** Where the remembered signer lives (0: none). */
  GetPortEx(): Promise<number>;
  /** The chosen certificate's key usage bits. */
  GetCertKeyUsage(): Promise<number>;
  /** Takes a snapshot of the personal store and gives the number of its certificates. */
  GetIECertCount(): Promise<number>;
  /** The component's version. */
  GetDllVersion(): Promise<string | null>;
  /** Its text in English, e.g. Wrong parameters(5005). */
  GetErrorMsg(): Promise<string | null>;
  /** Its text, followed by the code in hexadecimal. */
  GetCapiErrorMsg(): Promise<string | null>;
  /** The operating system's name. */
  GetOSName(): Promise<string | null>;
  /** The network adapters' hardware addresses. */
  GetMacAddress(): Promise<string | null>;
  /** The user's home folder. */
  GetUserHomePath(): Promise<string | null>;
  /** The signing request CreatePKCS10Pair made. */
  GetCsrForSign(): Promise<string | null>;
  /** The encryption request CreatePKCS10Pair made. */
  GetCsrForEncrypt(): Promise<string | null>;
  /** Folder of the last imported file. */
  GetImportedPfxFilePath(): Promise<string | null>;
  /** Name of the last imported file. */
  GetImportedPfxFileName(): Promise<string | null>;
  /** Folder of the last exported file. */
  GetExportedPfxFilePath(): Promise<string | null>;
  /** Name of the last exported file. */
  GetExportedPfxFileName(): Promise<string | null>;
  /** Folder of the PFX file the signer came from. */
  GetSignerPfxFilePath(): Promise<string | null>;
  /** Name of that PFX file. */
  GetSignerPfxFileName(): Promise<string | null>;
  /** The chosen certificate, Base64 DER. */
  GetCertB64(): Promise<string | null>;
  /** Its subject, X.500 text. */
  GetCertSubject(): Promise<string | null>;
  /** Its subject's common name. */
  GetCertSubjectCN(): Promise<string | null>;
  /** Its issuer. */
  GetCertIssuer(): Promise<string | null>;
  /** Its serial number, upper-case hexadecimal. */
  GetCertSerial(): Promise<string | null>;
  /** Start of its validity, YYYYMMDDhhmmss local time. */
  GetCertNotBefore(): Promise<string | null>;
  /** End of its validity. */
  GetCertNotAfter(): Promise<string | null>;
  /** SHA-1 thumbprint, 40 upper-case hexadecimal digits. */
  GetCertFinger(): Promise<string | null>;
  /** Not exported by this component: the agent answers ||-1||null||. */
  GetServerAuth(): Promise<string | null>;
  /** Deletes entry dwIndex from the personal store and discards the snapshot. */
  DeleteIECert(dwIndex: number): Promise<number>;
  /** Its SHA-1 thumbprint, 40 upper-case hexadecimal digits. */
  GetIECertFinger(dwIndex: number): Promise<string | null>;
  /** End of its validity. */
  GetIECertNotAfter(dwIndex: number): Promise<string | null>;
  /** Start of its validity, local time. */
  GetIECertNotBefore(dwIndex: number): Promise<string | null>;
  /** Its issuer. */
  GetIECertIssuer(dwIndex: number): Promise<string | null>;
  /** Its subject. */
  GetIECertSubject(dwIndex: number): Promise<string | null>;
  /** Its subject's common name. */
  GetIECertCommonName(dwIndex: number): Promise<string | null>;
  /** Serial number of snapshot entry dwIndex (from 1). */
  GetIECertSerial(dwIndex: number): Promise<string | null>;
  /** The key provider the next key is made in. */
  SetProviderName(strProviderName: string | null): Promise<number>;
  /**
   * Installs the issued certificate (a bundle or a certificate, Base64 or PEM) beside its key;
   * CA certificates into CA and ROOT.
   */
  AcceptPKCS7(strPkcs7: string | null): Promise<number>;
  /** Prefix of the file names ExportPfxFromIE makes. */
  SetDefaultPfxFileName(strPrefix: string | null): Promise<number>;
  /** Not exported by this component: the agent answers ||-1||null||. */
  VerifyServerResponse(strResponse: string | null): Promise<number>;
  /** Reads a value of the component's own user settings. */
  RegReadHKCU(strName: string | null): Promise<string | null>;
  /** Reads a value of the machine settings. */
  RegReadHKLM(strName: string | null): Promise<string | null>;
  /** Writes a text value of the component's own user settings. */
  RegWriteHKCUStr(strName: string | null, str: string | null): Promise<number>;
  /** Writes a number value. */
  RegWriteHKCUInt(strName: string | null, dw: number): Promise<number>;
  /** SelectSigner with a media rule (store, PFX file or both). */
  SelectSignerQRB(certFilter: string | null, dwMediaRule: number): Promise<number>;
  /**
   * Digest of the text's bytes, upper-case hexadecimal: 1 MD5, 3 SHA-256, 4 SHA-512, any other
   * SHA-1 (low bits).
   */
  Hash(strPlainText: string | null, dwFlags: number): Promise<string | null>;
  /** Digest of a file, same flags. */
  HashFile(strFileName: string | null, dwFlags: number): Promise<string | null>;
  /**
   * Raw PKCS#1 signature of the text with the chosen signer (SHA-1; 0x1000 MD5): Base64 with
   * 0x100, else upper-case hexadecimal.
   */
  SignPkcs1(strContent: string | null, dwFlags: number): Promise<string | null>;
  /**
   * PKCS#7 SignedData of the text with the chosen signer (SHA-1; 0x1000 MD5), always Base64;
   * 0x100 leaves the certificates out.
   */
  SignPkcs7(strContent: string | null, dwFlags: number): Promise<string | null>;
  /** Opens an EnvelopedData with a personal certificate's key. */
  CertDecryptPkcs7(strCipher: string | null, dwFlags: number): Promise<string | null>;
  /** Shortest and longest PFX password the PFX operations accept. */
  PresetPasswdLengthRange(min: number, max: number): Promise<number>;
  /**
   * Makes two key pairs and requests (signing and encryption); GetCsrForSign and
   * GetCsrForEncrypt give them.
   */
  CreatePKCS10Pair(
    commonName: string | null,
    keyBits: number,
    genKeyFlags: number,
  ): Promise<number>;
  /**
   * Chooses the signer from the personal store by a filter (S_CN=…, I_CN=…, …), with or without
   * the component's dialog.
   */
  SelectSigner(certFilter: string | null, dwFlags: number, dwKeyUsage: number): Promise<number>;
  /** Makes a key pair and a PKCS#10 request for it, Base64. */
  CreatePKCS10(
    commonName: string | null,
    keyBits: number,
    genKeyFlags: number,
  ): Promise<string | null>;
  /** The mobile key record of a personal certificate's key. */
  ExportMobileFromIE(
    strSubject: string | null,
    strPasswd: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<string | null>;
  /** Triple DES or DES encryption with a hexadecimal key. */
  SymEncrypt(
    strPlainText: string | null,
    strPasswdHex: string | null,
    iAlgorithm: number,
    dwFlags: number,
  ): Promise<string | null>;
  /** Decrypts what SymEncrypt made. */
  SymDecrypt(
    strCipher: string | null,
    strPasswdHex: string | null,
    iAlgorithm: number,
    dwFlags: number,
  ): Promise<string | null>;
  /** PKCS#7 EnvelopedData of the text for a Base64 certificate. */
  CertEncryptPkcs7(
    strPlainText: string | null,
    strCertB64: string | null,
    iAlgorithm: number,
    dwFlags: number,
  ): Promise<string | null>;
  /** Imports a PFX file's certificates and keys into the personal store. */
  ImportPfxToIE(
    strPfxPath: string | null,
    strPfxName: string | null,
    strPasswd: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<number>;
  /**
   * Reads a PFX file's certificate without keeping its key; the certificate getters then show
   * it.
   */
  QueryPfxInfo(
    strPfxPath: string | null,
    strPfxName: string | null,
    strPasswd: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<number>;
  /** Writes a personal certificate and its key to a new PFX file in the folder strPfxPath. */
  ExportPfxFromIE(
    strSubject: string | null,
    strPfxPath: string | null,
    strPassword: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<number>;
  /** The mobile key record of a PFX file's key, Base64. */
  ExportMobileFromPfx(
    strPfxPath: string | null,
    strPfxName: string | null,
    strPasswd: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<string | null>;
  /** Writes the PFX file again under a new password. */
  ChangePfxPasswd(
    strPfxPath: string | null,
    strPfxName: string | null,
    strOldPass: string | null,
    strNewPass: string | null,
    dwFlags: number,
  ): Promise<number>;
  /** The same, also updating the remembered signer's password. */
  ChangePfxPasswdEx(
    strPfxPath: string | null,
    strPfxName: string | null,
    strOldPass: string | null,
    strNewPass: string | null,
    dwUpdateSigner: number,
    dwReserved: number,
  ): Promise<number>;
  /** Chooses the signer from the store or from a PFX file, valid at strVerifyTime. */
  SelectSignerEx(
    certFilter: string | null,
    strPfxPath: string | null,
    strPfxName: string | null,
    strPasswd: string | null,
    strVerifyTime: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<number>;
  /** SelectSignerEx that may take the signer remembered by another page or program. */
  SelectSignerEx2(
    certFilter: string | null,
    strPfxPath: string | null,
    strPfxName: string | null,
    dwUseRemembered: number,
    strVerifyTime: string | null,
    dwFlags: number,
    dwKeyUsage: number,
  ): Promise<number>;
}

/** The functions of a chip-card libraries session (docs/api.md). */
export interface CardSession extends SessionBase {
  readonly kind: "card";
  /** Reads the card's serial number; GetSN gives it. */
  ReadSN(): Promise<number>;
  /** Reads the card's file 1001; Get1001 gives it. */
  Read1001(): Promise<number>;
  /** Reads the card number; GetCardNo gives it. */
  ReadCardNo(): Promise<number>;
  VerifyANPin(): Promise<number>;
  /** Has the card make a random number; GetRand gives it. */
  GenRandom(): Promise<number>;
  TermAuth(): Promise<number>;
  UnlockANPin(): Promise<number>;
  ResetANPIN(): Promise<number>;
  ConnectCard(): Promise<number>;
  DisConnectCard(): Promise<number>;
  GetCardType(): Promise<number>;
  ClearCard(): Promise<number>;
  VerifyPin(pin: string | null): Promise<number>;
  /** Has the card make a TAC of the data; GetTAC gives it. */
  GenerateTAC(data: string | null): Promise<number>;
  GetSN(): Promise<string | null>;
  Get1001(): Promise<string | null>;
  GetRand(): Promise<string | null>;
  GetTAC(): Promise<string | null>;
  GetCardNo(): Promise<string | null>;
  GetErrorMsg(): Promise<string | null>;
  GetAtmDllVersion(): Promise<string | null>;
}
// end generated
