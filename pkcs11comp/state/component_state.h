#pragma once
// The token component's one process-wide state. Every operation works on it; getters read
// copies of its texts. Texts are narrow (UTF-8, or the raw bytes of a certificate name);
// the facades convert them to UTF-16.
//
// Result slots (pkcs7Result, pkcs1Result, ...) are replaced only by a successful run of
// their operation: write a slot as the last step of a successful run, never before.
//
// The loaded PKCS#11 module and its slot table belong to the token layer
// (pkcs11comp/token/token_layer.h), which is the other half of this state.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ossl.h"

namespace pkcs11comp {

// A certificate with its private key. In token mode the key is an RSA key whose private
// operations run on the token (CKM_RSA_PKCS); in PFX mode it is the key from the file.
// Either way it signs through OpenSSL's ordinary functions (EVP_PKEY_sign, PKCS7_sign,
// RSA_private_encrypt with RSA_PKCS1_PADDING).
struct Signer {
  ossl::Ptr<X509> cert;
  ossl::Ptr<EVP_PKEY> key;

  bool complete() const { return cert && key; }
  void reset() {
    cert.reset();
    key.reset();
  }
};

// The texts of one certificate (field extraction).
struct CertFields {
  std::string base64;     // base64Encode of the DER
  std::string serial;     // hexText of the serial (token or plain rule)
  std::string subject;    // nameText
  std::string issuer;     // nameText
  std::string notBefore;  // certTimeText
  std::string notAfter;   // certTimeText
};

struct SelectedCert : CertFields {
  std::string fingerprint;  // base64Encode of the SHA-1 of the DER
};

struct HiCertRecord {
  std::string oid;
  std::string value;
};
using HiCertTable = std::array<HiCertRecord, 3>;

inline constexpr std::size_t kGpkiUserDataCapacity = 4096;

struct ModuleRefusal {
  std::chrono::steady_clock::time_point until;
  std::string detail;
};

struct ComponentState {
  // 1: the key comes from a PFX file; any other value: the key lives on a PKCS#11 token.
  int tokenType = 2;
  int cardType = 0;
  std::string moduleList;
  // False when the list was named (environment, setting) rather than searched for.
  bool moduleListSearched = false;
  // Modules of the list that refused to initialise, by name, with the detail they gave: not
  // tried again before `until`, so that a page polling GetCardStatus does not wait for a
  // module's own time-outs each time.
  std::map<std::string, ModuleRefusal> moduleRefusals;
  // Modules that were slow to start and had no token, by name: not tried again before the
  // time given (or the next SetTokenType), so that a polling page waits for them only now and
  // then, and still finds a card put in meanwhile.
  std::map<std::string, std::chrono::steady_clock::time_point> slowEmptyModules;
  // The cards other sessions hold, as the agent last said (token::avoidTokens).
  std::vector<std::string> tokensHeldElsewhere;
  // What the two memories above and the slowness are measured by; tests move it on by hand.
  std::chrono::steady_clock::time_point (*clock)() = std::chrono::steady_clock::now;
  // Directory of the component's own library file, ending in "/". Empty until the first
  // SetTokenType; a test may set it beforehand to choose where modules are looked up.
  std::string componentDirectory;

  int errorCode = 0;
  std::string errorDetail;

  // Set once per process by the token layer (GetCardStatus or PFX Login, whichever runs
  // first). Operations that need the crypto library fail with 36898 "No init crypto!!"
  // while it is false.
  bool cryptoInitialised = false;
  // Whether the token layer's error texts were registered (GetCardStatus initialised).
  bool tokenErrorTexts = false;

  Signer selectedSigner;  // set by SelectCert in token mode
  Signer pfx;             // set by a successful PFX Login
  SelectedCert selectedCert;
  HiCertTable hiCertTable;
  std::array<unsigned char, kGpkiUserDataCapacity> gpkiUserData{};
  std::size_t gpkiUserDataLength = kGpkiUserDataCapacity;

  std::string pkcs7Result;
  std::string pkcs1Result;
  std::string hashResult;
  std::string verifiedContent;
  CertFields verifiedCert;
  std::string certEncryptResult;
  std::string symEncryptResult;
  std::string symDecryptResult;
};

ComponentState& componentState();

// Records the last error. An empty detail is stored as "Success".
void setLastError(int code, std::string_view detail = {});
// Code 0, detail "Success".
void resetLastError();
// setLastError(code, detail) and returns code, for `return fail(...)`.
int fail(int code, std::string_view detail);

int GetErrorCode();
// The detail followed by "(code)" for a known code, "Undefined(code) " otherwise; "Success"
// in front when the code is 0 and the detail empty.
std::string GetErrorMsg();
std::string GetDLLVersion();

}  // namespace pkcs11comp
