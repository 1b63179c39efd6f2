#pragma once
// Result codes of the token component. 0 is success; every other code is positive. The
// message rule of GetErrorMsg shows the codes of knownErrorCodes() as "(code)".

#include <span>

namespace pkcs11comp {

namespace err {
inline constexpr int Success = 0;
inline constexpr int DriverNotFound = 8001;
inline constexpr int FileNotFound = 8002;
inline constexpr int Parameter = 28672;
inline constexpr int CertNotFound = 28673;
inline constexpr int CertOrLogin = 28674;
inline constexpr int RsaKeyEncrypt = 32786;
inline constexpr int PfxLoad = 32868;
inline constexpr int PfxPasswordMissing = 32869;
inline constexpr int PfxInvalid = 32870;
inline constexpr int PfxPasswordWrong = 32871;
inline constexpr int PfxNoCert = 32877;
inline constexpr int PfxNoKey = 32879;
inline constexpr int SignFailed = 36865;
inline constexpr int ModuleLoad = 36866;
inline constexpr int NoToken = 36868;
inline constexpr int TokenLookup = 36869;
inline constexpr int LoginFailed = 36870;
inline constexpr int LogoutFailed = 36871;
inline constexpr int EncryptFailed = 36875;
inline constexpr int DecryptFailed = 36876;
inline constexpr int VerifyFailed = 36879;
inline constexpr int CertParse = 36880;
inline constexpr int PinLocked = 36896;
inline constexpr int PinWrong = 36897;
inline constexpr int NotInitialised = 36898;
inline constexpr int CertEnumerate = 36899;
inline constexpr int Pkcs1SignFailed = 36901;
inline constexpr int GpkiCardData = 36915;
}  // namespace err

struct KnownErrorCode {
  int code;
  const char* meaning;
};

// Every code the component knows, produced here or shared with the certificate component.
std::span<const KnownErrorCode> knownErrorCodes();
bool isKnownErrorCode(int code);

}  // namespace pkcs11comp
